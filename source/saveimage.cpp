#include "saveimage.h"

#include "atomicfile.h"
#include "pagedatabase.h"
#include "pagenaming.h"
#include "scanstate.h"
#include "tonetable.h"
#include "userlog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

// The settings of the job, as one page sees them.
struct PageJobSettings {
    bool autoRemoveGray = false;
    bool imprevention = false;
    float gamma = 1.3f;
    int jpegFlags = 256;
    int resolution = 0;
    int rotate = 0;
    int backgroundProcessing = 0;
    int backgroundSensitivity = 0;
    int backgroundFill = 0;
    int filetypeIndex = 0;
    PageNameRules naming;
    QString folder;
};

CSaveImageThread::CSaveImageThread() = default;

CSaveImageThread::~CSaveImageThread()
{
    if (isRunning()) {
        stop();
        quit();
        wait();
    }
}

void CSaveImageThread::SetImageConfig(bool autormgray, float gamma, int filetype_index, QString filepath,
                                      int imagequality, int resolution, int rotate, bool imprevention,
                                      int &background_processing, int &background_processing_sensitivity,
                                      int &background_processing_setting)
{
    Q_UNUSED(autormgray);
    {
        QMutexLocker lock(&m_settingsLock);
        m_gamma = gamma;
        mAuto_rmgray = false;
        m_file_path = filepath;
    }
    setfiletype(filetype_index);
    QMutexLocker lock(&m_settingsLock);
    mImageQuality = 1 << (11 - qBound(0, imagequality, 4));
    mResolution = resolution;
    mRotate = rotate * -90;
    m_Imprevention = imprevention;
    mBackground_processing = background_processing;
    mBackground_processing_sensitivity = background_processing_sensitivity;
    mBackground_processing_setting = background_processing_setting;
}

void CSaveImageThread::SetFilenameFormat(QString format, QString dateformat, bool bDate, bool bTime,
                                         int serialnum, bool bCover)
{
    QMutexLocker lock(&m_settingsLock);
    mNameBefore = format;
    m_date = bDate;
    mDateFormat = dateformat;
    m_time = bTime;
    m_serial = serialnum;
    m_cover = bCover;
}

void CSaveImageThread::setfiletype(int index)
{
    QMutexLocker lock(&m_settingsLock);
    mFiletypeIndex = index;
    mFiletype = pageFileTypeName(index);
}

QByteArray CSaveImageThread::fileType() const
{
    QMutexLocker lock(&m_settingsLock);
    return mFiletype;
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

PageJobSettings CSaveImageThread::snapshot() const
{
    QMutexLocker lock(&m_settingsLock);
    PageJobSettings s;
    s.autoRemoveGray = mAuto_rmgray;
    s.imprevention = m_Imprevention;
    s.gamma = m_gamma;
    s.jpegFlags = mImageQuality;
    s.resolution = mResolution;
    s.rotate = mRotate;
    s.backgroundProcessing = mBackground_processing;
    s.backgroundSensitivity = mBackground_processing_sensitivity;
    s.backgroundFill = mBackground_processing_setting;
    s.filetypeIndex = mFiletypeIndex;
    s.naming.prefix = mNameBefore;
    s.naming.dateFormat = mDateFormat;
    s.naming.date = m_date;
    s.naming.time = m_time;
    s.naming.serial = m_serial;
    s.naming.cover = m_cover;
    s.folder = m_file_path;
    return s;
}

void CSaveImageThread::waitForPage()
{
    if (m_bitmapCache.holdsBitmap()) {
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
        m_bitmapCache.clear();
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
                savePageGuarded();
                sem_post(&mutex_scan);
            }
            break;
        }
        savePageGuarded();
        // Exactly one answer for every page taken, whatever became of it.
        sem_post(&mutex_scan);
    }
    m_bitmapCache.clear();
    sem_destroy(&mutex_save);
}

