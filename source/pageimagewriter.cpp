#include "pageimagewriter.h"

#include "fanout.h"
#include "jpegbands.h"
#include "scanframe.h"

#include <QFile>

#include <FreeImage.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// In 64 bits: a page's pixels may need more bytes than an int counts.
qint64 rowBytes(int width, int bpp)
{
    return (static_cast<qint64>(width) * bpp + 7) / 8;
}

// True when every line the writer will read lies inside the buffer, and the
// page is one the page bitmap can hold (see checkFrameParameters).
bool pageFits(const PageImage &page)
{
    if (!page.buf || page.width <= 0 || page.height <= 0)
        return false;
    if (page.bpp != 1 && page.bpp != 8 && page.bpp != 24)
        return false;
    const qint64 row = rowBytes(page.width, page.bpp);
    if (page.bytesPerLine < row || static_cast<qint64>(page.width) * page.bpp > INT_MAX)
        return false;
    if ((static_cast<qint64>(page.width) * page.bpp + 31) / 32 * 4 * page.height > kMaxFrameBytes)
        return false;
    const qint64 needed = static_cast<qint64>(page.bytesPerLine) * (page.height - 1) + row;
    return needed <= page.size;
}

void putLE16(std::vector<unsigned char> &out, unsigned v)
{
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}

void putLE32(std::vector<unsigned char> &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xff));
}

// One tone table as the bytes it gives; `identity` when it changes no value,
// so that a pass through it can be left out.
struct ByteTable {
    std::array<BYTE, 256> out{};
    bool identity = true;
};

ByteTable byteTable(const ToneTable &table)
{
    ByteTable t;
    for (int i = 0; i < 256; ++i) {
        t.out[i] = static_cast<BYTE>(table[i]);
        t.identity = t.identity && t.out[i] == i;
    }
    return t;
}

BYTE toneOf(const ToneTable &table, int value)
{
    return static_cast<BYTE>(table[value < 0 ? 0 : (value > 255 ? 255 : value)]);
}

// Where a colour line's red, green and blue go: FreeImage's byte order for
// its bitmaps, or SANE's own (red first) for the JPEG encoder.
struct ChannelSlots {
    int red;
    int green;
    int blue;
};
constexpr ChannelSlots kFreeImageSlots{ FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE };
constexpr ChannelSlots kRgbSlots{ 0, 1, 2 };

// SANE's red, green, blue to `slots`, through the tone table, in one pass
// over the line.
template <int R, int G, int B>
void colourLineTo(const unsigned char *src, BYTE *dst, int width, const ByteTable &tone)
{
    if (tone.identity) {
        for (int x = 0; x < width; ++x, src += 3, dst += 3) {
            const unsigned char r = src[0], g = src[1], b = src[2];
            dst[R] = r;
            dst[G] = g;
            dst[B] = b;
        }
        return;
    }
    const BYTE *t = tone.out.data();
    for (int x = 0; x < width; ++x, src += 3, dst += 3) {
        const unsigned char r = src[0], g = src[1], b = src[2];
        dst[R] = t[r];
        dst[G] = t[g];
        dst[B] = t[b];
    }
}

void colourLine(const unsigned char *src, BYTE *dst, int width, const ByteTable &tone, bool rgb)
{
    if (rgb)
        colourLineTo<kRgbSlots.red, kRgbSlots.green, kRgbSlots.blue>(src, dst, width, tone);
    else
        colourLineTo<kFreeImageSlots.red, kFreeImageSlots.green, kFreeImageSlots.blue>(src, dst, width, tone);
}

// Calls fill(firstRow, endRow) over rows 0..rows-1 in bands that run at
// once (fanout's inBands). A pass over a page of many megabytes is bound by
// memory traffic, which one core cannot keep busy. A band is at least
// kMinBandBytes; a page smaller than two bands stays on the calling thread.
// `fill` must not throw.
template <typename Fill>
void inPageBands(int rows, qint64 bytesPerRow, const Fill &fill)
{
    constexpr qint64 kMaxBands = 4;
    constexpr qint64 kMinBandBytes = qint64(2) << 20;
    const qint64 cores = std::max(1u, std::thread::hardware_concurrency());
    const int bands = static_cast<int>(
        std::max<qint64>(1, std::min({ kMaxBands, cores, qint64(rows), qint64(rows) * bytesPerRow / kMinBandBytes })));
    inBands(rows, bands, fill);
}

