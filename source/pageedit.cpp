#include "pageedit.h"

#include "atomicfile.h"
#include "fanout.h"
#include "pageimagewriter.h"

#include <QFile>
#include <QFileInfo>

#include <FreeImage.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace pageedit {

namespace {

// Grey level that FreeImage_Threshold uses when deskew and trimMargins turn a grey result back
// into 1-bit line art.
constexpr int kThreshold = 37;

// A null error pointer drops the message, so every caller may pass nullptr.
void fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QByteArray nativePath(const QString &path)
{
    // Converts to the local 8-bit file-name encoding that FreeImage's char-path functions take.
    return QFile::encodeName(path);
}

int widthOf(FIBITMAP *dib)
{
    return static_cast<int>(FreeImage_GetWidth(dib));
}

int heightOf(FIBITMAP *dib)
{
    return static_cast<int>(FreeImage_GetHeight(dib));
}

int bppOf(FIBITMAP *dib)
{
    return static_cast<int>(FreeImage_GetBPP(dib));
}

// Scan line of the picture's row `row`, counted from the top.
BYTE *rowFromTop(FIBITMAP *dib, int row)
{
    return FreeImage_GetScanLine(dib, heightOf(dib) - 1 - row);
}

void copyResolution(FIBITMAP *from, FIBITMAP *to)
{
    FreeImage_SetDotsPerMeterX(to, FreeImage_GetDotsPerMeterX(from));
    FreeImage_SetDotsPerMeterY(to, FreeImage_GetDotsPerMeterY(from));
}

void copyPalette(FIBITMAP *from, FIBITMAP *to)
{
    // Copies only as many entries as both palettes hold; when either side has no palette, nothing
    // is copied.
    const unsigned colours = std::min(FreeImage_GetColorsUsed(from), FreeImage_GetColorsUsed(to));
    RGBQUAD *src = FreeImage_GetPalette(from);
    RGBQUAD *dst = FreeImage_GetPalette(to);
    if (src && dst && colours > 0)
        std::memcpy(dst, src, colours * sizeof(RGBQUAD));
}

int brightness(const RGBQUAD &c)
{
    // Weighted brightness scaled by 1000: white gives 255000 and black 0, well inside an int.
    return c.rgbRed * 299 + c.rgbGreen * 587 + c.rgbBlue * 114;
}

// The palette index whose colour is the brightest (or darkest); -1 without a palette.
int extremeIndex(FIBITMAP *dib, bool brightest)
{
    const int bpp = bppOf(dib);
    RGBQUAD *pal = FreeImage_GetPalette(dib);
    if ((bpp != 1 && bpp != 8) || !pal)
        return -1;
    const int colours = static_cast<int>(FreeImage_GetColorsUsed(dib));
    int best = 0;
    // The strict comparison keeps the lowest index among equally bright entries; a palette of
    // white then black gives whiteIndex 0 and blackIndex 1.
    for (int i = 1; i < colours; ++i) {
        const bool better = brightest ? brightness(pal[i]) > brightness(pal[best])
                                      : brightness(pal[i]) < brightness(pal[best]);
        if (better)
            best = i;
    }
    return best;
}

void setBit(BYTE *line, int x, bool on)
{
    // Pixels are packed most significant bit first: x = 10 lands in byte 1 under mask 0x20.
    const BYTE mask = static_cast<BYTE>(0x80 >> (x & 7));
    if (on)
        line[x >> 3] |= mask;
    else
        line[x >> 3] &= static_cast<BYTE>(~mask);
}

// The value a fill writes: the palette index for 1- and 8-bit pages, the byte
// value of every channel otherwise.
int fillValue(FIBITMAP *dib, bool white)
{
    const int bpp = bppOf(dib);
    // On palette pages the fill is whichever entry is brightest or darkest, so it comes out right
    // whatever order the palette has.
    if (bpp == 1 || bpp == 8)
        return white ? whiteIndex(dib) : blackIndex(dib);
    // For 24 and 32 bits every byte of the pixel gets this value, so 32-bit pages get it in their
    // fourth byte as well.
    return white ? 255 : 0;
}

// Fills columns [from, to) of the top-down row `row` with `value` (see fillValue).
void fillSpan(FIBITMAP *dib, int row, int from, int to, int value)
{
    // An empty or reversed span does nothing, which lets remove_blackboard pass edge spans of
    // width 0.
    if (from >= to)
        return;
    BYTE *line = rowFromTop(dib, row);
    switch (bppOf(dib)) {
    case 1:
        // Any non-zero palette index sets the bit; on a 1-bit page the index is 0 or 1.
        for (int x = from; x < to; ++x)
            setBit(line, x, value != 0);
        break;
    case 8:
        std::memset(line + from, value, static_cast<size_t>(to - from));
        break;
    case 24:
    case 32: {
        const int bytes = bppOf(dib) / 8;
        std::memset(line + static_cast<qsizetype>(from) * bytes, value,
                    static_cast<size_t>(to - from) * static_cast<size_t>(bytes));
        break;
    }
    // Any other depth is left unchanged.
    default:
        break;
    }
}

// Keeps 1-, 8-, 24- and 32-bit bitmaps as they are. 4- and 16-bit bitmaps become 24-bit, 16-bit
// grey becomes 8-bit, 48-bit colour becomes 24-bit, and 64-bit colour with alpha becomes 32-bit.
// Any other image type is refused with a message.
Dib normalise(Dib dib, QString *error)
{
    FIBITMAP *src = dib.get();
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(src);
    FIBITMAP *made = nullptr;
    if (type == FIT_BITMAP) {
        const int bpp = bppOf(src);
        // A page has no see-through parts; a transparency table that the
        // loader made up (grey TIFF pages get one) would be written back as an
        // alpha channel.
        if (bpp <= 8) {
            FreeImage_SetTransparencyTable(src, nullptr, 0);
            FreeImage_SetTransparent(src, FALSE);
        }
        if (bpp == 1 || bpp == 8 || bpp == 24 || bpp == 32)
            return dib;
        // 4-bit and 16-bit pixels have no byte per channel to work on.
        made = FreeImage_ConvertTo24Bits(src);
    } else if (type == FIT_UINT16) {
        made = FreeImage_ConvertTo8Bits(src);
    } else if (type == FIT_RGB16) {
        made = FreeImage_ConvertTo24Bits(src);
    } else if (type == FIT_RGBA16) {
        made = FreeImage_ConvertTo32Bits(src);
    } else {
        fail(error, QStringLiteral("不支持这种图片格式"));
        return Dib();
    }
    if (!made) {
        fail(error, QStringLiteral("内存不足，无法处理图片"));
        return Dib();
    }
    // A converted copy is a new bitmap, so the resolution is carried over; the source Dib is freed
    // on return.
    copyResolution(src, made);
    return Dib(made);
}

// Turns the page by any angle into a canvas grown to hold the whole turned page; corners the page
// does not cover are white.
Dib deskew(FIBITMAP *dib, int degrees, QString *error)
{
    const int bpp = bppOf(dib);
    // 1-bit pages turn in grey (the threshold below brings them back);
    // palette pages that are not plain grey turn in colour.
    Dib converted;
    FIBITMAP *src = dib;
    if (bpp == 1) {
        converted.reset(FreeImage_ConvertToGreyscale(dib));
        src = converted.get();
    } else if (bpp == 8 && FreeImage_GetColorType(dib) != FIC_MINISBLACK) {
        converted.reset(FreeImage_ConvertTo24Bits(dib));
        src = converted.get();
    }
    if (!src) {
        fail(error, QStringLiteral("内存不足，无法旋转图片"));
        return Dib();
    }

    const int w = widthOf(src);
    const int h = heightOf(src);
    // Gives 1 for grey, 3 for 24-bit and 4 for 32-bit: OpenCV sees the FreeImage pixels as one
    // byte per channel.
    const int channels = bppOf(src) / 8;
    const double rad = degrees * M_PI / 180.0;
    const double c = std::fabs(std::cos(rad));
    const double s = std::fabs(std::sin(rad));
    // The whole turned page fits; the small tolerance keeps exact sizes exact.
    const int outW = std::max(1, static_cast<int>(std::ceil(w * c + h * s - 1e-6)));
    const int outH = std::max(1, static_cast<int>(std::ceil(w * s + h * c - 1e-6)));
    Dib out(FreeImage_Allocate(outW, outH, bppOf(src)));
    if (!out) {
        fail(error, QStringLiteral("内存不足，无法旋转图片"));
        return Dib();
    }
    copyPalette(src, out.get());

    try {
        // Both Mats wrap FreeImage's own pixel memory with its row pitch, so OpenCV reads and
        // writes the bitmaps without a copy.
        const cv::Mat in(h, w, CV_8UC(channels), FreeImage_GetBits(src), FreeImage_GetPitch(src));
        cv::Mat dst(outH, outW, CV_8UC(channels), FreeImage_GetBits(out.get()), FreeImage_GetPitch(out.get()));
        // The rows are stored bottom-up, so a turn that OpenCV makes
        // counter-clockwise on them is clockwise on the picture.
        cv::Mat m = cv::getRotationMatrix2D(cv::Point2f((w - 1) / 2.0f, (h - 1) / 2.0f), degrees, 1.0);
        // Moves the turn's centre to the centre of the larger canvas: half the growth in each
        // direction.
        m.at<double>(0, 2) += (outW - w) / 2.0;
        m.at<double>(1, 2) += (outH - h) / 2.0;
        uchar *const target = dst.data;
        cv::warpAffine(in, dst, m, dst.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(255));
        // warpAffine reallocates dst when its size or type does not match; the result would then
        // sit in OpenCV's memory, not in out, so that case fails.
        if (dst.data != target) {
            fail(error, QStringLiteral("无法旋转图片"));
            return Dib();
        }
    } catch (const std::exception &e) {
        fail(error, QStringLiteral("无法旋转图片：%1").arg(QString::fromStdString(e.what())));
        return Dib();
    }

    // A 1-bit page was turned as grey, so it is thresholded back to 1-bit.
    if (bpp == 1) {
        Dib mono(FreeImage_Threshold(out.get(), kThreshold));
        if (!mono) {
            fail(error, QStringLiteral("内存不足，无法旋转图片"));
            return Dib();
        }
        out = std::move(mono);
    }
    // The resolution is taken from the caller's page, not from the grey or 24-bit copy.
    copyResolution(dib, out.get());
    return out;
}

bool saveToFile(FIBITMAP *dib, FREE_IMAGE_FORMAT fif, const QString &path, int flags, QString *error)
{
    QString reason;
    // saveBitmapFile supplies the system's reason; the message adds the path.
    if (!saveBitmapFile(dib, fif, path, flags, &reason)) {
        fail(error, QStringLiteral("无法写入文件 %1：%2").arg(path, reason));
        return false;
    }
    // A writer that gave up before its first byte leaves an empty file.
    if (QFileInfo(path).size() <= 0) {
        fail(error, QStringLiteral("无法写入文件 %1").arg(path));
        return false;
    }
    return true;
}

// Plain writes use each format's default flags. Otherwise JPEG gets good quality, TIFF gets JPEG
// compression, PNG gets the strongest zlib level and TARGA gets the flag 0x8000; any other format
// keeps its defaults.
int pageSaveFlags(FREE_IMAGE_FORMAT fif, PageFlags flags)
{
    if (flags == PageFlags::Plain)
        return 0;
    switch (fif) {
    case FIF_JPEG:
        return JPEG_QUALITYGOOD;
    case FIF_TIFF:
        // Pages JPEG cannot hold (line-art, palette, alpha) FreeImage writes LZW.
        return TIFF_JPEG;
    case FIF_TARGA:
        return 0x8000;
    case FIF_PNG:
        return PNG_Z_BEST_COMPRESSION;
    default:
        return 0;
    }
}

// `dib` itself, or a copy in a depth the format can store (kept in `holder`).
FIBITMAP *exportable(FIBITMAP *dib, FREE_IMAGE_FORMAT fif, Dib *holder)
{
    const int bpp = bppOf(dib);
    FIBITMAP *made = nullptr;
    // JPEG holds grey 8-bit or 24-bit colour. So 1-bit goes to grey, while palette colour and
    // 32-bit go to 24 bits.
    if (fif == FIF_JPEG) {
        if (bpp == 1)
            made = FreeImage_ConvertToGreyscale(dib);
        else if ((bpp == 8 && FreeImage_GetColorType(dib) != FIC_MINISBLACK) || bpp == 32)
            made = FreeImage_ConvertTo24Bits(dib);
        else
            return dib;
    } else if (FreeImage_FIFSupportsExportBPP(fif, bpp)) {
        return dib;
    } else {
        made = FreeImage_ConvertTo24Bits(dib);
    }
    if (!made)
        return nullptr;
    copyResolution(dib, made);
    // The copy belongs to holder and lives as long as the caller's holder; the returned pointer
    // refers to it.
    holder->reset(made);
    return made;
}

// Writes `dib` as `path` in the format `fif`, converted to a depth the format
// can store, with the resolution `dpi` (none: as it is). Messages name the
// format by `formatName` when there is one.
bool writeAs(FIBITMAP *dib, FREE_IMAGE_FORMAT fif, const QString &formatName, const QString &path, int dpi,
             int saveFlags, QString *error)
{
    // With no format name, the message is used as it stands.
    auto named = [&formatName](const QString &text) {
        return formatName.isEmpty() ? text : text + QStringLiteral("：") + formatName;
    };
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(fif)) {
        fail(error, named(QStringLiteral("不支持的文件类型")));
        return false;
    }
    Dib holder;
    FIBITMAP *out = exportable(dib, fif, &holder);
    // A null result means the conversion failed; a format that cannot store the converted depth
    // either is refused here too.
    if (!out || !FreeImage_FIFSupportsExportBPP(fif, bppOf(out))) {
        fail(error, named(QStringLiteral("无法以这种格式保存图片")));
        return false;
    }
    // A dpi of 0 or less keeps the bitmap's own resolution.
    if (dpi > 0)
        setResolution(out, dpi);
    return saveToFile(out, fif, path, saveFlags, error);
}

