#ifndef SCANTHREAD_H
#define SCANTHREAD_H

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <sane/sane.h>

#include "scanframe.h"

#include <atomic>

// The scan worker: sleeps between jobs; for each job it checks the folders,
// notes the last page id, reads every page from the scanner and hands each one,
// one at a time, to the page saver through the shared scan state (scanstate.h)
// and the semaphores mutex_save and mutex_scan.
class CScanThread : public QThread
{
    Q_OBJECT

public:
    CScanThread();
    ~CScanThread() override;

    // Job settings, set in the GUI thread while no job runs.
    void setDevice(void *dev);
    void setColorDetection(bool b);
    void setMultiStream(bool b);

    // Starts one job with the settings handed over so far. Does nothing and
    // returns false while a job (its hand-off or its end included) still runs,
    // or once the worker was stopped. Initialises mutex_scan for the job; the
    // worker destroys it when the job ends, however it ends.
    bool startScanJob();

    // Ends the thread: a job that runs stops before its next page, a re-open
    // hand-shake that waits gives up, and an idle worker leaves at once.
    void stop();

    // Asks the preferences (through mopendevice) to open the scanner of the
    // current model again. True only when the answer came and left an open
    // device in `device` (and in the worker's handle).
    bool scan_reopendevice();

    // Reports a SANE status with its signal; cancels the scan (not for the
    // paper-length status) and, for an I/O error, closes and forgets the device.
    void ScanErrorCode(int status);

    QByteArray fileType() const { return mFiletype; }

    // How long a re-open hand-shake waits for the GUI thread's answer (10 s).
    void setReopenTimeout(int ms) { m_reopenTimeoutMs = ms; }
    // How long a job start waits for a page table another program holds (5 s).
    void setPageTableWait(int ms) { m_pageTableWaitMs = ms; }

public slots:
    void setfiletype(int index);

signals:
    void test_progress(bool running);
    void sign_scanProgress(int page, int value);
    void sign_scanNum(int pages);
    void sign_invalid_path();
    void sign_delayScan(bool cancelled);
    void mopendevice(const char *name, QString model);

    void sane_status_unsupported();
    void sane_status_cancelled();
    void sane_status_device_busy();
    void sane_status_inval();
    void sane_status_eof();
    void sane_status_jammed();
    void sane_status_no_docs();
    void sane_status_cover_open();
    void sane_status_io_error();
    void sane_status_no_mem();
    void sane_status_access_denied();
    void sane_status_length_detection();
    void sane_status_unknowen_error(int code);
    // The page database could not be opened or its table made: no page is scanned.
    void sign_page_table_failed();
    // Another program held the page table past the wait: no page is scanned.
    void sign_page_table_busy();
    // The page table is there but cannot be read, or cannot be written: no
    // sheet is fed. The text for the user names the file and the reason; the
    // file is left as it is.
    void sign_page_table_refused(QString text);
    // The page table's folder cannot be made or written: no page is scanned.
    void sign_page_folder_unusable(QString folder);
    // A page could not be saved, so the job ended before the next sheet: how
    // many pages were lost (the one in flight) and the saver's reason.
    void sign_pages_not_saved(int pages, QString reason);
    // The scanner announced a page the program cannot take (its parameters,
    // with the reason): the job ended before reading it, nothing was saved.
    void sign_frame_refused(QString reason);
    // The job is over (however it ended), after its last report; a new one may start.
    void jobEnded();

protected:
    void run() override;

private:
    void runJob();
    bool checkSaveFolder(const QString &folder);
    void pageLoop();
    // False when the saver could not save the page.
    bool handOver(ScanFrame &frame, int &i);
    bool scansFlatbed();
    void ColorDetection(ScanFrame &frame, int sensitivity);
    bool get_MultiStream(const ScanFrame &in, ScanFrame &out);
    void finishJob();
    bool reopenFromWorker(const QByteArray &name, const QString &model);
    void reopenAnswered(unsigned generation);
    const char *stableDeviceName(const QByteArray &name);

    std::atomic<bool> m_bStopped{false};
    bool m_cancel_scan = false;       // the job was cancelled before a page started
    bool m_Multistream = false;
    bool m_autoColorDetection = false;
    int m_count = 0;                  // pages handed over in the current job
    QByteArray mFiletype = "jpg";
    SANE_Handle mDevice = nullptr;

    bool m_jobPending = false;        // under scan_mutex: a start not yet taken
    // The job failed: a scanner fault, or a page that could not be saved. Such
    // a job gets no per-job document.
    bool m_jobFailed = false;
    // Why the saver could not save a page; the job ended at that page, so it
    // is the only one lost. Empty when every page was saved.
    QString m_saveError;
    // Why the scanner's frame was refused; empty when none was.
    QString m_frameRefusal;
    // Every page of a job is read into this one buffer; it goes when the job ends.
    FrameBuffer m_pageBuffer;
    int m_pageTableWaitMs = 5000;
    int m_readStatus = SANE_STATUS_GOOD;      // a failed read, reported at the job's end
    QByteArray m_jobModel;            // current_model of the job, as UTF-8

    // Re-open hand-shake. Each request has its own generation; the GUI thread's
    // answer counts only for the generation the worker still waits for.
    QMutex m_reopenMutex;
    QWaitCondition m_reopenCond;
    unsigned m_reopenGeneration = 0;  // last generation asked (worker thread)
    unsigned m_awaitGeneration = 0;   // under m_reopenMutex; 0 when nobody waits
    bool m_reopenDone = false;        // under m_reopenMutex
    SANE_Handle m_reopenHandle = nullptr; // under m_reopenMutex
    int m_reopenTimeoutMs = 10000;
    // Names handed out with mopendevice; kept for the worker's lifetime because an
    // answer may read its name after the worker has given up waiting for it.
    QList<QByteArray> m_reopenNames;

    // ---- the per-job PDF of a "pdf" job ----
public:
    // The job's pages (the rows after `index`) as one PDF "yyyyMMdd-hhmmss.pdf"
    // in `folder` ("-1", "-2" added when that name is taken), with the
    // progress_convert signals. Runs in the worker at the end of the job.
    void SaveImageFileAsPdf(int index, const QString &folder);

public slots:
    // The conversion progress dialog's cancel; honoured only by a PDF that runs.
    void cancel_convert();

signals:
    void progress_convert_show(bool show, int count);
    void progress_convert_opt(QString text);
    void progress_convert_index(int index);
    void progress_convert_imagename(QString name);
    void progress_convert_remaintime(qint64 microseconds);
    void progress_convert_time(QString time);
    // Pages left out of the PDF, or why it was not written, for the user.
    void convert_failed(QString message);

private:
    // The PDF step of a job that ended without failure and handed pages over.
    void makeJobPdf(const QString &folder);
    std::atomic<bool> m_cancel_convert{false};
};

#endif // SCANTHREAD_H
