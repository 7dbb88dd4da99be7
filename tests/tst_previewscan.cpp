// The preferences' preview scan against the simulated scanner through the real
// libsane: the two refusals, the click guard, what the device is programmed
// with and in which order, each start status with its message and its
// sane_cancel, frames of unknown length, short frames, failed reads and frames
// that are not colour, the dialog held while the device reads, and the device
// programmed again afterwards, so that the next job scans with the settings of
// the form and not with the preview's.

#include "harness.h"
#include "scanfixtures.h"

#include "preview.h"
#include "previewbox.h"
#include "previewscan.h"
#include "scanstate.h"
#include "setparam.h"
#include "velmoramainwindow.h"
#include "ui_velmoramainwindow.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <sane/sane.h>
#include <sqlite3.h>

#include <cmath>

namespace {
const char kDeviceName[] = "velmora_mfp:libusb:001:004";
const QString kModel = QStringLiteral("VM-4000");

// The preview's programming, as the backend logs it: colour, the custom paper
// size, the whole area of the default device (215.9 x 355.6 mm as 16.16 fixed
// point, which the device takes as 1699 x 2799 pixels at 200 dpi) and 200 dpi.
const QStringList kPreviewSets = {
    "set mode Color",     "set paper-size user_define", "set tl-x 0", "set br-x 14149222",
    "set tl-y 0",         "set br-y 23304601",          "set resolution 200",
};

template <class T>
T *part(QWidget *dlg, const char *name)
{
    return vtest::child<T>(dlg, QString::fromLatin1(name));
}

void chooseCustomArea(SetParam *dlg)
{
    part<QComboBox>(dlg, "paper_size")->setCurrentIndex(0);
    part<QTabWidget>(dlg, "tabWidget")->setCurrentIndex(2);
}

// Presses "预览" and waits until the dialog can be used again.
bool previewAndWait(SetParam *dlg)
{
    QPushButton *preview = part<QPushButton>(dlg, "preview");
    preview->click();
    if (preview->isEnabled())
        return false; // nothing was started
    return QTest::qWaitFor([preview]() { return preview->isEnabled(); }, 60000);
}

QMessageBox *visibleBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

QStringList setLines(const QStringList &log)
{
    return log.filter(QRegularExpression(QStringLiteral("^set ")));
}

QStringList linesBefore(const QStringList &log, const QString &prefix)
{
    QStringList out;
    for (const QString &line : log) {
        if (line.startsWith(prefix))
            break;
        out << line;
    }
    return out;
}

QStringList linesAfterFirst(const QStringList &log, const QString &prefix)
{
    for (int i = 0; i < log.size(); ++i)
        if (log.at(i).startsWith(prefix))
            return log.mid(i + 1);
    return QStringList();
}

SANE_Word optionWord(const char *name)
{
    SANE_Word value = -1;
    sane_control_option(vtest::device(), vtest::optionIndex(vtest::device(), name), SANE_ACTION_GET_VALUE, &value, nullptr);
    return value;
}

QByteArray optionText(const char *name)
{
    QByteArray value(64, '\0');
    sane_control_option(vtest::device(), vtest::optionIndex(vtest::device(), name), SANE_ACTION_GET_VALUE, value.data(),
                        nullptr);
    return QByteArray(value.constData());
}
} // namespace

class TestPreviewScan : public QObject
{
    Q_OBJECT

    vtest::ModalBoxRecorder *recorder = nullptr;

    // The scanner opened and announced to a new preferences dialog; the log
    // starts empty after that.
    std::unique_ptr<SetParam> open(const QString &script = QString())
    {
        vtest::loadScript(script);
        auto dlg = vtest::openPreferences();
        if (!dlg)
            return nullptr;
        dlg->show();
        vtest::clearBackendLog();
        return dlg;
    }

    // The form on the flatbed, programmed as OK would: every flatbed page is
    // page 1 again after a cancel, so each preview shows the same sheet.
    void useFlatbed(SetParam *dlg)
    {
        QComboBox *source = part<QComboBox>(dlg, "source");
        source->setCurrentIndex(source->findText(QStringLiteral("平板")));
        dlg->setAllParam();
        vtest::clearBackendLog();
    }

private slots:
    void initTestCase()
    {
        SANE_Int version = 0;
        QCOMPARE(sane_init(&version, nullptr), SANE_STATUS_GOOD);
    }

    void cleanupTestCase()
    {
        sane_exit();
    }

    void init()
    {
        vtest::resetUserFiles();
        recorder = new vtest::ModalBoxRecorder;
    }

