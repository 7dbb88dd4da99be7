#include "scanThread.h"

#include "documentwriter.h"
#include "pagedatabase.h"
#include "pagenaming.h"
#include "scanframe.h"
#include "scannerowner.h"
#include "scansource.h"
#include "scanstate.h"
#include "scanstatus.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDebug>
#include <QMutexLocker>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace {
void waitForSaver()
{
    while (sem_wait(&mutex_scan) != 0 && errno == EINTR) {
    }
}
} // namespace

CScanThread::CScanThread() = default;

CScanThread::~CScanThread()
{
    stop();
    quit();
    wait();
}

void CScanThread::setDevice(void *dev)
{
    mDevice = dev;
}

void CScanThread::setColorDetection(bool b)
{
    m_autoColorDetection = b;
}

void CScanThread::setMultiStream(bool b)
{
    m_Multistream = b;
}

void CScanThread::setfiletype(int index)
{
    mFiletype = pageFileTypeName(index);
}

bool CScanThread::startScanJob()
{
    if (m_bStopped)
        return false;
    bool idle = false;
    if (!scan_job_busy.compare_exchange_strong(idle, true))
        return false;
    sem_init(&mutex_scan, 0, 0);
    // The pending flag is the wake's predicate: a start that arrives while the
    // worker is still on its way back to the wait is not lost.
    QMutexLocker locker(&scan_mutex);
    m_jobPending = true;
    scan_mutex_wait.wakeAll();
    return true;
}

void CScanThread::stop()
{
    m_bStopped = true;
    {
        QMutexLocker locker(&scan_mutex);
        scan_mutex_wait.wakeAll();
    }
    QMutexLocker locker(&m_reopenMutex);
    m_reopenCond.wakeAll();
}

void CScanThread::run()
{
    for (;;) {
        {
            QMutexLocker locker(&scan_mutex);
            while (!m_jobPending && !m_bStopped)
                scan_mutex_wait.wait(&scan_mutex);
            // A job already started is run to its end (it stops at once when
            // stopped), so that its semaphore and busy flag are released.
            if (!m_jobPending)
                return;
            m_jobPending = false;
        }
        runJob();
        if (m_bStopped)
            return;
    }
}

bool CScanThread::checkSaveFolder(const QString &folder)
{
    const QByteArray path = folder.toUtf8();
    if (path.isEmpty())
        return false;
    struct stat st;
    if (::stat(path.constData(), &st) != 0) {
        // Not recursive: a save folder whose parent is gone is a wrong setting.
        if (::mkdir(path.constData(), 0777) != 0 || ::stat(path.constData(), &st) != 0)
            return false;
    }
    return S_ISDIR(st.st_mode) && ::access(path.constData(), W_OK) == 0;
}

