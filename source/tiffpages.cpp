/*
 * Encodes each page raster into a TIFF held in memory, through libtiff callbacks over a
 * MemoryFile, and keeps only the compressed strips and where they lie; TiffPageFile then writes
 * those strips raw into a file on disk, under the same tags and with a fresh directory for each
 * page. Bilevel pages get CCITT G4 with min-is-white, and grey or RGB pages get LZW with a
 * horizontal predictor. Size bounds (tiffPageWorstCase, tiffPageBytes, tiffNeedsBigTiff) let a
 * caller judge memory and the need for BigTIFF before writing. A TiffPageFile records each page's
 * layout and its strip bytes, so that once closed its pages can be copied raw into another open
 * file by appendPagesOf. libtiff's errors reach the MemoryFile or the TiffPageFile through the
 * handlers registered at open, and only the first reason is kept.
 */
#include "tiffpages.h"

#include <QFile>

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/stat.h>

namespace {

// The uncompressed bytes aimed at per strip: a 2480-pixel RGB row is 7440 bytes, so 1572864 / 7440
// gives 211 rows per strip.
constexpr size_t kStripBytes = 1536 * 1024;

// A file in memory for libtiff to write one page into.
struct MemoryFile {
    // The whole TIFF as libtiff builds it; pos may be moved past its end, and the next write then
    // grows it.
    std::vector<unsigned char> bytes;
    uint64_t pos = 0;
    // Only the first nonzero value is kept; encodeTiffPage falls back to EIO when it stays zero.
    int error = 0;      // what its writes or libtiff said went wrong
    // The first error libtiff reported, prefixed with its module.
    std::string message;
};

// Reads from pos and returns a short count at the end: with 10 bytes and pos 7, a read of 5 copies
// 3; past the end it returns 0.
tmsize_t memoryRead(thandle_t handle, void *data, tmsize_t size)
{
    auto *f = static_cast<MemoryFile *>(handle);
    if (size < 0 || f->pos >= f->bytes.size())
        return 0;
    const size_t n = std::min<size_t>(size_t(size), f->bytes.size() - size_t(f->pos));
    std::memcpy(data, f->bytes.data() + f->pos, n);
    f->pos += n;
    return tmsize_t(n);
}

tmsize_t memoryWrite(thandle_t handle, void *data, tmsize_t size)
{
    auto *f = static_cast<MemoryFile *>(handle);
    if (size < 0)
        return -1;
    // No exception may cross libtiff's C frames.
    try {
        // resize zero-fills any gap that a seek past the end left before pos.
        if (f->pos + uint64_t(size) > f->bytes.size())
            f->bytes.resize(size_t(f->pos) + size_t(size));
    } catch (const std::bad_alloc &) {
        // errno is set so that memoryError, called when libtiff reports the failed write, reads
        // ENOMEM; -1 tells libtiff the write failed.
        errno = ENOMEM;
        if (f->error == 0)
            f->error = ENOMEM;
        return -1;
    }
    std::memcpy(f->bytes.data() + f->pos, data, size_t(size));
    f->pos += uint64_t(size);
    return size;
}

// pos is not bounded: a seek past the end is allowed, reads there return 0 and writes extend the
// buffer.
toff_t memorySeek(thandle_t handle, toff_t offset, int whence)
{
    auto *f = static_cast<MemoryFile *>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = f->pos;
    else if (whence == SEEK_END)
        base = f->bytes.size();
    f->pos = base + offset;
    return f->pos;
}

// Nothing to release: the MemoryFile belongs to the caller and outlives the TIFF handle.
int memoryClose(thandle_t)
{
    return 0;
}

toff_t memorySize(thandle_t handle)
{
    return static_cast<MemoryFile *>(handle)->bytes.size();
}

// Returning 0 reports that no mapping is available, so libtiff reads through memoryRead.
int memoryMap(thandle_t, void **, toff_t *)
{
    return 0;
}

void memoryUnmap(thandle_t, void *, toff_t)
{
}

// Keeps the first message, cut to 255 characters, and the first error number, which is errno at
// the time of the report or EIO if errno was 0.
int memoryError(TIFF *, void *self, const char *module, const char *fmt, va_list ap)
{
    auto *f = static_cast<MemoryFile *>(self);
    // Taken before vsnprintf and the string building can change errno.
    const int saved = errno;
    if (f->message.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, fmt, ap);
        f->message = std::string(module ? module : "libtiff") + ": " + text;
    }
    if (f->error == 0)
        f->error = saved != 0 ? saved : EIO;
    return 1;
}

int ignoreWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// May return null if allocation fails; the open then goes ahead without the handlers, and each
// caller frees the options right after opening.
TIFFOpenOptions *openOptions(void *user, TIFFErrorHandlerExtR onError)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options) {
        TIFFOpenOptionsSetErrorHandlerExtR(options, onError, user);
        TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, user);
    }
    return options;
}

// Bytes in one packed row: 2481 pixels make 311 bytes at Gray1, 2481 at Gray8 and 7443 otherwise.
size_t rowBytesOf(const TiffPageLayout &l)
{
    switch (l.kind) {
    case RasterKind::Gray1: return size_t(l.width + 7) / 8;
    case RasterKind::Gray8: return size_t(l.width);
    default: return size_t(l.width) * 3;
    }
}

// Rounds the strip count up: 3508 rows at 211 per strip make 17 strips. A rowsPerStrip of 0 counts
// as 1, and a negative height gives 0 strips.
uint64_t stripsOf(const TiffPageLayout &l)
{
    const uint64_t perStrip = std::max<uint64_t>(l.rowsPerStrip, 1);
    return (uint64_t(std::max(l.height, 0)) + perStrip - 1) / perStrip;
}

// A page's directory at most: its entries, their values and each strip's
// offset and size.
uint64_t directoryBytes(uint64_t strips)
{
    // For 17 strips: 512 + 272 = 784 bytes.
    return 512 + strips * 16;
}

// Used both when compressing in memory and when writing raw strips to disk, so the disk file
// describes its strips with the same tags they were compressed under. The && chain stops at the
// first failing field.
bool setPageTags(TIFF *t, const TiffPageLayout &l)
{
    const bool bilevel = l.kind == RasterKind::Gray1;
    const bool colour = l.kind == RasterKind::Rgb8;
    bool ok = TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE)
        && TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(l.width))
        && TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(l.height))
        && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bilevel ? 1 : 8))
        && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(colour ? 3 : 1))
        && TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
        && TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT)
        && TIFFSetField(t, TIFFTAG_XRESOLUTION, float(l.dpiX))
        && TIFFSetField(t, TIFFTAG_YRESOLUTION, float(l.dpiY))
        && TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (bilevel) {
        // The rows come with 0 as the light colour (see encodeTiffPage): min-is-white.
        ok = ok && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE)
            && TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4)
            && TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    } else {
        ok = ok && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK)
            && TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW)
            && TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    return ok && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
}

// Compresses the page's rows into `file` as a TIFF of its own and notes where
// each strip went.
TiffEncodeOutcome compressRows(PageRaster &raster, const TiffPageLayout &layout, const std::atomic<bool> &stop,
                               MemoryFile &file, std::vector<EncodedTiffPage::Strip> *strips)
{
    TIFFOpenOptions *options = openOptions(&file, memoryError);
    TIFF *t = TIFFClientOpenExt("page", "w", &file, memoryRead, memoryWrite, memorySeek, memoryClose, memorySize,
                                memoryMap, memoryUnmap, options);
    if (options)
        TIFFOpenOptionsFree(options);
    if (!t)
        return TiffEncodeOutcome::Failed;
    // Closes on every return. Closing writes the directory into the MemoryFile, which is why the
    // strip offsets are read before the end of the function.
    struct Closer {
        TIFF *t;
        ~Closer() { TIFFClose(t); }
    } closer{ t };
    if (!setPageTags(t, layout))
        return TiffEncodeOutcome::Failed;

    const size_t rowBytes = rowBytesOf(layout);
    // One buffer is reused for every strip; the last strip may hold fewer rows, and only rows *
    // rowBytes of it is passed on.
    std::vector<unsigned char> strip(rowBytes * layout.rowsPerStrip);
    const uint32_t count = uint32_t((uint64_t(layout.height) + layout.rowsPerStrip - 1) / layout.rowsPerStrip);
    for (uint32_t s = 0; s < count; ++s) {
        // Checked before each strip, so a stop takes effect within one strip's work.
        if (stop.load())
            return TiffEncodeOutcome::Stopped;
        // Strip 2 at 211 rows per strip starts at row 422.
        const int first = int(s * layout.rowsPerStrip);
        const int rows = std::min(int(layout.rowsPerStrip), layout.height - first);
        for (int y = 0; y < rows; ++y)
            std::memcpy(strip.data() + size_t(y) * rowBytes, raster.row(first + y), rowBytes);
        // libtiff compresses here; on failure memoryError has already stored the reason.
        if (TIFFWriteEncodedStrip(t, s, strip.data(), tmsize_t(size_t(rows) * rowBytes)) < 0)
            return TiffEncodeOutcome::Failed;
    }
    // Where libtiff put the strips, read before the file is closed (closing
    // adds the directory, which the document writes anew).
    uint64_t *offsets = nullptr;
    uint64_t *sizes = nullptr;
    if (!TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &sizes)
        || !offsets || !sizes)
        return TiffEncodeOutcome::Failed;
    strips->resize(count);
    for (uint32_t s = 0; s < count; ++s)
        (*strips)[s] = { size_t(offsets[s]), size_t(sizes[s]) };
    return TiffEncodeOutcome::Encoded;
}

} // namespace

