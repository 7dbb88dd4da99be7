// The PDF at the end of a "pdf" scan job, through the real scan worker and
// page saver on the simulated scanner: the job's pages only, in one PDF named
// by the time; the jobs that get none (failed, cancelled before a page, no
// page at all); a cancel during sane_start, which keeps the pages so far; a
// page that went missing before the PDF; a cancel of the PDF itself; and two
// jobs in quick succession.

#include "harness.h"
#include "documentcheck.h"
#include "scanfixtures.h"

#include "pagedatabase.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sane/sane.h>

namespace {
const int kJpg = 0;
const int kPdf = 3;
} // namespace

class TestJobPdf : public QObject, public vtest::ScanWorkers
{
    Q_OBJECT

    QString folder;
    vtest::ConversionLog *log = nullptr;

    // One job saving `filetype` pages into the folder, as the scan command
    // starts it, waited for to its very end.
    bool runJobSaving(int filetype)
    {
        configureJob(folder, filetype);
        return runJob();
    }

    QStringList pdfs() const
    {
        return QDir(folder).entryList({ QStringLiteral("*.pdf") }, QDir::Files, QDir::Name);
    }

    // The page files of rows after `afterId`, as the page table lists them.
    QStringList pageFiles(int afterId)
    {
        QStringList files;
        PageDatabase db;
        const auto rows = db.pages(afterId);
        if (rows)
            for (const PageRow &row : *rows)
                files << row.filename;
        return files;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(makeWorkers());
        startWorkers();
    }

    void cleanupTestCase()
    {
        QVERIFY(endWorkers());
    }

    void init()
    {
        vtest::resetUserFiles();
        folder = vtest::env().home + QStringLiteral("/扫描结果");
        cancel_scan = false;
        if (!vtest::device())
            QCOMPARE(vtest::openDevice(vtest::kScannerName), SANE_STATUS_GOOD);
        // Small pages keep the suite quick.
        const int res = vtest::optionIndex(vtest::device(), "resolution");
        SANE_Word dpi = 100;
        QVERIFY(res > 0);
        QCOMPARE(sane_control_option(vtest::device(), res, SANE_ACTION_SET_VALUE, &dpi, nullptr), SANE_STATUS_GOOD);
        log = new vtest::ConversionLog(scan);
        connect(scan, &CScanThread::sign_delayScan, log, [this](bool cancelled) {
            log->events << QStringLiteral("delay %1").arg(int(cancelled));
        });
    }

    void cleanup()
    {
        delete log;
        log = nullptr;
        QVERIFY(!scan_job_busy.load());
        cancel_scan = false;
    }

    void theJobsPagesOnly()
    {
        vtest::loadScript(QStringLiteral("feeder-pages 4"));
        QVERIFY(runJobSaving(kJpg));
        QVERIFY(pdfs().isEmpty());
        QCOMPARE(pageFiles(0).size(), 4);
        log->events.clear();

        vtest::loadScript(QStringLiteral("feeder-pages 3"));
        QVERIFY(runJobSaving(kPdf));
        const QStringList made = pdfs();
        QCOMPARE(made.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}(-\\d+)?\\.pdf$")).match(made.first()).hasMatch(),
                 qPrintable(made.first()));
        const QString pdf = folder + QLatin1Char('/') + made.first();
        // Pages 5, 6 and 7, as their JPEG files are, and nothing of the first job.
        const QStringList jobPages = pageFiles(4);
        QCOMPARE(jobPages.size(), 3);
        QList<QByteArray> expected;
        for (const QString &file : jobPages)
            expected << vtest::readFile(file);
        QCOMPARE(vtest::pdfinfoPages(pdf), 3);
        QCOMPARE(vtest::pdfimagesJpegs(pdf), expected);
        // A4 at 100 dpi: 826 x 1169 pixels.
        QCOMPARE(vtest::pdfinfoPageSizes(pdf).first(), QStringLiteral("594.72 x 841.68"));