    void cleanup()
    {
        delete recorder;
        recorder = nullptr;
        vtest::closeDevice();
    }

    // ---- refusals and the guard

    void presetPaperSizeIsRefused()
    {
        auto dlg = open();
        QVERIFY(dlg);
        auto *tabs = part<QTabWidget>(dlg.get(), "tabWidget");
        tabs->setCurrentIndex(2);
        QCOMPARE(part<QComboBox>(dlg.get(), "paper_size")->currentIndex(), 3); // ISO A4
        part<QPushButton>(dlg.get(), "preview")->click();
        QCOMPARE(recorder->boxes().size(), 1);
        QCOMPARE(recorder->boxes().first().title, QStringLiteral("提示"));
        QCOMPARE(recorder->boxes().first().text, QStringLiteral("请先设置扫描范围为“自定义”"));
        QCOMPARE(recorder->boxes().first().icon, QMessageBox::Critical);
        QCOMPARE(tabs->currentIndex(), 1);
        QVERIFY(part<QPushButton>(dlg.get(), "preview")->isEnabled());
        QCOMPARE(vtest::backendLog(), QStringList());

        // Nor does the refusal count as an attempt: the first real click is not guarded.
        chooseCustomArea(dlg.get());
        QVERIFY(previewAndWait(dlg.get()));
        QCOMPARE(recorder->boxes().size(), 1);
    }

    void repeatedClicksAreRefused()
    {
        // Without a device a click ends at once, so the seconds are easy to follow.
        SetParam dlg;
        dlg.show();
        chooseCustomArea(&dlg);
        QPushButton *preview = part<QPushButton>(&dlg, "preview");

        // The very first click is never refused.
        preview->click();
        QCOMPARE(recorder->boxes().size(), 0);

        // A click in the second in which the last attempt ended is refused.
        bool sameSecond = false;
        for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
            const qint64 before = previewClockSeconds();
            preview->click(); // refused or accepted, it ends in `before` or later
            const qint64 ended = previewClockSeconds();
            recorder->clear();
            preview->click();
            sameSecond = previewClockSeconds() == before && ended == before;
            if (sameSecond) {
                QCOMPARE(recorder->boxes().size(), 1);
                QCOMPARE(recorder->boxes().first().text, QStringLiteral("请勿频繁点击"));
            }
        }
        QVERIFY(sameSecond);

