#include "documentwriter.h"

#include "atomicfile.h"
#include "pageraster.h"
#include "pdflib.h"
#include "tiffpages.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

const QString kTemporaryStem = QStringLiteral("velmora-document");

QString folderOf(const QString &target)
{
    return QFileInfo(target).absolutePath();
}

QString baseNameOf(const QString &path)
{
    return path.section(QLatin1Char('/'), -1, -1);
}

QString numberedName(const QString &target, int n)
{
    if (n == 0)
        return target;
    const int slash = int(target.lastIndexOf(QLatin1Char('/')));
    const int dot = int(target.lastIndexOf(QLatin1Char('.')));
    const int cut = dot > slash ? dot : int(target.size());
    return target.left(cut) + QStringLiteral("-%1").arg(n) + target.mid(cut);
}

// Moves the finished temporary file onto the target as the policy says.
bool commit(const QString &temporary, const QString &target, TargetPolicy policy, QString *finalPath,
            QString *error)
{
    if (policy == TargetPolicy::NumberIfTaken) {
        for (int n = 0; n < 10000; ++n) {
            const QString name = numberedName(target, n);
            if (moveIntoPlace(temporary, name, false)) {
                *finalPath = name;
                return true;
            }
            if (errno != EEXIST) {
                *error = QStringLiteral("无法写入文件 %1：%2").arg(name, QString::fromLocal8Bit(strerror(errno)));
                return false;
            }
        }
        *error = QStringLiteral("找不到可用的文件名：%1").arg(target);
        return false;
    }
    if (moveIntoPlace(temporary, target, policy == TargetPolicy::Replace)) {
        *finalPath = target;
        return true;
    }
    *error = errno == EEXIST ? QStringLiteral("文件 %1 已存在，未被替换").arg(target)
                             : QStringLiteral("无法写入文件 %1：%2").arg(target, QString::fromLocal8Bit(strerror(errno)));
    return false;
}

// The start every run shares: without pages there is no file at all; otherwise
// the document is written to a temporary file in the target's folder.
bool beginRun(const QList<DocumentPage> &pages, const QString &target, DocumentResult *result,
              QString *temporary)
{
    if (pages.isEmpty()) {
        result->outcome = DocumentResult::Outcome::NoPages;
        return false;
    }
    QString error;
    *temporary = createTemporaryIn(folderOf(target), kTemporaryStem, &error);
    if (temporary->isEmpty()) {
        result->error = error;
        return false;
    }
    return true;
}

// The end every run shares: the temporary file becomes the document or goes.
DocumentResult finishRun(DocumentResult result, const QString &temporary, const QString &target,
                         TargetPolicy policy)
{
    if (result.outcome == DocumentResult::Outcome::Written
        && !commit(temporary, target, policy, &result.path, &result.error))
        result.outcome = DocumentResult::Outcome::Failed;
    if (result.outcome != DocumentResult::Outcome::Written) {
        discardTemporary(temporary);
        result.path.clear();
        result.pages = 0;
    }
    return result;
}

bool isCancelled(const DocumentHooks &hooks)
{
    return hooks.cancelled && hooks.cancelled();
}

void started(const DocumentHooks &hooks, int index, const DocumentPage &page)
{
    if (hooks.pageStarted)
        hooks.pageStarted(index, page);
}

void finished(const DocumentHooks &hooks, int index, const DocumentPage &page, qint64 remainingUs)
{
    if (hooks.pageFinished)
        hooks.pageFinished(index, page, remainingUs);
}

QString systemReason(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber != 0 ? errorNumber : EIO));
}

// What the user is told when the document cannot be written: the file, the
// page being written (from 1; 0 when the failure came before or after the
// pages) and the system's reason.
QString writeFailure(const QString &target, int pageNumber, const QString &pageFile, int errorNumber)
{
    if (pageNumber <= 0)
        return QStringLiteral("无法写入文件 %1：%2").arg(target, systemReason(errorNumber));
    return QStringLiteral("无法写入文件 %1：写到第 %2 页（%3）时出错：%4")
        .arg(target, QString::number(pageNumber), baseNameOf(pageFile), systemReason(errorNumber));
}