bool writePageAs(FIBITMAP *dib, const QString &formatName, const QString &path, int dpi,
                 PageFlags flags, QString *error)
{
    // The format comes from formatName's extension. writeBesidePage passes the target path here,
    // so a temporary file is written in the target's format.
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(nativePath(formatName).constData());
    return writeAs(dib, fif, formatName, path, dpi, pageSaveFlags(fif, flags), error);
}

} // namespace

Dib loadPage(const QString &path, QString *error)
{
    const QByteArray native = nativePath(path);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        fail(error, QStringLiteral("图片文件不存在：%1").arg(path));
        return Dib();
    }
    // The format is read from the file's content first, and the extension is used only when that
    // gives nothing.
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(native.constData(), 0);
    if (fif == FIF_UNKNOWN)
        fif = FreeImage_GetFIFFromFilename(native.constData());
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) {
        fail(error, QStringLiteral("无法读取图片：%1").arg(path));
        return Dib();
    }
    Dib dib(FreeImage_Load(fif, native.constData(), fif == FIF_JPEG ? JPEG_ACCURATE : 0));
    // A zero-sized bitmap is rejected, so no edit ever sees an empty page.
    if (!dib || widthOf(dib.get()) <= 0 || heightOf(dib.get()) <= 0) {
        fail(error, QStringLiteral("无法读取图片：%1").arg(path));
        return Dib();
    }
    return normalise(std::move(dib), error);
}

