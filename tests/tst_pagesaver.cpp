// The work behind one saved page, called directly with a page and a job's
// settings (no save worker, no semaphores): the name, the file with the job's
// type, rotation and resolution, the row, the log line; what a page that cannot
// be saved leaves behind (nothing) and what the user is told (why, with the
// system's reason); and the ways a page file is moved to its name without ever
// replacing a file there.

#include "harness.h"

#include "pagedatabase.h"
#include "pagesaver.h"
#include "atomicfile.h"
#include "userlog.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

QString saveFolder()
{
    return vtest::env().home + QStringLiteral("/velmora-scan-image");
}

// A colour page 13 x 20 with a black block in its top-left corner.
struct Page {
    std::vector<unsigned char> bytes;
    ScanFrame frame;
};

Page colourPage(int depth = 8)
{
    Page p;
    const int width = 13, height = 20;
    p.frame.params.format = SANE_FRAME_RGB;
    p.frame.params.last_frame = SANE_TRUE;
    p.frame.params.depth = depth;
    p.frame.params.pixels_per_line = width;
    p.frame.params.bytes_per_line = width * 3 * depth / 8;
    p.frame.params.lines = height;
    p.bytes.assign(static_cast<size_t>(p.frame.params.bytes_per_line) * height, 0xff);
    for (int y = 0; y < 4; ++y)
        std::fill_n(p.bytes.begin() + y * p.frame.params.bytes_per_line, 4 * 3, 0);
    p.frame.data = p.bytes.data();
    p.frame.totalsize = int(p.bytes.size());
    return p;
}