// A TIFF page as a worker hands it over to the document's writer.
struct PreparedPage {
    TiffEncodeOutcome outcome = TiffEncodeOutcome::Failed;
    EncodedTiffPage page;
    int errorNumber = 0;
};

// Pages decoded and compressed by a pool of workers and taken by the
// document's writer one by one, in page order. A worker starts the next page
// only while fewer than `window` pages are started and not yet taken, so that
// memory holds that many pages at most, whatever the page count.
class EncodingPipeline
{
public:
    EncodingPipeline(const QList<DocumentPage> &pages, int workers, int window)
        : m_pages(pages), m_slots(size_t(pages.size())), m_window(std::max(window, 1))
    {
        for (int k = 0; k < workers; ++k) {
            try {
                m_threads.emplace_back([this]() { work(); });
            } catch (const std::system_error &) {
                break; // fewer workers; without any, take() encodes each page itself
            }
        }
    }

    // The workers stop within the page each is on.
    ~EncodingPipeline()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_room.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }

    EncodingPipeline(const EncodingPipeline &) = delete;
    EncodingPipeline &operator=(const EncodingPipeline &) = delete;

    // Page `index`, the one after the page taken last. False when `cancelled`
    // said so while the page was waited for.
    bool take(int index, const std::function<bool()> &cancelled, PreparedPage *out)
    {
        if (m_threads.empty()) {
            *out = encode(index);
            return true;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_slots[size_t(index)].ready) {
            if (cancelled())
                return false;
            m_done.wait_for(lock, std::chrono::milliseconds(50));
        }
        *out = std::move(m_slots[size_t(index)].page);
        m_taken = index + 1;
        lock.unlock();
        m_room.notify_all();
        return true;
    }

private:
    struct Slot {
        bool ready = false;
        PreparedPage page;
    };

    PreparedPage encode(int index)
    {
        PreparedPage prepared;
        const DocumentPage &page = m_pages.at(index);
        std::string why;
        try {
            prepared.outcome = encodeTiffPage(QFile::encodeName(page.path).toStdString(), page.resolution, m_stop,
                                              &prepared.page, &why, &prepared.errorNumber);
        } catch (const std::bad_alloc &) {
            prepared = PreparedPage();
            prepared.errorNumber = ENOMEM;
        } catch (...) {
            prepared = PreparedPage();
            prepared.errorNumber = EIO;
        }
        return prepared;
    }

    void work()
    {
        const int count = int(m_slots.size());
        for (;;) {
            int index = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_room.wait(lock, [&]() { return m_stop || m_next >= count || m_next < m_taken + m_window; });
                if (m_stop || m_next >= count)
                    return;
                index = m_next++;
            }
            PreparedPage prepared = encode(index);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_slots[size_t(index)].page = std::move(prepared);
                m_slots[size_t(index)].ready = true;
            }
            m_done.notify_all();
        }
    }

    const QList<DocumentPage> &m_pages;
    std::vector<Slot> m_slots;
    const int m_window;
    std::mutex m_mutex;
    std::condition_variable m_room;   // a page was taken, or the workers must stop
    std::condition_variable m_done;   // a page is ready
    std::atomic<bool> m_stop{ false };
    int m_next = 0;    // the next page a worker starts
    int m_taken = 0;   // pages the writer has taken
    std::vector<std::thread> m_threads;
};

} // namespace

QString firstFreeDocumentName(const QString &target)
{
    for (int n = 0;; ++n) {
        const QString name = numberedName(target, n);
        if (!QFileInfo::exists(name) || n >= 9999)
            return name;
    }
}

