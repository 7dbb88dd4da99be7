// The deskew window and the image adjustment dialog opened by the main
// window's commands on the page shown, and their results taken as working
// copies: which window and tab each command opens, what comes back, what is
// refused, and results that arrive for a page no longer shown.

#include "pagewindow.h"

#include "advanceimageprocessing.h"
#include "imagemagick.h"
#include "picturebox.h"
#include "workcopycache.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>

namespace {

// A light page with a dark horizontal bar across its middle: a turn tilts the
// bar, and its ends tell which way.
QImage barPage()
{
    QImage img(240, 160, QImage::Format_RGB32);
    img.fill(qRgb(200, 200, 200));
    for (int y = 76; y < 84; ++y)
        for (int x = 40; x < 200; ++x)
            img.setPixel(x, y, qRgb(0, 0, 0));
    return img;
}

// The mean row of the dark pixels in column x, -1 when there are none.
double darkRow(const QImage &img, int x)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        if (qGray(img.pixel(x, y)) < 60) {
            sum += y;
            ++n;
        }
    return n ? sum / n : -1;
}

QStringList cacheFiles()
{
    return QDir(GetCacheFolderPath()).entryList({ QStringLiteral("cache_*.bmp") }, QDir::Files, QDir::Name);
}

} // namespace

class TestPageWindows : public QObject, public PageWindow
{
    Q_OBJECT

    AdvanceImageProcessing *adjust() const { return w->m_advaceImageProcessing; }
    imagemagick *deskew() const { return w->mImgmagick; }
    template <class T>
    T *in(QWidget *window, const char *name) const { return vtest::child<T>(window, QLatin1String(name)); }

    // Closes whatever window a case left open, without a result.
    void closeWindows()
    {
        if (adjust()->isVisible())
            adjust()->reject();
        if (deskew()->isVisible())
            in<QPushButton>(deskew(), "cancel")->click();
    }

private slots:
    void initTestCase() { openWindow(); }
    void cleanupTestCase() { closeWindows(); closeWindow(); }
    void init() { startCase(); }
    void cleanup() { closeWindows(); }

