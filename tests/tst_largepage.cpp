// Pages as large as the program scans them: an A4 colour page at 600 dpi from
// the simulated scanner (4960 x 7015 pixels, more than Qt's readers take by
// default) is shown, zoomed, opened in the adjustment dialog and the deskew
// window, turned, saved, split and merged, keeping its resolution; a page
// larger than any the program makes is refused with the reason, never with an
// empty view alone.

#include "harness.h"
#include "pagewindow.h"

#include "advanceimageprocessing.h"
#include "imagemagick.h"
#include "myscrollarea.h"
#include "pagedatabase.h"
#include "pagepicture.h"
#include "picturebox.h"
#include "qmylistwidget.h"
#include "scanstate.h"
#include "setparam.h"
#include "velmoramainwindow.h"
#include "ui_velmoramainwindow.h"

#include <QComboBox>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QtEndian>

#include <sane/sane.h>

namespace {
const char *const kDevice = "velmora_mfp:libusb:001:004";

QString saveFolder()
{
    return vtest::env().home + QStringLiteral("/velmora-scan-image");
}

int darkPixels(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            n += qGray(rgb.pixel(x, y)) < 60;
    return n;
}

// Width, height and resolution as ImageMagick reads them from the file's header.
QString identify(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("identify"), { QStringLiteral("-ping"), QStringLiteral("-format"),
                                          QStringLiteral("%w %h %x %y"), file });
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("identify failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A 24-bit BMP header for a picture of `size` without its pixels: enough for
// a reader to learn the size, nothing to decode.
QByteArray bmpHeader(QSize size)
{
    QByteArray h(54, '\0');
    auto put16 = [&h](int at, quint16 v) { qToLittleEndian(v, h.data() + at); };
    auto put32 = [&h](int at, quint32 v) { qToLittleEndian(v, h.data() + at); };
    const quint32 rowBytes = (quint32(size.width()) * 3 + 3) / 4 * 4;
    h[0] = 'B';
    h[1] = 'M';
    put32(2, 54 + rowBytes * quint32(size.height()));
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(size.width()));
    put32(22, quint32(size.height()));
    put16(26, 1);
    put16(28, 24);
    put32(34, rowBytes * quint32(size.height()));
    put32(38, 23622); // 600 dpi
    put32(42, 23622);
    return h;
}
} // namespace

class TestLargePage : public QObject
{
    Q_OBJECT

    VelmoraMainwindow *w = nullptr;
    vtest::ModalBoxRecorder *recorder = nullptr;

    // As the selection dialog leaves things: SANE up, the scanner open, the
    // preferences filled from it, the window shown.
    void openWindow()
    {
        openScannerWindow(w, kDevice);
        if (QTest::currentTestFailed())
            return;
        w->resize(1066, 804);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }

    QString statusText() const { return w->statusBar()->currentMessage(); }
    AdvanceImageProcessing *adjust() const { return w->m_advaceImageProcessing; }
    imagemagick *deskew() const { return w->mImgmagick; }

private slots:
    void init()
    {
        vtest::resetUserFiles();
        vtest::loadScript(QString());
        recorder = new vtest::ModalBoxRecorder;
    }

    void cleanup()
    {
        bool closed = true;
        if (w) {
            if (adjust()->isVisible())
                adjust()->reject();
            if (deskew()->isVisible())
                vtest::child<QPushButton>(deskew(), "cancel")->click();
            recorder->answer(w->ui->listWidget->count() > 0 ? QStringLiteral("不删除") : QStringLiteral("&Yes"));
            w->close();
            // Whatever the close did, the window's workers stop here and the window goes.
            closed = !w->isVisible();
            vtest::stopWindowWorkers();
            w->hide();
            delete w;
            w = nullptr;
        }
        delete recorder;
        recorder = nullptr;
        QVERIFY2(closed, "the window did not close");
        QVERIFY(!scan_job_busy.load());
    }