void CScanThread::runJob()
{
    m_count = 0;
    index_pdf_ofd = 0;
    m_jobFailed = false;
    m_readStatus = SANE_STATUS_GOOD;
    m_saveError.clear();
    m_frameRefusal.clear();
    m_cancel_scan = false;
    // A Cancel pressed after the last job had ended belongs to no job.
    cancel_scan = false;
    firstImage = true;
    const QString folder = m_file_path;
    m_jobModel = current_model.toUtf8();

    ensurePageFolder();
    if (!checkSaveFolder(folder)) {
        firstImage = false;
        emit sign_invalid_path();
        finishJob();
        return;
    }
    // A table that can be read in a folder that cannot be written lets the
    // job start and loses its first sheet at the insert: refuse before any.
    if (!pageFolderWritable()) {
        qWarning() << "scan job refused: page folder" << GetPageFolderPath() << "cannot be written";
        firstImage = false;
        emit sign_page_folder_unusable(GetPageFolderPath());
        finishJob();
        return;
    }

    {
        // Another program holding the page table would otherwise hold up the
        // job for a busy timeout per statement: the whole check gets one bound.
        PageDatabase db;
        const QDeadlineTimer deadline(m_pageTableWaitMs);
        const auto remaining = [&deadline]() { return int(qMax<qint64>(0, deadline.remainingTime())); };
        db.setBusyTimeout(remaining());
        const std::optional<int> last = db.lastId();
        bool ready = last.has_value();
        if (ready) {
            db.setBusyTimeout(remaining());
            ready = db.createTable();
        }
        // A table that can be read but not written would lose every page at
        // its insert, after the sheet was fed and its image written.
        if (ready) {
            db.setBusyTimeout(remaining());
            ready = db.proveWritable();
        }
        if (!ready) {
            const QString file = GetPageDatabasePath();
            qWarning() << "scan job refused: page table" << file << db.lastError();
            firstImage = false;
            switch (db.failure()) {
            case PageDatabase::Failure::Busy:
                emit sign_page_table_busy();
                break;
            case PageDatabase::Failure::Unreadable:
                emit sign_page_table_refused(scanNotStartedText(pageTableUnreadableText(file, db.reasonForUser())));
                break;
            case PageDatabase::Failure::ReadOnly:
                emit sign_page_table_refused(scanNotStartedText(pageTableReadOnlyText(file, db.reasonForUser())));
                break;
            case PageDatabase::Failure::None:
            case PageDatabase::Failure::Other:
                emit sign_page_table_failed();
                break;
            }
            finishJob();
            return;
        }
        index_pdf_ofd = *last;
    }

    emit test_progress(true);
    pageLoop();

    firstImage = false;
    emit test_progress(false);
    if (m_readStatus != SANE_STATUS_GOOD)
        ScanErrorCode(m_readStatus);
    if (!m_saveError.isEmpty())
        emit sign_pages_not_saved(1, m_saveError);
    if (!m_frameRefusal.isEmpty())
        emit sign_frame_refused(m_frameRefusal);
    if (m_cancel_scan) {
        m_cancel_scan = false;
        cancel_scan = false;
    } else {
        makeJobPdf(folder);
        emit sign_delayScan(cancel_scan);
        cancel_scan = false;
    }
    finishJob();
}

void CScanThread::finishJob()
{
    // Between jobs the worker holds no page-sized memory.
    m_pageBuffer.release();
    sem_destroy(&mutex_scan);
    // The worker touches the device no more: the preferences and the preview may.
    scannerOwner().give(ScannerUse::Scanning);
    // Last of all: from here on a new job may be started.
    scan_job_busy = false;
    emit jobEnded();
}

