// One running program per user. The test program plays the first start
// itself and starts a second one as a child process: itself again, in a
// "second start" mode that runs the program's real start-up (runScanProgram,
// what main() runs) with a recorder that answers its message box and prints
// what the box said. The second start must end with its message and leave the
// first start's page table, page files, working copies and scanner alone.
// A third mode only holds the lock, so that a lock of a program that was
// killed can be left behind. A fourth is a first start as a user makes it:
// the program's start-up, running on with its main window up.

#include "harness.h"

#include "editsession.h"
#include "instancelock.h"
#include "pagedatabase.h"
#include "pageedit.h"
#include "programstart.h"
#include "velmoramainwindow.h"
#include "workcopycache.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

const char *const kSecondStart = "--second-start";
const char *const kHoldLock = "--hold-lock";
const char *const kFirstStart = "--first-start";
const char kWindowUp[] = "window up";

// The child's part in "second start" mode: the program's start-up, every box
// answered (by its escape or default button) and printed as "box<TAB>title
// <TAB>text". Should the start get through, it ends once the main window is
// up instead of running on.
int secondStart(QApplication &app)
{
    vtest::ModalBoxRecorder boxes;
    vtest::whenShown<VelmoraMainwindow>([](VelmoraMainwindow *) { QCoreApplication::exit(0); });
    const int code = runScanProgram(app);
    for (const auto &box : boxes.boxes())
        std::printf("box\t%s\t%s\n", box.title.toUtf8().constData(), box.text.toUtf8().constData());
    return code;
}

// The child's part in "first start" mode: the program's start-up, saying
// when its main window is up and running on (until it is ended). Boxes are
// answered and printed as in the second start, so that a start that stopped
// on one says why.
int firstStart(QApplication &app)
{
    vtest::ModalBoxRecorder boxes;
    vtest::whenShown<VelmoraMainwindow>([](VelmoraMainwindow *) {
        std::printf("%s\n", kWindowUp);
        std::fflush(stdout);
    });
    const int code = runScanProgram(app);
    for (const auto &box : boxes.boxes())
        std::printf("box\t%s\t%s\n", box.title.toUtf8().constData(), box.text.toUtf8().constData());
    return code;
}

// The child's part in "hold" mode: takes the lock, says so, and keeps it
// until its input closes (or it is killed).
int holdLock()
{
    InstanceLock lock;
    const bool taken = lock.take() == InstanceLock::Outcome::Taken;
    std::printf("%s\n", taken ? "taken" : "refused");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return taken ? 0 : 1;
}

QString pagesFolder()
{
    return vtest::env().home + QStringLiteral("/pages");
}

// Every file under HOME with its bytes, the lock file aside.
QMap<QString, QByteArray> userFiles()
{
    QMap<QString, QByteArray> files;
    QDirIterator it(vtest::env().home, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (file != instanceLockPath())
            files.insert(file, vtest::readFile(file));
    }
    return files;
}

qint64 lockHolder()
{
    QLockFile probe(instanceLockPath());
    qint64 pid = 0;
    return probe.getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

    // Starts this program again in `mode`.
    void startChild(QProcess &child, const char *mode)
    {
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({ QString::fromLatin1(mode) });
        child.start();
        QVERIFY(child.waitForStarted());
    }

    void stopChild(QProcess &child)
    {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
        }
    }

