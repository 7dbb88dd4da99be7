#ifndef PAGEPICTURE_H
#define PAGEPICTURE_H

// Decoding a page file for the screen. Qt's image readers refuse any picture
// over 128 MB by default, while an A4 colour page scanned at 600 dpi is
// 4960 x 7015 pixels (133 MiB at 32 bits a pixel). The program therefore
// raises the readers' limit, once, as the application starts (every program
// linking this unit does so, the tests' included), to what the largest page
// it shows needs, and refuses anything larger with a reason the user can read.

#include <QImage>
#include <QSize>
#include <QString>

namespace pagepicture {

// The largest page shown: 16384 pixels a side, which is as much as Qt's BMP
// reader (the working copies are BMP files) takes, held at 32 bits a pixel,
// 1 GiB. An A4 colour page at 1200 dpi (9921 x 14031) fits, also when the
// deskew window has turned it by its largest angle of 30 degrees (15607 x
// 17112 pixels on the grown canvas), and so does a sheet of 8.5 x 14 inches
// at 1200 dpi.
constexpr qint64 kLargestSide = 16384;
constexpr qint64 kLargestPixels = kLargestSide * kLargestSide;
constexpr qint64 kLargestBytes = kLargestPixels * 4;
// The same in MiB, as Qt's readers count their limit.
constexpr int kLimitMegabytes = int(kLargestBytes >> 20);

// Raises Qt's reader limit to kLimitMegabytes unless it is already higher or
// off. Runs by itself when the application object is made.
void allowLargestPages();

// The bytes a decoded picture of `size` and `bitsPerPixel` takes.
qint64 decodedBytes(const QSize &size, int bitsPerPixel);

// Whether a picture of `size` decoded at `bitsPerPixel` can be shown.
bool fitsOnScreen(const QSize &size, int bitsPerPixel);

} // namespace pagepicture

// The picture of a page file or working copy as the view shows it. A null
// image when the file is missing, cannot be decoded, or is larger than the
// largest page; `why` (when given) then says which, in the user's words.
QImage readPagePicture(const QString &path, QString *why = nullptr);

#endif // PAGEPICTURE_H