void CScanThread::pageLoop()
{
    if (!mDevice) {
        m_jobFailed = true;
        emit sane_status_io_error();
        return;
    }
    // The page number the signals carry: it starts again at 1 after a re-open,
    // while m_count goes on counting the pages the job handed over.
    int i = 0;
    // One re-open per page: a device that fails again before giving a page ends the job.
    bool reopenedSincePage = false;
    bool flatbed = scansFlatbed();
    for (;;) {
        if (cancel_scan || m_bStopped) {
            m_cancel_scan = true;
            sane_cancel(mDevice);
            return;
        }
        // An int: the backend's paper-length status 100 is no SANE_Status value.
        const int status = sane_start(mDevice);
        if (cancel_scan || m_bStopped) {
            sane_cancel(mDevice);
            return;
        }
        if (status == SANE_STATUS_NO_DOCS) {
            // An empty feeder after pages were handed over is the normal end of a
            // batch, also when those pages came before a re-open.
            if (m_count == 0) {
                m_jobFailed = true;
                emit sane_status_no_docs();
            }
            sane_cancel(mDevice);
            return;
        }
        if (status == SANE_STATUS_IO_ERROR) {
            sane_cancel(mDevice);
            sane_close(mDevice);
            mDevice = nullptr;
            scannerOwner().setDevice(ScannerUse::Scanning, nullptr);
            if (reopenedSincePage || m_bStopped || !scan_reopendevice()) {
                mDevice = nullptr;
                m_jobFailed = true;
                emit sane_status_io_error();
                return;
            }
            reopenedSincePage = true;
            flatbed = scansFlatbed();
            i = 0;
            continue;
        }
        if (status != SANE_STATUS_GOOD) {
            ScanErrorCode(status);
            m_jobFailed = true;
            return;
        }
        reopenedSincePage = false;

        emit sign_scanProgress(i + 1, 1);
        SANE_Parameters announced{};
        const int ps = sane_get_parameters(mDevice, &announced);
        if (ps == SANE_STATUS_GOOD) {
            // Every size of the page is worked out from these: parameters that
            // contradict each other, or a page no buffer can hold, end the
            // job before a buffer is had or a byte is read.
            QString why;
            if (checkFrameParameters(announced, &why) != FrameVerdict::Usable) {
                qWarning() << "scan job stopped: the scanner's frame" << announced.format
                           << announced.bytes_per_line << announced.pixels_per_line << announced.lines
                           << announced.depth << "refused:" << why;
                m_frameRefusal = why;
                m_jobFailed = true;
                sane_cancel(mDevice);
                return;
            }
        }
        ScanFrame frame;
        const int rs = ps != SANE_STATUS_GOOD
            ? ps
            : readSaneFrame(mDevice, announced, frame, int(buffer_size), &m_pageBuffer);
        if (rs != SANE_STATUS_GOOD) {
            // Reported when the job ends, after the progress dialog has closed.
            m_readStatus = rs;
            m_jobFailed = true;
            return;
        }
        if (!handOver(frame, i)) {
            // A page that could not be saved ends the job before the next
            // sheet is fed: whatever made it fail would lose every later one.
            m_jobFailed = true;
            sane_cancel(mDevice);
            return;
        }
        if (flatbed) {
            // A flatbed never runs out of pages: its job is one page.
            sane_cancel(mDevice);
            return;
        }
        ++i;
    }
}

bool CScanThread::handOver(ScanFrame &frame, int &i)
{
    if (m_autoColorDetection)
        ColorDetection(frame, 2);

    ScanFrame current = frame;
    frame = ScanFrame();
    for (;;) {
        params = current.params;
        data = current.data;
        totalsize = current.totalsize;
        page_save_error.clear();
        sem_post(&mutex_save);
        ++m_count;
        emit sign_scanNum(i + 1);
        // The saver reads the page until it posts; only then may the buffer go.
        waitForSaver();
        data = nullptr;
        if (!page_save_error.isEmpty()) {
            m_saveError = page_save_error;
            freeScanFrame(current);
            return false;
        }

        ScanFrame next;
        const bool more = m_Multistream && get_MultiStream(current, next);
        freeScanFrame(current);
        if (!more)
            return true;
        // Each derived image is handed over as a page of its own.
        ++i;
        current = next;
    }
}

void CScanThread::ColorDetection(ScanFrame &frame, int sensitivity)
{
    if (frameLooksColour(frame, sensitivity))
        return;
    ScanFrame lineart;
    if (!convertColourToLineart(frame, lineart))
        return; // no memory for the copy: the page goes as it was scanned
    freeScanFrame(frame);
    frame = lineart;
}

bool CScanThread::get_MultiStream(const ScanFrame &in, ScanFrame &out)
{
    return deriveNextStream(in, out);
}

