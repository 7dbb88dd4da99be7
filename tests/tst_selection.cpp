// Start-up scanner selection through the real libsane and the simulated
// backend: the search notice, the list entries, opening one scanner at once or
// the chosen one, a refused open, and what a successful open leaves behind
// (no old page database, one user-log line, the main window shown).

#include "harness.h"

#include "csplashscreen.h"
#include "devicelist.h"
#include "pagedatabase.h"
#include "qttranslation.h"
#include "scanstate.h"
#include "searchscanner.h"
#include "searchwarring.h"
#include "setparam.h"
#include "userlog.h"
#include "velmoramainwindow.h"
#include "ui_devicelist.h"
#include "ui_searchwarring.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTranslator>

#include <sane/sane.h>

#include <unistd.h>

namespace {
// Backend script for two devices whose names are 12 and 14 characters long. Their entries
// therefore show nothing and "xy" between the brackets, "MODELA  [ ] " and "MODELB  [xy ] ", as
// the selection rows' twoEntries expect.
const QString kTwoDevices = QStringLiteral("devices 2\n"
                                           "device 0 velmora_mfp: MODELA\n"
                                           "device 1 velmora_mfp:xy MODELB\n");

// Lists the top-level widgets now visible. The outcome checks compare it against exactly one
// window, and cleanup waits for it to be empty so that no window of one case carries into the
// next.
QList<QWidget *> visibleTopLevels()
{
    QList<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            out << w;
    return out;
}

// Counts lines, not occurrences: a line holding the needle twice adds one. The text is split on
// '\n', so the empty piece after a final newline adds nothing for a non-empty needle.
int countLines(const QByteArray &text, const QByteArray &needle)
{
    int n = 0;
    for (const QByteArray &line : text.split('\n'))
        if (line.contains(needle))
            ++n;
    return n;
}
} // namespace

// Drives the start-up selection from the construction of a Devicelist. Each case builds one and
// waits for its search worker, then checks which windows show, what the backend log holds and what
// the mopendevice connection captured in the fields below.
class TestSelection : public QObject
{
    Q_OBJECT

    Devicelist *m_list = nullptr;
    // Set by eventFilter when the list dialog itself gets a Show event; the single-device, refused
    // and no-device rows expect it to stay false.
    bool m_listShown = false;
    // Stays -1 until the first main window is shown, then holds the user log's open-line count at
    // that moment. A successful open expects 1 here, which shows the log line was written before
    // the window appeared.
    int m_logLinesAtMainWindowShow = -1;
    // A copy of the emitted name: the signal carries only a pointer, so the bytes are taken inside
    // the slot.
    QByteArray m_emittedName;
    QString m_emittedModel;
    // Whether the main window was already visible when mopendevice fired; a successful open
    // expects true.
    bool m_mainShownAtEmit = false;
    // Number of mopendevice emissions: 0 when nothing opened, and exactly 1 after a success, even
    // after the extra press of 确定.
    int m_emits = 0;

    // Waits until the search worker has ended and everything it posted to the
    // GUI thread has been handled (our own posted call comes after them).
    bool waitForSearch()
    {
        // Gives the worker thread up to 20 s to finish; a false return lets the caller's QVERIFY
        // fail instead of hanging.
        if (!QTest::qWaitFor([&] { return m_list->m_searchScaner->isFinished(); }, 20000))
            return false;
        bool flushed = false;
        QMetaObject::invokeMethod(this, [&] { flushed = true; }, Qt::QueuedConnection);
        // True once the queued lambda has run, that is after the events the worker queued before
        // it.
        return QTest::qWaitFor([&] { return flushed; }, 20000);
    }

    void startSelection()
    {
        // Parentless, so the test owns it and cleanup deletes it.
        m_list = new Devicelist(nullptr);
        // Lets the list's own Show reach eventFilter; the application-wide filter from
        // initTestCase sees it as well, and a second call only sets m_listShown again.
        m_list->installEventFilter(this);
        // Records each open the dialog reports, copying the name at once since only a pointer
        // arrives.
        connect(m_list, &Devicelist::mopendevice, this, [this](const char *name, QString model) {
            m_emittedName = QByteArray(name);
            m_emittedModel = model;
            // m_mainWindow may still be null when the signal comes, so it is tested before
            // isVisible.
            m_mainShownAtEmit = m_list->m_mainWindow && m_list->m_mainWindow->isVisible();
            ++m_emits;
        });
    }

