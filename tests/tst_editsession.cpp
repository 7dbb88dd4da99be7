// The edit state without a window: the lists through edits, undo, redo and
// save, which working copies are on disk after each step, what dropping the
// edits removes (and what it must leave), results of other windows, and the
// copies an earlier run left in the cache folder.

#include "harness.h"
#include "checked.h"

#include "editsession.h"
#include "pageedit.h"
#include "workcopycache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

// Path of working copy number n in the cache folder, e.g. n = 12 gives ".../cache_12.bmp". Tests
// compare against it to see which number the session gave a copy.
QString cacheFile(int n)
{
    return GetCacheFolderPath() + QStringLiteral("/cache_%1.bmp").arg(n);
}

// "cN" for every working copy on disk, in number order.
QStringList copiesOnDisk()
{
    QStringList out;
    // Only regular files match, so the directory named like a copy in
    // copiesLeftBehindByAnEarlierRun is not listed.
    QStringList files = QDir(GetCacheFolderPath()).entryList({ QStringLiteral("cache_*.bmp") }, QDir::Files);
    // Orders by the number, not the text. mid(6) drops "cache_" and section() keeps what comes
    // before the first dot, so "cache_12.bmp" gives 12 and sorts after "cache_2.bmp", which text
    // order would put later.
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        return a.mid(6).section(QLatin1Char('.'), 0, 0).toInt() < b.mid(6).section(QLatin1Char('.'), 0, 0).toInt();
    });
    for (const QString &f : files)
        out.append(QStringLiteral("c") + f.mid(6).section(QLatin1Char('.'), 0, 0));
    return out;
}

// A 12 x 8 page whose top-left pixel is black: each quarter turn moves it.
QString writePage(const QString &name)
{
    // Pages live under the test home, which vtest::resetUserFiles is called on before each test,
    // so one test's page does not reach the next.
    const QString folder = vtest::env().home + QStringLiteral("/pages");
    QDir().mkpath(folder);
    QImage img(12, 8, QImage::Format_RGB32);
    img.fill(qRgb(200, 210, 220));
    // The page is 12 x 8, so one turn gives 8 x 12. edit() relies on this change of size to tell
    // the result from the page.
    img.setPixel(0, 0, qRgb(0, 0, 0));
    const QString file = folder + QLatin1Char('/') + name;
    // An empty string means the save failed; init checks for it before starting a session.
    return img.save(file, "BMP") ? file : QString();
}

// A quarter turn to the left, as "左旋" asks.
bool turnLeft(Dib &page, QString *error)
{
    // On failure the returned Dib is empty, the error is left to rotatePage, and the page is not
    // touched.
    Dib turned = pageedit::rotatePage(page.get(), 90, error);
    if (!turned)
        return false;
    // Replaces the caller's page only after a turn succeeded, so a failed edit leaves the input as
    // it was.
    page = std::move(turned);
    return true;
}

} // namespace

// Each test starts from fresh user files with a session showing page P and no edits, so copy
// numbers in the expectations count from 0.
class TestEditSession : public QObject
{
    Q_OBJECT

    std::unique_ptr<EditSession> session;
    // Path written by init, which nameOf reports as "P".
    QString page;

    // "P" for the page file, "cN" for cache_N.bmp.
    QString nameOf(const QString &path) const
    {
        // Short names keep the expected lists readable: the page, then copies by number, and any
        // other path in full.
        if (path == page)
            return QStringLiteral("P");
        const QFileInfo info(path);
        // Only files directly in the cache folder whose names start with "cache_" get a short
        // name. completeBaseName drops ".bmp" and mid(6) drops "cache_", so ".../cache_3.bmp"
        // becomes "c3". This is why a trim saved as "trimmed.png" shows up as its whole path.
        if (info.absolutePath() == GetCacheFolderPath() && info.fileName().startsWith(QLatin1String("cache_")))
            return QStringLiteral("c") + info.completeBaseName().mid(6);
        return path;
    }
    QStringList names(const QList<QByteArray> &paths) const
    {
        QStringList out;
        // Entries are bytes, so each is decoded with the local file name encoding before it is
        // named.
        for (const QByteArray &p : paths)
            out.append(nameOf(QFile::decodeName(p)));
        return out;
    }