void CScanThread::ScanErrorCode(int status)
{
    switch (scanStatusReport(status)) {
    case ScanStatusReport::Unsupported: emit sane_status_unsupported(); break;
    case ScanStatusReport::Cancelled: emit sane_status_cancelled(); break;
    case ScanStatusReport::DeviceBusy: emit sane_status_device_busy(); break;
    case ScanStatusReport::Inval: emit sane_status_inval(); break;
    case ScanStatusReport::Eof: emit sane_status_eof(); break;
    case ScanStatusReport::Jammed: emit sane_status_jammed(); break;
    case ScanStatusReport::NoDocs: emit sane_status_no_docs(); break;
    case ScanStatusReport::CoverOpen: emit sane_status_cover_open(); break;
    case ScanStatusReport::IoError: emit sane_status_io_error(); break;
    case ScanStatusReport::NoMem: emit sane_status_no_mem(); break;
    case ScanStatusReport::AccessDenied: emit sane_status_access_denied(); break;
    case ScanStatusReport::LengthDetection: emit sane_status_length_detection(); break;
    case ScanStatusReport::Unknown: emit sane_status_unknowen_error(status); break;
    }
    if (!mDevice)
        return;
    if (status != kSaneStatusPaperLength)
        sane_cancel(mDevice);
    if (status == SANE_STATUS_IO_ERROR) {
        // Forgotten, so that the next job start opens the scanner again.
        sane_close(mDevice);
        mDevice = nullptr;
        scannerOwner().setDevice(ScannerUse::Scanning, nullptr);
    }
}

const char *CScanThread::stableDeviceName(const QByteArray &name)
{
    QMutexLocker locker(&m_reopenMutex);
    for (const QByteArray &known : std::as_const(m_reopenNames))
        if (known == name)
            return known.constData();
    m_reopenNames.append(name);
    return m_reopenNames.constLast().constData();
}

bool CScanThread::scan_reopendevice()
{
    mDevice = nullptr;
    const bool inWorker = QThread::currentThread() == this;
    const QByteArray model = inWorker ? m_jobModel : current_model.toUtf8();

    // The preferences open and program the device for the job (or for the
    // command about to start one): the scanner is lent to them for the
    // hand-shake, and only then is the old handle forgotten (not closed).
    // While a preview holds it nothing is touched.
    if (!scannerOwner().beginReopen())
        return false;
    struct EndReopen {
        ~EndReopen() { scannerOwner().endReopen(); }
    } endReopen;
    scannerOwner().setDevice(ScannerUse::Reopening, nullptr);

    const SANE_Device **list = nullptr;
    if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list || !list[0])
        return false;
    const SANE_Device *found = nullptr;
    for (int k = 0; list[k]; ++k) {
        if (list[k]->model && list[k]->name && model == QByteArray(list[k]->model)) {
            found = list[k];
            break;
        }
    }
    if (!found)
        return false;
    // Copies: the list belongs to SANE and goes with its next sane_get_devices.
    const QByteArray name(found->name);
    const QString modelText = QString::fromUtf8(found->model);

    if (inWorker)
        return reopenFromWorker(name, modelText);

    // In the GUI thread the answer is a direct call that is over when emit
    // returns; nothing here may wait for one that did not come.
    reopendev = false;
    emit mopendevice(stableDeviceName(name), modelText);
    const bool answered = reopendev.exchange(false);
    const SANE_Handle handle = scannerOwner().device(ScannerUse::Reopening);
    if (!answered || !handle)
        return false;
    mDevice = handle;
    return true;
}

bool CScanThread::reopenFromWorker(const QByteArray &name, const QString &model)
{
    // The preferences open and program the device for the job meanwhile (the
    // caller has lent them the scanner); an answer that comes after the wait
    // finds the scanner back with the job and leaves the device alone.
    if (++m_reopenGeneration == 0)
        ++m_reopenGeneration;
    const unsigned generation = m_reopenGeneration;
    {
        QMutexLocker locker(&m_reopenMutex);
        m_awaitGeneration = generation;
        m_reopenDone = false;
        m_reopenHandle = nullptr;
    }
    reopendev = false;
    emit mopendevice(stableDeviceName(name), model);
    // Queued behind the request, this runs in the GUI thread right after the
    // answer, and says which request the answer belonged to.
    QMetaObject::invokeMethod(this, [this, generation]() { reopenAnswered(generation); },
                              Qt::QueuedConnection);

    QMutexLocker locker(&m_reopenMutex);
    const QDeadlineTimer deadline(m_reopenTimeoutMs);
    while (!m_reopenDone && !m_bStopped) {
        if (!m_reopenCond.wait(&m_reopenMutex, deadline))
            break;
    }
    const SANE_Handle handle = m_reopenDone ? m_reopenHandle : nullptr;
    m_awaitGeneration = 0;
    if (!handle)
        return false;
    mDevice = handle;
    return true;
}

