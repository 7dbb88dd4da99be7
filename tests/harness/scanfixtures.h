#ifndef VELMORA_SCANFIXTURES_H
#define VELMORA_SCANFIXTURES_H

// The simulated scanner as the program's device (scannerowner.h's `device`):
// opened for a new preferences dialog as the main window opens it, closed
// again, and scanned from by the scan worker and the page saver on their own
// threads. Header-only, so that only the tests that scan link the workers.

#include "harness.h"

#include "saveimage.h"
#include "scanThread.h"
#include "scannerowner.h"
#include "scanstate.h"
#include "setparam.h"

#include <memory>

namespace vtest {

inline const char *const kScannerName = "velmora_mfp:libusb:001:004";
inline const char *const kScannerModel = "VM-4000";

// Opens the simulated scanner as the program's device and announces it to a
// new preferences dialog; null when sane_open refuses it.
inline std::unique_ptr<SetParam> openPreferences()
{
    if (openDevice(kScannerName) != SANE_STATUS_GOOD)
        return nullptr;
    auto dlg = std::make_unique<SetParam>();
    dlg->opendevice(kScannerName, QString::fromLatin1(kScannerModel));
    return dlg;
}

// The scan worker and the page saver as the main window runs them, for tests
// of whole jobs; a test class takes them on beside QObject.
class ScanWorkers
{
public:
    CScanThread *scan = nullptr;
    CSaveImageThread *saver = nullptr;

    // initTestCase: libsane started for the simulated scanner's model and both
    // workers made (false when libsane does not start); startWorkers() runs
    // them once the test has connected what must be in place before.
    bool makeWorkers()
    {
        SANE_Int version = 0;
        if (sane_init(&version, nullptr) != SANE_STATUS_GOOD)
            return false;
        current_model = QString::fromLatin1(kScannerModel);
        sem_init(&mutex_save, 0, 0);
        scan = new CScanThread;
        saver = new CSaveImageThread;
        return true;
    }
    void startWorkers()
    {
        scan->start();
        saver->start();
    }

    // cleanupTestCase: both threads ended, the device closed and libsane
    // ended; false when a thread does not end within 10 s. Both are stopped
    // whatever the other does: a saver left waiting would hold mutex_save.
    bool endWorkers()
    {
        if (!scan || !saver)
            return false;
        cancel_scan = true;
        scan->stop();
        const bool scanEnded = scan->wait(10000);
        saver->stop();
        const bool saverEnded = saver->wait(10000);
        cancel_scan = false;
        if (!scanEnded || !saverEnded)
            return false;
        delete scan;
        delete saver;
        scan = nullptr;
        saver = nullptr;
        closeDevice();
        sane_exit();
        return true;
    }

    // cleanup: whatever the case's checks did, none of its job may run into
    // the next case, whose folders it would fill and whose mutex_scan it
    // would destroy. A job still running is cancelled and waited for; false
    // when there was one (the case did not wait for its own job). One that
    // does not end ends the test program: every later case would meet a
    // worker that never answers.
    bool settleJob(int timeoutMs = 60000)
    {
        if (!scan_job_busy.load())
            return true;
        cancel_scan = true;
        const bool ended = waitForJobEnd(timeoutMs);
        cancel_scan = false;
        if (!ended)
            qFatal("a scan job did not end after its cancel: later cases would share its workers");
        return false;
    }

    // The next job on the open device saves `filetype` pages (0: JPEG) into
    // `folder`, named IMAGE, the date and a four-digit serial.
    void configureJob(const QString &folder, int filetype = 0)
    {
        int bg = 0, sens = 0, setting = 0;
        saver->SetImageConfig(true, 1.0f, filetype, folder, 3, 100, 0, false, bg, sens, setting);
        scan->setDevice(device());
        scan->setfiletype(filetype);
        scan->setColorDetection(false);
        saver->SetFilenameFormat(QStringLiteral("IMAGE"), QStringLiteral("yyyyMMdd"), false, false, 4, false);
    }

    // Waits until the running job lets go of the worker, then delivers what
    // it sent before that.
    static bool waitForJobEnd(int timeoutMs = 60000)
    {
        if (!QTest::qWaitFor([]() { return !scan_job_busy.load(); }, timeoutMs))
            return false;
        QCoreApplication::sendPostedEvents();
        return true;
    }

    // Starts a job as the scan command does (the job holds the scanner until
    // its last step) and waits until its very end.
    bool runJob(int timeoutMs = 60000)
    {
        if (!scannerOwner().take(ScannerUse::Scanning))
            return false;
        if (!scan->startScanJob()) {
            scannerOwner().give(ScannerUse::Scanning);
            return false;
        }
        return waitForJobEnd(timeoutMs);
    }
};

} // namespace vtest

#endif // VELMORA_SCANFIXTURES_H