// One line of the page as it is written: `src` (a line of the page) through
// the tone table and, on colour pages, the background's replacement, in the
// channel order asked for. Returns the line: `src` itself when nothing
// changes it, else `dst` (a line's bytes), which it filled. Any thread.
using LineConverter = std::function<const unsigned char *(const unsigned char *src, unsigned char *dst)>;

// The converter for `page` with the job's settings; the page's background
// colour is measured into `background` for colour pages first.
LineConverter pageLineConverter(const PageImage &page, const JobSettings &s, const PageTones &tones,
                                PageColor &background, bool rgb)
{
    if (page.bpp == 1)
        return [](const unsigned char *src, unsigned char *) { return src; };

    if (page.bpp == 8) {
        const ToneTable *table = s.autoRemoveGray ? &tones.gray : (s.imprevention ? &tones.colour : nullptr);
        const ByteTable tone = table ? byteTable(*table) : ByteTable();
        if (tone.identity)
            return [](const unsigned char *src, unsigned char *) { return src; };
        const int width = page.width;
        return [tone, width](const unsigned char *src, unsigned char *dst) {
            for (int x = 0; x < width; ++x)
                dst[x] = tone.out[src[x]];
            return static_cast<const unsigned char *>(dst);
        };
    }

    // 24 bits.
    if (!s.autoRemoveGray)
        GetBackgroundColor(page, background);
    const ByteTable tone = byteTable(tones.colour);
    const int width = page.width;
    if (s.backgroundProcessing == 0) {
        if (rgb && tone.identity)
            return [](const unsigned char *src, unsigned char *) { return src; };
        return [tone, width, rgb](const unsigned char *src, unsigned char *dst) {
            colourLine(src, dst, width, tone, rgb);
            return static_cast<const unsigned char *>(dst);
        };
    }

    // A pixel is background when every channel is near the background's; the
    // nearness of each channel value is worked out once per page.
    const int t = backgroundTolerance(s.backgroundSensitivity);
    std::array<bool, 256> nearR{}, nearG{}, nearB{};
    for (int v = 0; v < 256; ++v) {
        nearR[v] = std::abs(background.red - v) < t;
        nearG[v] = std::abs(background.green - v) < t;
        nearB[v] = std::abs(background.blue - v) < t;
    }
    const BYTE fillR = toneOf(tones.colour, s.backgroundFill != 0 ? background.red : 255);
    const BYTE fillG = toneOf(tones.colour, s.backgroundFill != 0 ? background.green : 255);
    const BYTE fillB = toneOf(tones.colour, s.backgroundFill != 0 ? background.blue : 255);
    const ChannelSlots order = rgb ? kRgbSlots : kFreeImageSlots;
    return [=](const unsigned char *src, unsigned char *line) {
        BYTE *dst = line;
        for (int x = 0; x < width; ++x, src += 3, dst += 3) {
            const unsigned char r = src[0], g = src[1], b = src[2];
            if (nearR[r] && nearG[g] && nearB[b]) {
                dst[order.red] = fillR;
                dst[order.green] = fillG;
                dst[order.blue] = fillB;
            } else {
                dst[order.red] = tone.out[r];
                dst[order.green] = tone.out[g];
                dst[order.blue] = tone.out[b];
            }
        }
        return static_cast<const unsigned char *>(line);
    };
}

// The palette a page's bitmap of `bpp` bits gets: SANE's line-art has a set
// bit for black; grey pages 256 greys.
void setPagePalette(FIBITMAP *dib, int bpp)
{
    RGBQUAD *pal = FreeImage_GetPalette(dib);
    if (bpp == 1) {
        pal[0].rgbRed = pal[0].rgbGreen = pal[0].rgbBlue = 255;
        pal[1].rgbRed = pal[1].rgbGreen = pal[1].rgbBlue = 0;
        pal[0].rgbReserved = pal[1].rgbReserved = 0;
    } else if (bpp == 8) {
        for (int i = 0; i < 256; ++i) {
            pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = static_cast<BYTE>(i);
            pal[i].rgbReserved = 0;
        }
    }
}

