// The image adjustment dialog driven as the main window and a user drive it:
// one tab per opening, the preview following the controls (a drag computes
// once, on release) and showing the whole page's result reduced, the slow
// filters computed aside with only the newest request shown, "保存" writing
// the adjustment the preview showed as the next working copy with the page's
// resolution, messages that do not wait for their answer, and every way out
// that saves nothing emitting nothing.

#include "harness.h"

#include "advanceimageprocessing.h"
#include "editfixtures.h"
#include "waitingdialog.h"
#include "workcopycache.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QThreadPool>
#include <QTimer>

#include <functional>

Q_DECLARE_METATYPE(AdjustKind)

namespace {

// Three flat bands of grey 1, 128 and 200, each 20 pixels wide, so that a
// filter leaves their centres alone unless it changes flat areas.
const QList<QPoint> kBandCentres = { QPoint(10, 15), QPoint(30, 15), QPoint(50, 15) };
const int kDpm = 11811;   // 300 dpi

QString writePage(const QString &name, const QImage &image)
{
    const QString folder = vtest::env().home + "/pages";
    QDir().mkpath(folder);
    const QString path = folder + "/" + name;
    QImage copy = image;
    copy.setDotsPerMeterX(kDpm);
    copy.setDotsPerMeterY(kDpm);
    if (!copy.save(path))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString bandsPage()
{
    QImage image(60, 30, QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x) {
            const int v = x < 20 ? 1 : x < 40 ? 128 : 200;
            image.setPixel(x, y, qRgb(v, v, v));
        }
    return writePage("bands.bmp", image);
}

QList<int> bandValues(const QImage &image)
{
    QList<int> values;
    for (const QPoint &p : kBandCentres) {
        const QRgb c = image.pixel(p);
        // Every adjustment here treats the three channels alike.
        if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c))
            return { -1 };
        values << qRed(c);
    }
    return values;
}

QImage toRgb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

// A page of fine random grain: a filter on it and the same filter on its
// reduced copy give visibly different previews.
cv::Mat grainPage(int w, int h, unsigned seed)
{
    cv::Mat page(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(page, cv::RNG::UNIFORM, 30, 226);
    return page;
}

QString writeMatPage(const QString &name, const cv::Mat &page)
{
    const QString folder = vtest::env().home + "/pages";
    QDir().mkpath(folder);
    const QString path = folder + "/" + name;
    if (!cv::imwrite(QFile::encodeName(path).toStdString(), page))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// An image as a BGR matrix of its own, for comparing with OpenCV's results.
cv::Mat toBgr(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.bits()),
                         size_t(rgb.bytesPerLine())),
                 bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// Largest channel difference of two pictures of one size; -1 for other sizes.
double largestDifference(const cv::Mat &a, const cv::Mat &b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return -1;
    return cv::norm(a, b, cv::NORM_INF);
}

double meanDifference(const cv::Mat &a, const cv::Mat &b)
{
    return cv::norm(a, b, cv::NORM_L1) / double(a.total() * a.channels());
}

QMessageBox *openBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

class TestAdvanceImageProcessing : public QObject
{
    Q_OBJECT

    AdvanceImageProcessing *dlg = nullptr;
    // Answers every message box, so that an unexpected one fails the test
    // instead of waiting for a user; tests that expect a box see it through
    // boxLeftOpen.
    vtest::ModalBoxRecorder *recorder = nullptr;

    template <class T>
    T *w(const char *name)
    {
        return vtest::child<T>(dlg, QString::fromLatin1(name));
    }

    QTabWidget *tabs() { return w<QTabWidget>("tabWidget"); }
    QLabel *preview() { return w<QLabel>("imageBox"); }

    QList<int> neutral()
    {
        return { w<QScrollBar>("brightness_silder")->value(), w<QScrollBar>("contrast_slider")->value(),
                 w<QScrollBar>("gamma_slider")->value(), w<QSlider>("sharpen_slider")->value(),
                 w<QScrollBar>("hotpixel_slider")->value() };
    }

    QList<int> enabledTabs()
    {
        QList<int> on;
        for (int i = 0; i < tabs()->count(); ++i)
            if (tabs()->isTabEnabled(i))
                on << i;
        return on;
    }

    // Opens the dialog the way the main window does.
    void open(int tab, const QString &page)
    {
        dlg->setTabEnable(tab);
        QVERIFY(dlg->setCurImage(page));
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg));
    }

    // Moves a control and waits until the preview shows its result (at once
    // for a quick adjustment, when ready for a slow one).
    void setAndShow(const char *control, int value)
    {
        QSignalSpy shown(dlg, &AdvanceImageProcessing::previewUpdated);
        vtest::child<QAbstractSlider>(dlg, QString::fromLatin1(control))->setValue(value);
        QVERIFY(shown.size() == 1 || shown.wait(20000));
    }

    // Runs `trigger` and returns the text of the error box it leads to. The
    // box must not wait for its answer: nobody answers it here, and it must
    // still be open once the slot that showed it has returned. A box that
    // waits is closed from inside its own loop after a while, and the text
    // then comes back empty.
    QString boxLeftOpen(const std::function<void()> &trigger)
    {
        delete recorder;
        recorder = nullptr;
        bool closedFromInside = false;
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [&closedFromInside]() {
            if (QMessageBox *box = openBox()) {
                closedFromInside = true;
                box->done(0);
            }
        });
        guard.start(10000);
        trigger();
        QMessageBox *box = nullptr;
        const bool seen = QTest::qWaitFor([&]() {
            box = openBox();
            return box != nullptr || closedFromInside;
        }, 20000);
        guard.stop();
        recorder = new vtest::ModalBoxRecorder;
        if (!seen || !box || closedFromInside)
            return QString();
        const QString text = box->text();
        box->close();
        return text;
    }

    // Presses "保存" and waits for the announcement; the image the dialog
    // offers while it is announced comes back through `shown`.
    QString save(QImage *shown = nullptr)
    {
        QSignalSpy spy(dlg, &AdvanceImageProcessing::sign_advanceimage_processing);
        QImage during;
        auto c = connect(dlg, &AdvanceImageProcessing::sign_advanceimage_processing, this,
                         [&during, this]() { during = dlg->getCurImage(); });
        w<QPushButton>("saveImage")->click();
        const bool emitted = spy.wait(10000);
        disconnect(c);
        if (!emitted || spy.size() != 1)
            return QString();
        if (shown)
            *shown = during;
        return spy.at(0).at(0).toString();
    }

