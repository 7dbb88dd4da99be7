// Documents from page files, without threads or windows: the PDF library's
// calls and their -1 results, page sizes from pixels and resolution, JPEG pages
// copied byte for byte, 1-bit pages of either palette polarity, pages that go
// away before the writer reaches them, a cancel while the file is written; and
// the document runs on top of it, PDF and TIFF: the temporary file, the target
// policies, pages that cannot be read, a TIFF that becomes a BigTIFF only when
// its pages' data passes classic TIFF's limit (and tells how far the copy
// into it has got), the pages' memory estimates against what a page really
// takes. Read back with libqpdf, pdfinfo, pdfimages, pdftoppm, tiffinfo,
// libtiff and Qt's TIFF reader.

#include "harness.h"
#include "documentcheck.h"
#include "editfixtures.h"

#include "documentwriter.h"
#include "orderedpool.h"
#include "pageedit.h"
#include "pageraster.h"
#include "pdflib.h"
#include "tiffpages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QSemaphore>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <tiffio.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::string bytes(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Lays each file out on a page of its own, as the document runs do.
int placeAll(PDFlib &p, const QStringList &files, const std::string &options = std::string())
{
    int placed = 0;
    for (const QString &file : files) {
        const int image = p.load_image("auto", bytes(file), options);
        if (image == -1)
            continue;
        p.begin_page_ext(10, 10, "");
        p.fit_image(image, 0, 0, "adjustpage");
        p.close_image(image);
        p.end_page_ext("");
        ++placed;
    }
    return placed;
}

// One document run of either format, without progress.
DocumentResult runDocument(bool pdf, const QList<DocumentPage> &pages, const QString &target, TargetPolicy policy)
{
    return pdf ? writePdfDocument(pages, target, policy, DocumentHooks())
               : writeTiffDocument(pages, target, policy, DocumentHooks());
}

// A page with detail in every pixel, as a scan has: gradients under a grain
// that differs from pixel to pixel. A JPEG of it decodes differently with a
// fast approximate transform than with the exact one.
QRgb grainy(int x, int y)
{
    const unsigned h = (unsigned(x) * 2654435761u) ^ (unsigned(y) * 2246822519u);
    const int grain = int((h >> 11) % 61) - 30;
    return qRgb(qBound(0, x / 4 + grain, 255), qBound(0, y / 7 + grain, 255), qBound(0, 128 + grain * 2, 255));
}

// Five bands of 20 rows, each made so that one of PNG's five row filters
// predicts it best: sparse dots on black (none), a row repeated (up), steps
// across with jumps down (sub), each pixel the mean of its left and upper
// neighbours (average), and steps of 0 and 2 across with a slope down
// (Paeth). 201 pixels wide, 100 rows; colour pages add 10 and 20 to green and
// blue outside the dots.
QRgb filterBands(int x, int y)
{
    static const std::vector<int> values = []() {
        const int w = 201;
        std::vector<int> v(size_t(w) * 100, 0);
        auto at = [&](int px, int py) -> int & { return v[size_t(py) * w + size_t(px)]; };
        for (int py = 0; py < 100; ++py) {
            for (int px = 0; px < w; ++px) {
                int &f = at(px, py);
                if (py < 20)
                    f = (px * 7 + py * 13) % 37 == 0 ? 200 : 0;
                else if (py < 40)
                    f = int(((unsigned(px) * 2654435761u) >> 7) % 200);
                else if (py < 60)
                    f = px / 2 + (py % 2) * 120;
                else if (py < 80)
                    f = ((px > 0 ? at(px - 1, py) : 0) + at(px, py - 1)) >> 1;
                else
                    f = (px / 2) * 2 + (py - 80);
            }
        }
        return v;
    }();
    const int v = values[size_t(y) * 201 + size_t(x)];
    return y < 20 ? qRgb(v, v, v) : qRgb(v, v + 10, v + 20);
}

// Text as a black-and-white scan at 300 dpi shows it from afar: lines of
// words, each a bar of its own length, and a block at the top.
QImage textPage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int line = 0, y = 300; y + 42 < h; ++line, y += (line % 6 == 5) ? 120 : 78) {
        for (int x = 60, word = 0; x < w - 120; ++word) {
            const int length = 36 + int(((unsigned(line) * 40503u + unsigned(word)) * 2654435761u >> 11) % 180);
            painter.fillRect(x, y, qMin(length, w - 120 - x), 42, Qt::black);
            x += length + 30;
        }
    }
    painter.fillRect(60, 60, 200, 200, Qt::black);
    return image;
}

bool savePage(const QString &path, FREE_IMAGE_FORMAT format, editfx::Depth depth, int w, int h,
              const std::function<QRgb(int, int)> &colourOf, int flags = 0, int dpi = 150)
{
    Dib dib = editfx::makeBitmap(depth, w, h, colourOf);
    if (!dib)
        return false;
    pageedit::setResolution(dib.get(), dpi);
    return FreeImage_Save(format, dib.get(), QFile::encodeName(path).constData(), flags);
}

// A colour JPEG as libjpeg writes it with a restart marker after every row
// of blocks, as some scanners and cameras do.
QByteArray jpegWithRestartMarkers(int w, int h)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    c.restart_in_rows = 1;
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QRgb px = grainy(x, y);
            row[size_t(x) * 3] = uchar(qRed(px));
            row[size_t(x) * 3 + 1] = uchar(qGreen(px));
            row[size_t(x) * 3 + 2] = uchar(qBlue(px));
        }
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// What the process writes to its standard error while `run` runs.
QByteArray stderrOf(const std::function<void()> &run)
{
    QTemporaryFile capture;
    if (!capture.open())
        return QByteArray("cannot capture stderr");
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    run();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    capture.seek(0);
    return capture.readAll();
}

// The hooks of a run, as "+i" when page i starts and "-i" when it is done.
DocumentHooks recordingHooks(QStringList *events)
{
    DocumentHooks hooks;
    hooks.pageStarted = [events](int i, const DocumentPage &) { *events << QStringLiteral("+%1").arg(i); };
    hooks.pageFinished = [events](int i, const DocumentPage &, qint64) { *events << QStringLiteral("-%1").arg(i); };
    return hooks;
}

QStringList everyPage(int n)
{
    QStringList events;
    for (int i = 0; i < n; ++i)
        events << QStringLiteral("+%1").arg(i) << QStringLiteral("-%1").arg(i);
    return events;
}

// A JPEG with restart markers whose entropy-coded data has bytes that no
// block needs: 16 zero bytes just before the restart marker in the middle of
// the page, as when a stretch of the file came twice. No marker is formed and
// the structure stays whole; empty when the bytes hold no restart marker.
QByteArray withExtraneousBytes(QByteArray jpeg)
{
    const qsizetype sos = jpeg.indexOf(QByteArray("\xff\xda", 2));
    QList<qsizetype> restarts;
    for (qsizetype at = jpeg.indexOf('\xff', sos + 2); at >= 0 && at + 1 < jpeg.size(); at = jpeg.indexOf('\xff', at + 1))
        if (quint8(jpeg[at + 1]) >= 0xd0 && quint8(jpeg[at + 1]) <= 0xd7)
            restarts << at;
    if (sos < 0 || restarts.size() < 3)
        return {};
    jpeg.insert(restarts.at(restarts.size() / 2), QByteArray(16, '\0'));
    return jpeg;
}

// libjpeg's own word on `jpeg` decoded whole: the first warning or error it
// gives, as it words it; empty when it gives none.
std::string libjpegFirstMessage(const QByteArray &jpeg)
{
    struct Messages {
        jpeg_error_mgr mgr;   // first: libjpeg hands the manager back
        std::jmp_buf stopped;
        char first[JMSG_LENGTH_MAX];
    } messages;
    messages.first[0] = '\0';
    jpeg_decompress_struct d;
    d.err = jpeg_std_error(&messages.mgr);
    messages.mgr.output_message = [](j_common_ptr c) {
        auto *m = reinterpret_cast<Messages *>(c->err);
        if (m->first[0] == '\0')
            c->err->format_message(c, m->first);
    };
    messages.mgr.error_exit = [](j_common_ptr c) {
        c->err->output_message(c);
        std::longjmp(reinterpret_cast<Messages *>(c->err)->stopped, 1);
    };
    jpeg_create_decompress(&d);
    if (setjmp(messages.stopped) == 0) {
        jpeg_mem_src(&d, reinterpret_cast<const unsigned char *>(jpeg.constData()), (unsigned long)jpeg.size());
        jpeg_read_header(&d, TRUE);
        jpeg_start_decompress(&d);
        // From libjpeg's own pool, which goes with it however it ends.
        JSAMPARRAY row = (*d.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d), JPOOL_IMAGE,
                                                d.output_width * JDIMENSION(d.output_components), 1);
        while (d.output_scanline < d.output_height)
            jpeg_read_scanlines(&d, row, 1);
        jpeg_finish_decompress(&d);
    }
    jpeg_destroy_decompress(&d);
    return messages.first;
}

// A field of /proc/self/status in bytes ("VmRSS:", "VmHWM:"), -1 when it is missing.
qint64 statusBytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).simplified().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Sets the process's peak resident size (VmHWM) back to what it holds now.
bool resetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1 && refs.flush();
}

// The sum of the pages' sizes at their compression's worst, from their headers.
quint64 worstCaseOf(const QList<DocumentPage> &pages)
{
    quint64 sum = 0;
    for (const DocumentPage &page : pages) {
        RasterInfo info;
        std::string why;
        if (readRasterHeader(bytes(page.path), &info, &why))
            sum += tiffPageWorstCase(tiffLayoutOf(info, page.resolution));
    }
    return sum;
}

} // namespace

class TestDocuments : public QObject
{
    Q_OBJECT

    QTemporaryDir *dir = nullptr;
    QString folder;

    QString path(const QString &name) const { return folder + QLatin1Char('/') + name; }

    // Four BMP pages that compress little, each known by its width and its
    // resolution: colour, grey, 1-bit and colour again. The page at
    // `unreadable` (if any) is a file that cannot be read. Empty when a page
    // could not be made.
    QList<DocumentPage> grainyPages(int unreadable = -1)
    {
        const editfx::Depth depths[] = { editfx::Depth::Rgb24, editfx::Depth::Grey8, editfx::Depth::Mono0White,
                                         editfx::Depth::Rgb24 };
        QList<DocumentPage> pages;
        for (int i = 0; i < 4; ++i) {
            const QString file = path(QStringLiteral("grainy-%1.bmp").arg(i));
            const bool made = i == unreadable ? vtest::writeFile(file, "BM but no bitmap")
                                              : savePage(file, FIF_BMP, depths[i], 301 + 10 * i, 240, grainy, 0, 100 + 50 * i);
            if (!made)
                return {};
            pages.append({ i + 1, file, 0 });
        }
        return pages;
    }

    // The size of a classic TIFF of `pages` as the writer makes it; 8 (its
    // header alone) for no pages.
    qint64 classicSizeOf(const QList<DocumentPage> &pages, const QString &name)
    {
        if (pages.isEmpty())
            return 8;
        const QString file = path(name);
        const DocumentResult r = writeTiffDocument(pages, file, TargetPolicy::Replace, DocumentHooks());
        if (r.outcome != DocumentResult::Outcome::Written || !vtest::readFile(file).startsWith(QByteArray("II*\0", 4)))
            return -1;
        return QFileInfo(file).size();
    }

    // A limit that a classic TIFF of `pages` passes at page `passing` only by
    // the size it has grown to: past the classic file of the pages before
    // that one, and past the file of that page alone, so that only the two
    // together take it beyond. A page of one strip is counted at its data and
    // 528 bytes for its directory at most: the limit leaves that much room, as
    // little as keeps the pages before within it, so that even a page of a
    // few bytes passes it. -1 when a file could not be made, or for the first
    // page, which can pass only on its own.
    qint64 limitPassedAt(const QList<DocumentPage> &pages, int passing)
    {
        if (passing < 1)
            return -1;
        const qint64 before = classicSizeOf(pages.mid(0, passing), QStringLiteral("before.tiff"));
        const qint64 alone = classicSizeOf(pages.mid(passing, 1), QStringLiteral("alone.tiff"));
        if (before <= 0 || alone <= 0)
            return -1;
        return std::max(before, alone) + 528;
    }

private slots:
    void init()
    {
        dir = new QTemporaryDir(vtest::env().home + QStringLiteral("/文档-XXXXXX"));
        QVERIFY(dir->isValid());
        folder = dir->path();
    }

    void cleanup()
    {
        delete dir;
        dir = nullptr;
    }