        // The dialog opens for the 3 pages, names the document, counts the pages
        // from 1 in the job, and closes before the countdown is told.
        QCOMPARE(log->events.mid(0, 3), QStringList({ "show 1 3", "opt 准备中…", "opt 正在合成 " + made.first() }));
        QCOMPARE(log->only("index ").mid(0, 3), QStringList({ "index 1", "index 2", "index 3" }));
        QCOMPARE(log->only("name ").mid(0, 3),
                 QStringList({ "name " + QFileInfo(jobPages[0]).fileName(), "name " + QFileInfo(jobPages[1]).fileName(),
                               "name " + QFileInfo(jobPages[2]).fileName() }));
        QCOMPARE(log->events.mid(log->events.size() - 2), QStringList({ "show 0 0", "delay 0" }));
        QCOMPARE(log->failures(), QString());
        QVERIFY(vtest::leftoverTemporaries(folder).isEmpty());
    }

    void jobsWithoutPdf_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("cancelAtPage");   // Cancel pressed while this page is read
        QTest::addColumn<int>("pages");          // pages the job saved
        QTest::addColumn<QString>("delay");      // what the countdown is told
        QTest::newRow("empty feeder on page 1") << "feeder-pages 0" << 0 << 0 << "delay 0";
        QTest::newRow("jam on page 2") << "fail start 2 SANE_STATUS_JAMMED" << 0 << 1 << "delay 0";
        QTest::newRow("cancel before page 3 started") << "delay-ms-per-page 400" << 2 << 2 << "";
    }

    void jobsWithoutPdf()
    {
        QFETCH(QString, script);
        QFETCH(int, cancelAtPage);
        QFETCH(int, pages);
        QFETCH(QString, delay);
        vtest::loadScript(script);
        QMetaObject::Connection cancelOnPage;
        if (cancelAtPage > 0)
            cancelOnPage = connect(scan, &CScanThread::sign_scanProgress, this, [cancelAtPage](int page, int) {
                if (page == cancelAtPage)
                    cancel_scan = true;
            });
        QVERIFY(runJobSaving(kPdf));
        disconnect(cancelOnPage);
        QCOMPARE(pageFiles(0).size(), pages);
        QVERIFY(pdfs().isEmpty());
        QVERIFY(log->only("show ").isEmpty());
        QCOMPARE(log->only("delay "), delay.isEmpty() ? QStringList() : QStringList{ delay });
    }

    void aPageThatCannotBeSavedMeansNoPdf()
    {
        // The save folder turns into a file once page 1 is saved: the job ends
        // as failed after page 2, and a failed job makes no document.
        vtest::loadScript(QStringLiteral("feeder-pages 3"));
        const QString real = folder;
        folder = vtest::env().home + QStringLiteral("/链接");
        const QString blocker = vtest::env().home + QStringLiteral("/not-a-folder");
        QVERIFY(QDir().mkpath(real));
        QVERIFY(vtest::writeFile(blocker, "in the way"));
        QVERIFY(QFile::link(real, folder));
        QString failed;
        auto swap = connect(saver, &CSaveImageThread::scanAPage, saver, [this, &blocker](int id, QString, bool) {
            if (id == 1 && QFile::remove(folder))
                QFile::link(blocker, folder);
        }, Qt::DirectConnection);
        auto told = connect(scan, &CScanThread::sign_pages_not_saved, this,
                            [&failed](int pages, QString why) { failed = QString::number(pages) + why; });
        QVERIFY(runJobSaving(kPdf));
        disconnect(swap);
        disconnect(told);
        QVERIFY(QFile::remove(folder));
        QVERIFY2(failed.startsWith(QLatin1Char('1')), qPrintable(failed));
        QCOMPARE(pageFiles(0).size(), 1);
        QVERIFY(QDir(real).entryList({ QStringLiteral("*.pdf") }, QDir::Files).isEmpty());
        QVERIFY(log->only("show ").isEmpty());
        QCOMPARE(log->only("delay "), QStringList({ "delay 0" }));
        folder = real;
    }

    // A "pdf" job cancelled while the scanner is still in sane_start of `page`
    // (it has logged the start, and returns late).
    bool runCancelledDuringStart(int page)
    {
        vtest::loadScript(QStringLiteral("slow-start %1 5000").arg(page));
        configureJob(folder, kPdf);
        if (!scan->startScanJob())
            return false;
        const QString started = QStringLiteral("start %1 0").arg(page);
        if (!QTest::qWaitFor([&started]() { return vtest::backendLog().contains(started); }, 30000))
            return false;
        cancel_scan = true;
        return waitForJobEnd();
    }

    void cancelDuringStartKeepsThePagesSoFar()
    {
        QVERIFY(runCancelledDuringStart(3));
        QCOMPARE(pageFiles(0).size(), 2);
        QCOMPARE(pdfs().size(), 1);
        QCOMPARE(vtest::pdfinfoPages(folder + QLatin1Char('/') + pdfs().first()), 2);
        QCOMPARE(log->only("delay "), QStringList({ "delay 1" }));

        // Cancelled while the first page starts: no page, so no dialog and no PDF.
        QVERIFY(QFile::remove(folder + QLatin1Char('/') + pdfs().first()));
        log->events.clear();
        QVERIFY(runCancelledDuringStart(1));
        QVERIFY(pdfs().isEmpty());
        QVERIFY(log->only("show ").isEmpty());
        QCOMPARE(log->only("delay "), QStringList({ "delay 1" }));
    }

    void aPageGoneOrDamagedBeforeThePdf_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("page 2's file gone") << false;
        // A block of it overwritten: the JPEG's structure is broken, though its
        // header and end are whole.
        QTest::newRow("page 2's file damaged") << true;
    }

    void aPageGoneOrDamagedBeforeThePdf()
    {
        QFETCH(bool, damaged);
        vtest::loadScript(QString());
        // A document a killed run left in the save folder goes with the next one.
        QVERIFY(QDir().mkpath(folder));
        const QString stale = folder + QStringLiteral("/.velmora-document-00112233445566ff.part");
        QVERIFY(vtest::writeFile(stale, "killed while written"));
        // Page 2's file goes (or is damaged) while page 3 is being announced,
        // before the job ends.
        QString spoilt;
        auto gone = connect(saver, &CSaveImageThread::scanAPage, saver, [&spoilt, damaged](int id, QString) {
            if (id == 3) {
                spoilt = PageDatabase().page(2)->filename;
                if (damaged) {
                    const QByteArray bytes = vtest::readFile(spoilt);
                    vtest::writeFile(spoilt, vtest::garbled(bytes, bytes.size() / 3, qMin<qsizetype>(4096, bytes.size() / 3)));
                } else {
                    QFile::remove(spoilt);
                }
            }
        }, Qt::DirectConnection);
        QVERIFY(runJobSaving(kPdf));
        disconnect(gone);
        QVERIFY(!spoilt.isEmpty());
        QCOMPARE(pdfs().size(), 1);
        QCOMPARE(vtest::pdfinfoPages(folder + QLatin1Char('/') + pdfs().first()), 2);
        // Told after the run, with the page's file named.
        QVERIFY2(log->failures().contains(QStringLiteral("以下页面无法读取，未加入文档：")), qPrintable(log->failures()));
        QVERIFY2(log->failures().contains(spoilt), qPrintable(log->failures()));
        QVERIFY(log->events.indexOf(QRegularExpression("^failed ")) < log->events.indexOf("show 0 0"));
        QVERIFY(!QFile::exists(stale));
        QVERIFY(vtest::leftoverTemporaries(folder).isEmpty());
    }

    void cancellingThePdf()
    {
        vtest::loadScript(QString());
        // Cancel pressed once the first page is in, from the worker's thread so it
        // lands before the second; the other converter is not running.
        auto pressed = connect(scan, &CScanThread::progress_convert_index, scan, [this](int index) {
            if (index == 1)
                scan->cancel_convert();
        }, Qt::DirectConnection);
        QVERIFY(runJobSaving(kPdf));
        disconnect(pressed);
        QCOMPARE(pageFiles(0).size(), 3);
        QVERIFY(pdfs().isEmpty());
        QVERIFY(vtest::leftoverTemporaries(folder).isEmpty());
        QCOMPARE(log->failures(), QString());
        QCOMPARE(log->only("delay "), QStringList({ "delay 0" }));

        // A cancel that came while nothing converted does not reach the next PDF.
        scan->cancel_convert();
        vtest::loadScript(QStringLiteral("# next job"));
        QVERIFY(runJobSaving(kPdf));
        QCOMPARE(pdfs().size(), 1);
        QCOMPARE(vtest::pdfinfoPages(folder + QLatin1Char('/') + pdfs().first()), 3);
    }

    void twoJobsInQuickSuccession()
    {
        vtest::loadScript(QStringLiteral("feeder-pages 3"));
        QVERIFY(runJobSaving(kPdf));
        // Two pages this time, so that the documents tell the jobs apart.
        vtest::loadScript(QStringLiteral("feeder-pages 2"));
        QVERIFY(runJobSaving(kPdf));
        const QStringList made = pdfs();
        QCOMPARE(made.size(), 2);
        QCOMPARE(pageFiles(0).size(), 5);
        QString firstName, secondName;
        for (const QString &name : made)
            (vtest::pdfinfoPages(folder + QLatin1Char('/') + name) == 2 ? secondName : firstName) = name;
        QVERIFY(!firstName.isEmpty() && !secondName.isEmpty());
        QCOMPARE(vtest::pdfinfoPages(folder + QLatin1Char('/') + firstName), 3);
        // Within one second the second is numbered rather than replacing the first.
        const QString stem = firstName.chopped(4);
        if (secondName.startsWith(stem))
            QCOMPARE(secondName, stem + QStringLiteral("-1.pdf"));
    }
};

VELMORA_TEST_MAIN(TestJobPdf)
#include "tst_jobpdf.moc"
