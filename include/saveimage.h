#ifndef SAVEIMAGE_H
#define SAVEIMAGE_H

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>

#include "jobsettings.h"
#include "pagesaver.h"

// The save worker. It sleeps on mutex_save; for each page the scan worker hands
// over (params, data, totalsize and firstImage in scanstate.h) it takes a copy
// of the job's settings, has PageSaver save the page, announces it, and then
// posts mutex_scan exactly once, whether the page was saved or not. Before that
// post it leaves in page_save_error why a page was not saved (empty when it
// was): the scan worker then ends the job before it feeds the next sheet and
// tells the user.
//
// The main window initialises mutex_save to 0 before start(); run() destroys it
// when it leaves after stop().
class CSaveImageThread : public QThread
{
    Q_OBJECT

public:
    CSaveImageThread();
    ~CSaveImageThread() override;

    // The job's settings, handed over in the GUI thread before every job while
    // no page is in flight. Also sets the process-wide save folder m_file_path.
    void setJobSettings(const JobSettings &settings);
    JobSettings jobSettings() const;

    // The same, field by field: each fills its part of the job's settings.
    // `autormgray` is ignored: every job uses the regular page writer.
    // `rotate` is the index of "无", "顺时针90度", "180度", "逆时针90度";
    // `imagequality` 0..4 becomes FreeImage's JPEG flag 1 << (11 - imagequality).
    void SetImageConfig(bool autormgray, float gamma, int filetype_index, QString filepath,
                        int imagequality, int resolution, int rotate, bool imprevention,
                        int &background_processing, int &background_processing_sensitivity,
                        int &background_processing_setting);
    // `serialnum` 0 asks for eight random digits instead of the page number.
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

protected:
    void run() override;

private:
    void waitForPage();
    void savePageInFlight();
    bool stopRequested() const;

    mutable QMutex m_stopLock;
    bool m_bStopped = false;     // under m_stopLock
    bool m_stopPosted = false;   // under m_stopLock

    // Written by the GUI thread between jobs, copied once per page by the worker.
    mutable QMutex m_settingsLock;
    JobSettings m_job;

    // Worker thread only. Its page bitmap is given back after
    // kKeepBitmapSeconds without a page.
    PageSaver m_pageSaver;
    static constexpr int kKeepBitmapSeconds = 2;
};

#endif // SAVEIMAGE_H