// Returns -1 for pages without a palette; fillValue and wipeRect use it only on 1- and 8-bit
// pages.
int whiteIndex(FIBITMAP *dib)
{
    return extremeIndex(dib, true);
}

int blackIndex(FIBITMAP *dib)
{
    return extremeIndex(dib, false);
}

void setResolution(FIBITMAP *dib, int dpi)
{
    // FreeImage keeps resolution in dots per metre: 300 dpi gives 11811.
    const unsigned dpm = static_cast<unsigned>(dotsPerMeter(dpi));
    FreeImage_SetDotsPerMeterX(dib, dpm);
    FreeImage_SetDotsPerMeterY(dib, dpm);
}

int resolutionOf(FIBITMAP *dib)
{
    // 11811 dots per metre times 0.0254 is 299.99, which rounds to 300.
    return static_cast<int>(std::lround(FreeImage_GetDotsPerMeterX(dib) * 0.0254));
}

Dib rotatePage(FIBITMAP *dib, int degrees, QString *error)
{
    // Brings any angle into 0..359: -90 gives 270 and 450 gives 90.
    const int quarter = ((degrees % 360) + 360) % 360;
    // An angle off a multiple of 90 goes through deskew, whose canvas grows to fit.
    if (degrees % 90 != 0)
        return deskew(dib, degrees, error);
    const int bpp = bppOf(dib);
    Dib out;
    if (quarter == 0) {
        // A zero turn returns a clone, so the caller gets a new bitmap it owns in every case.
        out.reset(FreeImage_Clone(dib));
    } else if (bpp == 1) {
        // 1-bit pixels share bytes, which OpenCV's byte-wise rotate cannot handle, so FreeImage
        // turns them.
        out.reset(FreeImage_Rotate(dib, quarter, nullptr));
    } else {
        // OpenCV turns whole-byte pixels several times faster. The rows are
        // stored bottom-up, so a quarter turn of the stored rows one way is a
        // quarter turn of the picture the other way.
        const int w = widthOf(dib);
        const int h = heightOf(dib);
        // A 90- or 270-degree turn swaps width and height.
        out.reset(quarter == 180 ? FreeImage_Allocate(w, h, bpp) : FreeImage_Allocate(h, w, bpp));
        if (out) {
            try {
                const int type = CV_8UC(bpp / 8);
                const cv::Mat in(h, w, type, FreeImage_GetBits(dib), FreeImage_GetPitch(dib));
                cv::Mat dst(heightOf(out.get()), widthOf(out.get()), type, FreeImage_GetBits(out.get()),
                            FreeImage_GetPitch(out.get()));
                uchar *const target = dst.data;
                cv::rotate(in, dst, quarter == 90 ? cv::ROTATE_90_CLOCKWISE
                                    : quarter == 270 ? cv::ROTATE_90_COUNTERCLOCKWISE
                                                     : cv::ROTATE_180);
                // cv::rotate reallocates dst when its shape is wrong; the result would then be
                // lost, so the turn counts as failed.
                if (dst.data != target)
                    out.reset();
            } catch (const std::exception &) {
                out.reset();
            }
        }
    }
    if (!out) {
        fail(error, QStringLiteral("无法旋转图片"));
        return Dib();
    }
    // The palette and resolution are copied onto the result in every branch.
    copyPalette(dib, out.get());
    copyResolution(dib, out.get());
    return out;
}

