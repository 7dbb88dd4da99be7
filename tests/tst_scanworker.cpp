// The scan worker and the page saver together, on the real libsane with the
// simulated scanner and no main window: every scripted fault of a feeder job,
// what reaches the save folder, the page table and the user log, which report
// the job makes, and that the next job runs. Also the frame reader on its own
// (short frames, frames of unknown length) and the frame conversions.

#include "harness.h"
#include "scanfixtures.h"

#include "scanframe.h"
#include "scannerowner.h"
#include "scansource.h"
#include "scanstatus.h"
#include "userlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>

#include <sane/sane.h>

#include <unistd.h>

Q_DECLARE_METATYPE(vtest::PageTableHolder::Lock)

namespace {

// Small pages keep the suite quick: 100 dpi, and the mode and source the case asks for.
bool programDevice(SANE_Handle h, const char *mode = "Color", SANE_Word dpi = 100, const char *source = "Automatic")
{
    const int modeIndex = vtest::optionIndex(h, "mode");
    const int resIndex = vtest::optionIndex(h, "resolution");
    const int sourceIndex = vtest::optionIndex(h, "source");
    if (modeIndex < 0 || resIndex < 0 || sourceIndex < 0)
        return false;
    QByteArray m(mode);
    m.resize(64, '\0');
    QByteArray src(source);
    src.resize(64, '\0');
    return sane_control_option(h, modeIndex, SANE_ACTION_SET_VALUE, m.data(), nullptr) == SANE_STATUS_GOOD
        && sane_control_option(h, resIndex, SANE_ACTION_SET_VALUE, &dpi, nullptr) == SANE_STATUS_GOOD
        && sane_control_option(h, sourceIndex, SANE_ACTION_SET_VALUE, src.data(), nullptr) == SANE_STATUS_GOOD;
}

int savedLogLines()
{
    const QString log = QString::fromUtf8(vtest::readFile(vtest::env().configDir + "/USR_LOG.txt"));
    return int(log.count(QStringLiteral("扫描件：")));
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Records a worker's signal in the GUI thread, where the test reads it: the
// call arrives queued, like the calls of the windows the signal is meant for.
class GuiSpy : public QObject
{
public:
    template <typename Sender, typename... Args>
    GuiSpy(Sender *sender, void (Sender::*signal)(Args...))
    {
        connect(sender, signal, this, [this](Args... args) {
            m_calls.append(QVariantList{ QVariant::fromValue(args)... });
        });
    }
    int count() const { return int(m_calls.size()); }
    QVariantList at(int i) const { return m_calls.at(i); }
    void clear() { m_calls.clear(); }
    bool waitFor(int calls, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&]() { return count() >= calls; }, timeoutMs);
    }
    QList<QVariantList>::const_iterator begin() const { return m_calls.cbegin(); }
    QList<QVariantList>::const_iterator end() const { return m_calls.cend(); }

private:
    QList<QVariantList> m_calls;
};

QList<int> ints(const GuiSpy &spy, int arg = 0)
{
    QList<int> out;
    for (const auto &call : spy)
        out << call.at(arg).toInt();
    return out;
}

// The feeder frame of page `number` of a fresh script, read whole: the
// reference that short and unknown-length frames are compared against.
QByteArray fullFrame(const SANE_Parameters &announced, int number);

} // namespace

class TestScanWorker : public QObject, public vtest::ScanWorkers
{
    Q_OBJECT

    enum class Answer { Open, Refuse, Silent, Slow };
    Answer answer = Answer::Open;
    int slowAnswerMs = 0;
    QList<QByteArray> reopenRequests;
    QList<ScannerUse> reopenAnsweredIn;   // who had the scanner when each request was answered

    QString saveFolder;
    QHash<QString, GuiSpy *> statusSpies;
    GuiSpy *scanNum = nullptr;
    GuiSpy *progress = nullptr;
    GuiSpy *testProgress = nullptr;
    GuiSpy *delayScan = nullptr;
    GuiSpy *invalidPath = nullptr;
    GuiSpy *pagesSaved = nullptr;

    // A job refused before its first sheet: no progress, no page, and the
    // scanner never started.
    void verifyRefusedBeforeTheFirstSheet() const
    {
        QCOMPARE(testProgress->count(), 0);
        QCOMPARE(scanNum->count(), 0);
        QCOMPARE(vtest::backendLog().filter(QRegularExpression("^start ")).size(), 0);
        QCOMPARE(filesIn(saveFolder).size(), 0);
        QCOMPARE(pagesSaved->count(), 0);
    }

    QStringList emittedStatus() const
    {
        QStringList out;
        for (auto it = statusSpies.cbegin(); it != statusSpies.cend(); ++it)
            for (int i = 0; i < it.value()->count(); ++i)
                out << it.key();
        out.sort();
        return out;
    }

    void openDevice(const char *mode = "Color", const char *source = "Automatic")
    {
        if (!vtest::device())
            QCOMPARE(vtest::openDevice(vtest::kScannerName), SANE_STATUS_GOOD);
        QVERIFY(programDevice(vtest::device(), mode, 100, source));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(makeWorkers());
        scan->setReopenTimeout(2000);
        // What the preferences do when the worker asks for the scanner again.
        connect(scan, &CScanThread::mopendevice, this, [this](const char *name, QString model) {
            QCOMPARE(model, QString::fromLatin1(vtest::kScannerModel));
            reopenRequests << QByteArray(name);
            reopenAnsweredIn << scannerOwner().state();
            switch (answer) {
            case Answer::Silent:
                return;
            case Answer::Refuse:
                scannerOwner().setDevice(scannerOwner().state(), nullptr);
                break;
            case Answer::Slow:
                QThread::msleep(ulong(slowAnswerMs)); // a GUI thread held up past the worker's patience
                Q_FALLTHROUGH();
            case Answer::Open: {
                // As the preferences answer: only for the hand-shake that lent
                // the scanner, or for an idle one.
                const ScannerUse use = scannerOwner().state();
                if (use != ScannerUse::Reopening && use != ScannerUse::Idle)
                    break;
                SANE_Handle opened = nullptr;
                if (sane_open(name, &opened) != SANE_STATUS_GOOD)
                    opened = nullptr;
                else
                    programDevice(opened);
                if (!scannerOwner().setDevice(use, opened) && opened)
                    sane_close(opened);
                break;
            }
            }
            reopendev = true;
        });
        startWorkers();
    }

    void cleanupTestCase()
    {
        QVERIFY(endWorkers());
    }