qint64 remainingMicroseconds(qint64 pageUs, int pagesLeft)
{
    if (pageUs <= 0 || pagesLeft <= 0)
        return 0;
    if (pageUs > std::numeric_limits<qint64>::max() / pagesLeft)
        return std::numeric_limits<qint64>::max();
    return pageUs * pagesLeft;
}

DocumentResult writePdfDocument(const QList<DocumentPage> &pages, const QString &target,
                                TargetPolicy policy, const DocumentHooks &hooks)
{
    DocumentResult result;
    QString temporary;
    if (!beginRun(pages, target, &result, &temporary))
        return result;

    struct Placed {
        int index;
        DocumentPage page;
    };
    QList<Placed> placed;
    const int n = int(pages.size());
    // The progress goes through the pages of the run's list in order, once
    // each; a page that is left out counts as done where it comes, so that the
    // progress reaches the last page even when that one cannot be read.
    int reported = 0;
    qint64 lastPageUs = 0;
    auto reportLeftOutBefore = [&](int end) {
        for (; reported < end; ++reported) {
            started(hooks, reported, pages.at(reported));
            finished(hooks, reported, pages.at(reported), remainingMicroseconds(lastPageUs, n - reported - 1));
        }
    };
    {
        PDFlib p;
        p.set_parameter("hypertextencoding", "host");
        if (p.begin_document(QFile::encodeName(temporary).toStdString(), "") == -1) {
            result.error = writeFailure(target, 0, QString(), p.system_errno());
            return finishRun(result, temporary, target, policy);
        }
        // Placing a page reads only its header; the time goes into the write
        // below, which is the pass the progress follows (once, not twice).
        for (int i = 0; i < n; ++i) {
            if (isCancelled(hooks)) {
                result.outcome = DocumentResult::Outcome::Cancelled;
                return finishRun(result, temporary, target, policy);
            }
            const DocumentPage &page = pages.at(i);
            const std::string options = page.resolution > 0
                ? "defaultdpi=" + std::to_string(page.resolution) : std::string();
            // The file's content says what it is; its name may say otherwise.
            const int image = p.load_image("auto", QFile::encodeName(page.path).toStdString(), options);
            if (image == -1) {
                result.skipped.append(page.path);
                continue;
            }
            p.begin_page_ext(10, 10, "");
            p.fit_image(image, 0, 0, "adjustpage");
            p.close_image(image);
            p.end_page_ext("");
            placed.append({ i, page });
        }
        if (placed.isEmpty()) {
            reportLeftOutBefore(n);
            result.outcome = DocumentResult::Outcome::NoPages;
            return finishRun(result, temporary, target, policy);
        }

        // The pixels are read while the file is written.
        QElapsedTimer pageTimer;
        p.set_page_observer([&](int k, bool done) {
            if (isCancelled(hooks))
                return false;
            const Placed &at = placed.at(k);
            if (!done) {
                reportLeftOutBefore(at.index);
                pageTimer.start();
                started(hooks, at.index, at.page);
            } else {
                lastPageUs = pageTimer.nsecsElapsed() / 1000;
                finished(hooks, at.index, at.page, remainingMicroseconds(lastPageUs, n - at.index - 1));
                // A page that vanished while the file was written makes the
                // writer start again from the first page.
                reported = at.index + 1;
            }
            return true;
        });
        const int written = p.end_document("");
        const std::vector<int> dropped = p.skipped_pages();
        for (int k : dropped)
            result.skipped.append(placed.at(k).page.path);
        if (written == -1) {
            if (p.cancelled()) {
                result.outcome = DocumentResult::Outcome::Cancelled;
            } else if (dropped.size() == size_t(placed.size())) {
                reportLeftOutBefore(n);
                result.outcome = DocumentResult::Outcome::NoPages;
            } else {
                const int k = p.failed_page();
                const bool onPage = k >= 0 && k < int(placed.size());
                result.error = writeFailure(target, onPage ? placed.at(k).index + 1 : 0,
                                            onPage ? placed.at(k).page.path : QString(), p.system_errno());
            }
            return finishRun(result, temporary, target, policy);
        }
        reportLeftOutBefore(n);
        result.pages = int(placed.size()) - int(dropped.size());
    }
    // Pages are ordered by the run's list; skipped ones in that order too.
    QStringList ordered;
    for (const DocumentPage &page : pages)
        if (result.skipped.contains(page.path) && !ordered.contains(page.path))
            ordered.append(page.path);
    result.skipped = ordered;
    result.outcome = DocumentResult::Outcome::Written;
    return finishRun(result, temporary, target, policy);
}

