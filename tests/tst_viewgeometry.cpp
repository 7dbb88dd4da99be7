// The image view's arithmetic: where a page lands in the viewport, the zoom
// steps and their bounds, mouse positions turned into image pixels, the split
// line, the angle tool, the pan's dead zone and the smoothing of the pixmap.

#include "harness.h"

#include "viewgeometry.h"

#include <QColor>
#include <QImage>
#include <QPixmap>

using namespace viewgeometry;

// Registers Zoom so it can serve as a test column and be read with QFETCH.
Q_DECLARE_METATYPE(viewgeometry::Zoom)

namespace {

// Builds a Placement with only scale and offsets set; every other field keeps its default value.
Placement placed(double scale, int ox, int oy)
{
    Placement p;
    p.scale = scale;
    p.ox = ox;
    p.oy = oy;
    return p;
}

// One-pixel black and white squares: any smoothing turns some of them grey.
QImage checkerboard(int w, int h)
{
    // RGB32 makes the later comparison of whole images exact, with no alpha channel.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, ((x + y) % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return image;
}

// Counts pixels whose grey level lies strictly between 20 and 235, which are neither near black
// nor near white. A checkerboard that has not been touched gives 0.
int greyPixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int g = qGray(image.pixel(x, y));
            if (g > 20 && g < 235)
                ++n;
        }
    return n;
}

} // namespace

class TestViewGeometry : public QObject
{
    Q_OBJECT

private slots:
    // The rows follow scale = the smaller of area / picture across the two sides, and offset =
    // half the space left over, truncated. Wide: min(400/200, 300/100) = 2, giving 400x200, so oy
    // = (300 - 200) / 2 = 50. An empty page or viewport gives scale 0 and zero offsets.
    void fitPlacement_data()
    {
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<QSizeF>("picture");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("ox");
        QTest::addColumn<int>("oy");

        QTest::newRow("wide page, band above and below") << QSizeF(400, 300) << QSizeF(200, 100) << 2.0 << 0 << 50;
        QTest::newRow("tall page, band left and right") << QSizeF(400, 300) << QSizeF(100, 200) << 1.5 << 125 << 0;
        QTest::newRow("A4 at 300 dpi in 800x600") << QSizeF(800, 600) << QSizeF(2480, 3508)
                                                   << 600.0 / 3508.0 << 187 << 0;
        // min(101/50, 50/50) = 1, which leaves 51 pixels across: 25.5 is truncated to 25.
        QTest::newRow("half-pixel offset truncated") << QSizeF(101, 50) << QSizeF(50, 50) << 1.0 << 25 << 0;
        QTest::newRow("exact fit") << QSizeF(300, 200) << QSizeF(600, 400) << 0.5 << 0 << 0;
        QTest::newRow("empty page draws nothing") << QSizeF(400, 300) << QSizeF(0, 0) << 0.0 << 0 << 0;
        QTest::newRow("page one pixel high, no width") << QSizeF(400, 300) << QSizeF(0, 1) << 0.0 << 0 << 0;
        QTest::newRow("viewport not sized yet") << QSizeF(0, 0) << QSizeF(10, 10) << 0.0 << 0 << 0;
    }
    void fitPlacement()
    {
        QFETCH(QSizeF, area);
        QFETCH(QSizeF, picture);
        QFETCH(double, scale);
        QFETCH(int, ox);
        QFETCH(int, oy);

        const Placement p = viewgeometry::fitPlacement(area, picture);
        // Compared with a tolerance rather than exactly; on failure all 17 significant digits are
        // printed.
        QVERIFY2(qAbs(p.scale - scale) < 1e-12, qPrintable(QString::number(p.scale, 'g', 17)));
        QCOMPARE(p.ox, ox);
        QCOMPARE(p.oy, oy);
        // In fit mode the fixed size is always the viewport's own size.
        QCOMPARE(p.fixedSize, area.toSize());
    }

