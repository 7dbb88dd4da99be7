// The preferences against the simulated scanner: the device's options in the
// form, OK (checks, storing, the backend configuration step, programming the
// device in order), Cancel/Escape/frame, the re-open hand-shake and the
// folder chooser.

#include "harness.h"
#include "scanfixtures.h"

#include "addtemplate.h"
#include "scannerowner.h"
#include "scanstate.h"
#include "setparam.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>

#include <sane/sane.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Lets ScannerUse values sit in QTest data columns and be read with QFETCH.
Q_DECLARE_METATYPE(ScannerUse)

namespace {
// Name of the simulated backend's default device, used for the re-open cases.
const char kDeviceName[] = "velmora_mfp:libusb:001:004";
// Model of that device. The preferences use it as window title and as the settings group of stored
// values.
const QString kModel = QStringLiteral("VM-4000");

// The backend's configuration file in the test's config folder. OK rewrites its tcp line, and the
// copy program is given its path.
QString confPath()
{
    return vtest::env().configDir + QStringLiteral("/velmora_mfp.conf");
}

QString copyArgsPath()
{
    return vtest::env().root + QStringLiteral("/copy-args.txt");
}

// Stands in for pkexec: records its arguments and ends with the given status.
QString copyProgram(int exitCode)
{
    // One script per exit status, so scripts for 0 and 126 can exist side by side.
    const QString path = vtest::env().root + QStringLiteral("/copy-%1.sh").arg(exitCode);
    // The script prints each argument on its own line; "cp", "-rf", the configuration path and
    // "/etc/sane.d" give four lines, as backendConfiguration compares.
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + copyArgsPath().toLocal8Bit() + "'\nexit "
                              + QByteArray::number(exitCode) + "\n";
    vtest::writeFile(path, script);
    // Owner-only read, write and execute, so the script can be started by its path.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A message box is on screen.
bool boxShown()
{
    // Used with QTRY_VERIFY to wait until no message box is visible, so a notice left by one case
    // does not meet the next.
    const auto widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.begin(), widgets.end(),
                       [](QWidget *w) { return qobject_cast<QMessageBox *>(w) && w->isVisible(); });
}

void press(QWidget *dlg, const char *button)
{
    // click() emits clicked synchronously without mouse events, so the handler has run when press
    // returns.
    vtest::child<QPushButton>(dlg, button)->click();
}

// Counts the showings of a dialog and closes each one again at once.
class ShowWatch : public QObject
{
public:
    // The filter sits on this one dialog.
    explicit ShowWatch(QDialog *dialog) : m_dialog(dialog) { dialog->installEventFilter(this); }
    // Removed on destruction, so the dialog keeps no filter pointing at a destroyed watcher.
    ~ShowWatch() override { m_dialog->removeEventFilter(this); }
    // Number of Show events seen so far.
    int shown = 0;

protected:
    // Each Show is counted and a reject is queued, so a dialog run by exec ends as soon as its
    // loop takes the call. Returning false lets the Show through.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_dialog && event->type() == QEvent::Show) {
            ++shown;
            QMetaObject::invokeMethod(m_dialog, &QDialog::reject, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QDialog *m_dialog;
};

// The settings file's folder, and the faults made in it for a case: each is
// made once the preferences have their store, and taken away again.
// Root writes into any folder whatever its mode: a file where the folder
// should be stands in for a folder without write permission, and a
// read-only mount is the real thing where mounts are allowed.
QString storeFailureText(int error)
{
    // The exact text expected when storing fails: the settings file's path and the C library's
    // message for the errno, for example ENOTDIR when a file stands where the folder should be.
    return QStringLiteral("设置未能保存：无法写入文件 %1\n原因：%2")
        .arg(vtest::userIniPath(), QString::fromLocal8Bit(std::strerror(error)));
}

void answerNameDialog(const QString &name)
{
    // When an AddTemplate dialog shows, its lineEdit gets the given name and its pushButton is
    // clicked.
    vtest::whenShown<AddTemplate>([name](AddTemplate *d) {
        vtest::child<QLineEdit>(d, "lineEdit")->setText(name);
        vtest::child<QPushButton>(d, "pushButton")->click();
    });
}

} // namespace

// Tests SetParam, the preferences dialog. Each case opens it over the simulated device through
// vtest::openPreferences and checks the form, the stored settings, the backend's set lines and the
// boxes raised.
class TestSetParamApply : public QObject
{
    Q_OBJECT

    std::unique_ptr<SetParam> open(const QString &script = QString())
    {
        // The script is written before opening, so the form's options come from it; an empty
        // script gives the default device.
        vtest::writeBackendScript(script);
        // A null result fails the callers' QVERIFY(dlg).
        return vtest::openPreferences();
    }

private slots:
    void initTestCase()
    {
        // libsane is initialised once for the whole run and shut down in cleanupTestCase.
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
        vtest::writeBackendScript(QString());
        vtest::clearBackendLog();
        // Removed so each case can tell from its existence whether a copy ran.
        QFile::remove(copyArgsPath());
        // Never the real pkexec from a test.
        qputenv("VELMORA_PRIVILEGED_COPY", copyProgram(0).toLocal8Bit());
        // Global flag that reopendevice sets; cleared so each re-open case sees only its own
        // answer.
        reopendev = false;
    }

    void cleanup()
    {
        vtest::closeDevice();
        // Whatever a case left holding the scanner lets go of it.
        scannerOwner().endReopen();
        // Giving back both uses brings the owner to idle; a case that took neither loses nothing.
        scannerOwner().give(ScannerUse::Scanning);
        scannerOwner().give(ScannerUse::Previewing);
    }

    // ---- the device's options in the form

    void deviceOptionsFillTheForm_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("modes");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<int>("source");
        QTest::addColumn<QStringList>("resolutions");
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<double>("height");      // br_y after the A4 preset
        QTest::addColumn<double>("widthMax");

        // Display names of the modes, sources and resolutions the default backend offers.
        const QStringList allModes = { "彩色", "灰度", "黑白" };
        const QStringList allSources = { "自动", "平板", "正面", "反面", "双面" };
        const QStringList allRes = { "100", "150", "200", "300", "400", "600" };
        // The default device offers every mode, source and resolution. 彩色, source 0 and 150 are
        // selected, and the A4 preset sets br_y to 297 with a width limit of 215.9.
        QTest::newRow("default device") << "" << allModes << "彩色" << allSources << 0 << allRes << "150"
                                        << 297.0 << 215.9;
        // An unknown first mode is left out of the list, and Color is still the one selected.
        QTest::newRow("unknown mode first") << "mode-list Halftone,Color,Gray,Lineart" << allModes << "彩色"
                                            << allSources << 0 << allRes << "150" << 297.0 << 215.9;
        // Without a mode option the list is empty and nothing is selected.
        QTest::newRow("no mode option") << "no-option mode" << QStringList{} << "" << allSources << 0 << allRes
                                        << "150" << 297.0 << 215.9;
        // Entry 1 of a one-entry list is no entry: nothing is selected.
        QTest::newRow("single resolution: none selected")
            << "resolution-list 300" << allModes << "彩色" << allSources << 0 << QStringList{ "300" } << ""
            << 297.0 << 215.9;
        // With the br-y range ending at 254, the A4 preset's 297 is held to 254.
        QTest::newRow("br-y range ends at 254") << "range br-y 0 254" << allModes << "彩色" << allSources << 0
                                                << allRes << "150" << 254.0 << 215.9;
        // Of flatbed and front, the front feeder at index 1 is selected.
        QTest::newRow("flatbed and front") << "source-list Flatbed,ADF Front" << allModes << "彩色"
                                           << QStringList{ "平板", "正面" } << 1 << allRes << "150" << 297.0
                                           << 215.9;
        QTest::newRow("flatbed alone") << "source-list Flatbed" << allModes << "彩色" << QStringList{ "平板" }
                                       << 0 << allRes << "150" << 297.0 << 215.9;
        // With only back and duplex nothing is selected, index -1.
        QTest::newRow("back and duplex: no source selected")
            << "source-list ADF Back,ADF Duplex" << allModes << "彩色" << QStringList{ "反面", "双面" } << -1
            << allRes << "150" << 297.0 << 215.9;
    }