// Fills `dib` (the page's width, height and depth) with the page, in bands
// on several threads: lines from the top of the page go to FreeImage's scan
// lines from the bottom, so that the page stays upright. Every byte of every
// line's pixels is written, so a bitmap kept from an earlier page shows
// nothing of it.
void fillBitmap(FIBITMAP *dib, const PageImage &page, const JobSettings &s, const PageTones &tones,
                PageColor &background)
{
    setPagePalette(dib, page.bpp);
    const LineConverter convert = pageLineConverter(page, s, tones, background, false);
    const size_t lineBytes = static_cast<size_t>(rowBytes(page.width, page.bpp));
    inPageBands(page.height, qint64(lineBytes), [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            BYTE *dst = FreeImage_GetScanLine(dib, page.height - 1 - y);
            const unsigned char *line = convert(page.buf + static_cast<qint64>(y) * page.bytesPerLine, dst);
            if (line != dst)
                memcpy(dst, line, lineBytes);
        }
    });
}

int saveFlags(FREE_IMAGE_FORMAT fif, int bpp, const JobSettings &s)
{
    const bool variant = s.autoRemoveGray;
    if (fif == FIF_JPEG)
        return s.jpegFlags();
    if (bpp == 1)
        return fif == FIF_TIFF ? (variant ? TIFF_CCITTFAX4 : TIFF_NONE) : 0;
    if (!variant)
        return 0;
    if (bpp == 8)
        return fif == FIF_TIFF ? TIFF_JPEG : (fif == FIF_PNG ? 9 : 0);
    return s.jpegFlags();
}

QString writeFailure(const QString &path, const QString &reason)
{
    return QStringLiteral("无法写入 %1：%2").arg(path, reason);
}

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// A file written through stdio, every write, seek and the close checked:
// FreeImage's own file saving ignores a failed close, so a page cut short by a
// full disk would pass for written. The first error is kept. FreeImage
// encodes into it through the sink functions below; the own BMP writer
// writes into it directly.
class CheckedFile
{
public:
    CheckedFile(const QString &path, const char *mode) : m_file(std::fopen(nativePath(path).constData(), mode))
    {
        if (!m_file)
            note(errno);
    }
    ~CheckedFile() { close(); }
    CheckedFile(const CheckedFile &) = delete;
    CheckedFile &operator=(const CheckedFile &) = delete;

    bool isOpen() const { return m_file != nullptr; }
    // Before the first write only.
    void setBufferSize(size_t bytes) { std::setvbuf(m_file, nullptr, _IOFBF, bytes); }
    // The first error number so far (why the file did not open, say); 0 when none.
    int error() const { return m_error; }

    size_t read(void *buffer, size_t size, size_t count) { return std::fread(buffer, size, count, m_file); }
    size_t write(const void *bytes, size_t size, size_t count)
    {
        errno = 0;
        const size_t written = std::fwrite(bytes, size, count, m_file);
        if (written != count)
            note(errno);
        return written;
    }
    // True while no write has failed.
    bool writeAll(const void *bytes, size_t size) { return write(bytes, 1, size) == size && m_error == 0; }
    int seek(long offset, int origin)
    {
        // A seek writes out what is buffered, so it meets a full disk too.
        errno = 0;
        const int rc = std::fseek(m_file, offset, origin);
        if (rc != 0)
            note(errno);
        return rc;
    }
    long tell() const { return std::ftell(m_file); }

    // Closes the file and returns the first error number, 0 when every byte
    // is in the file. The close writes out what is still buffered: a full
    // disk shows here too.
    int close()
    {
        if (m_file) {
            if (std::ferror(m_file))
                note(EIO);
            errno = 0;
            if (std::fclose(m_file) != 0)
                note(errno);
            m_file = nullptr;
        }
        return m_error;
    }

private:
    void note(int err)
    {
        if (m_error == 0)
            m_error = err != 0 ? err : EIO;
    }

    FILE *m_file = nullptr;
    int m_error = 0;
};

unsigned DLL_CALLCONV sinkRead(void *buffer, unsigned size, unsigned count, fi_handle handle)
{
    return static_cast<unsigned>(static_cast<CheckedFile *>(handle)->read(buffer, size, count));
}

unsigned DLL_CALLCONV sinkWrite(void *buffer, unsigned size, unsigned count, fi_handle handle)
{
    return static_cast<unsigned>(static_cast<CheckedFile *>(handle)->write(buffer, size, count));
}

