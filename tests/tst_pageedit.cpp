// The pixel work of page editing without a window: the rectangle operations in
// every depth, quarter turns and deskew, splitting and merging bitmaps, and the
// page-file writes that must never put a broken file in a page's place.

#include "harness.h"

#include "documentcheck.h"
#include "editfixtures.h"
#include "pageedit.h"
#include "pagefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <sys/stat.h>

using namespace editfx;

// Registers Depth as a Qt metatype, so it can be a QTest data column and be read with QFETCH.
Q_DECLARE_METATYPE(editfx::Depth)

namespace {

// Every pixel dark: whatever an operation paints white shows.
QRgb ink(int, int)
{
    // Every pixel gets the same dark colour, so any white pixel afterwards was painted by the
    // operation under test.
    return kBlack;
}

// A different colour for every pixel, so that a crop shows where it came from
// (grey and 1-bit pages keep the asymmetric light/dark pattern).
QRgb coded(int x, int y)
{
    // A pixel is dark when (3x + 5y) mod 7 is 0, 1 or 2. For example, (0,0) gives 0, so it is
    // dark, qRgb(10, 20, 40); (1,0) gives 3, so it is light, qRgb(204, 180, 230). Both colours
    // vary with x and y and differ in blue, so on the 13 x 9 page no two colour pixels are alike.
    const bool dark = (x * 3 + y * 5) % 7 < 3;
    return dark ? qRgb(10 + x * 9, 20 + y * 11, 40) : qRgb(200 + x * 4, 180 + y * 6, 230);
}

QString folder()
{
    // Test files go into a pages folder under the test home, created once by initTestCase.
    return vtest::env().home + QStringLiteral("/pages");
}

} // namespace

class TestPageEdit : public QObject
{
    Q_OBJECT

    // Every depth the rectangle tools meet, crossed with the rectangle table.
    void depthsTimesRectangles()
    {
        // Declared outside the private slots, so QTest does not run it as a test. Each *_data slot
        // below calls it to get 5 depths x 8 cases = 40 rows.
        QTest::addColumn<Depth>("depth");
        QTest::addColumn<QRect>("asked");    // x, y, width, height as the view gives them
        QTest::addColumn<QRect>("expected"); // the pixels the operation covers; null: none
        // outside marks a rectangle that covers no pixel of the page. "empty" also covers none,
        // but it is not outside, and the tests treat the two differently.
        QTest::addColumn<bool>("outside");
        const QList<QPair<const char *, Depth>> depths = {
            { "1-bit scanned", Depth::Mono0White }, { "1-bit thresholded", Depth::Mono0Black },
            { "8-bit", Depth::Grey8 }, { "24-bit", Depth::Rgb24 }, { "32-bit", Depth::Rgba32 } };
        struct Case {
            const char *name;
            QRect asked;
            QRect expected;
            bool outside;
        };
        // The page is 13 x 9: odd sizes catch row padding and bit-packing faults.
        const QList<Case> cases = {
            { "inside", QRect(3, 2, 5, 4), QRect(3, 2, 5, 4), false },
            { "across the left edge", QRect(-2, 3, 5, 3), QRect(0, 3, 3, 3), false },
            { "across the right edge", QRect(10, 1, 6, 2), QRect(10, 1, 3, 2), false },
            { "across the top edge", QRect(4, -3, 3, 5), QRect(4, 0, 3, 2), false },
            { "across the bottom edge", QRect(2, 7, 4, 5), QRect(2, 7, 4, 2), false },
            { "wholly right of it", QRect(13, 0, 4, 4), QRect(), true },
            { "wholly above it", QRect(2, -6, 4, 6), QRect(), true },
            { "empty", QRect(5, 5, 0, 0), QRect(), false },
        };
        // Clipping worked through: "across the left edge" asks for columns -2..2 and keeps 0..2,
        // width 3. "across the right edge" asks for 10..15 on a page whose last column is 12, so
        // it keeps 10..12, width 3. Row names join depth and case, as in "8-bit, inside".
        for (const auto &d : depths)
            for (const Case &c : cases)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(d.first), QLatin1String(c.name))))
                    << d.second << c.asked << c.expected << c.outside;
    }

