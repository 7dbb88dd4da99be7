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

// Removes the temporary page files that a run killed during a save left in
// the save folder `folder`: only the program's own temporary names, only this
// user's plain files, none that this process is still writing. Returns the
// names removed. Safe only while no other run of the program saves into the
// folder: the program calls it at start, holding the one-run lock.
QStringList removeStalePageTemporaries(const QString &folder);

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

#endif // PAGESAVER_H