    // Number of user-log lines holding the open-scanner marker 打开扫描仪：. It is 0 before any
    // successful open and 1 after one.
    static int openLogLines()
    {
        return countLines(vtest::readFile(userLogPath()), QString::fromUtf8("打开扫描仪：").toUtf8());
    }

protected:
    // Installed on the application, so it sees Show events of every window, including the main
    // window the dialog creates itself.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the first main-window Show is recorded: the < 0 guard keeps a later re-show from
        // overwriting the count.
        if (event->type() == QEvent::Show) {
            if (watched == m_list)
                m_listShown = true;
            else if (qobject_cast<VelmoraMainwindow *>(watched) && m_logLinesAtMainWindowShow < 0)
                m_logLinesAtMainWindowShow = openLogLines();
        }
        // Returns the base result, so no event is swallowed and the windows show normally.
        return QObject::eventFilter(watched, event);
    }

private slots:
    // libsane is initialised once for the whole run and shut down in cleanupTestCase. No
    // authorisation callback is given, and the reported version is not checked.
    void initTestCase()
    {
        SANE_Int version = 0;
        QCOMPARE(sane_init(&version, nullptr), SANE_STATUS_GOOD);
        // Seen for every window: the main window is created inside the dialog.
        qApp->installEventFilter(this);
    }

    void cleanupTestCase()
    {
        sane_exit();
    }

    // Resets everything a case may change before the next one: the user files, the backend log,
    // the captured signal values and the global current_model, so a case that opens nothing sees
    // it empty.
    void init()
    {
        vtest::resetUserFiles();
        vtest::clearBackendLog();
        m_listShown = false;
        m_logLinesAtMainWindowShow = -1;
        m_emittedName.clear();
        m_emittedModel.clear();
        m_mainShownAtEmit = false;
        m_emits = 0;
        current_model.clear();
        QVERIFY(ensurePageFolder());
        // Pages of an earlier run that a successful open must throw away.
        PageDatabase old;
        QVERIFY(old.createTable());
        // One page row is enough. A successful open must remove the whole database file, while the
        // list path checks the file is still there before any choice is made.
        QVERIFY(old.insertPage("/old", "/old/page.jpg", "jpg", 300));
    }

    void cleanup()
    {
        if (m_list) {
            // The main window lives for the rest of the process, as in the
            // program; it is only hidden so the next case starts alone.
            if (m_list->m_mainWindow)
                m_list->m_mainWindow->hide();
            m_list->hide();
            delete m_list;
            m_list = nullptr;
        }
        // Releases whatever handle the case opened, so the next case's selection starts with no
        // device open.
        vtest::closeDevice();
        // Waits until no top-level window is visible; a box or notice still up here fails the case
        // that left it.
        QTRY_VERIFY(visibleTopLevels().isEmpty());
    }

    // An entry is the model, two spaces, then in brackets whatever follows the name's first 12
    // characters and a space. The usb row keeps libusb:001:004, and a name of 12 or fewer
    // characters leaves only the space.
    void listEntry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("entry");
        QTest::newRow("12 characters: nothing between the brackets")
            << "velmora_mfp:" << "M  [ ] ";
        QTest::newRow("14 characters: the last two") << "velmora_mfp:xy" << "M  [xy ] ";
        QTest::newRow("usb device") << "velmora_mfp:libusb:001:004" << "M  [libusb:001:004 ] ";
        QTest::newRow("shorter than the prefix") << "abc" << "M  [ ] ";
    }

    void listEntry()
    {
        QFETCH(QString, name);
        QFETCH(QString, entry);
        // deviceListEntry is given the device name and the model "M".
        QCOMPARE(deviceListEntry(name, QStringLiteral("M")), entry);
    }

    // Each row is one start-up: the backend script, the rows picked before each press of 确定, and
    // the outcome. The outcome covers whether the list showed, its entries, the number of refusal
    // boxes, the device and model opened, and whether the no-scanner notice stays.
    void selection_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<int>>("choices");        // row made current before each "确定"; -1: none
        QTest::addColumn<bool>("listShown");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("refusedBoxes");           // "打开失败，请重试" boxes
        QTest::addColumn<QByteArray>("openedName");      // empty: nothing opened
        QTest::addColumn<QString>("openedModel");
        QTest::addColumn<bool>("noScannerNotice");

        // The entries kTwoDevices produces, in the backend's order.
        const QStringList twoEntries{ "MODELA  [ ] ", "MODELB  [xy ] " };

        // "devices 0" makes the search find nothing, so only the notice stays up, on its second
        // page.
        QTest::newRow("no device: the notice's second page, nothing else")
            << "devices 0\n" << QList<int>{} << false << QStringList{} << 0
            << QByteArray() << QString() << true;
        // An empty script leaves the simulated backend's single default device, libusb:001:004 of
        // model VM-4000. It is opened at once, without showing the list.
        QTest::newRow("one device: opened at once, list never shown")
            << "" << QList<int>{} << false << QStringList{} << 0
            << QByteArray("velmora_mfp:libusb:001:004") << "VM-4000" << false;
        // "always" refuses every open, so the single device fails and its error box is the only
        // window.
        QTest::newRow("one device refused: the box is the only window")
            << "fail open SANE_STATUS_DEVICE_BUSY always\n" << QList<int>{} << false << QStringList{} << 1
            << QByteArray() << QString() << false;
        // setCurrentRow(-1) clears the selection, and pressing 确定 then opens row 0.
        QTest::newRow("two devices, 确定 with no row selected opens the first")
            << kTwoDevices << QList<int>{ -1 } << true << twoEntries << 0
            << QByteArray("velmora_mfp:") << "MODELA" << false;
        QTest::newRow("two devices, the second chosen")
            << kTwoDevices << QList<int>{ 1 } << true << twoEntries << 0
            << QByteArray("velmora_mfp:xy") << "MODELB" << false;
        // Without "always" only the first open is refused. Row 1 fails with DEVICE_BUSY and raises
        // one box, the list stays, then row 0 opens; the backend log ends up with two open lines,
        // the first ending in the busy status.
        QTest::newRow("refused open, the list stays, a second choice works")
            << kTwoDevices + "fail open SANE_STATUS_DEVICE_BUSY\n" << QList<int>{ 1, 0 } << true
            << twoEntries << 1 << QByteArray("velmora_mfp:") << "MODELA" << false;
    }

    // Each run builds the dialog over the row's script and waits for the search. It walks the
    // choices when the list shows, then checks the boxes, the notice and either nothing opened or
    // exactly one open with its side effects.
    void selection()
    {
        QFETCH(QString, script);
        QFETCH(QList<int>, choices);
        QFETCH(bool, listShown);
        QFETCH(QStringList, entries);
        QFETCH(int, refusedBoxes);
        QFETCH(QByteArray, openedName);
        QFETCH(QString, openedModel);
        QFETCH(bool, noScannerNotice);

        // The script is written before the dialog is built, so its search sees it.
        vtest::writeBackendScript(script);
        // Collects the message boxes raised from here on, with their title, text, icon and
        // buttons.
        vtest::ModalBoxRecorder boxes;
        startSelection();
        QVERIFY(waitForSearch());

        // Only with two devices does the list appear. It must show the expected entries and title,
        // and nothing may be opened yet.
        if (listShown) {
            QVERIFY(m_listShown);
            QVERIFY(m_list->isVisible());
            QStringList shown;
            for (int i = 0; i < m_list->ui->devicelist->count(); ++i)
                shown << m_list->ui->devicelist->item(i)->text();
            QCOMPARE(shown, entries);
            QCOMPARE(m_list->windowTitle(), QString::fromUtf8("扫描仪选择"));
            QVERIFY(!m_list->m_mainWindow);
            QVERIFY(QFile::exists(GetPageDatabasePath())); // nothing chosen yet

            // Each choice sets the row, checks that it took, and presses 确定; with {1, 0} the first
            // press meets the refused open.
            for (int i = 0; i < choices.size(); ++i) {
                m_list->ui->devicelist->setCurrentRow(choices.at(i));
                QCOMPARE(m_list->ui->devicelist->currentRow(), choices.at(i));
                QTest::mouseClick(m_list->ui->select, Qt::LeftButton);
                if (i + 1 < choices.size()) {
                    // A refused open leaves the list for another choice.
                    QVERIFY(boxes.waitForBoxes(i + 1));
                    QTRY_VERIFY(!m_list->m_mainWindow && m_list->isVisible());
                    // A refused open writes no open line to the user log.
                    QCOMPARE(openLogLines(), 0);
                }
            }
        } else if (refusedBoxes > 0) {
            // A single refused device raises its box without any list.
            QVERIFY(boxes.waitForBoxes(refusedBoxes));
        }

        // The outcome.
        QTRY_COMPARE(boxes.boxes().size(), refusedBoxes);
        for (const auto &box : boxes.boxes()) {
            QCOMPARE(box.title, QString::fromUtf8("提示"));
            QCOMPARE(box.text, QString::fromUtf8("打开失败，请重试"));
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.buttons.size(), 1);
        }
        if (!listShown)
            QVERIFY(!m_listShown);

        // The search notice belongs to the list dialog and is still reachable after the search.
        SearchWarring *notice = m_list->m_searchwarring;
        // With no device the notice stays on its second page with the no-scanner text, and it is
        // the only visible window.
        if (noScannerNotice) {
            QVERIFY(notice->isVisible());
            QCOMPARE(notice->ui->tabWidget->currentIndex(), 1);
            QCOMPARE(notice->ui->label_3->text(), QString::fromUtf8("没有扫描仪可使用"));
            QCOMPARE(visibleTopLevels(), QList<QWidget *>{ notice });
        } else {
            QVERIFY(!notice->isVisible());
        }

        // Nothing opened means no main window, no handle, no emission and no log line. Without the
        // list, no window is left except the notice in the no-device row.
        if (openedName.isEmpty()) {
            QVERIFY(!m_list->m_mainWindow);
            QVERIFY(!vtest::device());
            QCOMPARE(m_emits, 0);
            QCOMPARE(openLogLines(), 0);
            if (!listShown)
                QVERIFY(visibleTopLevels().isEmpty() || noScannerNotice);
            return;
        }

        // A successful open hides the list, shows the main window as the only visible window and
        // sets current_model to the device's model.
        QVERIFY(m_list->m_mainWindow);
        QVERIFY(m_list->m_mainWindow->isVisible());
        QVERIFY(!m_list->isVisible());
        QVERIFY(vtest::device());
        QCOMPARE(current_model, openedModel);
        QCOMPARE(visibleTopLevels(), QList<QWidget *>{ m_list->m_mainWindow });

        // The device the backend opened, and the hand-over to the preferences.
        const QStringList log = vtest::backendLog();
        // Backend log lines of the form "open <name> <status>", one per attempt.
        QStringList opens;
        for (const QString &line : log)
            if (line.startsWith(QLatin1String("open ")))
                opens << line;
        // One refused attempt per box plus the final good one; in the refused-then-chosen row that
        // makes 2 lines.
        QCOMPARE(opens.size(), refusedBoxes + 1);
        QCOMPARE(opens.last(), QStringLiteral("open %1 %2").arg(QString::fromUtf8(openedName)).arg(SANE_STATUS_GOOD));
        for (int i = 0; i < refusedBoxes; ++i)
            QVERIFY2(opens.at(i).endsWith(QStringLiteral(" %1").arg(SANE_STATUS_DEVICE_BUSY)), qPrintable(opens.at(i)));
        // A single emission carries the opened name and model, made after the main window was
        // already visible.
        QCOMPARE(m_emits, 1);
        QCOMPARE(m_emittedName, openedName);
        QCOMPARE(m_emittedModel, openedModel);
        QVERIFY(m_mainShownAtEmit);

        // The old page database is gone and one line tells of the open, written
        // before the main window appeared.
        QVERIFY(!QFile::exists(GetPageDatabasePath()));
        const QByteArray userLog = vtest::readFile(userLogPath());
        QCOMPARE(openLogLines(), 1);
        // A log of one line ending in '\n' splits into that line and an empty piece, so 2 means
        // exactly one line.
        QCOMPARE(userLog.split('\n').size(), 2);
        // The line ends with the user-name field, the open marker and the model.
        QVERIFY(userLog.endsWith((QString::fromUtf8("用户名:clerk     打开扫描仪：") + openedModel + "\n").toUtf8()));
        // The count taken at the main window's first Show.
        QCOMPARE(m_logLinesAtMainWindowShow, 1);

        // Once a scanner is open the dialog opens no second one.
        QTest::mouseClick(m_list->ui->select, Qt::LeftButton);
        // Still one log line and one emission after the extra press.
        QCOMPARE(openLogLines(), 1);
        QCOMPARE(m_emits, 1);
    }

    // A run killed while it saved a page left that page's unfinished file in
    // the save folder. The next start, once the model's settings name the
    // folder, removes exactly those: the program's own temporary names, the
    // user's own plain files. Decoys of every kind stay as they were, and so
    // do leftovers in a folder that is no longer the save folder.
    void leftoversOfAKilledRunGo()
    {
        // A save folder with spaces in its name, named through the model's stored settings below.
        const QString folder = vtest::env().home + QStringLiteral("/scans of the model");
        // A second folder holding a leftover of the same kind, which must stay because it is not
        // the save folder.
        const QString formerFolder = vtest::env().home + QStringLiteral("/velmora-scan-image");
        // Stores the save folder for model VM-4000 before start-up, so the opened model's settings
        // name it.
        vtest::writeIni({ { "VM-4000default/config_version", "102" }, { "VM-4000/imagepath", folder } });
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(formerFolder));
        // Stale names are a dot, the page prefix, 16 lowercase hex digits and .part.
        const QStringList stale = { QStringLiteral(".velmora-page-0123456789abcdef.part"),
                                    QStringLiteral(".velmora-page-fedcba9876543210.part") };
        // Each decoy differs from a stale name in the one respect noted beside it, or is a plain
        // user file.
        const QStringList decoys = {
            QStringLiteral(".velmora-page-0123456789ABCDEF.part"),     // not a name the program makes
            QStringLiteral(".velmora-page-0123456789abcde.part"),      // one digit short
            QStringLiteral("velmora-page-0123456789abcdef.part"),      // not hidden
            QStringLiteral(".velmora-document-0123456789abcdef.part"), // a document's, not a page's
            QStringLiteral("IMAGE-0001.jpg"),
            QStringLiteral("notes.part"),
        };
        // Each file holds its own name as content, so an untouched decoy reads back as its name.
        for (const QString &name : stale + decoys)
            QVERIFY(vtest::writeFile(folder + QLatin1Char('/') + name, name.toUtf8()));
        const QString elsewhere = vtest::env().home + QStringLiteral("/kept.jpg");
        QVERIFY(vtest::writeFile(elsewhere, "someone's picture"));
        // A symbolic link with a stale-looking name points outside the folder: the link must stay
        // and its target keep its bytes.
        QVERIFY(QFile::link(elsewhere, folder + QStringLiteral("/.velmora-page-00000000000000aa.part")));
        // A directory with a stale-looking name must stay as well.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/.velmora-page-00000000000000bb.part")));
        const QString former = formerFolder + QStringLiteral("/.velmora-page-00000000000000cc.part");
        QVERIFY(vtest::writeFile(former, "not in the save folder"));
        QString foreign;
        // Only root can give a file to another owner. uid and gid 65534 make a stale-looking file
        // that the running user does not own, and it is checked below only when it was made.
        if (::geteuid() == 0) {
            foreign = folder + QStringLiteral("/.velmora-page-00000000000000dd.part");
            QVERIFY(vtest::writeFile(foreign, "another user's page"));
            QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        }

        // An empty script gives one device, which opens at once and brings up the main window.
        vtest::writeBackendScript(QString());
        startSelection();
        QVERIFY(waitForSearch());
        QTRY_VERIFY(m_list->m_mainWindow && m_list->m_mainWindow->isVisible());
        // The folder named in the settings reached the job settings, so the removal ran against
        // that folder.
        QCOMPARE(m_list->m_mainWindow->getsetparam()->jobSettings().folder, folder);

        // Both stale files are gone.
        for (const QString &name : stale)
            QVERIFY2(!QFileInfo::exists(folder + QLatin1Char('/') + name), qPrintable(name));
        // Every decoy still holds its own name.
        for (const QString &name : decoys)
            QCOMPARE(vtest::readFile(folder + QLatin1Char('/') + name), name.toUtf8());
        // The link, its target, the directory, the former folder's file and the foreign file all
        // remain as made.
        QVERIFY(QFileInfo(folder + QStringLiteral("/.velmora-page-00000000000000aa.part")).isSymLink());
        QCOMPARE(vtest::readFile(elsewhere), QByteArray("someone's picture"));
        QVERIFY(QFileInfo(folder + QStringLiteral("/.velmora-page-00000000000000bb.part")).isDir());
        QCOMPARE(vtest::readFile(former), QByteArray("not in the save folder"));
        if (!foreign.isEmpty())
            QCOMPARE(vtest::readFile(foreign), QByteArray("another user's page"));
    }

    void refusedOpenNotWaitedFor()
    {
        // The search worker's report reaches showdevicelist through a queued
        // signal; with one device it opens at once, and a refusal must not run
        // an event loop of its own inside that slot.
        vtest::writeBackendScript(QStringLiteral("devices 0\nfail open SANE_STATUS_DEVICE_BUSY always\n"));
        vtest::ModalBoxRecorder boxes;
        startSelection();
        // With "devices 0" the start-up search opens nothing. The one-device path therefore runs
        // only through the direct call below, where every open is refused.
        QVERIFY(waitForSearch());
        // The no-scanner notice is hidden so that the refusal box is the only window searched for
        // below.
        m_list->m_searchwarring->hide();

        // Calls the slot directly with one name and one model, as the queued report would.
        m_list->showdevicelist({ QStringLiteral("velmora_mfp:libusb:001:004") }, { QStringLiteral("VM-4000") });
        // Back from the slot with the box still up and nobody having answered it.
        QCOMPARE(boxes.boxes().size(), 0);
        // The refusal box is found among the visible windows while the slot has already returned.
        QMessageBox *up = nullptr;
        for (QWidget *w : visibleTopLevels())
            if (auto *box = qobject_cast<QMessageBox *>(w))
                up = box;
        QVERIFY(up);
        QCOMPARE(up->text(), QString::fromUtf8("打开失败，请重试"));
        // The box is recorded afterwards and is application modal.
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.boxes().first().modality, Qt::ApplicationModal);
        // The refused open leaves no main window and no handle.
        QVERIFY(!m_list->m_mainWindow);
        QVERIFY(!vtest::device());
    }

    void noticeHelpAndClose_data()
    {
        // Each row names a notice button by its object name.
        QTest::addColumn<QString>("button");
        QTest::newRow("帮助 explains, then closes") << "help";
        QTest::newRow("关闭 closes") << "error_sure";
    }

    void noticeHelpAndClose()
    {
        QFETCH(QString, button);
        vtest::writeBackendScript(QStringLiteral("devices 0\n"));
        vtest::ModalBoxRecorder boxes;
        startSelection();
        QVERIFY(waitForSearch());
        SearchWarring *notice = m_list->m_searchwarring;
        QVERIFY(notice->isVisible());
        // The frame has no close button, so the notice is left only through its two buttons.
        QVERIFY(!(notice->windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(notice->windowTitle(), QString::fromUtf8("提示"));

        // The button is found by object name.
        auto *push = notice->findChild<QPushButton *>(button);
        QVERIFY(push);
        QTest::mouseClick(push, Qt::LeftButton);
        QTRY_VERIFY(!notice->isVisible());
        // 帮助 raises one information box, with its title and three possible causes, before the
        // notice is gone.
        if (button == QLatin1String("help")) {
            QCOMPARE(boxes.boxes().size(), 1);
            const auto box = boxes.boxes().first();
            QCOMPARE(box.title, QString::fromUtf8("没有可用的扫描仪"));
            QCOMPARE(box.text, QString::fromUtf8("可能的原因：\n1、扫描仪未连接或未开机\n"
                                                 "2、驱动不支持当前设备或安装失败\n"
                                                 "3、驱动缺少必要的依赖文件\n"));
            QCOMPARE(box.icon, QMessageBox::Information);
            QCOMPARE(box.buttons.size(), 1);
        } else {
            // 关闭 closes without any box.
            QVERIFY(boxes.boxes().isEmpty());
        }
        QVERIFY(visibleTopLevels().isEmpty());
    }

    void qtTextsInChinese_data()
    {
        QTest::addColumn<bool>("firstChoiceExists");
        QTest::newRow("the Qt 4 file first") << true;
        QTest::newRow("missing: Qt 6's own qtbase_zh_CN") << false;
    }

    void qtTextsInChinese()
    {
        QFETCH(bool, firstChoiceExists);
        // Qt 6's own Chinese base translation; without it the case fails with the package named in
        // the message.
        const QString qt6File = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_zh_CN.qm";
        QVERIFY2(QFile::exists(qt6File), "qt6-translations-l10n is missing");
        // A copy under the Qt 4 file name, so the first choice can be told apart.
        const QString first = vtest::env().root + "/qt4/translations/qt_zh_CN.qm";
        QDir().mkpath(QFileInfo(first).path());
        // Removed first, so the missing-file row really lacks it and the copy in the other row
        // does not meet an existing target, which QFile::copy refuses.
        QFile::remove(first);
        if (firstChoiceExists)
            QVERIFY(QFile::copy(qt6File, first));

        QTranslator translator;
        // Given the first-choice path, loading falls back to Qt 6's file when that path is
        // missing, as the comparison below requires.
        QVERIFY(loadQtChineseTranslation(translator, first));
        // Canonical paths keep the comparison independent of symlinks and doubled separators.
        QCOMPARE(QFileInfo(translator.filePath()).canonicalFilePath(),
                 QFileInfo(firstChoiceExists ? first : qt6File).canonicalFilePath());
        QVERIFY(qApp->installTranslator(&translator));
        QMessageBox box;
        // The standard button's text is looked up while the translator is installed. 确定 shows the
        // loaded file translates Qt's own strings.
        const QString ok = box.addButton(QMessageBox::Ok)->text();
        // Removed before comparing, so a failure leaves no translator installed for later cases.
        qApp->removeTranslator(&translator);
        QCOMPARE(ok, QString::fromUtf8("确定"));
        // The default first choice is the system's Qt 4 file.
        QCOMPARE(qt4ChineseTranslationFile(), QStringLiteral("/usr/share/qt4/translations/qt_zh_CN.qm"));
    }

    void noticeForm()
    {
        SearchWarring notice;
        // A fixed 216×132 form: minimum and maximum sizes are equal.
        QCOMPARE(notice.size(), QSize(216, 132));
        QCOMPARE(notice.minimumSize(), notice.maximumSize());
        QCOMPARE(notice.windowTitle(), QString::fromUtf8("提示"));
        QVERIFY(!notice.windowIcon().isNull());
        QVERIFY(!(notice.windowFlags() & Qt::WindowCloseButtonHint));
        // The form opens on its second page; the tabs themselves never show.
        QCOMPARE(notice.ui->tabWidget->count(), 2);
        QCOMPARE(notice.ui->tabWidget->currentIndex(), 1);
        QCOMPARE(notice.ui->tabWidget->styleSheet(), QStringLiteral("QTabBar::tab {height: 0px;width: 0px;}"));
        QCOMPARE(notice.ui->tabWidget->tabText(0), QString());
        QCOMPARE(notice.ui->tabWidget->tabText(1), QString());
        QCOMPARE(notice.ui->label_2->text(), QString::fromUtf8("扫描仪搜索中"));
        QCOMPARE(notice.ui->label_3->text(), QString::fromUtf8("没有扫描仪可使用"));
        QCOMPARE(notice.ui->error_sure->text(), QString::fromUtf8("关闭"));
        QCOMPARE(notice.ui->help->text(), QString::fromUtf8("帮助"));
        // Both picture labels hold a pixmap.
        QVERIFY(!notice.ui->label->pixmap().isNull());
        QVERIFY(!notice.ui->label_4->pixmap().isNull());
    }

    void searchingPage()
    {
        // While the search runs the notice shows its first page; it hides once
        // scanners are found.
        SearchWarring notice;
        // With (true, false) the notice shows its first page with the searching text.
        notice.searchdev_or_error(true, false);
        QVERIFY(notice.isVisible());
        QCOMPARE(notice.ui->tabWidget->currentIndex(), 0);
        QCOMPARE(notice.ui->label_2->text(), QString::fromUtf8("扫描仪搜索中"));
        // With (false, true), as when scanners are found, it hides.
        notice.searchdev_or_error(false, true);
        QVERIFY(!notice.isVisible());
        notice.searchdev_or_error(true, false);
        // With (false, false) after a search it shows again, on the second, no-scanner page.
        notice.searchdev_or_error(false, false);
        QVERIFY(notice.isVisible());
        QCOMPARE(notice.ui->tabWidget->currentIndex(), 1);
        // Hidden so that cleanup finds no visible window.
        notice.hide();
    }

    void splashScreenPlaysAnimation()
    {
        // A GIF made in the test root by convert: two 40×30 frames, red then blue, 5 hundredths of
        // a second each, looping for ever.
        const QString gif = vtest::env().root + "/splash.gif";
        QProcess convert;
        convert.start(QStringLiteral("convert"),
                      { "-delay", "5", "-size", "40x30", "xc:red", "xc:blue", "-loop", "0", gif });
        // Up to 30 s for convert, which must exit with 0.
        QVERIFY(convert.waitForFinished(30000));
        QCOMPARE(convert.exitCode(), 0);

        CSplashScreen splash(gif);
        // The pixmap follows the animation's frames.
        QTRY_COMPARE(splash.pixmap().size(), QSize(40, 30));
        QSet<QRgb> colours;
        // The comma expression adds the centre pixel's colour on every poll, and passes once both
        // frames' colours have been seen.
        QTRY_VERIFY((colours << splash.pixmap().toImage().pixel(20, 15), colours.size() == 2));

        QPixmap still(16, 8);
        still.fill(Qt::green);
        // Built from a still pixmap, the splash keeps that pixmap's size.
        CSplashScreen plain(still);
        QCOMPARE(plain.pixmap().size(), QSize(16, 8));
    }

    void listDialogForm()
    {
        vtest::writeBackendScript(kTwoDevices);
        startSelection();
        QVERIFY(waitForSearch());
        // A fixed 360×230 dialog: minimum and maximum sizes are equal.
        QCOMPARE(m_list->size(), QSize(360, 230));
        QCOMPARE(m_list->minimumSize(), m_list->maximumSize());
        QCOMPARE(m_list->ui->select->text(), QString::fromUtf8("确定"));
        QCOMPARE(m_list->ui->cancel->text(), QString::fromUtf8("关闭"));
        QVERIFY(!m_list->windowIcon().isNull());
        // 关闭 hides the list without opening anything, and the old page database stays.
        QTest::mouseClick(m_list->ui->cancel, Qt::LeftButton);
        QVERIFY(!m_list->isVisible());
        QVERIFY(!m_list->m_mainWindow);
        QVERIFY(QFile::exists(GetPageDatabasePath()));
    }
};

VELMORA_TEST_MAIN(TestSelection)
#include "tst_selection.moc"