// Paints a rectangle given from the top, clipped by correct_slide; returns false when it is
// negative in size or misses the page.
bool wipeRect(FIBITMAP *dib, int x, int y, int width, int height, int red, int green, int blue)
{
    if (!correct_slide(widthOf(dib), heightOf(dib), &x, &y, &width, &height))
        return false;
    const int bpp = bppOf(dib);
    const int white = whiteIndex(dib);
    for (int row = y; row < y + height; ++row) {
        // Palette pages take their brightest entry, whatever colour is asked for.
        if (bpp == 1 || bpp == 8) {
            fillSpan(dib, row, x, x + width, white);
            continue;
        }
        // Any other depth is passed over, yet the call still returns true.
        if (bpp != 24 && bpp != 32)
            continue;
        const int bytes = bpp / 8;
        BYTE *p = rowFromTop(dib, row) + static_cast<qsizetype>(x) * bytes;
        for (int col = 0; col < width; ++col, p += bytes) {
            // FI_RGBA_* give FreeImage's byte order; on 32-bit pages the fourth byte is left as it
            // was.
            p[FI_RGBA_BLUE] = static_cast<BYTE>(blue);
            p[FI_RGBA_GREEN] = static_cast<BYTE>(green);
            p[FI_RGBA_RED] = static_cast<BYTE>(red);
        }
    }
    return true;
}