// At least 1 row and at most the page's height: a 310-byte row gives 5073 rows, cut to 3508 for a
// page 3508 rows high; a height of 0 or less gives 1.
uint32_t tiffRowsPerStrip(size_t rowBytes, int height)
{
    const size_t rows = std::max<size_t>(1, kStripBytes / std::max<size_t>(rowBytes, 1));
    return uint32_t(std::min<size_t>(rows, size_t(std::max(height, 1))));
}

TiffPageLayout tiffLayoutOf(const RasterInfo &info, int fallbackDpi)
{
    TiffPageLayout layout;
    layout.width = info.width;
    layout.height = info.height;
    layout.kind = info.kind;
    layout.dpiX = rasterDpi(info.dpmX, info.format, fallbackDpi);
    layout.dpiY = rasterDpi(info.dpmY, info.format, fallbackDpi);
    layout.rowsPerStrip = tiffRowsPerStrip(rowBytesOf(layout), layout.height);
    return layout;
}

// An upper bound on the bytes of one encoded page, used to reserve the whole buffer up front and
// to judge the file's size.
uint64_t tiffPageWorstCase(const TiffPageLayout &layout)
{
    const uint64_t width = uint64_t(std::max(layout.width, 0));
    const uint64_t height = uint64_t(std::max(layout.height, 0));
    const uint64_t strips = stripsOf(layout);
    uint64_t data = 0;
    if (layout.kind == RasterKind::Gray1) {
        // Each strip: its rows, the end-of-block code and a byte's rounding.
        data = (height * (7 * width + 14) + 7) / 8 + strips * 4;
    } else {
        // Each strip: a reset code at its start, the end code and a byte's
        // rounding besides.
        const uint64_t bytes = height * uint64_t(rowBytesOf(layout));
        // Example: RGB at 2480 x 3508 is 26099520 bytes; adding half of that (13049760), 12743 and
        // 136 for 17 strips gives 39162159, then 784 more for the directory.
        data = bytes + bytes / 2 + bytes / 2048 + strips * 8;
    }
    return data + directoryBytes(strips);
}

// The raster in memory plus the reserved encoding buffer, both held together inside
// encodeTiffPage; Gray1 counts pixels / 8, rounded down.
size_t tiffPreparingBytes(const RasterInfo &info, int fallbackDpi)
{
    const size_t pixels = size_t(std::max(info.width, 0)) * size_t(std::max(info.height, 0));
    const size_t bitmap = info.kind == RasterKind::Gray1 ? pixels / 8 : info.kind == RasterKind::Gray8 ? pixels : 3 * pixels;
    return bitmap + size_t(tiffPageWorstCase(tiffLayoutOf(info, fallbackDpi)));
}

// The page's real compressed size plus the same directory bound that the estimates use.
uint64_t tiffPageBytes(const EncodedTiffPage &page)
{
    uint64_t data = 0;
    for (const EncodedTiffPage::Strip &strip : page.strips)
        data += strip.size;
    return data + directoryBytes(page.strips.size());
}

// pageBytes is compared first, so limit - pageBytes cannot wrap around below zero.
bool tiffNeedsBigTiff(uint64_t fileBytes, uint64_t pageBytes, uint64_t limit)
{
    return pageBytes > limit || fileBytes > limit - pageBytes;
}

