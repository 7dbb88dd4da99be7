#ifndef SCANSTATE_H
#define SCANSTATE_H

// The scan state shared by the selection dialog, the preferences, the scan
// worker, the page saver and the main window. One page is in flight at a time:
// the scan worker fills params/data/totalsize, posts mutex_save and waits on
// mutex_scan; the saver reads them and posts mutex_scan once per page taken.

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <sane/sane.h>
#include <semaphore.h>

#include <atomic>

// The open scanner's handle, `device`, lives with its owner (scannerowner.h),
// which gives it only to the user holding the scanner.
extern QString current_model;              // model text of the chosen scanner
extern const SANE_Device **device_list;    // filled by the search worker

extern SANE_Parameters params;             // frame parameters of the page in flight
extern unsigned char *data;                // pixels of the page in flight
extern int totalsize;                      // bytes of the page in flight
extern std::atomic<bool> firstImage;       // the page in flight is the first of its job
// The saver's answer about the page in flight: empty when it was saved, else
// why not. Written by the saver before it posts mutex_scan, read by the scan
// worker after its wait, like the page itself.
extern QString page_save_error;

extern std::atomic<bool> cancel_scan;      // the user pressed Cancel in the scan progress dialog
extern std::atomic<bool> reopendev;        // re-open hand-shake answered
// Set by the command that starts a scan job, cleared by the scan worker as the
// very last step of that job: while it is set a second start does nothing.
extern std::atomic<bool> scan_job_busy;

extern int index_pdf_ofd;                  // last page id before the current job
extern QString m_file_path;                // save folder of the current job

extern sem_t mutex_save;                   // pages ready for the saver
extern sem_t mutex_scan;                   // pages the saver has finished

// The workers live until the process ends and may still sleep on these when it
// exits; a condition destroyed with a sleeper blocks for ever, so these two are
// never destroyed.
extern QWaitCondition &scan_mutex_wait;    // scan worker sleeps here between jobs
extern QMutex scan_mutex;
extern QWaitCondition &saveas_mutex_wait;  // export worker sleeps here between jobs
extern QMutex mutex_saveas;

extern const unsigned buffer_size;         // largest byte count asked of one sane_read

#endif // SCANSTATE_H
