// The main window's scan and shut-down commands with every worker and dialog
// in place, on the simulated scanner: a feeder job from "扫描" into the list,
// a second start during a job, a start with no scanner, each fault's message
// with the pages it kept, pages that cannot be written, Cancel in the progress
// dialog, a save folder that cannot be used, the drag mode, and the close table
// ({empty, three pages} x the answers) with the files, the page table and the
// log lines each answer leaves, a close from the window system during a job
// and a close whose clear fails.

#include "harness.h"
#include "pagewindow.h"

#include "about.h"
#include "pagedatabase.h"
#include "myscrollarea.h"
#include "saveimage.h"
#include "picturebox.h"
#include "qmylistwidget.h"
#include "scanThread.h"
#include "scannerowner.h"
#include "scanprogress.h"
#include "scanstate.h"
#include "setparam.h"
#include "velmoramainwindow.h"
#include "ui_velmoramainwindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <sane/sane.h>
#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {
const char *const kDevice = "velmora_mfp:libusb:001:004";
const char *const kModel = "VM-4000";

QString saveFolder()
{
    return vtest::env().home + "/velmora-scan-image";
}

QStringList pageFiles()
{
    return QDir(saveFolder()).entryList(QDir::Files, QDir::Name);
}

QString userLog()
{
    return QString::fromUtf8(vtest::readFile(vtest::env().configDir + "/USR_LOG.txt"));
}

// Rows of the page table, as sqlite3 itself counts them (-1: no table to read).
int pageRows()
{
    const QByteArray path = (vtest::env().home + "/scan-image/scanimage.db").toUtf8();
    sqlite3 *db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM scanimage", -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            rows = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

// Counts the events of one type that reach `watched`, before its own handler.
class EventCounter : public QObject
{
public:
    EventCounter(QObject *watched, QEvent::Type type, int *count) : m_type(type), m_count(count)
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            ++*m_count;
        return false;
    }

private:
    QEvent::Type m_type;
    int *m_count;
};

int starts()
{
    return int(vtest::backendLog().filter(QRegularExpression(QStringLiteral("^start "))).size());
}

// Presses `key` in the next message box that shows up, after noting what it
// said in `seen` (title, text, then the button texts).
void pressInNextBox(Qt::Key key, QStringList *seen)
{
    vtest::whenShown<QMessageBox>([key, seen](QMessageBox *box) {
        *seen << box->windowTitle() << box->text();
        for (QAbstractButton *b : box->buttons())
            *seen << b->text();
        QTest::keyClick(box, key);
    });
}
} // namespace

class TestScanCommands : public QObject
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
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }

    // Runs "扫描" and waits for the job's end and its thumbnails.
    void scanFromToolBar(int expectPages)
    {
        const int before = w->ui->listWidget->count();
        w->ui->scan_action->trigger();
        QVERIFY(scan_job_busy.load());
        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000));
        QTRY_COMPARE(w->ui->listWidget->count(), before + expectPages);
        QTRY_VERIFY(!w->m_scanProgress->isVisible());
    }

    // Closes for good, whatever the list holds and whatever the case's
    // checks did: its workers are stopped and joined and the window goes,
    // also when the close was refused (which is then reported).
    void shutWindow()
    {
        if (!w)
            return;
        bool closed = true;
        if (w->isVisible()) {
            // A job the case left running would hold the close off until its end.
            if (scan_job_busy.load()) {
                cancel_scan = true;
                closed = QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000);
                QCoreApplication::sendPostedEvents();
            }
            recorder->answer(w->ui->listWidget->count() > 0 ? QStringLiteral("不删除")
                                                            : QStringLiteral("&Yes"));
            w->close();
            closed = closed && !w->isVisible();
        }
        vtest::stopWindowWorkers();
        w->hide();
        delete w;
        w = nullptr;
        QVERIFY2(closed, "the window did not close");
    }

