// The page database helper: ids 1..N in thumbnail order through inserts and
// rebuilds, bound values, all-or-nothing rebuilds, and the file's removal.
// Table contents are read back with the sqlite3 program, not with the helper.

#include "harness.h"

#include "pagedatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <sqlite3.h>

#include <atomic>

namespace {
// Every row gets the same folder and type, and resolution defaults to 300. The filename is that
// folder plus the name, which is the exact string expectedDump builds. The id is not set here:
// insertPage returns the one the table gives.
PageRow makeRow(const QString &name, int resolution = 300)
{
    PageRow r;
    r.path = QStringLiteral("/home/clerk/scans/");
    r.filename = QStringLiteral("/home/clerk/scans/") + name;
    r.type = QStringLiteral("jpg");
    r.resolution = resolution;
    return r;
}

// "id|filename" per row in id order, as the sqlite3 program prints them.
QStringList tableDump(const QString &file = GetPageDatabasePath())
{
    // The default path is worked out again at each call, so it follows the home that init has just
    // reset. In its default output mode sqlite3 separates the two columns with "|", which is the
    // form expectedDump produces.
    QProcess p;
    p.start(QStringLiteral("sqlite3"),
            { QStringLiteral("-batch"), file,
              QStringLiteral("SELECT id, filename FROM scanimage ORDER BY id;") });
    // A timeout after 30 seconds or a non-zero exit becomes a one-line list carrying sqlite3's
    // error text. A failing QCOMPARE then prints the reason instead of just an empty list.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return { QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(p.readAllStandardError()) };
    // SkipEmptyParts drops the empty piece after the last newline. An empty table therefore dumps
    // as an empty list, which equals expectedDump({}).
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Ids run from 1 in list order: {"d.jpg", "a.jpg"} gives "1|/home/clerk/scans/d.jpg" and
// "2|/home/clerk/scans/a.jpg". Comparing a dump with this is how the tests check that ids stay
// 1..N, without gaps, in the order given.
QStringList expectedDump(const QStringList &namesInOrder)
{
    QStringList out;
    for (int i = 0; i < namesInOrder.size(); ++i)
        out << QStringLiteral("%1|/home/clerk/scans/%2").arg(i + 1).arg(namesInOrder.at(i));
    return out;
}

// Inserts in list order and stops at the first insert that returns no id, so rows inserted before
// that failure stay in the table. The returned id is used only as a success flag.
bool insertNamed(PageDatabase &db, const QStringList &names)
{
    for (const QString &n : names) {
        const PageRow r = makeRow(n);
        if (!db.insertPage(r.path, r.filename, r.type, r.resolution))
            return false;
    }
    return true;
}
} // namespace

class TestPageDatabase : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every data row. resetUserFiles means no test sees a
    // database left by an earlier one, and the folder that holds the database file is then created
    // again.
    void init()
    {
        vtest::resetUserFiles();
        QVERIFY(ensurePageFolder());
    }

    void paths()
    {
        QCOMPARE(GetPageFolderPath(), vtest::env().home + "/scan-image");
        QCOMPARE(GetPageDatabasePath(), vtest::env().home + "/scan-image/scanimage.db");
        QVERIFY(QFileInfo(GetPageFolderPath()).isDir());
    }

    void pageFolderBlockedByFile()
    {
        // The folder is removed and a plain file is written at its path, so ensurePageFolder must
        // report failure rather than accept something that is not a folder.
        QDir(GetPageFolderPath()).removeRecursively();
        QVERIFY(vtest::writeFile(GetPageFolderPath(), "not a folder"));
        QVERIFY(!ensurePageFolder());
        QFile::remove(GetPageFolderPath());
        QVERIFY(ensurePageFolder());
        // A second call on a folder that already exists must succeed as well.
        QVERIFY(ensurePageFolder());
    }

    void lastIdWithoutTableIsZero()
    {
        PageDatabase db;
        QVERIFY(db.isOpen());
        // Before createTable, lastId gives 0, not an empty optional, whereas referencesFile treats
        // a missing table as an error. An empty table also gives 0.
        QCOMPARE(db.lastId(), std::optional<int>(0));
        QVERIFY(db.createTable());
        QCOMPARE(db.lastId(), std::optional<int>(0));
    }

