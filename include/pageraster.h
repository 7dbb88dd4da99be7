#ifndef PAGERASTER_H
#define PAGERASTER_H

// A page file as the document writers see it: its header (size, resolution,
// sample layout) read without decoding, and its pixels decoded one page at a
// time and handed out row by row, top row first, in one of three layouts.

#include "dib.h"

#include <FreeImage.h>

#include <string>
#include <vector>

enum class RasterKind {
    Gray1,   // 1 bit per pixel, leftmost pixel in the highest bit
    Gray8,
    Rgb8,    // red, green, blue
    Cmyk8,   // a CMYK JPEG, described but never decoded here
};

struct RasterInfo {
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;   // from the content (see readImageHeader)
    int width = 0;
    int height = 0;
    unsigned dpmX = 0;          // dots per metre as FreeImage reports them
    unsigned dpmY = 0;
    RasterKind kind = RasterKind::Rgb8;
    bool zeroIsLight = false;   // Gray1: a 0 bit is the lighter of the two colours
    long long fileSize = 0;     // bytes of the file when its header was read
};

// "jpeg", "bmp" or "tiff" for a file whose content is one of these, else "".
std::string rasterTypeName(FREE_IMAGE_FORMAT format);

// Reads the header of a JPEG, BMP or TIFF file (FreeImage's header-only
// loading): never the pixels. With `cmykJpeg` a CMYK JPEG is described as
// Cmyk8 (to be copied as it is); otherwise as Rgb8 (FreeImage decodes it so).
// False, with the reason, for another format, a pixel type no document takes,
// or a JPEG cut short (no end-of-image marker).
bool readRasterHeader(const std::string &path, RasterInfo *info, std::string *why, bool cmykJpeg = false);

// Reads the header of an image file of any format FreeImage reads (told by
// its content, else by its name's extension): the format, pixel size,
// resolution and file size; the sample layout is left as it is. The pixels
// are not decoded where the format can stop at its header (JPEG, BMP and
// TIFF can). False, with the reason, when the file cannot be opened or read
// as an image.
bool readImageHeader(const std::string &path, RasterInfo *info, std::string *why);

// The resolution to lay a page out with: the file's, else `fallbackDpi` when
// positive, else 72. Whole dots per metre are rounded back to the whole dpi
// they came from (300 dpi is stored as 11811). A JPEG that states no
// resolution reads as FreeImage's default of 72 dpi and counts as stating none.
double rasterDpi(unsigned dpm, FREE_IMAGE_FORMAT format, int fallbackDpi);

// Whether the bytes of a JPEG file are whole as far as their structure tells
// without decoding: the start-of-image marker, marker segments that fit in
// the file, a frame header and a scan, entropy-coded data in which no byte
// 0xFF is followed by anything but a stuffed 0, a restart marker in its turn
// or the next marker, and the end-of-image marker. This catches a file cut
// short anywhere and a block of it overwritten by other data; a few bits
// flipped inside the coded data pass, as they would for any reader that
// does not decode. False, with the reason, otherwise.
bool jpegStructureWhole(const unsigned char *data, size_t size, std::string *why);

// The decoded pixels of one page file.
class PageRaster
{
public:
    PageRaster() = default;
    PageRaster(const PageRaster &) = delete;
    PageRaster &operator=(const PageRaster &) = delete;

    // Decodes `path` and brings it into `expected.kind`. False, with the reason,
    // when the file is no longer of the expected format and size, cannot be
    // decoded whole (a decoder reported damaged or missing data, or a BMP ends
    // before its pixels do), or (Gray1) is no longer black and white.
    bool load(const std::string &path, const RasterInfo &expected, std::string *why);

    // Row y (0 = top) in the expected layout. Gray1 rows are the file's bits,
    // with 0 the light colour exactly when expected.zeroIsLight says so.
    const unsigned char *row(int y);
    size_t rowBytes() const { return m_rowBytes; }

private:
    Dib m_dib;
    RasterInfo m_info;
    bool m_invert = false;
    size_t m_rowBytes = 0;
    std::vector<unsigned char> m_row;
};

#endif // PAGERASTER_H