private slots:
    void init() { vtest::resetUserFiles(); }

    void secondStartLeavesTheFirstAlone()
    {
        // An earlier run was killed and left a working copy behind.
        QVERIFY(QDir().mkpath(GetCacheFolderPath()));
        QVERIFY(vtest::writeFile(GetCacheFolderPath() + QStringLiteral("/cache_4.bmp"), "left behind"));

        // The first start: it takes the lock and clears what the earlier run left.
        vtest::ModalBoxRecorder firstBoxes;
        InstanceLock first;
        QVERIFY(startAsOnlyInstance(first));
        QVERIFY(first.isHeld());
        QVERIFY(firstBoxes.boxes().isEmpty());
        QCOMPARE(instanceLockPath(), vtest::env().home + QStringLiteral("/scan-image/velmorascan.lock"));
        QCOMPARE(lockHolder(), QCoreApplication::applicationPid());
        QVERIFY(!QFileInfo::exists(GetCacheFolderPath() + QStringLiteral("/cache_4.bmp")));

        // It has three pages in its table and an edit under way on the first.
        QVERIFY(QDir().mkpath(pagesFolder()));
        QStringList pages;
        for (int k = 1; k <= 3; ++k) {
            const QString file = pagesFolder() + QStringLiteral("/page_%1.bmp").arg(k);
            QImage picture(20 + k, 10, QImage::Format_RGB32);
            picture.fill(qRgb(40 * k, 90, 160));
            QVERIFY(picture.save(file, "BMP"));
            PageDatabase db;
            QVERIFY(db.createTable());
            QCOMPARE(db.insertPage(pagesFolder(), file, QStringLiteral("bmp"), 200), std::optional<int>(k));
            pages.append(file);
        }
        EditSession edits;
        edits.startPage(pages.at(0));
        const EditSession::Result edited = edits.edit(pages.at(0), [](Dib &page, QString *error) {
            Dib turned = pageedit::rotatePage(page.get(), 270, error);
            page = std::move(turned);
            return bool(page);
        }, QImage());
        QVERIFY(edited.changed);
        QCOMPARE(edits.workingFile(), GetCacheFolderPath() + QStringLiteral("/cache_0.bmp"));
        const QList<PageRow> rows = vtest::readPageTable();
        QCOMPARE(rows.size(), 3);
        const QMap<QString, QByteArray> filesBefore = userFiles();
        vtest::clearBackendLog();

        // The second start, with the first still running.
        QProcess second;
        startChild(second, kSecondStart);
        const bool ended = second.waitForFinished(60000);
        stopChild(second);
        QVERIFY2(ended, "the second start did not end");
        // Rows, page files, the working copy and the page table file are as
        // they were, the scanner was never asked for, and the lock is still
        // the first start's.
        QCOMPARE(vtest::readPageTable().size(), rows.size());
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(vtest::readPageTable().at(i).filename, rows.at(i).filename);
        QCOMPARE(userFiles(), filesBefore);
        QCOMPARE(vtest::backendLog(), QStringList());
        QCOMPARE(lockHolder(), QCoreApplication::applicationPid());
        QVERIFY(first.isHeld());
        // It ended on its own message.
        const QString out = QString::fromUtf8(second.readAllStandardOutput());
        QCOMPARE(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList{ QStringLiteral("box\t提示\t扫描程序已在运行") });
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
    }

    // The lock lives as long as the program: a start while another program
    // has its window up is refused, whatever time has passed since that one's
    // own start check.
    void secondStartWhileTheFirstRuns()
    {
        QProcess first;
        startChild(first, kFirstStart);
        QByteArray said;
        const bool up = QTest::qWaitFor([&]() {
            first.waitForReadyRead(100);
            said += first.readAllStandardOutput();
            return said.contains(kWindowUp) || first.state() == QProcess::NotRunning;
        }, 60000);
        QVERIFY2(up && said.contains(kWindowUp), said.constData());
        const qint64 firstPid = first.processId();
        vtest::clearBackendLog();

        QProcess second;
        startChild(second, kSecondStart);
        const bool ended = second.waitForFinished(60000);
        stopChild(second);
        const bool firstStillRuns = first.state() == QProcess::Running;
        const qint64 holder = lockHolder();
        stopChild(first);
        QVERIFY2(ended, "the second start did not end");
        QCOMPARE(QString::fromUtf8(second.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList{ QStringLiteral("box\t提示\t扫描程序已在运行") });
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(firstStillRuns);
        QCOMPARE(holder, firstPid);
        // The second start never reached for the scanner the first one has open.
        QCOMPARE(vtest::backendLog().filter(QRegularExpression(QStringLiteral("^open "))), QStringList());
    }

    void lockOfAProgramThatEnded_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("it was killed: its lock file stays behind") << true;
        QTest::newRow("it ended normally") << false;
    }

    void lockOfAProgramThatEnded()
    {
        QFETCH(bool, killed);
        QProcess holder;
        startChild(holder, kHoldLock);
        QVERIFY(holder.waitForReadyRead(30000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("taken"));
        {
            // While it runs, nobody else gets the lock, however long it has held it.
            QFile lockFile(instanceLockPath());
            QVERIFY(lockFile.open(QIODevice::ReadWrite));
            QVERIFY(lockFile.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
            lockFile.close();
            InstanceLock other;
            QCOMPARE(other.take(), InstanceLock::Outcome::HeldByAnother);
            QVERIFY(!other.isHeld());
        }
        if (killed) {
            holder.kill();
        } else {
            holder.closeWriteChannel();
        }
        QVERIFY(holder.waitForFinished(30000));
        stopChild(holder);
        QCOMPARE(QFileInfo::exists(instanceLockPath()), killed);

        InstanceLock next;
        QCOMPARE(next.take(), InstanceLock::Outcome::Taken);
        QCOMPARE(lockHolder(), QCoreApplication::applicationPid());
    }

    void lockThatCannotBeMade()
    {
        // A file where the page folder should be: the lock cannot be made,
        // and a start that cannot be sure it is alone touches nothing.
        QVERIFY(vtest::writeFile(GetPageFolderPath(), "not a folder"));
        QVERIFY(QDir().mkpath(GetCacheFolderPath()));
        QVERIFY(vtest::writeFile(GetCacheFolderPath() + QStringLiteral("/cache_0.bmp"), "whose?"));
        vtest::ModalBoxRecorder boxes;
        InstanceLock lock;
        QVERIFY(!startAsOnlyInstance(lock));
        QVERIFY(!lock.isHeld());
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("错误"));
        QVERIFY2(boxes.boxes().at(0).text.startsWith(QStringLiteral("无法启动扫描程序：")),
                 qPrintable(boxes.boxes().at(0).text));
        QVERIFY(boxes.boxes().at(0).text.contains(GetPageFolderPath()));
        QCOMPARE(vtest::readFile(GetCacheFolderPath() + QStringLiteral("/cache_0.bmp")), QByteArray("whose?"));
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], kHoldLock) == 0) {
        QCoreApplication app(argc, argv);
        return holdLock();
    }
    if (argc > 1 && qstrcmp(argv[1], kFirstStart) == 0) {
        QApplication app(argc, argv);
        Q_INIT_RESOURCE(picture);
        return firstStart(app);
    }
    if (argc > 1 && qstrcmp(argv[1], kSecondStart) == 0) {
        // HOME, the configuration and SANE's are the first start's: inherited.
        QApplication app(argc, argv);
        Q_INIT_RESOURCE(picture);
        return secondStart(app);
    }
    vtest::setUp();
    QApplication app(argc, argv);
    TestSingleInstance tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_singleinstance.moc"
