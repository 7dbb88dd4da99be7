#ifndef PAGEIMAGEWRITER_H
#define PAGEIMAGEWRITER_H

// Turns one raw scanned page into an image file: JPEG, BMP or TIFF with the
// page's resolution, rotation, tone table and background removal. Plain
// functions: the save worker calls them once per page, tests call them directly.

#include "dib.h"
#include "jobsettings.h"

#include <QString>

#include <sane/sane.h>

#include <array>

// A raw page as SANE delivered it: rows from the top of the page, each
// `bytesPerLine` bytes apart. 1 bit: eight pixels per byte, leftmost pixel in the
// highest bit, 1 = black (SANE line-art). 8 bits: one grey byte per pixel.
// 24 bits: red, green, blue.
struct PageImage {
    const unsigned char *buf = nullptr;
    qsizetype size = 0;      // bytes available in buf
    int bytesPerLine = 0;
    int width = 0;
    int height = 0;
    int bpp = 0;             // 1, 8 or 24
};

struct PageColor {
    int red = 0;
    int green = 0;
    int blue = 0;
};

using ToneTable = std::array<int, 256>;

// The tone tables one page is written with; tonetable.h derives them from the
// job (pageTones). The job's autoRemoveGray picks the grey-contrast variant
// writer (no rotation, `gray` for grey pages), which no job of the preferences uses.
struct PageTones {
    ToneTable colour{};  // colour pages, and grey pages with 防渗透
    ToneTable gray{};    // grey pages of the variant writer
};

// The page carried by a SANE frame, or false with a message for the user when
// the frame is of a kind the writer does not take (16-bit samples, a single
// R/G/B channel, 1-bit colour, a line shorter than its pixels) or holds no
// complete line. Only the complete lines inside `totalsize` are taken.
bool pageImageFromFrame(const SANE_Parameters &params, const unsigned char *data, int totalsize,
                        PageImage *page, QString *error);

// (int)(dpi / 25.4 * 1000): 300 dpi gives 11811.
int dotsPerMeter(int dpi);

// sensitivity * 15 + 30: a colour pixel is background when every channel differs
// from the measured background by less than this.
int backgroundTolerance(int sensitivity);

// The format a file name's extension selects: "jpg"/"jpeg", "bmp", "tif"/"tiff",
// and the others FreeImage knows. False when there is none that can be written.
bool pageFormatSupported(const QString &fileName);

// The bitmap a page is built in, kept for the next page of the same width,
// height and depth, so that the pages of a job do not each allocate and clear
// a page-sized bitmap. Belongs to one thread at a time.
class PageBitmapCache
{
public:
    PageBitmapCache() = default;
    PageBitmapCache(const PageBitmapCache &) = delete;
    PageBitmapCache &operator=(const PageBitmapCache &) = delete;

    // A bitmap of that size and depth, owned by the cache: the one kept when it
    // fits, else a new one (zeroed by FreeImage). Null when there is no memory.
    FIBITMAP *bitmap(int width, int height, int bpp);
    bool holdsBitmap() const { return m_dib != nullptr; }
    // Gives the memory back; the next page allocates again.
    void clear();

private:
    Dib m_dib;
};

// Writes `page` to `path` in the format that `formatName`'s extension selects
// (the path itself may be a temporary name), with the job's resolution,
// rotation, JPEG quality and background settings and the page's tone tables.
// Colour pages measure their background into `background` (regular writer),
// which the variant reuses. False with a message for the user when nothing
// usable was written; a failed write names the path and the system's reason
// ("无法写入 PATH：REASON"), and a partly written file is then left at `path`
// for the caller to remove. With a `cache` the page is built in its bitmap;
// the file is the same either way.
bool writePageImage(const QString &path, const QString &formatName, const PageImage &page,
                    const JobSettings &job, const PageTones &tones, PageColor &background,
                    QString *error, PageBitmapCache *cache = nullptr);

// The program's own BMP writer: bottom-up rows padded to 4 bytes; 1 bit with
// the palette (white, black), 8 bits with 256 greys, 24 bits without palette.
// Records `dotsPerMeter` in both directions. 0, or -1 when the file cannot be
// written or the page is not 1, 8 or 24 bits.
int SaveImageFileAsBMP(const QString &path, const PageImage &page, int dotsPerMeter);

// Mean colour of random samples of a 24-bit page (about 1000 per row for narrow
// pages, one per row for pages wider than 1000 pixels). False, leaving `color`
// as it was, for a page with no rows.
bool GetBackgroundColor(const PageImage &page, PageColor &color);

// A PNM file (P4, P5 or P6) holding `totalsize` bytes of `buf` unchanged.
// SANE_STATUS_ACCESS_DENIED when the file cannot be written; for a bit count
// other than 1, 8 or 24 the file is left empty and SANE_STATUS_UNSUPPORTED
// returned.
SANE_Status SaveImageFileAsPnm(const QString &path, int width, int height, int bpp,
                               const unsigned char *buf, int totalsize);

// Saves `dib` as `path` in the FreeImage format `fif` (a FREE_IMAGE_FORMAT)
// with `flags`. Unlike FreeImage's own file saving, every write and the close
// are checked: false, with the system's reason in `reason`, when the file is
// not complete on disk (a partly written file stays for the caller to remove).
bool saveBitmapFile(FIBITMAP *dib, int fif, const QString &path, int flags, QString *reason);

#endif // PAGEIMAGEWRITER_H