        // Any later second is accepted.
        const qint64 last = previewClockSeconds();
        QVERIFY(QTest::qWaitFor([last]() { return previewClockSeconds() > last; }, 3000));
        recorder->clear();
        preview->click();
        QCOMPARE(recorder->boxes().size(), 0);
    }

    // ---- a whole preview

    void previewShowsTheWholeArea()
    {
        auto dlg = open();
        QVERIFY(dlg);
        chooseCustomArea(dlg.get());
        QVERIFY(previewAndWait(dlg.get()));
        QCOMPARE(recorder->boxes().size(), 0);

        const QStringList log = vtest::backendLog();
        QCOMPARE(linesBefore(log, QStringLiteral("start ")), kPreviewSets);
        QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^start "))), QStringList({ "start 1 0" }));
        QVERIFY(log.contains(QStringLiteral("read 1 %1 5").arg(1699 * 3 * 2799)));
        QVERIFY(linesAfterFirst(log, QStringLiteral("read ")).startsWith(QStringLiteral("cancel")));

        auto *box = part<PreviewBox>(dlg.get(), "widget_preview_box");
        QCOMPARE(box->image().size(), QSize(1699, 2799));
        QCOMPARE(box->image().format(), QImage::Format_RGB888);
        QCOMPARE(box->displayedArea().width(), 315);
        // The page's black square in the top-left corner, white paper beside it.
        QCOMPARE(box->image().pixelColor(120, 130), QColor(0, 0, 0));
        QCOMPARE(box->image().pixelColor(5, 1300), QColor(255, 255, 255));
        auto *ruler = part<PreView>(dlg.get(), "widget_2");
        QVERIFY(std::fabs(ruler->maxHeight() - 2799 * 25.4f / 200) < 0.001f);
        QCOMPARE(ruler->standard(), 25);
    }

    // After the read the device carries the settings the form last applied
    // again: the preset paper size brings back its area, also on a device
    // without a paper-size option, which gets the preset's area itself.
    void deviceProgrammedAgainAfterThePreview_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("sizeSets");
        QTest::newRow("paper-size option") << QString() << QStringList{ "set paper-size A4" };
        QTest::newRow("no paper-size option")
            << QStringLiteral("no-option paper-size")
            << QStringList{ "set tl-x 0", "set tl-y 0", "set br-x 13762560", "set br-y 19464192" };
    }
    void deviceProgrammedAgainAfterThePreview()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, sizeSets);
        auto dlg = open(script);
        QVERIFY(dlg);
        part<QComboBox>(dlg.get(), "mode")->setCurrentIndex(1); // 灰度
        part<QComboBox>(dlg.get(), "resolution_gengel_slide")->setCurrentText(QStringLiteral("300"));
        dlg->setAllParam();
        vtest::clearBackendLog();

        // Only the preview's own choices change afterwards, and are not applied.
        chooseCustomArea(dlg.get());
        part<QComboBox>(dlg.get(), "mode")->setCurrentIndex(2);
        QVERIFY(previewAndWait(dlg.get()));

        const QStringList after = setLines(linesAfterFirst(vtest::backendLog(), QStringLiteral("cancel")));
        QCOMPARE(after, QStringList({ "set source Automatic", "set mode Gray", "set brightness 0",
                                      "set contrast 0", "set color-register 0" })
                            + sizeSets + QStringList{ "set resolution 300" });
        QCOMPARE(optionText("mode"), QByteArray("Gray"));
        QCOMPARE(optionWord("resolution"), 300);
        QCOMPARE(optionWord("br-x"), 210 * 65536);
        QCOMPARE(optionWord("br-y"), 297 * 65536);
    }

    // ---- start statuses

    void startStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");   // empty: nothing shown
        QTest::addColumn<bool>("cancel");

        QTest::newRow("unsupported") << 1 << "操作不支持" << false;
        QTest::newRow("cancelled") << 2 << "操作被取消" << false;
        QTest::newRow("device busy") << 3 << "设备忙,稍后再试" << true;
        QTest::newRow("invalid") << 4 << "数据是无效的" << false;
        QTest::newRow("end of file") << 5 << "没有可用数据" << true;
        QTest::newRow("jammed") << 6 << "自动进稿器卡纸" << true;
        QTest::newRow("no documents") << 7 << "自动进稿器无纸" << true;
        QTest::newRow("cover open") << 8 << "扫描仪盖打开" << true;
        QTest::newRow("io error") << 9 << "设备已拔出，请重新插入" << false;
        QTest::newRow("no memory") << 10 << "内存出错" << true;
        QTest::newRow("access denied") << 11 << "访问资源一直不存在" << true;
        QTest::newRow("warming up") << 12 << "" << false;
        QTest::newRow("paper length") << 100 << "纸张大小错误" << false;
    }

    void startStatus()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(bool, cancel);

        auto dlg = open(QStringLiteral("fail start 1 %1").arg(status));
        QVERIFY(dlg);
        chooseCustomArea(dlg.get());
        auto *box = part<PreviewBox>(dlg.get(), "widget_preview_box");
        QVERIFY(previewAndWait(dlg.get()));

        QMessageBox *shown = visibleBox();
        if (text.isEmpty()) {
            QVERIFY(!shown);
        } else {
            QVERIFY(shown);
            QCOMPARE(shown->windowTitle(), QStringLiteral("提示"));
            QCOMPARE(shown->text(), text);
            QCOMPARE(shown->icon(), QMessageBox::Critical);
            QVERIFY(recorder->waitForBoxes(1));
        }
        const QStringList log = vtest::backendLog();
        QVERIFY(log.contains(QStringLiteral("start 1 %1").arg(status)));
        QCOMPARE(log.contains(QStringLiteral("cancel")), cancel);
        QVERIFY(log.filter(QRegularExpression(QStringLiteral("^(params|read) "))).isEmpty());
        QVERIFY(box->image().isNull());
        // Programmed again all the same.
        QCOMPARE(setLines(log).constLast(), QStringLiteral("set resolution 150"));
    }

    // ---- reading the frame

    void frameFaults_data()
    {
        QTest::addColumn<QString>("fault");  // for the second preview
        QTest::addColumn<int>("lines");      // of the picture shown afterwards; 0: the first one stays
        QTest::addColumn<QString>("text");   // message; empty: none

        QTest::newRow("unknown length") << "unknown-lines 2" << 2799 << "";
        QTest::newRow("short frame") << "short-frame 2 1000000" << 196 << "";
        QTest::newRow("short frame, part of a line") << "short-frame 2 5000" << 0 << "";
        QTest::newRow("read fails, jammed") << "fail read 2 300000 JAMMED" << 0 << "";
        QTest::newRow("read fails, paper length") << "fail read 2 300000 100" << 0 << "纸张大小错误";
    }

    // A first preview gives the whole page; the second, with the fault, either
    // shows exactly the lines that came (nothing made up) or leaves the first.
    void frameFaults()
    {
        QFETCH(QString, fault);
        QFETCH(int, lines);
        QFETCH(QString, text);

        auto first = open(fault);
        QVERIFY(first);
        useFlatbed(first.get());
        chooseCustomArea(first.get());
        QVERIFY(previewAndWait(first.get()));
        const QImage whole = part<PreviewBox>(first.get(), "widget_preview_box")->image();
        QCOMPARE(whole.size(), QSize(1699, 2799));
        first.reset();

        // A dialog of its own, so that the click guard does not hold the second preview.
        auto second = std::make_unique<SetParam>();
        second->opendevice(kDeviceName, kModel);
        second->show();
        useFlatbed(second.get());
        chooseCustomArea(second.get());
        auto *box = part<PreviewBox>(second.get(), "widget_preview_box");
        auto *ruler = part<PreView>(second.get(), "widget_2");
        QImage old(40, 30, QImage::Format_RGB888);
        old.fill(Qt::green);
        QVERIFY(box->setImage(old));
        ruler->setMaxHeight(420.0f);

        QVERIFY(previewAndWait(second.get()));
        QVERIFY(vtest::backendLog().contains(QStringLiteral("cancel")));
        QMessageBox *shown = visibleBox();
        QCOMPARE(shown ? shown->text() : QString(), text);
        if (shown)
            QVERIFY(recorder->waitForBoxes(1));

        if (lines == 0) {
            QCOMPARE(box->image(), old);
            QCOMPARE(ruler->maxHeight(), 420.0f);
            return;
        }
        QCOMPARE(box->image().size(), QSize(1699, lines));
        QCOMPARE(box->image(), whole.copy(0, 0, 1699, lines));
        QVERIFY(std::fabs(ruler->maxHeight() - float(lines * 25.4 / 200)) < 0.001f);
    }

    // A device that ignores "Color": the grey or line-art frame is shown as it came.
    void frameNotInColour_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("format");
        QTest::newRow("grey only") << "mode-list Gray" << int(QImage::Format_Grayscale8);
        QTest::newRow("line-art only") << "mode-list Lineart" << int(QImage::Format_Mono);
    }

    void frameNotInColour()
    {
        QFETCH(QString, script);
        QFETCH(int, format);
        auto dlg = open(script);
        QVERIFY(dlg);
        chooseCustomArea(dlg.get());
        QVERIFY(previewAndWait(dlg.get()));
        QVERIFY(!visibleBox());
        const QImage image = part<PreviewBox>(dlg.get(), "widget_preview_box")->image();
        QCOMPARE(int(image.format()), format);
        QCOMPARE(image.size(), QSize(1699, 2799));
        // The black square in the top-left corner, white paper below it in the margin.
        QCOMPARE(qGray(image.pixel(120, 130)), 0);
        QCOMPARE(qGray(image.pixel(5, 1300)), 255);
    }

    // ---- the dialog while the device reads

    void dialogHeldWhileReading()
    {
        auto dlg = open(QStringLiteral("delay-ms-per-page 1500"));
        QVERIFY(dlg);
        chooseCustomArea(dlg.get());
        auto *tabs = part<QTabWidget>(dlg.get(), "tabWidget");
        const QStringList buttons = { "default_setting", "preview", "sure", "cancel" };
        part<QPushButton>(dlg.get(), "preview")->click();

        // Every page and button is held; the tabs stay, and can still be looked at.
        for (const QString &name : buttons)
            QVERIFY2(!vtest::child<QPushButton>(dlg.get(), name)->isEnabled(), qPrintable(name));
        for (int i = 0; i < tabs->count(); ++i)
            QVERIFY(!tabs->widget(i)->isEnabled());
        QVERIFY(tabs->tabBar()->isEnabled());
        QVERIFY(tabs->tabBar()->tabRect(2).width() > 0);
        // Neither the frame nor Escape ends the dialog meanwhile.
        QVERIFY(!dlg->close());
        QTest::keyClick(dlg.get(), Qt::Key_Escape);
        QVERIFY(dlg->isVisible());
        const QStringList whileReading = vtest::backendLog();
        QVERIFY(!whileReading.contains(QStringLiteral("cancel")));

        QVERIFY(QTest::qWaitFor([&dlg]() { return part<QPushButton>(dlg.get(), "preview")->isEnabled(); }, 60000));
        QVERIFY(dlg->isVisible());
        for (const QString &name : buttons)
            QVERIFY2(vtest::child<QPushButton>(dlg.get(), name)->isEnabled(), qPrintable(name));
        // What the form keeps disabled stays so.
        QVERIFY(!part<QWidget>(dlg.get(), "tl_x")->isEnabled());
        QVERIFY(!part<QWidget>(dlg.get(), "widget_preview_box")->isEnabled());
        QVERIFY(part<QWidget>(dlg.get(), "br_x")->isEnabled());
        QCOMPARE(part<PreviewBox>(dlg.get(), "widget_preview_box")->image().size(), QSize(1699, 2799));
        // Afterwards the dialog closes as ever.
        QVERIFY(dlg->close());
    }

    // ---- the next job

    void nextJobScansWithTheFormSettings_data()
    {
        QTest::addColumn<QString>("leave");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
    }

    // The form applies grey, 150 dpi and a custom area with OK; a preview
    // (which takes the feeder's first sheet) and then Cancel (or Escape): the
    // job scans the other three sheets with the form's settings, 90 x 130 mm
    // at 150 dpi.
    void nextJobScansWithTheFormSettings()
    {
        QFETCH(QString, leave);
        vtest::loadScript(QStringLiteral("feeder-pages 4"));
        QCOMPARE(vtest::openDevice(kDeviceName), SANE_STATUS_GOOD);
        current_model = kModel;
        auto *w = new VelmoraMainwindow(nullptr);
        SetParam *prefs = w->getsetparam();
        prefs->opendevice(kDeviceName, kModel);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));

        w->pActionA->trigger();
        QVERIFY(prefs->isVisible());
        part<QComboBox>(prefs, "mode")->setCurrentIndex(1); // 灰度
        part<QComboBox>(prefs, "resolution_gengel_slide")->setCurrentText(QStringLiteral("150"));
        part<QComboBox>(prefs, "paper_size")->setCurrentIndex(0);
        part<QDoubleSpinBox>(prefs, "tl_x")->setValue(10);
        part<QDoubleSpinBox>(prefs, "tl_y")->setValue(20);
        part<QDoubleSpinBox>(prefs, "br_x")->setValue(100);
        part<QDoubleSpinBox>(prefs, "br_y")->setValue(150);
        part<QPushButton>(prefs, "sure")->click();
        QVERIFY(!prefs->isVisible());

        w->pActionA->trigger();
        part<QTabWidget>(prefs, "tabWidget")->setCurrentIndex(2);
        vtest::clearBackendLog();
        QVERIFY(previewAndWait(prefs));
        if (leave == QLatin1String("cancel"))
            part<QPushButton>(prefs, "cancel")->click();
        else
            QTest::keyClick(prefs, Qt::Key_Escape);
        QVERIFY(!prefs->isVisible());

        const QStringList again = setLines(linesAfterFirst(vtest::backendLog(), QStringLiteral("cancel")));
        QCOMPARE(again, QStringList({ "set source Automatic", "set mode Gray", "set brightness 0", "set contrast 0",
                                      "set color-register 0", "set paper-size user_define", "set tl-x 655360",
                                      "set tl-y 1310720", "set br-x 6553600", "set br-y 9830400",
                                      "set resolution 150" }));

        vtest::clearBackendLog();
        w->ui->scan_action->trigger();
        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000));
        QTRY_COMPARE(w->ui->listWidget->count(), 3);
        QVERIFY(vtest::backendLog().contains(QStringLiteral("params 0 531 531 767 8")));
        const QDir folder(vtest::env().home + QStringLiteral("/velmora-scan-image"));
        const QStringList files = folder.entryList(QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 3);
        for (const QString &name : files) {
            const QImage page(folder.filePath(name));
            QCOMPARE(page.size(), QSize(531, 767));
            QVERIFY(page.isGrayscale());
            QCOMPARE(qRound(page.dotsPerMeterX() * 0.0254), 150);
        }

        recorder->answer(QStringLiteral("不删除"));
        w->close();
        QVERIFY(!w->isVisible());
        delete w;
        QVERIFY(!vtest::device()); // closed with the window
    }
};

VELMORA_TEST_MAIN(TestPreviewScan)
#include "tst_previewscan.moc"