void CSaveImageThread::savePageGuarded()
{
    // Nothing may leave run(): the scan worker waits for this page's answer.
    try {
        savePage(snapshot());
    } catch (const std::exception &e) {
        emit sign_save_failed(QStringLiteral("保存扫描件时出错：%1，该页未保存").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        emit sign_save_failed(QStringLiteral("保存扫描件时出错，该页未保存"));
    }
}

void CSaveImageThread::savePage(const PageJobSettings &job)
{
    const bool first = firstImage.load();
    auto refuse = [this](const QString &message) { emit sign_save_failed(message); };

    PageImage page;
    QString error;
    if (!pageImageFromFrame(params, data, totalsize, &page, &error)) {
        refuse(error);
        return;
    }

    ensurePageFolder();
    PageDatabase db;
    if (!db.isOpen() || !db.createTable()) {
        refuse(QStringLiteral("无法打开页面数据库，该页未保存"));
        return;
    }

    const QString extension = pageFileExtension(job.filetypeIndex);
    const QString folder = job.folder;

    PageWriteSettings ws;
    ws.resolution = job.resolution;
    ws.rotate = job.rotate;
    ws.jpegFlags = job.jpegFlags;
    ws.imprevention = job.imprevention;
    ws.backgroundProcessing = job.backgroundProcessing;
    ws.backgroundSensitivity = job.backgroundSensitivity;
    ws.backgroundFill = job.backgroundFill;
    ws.toneTable = colorToneTable(pageGamma(job.gamma, job.imprevention));
    if (job.autoRemoveGray) {
        ws.variant = PageWriterVariant::AutoRemoveGray;
        ws.grayTable = grayContrastTable();
    }

    // The image goes to a private file first; it gets its name only once its
    // row is in the table, so a page is never listed without its file and a
    // failed page never replaces anything.
    const QString temporary = createTemporaryIn(folder, QStringLiteral("velmora-page"), &error);
    if (temporary.isEmpty()) {
        refuse(error + QStringLiteral("，该页未保存"));
        return;
    }
    if (!writePageImage(temporary, QStringLiteral("page.") + extension, page, ws, m_rgb, &error, &m_bitmapCache)) {
        QFile::remove(temporary);
        // The private file's name means nothing to the user; the folder does.
        if (error.contains(temporary))
            error = QStringLiteral("无法在保存路径 %1 中写入扫描件").arg(folder);
        refuse(error + QStringLiteral("，该页未保存"));
        return;
    }

    const QDateTime now = QDateTime::currentDateTime();
    QString pathName;
    int id = 0;
    {
        // The page number in the name is the id the insert will give, as long as
        // no other insert or rebuild comes in between.
        QMutexLocker tableLock(&PageDatabase::tableLock());
        const auto last = db.lastId();
        bool readFailed = !last;
        PathChecks checks;
        checks.exists = [](const QString &p) { return QFile::exists(p); };
        // A table that cannot be read refuses the page; the search for a name
        // then ends at its first candidate, which is never used.
        checks.referenced = [&db, &readFailed](const QString &p) {
            const auto referenced = db.referencesFile(p);
            readFailed = readFailed || !referenced;
            return referenced.value_or(false);
        };
        if (last)
            pathName = pagePath(job.naming, folder, extension, *last + 1, now, checks);
        if (readFailed) {
            QFile::remove(temporary);
            refuse(QStringLiteral("无法读取页面数据库，该页未保存"));
            return;
        }
        if (pathName.isEmpty()) {
            QFile::remove(temporary);
            refuse(QStringLiteral("找不到可用的文件名，该页未保存"));
            return;
        }
        const auto inserted = db.insertPage(folder, pathName, extension, job.resolution);
        if (!inserted) {
            QFile::remove(temporary);
            refuse(QStringLiteral("无法记录页面 %1，该页未保存").arg(pathName));
            return;
        }
        id = *inserted;
        if (!moveIntoPlace(temporary, pathName, job.naming.cover && QFile::exists(pathName))) {
            const QString reason = QString::fromLocal8Bit(strerror(errno));
            QFile::remove(temporary);
            // Take the row back so the table lists only pages with files; the
            // table lock has kept every other row as it was.
            bool takenBack = false;
            if (auto rows = db.pages(0)) {
                rows->removeIf([id](const PageRow &r) { return r.id == id; });
                takenBack = db.rebuild(*rows);
            }
            QString message = QStringLiteral("无法写入文件 %1：%2，该页未保存").arg(pathName, reason);
            if (!takenBack)
                message += QStringLiteral("（页面记录 %1 未能撤回）").arg(id);
            refuse(message);
            return;
        }
    }

    emit sign_scanProgress(-1, 100);
    WriteUserLog(QStringLiteral("扫描件：") + pathName + QStringLiteral("      状态：已保存"));
    emit scanAPage(id, pathName, first);
    if (first)
        firstImage = false;
}