    void insertGivesPredictedIds()
    {
        PageDatabase db;
        QVERIFY(db.createTable());
        // Each round checks that lastId() + 1 predicts the id the next insert returns, so a caller
        // can know a page's id before inserting it. Resolutions run 100, 200, ... 500 by round.
        for (int expected = 1; expected <= 5; ++expected) {
            const std::optional<int> last = db.lastId();
            QVERIFY(last);
            QCOMPARE(*last + 1, expected);
            const PageRow r = makeRow(QStringLiteral("p%1.jpg").arg(expected), 100 * expected);
            QCOMPARE(db.insertPage(r.path, r.filename, r.type, r.resolution), std::optional<int>(expected));
        }
        QCOMPARE(tableDump(), expectedDump({ "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg" }));

        const std::optional<PageRow> third = db.page(3);
        QVERIFY(third);
        QCOMPARE(third->id, 3);
        QCOMPARE(third->path, QStringLiteral("/home/clerk/scans/"));
        QCOMPARE(third->filename, QStringLiteral("/home/clerk/scans/p3.jpg"));
        QCOMPARE(third->type, QStringLiteral("jpg"));
        // Row 3 was inserted with resolution 100 * 3 = 300, so this checks that the third row's
        // own values come back and not those of a neighbouring row.
        QCOMPARE(third->resolution, 300);
        // An id past the last row gives an empty optional.
        QVERIFY(!db.page(6));
    }

    void pagesAfterId_data()
    {
        // pages(afterId) returns only rows whose id is greater than afterId, so 0 returns all of
        // them.
        QTest::addColumn<int>("afterId");
        QTest::addColumn<QList<int>>("expectedIds");
        QTest::newRow("all") << 0 << QList<int>{ 1, 2, 3, 4 };
        QTest::newRow("a job after two pages") << 2 << QList<int>{ 3, 4 };
        // An afterId equal to the last id still gives a value, an empty list, not a failure.
        QTest::newRow("nothing after the last") << 4 << QList<int>{};
    }

    void pagesAfterId()
    {
        QFETCH(int, afterId);
        QFETCH(QList<int>, expectedIds);
        PageDatabase db;
        QVERIFY(db.createTable());
        QVERIFY(insertNamed(db, { "a.jpg", "b.jpg", "c.jpg", "d.jpg" }));
        const auto rows = db.pages(afterId);
        QVERIFY(rows);
        QList<int> ids;
        for (const PageRow &r : *rows)
            ids << r.id;
        QCOMPARE(ids, expectedIds);
    }

    void rebuildKeepsIdsInOrder_data()
    {
        // keep lists old ids in their new order. Any id left out is deleted, and the kept rows are
        // renumbered 1..N in list order. In "drag the last page to the front", old row 4 (d.jpg)
        // becomes id 1 and a.jpg becomes id 2.
        QTest::addColumn<QList<int>>("keep");
        QTest::addColumn<QStringList>("expectedNames");
        QTest::newRow("delete the middle page") << QList<int>{ 1, 3, 4 }
                                                << QStringList{ "a.jpg", "c.jpg", "d.jpg" };
        QTest::newRow("delete the last page") << QList<int>{ 1, 2, 3 }
                                              << QStringList{ "a.jpg", "b.jpg", "c.jpg" };
        QTest::newRow("drag the last page to the front") << QList<int>{ 4, 1, 2, 3 }
                                                         << QStringList{ "d.jpg", "a.jpg", "b.jpg", "c.jpg" };
        QTest::newRow("reverse") << QList<int>{ 4, 3, 2, 1 }
                                 << QStringList{ "d.jpg", "c.jpg", "b.jpg", "a.jpg" };
        QTest::newRow("delete every page") << QList<int>{} << QStringList{};
    }

