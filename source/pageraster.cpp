#include "pageraster.h"

#include "dib.h"
#include "librarysetup.h"
#include "pageedit.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// FreeImage reports this for a JPEG that states no resolution (and for one that
// states 72 dpi, which comes to the same page size).
constexpr unsigned kFreeImageDefaultDpm = 2835;

// Whether a 1-bit bitmap's 0 bit is the lighter of its two colours: its
// palette's darker entry is 1, as the page editor reads a palette. Without a
// palette the colour type says.
bool zeroIsLight(FIBITMAP *dib)
{
    const int black = pageedit::blackIndex(dib);
    if (black < 0)
        return FreeImage_GetColorType(dib) == FIC_MINISWHITE;
    return black == 1;
}

// A JPEG whose end-of-image marker is missing was cut short: it would show a
// partial page (a decoder fills the rest with grey and calls it done).
bool jpegHasEnd(std::FILE *f, long long size)
{
    const long long tail = std::min<long long>(size, 4096);
    if (tail < 2 || std::fseek(f, long(size - tail), SEEK_SET) != 0)
        return false;
    std::vector<unsigned char> buf(static_cast<size_t>(tail));
    if (std::fread(buf.data(), 1, buf.size(), f) != buf.size())
        return false;
    for (size_t i = buf.size() - 1; i > 0; --i)
        if (buf[i - 1] == 0xFF && buf[i] == 0xD9)
            return true;
    return false;
}

unsigned DLL_CALLCONV readProc(void *buffer, unsigned size, unsigned count, fi_handle handle)
{
    return unsigned(std::fread(buffer, size, count, static_cast<std::FILE *>(handle)));
}

// A file read by a decoder that notes when a read came back short. FreeImage's
// BMP reader takes a short read of its pixels as it comes and leaves the rest
// of the page as it was allocated.
struct WatchedFile {
    std::FILE *f;
    bool shortRead = false;
};

unsigned DLL_CALLCONV watchedRead(void *buffer, unsigned size, unsigned count, fi_handle handle)
{
    auto *w = static_cast<WatchedFile *>(handle);
    const size_t got = std::fread(buffer, size, count, w->f);
    if (got < count && size > 0)
        w->shortRead = true;
    return unsigned(got);
}

int DLL_CALLCONV watchedSeek(fi_handle handle, long offset, int origin)
{
    return std::fseek(static_cast<WatchedFile *>(handle)->f, offset, origin);
}

long DLL_CALLCONV watchedTell(fi_handle handle)
{
    return std::ftell(static_cast<WatchedFile *>(handle)->f);
}

unsigned DLL_CALLCONV writeProc(void *, unsigned, unsigned, fi_handle)
{
    return 0;
}

int DLL_CALLCONV seekProc(fi_handle handle, long offset, int origin)
{
    return std::fseek(static_cast<std::FILE *>(handle), offset, origin);
}

long DLL_CALLCONV tellProc(fi_handle handle)
{
    return std::ftell(static_cast<std::FILE *>(handle));
}

struct FileCloser {
    std::FILE *f;
    ~FileCloser() { std::fclose(f); }
};

// The header of the image of format `fif` open in `f`, loaded without its
// pixels (with `flags` added); `r` gets the format, pixel size, resolution
// and the file's size. Null, with the reason, when it cannot be read.
Dib loadHeader(std::FILE *f, FreeImageIO &io, FREE_IMAGE_FORMAT fif, int flags, RasterInfo &r,
               std::string *why)
{
    struct stat st;
    if (::fstat(fileno(f), &st) != 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        *why = std::string("cannot read the file: ") + std::strerror(errno);
        return Dib();
    }
    quietTiffMessages();
    Dib dib(FreeImage_LoadFromHandle(fif, &io, f, FIF_LOAD_NOPIXELS | flags));
    if (!dib) {
        *why = "cannot read the image header";
        return Dib();
    }
    r.format = fif;
    r.fileSize = (long long)st.st_size;
    r.width = int(FreeImage_GetWidth(dib.get()));
    r.height = int(FreeImage_GetHeight(dib.get()));
    r.dpmX = FreeImage_GetDotsPerMeterX(dib.get());
    r.dpmY = FreeImage_GetDotsPerMeterY(dib.get());
    return dib;
}

} // namespace

