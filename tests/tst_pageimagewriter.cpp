// The page image writer: every bit depth into every format, upright and turned,
// read back by independent readers (QImage with the image-format plugins, the
// BMP header bytes, tiffinfo): size, where the page's top-left marker ends up,
// the resolution recorded, and the background removal's boundary. 1-bit pages
// are 13 pixels wide with padded lines so a stride fault shows.

#include "harness.h"
#include "replacednew.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dib.h"
#include "jpegbands.h"
#include "pageimagewriter.h"
#include "tonetable.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <FreeImage.h>

// libjpeg's header wants the stdio types declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <dlfcn.h>

#include <atomic>
#include <new>
#include <vector>

// ---- memory that runs out, for the JPEG encoder ----
//
// Two seams, both of which work under AddressSanitizer too: allocations
// through operator new (replaced here, as C++ allows), and the end of a band
// in libjpeg (jpeg_finish_compress, found before the library's own), which
// then fails as libjpeg does when its memory runs out, after writing most of
// the band. Each fails once, at the allocation or band end it is set to, and
// only while it is set.

namespace {

// One failure to come: the event after `skip` more fails; none while clear.
class FaultAfter
{
public:
    void set(long skip)
    {
        m_hit = false;
        m_left = skip;
    }
    void clear() { m_left = -1; }
    bool hit() const { return m_hit; }
    // Whether this event is the one that fails. Any thread.
    bool take()
    {
        long left = m_left.load();
        while (left >= 0 && !m_left.compare_exchange_weak(left, left - 1)) {
        }
        if (left != 0)
            return false;
        m_hit = true;
        return true;
    }

private:
    std::atomic<long> m_left{ -1 };
    std::atomic<bool> m_hit{ false };
};

// Smaller allocations never fail: they are the thread pool's and Qt's own
// bookkeeping (a page of the pool's queue is about 2 KiB), which is not the
// encoder's to answer for. The encoder's lines, band files and page are larger.
constexpr std::size_t kFaultMinBytes = 4096;
FaultAfter allocationFault;
FaultAfter bandEndFault;

void *allocate(std::size_t size)
{
    if (size >= kFaultMinBytes && allocationFault.take())
        return nullptr;
    return std::malloc(size ? size : 1);
}

} // namespace

void *testAllocate(std::size_t size)
{
    return allocate(size);
}

