#include "saveimage.h"

#include "pagenaming.h"
#include "scanstate.h"

#include <QMutexLocker>

#include <cerrno>
#include <exception>
#include <time.h>

CSaveImageThread::CSaveImageThread()
{
    // Until the first job's settings arrive (no page comes before them).
    m_job.autoRemoveGray = true;
    m_job.gamma = 1.3f;
}

CSaveImageThread::~CSaveImageThread()
{
    if (isRunning()) {
        stop();
        quit();
        wait();
    }
}

void CSaveImageThread::setJobSettings(const JobSettings &settings)
{
    QMutexLocker lock(&m_settingsLock);
    m_job = settings;
    m_file_path = settings.folder;
}

JobSettings CSaveImageThread::jobSettings() const
{
    QMutexLocker lock(&m_settingsLock);
    return m_job;
}

void CSaveImageThread::SetImageConfig(bool autormgray, float gamma, int filetype_index, QString filepath,
                                      int imagequality, int resolution, int rotate, bool imprevention,
                                      int &background_processing, int &background_processing_sensitivity,
                                      int &background_processing_setting)
{
    Q_UNUSED(autormgray);
    JobSettings job = jobSettings();
    job.gamma = gamma;
    job.autoRemoveGray = false;
    job.folder = filepath;
    job.fileTypeIndex = filetype_index;
    job.imageQuality = imagequality;
    job.resolution = resolution;
    job.rotation = rotate;
    job.imprevention = imprevention;
    job.backgroundProcessing = background_processing;
    job.backgroundSensitivity = background_processing_sensitivity;
    job.backgroundFill = background_processing_setting;
    setJobSettings(job);
}

void CSaveImageThread::SetFilenameFormat(QString format, QString dateformat, bool bDate, bool bTime,
                                         int serialnum, bool bCover)
{
    QMutexLocker lock(&m_settingsLock);
    m_job.naming.prefix = format;
    m_job.naming.dateFormat = dateformat;
    m_job.naming.date = bDate;
    m_job.naming.time = bTime;
    m_job.naming.serial = serialnum;
    m_job.naming.cover = bCover;
}

void CSaveImageThread::setfiletype(int index)
{
    QMutexLocker lock(&m_settingsLock);
    m_job.fileTypeIndex = index;
}

QByteArray CSaveImageThread::fileType() const
{
    QMutexLocker lock(&m_settingsLock);
    return pageFileTypeName(m_job.fileTypeIndex);
}

void CSaveImageThread::stop()
{
    // The flag and its post change together, so that a worker that sees the
    // flag also finds the post (see run()). One post only: a second one would
    // reach a semaphore that run() has already destroyed.
    QMutexLocker lock(&m_stopLock);
    m_bStopped = true;
    if (!m_stopPosted) {
        m_stopPosted = true;
        sem_post(&mutex_save);
    }
}

bool CSaveImageThread::stopRequested() const
{
    QMutexLocker lock(&m_stopLock);
    return m_bStopped;
}

void CSaveImageThread::waitForPage()
{
    if (m_pageSaver.holdsMemory()) {
        // The bitmap kept for the next page only holds memory once no page has
        // come for a while, which is the case between jobs.
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += kKeepBitmapSeconds;
        int rc;
        while ((rc = sem_timedwait(&mutex_save, &deadline)) != 0 && errno == EINTR) {
        }
        if (rc == 0)
            return;
        m_pageSaver.releaseMemory();
    }
    while (sem_wait(&mutex_save) != 0 && errno == EINTR) {
    }
}

void CSaveImageThread::run()
{
    for (;;) {
        waitForPage();
        if (stopRequested()) {
            // The wake-up may be the stop's own post or a page handed over at the
            // same moment; a second post pending means there is a page, which
            // is saved and answered before leaving.
            if (sem_trywait(&mutex_save) == 0) {
                savePageInFlight();
                sem_post(&mutex_scan);
            }
            break;
        }
        savePageInFlight();
        // Exactly one answer for every page taken, whatever became of it.
        sem_post(&mutex_scan);
    }
    m_pageSaver.releaseMemory();
    sem_destroy(&mutex_save);
}

void CSaveImageThread::savePageInFlight()
{
    const bool first = firstImage.load();
    ScanFrame page;
    page.params = params;
    page.data = data;
    page.totalsize = totalsize;
    PageSaveOutcome outcome;
    // Nothing may leave run(): the scan worker waits for this page's answer.
    try {
        outcome = m_pageSaver.save(page, jobSettings());
    } catch (const std::exception &e) {
        outcome.error = QStringLiteral("保存扫描件时出错：%1").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        outcome.error = QStringLiteral("保存扫描件时出错");
    }
    // Read by the scan worker once this page is answered.
    page_save_error = outcome.error;
    if (!outcome.saved) {
        if (page_save_error.isEmpty())
            page_save_error = QStringLiteral("保存扫描件时出错");
        return;
    }
    emit sign_scanProgress(-1, 100);
    emit scanAPage(outcome.id, outcome.file, first);
    if (first)
        firstImage = false;
}