int DLL_CALLCONV sinkSeek(fi_handle handle, long offset, int origin)
{
    return static_cast<CheckedFile *>(handle)->seek(offset, origin);
}

long DLL_CALLCONV sinkTell(fi_handle handle)
{
    return static_cast<CheckedFile *>(handle)->tell();
}

// The program's JPEG encoder, on every core, writing `page` to `path`; false
// with *reason when it cannot (or the file is not complete on disk).
bool writeJpegPage(const JpegPageSource &page, int flags, const QString &path, QString *reason)
{
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Bands of a few dozen rows: a band's lines, converted into the band's
    // own line, are encoded while they are in the core's cache.
    const int bandRows = jpegBandRows(page.width, page.height, cores * 8);
    std::vector<unsigned char> bytes;
    std::string why;
    if (!encodeJpegPage(page, flags, bandRows, &bytes, &why)) {
        *reason = QStringLiteral("图像编码失败：%1").arg(QString::fromStdString(why));
        return false;
    }
    CheckedFile file(path, "wb");
    if (file.isOpen())
        file.writeAll(bytes.data(), bytes.size());
    if (const int err = file.close()) {
        *reason = systemReason(err);
        return false;
    }
    return true;
}

// A bitmap the program's JPEG encoder writes as FreeImage would: a plain
// 24-bit or 8-bit grey bitmap with nothing else to write (no metadata, ICC
// profile or thumbnail, which FreeImage's encoder adds to the file).
bool encodesAsJpegPage(FIBITMAP *dib, int flags)
{
    if (!jpegFlagsSupported(flags) || FreeImage_GetImageType(dib) != FIT_BITMAP || FreeImage_GetThumbnail(dib))
        return false;
    const unsigned bpp = FreeImage_GetBPP(dib);
    if (bpp != 24 && !(bpp == 8 && FreeImage_GetColorType(dib) == FIC_MINISBLACK))
        return false;
    if (const FIICCPROFILE *icc = FreeImage_GetICCProfile(dib); icc && icc->size > 0)
        return false;
    for (FREE_IMAGE_MDMODEL model : { FIMD_COMMENTS, FIMD_EXIF_MAIN, FIMD_EXIF_EXIF, FIMD_EXIF_GPS,
                                      FIMD_EXIF_MAKERNOTE, FIMD_EXIF_INTEROP, FIMD_IPTC, FIMD_XMP,
                                      FIMD_GEOTIFF, FIMD_ANIMATION, FIMD_CUSTOM, FIMD_EXIF_RAW })
        if (FreeImage_GetMetadataCount(model, dib) > 0)
            return false;
    return true;
}

// `dib` as the program's JPEG encoder reads it: top row first, red first.
JpegPageSource jpegSourceOf(FIBITMAP *dib)
{
    JpegPageSource source;
    source.width = static_cast<int>(FreeImage_GetWidth(dib));
    source.height = static_cast<int>(FreeImage_GetHeight(dib));
    source.components = FreeImage_GetBPP(dib) == 8 ? 1 : 3;
    source.dpiX = jpegDpiOfDotsPerMeter(FreeImage_GetDotsPerMeterX(dib));
    source.dpiY = jpegDpiOfDotsPerMeter(FreeImage_GetDotsPerMeterY(dib));
    const int height = source.height;
    const int width = source.width;
    if (source.components == 1) {
        source.row = [dib, height](int y, unsigned char *) {
            return static_cast<const unsigned char *>(FreeImage_GetScanLine(dib, height - 1 - y));
        };
    } else {
        source.row = [dib, height, width](int y, unsigned char *scratch) {
            const BYTE *src = FreeImage_GetScanLine(dib, height - 1 - y);
            for (int x = 0; x < width; ++x, src += 3) {
                scratch[3 * x] = src[FI_RGBA_RED];
                scratch[3 * x + 1] = src[FI_RGBA_GREEN];
                scratch[3 * x + 2] = src[FI_RGBA_BLUE];
            }
            return static_cast<const unsigned char *>(scratch);
        };
    }
    return source;
}