    void deviceOptionsFillTheForm()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, modes);
        QFETCH(QString, mode);
        QFETCH(QStringList, sources);
        QFETCH(int, source);
        QFETCH(QStringList, resolutions);
        QFETCH(QString, resolution);
        QFETCH(double, height);
        QFETCH(double, widthMax);

        auto dlg = open(script);
        QVERIFY(dlg);
        // The window title is the device's model.
        QCOMPARE(dlg->windowTitle(), kModel);
        QCOMPARE(vtest::comboItems(vtest::child<QComboBox>(dlg.get(), "mode")), modes);
        QCOMPARE(vtest::child<QComboBox>(dlg.get(), "mode")->currentText(), mode);
        QCOMPARE(vtest::comboItems(vtest::child<QComboBox>(dlg.get(), "source")), sources);
        QCOMPARE(vtest::child<QComboBox>(dlg.get(), "source")->currentIndex(), source);
        QCOMPARE(vtest::comboItems(vtest::child<QComboBox>(dlg.get(), "resolution_gengel_slide")), resolutions);
        QCOMPARE(vtest::child<QComboBox>(dlg.get(), "resolution_gengel_slide")->currentText(), resolution);
        // currentResolution returns the selected text as bytes, empty when nothing is selected.
        QCOMPARE(QString::fromLatin1(dlg->currentResolution()), resolution);

        // Index 3 is the A4 preset; while a preset is chosen the fixed-size fields are disabled.
        QCOMPARE(vtest::child<QComboBox>(dlg.get(), "paper_size")->currentIndex(), 3);
        QVERIFY(!vtest::child<QWidget>(dlg.get(), "fixed_sizesetting")->isEnabled());
        // A4's width of 210, while the limit follows the row's expected width maximum.
        QCOMPARE(vtest::child<QDoubleSpinBox>(dlg.get(), "br_x")->value(), 210.0);
        QCOMPARE(vtest::child<QDoubleSpinBox>(dlg.get(), "br_y")->value(), height);
        QCOMPARE(vtest::child<QDoubleSpinBox>(dlg.get(), "br_x")->maximum(), widthMax);
        // The preview's width field has the same limit.
        QCOMPARE(vtest::child<QDoubleSpinBox>(dlg.get(), "preview_widget")->maximum(), widthMax);
        QCOMPARE(vtest::child<QDoubleSpinBox>(dlg.get(), "br_x")->singleStep(), 0.1);
    }

    // ---- OK programs the device, in order

    void okProgramsTheDeviceInOrder_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("edits");
        QTest::addColumn<QStringList>("expected");
        // The order is source, mode, brightness, contrast, colour register, paper size,
        // resolution; a preset sends no area.
        QTest::newRow("A4 sends the paper size, no area")
            << "" << ""
            << QStringList{ "set source Automatic", "set mode Color",    "set brightness 0",
                            "set contrast 0",       "set color-register 0", "set paper-size A4",
                            "set resolution 150" };
        // A custom area sends paper-size user_define and the corners in SANE's 16.16 fixed point:
        // 12.5 × 65536 = 819200 and 100 × 65536 = 6553600.
        QTest::newRow("custom area in fixed point")
            << "" << "custom"
            << QStringList{ "set source Automatic", "set mode Color",          "set brightness 0",
                            "set contrast 0",       "set color-register 0",    "set paper-size user_define",
                            "set tl-x 0",           "set tl-y 0",              "set br-x 819200",
                            "set br-y 6553600",     "set resolution 150" };
        // Mode index 2 sends Lineart, source index 1 Flatbed, paper index 7 B5 and resolution
        // index 5 600. The levels go as set.
        QTest::newRow("chosen mode, source, levels")
            << "" << "choices"
            << QStringList{ "set source Flatbed", "set mode Lineart",     "set brightness -40",
                            "set contrast 25",    "set color-register 0", "set paper-size B5",
                            "set resolution 600" };
        // Without a mode option no mode line is sent.
        QTest::newRow("device without a mode option")
            << "no-option mode" << ""
            << QStringList{ "set source Automatic", "set brightness 0",  "set contrast 0",
                            "set color-register 0", "set paper-size A4", "set resolution 150" };
        // A one-entry resolution list sends no resolution, and an unselected source sends no
        // source.
        QTest::newRow("single resolution: none sent, no source chosen: none sent")
            << "resolution-list 300\nsource-list ADF Back,ADF Duplex" << ""
            << QStringList{ "set mode Color", "set brightness 0", "set contrast 0", "set color-register 0",
                            "set paper-size A4" };
    }

    void okProgramsTheDeviceInOrder()
    {
        QFETCH(QString, script);
        QFETCH(QString, edits);
        QFETCH(QStringList, expected);
        auto dlg = open(script);
        QVERIFY(dlg);
        dlg->show();
        if (edits == QLatin1String("custom")) {
            // Index 0 is the custom size, sent as user_define with the area below.
            vtest::child<QComboBox>(dlg.get(), "paper_size")->setCurrentIndex(0);
            vtest::child<QDoubleSpinBox>(dlg.get(), "br_x")->setValue(12.5);
            vtest::child<QDoubleSpinBox>(dlg.get(), "br_y")->setValue(100.0);
        } else if (edits == QLatin1String("choices")) {
            vtest::child<QComboBox>(dlg.get(), "mode")->setCurrentIndex(2);        // 黑白
            vtest::child<QComboBox>(dlg.get(), "source")->setCurrentIndex(1);      // 平板
            vtest::child<QSlider>(dlg.get(), "brightness")->setValue(-40);
            vtest::child<QSlider>(dlg.get(), "contrast")->setValue(25);
            vtest::child<QComboBox>(dlg.get(), "paper_size")->setCurrentIndex(7);  // ISO B5
            vtest::child<QComboBox>(dlg.get(), "resolution_gengel_slide")->setCurrentIndex(5);
        }
        // Cleared so the comparison holds only what OK sends.
        vtest::clearBackendLog();
        vtest::ModalBoxRecorder boxes;
        press(dlg.get(), "sure");
        QVERIFY(!dlg->isVisible());
        // The whole sequence, in order.
        QCOMPARE(vtest::backendSetLines(), expected);
        QVERIFY(boxes.boxes().isEmpty());

        // What was programmed is what is stored.
        QCOMPARE(vtest::storedSetting(kModel, "brightness"), QString::number(vtest::child<QSlider>(dlg.get(), "brightness")->value()));
        QCOMPARE(vtest::storedSetting(kModel, "paper_size"),
                 QString::number(vtest::child<QComboBox>(dlg.get(), "paper_size")->currentIndex()));
        if (edits == QLatin1String("custom"))
            QCOMPARE(vtest::storedSetting(kModel, "br_x"), QStringLiteral("12.5"));
    }

    // ---- OK's checks

    void prefixCheck_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("refused");   // empty: accepted
        // Rows give a prefix and the forbidden character the box names, or nothing when the prefix
        // is accepted.
        QTest::newRow("plain") << "Invoice" << "";
        QTest::newRow("Chinese") << "报告" << "";
        QTest::newRow("parentheses pass here") << "scan(1)" << "";
        QTest::newRow("full stop") << "a.b" << ".";
        // Both '?' and '/' appear, and '/' is named although '?' comes first in the text: the
        // named character follows the check's own order, not the text's.
        QTest::newRow("'/' named before '?'") << "a?b/c" << "/";
        QTest::newRow("tilde") << "~home" << "~";
        QTest::newRow("comma, the last of the list") << "x,y" << ",";
        QTest::newRow("double quote") << "a\"b" << "\"";
        // The prefix is "{\". The backslash is named ahead of the brace in the same way.
        QTest::newRow("backslash before brace") << "{\\" << "\\";
    }

    void prefixCheck()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, refused);
        auto dlg = open();
        QVERIFY(dlg);
        dlg->show();
        auto *tabs = vtest::child<QTabWidget>(dlg.get(), "tabWidget");
        // The case starts on tab 0; a refusal switches to tab 3, where the prefix field is.
        tabs->setCurrentIndex(0);
        vtest::child<QLineEdit>(dlg.get(), "name_before")->setText(prefix);
        vtest::ModalBoxRecorder boxes;
        press(dlg.get(), "sure");
        if (refused.isEmpty()) {
            QVERIFY(!dlg->isVisible());
            QVERIFY(boxes.boxes().isEmpty());
            // An accepted prefix is stored as typed.
            QCOMPARE(vtest::storedSetting(kModel, "name_before"), prefix);
        } else {
            QVERIFY(dlg->isVisible());
            QCOMPARE(tabs->currentIndex(), 3);
            QCOMPARE(boxes.boxes().size(), 1);
            QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("提示"));
            QCOMPARE(boxes.boxes().at(0).text, QStringLiteral("文件名字不能含有\"%1\"").arg(refused));
            // The stored prefix stays the default IMAGE while the field keeps the refused text.
            QCOMPARE(vtest::storedSetting(kModel, "name_before"), QStringLiteral("IMAGE"));
            QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "name_before")->text(), prefix);   // the edit stays
        }
    }

    void addressCheck_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        // An address needs four dot-separated groups of digits, each at most 255 and the last at
        // most 254. Leading zeros pass; blanks and letters do not.
        QTest::newRow("last group 254") << true << "192.168.1.254" << true;
        QTest::newRow("last group 255") << true << "192.168.1.255" << false;
        QTest::newRow("255 in the first three groups") << true << "255.255.255.1" << true;
        QTest::newRow("leading zeros") << true << "010.001.1.1" << true;
        QTest::newRow("256") << true << "256.1.1.1" << false;
        QTest::newRow("empty") << true << "" << false;
        QTest::newRow("three groups") << true << "1.2.3" << false;
        QTest::newRow("five groups") << true << "1.2.3.4.5" << false;
        QTest::newRow("leading blank") << true << " 1.2.3.4" << false;
        QTest::newRow("trailing blank") << true << "1.2.3.4 " << false;
        QTest::newRow("letters") << true << "a.b.c.d" << false;
        // In USB mode the field is not checked and its text is stored as given.
        QTest::newRow("USB mode checks nothing") << false << "not an address" << true;
    }

    void addressCheck()
    {
        QFETCH(bool, network);
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        // A configuration file with a tcp line, so an accepted network address has a line to
        // rewrite.
        vtest::writeFile(confPath(), "tcp RDX-40xx 9102\n");
        auto dlg = open();
        QVERIFY(dlg);
        dlg->show();
        vtest::child<QRadioButton>(dlg.get(), network ? "IP_set" : "USB_set")->setChecked(true);
        vtest::child<QLineEdit>(dlg.get(), "printerAddressLineEdit")->setText(address);
        vtest::ModalBoxRecorder boxes;
        // groupWritten reports the stored group; with a network change it may come after OK
        // returns.
        QSignalSpy stored(dlg.get(), &SetParam::groupWritten);
        press(dlg.get(), "sure");
        // The dialog closes only for an accepted address.
        QCOMPARE(!dlg->isVisible(), accepted);
        if (accepted) {
            // Either already emitted or awaited here.
            QVERIFY(!stored.isEmpty() || stored.wait());
            if (network) {
                // The notice of the installed file, answered before the next case.
                QVERIFY(boxes.waitForBoxes(1));
                QCOMPARE(boxes.boxes().at(0).text, QStringLiteral("请重启扫描软件"));
                QTRY_VERIFY(!boxShown());
            }
            QCOMPARE(vtest::storedSetting(kModel, "IP"), address);
            QCOMPARE(vtest::storedSetting(kModel, "connect_mode"), network ? QStringLiteral("1") : QStringLiteral("0"));
        } else {
            // A refusal raises one error box and stores nothing. It leaves the configuration
            // untouched, and no copy starts.
            QCOMPARE(boxes.boxes().size(), 1);
            QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("错误"));
            QCOMPARE(boxes.boxes().at(0).text, QStringLiteral("请输入正确格式的IP"));
            QCOMPARE(vtest::storedSetting(kModel, "IP"), QString());
            QCOMPARE(vtest::readFile(confPath()), QByteArray("tcp RDX-40xx 9102\n"));
            QVERIFY(!QFile::exists(copyArgsPath()));
        }
    }

    // ---- the backend configuration step behind OK

    void backendConfiguration_data()
    {
        QTest::addColumn<QString>("storedMode");     // empty: first run
        QTest::addColumn<QString>("storedAddress");
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("copyExit");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("copied");
        QTest::addColumn<QString>("boxTitle");       // empty: no box
        QTest::addColumn<QString>("modeAfter");
        QTest::addColumn<QString>("addressAfter");   // stored and in the field

        // First run, network with a new address: the tcp line takes the address and the file is
        // copied. A notice asks for a restart, and mode 1 with the address is stored.
        QTest::newRow("network, new address")
            << "" << "" << true << "10.0.0.7" << QByteArray("tcp RDX-40xx 9102\n") << 0
            << QByteArray("tcp 10.0.0.7 9102\n") << true << "注意" << "1" << "10.0.0.7";
        // Back to USB: the tcp line gets its placeholder back while the comment and usb lines
        // stay. The file is copied and the stored address is emptied.
        QTest::newRow("back to USB")
            << "1" << "10.0.0.7" << false << "10.0.0.7"
            << QByteArray("# network scanner\ntcp 10.0.0.7 9102\nusb 0x1234 0x5678\n") << 0
            << QByteArray("# network scanner\ntcp RDX-40xx 9102\nusb 0x1234 0x5678\n") << true << "注意" << "0"
            << "";
        // The same connection as stored: nothing is rewritten, copied or reported.
        QTest::newRow("network, address unchanged")
            << "1" << "10.0.0.7" << true << "10.0.0.7" << QByteArray("tcp 10.0.0.7 9102\n") << 0
            << QByteArray("tcp 10.0.0.7 9102\n") << false << "" << "1" << "10.0.0.7";
        // USB before and after: nothing is rewritten, copied or reported.
        QTest::newRow("USB stays USB") << "" << "" << false << "" << QByteArray("tcp RDX-40xx 9102\n") << 0
                                       << QByteArray("tcp RDX-40xx 9102\n") << false << "" << "0" << "";
        // A copy ending with 126 leaves the file reading as before and raises an error box, and
        // USB stays stored.
        QTest::newRow("copy refused keeps the old connection stored")
            << "" << "" << true << "10.0.0.9" << QByteArray("tcp RDX-40xx 9102\n") << 126
            << QByteArray("tcp RDX-40xx 9102\n") << true << "错误" << "0" << "";
        // The same on the way back: the network connection stays stored and shown.
        QTest::newRow("back to USB, copy refused: network stays")
            << "1" << "10.0.0.7" << false << "10.0.0.7" << QByteArray("tcp 10.0.0.7 9102\n") << 126
            << QByteArray("tcp 10.0.0.7 9102\n") << true << "错误" << "1" << "10.0.0.7";
        // Without any tcp line the file stays and no copy runs; an error is reported and USB stays
        // stored.
        QTest::newRow("no network line: left alone, reported")
            << "" << "" << true << "10.0.0.9" << QByteArray("usb 0x1234 0x5678\n") << 0
            << QByteArray("usb 0x1234 0x5678\n") << false << "错误" << "0" << "";
        // A commented tcp line counts as no line.
        QTest::newRow("only a commented network line: reported")
            << "0" << "" << true << "10.0.0.9" << QByteArray("#tcp RDX-40xx 9102\n") << 0
            << QByteArray("#tcp RDX-40xx 9102\n") << false << "错误" << "0" << "";
        // Back to USB with no tcp line: nothing to rewrite or copy, and USB is stored without a
        // box.
        QTest::newRow("back to USB without a network line: nothing to undo")
            << "1" << "10.0.0.7" << false << "10.0.0.7" << QByteArray("usb 0x1234 0x5678\n") << 0
            << QByteArray("usb 0x1234 0x5678\n") << false << "" << "0" << "";
    }

    void backendConfiguration()
    {
        QFETCH(QString, storedMode);
        QFETCH(QString, storedAddress);
        QFETCH(bool, network);
        QFETCH(QString, address);
        QFETCH(QByteArray, before);
        QFETCH(int, copyExit);
        QFETCH(QByteArray, after);
        QFETCH(bool, copied);
        QFETCH(QString, boxTitle);
        QFETCH(QString, modeAfter);
        QFETCH(QString, addressAfter);

        // Rows with a stored mode start from saved settings for VM-4000; the others start as a
        // first run.
        if (!storedMode.isEmpty())
            vtest::writeIni({ { "VM-4000default/config_version", "102" },
                       { "VM-4000/connect_mode", storedMode },
                       { "VM-4000/imagepath", "/scans" },
                       { "VM-4000/IP", storedAddress } });
        QVERIFY(vtest::writeFile(confPath(), before));
        qputenv("VELMORA_PRIVILEGED_COPY", copyProgram(copyExit).toLocal8Bit());
        auto dlg = open();
        QVERIFY(dlg);
        // The form reflects the stored connection, with the address field enabled only in network
        // mode.
        if (!storedMode.isEmpty()) {
            // The stored connection is in the form, the address editable in network mode.
            QCOMPARE(vtest::child<QRadioButton>(dlg.get(), "IP_set")->isChecked(), storedMode == QLatin1String("1"));
            QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "printerAddressLineEdit")->text(), storedAddress);
            QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "printerAddressLineEdit")->isEnabled(),
                     storedMode == QLatin1String("1"));
        }
        dlg->show();
        // click() emits clicked as well as toggling the radio, so the dialog's handlers run as
        // they would for a user.
        vtest::child<QRadioButton>(dlg.get(), network ? "IP_set" : "USB_set")->click();
        vtest::child<QLineEdit>(dlg.get(), "printerAddressLineEdit")->setText(address);

        vtest::ModalBoxRecorder boxes;
        QSignalSpy stored(dlg.get(), &SetParam::groupWritten);
        press(dlg.get(), "sure");
        QVERIFY(!dlg->isVisible());
        // groupWritten may come after OK returns while the copy runs. There must be exactly one,
        // for the model's group.
        QVERIFY(!stored.isEmpty() || stored.wait());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).at(0).toString(), kModel);
        // The box may come later than OK, so it is waited for.
        if (!boxTitle.isEmpty())
            QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(vtest::readFile(confPath()), after);
        QCOMPARE(QFile::exists(copyArgsPath()), copied);
        if (copied)
            QCOMPARE(vtest::readFile(copyArgsPath()),
                     "cp\n-rf\n" + confPath().toLocal8Bit() + "\n/etc/sane.d\n");
        if (boxTitle.isEmpty()) {
            QVERIFY(boxes.boxes().isEmpty());
        } else {
            QCOMPARE(boxes.boxes().size(), 1);
            QCOMPARE(boxes.boxes().at(0).title, boxTitle);
            // A change that was made brings the restart notice. Otherwise a critical box says the
            // network setting did not take effect.
            if (boxTitle == QStringLiteral("注意")) {
                QCOMPARE(boxes.boxes().at(0).text, QStringLiteral("请重启扫描软件"));
            } else {
                QCOMPARE(boxes.boxes().at(0).icon, QMessageBox::Critical);
                QVERIFY2(boxes.boxes().at(0).text.contains(QStringLiteral("网络设置未生效")),
                         qPrintable(boxes.boxes().at(0).text));
            }
        }
        QCOMPARE(vtest::storedSetting(kModel, "connect_mode"), modeAfter);
        QCOMPARE(vtest::storedSetting(kModel, "IP"), addressAfter);
        // The form shows what is stored, after a failed copy too: the
        // connection that is, not the one that could not be made.
        QCOMPARE(vtest::child<QRadioButton>(dlg.get(), "IP_set")->isChecked(), modeAfter == QLatin1String("1"));
        QCOMPARE(vtest::child<QRadioButton>(dlg.get(), "USB_set")->isChecked(), modeAfter != QLatin1String("1"));
        QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "printerAddressLineEdit")->text(), addressAfter);
        QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "printerAddressLineEdit")->isEnabled(),
                 modeAfter == QLatin1String("1"));
        // The box is gone before the second OK.
        QTRY_VERIFY(!boxShown());

        // So the next OK has no connection to change: no copy, no message.
        const QByteArray confAfter = vtest::readFile(confPath());
        // Removed so that a second copy would show.
        QFile::remove(copyArgsPath());
        dlg->show();
        QSignalSpy again(dlg.get(), &SetParam::groupWritten);
        press(dlg.get(), "sure");
        QVERIFY(!dlg->isVisible());
        QCOMPARE(again.size(), 1);
        QVERIFY(!QFile::exists(copyArgsPath()));
        QCOMPARE(vtest::readFile(confPath()), confAfter);
        // No new box either.
        QCOMPARE(boxes.boxes().size(), boxTitle.isEmpty() ? 0 : 1);
        QCOMPARE(vtest::storedSetting(kModel, "connect_mode"), modeAfter);
    }

    // OK when the settings file cannot be written: the user learns which file
    // and why, the dialog stays with everything entered and the device is not
    // programmed. Cancel then shows what is stored; once the fault is gone
    // the next OK stores what was entered.
    void okThatCannotStoreKeepsTheDialog_data() { vtest::addFileFaultRows(); }

    // Rows from addFileFaultRows give the fault's cause and the errno its write produces.
    void okThatCannotStoreKeepsTheDialog()
    {
        QFETCH(QString, cause);
        QFETCH(int, error);
        // The fault is aimed at the user settings file.
        vtest::FileFault fault(cause, vtest::userIniPath());
        QString why;
        // A cause that cannot be set up here, such as a mount where mounts are not allowed, skips
        // its row.
        if (!fault.prepare(&why))
            QSKIP(qPrintable(why));
        auto dlg = open();
        QVERIFY(dlg);
        dlg->show();
        // The first run has already written the defaults, the prefix IMAGE among them.
        const QByteArray before = vtest::readFile(vtest::userIniPath());
        QVERIFY(before.contains("name_before=IMAGE"));
        // The fault is made only after the dialog has its store.
        if (!fault.make(&why))
            QSKIP(qPrintable(why));

        auto *prefix = vtest::child<QLineEdit>(dlg.get(), "name_before");
        auto *brightness = vtest::child<QSlider>(dlg.get(), "brightness");
        prefix->setText(QStringLiteral("KEPT"));
        brightness->setValue(44);
        vtest::clearBackendLog();
        vtest::ModalBoxRecorder boxes;
        press(dlg.get(), "sure");
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("错误"));
        QCOMPARE(boxes.boxes().at(0).icon, QMessageBox::Critical);
        QCOMPARE(boxes.boxes().at(0).text, storeFailureText(error));
        QVERIFY(dlg->isVisible());
        QCOMPARE(prefix->text(), QStringLiteral("KEPT"));
        QCOMPARE(brightness->value(), 44);
        // The device is not programmed when storing failed.
        QVERIFY(vtest::backendSetLines().isEmpty());
        // Except for the folder-at-the-file cause, the file's bytes must be unchanged.
        if (cause != QLatin1String("folder at the file"))
            QCOMPARE(fault.fileBytes(), before);

        // Cancel reloads the stored IMAGE and 0.
        press(dlg.get(), "cancel");
        QCOMPARE(prefix->text(), QStringLiteral("IMAGE"));
        QCOMPARE(brightness->value(), 0);

        // With the fault taken away, OK stores and programs what was entered, with no further box.
        QVERIFY(fault.takeAway());
        dlg->show();
        prefix->setText(QStringLiteral("KEPT"));
        brightness->setValue(44);
        press(dlg.get(), "sure");
        QVERIFY(!dlg->isVisible());
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(vtest::storedSetting(kModel, "name_before"), QStringLiteral("KEPT"));
        QCOMPARE(vtest::storedSetting(kModel, "brightness"), QStringLiteral("44"));
        QVERIFY(vtest::backendSetLines().contains(QStringLiteral("set brightness 44")));
    }

    // Every other store says so too, and leaves the template list as the
    // file has it.
    void everyStoreSaysWhenItCannot_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("selected");
        // command names the button pressed, or "switch" picks template B from the list; selected
        // is the template index stored beforehand.
        QTest::newRow("adding a template") << "template_add" << 0;
        QTest::newRow("renaming a template") << "template_rename" << 1;
        QTest::newRow("removing a template") << "template_remove" << 1;
        QTest::newRow("resetting the templates") << "template_reset" << 1;
        QTest::newRow("switching templates") << "switch" << 0;
    }

    void everyStoreSaysWhenItCannot()
    {
        QFETCH(QString, command);
        QFETCH(int, selected);
        // Three templates, with the model's working values in the VM-4000 group and one prefix
        // each in A and B. The first template is listed as "Default setting".
        vtest::writeIni({ { "VM-4000default/config_version", "102" },
                          { "VM-4000/name_before", "WORK" },
                          { "A/name_before", "FROMA" },
                          { "B/name_before", "FROMB" },
                          { "UserTemplates/usertemplate", "默认模板;A;B" },
                          { "UserTemplates/usertemplate_index", QString::number(selected) } });
        // A file where the settings folder should be makes the write fail with ENOTDIR.
        vtest::FileFault fault(QStringLiteral("file at the folder"), vtest::userIniPath());
        auto dlg = open();
        QVERIFY(dlg);
        dlg->show();
        auto *list = vtest::child<QComboBox>(dlg.get(), "usertemplate");
        QCOMPARE(list->currentIndex(), selected);
        // Remembered to show that a failed store leaves the dialog on the same group.
        const QString group = dlg->currentSettingGroup();
        const QByteArray before = vtest::readFile(vtest::userIniPath());
        QString why;
        // The fault is made only after opening, so the first load works.
        QVERIFY(fault.make(&why));

        vtest::ModalBoxRecorder boxes;
        if (command == QLatin1String("switch")) {
            list->setCurrentIndex(2);
        } else {
            if (command == QLatin1String("template_add") || command == QLatin1String("template_rename"))
                answerNameDialog(QStringLiteral("N"));
            press(dlg.get(), command.toLatin1().constData());
        }
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().at(0).text, storeFailureText(ENOTDIR));
        // The list keeps its three entries.
        QCOMPARE(vtest::comboItems(list), (QStringList{ "Default setting", "A", "B" }));
        // For the button commands the selection and group stay as before; the switch row does not
        // check these.
        if (command != QLatin1String("switch")) {
            QCOMPARE(list->currentIndex(), selected);
            QCOMPARE(dlg->currentSettingGroup(), group);
        }
        // The file is byte for byte as it was.
        QCOMPARE(fault.fileBytes(), before);

        // Nothing of it reaches the file later on either, with the next store
        // that works.
        QVERIFY(fault.takeAway());
        QCOMPARE(vtest::readFile(vtest::userIniPath()), before);
        press(dlg.get(), "sure");
        QVERIFY(!dlg->isVisible());
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate"), QStringLiteral("默认模板;A;B"));
        QCOMPARE(vtest::storedSetting("UserTemplates", "usertemplate_index"), QString::number(selected));
        QCOMPARE(vtest::storedSetting("A", "name_before"), QStringLiteral("FROMA"));
        QCOMPARE(vtest::storedSetting("B", "name_before"), QStringLiteral("FROMB"));
        QCOMPARE(vtest::storedSetting("N", "name_before"), QString());
    }

    // The first run's groups cannot be written at start-up: the user is told
    // (without waiting: start-up runs from the scanner search's end), and
    // the form keeps the device's own values.
    void firstRunThatCannotBeStored()
    {
        // A directory at the settings file's path, so the first run's write fails with EISDIR.
        QVERIFY(QDir().mkpath(vtest::userIniPath()));
        vtest::ModalBoxRecorder boxes;
        auto dlg = open();
        QVERIFY(dlg);
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().at(0).text, storeFailureText(EISDIR));
        // The form keeps the defaults, prefix IMAGE and paper index 3.
        QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "name_before")->text(), QStringLiteral("IMAGE"));
        QCOMPARE(vtest::child<QComboBox>(dlg.get(), "paper_size")->currentIndex(), 3);
        // The device is still programmed, and the directory stays where it is.
        QVERIFY(!vtest::backendSetLines().isEmpty());
        QVERIFY(QFileInfo(vtest::userIniPath()).isDir());
    }

    // The network connection is stored once its copy has ended; a file that
    // cannot be written by then is reported, and the dialog comes back with
    // the connection as entered.
    void connectionThatCannotBeStoredAfterItsCopy()
    {
        const QString release = vtest::env().root + QStringLiteral("/release-copy");
        QFile::remove(release);
        const QString program = vtest::env().root + QStringLiteral("/waiting-copy.sh");
        // The copy waits for the release file, polling every 0.02 s for at most 500 rounds, about
        // 10 s.
        QVERIFY(vtest::writeFile(program, "#!/bin/sh\nn=0\nwhile [ ! -e '" + release.toLocal8Bit()
                                              + "' ] && [ $n -lt 500 ]; do sleep 0.02; n=$((n+1)); done\n"));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("VELMORA_PRIVILEGED_COPY", program.toLocal8Bit());
        QVERIFY(vtest::writeFile(confPath(), "tcp RDX-40xx 9102\n"));
        // A file at the settings folder gives ENOTDIR once made.
        vtest::FileFault fault(QStringLiteral("file at the folder"), vtest::userIniPath());
        auto dlg = open();
        QVERIFY(dlg);
        dlg->show();
        vtest::child<QRadioButton>(dlg.get(), "IP_set")->click();
        vtest::child<QLineEdit>(dlg.get(), "printerAddressLineEdit")->setText(QStringLiteral("10.0.0.7"));
        QSignalSpy stored(dlg.get(), &SetParam::groupWritten);
        vtest::ModalBoxRecorder boxes;
        press(dlg.get(), "sure");
        // OK returns while the copy runs, and the dialog hides.
        QVERIFY(dlg->isApplyingConnection());
        QVERIFY(!dlg->isVisible());
        const QByteArray before = vtest::readFile(vtest::userIniPath());
        QString why;
        // The fault is made only now, after OK, so it hits the store that follows the copy.
        QVERIFY(fault.make(&why));

        QVERIFY(vtest::writeFile(release, "go"));
        // Up to 20 s for the group-written report once the copy is released.
        QVERIFY(stored.wait(20000));
        QVERIFY(boxes.waitForBoxes(2));
        // Neither box is waited for: both stand at once, in no set order.
        QStringList said{ boxes.boxes().at(0).text, boxes.boxes().at(1).text };
        said.sort();
        QStringList expected{ storeFailureText(ENOTDIR), QStringLiteral("请重启扫描软件") };
        expected.sort();
        QCOMPARE(said, expected);
        // The dialog is shown again with the network mode and address as entered.
        QVERIFY(dlg->isVisible());
        QVERIFY(vtest::child<QRadioButton>(dlg.get(), "IP_set")->isChecked());
        QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "printerAddressLineEdit")->text(), QStringLiteral("10.0.0.7"));
        QCOMPARE(fault.fileBytes(), before);
        QVERIFY(fault.takeAway());
        // Nothing was stored: after the fault is removed the stored mode still reads 0, USB.
        QCOMPARE(vtest::storedSetting(kModel, "connect_mode"), QStringLiteral("0"));
        QTRY_VERIFY(!boxShown());
    }

    void templateAddressIsCheckedToo()
    {
        QVERIFY(vtest::writeFile(confPath(), "tcp RDX-40xx 9102\n"));
        auto dlg = open();
        QVERIFY(dlg);
        dlg->show();
        vtest::child<QRadioButton>(dlg.get(), "IP_set")->click();
        // The last group, 300, is above 255.
        vtest::child<QLineEdit>(dlg.get(), "printerAddressLineEdit")->setText(QStringLiteral("10.0.0.300"));
        const QByteArray iniBefore = vtest::readFile(vtest::userIniPath());

        vtest::ModalBoxRecorder boxes;
        // Any dialog that shows gets N in its lineEdit if it has one, and its pushButton clicked.
        vtest::whenShown<QDialog>([](QDialog *d) {
            auto *edit = d->findChild<QLineEdit *>(QStringLiteral("lineEdit"));
            if (edit)
                edit->setText(QStringLiteral("N"));
            if (auto *ok = d->findChild<QPushButton *>(QStringLiteral("pushButton")))
                ok->click();
        });
        // Adding a template checks the address first. The result is one error box and no template,
        // with the settings and configuration files unchanged and no copy.
        press(dlg.get(), "template_add");
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("错误"));
        QCOMPARE(boxes.boxes().at(0).text, QStringLiteral("请输入正确格式的IP"));
        QCOMPARE(vtest::comboItems(vtest::child<QComboBox>(dlg.get(), "usertemplate")), QStringList{ "Default setting" });
        QCOMPARE(vtest::readFile(vtest::userIniPath()), iniBefore);
        QCOMPARE(vtest::readFile(confPath()), QByteArray("tcp RDX-40xx 9102\n"));
        QVERIFY(!QFile::exists(copyArgsPath()));

        // A sound address goes through, with the file rewritten and copied.
        vtest::child<QLineEdit>(dlg.get(), "printerAddressLineEdit")->setText(QStringLiteral("10.0.0.30"));
        vtest::whenShown<QDialog>([](QDialog *d) {
            if (auto *edit = d->findChild<QLineEdit *>(QStringLiteral("lineEdit")))
                edit->setText(QStringLiteral("N"));
            if (auto *ok = d->findChild<QPushButton *>(QStringLiteral("pushButton")))
                ok->click();
        });
        QSignalSpy stored(dlg.get(), &SetParam::groupWritten);
        press(dlg.get(), "template_add");
        QVERIFY(!stored.isEmpty() || stored.wait());
        // The second box is the restart notice.
        QVERIFY(boxes.waitForBoxes(2));
        QCOMPARE(vtest::comboItems(vtest::child<QComboBox>(dlg.get(), "usertemplate")), (QStringList{ "Default setting", "N" }));
        QCOMPARE(vtest::readFile(confPath()), QByteArray("tcp 10.0.0.30 9102\n"));
        QVERIFY(QFile::exists(copyArgsPath()));
        QCOMPARE(boxes.boxes().size(), 2);
        QCOMPARE(boxes.boxes().at(1).text, QStringLiteral("请重启扫描软件"));
        // The new template's group stores the address.
        QCOMPARE(vtest::storedSetting("N", "IP"), QStringLiteral("10.0.0.30"));
        QTRY_VERIFY(!boxShown());
    }

    // The privileged copy runs while the event loop goes on (pkexec may ask
    // for a password for as long as the user takes): OK returns at once, the
    // buttons that store or reload wait, Escape and the frame are refused, and
    // the group gets the new connection once the copy has ended.
    void copyDoesNotBlock()
    {
        const QString release = vtest::env().root + QStringLiteral("/release-copy");
        QFile::remove(release);
        const QString program = vtest::env().root + QStringLiteral("/slow-copy.sh");
        // It waits for the test's go, at most 10 s: a copy that held up the
        // event loop would have ended (and written its arguments) before OK returned.
        QVERIFY(vtest::writeFile(program, "#!/bin/sh\nn=0\nwhile [ ! -e '" + release.toLocal8Bit()
                                              + "' ] && [ $n -lt 500 ]; do sleep 0.02; n=$((n+1)); done\n"
                                                "printf '%s\\n' \"$@\" > '"
                                              + copyArgsPath().toLocal8Bit() + "'\n"));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("VELMORA_PRIVILEGED_COPY", program.toLocal8Bit());
        QVERIFY(vtest::writeFile(confPath(), "tcp RDX-40xx 9102\n"));
        auto dlg = open();
        QVERIFY(dlg);
        dlg->show();
        vtest::child<QRadioButton>(dlg.get(), "IP_set")->click();
        vtest::child<QLineEdit>(dlg.get(), "printerAddressLineEdit")->setText(QStringLiteral("10.0.0.7"));
        vtest::ModalBoxRecorder boxes;
        QSignalSpy stored(dlg.get(), &SetParam::groupWritten);
        press(dlg.get(), "sure");

        // Back from OK while the copy still waits.
        QVERIFY(dlg->isApplyingConnection());
        QVERIFY(!QFile::exists(copyArgsPath()));
        QCOMPARE(vtest::readFile(confPath()), QByteArray("tcp 10.0.0.7 9102\n"));
        QCOMPARE(vtest::storedSetting(kModel, "connect_mode"), QStringLiteral("0"));
        // OK hid the dialog; it is shown again to check its controls.
        dlg->show();
        // While the copy runs, the buttons that store or reload and the preview stay disabled, and
        // so does the template list.
        for (const char *name : { "sure", "cancel", "default_setting", "template_add", "template_reset", "preview" })
            QVERIFY2(!vtest::child<QPushButton>(dlg.get(), name)->isEnabled(), name);
        QVERIFY(!vtest::child<QComboBox>(dlg.get(), "usertemplate")->isEnabled());
        // Escape leaves the dialog visible and raises nothing.
        QTest::keyClick(dlg.get(), Qt::Key_Escape);
        QVERIFY(dlg->isVisible());
        QVERIFY(boxes.boxes().isEmpty());

        // Once released, the group is stored with mode 1 and the address within 20 s, and the copy
        // writes its arguments. The restart notice follows, and every control is enabled again.
        QVERIFY(vtest::writeFile(release, "go"));
        QVERIFY(stored.wait(20000));
        QVERIFY(!dlg->isApplyingConnection());
        QVERIFY(QFile::exists(copyArgsPath()));
        QCOMPARE(vtest::storedSetting(kModel, "connect_mode"), QStringLiteral("1"));
        QCOMPARE(vtest::storedSetting(kModel, "IP"), QStringLiteral("10.0.0.7"));
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.boxes().first().text, QStringLiteral("请重启扫描软件"));
        for (const char *name : { "sure", "cancel", "default_setting", "template_add", "template_reset", "preview" })
            QVERIFY2(vtest::child<QPushButton>(dlg.get(), name)->isEnabled(), name);
        QVERIFY(vtest::child<QComboBox>(dlg.get(), "usertemplate")->isEnabled());
        QTRY_VERIFY(!boxShown());
    }

    // ---- leaving without OK

    void leavingReloadsTheStoredValues_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("window frame") << "frame";
    }

    void leavingReloadsTheStoredValues()
    {
        QFETCH(QString, how);
        auto dlg = open();
        QVERIFY(dlg);
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        // First a stored state is made by OK: prefix STORED, brightness 20, file type 2.
        vtest::child<QLineEdit>(dlg.get(), "name_before")->setText(QStringLiteral("STORED"));
        vtest::child<QSlider>(dlg.get(), "brightness")->setValue(20);
        vtest::child<QComboBox>(dlg.get(), "filetype")->setCurrentIndex(2);
        press(dlg.get(), "sure");
        QVERIFY(!dlg->isVisible());

        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        // Then many fields change, the network mode and the delay box included, and none is
        // confirmed.
        vtest::child<QLineEdit>(dlg.get(), "name_before")->setText(QStringLiteral("EDITED"));
        vtest::child<QSlider>(dlg.get(), "brightness")->setValue(-5);
        vtest::child<QComboBox>(dlg.get(), "filetype")->setCurrentIndex(1);
        vtest::child<QComboBox>(dlg.get(), "rotate")->setCurrentIndex(3);
        vtest::child<QComboBox>(dlg.get(), "paper_size")->setCurrentIndex(0);
        vtest::child<QDoubleSpinBox>(dlg.get(), "br_x")->setValue(99.5);
        vtest::child<QRadioButton>(dlg.get(), "IP_set")->click();
        vtest::child<QCheckBox>(dlg.get(), "time_delay_b")->setChecked(true);
        // Kept to show that leaving writes nothing.
        const QByteArray iniBefore = vtest::readFile(vtest::userIniPath());
        vtest::clearBackendLog();

        // The row picks the way out: Cancel, Escape or the window frame.
        if (how == QLatin1String("cancel"))
            press(dlg.get(), "cancel");
        else if (how == QLatin1String("escape"))
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
        else
            dlg->close();

        QVERIFY(!dlg->isVisible());
        // Each way reloads the stored values. Fields changed only now go back to their defaults:
        // rotate 0, paper index 3 with br_x 210, and USB with the address field disabled.
        QCOMPARE(vtest::child<QLineEdit>(dlg.get(), "name_before")->text(), QStringLiteral("STORED"));
        QCOMPARE(vtest::child<QSlider>(dlg.get(), "brightness")->value(), 20);
        QCOMPARE(vtest::child<QComboBox>(dlg.get(), "filetype")->currentIndex(), 2);
        QCOMPARE(vtest::child<QComboBox>(dlg.get(), "rotate")->currentIndex(), 0);
        QCOMPARE(vtest::child<QComboBox>(dlg.get(), "paper_size")->currentIndex(), 3);
        QCOMPARE(vtest::child<QDoubleSpinBox>(dlg.get(), "br_x")->value(), 210.0);
        QVERIFY(vtest::child<QRadioButton>(dlg.get(), "USB_set")->isChecked());
        QVERIFY(!vtest::child<QLineEdit>(dlg.get(), "printerAddressLineEdit")->isEnabled());
        // The delay belongs to no store and keeps its change.
        QVERIFY(vtest::child<QCheckBox>(dlg.get(), "time_delay_b")->isChecked());
        // Nothing written, nothing programmed.
        QCOMPARE(vtest::readFile(vtest::userIniPath()), iniBefore);
        QVERIFY(vtest::backendSetLines().isEmpty());

        // getNameFormat fills its out-parameters; after leaving, the prefix it gives is the stored
        // STORED.
        QString nameb, dateformat;
        bool date, time, cover;
        int serial;
        dlg->getNameFormat(nameb, dateformat, date, time, serial, cover);
        QCOMPARE(nameb, QStringLiteral("STORED"));
    }

    // Enter is OK's key wherever the focus stands, never one of the buttons
    // beside it (the template commands, 恢复默认).
    void enterKeyPressesOk_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("field");
        QTest::newRow("a list beside the template buttons") << 0 << "mode";
        QTest::newRow("the template list") << 0 << "usertemplate";
        QTest::newRow("the prefix field") << 3 << "name_before";
    }

    void enterKeyPressesOk()
    {
        QFETCH(int, tab);
        QFETCH(QString, field);
        auto dlg = open();
        QVERIFY(dlg);
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        vtest::child<QTabWidget>(dlg.get(), "tabWidget")->setCurrentIndex(tab);
        // A changed brightness shows afterwards whether OK stored.
        vtest::child<QSlider>(dlg.get(), "brightness")->setValue(33);

        // A name dialog would run a loop of its own: note it and send it away.
        auto *nameDialog = dlg->findChild<AddTemplate *>();
        QVERIFY(nameDialog);
        ShowWatch watch(nameDialog);

        vtest::ModalBoxRecorder boxes;
        auto *target = vtest::child<QWidget>(dlg.get(), field.toLatin1().constData());
        target->setFocus();
        // Return is sent to the focused field.
        QTest::keyClick(target, Qt::Key_Return);
        // The name dialog never showed, so no template button was pressed. Instead the dialog
        // closed, brightness 33 was stored, no box was raised and no template was added.
        QCOMPARE(watch.shown, 0);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(vtest::storedSetting(kModel, "brightness"), QStringLiteral("33"));
        QVERIFY(boxes.boxes().isEmpty());
        QCOMPARE(vtest::comboItems(vtest::child<QComboBox>(dlg.get(), "usertemplate")), QStringList{ "Default setting" });
    }

    // ---- the re-open hand-shake

    void reopenProgramsFromTheForm()
    {
        auto dlg = open();
        QVERIFY(dlg);
        // Unconfirmed edits count: the re-opened device gets what the form holds.
        vtest::child<QSlider>(dlg.get(), "brightness")->setValue(12);
        // Closed first, so the re-open must open the device itself.
        vtest::closeDevice();
        vtest::clearBackendLog();

        // The name arrives in a buffer the sender may reuse at once.
        QByteArray buffer(kDeviceName);
        dlg->reopendevice(buffer.constData(), kModel);
        // The buffer is overwritten right after the call, and the log below must still show the
        // right name.
        std::memset(buffer.data(), 'x', buffer.size());

        QVERIFY(reopendev);
        QVERIFY(vtest::device());
        const QStringList log = vtest::backendLog();
        QVERIFY(!log.isEmpty());
        QVERIFY(log.first().startsWith(QStringLiteral("open %1").arg(QLatin1String(kDeviceName))));
        QVERIFY(vtest::backendSetLines().contains(QStringLiteral("set brightness 12")));
        // The form's values are programmed, brightness 12 included, with resolution as the last
        // line, as after OK.
        QCOMPARE(vtest::backendSetLines().last(), QStringLiteral("set resolution 150"));
    }

    void failedReopenStillAnswers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("script");
        // A refused open, an unknown name and no name at all.
        QTest::newRow("device refuses to open") << kDeviceName << "fail open SANE_STATUS_DEVICE_BUSY always";
        QTest::newRow("no such device") << "velmora_mfp:libusb:009:009" << "";
        QTest::newRow("no name") << "" << "";
    }

    void failedReopenStillAnswers()
    {
        QFETCH(QString, name);
        QFETCH(QString, script);
        auto dlg = open();
        QVERIFY(dlg);
        vtest::closeDevice();
        vtest::writeBackendScript(script);
        vtest::clearBackendLog();
        const QByteArray bytes = name.toLatin1();
        // An empty name is passed as a null pointer.
        dlg->reopendevice(name.isEmpty() ? nullptr : bytes.constData(), kModel);
        // Even then reopendev is set, so the waiting side gets its answer, while no device is open
        // and nothing is programmed.
        QVERIFY(reopendev);
        QVERIFY(!vtest::device());
        QVERIFY(vtest::backendSetLines().isEmpty());
    }

    // The preferences reach the device only when nobody else has it: a
    // re-open only for the hand-shake that lent it the handle (or an idle
    // scanner), programming and OK only while it is idle. A refused OK says
    // why and keeps the dialog open with its edits.
    void deviceUseFollowsTheOwner_data()
    {
        QTest::addColumn<ScannerUse>("holder");
        QTest::addColumn<bool>("reopens");
        QTest::addColumn<QString>("refusal");   // empty: OK and setAllParam program
        // Idle: the re-open opens and programs, and OK programs.
        QTest::newRow("idle") << ScannerUse::Idle << true << QString();
        // A re-open in progress gets the handle, but OK and setAllParam are refused with a box.
        QTest::newRow("lent to a job's re-open") << ScannerUse::Reopening << true
                                                 << QStringLiteral("正在重新连接扫描仪，请稍后再试");
        // A scan or preview in progress gets no re-open, and both are refused.
        QTest::newRow("a job has it") << ScannerUse::Scanning << false
                                      << QStringLiteral("扫描仪正在扫描，请在扫描结束后再试");
        QTest::newRow("a preview has it") << ScannerUse::Previewing << false
                                          << QStringLiteral("扫描仪正在预览，请在预览结束后再试");
    }

    void deviceUseFollowsTheOwner()
    {
        QFETCH(ScannerUse, holder);
        QFETCH(bool, reopens);
        QFETCH(QString, refusal);
        auto dlg = open();
        QVERIFY(dlg);
        // The reopening state is reached by taking the scanner for Scanning, then beginning the
        // re-open.
        if (holder == ScannerUse::Reopening) {
            QVERIFY(scannerOwner().take(ScannerUse::Scanning));
            QVERIFY(scannerOwner().beginReopen());
        } else if (holder != ScannerUse::Idle) {
            QVERIFY(scannerOwner().take(holder));
        }

        vtest::closeDevice();
        vtest::clearBackendLog();
        dlg->reopendevice(kDeviceName, kModel);
        QVERIFY(reopendev);
        // The handle is the holder's to read.
        QCOMPARE(scannerOwner().device(holder) != nullptr, reopens);
        QCOMPARE(!vtest::backendLog().filter(QRegularExpression(QStringLiteral("^open "))).isEmpty(), reopens);
        QCOMPARE(!vtest::backendSetLines().isEmpty(), reopens);
        // Where the re-open did not open, the test opens the device itself and hands it to the
        // holder, so the refusals below do not come from a missing handle.
        if (!scannerOwner().device(holder)) {
            SANE_Handle opened = nullptr;
            QCOMPARE(sane_open(kDeviceName, &opened), SANE_STATUS_GOOD);
            QVERIFY(scannerOwner().setDevice(holder, opened));
        }

        vtest::clearBackendLog();
        // setAllParam programs only when no refusal applies.
        dlg->setAllParam();
        QCOMPARE(vtest::backendSetLines().isEmpty(), !refusal.isEmpty());

        vtest::ModalBoxRecorder boxes;
        dlg->show();
        vtest::child<QSlider>(dlg.get(), "brightness")->setValue(33);
        vtest::clearBackendLog();
        press(dlg.get(), "sure");
        if (refusal.isEmpty()) {
            QVERIFY(boxes.boxes().isEmpty());
            QVERIFY(!dlg->isVisible());
            QVERIFY(vtest::backendSetLines().contains(QStringLiteral("set brightness 33")));
        } else {
            // A refused OK raises one notice with the holder's reason. The dialog stays with 33,
            // nothing is programmed and brightness is still stored as 0.
            QVERIFY(boxes.waitForBoxes(1));
            QCOMPARE(boxes.boxes().first().title, QStringLiteral("提示"));
            QCOMPARE(boxes.boxes().first().text, refusal);
            QVERIFY(dlg->isVisible());
            QCOMPARE(vtest::child<QSlider>(dlg.get(), "brightness")->value(), 33);
            QVERIFY(vtest::backendSetLines().isEmpty());
            QCOMPARE(vtest::storedSetting(kModel, QStringLiteral("brightness")).toInt(), 0);
        }
    }

    // ---- the folder chooser

    void folderChooser()
    {
        auto dlg = open();
        QVERIFY(dlg);
        dlg->show();
        const QString folder = vtest::env().home + QStringLiteral("/picked");
        QVERIFY(QDir().mkpath(folder));
        auto *path = vtest::child<QLineEdit>(dlg.get(), "pwd_edit");
        const QString before = path->text();

        QString title;
        // The chooser is first cancelled, noting its title, which leaves the path unchanged.
        vtest::whenShown<QFileDialog>([&title](QFileDialog *fd) {
            title = fd->windowTitle();
            fd->reject();
        });
        press(dlg.get(), "m_selectpath");
        QCOMPARE(title, QStringLiteral("浏览文件夹"));
        QCOMPARE(path->text(), before);

        // Then it is accepted in the picked folder, and the path and its tooltip take it.
        vtest::whenShown<QFileDialog>([folder](QFileDialog *fd) {
            fd->setDirectory(folder);
            static_cast<QDialog *>(fd)->accept();
        });
        press(dlg.get(), "m_selectpath");
        QCOMPARE(path->text(), folder);
        QCOMPARE(path->toolTip(), folder);
        QCOMPARE(vtest::storedSetting(kModel, "imagepath"), before);   // stored only by OK
        press(dlg.get(), "sure");
        // OK stores the picked folder.
        QCOMPARE(vtest::storedSetting(kModel, "imagepath"), folder);
    }

    void folderChooserOpensInTheSaveFolder_data()
    {
        QTest::addColumn<QString>("saveFolder"); // under HOME
        QTest::addColumn<QString>("opensIn");
        // A trailing slash is dropped. A path not made yet opens in its nearest existing folder,
        // and a file in place of the folder opens in the file's folder.
        QTest::newRow("a folder") << "/已有 文件夹" << "/已有 文件夹";
        QTest::newRow("with a trailing slash") << "/已有 文件夹/" << "/已有 文件夹";
        QTest::newRow("not made yet") << "/已有 文件夹/新的/更新的" << "/已有 文件夹";
        QTest::newRow("a file where the folder should be") << "/已有 文件夹/a-file" << "/已有 文件夹";
    }

    // It opens where the pages go now, not in the program's working folder.
    void folderChooserOpensInTheSaveFolder()
    {
        QFETCH(QString, saveFolder);
        QFETCH(QString, opensIn);
        const QString home = vtest::env().home;
        // A real folder with a file in it, both under HOME.
        QVERIFY(QDir().mkpath(home + "/已有 文件夹"));
        QVERIFY(vtest::writeFile(home + "/已有 文件夹/a-file", "not a folder"));
        auto dlg = open();
        QVERIFY(dlg);
        dlg->show();
        // The path is put straight into the field without OK.
        vtest::child<QLineEdit>(dlg.get(), "pwd_edit")->setText(home + saveFolder);
        QString openedIn;
        vtest::whenShown<QFileDialog>([&openedIn](QFileDialog *fd) {
            // absolutePath is compared with home plus the row's expected folder.
            openedIn = fd->directory().absolutePath();
            fd->reject();
        });
        press(dlg.get(), "m_selectpath");
        QCOMPARE(openedIn, home + opensIn);
    }
};

VELMORA_TEST_MAIN(TestSetParamApply)
#include "tst_setparam_apply.moc"
