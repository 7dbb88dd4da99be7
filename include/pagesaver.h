#ifndef PAGESAVER_H
#define PAGESAVER_H

// The work behind one saved page, without the save worker's thread, semaphores
// or shared scan state: the page is written to a private temporary file in the
// save folder, named under the page table's lock with the id its row will get,
// recorded in the table, moved to its name (the row is taken back when that
// fails), and logged in the user log. A page is recorded and logged only once
// its file is in place; a page that cannot be saved leaves nothing behind.

#include "jobsettings.h"
#include "pageimagewriter.h"
#include "scanframe.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What became of one page.
struct PageSaveOutcome {
    bool saved = false;
    int id = 0;      // the page's row id, also its number in the list
    QString file;    // full path of the page file
    QString error;   // why the page was not saved, with the system's reason, for the user
};

// Saves pages one at a time. One instance serves a whole run of pages: it
// keeps the background colour of the last colour page (the variant writer
// reuses it) and the page bitmap, which the next page of the same size reuses.
class PageSaver
{
public:
    PageSaver() = default;
    PageSaver(const PageSaver &) = delete;
    PageSaver &operator=(const PageSaver &) = delete;

    // Saves `frame` (as the scan worker read it) with the job's settings.
    // `now` is the time the name's date and time parts are taken from.
    PageSaveOutcome save(const ScanFrame &frame, const JobSettings &job,
                         const QDateTime &now = QDateTime::currentDateTime());

    // The page bitmap kept for the next page; releaseMemory gives it back.
    bool holdsMemory() const { return m_bitmapCache.holdsBitmap(); }
    void releaseMemory() { m_bitmapCache.clear(); }

private:
    PageColor m_background;
    PageBitmapCache m_bitmapCache;
};

// How a page file is moved to a name without replacing a file there.
enum class NoReplaceMove {
    Rename,            // renameat2 with RENAME_NOREPLACE
    Link,              // a hard link under the name, then the temporary name removed
    ReserveAndRename,  // the name created empty and exclusively, then renamed over
};

// Moves `from` to `to`. With `replace` a file at `to` is replaced. Without it
// a file at `to` is never touched: the move fails with EEXIST. When the file
// system lacks a way (some network and FUSE mounts have neither RENAME_NOREPLACE
// nor hard links), the next one is tried, starting at `first`; the last works
// wherever rename does. On failure errno says why and `from` is unchanged.
bool movePageFile(const QString &from, const QString &to, bool replace,
                  NoReplaceMove first = NoReplaceMove::Rename);

// The way to try after `method` failed with the error `err`: the next one when
// the error says the file system cannot move that way, none otherwise.
std::optional<NoReplaceMove> nextMoveAfter(NoReplaceMove method, int err);

#endif // PAGESAVER_H