// FreeImage_Save with the system's reason in *reason when the file is not
// complete on disk. A JPEG page goes through the program's own encoder where
// that writes what FreeImage would (the same pixels, on every core).
bool saveBitmap(FREE_IMAGE_FORMAT fif, FIBITMAP *dib, const QString &path, int flags, QString *reason)
{
    if (fif == FIF_JPEG && encodesAsJpegPage(dib, flags))
        return writeJpegPage(jpegSourceOf(dib), flags, path, reason);
    // "w+b" as FreeImage opens it: the TIFF writer reads back what it wrote.
    CheckedFile file(path, "w+b");
    if (!file.isOpen()) {
        *reason = systemReason(file.error());
        return false;
    }
    // Writers hand over a row at a time; a large buffer turns a page's
    // thousands of rows into a few system calls.
    file.setBufferSize(1 << 20);
    FreeImageIO io{ sinkRead, sinkWrite, sinkSeek, sinkTell };
    const bool encoded = FreeImage_SaveToHandle(fif, dib, &io, &file, flags);
    if (const int err = file.close()) {
        *reason = systemReason(err);
        return false;
    }
    if (!encoded) {
        *reason = QStringLiteral("图像编码失败");
        return false;
    }
    return true;
}

// The own BMP writer's work: 0 when the file is written, else the system's
// error number (EINVAL for a page it does not take).
int writeBmp(const QString &path, const PageImage &page, int dpm);

} // namespace

bool pageImageFromFrame(const SANE_Parameters &params, const unsigned char *data, int totalsize,
                        PageImage *page, QString *error)
{
    auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    QString why;
    if (checkFrameParameters(params, &why) != FrameVerdict::Usable)
        return refuse(why);
    if (!data)
        return refuse(QStringLiteral("扫描数据为空"));
    const int bpp = params.format == SANE_FRAME_RGB ? 24 : params.depth;
    // A frame may end short, or have announced no length at all: only its
    // complete lines are taken, never a byte past what was read.
    int rows = totalsize > 0 ? totalsize / params.bytes_per_line : 0;
    if (params.lines > 0 && params.lines < rows)
        rows = params.lines;
    if (rows <= 0)
        return refuse(QStringLiteral("扫描数据为空"));
    page->buf = data;
    page->size = totalsize;
    page->bytesPerLine = params.bytes_per_line;
    page->width = params.pixels_per_line;
    page->height = rows;
    page->bpp = bpp;
    return true;
}

int dotsPerMeter(int dpi)
{
    return static_cast<int>(dpi / 25.4 * 1000);
}

int backgroundTolerance(int sensitivity)
{
    return sensitivity * 15 + 30;
}

bool pageFormatSupported(const QString &fileName)
{
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(nativePath(fileName).constData());
    return fif != FIF_UNKNOWN && FreeImage_FIFSupportsWriting(fif);
}

void PageBitmapCache::clear()
{
    m_dib.reset();
}

FIBITMAP *PageBitmapCache::bitmap(int width, int height, int bpp)
{
    FIBITMAP *kept = m_dib.get();
    if (kept && FreeImage_GetImageType(kept) == FIT_BITMAP && int(FreeImage_GetWidth(kept)) == width
        && int(FreeImage_GetHeight(kept)) == height && int(FreeImage_GetBPP(kept)) == bpp)
        return kept;
    // The old one goes first: two page-sized bitmaps are never held at once.
    clear();
    m_dib.reset(FreeImage_Allocate(width, height, bpp));
    return m_dib.get();
}

