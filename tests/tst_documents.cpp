// Documents from page files, without threads or windows: the PDF library's
// calls and their -1 results, page sizes from pixels and resolution, JPEG pages
// copied byte for byte, 1-bit pages of either palette polarity, pages that go
// away before the writer reaches them, a cancel while the file is written; and
// the document runs on top of it, PDF and TIFF: the temporary file, the target
// policies, pages that cannot be read. Read back with libqpdf, pdfinfo,
// pdfimages, pdftoppm, tiffinfo and Qt's TIFF reader.

#include "harness.h"
#include "documentcheck.h"
#include "editfixtures.h"

#include "documentwriter.h"
#include "pdflib.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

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

} // namespace

class TestDocuments : public QObject
{
    Q_OBJECT

    QTemporaryDir *dir = nullptr;
    QString folder;

    QString path(const QString &name) const { return folder + QLatin1Char('/') + name; }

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
        QTest::newRow("too small, one point at least") << 1 << 1 << 1200.0 << 1200.0 << 1.0 << 1.0;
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
        FIBITMAP *dib = FreeImage_Load(FIF_BMP, QFile::encodeName(path("two.bmp")).constData(), 0);
        QVERIFY(dib);
        FreeImage_SetDotsPerMeterY(dib, 7874);
        QVERIFY(FreeImage_Save(FIF_BMP, dib, QFile::encodeName(path("two.bmp")).constData(), 0));
        FreeImage_Unload(dib);
        PDFlib p;
        QCOMPARE(p.begin_document(bytes(path("two.pdf")), ""), 1);
        QCOMPARE(placeAll(p, { path("two.bmp") }), 1);
        QCOMPARE(p.end_document(""), 1);
        QCOMPARE(vtest::pdfinfoPageSizes(path("two.pdf")), QStringList({ "720 x 360" }));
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

    void bilevelPolarity_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("zeroWhite");
        QTest::newRow("BMP, palette white then black") << int(FIF_BMP) << true;
        QTest::newRow("BMP, palette black then white") << int(FIF_BMP) << false;
        QTest::newRow("TIFF G4, palette white then black") << int(FIF_TIFF) << true;
        QTest::newRow("TIFF, palette black then white") << int(FIF_TIFF) << false;
    }

    void bilevelPolarity()
    {
        QFETCH(int, format);
        QFETCH(bool, zeroWhite);
        const QString page = path(format == FIF_BMP ? "line.bmp" : "line.tif");
        // 13 pixels of 800 rows past a byte: a stride fault would shear the block.
        QVERIFY(vtest::writeTestPage(page, FREE_IMAGE_FORMAT(format), 813, 1000, 1, 200, zeroWhite,
                                     format == FIF_TIFF && zeroWhite ? TIFF_CCITTFAX4 : 0));
        const QString out = path("line.pdf");
        PDFlib p;
        QCOMPARE(p.begin_document(bytes(out), ""), 1);
        QCOMPARE(placeAll(p, { page }), 1);
        QCOMPARE(p.end_document(""), 1);

        const auto pages = vtest::pdfPages(out);
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages.at(0).bitsPerComponent, 1);
        QCOMPARE(pages.at(0).colorSpace, QStringLiteral("/DeviceGray"));
        QCOMPARE(pages.at(0).filter, QStringLiteral("/FlateDecode"));
        QCOMPARE(pages.at(0).decode.isEmpty(), !zeroWhite);
        QCOMPARE(vtest::pdfinfoPageSizes(out), QStringList({ "292.68 x 360" }));
        const QImage shown = vtest::renderPdfPage(out, 1, 40);
        QVERIFY(vtest::greyAt(shown, 0.04, 0.04) < 64);
        QVERIFY(vtest::greyAt(shown, 0.5, 0.5) > 192);
        QVERIFY(vtest::greyAt(shown, 0.96, 0.96) > 192);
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
        vtest::documentFormatRows();
    }

    void aFullDiskKeepsTheOldDocument()
    {
        QFETCH(bool, pdf);
        QVERIFY(vtest::writeTestPage(path("p1.jpg"), FIF_JPEG, 600, 800, 24, 100));
        QVERIFY(vtest::writeTestPage(path("p2.bmp"), FIF_BMP, 600, 800, 24, 100));
        const QList<DocumentPage> pages{ { 1, path("p1.jpg"), 100 }, { 2, path("p2.bmp"), 100 } };
        const QString target = path(pdf ? "满.pdf" : "满.tiff");
        QVERIFY(vtest::writeFile(target, "older document"));
        DocumentResult r;
        {
            // No file may grow past 1 KB meanwhile: the document meets a full disk.
            editfx::FileSizeLimit full(1024);
            r = runDocument(pdf, pages, target, TargetPolicy::Replace);
        }
        QCOMPARE(r.outcome, DocumentResult::Outcome::Failed);
        QVERIFY2(documentProblems(r, target).contains(target), qPrintable(r.error));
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
        const QList<DocumentPage> pages{ { 1, path("a.jpg"), 100 },
                                         { 2, path("gone.jpg"), 100 },
                                         { 3, path("cut.jpg"), 100 },
                                         { 4, path("c.bmp"), 100 } };
        const QString target = path(pdf ? "some.pdf" : "some.tiff");
        const DocumentResult r = runDocument(pdf, pages, target, TargetPolicy::KeepExisting);
        QCOMPARE(r.outcome, DocumentResult::Outcome::Written);
        QCOMPARE(r.pages, 2);
        QCOMPARE(r.skipped, QStringList({ path("gone.jpg"), path("cut.jpg") }));
        // A document short of pages is no success to keep quiet about.
        const QString problems = documentProblems(r, target);
        QVERIFY(problems.contains(path("gone.jpg")));
        QVERIFY(problems.contains(path("cut.jpg")));
        if (pdf) {
            QCOMPARE(vtest::pdfinfoPages(target), 2);
        } else {
            const auto seen = vtest::tiffinfoPages(target);
            QCOMPARE(seen.size(), 2);
            QCOMPARE(seen.at(0).width, 200);
            QCOMPARE(seen.at(1).width, 220);
        }

        // None readable: no file, and that is said too.
        const QString none = path(pdf ? "none.pdf" : "none.tiff");
        const QList<DocumentPage> missing{ { 1, path("gone.jpg"), 0 }, { 2, path("gone2.jpg"), 0 } };
        const DocumentResult n = runDocument(pdf, missing, none, TargetPolicy::KeepExisting);
        QCOMPARE(n.outcome, DocumentResult::Outcome::NoPages);
        QVERIFY(!QFile::exists(none));
        QVERIFY(!documentProblems(n, none).isEmpty());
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
