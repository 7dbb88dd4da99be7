#ifndef VELMORA_DOCUMENTCHECK_H
#define VELMORA_DOCUMENTCHECK_H

// Independent readers for the documents the program writes: libqpdf for a
// PDF's pages and image dictionaries, poppler's pdfinfo, pdfimages and
// pdftoppm, libtiff's tiffinfo, and Qt's TIFF reader. Header-only, for the
// tests that check documents.

#define POINTERHOLDER_TRANSITION 4
#include "dib.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <FreeImage.h>
#include <tiffio.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <exception>

namespace vtest {

struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline ToolRun runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    ToolRun r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// One page of a PDF as libqpdf reads it: its media box and the image it shows.
struct PdfPageSeen {
    double width = 0;
    double height = 0;
    int images = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    QString filter;       // "/DCTDecode", "/FlateDecode"
    QString colorSpace;   // "/DeviceRGB", ...
    int bitsPerComponent = 0;
    QString decode;       // the /Decode array as text, empty when absent
    QMap<QString, int> decodeParms;   // the /DecodeParms entries, by key ("/Predictor")
    QByteArray rawData;   // the image stream as stored
    QByteArray data;      // the image's samples as qpdf decodes the stream (not for JPEG)
};

// Empty, with `error` set, when qpdf cannot read the file.
inline QList<PdfPageSeen> pdfPages(const QString &file, QString *error = nullptr)
{
    QList<PdfPageSeen> out;
    try {
        QPDF pdf;
        pdf.processFile(QFile::encodeName(file).constData());
        for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            PdfPageSeen seen;
            QPDFObjectHandle box = page.getObjectHandle().getKey("/MediaBox");
            seen.width = box.getArrayItem(2).getNumericValue() - box.getArrayItem(0).getNumericValue();
            seen.height = box.getArrayItem(3).getNumericValue() - box.getArrayItem(1).getNumericValue();
            const auto images = page.getImages();
            seen.images = int(images.size());
            if (!images.empty()) {
                QPDFObjectHandle image = images.begin()->second;
                QPDFObjectHandle dict = image.getDict();
                seen.imageWidth = dict.getKey("/Width").getIntValueAsInt();
                seen.imageHeight = dict.getKey("/Height").getIntValueAsInt();
                seen.filter = QString::fromStdString(dict.getKey("/Filter").unparse());
                seen.colorSpace = QString::fromStdString(dict.getKey("/ColorSpace").unparse());
                seen.bitsPerComponent = dict.getKey("/BitsPerComponent").getIntValueAsInt();
                if (dict.hasKey("/Decode"))
                    seen.decode = QString::fromStdString(dict.getKey("/Decode").unparse());
                QPDFObjectHandle parms = dict.getKey("/DecodeParms");
                if (parms.isDictionary())
                    for (const std::string &key : parms.getKeys())
                        if (parms.getKey(key).isInteger())
                            seen.decodeParms.insert(QString::fromStdString(key), parms.getKey(key).getIntValueAsInt());
                auto raw = image.getRawStreamData();
                seen.rawData = QByteArray(reinterpret_cast<const char *>(raw->getBuffer()), qsizetype(raw->getSize()));
                if (seen.filter == QStringLiteral("/FlateDecode")) {
                    auto data = image.getStreamData(qpdf_dl_generalized);
                    seen.data = QByteArray(reinterpret_cast<const char *>(data->getBuffer()), qsizetype(data->getSize()));
                }
            }
            out.append(seen);
        }
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
        out.clear();
    }
    return out;
}

// pdfinfo's page count, -1 when it cannot read the file.
inline int pdfinfoPages(const QString &file)
{
    const ToolRun r = runTool(QStringLiteral("pdfinfo"), { file });
    const auto m = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
                       .match(QString::fromUtf8(r.out));
    return r.exitCode == 0 && m.hasMatch() ? m.captured(1).toInt() : -1;
}