Dib cropPage(FIBITMAP *dib, int x, int y, int width, int height, QString *error)
{
    // The message is cleared first. A null result with an empty error then means the rectangle
    // missed the page or came out empty, not that memory ran out.
    if (error)
        error->clear();
    // correct_slide can leave a width of 0 with x still inside the page (x = 5, width = 0), hence
    // the extra checks.
    if (!correct_slide(widthOf(dib), heightOf(dib), &x, &y, &width, &height) || width <= 0 || height <= 0)
        return Dib();
    // FreeImage_Copy takes left, top, right and bottom counted from the top, with right and bottom
    // exclusive.
    Dib out(FreeImage_Copy(dib, x, y, x + width, y + height));
    // A 1-bit crop is handed back as grey.
    if (out && bppOf(dib) == 1)
        out.reset(FreeImage_ConvertToGreyscale(out.get()));
    if (!out) {
        fail(error, QStringLiteral("内存不足，无法裁剪图片"));
        return Dib();
    }
    copyResolution(dib, out.get());
    return out;
}

// Cuts the margins, given in pixels from each edge, off a 24- or 32-bit page; with bpp 1 the
// result is thresholded to line art.
Dib trimMargins(FIBITMAP *dib, int top, int bottom, int left, int right, int bpp, QString *error)
{
    const int w = widthOf(dib);
    const int h = heightOf(dib);
    if (bppOf(dib) != 24 && bppOf(dib) != 32) {
        fail(error, QStringLiteral("只能裁切24位或32位的图片"));
        return Dib();
    }
    // At least one pixel must remain: on a page 100 wide, a left of 60 and a right of 40 leave
    // nothing and are refused.
    if (top < 0 || bottom < 0 || left < 0 || right < 0 || w - left - right < 1 || h - top - bottom < 1) {
        fail(error, QStringLiteral("裁切的边距超出了图片"));
        return Dib();
    }
    Dib out(FreeImage_Copy(dib, left, top, w - right, h - bottom));
    if (out && bpp == 1)
        out.reset(FreeImage_Threshold(out.get(), kThreshold));
    if (!out) {
        fail(error, QStringLiteral("内存不足，无法裁切图片"));
        return Dib();
    }
    copyResolution(dib, out.get());
    return out;
}

