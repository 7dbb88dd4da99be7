#ifndef PAGEPICTURE_H
#define PAGEPICTURE_H

// Decoding a page file for the screen. Qt's image readers refuse any picture
// over 128 MB by default, while an A4 colour page scanned at 600 dpi is
// 4960 x 7015 pixels (133 MiB at 32 bits a pixel). The program therefore
// raises the readers' limit, once, as the application starts (every program
// linking this unit does so, the tests' included), to what the largest page
// it takes on needs, and refuses anything larger with a reason the user can read.

#include <QImage>
#include <QSize>
#include <QString>

namespace pagepicture {

// The largest page: a sheet of 8.5 x 14 inches, the longest area a document
// feeder offers, scanned in colour at 1200 dpi and held at 32 bits a pixel.
constexpr int kLargestDpi = 1200;
constexpr qint64 kLargestWidth = 85 * kLargestDpi / 10;  // 10200 pixels
constexpr qint64 kLargestHeight = 14 * kLargestDpi;      // 16800 pixels
constexpr qint64 kLargestBytes = kLargestWidth * kLargestHeight * 4;
// The same in whole MiB, rounded up: Qt's readers count their limit that way.
constexpr int kLimitMegabytes = int((kLargestBytes + (1 << 20) - 1) >> 20);

// Raises Qt's reader limit to kLimitMegabytes unless it is already higher or
// off. Runs by itself when the application object is made.
void allowLargestPages();

// The bytes a decoded picture of `size` and `bitsPerPixel` takes.
qint64 decodedBytes(const QSize &size, int bitsPerPixel);

} // namespace pagepicture

// The picture of a page file or working copy as the view shows it. A null
// image when the file is missing, cannot be decoded, or is larger than the
// largest page; `why` (when given) then says which, in the user's words.
QImage readPagePicture(const QString &path, QString *why = nullptr);

#endif // PAGEPICTURE_H
