// How the preferences reach the rest of the program: the main window creates
// them and shows them from "首选项" and "设定" without blocking, and a scanner
// chosen at start-up is announced to them, which fills them from the device
// and its settings file.

#include "harness.h"

#include "devicelist.h"
#include "scanstate.h"
#include "setparam.h"
#include "velmoramainwindow.h"
#include "ui_velmoramainwindow.h"

#include <QAction>
#include <QComboBox>
#include <QSettings>

#include <sane/sane.h>

class TestPreferencesWiring : public QObject
{
    Q_OBJECT

    // One selection and one main window for the whole run, as in the program:
    // the window's workers end only with its close.
    Devicelist *m_list = nullptr;

    VelmoraMainwindow *window() const { return m_list ? m_list->m_mainWindow : nullptr; }

private slots:
    void initTestCase()
    {
        vtest::resetUserFiles();
        vtest::writeBackendScript(QString());
        SANE_Int version = 0;
        QCOMPARE(sane_init(&version, nullptr), SANE_STATUS_GOOD);
        // The only scanner is opened at once and announced to the preferences.
        m_list = new Devicelist(nullptr);
        QVERIFY(QTest::qWaitFor([&] { return window() != nullptr; }, 20000));
    }

    void cleanupTestCase()
    {
        if (!window()) {
            sane_exit();
            return;
        }
        // Closing the window stops its workers, closes the scanner and ends SANE.
        vtest::ModalBoxRecorder boxes;
        boxes.answer(QStringLiteral("&Yes"));
        window()->close();
        QVERIFY(!window()->isVisible());
    }

    void chosenScannerFillsThePreferences()
    {
        SetParam *prefs = window()->getsetparam();
        QVERIFY(prefs);
        QCOMPARE(prefs, window()->setparam);
        // The window owns it: the program's end ends a backend copy it still runs.
        QCOMPARE(prefs->parent(), window());
        QVERIFY(prefs->isWindow());
        QVERIFY(!prefs->isVisible());
        QCOMPARE(prefs->windowTitle(), QStringLiteral("VM-4000"));
        QCOMPARE(prefs->findChild<QComboBox *>(QStringLiteral("mode"))->currentText(), QStringLiteral("彩色"));
        QCOMPARE(prefs->settingsStore()->path(), vtest::env().configDir + QStringLiteral("/clerk/VM-4000.ini"));
        QSettings ini(prefs->settingsStore()->path(), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("VM-4000default/config_version")).toString(), QStringLiteral("102"));
    }

    void menuAndToolBarShowThePreferences_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("首选项 in the File menu") << "pActionA";
        QTest::newRow("设定 in the tool bar") << "setting";
    }

    void menuAndToolBarShowThePreferences()
    {
        QFETCH(QString, action);
        SetParam *prefs = window()->getsetparam();
        QAction *trigger = action == QLatin1String("pActionA") ? window()->pActionA : window()->ui->setting;
        QVERIFY(trigger);
        QCOMPARE(trigger->text(),
                 action == QLatin1String("pActionA") ? QStringLiteral("首选项") : QStringLiteral("设定"));
        // trigger() returns while the dialog is still open: it is shown, not run
        // in a loop of its own.
        trigger->trigger();
        QVERIFY(prefs->isVisible());
        QCOMPARE(prefs->windowModality(), Qt::ApplicationModal);
        QTRY_COMPARE(QApplication::activeModalWidget(), static_cast<QWidget *>(prefs));
        prefs->hide();
    }
};

VELMORA_TEST_MAIN(TestPreferencesWiring)
#include "tst_preferences_wiring.moc"