    // One quarter turn of the working file, recorded as a new step. QVERIFY2 prints the session's
    // error if the step fails or changes nothing.
    void edit()
    {
        const EditSession::Result r = session->edit(session->workingFile(), turnLeft, QImage());
        QVERIFY2(r.changed && r.error.isEmpty(), qPrintable(r.error));
        // The returned picture must already be the new working file: after the first edit of the
        // 12 x 8 page, both are 8 x 12.
        QCOMPARE(r.picture.size(), QImage(session->workingFile()).size());
    }

private slots:
    void init()
    {
        // The previous session is destroyed before the user files are reset, so whatever it
        // removes on ending happens before the new files exist.
        session.reset();
        vtest::resetUserFiles();
        page = writePage(QStringLiteral("page.bmp"));
        QVERIFY(!page.isEmpty());
        session = std::make_unique<EditSession>();
        // Every test begins here: P is both the page and the working file.
        session->startPage(page);
    }

    // Destroying the session ends it, which droppingTheEdits shows removes the copies it made.
    void cleanup() { session.reset(); }

    void stepsAndCopies_data()
    {
        // Each op: "e" edit, "u" undo, "r" redo, "s" save; then the lists,
        // the working file and the copies on disk after it.
        QTest::addColumn<QStringList>("ops");
        // Both lists are stacks with the next step at the end. After e, e the working file is c1
        // and undo is {P, c0}. One undo moves c1 to redo and makes c0 working. A second undo gives
        // redo {c1, c0}, so a redo returns to c0.
        QTest::addColumn<QStringList>("undo");
        QTest::addColumn<QStringList>("redo");
        QTest::addColumn<QString>("current");
        // onDisk is in number order, as copiesOnDisk returns it.
        QTest::addColumn<QStringList>("onDisk");
        QTest::addColumn<bool>("canRedo");

        // The worked example: edits from P give A and B.
        QTest::newRow("P, A, B") << QStringList{ "e", "e" } << QStringList{ "P", "c0" } << QStringList{ "c1" }
                                 << "c1" << QStringList{ "c0", "c1" } << false;
        // c1 stays on disk after the undo because the redo list can still reach it.
        QTest::newRow("P, A, B, undo") << QStringList{ "e", "e", "u" } << QStringList{ "P" }
                                       << QStringList{ "c1", "c0" } << "c0" << QStringList{ "c0", "c1" } << true;
        QTest::newRow("P, A, B, undo twice") << QStringList{ "e", "e", "u", "u" } << QStringList{}
                                             << QStringList{ "c1", "c0", "P" } << "P" << QStringList{ "c0", "c1" }
                                             << true;
        QTest::newRow("P, A, B, undo twice, redo") << QStringList{ "e", "e", "u", "u", "r" } << QStringList{ "P" }
                                                   << QStringList{ "c1", "c0" } << "c0"
                                                   << QStringList{ "c0", "c1" } << true;
        QTest::newRow("P, A, B, undo twice, redo twice")
            << QStringList{ "e", "e", "u", "u", "r", "r" } << QStringList{ "P", "c0" } << QStringList{ "c1" } << "c1"
            << QStringList{ "c0", "c1" } << false;
        // A new edit after undo: the undone copy can no longer be reached.
        QTest::newRow("P, A, B, undo, edit") << QStringList{ "e", "e", "u", "e" } << QStringList{ "P", "c0" }
                                             << QStringList{ "c2" } << "c2" << QStringList{ "c0", "c2" } << false;
        // A number is reused once freed. After e and u, c0 is on the redo list, so the next edit
        // takes c1 and drops c0. The edit after that takes c0 again.
        QTest::newRow("P, A, undo, edit, edit") << QStringList{ "e", "u", "e", "e" } << QStringList{ "P", "c1" }
                                                << QStringList{ "c0" } << "c0" << QStringList{ "c0", "c1" } << false;
        // With empty lists, undo and redo report no error and change nothing.
        QTest::newRow("undo and redo with nothing to step to") << QStringList{ "u", "r" } << QStringList{}
                                                               << QStringList{} << "P" << QStringList{} << false;
        // Saving while c0 is working writes c0 over P and ends the edit: both lists are emptied
        // and every copy goes, including c1 from the redo list.
        QTest::newRow("save") << QStringList{ "e", "e", "u", "s" } << QStringList{} << QStringList{} << "P"
                              << QStringList{} << false;
        // Nothing is written, but the undone copies go with the lists.
        QTest::newRow("save back at the page") << QStringList{ "e", "u", "s" } << QStringList{} << QStringList{}
                                               << "P" << QStringList{} << false;
    }

