#ifndef PAGELIST_H
#define PAGELIST_H

// The thumbnail list's view of the page table: how a page's item looks, the
// status-bar text of a shown page, and the table changes behind delete, clear
// and reorder. Nothing here needs the main window, so tests call it directly.

#include "pagedatabase.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

class QListWidget;
class QListWidgetItem;

// The two status-bar formats of a shown page (above 1000000 bytes the size is in MB).
extern const char image_info_MB[];
extern const char image_info_KB[];

// "%05d" of the page id.
QString pageItemText(int id);

// The number a thumbnail stands for: its text as an integer, 0 for none.
int pageItemNumber(const QListWidgetItem *item);

// Status-bar text for a page: last path component of `filePath`, pixel size,
// resolution text and file size, in MB above 1000000 bytes and in KB otherwise.
QString formatImageInfo(const QString &filePath, int width, int height,
                        const QString &resolution, qint64 bytes);

// The page decoded straight to thumbnail size: `height` pixels high and
// trunc(height * width / height) wide, aspect ratio kept only through that
// width. JPEG pages are decoded at reduced size. A file that cannot be read,
// or claims a zero height, gives a null image. Safe on any thread.
QImage loadThumbnail(const QString &file, int height = 100);

// What the list shows for a page whose file cannot be read: a grey sheet,
// crossed out, of a portrait page's thumbnail size.
QImage unreadablePageThumbnail();

// A thumbnail item for page `id` whose file is `file`; `side` is the list's
// icon width, which is also the side of the item's square size hint. It has
// no picture yet: the list asks for it once the item is in (PageThumbnails).
QListWidgetItem *createPageItem(int id, const QString &file, int side);

// Makes the list show exactly `rows` in order: row r gets the text of r + 1 and
// the tool tip of rows[r].filename. The items of files the list already shows
// are kept, with their pictures (or the pictures still to come for them). Returns true when the existing items were
// kept (only texts and tool tips changed), false when items were replaced.
bool syncListWithRows(QListWidget *list, const QList<PageRow> &rows);

// Outcome of a change to the page table.
struct PageTableResult {
    bool ok = false;        // the change was committed
    bool tableRead = false; // `rows` holds the table as it stands now
    QList<PageRow> rows;    // ascending id
    QString error;
    QString tableError;     // the table could not be read: what the user is told (file and reason)
};

// All rows; no database file counts as an empty table and creates nothing.
PageTableResult readPages();

// Removes the pages with these ids: the remaining rows are renumbered 1..N in
// one transaction, and only once that has committed are the removed pages'
// files deleted. On failure nothing is deleted and `rows` is the unchanged table.
PageTableResult deletePages(const QList<int> &ids);

// Rewrites the table in the order the list shows: `idsInListOrder` are the
// pages' current ids, row by row. Rows the list does not know yet (a page saved
// while the user dragged) keep their place after the listed ones.
PageTableResult reorderPages(const QList<int> &idsInListOrder);

// Clears the page store: the database file goes, then for every row it held,
// in ascending id, whose file exists, one "删除扫描件：" log line and the file
// is deleted. When the table cannot be read, `listedFiles` (the files the list
// showed) stand in for its rows. False, with every file kept, when the database
// file stays.
bool clearPages(const QStringList &listedFiles = QStringList());

// How long showing a page waits for a page table that another connection
// holds: a click must not hold up the window for the busy timeout of a job.
constexpr int kPageViewBusyWaitMs = 250;

// What the view needs to show page `id`; the page table is waited for at most
// `busyWaitMs`.
struct ShownPage {
    bool found = false;     // the row exists and its file could be read
    bool tableBusy = false; // not found because another program held the page table
    QString tableError;     // not found because the page table cannot be read: what the user is told
    PageRow row;
    QImage image;
    qint64 bytes = 0;
    QString resolutionText; // the row's resolution as decimal text
    QString info;           // the status-bar text
    QString why;            // the row exists but its picture cannot be shown: why
};
ShownPage loadPageForView(int id, int busyWaitMs = kPageViewBusyWaitMs);

// What the user is told when the page table was held while a page was to be shown.
QString pageViewBusyText();

// The picture of a page file the program has just written (a merge), so that
// showing that page next takes it instead of decoding the file again. It
// serves once, and only while the file is still the one written; a null
// image forgets it.
void rememberPagePicture(const QString &file, const QImage &picture);

// The thumbnail of a page from a picture already in memory (see loadThumbnail).
QImage thumbnailOf(const QImage &picture, int height = 100);

#endif // PAGELIST_H
