#ifndef DOCUMENTWRITER_H
#define DOCUMENTWRITER_H

// One run of a document writer: page files in, one multi-page PDF or TIFF out.
// The export worker and the scan worker's per-job PDF both run through here;
// they differ only in the progress they report, which they do in the hooks.
//
// The document is written to a private temporary file in the target's folder
// and renamed onto its name only once it is complete: a cancel, a failure or a
// document without pages leaves no file behind and an existing target as it
// was. A page file that cannot be read is left out and named in the result.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct DocumentPage {
    int id = 0;           // page id (the thumbnail's number)
    QString path;         // the page file
    int resolution = 0;   // the page table's resolution, used when the file states none
};

enum class TargetPolicy {
    Replace,        // the user agreed to replace an existing file
    KeepExisting,   // never replace: an existing file makes the run fail
    NumberIfTaken,  // "name.ext", else "name-1.ext", "name-2.ext", ... (the first free)
};

// Called in the thread that runs the writer. Every page of the run's list is
// started and then finished once, in order, whether it could be read or not
// (a PDF goes through its pages again when one turns out unreadable while it is
// written).
struct DocumentHooks {
    // Polled before each page (and, for PDF, while the file is written).
    std::function<bool()> cancelled;
    // Page `index` of the run's list is about to be added.
    std::function<void(int index, const DocumentPage &page)> pageStarted;
    // Page `index` was added or left out; `remainingUs` estimates the rest of the run.
    std::function<void(int index, const DocumentPage &page, qint64 remainingUs)> pageFinished;
    // TIFF only: before page `index` is added (between its start and its
    // finish) the pages written so far are carried over into a BigTIFF, a
    // copy that adds no page and takes a while of its own on a document of
    // 4 GiB. Told with 0 bytes copied of `totalBytes` (the pages' data) as
    // it begins, each time about another hundredth is copied, and with all
    // of them once it is done; a cancel or a failure ends it untold.
    // `remainingUs` estimates the rest of the run, the copy's rest included;
    // -1 until the copy's pace is known.
    std::function<void(int index, const DocumentPage &page, qint64 copiedBytes, qint64 totalBytes,
                       qint64 remainingUs)>
        carryingOver;
};

struct DocumentResult {
    enum class Outcome { Written, NoPages, Cancelled, Failed };
    Outcome outcome = Outcome::Failed;
    QString path;          // Written: the file
    int pages = 0;         // Written: pages in it
    QStringList skipped;   // page files left out, in page order
    QString error;         // Failed: why, for the user (the file, the page, the system's reason)
};

// A PDF through PDFlib: the pages are laid out from their headers, then
// written in order while `workers` threads (0: one per core) prepare the
// pages ahead of the writer (a JPEG file read and checked to copy, a BMP or
// TIFF decoded and compressed) within a budget of memory. Progress follows
// the pages as they are written.
DocumentResult writePdfDocument(const QList<DocumentPage> &pages, const QString &target,
                                TargetPolicy policy, const DocumentHooks &hooks, int workers = 0);

// A multi-page TIFF through libtiff, each page with its own resolution: 1-bit
// pages CCITT G4, grey and colour pages LZW with the horizontal predictor.
// `workers` threads (0: one per core) decode and compress pages while this
// thread appends them in order, within a budget of memory however many pages
// and cores there are. The file is a classic TIFF as long as the pages'
// compressed data keeps it within `classicLimit` bytes (0: classic TIFF's own
// limit of 4 GiB; tests lower it). Should the next page pass that, the pages
// written so far are carried over as they are into a BigTIFF, which the
// document goes on in (the folder then holds both for a while).
DocumentResult writeTiffDocument(const QList<DocumentPage> &pages, const QString &target,
                                 TargetPolicy policy, const DocumentHooks &hooks, int workers = 0,
                                 quint64 classicLimit = 0);

// The first of "base.ext", "base-1.ext", "base-2.ext", ... that no file has
// (the NumberIfTaken names); `target` is "base.ext".
QString firstFreeDocumentName(const QString &target);

// Time per page times the pages left, never negative.
qint64 remainingMicroseconds(qint64 pageUs, int pagesLeft);

// What the user must hear about a run, or an empty text: the pages left out
// and why a document was not written. A cancel and a run without pages to
// begin with are not faults.
QString documentProblems(const DocumentResult &result, const QString &target);

#endif // DOCUMENTWRITER_H