std::string rasterTypeName(FREE_IMAGE_FORMAT format)
{
    switch (format) {
    case FIF_JPEG: return "jpeg";
    case FIF_BMP: return "bmp";
    case FIF_TIFF: return "tiff";
    default: return std::string();
    }
}

bool readRasterHeader(const std::string &path, RasterInfo *info, std::string *why, bool cmykJpeg)
{
    // One open for the type, the header, the size and a JPEG's end.
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    FileCloser closer{ f };
    FreeImageIO io{ readProc, writeProc, seekProc, tellProc };
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromHandle(&io, f, 0);
    if (rasterTypeName(fif).empty()) {
        *why = "not a JPEG, BMP or TIFF image";
        return false;
    }
    RasterInfo r;
    const Dib dib = loadHeader(f, io, fif, fif == FIF_JPEG && cmykJpeg ? JPEG_CMYK : 0, r, why);
    if (!dib.get())
        return false;
    if (r.width <= 0 || r.height <= 0) {
        *why = "the image has no pixels";
        return false;
    }
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib.get());
    const unsigned bpp = FreeImage_GetBPP(dib.get());
    const FREE_IMAGE_COLOR_TYPE color = FreeImage_GetColorType(dib.get());
    if (fif == FIF_JPEG) {
        if (!jpegHasEnd(f, r.fileSize)) {
            *why = "the JPEG file is truncated";
            return false;
        }
        if (bpp == 8)
            r.kind = RasterKind::Gray8;
        else if (bpp == 24)
            r.kind = RasterKind::Rgb8;
        else if (bpp == 32 && color == FIC_CMYK)
            r.kind = RasterKind::Cmyk8;
        else {
            *why = "unsupported JPEG sample format";
            return false;
        }
    } else if (type == FIT_BITMAP) {
        if (bpp == 1) {
            r.kind = RasterKind::Gray1;
            r.zeroIsLight = zeroIsLight(dib.get());
        } else if (bpp <= 8) {
            r.kind = (color == FIC_MINISBLACK || color == FIC_MINISWHITE) ? RasterKind::Gray8 : RasterKind::Rgb8;
        } else {
            r.kind = RasterKind::Rgb8;
        }
    } else if (type == FIT_UINT16) {
        r.kind = RasterKind::Gray8;
    } else if (type == FIT_RGB16 || type == FIT_RGBA16) {
        r.kind = RasterKind::Rgb8;
    } else {
        *why = "unsupported pixel type";
        return false;
    }
    *info = r;
    return true;
}

bool readImageHeader(const std::string &path, RasterInfo *info, std::string *why)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    FileCloser closer{ f };
    FreeImageIO io{ readProc, writeProc, seekProc, tellProc };
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromHandle(&io, f, 0);
    // Some formats carry no signature: their name says what they are.
    if (fif == FIF_UNKNOWN)
        fif = FreeImage_GetFIFFromFilename(path.c_str());
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) {
        *why = "not an image";
        return false;
    }
    RasterInfo r;
    if (!loadHeader(f, io, fif, 0, r, why))
        return false;
    *info = r;
    return true;
}

double rasterDpi(unsigned dpm, FREE_IMAGE_FORMAT format, int fallbackDpi)
{
    if (dpm == 0 || (format == FIF_JPEG && dpm == kFreeImageDefaultDpm))
        return fallbackDpi > 0 ? double(fallbackDpi) : 72.0;
    const double dpi = dpm * 0.0254;
    const double whole = std::round(dpi);
    return std::fabs(dpi - whole) < 0.05 ? whole : dpi;
}