// The steps run in order: header, stop check, raster load, layout, buffer, compression. why and
// errorNumber are set on Failed, and on Unreadable why comes from the reader; page is touched only
// on Encoded.
TiffEncodeOutcome encodeTiffPage(const std::string &path, int fallbackDpi, const std::atomic<bool> &stop,
                                 EncodedTiffPage *page, std::string *why, int *errorNumber)
{
    *errorNumber = 0;
    RasterInfo info;
    if (!readRasterHeader(path, &info, why))
        return TiffEncodeOutcome::Unreadable;
    // 1-bit rows are asked for with 0 as white, which min-is-white stores.
    if (info.kind == RasterKind::Gray1)
        info.zeroIsLight = true;
    if (stop.load())
        return TiffEncodeOutcome::Stopped;
    PageRaster raster;
    if (!raster.load(path, info, why))
        return TiffEncodeOutcome::Unreadable;

    const TiffPageLayout layout = tiffLayoutOf(info, fallbackDpi);

    MemoryFile file;
    std::vector<EncodedTiffPage::Strip> strips;
    TiffEncodeOutcome outcome = TiffEncodeOutcome::Failed;
    try {
        // Room for the page at its compression's worst, taken at once: grown
        // as it fills, the buffer would be copied over and over and, for a
        // while each time, held twice.
        file.bytes.reserve(size_t(tiffPageWorstCase(layout)));
        outcome = compressRows(raster, layout, stop, file, &strips);
    } catch (const std::bad_alloc &) {
        file.error = ENOMEM;
    }
    if (outcome == TiffEncodeOutcome::Failed) {
        *errorNumber = file.error != 0 ? file.error : EIO;
        *why = file.message.empty() ? std::string("cannot compress the page") : file.message;
    }
    if (outcome != TiffEncodeOutcome::Encoded)
        return outcome;
    page->layout = layout;
    // The strip offsets index into these bytes, so the bytes and the strips move together.
    page->bytes = std::move(file.bytes);
    page->strips = std::move(strips);
    return outcome;
}

