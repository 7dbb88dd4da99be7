#ifndef JPEGBANDS_H
#define JPEGBANDS_H

// The program's JPEG page encoder: a page encoded on several threads at once.
// libjpeg encodes a page on one thread, and for a scanned page that is most of
// the time a page takes to save (an A4 colour page at 300 dpi: about 20 ms of
// encoding against 4 ms of reading it from the scanner). JPEG allows a page to
// be cut into restart intervals, each entropy-coded on its own (the DC
// predictions start afresh and the coder ends on a whole byte), so a page cut
// into horizontal bands of whole MCU rows has its bands encoded separately,
// with the same tables, and put together under one header with a restart
// interval of one band.
//
// The settings are those of FreeImage's JPEG encoder (libjpeg's defaults, its
// quality and chroma sampling flags, the resolution in the JFIF header), so
// the blocks are those FreeImage would write: a decoder gives exactly the same
// pixels. Only the entropy-coded bytes differ, by the restart markers between
// the bands. The rows are taken from the caller as the encoder needs them, so
// a scanned page is encoded straight from the scanner's buffer.

#include <functional>
#include <string>
#include <vector>

struct JpegPageSource {
    int width = 0;
    int height = 0;
    int components = 3;    // 3: red, green, blue; 1: grey
    unsigned dpiX = 72;    // the JFIF header's resolution
    unsigned dpiY = 72;
    // Row y (0 = the top row) as width × components bytes: a pointer into the
    // caller's pixels, or `scratch` (that many bytes, the thread's own) after
    // filling it. Called from several threads at once, each row once; must not
    // throw.
    std::function<const unsigned char *(int y, unsigned char *scratch)> row;
};

// The quality FreeImage's encoder takes from its JPEG save flags.
int jpegQualityOfFlags(int flags);

// The JFIF resolution FreeImage writes for `dotsPerMeter`.
unsigned jpegDpiOfDotsPerMeter(unsigned dotsPerMeter);

// Whether this encoder writes what FreeImage would for `flags`: not for
// progressive files (no restart intervals to cut at) nor optimised Huffman
// tables (they would differ from band to band), nor without JFIF header.
bool jpegFlagsSupported(int flags);

// The rows of one band for a page `width` pixels wide and `height` high cut
// into about `bands` bands: a multiple of 16 (the tallest MCU the encoder
// makes), small enough that a band's MCUs fit a restart interval's 16-bit
// count. The whole height when the page is not worth cutting.
int jpegBandRows(int width, int height, int bands);

// Encodes the page with `flags` (FreeImage's JPEG save flags, see
// jpegFlagsSupported) into `out`, its bands of `bandRows` rows (from
// jpegBandRows) on the program's shared thread pool. False, with `out` empty
// and the reason in `why`, when encoding failed: libjpeg's own words for a
// fault of a band or for a side past libjpeg's limit (JPEG_MAX_DIMENSION,
// 65500 pixels), the system's when memory ran out.
bool encodeJpegPage(const JpegPageSource &page, int flags, int bandRows, std::vector<unsigned char> *out,
                    std::string *why = nullptr);

#endif // JPEGBANDS_H