DocumentResult writeTiffDocument(const QList<DocumentPage> &pages, const QString &target,
                                 TargetPolicy policy, const DocumentHooks &hooks, int workers)
{
    DocumentResult result;
    QString temporary;
    if (!beginRun(pages, target, &result, &temporary))
        return result;
    TiffPageFile out(temporary);
    if (!out.isOpen()) {
        result.error = writeFailure(target, 0, QString(), out.errorNumber());
        return finishRun(result, temporary, target, policy);
    }
    const int n = int(pages.size());
    const int pool = std::clamp(workers > 0 ? workers : QThread::idealThreadCount(), 1, n);
    bool cancelled = false;
    int failedAt = -1;
    int failure = 0;
    {
        // Twice as many pages as workers: each worker can start its next page
        // while the writer waits for an earlier one.
        EncodingPipeline pipeline(pages, pool, 2 * pool);
        const std::function<bool()> cancelCheck = [&hooks]() { return isCancelled(hooks); };
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < n && failedAt < 0; ++i) {
            if (isCancelled(hooks)) {
                cancelled = true;
                break;
            }
            const DocumentPage &page = pages.at(i);
            started(hooks, i, page);
            PreparedPage prepared;
            if (!pipeline.take(i, cancelCheck, &prepared) || prepared.outcome == TiffEncodeOutcome::Stopped) {
                cancelled = true;
                break;
            }
            if (prepared.outcome == TiffEncodeOutcome::Unreadable) {
                result.skipped.append(page.path);
            } else if (prepared.outcome == TiffEncodeOutcome::Failed) {
                failedAt = i;
                failure = prepared.errorNumber;
            } else if (!out.append(prepared.page)) {
                failedAt = i;
                failure = out.errorNumber();
            } else {
                ++result.pages;
            }
            // Pages finish on several workers at once: the time a page takes
            // is the run's time so far shared out among its pages.
            if (failedAt < 0)
                finished(hooks, i, page, remainingMicroseconds(clock.nsecsElapsed() / 1000 / (i + 1), n - i - 1));
        }
    }
    const bool closed = out.close();
    if (cancelled) {
        result.outcome = DocumentResult::Outcome::Cancelled;
    } else if (failedAt >= 0) {
        result.error = writeFailure(target, failedAt + 1, pages.at(failedAt).path, failure);
    } else if (!closed) {
        result.error = writeFailure(target, 0, QString(), out.errorNumber());
    } else if (result.pages == 0) {
        result.outcome = DocumentResult::Outcome::NoPages;
    } else {
        result.outcome = DocumentResult::Outcome::Written;
    }
    return finishRun(result, temporary, target, policy);
}

QString documentProblems(const DocumentResult &result, const QString &target)
{
    QStringList lines;
    if (result.outcome == DocumentResult::Outcome::Failed)
        lines << (result.error.isEmpty() ? QStringLiteral("无法生成文档 %1").arg(target) : result.error);
    if (result.outcome == DocumentResult::Outcome::NoPages && !result.skipped.isEmpty())
        lines << QStringLiteral("没有可读取的页面，未生成文档 %1").arg(baseNameOf(target));
    if (!result.skipped.isEmpty())
        lines << QStringLiteral("以下页面无法读取，未加入文档：\n%1").arg(result.skipped.join(QLatin1Char('\n')));
    return lines.join(QLatin1Char('\n'));
}