    void pageSize_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<double>("dpiX");
        QTest::addColumn<double>("dpiY");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::newRow("A4 at 300 dpi") << 2480 << 3507 << 300.0 << 300.0 << 595.2 << 841.68;
        QTest::newRow("A4 at 200 dpi") << 1653 << 2338 << 200.0 << 200.0 << 595.08 << 841.68;
        QTest::newRow("different resolutions across and down") << 1000 << 1000 << 100.0 << 200.0 << 720.0 << 360.0;
        QTest::newRow("0 dpi counts as 72") << 500 << 700 << 0.0 << 0.0 << 500.0 << 700.0;
        QTest::newRow("negative dpi counts as 72") << 500 << 700 << -3.0 << -3.0 << 500.0 << 700.0;
        QTest::newRow("NaN counts as 72") << 500 << 700 << std::nan("") << std::nan("") << 500.0 << 700.0;
        // 1 dpi would give 180000 pt; PDF pages end at 14400, the shape stays.
        QTest::newRow("too large, scaled down") << 2500 << 1250 << 1.0 << 1.0 << 14400.0 << 7200.0;
        // PDF pages start at 3 points a side: a smaller page is scaled up as
        // a whole, so it keeps its shape.
        QTest::newRow("narrow strip, scaled up") << 2 << 8399 << 600.0 << 600.0 << 3.0 << 12598.5;
        QTest::newRow("wide strip, scaled up") << 8399 << 2 << 600.0 << 600.0 << 12598.5 << 3.0;
        QTest::newRow("one pixel at 100 dpi") << 1 << 1 << 100.0 << 100.0 << 3.0 << 3.0;
        QTest::newRow("one pixel at 1200 dpi") << 1 << 1 << 1200.0 << 1200.0 << 3.0 << 3.0;
        QTest::newRow("small across, two resolutions") << 1 << 100 << 100.0 << 10.0 << 3.0 << 3000.0;
        QTest::newRow("three points exactly, as it is") << 3 << 100 << 72.0 << 72.0 << 3.0 << 100.0;
        // Longer than 4800 times its width: no page has that shape; the long
        // side fits the largest page and the short one the smallest.
        QTest::newRow("beyond both limits") << 1 << 65000 << 72.0 << 72.0 << 3.0 << 14400.0;
    }

    void pageSize()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(double, dpiX);
        QFETCH(double, dpiY);
        QFETCH(double, width);
        QFETCH(double, height);
        const PdfSize s = pdfImageSize(w, h, dpiX, dpiY);
        QVERIFY2(std::fabs(s.width - width) < 1e-6, qPrintable(QString::number(s.width)));
        QVERIFY2(std::fabs(s.height - height) < 1e-6, qPrintable(QString::number(s.height)));
    }

    void aPageOfTwoResolutions()
    {
        // 100 dpi across, 200 dpi down: a square of pixels is a wide page.
        QVERIFY(vtest::writeTestPage(path("two.bmp"), FIF_BMP, 1000, 1000, 24, 100));
        {
            const Dib dib(FreeImage_Load(FIF_BMP, QFile::encodeName(path("two.bmp")).constData(), 0));
            QVERIFY(dib);
            FreeImage_SetDotsPerMeterY(dib.get(), 7874);
            QVERIFY(FreeImage_Save(FIF_BMP, dib.get(), QFile::encodeName(path("two.bmp")).constData(), 0));
        }
        PDFlib p;
        QCOMPARE(p.begin_document(bytes(path("two.pdf")), ""), 1);
        QCOMPARE(placeAll(p, { path("two.bmp") }), 1);
        QCOMPARE(p.end_document(""), 1);
        QCOMPARE(vtest::pdfinfoPageSizes(path("two.pdf")), QStringList({ "720 x 360" }));
    }

    void aStripOfAPageKeepsItsShape_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("bpp");
        QTest::newRow("jpeg, colour") << int(FIF_JPEG) << 24;
        QTest::newRow("bmp, line art") << int(FIF_BMP) << 1;
    }

    void aStripOfAPageKeepsItsShape()
    {
        // A strip cut off a 600 dpi page, 2 pixels wide: 0.24 points at its
        // own size, below the smallest page PDF has.
        QFETCH(int, format);
        QFETCH(int, bpp);
        const QString page = path(format == FIF_JPEG ? "strip.jpg" : "strip.bmp");
        QVERIFY(vtest::writeTestPage(page, FREE_IMAGE_FORMAT(format), 2, 8399, bpp, 600));
        PDFlib p;
        QCOMPARE(p.begin_document(bytes(path("strip.pdf")), ""), 1);
        QCOMPARE(placeAll(p, { page }), 1);
        QCOMPARE(p.end_document(""), 1);
        QCOMPARE(vtest::pdfinfoPageSizes(path("strip.pdf")), QStringList({ "3 x 12598.5" }));
    }

    void callsThatFail()
    {
        QVERIFY(vtest::writeTestPage(path("page.jpg"), FIF_JPEG, 200, 300, 24, 100));
        QVERIFY(vtest::writeTestPage(path("page.bmp"), FIF_BMP, 200, 300, 24, 100));
        QByteArray jpeg = vtest::readFile(path("page.jpg"));
        QVERIFY(vtest::writeFile(path("cut.jpg"), jpeg.left(jpeg.size() * 2 / 3)));
        QVERIFY(vtest::writeFile(path("text.jpg"), "not an image at all"));

        {
            PDFlib p;
            QCOMPARE(p.begin_document(bytes(path("no such folder/out.pdf")), ""), -1);
            QVERIFY(!p.get_errmsg().empty());
        }
        PDFlib p;
        const QString out = path("out.pdf");
        QCOMPARE(p.begin_document(bytes(out), ""), 1);
        QCOMPARE(p.load_image("jpeg", bytes(path("missing.jpg")), ""), -1);
        QCOMPARE(p.load_image("jpeg", bytes(path("cut.jpg")), ""), -1);
        QVERIFY(QString::fromStdString(p.get_errmsg()).contains("truncated"));
        QCOMPARE(p.load_image("jpeg", bytes(path("text.jpg")), ""), -1);
        // The content decides: a BMP is no JPEG whatever it is called.
        QVERIFY(QFile::copy(path("page.bmp"), path("bmp-named.jpg")));
        QCOMPARE(p.load_image("jpeg", bytes(path("bmp-named.jpg")), ""), -1);
        QVERIFY(p.load_image("bmp", bytes(path("bmp-named.jpg")), "") >= 1);
        QVERIFY(p.load_image("auto", bytes(path("bmp-named.jpg")), "") >= 1);
        // A document without pages is no document: no file is left.
        QCOMPARE(p.end_document(""), -1);
        QVERIFY(!QFile::exists(out));

        // Placing an image that failed to load spoils the document; its file goes.
        PDFlib q;
        QCOMPARE(q.begin_document(bytes(out), ""), 1);
        QCOMPARE(placeAll(q, { path("page.jpg") }), 1);
        q.begin_page_ext(10, 10, "");
        q.fit_image(-1, 0, 0, "adjustpage");
        q.end_page_ext("");
        QCOMPARE(q.end_document(""), -1);
        QVERIFY(!QFile::exists(out));

        // A document abandoned half-way takes its file with it.
        {
            PDFlib r;
            QCOMPARE(r.begin_document(bytes(out), ""), 1);
            QCOMPARE(placeAll(r, { path("page.jpg") }), 1);
            QVERIFY(QFile::exists(out));
        }
        QVERIFY(!QFile::exists(out));
    }

    void jpegPagesCopiedByteForByte()
    {
        // Colour and grey JPEG pages, one at A4 300 dpi.
        QVERIFY(vtest::writeTestPage(path("a4.jpg"), FIF_JPEG, 2480, 3507, 24, 300, true, JPEG_QUALITYNORMAL));
        QVERIFY(vtest::writeTestPage(path("grey.jpg"), FIF_JPEG, 640, 480, 8, 150, true, JPEG_QUALITYGOOD));
        const QString out = path("copy.pdf");
        PDFlib p;
        p.set_parameter("hypertextencoding", "host");
        QCOMPARE(p.begin_document(bytes(out), ""), 1);
        QCOMPARE(placeAll(p, { path("a4.jpg"), path("grey.jpg") }), 2);
        QCOMPARE(p.end_document(""), 1);

        QString error;
        const auto pages = vtest::pdfPages(out, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(pages.size(), 2);
        QCOMPARE(pages.at(0).filter, QStringLiteral("/DCTDecode"));
        QCOMPARE(pages.at(0).colorSpace, QStringLiteral("/DeviceRGB"));
        QCOMPARE(pages.at(1).colorSpace, QStringLiteral("/DeviceGray"));
        QCOMPARE(pages.at(0).imageWidth, 2480);
        QCOMPARE(pages.at(0).imageHeight, 3507);
        QCOMPARE(pages.at(0).rawData, vtest::readFile(path("a4.jpg")));
        QCOMPARE(pages.at(1).rawData, vtest::readFile(path("grey.jpg")));
        QCOMPARE(vtest::pdfinfoPageSizes(out), QStringList({ "595.2 x 841.68", "307.2 x 230.4" }));
        QCOMPARE(vtest::pdfimagesJpegs(out),
                 QList<QByteArray>({ vtest::readFile(path("a4.jpg")), vtest::readFile(path("grey.jpg")) }));
        const QImage first = vtest::renderPdfPage(out, 1);
        QVERIFY(!first.isNull());
        QVERIFY(vtest::greyAt(first, 0.05, 0.05) < 64);
        QVERIFY(vtest::greyAt(first, 0.6, 0.6) > 192);
    }

    void bilevelPages_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("dithered");
        QTest::addColumn<QString>("filter");
        // Text and line art are far smaller in G4, a dithered picture in Flate.
        QTest::newRow("BMP, index 0 white, text") << int(FIF_BMP) << int(editfx::Depth::Mono0White) << 0 << false
                                                   << "/CCITTFaxDecode";
        QTest::newRow("BMP, index 0 black, text") << int(FIF_BMP) << int(editfx::Depth::Mono0Black) << 0 << false
                                                   << "/CCITTFaxDecode";
        QTest::newRow("TIFF G4, index 0 white, text")
            << int(FIF_TIFF) << int(editfx::Depth::Mono0White) << int(TIFF_CCITTFAX4) << false << "/CCITTFaxDecode";
        QTest::newRow("TIFF, index 0 black, text") << int(FIF_TIFF) << int(editfx::Depth::Mono0Black) << 0 << false
                                                    << "/CCITTFaxDecode";
        QTest::newRow("BMP, index 0 white, dithered") << int(FIF_BMP) << int(editfx::Depth::Mono0White) << 0 << true
                                                       << "/FlateDecode";
        QTest::newRow("TIFF, index 0 black, dithered") << int(FIF_TIFF) << int(editfx::Depth::Mono0Black) << 0 << true
                                                        << "/FlateDecode";
    }

    void bilevelPages()
    {
        QFETCH(int, format);
        QFETCH(int, depth);
        QFETCH(int, flags);
        QFETCH(bool, dithered);
        QFETCH(QString, filter);
        const QString page = path(format == FIF_BMP ? "line.bmp" : "line.tif");
        // Text across an A4 page's width at 300 dpi; the dither a grey ramp
        // of scattered dots. Rows 13 or 5 pixels past a byte: a stride fault
        // would shear the page.
        const int width = dithered ? 813 : 2477;
        const int height = dithered ? 1000 : 1200;
        const QImage text = textPage(width, height);
        auto content = [dithered, width, &text](int x, int y) {
            if (dithered) {
                const unsigned h = (unsigned(x) * 2654435761u) ^ (unsigned(y) * 2246822519u);
                return int((h >> 9) % unsigned(width)) < x ? editfx::kBlack : editfx::kWhite;
            }
            const bool black = qGray(text.pixel(x, y)) < 128;
            return black ? editfx::kBlack : editfx::kWhite;
        };
        QVERIFY(savePage(page, FREE_IMAGE_FORMAT(format), editfx::Depth(depth), width, height, content, flags, 300));
        const QString out = path("line.pdf");
        PDFlib p;
        QCOMPARE(p.begin_document(bytes(out), ""), 1);
        QCOMPARE(placeAll(p, { page }), 1);
        QCOMPARE(p.end_document(""), 1);

        QCOMPARE(vtest::qpdfCheck(out), 0);
        const auto pages = vtest::pdfPages(out);
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages.at(0).bitsPerComponent, 1);
        QCOMPARE(pages.at(0).colorSpace, QStringLiteral("/DeviceGray"));
        QCOMPARE(pages.at(0).filter, filter);
        if (filter == QStringLiteral("/CCITTFaxDecode")) {
            QCOMPARE(pages.at(0).decodeParms.value("/K"), -1);
            QCOMPARE(pages.at(0).decodeParms.value("/Columns"), width);
            QCOMPARE(pages.at(0).decodeParms.value("/Rows"), height);
        } else {
            QCOMPARE(pages.at(0).decode, QStringLiteral("[ 1 0 ]"));
        }
        QCOMPARE(pages.at(0).imageWidth, width);
        // Black where the page is black, whichever index its palette made black.
        const QList<QImage> extracted = vtest::pdfimagesImages(out);
        QCOMPARE(extracted.size(), 1);
        QCOMPARE(vtest::largestDifference(extracted.at(0), vtest::imageMagickImage(page)), 0);
        if (!dithered) {
            const QImage shown = vtest::renderPdfPage(out, 1, 40);
            QVERIFY(vtest::greyAt(shown, 0.06, 0.13) < 64);
            QVERIFY(vtest::greyAt(shown, 0.5, 0.1) > 192);
        }
    }

    void pagesGoneBeforeTheWriterComes()
    {
        QVERIFY(vtest::writeTestPage(path("1.jpg"), FIF_JPEG, 300, 400, 24, 100));
        QVERIFY(vtest::writeTestPage(path("2.bmp"), FIF_BMP, 310, 400, 24, 100));
        QVERIFY(vtest::writeTestPage(path("3.jpg"), FIF_JPEG, 320, 400, 24, 100));
        QVERIFY(vtest::writeTestPage(path("4.tif"), FIF_TIFF, 330, 400, 8, 100));
        const QString out = path("gone.pdf");
        PDFlib p;
        QCOMPARE(p.begin_document(bytes(out), ""), 1);
        QCOMPARE(placeAll(p, { path("1.jpg"), path("2.bmp"), path("3.jpg"), path("4.tif") }), 4);
        // After the layout, before the write: one file goes, one is cut short.
        QVERIFY(QFile::remove(path("2.bmp")));
        const QByteArray third = vtest::readFile(path("3.jpg"));
        QVERIFY(vtest::writeFile(path("3.jpg"), third.left(third.size() / 2)));
        QCOMPARE(p.end_document(""), 1);
        QCOMPARE(p.skipped_pages(), std::vector<int>({ 1, 2 }));
        const auto pages = vtest::pdfPages(out);
        QCOMPARE(pages.size(), 2);
        QCOMPARE(pages.at(0).imageWidth, 300);
        QCOMPARE(pages.at(1).imageWidth, 330);
        QCOMPARE(vtest::pdfinfoPages(out), 2);

        // Every page gone: no document at all.
        QVERIFY(vtest::writeTestPage(path("5.jpg"), FIF_JPEG, 300, 400, 24, 100));
        PDFlib q;
        QCOMPARE(q.begin_document(bytes(path("none.pdf")), ""), 1);
        QCOMPARE(placeAll(q, { path("5.jpg") }), 1);
        QVERIFY(QFile::remove(path("5.jpg")));
        QCOMPARE(q.end_document(""), -1);
        QVERIFY(!QFile::exists(path("none.pdf")));
    }

    void observerSeesEachPageAndCanCancel()
    {
        for (int i = 0; i < 3; ++i)
            QVERIFY(vtest::writeTestPage(path(QStringLiteral("%1.bmp").arg(i)), FIF_BMP, 200, 300, 24, 100));
        const QStringList files{ path("0.bmp"), path("1.bmp"), path("2.bmp") };

        PDFlib p;
        QStringList seen;
        p.set_page_observer([&](int page, bool done) {
            seen << QStringLiteral("%1%2").arg(page).arg(done ? "+" : "-");
            return true;
        });
        QCOMPARE(p.begin_document(bytes(path("all.pdf")), ""), 1);
        QCOMPARE(placeAll(p, files), 3);
        QCOMPARE(p.end_document(""), 1);
        QCOMPARE(seen, QStringList({ "0-", "0+", "1-", "1+", "2-", "2+" }));

        PDFlib q;
        q.set_page_observer([](int page, bool done) { return !(page == 1 && done); });
        QCOMPARE(q.begin_document(bytes(path("cancelled.pdf")), ""), 1);
        QCOMPARE(placeAll(q, files), 3);
        QCOMPARE(q.end_document(""), -1);
        QVERIFY(q.cancelled());
        QVERIFY(!QFile::exists(path("cancelled.pdf")));
    }

    void targetPolicies_data()
    {
        vtest::documentFormatRows();
    }

    void targetPolicies()
    {
        QFETCH(bool, pdf);
        QVERIFY(vtest::writeTestPage(path("p.jpg"), FIF_JPEG, 200, 300, 24, 100));
        const QList<DocumentPage> pages{ { 1, path("p.jpg"), 100 } };
        const QString ext = pdf ? QStringLiteral(".pdf") : QStringLiteral(".tiff");
        const QString target = path("文档 一" + ext);
        auto run = [&](TargetPolicy policy) { return runDocument(pdf, pages, target, policy); };

        // Two documents of one name: the second is numbered, only when needed.
        DocumentResult first = run(TargetPolicy::NumberIfTaken);
        QCOMPARE(first.outcome, DocumentResult::Outcome::Written);
        QCOMPARE(first.path, target);
        QCOMPARE(firstFreeDocumentName(target), path("文档 一-1" + ext));
        DocumentResult second = run(TargetPolicy::NumberIfTaken);
        QCOMPARE(second.path, path("文档 一-1" + ext));

        // Never replaced without leave: the old bytes stay, and the run says so.
        QVERIFY(vtest::writeFile(target, "older document"));
        DocumentResult kept = run(TargetPolicy::KeepExisting);
        QCOMPARE(kept.outcome, DocumentResult::Outcome::Failed);
        QVERIFY(kept.error.contains(target));
        QCOMPARE(vtest::readFile(target), QByteArray("older document"));
        QVERIFY(!documentProblems(kept, target).isEmpty());

        DocumentResult replaced = run(TargetPolicy::Replace);
        QCOMPARE(replaced.outcome, DocumentResult::Outcome::Written);
        QCOMPARE(replaced.pages, 1);
        if (pdf)
            QCOMPARE(vtest::pdfinfoPages(target), 1);
        else
            QCOMPARE(vtest::tiffinfoPages(target).size(), 1);
        QVERIFY(documentProblems(replaced, target).isEmpty());

        // A folder that cannot be written: nothing is written and the user is told.
        const QString nowhere = path("missing/deeper/x" + ext);
        const DocumentResult failed = runDocument(pdf, pages, nowhere, TargetPolicy::Replace);
        QCOMPARE(failed.outcome, DocumentResult::Outcome::Failed);
        QVERIFY(!documentProblems(failed, nowhere).isEmpty());
        QVERIFY(!QFile::exists(nowhere));
        // A file where the folder should be fails the same way.
        QVERIFY(vtest::writeFile(path("afile"), "x"));
        const DocumentResult blocked = runDocument(pdf, pages, path("afile/x" + ext), TargetPolicy::Replace);
        QCOMPARE(blocked.outcome, DocumentResult::Outcome::Failed);
        QVERIFY(vtest::leftoverTemporaries(folder).isEmpty());
    }

    void aFullDiskKeepsTheOldDocument_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<bool>("leftOutBefore");
        QTest::newRow("pdf") << true << false;
        QTest::newRow("tiff") << false << false;
        // The failing page is the third selected, the second placed.
        QTest::newRow("pdf, an unreadable page before") << true << true;
        QTest::newRow("tiff, an unreadable page before") << false << true;
    }

    void aFullDiskKeepsTheOldDocument()
    {
        QFETCH(bool, pdf);
        QFETCH(bool, leftOutBefore);
        // A small first page and a second of some hundred KB.
        QVERIFY(vtest::writeTestPage(path("p1.jpg"), FIF_JPEG, 60, 80, 24, 100));
        QVERIFY(savePage(path("p2.bmp"), FIF_BMP, editfx::Depth::Rgb24, 600, 800, grainy));
        QList<DocumentPage> pages{ { 1, path("p1.jpg"), 100 }, { 3, path("p2.bmp"), 100 } };
        if (leftOutBefore)
            pages.insert(1, { 2, path("gone.jpg"), 100 });
        const QString target = path(pdf ? "满.pdf" : "满.tiff");
        QVERIFY(vtest::writeFile(target, "older document"));
        DocumentResult r;
        {
            // No file may grow past 32 KB meanwhile: the document meets a full
            // disk on its second page.
            editfx::FileSizeLimit full(32 * 1024);
            r = runDocument(pdf, pages, target, TargetPolicy::Replace);
        }
        QCOMPARE(r.outcome, DocumentResult::Outcome::Failed);
        // In the program's words: the file, the page and the system's reason.
        const QString told = documentProblems(r, target);
        QVERIFY2(told.contains(target), qPrintable(told));
        const QString page = QStringLiteral("第 %1 页").arg(leftOutBefore ? 3 : 2);
        QVERIFY2(told.contains(page) && told.contains(QStringLiteral("p2.bmp")), qPrintable(told));
        QVERIFY2(told.contains(QString::fromLocal8Bit(strerror(EFBIG))), qPrintable(told));
        QVERIFY2(!told.contains(QStringLiteral("TIFF")) && !told.contains(QStringLiteral("cannot")), qPrintable(told));
        QCOMPARE(vtest::readFile(target), QByteArray("older document"));
        QVERIFY(vtest::leftoverTemporaries(folder).isEmpty());
    }

    void unreadablePagesLeftOut_data()
    {
        vtest::documentFormatRows();
    }

    void unreadablePagesLeftOut()
    {
        QFETCH(bool, pdf);
        QVERIFY(vtest::writeTestPage(path("a.jpg"), FIF_JPEG, 200, 300, 24, 100));
        QVERIFY(vtest::writeTestPage(path("c.bmp"), FIF_BMP, 220, 300, 8, 100));
        const QByteArray jpeg = vtest::readFile(path("a.jpg"));
        QVERIFY(vtest::writeFile(path("cut.jpg"), jpeg.left(jpeg.size() / 2)));
        // Laid out from its header, found short only when its pixels are read.
        QVERIFY(savePage(path("short.bmp"), FIF_BMP, editfx::Depth::Grey8, 210, 300, grainy));
        const QByteArray bmp = vtest::readFile(path("short.bmp"));
        QVERIFY(vtest::writeFile(path("short.bmp"), bmp.left(bmp.size() / 2)));
        const QList<DocumentPage> pages{ { 1, path("short.bmp"), 100 },
                                         { 2, path("a.jpg"), 100 },
                                         { 3, path("gone.jpg"), 100 },
                                         { 4, path("cut.jpg"), 100 },
                                         { 5, path("c.bmp"), 100 } };
        const QString target = path(pdf ? "some.pdf" : "some.tiff");
        const DocumentResult r = runDocument(pdf, pages, target, TargetPolicy::KeepExisting);
        QCOMPARE(r.outcome, DocumentResult::Outcome::Written);
        QCOMPARE(r.pages, 2);
        // In page order, whenever each was found out.
        const QStringList leftOut{ path("short.bmp"), path("gone.jpg"), path("cut.jpg") };
        QCOMPARE(r.skipped, leftOut);
        // A document short of pages is no success to keep quiet about.
        const QString problems = documentProblems(r, target);
        QCOMPARE(problems, QStringLiteral("以下页面无法读取，未加入文档：\n") + leftOut.join(QLatin1Char('\n')));
        if (pdf) {
            QCOMPARE(vtest::pdfinfoPages(target), 2);
        } else {
            const auto seen = vtest::tiffinfoPages(target);
            QCOMPARE(seen.size(), 2);
            QCOMPARE(seen.at(0).width, 200);
            QCOMPARE(seen.at(1).width, 220);
        }

        // None readable: no file, and that is said too, before the pages.
        const QString none = path(pdf ? "none.pdf" : "none.tiff");
        const QList<DocumentPage> missing{ { 1, path("short.bmp"), 0 }, { 2, path("gone2.jpg"), 0 } };
        const DocumentResult n = runDocument(pdf, missing, none, TargetPolicy::KeepExisting);
        QCOMPARE(n.outcome, DocumentResult::Outcome::NoPages);
        QCOMPARE(n.skipped, QStringList({ path("short.bmp"), path("gone2.jpg") }));
        QVERIFY(!QFile::exists(none));
        QCOMPARE(documentProblems(n, none),
                 QStringLiteral("没有可读取的页面，未生成文档 %1\n以下页面无法读取，未加入文档：\n%2\n%3")
                     .arg(QFileInfo(none).fileName(), path("short.bmp"), path("gone2.jpg")));
        QVERIFY(vtest::leftoverTemporaries(folder).isEmpty());
    }

    void damagedPagesAreLeftOutAndNamed_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<int>("workers");
        QTest::newRow("pdf") << true << 0;
        QTest::newRow("pdf, one worker") << true << 1;
        QTest::newRow("tiff") << false << 0;
        QTest::newRow("tiff, one worker") << false << 1;
    }

    void damagedPagesAreLeftOutAndNamed()
    {
        QFETCH(bool, pdf);
        QFETCH(int, workers);
        // Every kind of page once whole and once damaged: TIFF files with
        // their directory first (cut short, they keep it and lose strips)
        // and strips of each compression, a BMP, a JPEG. Each page is known
        // by its width.
        struct Kind {
            const char *name;
            FREE_IMAGE_FORMAT format;
            editfx::Depth depth;
            int flags;
            bool cut;   // else a block of it overwritten
        };
        const Kind kinds[] = {
            { "uncompressed.tif", FIF_TIFF, editfx::Depth::Grey8, TIFF_NONE, true },
            { "lzw.tif", FIF_TIFF, editfx::Depth::Rgb24, TIFF_LZW, false },
            { "g4.tif", FIF_TIFF, editfx::Depth::Mono0White, TIFF_CCITTFAX4, false },
            { "jpeg.tif", FIF_TIFF, editfx::Depth::Rgb24, TIFF_JPEG, false },
            { "page.bmp", FIF_BMP, editfx::Depth::Rgb24, 0, true },
            { "page.jpg", FIF_JPEG, editfx::Depth::Rgb24, JPEG_QUALITYNORMAL, false },
        };
        QList<DocumentPage> pages;
        QStringList damaged;
        QList<int> wholeWidths;
        int id = 0;
        for (const Kind &kind : kinds) {
            for (const bool whole : { true, false }) {
                const int width = 300 + 10 * id;
                const QString file = path(QStringLiteral("%1-%2").arg(whole ? "whole" : "damaged", kind.name));
                QVERIFY(savePage(file, kind.format, kind.depth, width, 400, grainy, kind.flags));
                QByteArray bytes = vtest::readFile(file);
                if (kind.format == FIF_TIFF) {
                    bytes = vtest::tiffDirectoryFirst(bytes);
                    QVERIFY2(!bytes.isEmpty(), kind.name);
                    QVERIFY(vtest::writeFile(file, bytes));
                }
                if (!whole) {
                    if (kind.cut) {
                        bytes = bytes.left(bytes.size() * 3 / 5);
                    } else if (kind.format == FIF_TIFF) {
                        const auto strip = vtest::tiffFirstStrip(file);
                        QVERIFY(strip.second > 30);
                        bytes = vtest::garbled(bytes, strip.first + strip.second / 3, qMin<qint64>(200, strip.second / 3));
                    } else {
                        QVERIFY(bytes.size() > 3 * 4096);
                        bytes = vtest::garbled(bytes, bytes.size() / 3, 4096);
                    }
                    QVERIFY(vtest::writeFile(file, bytes));
                    damaged << file;
                } else {
                    wholeWidths << width;
                }
                pages.append({ ++id, file, 150 });
            }
        }

        const QString target = path(pdf ? "some damaged.pdf" : "some damaged.tiff");
        DocumentResult r;
        const QByteArray printed = stderrOf([&]() {
            r = pdf ? writePdfDocument(pages, target, TargetPolicy::KeepExisting, DocumentHooks(), workers)
                    : writeTiffDocument(pages, target, TargetPolicy::KeepExisting, DocumentHooks(), workers);
        });
        QCOMPARE(r.outcome, DocumentResult::Outcome::Written);
        QCOMPARE(r.skipped, damaged);
        QCOMPARE(r.pages, int(wholeWidths.size()));
        QList<int> widths;
        if (pdf) {
            QCOMPARE(vtest::qpdfCheck(target), 0);
            for (const vtest::PdfPageSeen &seen : vtest::pdfPages(target))
                widths << seen.imageWidth;
        } else {
            int exitCode = -1;
            for (const vtest::TiffPageSeen &seen : vtest::tiffinfoPages(target, &exitCode))
                widths << seen.width;
            QCOMPARE(exitCode, 0);
        }
        QCOMPARE(widths, wholeWidths);
        const QString told = documentProblems(r, target);
        QVERIFY2(told.startsWith(QStringLiteral("以下页面无法读取，未加入文档：")), qPrintable(told));
        for (const QString &file : damaged)
            QVERIFY2(told.contains(file), qPrintable(file));
        // Told to the user, not printed.
        QCOMPARE(printed, QByteArray());
    }

    void aJpegThatLibjpegCallsCorruptIsLeftOut()
    {
        // Its structure is whole (no marker formed, nothing cut): only
        // decoding finds the fault, and libjpeg reports it as a warning,
        // "Corrupt JPEG data: ...", and goes on.
        const QByteArray whole = jpegWithRestartMarkers(600, 400);
        QVERIFY(vtest::writeFile(path("whole.jpg"), whole));
        const QByteArray corrupt = withExtraneousBytes(whole);
        QVERIFY(!corrupt.isEmpty());
        QVERIFY(vtest::writeFile(path("corrupt.jpg"), corrupt));
        std::string why;
        QVERIFY2(jpegStructureWhole(reinterpret_cast<const unsigned char *>(corrupt.constData()), size_t(corrupt.size()), &why),
                 why.c_str());
        const std::string said = libjpegFirstMessage(corrupt);
        QVERIFY2(said.rfind("Corrupt JPEG data", 0) == 0, said.c_str());
        QCOMPARE(libjpegFirstMessage(whole), std::string());
        // The page reader takes libjpeg's word for it.
        RasterInfo info;
        QVERIFY2(readRasterHeader(bytes(path("corrupt.jpg")), &info, &why), why.c_str());
        PageRaster raster;
        QVERIFY(!raster.load(bytes(path("corrupt.jpg")), info, &why));
        QVERIFY2(QString::fromStdString(why).contains(QStringLiteral("Corrupt JPEG data")), why.c_str());

        QVERIFY(savePage(path("after.bmp"), FIF_BMP, editfx::Depth::Grey8, 320, 200, grainy));
        const QList<DocumentPage> pages{ { 1, path("whole.jpg"), 150 },
                                         { 2, path("corrupt.jpg"), 150 },
                                         { 3, path("after.bmp"), 150 } };
        const QString target = path("corrupt.tiff");
        DocumentResult r;
        const QByteArray printed = stderrOf(
            [&]() { r = writeTiffDocument(pages, target, TargetPolicy::KeepExisting, DocumentHooks()); });
        QCOMPARE(r.outcome, DocumentResult::Outcome::Written);
        QCOMPARE(r.pages, 2);
        QCOMPARE(r.skipped, QStringList({ path("corrupt.jpg") }));
        QCOMPARE(documentProblems(r, target), QStringLiteral("以下页面无法读取，未加入文档：\n") + path("corrupt.jpg"));
        int exitCode = -1;
        const auto seen = vtest::tiffinfoPages(target, &exitCode);
        QCOMPARE(exitCode, 0);
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(0).width, 600);
        QCOMPARE(seen.at(1).width, 320);
        QCOMPARE(printed, QByteArray());
    }

    void bigTiffOnlyWhenThePagesDataPassesFourGiB_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("pages");
        QTest::addColumn<qint64>("data");      // each page's compressed bytes; -1: its compression's worst
        QTest::addColumn<int>("firstPast");    // the first page a classic TIFF cannot take; -1: none
        // At their worst (LZW's 12 bits for every 8, G4's 7 bits a pixel) all
        // of these pages pass classic TIFF's 4.29 GB (2^32 bytes); as scans
        // compress, most stay far within it. A colour A4 page at 600 dpi is
        // 104.4 MB of samples, 156.65 MB at worst; at 300 dpi 26.1 MB and
        // 39.16 MB; a grey one at 300 dpi 13.05 MB at worst, a 1-bit one 7.62 MB.
        const int rgb = int(RasterKind::Rgb8);
        const int grey = int(RasterKind::Gray8);
        const int bilevel = int(RasterKind::Gray1);
        QTest::newRow("30 colour A4 pages at 600 dpi of 20 MB: classic") << rgb << 4960 << 7016 << 30 << qint64(20000000) << -1;
        QTest::newRow("28 colour A4 pages at 600 dpi at worst: the 28th passes") << rgb << 4960 << 7016 << 28 << qint64(-1) << 27;
        QTest::newRow("110 colour A4 pages at 300 dpi of 3 MB: classic") << rgb << 2480 << 3508 << 110 << qint64(3000000) << -1;
        QTest::newRow("110 colour A4 pages at 300 dpi at worst: the 110th passes") << rgb << 2480 << 3508 << 110 << qint64(-1) << 109;
        QTest::newRow("330 grey A4 pages at 300 dpi at worst: the 329th passes") << grey << 2480 << 3508 << 330 << qint64(-1) << 328;
        QTest::newRow("564 1-bit A4 pages at 300 dpi of 100 KB: classic") << bilevel << 2480 << 3508 << 564 << qint64(100000) << -1;
        QTest::newRow("564 1-bit A4 pages at 300 dpi at worst: the 564th passes") << bilevel << 2480 << 3508 << 564 << qint64(-1) << 563;
        QTest::newRow("one colour page of 3 GB, 2 GB of data: classic") << rgb << 30000 << 33334 << 1 << qint64(2000000000) << -1;
        QTest::newRow("one colour page of 3 GB at worst: BigTIFF") << rgb << 30000 << 33334 << 1 << qint64(-1) << 0;
        // A page of one strip takes its data and 528 bytes for its directory
        // at most, after the file's 8 bytes of header.
        QTest::newRow("one page that fills the limit to the byte: classic") << rgb << 100 << 100 << 1 << qint64(4294966759) << -1;
        QTest::newRow("one byte more: BigTIFF") << rgb << 100 << 100 << 1 << qint64(4294966760) << 0;
    }

    void bigTiffOnlyWhenThePagesDataPassesFourGiB()
    {
        QFETCH(int, kind);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, pages);
        QFETCH(qint64, data);
        QFETCH(int, firstPast);
        RasterInfo info;
        info.format = FIF_TIFF;
        info.width = width;
        info.height = height;
        info.kind = RasterKind(kind);
        EncodedTiffPage page;
        page.layout = tiffLayoutOf(info, 300);
        const uint64_t worst = tiffPageWorstCase(page.layout);
        // The worst case, which the pages' memory and room are counted at, is
        // never below what the samples take at LZW's or G4's worst.
        const double samples = double(width) * height * (kind == int(RasterKind::Rgb8) ? 3 : 1);
        QVERIFY(double(worst) >= (kind == int(RasterKind::Gray1) ? samples * 7 / 8 : samples * 1.5));

        // The page's data spread over its strips; at worst the page takes
        // exactly its worst case.
        const size_t strips = size_t((height + int(page.layout.rowsPerStrip) - 1) / int(page.layout.rowsPerStrip));
        const uint64_t total = data >= 0 ? uint64_t(data) : worst - 512 - 16 * strips;
        for (size_t k = 0; k < strips; ++k)
            page.strips.push_back({ 0, size_t(total / strips + (k + 1 == strips ? total % strips : 0)) });
        if (data < 0)
            QCOMPARE(tiffPageBytes(page), worst);
        uint64_t file = 8;
        int past = -1;
        for (int i = 0; i < pages && past < 0; ++i) {
            if (tiffNeedsBigTiff(file, tiffPageBytes(page)))
                past = i;
            else
                file += tiffPageBytes(page);
        }
        QCOMPARE(past, firstPast);
    }

    void classicUntilThePagesDataPassesTheLimit_data()
    {
        QTest::addColumn<int>("passing");      // the page (of four) that passes the limit; -1: none
        QTest::addColumn<int>("unreadable");   // a page that cannot be read; -1: none
        QTest::addColumn<int>("workers");
        QTest::newRow("past the limit at worst, within it as they are: classic") << -1 << -1 << 0;
        QTest::newRow("the first page passes: BigTIFF from the start") << 0 << -1 << 0;
        QTest::newRow("the third page passes: two pages carried over") << 2 << -1 << 0;
        QTest::newRow("the last page passes, on one worker") << 3 << -1 << 1;
        QTest::newRow("the last page passes, an unreadable page before") << 3 << 1 << 0;
    }

    void classicUntilThePagesDataPassesTheLimit()
    {
        QFETCH(int, passing);
        QFETCH(int, unreadable);
        QFETCH(int, workers);
        const QList<DocumentPage> pages = grainyPages(unreadable);
        QCOMPARE(pages.size(), 4);
        // The same pages as a classic TIFF under classic TIFF's own limit.
        const qint64 whole = classicSizeOf(pages, QStringLiteral("reference.tiff"));
        QVERIFY(whole > 0);
        const QList<vtest::TiffPageRead> reference = vtest::libtiffPages(path("reference.tiff"));
        // A limit some way past the classic file of the pages before the
        // passing one, which that one's data takes it beyond: past the whole
        // document for none, past the header for the first page, which passes
        // it on its own, and past the passing page's own file for a later one,
        // which passes it only with the pages before.
        const qint64 limit = passing < 0 ? whole + 1024 : passing == 0 ? 8 + 1024 : limitPassedAt(pages, passing);
        QVERIFY(limit > 0);
        // At their worst the pages would pass it whatever their data.
        QVERIFY(worstCaseOf(pages) > quint64(limit));

        QStringList events;
        DocumentHooks hooks = recordingHooks(&events);
        // The page before which the pages written are carried over, if any
        // are: a first page that passes has none before it.
        int carriedBefore = -1;
        hooks.carryingOver = [&carriedBefore](int i, const DocumentPage &, qint64, qint64, qint64) {
            if (carriedBefore < 0)
                carriedBefore = i;
        };
        const QString target = path("pages.tiff");
        const DocumentResult r
            = writeTiffDocument(pages, target, TargetPolicy::KeepExisting, hooks, workers, quint64(limit));
        QCOMPARE(r.outcome, DocumentResult::Outcome::Written);
        QCOMPARE(events, everyPage(4));
        QCOMPARE(carriedBefore, passing > 0 ? passing : -1);
        QCOMPARE(r.skipped, unreadable < 0 ? QStringList() : QStringList({ pages.at(unreadable).path }));
        QCOMPARE(r.pages, unreadable < 0 ? 4 : 3);
        QCOMPARE(vtest::readFile(target).left(4), QByteArray(passing < 0 ? "II*\0" : "II+\0", 4));
        QVERIFY(vtest::leftoverTemporaries(folder).isEmpty());

        // libtiff reads every page in its place: the pixels of its file, its
        // resolution, and the strips the classic TIFF has.
        bool big = false;
        const QList<vtest::TiffPageRead> seen = vtest::libtiffPages(target, &big);
        QCOMPARE(big, passing >= 0);
        QCOMPARE(seen.size(), r.pages);
        QCOMPARE(reference.size(), r.pages);
        int k = 0;
        for (int i = 0; i < pages.size(); ++i) {
            if (i == unreadable)
                continue;
            const QString at = QStringLiteral("page %1").arg(i);
            const vtest::TiffPageRead &page = seen.at(k);
            QVERIFY2(page.image.width() == 301 + 10 * i, qPrintable(at));
            QVERIFY2(vtest::largestDifference(page.image, QImage(pages.at(i).path)) == 0, qPrintable(at));
            QVERIFY2(page.dpiX == float(100 + 50 * i) && page.dpiY == page.dpiX, qPrintable(at));
            QVERIFY2(page.strips == reference.at(k).strips, qPrintable(at));
            ++k;
        }
        int exitCode = -1;
        QCOMPARE(vtest::tiffinfoPages(target, &exitCode).size(), r.pages);
        QCOMPARE(exitCode, 0);
    }

    void aCarryOverThatCannotFinish_data()
    {
        QTest::addColumn<bool>("cancel");       // else the disk fills up
        QTest::addColumn<int>("unreadable");    // a page that cannot be read; -1: none
        QTest::newRow("a cancel") << true << -1;
        QTest::newRow("a full disk") << false << -1;
        QTest::newRow("a full disk, an unreadable page before") << false << 1;
    }

    void aCarryOverThatCannotFinish()
    {
        QFETCH(bool, cancel);
        QFETCH(int, unreadable);
        // The last page passes the limit: the run ends while the three before
        // it are carried over into a BigTIFF, or it would be complete.
        const QList<DocumentPage> pages = grainyPages(unreadable);
        QCOMPARE(pages.size(), 4);
        const qint64 limit = limitPassedAt(pages, 3);
        QVERIFY(limit > 0);
        const qint64 before = QFileInfo(path("before.tiff")).size();
        QVERIFY(before > 0);
        QVERIFY(QFile::remove(path("before.tiff")));
        const QString target = path("旧.tiff");
        QVERIFY(vtest::writeFile(target, "older document"));

        QStringList events;
        DocumentHooks hooks = recordingHooks(&events);
        // Only while pages are carried over does the folder hold two
        // temporary files: the classic TIFF and the BigTIFF. A full disk
        // would end a classic file at the same page, with the same words.
        bool carrying = false;
        hooks.cancelled = [this, cancel, &carrying]() {
            carrying = carrying || vtest::leftoverTemporaries(folder).size() >= 2;
            return cancel && carrying;
        };
        DocumentResult r;
        {
            // The classic file of the first pages fits to the byte; the
            // BigTIFF of the same pages, with its larger header and
            // directories, does not.
            std::unique_ptr<editfx::FileSizeLimit> full;
            if (!cancel)
                full = std::make_unique<editfx::FileSizeLimit>(rlim_t(before));
            r = writeTiffDocument(pages, target, TargetPolicy::Replace, hooks, 0, quint64(limit));
        }
        QVERIFY(carrying);
        QCOMPARE(vtest::readFile(target), QByteArray("older document"));
        QVERIFY(vtest::leftoverTemporaries(folder).isEmpty());
        QCOMPARE(r.skipped, unreadable < 0 ? QStringList() : QStringList({ pages.at(unreadable).path }));
        if (cancel) {
            QCOMPARE(r.outcome, DocumentResult::Outcome::Cancelled);
            QCOMPARE(events, everyPage(3) + QStringList({ "+3" }));
            QCOMPARE(documentProblems(r, target), QString());
            return;
        }
        QCOMPARE(r.outcome, DocumentResult::Outcome::Failed);
        // The page being added when the disk filled, among those selected.
        const QString told = documentProblems(r, target);
        QVERIFY2(told.contains(target), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("第 4 页")) && told.contains(QStringLiteral("grainy-3.bmp")), qPrintable(told));
        QVERIFY2(told.contains(QString::fromLocal8Bit(strerror(EFBIG))), qPrintable(told));
        QVERIFY2(!told.contains(QStringLiteral("TIFF")) && !told.contains(QStringLiteral("cannot")), qPrintable(told));
    }

    void aCarryOverIsToldAsItGoes_data()
    {
        QTest::addColumn<int>("passing");      // the page (of four) that passes the limit
        QTest::addColumn<int>("unreadable");   // a page that cannot be read; -1: none
        QTest::newRow("the third page passes: two pages carried over") << 2 << -1;
        QTest::newRow("the last page passes, an unreadable page before") << 3 << 1;
    }

    void aCarryOverIsToldAsItGoes()
    {
        QFETCH(int, passing);
        QFETCH(int, unreadable);
        const QList<DocumentPage> pages = grainyPages(unreadable);
        QCOMPARE(pages.size(), 4);
        const qint64 limit = limitPassedAt(pages, passing);
        QVERIFY(limit > 0);
        // What is carried over: the strips of the pages before, as their
        // classic file has them.
        qint64 data = 0;
        for (const vtest::TiffPageRead &page : vtest::libtiffPages(path("before.tiff")))
            data += page.strips.size();
        QVERIFY(data > 0);

        struct Told {
            qint64 copied;
            qint64 total;
            qint64 remainingUs;
        };
        QList<Told> told;
        QList<qint64> finishedUs;
        QStringList events;
        QElapsedTimer copying;
        qint64 copyUs = 0;
        DocumentHooks hooks = recordingHooks(&events);
        hooks.pageFinished = [&](int i, const DocumentPage &, qint64 us) {
            events << QStringLiteral("-%1").arg(i);
            finishedUs << us;
        };
        hooks.carryingOver = [&](int i, const DocumentPage &, qint64 copied, qint64 total, qint64 us) {
            events << QStringLiteral("copy %1").arg(i);
            told << Told{ copied, total, us };
            if (copied == 0)
                copying.start();
            if (copied == total)
                copyUs = copying.nsecsElapsed() / 1000;
        };
        // A slow disk: while the pages are carried over (two temporary files
        // in the folder) each strip takes a fifth of a second more.
        const qint64 stripDelayUs = 200000;
        hooks.cancelled = [this, stripDelayUs]() {
            if (vtest::leftoverTemporaries(folder).size() >= 2)
                QThread::usleep(stripDelayUs);
            return false;
        };
        const QString target = path("pages.tiff");
        const DocumentResult r
            = writeTiffDocument(pages, target, TargetPolicy::KeepExisting, hooks, 0, quint64(limit));
        QCOMPARE(r.outcome, DocumentResult::Outcome::Written);
        QCOMPARE(vtest::readFile(target).left(4), QByteArray("II+\0", 4));

        // Told between the passing page's start and its finish, the only
        // reports while the copy runs; the pages' own reports as ever.
        QVERIFY2(told.size() >= 3, qPrintable(QString::number(told.size())));
        QStringList expected = everyPage(passing) << QStringLiteral("+%1").arg(passing);
        for (int k = 0; k < told.size(); ++k)
            expected << QStringLiteral("copy %1").arg(passing);
        expected << QStringLiteral("-%1").arg(passing);
        for (int i = passing + 1; i < 4; ++i)
            expected << QStringLiteral("+%1").arg(i) << QStringLiteral("-%1").arg(i);
        QCOMPARE(events, expected);

        // From nothing to all of the pages' data, moving on in between, with
        // no estimate before the copy's pace is known.
        QCOMPARE(told.first().copied, qint64(0));
        QCOMPARE(told.first().remainingUs, qint64(-1));
        QCOMPARE(told.last().copied, data);
        for (int k = 0; k < told.size(); ++k) {
            const QString at = QStringLiteral("report %1").arg(k);
            QVERIFY2(told.at(k).total == data, qPrintable(at));
            if (k > 0)
                QVERIFY2(told.at(k).copied > told.at(k - 1).copied && told.at(k).remainingUs >= 0, qPrintable(at));
            // The remaining time counts the rest of the copy at its pace so
            // far: at least a strip's delay for each strip's worth still to
            // copy.
            if (k > 0 && told.at(k).copied < data) {
                const qint64 rest = qint64(double(stripDelayUs) * double(data - told.at(k).copied)
                                           / double(told.at(k).copied));
                QVERIFY2(told.at(k).remainingUs >= rest, qPrintable(at));
            }
        }
        // After it the pages' time is their own: the copy came once, and
        // counted in theirs it would be shared out over the pages to come.
        QVERIFY(copyUs >= 2 * stripDelayUs);
        QCOMPARE(finishedUs.size(), 4);
        if (passing + 1 < 4) {
            const qint64 after = finishedUs.at(passing) / (4 - passing - 1);
            QVERIFY2(after < copyUs / (passing + 1), qPrintable(QStringLiteral("%1 us a page").arg(after)));
        }
    }

    void aCarryOverIsToldInHundredths()
    {
        // Two pages of 600 strips, a row a strip, of 1 to 40 bytes: as many
        // strips as a document of some GiB has, in small.
        EncodedTiffPage page;
        page.layout.width = 16;
        page.layout.height = 600;
        page.layout.kind = RasterKind::Gray8;
        page.layout.rowsPerStrip = 1;
        for (int s = 0; s < page.layout.height; ++s) {
            const size_t size = size_t(1 + (s * 7) % 40);
            page.strips.push_back({ page.bytes.size(), size });
            page.bytes.insert(page.bytes.end(), size, static_cast<unsigned char>(s));
        }
        const quint64 total = 2 * quint64(page.bytes.size());
        TiffPageFile classic(path("classic.tiff"));
        QVERIFY(classic.append(page) && classic.append(page) && classic.close());

        QList<QPair<quint64, quint64>> told;
        TiffPageFile big(path("big.tiff"), true);
        QVERIFY(big.appendPagesOf(classic, {}, [&told](uint64_t copied, uint64_t all) {
            told << qMakePair(quint64(copied), quint64(all));
        }));
        QVERIFY(big.close());
        // At the start, at the end and about every hundredth in between:
        // never once a strip.
        QVERIFY2(told.size() >= 50 && told.size() <= 102, qPrintable(QString::number(told.size())));
        QCOMPARE(told.first(), qMakePair(quint64(0), total));
        QCOMPARE(told.last(), qMakePair(total, total));
        for (int k = 1; k < told.size(); ++k) {
            const QString at = QStringLiteral("report %1").arg(k);
            QVERIFY2(told.at(k).second == total && told.at(k).first > told.at(k - 1).first, qPrintable(at));
            if (k + 1 < told.size())
                QVERIFY2(told.at(k).first - told.at(k - 1).first >= total / 100, qPrintable(at));
        }
    }

    void aBigTiffDocument()
    {
        QList<DocumentPage> pages;
        const editfx::Depth depths[] = { editfx::Depth::Rgb24, editfx::Depth::Grey8, editfx::Depth::Mono0White };
        for (int i = 0; i < 3; ++i) {
            const QString file = path(QStringLiteral("%1.bmp").arg(i));
            QVERIFY(savePage(file, FIF_BMP, depths[i], 300 + i, 200, grainy));
            pages.append({ i + 1, file, 150 });
        }
        // The same pages, with classic TIFF's limit as it is and lowered below them.
        const QString classic = path("classic.tiff");
        const QString big = path("big.tiff");
        QCOMPARE(writeTiffDocument(pages, classic, TargetPolicy::KeepExisting, DocumentHooks()).outcome,
                 DocumentResult::Outcome::Written);
        const DocumentResult r = writeTiffDocument(pages, big, TargetPolicy::KeepExisting, DocumentHooks(), 0, 64 * 1024);
        QCOMPARE(r.outcome, DocumentResult::Outcome::Written);
        QCOMPARE(r.pages, 3);
        QCOMPARE(vtest::readFile(classic).left(4), QByteArray("II*\0", 4));
        QCOMPARE(vtest::readFile(big).left(4), QByteArray("II+\0", 4));
        for (const QString &file : { classic, big }) {
            TIFF *t = TIFFOpen(QFile::encodeName(file).constData(), "r");
            QVERIFY(t);
            QCOMPARE(bool(TIFFIsBigTIFF(t)), file == big);
            int directories = 0;
            do {
                uint32_t w = 0;
                QVERIFY(TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w));
                QCOMPARE(int(w), 300 + directories);
                ++directories;
            } while (TIFFReadDirectory(t));
            TIFFClose(t);
            QCOMPARE(directories, 3);
            int exitCode = -1;
            const auto seen = vtest::tiffinfoPages(file, &exitCode);
            QCOMPARE(exitCode, 0);
            QCOMPARE(seen.size(), 3);
            QVERIFY(seen.at(2).compression.contains("CCITT Group 4"));
        }
        // Page for page the same pixels.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(vtest::largestDifference(vtest::tiffPage(big, i), vtest::tiffPage(classic, i)), 0);
    }

    void libtiffsOwnRefusalIsTold()
    {
        QVERIFY(vtest::writeTestPage(path("p.bmp"), FIF_BMP, 300, 200, 8, 100));
        std::atomic<bool> stop{ false };
        EncodedTiffPage page;
        std::string why;
        int error = 0;
        QCOMPARE(encodeTiffPage(bytes(path("p.bmp")), 0, stop, &page, &why, &error), TiffEncodeOutcome::Encoded);
        // A page of no rows per strip: libtiff refuses it on its own, with no
        // system call failing.
        page.layout.rowsPerStrip = 0;
        TiffPageFile file(path("refused.tiff"));
        QVERIFY(file.isOpen());
        QVERIFY(!file.append(page));
        QVERIFY2(!file.refusal().empty(), qPrintable(QString::number(file.errorNumber())));
        QVERIFY2(QString::fromStdString(file.refusal()).contains(QStringLiteral("RowsPerStrip"), Qt::CaseInsensitive),
                 file.refusal().c_str());
    }

    void killedRunsTemporariesGoFirst_data()
    {
        vtest::documentFormatRows();
    }

    void killedRunsTemporariesGoFirst()
    {
        QFETCH(bool, pdf);
        QVERIFY(vtest::writeTestPage(path("p.jpg"), FIF_JPEG, 200, 300, 24, 100));
        const QString elsewhere = vtest::env().home + QStringLiteral("/elsewhere.pdf");
        QVERIFY(vtest::writeFile(elsewhere, "not ours to delete"));
        // Two documents of killed runs; and what looks like them but is not.
        const QStringList stale = { QStringLiteral(".velmora-document-0123456789abcdef.part"),
                                    QStringLiteral(".velmora-document-fedcba9876543210.part") };
        const QStringList decoys = {
            QStringLiteral(".velmora-page-0123456789abcdef.part"),          // a page's, not a document's
            QStringLiteral(".velmora-document-0123456789ABCDEF.part"),
            QStringLiteral(".velmora-document-0123456789abcde.part"),
            QStringLiteral(".velmora-document-0123456789abcdef.part.bak"),
            QStringLiteral("velmora-document-0123456789abcdef.part"),
            QStringLiteral("older.pdf"),
        };
        for (const QString &name : stale + decoys)
            QVERIFY(vtest::writeFile(path(name), name.toUtf8()));
        const QString link = path(QStringLiteral(".velmora-document-00000000000000aa.part"));
        QVERIFY(QFile::link(elsewhere, link));
        QString foreign;
        if (::geteuid() == 0) {
            foreign = path(QStringLiteral(".velmora-document-00000000000000cc.part"));
            QVERIFY(vtest::writeFile(foreign, "another user's document"));
            QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        }

        const QString target = path(pdf ? "new.pdf" : "new.tiff");
        QCOMPARE(runDocument(pdf, { { 1, path("p.jpg"), 100 } }, target, TargetPolicy::KeepExisting).outcome,
                 DocumentResult::Outcome::Written);
        for (const QString &name : stale)
            QVERIFY2(!QFileInfo::exists(path(name)), qPrintable(name));
        for (const QString &name : decoys)
            QCOMPARE(vtest::readFile(path(name)), name.toUtf8());
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(vtest::readFile(elsewhere), QByteArray("not ours to delete"));
        if (!foreign.isEmpty())
            QCOMPARE(vtest::readFile(foreign), QByteArray("another user's document"));
        QVERIFY(QFileInfo::exists(target));
    }

    void aDocumentBeingWrittenKeepsItsTemporary_data()
    {
        vtest::documentFormatRows();
    }

    void aDocumentBeingWrittenKeepsItsTemporary()
    {
        QFETCH(bool, pdf);
        // A per-job PDF held in the middle of its pages while an export of
        // either format runs into the same folder.
        QList<DocumentPage> pages;
        for (int i = 0; i < 3; ++i) {
            const QString file = path(QStringLiteral("%1.bmp").arg(i));
            QVERIFY(savePage(file, FIF_BMP, editfx::Depth::Grey8, 300 + i, 200, grainy));
            pages.append({ i + 1, file, 0 });
        }
        QSemaphore reached;
        QSemaphore goOn;
        DocumentHooks held;
        held.pageStarted = [&](int i, const DocumentPage &) {
            if (i == 1) {
                reached.release();
                goOn.acquire();
            }
        };
        DocumentResult first;
        std::thread job([&]() { first = writePdfDocument(pages, path("job.pdf"), TargetPolicy::NumberIfTaken, held); });
        // However this test ends, the held run goes on and ends.
        struct Release {
            QSemaphore &goOn;
            std::thread &job;
            ~Release()
            {
                if (job.joinable()) {
                    goOn.release();
                    job.join();
                }
            }
        } release{ goOn, job };
        QVERIFY(reached.tryAcquire(1, 30000));
        const QStringList writing = vtest::leftoverTemporaries(folder);
        QCOMPARE(writing.size(), 1);

        const DocumentResult second = runDocument(pdf, pages, path(pdf ? "export.pdf" : "export.tiff"),
                                                  TargetPolicy::KeepExisting);
        QCOMPARE(second.outcome, DocumentResult::Outcome::Written);
        QCOMPARE(vtest::leftoverTemporaries(folder), writing);
        goOn.release();
        job.join();
        QCOMPARE(first.outcome, DocumentResult::Outcome::Written);
        QCOMPARE(first.pages, 3);
        QCOMPARE(vtest::qpdfCheck(path("job.pdf")), 0);
        QVERIFY(vtest::leftoverTemporaries(folder).isEmpty());
    }

    void tiffPagesKeepTheirResolution()
    {
        QVERIFY(vtest::writeTestPage(path("c.jpg"), FIF_JPEG, 600, 800, 24, 300));
        QVERIFY(vtest::writeTestPage(path("b.bmp"), FIF_BMP, 813, 1000, 1, 200, false));
        QVERIFY(vtest::writeTestPage(path("g.tif"), FIF_TIFF, 500, 700, 8, 150));
        QVERIFY(vtest::writeTestPage(path("nodpi.bmp"), FIF_BMP, 400, 500, 24, 0));
        const QList<DocumentPage> pages{ { 1, path("c.jpg"), 0 },
                                         { 2, path("b.bmp"), 0 },
                                         { 3, path("g.tif"), 0 },
                                         { 4, path("nodpi.bmp"), 250 } };
        const QString target = path("pages.tiff");
        const DocumentResult r = writeTiffDocument(pages, target, TargetPolicy::KeepExisting, DocumentHooks());
        QCOMPARE(r.outcome, DocumentResult::Outcome::Written);
        int exitCode = -1;
        const auto seen = vtest::tiffinfoPages(target, &exitCode);
        QCOMPARE(exitCode, 0);
        QCOMPARE(seen.size(), 4);
        QCOMPARE(seen.at(0).resolution, QStringLiteral("300, 300 pixels/inch"));
        QCOMPARE(seen.at(0).samplesPerPixel, 3);
        QCOMPARE(seen.at(1).resolution, QStringLiteral("200, 200 pixels/inch"));
        QCOMPARE(seen.at(1).bitsPerSample, 1);
        QVERIFY(seen.at(1).compression.contains("CCITT Group 4"));
        QVERIFY(seen.at(1).photometric.contains("min-is-white"));
        QCOMPARE(seen.at(2).resolution, QStringLiteral("150, 150 pixels/inch"));
        QCOMPARE(seen.at(2).samplesPerPixel, 1);
        QCOMPARE(seen.at(2).bitsPerSample, 8);
        // No resolution in the file: the page table's.
        QCOMPARE(seen.at(3).resolution, QStringLiteral("250, 250 pixels/inch"));
        for (int i = 0; i < 4; ++i) {
            const QImage page = vtest::tiffPage(target, i);
            QVERIFY2(!page.isNull(), qPrintable(QString::number(i)));
            QCOMPARE(page.width(), seen.at(i).width);
            QVERIFY(vtest::greyAt(page, 0.02, 0.02) < 64);
            QVERIFY(vtest::greyAt(page, 0.5, 0.5) > 192);
        }
    }

    void pagesKeepEveryPixel_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("flags");
        // 1001 x 1700: several strips of colour and of grey, and 1-bit rows
        // that end 7 bits short of a byte.
        QTest::newRow("tiff: colour JPEG, decoded exactly")
            << "tiff" << int(FIF_JPEG) << int(editfx::Depth::Rgb24) << int(JPEG_QUALITYNORMAL);
        QTest::newRow("tiff: grey JPEG, decoded exactly")
            << "tiff" << int(FIF_JPEG) << int(editfx::Depth::Grey8) << int(JPEG_QUALITYNORMAL);
        QTest::newRow("tiff: colour BMP") << "tiff" << int(FIF_BMP) << int(editfx::Depth::Rgb24) << 0;
        QTest::newRow("tiff: grey TIFF") << "tiff" << int(FIF_TIFF) << int(editfx::Depth::Grey8) << 0;
        QTest::newRow("tiff: 1-bit BMP, index 0 black")
            << "tiff" << int(FIF_BMP) << int(editfx::Depth::Mono0Black) << 0;
        QTest::newRow("tiff: 1-bit TIFF G4, index 0 white")
            << "tiff" << int(FIF_TIFF) << int(editfx::Depth::Mono0White) << int(TIFF_CCITTFAX4);
        // The page editor writes what it loads back as the page.
        QTest::newRow("page editor: colour JPEG, decoded exactly")
            << "editor" << int(FIF_JPEG) << int(editfx::Depth::Rgb24) << int(JPEG_QUALITYNORMAL);
        QTest::newRow("page editor: grey JPEG, decoded exactly")
            << "editor" << int(FIF_JPEG) << int(editfx::Depth::Grey8) << int(JPEG_QUALITYNORMAL);
    }

    void pagesKeepEveryPixel()
    {
        QFETCH(QString, reader);
        QFETCH(int, format);
        QFETCH(int, depth);
        QFETCH(int, flags);
        const QString page = path(format == FIF_JPEG ? "page.jpg" : format == FIF_BMP ? "page.bmp" : "page.tif");
        QVERIFY(savePage(page, FREE_IMAGE_FORMAT(format), editfx::Depth(depth), 1001, 1700, grainy, flags));
        // ImageMagick decodes JPEG exactly.
        const QImage expected = vtest::imageMagickImage(page);
        QVERIFY(!expected.isNull());

        QImage seen;
        if (reader == QStringLiteral("tiff")) {
            const QString target = path("pages.tiff");
            const DocumentResult r
                = writeTiffDocument({ { 1, page, 0 } }, target, TargetPolicy::KeepExisting, DocumentHooks());
            QCOMPARE(r.outcome, DocumentResult::Outcome::Written);
            seen = vtest::imageMagickImage(target + QStringLiteral("[0]"));
        } else {
            QString error;
            const Dib dib = pageedit::loadPage(page, &error);
            QVERIFY2(dib, qPrintable(error));
            seen = QImage(1001, 1700, QImage::Format_RGB888);
            for (int y = 0; y < seen.height(); ++y)
                for (int x = 0; x < seen.width(); ++x)
                    seen.setPixel(x, y, editfx::colourAt(dib.get(), x, y));
        }
        const int off = vtest::largestDifference(seen, expected);
        QVERIFY2(off >= 0 && off <= (format == FIF_JPEG ? 1 : 0), qPrintable(QString::number(off)));
    }

    void tiffStripsAreLargeAndCompact_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("samples");
        QTest::newRow("colour") << int(editfx::Depth::Rgb24) << 3;
        QTest::newRow("grey") << int(editfx::Depth::Grey8) << 1;
    }

    void tiffStripsAreLargeAndCompact()
    {
        QFETCH(int, depth);
        QFETCH(int, samples);
        // A4 at 150 dpi.
        const int width = 1240;
        const int height = 1754;
        const QString page = path("a4.jpg");
        QVERIFY(savePage(page, FIF_JPEG, editfx::Depth(depth), width, height, grainy, JPEG_QUALITYNORMAL));
        const QString target = path("a4.tiff");
        QCOMPARE(writeTiffDocument({ { 1, page, 0 } }, target, TargetPolicy::KeepExisting, DocumentHooks()).outcome,
                 DocumentResult::Outcome::Written);
        const auto seen = vtest::tiffinfoPages(target);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.at(0).samplesPerPixel, samples);
        QVERIFY2(seen.at(0).compression.contains(QStringLiteral("LZW")), qPrintable(seen.at(0).compression));
        QVERIFY2(seen.at(0).predictor.contains(QStringLiteral("horizontal")), qPrintable(seen.at(0).predictor));
        // Hundreds of KB of pixels in a strip (or the whole page), not libtiff's 8 KB.
        const qint64 stripBytes = qint64(seen.at(0).rowsPerStrip) * width * samples;
        QVERIFY2(seen.at(0).rowsPerStrip >= height || stripBytes >= 256 * 1024, qPrintable(QString::number(stripBytes)));
        QVERIFY2(stripBytes <= 2 * 1024 * 1024, qPrintable(QString::number(stripBytes)));
        // As small as the same pixels in strips of 512 rows.
        const QString restriped = path("restriped.tiff");
        QCOMPARE(vtest::runTool(QStringLiteral("tiffcp"), { QStringLiteral("-c"), QStringLiteral("lzw:2"),
                                                            QStringLiteral("-r"), QStringLiteral("512"), target,
                                                            restriped })
                     .exitCode,
                 0);
        const double ratio = double(QFileInfo(target).size()) / double(QFileInfo(restriped).size());
        QVERIFY2(ratio <= 1.05, qPrintable(QString::number(ratio)));
    }

    void manyPagesInOrderOnAnyNumberOfWorkers_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<int>("workers");
        for (const bool pdf : { false, true }) {
            const QString f = pdf ? QStringLiteral("pdf: ") : QStringLiteral("tiff: ");
            QTest::newRow(qPrintable(f + "one worker")) << pdf << 1;
            QTest::newRow(qPrintable(f + "three workers")) << pdf << 3;
            QTest::newRow(qPrintable(f + "one per core")) << pdf << 0;
        }
    }

    void manyPagesInOrderOnAnyNumberOfWorkers()
    {
        QFETCH(bool, pdf);
        QFETCH(int, workers);
        // More pages than the workers hold at once; pages of every kind, each
        // known by its width; one cut short in the middle. The 1-bit pages
        // alternate text (G4 is smaller) and dither (Flate is).
        QList<DocumentPage> pages;
        const QImage text = textPage(300, 150);
        for (int i = 0; i < 17; ++i) {
            const int kind = i % 3;
            const QString file = path(QStringLiteral("p%1.%2").arg(i).arg(kind == 0 ? "jpg" : kind == 1 ? "bmp" : "tif"));
            const auto depth = kind == 0 ? editfx::Depth::Rgb24 : kind == 1 ? editfx::Depth::Mono0White : editfx::Depth::Grey8;
            const bool dithered = i % 2 == 0;
            auto content = [&](int x, int y) {
                if (kind != 1)
                    return grainy(x, y);
                if (dithered)
                    return ((unsigned(x) * 2654435761u) ^ (unsigned(y) * 2246822519u)) % 3 == 0 ? editfx::kBlack : editfx::kWhite;
                return qGray(text.pixel(x, y)) < 128 ? editfx::kBlack : editfx::kWhite;
            };
            QVERIFY(savePage(file, kind == 0 ? FIF_JPEG : kind == 1 ? FIF_BMP : FIF_TIFF, depth, 200 + i, 150, content));
            pages.append({ i + 1, file, 0 });
        }
        const QByteArray cut = vtest::readFile(pages.at(9).path);
        QVERIFY(vtest::writeFile(pages.at(9).path, cut.left(cut.size() / 2)));

        QStringList events;
        const QString target = path(pdf ? "many.pdf" : "many.tiff");
        const DocumentResult r
            = pdf ? writePdfDocument(pages, target, TargetPolicy::KeepExisting, recordingHooks(&events), workers)
                  : writeTiffDocument(pages, target, TargetPolicy::KeepExisting, recordingHooks(&events), workers);
        QCOMPARE(r.outcome, DocumentResult::Outcome::Written);
        QCOMPARE(r.pages, 16);
        QCOMPARE(r.skipped, QStringList({ pages.at(9).path }));
        QCOMPARE(events, everyPage(17));
        QList<int> widths;
        QList<int> bits;
        if (pdf) {
            for (const vtest::PdfPageSeen &seen : vtest::pdfPages(target)) {
                widths << seen.imageWidth;
                bits << seen.bitsPerComponent;
            }
        } else {
            for (const vtest::TiffPageSeen &seen : vtest::tiffinfoPages(target)) {
                widths << seen.width;
                bits << seen.bitsPerSample;
            }
        }
        QList<int> expectedWidths;
        QList<int> expectedBits;
        for (int i = 0; i < 17; ++i) {
            if (i == 9)
                continue;
            expectedWidths << 200 + i;
            expectedBits << (i % 3 == 1 ? 1 : 8);
        }
        QCOMPARE(widths, expectedWidths);
        QCOMPARE(bits, expectedBits);
        if (!pdf)
            return;
        // However many workers prepare them, the pages' streams and their
        // dictionaries are the ones a single worker writes.
        const QString alone = path("alone.pdf");
        QCOMPARE(writePdfDocument(pages, alone, TargetPolicy::KeepExisting, DocumentHooks(), 1).outcome,
                 DocumentResult::Outcome::Written);
        const auto ours = vtest::pdfPages(target);
        const auto theirs = vtest::pdfPages(alone);
        QCOMPARE(ours.size(), theirs.size());
        QSet<QString> filters;
        for (int k = 0; k < ours.size(); ++k) {
            QCOMPARE(ours.at(k).filter, theirs.at(k).filter);
            QCOMPARE(ours.at(k).decode, theirs.at(k).decode);
            QCOMPARE(ours.at(k).decodeParms, theirs.at(k).decodeParms);
            QVERIFY(ours.at(k).rawData == theirs.at(k).rawData);
            filters << ours.at(k).filter;
        }
        QCOMPARE(filters, QSet<QString>({ "/DCTDecode", "/FlateDecode", "/CCITTFaxDecode" }));
        QCOMPARE(vtest::qpdfCheck(target), 0);
    }

    void jpegStructure_data()
    {
        QTest::addColumn<QString>("kind");     // how the JPEG is written
        QTest::addColumn<QString>("change");   // what is done to its bytes
        QTest::addColumn<bool>("whole");
        QTest::newRow("baseline") << "baseline" << "" << true;
        QTest::newRow("progressive, several scans") << "progressive" << "" << true;
        QTest::newRow("a restart marker after every block row") << "restarts" << "" << true;
        QTest::newRow("bytes after its end") << "baseline" << "trailing" << true;
        QTest::newRow("no end-of-image marker") << "baseline" << "no end" << false;
        QTest::newRow("cut in the middle") << "baseline" << "half" << false;
        QTest::newRow("cut in its header") << "baseline" << "header" << false;
        QTest::newRow("progressive, cut after its first scan") << "progressive" << "half" << false;
        QTest::newRow("a block overwritten") << "baseline" << "garbled" << false;
        QTest::newRow("two restart markers swapped") << "restarts" << "swap" << false;
        QTest::newRow("no start-of-image marker") << "baseline" << "no start" << false;
    }

    void jpegStructure()
    {
        QFETCH(QString, kind);
        QFETCH(QString, change);
        QFETCH(bool, whole);
        QByteArray bytes;
        if (kind == "restarts") {
            bytes = jpegWithRestartMarkers(600, 400);
        } else {
            const QString file = path("page.jpg");
            QVERIFY(savePage(file, FIF_JPEG, editfx::Depth::Rgb24, 600, 400, grainy,
                             JPEG_QUALITYNORMAL | (kind == "progressive" ? JPEG_PROGRESSIVE : 0)));
            bytes = vtest::readFile(file);
        }
        QVERIFY(bytes.size() > 3 * 4096);
        if (change == "trailing") {
            bytes += QByteArray(100, 'x');
        } else if (change == "no end") {
            bytes.chop(2);
        } else if (change == "half") {
            bytes = bytes.left(bytes.size() / 2);
        } else if (change == "header") {
            bytes = bytes.left(100);
        } else if (change == "garbled") {
            bytes = vtest::garbled(bytes, bytes.size() / 3, 4096);
        } else if (change == "swap") {
            // The first two restart markers trade places.
            const qsizetype first = bytes.indexOf(QByteArray("\xff\xd0", 2));
            const qsizetype second = bytes.indexOf(QByteArray("\xff\xd1", 2));
            QVERIFY(first > 0 && second > first);
            bytes[first + 1] = char(0xd1);
            bytes[second + 1] = char(0xd0);
        } else if (change == "no start") {
            bytes[1] = char(0xd9);
        }
        std::string why;
        const bool seen = jpegStructureWhole(reinterpret_cast<const unsigned char *>(bytes.constData()),
                                             size_t(bytes.size()), &why);
        QVERIFY2(seen == whole, why.c_str());
        QCOMPARE(why.empty(), whole);
        // A whole one is copied into a PDF byte for byte.
        if (whole) {
            QVERIFY(vtest::writeFile(path("copied.jpg"), bytes));
            const DocumentResult r = writePdfDocument({ { 1, path("copied.jpg"), 100 } }, path("copied.pdf"),
                                                      TargetPolicy::KeepExisting, DocumentHooks());
            QCOMPARE(r.outcome, DocumentResult::Outcome::Written);
            QCOMPARE(vtest::pdfPages(path("copied.pdf")).value(0).rawData, bytes.left(QFileInfo(path("copied.jpg")).size()));
        }
    }

    void thePoolStaysWithinItsBudget_data()
    {
        QTest::addColumn<int>("workers");
        QTest::newRow("one worker") << 1;
        QTest::newRow("four workers") << 4;
        QTest::newRow("sixteen workers") << 16;
    }

    void thePoolStaysWithinItsBudget()
    {
        QFETCH(int, workers);
        // 40 pages of 10 units while prepared and 4 once done, and one of 100
        // (more than the whole budget of 35) in the middle. However many
        // workers there are, the pages in flight never hold more than the
        // budget, but for the large page, which goes alone.
        const int count = 40;
        const int large = 17;
        auto estimate = [](int i) { return size_t(i == large ? 100 : 10); };
        std::mutex lock;
        // A page counts with its estimate while prepared, with what it holds
        // once done, until it is taken.
        size_t inFlight = 0;
        int preparing = 0;
        int mostPreparing = 0;
        std::vector<size_t> startedWith(count, 0);
        OrderedPool<int>::Work work;
        work.estimate = estimate;
        work.prepare = [&](int i, const std::atomic<bool> &) {
            {
                std::lock_guard<std::mutex> guard(lock);
                inFlight += estimate(i);
                startedWith[size_t(i)] = inFlight;
                mostPreparing = std::max(mostPreparing, ++preparing);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> guard(lock);
            --preparing;
            inFlight = inFlight - estimate(i) + 4;
            return i * 7;
        };
        work.held = [](const int &) { return size_t(4); };
        OrderedPool<int> pool(count, workers, 35, 2 * workers, std::move(work));
        for (int i = 0; i < count; ++i) {
            // The writer is slower than the workers: they run ahead as far as they may.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            int page = -1;
            QVERIFY(pool.take(i, nullptr, &page));
            QCOMPARE(page, i * 7);
            std::lock_guard<std::mutex> guard(lock);
            inFlight -= 4;
        }
        QVERIFY2(pool.peakHeld() <= 100, qPrintable(QString::number(pool.peakHeld())));
        QVERIFY(startedWith[large] >= 100 && startedWith[large] <= 100 + 4);
        // This count drops a taken page a moment after the pool does.
        for (int i = 0; i < count; ++i)
            if (i != large)
                QVERIFY2(startedWith[size_t(i)] <= 35 + 4,
                         qPrintable(QStringLiteral("%1: %2").arg(i).arg(startedWith[size_t(i)])));
        QVERIFY(mostPreparing <= 3);
        if (workers > 1)
            QVERIFY2(mostPreparing > 1, "the workers never prepared pages side by side");
    }

    void pageEstimatesCoverAnIncompressiblePage_data()
    {
        vtest::documentFormatRows();
    }

    void pageEstimatesCoverAnIncompressiblePage()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("under AddressSanitizer freed memory stays in quarantine and shadow memory grows with every "
              "allocation: the resident size says nothing about what a page holds");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        QSKIP("under AddressSanitizer freed memory stays in quarantine and shadow memory grows with every "
              "allocation: the resident size says nothing about what a page holds");
#endif
#endif
        QFETCH(bool, pdf);
        // Colour A4 at 600 dpi of random noise, which nothing compresses: the
        // page the document pool counts most for. Its estimate must cover
        // what its preparation really holds, or the pool lets in more pages
        // than its budget has room for.
        const int width = 4960;
        const int height = 7016;
        const QString page = path("noise.bmp");
        {
            const Dib dib(FreeImage_Allocate(width, height, 24));
            QVERIFY(dib);
            pageedit::setResolution(dib.get(), 600);
            quint32 seed = 2024;
            for (int y = 0; y < height; ++y) {
                BYTE *line = FreeImage_GetScanLine(dib.get(), y);
                for (int x = 0; x < width * 3; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    line[x] = BYTE(seed >> 23);
                }
            }
            QVERIFY(FreeImage_Save(FIF_BMP, dib.get(), QFile::encodeName(page).constData(), 0));
        }
        RasterInfo info;
        std::string why;
        QVERIFY2(readRasterHeader(bytes(page), &info, &why), why.c_str());
        const qint64 estimate = qint64(pdf ? pdfPagePreparingBytes(info) : tiffPreparingBytes(info, 0));

        auto run = [pdf](const QString &file, const QString &target) {
            const QList<DocumentPage> one{ { 1, file, 0 } };
            return pdf ? writePdfDocument(one, target, TargetPolicy::KeepExisting, DocumentHooks(), 1)
                       : writeTiffDocument(one, target, TargetPolicy::KeepExisting, DocumentHooks(), 1);
        };
        // A small page first, so that the writer's code and its worker's
        // memory arena are in place before the measure.
        QVERIFY(vtest::writeTestPage(path("small.bmp"), FIF_BMP, 300, 200, 24, 100));
        QCOMPARE(run(path("small.bmp"), path(pdf ? "small.pdf" : "small.tiff")).outcome, DocumentResult::Outcome::Written);

        // The page prepared on one worker as the writer prepares it, then
        // written: blocks this large are mapped on their own and counted in
        // the resident size as they are touched, and gone once freed.
        QVERIFY2(resetPeakResident(), "cannot reset the peak resident size");
        const qint64 resident = statusBytes("VmRSS:");
        QCOMPARE(run(page, path(pdf ? "noise.pdf" : "noise.tiff")).outcome, DocumentResult::Outcome::Written);
        const qint64 peak = statusBytes("VmHWM:") - resident;
        QVERIFY(resident > 0);
        const QString figures = QStringLiteral("peak %1 MB, estimate %2 MB").arg(peak / 1048576.0).arg(estimate / 1048576.0);
        // The measure saw the page: its bitmap and, besides, its stream or
        // strips, which take about as much again.
        const qint64 bitmap = qint64(width) * height * 3;
        QVERIFY2(peak >= bitmap * 3 / 2, qPrintable(figures));
        // Beyond the estimate at most the decoder's and compressor's own
        // buffers and what the allocator and the kernel round up to: a few MB.
        QVERIFY2(peak <= estimate + (8 << 20), qPrintable(figures));
    }

    void cancelStopsAfterThePageInHand_data()
    {
        vtest::documentFormatRows();
    }

    void cancelStopsAfterThePageInHand()
    {
        QFETCH(bool, pdf);
        QList<DocumentPage> pages;
        for (int i = 0; i < 6; ++i) {
            const QString file = path(QStringLiteral("%1.bmp").arg(i));
            QVERIFY(savePage(file, FIF_BMP, editfx::Depth::Grey8, 300 + i, 200, grainy));
            pages.append({ i + 1, file, 0 });
        }
        QStringList events;
        DocumentHooks hooks = recordingHooks(&events);
        // Pressed as the first page is done, while workers have later pages in hand.
        hooks.cancelled = [&events]() { return events.contains(QStringLiteral("-0")); };
        const QString target = path(pdf ? "cancelled.pdf" : "cancelled.tiff");
        const DocumentResult r = pdf ? writePdfDocument(pages, target, TargetPolicy::KeepExisting, hooks)
                                     : writeTiffDocument(pages, target, TargetPolicy::KeepExisting, hooks);
        QCOMPARE(r.outcome, DocumentResult::Outcome::Cancelled);
        QCOMPARE(events, QStringList({ "+0", "-0" }));
        QVERIFY(!QFile::exists(target));
        QVERIFY(vtest::leftoverTemporaries(folder).isEmpty());
    }

    void pdfPagesOfPixelsArePredicted_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("colours");
        QTest::newRow("grey TIFF") << int(FIF_TIFF) << int(editfx::Depth::Grey8) << 1;
        QTest::newRow("grey BMP") << int(FIF_BMP) << int(editfx::Depth::Grey8) << 1;
        QTest::newRow("colour TIFF") << int(FIF_TIFF) << int(editfx::Depth::Rgb24) << 3;
        QTest::newRow("colour BMP") << int(FIF_BMP) << int(editfx::Depth::Rgb24) << 3;
    }

    void pdfPagesOfPixelsArePredicted()
    {
        QFETCH(int, format);
        QFETCH(int, depth);
        QFETCH(int, colours);
        const int width = 201;
        const int height = 100;
        const QString page = path(format == FIF_TIFF ? "bands.tif" : "bands.bmp");
        QVERIFY(savePage(page, FREE_IMAGE_FORMAT(format), editfx::Depth(depth), width, height, filterBands));
        const QString out = path("bands.pdf");
        PDFlib p;
        QCOMPARE(p.begin_document(bytes(out), ""), 1);
        QCOMPARE(placeAll(p, { page }), 1);
        QCOMPARE(p.end_document(""), 1);

        QByteArray said;
        QCOMPARE(vtest::qpdfCheck(out, &said), 0);
        const auto pages = vtest::pdfPages(out);
        QCOMPARE(pages.size(), 1);
        const vtest::PdfPageSeen &seen = pages.at(0);
        QCOMPARE(seen.filter, QStringLiteral("/FlateDecode"));
        QCOMPARE(seen.decodeParms.value("/Predictor"), 15);
        QCOMPARE(seen.decodeParms.value("/Colors"), colours);
        QCOMPARE(seen.decodeParms.value("/BitsPerComponent"), 8);
        QCOMPARE(seen.decodeParms.value("/Columns"), width);

        // Two readers give back the page's pixels: poppler's and qpdf's own.
        const QImage expected = vtest::imageMagickImage(page);
        const QList<QImage> extracted = vtest::pdfimagesImages(out);
        QCOMPARE(extracted.size(), 1);
        QCOMPARE(vtest::largestDifference(extracted.at(0), expected), 0);
        QByteArray samples;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const QRgb c = expected.pixel(x, y);
                if (colours == 1)
                    samples.append(char(qRed(c)));
                else
                    samples.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
            }
        QCOMPARE(seen.data, samples);

        // Each row names its filter in its first byte; the bands call for all five.
        QByteArray filtered(height * (width * colours + 1), '\0');
        uLongf size = uLongf(filtered.size());
        QCOMPARE(uncompress(reinterpret_cast<Bytef *>(filtered.data()), &size,
                            reinterpret_cast<const Bytef *>(seen.rawData.constData()), uLong(seen.rawData.size())),
                 Z_OK);
        QCOMPARE(qsizetype(size), filtered.size());
        QSet<int> types;
        for (int y = 0; y < height; ++y)
            types.insert(filtered.at(y * (width * colours + 1)));
        QCOMPARE(types, QSet<int>({ 0, 1, 2, 3, 4 }));
        // And the predicted rows compress better than the samples as they are.
        QVERIFY2(seen.rawData.size() < qCompress(samples, 6).size(),
                 qPrintable(QStringLiteral("%1 %2").arg(seen.rawData.size()).arg(qCompress(samples, 6).size())));
    }

    void everyPageIsCounted_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<QList<int>>("unreadable");   // positions in the run's list
        for (const bool pdf : { true, false }) {
            const QString f = pdf ? QStringLiteral("pdf: ") : QStringLiteral("tiff: ");
            QTest::newRow(qPrintable(f + "the last page unreadable")) << pdf << QList<int>{ 3 };
            QTest::newRow(qPrintable(f + "the first page unreadable")) << pdf << QList<int>{ 0 };
            QTest::newRow(qPrintable(f + "two in the middle unreadable")) << pdf << QList<int>{ 1, 2 };
            QTest::newRow(qPrintable(f + "no page readable")) << pdf << QList<int>{ 0, 1, 2, 3 };
        }
    }

    void everyPageIsCounted()
    {
        QFETCH(bool, pdf);
        QFETCH(QList<int>, unreadable);
        QList<DocumentPage> pages;
        for (int i = 0; i < 4; ++i) {
            const QString file = path(QStringLiteral("%1.bmp").arg(i));
            QVERIFY(vtest::writeTestPage(file, FIF_BMP, 100 + i, 80, 8, 100));
            if (unreadable.contains(i))
                QVERIFY(vtest::writeFile(file, "BM but no bitmap"));
            pages.append({ i + 1, file, 0 });
        }
        QStringList events;
        const QString target = path(pdf ? "counted.pdf" : "counted.tiff");
        const DocumentResult r = pdf ? writePdfDocument(pages, target, TargetPolicy::KeepExisting, recordingHooks(&events))
                                     : writeTiffDocument(pages, target, TargetPolicy::KeepExisting, recordingHooks(&events));
        QCOMPARE(r.skipped.size(), unreadable.size());
        QCOMPARE(r.outcome, unreadable.size() == 4 ? DocumentResult::Outcome::NoPages : DocumentResult::Outcome::Written);
        QCOMPARE(events, everyPage(4));
    }

    void aPageUnreadableOnlyWhenWrittenIsCounted()
    {
        // The last page is a BMP cut in half: its header lays the page out,
        // its pixels fail only when the writer reads them.
        QList<DocumentPage> pages;
        for (int i = 0; i < 3; ++i) {
            const QString file = path(QStringLiteral("%1.bmp").arg(i));
            QVERIFY(vtest::writeTestPage(file, FIF_BMP, 100 + i, 80, 8, 100));
            pages.append({ i + 1, file, 0 });
        }
        const QByteArray last = vtest::readFile(pages.at(2).path);
        QVERIFY(vtest::writeFile(pages.at(2).path, last.left(last.size() / 2)));
        QStringList events;
        const DocumentResult r
            = writePdfDocument(pages, path("short.pdf"), TargetPolicy::KeepExisting, recordingHooks(&events));
        QCOMPARE(r.outcome, DocumentResult::Outcome::Written);
        QCOMPARE(r.skipped, QStringList({ pages.at(2).path }));
        QCOMPARE(vtest::pdfinfoPages(path("short.pdf")), 2);
        // The writer goes through the pages again without it; the last one still counts.
        QCOMPARE(events, everyPage(3) + everyPage(3));
    }

    void writingOntoAFullDevice()
    {
        // /dev/full takes nothing: every write fails with ENOSPC. Some
        // containers have none, and opening the name would make a plain file.
        struct stat st;
        if (::stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode))
            QSKIP("this machine has no /dev/full");
        QVERIFY(vtest::writeTestPage(path("p.bmp"), FIF_BMP, 300, 200, 24, 100));
        PDFlib p;
        QCOMPARE(p.begin_document("/dev/full", ""), 1);
        QCOMPARE(placeAll(p, { path("p.bmp") }), 1);
        QCOMPARE(p.end_document(""), -1);
        QCOMPARE(p.system_errno(), ENOSPC);
        // A failed document removes its own file, never the device it was written onto.
        QVERIFY(::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode));

        std::atomic<bool> stop{ false };
        EncodedTiffPage page;
        std::string why;
        int error = 0;
        QCOMPARE(encodeTiffPage(bytes(path("p.bmp")), 0, stop, &page, &why, &error), TiffEncodeOutcome::Encoded);
        TiffPageFile file(QStringLiteral("/dev/full"));
        const bool written = file.isOpen() && file.append(page) && file.close();
        QVERIFY(!written);
        QCOMPARE(file.errorNumber(), ENOSPC);
    }

    void noNoiseOnStderr_data()
    {
        vtest::documentFormatRows();
    }

    void noNoiseOnStderr()
    {
        QFETCH(bool, pdf);
        // TIFF pages as FreeImage writes them: grey LZW and 1-bit G4.
        QVERIFY(vtest::writeTestPage(path("g.tif"), FIF_TIFF, 300, 200, 8, 150));
        QVERIFY(vtest::writeTestPage(path("b.tif"), FIF_TIFF, 300, 200, 1, 150, true, TIFF_CCITTFAX4));
        const QList<DocumentPage> pages{ { 1, path("g.tif"), 0 }, { 2, path("b.tif"), 0 } };
        const QString target = path(pdf ? "quiet.pdf" : "quiet.tiff");
        DocumentResult r;
        const QByteArray printed = stderrOf([&]() { r = runDocument(pdf, pages, target, TargetPolicy::KeepExisting); });
        QCOMPARE(r.outcome, DocumentResult::Outcome::Written);
        QCOMPARE(r.pages, 2);
        QCOMPARE(printed, QByteArray());

        // A page that cannot be read is still named to the user.
        QVERIFY(vtest::writeFile(path("bad.tif"), QByteArray("II*\0", 4) + QByteArray(64, '\xff')));
        const DocumentResult bad = runDocument(pdf, { { 1, path("bad.tif"), 0 } }, path(pdf ? "bad.pdf" : "bad.tiff"),
                                               TargetPolicy::KeepExisting);
        QCOMPARE(bad.outcome, DocumentResult::Outcome::NoPages);
        QVERIFY(documentProblems(bad, target).contains(path("bad.tif")));
    }

    void remainingTimeNeverWraps()
    {
        QCOMPARE(remainingMicroseconds(2000000, 3), qint64(6000000));
        QCOMPARE(remainingMicroseconds(2000000, 0), qint64(0));
        QCOMPARE(remainingMicroseconds(-5, 3), qint64(0));
        // 40 minutes a page, 100 pages left: far past an int of microseconds.
        QCOMPARE(remainingMicroseconds(qint64(2400) * 1000000, 100), qint64(240000) * 1000000);
        QCOMPARE(remainingMicroseconds(std::numeric_limits<qint64>::max() / 2, 3), std::numeric_limits<qint64>::max());
    }
};

VELMORA_TEST_MAIN(TestDocuments)
#include "tst_documents.moc"
