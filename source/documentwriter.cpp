#include "documentwriter.h"

#include "atomicfile.h"
#include "orderedpool.h"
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
#include <cstring>
#include <limits>
#include <memory>
#include <new>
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
// the document is written to a temporary file in the target's folder, after
// the temporary documents of runs that were killed there have gone.
bool beginRun(const QList<DocumentPage> &pages, const QString &target, DocumentResult *result,
              QString *temporary)
{
    if (pages.isEmpty()) {
        result->outcome = DocumentResult::Outcome::NoPages;
        return false;
    }
    QString error;
    removeStaleTemporaries(folderOf(target), kTemporaryStem);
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

// How far a carry-over into a BigTIFF has got, `copyingUs` into it: the rest
// of the copy at its pace so far, and then `pagesLeftUs` for the pages after.
void carryingOver(const DocumentHooks &hooks, int index, const DocumentPage &page, uint64_t copied,
                  uint64_t total, qint64 copyingUs, qint64 pagesLeftUs)
{
    if (!hooks.carryingOver)
        return;
    qint64 remainingUs = -1;
    if (copied > 0) {
        const double rest = double(copyingUs) * double(total - std::min(copied, total)) / double(copied)
            + double(std::max<qint64>(pagesLeftUs, 0));
        const double most = double(std::numeric_limits<qint64>::max());
        remainingUs = rest >= most ? std::numeric_limits<qint64>::max() : qint64(rest);
    }
    hooks.carryingOver(index, page, qint64(copied), qint64(total), remainingUs);
}

QString systemReason(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber != 0 ? errorNumber : EIO));
}

// Why a TIFF could not be written: libtiff's own words when it refused on its
// own, else the system's.
QString tiffReason(const TiffPageFile &file)
{
    return file.refusal().empty() ? systemReason(file.errorNumber()) : QString::fromStdString(file.refusal());
}

// What the user is told when the document cannot be written: the file, the
// page being written (its place among the pages selected, from 1; 0 when the
// failure came before or after the pages) and the reason.
QString writeFailure(const QString &target, int pageNumber, const QString &pageFile, const QString &reason)
{
    if (pageNumber <= 0)
        return QStringLiteral("无法写入文件 %1：%2").arg(target, reason);
    return QStringLiteral("无法写入文件 %1：写到第 %2 页（%3）时出错：%4")
        .arg(target, QString::number(pageNumber), baseNameOf(pageFile), reason);
}

// A TIFF page as a worker hands it over to the document's writer.
struct PreparedPage {
    TiffEncodeOutcome outcome = TiffEncodeOutcome::Failed;
    EncodedTiffPage page;
    int errorNumber = 0;
};

// A page's share of the budget while it is decoded and compressed, from its
// header, read on the worker's thread; a page whose header cannot be read is
// left out and counts for next to nothing.
size_t preparingBytes(const DocumentPage &page)
{
    RasterInfo info;
    std::string why;
    if (!readRasterHeader(QFile::encodeName(page.path).toStdString(), &info, &why))
        info = RasterInfo();
    return tiffPreparingBytes(info, page.resolution);
}

PreparedPage encodePage(const DocumentPage &page, const std::atomic<bool> &stop)
{
    PreparedPage prepared;
    std::string why;
    try {
        prepared.outcome = encodeTiffPage(QFile::encodeName(page.path).toStdString(), page.resolution, stop,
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

int poolSize(int workers, int pages)
{
    return std::clamp(workers > 0 ? workers : QThread::idealThreadCount(), 1, std::max(pages, 1));
}

enum class CarryOver { Done, Cancelled, Failed };

// A classic TIFF cannot take the next page within its 32-bit offsets: the
// pages written so far go over into a BigTIFF, a temporary file of its own,
// in which the document goes on; the classic one goes. Their strips are
// copied as they are, one at a time, so the pages are the ones written and
// memory holds no more than a strip besides; `copied` hears how far the copy
// has got. On a cancel or a failure (`failure` says why) the BigTIFF goes and
// the classic file stays `temporary`, closed, for the run's end to remove.
CarryOver carryOverToBigTiff(std::unique_ptr<TiffPageFile> *out, QString *temporary, const QString &target,
                             const DocumentHooks &hooks, const std::function<void(uint64_t, uint64_t)> &copied,
                             QString *failure)
{
    TiffPageFile &classic = **out;
    if (!classic.close()) {
        *failure = tiffReason(classic);
        return CarryOver::Failed;
    }
    QString error;
    const QString bigPath = createTemporaryIn(folderOf(target), kTemporaryStem, &error);
    if (bigPath.isEmpty()) {
        *failure = error;
        return CarryOver::Failed;
    }
    auto big = std::make_unique<TiffPageFile>(bigPath, true);
    if (!big->isOpen() || !big->appendPagesOf(classic, [&hooks]() { return isCancelled(hooks); }, copied)) {
        const bool cancelled = big->isOpen() && big->errorNumber() == 0;
        if (!cancelled)
            *failure = tiffReason(*big);
        big.reset();
        discardTemporary(bigPath);
        return cancelled ? CarryOver::Cancelled : CarryOver::Failed;
    }
    discardTemporary(*temporary);
    *temporary = bigPath;
    *out = std::move(big);
    return CarryOver::Done;
}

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
                                TargetPolicy policy, const DocumentHooks &hooks, int workers)
{
    DocumentResult result;
    QString temporary;
    if (!beginRun(pages, target, &result, &temporary))
        return result;
    // Pages are left out when they are laid out and when they are written:
    // the user reads them in the run's order, however the run ends.
    auto finish = [&](DocumentResult done) {
        QStringList ordered;
        for (const DocumentPage &page : pages)
            if (done.skipped.contains(page.path) && !ordered.contains(page.path))
                ordered.append(page.path);
        done.skipped = ordered;
        return finishRun(done, temporary, target, policy);
    };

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
        p.set_workers(poolSize(workers, n));
        if (p.begin_document(QFile::encodeName(temporary).toStdString(), "") == -1) {
            result.error = writeFailure(target, 0, QString(), systemReason(p.system_errno()));
            return finish(result);
        }
        // Laying a page out reads only its file's header (even a 1-bit page's
        // encoding is chosen as it is written): the time goes into the write
        // below, and the progress follows that.
        for (int i = 0; i < n; ++i) {
            if (isCancelled(hooks)) {
                result.outcome = DocumentResult::Outcome::Cancelled;
                return finish(result);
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
            return finish(result);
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
                // A page that turned out unreadable while the file was
                // written makes the writer start again from the first page.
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
                                            onPage ? placed.at(k).page.path : QString(),
                                            systemReason(p.system_errno()));
            }
            return finish(result);
        }
        reportLeftOutBefore(n);
        result.pages = int(placed.size()) - int(dropped.size());
    }
    result.outcome = DocumentResult::Outcome::Written;
    return finish(result);
}