namespace {

// Where entropy-coded data may not go on: the 0xFF at `at` starts the next
// marker. Otherwise it is a stuffed 0, a restart marker in its turn, or fill.
enum class CodedByte { Next, Marker, Damaged };

inline CodedByte afterFF(const unsigned char *data, size_t at, unsigned *nextRestart)
{
    const unsigned char next = data[at + 1];
    if (next == 0x00 || next == 0xFF)
        return CodedByte::Next;
    if (next >= 0xD0 && next <= 0xD7) {
        if (unsigned(next - 0xD0) != *nextRestart)
            return CodedByte::Damaged;
        *nextRestart = (*nextRestart + 1) % 8;
        return CodedByte::Next;
    }
    return CodedByte::Marker;
}

// Walks the entropy-coded data of a scan from *pos up to the 0xFF of the
// marker after it. Scanned pages stuff a 0 after every twentieth byte or so:
// sixteen bytes at a time, only a 0xFF that is not followed by a stuffed 0
// is looked at.
bool scanEntropyCoded(const unsigned char *data, size_t size, size_t *pos, std::string *why)
{
    unsigned nextRestart = 0;
    size_t at = *pos;
    auto handle = [&](size_t ff) {
        if (ff + 1 >= size) {
            *why = "the JPEG data ends before its end-of-image marker";
            return CodedByte::Damaged;
        }
        const CodedByte kind = afterFF(data, ff, &nextRestart);
        if (kind == CodedByte::Damaged)
            *why = "the JPEG data is damaged (restart markers out of order)";
        return kind;
    };
#if defined(__SSE2__)
    const __m128i ff = _mm_set1_epi8(char(0xFF));
    const __m128i zero = _mm_setzero_si128();
    for (; at + 17 <= size; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at + 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, ff)))
            & ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(after, zero)));
        while (mask) {
            const size_t found = at + size_t(__builtin_ctz(mask));
            mask &= mask - 1;
            const CodedByte kind = handle(found);
            if (kind == CodedByte::Damaged)
                return false;
            if (kind == CodedByte::Marker) {
                *pos = found;
                return true;
            }
        }
    }
#endif
    for (; at < size; ++at) {
        if (data[at] != 0xFF)
            continue;
        const CodedByte kind = handle(at);
        if (kind == CodedByte::Damaged)
            return false;
        if (kind == CodedByte::Marker) {
            *pos = at;
            return true;
        }
    }
    *why = "the JPEG data ends before its end-of-image marker";
    return false;
}

} // namespace

bool jpegStructureWhole(const unsigned char *data, size_t size, std::string *why)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        *why = "no JPEG start-of-image marker";
        return false;
    }
    bool frame = false;
    bool scan = false;
    size_t pos = 2;
    for (;;) {
        // A marker: 0xFF (any number of them as fill), then its code.
        if (pos >= size || data[pos] != 0xFF) {
            *why = pos >= size ? "the JPEG data ends before its end-of-image marker"
                               : "the JPEG data is damaged (no marker where one must be)";
            return false;
        }
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos >= size) {
            *why = "the JPEG data ends before its end-of-image marker";
            return false;
        }
        const unsigned char code = data[pos++];
        if (code == 0xD9) {
            if (!frame || !scan) {
                *why = "the JPEG data has no image";
                return false;
            }
            return true;
        }
        // Codes 0x02..0xBF are reserved, and a restart or start-of-image
        // marker never stands between segments: data put where a marker
        // belongs.
        if (code == 0x00 || (code >= 0x02 && code <= 0xBF) || (code >= 0xD0 && code <= 0xD8)) {
            *why = "the JPEG data is damaged (marker 0x" + std::to_string(code) + " out of place)";
            return false;
        }
        if (code == 0x01)
            continue; // TEM stands alone
        if (pos + 2 > size) {
            *why = "the JPEG data ends before its end-of-image marker";
            return false;
        }
        const size_t length = (size_t(data[pos]) << 8) | data[pos + 1];
        if (length < 2 || pos + length > size) {
            *why = length < 2 ? "the JPEG data is damaged (a segment of no length)"
                              : "the JPEG data ends before its end-of-image marker";
            return false;
        }
        // Start of frame: C0..CF except DHT (C4), JPG (C8) and DAC (CC).
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC)
            frame = true;
        pos += length;
        if (code != 0xDA)
            continue;
        scan = true;
        // The entropy-coded data of the scan, up to the next marker.
        if (!scanEntropyCoded(data, size, &pos, why))
            return false;
    }
}

