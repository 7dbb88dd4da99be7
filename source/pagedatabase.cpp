/*
 * Keeps the scanned-page table in an SQLite file in the user's home folder and gives the program
 * typed access to it. PageDatabase owns one connection and runs each query through the Statement
 * wrapper. Each failure is recorded by noteError as a message, a primary result code and a busy
 * flag, which failure() and reasonForUser() turn into a category and a user text. Reordering and
 * inserting in the middle both rebuild the table, so ids run 1..N in page order. Reads followed by
 * a rebuild happen under the process-wide recursive tableLock, which rebuild takes again inside.
 */
#include "pagedatabase.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// Rows are read in id order, so id is the page order; IF NOT EXISTS lets createTable run on every
// opening.
const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS scanimage(id INTEGER PRIMARY KEY AUTOINCREMENT,path VARCHAR(1024),"
    "filename VARCHAR(1024),type VARCHAR(16),resolution INTEGER);";
// Has no IF NOT EXISTS; rebuild drops any tmp already present, so creating it here cannot fail on
// one.
const char kCreateTmp[] =
    "CREATE TABLE tmp(id INTEGER PRIMARY KEY AUTOINCREMENT,path VARCHAR(1024),"
    "filename VARCHAR(1024),type VARCHAR(16),resolution INTEGER);";
// How long a connection retries a locked database before a call fails with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// Finalises its statement on every path out of a scope.
class Statement
{
public:
    // A failed prepare leaves the wrapper false; the caller then reads the reason from the
    // connection.
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    // sqlite3_finalize accepts a null statement, so a failed prepare needs no special case.
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt *get() const { return m_stmt; }
    void bindText(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed
        // when this method returns.
        sqlite3_bind_text(m_stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
    void bindInt(int index, int value) { sqlite3_bind_int(m_stmt, index, value); }
    int step() { return sqlite3_step(m_stmt); }
    QString text(int column) const
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        // SQL NULL gives a null pointer and so an empty QString; the length comes from the column,
        // not from a terminator.
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, column)) : QString();
    }
    int integer(int column) const { return sqlite3_column_int(m_stmt, column); }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

// Expects the column order id, path, filename, type, resolution, as the SELECTs of page() and
// pages() give it.
PageRow rowFrom(const Statement &st)
{
    PageRow r;
    r.id = st.integer(0);
    r.path = st.text(1);
    r.filename = st.text(2);
    r.type = st.text(3);
    r.resolution = st.integer(4);
    return r;
}
} // namespace

QString GetPageFolderPath()
{
    return QString::fromLocal8Bit(qgetenv("HOME")) + QStringLiteral("/scan-image");
}

// The database file lives inside the page folder, which ensurePageFolder creates.
QString GetPageDatabasePath()
{
    return GetPageFolderPath() + QStringLiteral("/scanimage.db");
}

QString pageTableUnreadableText(const QString &file, const QString &reason)
{
    return QStringLiteral("无法读取页面数据库 %1：%2").arg(file, reason);
}

QString pageTableReadOnlyText(const QString &file, const QString &reason)
{
    return QStringLiteral("无法写入页面数据库 %1：%2").arg(file, reason);
}

