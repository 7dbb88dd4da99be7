#include "documentwriter.h"

#include "atomicfile.h"
#include "pageraster.h"
#include "pdflib.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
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
        QFile::remove(temporary);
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

enum class PageOutcome { Added, Skipped, Failed };
struct LoopEnd {
    bool cancelled = false;
    bool failed = false;
};

// The page loop both writers share: for each page in turn, the cancel check,
// the progress around the page, and the pages that could not be read.
LoopEnd forEachPage(const QList<DocumentPage> &pages, const DocumentHooks &hooks, DocumentResult *result,
                    const std::function<PageOutcome(int, const DocumentPage &)> &add)
{
    const int n = int(pages.size());
    for (int i = 0; i < n; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (isCancelled(hooks))
            return { true, false };
        const DocumentPage &page = pages.at(i);
        started(hooks, i, page);
        switch (add(i, page)) {
        case PageOutcome::Skipped:
            result->skipped.append(page.path);
            continue;
        case PageOutcome::Failed:
            return { false, true };
        case PageOutcome::Added:
            break;
        }
        finished(hooks, i, page, remainingMicroseconds(timer.nsecsElapsed() / 1000, n - i - 1));
    }
    return {};
}

// A libtiff output file whose errors are kept with it rather than printed by the
// process-wide handler, which the TIFF reader of FreeImage also uses.
class TiffOut
{
public:
    explicit TiffOut(const QString &path)
    {
        TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
        if (options) {
            TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffOut::onError, this);
            TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffOut::onWarning, this);
            m_tif = TIFFOpenExt(QFile::encodeName(path).constData(), "w", options);
            TIFFOpenOptionsFree(options);
        }
        if (!m_tif && m_error.isEmpty())
            m_error = QString::fromLocal8Bit(strerror(errno));
    }
    ~TiffOut()
    {
        if (m_tif)
            TIFFClose(m_tif);
    }
    TiffOut(const TiffOut &) = delete;
    TiffOut &operator=(const TiffOut &) = delete;

    bool isOpen() const { return m_tif != nullptr; }
    QString error() const { return m_error; }

    bool writePage(const RasterInfo &info, PageRaster &raster, double dpiX, double dpiY)
    {
        TIFF *t = m_tif;
        const bool bilevel = info.kind == RasterKind::Gray1;
        const bool colour = info.kind == RasterKind::Rgb8;
        bool ok = TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE)
            && TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(info.width))
            && TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(info.height))
            && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bilevel ? 1 : 8))
            && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(colour ? 3 : 1))
            && TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
            && TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT)
            && TIFFSetField(t, TIFFTAG_XRESOLUTION, float(dpiX))
            && TIFFSetField(t, TIFFTAG_YRESOLUTION, float(dpiY))
            && TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (bilevel) {
            // The rows come with 0 as the light colour (see below): min-is-white.
            ok = ok && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE)
                && TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4)
                && TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        } else {
            ok = ok && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK)
                && TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW)
                && TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        }
        ok = ok && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        for (int y = 0; ok && y < info.height; ++y)
            ok = TIFFWriteScanline(t, const_cast<unsigned char *>(raster.row(y)), uint32_t(y), 0) >= 0;
        ok = ok && TIFFWriteDirectory(t);
        if (!ok && m_error.isEmpty())
            m_error = QStringLiteral("TIFF write failed");
        return ok;
    }

    bool close()
    {
        // Not synced to the disk, like the page files it is made of.
        bool ok = TIFFFlush(m_tif);
        if (!ok && m_error.isEmpty())
            m_error = QString::fromLocal8Bit(strerror(errno));
        TIFFClose(m_tif);
        m_tif = nullptr;
        return ok;
    }