    void init()
    {
        vtest::resetUserFiles();
        saveFolder = vtest::env().home + "/velmora-scan-image";
        answer = Answer::Open;
        reopenRequests.clear();
        reopenAnsweredIn.clear();
        cancel_scan = false;
        statusSpies.insert("sane_status_unsupported", new GuiSpy(scan, &CScanThread::sane_status_unsupported));
        statusSpies.insert("sane_status_cancelled", new GuiSpy(scan, &CScanThread::sane_status_cancelled));
        statusSpies.insert("sane_status_device_busy", new GuiSpy(scan, &CScanThread::sane_status_device_busy));
        statusSpies.insert("sane_status_inval", new GuiSpy(scan, &CScanThread::sane_status_inval));
        statusSpies.insert("sane_status_eof", new GuiSpy(scan, &CScanThread::sane_status_eof));
        statusSpies.insert("sane_status_jammed", new GuiSpy(scan, &CScanThread::sane_status_jammed));
        statusSpies.insert("sane_status_no_docs", new GuiSpy(scan, &CScanThread::sane_status_no_docs));
        statusSpies.insert("sane_status_cover_open", new GuiSpy(scan, &CScanThread::sane_status_cover_open));
        statusSpies.insert("sane_status_io_error", new GuiSpy(scan, &CScanThread::sane_status_io_error));
        statusSpies.insert("sane_status_no_mem", new GuiSpy(scan, &CScanThread::sane_status_no_mem));
        statusSpies.insert("sane_status_access_denied", new GuiSpy(scan, &CScanThread::sane_status_access_denied));
        statusSpies.insert("sane_status_length_detection", new GuiSpy(scan, &CScanThread::sane_status_length_detection));
        statusSpies.insert("sane_status_unknowen_error", new GuiSpy(scan, &CScanThread::sane_status_unknowen_error));
        statusSpies.insert("sign_page_table_failed", new GuiSpy(scan, &CScanThread::sign_page_table_failed));
        scanNum = new GuiSpy(scan, &CScanThread::sign_scanNum);
        progress = new GuiSpy(scan, &CScanThread::sign_scanProgress);
        testProgress = new GuiSpy(scan, &CScanThread::test_progress);
        delayScan = new GuiSpy(scan, &CScanThread::sign_delayScan);
        invalidPath = new GuiSpy(scan, &CScanThread::sign_invalid_path);
        pagesSaved = new GuiSpy(saver, &CSaveImageThread::scanAPage);
    }

    void cleanup()
    {
        // First, whatever the case's checks did: its job must not run into the next case.
        const bool settled = settleJob();
        qDeleteAll(statusSpies);
        statusSpies.clear();
        delete scanNum;
        delete progress;
        delete testProgress;
        delete delayScan;
        delete invalidPath;
        delete pagesSaved;
        cancel_scan = false;
        // A scanner a case left with a job of its own making goes back.
        scannerOwner().give(ScannerUse::Scanning);
        QVERIFY2(settled, "the case left its job running");
    }

    void feederJob_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("cancelAtPage");     // Cancel pressed while this page is read (0: never);
                                                   // -N: once page N is saved, while the next start runs
        QTest::addColumn<int>("answerMode");       // how the re-open is answered
        QTest::addColumn<QList<int>>("scanNums");  // sign_scanNum, in order
        QTest::addColumn<QStringList>("reports");  // status signals, sorted
        QTest::addColumn<int>("delayed");          // sign_delayScan: -1 none, 0 false, 1 true
        QTest::addColumn<bool>("deviceAfter");     // an open device for the next job
        QTest::addColumn<int>("reopens");          // mopendevice requests
        QTest::addColumn<QByteArray>("source");    // the device's "source" for both jobs