extern "C" void jpeg_finish_compress(j_compress_ptr cinfo)
{
    if (bandEndFault.take()) {
        // As libjpeg's memory manager reports a small allocation that failed.
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        cinfo->err->msg_parm.i[0] = 4;
        (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    }
    using Finish = void (*)(j_compress_ptr);
    static const Finish libjpegs = reinterpret_cast<Finish>(dlsym(RTLD_NEXT, "jpeg_finish_compress"));
    libjpegs(cinfo);
}

namespace {

// A raw page as SANE would send it: white, with a black block in its top-left
// corner, lines padded with bytes that would show as black if they were read
// as pixels.
struct Fixture {
    std::vector<unsigned char> bytes;
    PageImage page;
};

constexpr int kWidth = 13;
constexpr int kHeight = 20;
constexpr int kMarker = 5;

Fixture markedPage(int bpp)
{
    Fixture f;
    const int used = (kWidth * bpp + 7) / 8;
    const int bpl = used + 3;
    f.bytes.assign(static_cast<size_t>(bpl) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        unsigned char *line = f.bytes.data() + static_cast<size_t>(y) * bpl;
        for (int x = used; x < bpl; ++x)
            line[x] = bpp == 1 ? 0xff : 0x00;
        for (int x = 0; x < kWidth; ++x) {
            const bool black = x < kMarker && y < kMarker;
            if (bpp == 1) {
                if (black)
                    line[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            } else if (bpp == 8) {
                line[x] = black ? 0 : 255;
            } else {
                line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = black ? 0 : 255;
            }
        }
        // Bits past the last pixel of a 1-bit line are set: they must not show.
        if (bpp == 1)
            line[used - 1] |= static_cast<unsigned char>((1u << (used * 8 - kWidth)) - 1);
    }
    f.page.buf = f.bytes.data();
    f.page.size = static_cast<qsizetype>(f.bytes.size());
    f.page.bytesPerLine = bpl;
    f.page.width = kWidth;
    f.page.height = kHeight;
    f.page.bpp = bpp;
    return f;
}

// A colour page of noise, `width` × `height`, lines padded by 3 bytes: a
// band of it makes a JPEG file of many kilobytes.
Fixture noisyPage(int width, int height)
{
    Fixture f;
    const int bpl = width * 3 + 3;
    f.bytes.resize(static_cast<size_t>(bpl) * height);
    quint32 seed = 2024;
    for (unsigned char &b : f.bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    f.page.buf = f.bytes.data();
    f.page.size = static_cast<qsizetype>(f.bytes.size());
    f.page.bytesPerLine = bpl;
    f.page.width = width;
    f.page.height = height;
    f.page.bpp = 24;
    return f;
}

// The job's settings and the page's tone tables, as the writer takes them.
struct WriteSettings {
    JobSettings job;
    PageTones tones;
};

// `rotate` in FreeImage's degrees: 0, -90, -180, -270.
WriteSettings plainSettings(int rotate = 0, int dpi = 300)
{
    WriteSettings s;
    s.job.resolution = dpi;
    s.job.rotation = -rotate / 90;
    s.job.imageQuality = 4;   // JPEG_QUALITYSUPERB
    s.tones.colour = colorToneTable(1.0f);
    return s;
}

bool writePageImage(const QString &path, const QString &formatName, const PageImage &page, const WriteSettings &s,
                    PageColor &background, QString *error, PageBitmapCache *cache = nullptr)
{
    return ::writePageImage(path, formatName, page, s.job, s.tones, background, error, cache);
}

QMap<QString, QString> tiffTags(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("tiffinfo"), { path });
    p.waitForFinished(30000);
    QMap<QString, QString> tags;
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    static const QRegularExpression line(QStringLiteral("^\\s+([A-Za-z/ ]+):\\s*(.*)$"));
    for (const QString &l : out.split(QLatin1Char('\n'))) {
        const auto m = line.match(l);
        if (m.hasMatch())
            tags.insert(m.captured(1).trimmed(), m.captured(2).trimmed());
    }
    // "Image Width: 13 Image Length: 20" holds two tags on one line.
    static const QRegularExpression size(QStringLiteral("Image Width:\\s*(\\d+)\\s+Image Length:\\s*(\\d+)"));
    const auto m = size.match(out);
    if (m.hasMatch()) {
        tags.insert(QStringLiteral("Image Width"), m.captured(1));
        tags.insert(QStringLiteral("Image Length"), m.captured(2));
    }
    return tags;
}

quint32 le32(const QByteArray &b, int at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16
        | quint32(quint8(b[at + 3])) << 24;
}

// Whether the JPEG file at `path` decodes to exactly the pixels of FreeImage's
// own encode of `bitmap` with `flags`; false, saying where not, otherwise.
bool decodesAsFreeImagesEncode(FIBITMAP *bitmap, int flags, const QString &path, QString *why)
{
    FIMEMORY *theirs = FreeImage_OpenMemory();
    const bool encoded = FreeImage_SaveToMemory(FIF_JPEG, bitmap, theirs, flags);
    FreeImage_SeekMemory(theirs, 0, SEEK_SET);
    const Dib expected(encoded ? FreeImage_LoadFromMemory(FIF_JPEG, theirs, JPEG_ACCURATE) : nullptr);
    FreeImage_CloseMemory(theirs);
    const Dib got(FreeImage_Load(FIF_JPEG, QFile::encodeName(path).constData(), JPEG_ACCURATE));
    if (!expected || !got) {
        *why = QStringLiteral("a JPEG could not be written or read");
        return false;
    }
    const unsigned height = FreeImage_GetHeight(got.get());
    if (FreeImage_GetWidth(got.get()) != FreeImage_GetWidth(expected.get())
        || height != FreeImage_GetHeight(expected.get()) || FreeImage_GetBPP(got.get()) != FreeImage_GetBPP(expected.get())) {
        *why = QStringLiteral("size or depth differs");
        return false;
    }
    for (unsigned y = 0; y < height; ++y) {
        if (std::memcmp(FreeImage_GetScanLine(got.get(), int(y)), FreeImage_GetScanLine(expected.get(), int(y)),
                        FreeImage_GetLine(got.get())) != 0) {
            *why = QStringLiteral("decoded row %1 differs").arg(height - 1 - y);
            return false;
        }
    }
    return true;
}

} // namespace

// Every bit depth, file type and rotation the writer handles.
static void addFormatRows()
{
        QTest::addColumn<int>("bpp");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<int>("rotate");
        for (int bpp : { 1, 8, 24 })
            for (const char *ext : { "jpg", "bmp", "tiff" })
                for (int rotate : { 0, -90 })
                    QTest::addRow("%d-bit %s rotate %d", bpp, ext, rotate) << bpp << QString::fromLatin1(ext) << rotate;
}

class TestPageImageWriter : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void formats_data() { addFormatRows(); }

    void formats()
    {
        QFETCH(int, bpp);
        QFETCH(QString, ext);
        QFETCH(int, rotate);

        Fixture f = markedPage(bpp);
        const QString path = m_dir.filePath(QStringLiteral("page-%1-%2.%3").arg(bpp).arg(-rotate).arg(ext));
        PageColor bg;
        QString error;
        QVERIFY2(writePageImage(path, path, f.page, plainSettings(rotate), bg, &error), qPrintable(error));

        QImage img(path);
        QVERIFY2(!img.isNull(), qPrintable(path));
        const QSize expected = rotate == 0 ? QSize(kWidth, kHeight) : QSize(kHeight, kWidth);
        QCOMPARE(img.size(), expected);

        // Turned clockwise, the top-left block moves to the top-right corner.
        const int w = img.width(), h = img.height();
        const QPoint corners[4] = { { 1, 1 }, { w - 2, 1 }, { 1, h - 2 }, { w - 2, h - 2 } };
        const int darkCorner = rotate == 0 ? 0 : 1;
        for (int c = 0; c < 4; ++c) {
            const int grey = qGray(img.pixel(corners[c]));
            if (c == darkCorner)
                QVERIFY2(grey < 60, qPrintable(QStringLiteral("corner %1 grey %2").arg(c).arg(grey)));
            else
                QVERIFY2(grey > 195, qPrintable(QStringLiteral("corner %1 grey %2").arg(c).arg(grey)));
        }
        // The whole line right of the block is white: padding never became pixels.
        if (ext != QLatin1String("jpg")) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool inBlock = rotate == 0 ? (x < kMarker && y < kMarker)
                                                     : (x >= w - kMarker && y < kMarker);
                    QCOMPARE(qGray(img.pixel(x, y)), inBlock ? 0 : 255);
                }
        }

        QCOMPARE(img.dotsPerMeterX(), 11811);
        QCOMPARE(img.dotsPerMeterY(), 11811);

        if (ext == QLatin1String("tiff")) {
            const auto tags = tiffTags(path);
            QCOMPARE(tags.value(QStringLiteral("Image Width")).toInt(), expected.width());
            QCOMPARE(tags.value(QStringLiteral("Image Length")).toInt(), expected.height());
            QCOMPARE(tags.value(QStringLiteral("Bits/Sample")).toInt(), bpp == 1 ? 1 : 8);
            QCOMPARE(tags.value(QStringLiteral("Samples/Pixel")).toInt(), bpp == 24 ? 3 : 1);
            static const QRegularExpression res(QStringLiteral("^([0-9.]+), ([0-9.]+) pixels/inch"));
            const auto m = res.match(tags.value(QStringLiteral("Resolution")));
            QVERIFY2(m.hasMatch(), qPrintable(tags.value(QStringLiteral("Resolution"))));
            QVERIFY(qAbs(m.captured(1).toDouble() - 300) < 0.5);
            QVERIFY(qAbs(m.captured(2).toDouble() - 300) < 0.5);
            if (bpp == 1)
                QCOMPARE(tags.value(QStringLiteral("Compression Scheme")), QStringLiteral("None"));
        } else if (ext == QLatin1String("bmp")) {
            const QByteArray b = vtest::readFile(path);
            QCOMPARE(b.left(2), QByteArray("BM"));
            QCOMPARE(int(quint8(b[28])), bpp);
            QCOMPARE(le32(b, 38), 11811u);
            QCOMPARE(le32(b, 42), 11811u);
            QCOMPARE(le32(b, 2), quint32(b.size()));
        } else {
            // A line-art page becomes a colour JPEG, a grey page stays grey.
            QCOMPARE(img.format() == QImage::Format_Grayscale8, bpp == 8);
        }
    }

    // The own BMP writer for an upright line-art page: the two-entry palette with
    // white first, rows bottom-up padded to 4 bytes with zeros.
    void lineArtBmpBytes()
    {
        Fixture f = markedPage(1);
        const QString path = m_dir.filePath(QStringLiteral("own.bmp"));
        QCOMPARE(SaveImageFileAsBMP(path, f.page, dotsPerMeter(600)), 0);
        const QByteArray b = vtest::readFile(path);
        QCOMPARE(b.size(), 54 + 8 + 4 * kHeight);
        QCOMPARE(le32(b, 10), 62u);
        QCOMPARE(le32(b, 18), quint32(kWidth));
        QCOMPARE(le32(b, 22), quint32(kHeight));
        QCOMPARE(le32(b, 34), quint32(4 * kHeight));
        QCOMPARE(le32(b, 38), 23622u);
        QCOMPARE(b.mid(54, 8), QByteArray("\xff\xff\xff\x00\x00\x00\x00\x00", 8));
        // The last row in the file is the page's first: five black pixels, then
        // white; the bytes past the line's two are zero padding.
        const QByteArray top = b.mid(62 + 4 * (kHeight - 1), 4);
        QCOMPARE(quint8(top[0]), quint8(0xf8));
        QCOMPARE(quint8(top[2]), quint8(0));
        QCOMPARE(quint8(top[3]), quint8(0));
        const QByteArray bottom = b.mid(62, 4);
        QCOMPARE(quint8(bottom[0]), quint8(0));
    }

    void resolutionRecorded_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("dpm");
        QTest::newRow("200 dpi") << 200 << 7874;
        QTest::newRow("300 dpi") << 300 << 11811;
        QTest::newRow("600 dpi") << 600 << 23622;
    }

    void resolutionRecorded()
    {
        QFETCH(int, dpi);
        QFETCH(int, dpm);
        QCOMPARE(dotsPerMeter(dpi), dpm);
        for (int bpp : { 1, 8, 24 }) {
            Fixture f = markedPage(bpp);
            const QString path = m_dir.filePath(QStringLiteral("res-%1-%2.bmp").arg(dpi).arg(bpp));
            PageColor bg;
            QVERIFY(writePageImage(path, path, f.page, plainSettings(0, dpi), bg, nullptr));
            QCOMPARE(QImage(path).dotsPerMeterX(), dpm);
        }
    }

    // Grey pages keep their values unless 防渗透 sends them through the tone table.
    void greyTone_data()
    {
        QTest::addColumn<bool>("imprevention");
        QTest::newRow("without 防渗透 values stay") << false;
        QTest::newRow("with 防渗透 through the table") << true;
    }

    void greyTone()
    {
        QFETCH(bool, imprevention);
        std::vector<unsigned char> bytes(256 * 2);
        for (int i = 0; i < 256; ++i)
            bytes[i] = bytes[256 + i] = static_cast<unsigned char>(i);
        PageImage page{ bytes.data(), 512, 256, 256, 2, 8 };
        WriteSettings s = plainSettings();
        s.job.imprevention = imprevention;
        s.tones.colour = colorToneTable(1.3f);
        const QString path = m_dir.filePath(QStringLiteral("grey-%1.tiff").arg(imprevention));
        PageColor bg;
        QVERIFY(writePageImage(path, path, page, s, bg, nullptr));
        const QImage img = QImage(path).convertToFormat(QImage::Format_Grayscale8);
        for (int i = 0; i < 256; ++i)
            QCOMPARE(int(img.constScanLine(0)[i]), imprevention ? s.tones.colour[i] : i);
    }

    // Background removal: a pixel is background when each channel lies less than
    // sensitivity x 15 + 30 from the measured background; one at the limit stays.
    void backgroundBoundary_data()
    {
        QTest::addColumn<int>("sensitivity");
        QTest::addColumn<int>("fill");
        QTest::addColumn<int>("difference");
        QTest::addColumn<bool>("replaced");
        for (int sens : { 0, 2, 4 })
            for (int fill : { 0, 1 }) {
                const int t = sens * 15 + 30;
                QTest::addRow("sensitivity %d fill %d, %d below", sens, fill, t - 1) << sens << fill << t - 1 << true;
                QTest::addRow("sensitivity %d fill %d, %d at the limit", sens, fill, t) << sens << fill << t << false;
            }
    }

    void backgroundBoundary()
    {
        QFETCH(int, sensitivity);
        QFETCH(int, fill);
        QFETCH(int, difference);
        QFETCH(bool, replaced);
        QCOMPARE(backgroundTolerance(sensitivity), sensitivity * 15 + 30);

        // A uniform background of 120; the probe pixel is lighter in green only, so
        // that sampling it can only raise the mean by a fraction, which the
        // integer mean drops.
        const int bg = 120, w = 100, h = 100;
        std::vector<unsigned char> bytes(static_cast<size_t>(w) * h * 3, bg);
        const int px = 37, py = 61;
        bytes[(static_cast<size_t>(py) * w + px) * 3 + 1] = static_cast<unsigned char>(bg + difference);
        PageImage page{ bytes.data(), qsizetype(bytes.size()), w * 3, w, h, 24 };
        WriteSettings s = plainSettings();
        s.job.backgroundProcessing = 1;
        s.job.backgroundSensitivity = sensitivity;
        s.job.backgroundFill = fill;
        PageColor measured;
        const QString path = m_dir.filePath(QStringLiteral("bg.bmp"));
        QVERIFY(writePageImage(path, path, page, s, measured, nullptr));
        QCOMPARE(measured.red, bg);
        QCOMPARE(measured.green, bg);
        QCOMPARE(measured.blue, bg);

        const QImage img(path);
        const ToneTable &t = s.tones.colour;
        const QRgb fillColour = fill ? qRgb(t[bg], t[bg], t[bg]) : qRgb(255, 255, 255);
        QCOMPARE(img.pixel(px, py), replaced ? fillColour : qRgb(t[bg], t[bg + difference], t[bg]));
        QCOMPARE(img.pixel(0, 0), fillColour);
    }

    // Without background removal a colour page still goes through the tone table.
    void colourThroughToneTable()
    {
        std::vector<unsigned char> bytes = { 10, 100, 200, 250, 50, 128 };
        PageImage page{ bytes.data(), 6, 6, 2, 1, 24 };
        WriteSettings s = plainSettings();
        s.tones.colour = colorToneTable(1.3f);
        PageColor bg;
        const QString path = m_dir.filePath(QStringLiteral("tone.bmp"));
        QVERIFY(writePageImage(path, path, page, s, bg, nullptr));
        const QImage img(path);
        const ToneTable &t = s.tones.colour;
        QCOMPARE(img.pixel(0, 0), qRgb(t[10], t[100], t[200]));
        QCOMPARE(img.pixel(1, 0), qRgb(t[250], t[50], t[128]));
    }

    // A table that changes nothing, one that changes a single value, and the
    // page tone table: every pixel comes out as table[value], colour and grey.
    void tableApplied_data()
    {
        QTest::addColumn<int>("bpp");
        QTest::addColumn<int>("table");   // 0 identity, 1 identity but 200 -> 201, 2 tone table
        for (int bpp : { 8, 24 })
            for (int table : { 0, 1, 2 })
                QTest::addRow("%d-bit table %d", bpp, table) << bpp << table;
    }

    void tableApplied()
    {
        QFETCH(int, bpp);
        QFETCH(int, table);
        const int channels = bpp / 8;
        std::vector<unsigned char> bytes(256 * 3 * 2);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 7 % 256);
        const int width = 256 * 3 / channels;
        PageImage page{ bytes.data(), qsizetype(bytes.size()), 256 * 3, width, 2, bpp };
        WriteSettings s = plainSettings();
        s.job.imprevention = true;   // grey pages through the table too
        for (int i = 0; i < 256; ++i)
            s.tones.colour[i] = i;
        if (table == 1)
            s.tones.colour[200] = 201;
        else if (table == 2)
            s.tones.colour = colorToneTable(1.0f);
        PageColor bg;
        const QString path = m_dir.filePath(QStringLiteral("table-%1-%2.bmp").arg(bpp).arg(table));
        QVERIFY(writePageImage(path, path, page, s, bg, nullptr));
        const QImage img(path);
        QCOMPARE(img.size(), QSize(width, 2));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned char *px = bytes.data() + y * 256 * 3 + x * channels;
                const QRgb expected = bpp == 8 ? qRgb(s.tones.colour[px[0]], s.tones.colour[px[0]], s.tones.colour[px[0]])
                                               : qRgb(s.tones.colour[px[0]], s.tones.colour[px[1]], s.tones.colour[px[2]]);
                QCOMPARE(img.pixel(x, y), expected);
            }
    }

    // Pages large enough to be converted in bands on several threads: every
    // pixel in its place and through the table, with and without background
    // removal (checked against the background the writer measured).
    void largePage_data()
    {
        QTest::addColumn<int>("bpp");
        QTest::addColumn<bool>("removal");
        QTest::addColumn<bool>("tone");
        QTest::newRow("colour") << 24 << false << true;
        QTest::newRow("colour, background removed") << 24 << true << true;
        QTest::newRow("grey through the table") << 8 << false << true;
        QTest::newRow("grey as scanned") << 8 << false << false;
        QTest::newRow("line-art turned") << 1 << false << false;
        QTest::newRow("line-art upright, own writer") << 1 << false << false;
    }

    void largePage()
    {
        QFETCH(int, bpp);
        QFETCH(bool, removal);
        QFETCH(bool, tone);
        // About 9 MB of pixels, odd sizes, and lines padded by 5 bytes.
        const int width = bpp == 24 ? 1601 : (bpp == 8 ? 3001 : 9001);
        const int height = bpp == 1 ? 7003 : 1999;
        const int used = (width * bpp + 7) / 8;
        const int bpl = used + 5;
        std::vector<unsigned char> bytes(static_cast<size_t>(bpl) * height, 0xAA);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < used; ++x) {
                // Mostly a light background, with darker stripes that depend on the row.
                const int v = (x + y) % 97 < 60 ? 200 + (x % 3) : (x * 5 + y * 11) % 256;
                bytes[static_cast<size_t>(y) * bpl + x] = static_cast<unsigned char>(v);
            }
        PageImage page{ bytes.data(), qsizetype(bytes.size()), bpl, width, height, bpp };
        const bool turned = QByteArray(QTest::currentDataTag()).contains("turned");
        WriteSettings s = plainSettings(turned ? -90 : 0);
        s.job.imprevention = tone;
        s.tones.colour = colorToneTable(1.3f);
        s.job.backgroundProcessing = removal ? 1 : 0;
        s.job.backgroundSensitivity = 2;
        PageColor measured;
        const QString path = m_dir.filePath(QStringLiteral("large-%1.bmp").arg(QTest::currentDataTag()));
        QVERIFY(writePageImage(path, path, page, s, measured, nullptr));
        auto bit = [&](int x, int y) {
            return (bytes[static_cast<size_t>(y) * bpl + x / 8] >> (7 - x % 8)) & 1;
        };
        if (bpp == 1) {
            // Too large for QImage's allocation limit: the BMP is read here, its
            // black taken from its palette. Turned clockwise, page pixel (x, y)
            // lands at (height - 1 - y, x); the file's rows go bottom-up.
            const int fileWidth = turned ? height : width, fileHeight = turned ? width : height;
            const QByteArray b = vtest::readFile(path);
            QCOMPARE(int(le32(b, 18)), fileWidth);
            QCOMPARE(int(le32(b, 22)), fileHeight);
            QCOMPARE(int(quint8(b[28])), 1);
            const int black = qGray(quint8(b[56]), quint8(b[55]), quint8(b[54])) < 128 ? 0 : 1;
            const qint64 stride = (qint64(fileWidth) + 31) / 32 * 4;
            const qint64 offset = le32(b, 10);
            QCOMPARE(qint64(b.size()), offset + stride * fileHeight);
            for (int y = 0; y < height; y += 7)
                for (int x = 0; x < width; x += 3) {
                    const int col = turned ? height - 1 - y : x;
                    const qint64 fileRow = turned ? width - 1 - x : height - 1 - y;
                    const int index = (quint8(b[offset + fileRow * stride + col / 8]) >> (7 - col % 8)) & 1;
                    if ((index == black) != (bit(x, y) == 1))
                        QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
                }
            return;
        }
        const QImage img(path);
        QVERIFY(!img.isNull());
        const int t = backgroundTolerance(s.job.backgroundSensitivity);
        QCOMPARE(img.size(), QSize(width, height));
        qint64 replaced = 0;
        for (int y = 0; y < height; ++y) {
            const unsigned char *line = bytes.data() + static_cast<size_t>(y) * bpl;
            for (int x = 0; x < width; ++x) {
                QRgb expected;
                if (bpp == 8) {
                    const int g = tone ? s.tones.colour[line[x]] : line[x];
                    expected = qRgb(g, g, g);
                } else {
                    const int r = line[3 * x], g = line[3 * x + 1], b = line[3 * x + 2];
                    const bool background = removal && std::abs(measured.red - r) < t
                        && std::abs(measured.green - g) < t && std::abs(measured.blue - b) < t;
                    replaced += background;
                    expected = background ? qRgb(s.tones.colour[255], s.tones.colour[255], s.tones.colour[255])
                                          : qRgb(s.tones.colour[r], s.tones.colour[g], s.tones.colour[b]);
                }
                if (img.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
        // Removal, when asked for, took some pixels and left others.
        QCOMPARE(replaced > 0, removal);
        QVERIFY(replaced < qint64(width) * height);
    }

    // A bitmap kept from earlier pages: the file is byte for byte the one
    // written without it, also after a page of other content or of another size.
    void bitmapCache_data() { addFormatRows(); }

    void bitmapCache()
    {
        QFETCH(int, bpp);
        QFETCH(QString, ext);
        QFETCH(int, rotate);
        PageBitmapCache cache;
        QVERIFY(!cache.holdsBitmap());
        WriteSettings s = plainSettings(rotate);
        s.job.imprevention = true;
        s.tones.colour = colorToneTable(1.3f);
        PageColor bg;

        // An earlier page of the same size, its pixels and padding the opposite.
        Fixture earlier = markedPage(bpp);
        for (unsigned char &b : earlier.bytes)
            b = static_cast<unsigned char>(~b);
        const QString scrap = m_dir.filePath(QStringLiteral("scrap.") + ext);
        QVERIFY(writePageImage(scrap, scrap, earlier.page, s, bg, nullptr, &cache));

        Fixture f = markedPage(bpp);
        const QString plain = m_dir.filePath(QStringLiteral("plain.") + ext);
        const QString cached = m_dir.filePath(QStringLiteral("cached.") + ext);
        QVERIFY(writePageImage(plain, plain, f.page, s, bg, nullptr));
        QVERIFY(writePageImage(cached, cached, f.page, s, bg, nullptr, &cache));
        QCOMPARE(vtest::readFile(cached), vtest::readFile(plain));
        // The own line-art BMP writer and upright grey and colour JPEG pages,
        // encoded from the scanner's lines, do without a bitmap.
        const bool fromLines = rotate == 0
            && ((bpp == 1 && ext == QLatin1String("bmp")) || (bpp != 1 && ext == QLatin1String("jpg")));
        QCOMPARE(cache.holdsBitmap(), !fromLines);

        // A page of another size, then the first size again.
        std::vector<unsigned char> wide(static_cast<size_t>(40) * 3 * 7, 0x80);
        PageImage other{ wide.data(), qsizetype(wide.size()), 40 * 3, 40 * 24 / bpp, 7, bpp };
        const QString otherPlain = m_dir.filePath(QStringLiteral("other-plain.") + ext);
        const QString otherCached = m_dir.filePath(QStringLiteral("other-cached.") + ext);
        QVERIFY(writePageImage(otherPlain, otherPlain, other, s, bg, nullptr));
        QVERIFY(writePageImage(otherCached, otherCached, other, s, bg, nullptr, &cache));
        QCOMPARE(vtest::readFile(otherCached), vtest::readFile(otherPlain));
        QVERIFY(writePageImage(cached, cached, f.page, s, bg, nullptr, &cache));
        QCOMPARE(vtest::readFile(cached), vtest::readFile(plain));

        cache.clear();
        QVERIFY(!cache.holdsBitmap());
        QVERIFY(writePageImage(cached, cached, f.page, s, bg, nullptr, &cache));
        QCOMPARE(vtest::readFile(cached), vtest::readFile(plain));
    }

    void frames_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("bytesPerLine");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("bpp");      // 0: refused
        QTest::addColumn<int>("rows");

        QTest::newRow("line-art 13 px") << int(SANE_FRAME_GRAY) << 1 << 13 << 2 << 4 << 8 << 1 << 4;
        QTest::newRow("grey") << int(SANE_FRAME_GRAY) << 8 << 5 << 8 << 3 << 24 << 8 << 3;
        QTest::newRow("colour") << int(SANE_FRAME_RGB) << 8 << 5 << 15 << 3 << 45 << 24 << 3;
        QTest::newRow("short frame keeps whole lines") << int(SANE_FRAME_RGB) << 8 << 5 << 15 << 3 << 37 << 24 << 2;
        QTest::newRow("unknown length") << int(SANE_FRAME_GRAY) << 8 << 5 << 5 << -1 << 26 << 8 << 5;
        QTest::newRow("16-bit grey refused") << int(SANE_FRAME_GRAY) << 16 << 5 << 10 << 3 << 30 << 0 << 0;
        QTest::newRow("16-bit colour refused") << int(SANE_FRAME_RGB) << 16 << 5 << 30 << 3 << 90 << 0 << 0;
        QTest::newRow("red channel refused") << int(SANE_FRAME_RED) << 8 << 5 << 5 << 3 << 15 << 0 << 0;
        QTest::newRow("green channel refused") << int(SANE_FRAME_GREEN) << 8 << 5 << 5 << 3 << 15 << 0 << 0;
        QTest::newRow("blue channel refused") << int(SANE_FRAME_BLUE) << 8 << 5 << 5 << 3 << 15 << 0 << 0;
        QTest::newRow("1-bit colour refused") << int(SANE_FRAME_RGB) << 1 << 8 << 3 << 3 << 9 << 0 << 0;
        QTest::newRow("line shorter than its pixels") << int(SANE_FRAME_RGB) << 8 << 5 << 14 << 3 << 42 << 0 << 0;
        QTest::newRow("no whole line") << int(SANE_FRAME_GRAY) << 8 << 5 << 5 << 3 << 4 << 0 << 0;
    }

    void frames()
    {
        QFETCH(int, format);
        QFETCH(int, depth);
        QFETCH(int, pixels);
        QFETCH(int, bytesPerLine);
        QFETCH(int, lines);
        QFETCH(int, total);
        QFETCH(int, bpp);
        QFETCH(int, rows);
        SANE_Parameters p{};
        p.format = static_cast<SANE_Frame>(format);
        p.last_frame = SANE_TRUE;
        p.depth = depth;
        p.pixels_per_line = pixels;
        p.bytes_per_line = bytesPerLine;
        p.lines = lines;
        // Exactly `total` bytes, so that ASan sees any read past them.
        std::vector<unsigned char> bytes(static_cast<size_t>(total), 0x55);
        PageImage page;
        QString error;
        const bool ok = pageImageFromFrame(p, bytes.data(), total, &page, &error);
        QCOMPARE(ok, bpp != 0);
        if (!ok) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QCOMPARE(page.bpp, bpp);
        QCOMPARE(page.height, rows);
        QCOMPARE(page.width, pixels);
        const QString path = m_dir.filePath(QStringLiteral("frame.tiff"));
        PageColor bg;
        QVERIFY(writePageImage(path, path, page, plainSettings(-90), bg, &error));
        QCOMPARE(QImage(path).size(), QSize(rows, pixels));
    }

    void failures()
    {
        Fixture f = markedPage(24);
        PageColor bg;
        QString error;
        // A file where the folder should be.
        const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
        QVERIFY(vtest::writeFile(blocker, "x"));
        QVERIFY(!writePageImage(blocker + "/p.jpg", QStringLiteral("p.jpg"), f.page, plainSettings(), bg, &error));
        QVERIFY(!error.isEmpty());
        error.clear();
        Fixture lineArt = markedPage(1);
        QCOMPARE(SaveImageFileAsBMP(blocker + "/p.bmp", lineArt.page, 0), -1);
        QVERIFY(!writePageImage(blocker + "/p.bmp", QStringLiteral("p.bmp"), lineArt.page, plainSettings(), bg, &error));
        QVERIFY(!error.isEmpty());
        // A buffer shorter than the page it claims to hold is refused, not read.
        PageImage shortPage = f.page;
        shortPage.size = qsizetype(shortPage.bytesPerLine) * (kHeight - 1) + kWidth * 3 - 1;
        error.clear();
        QVERIFY(!writePageImage(m_dir.filePath("short.bmp"), QStringLiteral("short.bmp"), shortPage, plainSettings(), bg, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!writePageImage(m_dir.filePath("x.nosuchformat"), QStringLiteral("x.nosuchformat"), f.page,
                                plainSettings(), bg, &error));
    }

    // A full disk: whatever writes the file (FreeImage or the own BMP writer),
    // the page is not passed for written and the message keeps the system's reason.
    void fullDiskKeepsTheReason_data()
    {
        QTest::addColumn<int>("bpp");
        QTest::addColumn<QString>("ext");
        QTest::newRow("colour jpg") << 24 << "jpg";
        QTest::newRow("grey tiff") << 8 << "tiff";
        QTest::newRow("colour bmp") << 24 << "bmp";
        QTest::newRow("line-art bmp, own writer") << 1 << "bmp";
    }

    void fullDiskKeepsTheReason()
    {
        QFETCH(int, bpp);
        QFETCH(QString, ext);
        if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
            QSKIP("no writable /dev/full here");
        Fixture f = markedPage(bpp);
        PageColor bg;
        QString error;
        QVERIFY(!writePageImage(QStringLiteral("/dev/full"), QStringLiteral("page.") + ext, f.page, plainSettings(), bg,
                                &error));
        QVERIFY2(error.contains(QString::fromLocal8Bit(strerror(ENOSPC))), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("/dev/full")), qPrintable(error));
    }

    void pnm()
    {
        const unsigned char px[6] = { 1, 2, 3, 4, 5, 6 };
        const QString p5 = m_dir.filePath(QStringLiteral("g.pgm"));
        QCOMPARE(SaveImageFileAsPnm(p5, 3, 2, 8, px, 6), SANE_STATUS_GOOD);
        QCOMPARE(vtest::readFile(p5), QByteArray("P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06", 17));
        const QString p6 = m_dir.filePath(QStringLiteral("c.ppm"));
        QCOMPARE(SaveImageFileAsPnm(p6, 1, 2, 24, px, 6), SANE_STATUS_GOOD);
        QCOMPARE(QImage(p6).pixel(0, 1), qRgb(4, 5, 6));
        const QString p16 = m_dir.filePath(QStringLiteral("16.pnm"));
        QCOMPARE(SaveImageFileAsPnm(p16, 3, 2, 16, px, 6), SANE_STATUS_UNSUPPORTED);
        QVERIFY(QFile::exists(p16));
        QCOMPARE(QFileInfo(p16).size(), 0);
        QCOMPARE(SaveImageFileAsPnm(m_dir.filePath("none/x.pnm"), 3, 2, 8, px, 6), SANE_STATUS_ACCESS_DENIED);
    }

    // The program's JPEG encoder writes the blocks FreeImage's would, in
    // bands: decoded, the file gives exactly the pixels of FreeImage's own
    // encode of the same bitmap, with the same flags, for every sampling,
    // quality and a height that is not a whole number of bands or MCUs.
    void jpegInBandsDecodesAsFreeImages_data()
    {
        QTest::addColumn<int>("bpp");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("flags");
        QTest::newRow("colour 4:2:0, good") << 24 << 301 << 1000 << int(JPEG_QUALITYGOOD);
        QTest::newRow("colour, superb") << 24 << 640 << 777 << int(JPEG_QUALITYSUPERB);
        QTest::newRow("colour, bad") << 24 << 257 << 333 << int(JPEG_QUALITYBAD);
        QTest::newRow("colour 4:4:4") << 24 << 129 << 500 << int(JPEG_QUALITYNORMAL | JPEG_SUBSAMPLING_444);
        QTest::newRow("colour 4:2:2") << 24 << 200 << 401 << int(JPEG_QUALITYAVERAGE | JPEG_SUBSAMPLING_422);
        QTest::newRow("colour 4:1:1") << 24 << 333 << 300 << int(JPEG_QUALITYGOOD | JPEG_SUBSAMPLING_411);
        QTest::newRow("colour, quality 90") << 24 << 100 << 260 << 90;
        QTest::newRow("grey") << 8 << 517 << 999 << int(JPEG_QUALITYGOOD);
        QTest::newRow("grey, one band") << 8 << 40 << 30 << int(JPEG_QUALITYSUPERB);
    }

    void jpegInBandsDecodesAsFreeImages()
    {
        QFETCH(int, bpp);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, flags);
        const Dib page(FreeImage_Allocate(width, height, bpp));
        QVERIFY(page);
        if (bpp == 8) {
            RGBQUAD *pal = FreeImage_GetPalette(page.get());
            for (int i = 0; i < 256; ++i)
                pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = BYTE(i);
        }
        // Strokes and noise, different in every channel and row, so that a
        // band out of place or a channel swapped shows.
        quint32 seed = 12345;
        for (int y = 0; y < height; ++y) {
            BYTE *line = FreeImage_GetScanLine(page.get(), y);
            for (unsigned x = 0; x < FreeImage_GetLine(page.get()); ++x) {
                seed = seed * 1103515245u + 12345u;
                line[x] = BYTE(((x * 7 + unsigned(y) * 3) & 0xff) ^ ((seed >> 16) & 0x1f));
            }
        }
        FreeImage_SetDotsPerMeterX(page.get(), 7874);
        FreeImage_SetDotsPerMeterY(page.get(), 11811);

        const QString ours = m_dir.filePath(QStringLiteral("bands.jpg"));
        QString reason;
        QVERIFY2(saveBitmapFile(page.get(), FIF_JPEG, ours, flags, &reason), qPrintable(reason));
        QVERIFY2(decodesAsFreeImagesEncode(page.get(), flags, ours, &reason), qPrintable(reason));

        // The resolution is in the header, and a page of several bands says
        // where they restart; an independent reader takes the file.
        const QByteArray bytes = vtest::readFile(ours);
        const bool banded = jpegBandRows(width, height, 16) < height;
        QCOMPARE(bytes.contains(QByteArray("\xff\xdd", 2)), banded);
        const QImage reread(ours);
        QCOMPARE(reread.size(), QSize(width, height));
        QCOMPARE(reread.dotsPerMeterX(), 7874);
        QCOMPARE(reread.dotsPerMeterY(), 11811);
    }

    // An upright JPEG page is encoded from the scanner's lines through the
    // tone table and background removal: the same pixels as the page's
    // bitmap (filled as for any other format) encoded by FreeImage.
    void jpegFromLinesAsFromTheBitmap_data()
    {
        QTest::addColumn<int>("bpp");
        QTest::addColumn<bool>("tone");
        QTest::addColumn<bool>("removal");
        QTest::newRow("colour as scanned") << 24 << false << false;
        QTest::newRow("colour through a tone table") << 24 << true << false;
        QTest::newRow("colour, background removed") << 24 << true << true;
        QTest::newRow("grey as scanned") << 8 << false << false;
        QTest::newRow("grey through a tone table") << 8 << true << false;
    }

    void jpegFromLinesAsFromTheBitmap()
    {
        QFETCH(int, bpp);
        QFETCH(bool, tone);
        QFETCH(bool, removal);
        const int width = 211, height = 300, bpl = width * bpp / 8 + 5;
        std::vector<unsigned char> bytes(static_cast<size_t>(bpl) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < bpl; ++x)
                bytes[size_t(y) * bpl + x] = (x / 40 + y / 50) % 3 == 0 ? 250 : BYTE((x * 5 + y * 11) & 0xff);
        const PageImage page{ bytes.data(), qsizetype(bytes.size()), bpl, width, height, bpp };
        WriteSettings s = plainSettings(0, 200);
        s.job.imageQuality = 2;
        s.job.imprevention = tone;
        if (tone)
            s.tones.colour = colorToneTable(1.6f);
        s.job.backgroundProcessing = removal ? 1 : 0;
        s.job.backgroundSensitivity = 2;

        PageColor bg;
        const QString fromLines = m_dir.filePath(QStringLiteral("lines.jpg"));
        QString error;
        QVERIFY2(writePageImage(fromLines, fromLines, page, s, bg, &error), qPrintable(error));
        // The same page through its bitmap: written as BMP (lossless), then
        // encoded by FreeImage itself with the job's flags.
        PageColor bg2;
        const QString viaBitmap = m_dir.filePath(QStringLiteral("bitmap.bmp"));
        QVERIFY2(writePageImage(viaBitmap, viaBitmap, page, s, bg2, &error), qPrintable(error));
        const Dib bitmap(FreeImage_Load(FIF_BMP, QFile::encodeName(viaBitmap).constData(), 0));
        QVERIFY(bitmap);
        QVERIFY2(decodesAsFreeImagesEncode(bitmap.get(), s.job.jpegFlags(), fromLines, &error), qPrintable(error));
        QCOMPARE(QImage(fromLines).dotsPerMeterX(), dotsPerMeter(200));
    }

    // A band whose encode fails after libjpeg has written most of it (as when
    // libjpeg's memory runs out) fails the page with libjpeg's reason: no
    // file, nothing freed twice or kept, whichever band it is and whichever
    // way the page reaches the encoder. The next page is written as usual.
    void jpegBandFailureFailsThePage_data()
    {
        QTest::addColumn<int>("rotate");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("band");   // the band that fails, in the order they end
        QTest::newRow("upright, first band to end") << 0 << 600 << 700 << 0;
        QTest::newRow("upright, third band to end") << 0 << 600 << 700 << 2;
        QTest::newRow("upright page of one band") << 0 << 300 << 40 << 0;
        QTest::newRow("turned, first band to end") << -90 << 700 << 600 << 0;
    }

    void jpegBandFailureFailsThePage()
    {
        QFETCH(int, rotate);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, band);
        const Fixture f = noisyPage(width, height);
        const WriteSettings s = plainSettings(rotate);
        const QString path = m_dir.filePath(QStringLiteral("band-fails.jpg"));
        QFile::remove(path);
        PageColor bg;
        QString error;
        bandEndFault.set(band);
        const bool written = writePageImage(path, path, f.page, s, bg, &error);
        bandEndFault.clear();
        QVERIFY(bandEndFault.hit());
        QVERIFY(!written);
        QCOMPARE(error, QStringLiteral("无法写入 %1：图像编码失败：Insufficient memory (case 4)").arg(path));
        QVERIFY(!QFile::exists(path));

        error.clear();
        QVERIFY2(writePageImage(path, path, f.page, s, bg, &error), qPrintable(error));
        QCOMPARE(QImage(path).size(), rotate == 0 ? QSize(width, height) : QSize(height, width));
    }

    // Memory running out at any of the encoder's allocations, each in turn (a
    // band's line, its file as it starts and grows, the bands, the page),
    // fails the page with the system's reason and writes nothing; nothing
    // leaves the pool's tasks or the writer. Past the last of them the page is
    // written.
    void jpegOutOfMemoryFailsThePage_data()
    {
        QTest::addColumn<int>("rotate");
        QTest::newRow("upright, from the scanner's lines") << 0;
        QTest::newRow("turned, from the page's bitmap") << -90;
    }

    void jpegOutOfMemoryFailsThePage()
    {
        QFETCH(int, rotate);
        // The file's lines are 1500 pixels, 4500 bytes: larger than any
        // allocation the seam spares.
        const QSize file(1500, 400);
        const Fixture f = rotate == 0 ? noisyPage(file.width(), file.height())
                                      : noisyPage(file.height(), file.width());
        const WriteSettings s = plainSettings(rotate);
        const QString path = m_dir.filePath(QStringLiteral("no-memory.jpg"));
        const QString noMemory = QStringLiteral("无法写入 %1：图像编码失败：%2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(ENOMEM)));
        long failed = 0;
        for (long skip = 0;; ++skip) {
            QFile::remove(path);
            PageColor bg;
            QString error;
            allocationFault.set(skip);
            const bool written = writePageImage(path, path, f.page, s, bg, &error);
            allocationFault.clear();
            if (!allocationFault.hit()) {
                QVERIFY2(written, qPrintable(error));
                QCOMPARE(QImage(path).size(), file);
                break;
            }
            ++failed;
            QVERIFY2(!written, qPrintable(QStringLiteral("allocation %1 failed, the page was written").arg(skip)));
            QCOMPARE(error, noMemory);
            QVERIFY(!QFile::exists(path));
            QVERIFY(skip < 10000);
        }
        // A line and a file for every band, growing, and the page.
        QVERIFY2(failed > 10, qPrintable(QString::number(failed)));
    }

    // A page past libjpeg's limit on a side (65500 pixels), upright or turned
    // into it, is refused in libjpeg's words and no file is written: each band
    // alone is short enough for libjpeg, the page is not. A page at the limit
    // is written and decodes whole. The pages are narrow, 16 pixels.
    void jpegSideLimit_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("rotate");
        for (int rotate : { 0, -90 })
            for (int side : { 65500, 65501, 65535 })
                QTest::addRow("%s, %d pixels", rotate == 0 ? "upright" : "turned", side) << side << rotate;
    }

    void jpegSideLimit()
    {
        QFETCH(int, side);
        QFETCH(int, rotate);
        constexpr int kNarrow = 16;
        constexpr int kDark = 32;
        // The file's last 32 rows are dark, so that a file cut short shows.
        // Turned clockwise, the scanned page's last columns become them.
        const int width = rotate == 0 ? kNarrow : side;
        const int height = rotate == 0 ? side : kNarrow;
        std::vector<unsigned char> bytes(size_t(width) * size_t(height) * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool dark = rotate == 0 ? y >= side - kDark : x >= side - kDark;
                std::memset(bytes.data() + (size_t(y) * size_t(width) + size_t(x)) * 3, dark ? 0 : 255, 3);
            }
        const PageImage page{ bytes.data(), qsizetype(bytes.size()), width * 3, width, height, 24 };
        const QString path = m_dir.filePath(QStringLiteral("side-%1-%2.jpg").arg(side).arg(-rotate));
        PageColor bg;
        QString error;
        const bool written = writePageImage(path, path, page, plainSettings(rotate), bg, &error);
        if (side > 65500) {
            QVERIFY(!written);
            QCOMPARE(error, QStringLiteral("无法写入 %1：图像编码失败：Maximum supported image dimension is 65500 pixels")
                                .arg(path));
            QVERIFY(!QFile::exists(path));
            return;
        }
        QVERIFY2(written, qPrintable(error));
        const QImage img(path);
        QCOMPARE(img.size(), QSize(kNarrow, side));
        QVERIFY(qGray(img.pixel(kNarrow / 2, 0)) > 195);
        QVERIFY(qGray(img.pixel(kNarrow / 2, side - kDark - 8)) > 195);
        QVERIFY(qGray(img.pixel(kNarrow / 2, side - 1)) < 60);
        QFile::remove(path);
    }

    void variantWriter()
    {
        // Grey pages: the fixed contrast table, no rotation.
        std::vector<unsigned char> bytes = { 0, 100, 128, 200, 255, 0, 100, 128, 200, 255 };
        PageImage page{ bytes.data(), 10, 5, 5, 2, 8 };
        WriteSettings s = plainSettings(-90);
        s.job.autoRemoveGray = true;
        s.tones.gray = grayContrastTable();
        PageColor bg;
        const QString path = m_dir.filePath(QStringLiteral("variant.bmp"));
        QVERIFY(writePageImage(path, path, page, s, bg, nullptr));
        const QImage img = QImage(path).convertToFormat(QImage::Format_Grayscale8);
        QCOMPARE(img.size(), QSize(5, 2));
        const int expected[5] = { 0, 88, 128, 228, 255 };
        for (int x = 0; x < 5; ++x)
            QCOMPARE(int(img.constScanLine(1)[x]), expected[x]);
        // Line-art TIFF in CCITT G4.
        Fixture f = markedPage(1);
        const QString tif = m_dir.filePath(QStringLiteral("variant.tiff"));
        QVERIFY(writePageImage(tif, tif, f.page, s, bg, nullptr));
        QVERIFY(tiffTags(tif).value(QStringLiteral("Compression Scheme")).contains(QLatin1String("Group 4")));
        QCOMPARE(qGray(QImage(tif).pixel(1, 1)), 0);
    }
};

VELMORA_TEST_MAIN(TestPageImageWriter)
#include "tst_pageimagewriter.moc"
