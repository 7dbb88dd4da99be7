#ifndef VELMORA_EDITFIXTURES_H
#define VELMORA_EDITFIXTURES_H

// Small pages for the page-editing tests: bitmaps of every depth built pixel by
// pixel, read back through FreeImage's own pixel accessors or Qt's readers,
// and a guard that makes file writes fail as on a full disk.

#include "pageedit.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <FreeImage.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace editfx {

// 1-bit pages come as scanned (palette index 0 white) and as thresholded
// copies (index 0 black).
enum class Depth { Mono0White, Mono0Black, Grey8, Rgb24, Rgba32 };

inline int bitsOf(Depth d)
{
    switch (d) {
    case Depth::Mono0White:
    case Depth::Mono0Black: return 1;
    case Depth::Grey8: return 8;
    case Depth::Rgb24: return 24;
    case Depth::Rgba32: return 32;
    }
    return 0;
}

constexpr QRgb kWhite = 0xffffffff;
constexpr QRgb kBlack = 0xff000000;

// A page whose pixel at (x, row from the top) shows colourOf(x, row): 1-bit
// pages take black for dark colours, grey pages the colour's grey.
inline Dib makeBitmap(Depth depth, int w, int h, const std::function<QRgb(int, int)> &colourOf)
{
    Dib dib(FreeImage_Allocate(w, h, bitsOf(depth)));
    if (!dib)
        return dib;
    RGBQUAD *pal = FreeImage_GetPalette(dib.get());
    if (depth == Depth::Mono0White || depth == Depth::Mono0Black) {
        const BYTE first = depth == Depth::Mono0White ? 255 : 0;
        pal[0].rgbRed = pal[0].rgbGreen = pal[0].rgbBlue = first;
        pal[1].rgbRed = pal[1].rgbGreen = pal[1].rgbBlue = static_cast<BYTE>(255 - first);
    } else if (depth == Depth::Grey8) {
        for (int i = 0; i < 256; ++i)
            pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = static_cast<BYTE>(i);
    }
    for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; ++x) {
            const QRgb c = colourOf(x, row);
            const unsigned y = static_cast<unsigned>(h - 1 - row);
            if (bitsOf(depth) == 1) {
                const bool dark = qGray(c) < 128;
                BYTE index = depth == Depth::Mono0White ? (dark ? 1 : 0) : (dark ? 0 : 1);
                FreeImage_SetPixelIndex(dib.get(), x, y, &index);
            } else if (depth == Depth::Grey8) {
                BYTE index = static_cast<BYTE>(qGray(c));
                FreeImage_SetPixelIndex(dib.get(), x, y, &index);
            } else {
                RGBQUAD q{ static_cast<BYTE>(qBlue(c)), static_cast<BYTE>(qGreen(c)),
                           static_cast<BYTE>(qRed(c)), 0x5a };
                FreeImage_SetPixelColor(dib.get(), x, y, &q);
            }
        }
    }
    return dib;
}

// The colour shown at (x, row from the top), through the palette where there is one.
inline QRgb colourAt(FIBITMAP *dib, int x, int row)
{
    const unsigned y = FreeImage_GetHeight(dib) - 1 - static_cast<unsigned>(row);
    if (FreeImage_GetBPP(dib) <= 8) {
        BYTE index = 0;
        FreeImage_GetPixelIndex(dib, x, y, &index);
        const RGBQUAD c = FreeImage_GetPalette(dib)[index];
        return qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
    }
    RGBQUAD c{};
    FreeImage_GetPixelColor(dib, x, y, &c);
    return qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
}

// The fourth byte of a 32-bit pixel.
inline int alphaAt(FIBITMAP *dib, int x, int row)
{
    RGBQUAD c{};
    FreeImage_GetPixelColor(dib, x, FreeImage_GetHeight(dib) - 1 - static_cast<unsigned>(row), &c);
    return c.rgbReserved;
}

// A picture read by Qt, as opaque RGB32 for comparing.
inline QImage readPicture(const QString &path)
{
    QImage image(path);
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

// Mean and largest channel difference of two pictures of one size.
struct Difference {
    double mean = 0;
    int largest = 0;
};
inline Difference difference(const QImage &a, const QImage &b)
{
    Difference d;
    qint64 sum = 0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            for (int v : { qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q)), qAbs(qBlue(p) - qBlue(q)) }) {
                sum += v;
                d.largest = qMax(d.largest, v);
            }
        }
    }
    const qint64 n = qint64(x.width()) * x.height() * 3;
    d.mean = n ? double(sum) / n : 0;
    return d;
}

// dots per inch of a picture Qt read.
inline int dpiOf(const QImage &image)
{
    return qRound(image.dotsPerMeterX() * 0.0254);
}

// While it lives, a file can grow to `bytes` at most: writes beyond fail as on
// a full disk (the signal that would end the process is ignored meanwhile).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
};

} // namespace editfx

#endif // VELMORA_EDITFIXTURES_H