SplitCheck checkSplit(FIBITMAP *dib, int pos, int option)
{
    // Option 1 splits at a row (along the height), option 2 at a column; any other option gives an
    // extent of 0.
    const int extent = option == 1 ? heightOf(dib) : (option == 2 ? widthOf(dib) : 0);
    if (extent == 0)
        return SplitCheck::BadOption;
    // Each part must be at least one pixel: on a page 100 high, pos may be 1 to 99.
    return pos >= 1 && pos <= extent - 1 ? SplitCheck::Ok : SplitCheck::OnEdge;
}

bool splitPage(FIBITMAP *dib, int pos, int option, SplitParts *parts, QString *error)
{
    if (checkSplit(dib, pos, option) != SplitCheck::Ok) {
        fail(error, QStringLiteral("拆分线不能画到图像的边界"));
        return false;
    }
    const int w = widthOf(dib);
    const int h = heightOf(dib);
    if (option == 1) {
        // Rows 0 to pos-1, counted from the top, become the first part and the rest the second;
        // option 2 puts the left columns first.
        parts->first.reset(FreeImage_Copy(dib, 0, 0, w, pos));
        parts->second.reset(FreeImage_Copy(dib, 0, pos, w, h));
    } else {
        parts->first.reset(FreeImage_Copy(dib, 0, 0, pos, h));
        parts->second.reset(FreeImage_Copy(dib, pos, 0, w, h));
    }
    // Both parts are freed when either copy failed, so parts is never left half filled.
    if (!parts->first || !parts->second) {
        parts->first.reset();
        parts->second.reset();
        fail(error, QStringLiteral("内存不足，无法拆分图片"));
        return false;
    }
    for (FIBITMAP *part : { parts->first.get(), parts->second.get() }) {
        copyPalette(dib, part);
        copyResolution(dib, part);
    }
    return true;
}