    // A scaled side that fits in 400x300 takes the viewport's length and is centred; a side that
    // does not fit takes its scaled length with offset 0. Only width: 200x400, so ox = (400 - 200)
    // / 2 = 100, oy = 0.
    void scaledPlacement_data()
    {
        QTest::addColumn<QSizeF>("picture");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("fixedSize");
        QTest::addColumn<int>("ox");
        QTest::addColumn<int>("oy");

        // All in a 400x300 viewport.
        QTest::newRow("both sides fit: centred") << QSizeF(100, 100) << 2.0 << QSize(400, 300) << 100 << 50;
        QTest::newRow("only the width fits") << QSizeF(100, 200) << 2.0 << QSize(400, 400) << 100 << 0;
        QTest::newRow("only the height fits") << QSizeF(300, 100) << 2.0 << QSize(600, 300) << 0 << 50;
        // 121 * 3.5 = 423.5 is truncated to 423; 80 * 3.5 = 280 fits, so oy = (300 - 280) / 2 =
        // 10.
        QTest::newRow("fractional size truncated") << QSizeF(121, 80) << 3.5 << QSize(423, 300) << 0 << 10;
        // 600x400 exceeds both sides; the fixed size stays the invalid QSize().
        QTest::newRow("neither fits: size left as it is") << QSizeF(300, 200) << 2.0 << QSize() << 0 << 0;
    }
    void scaledPlacement()
    {
        QFETCH(QSizeF, picture);
        QFETCH(double, scale);
        QFETCH(QSize, fixedSize);
        QFETCH(int, ox);
        QFETCH(int, oy);

        const Placement p = viewgeometry::scaledPlacement(QSizeF(400, 300), picture, scale);
        QCOMPARE(p.fixedSize, fixedSize);
        QCOMPARE(p.ox, ox);
        QCOMPARE(p.oy, oy);
        // The given scale is passed through as it is.
        QCOMPARE(p.scale, scale);
    }

    void zoomSequence_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<viewgeometry::Zoom>("direction");
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QList<double>>("steps"); // every accepted scale, then refused

