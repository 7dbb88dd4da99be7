#ifndef SAVEIMAGE_H
#define SAVEIMAGE_H

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>

#include "pageimagewriter.h"

struct PageJobSettings;

// The save worker. It sleeps on mutex_save; for each page the scan worker hands
// over (params, data, totalsize and firstImage in scanstate.h) it names the page,
// writes its file, records it in the page table, logs it and announces it, and
// then posts mutex_scan exactly once, whether the page was saved or not.
//
// A page is recorded, logged and announced only once its file is really in
// place: the image goes to a private temporary file in the save folder first,
// the row is inserted, and only then is the file moved to its name. A page that
// cannot be saved gets no row, no log line and no scanAPage; the reason goes out
// through sign_save_failed(QString) for the scan progress dialog to show.
//
// The main window initialises mutex_save to 0 before start(); run() destroys it
// when it leaves after stop().
class CSaveImageThread : public QThread
{
    Q_OBJECT

public:
    CSaveImageThread();
    ~CSaveImageThread() override;

    // Called in the GUI thread before every job, while no page is in flight.
    // `autormgray` is ignored: every job uses the regular page writer.
    // `rotate` is the index of "无", "顺时针90度", "180度", "逆时针90度";
    // `imagequality` 0..4 becomes FreeImage's JPEG flag 1 << (11 - imagequality).
    // Also sets the process-wide save folder m_file_path.
    void SetImageConfig(bool autormgray, float gamma, int filetype_index, QString filepath,
                        int imagequality, int resolution, int rotate, bool imprevention,
                        int &background_processing, int &background_processing_sensitivity,
                        int &background_processing_setting);

    // Called in the GUI thread after SetImageConfig. `serialnum` 0 asks for eight
    // random digits instead of the page number.
    void SetFilenameFormat(QString format, QString dateformat, bool bDate, bool bTime,
                           int serialnum, bool bCover);

    // Ends the thread: run() leaves at its next wake-up (a page handed over at
    // the same moment is still saved and answered first). Safe to call twice.
    void stop();

    // The job's file-type name: "jpg", "bmp", "tiff", "pdf", "ofd" or "双层ofd".
    QByteArray fileType() const;

public slots:
    void setfiletype(int index);

signals:
    // One page saved: its id in the page table, the full path of its file, and
    // whether it is the first page of the job announced so far.
    void scanAPage(int id, QString file, bool first);
    // (-1, 100) once a page's file is written.
    void sign_scanProgress(int page, int value);
    // A page could not be saved (unsupported frame, page table, or file); the
    // text says which and is meant for the user. The job goes on.
    void sign_save_failed(QString message);

protected:
    void run() override;

private:
    void waitForPage();
    void savePageGuarded();
    void savePage(const PageJobSettings &job);
    PageJobSettings snapshot() const;

    bool stopRequested() const;

    bool mAuto_rmgray = true;
    mutable QMutex m_stopLock;
    bool m_bStopped = false;     // under m_stopLock
    bool m_stopPosted = false;   // under m_stopLock

    // Job settings, written by the GUI thread between jobs and copied once per
    // page by the worker.
    mutable QMutex m_settingsLock;
    bool m_Imprevention = false;
    float m_gamma = 1.3f;
    int mImageQuality = 256;
    int mResolution = 0;
    int mRotate = 0;
    int mBackground_processing = 0;
    int mBackground_processing_sensitivity = 0;
    int mBackground_processing_setting = 0;
    int mFiletypeIndex = 0;
    QByteArray mFiletype = "jpg";
    bool m_date = false;
    bool m_time = false;
    bool m_cover = false;
    int m_serial = 0;
    QString mNameBefore;
    QString mDateFormat;

    // Background colour of the last colour page (worker thread only).
    PageColor m_rgb;
    // The last page's bitmap, for the next page (worker thread only); given
    // back after kKeepBitmapSeconds without a page.
    PageBitmapCache m_bitmapCache;
    static constexpr int kKeepBitmapSeconds = 2;
};

#endif // SAVEIMAGE_H