// True when the folder exists as a directory or was just created; a plain file of that name gives
// false and is left alone. Only the last folder level is created.
bool ensurePageFolder()
{
    const QByteArray folder = GetPageFolderPath().toLocal8Bit();
    struct stat st;
    if (::stat(folder.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // The mode is reduced by the process umask.
    return ::mkdir(folder.constData(), 0777) == 0;
}

bool pageFolderWritable()
{
    // Write and search permission on the folder are both needed to create or remove files in it,
    // such as the database and its journal.
    return ensurePageFolder() && ::access(GetPageFolderPath().toLocal8Bit().constData(), W_OK | X_OK) == 0;
}

// One lock for every PageDatabase in the process, so connections on different threads still
// serialise inserts and rebuilds; recursive so rebuildInOrder and insertPageAfter can call rebuild
// while holding it.
QRecursiveMutex &PageDatabase::tableLock()
{
    static QRecursiveMutex lock;
    return lock;
}

PageDatabase::PageDatabase(const QString &file)
    : m_file(file)
{
    // SQLite takes file names as UTF-8.
    const QByteArray path = file.toUtf8();
    if (sqlite3_open(path.constData(), &m_db) != SQLITE_OK) {
        // sqlite3_open can hand back a handle even when it fails; that handle holds the message
        // and must still be closed. A null handle means there was no memory for one.
        m_error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
        // Masking with 0xff turns an extended result code into its primary code, the form
        // failure() and reasonForUser() switch on.
        m_code = m_db ? (sqlite3_errcode(m_db) & 0xff) : SQLITE_NOMEM;
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    // The page table lives for one run of the program (it is deleted whenever a
    // scanner is chosen), so surviving a power cut buys nothing; an fsync per
    // saved page would cost the feeder its pace. Commits stay atomic for other
    // connections and threads either way. The pragma reads the schema, so it
    // runs before the busy timeout is set: a database held by someone else
    // keeps the safe default rather than making every opening wait.
    sqlite3_exec(m_db, "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

PageDatabase::~PageDatabase()
{
    if (m_db)
        sqlite3_close(m_db);
}

// Runs SQL that returns no rows. On failure noteError sets the code and busy flag, and SQLite's
// own message, when given, replaces the text; the message buffer is freed either way.
bool PageDatabase::exec(const char *sql)
{
    if (!m_db) {
        // Without a connection only the text is set; m_code keeps its earlier value.
        m_error = QStringLiteral("database not open");
        return false;
    }
    char *msg = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        noteError();
        if (msg)
            m_error = QString::fromUtf8(msg);
        sqlite3_free(msg);
        return false;
    }
    return true;
}

bool PageDatabase::createTable()
{
    return exec(kCreateTable);
}

// Takes the write lock and drops it at once, so true means this connection could start writing
// now.
bool PageDatabase::proveWritable()
{
    if (!m_db) {
        m_error = QStringLiteral("database not open");
        return false;
    }
    // Known at once for a file opened read-only; BEGIN IMMEDIATE finds the
    // rest (and a file SQLite learns only from its header that it may not write).
    if (sqlite3_db_readonly(m_db, "main") == 1) {
        m_code = SQLITE_READONLY;
        // Clears any busy flag from an earlier failure, since this refusal is not a lock conflict.
        m_busy = false;
        m_error = QStringLiteral("attempt to write a readonly database");
        return false;
    }
    if (!exec("BEGIN IMMEDIATE;"))
        return false;
    // Nothing was written, so the rollback only releases the lock; its result is not checked.
    exec("ROLLBACK;");
    return true;
}

// Maps the last recorded primary code to a category; codes not named here, e.g. SQLITE_FULL or
// SQLITE_IOERR, count as Other.
PageDatabase::Failure PageDatabase::failure() const
{
    switch (m_code) {
    case SQLITE_OK:
        return Failure::None;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Failure::Busy;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return Failure::Unreadable;
    case SQLITE_READONLY:
        return Failure::ReadOnly;
    default:
        return Failure::Other;
    }
}

// Gives a fixed text for the codes named here and falls back to SQLite's own message for the rest.
QString PageDatabase::reasonForUser() const
{
    switch (m_code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("页面数据库正被其他程序使用");
    case SQLITE_NOTADB:
        return QStringLiteral("文件不是页面数据库");
    case SQLITE_CORRUPT:
        return QStringLiteral("文件已损坏");
    case SQLITE_READONLY:
        // The system says why when it refuses this user; otherwise SQLite
        // itself keeps the file read-only.
        if (::access(QFile::encodeName(m_file).constData(), W_OK) != 0)
            return QStringLiteral("文件只读（%1）").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return QStringLiteral("文件只读");
    case SQLITE_FULL:
        return QStringLiteral("磁盘空间不足");
    case SQLITE_CANTOPEN:
        return QStringLiteral("无法打开文件");
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("没有访问权限");
    case SQLITE_IOERR:
        return QStringLiteral("读写文件出错");
    default:
        return m_error;
    }
}

// Highest id in the table, 0 for an empty or absent table, or nullopt on error; select * puts id
// in column 0 by the table's definition.
std::optional<int> PageDatabase::lastId()
{
    if (!m_db)
        return std::nullopt;
    // limit 0,1 is offset 0 and one row, which in descending order is the largest id.
    Statement st(m_db, "select * from scanimage order by id desc limit 0,1;");
    if (!st) {
        // No table yet counts as an empty table.
        const QString msg = QString::fromUtf8(sqlite3_errmsg(m_db));
        // Matching SQLite's English message tells a missing table apart from other prepare errors.
        if (msg.contains(QLatin1String("no such table")))
            return 0;
        noteError();
        return std::nullopt;
    }
    const int rc = st.step();
    if (rc == SQLITE_ROW)
        return st.integer(0);
    if (rc == SQLITE_DONE)
        return 0;
    noteError();
    return std::nullopt;
}

// Appends one page and returns its id. AUTOINCREMENT gives an id above any the table has held
// since it was last created, so the page comes after all others.
std::optional<int> PageDatabase::insertPage(const QString &path, const QString &filename,
                                            const QString &type, int resolution)
{
    if (!m_db)
        return std::nullopt;
    // Held so that an insert cannot land between another thread's read and rebuild.
    QMutexLocker locker(&tableLock());
    Statement st(m_db, "INSERT INTO scanimage(path, filename, type, resolution) VALUES(?1, ?2, ?3, ?4);");
    if (!st) {
        noteError();
        return std::nullopt;
    }
    st.bindText(1, path);
    st.bindText(2, filename);
    st.bindText(3, type);
    st.bindInt(4, resolution);
    if (st.step() != SQLITE_DONE) {
        noteError();
        return std::nullopt;
    }
    // Since id is INTEGER PRIMARY KEY, the last rowid is the new page's id.
    return static_cast<int>(sqlite3_last_insert_rowid(m_db));
}

// Whether any row's filename names the same path once both are cleaned, e.g. /a/./b.tif matches
// /a/b.tif; nullopt on error.
std::optional<bool> PageDatabase::referencesFile(const QString &filename)
{
    if (!m_db)
        return std::nullopt;
    // A clean path's last part appears unchanged in every spelling of it, so
    // SQLite picks the few rows that contain it and only those are cleaned.
    const QString clean = QDir::cleanPath(filename);
    const QString lastPart = clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
    // An empty last part, e.g. for "/" or an empty name, selects every row, so all are compared.
    Statement st(m_db, "SELECT filename FROM scanimage WHERE ?1 = '' OR instr(filename, ?1) > 0;");
    if (!st) {
        noteError();
        return std::nullopt;
    }
    st.bindText(1, lastPart);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        if (QDir::cleanPath(st.text(0)) == clean)
            return true;
    }
    if (rc != SQLITE_DONE) {
        noteError();
        return std::nullopt;
    }
    return false;
}

// One row by id. A missing id gives nullopt with a message but keeps m_code unchanged, so
// failure() still reports the earlier outcome.
std::optional<PageRow> PageDatabase::page(int id)
{
    if (!m_db)
        return std::nullopt;
    Statement st(m_db, "SELECT id, path, filename, type, resolution FROM scanimage WHERE id = ?1;");
    if (!st) {
        noteError();
        return std::nullopt;
    }
    st.bindInt(1, id);
    const int rc = st.step();
    if (rc == SQLITE_ROW)
        return rowFrom(st);
    if (rc == SQLITE_DONE)
        m_error = QStringLiteral("no page with id %1").arg(id);
    else
        noteError();
    return std::nullopt;
}

// All rows with id above afterId, in id order; pages(0) is the whole table, as ids start at 1.
std::optional<QList<PageRow>> PageDatabase::pages(int afterId)
{
    if (!m_db)
        return std::nullopt;
    Statement st(m_db, "SELECT id, path, filename, type, resolution FROM scanimage WHERE id > ?1 ORDER BY id;");
    if (!st) {
        noteError();
        return std::nullopt;
    }
    st.bindInt(1, afterId);
    QList<PageRow> rows;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        rows.append(rowFrom(st));
    if (rc != SQLITE_DONE) {
        noteError();
        return std::nullopt;
    }
    return rows;
}

// Replaces the table's rows with rowsInOrder, numbered 1..N in list order inside one write
// transaction; the rows' own ids are ignored. On any failure the transaction is rolled back and
// the table stays as it was.
bool PageDatabase::rebuild(const QList<PageRow> &rowsInOrder)
{
    if (!m_db)
        return false;
    QMutexLocker locker(&tableLock());
    // IMMEDIATE takes the write lock at the start, so a busy database fails here before anything
    // changes.
    if (!exec("BEGIN IMMEDIATE;"))
        return false;
    // The rollback's exec would overwrite the recorded error, so the first failure's text, code
    // and busy flag are put back after it.
    auto fail = [this]() {
        const QString err = m_error;
        const int code = m_code;
        const bool busy = m_busy;
        exec("ROLLBACK;");
        m_error = err;
        m_code = code;
        m_busy = busy;
        return false;
    };
    if (!exec("DROP TABLE IF EXISTS tmp;") || !exec(kCreateTmp))
        return fail();
    {
        Statement ins(m_db, "INSERT INTO tmp(path, filename, type, resolution) VALUES(?1, ?2, ?3, ?4);");
        if (!ins)
            return fail();
        for (const PageRow &r : rowsInOrder) {
            // Reset lets the statement run again; the new bindings then replace the old ones.
            sqlite3_reset(ins.get());
            ins.bindText(1, r.path);
            ins.bindText(2, r.filename);
            ins.bindText(3, r.type);
            ins.bindInt(4, r.resolution);
            // Only exec records errors by itself, so a failed step calls noteError here.
            if (ins.step() != SQLITE_DONE) {
                noteError();
                return fail();
            }
        }
    }
    // Dropping the table also drops its AUTOINCREMENT counter, so the copies get 1..N.
    if (!exec("DROP TABLE IF EXISTS scanimage;") || !exec(kCreateTable)
        || !exec("INSERT INTO scanimage(path, filename, type, resolution) "
                 "SELECT path, filename, type, resolution FROM tmp ORDER BY id;")
        || !exec("DROP TABLE tmp;"))
        return fail();
    // A failed COMMIT also goes through fail(), whose rollback undoes the whole rebuild.
    if (!exec("COMMIT;"))
        return fail();
    return true;
}

// Reorders the table to idsInNewOrder; e.g. ids [3,1,2] become rows 1,2,3 holding the old 3,1,2.
// An unknown id fails before anything is written. Ids left out of the list are dropped by the
// rebuild, and a repeated id gives a duplicate row.
bool PageDatabase::rebuildInOrder(const QList<int> &idsInNewOrder)
{
    // Read and rebuild under one lock so that no insert slips in between.
    QMutexLocker locker(&tableLock());
    const auto all = pages(0);
    if (!all)
        return false;
    QList<PageRow> ordered;
    // One linear search per id, so the cost grows with the square of the page count.
    for (int id : idsInNewOrder) {
        bool found = false;
        for (const PageRow &r : *all) {
            if (r.id == id) {
                ordered.append(r);
                found = true;
                break;
            }
        }
        if (!found) {
            m_error = QStringLiteral("no page with id %1").arg(id);
            return false;
        }
    }
    return rebuild(ordered);
}

// Deletes the database with its journal, WAL and shared-memory files. True when the main file is
// gone or was never there; a failed removal of a side file is not reported.
bool PageDatabase::removeDatabaseFile(const QString &file)
{
    // A journal left by an interrupted run would otherwise be played back into
    // the next database created under the same name.
    for (const char *suffix : { "-journal", "-wal", "-shm" })
        QFile::remove(file + QLatin1String(suffix));
    if (!QFile::exists(file))
        return true;
    return QFile::remove(file);
}

// Records the connection's last error: its message, its primary code and whether it was a lock
// conflict.
void PageDatabase::noteError()
{
    m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    m_code = sqlite3_errcode(m_db) & 0xff;
    m_busy = m_code == SQLITE_BUSY || m_code == SQLITE_LOCKED;
}

// Changes how long later calls wait on a locked database; without a connection it does nothing.
void PageDatabase::setBusyTimeout(int ms)
{
    if (m_db)
        sqlite3_busy_timeout(m_db, ms);
}

// Inserts row right after page afterId, only if that page still holds expectedFile, and returns
// the new id. The rebuild renumbers everything after it: with pages 1..4 and afterId 2, row
// becomes 3 and the old 3 and 4 become 4 and 5.
std::optional<int> PageDatabase::insertPageAfter(int afterId, const QString &expectedFile, const PageRow &row)
{
    // Looked up and rebuilt under one lock, so no insert slips in between.
    QMutexLocker locker(&tableLock());
    const auto anchor = page(afterId);
    if (!anchor)
        return std::nullopt;
    // A different file at afterId means the table changed since the caller chose it, so the insert
    // is refused.
    if (anchor->filename != expectedFile) {
        m_error = QStringLiteral("page %1 is %2, not %3").arg(afterId).arg(anchor->filename, expectedFile);
        return std::nullopt;
    }
    const auto all = pages(0);
    if (!all)
        return std::nullopt;
    QList<PageRow> ordered;
    int newId = 0;
    // row's own id is ignored, since the rebuild inserts only path, filename, type and resolution.
    for (const PageRow &r : *all) {
        ordered.append(r);
        if (r.id == afterId) {
            ordered.append(row);
            newId = static_cast<int>(ordered.size()); // the rebuild numbers rows 1..N
        }
    }
    if (!rebuild(ordered))
        return std::nullopt;
    return newId;
}
