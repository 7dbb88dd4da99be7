#ifndef PAGEEDIT_H
#define PAGEEDIT_H

// The pixel work of page editing on FreeImage bitmaps: loading a page, rotating
// and deskewing, wiping a rectangle, clearing outside one, cropping, trimming
// margins, splitting and merging, and writing results so that a failed write
// never takes a page's place. Plain functions: the main window's edit commands
// call them, tests call them directly. What changes page files and rows
// (split, merge, saving a working copy over a page) is in pagefiles.h.
//
// Rectangles are in image pixels from the top-left corner of the picture
// (FreeImage keeps rows bottom-up; these functions convert). A rectangle
// (x, y, width, height) covers columns x..x+width-1 and rows y..y+height-1.

#include "dib.h"

#include <QImage>
#include <QString>

#include <functional>

namespace pageedit {

// A page or working copy decoded to a plain bitmap of 1, 8, 24 or 32 bits.
// 4- and 16-bit images become 24-bit, 16-bit grey becomes 8-bit; other kinds
// (floating point, complex) are refused. Null, with a message, when the file
// is missing or cannot be read.
Dib loadPage(const QString &path, QString *error);

// The palette index that shows white (or black) in a 1- or 8-bit bitmap: the
// brightest (darkest) entry. Scanned line-art has white at 0, a thresholded
// copy has black at 0.
int whiteIndex(FIBITMAP *dib);
int blackIndex(FIBITMAP *dib);

// Resolution in dots per inch, recorded in the bitmap (both directions).
void setResolution(FIBITMAP *dib, int dpi);
int resolutionOf(FIBITMAP *dib);

// Rotation by `degrees`. Multiples of 90 turn exactly, counter-clockwise for
// positive angles (90: left, 270: right). Any other angle is a deskew: the
// picture turns clockwise by `degrees` on a white background, on a canvas
// large enough for the whole turned page; a 1-bit page is turned in grey and
// thresholded back to 1 bit at 37. The result keeps the source's resolution.
// Null with a message when it cannot be made.
Dib rotatePage(FIBITMAP *dib, int degrees, QString *error);

// Paints the rectangle, clamped to the image, with red/green/blue (8-bit
// pages: the palette's white; 1-bit pages: the palette's white index; the
// fourth byte of 32-bit pixels is kept). False, painting nothing, when the
// rectangle lies wholly outside.
bool wipeRect(FIBITMAP *dib, int x, int y, int width, int height, int red = 255, int green = 255,
              int blue = 255);

// The rectangle, clamped to the image. A 1-bit page gives an 8-bit grey crop.
// Null with an empty message when the clamped rectangle is empty; null with a
// message when memory runs out.
Dib cropPage(FIBITMAP *dib, int x, int y, int width, int height, QString *error);

// Margins trimmed from a 24- or 32-bit bitmap: `bottom` stored scan lines
// from the start of the bitmap (the bottom of the picture), `top` from its
// end, `left` and `right` columns. With `bpp` 1 the result is thresholded to
// 1 bit at 37. Null with a message when nothing would be left.
Dib trimMargins(FIBITMAP *dib, int top, int bottom, int left, int right, int bpp, QString *error);

// The two parts of a split: `option` 1 cuts above row `pos` (first = rows
// 0..pos-1, second = rows pos..H-1), option 2 left of column `pos` (first =
// columns 0..pos-1, second = the rest). Both keep the source's depth, palette
// and resolution.
struct SplitParts {
    Dib first;
    Dib second;
};
enum class SplitCheck { Ok, OnEdge, BadOption };
SplitCheck checkSplit(FIBITMAP *dib, int pos, int option);
bool splitPage(FIBITMAP *dib, int pos, int option, SplitParts *parts, QString *error);

// Two pages joined on a white 24-bit canvas: option 1 side by side (the
// shorter one centred vertically, its odd row going above), option 2 one
// above the other (the narrower one centred horizontally, its odd column going
// right). The result has the first page's resolution. Null with a message for
// another option or when memory runs out.
Dib mergePages(FIBITMAP *first, FIBITMAP *second, int option, QString *error);

// Writes `dib` to `path` as a BMP working copy (the file may exist, e.g.
// reserved empty). False with a message when the file is not complete.
bool writeWorkingCopy(FIBITMAP *dib, const QString &path, QString *error);

// Writes `dib` to `path` in the FreeImage format `fif` (a number of
// FREE_IMAGE_FORMAT), converted to a depth the format can store, flags 0.
bool writeImageFile(FIBITMAP *dib, int fif, const QString &path, QString *error);

// How a page file is written: the format its name selects, with the flags a
// save of an edited page uses (JPEG good quality, TIFF JPEG-compressed, PNG
// best compression), or none as for split and merge.
enum class PageFlags { Edited, Plain };

// Writes `dib` as the page file `target` with the resolution `dpi`: into a
// new temporary file in the same folder, which only a complete write renames
// over `target` (keeping the old file's permissions). On any failure `target`
// is untouched, the temporary file is gone and false comes back with a message.
bool replacePageFile(FIBITMAP *dib, const QString &target, int dpi, PageFlags flags, QString *error);

// Writes `dib` as the page file `path`, which the caller has just created
// (empty) for it; on failure the file is removed.
bool writeNewPageFile(FIBITMAP *dib, const QString &path, int dpi, PageFlags flags, QString *error);

// replacePageFile in its two steps, for a caller that has more to do between
// them: writeBesidePage writes the temporary file beside `target` and returns
// its path (empty, with a message and nothing left behind, on failure);
// putInPlace renames it over `target` (on failure the temporary file goes and
// `target` is untouched).
QString writeBesidePage(FIBITMAP *dib, const QString &target, int dpi, PageFlags flags, QString *error);
bool putInPlace(const QString &written, const QString &target, QString *error);

// The file as the view shows it (loadPage, then toQImage); null when it
// cannot be read.
QImage loadPicture(const QString &path);

// Runs `aside` on a pool thread while `here` runs on the calling one, and
// returns when both are done (fanout's runTogether: without a thread to
// spare, the caller runs `aside` too). Both must not throw.
void alongside(const std::function<void()> &aside, const std::function<void()> &here);

// The bitmap as the view shows it (1-bit: mono with the palette, 8-bit: grey
// or indexed, 24/32-bit: opaque RGB32). Null when memory runs out.
QImage toQImage(FIBITMAP *dib);

} // namespace pageedit

// Clamps the rectangle (x, y, width, height) to an image of the given size.
// 0 when it lies wholly outside (or has a negative size), 1 otherwise; the
// clamped rectangle may then be empty.
int correct_slide(int image_width, int image_height, int *x, int *y, int *width, int *height);

// Fills everything outside the rectangle (clamped; nothing when it lies wholly
// outside): every row above and below it entirely, and within its rows the
// columns left and right of it. `white` fills with white (the palette's white
// for 1- and 8-bit pages), otherwise with black.
void remove_blackboard(FIBITMAP *bitmap, int x, int y, int width, int height, bool white);

#endif // PAGEEDIT_H