// pdfinfo's page sizes in points, as "W x H" with pdfinfo's own rounding.
inline QStringList pdfinfoPageSizes(const QString &file)
{
    const ToolRun r = runTool(QStringLiteral("pdfinfo"), { QStringLiteral("-f"), QStringLiteral("1"),
                                                           QStringLiteral("-l"), QStringLiteral("100000"), file });
    QStringList sizes;
    const QRegularExpression re(QStringLiteral("^Page\\s+\\d+ size:\\s+(\\S+) x (\\S+) pts"),
                                QRegularExpression::MultilineOption);
    auto it = re.globalMatch(QString::fromUtf8(r.out));
    while (it.hasNext()) {
        const auto m = it.next();
        sizes << m.captured(1) + QStringLiteral(" x ") + m.captured(2);
    }
    return sizes;
}

// The images pdfimages -j extracts (JPEG streams as .jpg files), in page order.
inline QList<QByteArray> pdfimagesJpegs(const QString &file)
{
    QList<QByteArray> out;
    QTemporaryDir dir;
    const ToolRun r = runTool(QStringLiteral("pdfimages"), { QStringLiteral("-j"), file, dir.filePath("img") });
    if (r.exitCode != 0)
        return out;
    const QStringList names = QDir(dir.path()).entryList({ QStringLiteral("img-*.jpg") }, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            out << f.readAll();
    }
    return out;
}

// Page `page` (from 1) rendered in grey by pdftoppm at `dpi`.
inline QImage renderPdfPage(const QString &file, int page, int dpi = 20)
{
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    const ToolRun r = runTool(QStringLiteral("pdftoppm"),
                              { QStringLiteral("-gray"), QStringLiteral("-r"), QString::number(dpi),
                                QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                QString::number(page), QStringLiteral("-singlefile"), file, prefix });
    if (r.exitCode != 0)
        return QImage();
    return QImage(prefix + QStringLiteral(".pgm"));
}

// One directory of a TIFF as tiffinfo describes it.
struct TiffPageSeen {
    int width = 0;
    int height = 0;
    QString resolution;    // "300, 300 pixels/inch"
    int bitsPerSample = 0;
    int samplesPerPixel = 0;
    QString photometric;
    QString compression;
    int rowsPerStrip = 0;
    QString predictor;     // empty when the page has none
};

inline QList<TiffPageSeen> tiffinfoPages(const QString &file, int *exitCode = nullptr)
{
    const ToolRun r = runTool(QStringLiteral("tiffinfo"), { file });
    if (exitCode)
        *exitCode = r.exitCode;
    QList<TiffPageSeen> pages;
    const QString text = QString::fromUtf8(r.out);
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("TIFF Directory at offset")),
                                         Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        TiffPageSeen p;
        auto grab = [&part](const char *pattern) {
            return QRegularExpression(QString::fromLatin1(pattern)).match(part).captured(1).trimmed();
        };
        const auto size = QRegularExpression(QStringLiteral("Image Width: (\\d+) Image Length: (\\d+)")).match(part);
        if (!size.hasMatch())
            continue;
        p.width = size.captured(1).toInt();
        p.height = size.captured(2).toInt();
        p.resolution = grab("Resolution: ([^\\n]+)");
        p.bitsPerSample = grab("Bits/Sample: (\\d+)").toInt();
        p.samplesPerPixel = grab("Samples/Pixel: (\\d+)").toInt();
        p.photometric = grab("Photometric Interpretation: ([^\\n]+)");
        p.compression = grab("Compression Scheme: ([^\\n]+)");
        p.rowsPerStrip = grab("Rows/Strip: (\\d+)").toInt();
        p.predictor = grab("Predictor: ([^\\n]+)");
        pages << p;
    }
    return pages;
}

// One directory of a TIFF as libtiff reads it: its pixels decoded in 8-bit
// RGB (whatever the page's samples and compression), its resolution, and its
// strips as stored, one after the other.
struct TiffPageRead {
    QImage image;
    float dpiX = 0;
    float dpiY = 0;
    QByteArray strips;
};