private slots:
    void init()
    {
        vtest::resetUserFiles();
        vtest::loadScript(QString());
        recorder = new vtest::ModalBoxRecorder;
    }

    void cleanup()
    {
        shutWindow();
        delete recorder;
        recorder = nullptr;
        QVERIFY(!scan_job_busy.load());
        // Every job, started or refused, has given the scanner back.
        QCOMPARE(scannerOwner().state(), ScannerUse::Idle);
    }

    void feederJobFromTheToolBar()
    {
        openWindow();
        scanFromToolBar(3);
        QCOMPARE(pageFiles().size(), 3);
        QCOMPARE(w->m_scanProgress->findChild<QLabel *>("label_2")->text(), QStringLiteral("3"));
        QCOMPARE(w->ui->listWidget->item(0)->text(), QStringLiteral("00001"));
        QCOMPARE(QDir::cleanPath(w->ui->listWidget->item(2)->toolTip()), saveFolder() + "/" + pageFiles().at(2));
        QCOMPARE(recorder->boxes().size(), 0);
        QCOMPARE(int(userLog().count(QStringLiteral("扫描件："))), 3);

        // The File menu's entry runs the same command: three more pages.
        w->pScan->trigger();
        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000));
        QTRY_COMPARE(w->ui->listWidget->count(), 6);
        QCOMPARE(pageFiles().size(), 6);

        // A resized window fits the page shown again.
        w->resize(w->width() + 120, w->height() + 60);
        QTRY_COMPARE(w->picturebox->size(), w->m_scrollArea->viewport()->size());
    }

    // What the user sets in the preferences is what the file shows: type bmp,
    // a quarter turn clockwise, 200 dpi and the prefix "BLIND" give
    // BLIND-0001.bmp, turned, with 200 dpi in the file and in its row.
    void preferencesReachThePageFile()
    {
        vtest::loadScript(QStringLiteral("feeder-pages 1"));
        openWindow();
        SetParam *prefs = w->getsetparam();
        vtest::child<QComboBox>(prefs, "paper_size")->setCurrentIndex(5); // ISO A6: a small page
        auto *resolution = vtest::child<QComboBox>(prefs, "resolution_gengel_slide");
        resolution->setCurrentIndex(resolution->findText(QStringLiteral("200")));
        vtest::child<QComboBox>(prefs, "filetype")->setCurrentIndex(1);
        vtest::child<QComboBox>(prefs, "rotate")->setCurrentIndex(1);
        vtest::child<QLineEdit>(prefs, "name_before")->setText(QStringLiteral("BLIND"));
        vtest::child<QCheckBox>(prefs, "image_date")->setChecked(false);
        vtest::child<QPushButton>(prefs, "sure")->click();
        vtest::clearBackendLog();
        scanFromToolBar(1);

        QCOMPARE(pageFiles(), QStringList{ QStringLiteral("BLIND-0001.bmp") });
        const QString file = saveFolder() + QStringLiteral("/BLIND-0001.bmp");
        // The frame the scanner sent: "params FORMAT BYTES_PER_LINE PIXELS LINES DEPTH".
        const QStringList params = vtest::backendLog().filter(QRegularExpression(QStringLiteral("^params 1 ")));
        QVERIFY(!params.isEmpty());
        const QStringList p = params.last().split(QLatin1Char(' '));
        const int pixels = p.at(3).toInt(), lines = p.at(4).toInt();
        QCOMPARE(pixels, int(105 * 200 / 25.4));
        const QImage image(file);
        QCOMPARE(image.size(), QSize(lines, pixels));
        // The black square near the page's top-left corner (centred about 7.5%
        // of the width in, 3% of the height plus half its side down) is now near
        // the top right: page pixel (x, y) lands at (lines - 1 - y, x).
        const int side = int(std::min(pixels, lines) * 0.07);
        const int x = int(pixels * 0.04) + side / 2, y = int(lines * 0.03) + side / 2;
        QVERIFY(qGray(image.pixel(lines - 1 - y, x)) < 60);
        QVERIFY(qGray(image.pixel(x, y)) > 195);
        QCOMPARE(image.dotsPerMeterX(), 7874);
        // The form's default folder ends in "/", which the row keeps as it is.
        QCOMPARE(vtest::pageTableRows(), QStringList{ QStringLiteral("1|%1/|%1//BLIND-0001.bmp|bmp|200").arg(saveFolder()) });
    }

    void secondStartDuringAJob()
    {
        vtest::loadScript(QStringLiteral("delay-ms-per-page 300"));
        openWindow();
        w->ui->scan_action->trigger();
        QVERIFY(scan_job_busy.load());
        w->ui->scan_action->trigger();
        w->pScan->trigger();
        QTRY_VERIFY(w->m_scanProgress->isVisible());
        w->on_scan_action_triggered(); // e.g. a countdown that fires during the job
        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000));
        QTRY_COMPARE(w->ui->listWidget->count(), 3);
        QCOMPARE(starts(), 4); // three pages and the empty feeder, once
        QCOMPARE(pageFiles().size(), 3);
    }

    void noScannerToBeHad()
    {
        openWindow();
        vtest::closeDevice();
        current_model = QStringLiteral("VM-9999"); // nothing of this model is attached
        vtest::clearBackendLog();
        w->ui->scan_action->trigger();
        QVERIFY(recorder->waitForBoxes(1));
        const auto box = recorder->boxes().first();
        QCOMPARE(box.title, QStringLiteral("提示"));
        QCOMPARE(box.text, QStringLiteral("没有可用的扫描仪，请连接扫描仪！！！"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(!scan_job_busy.load());
        QCOMPARE(starts(), 0);
        QVERIFY(!w->m_scanProgress->isVisible());
        current_model = QString::fromLatin1(kModel);
    }

    void scannerOpenedAgainAtTheStart()
    {
        // An I/O error of the last job left no device; the next "扫描" opens it
        // through the preferences before the job starts.
        openWindow();
        vtest::closeDevice();
        vtest::clearBackendLog();
        scanFromToolBar(3);
        QVERIFY(vtest::device());
        QVERIFY(vtest::backendLog().first().startsWith(QStringLiteral("open ") + kDevice));
        QCOMPARE(recorder->boxes().size(), 0);
    }

    void faultMessageDuringAJob_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("message");
        QTest::newRow("jam at page 2") << "fail start 2 SANE_STATUS_JAMMED" << 1 << QStringLiteral("自动进稿器卡纸");
        QTest::newRow("empty feeder") << "feeder-pages 0" << 0 << QStringLiteral("自动进稿器无纸");
        QTest::newRow("cover open at page 2") << "fail start 2 SANE_STATUS_COVER_OPEN" << 1 << QStringLiteral("扫描仪盖打开");
        QTest::newRow("paper length at page 2") << "fail start 2 100" << 1 << QStringLiteral("纸张大小错误");
        QTest::newRow("scanner gone at page 3") << "vanish 2 0" << 2 << QStringLiteral("数据通信异常，请重新扫描");
        // Re-opened through the preferences: the job goes on, and nobody is bothered.
        QTest::newRow("scanner back after an io error at page 3") << "fail start 3 SANE_STATUS_IO_ERROR" << 3 << QString();
    }

    void faultMessageDuringAJob()
    {
        QFETCH(QString, script);
        QFETCH(int, pages);
        QFETCH(QString, message);
        vtest::loadScript(script);
        openWindow();
        w->ui->scan_action->trigger();
        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000));
        if (message.isEmpty()) {
            QTRY_COMPARE(w->ui->listWidget->count(), pages);
            QCOMPARE(recorder->boxes().size(), 0);
        } else {
            QVERIFY(recorder->waitForBoxes(1));
            QCOMPARE(recorder->boxes().size(), 1);
            QCOMPARE(recorder->boxes().first().text, message);
            QCOMPARE(recorder->boxes().first().title, QStringLiteral("提示"));
            QTRY_COMPARE(w->ui->listWidget->count(), pages);
        }
        // Every page handed over before the fault is kept: file, row and log line.
        QCOMPARE(pageFiles().size(), pages);
        QCOMPARE(int(userLog().count(QStringLiteral("扫描件："))), pages);
        QTRY_VERIFY(!w->m_scanProgress->isVisible());
    }

    // The save folder becomes unusable while page 2 of a feeder of five is
    // read: page 1 stays, page 2 is reported with the system's reason, and the
    // job ends before a third sheet is fed. Once the folder is back, the next
    // job scans the sheets still in the feeder.
    void pageThatCannotBeSavedEndsTheJob()
    {
        vtest::loadScript(QStringLiteral("feeder-pages 5"));
        const QString real = vtest::env().home + "/real-scans";
        const QString link = vtest::env().home + "/scans";
        const QString blocker = vtest::env().home + "/not-a-folder";
        QVERIFY(QDir().mkpath(real));
        QVERIFY(vtest::writeFile(blocker, "in the way"));
        QVERIFY(QFile::link(real, link));
        openWindow();
        vtest::child<QLineEdit>(w->getsetparam(), "pwd_edit")->setText(link);
        // Right after page 1 is saved, in the saver's thread, before page 2 reaches it.
        const auto swap = connect(w->m_saveImageThread, &CSaveImageThread::scanAPage, w->m_saveImageThread,
                                  [&](int id, QString, bool) {
                                      if (id == 1 && QFile::remove(link))
                                          QFile::link(blocker, link);
                                  }, Qt::DirectConnection);
        w->ui->scan_action->trigger();
        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000));
        disconnect(swap);
        // The job's end, and why page 1, listed once saved, cannot be shown:
        // its folder went away under it.
        QVERIFY(recorder->waitForBoxes(2));
        QCOMPARE(recorder->boxes().size(), 2);
        QString text, unshown;
        for (const auto &box : recorder->boxes())
            (box.text.startsWith(QStringLiteral("扫描已停止")) ? text : unshown) = box.text;
        QVERIFY2(unshown.startsWith(QStringLiteral("图片文件不存在：") + link), qPrintable(unshown));
        QVERIFY2(text.startsWith(QStringLiteral("扫描已停止：1页未保存")), qPrintable(text));
        QVERIFY2(text.contains(link) && text.contains(QString::fromLocal8Bit(strerror(ENOTDIR))), qPrintable(text));
        QTRY_COMPARE(w->ui->listWidget->count(), 1);
        QCOMPARE(QDir(real).entryList(QDir::Files | QDir::Hidden).size(), 1);
        QCOMPARE(pageRows(), 1);
        QCOMPARE(int(userLog().count(QStringLiteral("已保存"))), 1);
        // Sheet 2 was fed and lost with its page; sheet 3 never was.
        QCOMPARE(starts(), 2);
        QCOMPARE(vtest::readFile(blocker), QByteArray("in the way"));

        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(real, link));
        recorder->clear();
        scanFromToolBar(3);
        QCOMPARE(recorder->boxes().size(), 0);
        QCOMPARE(QDir(real).entryList(QDir::Files).size(), 4);
        QCOMPARE(pageRows(), 4);
        QVERIFY(vtest::backendLog().contains(QStringLiteral("start 6 7"))); // sheets 3, 4, 5, then empty
    }

    // The page table has become something else behind the program's back. A
    // click on a page that cannot be read from it says so, naming the file,
    // and the page shown stays; "扫描" is refused before a sheet is fed, in
    // the same words. The file is left exactly as it is, for the user to rescue.
    void pageTableThatCannotBeUsed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("clickSays");   // empty: the click shows the page
        QTest::addColumn<QString>("scanSays");
        QTest::newRow("not a database") << "garbage" << "无法读取页面数据库 %1：文件不是页面数据库"
                                        << "无法读取页面数据库 %1：文件不是页面数据库，扫描未开始";
        QTest::newRow("its table damaged") << "damaged" << "无法读取页面数据库 %1：文件已损坏"
                                           << "无法读取页面数据库 %1：文件已损坏，扫描未开始";
        // Read as ever, but not written: only the scan has to say no.
        QTest::newRow("a file SQLite only reads") << "newer writer" << QString()
                                                  << "无法写入页面数据库 %1：文件只读，扫描未开始";
    }

    void pageTableThatCannotBeUsed()
    {
        QFETCH(QString, kind);
        QFETCH(QString, clickSays);
        QFETCH(QString, scanSays);
        openWindow();
        scanFromToolBar(3);
        QCOMPARE(w->mCurrentItem, 1);
        const QString shownFile = w->mCurrentfile();
        const QString file = GetPageDatabasePath();
        if (kind == QLatin1String("garbage"))
            QVERIFY(vtest::writeFile(file, QByteArray("a letter the user keeps here\n").repeated(300)));
        else if (kind == QLatin1String("damaged"))
            QVERIFY(vtest::damagePageTable());
        else
            QVERIFY(vtest::forbidWritingPageTable());
        const QByteArray before = vtest::readFile(file);

        recorder->clear();
        // The list's click, as its itemClicked reaches the window.
        QListWidgetItem *second = w->ui->listWidget->item(1);
        w->ui->listWidget->setCurrentItem(second);
        w->on_listWidget_itemClicked(second);
        if (clickSays.isEmpty()) {
            QCOMPARE(w->mCurrentItem, 2);
            QCOMPARE(recorder->boxes().size(), 0);
        } else {
            QVERIFY(recorder->waitForBoxes(1));
            QCOMPARE(recorder->boxes().first().title, QStringLiteral("提示"));
            QCOMPARE(recorder->boxes().first().text, clickSays.arg(file));
            QCOMPARE(w->statusBar()->currentMessage(), clickSays.arg(file));
            QCOMPARE(w->mCurrentItem, 1);
            QCOMPARE(w->mCurrentfile(), shownFile);
            QVERIFY(!w->picturebox->image().isNull());
            QVERIFY(w->ui->action_cut->isEnabled());
        }

        recorder->clear();
        vtest::clearBackendLog();
        w->ui->scan_action->trigger();
        QVERIFY(recorder->waitForBoxes(1));
        QCOMPARE(recorder->boxes().first().text, scanSays.arg(file));
        QTRY_VERIFY(!scan_job_busy.load());
        QCOMPARE(starts(), 0);
        QVERIFY(!w->m_scanProgress->isVisible());
        QCOMPARE(w->ui->listWidget->count(), 3);
        QCOMPARE(pageFiles().size(), 3);
        QCOMPARE(vtest::readFile(file), before);
    }

    // Another program holds the page table: the user sees at once that the job
    // is under way, and after a bounded wait is told that the table is in use.
    void pageTableInUse()
    {
        openWindow();
        w->m_scanThread->setPageTableWait(1000);
        vtest::PageTableHolder holder;
        QVERIFY(holder.hold());

        w->ui->scan_action->trigger();
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
        QVERIFY(recorder->waitForBoxes(1, 4000));
        QCOMPARE(recorder->boxes().first().text, QStringLiteral("页面数据库正被其他程序使用，扫描未开始"));
        QTRY_VERIFY(!QGuiApplication::overrideCursor());
        QCOMPARE(starts(), 0);
        QVERIFY(!w->m_scanProgress->isVisible());

        QVERIFY(holder.letGo());
        recorder->clear();
        scanFromToolBar(3);
        QCOMPARE(recorder->boxes().size(), 0);
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // From "扫描" on the job has the scanner, also while its start checks wait
    // for a page table another program holds and the window can still be
    // used: the preferences (both entries), their OK and their preview are
    // refused with a message, and nothing reaches the device. Once the job is
    // over they work again.
    void scannerBelongsToTheJobFromItsStart()
    {
        openWindow();
        w->m_scanThread->setPageTableWait(3000);
        SetParam *prefs = w->getsetparam();
        vtest::child<QComboBox>(prefs, "paper_size")->setCurrentIndex(0); // the preview needs 自定义
        vtest::PageTableHolder holder;
        QVERIFY(holder.hold());
        vtest::clearBackendLog();

        w->ui->scan_action->trigger();
        QVERIFY(scan_job_busy.load());
        const QString busy = QStringLiteral("扫描仪正在扫描，请在扫描结束后再试");
        for (QAction *entry : { w->ui->setting, w->pActionA }) {
            recorder->clear();
            entry->trigger();
            QVERIFY(recorder->waitForBoxes(1));
            QCOMPARE(recorder->boxes().first().title, QStringLiteral("提示"));
            QCOMPARE(recorder->boxes().first().text, busy);
            QVERIFY(!prefs->isVisible());
        }
        recorder->clear();
        QVERIFY(QMetaObject::invokeMethod(prefs, "on_preview_clicked"));
        QVERIFY(recorder->waitForBoxes(1));
        QCOMPARE(recorder->boxes().first().text, busy);
        recorder->clear();
        QVERIFY(QMetaObject::invokeMethod(prefs, "on_sure_clicked"));
        QVERIFY(recorder->waitForBoxes(1));
        QCOMPARE(recorder->boxes().first().text, busy);
        QVERIFY(scan_job_busy.load()); // all of it within the job's start checks
        QCOMPARE(vtest::backendSetLines(), QStringList());
        QCOMPARE(starts(), 0);

        recorder->clear();
        QVERIFY(recorder->waitForBoxes(1, 10000));
        QCOMPARE(recorder->boxes().first().text, QStringLiteral("页面数据库正被其他程序使用，扫描未开始"));
        QTRY_VERIFY(!scan_job_busy.load());
        QCOMPARE(scannerOwner().state(), ScannerUse::Idle);
        QVERIFY(holder.letGo());
        recorder->clear();
        w->ui->setting->trigger();
        QVERIFY(prefs->isVisible());
        vtest::child<QPushButton>(prefs, "sure")->click();
        QVERIFY(!prefs->isVisible());
        QVERIFY(!vtest::backendSetLines().isEmpty());
        QCOMPARE(recorder->boxes().size(), 0);
    }

    // While the preferences' preview reads, a start of a job (the delayed
    // scan's countdown reaches the same command) is refused with a message
    // and starts nothing; after the preview the next job runs.
    void noJobWhilePreviewing()
    {
        vtest::loadScript(QStringLiteral("delay-ms-per-page 1500"));
        openWindow();
        SetParam *prefs = w->getsetparam();
        w->ui->setting->trigger();
        vtest::child<QComboBox>(prefs, "paper_size")->setCurrentIndex(0);
        vtest::child<QTabWidget>(prefs, "tabWidget")->setCurrentIndex(2);
        auto *preview = vtest::child<QPushButton>(prefs, "preview");
        preview->click();
        QVERIFY(!preview->isEnabled());

        w->on_scan_action_triggered();
        QVERIFY(recorder->waitForBoxes(1));
        QCOMPARE(recorder->boxes().first().text, QStringLiteral("扫描仪正在预览，请在预览结束后再试"));
        QVERIFY(!scan_job_busy.load());
        QCOMPARE(scannerOwner().state(), ScannerUse::Previewing);

        QVERIFY(QTest::qWaitFor([preview]() { return preview->isEnabled(); }, 60000));
        QCOMPARE(starts(), 1); // the preview's own
        QCOMPARE(scannerOwner().state(), ScannerUse::Idle);
        vtest::child<QPushButton>(prefs, "cancel")->click();
        QVERIFY(!prefs->isVisible());
        vtest::loadScript(QString());
        recorder->clear();
        scanFromToolBar(3);
        QCOMPARE(recorder->boxes().size(), 0);
    }

    // 平板 chosen in the preferences: one press of "扫描" gives one page, and
    // the next press the next one.
    void flatbedJobIsOnePage()
    {
        openWindow();
        auto *source = vtest::child<QComboBox>(w->getsetparam(), "source");
        const int flatbed = source->findText(QStringLiteral("平板"));
        QVERIFY(flatbed >= 0);
        source->setCurrentIndex(flatbed);
        vtest::child<QPushButton>(w->getsetparam(), "sure")->click();
        vtest::clearBackendLog();
        scanFromToolBar(1);
        QCOMPARE(pageFiles().size(), 1);
        QCOMPARE(pageRows(), 1);
        QCOMPARE(int(userLog().count(QStringLiteral("已保存"))), 1);
        QCOMPARE(starts(), 1);
        QCOMPARE(recorder->boxes().size(), 0);
        scanFromToolBar(1);
        QCOMPARE(pageFiles().size(), 2);
        QCOMPARE(pageRows(), 2);
        QCOMPARE(starts(), 2);
    }

    void cancelFromTheProgressDialog()
    {
        vtest::loadScript(QStringLiteral("delay-ms-per-page 400"));
        openWindow();
        w->ui->scan_action->trigger();
        auto *current = w->m_scanProgress->findChild<QLabel *>("label_3");
        auto *cancel = w->m_scanProgress->findChild<QPushButton *>("pushButton_2");
        QTRY_COMPARE(current->text(), QStringLiteral("2"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(cancel->text(), QStringLiteral("正在取消"));
        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000));
        // The page being read when Cancel came is finished and kept; no other starts.
        QTRY_COMPARE(w->ui->listWidget->count(), 2);
        QCOMPARE(pageFiles().size(), 2);
        QCOMPARE(starts(), 2);
        QTRY_VERIFY(!w->m_scanProgress->isVisible());
        QCOMPARE(recorder->boxes().size(), 0);
        QCOMPARE(cancel->text(), QStringLiteral("取消"));
        QVERIFY(!cancel_scan.load());
    }

    // A close from the window system (the title bar's button, the window
    // manager), delivered as the platform delivers it, while a job runs.
    // During the job's start checks nothing modal is up yet: the window takes
    // the close, keeps it and asks once the job is over. Once the scan progress
    // dialog shows, that application-modal dialog blocks the main window, as
    // designed: the close never reaches the window, and the dialog's Cancel is
    // the way out of the job.
    void closeFromTheWindowSystemDuringAJob_data()
    {
        QTest::addColumn<bool>("progressShown");
        QTest::newRow("during the start checks") << false;
        QTest::newRow("with the scan progress dialog up") << true;
    }

    void closeFromTheWindowSystemDuringAJob()
    {
        QFETCH(bool, progressShown);
        vtest::loadScript(QStringLiteral("delay-ms-per-page 300"));
        openWindow();
        int closesReached = 0;
        EventCounter counter(w, QEvent::Close, &closesReached);
        w->ui->scan_action->trigger();
        QVERIFY(scan_job_busy.load());
        if (progressShown)
            QTRY_VERIFY(w->m_scanProgress->isVisible());
        else
            // The worker's first report cannot reach this thread before the close.
            QVERIFY(!w->m_scanProgress->isVisible());
        recorder->answer(QStringLiteral("不删除"));
        const bool accepted = QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
            w->windowHandle());
        if (progressShown) {
            QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget *>(w->m_scanProgress));
            // Held back before the window: Qt then reports nothing about it.
            QCOMPARE(closesReached, 0);
        } else {
            QCOMPARE(closesReached, 1);
            QVERIFY(!accepted);
        }
        // Pages are still coming: no question, no shut-down under the workers.
        QVERIFY(w->isVisible());
        QVERIFY(w->m_scanThread->isRunning());
        QCOMPARE(recorder->boxes().size(), 0);

        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000));
        QTRY_COMPARE(w->ui->listWidget->count(), 3);
        QCOMPARE(pageFiles().size(), 3);
        if (progressShown) {
            QTRY_VERIFY(!w->m_scanProgress->isVisible());
            QCoreApplication::processEvents();
            QCOMPARE(recorder->boxes().size(), 0);
            QVERIFY(w->isVisible());
            QVERIFY(w->m_scanThread->isRunning());
            return;
        }
        // The close was kept: once the job is over, it is asked for.
        QVERIFY(recorder->waitForBoxes(1));
        QCOMPARE(recorder->boxes().first().text, QStringLiteral("是否删除图片并退出"));
        QTRY_VERIFY(!w->isVisible());
        QCOMPARE(w->ui->listWidget->count(), 3);
        QCOMPARE(pageFiles().size(), 3);
        QVERIFY(w->m_scanThread->isFinished());
    }

    void closeAskedDuringAJobCanStillBeRefused()
    {
        vtest::loadScript(QStringLiteral("delay-ms-per-page 300"));
        openWindow();
        w->ui->scan_action->trigger();
        // In the job's start checks, before its progress dialog blocks the window.
        QVERIFY(!w->m_scanProgress->isVisible());
        QVERIFY(!QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
            w->windowHandle()));
        recorder->answer(QStringLiteral("取消"));
        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000));
        QVERIFY(recorder->waitForBoxes(1));
        QVERIFY(w->isVisible());
        // Answered once: the next job's end asks nothing.
        scanFromToolBar(3);
        QCoreApplication::processEvents();
        QCOMPARE(recorder->boxes().size(), 1);
        QVERIFY(w->isVisible());
    }

    void saveFolderThatCannotBeUsed()
    {
        openWindow();
        QVERIFY(vtest::writeFile(vtest::env().home + "/blocked", "a file"));
        auto *folder = w->getsetparam()->findChild<QLineEdit *>("pwd_edit");
        QVERIFY(folder);
        folder->setText(vtest::env().home + "/blocked");
        w->ui->scan_action->trigger();
        QVERIFY(recorder->waitForBoxes(1));
        QCOMPARE(recorder->boxes().first().text,
                 QStringLiteral("无效路径或没有写入权限，请重新选择文件保存路径"));
        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 10000));
        QCOMPARE(starts(), 0);
        QVERIFY(!w->m_scanProgress->isVisible());

        folder->setText(saveFolder());
        scanFromToolBar(3);
        QCOMPARE(pageFiles().size(), 3);
    }

    // The page table's folder is a file: "扫描" says so, naming the folder,
    // and feeds no sheet; once the folder can be made the job runs.
    void pageFolderThatCannotBeUsed()
    {
        openWindow();
        const QString pageFolder = vtest::env().home + "/scan-image";
        QVERIFY(QDir(pageFolder).removeRecursively());
        QVERIFY(vtest::writeFile(pageFolder, "a file"));
        w->ui->scan_action->trigger();
        QVERIFY(recorder->waitForBoxes(1));
        QCOMPARE(recorder->boxes().first().title, QStringLiteral("提示"));
        QCOMPARE(recorder->boxes().first().text,
                 QStringLiteral("无法写入页面数据库文件夹：%1，扫描未开始").arg(pageFolder));
        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 10000));
        QCOMPARE(starts(), 0);
        QVERIFY(!w->m_scanProgress->isVisible());

        QVERIFY(QFile::remove(pageFolder));
        recorder->clear();
        scanFromToolBar(3);
        QCOMPARE(pageRows(), 3);
    }

    void dragMode()
    {
        openWindow();
        w->picturebox->setRipewhiteEnable(RIPEWHITE);
        w->ui->action_2->trigger();
        QVERIFY(w->ui->action_2->isChecked());
        QCOMPARE(w->m_scrollArea->cursor().shape(), Qt::OpenHandCursor);
        QVERIFY(w->m_scrollArea->mouseMoveEnable());
        QCOMPARE(w->picturebox->imageOption(), NONEOPT);

        w->picturebox->setRipewhiteEnable(IMAGECUT);
        w->ui->action_2->trigger();
        QCOMPARE(w->m_scrollArea->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!w->m_scrollArea->mouseMoveEnable());
        QCOMPARE(w->picturebox->imageOption(), NONEOPT);
    }

    void aboutIsNotModal()
    {
        openWindow();
        w->ui->about->trigger();
        QTRY_VERIFY(w->mAbout->isVisible());
        QCOMPARE(w->mAbout->windowModality(), Qt::NonModal);
        w->mAbout->hide();
    }

    void quitAsksFirst()
    {
        openWindow();
        recorder->answer(QStringLiteral("&No"));
        w->pQuit->trigger();
        QVERIFY(recorder->waitForBoxes(1));
        QCOMPARE(recorder->boxes().first().text, QStringLiteral("是否确认关闭"));
        QVERIFY(w->isVisible());
    }

    // The program ends while the privileged copy of a new scanner address
    // still waits for the password: the copy is ended and velmora_mfp.conf
    // goes back to what /etc/sane.d and the stored settings keep, whether
    // the user chose "退出" or the window simply ends with the program.
    void programEndsWhileTheBackendCopyWaits_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("退出") << true;
        QTest::newRow("window ends with the program") << false;
    }
    void programEndsWhileTheBackendCopyWaits()
    {
        QFETCH(bool, quit);
        const QString pidFile = vtest::env().root + QStringLiteral("/copy-pid");
        QFile::remove(pidFile);
        const QString program = vtest::env().root + QStringLiteral("/asking-copy.sh");
        QVERIFY(vtest::writeFile(program, "#!/bin/sh\necho $$ > '" + pidFile.toLocal8Bit() + "'\nexec sleep 30\n"));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("VELMORA_PRIVILEGED_COPY", program.toLocal8Bit());
        const QString conf = vtest::env().configDir + QStringLiteral("/velmora_mfp.conf");
        const QByteArray before("# velmora_mfp\ntcp RDX-40xx 9102\nusb\n");
        QVERIFY(vtest::writeFile(conf, before));

        openWindow();
        SetParam *prefs = w->getsetparam();
        prefs->show();
        vtest::child<QRadioButton>(prefs, "IP_set")->click();
        vtest::child<QLineEdit>(prefs, "printerAddressLineEdit")->setText(QStringLiteral("10.0.0.7"));
        vtest::child<QPushButton>(prefs, "sure")->click();
        QVERIFY(prefs->isApplyingConnection());
        QTRY_VERIFY_WITH_TIMEOUT(!vtest::readFile(pidFile).trimmed().isEmpty(), 10000);
        const pid_t copy = pid_t(vtest::readFile(pidFile).trimmed().toInt());
        QVERIFY(copy > 0);
        QCOMPARE(vtest::readFile(conf), QByteArray("# velmora_mfp\ntcp 10.0.0.7 9102\nusb\n"));

        if (quit) {
            recorder->answer(QStringLiteral("&Yes"));
            w->pQuit->trigger();
            QVERIFY(!w->isVisible());
        } else {
            // As the program's end leaves it: the window goes with the selection dialog.
            vtest::stopWindowWorkers();
            delete w;
            w = nullptr;
            if (const SANE_Handle open = scannerOwner().device(ScannerUse::Idle)) {
                sane_close(open);
                scannerOwner().setDevice(ScannerUse::Idle, nullptr);
            }
            sane_exit();
        }
        QCOMPARE(vtest::readFile(conf), before);
        QCOMPARE(QDir(vtest::env().configDir).entryList({ QStringLiteral("*velmora_mfp*") }, QDir::Files | QDir::Hidden),
                 QStringList{ QStringLiteral("velmora_mfp.conf") });
        QCOMPARE(::kill(copy, 0), -1);
        QCOMPARE(errno, ESRCH);
        QCOMPARE(vtest::storedSetting(kModel, "connect_mode"), QStringLiteral("0"));
        for (const vtest::ModalBoxRecorder::Box &box : recorder->boxes())
            QVERIFY2(box.text != QStringLiteral("请重启扫描软件"), qPrintable(box.text));
        qunsetenv("VELMORA_PRIVILEGED_COPY");
    }

    void closeTable_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("answer");    // button text, or "Escape" / "Enter"
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("removed");      // page files, table and cache gone

        QTest::newRow("empty, yes") << 0 << "&Yes" << true << false;
        QTest::newRow("empty, no") << 0 << "&No" << false << false;
        QTest::newRow("empty, escape") << 0 << "Escape" << false << false;
        QTest::newRow("three pages, 删除") << 3 << "删除" << true << true;
        QTest::newRow("three pages, 不删除") << 3 << "不删除" << true << false;
        QTest::newRow("three pages, 取消") << 3 << "取消" << false << false;
        QTest::newRow("three pages, escape") << 3 << "Escape" << false << false;
        QTest::newRow("three pages, enter") << 3 << "Enter" << true << false;
    }

    void closeTable()
    {
        QFETCH(int, pages);
        QFETCH(QString, answer);
        QFETCH(bool, closes);
        QFETCH(bool, removed);

        openWindow();
        if (pages > 0)
            scanFromToolBar(pages);
        const QStringList filesBefore = pageFiles();
        const QString db = vtest::env().home + "/scan-image/scanimage.db";
        const int logLinesBefore = int(userLog().count(QLatin1Char('\n')));
        CScanThread *scanWorker = w->m_scanThread;
        QThread *saveWorker = w->m_saveImageThread;

        QStringList seen;
        const bool byKey = answer == QLatin1String("Escape") || answer == QLatin1String("Enter");
        if (byKey) {
            // The key alone decides: no recorder may press a button first.
            delete recorder;
            recorder = nullptr;
            pressInNextBox(answer == QLatin1String("Escape") ? Qt::Key_Escape : Qt::Key_Return, &seen);
        } else {
            recorder->answer(answer);
        }
        const bool closed = w->close();
        if (byKey) {
            recorder = new vtest::ModalBoxRecorder;
        } else {
            QVERIFY(recorder->waitForBoxes(1));
            const auto box = recorder->boxes().last();
            seen << box.title << box.text << box.buttons;
            QCOMPARE(box.pressed, answer);
        }

        QCOMPARE(closed, closes);
        QCOMPARE(w->isVisible(), !closes);
        QVERIFY(seen.size() >= 2);
        QCOMPARE(seen.at(0), QStringLiteral("关闭提示"));
        if (pages > 0) {
            QCOMPARE(seen.at(1), QStringLiteral("是否删除图片并退出"));
            QCOMPARE(seen.mid(2), (QStringList{ "删除", "不删除", "取消" }));
        } else {
            QCOMPARE(seen.at(1), QStringLiteral("是否确认关闭"));
            QCOMPARE(seen.size(), 4);
        }

        const QString newLog = userLog().section(QLatin1Char('\n'), logLinesBefore);
        if (removed) {
            QCOMPARE(pageFiles(), QStringList());
            QVERIFY(!QFile::exists(db));
            QCOMPARE(int(newLog.count(QStringLiteral("删除扫描件："))), pages);
            QStringList deleted;
            for (const QString &line : newLog.split(QLatin1Char('\n'))) {
                const int at = line.indexOf(QStringLiteral("删除扫描件："));
                if (at >= 0)
                    deleted << QDir::cleanPath(line.mid(at + 6));
            }
            deleted.sort();
            QStringList expected;
            for (const QString &f : filesBefore)
                expected << saveFolder() + "/" + f;
            QCOMPARE(deleted, expected);
            QCOMPARE(int(newLog.count(QStringLiteral("缓存已清除"))), 1);
            QVERIFY(newLog.indexOf(QStringLiteral("缓存已清除")) > newLog.lastIndexOf(QStringLiteral("删除扫描件：")));
        } else {
            QCOMPARE(pageFiles(), filesBefore);
            QCOMPARE(QFile::exists(db), pages > 0);
            QCOMPARE(newLog, QString());
        }

        if (closes) {
            // Shut down: the workers have left their loops, the scanner is closed.
            QVERIFY(scanWorker->isFinished());
            QVERIFY(saveWorker->isFinished());
            QVERIFY(!vtest::device());
            QVERIFY(vtest::backendLog().contains(QStringLiteral("close")));
            // No job can start any more.
            w->on_scan_action_triggered();
            QVERIFY(!scan_job_busy.load());
        } else {
            QVERIFY(scanWorker->isRunning());
            QVERIFY(saveWorker->isRunning());
            QVERIFY(vtest::device());
            // Still a working window: the next job runs.
            scanFromToolBar(3);
            QCOMPARE(pageFiles().size(), pages + 3);
        }
    }

    void closeWhenThePagesCannotBeCleared()
    {
        openWindow();
        scanFromToolBar(3);
        const QStringList filesBefore = pageFiles();
        const int logLinesBefore = int(userLog().count(QLatin1Char('\n')));
        // A folder where the page database should be cannot be removed as a file.
        const QString db = vtest::env().home + "/scan-image/scanimage.db";
        QVERIFY(QFile::remove(db));
        QVERIFY(QDir().mkpath(db + "/keep"));

        recorder->answer(QStringLiteral("删除"));
        QVERIFY(!w->close());
        QVERIFY(recorder->waitForBoxes(2));
        QCOMPARE(recorder->boxes().at(1).title, QStringLiteral("错误"));
        QCOMPARE(recorder->boxes().at(1).text, QStringLiteral("清空图片失败，图片未删除"));
        // Nothing was deleted, so the log says nothing was, and the program goes on.
        QVERIFY(w->isVisible());
        QCOMPARE(pageFiles(), filesBefore);
        QCOMPARE(userLog().section(QLatin1Char('\n'), logLinesBefore), QString());
        QVERIFY(w->m_scanThread->isRunning());
        QVERIFY(w->m_saveImageThread->isRunning());
        QVERIFY(vtest::device());
        QVERIFY(!vtest::backendLog().contains(QStringLiteral("close")));
    }
};

VELMORA_TEST_MAIN(TestScanCommands)
#include "tst_scancommands.moc"
