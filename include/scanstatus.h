#ifndef SCANSTATUS_H
#define SCANSTATUS_H

#include <QString>

// The reports a scan job can make about a SANE status. The scan worker turns a
// status into one of these (one signal each) and the scan progress dialog shows
// the fixed text of the report.
enum class ScanStatusReport {
    Unsupported,     // SANE_STATUS_UNSUPPORTED
    Cancelled,       // SANE_STATUS_CANCELLED
    DeviceBusy,      // SANE_STATUS_DEVICE_BUSY
    Inval,           // SANE_STATUS_INVAL
    Eof,             // SANE_STATUS_EOF
    Jammed,          // SANE_STATUS_JAMMED
    NoDocs,          // SANE_STATUS_NO_DOCS on the first page (sane_start only)
    CoverOpen,       // SANE_STATUS_COVER_OPEN
    IoError,         // SANE_STATUS_IO_ERROR, and a re-open that failed
    NoMem,           // SANE_STATUS_NO_MEM
    AccessDenied,    // SANE_STATUS_ACCESS_DENIED
    LengthDetection, // the backend's own paper-length status
    Unknown          // anything else, 7 included
};

// The backend's own status for a paper-length fault.
constexpr int kSaneStatusPaperLength = 100;

// Which report a status makes when the worker reports it. There is no row for
// SANE_STATUS_NO_DOCS: the page loop reports an empty feeder itself, so a
// no-documents status that reaches this table is an unknown error with code 7.
ScanStatusReport scanStatusReport(int status);

// The text the scan progress dialog shows. `code` fills the unknown error's text.
QString scanStatusText(ScanStatusReport report, int code = 0);

// The text shown when the save folder cannot be made or written.
QString invalidSavePathText();

// The text shown when the page database cannot be opened or its table made.
QString pageTableFailedText();

// The text shown when another program held the page database past the wait.
QString pageTableBusyText();

// The text shown when the page database's folder cannot be made or written.
QString pageFolderUnusableText(const QString &folder);

// The text shown when a job ended because `pages` pages could not be saved;
// `reason` is the saver's, the system's reason included.
QString pagesNotSavedText(int pages, const QString &reason);

// The text shown when a job ended at a page whose parameters the program
// cannot take; `reason` says what was wrong with them.
QString frameRefusedText(const QString &reason);

// What a job refused before its first sheet shows: why, and that it did not start.
QString scanNotStartedText(const QString &why);

#endif // SCANSTATUS_H