void CScanThread::reopenAnswered(unsigned generation)
{
    const bool answered = reopendev.exchange(false);
    // Only a re-open that still runs has a handle to report.
    const SANE_Handle handle = scannerOwner().device(ScannerUse::Reopening);
    QMutexLocker locker(&m_reopenMutex);
    if (generation == m_awaitGeneration) {
        m_reopenDone = true;
        m_reopenHandle = answered ? handle : nullptr;
        m_reopenCond.wakeAll();
        return;
    }
    // A late answer: its hand-shake has already been reported as failed. The
    // device it opened stays for the next job, unless a newer hand-shake is
    // waiting, which must get a device of its own answer.
    if (m_awaitGeneration != 0 && answered && handle) {
        sane_close(handle);
        scannerOwner().setDevice(ScannerUse::Reopening, nullptr);
    }
}

// ---- the per-job PDF of a "pdf" job ----

void CScanThread::cancel_convert()
{
    m_cancel_convert = true;
}

void CScanThread::makeJobPdf(const QString &folder)
{
    // A job that handed no page over has nothing to assemble: no dialog either.
    if (fileType() != "pdf" || m_jobFailed || m_count == 0)
        return;
    emit progress_convert_show(true, m_count);
    emit progress_convert_opt(QStringLiteral("准备中…"));
    try {
        SaveImageFileAsPdf(index_pdf_ofd, folder);
    } catch (const std::exception &e) {
        emit convert_failed(QStringLiteral("生成PDF文档失败：%1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        emit convert_failed(QStringLiteral("生成PDF文档失败"));
    }
    emit progress_convert_show(false, 0);
}

void CScanThread::SaveImageFileAsPdf(int index, const QString &folder)
{
    // A cancel pressed for another conversion is not this one's.
    m_cancel_convert = false;
    const QString stem = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    const QString target = QDir(folder).filePath(stem + QStringLiteral(".pdf"));
    const QString shown = firstFreeDocumentName(target).section(QLatin1Char('/'), -1, -1);
    emit progress_convert_opt(QStringLiteral("正在合成 %1").arg(shown));

    QList<DocumentPage> pages;
    {
        PageDatabase db;
        const auto rows = db.pages(index);
        if (!rows) {
            emit convert_failed(QStringLiteral("无法读取页面数据库，未生成PDF文档：%1").arg(db.lastError()));
            return;
        }
        for (const PageRow &row : *rows)
            pages.append({ row.id, row.filename, row.resolution });
    }

    DocumentHooks hooks;
    hooks.cancelled = [this]() { return m_cancel_convert.load() || m_bStopped.load(); };
    hooks.pageStarted = [this, index](int, const DocumentPage &page) {
        emit progress_convert_index(page.id - index);
        emit progress_convert_imagename(page.path.section(QLatin1Char('/'), -1, -1));
    };
    hooks.pageFinished = [this](int, const DocumentPage &, qint64 remaining) {
        emit progress_convert_remaintime(remaining);
    };
    const DocumentResult result = writePdfDocument(pages, target, TargetPolicy::NumberIfTaken, hooks);
    const QString problems = documentProblems(result, target);
    if (!problems.isEmpty())
        emit convert_failed(problems);
    m_cancel_convert = false;
}

// ---- the job's source ----------------------------------------------------

bool CScanThread::scansFlatbed()
{
    return deviceScansFlatbed(mDevice, [this]() {
        // Only a device without a "source" option is asked for its type.
        const SANE_Device **list = nullptr;
        if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list)
            return QByteArray();
        for (int k = 0; list[k]; ++k)
            if (list[k]->model && m_jobModel == QByteArray(list[k]->model))
                return QByteArray(list[k]->type ? list[k]->type : "");
        return QByteArray();
    });
}
