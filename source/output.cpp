#include "output.h"

#include "pagelist.h"
#include "scanstate.h"

#include <QHash>
#include <QListWidgetItem>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

namespace {

const char kFilterPdf[] = "pdf多页";
const char kFilterTiff[] = "tiff多页";
const char kFilterOfd[] = "ofd多页";

QString shownName(const QString &path)
{
    return path.section(QLatin1Char('/'), -1, -1);
}

} // namespace

SelectFromatOutput::SelectFromatOutput() = default;

SelectFromatOutput::~SelectFromatOutput()
{
    stop();
    quit();
    wait();
}

void SelectFromatOutput::setNameFilter(QString filter)
{
    m_namefilter = filter;
}

void SelectFromatOutput::setFilename(QString filename)
{
    m_filename = filename;
}

void SelectFromatOutput::setWidgetItem(QList<QListWidgetItem *> items)
{
    // The resolution of each page, for files that state none: one table read.
    QHash<QString, int> resolutionOf;
    for (const PageRow &row : readPages().rows)
        resolutionOf.insert(row.filename, row.resolution);
    QList<DocumentPage> pages;
    for (const QListWidgetItem *item : std::as_const(items)) {
        if (!item)
            continue;
        DocumentPage page;
        page.id = pageItemNumber(item);
        page.path = item->toolTip();
        page.resolution = resolutionOf.value(page.path, 0);
        pages.append(page);
    }
    setPages(pages);
}

void SelectFromatOutput::setPages(QList<DocumentPage> pages)
{
    // Pages keep the page table's order, whatever order they were selected in.
    std::stable_sort(pages.begin(), pages.end(),
                     [](const DocumentPage &a, const DocumentPage &b) { return a.id < b.id; });
    m_items = pages;
}

void SelectFromatOutput::setReplaceExisting(bool replace)
{
    m_replace = replace;
}

void SelectFromatOutput::setWorkers(int workers)
{
    m_workers = workers;
}

void SelectFromatOutput::setClassicLimit(quint64 bytes)
{
    m_classicLimit = bytes;
}

bool SelectFromatOutput::startExport()
{
    // No pages, no document: nothing to start and no dialog to show.
    if (m_bStopped || m_items.isEmpty())
        return false;
    bool idle = false;
    if (!m_busy.compare_exchange_strong(idle, true))
        return false;
    // The pending flag is the wake's predicate: a start that arrives while the
    // worker is on its way back to its wait is not lost.
    QMutexLocker locker(&mutex_saveas);
    m_job = Job{ m_namefilter, m_filename, m_items, m_replace, m_workers, m_classicLimit };
    m_pending = true;
    saveas_mutex_wait.wakeAll();
    return true;
}

void SelectFromatOutput::stop()
{
    m_bStopped = true;
    QMutexLocker locker(&mutex_saveas);
    saveas_mutex_wait.wakeAll();
}

void SelectFromatOutput::cancel_convert()
{
    m_cancel_convert = true;
}

QString SelectFromatOutput::targetPath(const QString &filename, const QString &filter)
{
    QString extension;
    if (filter == QString::fromUtf8(kFilterPdf))
        extension = QStringLiteral(".pdf");
    else if (filter == QString::fromUtf8(kFilterTiff))
        extension = QStringLiteral(".tiff");
    else if (filter == QString::fromUtf8(kFilterOfd))
        extension = QStringLiteral(".ofd");
    else
        return QString();
    if (filename.endsWith(extension, Qt::CaseInsensitive))
        return filename;
    // A TIFF name given with the short extension is taken as it stands.
    if (extension == QStringLiteral(".tiff") && filename.endsWith(QStringLiteral(".tif"), Qt::CaseInsensitive))
        return filename;
    return filename + extension;
}

void SelectFromatOutput::run()
{
    for (;;) {
        Job job;
        {
            QMutexLocker locker(&mutex_saveas);
            while (!m_pending && !m_bStopped)
                saveas_mutex_wait.wait(&mutex_saveas);
            if (m_bStopped) {
                m_pending = false;
                m_busy = false;
                return;
            }
            job = m_job;
            m_job = Job();
            m_pending = false;
        }
        // A cancel pressed for another run (the dialog reaches every converter)
        // is not this run's.
        m_cancel_convert = false;
        emit progress_convert_show(true, int(job.pages.size()));
        emit progress_convert_opt(QStringLiteral("准备中…"));
        try {
            runExport(job);
        } catch (const std::bad_alloc &) {
            emit convert_failed(QStringLiteral("导出失败：%1").arg(QString::fromLocal8Bit(strerror(ENOMEM))));
        } catch (const std::exception &e) {
            emit convert_failed(QStringLiteral("导出失败：%1").arg(QString::fromLocal8Bit(e.what())));
        } catch (...) {
            emit convert_failed(QStringLiteral("导出失败"));
        }
        m_cancel_convert = false;
        emit progress_convert_show(false, 0);
        // Last of all: from here on a new export may be started.
        m_busy = false;
    }
}

void SelectFromatOutput::runExport(const Job &job)
{
    const QString target = targetPath(job.filename, job.filter);
    if (target.isEmpty())
        return;
    const QString title = QStringLiteral("正在合成 %1").arg(shownName(target));
    emit progress_convert_opt(title);
    const bool pdf = job.filter == QString::fromUtf8(kFilterPdf);
    if (!pdf && job.filter != QString::fromUtf8(kFilterTiff))
        return; // "ofd多页": no writer for that format

    DocumentHooks hooks;
    hooks.cancelled = [this]() { return m_cancel_convert.load() || m_bStopped.load(); };
    if (pdf) {
        hooks.pageStarted = [this](int i, const DocumentPage &page) {
            emit progress_convert_index(i);
            emit progress_convert_imagename(shownName(page.path));
        };
        hooks.pageFinished = [this](int i, const DocumentPage &, qint64 remaining) {
            emit progress_convert_index(i + 1);
            emit progress_convert_remaintime(remaining);
        };
    } else {
        hooks.pageStarted = [this](int i, const DocumentPage &page) {
            emit progress_convert_index(i + 1);
            emit progress_convert_imagename(shownName(page.path));
        };
        hooks.pageFinished = [this](int, const DocumentPage &, qint64 remaining) {
            emit progress_convert_remaintime(remaining);
        };
        // The copy into a BigTIFF shows what it is and how far it has got, or
        // the dialog would stand still on the page before for its whole time.
        hooks.carryingOver = [this, title](int i, const DocumentPage &, qint64 copied, qint64 total,
                                           qint64 remaining) {
            if (copied == 0)
                emit progress_convert_opt(QStringLiteral("文件将超过 4 GB，正在转为 BigTIFF"));
            emit progress_convert_share(total > 0 ? int(copied * 100 / total) : 100);
            if (remaining >= 0)
                emit progress_convert_remaintime(remaining);
            // Back to the pages, unless a cancel came meanwhile: the dialog
            // says so in the title line, which the run's title would undo.
            if (copied == total && !m_cancel_convert.load()) {
                emit progress_convert_opt(title);
                emit progress_convert_index(i + 1);
            }
        };
    }
    const TargetPolicy policy = job.replace ? TargetPolicy::Replace : TargetPolicy::KeepExisting;
    const DocumentResult result = pdf ? writePdfDocument(job.pages, target, policy, hooks, job.workers)
                                      : writeTiffDocument(job.pages, target, policy, hooks, job.workers,
                                                          job.classicLimit);
    const QString problems = documentProblems(result, target);
    if (!problems.isEmpty())
        emit convert_failed(problems);
}