DocumentResult writeTiffDocument(const QList<DocumentPage> &pages, const QString &target,
                                 TargetPolicy policy, const DocumentHooks &hooks, int workers,
                                 quint64 classicLimit)
{
    DocumentResult result;
    QString temporary;
    if (!beginRun(pages, target, &result, &temporary))
        return result;
    const int n = int(pages.size());

    // A classic TIFF, which every reader takes, as long as the pages' data
    // fits in it; a BigTIFF only once the next page would pass its limit.
    const uint64_t limit = classicLimit > 0 ? classicLimit : kClassicTiffLimit;
    auto out = std::make_unique<TiffPageFile>(temporary);
    if (!out->isOpen()) {
        result.error = writeFailure(target, 0, QString(), tiffReason(*out));
        return finishRun(result, temporary, target, policy);
    }
    const int pool = poolSize(workers, n);
    bool cancelled = false;
    int failedAt = -1;
    QString failure;
    {
        OrderedPool<PreparedPage>::Work work;
        work.estimate = [&pages](int i) { return preparingBytes(pages.at(i)); };
        work.prepare = [&pages](int i, const std::atomic<bool> &stop) { return encodePage(pages.at(i), stop); };
        // What is written of the room; the rest was never touched.
        work.held = [](const PreparedPage &p) { return p.page.bytes.size(); };
        // Twice as many pages as workers at most: each worker can start its
        // next page while the writer waits for an earlier one.
        OrderedPool<PreparedPage> pipeline(n, pool, kPreparedPagesBudget, 2 * pool, std::move(work));
        const std::function<bool()> cancelCheck = [&hooks]() { return isCancelled(hooks); };
        QElapsedTimer clock;
        clock.start();
        // A carry-over into a BigTIFF comes once in a run: its time is no
        // page's, and counted in theirs it would make every estimate after
        // it too long.
        qint64 carriedUs = 0;
        auto pageUs = [&clock, &carriedUs](int pagesDone) {
            return (clock.nsecsElapsed() / 1000 - carriedUs) / pagesDone;
        };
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
                failure = systemReason(prepared.errorNumber);
            } else {
                CarryOver carried = CarryOver::Done;
                if (!out->isBigTiff() && tiffNeedsBigTiff(out->size(), tiffPageBytes(prepared.page), limit)) {
                    // Told as it goes: near 4 GiB the copy takes seconds on a
                    // fast disk and minutes on a slow one, with no page done.
                    QElapsedTimer copying;
                    copying.start();
                    const qint64 pagesLeftUs = remainingMicroseconds(pageUs(i + 1), n - i - 1);
                    const auto copied = [&](uint64_t done, uint64_t total) {
                        carryingOver(hooks, i, page, done, total, copying.nsecsElapsed() / 1000, pagesLeftUs);
                    };
                    carried = carryOverToBigTiff(&out, &temporary, target, hooks, copied, &failure);
                    carriedUs = copying.nsecsElapsed() / 1000;
                }
                if (carried == CarryOver::Cancelled) {
                    cancelled = true;
                    break;
                }
                if (carried == CarryOver::Failed) {
                    failedAt = i;
                } else if (!out->append(prepared.page)) {
                    failedAt = i;
                    failure = tiffReason(*out);
                } else {
                    ++result.pages;
                }
            }
            // Pages finish on several workers at once: the time a page takes
            // is the run's time so far shared out among its pages.
            if (failedAt < 0)
                finished(hooks, i, page, remainingMicroseconds(pageUs(i + 1), n - i - 1));
        }
    }
    const bool closed = out->close();
    if (cancelled) {
        result.outcome = DocumentResult::Outcome::Cancelled;
    } else if (failedAt >= 0) {
        result.error = writeFailure(target, failedAt + 1, pages.at(failedAt).path, failure);
    } else if (!closed) {
        result.error = writeFailure(target, 0, QString(), tiffReason(*out));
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
