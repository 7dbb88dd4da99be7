#ifndef PAGEDATABASE_H
#define PAGEDATABASE_H

#include <QList>
#include <QRecursiveMutex>
#include <QString>

#include <optional>

struct sqlite3;

// "$HOME/scan-image" and "$HOME/scan-image/scanimage.db", built afresh on every call.
QString GetPageFolderPath();
QString GetPageDatabasePath();

// Creates the page folder (mode 0777) when it is missing. False when it cannot be made.
bool ensurePageFolder();

// The page folder exists (or could be made) and this user may create files
// in it: the page table's journal goes there with every insert, so a table
// that can be read in a folder that cannot be written loses the next page.
bool pageFolderWritable();

// What the user is told when the page table `file` is there but cannot be
// read (no database, a damaged one), or can be read but not written;
// `reason` is PageDatabase::reasonForUser's.
QString pageTableUnreadableText(const QString &file, const QString &reason);
QString pageTableReadOnlyText(const QString &file, const QString &reason);

struct PageRow {
    int id = 0;
    QString path;       // save folder as the job's settings gave it
    QString filename;   // full path of the page file (the thumbnail's tool tip)
    QString type;       // "jpg", "bmp", "tiff" or "tif"
    int resolution = 0; // dots per inch
};

// One connection to the page database. Every statement is prepared with bound
// values, every connection waits on a busy database, and the rebuilds that keep
// ids 1..N in thumbnail order run in one transaction under a process-wide lock.
class PageDatabase
{
public:
    explicit PageDatabase(const QString &file = GetPageDatabasePath());
    ~PageDatabase();
    PageDatabase(const PageDatabase &) = delete;
    PageDatabase &operator=(const PageDatabase &) = delete;

    bool isOpen() const { return m_db != nullptr; }
    QString lastError() const { return m_error; }
    // The last failure met a database that another connection or process held
    // locked for longer than the busy timeout.
    bool busy() const { return m_busy; }

    // What kind of failure the last one was.
    enum class Failure {
        None,        // no statement failed (a missing row is no failure)
        Busy,        // another connection or program held the table past the wait
        Unreadable,  // the file is no database, or a damaged one
        ReadOnly,    // the file can be read but not written
        Other,       // anything else: SQLite's own text says what
    };
    Failure failure() const;
    // Why the last statement failed, for the user, in the program's words
    // where there are some; SQLite's own text otherwise.
    QString reasonForUser() const;

    // CREATE TABLE IF NOT EXISTS scanimage(...).
    bool createTable();

    // Whether this connection can write: it takes the write lock once and
    // lets go again, changing nothing. A file SQLite opened read-only (a
    // read-only file, another user's, one SQLite itself will only read) is
    // read like any other, and fails only at the first insert: a job would
    // by then have fed a sheet for nothing.
    bool proveWritable();

    // Highest id, 0 for an empty table or no table yet; nullopt on any other error.
    std::optional<int> lastId();

    // Appends a row; returns its id (N+1) or nullopt on failure.
    std::optional<int> insertPage(const QString &path, const QString &filename,
                                  const QString &type, int resolution);

    // Whether a row names the file `filename`. Paths are compared as
    // QDir::cleanPath gives them, so "/a//b.jpg" and "/a/./b.jpg" name the file
    // "/a/b.jpg". One query, whatever the table's size; nullopt on error.
    std::optional<bool> referencesFile(const QString &filename);

    std::optional<PageRow> page(int id);
    // Rows with id > afterId in ascending id order; nullopt on error.
    std::optional<QList<PageRow>> pages(int afterId = 0);

    // Replaces the table's content by `rowsInOrder` (their ids are ignored):
    // rows are copied through the table "tmp", "scanimage" is dropped and made
    // again, the rows come back with ids 1..N, and "tmp" is dropped. All or nothing.
    bool rebuild(const QList<PageRow> &rowsInOrder);

    // Convenience for deletes and reorders: keeps the rows with these ids, in this order.
    bool rebuildInOrder(const QList<int> &idsInNewOrder);

    // A split's new page: `row` (its id ignored) becomes page afterId + 1,
    // right after page `afterId`, and the later pages move up by one, in one
    // rebuild. Refused when page `afterId` is missing or names another file
    // than `expectedFile`. The new page's id, or nullopt.
    std::optional<int> insertPageAfter(int afterId, const QString &expectedFile, const PageRow &row);

    // How long a statement waits for another connection's lock (5 s unless changed).
    void setBusyTimeout(int ms);

    // Removes "scanimage.db" and any journal beside it. True when no file is left.
    static bool removeDatabaseFile(const QString &file = GetPageDatabasePath());

    // Held around every insert and rebuild, across connections and threads.
    static QRecursiveMutex &tableLock();

private:
    bool exec(const char *sql);
    void noteError();
    sqlite3 *m_db = nullptr;
    QString m_file;
    QString m_error;
    int m_code = 0;      // SQLite's primary result code of the last failure, 0 for none
    bool m_busy = false;
};

#endif // PAGEDATABASE_H