        const int open = int(Answer::Open);
        QTest::newRow("feeder of three, no docs on the fourth")
            << "" << 0 << open << QList<int>{ 1, 2, 3 } << QStringList() << 0 << true << 0 << QByteArray("Automatic");
        QTest::newRow("empty feeder on the first page")
            << "feeder-pages 0" << 0 << open << QList<int>{} << QStringList{ "sane_status_no_docs" } << 0 << true << 0 << QByteArray("Automatic");
        QTest::newRow("jam at the start of page 2")
            << "fail start 2 SANE_STATUS_JAMMED" << 0 << open << QList<int>{ 1 }
            << QStringList{ "sane_status_jammed" } << 0 << true << 0 << QByteArray("Automatic");
        QTest::newRow("jam while page 2 is read")
            << "fail read 2 20000 SANE_STATUS_JAMMED" << 0 << open << QList<int>{ 1 }
            << QStringList{ "sane_status_jammed" } << 0 << true << 0 << QByteArray("Automatic");
        QTest::newRow("cover opened at page 3")
            << "fail start 3 SANE_STATUS_COVER_OPEN" << 0 << open << QList<int>{ 1, 2 }
            << QStringList{ "sane_status_cover_open" } << 0 << true << 0 << QByteArray("Automatic");
        QTest::newRow("paper length at page 2")
            << "fail start 2 100" << 0 << open << QList<int>{ 1 }
            << QStringList{ "sane_status_length_detection" } << 0 << true << 0 << QByteArray("Automatic");
        QTest::newRow("paper length while page 2 is read")
            << "fail read 2 20000 100" << 0 << open << QList<int>{ 1 }
            << QStringList{ "sane_status_length_detection" } << 0 << true << 0 << QByteArray("Automatic");
        QTest::newRow("no docs from a read is an unknown error")
            << "fail read 1 100 SANE_STATUS_NO_DOCS" << 0 << open << QList<int>{}
            << QStringList{ "sane_status_unknowen_error" } << 0 << true << 0 << QByteArray("Automatic");
        // The pages after a re-open are numbered from 1 again; the two before it stay saved.
        QTest::newRow("io error at page 3, scanner back")
            << "fail start 3 SANE_STATUS_IO_ERROR" << 0 << open << QList<int>{ 1, 2, 1 }
            << QStringList() << 0 << true << 1 << QByteArray("Automatic");
        QTest::newRow("io error at page 1, scanner back")
            << "fail start 1 SANE_STATUS_IO_ERROR" << 0 << open << QList<int>{ 1, 2, 3 }
            << QStringList() << 0 << true << 1 << QByteArray("Automatic");
        QTest::newRow("io error after the last page, scanner back")
            << "fail start 4 SANE_STATUS_IO_ERROR" << 0 << open << QList<int>{ 1, 2, 3 }
            << QStringList() << 0 << true << 1 << QByteArray("Automatic");
        QTest::newRow("io error at page 3, scanner gone")
            << "vanish 2 0" << 0 << open << QList<int>{ 1, 2 }
            << QStringList{ "sane_status_io_error" } << 0 << false << 0 << QByteArray("Automatic");
        QTest::newRow("io error at page 3, open refused")
            << "fail start 3 SANE_STATUS_IO_ERROR" << 0 << int(Answer::Refuse) << QList<int>{ 1, 2 }
            << QStringList{ "sane_status_io_error" } << 0 << false << 1 << QByteArray("Automatic");
        QTest::newRow("io error at page 3, no answer")
            << "fail start 3 SANE_STATUS_IO_ERROR" << 0 << int(Answer::Silent) << QList<int>{ 1, 2 }
            << QStringList{ "sane_status_io_error" } << 0 << false << 1 << QByteArray("Automatic");
        QTest::newRow("io error again right after the re-open")
            << "fail start 3 SANE_STATUS_IO_ERROR\nfail start 4 SANE_STATUS_IO_ERROR" << 0 << open
            << QList<int>{ 1, 2 } << QStringList{ "sane_status_io_error" } << 0 << false << 1 << QByteArray("Automatic");
        QTest::newRow("io error while page 2 is read")
            << "fail read 2 20000 SANE_STATUS_IO_ERROR" << 0 << open << QList<int>{ 1 }
            << QStringList{ "sane_status_io_error" } << 0 << false << 0 << QByteArray("Automatic");
        QTest::newRow("cancel while page 2 is read")
            << "delay-ms-per-page 400" << 2 << open << QList<int>{ 1, 2 } << QStringList() << -1 << true << 0 << QByteArray("Automatic");
        // A flatbed never runs out of pages: its job ends after one, as a normal end.
        QTest::newRow("flatbed: one page")
            << "" << 0 << open << QList<int>{ 1 } << QStringList() << 0 << true << 0 << QByteArray("Flatbed");
        // The cancel is seen only when the start returns: the job ends like a
        // normal one, and a repeat scan hears that it was cancelled.
        QTest::newRow("cancel while the start of page 2 runs")
            << "slow-start 2 1000" << -1 << open << QList<int>{ 1 } << QStringList() << 1 << true << 0
            << QByteArray("Automatic");
    }

    void feederJob()
    {
        QFETCH(QString, script);
        QFETCH(int, cancelAtPage);
        QFETCH(int, answerMode);
        QFETCH(QList<int>, scanNums);
        QFETCH(QStringList, reports);
        QFETCH(int, delayed);
        QFETCH(bool, deviceAfter);
        QFETCH(int, reopens);
        QFETCH(QByteArray, source);

        vtest::loadScript(script);
        openDevice("Color", source.constData());
        answer = Answer(answerMode);
        configureJob(saveFolder);
        QMetaObject::Connection cancelOnPage;
        if (cancelAtPage > 0) {
            // The user's click, queued to the GUI thread like a real one.
            cancelOnPage = connect(scan, &CScanThread::sign_scanProgress, this, [cancelAtPage](int page, int) {
                if (page == cancelAtPage)
                    cancel_scan = true;
            });
        }
        // -N: the worker is in the start after page N when the backend has
        // logged that start (a slow start logs before it answers); the click
        // comes during it.
        QTimer startWatch;
        if (cancelAtPage < 0) {
            startWatch.setInterval(5);
            connect(&startWatch, &QTimer::timeout, this, [&startWatch, cancelAtPage]() {
                if (vtest::backendLog().filter(QRegularExpression(QStringLiteral("^start \\d"))).size() > -cancelAtPage) {
                    cancel_scan = true;
                    startWatch.stop();
                }
            });
            startWatch.start();
        }
        QVERIFY(runJob());
        disconnect(cancelOnPage);
        const int pages = int(scanNums.size());

        QCOMPARE(ints(*scanNum), scanNums);
        // Each page handed over was announced under the same number when it started.
        QCOMPARE(ints(*progress).mid(0, scanNums.size()), scanNums);
        for (const auto &call : *progress)
            QCOMPARE(call.at(1).toInt(), 1);
        QCOMPARE(emittedStatus(), reports);
        QCOMPARE(invalidPath->count(), 0);
        QCOMPARE(testProgress->count(), 2);
        QCOMPARE(testProgress->at(0).at(0).toBool(), true);
        QCOMPARE(testProgress->at(1).at(0).toBool(), false);
        if (delayed < 0) {
            QCOMPARE(delayScan->count(), 0);
        } else {
            QCOMPARE(delayScan->count(), 1);
            QCOMPARE(delayScan->at(0).at(0).toBool(), delayed == 1);
        }
        QCOMPARE(reopenRequests.size(), reopens);
        for (const QByteArray &name : std::as_const(reopenRequests))
            QCOMPARE(name, QByteArray(vtest::kScannerName));
        // The job lent the handle to each answer, and has it back when it ends.
        QCOMPARE(reopenAnsweredIn, QList<ScannerUse>(reopens, ScannerUse::Reopening));
        QCOMPARE(scannerOwner().state(), ScannerUse::Idle);
        QCOMPARE(vtest::device() != nullptr, deviceAfter);
        QVERIFY(!cancel_scan.load());

        // Every page handed over is on disk, in the table and in the log, once.
        QTRY_COMPARE(pagesSaved->count(), pages);
        const QStringList files = filesIn(saveFolder);
        QCOMPARE(files.size(), pages);
        const QList<PageRow> rows = vtest::readPageTable();
        QCOMPARE(rows.size(), pages);
        for (int i = 0; i < pages; ++i) {
            QCOMPARE(rows.at(i).id, i + 1);
            QCOMPARE(QFileInfo(rows.at(i).filename).fileName(), files.at(i));
            QCOMPARE(rows.at(i).type, QStringLiteral("jpg"));
            const QImage image(rows.at(i).filename);
            QVERIFY2(!image.isNull(), qPrintable(rows.at(i).filename));
            QCOMPARE(pagesSaved->at(i).at(0).toInt(), i + 1);
            QCOMPARE(pagesSaved->at(i).at(2).toBool(), i == 0);
        }
        QCOMPARE(savedLogLines(), pages);

        const QStringList log = vtest::backendLog();
        if (cancelAtPage > 0) {
            // The page being read was finished and saved; no further page was started.
            QVERIFY(log.contains(QStringLiteral("start %1 0").arg(cancelAtPage)));
            QVERIFY(!log.filter(QRegularExpression(QStringLiteral("^start %1 ").arg(cancelAtPage + 1))).size());
        }
        if (cancelAtPage < 0) {
            // The start that the cancel met was answered and cancelled, nothing after it.
            const int cancelledStart = 1 - cancelAtPage;
            QVERIFY(log.contains(QStringLiteral("start %1 0").arg(cancelledStart)));
            QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^read %1 \\d+ 5$").arg(cancelledStart))).size(), 0);
            QVERIFY(!log.filter(QRegularExpression(QStringLiteral("^start %1 ").arg(cancelledStart + 1))).size());
        }
        if (source == "Flatbed") {
            // One start, its page, and the end: no second page of the same bed.
            QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^start "))).size(), 1);
            QVERIFY(log.last().startsWith(QLatin1String("cancel")));
        }
        if (reports == QStringList{ "sane_status_length_detection" })
            QVERIFY2(!log.last().startsWith(QLatin1String("cancel")), "the paper-length fault is not cancelled");

        // Whatever happened, the next job runs normally, with pages counted from 1.
        vtest::loadScript(QString());
        if (!vtest::device()) {
            // As the scan command does at a job start, in the GUI thread.
            answer = Answer::Open;
            reopenRequests.clear();
            QVERIFY(scan->scan_reopendevice());
            QVERIFY(vtest::device());
            QCOMPARE(reopenRequests.size(), 1);
        }
        scanNum->clear();
        progress->clear();
        delayScan->clear();
        QVERIFY(programDevice(vtest::device(), "Color", 100, source.constData()));
        scan->setDevice(vtest::device());
        QVERIFY(runJob());
        const QList<int> nextPages = source == "Flatbed" ? QList<int>{ 1 } : QList<int>{ 1, 2, 3 };
        QCOMPARE(ints(*scanNum), nextPages);
        QCOMPARE(ints(*progress), nextPages);
        QCOMPARE(delayScan->count(), 1);
        QCOMPARE(delayScan->at(0).at(0).toBool(), false);
        QCOMPARE(filesIn(saveFolder).size(), pages + nextPages.size());
        QCOMPARE(vtest::readPageTable().size(), pages + nextPages.size());
    }

    void unusableSaveFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("a file where the folder should be") << QStringLiteral("blocked");
        QTest::newRow("missing parent") << QStringLiteral("missing/scans");
        QTest::newRow("empty setting") << QString();
    }

    void unusableSaveFolder()
    {
        QFETCH(QString, folder);
        vtest::loadScript(QString());
        openDevice();
        QVERIFY(vtest::writeFile(vtest::env().home + "/blocked", "not a folder"));
        configureJob(folder.isEmpty() ? folder : vtest::env().home + "/" + folder);
        QVERIFY(runJob());
        QCOMPARE(invalidPath->count(), 1);
        QCOMPARE(testProgress->count(), 0);
        QCOMPARE(delayScan->count(), 0);
        QCOMPARE(scanNum->count(), 0);
        QVERIFY(!vtest::backendLog().filter(QRegularExpression("^start ")).size());
        QCOMPARE(vtest::readPageTable().size(), 0);
        QCOMPARE(vtest::readFile(vtest::env().home + "/blocked"), QByteArray("not a folder"));

        // The worker waits for the next job, which runs.
        configureJob(saveFolder);
        QVERIFY(runJob());
        QCOMPARE(ints(*scanNum), (QList<int>{ 1, 2, 3 }));
        QCOMPARE(filesIn(saveFolder).size(), 3);
    }

    // The page table's folder cannot be written: the job is refused before a
    // sheet is fed, naming the folder, and the next job runs once it can be.
    void unusablePageFolder_data()
    {
        QTest::addColumn<QString>("home");   // relative to the test's HOME
        QTest::addColumn<bool>("fileInTheWay");
        QTest::newRow("a file where the folder should be") << QString() << true;
        QTest::newRow("a home whose parent is missing") << QStringLiteral("missing/home") << false;
    }

    void unusablePageFolder()
    {
        QFETCH(QString, home);
        QFETCH(bool, fileInTheWay);
        vtest::loadScript(QString());
        openDevice();
        const QByteArray realHome = qgetenv("HOME");
        const QString jobHome = home.isEmpty() ? vtest::env().home : vtest::env().home + "/" + home;
        const QString pageFolder = jobHome + "/scan-image";
        QVERIFY(QDir(vtest::env().home + "/scan-image").removeRecursively());
        if (fileInTheWay)
            QVERIFY(vtest::writeFile(pageFolder, "not a folder"));
        GuiSpy folderRefused(scan, &CScanThread::sign_page_folder_unusable);
        qputenv("HOME", QFile::encodeName(jobHome));
        configureJob(saveFolder);
        const bool ran = runJob();
        qputenv("HOME", realHome);
        QVERIFY(ran);
        QVERIFY(folderRefused.waitFor(1));
        QCOMPARE(folderRefused.at(0).at(0).toString(), pageFolder);
        QCOMPARE(statusSpies.value("sign_page_table_failed")->count(), 0);
        QCOMPARE(testProgress->count(), 0);
        QCOMPARE(scanNum->count(), 0);
        QCOMPARE(vtest::backendLog().filter(QRegularExpression("^start ")).size(), 0);
        QCOMPARE(filesIn(saveFolder).size(), 0);
        QCOMPARE(QFileInfo::exists(pageFolder + "/scanimage.db"), false);
        if (fileInTheWay) {
            QCOMPARE(vtest::readFile(pageFolder), QByteArray("not a folder"));
            QVERIFY(QFile::remove(pageFolder));
        }

        QVERIFY(runJob());
        QCOMPARE(ints(*scanNum), (QList<int>{ 1, 2, 3 }));
        QCOMPARE(vtest::readPageTable().size(), 3);
    }

    void pageTableThatCannotBeMade()
    {
        vtest::loadScript(QString());
        openDevice();
        // A folder where the page database should be: no connection, no table.
        QVERIFY(QDir().mkpath(vtest::env().home + "/scan-image/scanimage.db"));
        configureJob(saveFolder);
        QVERIFY(runJob());
        QCOMPARE(statusSpies.value("sign_page_table_failed")->count(), 1);
        QCOMPARE(testProgress->count(), 0);
        QCOMPARE(scanNum->count(), 0);
        QCOMPARE(filesIn(saveFolder).size(), 0);

        // The worker is still there for the next job.
        QVERIFY(QDir(vtest::env().home + "/scan-image/scanimage.db").removeRecursively());
        QVERIFY(runJob());
        QCOMPARE(ints(*scanNum), (QList<int>{ 1, 2, 3 }));
        QCOMPARE(vtest::readPageTable().size(), 3);
    }

    // A page table that is there but cannot be used refuses the job before a
    // sheet is fed, naming the file and why, and leaves the file exactly as it
    // was, for the user to rescue. Once it is moved away, the next job runs.
    void pageTableThatCannotBeUsed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");  // what the message opens with
        QTest::addColumn<QString>("reason");   // why, as it follows the file's name
        QTest::newRow("not a database") << "garbage" << "无法读取页面数据库" << "文件不是页面数据库";
        QTest::newRow("its table damaged") << "damaged" << "无法读取页面数据库" << "文件已损坏";
        QTest::newRow("a file SQLite only reads") << "newer writer" << "无法写入页面数据库" << "文件只读";
        QTest::newRow("a read-only file") << "read-only" << "无法写入页面数据库" << "文件只读（";
    }

    void pageTableThatCannotBeUsed()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        QFETCH(QString, reason);
        if (kind == QLatin1String("read-only") && ::geteuid() == 0)
            QSKIP("root writes a read-only file all the same; the newer-writer row refuses root too");
        vtest::loadScript(QString());
        openDevice();
        const QString file = GetPageDatabasePath();
        QVERIFY(ensurePageFolder());
        {
            PageDatabase earlier;
            QVERIFY(earlier.createTable());
            QVERIFY(earlier.insertPage(saveFolder, saveFolder + "/IMAGE-0001.jpg", "jpg", 300));
        }
        if (kind == QLatin1String("garbage"))
            QVERIFY(vtest::writeFile(file, QByteArray("notes of the user's, not a page table\n").repeated(200)));
        else if (kind == QLatin1String("damaged"))
            QVERIFY(vtest::damagePageTable());
        else if (kind == QLatin1String("newer writer"))
            QVERIFY(vtest::forbidWritingPageTable());
        else
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        const QByteArray before = vtest::readFile(file);

        GuiSpy refused(scan, &CScanThread::sign_page_table_refused);
        configureJob(saveFolder);
        QVERIFY(runJob());
        QVERIFY(refused.waitFor(1));
        QCOMPARE(refused.count(), 1);
        const QString text = refused.at(0).at(0).toString();
        QVERIFY2(text.startsWith(problem + QLatin1Char(' ') + file + QStringLiteral("：") + reason), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("扫描未开始")), qPrintable(text));
        QCOMPARE(emittedStatus(), QStringList());
        verifyRefusedBeforeTheFirstSheet();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(vtest::readFile(file), before);
        QCOMPARE(scannerOwner().state(), ScannerUse::Idle);

        QVERIFY(QFile::rename(file, file + QStringLiteral(".rescued")));
        QVERIFY(runJob());
        QCOMPARE(ints(*scanNum), (QList<int>{ 1, 2, 3 }));
        QCOMPARE(vtest::readPageTable().size(), 3);
        QCOMPARE(filesIn(saveFolder).size(), 3);
        QCOMPARE(vtest::readFile(file + QStringLiteral(".rescued")), before);
    }

    // Another program holding the page table refuses the job as busy before a
    // sheet is fed, after one bounded wait: one that holds the table whole,
    // and one that is in the middle of an insert, which lets every reader
    // through and is found only by taking the write lock. Once it lets go,
    // the next job runs.
    void pageTableHeldByAnotherProgram_data()
    {
        QTest::addColumn<vtest::PageTableHolder::Lock>("lock");
        QTest::newRow("held whole") << vtest::PageTableHolder::Lock::Exclusive;
        QTest::newRow("an insert not yet committed") << vtest::PageTableHolder::Lock::PendingInsert;
    }

    void pageTableHeldByAnotherProgram()
    {
        QFETCH(vtest::PageTableHolder::Lock, lock);
        vtest::loadScript(QString());
        openDevice();
        vtest::PageTableHolder holder;
        QVERIFY(holder.hold(lock));
        scan->setPageTableWait(1000);
        const auto restoreWait = qScopeGuard([this]() { scan->setPageTableWait(5000); });

        GuiSpy busy(scan, &CScanThread::sign_page_table_busy);
        GuiSpy refused(scan, &CScanThread::sign_page_table_refused);
        configureJob(saveFolder);
        QVERIFY(runJob(20000));
        QCOMPARE(busy.count(), 1);
        QCOMPARE(refused.count(), 0);
        QCOMPARE(emittedStatus(), QStringList());
        verifyRefusedBeforeTheFirstSheet();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(scannerOwner().state(), ScannerUse::Idle);

        QVERIFY(holder.letGo());
        QVERIFY(runJob());
        QCOMPARE(ints(*scanNum), (QList<int>{ 1, 2, 3 }));
        QCOMPARE(vtest::readPageTable().size(), 3);
        QCOMPARE(filesIn(saveFolder).size(), 3);
    }

    // A scanner that announces a page whose sizes contradict each other, or
    // that no buffer or bitmap could hold, or of a kind the program does not
    // take, ends the job at that page: the reason is told, not a byte of it is
    // read, nothing of it is saved, the pages before it stay (rows = files =
    // announcements) and no further sheet is fed.
    void impossibleFrames_data()
    {
        QTest::addColumn<QString>("params");   // FORMAT BYTES_PER_LINE PIXELS_PER_LINE LINES DEPTH
        QTest::addColumn<int>("page");         // the page that announces them
        QTest::addColumn<QString>("reason");   // a part of the reason told
        QTest::newRow("800 000 000 pixels in 3 bytes a line")
            << "1 3 800000000 10 8" << 1 << "每行3字节，不够每行800000000像素所需的2400000000字节";
        QTest::newRow("the same on the second page") << "1 3 800000000 10 8" << 2 << "不够每行800000000像素";
        QTest::newRow("a colour line a byte short") << "1 2999 1000 100 8" << 1 << "所需的3000字节";
        QTest::newRow("a line-art line a byte short") << "0 12 100 50 1" << 1 << "所需的13字节";
        QTest::newRow("negative bytes per line") << "0 -100 100 10 8" << 1 << "每行-100字节";
        QTest::newRow("more than a page buffer holds") << "0 2000000000 2000000000 100 8" << 1 << "扫描页面过大";
        QTest::newRow("a line wider than a bitmap's") << "1 300000000 100000000 1 8" << 1 << "扫描页面过大";
        QTest::newRow("no pixels") << "0 100 0 10 8" << 1 << "每行像素数无效（0）";
        QTest::newRow("no lines") << "0 100 100 0 8" << 1 << "行数无效（0）";
        QTest::newRow("lines below unknown") << "0 100 100 -7 8" << 1 << "行数无效（-7）";
        QTest::newRow("16-bit samples") << "1 600 100 100 16" << 1 << "不支持16位";
        QTest::newRow("1-bit colour") << "1 13 100 10 1" << 1 << "不支持1位";
        QTest::newRow("one colour channel a frame") << "2 100 100 100 8" << 1 << "单通道";
        QTest::newRow("a format SANE does not have") << "7 100 100 100 8" << 1 << "格式（7）";
    }

    void impossibleFrames()
    {
        QFETCH(QString, params);
        QFETCH(int, page);
        QFETCH(QString, reason);
        vtest::loadScript(QStringLiteral("params %1 %2").arg(page).arg(params));
        openDevice();
        configureJob(saveFolder);
        GuiSpy refused(scan, &CScanThread::sign_frame_refused);
        QVERIFY(runJob());
        QVERIFY(refused.waitFor(1));
        QCOMPARE(refused.count(), 1);
        QVERIFY2(refused.at(0).at(0).toString().contains(reason), qPrintable(refused.at(0).at(0).toString()));
        QCOMPARE(emittedStatus(), QStringList());

        const int kept = page - 1;
        QList<int> numbers;
        for (int n = 1; n <= kept; ++n)
            numbers << n;
        QCOMPARE(ints(*scanNum), numbers);
        QTRY_COMPARE(pagesSaved->count(), kept);
        QCOMPARE(filesIn(saveFolder).size(), kept);
        QCOMPARE(vtest::readPageTable().size(), kept);
        QCOMPARE(savedLogLines(), kept);
        const QStringList log = vtest::backendLog();
        // Announced as scripted, cut off with nothing read, and no sheet after it.
        QVERIFY2(log.contains(QStringLiteral("params %1").arg(params)), qPrintable(log.join('\n')));
        QVERIFY2(log.contains(QStringLiteral("read %1 0 2").arg(page)), qPrintable(log.join('\n')));
        QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^read %1 [1-9]").arg(page))).size(), 0);
        QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^start %1 ").arg(page + 1))).size(), 0);
        QCOMPARE(scannerOwner().state(), ScannerUse::Idle);

        // The next job, on a scanner that announces its pages as they are, runs.
        vtest::loadScript(QString());
        scanNum->clear();
        QVERIFY(runJob());
        QCOMPARE(ints(*scanNum), (QList<int>{ 1, 2, 3 }));
        QCOMPARE(vtest::readPageTable().size(), kept + 3);
        QCOMPARE(filesIn(saveFolder).size(), kept + 3);
    }

    void framesOfUncertainLength_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("linesOfPage2");   // -1: the whole page
        QTest::newRow("page 2 ends after 40 lines and a bit") << "Color" << "short-frame 2 %1" << 40;
        QTest::newRow("page 2 of unknown length") << "Color" << "unknown-lines 2" << -1;
        QTest::newRow("page 2 of unknown length ends short") << "Gray" << "unknown-lines 2\nshort-frame 2 %1" << 40;
        QTest::newRow("line-art page 2 ends short") << "Lineart" << "short-frame 2 %1" << 40;
    }

    void framesOfUncertainLength()
    {
        QFETCH(QString, mode);
        QFETCH(QString, script);
        QFETCH(int, linesOfPage2);

        vtest::loadScript(QString());
        openDevice(mode.toLatin1().constData());
        SANE_Parameters p{};
        QCOMPARE(sane_get_parameters(vtest::device(), &p), SANE_STATUS_GOOD);
        if (script.contains(QLatin1String("%1")))
            script = script.arg(qint64(linesOfPage2) * p.bytes_per_line + p.bytes_per_line / 2);
        vtest::loadScript(script);
        configureJob(saveFolder);
        QVERIFY(runJob());
        QCOMPARE(ints(*scanNum), (QList<int>{ 1, 2, 3 }));
        QCOMPARE(emittedStatus(), QStringList());
        const QList<PageRow> rows = vtest::readPageTable();
        QCOMPARE(rows.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QImage image(rows.at(i).filename);
            QVERIFY(!image.isNull());
            QCOMPARE(image.width(), p.pixels_per_line);
            QCOMPARE(image.height(), (i == 1 && linesOfPage2 > 0) ? linesOfPage2 : p.lines);
        }
    }

    void frameReader_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("lines");          // whole lines expected; -1 all of them
        QTest::addColumn<bool>("unknownLength"); // the device announces lines = -1
        QTest::newRow("whole frame") << "" << int(SANE_STATUS_GOOD) << -1 << false;
        QTest::newRow("short by half a line") << "short-frame 1 LINES:30.5" << int(SANE_STATUS_GOOD) << 30 << false;
        QTest::newRow("short on a line boundary") << "short-frame 1 LINES:7" << int(SANE_STATUS_GOOD) << 7 << false;
        QTest::newRow("unknown length") << "unknown-lines 1" << int(SANE_STATUS_GOOD) << -1 << true;
        QTest::newRow("unknown length, short") << "unknown-lines 1\nshort-frame 1 LINES:12.25"
                                               << int(SANE_STATUS_GOOD) << 12 << true;
        QTest::newRow("not one whole line") << "short-frame 1 LINES:0.5" << int(SANE_STATUS_EOF) << 0 << false;
        QTest::newRow("nothing at all") << "short-frame 1 0" << int(SANE_STATUS_EOF) << 0 << false;
        QTest::newRow("read fault") << "fail read 1 50000 SANE_STATUS_IO_ERROR" << int(SANE_STATUS_IO_ERROR) << 0 << false;
    }

    void frameReader()
    {
        QFETCH(QString, script);
        QFETCH(int, status);
        QFETCH(int, lines);
        QFETCH(bool, unknownLength);

        vtest::loadScript(QStringLiteral("# the reference page"));
        openDevice("Color");
        QCOMPARE(sane_start(vtest::device()), SANE_STATUS_GOOD);
        SANE_Parameters whole{};
        QCOMPARE(sane_get_parameters(vtest::device(), &whole), SANE_STATUS_GOOD);
        const QByteArray reference = fullFrame(whole, 1);
        sane_cancel(vtest::device());
        QCOMPARE(reference.size(), whole.lines * whole.bytes_per_line);

        const int at = script.indexOf(QLatin1String("LINES:"));
        if (at >= 0) {
            const double l = script.mid(at + 6).toDouble();
            script = script.left(at) + QString::number(qint64(l * whole.bytes_per_line));
        }
        vtest::loadScript(script);
        QCOMPARE(sane_start(vtest::device()), SANE_STATUS_GOOD);
        SANE_Parameters announced{};
        QCOMPARE(sane_get_parameters(vtest::device(), &announced), SANE_STATUS_GOOD);
        QCOMPARE(announced.lines == -1, unknownLength);

        ScanFrame frame;
        QCOMPARE(int(readSaneFrame(vtest::device(), announced, frame, int(buffer_size))), status);
        if (status != SANE_STATUS_GOOD) {
            QVERIFY(!frame.data);
            sane_cancel(vtest::device());
            return;
        }
        const int expectLines = lines < 0 ? whole.lines : lines;
        QCOMPARE(frame.params.lines, expectLines);
        QCOMPARE(frame.params.bytes_per_line, whole.bytes_per_line);
        QCOMPARE(frame.totalsize, expectLines * whole.bytes_per_line);
        // Exactly the device's bytes: nothing made up, nothing left uninitialised.
        QVERIFY(QByteArray(reinterpret_cast<const char *>(frame.data), frame.totalsize)
                == reference.left(frame.totalsize));
        freeScanFrame(frame);
        // Read to the device's end of frame, so that the next sane_start finds it finished.
        QVERIFY(!vtest::backendLog().filter(QRegularExpression("^read 1 \\d+ 5$")).isEmpty());
        sane_cancel(vtest::device());
    }

    void frameThatCannotBeHeld_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("bytesPerLine");
        QTest::addColumn<int>("status");
        QTest::newRow("larger than any page buffer") << 100000 << 30000 << int(SANE_STATUS_NO_MEM);
        QTest::newRow("no bytes per line") << 10 << 0 << int(SANE_STATUS_INVAL);
        QTest::newRow("unknown length, no bytes per line") << -1 << 0 << int(SANE_STATUS_INVAL);
    }

    void frameThatCannotBeHeld()
    {
        QFETCH(int, lines);
        QFETCH(int, bytesPerLine);
        QFETCH(int, status);
        vtest::loadScript(QString());
        openDevice();
        QCOMPARE(sane_start(vtest::device()), SANE_STATUS_GOOD);
        vtest::clearBackendLog();
        const SANE_Parameters announced{ SANE_FRAME_RGB, SANE_TRUE, bytesPerLine, bytesPerLine / 3, lines, 8 };
        ScanFrame frame;
        QCOMPARE(int(readSaneFrame(vtest::device(), announced, frame, int(buffer_size))), status);
        QVERIFY(!frame.data);
        QCOMPARE(frame.totalsize, 0);
        // Refused before a single byte was asked of the device.
        QVERIFY(vtest::backendLog().filter(QRegularExpression("^read ")).isEmpty());
        sane_cancel(vtest::device());
    }

    void statusReports_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("report");
        QTest::newRow("1") << 1 << int(ScanStatusReport::Unsupported);
        QTest::newRow("2") << 2 << int(ScanStatusReport::Cancelled);
        QTest::newRow("3") << 3 << int(ScanStatusReport::DeviceBusy);
        QTest::newRow("4") << 4 << int(ScanStatusReport::Inval);
        QTest::newRow("5") << 5 << int(ScanStatusReport::Eof);
        QTest::newRow("6") << 6 << int(ScanStatusReport::Jammed);
        QTest::newRow("7 has no row") << 7 << int(ScanStatusReport::Unknown);
        QTest::newRow("8") << 8 << int(ScanStatusReport::CoverOpen);
        QTest::newRow("9") << 9 << int(ScanStatusReport::IoError);
        QTest::newRow("10") << 10 << int(ScanStatusReport::NoMem);
        QTest::newRow("11") << 11 << int(ScanStatusReport::AccessDenied);
        QTest::newRow("100") << 100 << int(ScanStatusReport::LengthDetection);
        QTest::newRow("12") << 12 << int(ScanStatusReport::Unknown);
        QTest::newRow("42") << 42 << int(ScanStatusReport::Unknown);
    }

    void statusReports()
    {
        QFETCH(int, status);
        QFETCH(int, report);
        QCOMPARE(int(scanStatusReport(status)), report);
    }

    // Colour detection: a page is colour when at least 2 pixels in 1000 have
    // channels more than 10 levels apart. Pale colour (a pastel form, one
    // highlighter stroke) stays colour; grey with a faint cast and a single
    // speck become black and white.
    void colourDetection_data()
    {
        QTest::addColumn<int>("spread");   // largest minus smallest channel of the tinted pixels
        QTest::addColumn<int>("tinted");   // tinted pixels of the page's 1000
        QTest::addColumn<bool>("colour");
        QTest::newRow("pastel form, spread 11 all over") << 11 << 1000 << true;
        QTest::newRow("grey with a cast of 10 all over") << 10 << 1000 << false;
        QTest::newRow("highlighter, 2 pixels in 1000") << 120 << 2 << true;
        QTest::newRow("pale stroke, spread 11, 2 in 1000") << 11 << 2 << true;
        QTest::newRow("one coloured speck in 1000") << 120 << 1 << false;
        QTest::newRow("neutral grey") << 0 << 1000 << false;
    }

    void colourDetection()
    {
        QFETCH(int, spread);
        QFETCH(int, tinted);
        QFETCH(bool, colour);
        // 40 x 25 pixels, rows padded by 5 bytes, light paper.
        const int w = 40, h = 25;
        ScanFrame page;
        page.params = { SANE_FRAME_RGB, SANE_TRUE, 3 * w + 5, w, h, 8 };
        page.totalsize = page.params.bytes_per_line * h;
        QByteArray pixels(page.totalsize, char(0x77)); // padding that would count as grey
        page.data = reinterpret_cast<unsigned char *>(pixels.data());
        for (int i = 0; i < w * h; ++i) {
            unsigned char *px = page.data + (i / w) * page.params.bytes_per_line + 3 * (i % w);
            px[0] = px[1] = px[2] = 235;
            if (i < tinted)
                px[1] = static_cast<unsigned char>(235 - spread); // a pink or lilac cast
        }
        QCOMPARE(frameLooksColour(page, 2), colour);
    }

    void frameConversions()
    {
        // 13 pixels wide: a 1-bit row then needs a byte that is only partly used.
        const int w = 13, h = 3;
        ScanFrame grey;
        grey.params = { SANE_FRAME_RGB, SANE_TRUE, w * 3 + 2, w, h, 8 };
        grey.totalsize = grey.params.bytes_per_line * h;
        QByteArray pixels(grey.totalsize, char(0xEE));
        grey.data = reinterpret_cast<unsigned char *>(pixels.data());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2) // dark grey every other pixel
                std::memset(grey.data + y * grey.params.bytes_per_line + 3 * x, 0x20, 3);
        QVERIFY(!frameLooksColour(grey, 2));

        ScanFrame bw;
        QVERIFY(convertColourToLineart(grey, bw));
        QCOMPARE(bw.params.format, SANE_FRAME_GRAY);
        QCOMPARE(bw.params.depth, 1);
        QCOMPARE(bw.params.bytes_per_line, 2);
        QCOMPARE(bw.totalsize, 2 * h);
        for (int y = 0; y < h; ++y) {
            QCOMPARE(int(bw.data[2 * y]), 0xAA);   // pixels 0,2,4,6 black
            QCOMPARE(int(bw.data[2 * y + 1]), 0xA8); // pixels 8,10,12 black, padding clear
        }

        // One strongly coloured pixel in 39 is well above 0.2 %: the page stays colour.
        grey.data[3 * 5] = 0xFF;
        grey.data[3 * 5 + 1] = 0x00;
        QVERIFY(frameLooksColour(grey, 2));

        // Multi-stream: colour -> 8-bit grey -> 1-bit -> nothing more.
        ScanFrame g8;
        QVERIFY(deriveNextStream(grey, g8));
        QCOMPARE(g8.params.depth, 8);
        QCOMPARE(g8.params.bytes_per_line, w);
        QCOMPARE(int(g8.data[1]), int(0.3f * 0xEE + 0.59f * 0xEE + 0.11f * 0xEE));
        QCOMPARE(int(g8.data[0]), 0x20);
        ScanFrame g1;
        QVERIFY(deriveNextStream(g8, g1));
        QCOMPARE(g1.params.depth, 1);
        QCOMPARE(int(g1.data[0]), 0xAE); // the red pixel 5 is darker than 168 in grey
        ScanFrame none;
        QVERIFY(!deriveNextStream(g1, none));
        QVERIFY(!none.data);
        freeScanFrame(bw);
        freeScanFrame(g8);
        freeScanFrame(g1);
    }

    void secondStartWhileAJobRuns()
    {
        vtest::loadScript(QStringLiteral("delay-ms-per-page 300"));
        openDevice();
        configureJob(saveFolder);
        QVERIFY(scan->startScanJob());
        QVERIFY(!scan->startScanJob());
        QVERIFY(testProgress->waitFor(1));
        QVERIFY(!scan->startScanJob());
        QVERIFY(scanNum->waitFor(1));
        QVERIFY(!scan->startScanJob()); // during a hand-off
        QVERIFY(waitForJobEnd());
        QCOMPARE(ints(*scanNum), (QList<int>{ 1, 2, 3 }));
        QCOMPARE(testProgress->count(), 2);
        QCOMPARE(vtest::backendLog().filter(QRegularExpression("^start ")).size(), 4);
        QCOMPARE(filesIn(saveFolder).size(), 3);
    }

    void backToBackJobs()
    {
        // Each start comes the moment the last job released the worker, while
        // the worker may still be on its way back to its wait: none may be lost.
        vtest::loadScript(QStringLiteral("feeder-pages 1"));
        openDevice();
        configureJob(saveFolder);
        for (int job = 0; job < 8; ++job)
            QVERIFY2(runJob(20000), qPrintable(QStringLiteral("job %1 did not run").arg(job + 1)));
        QCOMPARE(testProgress->count(), 16);
        QCOMPARE(scanNum->count(), 8);
        QCOMPARE(vtest::readPageTable().size(), 8);
    }

    void lateCancelDoesNotReachTheNextJob()
    {
        vtest::loadScript(QString());
        openDevice();
        configureJob(saveFolder);
        QVERIFY(runJob());
        // Cancel pressed after the job's end, before the dialog heard of it.
        cancel_scan = true;
        scanNum->clear();
        QVERIFY(runJob());
        QCOMPARE(ints(*scanNum), (QList<int>{ 1, 2, 3 }));
        QCOMPARE(delayScan->count(), 2);
        QCOMPARE(delayScan->at(1).at(0).toBool(), false);
    }

    void lateReopenAnswer()
    {
        // The GUI thread answers only after the worker has given up: the job
        // reports the failure, and the late answer counts for nothing.
        vtest::loadScript(QStringLiteral("fail start 2 SANE_STATUS_IO_ERROR"));
        openDevice();
        configureJob(saveFolder);
        scan->setReopenTimeout(200);
        answer = Answer::Slow;
        slowAnswerMs = 800;
        QVERIFY(runJob());
        scan->setReopenTimeout(2000);
        QCOMPARE(ints(*scanNum), (QList<int>{ 1 }));
        QCOMPARE(emittedStatus(), QStringList{ "sane_status_io_error" });
        QCOMPARE(reopenRequests.size(), 1);
        // The worker's queued note of that answer comes after it; once it has
        // run, the answer's flag is spent.
        QTRY_VERIFY(!reopendev.load());

        // The next hand-shake is answered by nobody: it must fail, whatever the
        // earlier answer left behind.
        if (!vtest::device())
            QCOMPARE(vtest::openDevice(vtest::kScannerName), SANE_STATUS_GOOD);
        vtest::loadScript(QStringLiteral("fail start 1 SANE_STATUS_IO_ERROR"));
        answer = Answer::Silent;
        for (GuiSpy *spy : std::as_const(statusSpies))
            spy->clear();
        scanNum->clear();
        scan->setDevice(vtest::device());
        QVERIFY(runJob());
        QCOMPARE(scanNum->count(), 0);
        QCOMPARE(emittedStatus(), QStringList{ "sane_status_io_error" });
        QCOMPARE(reopenRequests.size(), 2);
        QVERIFY(!vtest::device());
    }

    void flatbedSource_data()
    {
        QTest::addColumn<bool>("hasSource");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("flatbed");
        QTest::newRow("Flatbed") << true << QByteArray("Flatbed") << QByteArray("sheetfed scanner") << true;
        QTest::newRow("any letter case") << true << QByteArray("FLATBED") << QByteArray() << true;
        QTest::newRow("a name holding it") << true << QByteArray("Flatbed (Document Glass)") << QByteArray() << true;
        QTest::newRow("a feeder") << true << QByteArray("ADF Front") << QByteArray("flatbed scanner") << false;
        QTest::newRow("automatic") << true << QByteArray("Automatic") << QByteArray("flatbed scanner") << false;
        QTest::newRow("no source, flatbed type") << false << QByteArray() << QByteArray("flatbed scanner") << true;
        QTest::newRow("no source, sheet-fed type") << false << QByteArray() << QByteArray("sheetfed scanner") << false;
        QTest::newRow("no source, no type") << false << QByteArray() << QByteArray() << false;
    }

    void flatbedSource()
    {
        QFETCH(bool, hasSource);
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, type);
        QFETCH(bool, flatbed);
        QCOMPARE(isFlatbedSource(hasSource, source, type), flatbed);
    }

    void fileTypeNames_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("0") << 0 << QByteArray("jpg");
        QTest::newRow("1") << 1 << QByteArray("bmp");
        QTest::newRow("2") << 2 << QByteArray("tiff");
        QTest::newRow("3") << 3 << QByteArray("pdf");
        QTest::newRow("4") << 4 << QByteArray("ofd");
        QTest::newRow("5") << 5 << QByteArray("双层ofd");
        QTest::newRow("6") << 6 << QByteArray("jpg");
        QTest::newRow("-1") << -1 << QByteArray("jpg");
    }

    void fileTypeNames()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, name);
        CScanThread worker;
        worker.setfiletype(index);
        QCOMPARE(worker.fileType(), name);
    }
};

namespace {
QByteArray fullFrame(const SANE_Parameters &announced, int)
{
    ScanFrame frame;
    if (readSaneFrame(vtest::device(), announced, frame, 1 << 20) != SANE_STATUS_GOOD)
        return QByteArray();
    QByteArray bytes(reinterpret_cast<const char *>(frame.data), frame.totalsize);
    freeScanFrame(frame);
    return bytes;
}
} // namespace

VELMORA_TEST_MAIN(TestScanWorker)
#include "tst_scanworker.moc"