// Every page of a TIFF through libtiff, in order, and whether the file is a
// BigTIFF; empty when libtiff cannot open it. A page it cannot decode has a
// null image.
inline QList<TiffPageRead> libtiffPages(const QString &file, bool *bigTiff = nullptr)
{
    QList<TiffPageRead> pages;
    TIFF *t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    if (!t)
        return pages;
    if (bigTiff)
        *bigTiff = TIFFIsBigTIFF(t) != 0;
    do {
        TiffPageRead page;
        uint32_t width = 0;
        uint32_t height = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &page.dpiX);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &page.dpiY);
        // libtiff's RGBA words hold red in their lowest byte: R, G, B, A in memory.
        QImage rgba(int(width), int(height), QImage::Format_RGBA8888);
        if (!rgba.isNull()
            && TIFFReadRGBAImageOriented(t, width, height, reinterpret_cast<uint32_t *>(rgba.bits()),
                                         ORIENTATION_TOPLEFT, 0))
            page.image = rgba.convertToFormat(QImage::Format_RGB888);
        for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
            QByteArray strip(qsizetype(TIFFGetStrileByteCount(t, s)), '\0');
            if (TIFFReadRawStrip(t, s, strip.data(), tmsize_t(strip.size())) != tmsize_t(strip.size()))
                strip = QByteArray("(unreadable strip)");
            page.strips += strip;
        }
        pages << page;
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

// Page `index` (from 0) of a multi-page TIFF, decoded by Qt's TIFF reader.
inline QImage tiffPage(const QString &file, int index)
{
    QImageReader reader(file);
    if (!reader.jumpToImage(index))
        return QImage();
    return reader.read();
}

// An image as ImageMagick decodes it (`source` may name a page: "file.tiff[1]"),
// in 8-bit RGB; null when it cannot.
inline QImage imageMagickImage(const QString &source)
{
    const ToolRun r = runTool(QStringLiteral("convert"), { source, QStringLiteral("-depth"), QStringLiteral("8"),
                                                           QStringLiteral("-type"), QStringLiteral("TrueColor"),
                                                           QStringLiteral("ppm:-") });
    if (r.exitCode != 0)
        return QImage();
    return QImage::fromData(r.out, "PPM").convertToFormat(QImage::Format_RGB888);
}

// The images pdfimages extracts in their own pixel formats (PBM, PGM, PPM),
// in page order, as 8-bit RGB.
inline QList<QImage> pdfimagesImages(const QString &file)
{
    QList<QImage> out;
    QTemporaryDir dir;
    const ToolRun r = runTool(QStringLiteral("pdfimages"), { file, dir.filePath("img") });
    if (r.exitCode != 0)
        return out;
    const QStringList names = QDir(dir.path()).entryList({ QStringLiteral("img-*") }, QDir::Files, QDir::Name);
    for (const QString &name : names)
        out << QImage(dir.filePath(name)).convertToFormat(QImage::Format_RGB888);
    return out;
}

// qpdf --check's exit code (0: no errors, 3: warnings), with its output.
inline int qpdfCheck(const QString &file, QByteArray *said = nullptr)
{
    const ToolRun r = runTool(QStringLiteral("qpdf"), { QStringLiteral("--check"), file });
    if (said)
        *said = r.out + r.err;
    return r.exitCode;
}

// The largest difference of any channel of two images of one size; -1 when
// their sizes differ or one is null.
inline int largestDifference(const QImage &a, const QImage &b)
{
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar *p = x.constScanLine(row);
        const uchar *q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i)
            largest = qMax(largest, qAbs(int(p[i]) - int(q[i])));
    }
    return largest;
}

// The lightness (0 black .. 255 white) at a fraction of an image's size.
inline int greyAt(const QImage &image, double fx, double fy)
{
    const int x = qBound(0, int(fx * image.width()), image.width() - 1);
    const int y = qBound(0, int(fy * image.height()), image.height() - 1);
    return qGray(image.pixel(x, y));
}