    void rebuildKeepsIdsInOrder()
    {
        QFETCH(QList<int>, keep);
        QFETCH(QStringList, expectedNames);
        {
            PageDatabase db;
            QVERIFY(db.createTable());
            QVERIFY(insertNamed(db, { "a.jpg", "b.jpg", "c.jpg", "d.jpg" }));
            QVERIFY2(db.rebuildInOrder(keep), qPrintable(db.lastError()));
        }
        QCOMPARE(tableDump(), expectedDump(expectedNames));
        // Nothing of the rebuild stays in the file but the table and its counter.
        QCOMPARE(vtest::pageDatabaseTables(), QStringList({ "scanimage", "sqlite_sequence" }));

        // A new connection, as the save worker makes one per page: the next
        // page lands right after the rebuilt ones.
        PageDatabase saver;
        // createTable on a file that already holds the table must succeed.
        QVERIFY(saver.createTable());
        const int n = expectedNames.size();
        // The counter must equal the number of kept rows. After "delete the middle page" three
        // rows remain, so the next id is 4; a counter left at the old last id would give 5.
        QCOMPARE(saver.lastId(), std::optional<int>(n));
        // For "delete every page", n is 0 and the new page gets id 1.
        QCOMPARE(saver.insertPage("/s", "/home/clerk/scans/new.jpg", "jpg", 200), std::optional<int>(n + 1));
        QCOMPARE(tableDump(), expectedDump(expectedNames + QStringList{ "new.jpg" }));
    }

    void rebuildFromRows()
    {
        PageDatabase db;
        QVERIFY(db.createTable());
        QVERIFY(insertNamed(db, { "a.jpg", "b.jpg" }));
        // A split puts a new page between the first and the second.
        auto rows = db.pages();
        QVERIFY(rows);
        QList<PageRow> ordered{ rows->at(0), makeRow("a-2.jpg"), rows->at(1) };
        ordered[1].id = 99; // ids given in are ignored
        // rebuild takes whole rows instead of ids and numbers them by position. The new page
        // therefore gets id 2 and b.jpg moves to 3.
        QVERIFY2(db.rebuild(ordered), qPrintable(db.lastError()));
        QCOMPARE(tableDump(), expectedDump({ "a.jpg", "a-2.jpg", "b.jpg" }));
    }

    void unknownIdRefused()
    {
        PageDatabase db;
        QVERIFY(db.createTable());
        QVERIFY(insertNamed(db, { "a.jpg", "b.jpg" }));
        // Id 7 does not exist, so the whole rebuild is refused even though id 2 alone was valid.
        // The dump shows that row 1 was not deleted and nothing was renumbered.
        QVERIFY(!db.rebuildInOrder({ 2, 7 }));
        QVERIFY(!db.lastError().isEmpty());
        QCOMPARE(tableDump(), expectedDump({ "a.jpg", "b.jpg" }));
    }

    void quotesStoredExactly_data()
    {
        // Each value holds characters that would break a query built by pasting text: double
        // quotes, an apostrophe, a percent sign, a whole SQL statement and non-ASCII text.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("filename");
        QTest::newRow("double quotes") << QStringLiteral("/home/clerk/\"quoted\" folder")
                                       << QStringLiteral("/home/clerk/\"quoted\" folder/a\"b.jpg");
        QTest::newRow("sql in a name") << QStringLiteral("/tmp/x\"); DROP TABLE scanimage; --")
                                       << QStringLiteral("/tmp/it's 100% \"fine\".jpg");
        QTest::newRow("chinese") << QString::fromUtf8("/home/clerk/扫描件/")
                                 << QString::fromUtf8("/home/clerk/扫描件/图像_0001.jpg");
    }

