#ifndef SCANNEROWNER_H
#define SCANNEROWNER_H

// Who uses the open scanner, and the scanner's handle `device` itself. SANE
// handles are not thread-safe, and three users reach the one handle: the scan
// worker, the preview's worker and the preferences, which program the device
// in the GUI thread. Each takes the scanner here before it touches the
// device, and only the user holding it can read or replace the handle; a
// second user is refused, with the text the user is shown, instead of
// sharing it. Idle is the GUI thread's own use: the preferences, the
// selection dialog and the commands read the handle as Idle when nobody else
// has the scanner.
//
//   Idle --take(Previewing)--> Previewing --give--> Idle
//   Idle --take(Scanning)--> Scanning --give (the worker's last step)--> Idle
//   Idle or Scanning --beginReopen--> Reopening --endReopen--> back
//
// While re-opening, the preferences open and program the device on behalf of
// the job (or of the command that starts it); nobody else may.

#include <QMutex>
#include <QString>

#include <sane/sane.h>

enum class ScannerUse {
    Idle,        // nobody: the preferences may program the device
    Previewing,  // the preferences' preview scans on its worker
    Scanning,    // a scan job, from "扫描" to the scan worker's last step
    Reopening,   // the preferences open the device again for a job
};

class ScannerOwner
{
public:
    ScannerUse state() const;

    // Takes the idle scanner for a preview or a scan job. False, with the
    // text for the user in *refusal, when someone else has it.
    bool take(ScannerUse use, QString *refusal = nullptr);
    // Gives it back. Only the user that holds it can: false, and nothing
    // changes, when `use` does not hold it.
    bool give(ScannerUse use);

    // The re-open hand-shake lends the handle to the preferences: from a job
    // that runs (or an idle scanner, when a job's command re-opens it before
    // taking it). False, with the text, while a preview holds it or a re-open
    // already runs.
    bool beginReopen(QString *refusal = nullptr);
    // Back to whoever lent the handle; nothing when no re-open runs.
    void endReopen();

    // Whether the scanner is idle, with the text for the user when it is not.
    bool isIdle(QString *refusal = nullptr) const;

    // The open scanner's handle, for `holder` while it holds the scanner;
    // null for anyone else, and when no scanner is open. The handle a holder
    // reads is its own until it gives the scanner back.
    SANE_Handle device(ScannerUse holder) const;
    // The holder's handle once it has opened, closed or forgotten the
    // scanner. False, and nothing changes, for anyone but the holder.
    bool setDevice(ScannerUse holder, SANE_Handle handle);

    // What a user refused because `holder` has the scanner is told.
    static QString refusalText(ScannerUse holder);

private:
    mutable QMutex m_mutex;
    ScannerUse m_state = ScannerUse::Idle;
    ScannerUse m_lender = ScannerUse::Idle;   // who lent the handle to the running re-open
    SANE_Handle m_device = nullptr;           // the open scanner, null when none
};

// The one owner of the process's scanner handle.
ScannerOwner &scannerOwner();

#endif // SCANNEROWNER_H