private:
    static int onError(TIFF *, void *self, const char *module, const char *fmt, va_list ap)
    {
        auto *out = static_cast<TiffOut *>(self);
        if (out->m_error.isEmpty()) {
            // As long as the message is: it may name a file.
            va_list sizing;
            va_copy(sizing, ap);
            const int length = std::vsnprintf(nullptr, 0, fmt, sizing);
            va_end(sizing);
            std::vector<char> text(size_t(std::max(length, 0)) + 1, '\0');
            std::vsnprintf(text.data(), text.size(), fmt, ap);
            out->m_error = QString::fromLocal8Bit(module ? module : "") + QStringLiteral(": ")
                + QString::fromLocal8Bit(text.data());
        }
        return 1;
    }
    static int onWarning(TIFF *, void *, const char *, const char *, va_list)
    {
        return 1;
    }

    TIFF *m_tif = nullptr;
    QString m_error;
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
    {
        PDFlib p;
        p.set_parameter("hypertextencoding", "host");
        if (p.begin_document(QFile::encodeName(temporary).toStdString(), "") == -1) {
            result.error = QStringLiteral("无法写入文件 %1：%2").arg(target, QString::fromStdString(p.get_errmsg()));
            return finishRun(result, temporary, target, policy);
        }
        // Placing a page reads only its header; the time goes into the write
        // below, which is the pass the progress follows (once, not twice).
        DocumentHooks placing;
        placing.cancelled = hooks.cancelled;
        const LoopEnd end = forEachPage(pages, placing, &result, [&](int i, const DocumentPage &page) {
            const std::string options = page.resolution > 0
                ? "defaultdpi=" + std::to_string(page.resolution) : std::string();
            // The file's content says what it is; its name may say otherwise.
            const int image = p.load_image("auto", QFile::encodeName(page.path).toStdString(), options);
            if (image == -1)
                return PageOutcome::Skipped;
            p.begin_page_ext(10, 10, "");
            p.fit_image(image, 0, 0, "adjustpage");
            p.close_image(image);
            p.end_page_ext("");
            placed.append({ i, page });
            return PageOutcome::Added;
        });
        if (end.cancelled) {
            result.outcome = DocumentResult::Outcome::Cancelled;
            return finishRun(result, temporary, target, policy);
        }
        if (placed.isEmpty()) {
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
                pageTimer.start();
                started(hooks, at.index, at.page);
            } else {
                finished(hooks, at.index, at.page,
                         remainingMicroseconds(pageTimer.nsecsElapsed() / 1000, int(placed.size()) - k - 1));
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
                result.outcome = DocumentResult::Outcome::NoPages;
            } else {
                result.error = QStringLiteral("无法写入文件 %1：%2")
                                   .arg(target, QString::fromStdString(p.get_errmsg()));
            }
            return finishRun(result, temporary, target, policy);
        }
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
                                 TargetPolicy policy, const DocumentHooks &hooks)
{
    DocumentResult result;
    QString temporary;
    if (!beginRun(pages, target, &result, &temporary))
        return result;
    TiffOut out(temporary);
    if (!out.isOpen()) {
        result.error = QStringLiteral("无法写入文件 %1：%2").arg(target, out.error());
        return finishRun(result, temporary, target, policy);
    }
    const LoopEnd end = forEachPage(pages, hooks, &result, [&](int, const DocumentPage &page) {
        const std::string path = QFile::encodeName(page.path).toStdString();
        RasterInfo info;
        PageRaster raster;
        std::string why;
        bool readable = readRasterHeader(path, &info, &why);
        // Min-is-white 1-bit pages: the rows are asked for with 0 as white.
        if (readable && info.kind == RasterKind::Gray1)
            info.zeroIsLight = true;
        if (!readable || !raster.load(path, info, &why))
            return PageOutcome::Skipped;
        const double dpiX = rasterDpi(info.dpmX, info.format, page.resolution);
        const double dpiY = rasterDpi(info.dpmY, info.format, page.resolution);
        if (!out.writePage(info, raster, dpiX, dpiY))
            return PageOutcome::Failed;
        ++result.pages;
        return PageOutcome::Added;
    });
    const bool closed = out.close();
    if (end.cancelled)
        result.outcome = DocumentResult::Outcome::Cancelled;
    else if (end.failed || !closed)
        result.error = QStringLiteral("无法写入文件 %1：%2").arg(target, out.error());
    else if (result.pages == 0)
        result.outcome = DocumentResult::Outcome::NoPages;
    else
        result.outcome = DocumentResult::Outcome::Written;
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