bool writePageImage(const QString &path, const QString &formatName, const PageImage &page,
                    const JobSettings &s, const PageTones &tones, PageColor &background, QString *error,
                    PageBitmapCache *cache)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(nativePath(formatName).constData());
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(fif))
        return fail(QStringLiteral("不支持的文件类型：%1").arg(formatName));
    if (!pageFits(page))
        return fail(QStringLiteral("扫描数据不完整"));

    const int dpm = dotsPerMeter(s.resolution);
    const int rotate = s.autoRemoveGray ? 0 : s.rotationDegrees() % 360;

    // An upright line-art page to BMP needs no library: the own writer keeps the
    // page's bits and palette exactly.
    if (page.bpp == 1 && fif == FIF_BMP && rotate == 0) {
        if (const int err = writeBmp(path, page, dpm))
            return fail(writeFailure(path, systemReason(err)));
        return true;
    }

    // An upright grey or colour JPEG page is encoded straight from the
    // scanner's lines, each converted as the encoder takes it: no page-sized
    // bitmap is filled.
    const int flags = saveFlags(fif, page.bpp, s);
    if (fif == FIF_JPEG && rotate == 0 && page.bpp != 1 && jpegFlagsSupported(flags)) {
        const LineConverter convert = pageLineConverter(page, s, tones, background, true);
        JpegPageSource source;
        source.width = page.width;
        source.height = page.height;
        source.components = page.bpp == 8 ? 1 : 3;
        source.dpiX = source.dpiY = jpegDpiOfDotsPerMeter(unsigned(dpm));
        source.row = [&page, &convert](int y, unsigned char *scratch) {
            return convert(page.buf + static_cast<qint64>(y) * page.bytesPerLine, scratch);
        };
        QString reason;
        if (!writeJpegPage(source, flags, path, &reason))
            return fail(writeFailure(path, reason));
        return true;
    }

    // `dib` is the bitmap that gets saved: the page's own (the cache's, or
    // `owned`), or one derived from it (`derived`).
    Dib owned;
    FIBITMAP *dib = nullptr;
    if (cache) {
        dib = cache->bitmap(page.width, page.height, page.bpp);
    } else {
        owned.reset(FreeImage_Allocate(page.width, page.height, page.bpp));
        dib = owned.get();
    }
    if (!dib)
        return fail(QStringLiteral("内存不足，无法处理该页"));
    fillBitmap(dib, page, s, tones, background);

    Dib derived;
    auto derive = [&derived, &dib](FIBITMAP *made) {
        if (!made)
            return false;
        derived.reset(made);
        dib = made;
        return true;
    };
    if (rotate != 0 && !derive(FreeImage_Rotate(dib, rotate, nullptr)))
        return fail(QStringLiteral("无法旋转该页"));
    if (page.bpp == 1 && fif == FIF_JPEG && !derive(FreeImage_ConvertTo24Bits(dib)))
        return fail(QStringLiteral("内存不足，无法处理该页"));
    const int bpp = static_cast<int>(FreeImage_GetBPP(dib));
    if (!FreeImage_FIFSupportsExportBPP(fif, bpp) && !derive(FreeImage_ConvertTo24Bits(dib)))
        return fail(QStringLiteral("内存不足，无法处理该页"));
    FreeImage_SetDotsPerMeterX(dib, dpm);
    FreeImage_SetDotsPerMeterY(dib, dpm);
    QString reason;
    if (!saveBitmap(fif, dib, path, flags, &reason))
        return fail(writeFailure(path, reason));
    return true;
}

int SaveImageFileAsBMP(const QString &path, const PageImage &page, int dpm)
{
    return writeBmp(path, page, dpm) == 0 ? 0 : -1;
}