// Writes a test page: white with a black block in the top-left tenth, through
// FreeImage. `bpp` 1 (with index 0 white or black as `zeroWhite` says), 8
// (grey) or 24; the format follows `format`; `dpi` 0 records no resolution.
// JPEG quality flags as given.
inline bool writeTestPage(const QString &path, FREE_IMAGE_FORMAT format, int width, int height, int bpp,
                          int dpi, bool zeroWhite = true, int flags = 0)
{
    const Dib owned(FreeImage_Allocate(width, height, bpp));
    FIBITMAP *dib = owned.get();
    if (!dib)
        return false;
    if (bpp == 1) {
        RGBQUAD *pal = FreeImage_GetPalette(dib);
        const BYTE zero = zeroWhite ? 255 : 0;
        pal[0].rgbRed = pal[0].rgbGreen = pal[0].rgbBlue = zero;
        pal[1].rgbRed = pal[1].rgbGreen = pal[1].rgbBlue = BYTE(255 - zero);
    } else if (bpp == 8) {
        RGBQUAD *pal = FreeImage_GetPalette(dib);
        for (int i = 0; i < 256; ++i)
            pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = BYTE(i);
    }
    for (int y = 0; y < height; ++y) {
        BYTE *line = FreeImage_GetScanLine(dib, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const bool black = x < width / 10 && y < height / 10;
            if (bpp == 1) {
                // Bit 1 is palette entry 1: black when entry 0 is white.
                const bool bit = black ? zeroWhite : !zeroWhite;
                if (bit)
                    line[x / 8] |= BYTE(0x80 >> (x % 8));
                else
                    line[x / 8] &= BYTE(~(0x80 >> (x % 8)));
            } else if (bpp == 8) {
                line[x] = black ? 0 : 255;
            } else {
                for (int c = 0; c < 3; ++c)
                    line[x * 3 + c] = black ? 0 : 255;
            }
        }
    }
    const unsigned dpm = dpi > 0 ? unsigned(dpi / 0.0254 + 0.5) : 0;
    FreeImage_SetDotsPerMeterX(dib, dpm);
    FreeImage_SetDotsPerMeterY(dib, dpm);
    const bool ok = FreeImage_Save(format, dib, QFile::encodeName(path).constData(), flags);
    return ok;
}

// What a converter (the export worker or the scan worker's per-job PDF) said,
// in order, as the GUI thread receives it: "show 1 3", "opt 准备中…",
// "index 2", "name IMAGE0002.jpg", "remain", "failed <text>".
class ConversionLog : public QObject
{
public:
    template <class Converter>
    explicit ConversionLog(Converter *c)
    {
        connect(c, &Converter::progress_convert_show, this, [this](bool show, int count) {
            events << QStringLiteral("show %1 %2").arg(int(show)).arg(count);
            if (!show)
                ++ends;
        });
        connect(c, &Converter::progress_convert_opt, this,
                [this](const QString &text) { events << QStringLiteral("opt ") + text; });
        connect(c, &Converter::progress_convert_index, this,
                [this](int i) { events << QStringLiteral("index %1").arg(i); });
        connect(c, &Converter::progress_convert_imagename, this,
                [this](const QString &name) { events << QStringLiteral("name ") + name; });
        connect(c, &Converter::progress_convert_remaintime, this, [this](qint64 us) {
            events << QStringLiteral("remain");
            remaining << us;
        });
        connect(c, &Converter::convert_failed, this,
                [this](const QString &text) { events << QStringLiteral("failed ") + text; });
    }
    bool waitForEnds(int n = 1, int timeoutMs = 60000)
    {
        return QTest::qWaitFor([&]() { return ends >= n; }, timeoutMs);
    }
    // The events that start with `prefix`, in order.
    QStringList only(const QString &prefix) const
    {
        QStringList out;
        for (const QString &e : events)
            if (e.startsWith(prefix))
                out << e;
        return out;
    }
    QString failures() const { return only(QStringLiteral("failed ")).join(QLatin1Char('\n')); }

    QStringList events;
    QList<qint64> remaining;
    int ends = 0;
};

// The two rows of a test run once per document format: column "pdf", true for PDF.
inline void documentFormatRows()
{
    QTest::addColumn<bool>("pdf");
    QTest::newRow("pdf") << true;
    QTest::newRow("tiff") << false;
}