// Returns only the single strip's raw G4 data, without TIFF header or directory; it cannot be
// stopped.
bool encodeG4Image(PageRaster &raster, int width, int height, std::vector<unsigned char> *out)
{
    TiffPageLayout layout;
    layout.width = width;
    layout.height = height;
    layout.kind = RasterKind::Gray1;
    // One strip: G4 codes each row against the one above, and a strip of its
    // own would start again from white.
    layout.rowsPerStrip = uint32_t(std::max(height, 1));
    MemoryFile file;
    std::vector<EncodedTiffPage::Strip> strips;
    const std::atomic<bool> never{ false };
    try {
        if (compressRows(raster, layout, never, file, &strips) != TiffEncodeOutcome::Encoded || strips.size() != 1)
            return false;
        const EncodedTiffPage::Strip &strip = strips.front();
        out->assign(file.bytes.begin() + std::ptrdiff_t(strip.offset),
                    file.bytes.begin() + std::ptrdiff_t(strip.offset + strip.size));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

TiffPageFile::TiffPageFile(const QString &path, bool bigTiff) : m_path(path), m_bigTiff(bigTiff)
{
    TIFFOpenOptions *options = openOptions(this, &TiffPageFile::onError);
    errno = 0;
    // "w8" makes a BigTIFF file. errno is cleared first, so a failed open reports an error from
    // this call alone.
    m_tif = TIFFOpenExt(QFile::encodeName(path).constData(), bigTiff ? "w8" : "w", options);
    if (options)
        TIFFOpenOptionsFree(options);
    if (!m_tif && m_errno == 0)
        m_errno = errno != 0 ? errno : EIO;
    // libtiff writes the header as it opens the file.
    m_size = bigTiff ? 16 : 8;
}

TiffPageFile::~TiffPageFile()
{
    if (m_tif)
        TIFFClose(m_tif);
}

// Keeps a reason onError or an earlier step already stored, and only adds EIO when there is none.
void TiffPageFile::failed()
{
    if (m_errno == 0)
        m_errno = EIO;
}

// The strips go in raw, so they must already be compressed as setPageTags describes; endPage then
// writes the directory and noteSize reads the new length.
bool TiffPageFile::append(const EncodedTiffPage &page)
{
    errno = 0;
    if (!m_tif || !setPageTags(m_tif, page.layout)) {
        failed();
        return false;
    }
    for (size_t s = 0; s < page.strips.size(); ++s) {
        const EncodedTiffPage::Strip &strip = page.strips[s];
        if (!writeStrip(uint32_t(s), page.bytes.data() + strip.offset, strip.size))
            return false;
    }
    return endPage(page.layout) && noteSize();
}

bool TiffPageFile::writeStrip(uint32_t strip, const unsigned char *data, size_t size)
{
    // libtiff takes the data as writable, but only reads it.
    errno = 0;
    // A short count counts as a failure just as an error does.
    if (TIFFWriteRawStrip(m_tif, strip, const_cast<unsigned char *>(data), tmsize_t(size)) != tmsize_t(size)) {
        failed();
        return false;
    }
    // The running total that appendPagesOf later uses as its progress total.
    m_stripBytes += size;
    return true;
}

bool TiffPageFile::endPage(const TiffPageLayout &layout)
{
    errno = 0;
    // Ends the current page; the next setPageTags goes into a fresh directory.
    if (!TIFFWriteDirectory(m_tif)) {
        failed();
        return false;
    }
    m_pages.push_back(layout);
    return true;
}

// Needs this file open and from already closed. It reopens from's path for reading and walks its
// directories in the order of from.m_pages, copying the strips raw without recompressing them.
bool TiffPageFile::appendPagesOf(const TiffPageFile &from, const std::function<bool()> &cancelled,
                                 const std::function<void(uint64_t copied, uint64_t total)> &copied)
{
    if (!m_tif || from.m_tif) {
        failed();
        return false;
    }
    if (from.m_pages.empty())
        return true;
    // Read, not mapped: the pages of a document near 4 GiB would all come to
    // count in this process's resident memory.
    TIFFOpenOptions *options = openOptions(this, &TiffPageFile::onError);
    errno = 0;
    TIFF *source = TIFFOpenExt(QFile::encodeName(from.m_path).constData(), "rm", options);
    if (options)
        TIFFOpenOptionsFree(options);
    if (!source) {
        failed();
        return false;
    }
    struct Closer {
        TIFF *t;
        ~Closer() { TIFFClose(t); }
    } closer{ source };
    const uint64_t total = from.m_stripBytes;
    // Reports about every 1%: a total of 250000000 bytes gives a step of 2500000.
    const uint64_t step = std::max<uint64_t>(total / 100, 1);
    uint64_t done = 0;
    uint64_t nextReport = step;
    if (copied)
        copied(0, total);
    std::vector<unsigned char> strip;
    for (size_t k = 0; k < from.m_pages.size(); ++k) {
        const TiffPageLayout &layout = from.m_pages[k];
        errno = 0;
        // The first directory is current right after opening, so it is read only from the second
        // page on. A strip count that differs from the recorded layout fails the copy.
        if ((k > 0 && !TIFFReadDirectory(source)) || TIFFNumberOfStrips(source) != stripsOf(layout)
            || !setPageTags(m_tif, layout)) {
            failed();
            return false;
        }
        for (uint32_t s = 0; s < uint32_t(stripsOf(layout)); ++s) {
            if (cancelled && cancelled())
                return false;
            const uint64_t size = TIFFGetStrileByteCount(source, s);
            try {
                strip.resize(size_t(size));
            } catch (const std::bad_alloc &) {
                if (m_errno == 0)
                    m_errno = ENOMEM;
                return false;
            }
            errno = 0;
            // An empty strip is treated as a failure, as is a short read.
            if (size == 0 || TIFFReadRawStrip(source, s, strip.data(), tmsize_t(size)) != tmsize_t(size)) {
                failed();
                return false;
            }
            if (!writeStrip(s, strip.data(), size_t(size)))
                return false;
            done += size;
            // done < total leaves the final report to the call after the loop.
            if (copied && done >= nextReport && done < total) {
                copied(done, total);
                nextReport = done + step;
            }
        }
        if (!endPage(layout))
            return false;
    }
    if (!noteSize())
        return false;
    if (copied)
        copied(total, total);
    return true;
}

bool TiffPageFile::noteSize()
{
    struct stat st;
    // Stats the descriptor libtiff writes through, so m_size is the file's length on disk as it
    // stands now.
    if (::fstat(TIFFFileno(m_tif), &st) != 0) {
        if (m_errno == 0)
            m_errno = errno != 0 ? errno : EIO;
        return false;
    }
    m_size = uint64_t(st.st_size);
    return true;
}

// Returns false if any earlier step stored an error, even when the flush itself succeeds; a second
// call returns false.
bool TiffPageFile::close()
{
    if (!m_tif)
        return false;
    // Not synced to the disk, like the page files it is made of.
    errno = 0;
    const bool ok = TIFFFlush(m_tif);
    if (!ok && m_errno == 0)
        m_errno = errno != 0 ? errno : EIO;
    TIFFClose(m_tif);
    m_tif = nullptr;
    return ok && m_errno == 0;
}

int TiffPageFile::onError(TIFF *, void *self, const char *module, const char *fmt, va_list ap)
{
    // Every call into libtiff starts with errno cleared: a system error set
    // meanwhile (a full disk) is the reason, told in the system's words.
    // Without one libtiff refused on its own, and only its words say why.
    const int saved = errno;
    auto *file = static_cast<TiffPageFile *>(self);
    // The first reason wins; later reports are swallowed.
    if (file->m_errno != 0)
        return 1;
    if (saved != 0) {
        file->m_errno = saved;
        return 1;
    }
    file->m_errno = EIO;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    (void)module;
    // Only libtiff's own text is kept as the refusal; the module name is dropped.
    file->m_refusal = text;
    return 1;
}