namespace {
int writeBmp(const QString &path, const PageImage &page, int dpm)
{
    if (!pageFits(page))
        return EINVAL;
    const int paletteEntries = page.bpp == 1 ? 2 : (page.bpp == 8 ? 256 : 0);
    const qint64 stride = (static_cast<qint64>(page.width) * page.bpp + 31) / 32 * 4;
    const qint64 imageSize = stride * page.height;
    const qint64 offset = 54 + 4 * paletteEntries;
    if (offset + imageSize > std::numeric_limits<quint32>::max())
        return EFBIG;

    std::vector<unsigned char> head;
    head.reserve(static_cast<size_t>(offset));
    putLE16(head, 19778);   // "BM"
    putLE32(head, static_cast<quint32>(offset + imageSize));
    putLE16(head, 0);
    putLE16(head, 0);
    putLE32(head, static_cast<quint32>(offset));
    putLE32(head, 40);
    putLE32(head, static_cast<quint32>(page.width));
    putLE32(head, static_cast<quint32>(page.height));   // positive: rows stored bottom-up
    putLE16(head, 1);
    putLE16(head, static_cast<unsigned>(page.bpp));
    putLE32(head, 0);
    putLE32(head, static_cast<quint32>(imageSize));
    putLE32(head, static_cast<quint32>(dpm));
    putLE32(head, static_cast<quint32>(dpm));
    putLE32(head, 0);
    putLE32(head, 0);
    if (page.bpp == 1) {
        const unsigned char pal[8] = { 255, 255, 255, 0, 0, 0, 0, 0 };
        head.insert(head.end(), pal, pal + 8);
    } else if (page.bpp == 8) {
        for (int i = 0; i < 256; ++i) {
            const unsigned char g = static_cast<unsigned char>(i);
            const unsigned char entry[4] = { g, g, g, 0 };
            head.insert(head.end(), entry, entry + 4);
        }
    }

    CheckedFile file(path, "wb");
    if (!file.isOpen())
        return file.error();
    bool ok = file.writeAll(head.data(), head.size());
    // Rows go out in blocks of about 256 KiB, not one small write each. The
    // padding is zeroed once and never written over: no byte of the file
    // comes from uninitialised memory.
    const int rowsPerBlock = static_cast<int>(std::max<qint64>(1, (qint64(256) << 10) / stride));
    std::vector<unsigned char> block(static_cast<size_t>(stride * std::min(rowsPerBlock, page.height)), 0);
    const int lineBytes = static_cast<int>(rowBytes(page.width, page.bpp));
    int inBlock = 0;
    for (int y = page.height - 1; ok && y >= 0; --y) {
        const unsigned char *src = page.buf + static_cast<qint64>(y) * page.bytesPerLine;
        unsigned char *row = block.data() + static_cast<qint64>(inBlock) * stride;
        if (page.bpp == 24) {
            for (int x = 0; x < page.width; ++x) {
                row[3 * x] = src[3 * x + 2];
                row[3 * x + 1] = src[3 * x + 1];
                row[3 * x + 2] = src[3 * x];
            }
        } else {
            memcpy(row, src, static_cast<size_t>(lineBytes));
        }
        if (++inBlock == rowsPerBlock || y == 0) {
            ok = file.writeAll(block.data(), static_cast<size_t>(stride * inBlock));
            inBlock = 0;
        }
    }
    return file.close();
}
} // namespace

bool GetBackgroundColor(const PageImage &page, PageColor &color)
{
    if (page.height <= 0 || page.width <= 0 || page.bpp != 24 || !pageFits(page))
        return false;
    const int perRow = 1000 / page.width != 0 ? 1000 / page.width + 1 : 1;
    unsigned seed = static_cast<unsigned>(std::time(nullptr));
    qint64 sumR = 0, sumG = 0, sumB = 0, count = 0;
    for (int y = 0; y < page.height; ++y) {
        const unsigned char *line = page.buf + static_cast<qint64>(y) * page.bytesPerLine;
        for (int i = 0; i < perRow; ++i) {
            const int r = rand_r(&seed);
            int c = static_cast<int>(page.width + r / (-2147483648.0) * page.width);
            // The formula can give the width itself, one pixel past the line.
            if (c >= page.width)
                c = page.width - 1;
            if (c < 0)
                c = 0;
            sumR += line[3 * c];
            sumG += line[3 * c + 1];
            sumB += line[3 * c + 2];
            ++count;
        }
    }
    if (count == 0)
        return false;
    color.red = static_cast<int>(sumR / count);
    color.green = static_cast<int>(sumG / count);
    color.blue = static_cast<int>(sumB / count);
    return true;
}

SANE_Status SaveImageFileAsPnm(const QString &path, int width, int height, int bpp,
                               const unsigned char *buf, int totalsize)
{
    FILE *f = std::fopen(nativePath(path).constData(), "wb");
    if (!f)
        return SANE_STATUS_ACCESS_DENIED;
    const char *format = nullptr;
    switch (bpp) {
    case 1: format = "P4\n%d %d\n"; break;
    case 8: format = "P5\n%d %d\n255\n"; break;
    case 24: format = "P6\n%d %d\n255\n"; break;
    default:
        std::fclose(f);
        return SANE_STATUS_UNSUPPORTED;
    }
    bool ok = std::fprintf(f, format, width, height) > 0;
    if (ok && totalsize > 0 && buf)
        ok = std::fwrite(buf, 1, static_cast<size_t>(totalsize), f) == static_cast<size_t>(totalsize);
    if (std::fclose(f) != 0)
        ok = false;
    return ok ? SANE_STATUS_GOOD : SANE_STATUS_IO_ERROR;
}

// ---- the checked save, shared with the page edits ----

bool saveBitmapFile(FIBITMAP *dib, int fif, const QString &path, int flags, QString *reason)
{
    return saveBitmap(static_cast<FREE_IMAGE_FORMAT>(fif), dib, path, flags, reason);
}