private slots:
    void init()
    {
        QDir(GetCacheFolderPath()).removeRecursively();
        QFile::remove(GetCacheFolderPath());
        dlg = new AdvanceImageProcessing;
        recorder = new vtest::ModalBoxRecorder;
    }

    void cleanup()
    {
        delete dlg;
        dlg = nullptr;
        const auto unexpected = recorder->boxes();
        delete recorder;
        recorder = nullptr;
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.value(0).text));
    }

    void formAtConstruction()
    {
        QCOMPARE(dlg->windowTitle(), QStringLiteral("图像调整"));
        QCOMPARE(dlg->minimumSize(), QSize(530, 548));
        QCOMPARE(dlg->maximumSize(), QSize(530, 548));
        QVERIFY(dlg->isModal());
        QVERIFY(!dlg->isVisible());
        QCOMPARE(tabs()->count(), 5);
        QVERIFY(enabledTabs().isEmpty());
        QCOMPARE(neutral(), QList<int>({ 0, 0, 100, 0, 0 }));
        QCOMPARE(w<QDoubleSpinBox>("gamma_value")->value(), 1.0);
        QVERIFY(w<QDoubleSpinBox>("gamma_value")->isReadOnly());
        QCOMPARE(preview()->parentWidget()->size(), QSize(470, 370));
        QCOMPARE(w<QPushButton>("bw")->text(), QStringLiteral("二值化"));
        QCOMPARE(w<QPushButton>("jiupian")->text(), QStringLiteral("纠偏"));
        QCOMPARE(w<QLineEdit>("thred")->text(), QString());
    }

    void oneTabPerOpening_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("title");
        QTest::newRow("brightness and contrast") << 0 << QStringLiteral("亮度/对比度");
        QTest::newRow("gamma") << 1 << QStringLiteral("Gamma");
        QTest::newRow("sharpen or blur") << 2 << QStringLiteral("锐化/模糊");
        QTest::newRow("noise") << 3 << QStringLiteral("噪点优化");
        QTest::newRow("binarise and deskew") << 4 << QStringLiteral("色彩修正");
    }

    void oneTabPerOpening()
    {
        QFETCH(int, tab);
        QFETCH(QString, title);
        const QString page = bandsPage();
        // A previous opening on another tab leaves nothing behind.
        open((tab + 2) % 5, page);
        dlg->close();
        open(tab, page);
        QCOMPARE(enabledTabs(), QList<int>({ tab }));
        QCOMPARE(tabs()->currentIndex(), tab);
        QCOMPARE(tabs()->tabText(tab), title);
        dlg->close();
        QVERIFY(enabledTabs().isEmpty());
        QCOMPARE(tabs()->tabText(tab), QString());
    }

    void savedAsShown_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("control2");
        QTest::addColumn<int>("value2");
        QTest::addColumn<QList<int>>("bands");   // grey 1, 128, 200 become
        QTest::newRow("brightness 100 with contrast -100") << 0 << "brightness_silder" << 100
                                                           << "contrast_slider" << -100
                                                           << QList<int>({ 100, 100, 100 });
        QTest::newRow("contrast 100 doubles and clamps") << 0 << "contrast_slider" << 100 << "" << 0
                                                         << QList<int>({ 2, 255, 255 });
        QTest::newRow("brightness -50") << 0 << "brightness_silder" << -50 << "" << 0
                                        << QList<int>({ 0, 78, 150 });
        QTest::newRow("gamma 0.1") << 1 << "gamma_slider" << 10 << "" << 0
                                   << QList<int>({ 147, 238, 249 });
        QTest::newRow("gamma 2.0") << 1 << "gamma_slider" << 200 << "" << 0
                                   << QList<int>({ 0, 64, 157 });
        // The sharpening kernel sums to 1 + 0.2 k: flat areas brighten.
        QTest::newRow("sharpen 5") << 2 << "sharpen_slider" << 5 << "" << 0
                                   << QList<int>({ 2, 255, 255 });
        QTest::newRow("sharpen 1") << 2 << "sharpen_slider" << 1 << "" << 0
                                   << QList<int>({ 1, 154, 240 });
        QTest::newRow("blur 5 keeps flat areas") << 2 << "sharpen_slider" << -5 << "" << 0
                                                 << QList<int>({ 1, 128, 200 });
        QTest::newRow("noise 20 keeps flat areas") << 3 << "hotpixel_slider" << 20 << "" << 0
                                                   << QList<int>({ 1, 128, 200 });
    }

    void savedAsShown()
    {
        QFETCH(int, tab);
        QFETCH(QString, control);
        QFETCH(int, value);
        QFETCH(QString, control2);
        QFETCH(int, value2);
        QFETCH(QList<int>, bands);
        const QString page = bandsPage();
        open(tab, page);
        setAndShow(qPrintable(control), value);
        if (!control2.isEmpty())
            setAndShow(qPrintable(control2), value2);
        QCOMPARE(bandValues(toRgb(preview()->pixmap().toImage())), bands);
        if (tab == 1)
            QCOMPARE(w<QDoubleSpinBox>("gamma_value")->value(), value / 100.0);

        QImage shown;
        const QString copy = save(&shown);
        QCOMPARE(copy, GetCacheFolderPath() + "/cache_0.bmp");
        const QImage written(copy);
        QCOMPARE(written.size(), QSize(60, 30));
        QCOMPARE(bandValues(toRgb(written)), bands);
        QCOMPARE(written.dotsPerMeterX(), kDpm);
        QCOMPARE(toRgb(shown), toRgb(written));
        QVERIFY(!dlg->isVisible());
        QVERIFY(enabledTabs().isEmpty());
        QCOMPARE(neutral(), QList<int>({ 0, 0, 100, 0, 0 }));
        QCOMPARE(bandValues(toRgb(QImage(page))), QList<int>({ 1, 128, 200 }));
    }

    void dragComputesOnceOnRelease()
    {
        open(0, bandsPage());
        auto *slider = w<QScrollBar>("brightness_silder");
        const qint64 before = preview()->pixmap().cacheKey();
        slider->setSliderDown(true);   // the handle pressed
        for (int v : { 10, 20, 30, 40 }) {
            slider->setValue(v);
            QCOMPARE(preview()->pixmap().cacheKey(), before);
        }
        QCOMPARE(w<QSpinBox>("brightness_value")->value(), 40);
        slider->setSliderDown(false);   // released
        QVERIFY(preview()->pixmap().cacheKey() != before);
        QCOMPARE(bandValues(toRgb(preview()->pixmap().toImage())), QList<int>({ 41, 168, 240 }));

        // A click on the track moves by the page step and applies at once.
        slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(slider->value(), 50);
        QCOMPARE(bandValues(toRgb(preview()->pixmap().toImage())), QList<int>({ 51, 178, 250 }));
    }

    void typedValueIsClampedBySlider()
    {
        open(3, bandsPage());
        auto *spin = w<QSpinBox>("hotpixel_value");
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, QStringLiteral("50"));
        QCOMPARE(w<QScrollBar>("hotpixel_slider")->value(), 20);
        QCOMPARE(spin->value(), 20);
        QCOMPARE(spin->text(), QStringLiteral("20"));
    }

    void resetThenSaveGivesThePage()
    {
        const QString page = bandsPage();
        open(0, page);
        w<QScrollBar>("brightness_silder")->setValue(60);
        w<QScrollBar>("contrast_slider")->setValue(-30);
        QVERIFY(bandValues(toRgb(preview()->pixmap().toImage())) != QList<int>({ 1, 128, 200 }));
        w<QPushButton>("reset")->click();
        QCOMPARE(neutral(), QList<int>({ 0, 0, 100, 0, 0 }));
        QCOMPARE(w<QSpinBox>("brightness_value")->value(), 0);
        QCOMPARE(bandValues(toRgb(preview()->pixmap().toImage())), QList<int>({ 1, 128, 200 }));
        const QString copy = save();
        QVERIFY(!copy.isEmpty());
        QCOMPARE(toRgb(QImage(copy)), toRgb(QImage(page)));
    }

    void waysOutThatSaveNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("取消") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("the close button") << "close";
    }

    void waysOutThatSaveNothing()
    {
        QFETCH(QString, how);
        const QString page = bandsPage();
        open(1, page);
        QSignalSpy spy(dlg, &AdvanceImageProcessing::sign_advanceimage_processing);
        w<QScrollBar>("gamma_slider")->setValue(30);
        if (how == "cancel")
            w<QPushButton>("cancel")->click();
        else if (how == "escape")
            QTest::keyClick(dlg, Qt::Key_Escape);
        else
            dlg->close();
        QVERIFY(!dlg->isVisible());
        QVERIFY(enabledTabs().isEmpty());
        QCOMPARE(neutral(), QList<int>({ 0, 0, 100, 0, 0 }));
        QCOMPARE(w<QDoubleSpinBox>("gamma_value")->value(), 1.0);
        QCOMPARE(spy.size(), 0);
        QVERIFY(!QFileInfo::exists(GetCacheFolderPath() + "/cache_0.bmp"));
        // The next opening starts neutral and shows the page as it is.
        open(0, page);
        QCOMPARE(bandValues(toRgb(preview()->pixmap().toImage())), QList<int>({ 1, 128, 200 }));
        QCOMPARE(spy.size(), 0);
    }

    void unreadablePageIsRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("empty file") << QByteArray("");
        QTest::newRow("not an image") << QByteArray("\xff\xd8\xff garbage, not a JPEG");
    }

    void unreadablePageIsRefused()
    {
        QFETCH(QByteArray, content);
        const QString path = vtest::env().home + "/pages/broken.jpg";
        QDir().mkpath(vtest::env().home + "/pages");
        QFile::remove(path);
        if (!content.isNull())
            QVERIFY(vtest::writeFile(path, content));
        QSignalSpy spy(dlg, &AdvanceImageProcessing::sign_advanceimage_processing);
        dlg->setTabEnable(0);
        bool refused = false;
        const QString told = boxLeftOpen([&]() { refused = !dlg->setCurImage(path); });
        QVERIFY(refused);
        QVERIFY2(told.contains(path), qPrintable(told));
        QVERIFY(enabledTabs().isEmpty());
        QVERIFY(!dlg->isVisible());
        // Nothing to save: the button does nothing even if pressed.
        w<QPushButton>("saveImage")->click();
        QCOMPARE(spy.size(), 0);
        QVERIFY(!QFileInfo::exists(GetCacheFolderPath()));
    }

    void eachSaveTakesTheNextName()
    {
        const QString page = bandsPage();
        for (int n = 0; n < 2; ++n) {
            open(0, page);
            w<QScrollBar>("brightness_silder")->setValue(10 * (n + 1));
            auto *busy = dlg->findChild<WaitingDialog *>();
            QSignalSpy spy(dlg, &AdvanceImageProcessing::sign_advanceimage_processing);
            w<QPushButton>("saveImage")->click();
            // The full page is computed behind the busy notice.
            QVERIFY(busy && busy->isVisible());
            QVERIFY(spy.wait(10000));
            QVERIFY(!busy->isVisible());
            QCOMPARE(spy.at(0).at(0).toString(), GetCacheFolderPath() + QStringLiteral("/cache_%1.bmp").arg(n));
            QCOMPARE(bandValues(toRgb(QImage(spy.at(0).at(0).toString()))).at(1), 128 + 10 * (n + 1));
        }
    }

    void saveThatCannotWrite()
    {
        // Something else has the cache folder's name: no copy, no announcement,
        // the user is told and the dialog stays open with its adjustment.
        QVERIFY(vtest::writeFile(GetCacheFolderPath(), "in the way"));
        open(0, bandsPage());
        w<QScrollBar>("brightness_silder")->setValue(20);
        QSignalSpy spy(dlg, &AdvanceImageProcessing::sign_advanceimage_processing);
        const QString told = boxLeftOpen([this]() { w<QPushButton>("saveImage")->click(); });
        QVERIFY2(told.contains(GetCacheFolderPath()), qPrintable(told));
        QCOMPARE(spy.size(), 0);
        QVERIFY(dlg->isVisible());
        QVERIFY(!dlg->findChild<WaitingDialog *>()->isVisible());
        QCOMPARE(enabledTabs(), QList<int>({ 0 }));
        QCOMPARE(w<QScrollBar>("brightness_silder")->value(), 20);

        QVERIFY(QFile::remove(GetCacheFolderPath()));
        const QString copy = save();
        QCOMPARE(copy, GetCacheFolderPath() + "/cache_0.bmp");
        QCOMPARE(bandValues(toRgb(QImage(copy))), QList<int>({ 21, 148, 220 }));
    }

    void binarizeSavesWhatWasShown_data()
    {
        QTest::addColumn<QString>("threshold");
        QTest::addColumn<QList<int>>("bands");
        QTest::newRow("128") << "128" << QList<int>({ 0, 0, 255 });
        QTest::newRow("127") << "127" << QList<int>({ 0, 255, 255 });
        QTest::newRow("empty counts as 0") << "" << QList<int>({ 255, 255, 255 });
        QTest::newRow("not a number counts as 0") << "abc" << QList<int>({ 255, 255, 255 });
    }

    void binarizeSavesWhatWasShown()
    {
        QFETCH(QString, threshold);
        QFETCH(QList<int>, bands);
        open(4, bandsPage());
        w<QLineEdit>("thred")->setText(threshold);
        w<QPushButton>("bw")->click();
        QCOMPARE(bandValues(toRgb(preview()->pixmap().toImage())), bands);
        const QString copy = save();
        QCOMPARE(bandValues(toRgb(QImage(copy))), bands);
    }

    void resetAfterBinarizeRestoresThePage()
    {
        const QString page = bandsPage();
        open(4, page);
        w<QLineEdit>("thred")->setText("100");
        w<QPushButton>("bw")->click();
        w<QPushButton>("reset")->click();
        QCOMPARE(bandValues(toRgb(preview()->pixmap().toImage())), QList<int>({ 1, 128, 200 }));
        QCOMPARE(toRgb(QImage(save())), toRgb(QImage(page)));
    }

    void deskewTab()
    {
        // A light page turned by 8 degrees on white, with a red corner mark:
        // binarised at 200 it is one dark region, and "纠偏" shows and saves
        // it upright, in its own colours.
        QImage canvas(700, 600, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        {
            QPainter p(&canvas);
            p.translate(350, 300);
            p.rotate(8);
            p.fillRect(QRect(-250, -200, 500, 400), QColor(180, 180, 180));
            p.fillRect(QRect(-240, -190, 40, 40), QColor(255, 0, 0));
        }
        const QString page = writePage("skewed.png", canvas);
        open(4, page);
        w<QLineEdit>("thred")->setText("200");
        w<QPushButton>("bw")->click();
        QSignalSpy shown(dlg, &AdvanceImageProcessing::previewUpdated);
        w<QPushButton>("jiupian")->click();
        QVERIFY(shown.wait(20000));
        // The label takes the cut's own shape: 500 x 400 fitted into 470 x 370.
        const QRect label = preview()->geometry();
        QVERIFY2(std::abs(label.width() * 400 - label.height() * 500) < 3 * 500,
                 qPrintable(QStringLiteral("%1 x %2").arg(label.width()).arg(label.height())));
        const QImage copy = toRgb(QImage(save()));
        QVERIFY2(std::abs(copy.width() - 500) <= 3 && std::abs(copy.height() - 400) <= 3,
                 qPrintable(QStringLiteral("%1 x %2").arg(copy.width()).arg(copy.height())));
        QCOMPARE(qRed(copy.pixel(20, 20)), 255);
        QVERIFY(qGreen(copy.pixel(20, 20)) < 60);
        QCOMPARE(qGray(copy.pixel(250, 200)), 180);
        QCOMPARE(copy.dotsPerMeterX(), kDpm);
    }

    void deskewFindingNothing()
    {
        // The bands page binarised at 0 is all white: no dark region to turn
        // and cut, and no page-sized light one that leaves a margin.
        open(4, bandsPage());
        w<QLineEdit>("thred")->setText("0");
        w<QPushButton>("bw")->click();
        const QImage before = preview()->pixmap().toImage();
        // Computed aside: the message comes when the search has ended.
        const QString told = boxLeftOpen([this]() { w<QPushButton>("jiupian")->click(); });
        QVERIFY2(told.contains(QStringLiteral("没有找到")), qPrintable(told));
        QCOMPARE(preview()->pixmap().toImage(), before);
        // What is saved is still what is shown.
        QCOMPARE(bandValues(toRgb(QImage(save()))), QList<int>({ 255, 255, 255 }));
    }

    // A save that fails after its copy's name was taken gives the name back
    // whole: the file goes, and the name stops being this program's, so that a
    // copy another program later takes under it is not removed with this
    // program's cache. The message comes from the end of the write's worker.
    void failedSaveGivesItsNameBack()
    {
        open(0, bandsPage());
        setAndShow("brightness_silder", 20);
        QSignalSpy spy(dlg, &AdvanceImageProcessing::sign_advanceimage_processing);
        QString told;
        {
            // The disk fills up after the name's empty file, before the copy.
            editfx::FileSizeLimit full(100);
            told = boxLeftOpen([this]() { w<QPushButton>("saveImage")->click(); });
        }
        const QString taken = GetCacheFolderPath() + QStringLiteral("/cache_0.bmp");
        QVERIFY2(told.contains(taken), qPrintable(told));
        QCOMPARE(spy.size(), 0);
        QVERIFY(!QFileInfo::exists(taken));
        QVERIFY(!ownsCacheFile(taken));
        QVERIFY(dlg->isVisible());
        // The adjustment is still there to be saved.
        QCOMPARE(bandValues(toRgb(QImage(save()))), QList<int>({ 21, 148, 220 }));
    }

    void previewIsTheSavedPageReduced_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("value");
        QTest::addColumn<AdjustKind>("kind");
        QTest::newRow("brightness 40") << 0 << "brightness_silder" << 40 << AdjustKind::BrightnessContrast;
        QTest::newRow("contrast 40") << 0 << "contrast_slider" << 40 << AdjustKind::BrightnessContrast;
        QTest::newRow("gamma 0.5") << 1 << "gamma_slider" << 50 << AdjustKind::Gamma;
        QTest::newRow("sharpen 5") << 2 << "sharpen_slider" << 5 << AdjustKind::SharpenBlur;
        QTest::newRow("blur 5") << 2 << "sharpen_slider" << -5 << AdjustKind::SharpenBlur;
        QTest::newRow("noise 9") << 3 << "hotpixel_slider" << 9 << AdjustKind::Denoise;
    }

    void previewIsTheSavedPageReduced()
    {
        // A page three times the preview's size: what the preview shows is the
        // whole page's result brought to the preview's size, which is what
        // "保存" writes and what the main window is handed.
        QFETCH(int, tab);
        QFETCH(QString, control);
        QFETCH(int, value);
        QFETCH(AdjustKind, kind);
        const cv::Mat page = grainPage(1410, 1110, 5);
        open(tab, writeMatPage("grain.png", page));
        setAndShow(qPrintable(control), value);
        const cv::Mat shown = toBgr(preview()->pixmap().toImage());
        QCOMPARE(shown.cols, 470);
        QCOMPARE(shown.rows, 370);

        QImage handed;
        const QString copy = save(&handed);
        QVERIFY(!copy.isEmpty());
        const cv::Mat saved = cv::imread(QFile::encodeName(copy).toStdString(), cv::IMREAD_COLOR);
        QCOMPARE(saved.cols, 1410);
        QCOMPARE(largestDifference(shown, previewCopy(saved, 470, 370)), 0.0);
        QCOMPARE(largestDifference(toBgr(handed), saved), 0.0);

        // Independently: the adjustment on the whole page, then reduced.
        const Adjustment a = adjustmentFor(kind, value, 0);
        Adjustment asked = a;
        if (control == "contrast_slider") {
            asked.brightness = 0;
            asked.contrast = value;
        }
        cv::Mat whole;
        QVERIFY(applyAdjustment(page, asked, whole));
        QCOMPARE(largestDifference(saved, whole), 0.0);
        // The fixture tells a preview made from the reduced page apart.
        if (kind != AdjustKind::BrightnessContrast) {
            cv::Mat fromReduced;
            QVERIFY(applyAdjustment(previewCopy(page, 470, 370), asked, fromReduced));
            QVERIFY2(meanDifference(fromReduced, shown) > 1.0,
                     qPrintable(QString::number(meanDifference(fromReduced, shown))));
        }
    }

    void supersededNoiseNeverShows()
    {
        // Two noise levels asked for before the first is ready: only the
        // second is ever shown, and the first is not written either.
        const cv::Mat page = grainPage(900, 700, 9);
        open(3, writeMatPage("grain.png", page));
        QSignalSpy shown(dlg, &AdvanceImageProcessing::previewUpdated);
        auto *slider = w<QScrollBar>("hotpixel_slider");
        slider->setValue(20);
        slider->setValue(4);
        QCOMPARE(shown.size(), 0);
        QVERIFY(shown.wait(20000));
        QCOMPARE(shown.size(), 1);
        cv::Mat expected;
        QVERIFY(applyAdjustment(page, adjustmentFor(AdjustKind::Denoise, 4), expected));
        QCOMPARE(largestDifference(toBgr(preview()->pixmap().toImage()), previewCopy(expected, 470, 370)), 0.0);
        QCOMPARE(largestDifference(toBgr(dlg->getCurImage()), expected), 0.0);
        const QString copy = save();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(largestDifference(cv::imread(QFile::encodeName(copy).toStdString(), cv::IMREAD_COLOR), expected), 0.0);
    }

    void saveWhileComputing()
    {
        // "保存" pressed while the filter still runs writes its result, behind
        // the busy notice, not the picture shown before it.
        const cv::Mat page = grainPage(900, 700, 13);
        open(3, writeMatPage("grain.png", page));
        QSignalSpy saved(dlg, &AdvanceImageProcessing::sign_advanceimage_processing);
        w<QScrollBar>("hotpixel_slider")->setValue(12);
        w<QPushButton>("saveImage")->click();
        QVERIFY(dlg->findChild<WaitingDialog *>()->isVisible());
        QCOMPARE(saved.size(), 0);
        // Nothing else is started meanwhile.
        w<QScrollBar>("hotpixel_slider")->setValue(3);
        QVERIFY(saved.wait(20000));
        cv::Mat expected;
        QVERIFY(applyAdjustment(page, adjustmentFor(AdjustKind::Denoise, 12), expected));
        const QString copy = saved.at(0).at(0).toString();
        QCOMPARE(largestDifference(cv::imread(QFile::encodeName(copy).toStdString(), cv::IMREAD_COLOR), expected), 0.0);
        QVERIFY(!dlg->isVisible());
    }

    void closedWhileComputingShowsNothingLater()
    {
        // The filter asked for on one opening never lands on the next one.
        const cv::Mat first = grainPage(1200, 900, 21);
        open(3, writeMatPage("first.png", first));
        QSignalSpy shown(dlg, &AdvanceImageProcessing::previewUpdated);
        w<QScrollBar>("hotpixel_slider")->setValue(20);
        dlg->close();
        QVERIFY(!dlg->isVisible());
        // Whatever the filter still does ends, and its end is delivered, with
        // the dialog closed: it shows nothing and holds nothing.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(shown.size(), 0);
        QVERIFY(dlg->getCurImage().isNull());

        const QString second = bandsPage();
        open(3, second);
        QCOMPARE(shown.size(), 1);   // the page as it is
        QCOMPARE(bandValues(toRgb(preview()->pixmap().toImage())), QList<int>({ 1, 128, 200 }));
        // The next filter starts after the dropped one has ended: once it is
        // shown, nothing older can come any more.
        w<QScrollBar>("hotpixel_slider")->setValue(2);
        QVERIFY(shown.wait(20000));
        QCOMPARE(shown.size(), 2);
        QCOMPARE(preview()->pixmap().size(), QSize(60, 30));
        QCOMPARE(bandValues(toRgb(preview()->pixmap().toImage())), QList<int>({ 1, 128, 200 }));
        QCOMPARE(dlg->getCurImage().size(), QSize(60, 30));
    }

    void largePagePreviewedReducedSavedWhole()
    {
        QImage a4(2480, 3507, QImage::Format_RGB32);
        a4.fill(qRgb(100, 100, 100));
        const QString page = writePage("a4.jpg", a4);
        open(0, page);
        QCOMPARE(preview()->geometry(), QRect(104, 0, 261, 370));
        QCOMPARE(preview()->pixmap().size(), QSize(261, 370));
        w<QScrollBar>("brightness_silder")->setValue(30);
        QCOMPARE(qGray(preview()->pixmap().toImage().pixel(130, 185)), 130);
        QImage shown;
        const QImage copy(save(&shown));
        QCOMPARE(copy.size(), QSize(2480, 3507));
        QCOMPARE(shown.size(), QSize(2480, 3507));
        QCOMPARE(qGray(copy.pixel(1240, 1750)), 130);
        QCOMPARE(copy.dotsPerMeterX(), kDpm);
    }

    void conversions()
    {
        cv::Mat grey(2, 3, CV_8UC1);
        for (int i = 0; i < 6; ++i)
            grey.data[i] = uchar(40 * i);
        const QImage indexed = cvMat2QImage(grey);
        QCOMPARE(indexed.format(), QImage::Format_Indexed8);
        QCOMPARE(qGray(indexed.pixel(2, 1)), 200);
        QCOMPARE(QImage2cvMat(indexed).at<uchar>(1, 2), uchar(200));

        cv::Mat bgr(1, 2, CV_8UC3, cv::Scalar(10, 20, 30));
        const QImage rgb = cvMat2QImage(bgr);
        QCOMPARE(rgb.pixel(1, 0), qRgb(30, 20, 10));
        bgr.setTo(cv::Scalar(0, 0, 0));   // an independent image
        QCOMPARE(rgb.pixel(1, 0), qRgb(30, 20, 10));
        const cv::Mat back = QImage2cvMat(rgb);   // RGB888 gives BGRA
        QCOMPARE(back.type(), CV_8UC4);
        QCOMPARE(back.at<cv::Vec4b>(0, 1), cv::Vec4b(10, 20, 30, 255));

        QImage argb(2, 1, QImage::Format_ARGB32);
        argb.fill(qRgba(1, 2, 3, 255));
        cv::Mat fromArgb = QImage2cvMat(argb);
        argb.fill(Qt::black);   // the matrix has its own pixels
        QCOMPARE(fromArgb.at<cv::Vec4b>(0, 0), cv::Vec4b(3, 2, 1, 255));
        QCOMPARE(cvMat2QImage(fromArgb).pixel(0, 0), qRgba(1, 2, 3, 255));

        QVERIFY(cvMat2QImage(cv::Mat(2, 2, CV_16UC1)).isNull());
        QVERIFY(QImage2cvMat(QImage(2, 2, QImage::Format_Mono)).empty());
    }
};

VELMORA_TEST_MAIN(TestAdvanceImageProcessing)
#include "tst_advanceimageprocessing.moc"