// Option 1 puts first to the left of second, option 2 puts first above second. The result is
// 24-bit, and each page is centred across the other's direction with white around it.
Dib mergePages(FIBITMAP *first, FIBITMAP *second, int option, QString *error)
{
    if (option != 1 && option != 2) {
        fail(error, QStringLiteral("未知的合并方式"));
        return Dib();
    }
    // Colour pages are pasted as they are; the others in a 24-bit copy.
    Dib converted[2];
    FIBITMAP *pages[2] = { first, second };
    for (int i = 0; i < 2; ++i) {
        // Any depth other than 24, 32-bit included, is pasted from a 24-bit copy, because the
        // canvas has 3 bytes a pixel.
        if (bppOf(pages[i]) != 24) {
            converted[i].reset(FreeImage_ConvertTo24Bits(pages[i]));
            pages[i] = converted[i].get();
        }
    }
    FIBITMAP *a = pages[0];
    FIBITMAP *b = pages[1];
    // A failed conversion leaves a null page; its sizes become 0, and the allocation below is
    // skipped.
    const int w1 = a ? widthOf(a) : 0, h1 = a ? heightOf(a) : 0;
    const int w2 = b ? widthOf(b) : 0, h2 = b ? heightOf(b) : 0;
    const int outW = option == 1 ? w1 + w2 : std::max(w1, w2);
    const int outH = option == 1 ? std::max(h1, h2) : h1 + h2;
    Dib out(a && b ? FreeImage_Allocate(outW, outH, 24) : nullptr);
    if (!out) {
        fail(error, QStringLiteral("内存不足，无法合并图片"));
        return Dib();
    }
    // Copies `src` with its bottom stored row on stored row `baseRow` and its
    // left column on column `col` of the result, and paints the rest of its
    // band (the rows of its columns, or the columns of its rows) white.
    auto paste = [&out, outW, outH, option](FIBITMAP *src, int col, int baseRow) {
        const int w = widthOf(src);
        const int h = heightOf(src);
        for (int row = 0; row < outH; ++row) {
            BYTE *line = FreeImage_GetScanLine(out.get(), row);
            if (row >= baseRow && row < baseRow + h) {
                std::memcpy(line + static_cast<qsizetype>(col) * 3, FreeImage_GetScanLine(src, row - baseRow),
                            static_cast<size_t>(w) * 3);
                // Stacked pages fill their whole row: white to the left of col and to the right of
                // the page.
                if (option == 2) {
                    std::memset(line, 255, static_cast<size_t>(col) * 3);
                    std::memset(line + static_cast<qsizetype>(col + w) * 3, 255, static_cast<size_t>(outW - col - w) * 3);
                }
            } else if (option == 1) {
                std::memset(line + static_cast<qsizetype>(col) * 3, 255, static_cast<size_t>(w) * 3);
            }
        }
    };
    if (option == 1) {
        // The shorter page's odd leftover row goes above it.
        paste(a, 0, (outH - h1) / 2);
        paste(b, w1, (outH - h2) / 2);
    } else {
        // The first page on top: its rows end the stored rows.
        paste(a, (outW - w1) / 2, h2);
        paste(b, (outW - w2) / 2, 0);
    }
    // The result takes the first page's resolution.
    copyResolution(first, out.get());
    return out;
}

bool writeWorkingCopy(FIBITMAP *dib, const QString &path, QString *error)
{
    // Working copies are BMP with default flags.
    return saveToFile(dib, FIF_BMP, path, 0, error);
}

bool writeImageFile(FIBITMAP *dib, int fif, const QString &path, QString *error)
{
    // No format name, no resolution change and default flags.
    return writeAs(dib, static_cast<FREE_IMAGE_FORMAT>(fif), QString(), path, 0, 0, error);
}

QString writeBesidePage(FIBITMAP *dib, const QString &target, int dpi, PageFlags flags, QString *error)
{
    QString why;
    // The temporary file is made in the target's own folder, named after the target, and returned
    // so the caller can move it into place.
    const QString tempName = createTemporaryIn(QFileInfo(target).absolutePath(), QFileInfo(target).fileName(), &why);
    if (tempName.isEmpty()) {
        fail(error, why);
        return QString();
    }
    // On failure the temporary file is removed, so nothing is left beside the target.
    if (!writePageAs(dib, target, tempName, dpi, flags, error)) {
        QFile::remove(tempName);
        return QString();
    }
    return tempName;
}

bool putInPlace(const QString &written, const QString &target, QString *error)
{
    // The new file takes the old file's permissions before it replaces it.
    if (QFileInfo::exists(target))
        QFile::setPermissions(written, QFile::permissions(target));
    if (!moveIntoPlace(written, target, true)) {
        fail(error, QStringLiteral("无法替换文件 %1：%2").arg(target, QString::fromLocal8Bit(std::strerror(errno))));
        // A failed move removes the written file; the target keeps its old content.
        QFile::remove(written);
        return false;
    }
    return true;
}

bool replacePageFile(FIBITMAP *dib, const QString &target, int dpi, PageFlags flags, QString *error)
{
    // The target changes only at the final move, so a failed write leaves it as it was.
    const QString written = writeBesidePage(dib, target, dpi, flags, error);
    return !written.isEmpty() && putInPlace(written, target, error);
}

bool writeNewPageFile(FIBITMAP *dib, const QString &path, int dpi, PageFlags flags, QString *error)
{
    // On failure the file at path is removed, including the empty file that reserveSplitName
    // created for it.
    if (writePageAs(dib, path, path, dpi, flags, error))
        return true;
    QFile::remove(path);
    return false;
}

void alongside(const std::function<void()> &aside, const std::function<void()> &here)
{
    runTogether({ here, aside });
}