    void commandsOpenTheirWindow_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("tab"); // -1: the deskew window
        QTest::newRow("亮度") << "brightness_set" << 0;
        QTest::newRow("对比度") << "contrast_set" << 0;
        QTest::newRow("Gamma") << "gamma" << 1;
        QTest::newRow("锐化") << "sharpen" << 2;
        QTest::newRow("噪点优化") << "hot_pixel" << 3;
        QTest::newRow("纠偏") << "correct" << -1;
    }

    void commandsOpenTheirWindow()
    {
        QFETCH(QString, command);
        QFETCH(int, tab);
        QVERIFY(!addPage(barPage(), QStringLiteral("bmp")).isEmpty());
        CHECKED(show(1));
        // Drag mode is left for the deskew window, as for the view's tools.
        action("action_2")->setChecked(true);
        action(command.toLatin1().constData())->trigger();
        if (tab < 0) {
            QVERIFY(deskew()->isVisible());
            QVERIFY(!adjust()->isVisible());
            QVERIFY(!action("action_2")->isChecked());
            QCOMPARE(in<QSlider>(deskew(), "horizontalSlider")->value(), 0);
            QVERIFY(in<QPushButton>(deskew(), "sure")->isEnabled());
        } else {
            QVERIFY(adjust()->isVisible());
            QVERIFY(!deskew()->isVisible());
            auto *tabs = in<QTabWidget>(adjust(), "tabWidget");
            QCOMPARE(tabs->currentIndex(), tab);
            for (int i = 0; i < tabs->count(); ++i)
                QCOMPARE(tabs->isTabEnabled(i), i == tab);
        }
        QVERIFY(boxes->boxes().isEmpty());
    }

    void adjustmentBecomesAWorkingCopy()
    {
        QVERIFY(!addPage(barPage(), QStringLiteral("bmp"), 300).isEmpty());
        CHECKED(show(1));
        action("brightness_set")->trigger();
        QVERIFY(adjust()->isVisible());
        in<QScrollBar>(adjust(), "brightness_silder")->setValue(40);
        QSignalSpy spy(adjust(), &AdvanceImageProcessing::sign_advanceimage_processing);
        in<QPushButton>(adjust(), "saveImage")->click();
        QVERIFY(spy.count() == 1 || spy.wait(10000));
        const QString copy = spy.at(0).at(0).toString();

        QCOMPARE(copy, GetCacheFolderPath() + QStringLiteral("/cache_0.bmp"));
        QCOMPARE(w->itemname(), copy);
        QCOMPARE(w->undolist(), QList<QByteArray>{ QFile::encodeName(files.at(0)) });
        QCOMPARE(w->redolist(), QList<QByteArray>{ QFile::encodeName(copy) });
        QVERIFY(action("undo")->isEnabled() && action("save")->isEnabled());
        QVERIFY(!action("action_split_tb")->isEnabled());
        // The view shows the brighter copy, which keeps the page's resolution.
        const QImage written(copy);
        QCOMPARE(written.size(), QSize(240, 160));
        QCOMPARE(qGray(written.pixel(5, 5)), 240);
        QCOMPARE(w->picturebox->image().convertToFormat(QImage::Format_RGB32),
                 written.convertToFormat(QImage::Format_RGB32));
        QCOMPARE(qRound(written.dotsPerMeterX() * 0.0254), 300);

        // Undo goes back to the page, save writes the copy onto it.
        w->on_undo_triggered();
        QCOMPARE(w->itemname(), files.at(0));
        w->on_redo_triggered();
        QCOMPARE(w->itemname(), copy);
        w->on_save_triggered();
        QCOMPARE(qGray(QImage(files.at(0)).pixel(5, 5)), 240);
        QVERIFY(boxes->boxes().isEmpty());
    }

    void deskewTurnsThePageClockwise()
    {
        QVERIFY(!addPage(barPage(), QStringLiteral("bmp")).isEmpty());
        CHECKED(show(1));
        action("correct")->trigger();
        in<QSlider>(deskew(), "horizontalSlider")->setValue(10);
        in<QPushButton>(deskew(), "sure")->click();
        QVERIFY(!deskew()->isVisible());

        QCOMPARE(w->itemname(), GetCacheFolderPath() + QStringLiteral("/cache_0.bmp"));
        const QImage turned(w->itemname());
        QVERIFY(turned.width() > 240 && turned.height() > 160);
        // Clockwise on screen: the bar falls from left to right, by tan(10°)
        // of the distance between the two columns.
        const int left = turned.width() / 2 - 60, right = turned.width() / 2 + 60;
        const double drop = darkRow(turned, right) - darkRow(turned, left);
        QVERIFY2(drop > 120 * 0.176 - 3 && drop < 120 * 0.176 + 3, qPrintable(QString::number(drop)));
        QCOMPARE(w->undolist().size(), 1);
        QVERIFY(boxes->boxes().isEmpty());
    }

    void resultForAnotherPageIsDiscarded_data()
    {
        QTest::addColumn<bool>("deskewWindow");
        QTest::newRow("adjustment dialog") << false;
        QTest::newRow("deskew window") << true;
    }

    void resultForAnotherPageIsDiscarded()
    {
        QFETCH(bool, deskewWindow);
        QVERIFY(!addPage(barPage(), QStringLiteral("bmp")).isEmpty());
        CHECKED(show(1));
        action(deskewWindow ? "correct" : "brightness_set")->trigger();
        // A repeat scan's first page is saved and shown while the window is open.
        const QString job = addPage(barPage().mirrored(), QStringLiteral("bmp"));
        w->add_listweight(2, job, true);
        QCOMPARE(w->mCurrentfile(), job);
        const QByteArray jobBytes = vtest::readFile(job);

        if (deskewWindow) {
            in<QSlider>(deskew(), "horizontalSlider")->setValue(5);
            in<QPushButton>(deskew(), "sure")->click();
        } else {
            in<QScrollBar>(adjust(), "brightness_silder")->setValue(30);
            QSignalSpy spy(adjust(), &AdvanceImageProcessing::sign_advanceimage_processing);
            in<QPushButton>(adjust(), "saveImage")->click();
            QVERIFY(spy.count() == 1 || spy.wait(10000));
        }
        QVERIFY(boxes->waitForBoxes(1));
        // The box does not wait for its answer; it is answered before the case ends.
        QVERIFY(QTest::qWaitFor([]() { return !QGuiApplication::modalWindow(); }));
        QCOMPARE(boxes->boxes().size(), 1);
        QCOMPARE(boxes->boxes().at(0).text, QStringLiteral("显示的图片已经改变，处理结果未应用"));
        QCOMPARE(w->itemname(), job);
        QVERIFY(w->undolist().isEmpty() && w->redolist().isEmpty());
        QCOMPARE(cacheFiles(), QStringList());
        QCOMPARE(vtest::readFile(job), jobBytes);
    }

    void viewAngleToolAfterACancelledWindow()
    {
        // A deskew window closed without an answer leaves nothing pending: the
        // view's own angle tool still turns the page, after other edits too.
        QVERIFY(!addPage(barPage(), QStringLiteral("bmp")).isEmpty());
        CHECKED(show(1));
        action("correct")->trigger();
        in<QPushButton>(deskew(), "cancel")->click();
        action("transfer_left")->trigger();
        emit w->picturebox->mimagemagick(5);
        QVERIFY(boxes->boxes().isEmpty());
        QCOMPARE(w->undolist().size(), 2);
        QCOMPARE(w->itemname(), GetCacheFolderPath() + QStringLiteral("/cache_1.bmp"));
    }

    void unreadablePageOpensNoWindow_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("纠偏") << "correct";
        QTest::newRow("亮度") << "brightness_set";
    }

    void unreadablePageOpensNoWindow()
    {
        QFETCH(QString, command);
        const QString page = addPage(barPage(), QStringLiteral("bmp"));
        CHECKED(show(1));
        QVERIFY(vtest::writeFile(page, "BM but no picture"));
        action(command.toLatin1().constData())->trigger();
        QVERIFY(boxes->waitForBoxes(1));
        QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("错误"));
        // The message names the page, and for the deskew window the reader's reason.
        const QString text = boxes->boxes().at(0).text;
        QVERIFY2(text.startsWith(QStringLiteral("无法读取图片 ") + page), qPrintable(text));
        QVERIFY(!deskew()->isVisible());
        QVERIFY(!adjust()->isVisible());
        QVERIFY(w->undolist().isEmpty() && w->redolist().isEmpty());
        // Nothing is left pending either: the view's angle tool is not refused.
        QVERIFY(vtest::writeFile(page, QByteArray()));
        QVERIFY(barPage().save(page, "BMP"));
        emit w->picturebox->mimagemagick(3);
        QCOMPARE(boxes->boxes().size(), 1);
        QCOMPARE(w->undolist().size(), 1);
    }
};

VELMORA_TEST_MAIN(TestPageWindows)
#include "tst_pagewindows.moc"
