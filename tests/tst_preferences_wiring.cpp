// How the preferences reach the rest of the program: the main window creates
// them and shows them from "首选项" and "设定" without blocking, and a scanner
// chosen at start-up is announced to them, which fills them from the device
// and its settings file.

#include "harness.h"

#include "devicelist.h"
#include "scanstate.h"
#include "searchscanner.h"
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
        vtest::writeBackendScript(QString());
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
        VelmoraMainwindow window;
        SetParam *prefs = window.getsetparam();
        QVERIFY(prefs);
        QCOMPARE(prefs, window.setparam);
        QVERIFY(!prefs->parent());
        QVERIFY(!prefs->isVisible());

        QAction *trigger = action == QLatin1String("pActionA") ? window.pActionA : window.ui->setting;
        QVERIFY(trigger);
        if (action == QLatin1String("pActionA"))
            QCOMPARE(trigger->text(), QStringLiteral("首选项"));
        else
            QCOMPARE(trigger->text(), QStringLiteral("设定"));
        // trigger() returns while the dialog is still open: it is shown, not run
        // in a loop of its own.
        trigger->trigger();
        QVERIFY(prefs->isVisible());
        QCOMPARE(prefs->windowModality(), Qt::ApplicationModal);
        QTRY_COMPARE(QApplication::activeModalWidget(), static_cast<QWidget *>(prefs));
        prefs->hide();
    }

    void chosenScannerFillsThePreferences()
    {
        auto *list = new Devicelist(nullptr);
        QVERIFY(QTest::qWaitFor([&] { return list->m_mainWindow != nullptr; }, 20000));
        SetParam *prefs = list->m_mainWindow->getsetparam();
        QVERIFY(prefs);
        QCOMPARE(prefs->windowTitle(), QStringLiteral("VM-4000"));
        QCOMPARE(prefs->findChild<QComboBox *>(QStringLiteral("mode"))->currentText(), QStringLiteral("彩色"));
        QSettings ini(vtest::env().configDir + QStringLiteral("/clerk/VM-4000.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("VM-4000default/config_version")).toString(), QStringLiteral("102"));

        list->m_mainWindow->hide();
        list->hide();
        delete list;
        if (device)
            sane_close(device);
        device = nullptr;
    }
};

VELMORA_TEST_MAIN(TestPreferencesWiring)
#include "tst_preferences_wiring.moc"