QImage loadPicture(const QString &path)
{
    const Dib dib = loadPage(path, nullptr);
    // Errors are dropped: a picture that cannot be loaded gives a null QImage.
    return dib ? toQImage(dib.get()) : QImage();
}

QImage toQImage(FIBITMAP *dib)
{
    const int w = widthOf(dib);
    const int h = heightOf(dib);
    const int bpp = bppOf(dib);
    QImage image;
    switch (bpp) {
    case 1:
        image = QImage(w, h, QImage::Format_Mono);
        break;
    case 8:
        // An 8-bit page whose palette is not a plain grey ramp becomes indexed, with the palette
        // as its colour table.
        image = QImage(w, h, FreeImage_GetColorType(dib) == FIC_MINISBLACK ? QImage::Format_Grayscale8
                                                                             : QImage::Format_Indexed8);
        break;
    case 24:
    case 32:
        image = QImage(w, h, QImage::Format_RGB32);
        break;
    default:
        return QImage();
    }
    // A failed allocation returns the null image as it is.
    if (image.isNull())
        return image;
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_Indexed8) {
        QList<QRgb> table;
        const RGBQUAD *pal = FreeImage_GetPalette(dib);
        for (unsigned i = 0; pal && i < FreeImage_GetColorsUsed(dib); ++i)
            table.append(qRgb(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue));
        image.setColorTable(table);
    }
    auto convertRows = [&](int from, int to) {
        for (int row = from; row < to; ++row) {
            const BYTE *src = rowFromTop(dib, row);
            uchar *dst = image.scanLine(row);
            if (bpp == 1 || bpp == 8) {
                // Qt's Format_Mono is also most significant bit first, so whole bytes are copied:
                // a width of 10 copies 2 bytes.
                std::memcpy(dst, src, static_cast<size_t>(bpp == 1 ? (w + 7) / 8 : w));
                continue;
            }
            auto *out = reinterpret_cast<QRgb *>(dst);
            const int bytes = bpp / 8;
            for (int x = 0; x < w; ++x, src += bytes)
                out[x] = qRgb(src[FI_RGBA_RED], src[FI_RGBA_GREEN], src[FI_RGBA_BLUE]);
        }
    };
    // A colour page is a pass over tens of megabytes: in bands on a few cores.
    inBands(h, bpp >= 24 ? std::clamp(h / 512, 1, 4) : 1, convertRows);
    image.setDotsPerMeterX(static_cast<int>(FreeImage_GetDotsPerMeterX(dib)));
    image.setDotsPerMeterY(static_cast<int>(FreeImage_GetDotsPerMeterY(dib)));
    return image;
}

} // namespace pageedit

// Clips a rectangle, counted from the top left, to the image in place; returns 0 when its size is
// negative or it misses the image. On a 100-wide image, x -10 with width 30 becomes x 0 with width
// 20, and x 90 with width 30 becomes width 10.
int correct_slide(int image_width, int image_height, int *x, int *y, int *width, int *height)
{
    if (*width < 0 || *height < 0)
        return 0;
    if (*x >= image_width || *y >= image_height || *x + *width <= 0 || *y + *height <= 0)
        return 0;
    const int xEnd = *x + *width;
    const int yEnd = *y + *height;
    if (*x < 0) {
        *width = xEnd;
        *x = 0;
    }
    if (*y < 0) {
        *height += *y;
        *y = 0;
    }
    if (xEnd > image_width)
        *width = image_width - *x;
    if (yEnd > image_height)
        *height = image_height - *y;
    return 1;
}

// Paints every pixel outside the rectangle white or black and leaves the inside untouched; a
// rectangle that misses the page changes nothing.
void remove_blackboard(FIBITMAP *bitmap, int x, int y, int width, int height, bool white)
{
    const int w = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int h = static_cast<int>(FreeImage_GetHeight(bitmap));
    if (!correct_slide(w, h, &x, &y, &width, &height))
        return;
    const int value = pageedit::fillValue(bitmap, white);
    // Rows count from the top, matching y after clipping.
    for (int row = 0; row < h; ++row) {
        if (row < y || row >= y + height) {
            pageedit::fillSpan(bitmap, row, 0, w, value);
        } else {
            pageedit::fillSpan(bitmap, row, 0, x, value);
            pageedit::fillSpan(bitmap, row, x + width, w, value);
        }
    }
}