private slots:
    void initTestCase()
    {
        // mkpath also succeeds when the folder already exists.
        QDir().mkpath(folder());
    }

    // ---- rectangles ------------------------------------------------------

    void wipe_data() { depthsTimesRectangles(); }

    void wipe()
    {
        QFETCH(Depth, depth);
        QFETCH(QRect, asked);
        QFETCH(QRect, expected);
        QFETCH(bool, outside);

        // The page starts all dark, so the expected rectangle must turn white and every other
        // pixel must stay black.
        Dib page = makeBitmap(depth, 13, 9, ink);
        QVERIFY(page);
        // wipeRect reports false only for a rectangle wholly outside the page. The empty rectangle
        // reports true yet whitens nothing, since a null expected rectangle contains no pixel.
        QCOMPARE(pageedit::wipeRect(page.get(), asked.x(), asked.y(), asked.width(), asked.height()), !outside);
        for (int row = 0; row < 9; ++row)
            for (int x = 0; x < 13; ++x)
                QVERIFY2(colourAt(page.get(), x, row) == (expected.contains(x, row) ? kWhite : kBlack),
                         qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(row)));
        // Pixel (4, 3) lies inside the "inside" rectangle, yet its alpha must keep the value 0x5a
        // in every case, whether it was wiped or not.
        if (depth == Depth::Rgba32)
            QCOMPARE(alphaAt(page.get(), 4, 3), 0x5a); // the fourth byte is not paint
    }

    void clearOutside_data() { depthsTimesRectangles(); }

    void clearOutside()
    {
        QFETCH(Depth, depth);
        QFETCH(QRect, asked);
        QFETCH(QRect, expected);
        QFETCH(bool, outside);

        Dib page = makeBitmap(depth, 13, 9, ink);
        // With its last argument true, remove_blackboard whitens everything outside the rectangle.
        // Its return value is not checked here; only the pixels are.
        remove_blackboard(page.get(), asked.x(), asked.y(), asked.width(), asked.height(), true);
        for (int row = 0; row < 9; ++row) {
            for (int x = 0; x < 13; ++x) {
                // Wholly outside paints nothing; an empty rectangle keeps nothing.
                const bool kept = outside || expected.contains(x, row);
                QVERIFY2(colourAt(page.get(), x, row) == (kept ? kBlack : kWhite),
                         qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(row)));
            }
        }
    }

    void crop_data() { depthsTimesRectangles(); }

    void crop()
    {
        QFETCH(Depth, depth);
        QFETCH(QRect, asked);
        QFETCH(QRect, expected);

        Dib page = makeBitmap(depth, 13, 9, coded);
        // 7874 dots per metre is 200 dots per inch (7874 x 0.0254 = 199.9996), the resolution the
        // crop must carry over.
        FreeImage_SetDotsPerMeterX(page.get(), 7874);
        FreeImage_SetDotsPerMeterY(page.get(), 7874);
        // The error is pre-set so that the isEmpty check below proves cropPage clears it when
        // there is nothing to crop.
        QString error = QStringLiteral("stale");
        Dib cropped = pageedit::cropPage(page.get(), asked.x(), asked.y(), asked.width(), asked.height(), &error);
        // Both the wholly-outside and the empty rectangles expect no crop at all.
        if (expected.isNull()) {
            QVERIFY(!cropped);
            QVERIFY(error.isEmpty()); // nothing to do is no failure
            return;
        }
        QVERIFY(cropped);
        QCOMPARE(int(FreeImage_GetWidth(cropped.get())), expected.width());
        QCOMPARE(int(FreeImage_GetHeight(cropped.get())), expected.height());
        // A black-and-white crop comes out as grey.
        QCOMPARE(int(FreeImage_GetBPP(cropped.get())), bitsOf(depth) == 1 ? 8 : bitsOf(depth));
        QCOMPARE(pageedit::resolutionOf(cropped.get()), 200);
        // coded gives every colour pixel its own value, so a crop taken even one pixel off its
        // place would fail here.
        for (int row = 0; row < expected.height(); ++row)
            for (int x = 0; x < expected.width(); ++x)
                QVERIFY2(colourAt(cropped.get(), x, row)
                             == colourAt(page.get(), expected.x() + x, expected.y() + row),
                         qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(row)));
    }

    // correct_slide clips a rectangle to a 100 x 50 page in place. It returns 1 with the clipped
    // values, or 0 with the values untouched when no pixel overlaps.
    void clampTable_data()
    {
        QTest::addColumn<QRect>("asked");
        QTest::addColumn<int>("result");
        QTest::addColumn<QRect>("clamped");
        // Columns -4..5 become 0..5, width 6; rows -2..3 become 0..3, height 4.
        QTest::newRow("starts left and above") << QRect(-4, -2, 10, 6) << 1 << QRect(0, 0, 6, 4);
        // Columns 90..119 end at 99 and rows 40..69 end at 49, leaving 10 x 10.
        QTest::newRow("ends past both edges") << QRect(90, 40, 30, 30) << 1 << QRect(90, 40, 10, 10);
        QTest::newRow("covers everything") << QRect(-5, -5, 200, 200) << 1 << QRect(0, 0, 100, 50);
        // Columns -3..-1 end just left of column 0, so nothing overlaps.
        QTest::newRow("touches the left edge from outside") << QRect(-3, 0, 3, 5) << 0 << QRect(-3, 0, 3, 5);
        // Row 50 is the first row past a 50-row page.
        QTest::newRow("starts on the bottom edge") << QRect(0, 50, 5, 5) << 0 << QRect(0, 50, 5, 5);
        QTest::newRow("negative width") << QRect(5, 5, -3, 2) << 0 << QRect(5, 5, -3, 2);
    }

    void clampTable()
    {
        QFETCH(QRect, asked);
        QFETCH(int, result);
        QFETCH(QRect, clamped);
        int x = asked.x(), y = asked.y(), w = asked.width(), h = asked.height();
        QCOMPARE(correct_slide(100, 50, &x, &y, &w, &h), result);
        QCOMPARE(QRect(x, y, w, h), clamped);
    }

    // ---- turns -----------------------------------------------------------

    void quarterTurns_data()
    {
        QTest::addColumn<Depth>("depth");
        QTest::addColumn<int>("degrees");
        // 90 degrees is the "left" turn and 270 the "right" one. For 1 bit only Mono0White is
        // turned here.
        for (Depth d : { Depth::Mono0White, Depth::Grey8, Depth::Rgb24, Depth::Rgba32 }) {
            const QString name = QStringLiteral("%1-bit").arg(bitsOf(d));
            QTest::newRow(qPrintable(name + QStringLiteral(", left"))) << d << 90;
            QTest::newRow(qPrintable(name + QStringLiteral(", right"))) << d << 270;
            QTest::newRow(qPrintable(name + QStringLiteral(", half"))) << d << 180;
        }
    }

    void quarterTurns()
    {
        QFETCH(Depth, depth);
        QFETCH(int, degrees);

        // 300 x 200 with the left column dark and a dark 3 x 3 block in the
        // top-right corner: a turn the wrong way, or a mirror, puts them elsewhere.
        Dib page = makeBitmap(depth, 300, 200, [](int x, int y) {
            return (x == 0 || (x >= 297 && y < 3)) ? kBlack : kWhite;
        });
        // The resolution set before the turn must come through unchanged.
        pageedit::setResolution(page.get(), 300);
        QString error;
        Dib turned = pageedit::rotatePage(page.get(), degrees, &error);
        QVERIFY2(turned, qPrintable(error));
        FIBITMAP *t = turned.get();
        QCOMPARE(int(FreeImage_GetBPP(t)), bitsOf(depth));
        QCOMPARE(pageedit::resolutionOf(t), 300);
        const int w = int(FreeImage_GetWidth(t));
        const int h = int(FreeImage_GetHeight(t));
        // A half turn keeps 300 x 200; a quarter turn swaps it to 200 x 300.
        QCOMPARE(QSize(w, h), degrees == 180 ? QSize(300, 200) : QSize(200, 300));

        // Where the left column and the corner block must land.
        auto darkLine = [&](bool row, int at) {
            for (int i = 0; i < (row ? w : h); ++i)
                if (colourAt(t, row ? i : at, row ? at : i) != kBlack)
                    return false;
            return true;
        };
        if (degrees == 90) {
            QVERIFY(darkLine(true, h - 1)); // left column -> bottom row
            QCOMPARE(colourAt(t, 1, 1), kBlack); // top-right block -> top-left
            QCOMPARE(colourAt(t, w - 2, 1), kWhite);
        } else if (degrees == 270) {
            QVERIFY(darkLine(true, 0)); // left column -> top row
            QCOMPARE(colourAt(t, w - 2, h - 2), kBlack); // top-right block -> bottom-right
            QCOMPARE(colourAt(t, 1, h - 2), kWhite);
        } else {
            QVERIFY(darkLine(false, w - 1)); // left column -> right column
            QCOMPARE(colourAt(t, 1, h - 2), kBlack); // top-right block -> bottom-left
        }
        // The centre stays white, so the turn added no dark area in the middle.
        QCOMPARE(colourAt(t, w / 2, h / 2), kWhite);
    }

    void deskewTurnsClockwise_data()
    {
        QTest::addColumn<Depth>("depth");
        QTest::addColumn<int>("degrees");
        QTest::newRow("24-bit, 30 degrees") << Depth::Rgb24 << 30;
        // A negative angle checks that the sign turns the page the other way.
        QTest::newRow("8-bit, -20 degrees") << Depth::Grey8 << -20;
        QTest::newRow("32-bit, 7 degrees") << Depth::Rgba32 << 7;
        QTest::newRow("1-bit, 10 degrees") << Depth::Mono0White << 10;
    }

    void deskewTurnsClockwise()
    {
        QFETCH(Depth, depth);
        QFETCH(int, degrees);

        // A dark 12 x 12 block off the centre of a white 240 x 160 page.
        const int w = 240, h = 160;
        // With a half-pixel centre, |x - 190.5| < 6 selects exactly columns 185..196, and likewise
        // rows 25..36: 12 x 12 = 144 dark pixels.
        const QPointF block(190.5, 30.5);
        Dib page = makeBitmap(depth, w, h, [&](int x, int y) {
            return (std::abs(x - block.x()) < 6 && std::abs(y - block.y()) < 6) ? kBlack : kWhite;
        });
        pageedit::setResolution(page.get(), 200);
        QString error;
        Dib turned = pageedit::rotatePage(page.get(), degrees, &error);
        QVERIFY2(turned, qPrintable(error));
        FIBITMAP *t = turned.get();
        QCOMPARE(int(FreeImage_GetBPP(t)), bitsOf(depth));
        QCOMPARE(pageedit::resolutionOf(t), 200);

        // The canvas holds the whole turned page.
        const double a = degrees * M_PI / 180.0;
        const int ow = int(FreeImage_GetWidth(t));
        const int oh = int(FreeImage_GetHeight(t));
        // This is the bounding box of the turned page. At 30 degrees: 240 x 0.866 + 160 x 0.5 =
        // 287.85, so 288 wide; 240 x 0.5 + 160 x 0.866 = 258.56, so 259 high. The 1e-6 stops a sum
        // that is really a whole number from rounding up by one.
        QCOMPARE(ow, int(std::ceil(w * std::fabs(std::cos(a)) + h * std::fabs(std::sin(a)) - 1e-6)));
        QCOMPARE(oh, int(std::ceil(w * std::fabs(std::sin(a)) + h * std::fabs(std::cos(a)) - 1e-6)));

        // The block turns clockwise about the centre, as the screen shows it
        // (y down): (dx, dy) -> (dx cos a - dy sin a, dx sin a + dy cos a).
        const double dx = block.x() - (w - 1) / 2.0;
        const double dy = block.y() - (h - 1) / 2.0;
        const QPointF expected((ow - 1) / 2.0 + dx * std::cos(a) - dy * std::sin(a),
                               (oh - 1) / 2.0 + dx * std::sin(a) + dy * std::cos(a));
        // Centroid of every pixel darker than grey 128; the block's blended edge pixels count only
        // if they fall below that.
        double sx = 0, sy = 0;
        int n = 0;
        for (int row = 0; row < oh; ++row)
            for (int x = 0; x < ow; ++x)
                if (qGray(colourAt(t, x, row)) < 128) {
                    sx += x;
                    sy += row;
                    ++n;
                }
        // More than 60 dark pixels must remain, and their centroid must lie within 1.5 pixels of
        // where the turn puts the block's centre.
        QVERIFY(n > 60);
        QVERIFY2(std::hypot(sx / n - expected.x(), sy / n - expected.y()) < 1.5,
                 qPrintable(QStringLiteral("block at %1,%2, expected %3,%4")
                                .arg(sx / n).arg(sy / n).arg(expected.x()).arg(expected.y())));
        // The corners the turn uncovers are white.
        for (const QPoint &c : { QPoint(0, 0), QPoint(ow - 1, 0), QPoint(0, oh - 1), QPoint(ow - 1, oh - 1) })
            QCOMPARE(colourAt(t, c.x(), c.y()), kWhite);
    }

    void deskewedLineArtWipesWhite()
    {
        // A thresholded copy has black at index 0: wiping it must still paint white.
        Dib page = makeBitmap(Depth::Mono0White, 64, 40, ink);
        QString error;
        Dib turned = pageedit::rotatePage(page.get(), 10, &error);
        QVERIFY(turned);
        QCOMPARE(int(FreeImage_GetBPP(turned.get())), 1);
        // (35, 25) lies well inside the turned page, so it is still black before the wipe.
        QCOMPARE(colourAt(turned.get(), 35, 25), kBlack);
        QVERIFY(pageedit::wipeRect(turned.get(), 30, 20, 10, 10));
        for (int row = 20; row < 30; ++row)
            for (int x = 30; x < 40; ++x)
                QCOMPARE(colourAt(turned.get(), x, row), kWhite);
        // The neighbours just left and right stay black, so the wipe covered exactly columns
        // 30..39.
        QCOMPARE(colourAt(turned.get(), 29, 25), kBlack);
        QCOMPARE(colourAt(turned.get(), 40, 25), kBlack);
    }

    void deskewedLineArtIsTheGreyTurnThresholded()
    {
        // A black block on white: the turn gives its edges every grey in
        // between. A line-art page turns as the same page in grey would, and
        // only greys below 37 stay black.
        auto block = [](int x, int y) { return (x >= 20 && x < 44 && y >= 12 && y < 30) ? kBlack : kWhite; };
        Dib mono = makeBitmap(Depth::Mono0White, 64, 40, block);
        Dib grey = makeBitmap(Depth::Grey8, 64, 40, block);
        for (int degrees : { 10, -23 }) {
            QString error;
            Dib turnedMono = pageedit::rotatePage(mono.get(), degrees, &error);
            Dib turnedGrey = pageedit::rotatePage(grey.get(), degrees, &error);
            QVERIFY2(turnedMono && turnedGrey, qPrintable(error));
            const int w = int(FreeImage_GetWidth(turnedGrey.get()));
            const int h = int(FreeImage_GetHeight(turnedGrey.get()));
            QCOMPARE(int(FreeImage_GetWidth(turnedMono.get())), w);
            QCOMPARE(int(FreeImage_GetHeight(turnedMono.get())), h);
            int darkGreys = 0;   // greys that a threshold at the middle would make black
            for (int row = 0; row < h; ++row)
                for (int x = 0; x < w; ++x) {
                    const int g = qGray(colourAt(turnedGrey.get(), x, row));
                    // Greys from 37 to 127 are the ones where the two thresholds disagree: black
                    // when cut at the middle, white when cut at 37.
                    if (g >= 37 && g < 128)
                        ++darkGreys;
                    // Every pixel of the turned line-art page must equal the grey page's turn
                    // thresholded at 37.
                    QCOMPARE(colourAt(turnedMono.get(), x, row), g < 37 ? kBlack : kWhite);
                }
            // More than ten such greys exist, so a threshold at the middle would fail the
            // comparison above.
            QVERIFY(darkGreys > 10);
        }
    }

    void oddDepthsAreConverted()
    {
        // A 4-bit page is worked on as 24-bit, never three bytes per pixel of its nibbles.
        const QString file = folder() + QStringLiteral("/four.bmp");
        // A 9 x 5 bitmap at 4 bits per pixel, two pixels to a byte.
        Dib four(FreeImage_Allocate(9, 5, 4));
        RGBQUAD *pal = FreeImage_GetPalette(four.get());
        // RGBQUAD is ordered blue, green, red, reserved, so {0, 0, 255} is pure red.
        pal[3] = RGBQUAD{ 0, 0, 255, 0 }; // red
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) {
                // Column 2 uses palette entry 3 and every other pixel entry 0, which the checks
                // below expect to read as black.
                BYTE index = x == 2 ? 3 : 0;
                FreeImage_SetPixelIndex(four.get(), x, y, &index);
            }
        QVERIFY(FreeImage_Save(FIF_BMP, four.get(), QFile::encodeName(file).constData(), 0));
        QString error;
        Dib loaded = pageedit::loadPage(file, &error);
        QVERIFY2(loaded, qPrintable(error));
        QCOMPARE(int(FreeImage_GetBPP(loaded.get())), 24);
        // The 24-bit page keeps each pixel's palette colour: red in column 2 and black beside it.
        QCOMPARE(colourAt(loaded.get(), 2, 4), qRgb(255, 0, 0));
        QCOMPARE(colourAt(loaded.get(), 3, 4), kBlack);

        // A missing file fails, and the error names the file.
        QVERIFY(!pageedit::loadPage(folder() + QStringLiteral("/missing.bmp"), &error));
        QVERIFY(error.contains(QStringLiteral("missing.bmp")));
    }

    // ---- split and merge ---------------------------------------------------

    void splitParts_data()
    {
        // Option 1 cuts above row pos and option 2 left of column pos. Cutting above row 3 of a 13
        // x 9 page gives 13 x 3 and 13 x 6.
        QTest::addColumn<Depth>("depth");
        QTest::addColumn<int>("option");
        QTest::addColumn<int>("pos");
        QTest::addColumn<QSize>("first");
        QTest::addColumn<QSize>("second");
        QTest::newRow("1-bit, above row 3") << Depth::Mono0Black << 1 << 3 << QSize(13, 3) << QSize(13, 6);
        QTest::newRow("8-bit, left of column 5") << Depth::Grey8 << 2 << 5 << QSize(5, 9) << QSize(8, 9);
        QTest::newRow("24-bit, above the last row") << Depth::Rgb24 << 1 << 8 << QSize(13, 8) << QSize(13, 1);
        QTest::newRow("32-bit, left of column 1") << Depth::Rgba32 << 2 << 1 << QSize(1, 9) << QSize(12, 9);
    }

    void splitParts()
    {
        QFETCH(Depth, depth);
        QFETCH(int, option);
        QFETCH(int, pos);
        QFETCH(QSize, first);
        QFETCH(QSize, second);

        Dib page = makeBitmap(depth, 13, 9, coded);
        pageedit::setResolution(page.get(), 150);
        pageedit::SplitParts parts;
        QString error;
        QVERIFY(pageedit::splitPage(page.get(), pos, option, &parts, &error));
        QCOMPARE(QSize(int(FreeImage_GetWidth(parts.first.get())), int(FreeImage_GetHeight(parts.first.get()))), first);
        QCOMPARE(QSize(int(FreeImage_GetWidth(parts.second.get())), int(FreeImage_GetHeight(parts.second.get()))), second);
        // The second part starts at (0, pos) after a row cut and at (pos, 0) after a column cut;
        // the first part starts at the origin.
        const QPoint offset = option == 1 ? QPoint(0, pos) : QPoint(pos, 0);
        for (FIBITMAP *part : { parts.first.get(), parts.second.get() }) {
            // Both parts keep the page's depth and its 150 dpi.
            QCOMPARE(int(FreeImage_GetBPP(part)), bitsOf(depth));
            QCOMPARE(pageedit::resolutionOf(part), 150);
            const QPoint at = part == parts.first.get() ? QPoint(0, 0) : offset;
            for (int row = 0; row < int(FreeImage_GetHeight(part)); ++row)
                for (int x = 0; x < int(FreeImage_GetWidth(part)); ++x)
                    QCOMPARE(colourAt(part, x, row), colourAt(page.get(), at.x() + x, at.y() + row));
        }
    }

    void splitBounds_data()
    {
        // A cut must leave at least one row or column on each side. Rows 1..8 of a 9-row page and
        // columns 1..12 of a 13-column page are accepted; 0, the full height or width, and
        // negative positions are OnEdge.
        QTest::addColumn<int>("option");
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("check");
        QTest::newRow("row 0") << 1 << 0 << int(pageedit::SplitCheck::OnEdge);
        QTest::newRow("row H") << 1 << 9 << int(pageedit::SplitCheck::OnEdge);
        QTest::newRow("row -1") << 1 << -1 << int(pageedit::SplitCheck::OnEdge);
        QTest::newRow("row 1") << 1 << 1 << int(pageedit::SplitCheck::Ok);
        QTest::newRow("column W") << 2 << 13 << int(pageedit::SplitCheck::OnEdge);
        QTest::newRow("column W-1") << 2 << 12 << int(pageedit::SplitCheck::Ok);
        // Any option other than 1 or 2 is BadOption.
        QTest::newRow("no such direction") << 3 << 4 << int(pageedit::SplitCheck::BadOption);
    }

    void splitBounds()
    {
        QFETCH(int, option);
        QFETCH(int, pos);
        QFETCH(int, check);
        Dib page = makeBitmap(Depth::Rgb24, 13, 9, coded);
        QCOMPARE(int(pageedit::checkSplit(page.get(), pos, option)), check);
        pageedit::SplitParts parts;
        QString error;
        // splitPage succeeds exactly when checkSplit gives Ok.
        QCOMPARE(pageedit::splitPage(page.get(), pos, option, &parts, &error),
                 check == int(pageedit::SplitCheck::Ok));
    }

    void mergeGeometry_data()
    {
        // Option 1 puts the pages side by side and option 2 one above the other, with page 1 left
        // of or above page 2.
        QTest::addColumn<int>("option");
        QTest::addColumn<QSize>("size1");
        QTest::addColumn<QSize>("size2");
        QTest::addColumn<Depth>("depth1");
        QTest::addColumn<Depth>("depth2");
        QTest::addColumn<QRect>("place1"); // where each page lands; the rest is white
        QTest::addColumn<QRect>("place2");
        // Side by side, the shorter page has (H - h) / 2 white rows below it.
        QTest::newRow("side by side, heights 100 and 300")
            << 1 << QSize(40, 100) << QSize(30, 300) << Depth::Rgb24 << Depth::Rgb24
            << QRect(0, 100, 40, 100) << QRect(40, 0, 30, 300);
        // A difference of 201 rows cannot split evenly: 201 / 2 = 100 white rows go below, so the
        // 100-row page starts at 301 - 100 - 100 = 101, and the odd row sits above it.
        QTest::newRow("side by side, heights 100 and 301")
            << 1 << QSize(40, 100) << QSize(30, 301) << Depth::Grey8 << Depth::Rgb24
            << QRect(0, 101, 40, 100) << QRect(40, 0, 30, 301);
        // Here page 2 is the shorter one: 21 / 2 = 10 white rows go below it, so it starts at row
        // 31 - 10 - 10 = 11.
        QTest::newRow("side by side, the second one shorter")
            << 1 << QSize(20, 31) << QSize(25, 10) << Depth::Mono0White << Depth::Rgba32
            << QRect(0, 0, 20, 31) << QRect(20, 11, 25, 10);
        // One above the other, the narrower page has (W - w) / 2 white columns left of it.
        QTest::newRow("stacked, widths 101 and 300")
            << 2 << QSize(101, 20) << QSize(300, 30) << Depth::Rgb24 << Depth::Mono0Black
            << QRect(99, 0, 101, 20) << QRect(0, 20, 300, 30);
        QTest::newRow("stacked, equal widths")
            << 2 << QSize(50, 12) << QSize(50, 7) << Depth::Rgba32 << Depth::Grey8
            << QRect(0, 0, 50, 12) << QRect(0, 12, 50, 7);
    }

    void mergeGeometry()
    {
        QFETCH(int, option);
        QFETCH(QSize, size1);
        QFETCH(QSize, size2);
        QFETCH(Depth, depth1);
        QFETCH(Depth, depth2);
        QFETCH(QRect, place1);
        QFETCH(QRect, place2);

        // No white in either page, so the white margins tell themselves apart.
        auto notWhite = [](int x, int y) {
            const QRgb c = coded(x, y);
            return qGray(c) > 128 ? qRgb(150 + x % 50, 150, 150 + y % 50) : c;
        };
        Dib a = makeBitmap(depth1, size1.width(), size1.height(), notWhite);
        Dib b = makeBitmap(depth2, size2.width(), size2.height(), notWhite);
        // The resolutions differ, and the merge must take the first page's 300.
        pageedit::setResolution(a.get(), 300);
        pageedit::setResolution(b.get(), 100);
        QString error;
        Dib merged = pageedit::mergePages(a.get(), b.get(), option, &error);
        QVERIFY2(merged, qPrintable(error));
        FIBITMAP *m = merged.get();
        // Pages of mixed depths merge into 24 bits in every row.
        QCOMPARE(int(FreeImage_GetBPP(m)), 24);
        QCOMPARE(pageedit::resolutionOf(m), 300);
        // The merged size is the union of the two placements.
        const QRect whole = place1.united(place2);
        QCOMPARE(QSize(int(FreeImage_GetWidth(m)), int(FreeImage_GetHeight(m))), whole.size());
        for (int row = 0; row < whole.height(); ++row) {
            for (int x = 0; x < whole.width(); ++x) {
                QRgb expected = kWhite;
                if (place1.contains(x, row))
                    expected = colourAt(a.get(), x - place1.x(), row - place1.y());
                else if (place2.contains(x, row))
                    expected = colourAt(b.get(), x - place2.x(), row - place2.y());
                // QFAIL stops at the first wrong pixel instead of reporting every one.
                if (colourAt(m, x, row) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(row)));
            }
        }
        // An option other than 1 or 2 gives no merged page.
        QVERIFY(!pageedit::mergePages(a.get(), b.get(), 3, &error));
    }

    // ---- writing page files ------------------------------------------------

    void newSplitNames_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("name");
        // The first free name adds -001 before the suffix, in the page's own folder.
        QTest::newRow("first free") << "IMAGE_0007.jpg" << "jpg" << QStringList() << "IMAGE_0007-001.jpg";
        QTest::newRow("001 taken") << "IMAGE_0007.jpg" << "jpg" << QStringList{ "IMAGE_0007-001.jpg" }
                                   << "IMAGE_0007-002.jpg";
        // Only the last suffix is replaced; the earlier ".jpg" stays part of the base name.
        QTest::newRow("type inside the name") << "scan.jpg.more.jpg" << "jpg" << QStringList()
                                              << "scan.jpg.more-001.jpg";
        // The recorded type decides the suffix, so page.JPEG with type jpg becomes page-001.jpg.
        QTest::newRow("suffix other than the type") << "page.JPEG" << "jpg" << QStringList() << "page-001.jpg";
        // With an empty type, the file's own suffix is kept.
        QTest::newRow("no type recorded") << "page.tif" << "" << QStringList() << "page-001.tif";
    }

    void newSplitNames()
    {
        QFETCH(QString, file);
        QFETCH(QString, type);
        QFETCH(QStringList, existing);
        QFETCH(QString, name);
        // The counter is static, so each data row works in its own folder (names-1, names-2 and so
        // on) that no earlier row has touched.
        static int round = 0;
        const QString dir = folder() + QStringLiteral("/names-") + QString::number(++round);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        for (const QString &e : existing)
            QVERIFY(vtest::writeFile(dir + QLatin1Char('/') + e, "taken"));
        QString error;
        const QString made = pagefiles::reserveSplitName(dir + QLatin1Char('/') + file, type, &error);
        QCOMPARE(made, dir + QLatin1Char('/') + name);
        // The returned name already exists as a file, so it is reserved before the caller writes
        // to it.
        QVERIFY(QFileInfo(made).isFile());
        // Files that were already there keep their content.
        for (const QString &e : existing)
            QCOMPARE(vtest::readFile(dir + QLatin1Char('/') + e), QByteArray("taken"));
    }

    void replaceKeepsPageOnFailure_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("ext");
        QTest::newRow("disk full before the first byte, JPEG") << "limit0" << "jpg";
        QTest::newRow("disk full half-way, BMP") << "limit4k" << "bmp";
        QTest::newRow("disk full half-way, TIFF") << "limit4k" << "tiff";
        // nofolder writes to page.bmp/inner.bmp, where page.bmp is the existing page file rather
        // than a folder.
        QTest::newRow("a file where the folder should be") << "nofolder" << "bmp";
        // xyz names no image format, so nothing can be written.
        QTest::newRow("no format for the name") << "format" << "xyz";
    }

    void replaceKeepsPageOnFailure()
    {
        QFETCH(QString, fault);
        QFETCH(QString, ext);

        const QString dir = folder() + QStringLiteral("/replace");
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString target = dir + QStringLiteral("/page.") + ext;
        const QByteArray before("the page as it was");
        QVERIFY(vtest::writeFile(target, before));
        Dib page = makeBitmap(Depth::Rgb24, 120, 90, coded);

        QString error;
        bool ok = true;
        if (fault == QLatin1String("nofolder")) {
            ok = pageedit::replacePageFile(page.get(), dir + QStringLiteral("/page.bmp/inner.bmp"), 300,
                                           pageedit::PageFlags::Edited, &error);
        } else {
            // The limit holds only inside this scope: 0 bytes for limit0 and 4096 for limit4k.
            FileSizeLimit limit(fault == QLatin1String("limit0") ? 0 : 4096);
            ok = pageedit::replacePageFile(page.get(), target, 300, pageedit::PageFlags::Edited, &error);
        }
        QVERIFY(!ok);
        QVERIFY(!error.isEmpty());
        // After the failed replace, the page file keeps its exact bytes.
        QCOMPARE(vtest::readFile(target), before);
        // No temporary file is left beside the page.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{ QStringLiteral("page.") + ext });

        // A new page file that cannot be written completely is not left behind.
        const QString fresh = dir + QStringLiteral("/fresh.") + ext;
        // An empty file already stands where the new page goes, so finding nothing afterwards
        // means writeNewPageFile removed it.
        QVERIFY(vtest::writeFile(fresh, QByteArray()));
        // Only the size-limit faults are tried for a new file.
        if (fault.startsWith(QLatin1String("limit"))) {
            FileSizeLimit limit(fault == QLatin1String("limit0") ? 0 : 4096);
            QVERIFY(!pageedit::writeNewPageFile(page.get(), fresh, 300, pageedit::PageFlags::Plain, &error));
            QVERIFY(!QFileInfo::exists(fresh));
        }
    }

    void savedCopyTakesThePageFormat_data()
    {
        QTest::addColumn<Depth>("depth");
        QTest::addColumn<QString>("compression");   // as tiffinfo names it
        QTest::addColumn<int>("bits");
        QTest::newRow("grey TIFF page: JPEG inside") << Depth::Grey8 << "JPEG" << 8;
        QTest::newRow("colour TIFF page: JPEG inside") << Depth::Rgb24 << "JPEG" << 8;
        // A 1-bit page is written with LZW and stays at 1 bit, since JPEG inside a TIFF cannot
        // hold it.
        QTest::newRow("line-art TIFF page: JPEG cannot hold it") << Depth::Mono0White << "LZW" << 1;
    }

    void savedCopyTakesThePageFormat()
    {
        QFETCH(Depth, depth);
        QFETCH(QString, compression);
        QFETCH(int, bits);
        const QString dir = folder() + QStringLiteral("/savecopy");
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString page = dir + QStringLiteral("/page.tiff");
        // The existing page file holds only text, so the save must replace it with a real TIFF.
        QVERIFY(vtest::writeFile(page, "the page as it was"));
        const QString copy = dir + QStringLiteral("/cache_0.bmp");
        Dib edited = makeBitmap(depth, 64, 48, coded);
        QString error;
        // The edited pixels go first into a BMP working copy; savePageFromCopy then writes them in
        // the format given by the page's name.
        QVERIFY2(pageedit::writeWorkingCopy(edited.get(), copy, &error), qPrintable(error));
        QVERIFY2(pagefiles::savePageFromCopy(copy, page, 300, &error), qPrintable(error));
        // tiffinfo must see a single page with the copy's 64 x 48 size and the 300 dpi passed in.
        const QList<vtest::TiffPageSeen> seen = vtest::tiffinfoPages(page);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.at(0).width, 64);
        QCOMPARE(seen.at(0).height, 48);
        QCOMPARE(seen.at(0).bitsPerSample, bits);
        QCOMPARE(seen.at(0).compression, compression);
        QCOMPARE(seen.at(0).resolution, QStringLiteral("300, 300 pixels/inch"));
    }

    // "保存(S)" of an edited JPEG page writes it at the quality a page is
    // kept at: the saved page stays close to the edited copy, where a low
    // quality would leave it blocky, its fine lines smeared.
    void savedJpegPageStaysCloseToTheCopy_data()
    {
        QTest::addColumn<Depth>("depth");
        QTest::addColumn<double>("limit"); // of the mean error
        // Good quality keeps the mean error near 5.4 (colour) and 3.7 (grey)
        // on this picture; the next lower setting gives 7.9 and 6.1.
        QTest::newRow("colour page") << Depth::Rgb24 << 6.5;
        QTest::newRow("grey page") << Depth::Grey8 << 4.5;
    }

    void savedJpegPageStaysCloseToTheCopy()
    {
        QFETCH(Depth, depth);
        QFETCH(double, limit);
        const QString dir = folder() + QStringLiteral("/savejpeg");
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString page = dir + QStringLiteral("/page.jpg");
        QVERIFY(vtest::writeFile(page, "the page as it was"));
        const QString copy = dir + QStringLiteral("/cache_0.bmp");
        // Lines of "text" over a soft colour wash, as a scanned letter has them.
        Dib edited = makeBitmap(depth, 160, 96, [](int x, int y) {
            if (y % 8 < 2 && (x / 5) % 4 != 3)
                return qRgb(30, 30, 40);
            return qRgb(220 - x / 2, 200 - y / 3, 160 + x / 4);
        });
        QString error;
        QVERIFY2(pageedit::writeWorkingCopy(edited.get(), copy, &error), qPrintable(error));
        QVERIFY2(pagefiles::savePageFromCopy(copy, page, 300, &error), qPrintable(error));

        // Both files are read back as pictures, and the mean difference between them must stay
        // under the row's limit.
        const QImage saved = readPicture(page);
        const QImage expected = readPicture(copy);
        QCOMPARE(saved.size(), expected.size());
        const Difference d = difference(saved, expected);
        QVERIFY2(d.mean < limit, qPrintable(QStringLiteral("mean error %1").arg(d.mean)));
    }

    void replaceKeepsPermissions()
    {
        const QString dir = folder() + QStringLiteral("/perms");
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString target = dir + QStringLiteral("/page.bmp");
        QVERIFY(vtest::writeFile(target, "old"));
        // 0640 is set so the test can tell whether the replaced file kept the mode of the file it
        // replaced.
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
        Dib page = makeBitmap(Depth::Grey8, 30, 20, coded);
        QString error;
        QVERIFY2(pageedit::replacePageFile(page.get(), target, 240, pageedit::PageFlags::Edited, &error),
                 qPrintable(error));
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(target).constData(), &st) == 0);
        // Masking with 0777 keeps only the permission bits.
        QCOMPARE(st.st_mode & 0777, 0640u);
        const QImage back(target);
        QCOMPARE(back.size(), QSize(30, 20));
        // Qt must read back the 240 dpi given to replacePageFile.
        QCOMPARE(dpiOf(back), 240);
        // Only one file remains, so no temporary file was left beside the page.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
    }
};

VELMORA_TEST_MAIN(TestPageEdit)
#include "tst_pageedit.moc"