    void stepsAndCopies()
    {
        QFETCH(QStringList, ops);
        QFETCH(QStringList, undo);
        QFETCH(QStringList, redo);
        QFETCH(QString, current);
        QFETCH(QStringList, onDisk);
        QFETCH(bool, canRedo);
        const QByteArray pageBytes = vtest::readFile(page);
        QString savedCopy;
        QImage savedPicture;
        // Operations run in row order; a failing step stops the row where it failed.
        for (const QString &op : ops) {
            if (op == QLatin1String("e")) {
                CHECKED(edit());
            } else if (op == QLatin1String("u")) {
                QVERIFY(session->undo(QImage()).error.isEmpty());
            } else if (op == QLatin1String("r")) {
                QVERIFY(session->redo(QImage()).error.isEmpty());
            } else {
                // The copy to be saved is remembered before save() empties the session. When P
                // itself is working, the name stays empty, QImage of it is null, and the final
                // checks take the branch that expects the page unchanged.
                savedCopy = session->workingFile() == page ? QString() : session->workingFile();
                savedPicture = QImage(savedCopy);
                const EditSession::SaveResult saved = session->save(200);
                QVERIFY(saved.ended && saved.error.isEmpty());
                // Something is written only when a copy, not the page, was working.
                QCOMPARE(saved.written, !savedCopy.isEmpty());
            }
        }
        QCOMPARE(names(session->undoList()), undo);
        QCOMPARE(names(session->redoList()), redo);
        QCOMPARE(nameOf(session->workingFile()), current);
        QCOMPARE(copiesOnDisk(), onDisk);
        QCOMPARE(session->canRedo(), canRedo);
        // canUndo follows from the list itself: true exactly when the undo list holds something.
        QCOMPARE(session->canUndo(), !undo.isEmpty());
        // The session answers for exactly the copies that are left.
        QStringList held;
        for (const QString &copy : session->copies())
            held.append(nameOf(copy));
        // held is sorted as text while onDisk is sorted by number. The two agree here because no
        // row goes past c9.
        held.sort();
        QCOMPARE(held, onDisk);
        if (!savedPicture.isNull()) {
            // The page now shows the copy, with the resolution given.
            const QImage back(page);
            // Both sides are converted to one format, so only the pixels are compared and not how
            // the file was read back.
            QCOMPARE(back.convertToFormat(QImage::Format_RGB32), savedPicture.convertToFormat(QImage::Format_RGB32));
            // dotsPerMeterX times 0.0254 gives dots per inch. 200 dpi is stored as about 7874 dots
            // per metre, and 7874 × 0.0254 = 199.9996, which rounds to 200.
            QCOMPARE(qRound(back.dotsPerMeterX() * 0.0254), 200);
            // After a save the cache folder itself is gone, not just its files.
            QVERIFY(!QFileInfo::exists(GetCacheFolderPath()));
        } else {
            // Without a written copy, the page must be byte for byte what init wrote.
            QCOMPARE(vtest::readFile(page), pageBytes);
        }
    }