bool PageRaster::load(const std::string &path, const RasterInfo &expected, std::string *why)
{
    m_dib.reset();
    m_info = expected;
    if (expected.kind == RasterKind::Cmyk8) {
        *why = "a CMYK JPEG is copied, not decoded";
        return false;
    }
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    FileCloser closer{ f };
    WatchedFile file{ f };
    FreeImageIO io{ watchedRead, writeProc, watchedSeek, watchedTell };
    if (FreeImage_GetFileTypeFromHandle(&io, &file, 0) != expected.format) {
        *why = "the file is no longer the image it was";
        return false;
    }
    file.shortRead = false;
    // The documents that decode a page keep its pixels losslessly: a JPEG is
    // decoded exactly (FreeImage's default is the fast, approximate transform).
    ImageReadWatch watch;
    Dib dib(FreeImage_LoadFromHandle(expected.format, &io, &file, expected.format == FIF_JPEG ? JPEG_ACCURATE : 0));
    if (!dib.get() || !FreeImage_HasPixels(dib.get())) {
        *why = watch.sawFault() ? "the image data is damaged: " + watch.fault() : std::string("cannot decode the image");
        return false;
    }
    // A page that could not be decoded whole is no page: its missing part
    // would go into the document as grey or black without a word.
    if (watch.sawFault()) {
        *why = "the image data is damaged: " + watch.fault();
        return false;
    }
    // A JPEG reader asks for whole buffers and gets less at the end of any
    // file; libjpeg says itself when the data ran out.
    if (file.shortRead && expected.format != FIF_JPEG) {
        *why = "the file ends before its pixels do";
        return false;
    }
    if (int(FreeImage_GetWidth(dib.get())) != expected.width || int(FreeImage_GetHeight(dib.get())) != expected.height) {
        *why = "the image changed size";
        return false;
    }
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib.get());
    switch (expected.kind) {
    case RasterKind::Gray1:
        if (type != FIT_BITMAP || FreeImage_GetBPP(dib.get()) != 1) {
            *why = "the image is no longer black and white";
            return false;
        }
        m_invert = zeroIsLight(dib.get()) != expected.zeroIsLight;
        m_rowBytes = size_t(expected.width + 7) / 8;
        break;
    case RasterKind::Gray8:
        if (type != FIT_BITMAP)
            dib.reset(FreeImage_ConvertToStandardType(dib.get(), TRUE));
        if (dib.get() && !(FreeImage_GetBPP(dib.get()) == 8 && FreeImage_GetColorType(dib.get()) == FIC_MINISBLACK))
            dib.reset(FreeImage_ConvertToGreyscale(dib.get()));
        m_rowBytes = size_t(expected.width);
        break;
    case RasterKind::Rgb8:
        if (type != FIT_BITMAP || FreeImage_GetBPP(dib.get()) != 24)
            dib.reset(FreeImage_ConvertTo24Bits(dib.get()));
        m_rowBytes = size_t(expected.width) * 3;
        break;
    case RasterKind::Cmyk8:
        break;
    }
    if (!dib.get()) {
        *why = "cannot convert the image";
        return false;
    }
    m_dib = std::move(dib);
    m_row.resize(m_rowBytes);
    return true;
}

const unsigned char *PageRaster::row(int y)
{
    // FreeImage keeps the bottom row first.
    const BYTE *line = FreeImage_GetScanLine(m_dib.get(), m_info.height - 1 - y);
    switch (m_info.kind) {
    case RasterKind::Gray1:
        if (!m_invert)
            return line;
        for (size_t i = 0; i < m_rowBytes; ++i)
            m_row[i] = static_cast<unsigned char>(~line[i]);
        // The bits past the last pixel stay 0, as FreeImage keeps them: rows
        // compress better for it.
        if (m_info.width % 8 != 0)
            m_row[m_rowBytes - 1] &= static_cast<unsigned char>(0xFF << (8 - m_info.width % 8));
        return m_row.data();
    case RasterKind::Gray8:
        return line;
    case RasterKind::Rgb8:
        for (int x = 0; x < m_info.width; ++x) {
            m_row[size_t(x) * 3] = line[x * 3 + FI_RGBA_RED];
            m_row[size_t(x) * 3 + 1] = line[x * 3 + FI_RGBA_GREEN];
            m_row[size_t(x) * 3 + 2] = line[x * 3 + FI_RGBA_BLUE];
        }
        return m_row.data();
    case RasterKind::Cmyk8:
        break;
    }
    return nullptr;
}
