#ifndef PAGEFILES_H
#define PAGEFILES_H

// Page-level operations that change page files and the page table: splitting
// a page into two files and rows, merging two page files into one, and saving
// a working copy over its page. The pixel work they do is pageedit's; what
// they add is the order of writes and commits that never loses a page.

#include <QImage>
#include <QString>

#include <functional>

namespace pagefiles {

// The first free name "<folder>/<base>-NNN.<type>" (NNN from 001) beside the
// page `file`, where <base> is the file name without its final suffix and
// <type> the page's type (the file's suffix when empty); taken by creating the
// file exclusively, empty. Empty with a message when none can be taken.
QString reserveSplitName(const QString &file, const QString &type, QString *error);

// Splits page `pageId`, whose file is `file`, at `pos` (see pageedit::splitPage): the
// second part becomes a new page file (reserveSplitName) and a new row right
// after the page's, taking its folder, type and resolution; the first part
// replaces the page file. The row is committed only once both parts are
// written, and the page file replaced only after the commit; a failure before
// the commit leaves files and table as they were.
struct SplitResult {
    bool onEdge = false;    // the line lies on the image's edge: nothing done
    bool committed = false; // the new row is in the table
    QString newFile;
    int newId = 0;
    QString error;
};
bool splitPageFile(const QString &file, int pos, int option, int pageId, SplitResult *result);

// Joins the page files (see pageedit::mergePages) and puts the result in place of
// `file1` with the resolution `dpi` (the first page's own when 0). On failure
// both files are as they were.
// With `whileWriting`, the merged page as the view shows it is handed to it
// on the calling thread while the file is being written (which may still fail).
bool mergePageFiles(const QString &file1, const QString &file2, int option, int dpi, QString *error,
                    const std::function<void(const QImage &)> &whileWriting = {});

// Writes the working copy `copy` over the page file `page` in the page's
// format with the resolution `dpi`. On failure the page file is untouched.
bool savePageFromCopy(const QString &copy, const QString &page, int dpi, QString *error);

} // namespace pagefiles

#endif // PAGEFILES_H