    void droppingTheEdits_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("another page is shown") << "other";
        QTest::newRow("no page is shown") << "none";
        QTest::newRow("the same page is shown afresh") << "same";
        QTest::newRow("the session ends") << "end";
    }

    void droppingTheEdits()
    {
        QFETCH(QString, how);
        // The other page is written before any edit, so it cannot take a copy's number.
        const QString other = writePage(QStringLiteral("other.bmp"));
        const QByteArray pageBytes = vtest::readFile(page);
        CHECKED(edit());
        CHECKED(edit());
        // After two edits and an undo, c0 is working and c1 waits on the redo list, so copies from
        // both lists have to go.
        QVERIFY(session->undo(QImage()).changed);
        QCOMPARE(copiesOnDisk(), (QStringList{ "c0", "c1" }));

        // Each way of dropping the edits, including showing the same page again, must give the
        // same result.
        if (how == QLatin1String("other"))
            session->startPage(other);
        else if (how == QLatin1String("none"))
            session->startPage(QString());
        else if (how == QLatin1String("same"))
            session->startPage(page);
        else
            session.reset();

        QCOMPARE(copiesOnDisk(), QStringList());
        QCOMPARE(vtest::readFile(page), pageBytes);
        if (session) {
            QVERIFY(session->undoList().isEmpty() && session->redoList().isEmpty());
            QVERIFY(session->copies().isEmpty());
            // For "none" both names are empty. For the other two kept sessions they are the page
            // now shown.
            QCOMPARE(session->workingFile(), session->pageFile());
            // Numbers start again from the first free one.
            if (!session->pageFile().isEmpty()) {
                CHECKED(edit());
                QCOMPARE(session->workingFile(), cacheFile(0));
            }
        }
    }

    void filesNotMadeHereStay()
    {
        // A trim written under a name of the caller's choosing is recorded as
        // a step, but the session did not make it and does not remove it; a
        // copy the adjustment dialog reserved and handed over is the
        // session's like its own.
        QVERIFY(QDir().mkpath(GetCacheFolderPath()));
        // The file is in the cache folder but not named like a copy, so the session has not
        // numbered it.
        const QString trimmed = GetCacheFolderPath() + QStringLiteral("/trimmed.png");
        QVERIFY(QImage(page).save(trimmed, "PNG"));
        // After this the trim is the working file with P beneath it on the undo list.
        session->record(page, trimmed);
        // The reserved name is handed to adopt below, which makes that copy the session's own.
        const QString adjusted = reserveCacheFile();
        QVERIFY(QImage(page).save(adjusted, "BMP"));
        const EditSession::Result adopted = session->adopt(adjusted, QImage(adjusted), QImage());
        QVERIFY(adopted.changed && adopted.error.isEmpty());
        // adopt pushed the trim under the adjusted copy. The trim shows as a full path because
        // nameOf gives short names only to numbered copies.
        QCOMPARE(names(session->undoList()), (QStringList{ "P", trimmed }));
        QCOMPARE(session->cacheFolder(), GetCacheFolderPath());

        // Dropping the edits removes the adopted copy but leaves the trim.
        session->startPage(QString());
        QVERIFY(QFileInfo::exists(trimmed));
        QVERIFY(!QFileInfo::exists(adjusted));
    }

    void resultsThatAreNotTaken_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed"); // the offered copy goes
        QTest::newRow("no picture") << "garbage" << true;
        QTest::newRow("no page shown") << "nopage" << true;
        QTest::newRow("the working file itself") << "working" << false;
        QTest::newRow("an earlier step") << "earlier" << false;
        QTest::newRow("a file this program did not make") << "foreign" << false;
    }

    void resultsThatAreNotTaken()
    {
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        // Two edits leave c1 working and c0 on the undo list. The "working" and "earlier" cases
        // offer these.
        CHECKED(edit());
        CHECKED(edit());
        QString offered;
        QImage picture;
        if (kind == QLatin1String("working")) {
            offered = session->workingFile();
            picture = QImage(offered);
        } else if (kind == QLatin1String("earlier")) {
            offered = cacheFile(0);
            picture = QImage(offered);
        } else if (kind == QLatin1String("foreign")) {
            // cache_9.bmp was never reserved in this run, so it counts as a file the program did
            // not make. Its bytes are not a picture, and the picture stays null.
            offered = GetCacheFolderPath() + QStringLiteral("/cache_9.bmp");
            QVERIFY(vtest::writeFile(offered, "BM but no picture"));
        } else {
            // A reserved copy holding no picture. The "garbage" case passes a null picture.
            // "nopage" passes a real one but first leaves no page shown.
            offered = reserveCacheFile();
            QVERIFY(vtest::writeFile(offered, "BM but no picture"));
            if (kind == QLatin1String("nopage")) {
                picture = QImage(page);
                session->startPage(QString());
            }
        }
        // Snapshot of the state, to prove that a refused result changes none of it.
        const QList<QByteArray> undo = session->undoList(), redo = session->redoList();
        const QString working = session->workingFile();

        const EditSession::Result r = session->adopt(offered, picture, QImage());
        QVERIFY(!r.changed);
        // Every refusal reports an error except a result for no page, which is dropped quietly.
        QCOMPARE(r.error.isEmpty(), kind == QLatin1String("nopage"));
        QCOMPARE(session->undoList(), undo);
        QCOMPARE(session->redoList(), redo);
        QCOMPARE(session->workingFile(), working);
        // Only reserved copies that were refused are removed. Steps of the edit and the unreserved
        // file stay.
        QCOMPARE(QFileInfo::exists(offered), !removed);
        // Thrown away outright (a result for a page no longer shown): a step
        // of the edit, or a file of someone else, still stays.
        session->discard(offered);
        QCOMPARE(QFileInfo::exists(offered), !removed);
    }

    void stepsToFilesThatWentAway_data()
    {
        QTest::addColumn<QString>("op");
        QTest::newRow("undo to a page file that went away") << "u";
        QTest::newRow("redo to a copy that went away") << "r";
    }

    void stepsToFilesThatWentAway()
    {
        QFETCH(QString, op);
        // After one edit, c0 is working and P is the only undo step.
        CHECKED(edit());
        const QString away = page + QStringLiteral(".away");
        if (op == QLatin1String("u")) {
            // Renaming P leaves the undo step pointing at a file that no longer exists.
            QVERIFY(QFile::rename(page, away));
        } else {
            QVERIFY(session->undo(QImage()).changed);
            // The undo made P working with c0 on the redo list; removing c0 leaves that step
            // pointing at nothing.
            QVERIFY(QFile::remove(cacheFile(0)));
        }
        const QList<QByteArray> undo = session->undoList(), redo = session->redoList();
        const QString working = session->workingFile();
        // A step to a missing file must fail with an error and leave the lists and working file as
        // they were.
        const EditSession::Result r = op == QLatin1String("u") ? session->undo(QImage()) : session->redo(QImage());
        QVERIFY(!r.changed);
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(session->undoList(), undo);
        QCOMPARE(session->redoList(), redo);
        QCOMPARE(session->workingFile(), working);
    }

    void saveOfACopyThatWentAway()
    {
        const QByteArray pageBytes = vtest::readFile(page);
        CHECKED(edit());
        // The working copy disappears before the save.
        QVERIFY(QFile::remove(cacheFile(0)));
        const EditSession::SaveResult saved = session->save(300);
        // The save still ends the edit, but writes nothing and names the missing copy in its
        // error.
        QVERIFY(saved.ended && !saved.written);
        QVERIFY(saved.error.contains(cacheFile(0)));
        QCOMPARE(session->workingFile(), page);
        QVERIFY(!session->hasEdits());
        // The session is back at the page with no edits, and the page was not written.
        QCOMPARE(vtest::readFile(page), pageBytes);
    }

    void handOutAndTakeBack_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("fits");
        QTest::newRow("nothing handed out") << "none" << true;
        QTest::newRow("nothing changed") << "nothing" << true;
        QTest::newRow("another edit") << "edit" << false;
        QTest::newRow("another page") << "page" << false;
    }

    void handOutAndTakeBack()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, fits);
        // Before any edit the file handed out is the page itself.
        if (meanwhile != QLatin1String("none"))
            QCOMPARE(session->handOut(), page);
        if (meanwhile == QLatin1String("edit"))
            CHECKED(edit());
        else if (meanwhile == QLatin1String("page"))
            session->startPage(writePage(QStringLiteral("other.bmp")));
        // takeBack fits only if the session is still on the same step and page as at the hand-out,
        // or if nothing was handed out.
        QCOMPARE(session->takeBack(), fits);
        // The hand-out has ended: the next result of the view's own tools fits.
        QVERIFY(session->takeBack());
    }

    void copiesLeftBehindByAnEarlierRun_data()
    {
        QTest::addColumn<bool>("others"); // the folder also holds what is not a copy
        QTest::addColumn<bool>("linked"); // the cache folder is a link to another folder
        QTest::newRow("only copies: the folder goes too") << false << false;
        QTest::newRow("beside links and other files") << true << false;
        // Whatever a link in its place names is not the program's: nothing
        // in it goes, and neither does the link.
        QTest::newRow("the cache folder is a link") << false << true;
    }

    void copiesLeftBehindByAnEarlierRun()
    {
        QFETCH(bool, others);
        QFETCH(bool, linked);
        // No session exists during the clearing, so nothing left on disk belongs to a live one.
        session.reset();
        const QString linkedFolder = vtest::env().home + QStringLiteral("/someone-elses");
        if (linked) {
            QVERIFY(QDir().mkpath(linkedFolder));
            // The link is made where the cache folder would be, so the copies written below land
            // in linkedFolder.
            QVERIFY(QFile::link(linkedFolder, GetCacheFolderPath()));
        }
        QVERIFY(QDir().mkpath(GetCacheFolderPath()));
        for (int n : { 0, 1, 12 })
            QVERIFY(vtest::writeFile(cacheFile(n), "a copy of a run that was killed"));
        const QString outside = vtest::env().home + QStringLiteral("/outside");
        // A directory named like a copy, outside the cache folder. The link made below points at
        // its parent folder.
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/cache_4.bmp")));
        QVERIFY(vtest::writeFile(outside + QStringLiteral("/cache_2.bmp"), "not in the cache"));
        if (others) {
            // These entries look like copies or sit beside them but are not plain numbered files:
            // a link to a file outside, a link to a folder, a directory named cache_3.bmp, and
            // names without a number or with extra text.
            QVERIFY(QFile::link(outside + QStringLiteral("/cache_2.bmp"), cacheFile(2)));
            QVERIFY(QFile::link(outside, GetCacheFolderPath() + QStringLiteral("/linked")));
            QVERIFY(QDir().mkpath(cacheFile(3)));
            QVERIFY(vtest::writeFile(GetCacheFolderPath() + QStringLiteral("/cache_.bmp"), "x"));
            QVERIFY(vtest::writeFile(GetCacheFolderPath() + QStringLiteral("/cache_1x.bmp"), "x"));
            QVERIFY(vtest::writeFile(GetCacheFolderPath() + QStringLiteral("/cache_1.bmp.txt"), "x"));
        }
        // Files written by hand were never reserved in this run, so the session does not own them.
        QVERIFY(!ownsCacheFile(cacheFile(0)));

        // The call is expected to report 0.
        QCOMPARE(EditSession::clearCache(), 0);

        if (linked) {
            // The link survives, and every file reached through it keeps its bytes.
            QVERIFY(QFileInfo(GetCacheFolderPath()).isSymLink());
            QCOMPARE(QDir(linkedFolder).entryList(QDir::Files, QDir::Name),
                     (QStringList{ "cache_0.bmp", "cache_1.bmp", "cache_12.bmp" }));
            for (int n : { 0, 1, 12 })
                QCOMPARE(vtest::readFile(linkedFolder + QStringLiteral("/cache_%1.bmp").arg(n)),
                         QByteArray("a copy of a run that was killed"));
            return;
        }
        for (int n : { 0, 1, 12 })
            QVERIFY2(!QFileInfo::exists(cacheFile(n)), qPrintable(cacheFile(n)));
        // The folder is removed only when nothing but copies was in it.
        QCOMPARE(QFileInfo::exists(GetCacheFolderPath()), others);
        if (others) {
            QVERIFY(QFileInfo(cacheFile(2)).isSymLink());
            QVERIFY(QFileInfo(GetCacheFolderPath() + QStringLiteral("/linked")).isSymLink());
            QVERIFY(QFileInfo(cacheFile(3)).isDir());
            QVERIFY(QFileInfo::exists(GetCacheFolderPath() + QStringLiteral("/cache_.bmp")));
            QVERIFY(QFileInfo::exists(GetCacheFolderPath() + QStringLiteral("/cache_1x.bmp")));
            QVERIFY(QFileInfo::exists(GetCacheFolderPath() + QStringLiteral("/cache_1.bmp.txt")));
        }
        // Neither link led to its target being touched: the outside file keeps its text and the
        // directory stays.
        QCOMPARE(vtest::readFile(outside + QStringLiteral("/cache_2.bmp")), QByteArray("not in the cache"));
        QVERIFY(QFileInfo(outside + QStringLiteral("/cache_4.bmp")).isDir());
    }
};

// Runs the test class; the moc include supplies the code Q_OBJECT needs.
VELMORA_TEST_MAIN(TestEditSession)
#include "tst_editsession.moc"