    void quotesStoredExactly()
    {
        QFETCH(QString, path);
        QFETCH(QString, filename);
        {
            PageDatabase db;
            QVERIFY(db.createTable());
            QCOMPARE(db.insertPage(path, filename, "jpg", 300), std::optional<int>(1));
            // The one-row rebuild is included so the values must also survive being copied by a
            // rebuild, not only the first insert.
            QVERIFY(db.rebuildInOrder({ 1 }));
            const auto row = db.page(1);
            QVERIFY(row);
            QCOMPARE(row->path, path);
            QCOMPARE(row->filename, filename);
        }
        QProcess p;
        // hex() prints the stored bytes themselves, so the comparison does not depend on how
        // sqlite3 or the terminal would render the text.
        p.start(QStringLiteral("sqlite3"),
                { QStringLiteral("-batch"), GetPageDatabasePath(),
                  QStringLiteral("SELECT hex(path), hex(filename), type, resolution FROM scanimage;") });
        QVERIFY(p.waitForFinished(30000));
        // sqlite3's hex() gives upper-case digits, so Qt's UTF-8 bytes are hex-encoded and
        // upper-cased to match. The result is one line of the form path-hex|filename-hex|jpg|300.
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
                 QStringLiteral("%1|%2|jpg|300")
                     .arg(QString::fromLatin1(path.toUtf8().toHex().toUpper()),
                          QString::fromLatin1(filename.toUtf8().toHex().toUpper())));
    }

    // The naming check: a row names a file when the two paths are the same once
    // cleaned, whichever way either was spelt; a longer or differently cased
    // name, or the same name in another folder, is another file.
    void referencesFile_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("referenced");
        // f has no trailing slash; the stored names below add their own separators.
        const QString f = QStringLiteral("/home/clerk/scans");
        QTest::newRow("same spelling") << f + "/IMAGE-0001.jpg" << true;
        QTest::newRow("asked with a double slash") << f + "//IMAGE-0001.jpg" << true;
        QTest::newRow("asked with a dot folder") << f + "/./IMAGE-0001.jpg" << true;
        QTest::newRow("stored with a double slash") << f + "/IMAGE-0002.jpg" << true;
        QTest::newRow("stored with a dot folder") << f + "/IMAGE-0003.jpg" << true;
        QTest::newRow("stored through a parent folder") << f + "/IMAGE-0004.jpg" << true;
        QTest::newRow("stored with a trailing slash") << f + "/IMAGE-0008.jpg" << true;
        // The asked name is only a prefix of the stored IMAGE-0005.jpg.bak, so matching by prefix
        // would give the wrong answer.
        QTest::newRow("a stored name that goes on") << f + "/IMAGE-0005.jpg" << false;
        QTest::newRow("a stored name with more in front") << f + "/IMAGE-0006.jpg" << false;
        // Matching is case-sensitive.
        QTest::newRow("other case") << f + "/image-0001.jpg" << false;
        QTest::newRow("same name in the parent folder") << QStringLiteral("/home/clerk/IMAGE-0001.jpg") << false;
        QTest::newRow("no row") << f + "/IMAGE-0007.jpg" << false;
        QTest::newRow("quote and percent") << f + "/it's 100%_done.jpg" << true;
        // The stored name has "_" where this one has "X". A LIKE-style match, in which "_" stands
        // for any one character, would answer true, so this row expects false.
        QTest::newRow("underscore is no wildcard") << f + "/it's 100%Xdone.jpg" << false;
        QTest::newRow("chinese") << QString::fromUtf8("/home/clerk/扫描件/图像_0001.jpg") << true;
    }

    void referencesFile()
    {
        QFETCH(QString, asked);
        QFETCH(bool, referenced);
        PageDatabase db;
        QVERIFY(db.createTable());
        const QString f = QStringLiteral("/home/clerk/scans");
        // Nine stored names, each spelt in one of the ways the data rows ask about. IMAGE-0007 has
        // no row at all.
        const QStringList stored{ f + "/IMAGE-0001.jpg",
                                  f + "//IMAGE-0002.jpg",
                                  QStringLiteral("/home/clerk/./scans/IMAGE-0003.jpg"),
                                  QStringLiteral("/home/clerk/other/../scans/IMAGE-0004.jpg"),
                                  f + "/IMAGE-0005.jpg.bak",
                                  f + "/XIMAGE-0006.jpg",
                                  f + "/IMAGE-0008.jpg/",
                                  f + "/it's 100%_done.jpg",
                                  QString::fromUtf8("/home/clerk/扫描件/图像_0001.jpg") };
        for (const QString &name : stored)
            QVERIFY(db.insertPage(f, name, QStringLiteral("jpg"), 300));
        QCOMPARE(db.referencesFile(asked), std::optional<bool>(referenced));
        // The answer agrees with cleaning every row by hand.
        const auto rows = db.pages(0);
        QVERIFY(rows);
        bool byHand = false;
        // cleanPath removes doubled slashes, "." and ".." parts and a trailing slash, so
        // /home/clerk/other/../scans/IMAGE-0004.jpg equals the plainly spelt name. The ==
        // comparison stays case-sensitive.
        for (const PageRow &r : *rows)
            byHand = byHand || QDir::cleanPath(r.filename) == QDir::cleanPath(asked);
        QCOMPARE(byHand, referenced);
    }

    void referencesFileWithoutRowsOrTable()
    {
        PageDatabase db;
        // No table is an error the caller must see, not "no such file".
        QCOMPARE(db.referencesFile(QStringLiteral("/home/clerk/scans/a.jpg")), std::optional<bool>());
        QVERIFY(!db.lastError().isEmpty());
        QVERIFY(db.createTable());
        // With the table present but empty, the answer is a plain false.
        QCOMPARE(db.referencesFile(QStringLiteral("/home/clerk/scans/a.jpg")), std::optional<bool>(false));
        QVERIFY(insertNamed(db, { "a.jpg" }));
        QCOMPARE(db.referencesFile(QStringLiteral("/home/clerk/scans/a.jpg")), std::optional<bool>(true));
        QVERIFY(db.rebuildInOrder({}));
        // Once an empty rebuild has deleted every row, the name is no longer referenced.
        QCOMPARE(db.referencesFile(QStringLiteral("/home/clerk/scans/a.jpg")), std::optional<bool>(false));
    }

    void failedRebuildRollsBack()
    {
        PageDatabase db;
        QVERIFY(db.createTable());
        QVERIFY(insertNamed(db, { "a.jpg", "b.jpg", "c.jpg" }));

        // A reader in the middle of a statement holds its lock, so the rebuild
        // can do all its work but cannot commit it.
        sqlite3 *reader = nullptr;
        QCOMPARE(sqlite3_open(GetPageDatabasePath().toUtf8().constData(), &reader), SQLITE_OK);
        sqlite3_stmt *st = nullptr;
        QCOMPARE(sqlite3_prepare_v2(reader, "SELECT id FROM scanimage ORDER BY id;", -1, &st, nullptr), SQLITE_OK);
        // After one step the statement is left unfinished, so the reader keeps its shared lock
        // until finalize.
        QCOMPARE(sqlite3_step(st), SQLITE_ROW);

        // A short busy timeout makes the blocked commit give up quickly instead of stalling the
        // test.
        db.setBusyTimeout(200);
        QVERIFY(!db.rebuildInOrder({ 3, 1 }));
        QVERIFY(!db.lastError().isEmpty());

        // Finalizing the statement before closing the reader releases its lock, so the dump and
        // the later writes can go ahead.
        sqlite3_finalize(st);
        sqlite3_close(reader);

        // Order and ids are exactly as before, so the rebuild's partial work was rolled back.
        QCOMPARE(tableDump(), expectedDump({ "a.jpg", "b.jpg", "c.jpg" }));
        // The connection is usable again: no transaction was left open.
        QCOMPARE(db.insertPage("/s", "/home/clerk/scans/d.jpg", "jpg", 300), std::optional<int>(4));
        QVERIFY(db.rebuildInOrder({ 4, 3, 2, 1 }));
        // The same kind of rebuild now commits and reverses all four rows; id 4 above also shows
        // the rolled-back rebuild left the counter at 3.
        QCOMPARE(tableDump(), expectedDump({ "d.jpg", "c.jpg", "b.jpg", "a.jpg" }));
    }

    void insertWaitsForAnotherWriter()
    {
        {
            PageDatabase db;
            QVERIFY(db.createTable());
            QVERIFY(insertNamed(db, { "a.jpg" }));
        }
        // Another connection holds the write lock, as the GUI thread does during
        // a rebuild; the save worker's insert must wait for it, not fail.
        std::atomic<bool> locked{ false };
        std::atomic<bool> release{ false };
        std::atomic<bool> committed{ false };
        QThread *holder = QThread::create([&] {
            sqlite3 *other = nullptr;
            sqlite3_open(GetPageDatabasePath().toUtf8().constData(), &other);
            // BEGIN IMMEDIATE takes the write lock at once, before any row is written, so any
            // other writer must wait from here until COMMIT.
            sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
            // Inserted inside the open transaction, b.jpg takes id 2. The saver's c.jpg can only
            // end up with 3 if its insert waited for the commit.
            sqlite3_exec(other, "INSERT INTO scanimage(path, filename, type, resolution) "
                                "VALUES('/home/clerk/scans/', '/home/clerk/scans/b.jpg', 'jpg', 300);",
                         nullptr, nullptr, nullptr);
            locked = true;
            while (!release)
                QThread::msleep(5);
            // Some time in the lock while the insert below is already waiting.
            QThread::msleep(300);
            committed = sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
            sqlite3_close(other);
        });
        holder->start();
        // Waits up to 10 seconds for the holder to report the lock; qWaitFor keeps the event loop
        // running meanwhile.
        QVERIFY(QTest::qWaitFor([&] { return locked.load(); }, 10000));

        // The saver's connection is opened before release is set, so opening it does not eat into
        // the holder's 300 ms.
        PageDatabase saver;
        // Released just before the insert. The holder then sleeps 300 ms inside the lock, so the
        // insert below starts while the lock is still held.
        release = true;
        const PageRow r = makeRow("c.jpg");
        // This call must block until the holder commits and then succeed.
        const std::optional<int> id = saver.insertPage(r.path, r.filename, r.type, r.resolution);
        // The thread is joined before committed is read. QThread::create does not delete its
        // thread, which is why it is deleted here.
        QVERIFY(holder->wait(20000));
        delete holder;
        QVERIFY(committed);
        QVERIFY2(id, qPrintable(saver.lastError()));
        // The id is 3 because b.jpg committed first with 2.
        QCOMPARE(*id, 3);
        QCOMPARE(tableDump(), expectedDump({ "a.jpg", "b.jpg", "c.jpg" }));
    }

    void twoThreadsInsertWithoutGaps()
    {
        {
            PageDatabase db;
            QVERIFY(db.createTable());
        }
        // The save worker and the GUI thread each with their own connection:
        // every insert lands, and the ids stay 1..N.
        constexpr int kEach = 40;
        std::atomic<int> failures{ 0 };
        // Each insert opens its own connection, as a worker opening one per page would. Any insert
        // that returns no id counts as a failure.
        auto writer = [&](const QString &prefix) {
            for (int i = 0; i < kEach; ++i) {
                PageDatabase db;
                const PageRow r = makeRow(QStringLiteral("%1%2.jpg").arg(prefix).arg(i));
                if (!db.insertPage(r.path, r.filename, r.type, r.resolution))
                    ++failures;
            }
        };
        QThread *ta = QThread::create(writer, QStringLiteral("a"));
        QThread *tb = QThread::create(writer, QStringLiteral("b"));
        ta->start();
        tb->start();
        QVERIFY(ta->wait(60000));
        QVERIFY(tb->wait(60000));
        delete ta;
        delete tb;
        QCOMPARE(failures.load(), 0);

        PageDatabase db;
        const auto rows = db.pages();
        QVERIFY(rows);
        // 2 * 40 = 80 rows, numbered 1..80 in the order pages() lists them. Eighty distinct
        // filenames show that no insert replaced another's row.
        QCOMPARE(rows->size(), 2 * kEach);
        QSet<QString> names;
        for (int i = 0; i < rows->size(); ++i) {
            QCOMPARE(rows->at(i).id, i + 1);
            names << rows->at(i).filename;
        }
        QCOMPARE(names.size(), 2 * kEach);
    }

    void removeDatabaseFile()
    {
        QVERIFY(PageDatabase::removeDatabaseFile()); // nothing there yet
        {
            PageDatabase db;
            QVERIFY(db.createTable());
            QVERIFY(insertNamed(db, { "a.jpg", "b.jpg" }));
        }
        // A journal file beside the database must be removed together with it.
        QVERIFY(vtest::writeFile(GetPageDatabasePath() + "-journal", "stale"));
        QVERIFY(QFile::exists(GetPageDatabasePath()));
        QVERIFY(PageDatabase::removeDatabaseFile());
        QVERIFY(!QFile::exists(GetPageDatabasePath()));
        QVERIFY(!QFile::exists(GetPageDatabasePath() + "-journal"));

        // The next page after a removal is page 1 again.
        PageDatabase db;
        QVERIFY(db.createTable());
        // Id 1 again, because the counter lived in the removed file and the old numbering cannot
        // continue.
        QCOMPARE(db.insertPage("/s", "/home/clerk/scans/x.jpg", "jpg", 300), std::optional<int>(1));
    }

    void unopenableDatabase()
    {
        QDir(GetPageFolderPath()).removeRecursively();
        // The file's parent folder does not exist, so the database either fails to open or cannot
        // create its table. Either way, each later call must report failure.
        PageDatabase db(vtest::env().root + "/missing-parent/scanimage.db");
        QVERIFY(!db.isOpen() || !db.createTable());
        QVERIFY(!db.insertPage("/s", "/f", "jpg", 1));
        QVERIFY(!db.pages());
        QVERIFY(!db.rebuildInOrder({}));
    }
};

VELMORA_TEST_MAIN(TestPageDatabase)
#include "tst_pagedatabase.moc"