// A single-page little-endian TIFF rewritten with its directory first (right
// after the header) and its strips after it, as many writers lay a file out:
// cut short, such a file keeps its directory and loses strips. The bytes of
// every value and strip stay as they were; the offsets are moved with them.
// Empty for a file this cannot rewrite (another byte order, more pages,
// values stored before the directory).
inline QByteArray tiffDirectoryFirst(const QByteArray &tiff)
{
    auto u16 = [&](qsizetype at) { return quint32(quint8(tiff[at])) | quint32(quint8(tiff[at + 1])) << 8; };
    auto u32 = [&](const QByteArray &b, qsizetype at) {
        return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16
            | quint32(quint8(b[at + 3])) << 24;
    };
    auto put32 = [](QByteArray &b, qsizetype at, quint32 v) {
        for (int k = 0; k < 4; ++k)
            b[at + k] = char((v >> (8 * k)) & 0xff);
    };
    auto put16 = [](QByteArray &b, qsizetype at, quint32 v) {
        b[at] = char(v & 0xff);
        b[at + 1] = char((v >> 8) & 0xff);
    };
    if (tiff.size() < 8 || !tiff.startsWith(QByteArray("II*\0", 4)))
        return {};
    const quint32 dir = u32(tiff, 4);
    if (dir < 8 || dir + 2 > quint32(tiff.size()))
        return {};
    const quint32 entries = u16(dir);
    const qsizetype dirEnd = qsizetype(dir) + 2 + qsizetype(entries) * 12 + 4;
    if (dirEnd > tiff.size() || u32(tiff, dirEnd - 4) != 0)
        return {};
    static const int typeSize[] = { 0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4 };
    // The directory and its values move from the end to offset 8; the strips
    // from offset 8 to just after them.
    const QByteArray block = tiff.mid(dir);
    const QByteArray strips = tiff.mid(8, dir - 8);
    const qint64 blockShift = 8 - qint64(dir);
    const qint64 stripShift = block.size();
    QByteArray out = tiff.left(8) + block + strips;
    put32(out, 4, 8);
    for (quint32 e = 0; e < entries; ++e) {
        const qsizetype at = 8 + 2 + qsizetype(e) * 12;   // in `out`
        const quint32 tag = u16(dir + 2 + qsizetype(e) * 12);
        const quint32 type = u16(dir + 2 + qsizetype(e) * 12 + 2);
        const quint32 count = u32(tiff, dir + 2 + qsizetype(e) * 12 + 4);
        if (type == 0 || type > 13 || tag == 34665 || tag == 330)
            return {};
        const quint64 size = quint64(typeSize[type]) * count;
        qsizetype values = at + 8;   // where the values lie in `out`
        if (size > 4) {
            const quint32 offset = u32(tiff, dir + 2 + qsizetype(e) * 12 + 8);
            if (offset < dir)
                return {};
            put32(out, at + 8, quint32(qint64(offset) + blockShift));
            values = qsizetype(qint64(offset) + blockShift);
        }
        if (tag == 273) {   // the strips' offsets
            for (quint32 k = 0; k < count; ++k) {
                if (type == 3)
                    put16(out, values + k * 2,
                          quint32(qint64(quint32(quint8(out[values + k * 2]))
                                         | quint32(quint8(out[values + k * 2 + 1])) << 8)
                                  + stripShift));
                else
                    put32(out, values + k * 4, quint32(qint64(u32(out, values + k * 4)) + stripShift));
            }
        }
    }
    return out;
}

// `bytes` with `length` bytes from `offset` overwritten by pseudo-random ones,
// as when a block of the file came from somewhere else.
inline QByteArray garbled(QByteArray bytes, qsizetype offset, qsizetype length, quint32 seed = 12345)
{
    for (qsizetype i = offset; i < offset + length && i < bytes.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 16);
    }
    return bytes;
}

// Where the first strip of a TIFF's first page lies, and its size; 0 sizes
// when libtiff cannot tell.
inline QPair<qint64, qint64> tiffFirstStrip(const QString &file)
{
    TIFF *t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    if (!t)
        return { 0, 0 };
    uint64_t *offsets = nullptr;
    uint64_t *sizes = nullptr;
    QPair<qint64, qint64> strip{ 0, 0 };
    if (TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) && TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &sizes)
        && offsets && sizes)
        strip = { qint64(offsets[0]), qint64(sizes[0]) };
    TIFFClose(t);
    return strip;
}

// Temporary files a document run may have left in `folder`.
inline QStringList leftoverTemporaries(const QString &folder)
{
    return QDir(folder).entryList({ QStringLiteral(".*.part") }, QDir::Files | QDir::Hidden);
}

} // namespace vtest

#endif // VELMORA_DOCUMENTCHECK_H