JobSettings job(int fileType = 0)
{
    JobSettings s;
    s.fileTypeIndex = fileType;
    s.folder = saveFolder();
    s.resolution = 300;
    s.naming.prefix = QStringLiteral("IMAGE");
    s.naming.serial = 4;
    return s;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

int logLines()
{
    return int(QString::fromUtf8(vtest::readFile(userLogPath())).count(QLatin1Char('\n')));
}

QString reason(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

} // namespace

class TestPageSaver : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        vtest::resetUserFiles();
        QVERIFY(QDir().mkpath(saveFolder()));
    }

    // Two pages of a bmp job turned a quarter clockwise at 200 dpi with the
    // prefix "SCAN" and three digits: each named by the id its row gets, turned,
    // its resolution in the file and in the row, and logged.
    void savesWithTheJobsSettings()
    {
        JobSettings s = job(1);
        s.rotation = 1;
        s.resolution = 200;
        s.naming.prefix = QStringLiteral("SCAN");
        s.naming.serial = 3;
        PageSaver saver;
        Page page = colourPage();
        for (int id = 1; id <= 2; ++id) {
            const PageSaveOutcome outcome = saver.save(page.frame, s);
            QVERIFY2(outcome.saved, qPrintable(outcome.error));
            QCOMPARE(outcome.id, id);
            QCOMPARE(outcome.file, saveFolder() + QStringLiteral("/SCAN-00%1.bmp").arg(id));
            const QImage image(outcome.file);
            QCOMPARE(image.size(), QSize(20, 13));
            QCOMPARE(image.dotsPerMeterX(), 7874);
            QVERIFY(qGray(image.pixel(image.width() - 2, 1)) < 60); // the black corner, now top right
        }
        QCOMPARE(vtest::pageTableRows(),
                 (QStringList{ QStringLiteral("1|%1|%1/SCAN-001.bmp|bmp|200").arg(saveFolder()),
                               QStringLiteral("2|%1|%1/SCAN-002.bmp|bmp|200").arg(saveFolder()) }));
        QCOMPARE(filesIn(saveFolder()), (QStringList{ "SCAN-001.bmp", "SCAN-002.bmp" }));
        QCOMPARE(logLines(), 2);
    }

    // A page that cannot be saved leaves no file (not even the temporary one),
    // no row and no log line, and says why.
    void failureLeavesNothing_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");   // a part of the message
        QTest::addColumn<QString>("absent");     // what the message must not say
        QTest::newRow("save folder is a file") << "folder" << reason(ENOTDIR) << QString();
        QTest::newRow("page folder is a file") << "table" << QStringLiteral("无法打开页面数据库") << QString();
        QTest::newRow("16-bit frame") << "frame" << QStringLiteral("不支持16位的扫描数据") << QString();
        QTest::newRow("overwrite meets a folder of the name") << "name" << reason(EISDIR) << QString();
        // The page's own file cannot grow past a few hundred bytes (a quota, a
        // limit no user escapes, root included): the user hears of the save
        // folder, not of the private file the page was being written to.
        QTest::newRow("file size limit while the image is written")
            << "limit" << QStringLiteral("无法写入 %1：%2").arg(saveFolder(), reason(EFBIG)) << QString();
        // Another program holds the page table through the whole save: the
        // program says so in its own words, not in SQLite's.
        QTest::newRow("page table held by another program")
            << "held" << QStringLiteral("页面数据库正被其他程序使用") << QStringLiteral("locked");
    }

    void failureLeavesNothing()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        QFETCH(QString, absent);
        JobSettings s = job();
        Page page = colourPage();
        vtest::PageTableHolder holder;
        if (fault == QLatin1String("folder")) {
            s.folder = vtest::env().home + QStringLiteral("/a-file");
            QVERIFY(vtest::writeFile(s.folder, "keep"));
        } else if (fault == QLatin1String("table")) {
            QVERIFY(vtest::writeFile(GetPageFolderPath(), "not a folder"));
        } else if (fault == QLatin1String("frame")) {
            page = colourPage(16);
        } else if (fault == QLatin1String("held")) {
            QVERIFY(holder.hold());
        } else if (fault == QLatin1String("limit")) {
            // The table is made first: only the page's file meets the limit.
            QVERIFY(ensurePageFolder());
            QVERIFY(PageDatabase().createTable());
        } else {
            s.naming.cover = true;
            QVERIFY(QDir().mkpath(saveFolder() + QStringLiteral("/IMAGE-0001.jpg/inside")));
        }
        PageSaveOutcome outcome;
        if (fault == QLatin1String("limit")) {
            rlimit before{};
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
            rlimit small = before;
            small.rlim_cur = 200;
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
            PageSaver saver;
            outcome = saver.save(page.frame, s);
            ::setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, oldHandler);
        } else {
            PageSaver saver;
            outcome = saver.save(page.frame, s);
        }
        if (fault == QLatin1String("held"))
            QVERIFY(holder.letGo());
        QVERIFY(!outcome.saved);
        QVERIFY2(outcome.error.contains(expected), qPrintable(outcome.error));
        QVERIFY2(!outcome.error.contains(QLatin1String(".part")), qPrintable(outcome.error));
        if (!absent.isEmpty())
            QVERIFY2(!outcome.error.contains(absent), qPrintable(outcome.error));
        QCOMPARE(filesIn(saveFolder()), QStringList());
        QCOMPARE(vtest::pageTableRows(), QStringList());
        QCOMPARE(logLines(), 0);
        if (fault == QLatin1String("folder"))
            QCOMPARE(vtest::readFile(s.folder), QByteArray("keep"));
    }

    // Every way of moving a page file to its name takes a free name and never
    // replaces a file there; the page then stays where it was.
    void moveWithoutReplacing_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("taken");
        const QList<QPair<const char *, NoReplaceMove>> methods = {
            { "rename", NoReplaceMove::Rename },
            { "hard link", NoReplaceMove::Link },
            { "reserve and rename", NoReplaceMove::ReserveAndRename },
        };
        for (const auto &m : methods) {
            QTest::addRow("%s, free name", m.first) << int(m.second) << false;
            QTest::addRow("%s, name taken", m.first) << int(m.second) << true;
        }
    }

    void moveWithoutReplacing()
    {
        QFETCH(int, method);
        QFETCH(bool, taken);
        const QString from = saveFolder() + QStringLiteral("/.page.part");
        const QString to = saveFolder() + QStringLiteral("/IMAGE-0001.jpg");
        QVERIFY(vtest::writeFile(from, "new page"));
        if (taken)
            QVERIFY(vtest::writeFile(to, "older page"));
        errno = 0;
        const bool moved = moveIntoPlace(from, to, false, NoReplaceMove(method));
        QCOMPARE(moved, !taken);
        if (taken) {
            QCOMPARE(errno, EEXIST);
            QCOMPARE(vtest::readFile(to), QByteArray("older page"));
            QCOMPARE(vtest::readFile(from), QByteArray("new page"));
        } else {
            QCOMPARE(vtest::readFile(to), QByteArray("new page"));
            QVERIFY(!QFile::exists(from));
        }
        QCOMPARE(filesIn(saveFolder()).size(), taken ? 2 : 1);
    }

    // A file system that cannot move one way leads to the next; any other
    // failure is the answer.
    void moveFallsBackOnlyWhenTheWayIsMissing_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("next");   // -1: none
        const int rename = int(NoReplaceMove::Rename), link = int(NoReplaceMove::Link),
                  reserve = int(NoReplaceMove::ReserveAndRename);
        QTest::newRow("no RENAME_NOREPLACE here") << rename << EINVAL << link;
        QTest::newRow("no renameat2 at all") << rename << ENOSYS << link;
        QTest::newRow("rename flags refused") << rename << EOPNOTSUPP << link;
        QTest::newRow("name taken") << rename << EEXIST << -1;
        QTest::newRow("folder not writable") << rename << EACCES << -1;
        QTest::newRow("disk full") << rename << ENOSPC << -1;
        QTest::newRow("no hard links here") << link << EPERM << reserve;
        QTest::newRow("hard links refused") << link << EOPNOTSUPP << reserve;
        QTest::newRow("name taken for the link") << link << EEXIST << -1;
        QTest::newRow("nothing after the last way") << reserve << EINVAL << -1;
    }

    void moveFallsBackOnlyWhenTheWayIsMissing()
    {
        QFETCH(int, method);
        QFETCH(int, error);
        QFETCH(int, next);
        const std::optional<NoReplaceMove> got = nextMoveAfter(NoReplaceMove(method), error);
        QCOMPARE(got ? int(*got) : -1, next);
    }

    void moveReplacingWhenAsked()
    {
        const QString from = saveFolder() + QStringLiteral("/.page.part");
        const QString to = saveFolder() + QStringLiteral("/IMAGE-0001.jpg");
        QVERIFY(vtest::writeFile(from, "new page"));
        QVERIFY(vtest::writeFile(to, "older page"));
        QVERIFY(moveIntoPlace(from, to, true));
        QCOMPARE(vtest::readFile(to), QByteArray("new page"));
        QCOMPARE(filesIn(saveFolder()), QStringList{ QStringLiteral("IMAGE-0001.jpg") });
    }

    // What a killed run left is cleared: exactly the program's own temporary
    // names for the stem, the user's own plain files, none still being written.
    // Every decoy stays as it was.
    void staleTemporariesOnlyOwnAreRemoved()
    {
        const QString folder = saveFolder();
        const QString elsewhere = vtest::env().home + QStringLiteral("/elsewhere.jpg");
        QVERIFY(vtest::writeFile(elsewhere, "not ours to delete"));
        const QStringList stale = { QStringLiteral(".velmora-page-0123456789abcdef.part"),
                                    QStringLiteral(".velmora-page-ffffffffffffffff.part") };
        const QStringList decoys = {
            QStringLiteral(".velmora-page-0123456789ABCDEF.part"),      // not a name the program makes
            QStringLiteral(".velmora-page-0123456789abcde.part"),       // 15 digits
            QStringLiteral(".velmora-page-0123456789abcdef0.part"),     // 17 digits
            QStringLiteral(".velmora-page-0123456789abcdef.part.bak"),
            QStringLiteral("velmora-page-0123456789abcdef.part"),       // not hidden
            QStringLiteral(".velmora-pages-0123456789abcdef.part"),
            QStringLiteral(".velmora-document-0123456789abcdef.part"),  // another stem
            QStringLiteral("scan.part"),
            QStringLiteral("IMAGE-0001.jpg"),
        };
        for (const QString &name : stale + decoys)
            QVERIFY(vtest::writeFile(folder + QLatin1Char('/') + name, name.toUtf8()));
        // A link under an own name, to a file of someone's: neither goes.
        const QString link = folder + QStringLiteral("/.velmora-page-00000000000000aa.part");
        QVERIFY(QFile::link(elsewhere, link));
        // A folder under an own name stays too.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/.velmora-page-00000000000000bb.part")));
        // A page being written in this process right now, and one written
        // into the same folder reached through a link.
        QString error;
        const QString live = createTemporaryIn(folder, QStringLiteral("velmora-page"), &error);
        QVERIFY2(!live.isEmpty(), qPrintable(error));
        const QString folderLink = vtest::env().home + QStringLiteral("/scans-link");
        QVERIFY(QFile::link(folder, folderLink));
        const QString liveThroughLink = createTemporaryIn(folderLink, QStringLiteral("velmora-page"), &error);
        QVERIFY2(!liveThroughLink.isEmpty(), qPrintable(error));
        // Another user's file in a shared folder (root can make one to try).
        QString foreign;
        if (::geteuid() == 0) {
            foreign = folder + QStringLiteral("/.velmora-page-00000000000000cc.part");
            QVERIFY(vtest::writeFile(foreign, "another user's page"));
            QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        }

        QStringList removed = removeStaleTemporaries(folder, QStringLiteral("velmora-page"));
        removed.sort();
        QCOMPARE(removed, stale);
        for (const QString &name : stale)
            QVERIFY2(!QFileInfo::exists(folder + QLatin1Char('/') + name), qPrintable(name));
        for (const QString &name : decoys)
            QCOMPARE(vtest::readFile(folder + QLatin1Char('/') + name), name.toUtf8());
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(vtest::readFile(elsewhere), QByteArray("not ours to delete"));
        QVERIFY(QFileInfo(folder + QStringLiteral("/.velmora-page-00000000000000bb.part")).isDir());
        QVERIFY(QFileInfo::exists(live));
        QVERIFY(QFileInfo::exists(liveThroughLink));
        discardTemporary(liveThroughLink);
        if (!foreign.isEmpty())
            QCOMPARE(vtest::readFile(foreign), QByteArray("another user's page"));

        // Once its writer gives it up, the live one is an ordinary leftover no more:
        // moved to its name it is a page, discarded it is gone.
        QVERIFY(moveIntoPlace(live, folder + QStringLiteral("/IMAGE-0002.jpg"), false));
        const QString failed = createTemporaryIn(folder, QStringLiteral("velmora-page"), &error);
        discardTemporary(failed);
        QVERIFY(!QFileInfo::exists(failed));
        QVERIFY(removeStaleTemporaries(folder, QStringLiteral("velmora-page")).isEmpty());
        QVERIFY(removeStaleTemporaries(folder + QStringLiteral("/missing"), QStringLiteral("velmora-page")).isEmpty());
    }
};

VELMORA_TEST_MAIN(TestPageSaver)
#include "tst_pagesaver.moc"