    // The readers of a program that builds the windows take the largest page
    // the program makes, whatever Qt's default.
    void readersTakeTheLargestPage()
    {
        QCOMPARE(QImageReader::allocationLimit(), pagepicture::kLimitMegabytes);
        // An A4 colour page at 1200 dpi as the view holds it, also deskewed
        // by 30 degrees, and a 14-inch sheet at 1200 dpi.
        for (const QSize page : { QSize(9921, 14031), QSize(15607, 17112), QSize(10200, 16800) }) {
            QVERIFY(pagepicture::decodedBytes(page, 32) >> 20 > 128);
            QVERIFY(pagepicture::fitsOnScreen(page, 32));
        }
        QVERIFY(!pagepicture::fitsOnScreen(QSize(16385, 16384), 1));
    }

    void colourA4At600Dpi()
    {
        vtest::loadScript(QStringLiteral("feeder-pages 1"));
        openWindow();
        SetParam *prefs = w->getsetparam();
        auto *mode = vtest::child<QComboBox>(prefs, "mode");
        mode->setCurrentIndex(mode->findText(QStringLiteral("彩色")));
        vtest::child<QComboBox>(prefs, "paper_size")->setCurrentIndex(3); // A4
        auto *resolution = vtest::child<QComboBox>(prefs, "resolution_gengel_slide");
        resolution->setCurrentIndex(resolution->findText(QStringLiteral("600")));
        QVERIFY(resolution->currentIndex() >= 0);
        vtest::child<QPushButton>(prefs, "sure")->click();

        w->ui->scan_action->trigger();
        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 120000));
        QTRY_COMPARE(w->ui->listWidget->count(), 1);
        const QStringList files = QDir(saveFolder()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        const QString file = saveFolder() + QLatin1Char('/') + files.at(0);
        QCOMPARE(identify(file), QStringLiteral("4960 7015 600 600"));

        // Shown as soon as it is saved: picture, status bar and edit commands.
        PictureBox *view = w->picturebox;
        QCOMPARE(view->image().size(), QSize(4960, 7015));
        QVERIFY2(statusText().contains(QStringLiteral("宽：4960，高：7015，分辨率：600")), qPrintable(statusText()));
        for (QAction *a : { w->ui->transfer_right, w->ui->correct, w->ui->brightness_set, w->ui->action_split_tb })
            QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
        QVERIFY(view->scale() > 0.0 && view->scale() < 0.2);
        QVERIFY(darkPixels(view->grab().toImage()) > 100); // the black square and the lines of text
        QVERIFY2(recorder->boxes().isEmpty(), qPrintable(recorder->boxes().value(0).text));

        // Zoomed one step and fitted again.
        const double fit = view->scale();
        w->ui->zoomout->trigger();
        QCOMPARE(view->mode(), PictureBox::AUTO_SIZE);
        QVERIFY(qFuzzyCompare(view->scale(), fit + 0.1));
        QCOMPARE(view->size(), QSize(qRound(4960 * view->scale()), qRound(7015 * view->scale())));
        QVERIFY(darkPixels(view->grab(QRect(QPoint(0, 0), w->m_scrollArea->viewport()->size())).toImage()) > 100);
        w->ui->autosize->trigger();
        QCOMPARE(view->mode(), PictureBox::AUTO_ZOOM);
        QVERIFY(qFuzzyCompare(view->scale(), fit));

        // The adjustment dialog and the deskew window open on it.
        w->ui->brightness_set->trigger();
        QVERIFY(adjust()->isVisible());
        auto *preview = vtest::child<QLabel>(adjust(), "imageBox");
        QCOMPARE(preview->size(), QSize(261, 370));
        QVERIFY(darkPixels(preview->pixmap().toImage()) > 0);
        adjust()->reject();
        w->ui->correct->trigger();
        QVERIFY(deskew()->isVisible());
        QCOMPARE(deskew()->previewWidth(), 282);
        QCOMPARE(deskew()->previewHeight(), 400);
        QVERIFY(vtest::child<QPushButton>(deskew(), "sure")->isEnabled());
        vtest::child<QPushButton>(deskew(), "cancel")->click();
        QVERIFY2(recorder->boxes().isEmpty(), qPrintable(recorder->boxes().value(0).text));

        // Turned right and saved: sides swapped, 600 dpi in the file and its row.
        w->ui->transfer_right->trigger();
        QCOMPARE(view->image().size(), QSize(7015, 4960));
        QVERIFY(w->ui->save->isEnabled());
        w->ui->save->trigger();
        QVERIFY2(recorder->boxes().isEmpty(), qPrintable(recorder->boxes().value(0).text));
        QCOMPARE(identify(file), QStringLiteral("7015 4960 600 600"));
        const QStringList rows = vtest::pageTableRows();
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows.at(0).endsWith(QStringLiteral("|600")), qPrintable(rows.at(0)));

        // The black square of the page's top-left corner is now at the top
        // right: page pixel (x, y) lands at (7015 - 1 - y, x). Read at an
        // eighth, which is enough to find a square of 347 pixels.
        QImageReader reader(file);
        reader.setScaledSize(QSize(7015 / 8, 4960 / 8));
        const QImage saved = reader.read();
        QVERIFY(!saved.isNull());
        const int side = int(4960 * 0.07);
        const int x = int(4960 * 0.04) + side / 2, y = int(7015 * 0.03) + side / 2;
        QVERIFY(qGray(saved.pixel((7015 - 1 - y) / 8, x / 8)) < 60);
        QVERIFY(qGray(saved.pixel(x / 8, y / 8)) > 195);

        // Shown again from the saved file, as a click shows it.
        w->mCurrentItem = 0;
        w->on_listWidget_itemClicked(w->ui->listWidget->item(0));
        QCOMPARE(view->image().size(), QSize(7015, 4960));

        // Split across at row 1984 (the line the view reports), then merged
        // back, one above the other: the page's own size and resolution again.
        w->getselectedSplitPoint(QPoint(3000, 1984), 1);
        QCOMPARE(w->ui->listWidget->count(), 2);
        QCOMPARE(view->image().size(), QSize(7015, 1984));
        const QString lower = w->ui->listWidget->item(1)->toolTip();
        QCOMPARE(identify(lower), QStringLiteral("7015 2976 600 600"));
        w->ui->listWidget->item(0)->setSelected(true);
        w->ui->listWidget->item(1)->setSelected(true);
        w->ui->action_merge_tb->trigger();
        QCOMPARE(w->ui->listWidget->count(), 1);
        QVERIFY(!QFile::exists(lower));
        QCOMPARE(identify(file), QStringLiteral("7015 4960 600 600"));
        QCOMPARE(view->image().size(), QSize(7015, 4960));
        QVERIFY2(recorder->boxes().isEmpty(), qPrintable(recorder->boxes().value(0).text));
    }

    // A page larger than any the program makes is not decoded: the user reads
    // why, in a message and in the status bar.
    void pageBeyondTheLargestSaysWhy()
    {
        openWindow();
        QDir().mkpath(saveFolder());
        const QString file = saveFolder() + QStringLiteral("/huge.bmp");
        QVERIFY(vtest::writeFile(file, bmpHeader(QSize(20000, 20000))));
        QVERIFY(ensurePageFolder());
        PageDatabase db;
        QVERIFY(db.createTable());
        const auto id = db.insertPage(saveFolder(), file, QStringLiteral("bmp"), 600);
        QVERIFY(id);
        w->add_listweight(*id, file, true);

        QVERIFY(recorder->waitForBoxes(1));
        const QString why = QStringLiteral("图片太大，无法显示：%1（20000 × 20000 像素），最多能显示 16384 × 16384 像素")
                                .arg(file);
        QCOMPARE(recorder->boxes().at(0).text, why);
        QCOMPARE(statusText(), why);
        QVERIFY(w->picturebox->image().isNull());
        QVERIFY(w->mCurrentfile().isEmpty());
        QVERIFY(!w->ui->transfer_right->isEnabled());
    }
};

VELMORA_TEST_MAIN(TestLargePage)
#include "tst_largepage.moc"
