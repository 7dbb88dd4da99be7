#ifndef TIFFPAGES_H
#define TIFFPAGES_H

// Pages of a multi-page TIFF, made in two steps so that the slow one can run
// on several pages at once: a page file is decoded and compressed into memory
// on its own (encodeTiffPage, any thread), and the compressed strips are then
// appended to the document as they are (TiffPageFile, one thread, page order).
//
// 1-bit pages are CCITT G4, min-is-white; grey and colour pages LZW with the
// horizontal predictor. A strip holds many rows (tiffRowsPerStrip): LZW starts
// its table afresh in every strip, and small strips compress badly.

#include "pageraster.h"

#include <QString>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct tiff TIFF;

struct TiffPageLayout {
    int width = 0;
    int height = 0;
    RasterKind kind = RasterKind::Rgb8;   // Gray1, Gray8 or Rgb8
    double dpiX = 72.0;
    double dpiY = 72.0;
    uint32_t rowsPerStrip = 1;
};

struct EncodedTiffPage {
    TiffPageLayout layout;
    std::vector<unsigned char> bytes;   // holds the strips
    struct Strip {
        size_t offset = 0;
        size_t size = 0;
    };
    std::vector<Strip> strips;          // in order, one per rowsPerStrip rows
};

// Rows per strip for `height` rows of `rowBytes` each: about 1.5 MB of
// uncompressed data, at least one row, at most the whole page.
uint32_t tiffRowsPerStrip(size_t rowBytes, int height);

// The layout a page file gets in a document, from its header: its size,
// samples, resolution (the file's, else `fallbackDpi` when positive, else 72)
// and strips.
TiffPageLayout tiffLayoutOf(const RasterInfo &info, int fallbackDpi);

// The most bytes a page of this layout can take in a document, its directory
// included: every strip at the worst its compression can do. LZW writes at
// most one 12-bit code for every byte it is given, and a table reset now and
// then (about one in 2500 codes at most); G4 at most 7 bits for every pixel
// (a vertical mode's longest code, each moving on a pixel at least) and 14
// more at the start of every row.
uint64_t tiffPageWorstCase(const TiffPageLayout &layout);

// A page's share of the document pool's budget while encodeTiffPage prepares
// it: its bitmap (a conversion's copy of it goes before the strips are made)
// and its strips at their compression's worst, the room they are written into.
size_t tiffPreparingBytes(const RasterInfo &info, int fallbackDpi);

// Classic TIFF addresses its file with 32-bit offsets.
constexpr uint64_t kClassicTiffLimit = 0xFFFFFFFFull;

// The most bytes a compressed page adds to a document: its strips as they
// are and its directory.
uint64_t tiffPageBytes(const EncodedTiffPage &page);

// Whether a classic TIFF of `fileBytes` would pass `limit` with a page of
// `pageBytes` (tiffPageBytes) more, so that the document must become a
// BigTIFF. Up to the limit it stays a classic TIFF, which every reader takes.
bool tiffNeedsBigTiff(uint64_t fileBytes, uint64_t pageBytes, uint64_t limit = kClassicTiffLimit);

enum class TiffEncodeOutcome {
    Encoded,
    Unreadable,   // the page file cannot be read as a page
    Stopped,      // `stop` was set
    Failed,       // compressing failed (no memory); `errorNumber` says why
};

// Decodes the page file (a JPEG exactly, not with the fast approximation) and
// compresses it. The resolution is the file's, else `fallbackDpi` when
// positive, else 72. `stop` is polled between strips. On a failure `why`
// says what happened and `errorNumber` gets the system's error, when there is one.
TiffEncodeOutcome encodeTiffPage(const std::string &path, int fallbackDpi, const std::atomic<bool> &stop,
                                 EncodedTiffPage *page, std::string *why, int *errorNumber);

// A 1-bit page as one CCITT G4 stream (K -1, no byte alignment, the first
// bit of a byte leftmost), as PDF's CCITTFaxDecode reads it: `raster` must
// give rows with 0 as white. False when compressing failed.
bool encodeG4Image(PageRaster &raster, int width, int height, std::vector<unsigned char> *out);

// The document: encoded pages appended in order, each a directory of its own.
// libtiff's messages about it are kept here, not printed.
class TiffPageFile
{
public:
    // Creates or empties the file, as a BigTIFF with `bigTiff`.
    explicit TiffPageFile(const QString &path, bool bigTiff = false);
    ~TiffPageFile();
    TiffPageFile(const TiffPageFile &) = delete;
    TiffPageFile &operator=(const TiffPageFile &) = delete;

    bool isOpen() const { return m_tif != nullptr; }
    bool isBigTiff() const { return m_bigTiff; }
    bool append(const EncodedTiffPage &page);
    // Appends the pages of `from`, a document closed once its pages were all
    // written, strip by strip as they are: nothing is decoded or compressed
    // again, and no more than a strip is held at a time. `cancelled` is polled
    // between strips. False when reading or writing failed (errorNumber() and
    // refusal() say why) or, with errorNumber() 0, when `cancelled` said so.
    // `copied` (when set) hears how many bytes of the pages' strips are over
    // out of all of them: 0 before the first, then each time about another
    // hundredth is, and all of them once every page is in the file; not at
    // every strip, of which a document near 4 GiB has thousands. A `from`
    // without pages has nothing to tell.
    bool appendPagesOf(const TiffPageFile &from, const std::function<bool()> &cancelled,
                       const std::function<void(uint64_t copied, uint64_t total)> &copied = {});
    // Writes what is left and closes the file; false when that failed.
    bool close();

    // The file's size: its header and the pages appended.
    uint64_t size() const { return m_size; }

    // The system's error of the first failure (EIO when libtiff failed on
    // its own), 0 while nothing failed.
    int errorNumber() const { return m_errno; }
    // libtiff's own words for the first failure when it refused on its own
    // (no system call failed: a file too large for its format, a page it
    // cannot take); empty otherwise.
    const std::string &refusal() const { return m_refusal; }

private:
    static int onError(TIFF *, void *self, const char *module, const char *fmt, va_list ap);
    void failed();
    // Strip `strip` of the page being written, its bytes as they are.
    bool writeStrip(uint32_t strip, const unsigned char *data, size_t size);
    // The page's directory, after its strips: the page is in the file.
    bool endPage(const TiffPageLayout &layout);
    bool noteSize();

    QString m_path;
    bool m_bigTiff = false;
    TIFF *m_tif = nullptr;
    uint64_t m_size = 0;
    uint64_t m_stripBytes = 0;             // the pages' strips, directories aside
    std::vector<TiffPageLayout> m_pages;   // the pages appended, in order
    int m_errno = 0;
    std::string m_refusal;
};

#endif // TIFFPAGES_H