        const QSize page(1000, 1000);
        // Steps are 0.1 each way. From 0.35, the fourth step would reach -0.05 and is refused.
        QTest::newRow("reduce from 0.35") << 0.35 << Zoom::Reduce << page << QList<double>{0.25, 0.15, 0.05};
        // 0.4 - 4 x 0.1 leaves 2.8e-17, above zero but a page of no pixels.
        QTest::newRow("reduce from 0.4 stops at 0.1") << 0.4 << Zoom::Reduce << page << QList<double>{0.3, 0.2, 0.1};
        QTest::newRow("reduce from 0.3") << 0.3 << Zoom::Reduce << page << QList<double>{0.2, 0.1};
        // On a 4-pixel side, 0.15 still keeps a pixel but 0.05 would leave none, so reduction
        // stops at 0.15.
        QTest::newRow("tiny page keeps one pixel") << 0.35 << Zoom::Reduce << QSize(4, 4) << QList<double>{0.25, 0.15};
        QTest::newRow("narrow page keeps one pixel") << 0.35 << Zoom::Reduce << QSize(8, 1000) << QList<double>{0.25, 0.15};
        // With no pixels there is nothing to keep, so even the first reduction is refused.
        QTest::newRow("empty image never reduces") << 0.35 << Zoom::Reduce << QSize(0, 0) << QList<double>{};
        QList<double> up;
        // Expected scales are computed directly rather than by repeated addition; the 1e-9
        // tolerance absorbs the gap from the stepped values.
        for (int k = 1; k <= 26; ++k)
            up << 0.35 + 0.1 * k;
        QTest::newRow("enlarge from 0.35 to 2.95") << 0.35 << Zoom::Enlarge << page << up;
        // From 2.85 only 2.95 is accepted; the step to 3.05 is refused.
        QTest::newRow("enlarge near the ceiling") << 2.85 << Zoom::Enlarge << page << QList<double>{2.95};
        QList<double> fromNothing;
        for (int k = 1; k <= 29; ++k)
            fromNothing << 0.1 * k;
        // With no scale yet, enlarging starts at 0.1 and the 30th step is refused.
        QTest::newRow("enlarge from no scale yet") << 0.0 << Zoom::Enlarge << page << fromNothing;
    }
    void zoomSequence()
    {
        QFETCH(double, start);
        QFETCH(viewgeometry::Zoom, direction);
        QFETCH(QSize, image);
        QFETCH(QList<double>, steps);

        QList<double> taken;
        double s = start;
        // The guard ends the loop after 100 steps should nextZoomScale never refuse, so the test
        // fails instead of hanging.
        for (int guard = 0; guard < 100; ++guard) {
            const std::optional<double> next = nextZoomScale(s, direction, image);
            if (!next)
                break;
            s = *next;
            taken << s;
            // Whatever the steps, the page never shrinks to nothing.
            const QSize shown = scaledSize(image, s);
            QVERIFY(shown.width() >= 1 && shown.height() >= 1);
            QVERIFY(s < kZoomCeiling);
        }
        QCOMPARE(taken.size(), steps.size());
        for (int i = 0; i < steps.size(); ++i)
            QVERIFY2(qAbs(taken.at(i) - steps.at(i)) < 1e-9,
                     qPrintable(QStringLiteral("step %1: %2").arg(i).arg(taken.at(i), 0, 'g', 17)));
    }

    // Press and release are turned into view units first (pixels / scale, truncated). The offset
    // divided by the scale is then taken off, the result truncated, and the corners clamped to
    // 0..width and 0..height. Inside: (20, 70) gives (10, 35), then minus 50 / 2 = 25 gives (10,
    // 10).
    void selectionRect_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("ox");
        QTest::addColumn<int>("oy");
        QTest::addColumn<QPointF>("press");   // widget pixels
        QTest::addColumn<QPointF>("release"); // widget pixels
        QTest::addColumn<QRect>("rect");

        // A 200x100 page fitted at 2x into 400x300: a 50-pixel band above it.
        QTest::newRow("inside") << 2.0 << 0 << 50 << QPointF(20, 70) << QPointF(120, 150)
                                << QRect(QPoint(10, 10), QPoint(60, 50));
        QTest::newRow("dragged up and left") << 2.0 << 0 << 50 << QPointF(120, 150) << QPointF(20, 70)
                                             << QRect(QPoint(10, 10), QPoint(60, 50));
        // (500, 290) gives (250, 145), then (250, 120), clamped to the page's far corner (200,
        // 100).
        QTest::newRow("leaves right and below") << 2.0 << 0 << 50 << QPointF(20, 70) << QPointF(500, 290)
                                                << QRect(QPoint(10, 10), QPoint(200, 100));
        QTest::newRow("leaves left and above") << 2.0 << 0 << 50 << QPointF(100, 100) << QPointF(-30, 10)
                                               << QRect(QPoint(0, 0), QPoint(50, 25));
        // Both corners lie above the page, so y clamps to 0 on each and the rectangle has no
        // height.
        QTest::newRow("wholly in the band above") << 2.0 << 0 << 50 << QPointF(10, 10) << QPointF(90, 40)
                                                  << QRect(QPoint(5, 0), QPoint(45, 0));
        // (21, 71) gives (10.5, 35.5), truncated to (10, 35), the same point as the press.
        QTest::newRow("press and release at one point") << 2.0 << 0 << 50 << QPointF(20, 70) << QPointF(21, 71)
                                                        << QRect(QPoint(10, 10), QPoint(10, 10));
        // View units are truncated before the offset is taken off.
        QTest::newRow("reduced page, offset left") << 0.5 << 3 << 0 << QPointF(13, 10) << QPointF(33.9, 30.9)
                                                   << QRect(QPoint(20, 20), QPoint(61, 61));
        // 30 / 3 = 10 units; 10 - 1/3 = 9.67 and 10 - 2/3 = 9.33 both truncate to 9. 61 / 3
        // truncates to 20, giving 19 on both sides.
        QTest::newRow("offsets not a whole number of units") << 3.0 << 1 << 2 << QPointF(30, 30) << QPointF(61, 61)
                                                             << QRect(QPoint(9, 9), QPoint(19, 19));
        QTest::newRow("no scale yet") << 0.0 << 0 << 0 << QPointF(30, 30) << QPointF(61, 61)
                                      << QRect(QPoint(0, 0), QPoint(0, 0));
    }
    void selectionRect()
    {
        QFETCH(double, scale);
        QFETCH(int, ox);
        QFETCH(int, oy);
        QFETCH(QPointF, press);
        QFETCH(QPointF, release);
        QFETCH(QRect, rect);

        // The page is 200x100 in every row.
        const QRect got = viewgeometry::selectionRect(toViewUnits(press, scale), toViewUnits(release, scale),
                                                      placed(scale, ox, oy), QSize(200, 100));
        QCOMPARE(got, rect);
    }

    // Each coordinate is divided by the scale and truncated toward zero: (21.5, 3) / 0.25 = (86,
    // 12). A scale of 0 gives the origin.
    void viewUnits_data()
    {
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPoint>("units");

        QTest::newRow("enlarged") << QPointF(21, 39) << 2.0 << QPoint(10, 19);
        QTest::newRow("reduced") << QPointF(21.5, 3) << 0.25 << QPoint(86, 12);
        QTest::newRow("negative truncates toward zero") << QPointF(-3, -1) << 2.0 << QPoint(-1, 0);
        QTest::newRow("no scale") << QPointF(50, 50) << 0.0 << QPoint(0, 0);
    }
    void viewUnits()
    {
        QFETCH(QPointF, pos);
        QFETCH(double, scale);
        QFETCH(QPoint, units);
        QCOMPARE(viewgeometry::toViewUnits(pos, scale), units);
    }

    // Direction 1 places a horizontal line from the point's y; direction 2 places a vertical line
    // from its x. The reported point keeps its place even off the page, but the drawn line is
    // clamped to 0..size - 1, one less than the rectangle's bound.
    void splitLine_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<QPointF>("pointer"); // widget pixels
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QPoint>("point");    // reported, unclamped
        QTest::addColumn<int>("line");        // drawn, inside the image

        // Fitted at 2x with a 50-pixel band above (ox 0, oy 50).
        QTest::newRow("horizontal, inside") << 1 << QPointF(100, 130) << QSize(200, 100) << QPoint(50, 40) << 40;
        // (100, 30) gives (50, 15), then y = 15 - 25 = -10, which the line clamps to 0.
        QTest::newRow("horizontal, pointer above the page") << 1 << QPointF(100, 30) << QSize(200, 100)
                                                            << QPoint(50, -10) << 0;
        // y = 145 - 25 = 120, past the last row, so the line sits at height - 1 = 99.
        QTest::newRow("horizontal, pointer below the page") << 1 << QPointF(100, 290) << QSize(200, 100)
                                                            << QPoint(50, 120) << 99;
        QTest::newRow("vertical, inside") << 2 << QPointF(60, 100) << QSize(200, 100) << QPoint(30, 25) << 30;
        QTest::newRow("vertical, right of the page") << 2 << QPointF(430, 100) << QSize(200, 100)
                                                     << QPoint(215, 25) << 199;
        // The bounds are the current image's, whatever was shown before.
        QTest::newRow("vertical, smaller image") << 2 << QPointF(300, 100) << QSize(120, 100)
                                                 << QPoint(150, 25) << 119;
        // Whatever point is reported, an empty image puts the line at 0.
        QTest::newRow("empty image") << 1 << QPointF(100, 130) << QSize(0, 0) << QPoint(50, 40) << 0;
    }
    void splitLine()
    {
        QFETCH(int, direction);
        QFETCH(QPointF, pointer);
        QFETCH(QSize, image);
        QFETCH(QPoint, point);
        QFETCH(int, line);

        const QPoint got = splitPoint(toViewUnits(pointer, 2.0), placed(2.0, 0, 50));
        QCOMPARE(got, point);
        QCOMPARE(splitLinePosition(got, direction, splitBounds(image)), line);
    }

    void splitPointTruncatesOffsetFirst()
    {
        // (int)(ox / s) is taken off whole, unlike the rectangle's corners.
        QCOMPARE(splitPoint(QPoint(10, 10), placed(3.0, 4, 5)), QPoint(9, 9));
        QCOMPARE(splitPoint(QPoint(10, 10), placed(0.0, 4, 5)), QPoint(0, 0));
    }

    // Up on screen (smaller y) counts as a positive angle, and the angle is truncated to whole
    // degrees. The text is "no rotation" for 0 and a fixed 180 text for 180. Angles from 1 to 179
    // read as clockwise by that angle; angles above 180 read as counterclockwise by 360 minus the
    // angle, so 225 gives 135.
    void rotation_data()
    {
        QTest::addColumn<QPoint>("pointer"); // the start is (100, 100)
        QTest::addColumn<int>("angle");
        QTest::addColumn<QString>("text");

        QTest::newRow("no move") << QPoint(100, 100) << 0 << QStringLiteral("不旋转");
        QTest::newRow("right, same row") << QPoint(180, 100) << 0 << QStringLiteral("不旋转");
        QTest::newRow("left, same row") << QPoint(50, 100) << 180 << QStringLiteral("旋转180度");
        QTest::newRow("straight up") << QPoint(100, 40) << 90 << QStringLiteral("顺时针旋转90度");
        QTest::newRow("straight down") << QPoint(100, 160) << 270 << QStringLiteral("逆时针旋转90度");
        // atan(10 / 100) is about 5.7 degrees, truncated to 5.
        QTest::newRow("up and right, shallow") << QPoint(200, 90) << 5 << QStringLiteral("顺时针旋转5度");
        QTest::newRow("up and right, 45") << QPoint(150, 50) << 45 << QStringLiteral("顺时针旋转45度");
        // 3.1415 rather than pi puts the diagonals a hair past 45 degrees.
        QTest::newRow("up and left") << QPoint(50, 50) << 134 << QStringLiteral("顺时针旋转134度");
        QTest::newRow("down and left") << QPoint(50, 150) << 225 << QStringLiteral("逆时针旋转135度");
        QTest::newRow("down and right") << QPoint(150, 150) << 314 << QStringLiteral("逆时针旋转46度");
    }
    void rotation()
    {
        QFETCH(QPoint, pointer);
        QFETCH(int, angle);
        QFETCH(QString, text);

        const QPoint start(100, 100);
        QCOMPARE(rotationAngle(start, pointer), angle);
        QCOMPARE(rotationText(angle, start, pointer), text);
    }

    // The pointer is clamped to the page in view units, from the offset to offset + size
    // inclusive. x runs over 5..205 and y over 25..125.
    void anglePointerStaysOnPicture_data()
    {
        QTest::addColumn<QPoint>("units");
        QTest::addColumn<QPoint>("clamped");

        // 200x100 page at 2x, ox 10 (5 units), oy 50 (25 units).
        QTest::newRow("inside") << QPoint(50, 50) << QPoint(50, 50);
        QTest::newRow("left and above") << QPoint(0, 3) << QPoint(5, 25);
        QTest::newRow("right and below") << QPoint(400, 400) << QPoint(205, 125);
    }
    void anglePointerStaysOnPicture()
    {
        QFETCH(QPoint, units);
        QFETCH(QPoint, clamped);
        QCOMPARE(clampAnglePointer(units, placed(2.0, 10, 50), QSize(200, 100)), clamped);
    }

    // The rows show the pan starts once either coordinate moves 10 or more: (9, 9) stays inside
    // the zone even though its sum and its length both exceed 10.
    void panDeadZone_data()
    {
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<bool>("pans");

        QTest::newRow("no move") << QPoint(0, 0) << false;
        QTest::newRow("9 right, 9 down") << QPoint(9, 9) << false;
        QTest::newRow("9 left, 9 up") << QPoint(-9, -9) << false;
        QTest::newRow("10 right") << QPoint(10, 0) << true;
        QTest::newRow("10 up") << QPoint(0, -10) << true;
        QTest::newRow("far left, a little down") << QPoint(-40, 3) << true;
    }
    void panDeadZone()
    {
        QFETCH(QPoint, delta);
        QFETCH(bool, pans);
        QCOMPARE(leavesPanDeadZone(delta), pans);
    }

    // The result always keeps the input's size. A reducing scale comes back visibly smoothed;
    // scale 1 and a scale that would shrink 13x9 to nothing return the pixels unchanged.
    void smoothing_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("smoothed");

        QTest::newRow("half size") << 0.5 << true;
        QTest::newRow("a third") << 0.3 << true;
        QTest::newRow("full size: unchanged") << 1.0 << false;
        QTest::newRow("would vanish: left as it is") << 0.01 << false;
    }
    void smoothing()
    {
        QFETCH(double, scale);
        QFETCH(bool, smoothed);

        const QImage board = checkerboard(13, 9);
        const QPixmap result = smoothedForScale(QPixmap::fromImage(board), scale);
        QCOMPARE(result.size(), board.size());
        const QImage pixels = result.toImage().convertToFormat(QImage::Format_RGB32);
        // Smoothing must turn more than half the 117 pixels grey (more than 58); otherwise the
        // pixels must equal the board exactly.
        if (smoothed)
            QVERIFY(greyPixels(pixels) > board.width() * board.height() / 2);
        else
            QCOMPARE(pixels, board);
    }

    // A null picture comes back null from both functions, whatever the scale.
    void smoothingNullPixmap()
    {
        QVERIFY(smoothedForScale(QPixmap(), 0.5).isNull());
        QVERIFY(viewgeometry::pictureForScale(QImage(), 0.5, true).isNull());
    }

    // Reduced scales give the reduced, smoothed picture (13x9 at 0.5 gives 7x5). Enlarged scales
    // keep the page's size, and it is smoothed only when smoothEnlarged is set. A vanishing scale,
    // or no scale yet, returns the page itself.
    void pictureForEachScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("smoothEnlarged");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("smoothed");

        QTest::newRow("half: reduced, not stretched back") << 0.5 << false << QSize(7, 5) << true;
        QTest::newRow("half in fit mode alike") << 0.5 << true << QSize(7, 5) << true;
        QTest::newRow("full size: the page") << 1.0 << true << QSize(13, 9) << false;
        QTest::newRow("enlarged by a zoom: the page") << 2.0 << false << QSize(13, 9) << false;
        QTest::newRow("enlarged to fit: smoothed at its size") << 2.0 << true << QSize(13, 9) << true;
        QTest::newRow("would vanish: the page") << 0.01 << false << QSize(13, 9) << false;
        QTest::newRow("no scale yet: the page") << 0.0 << true << QSize(13, 9) << false;
    }
    void pictureForEachScale()
    {
        QFETCH(double, scale);
        QFETCH(bool, smoothEnlarged);
        QFETCH(QSize, size);
        QFETCH(bool, smoothed);

        const QImage board = checkerboard(13, 9);
        const QImage pixels = viewgeometry::pictureForScale(board, scale, smoothEnlarged).toImage();
        QCOMPARE(pixels.size(), size);
        if (smoothed) {
            QVERIFY(greyPixels(pixels.convertToFormat(QImage::Format_RGB32)) > size.width() * size.height() / 2);
        } else {
            QCOMPARE(pixels.convertToFormat(QImage::Format_RGB32), board);
            // Shown as it is, the page's pixels are not copied.
            QCOMPARE(pixels.constBits(), board.constBits());
        }
    }
};

VELMORA_TEST_MAIN(TestViewGeometry)
#include "tst_viewgeometry.moc"
