// The image view in its scroll area, driven like a user drives it: pages fitted
// to the viewport, the rectangle, split and angle tools reporting image pixels
// from where the button went up, zoom steps and their floor, the smoothing of
// the shown pixmap, panning in drag mode, and the main window's wiring.

#include "harness.h"

#include "myscrollarea.h"
#include "picturebox.h"
#include "velmoramainwindow.h"

#include <QAction>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSignalSpy>

// Registers the tool enum with the meta-type system, so the data tables can hold it in a column
// and QFETCH can read it back.
Q_DECLARE_METATYPE(IMAGE_OPTION)

namespace {

// A page of one colour. The fitting and tool cases only care where the picture lies, and a red
// fill against the near-white background makes that easy to see.
QImage filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Neighbouring pixels differ by the parity of x + y. Any scaling that blends neighbours gives
// greys, which hasGrey finds. A page shown pixel for pixel keeps pure black and white.
QImage checkerboard(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = ((x + y) % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    return image;
}

// The bounds are loose, so blended pixels at the edge of the scaled (200, 0, 0) page still count.
// The background brush and white pages fail the green and blue limits.
bool isRed(QRgb c)
{
    return qRed(c) > 150 && qGreen(c) < 80 && qBlue(c) < 80;
}

bool hasGrey(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const int g = qGray(rgb.pixel(x, y));
            if (g > 20 && g < 235)
                return true;
        }
    return false;
}

// One drag on the view: press, the moves (each followed by a paint, so a
// stale paint would have had every chance to decide the result), release.
void drag(PictureBox *box, QPoint press, const QList<QPoint> &moves, QPoint release,
          Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(box, button, {}, press);
    for (const QPoint &p : moves) {
        QTest::mouseMove(box, p);
        // grab() renders the widget into a pixmap at once, running its paint code without waiting
        // for the event loop.
        box->grab();
    }
    // The release point may differ from the last move. Several rows below rely on the result
    // coming from this point.
    QTest::mouseRelease(box, button, {}, release);
}

} // namespace

class TestPictureBox : public QObject
{
    Q_OBJECT

    MyScrollArea *area = nullptr;
    // Parented to the scroll area through setWidget, so deleting the area in cleanup also deletes
    // it.
    PictureBox *box = nullptr;

    // The scroll area and view as the main window builds them, with no frame
    // so that the viewport has exactly the size asked for.
    bool makeView(QSize viewport)
    {
        area = new MyScrollArea;
        area->setFrameShape(QFrame::NoFrame);
        box = new PictureBox(area);
        area->setWidget(box);
        // A near-white, half-transparent brush. It fails isRed, so the band around a fitted page
        // reads as background.
        box->setBackground(QBrush(QColor(254, 254, 254, 100)));
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        area->resize(viewport);
        area->show();
        // Fails the case if the window never shows, or if the viewport differs from the size asked
        // for, for example when a scroll bar takes room. Every scale and offset below assumes that
        // exact size.
        return QTest::qWaitForWindowExposed(area) && area->viewport()->size() == viewport;
    }

    // A 200x100 page in a 400x300 viewport: fitted at 2x, 50-pixel band above.
    bool makeFittedPage(QColor colour = QColor(200, 0, 0))
    {
        // The fit is min(400/200, 300/100) = 2. The page becomes 200 tall, which leaves 100 rows
        // split 50 above and 50 below. So view point (x, y) is image point (x/2, (y − 50)/2). For
        // example (20, 70) → (10, 10) and (120, 150) → (60, 50).
        return makeView(QSize(400, 300)) && box->setImage(filled(200, 100, colour))
               && qFuzzyCompare(box->scale(), 2.0);
    }

private slots:
    // Every case builds its own view, so no scale, mode or tool carries over from one case to the
    // next.
    void cleanup()
    {
        delete area;
        area = nullptr;
        box = nullptr;
    }

    void nothingDrawnBeforeTheFirstPage()
    {
        QVERIFY(makeView(QSize(400, 300)));
        // Paints once, so a fit done on paint would already have taken place before the checks.
        box->grab();
        // The 1x1 construction pixmap is never fitted: its scale would be 300.
        QCOMPARE(box->scale(), 0.0);
        QCOMPARE(box->mode(), PictureBox::AUTO_ZOOM);
        QVERIFY(box->image().isNull());
    }

    void fitsThePage_data()
    {
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<QSize>("page");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("ox");
        QTest::addColumn<int>("oy");
        QTest::addColumn<QSize>("detail"); // the picture drawn over the page's rectangle

        QTest::newRow("wide page enlarged") << QSize(400, 300) << QSize(200, 100) << 2.0 << 0 << 50 << QSize(200, 100);
        // Width allows 4 and height allows 1.5. The smaller wins: the page is drawn 150 wide, and
        // the 250 columns left over give 125 on each side.
        QTest::newRow("tall page enlarged") << QSize(400, 300) << QSize(100, 200) << 1.5 << 125 << 0 << QSize(100, 200);
        // No full-size copy: only the detail that shows at 0.4 is held.
        QTest::newRow("large page reduced") << QSize(400, 300) << QSize(1000, 500) << 0.4 << 0 << 50 << QSize(400, 200);
        // 301/100 = 3.01 and 200/100 = 2, so the scale is 2. The 101 columns left over halve to
        // 50.5, which is truncated to 50.
        QTest::newRow("odd leftover truncated") << QSize(301, 200) << QSize(100, 100) << 2.0 << 50 << 0 << QSize(100, 100);
    }
    void fitsThePage()
    {
        QFETCH(QSize, viewport);
        QFETCH(QSize, page);
        QFETCH(double, scale);
        QFETCH(int, ox);
        QFETCH(int, oy);
        QFETCH(QSize, detail);

        QVERIFY(makeView(viewport));
        QVERIFY(box->setImage(filled(page.width(), page.height(), QColor(200, 0, 0))));
        const QImage shot = box->grab().toImage();

        QCOMPARE(box->mode(), PictureBox::AUTO_ZOOM);
        QVERIFY2(qFuzzyCompare(box->scale(), scale), qPrintable(QString::number(box->scale())));
        QCOMPARE(box->size(), viewport);
        // When enlarged, the held pixmap stays at page size, and painting stretches it. When
        // reduced, the pixmap is already scaled, e.g. 1000x500 at 0.4 is 400x200.
        QCOMPARE(box->pixmap().size(), detail);
        // The picture starts at the offset and not before it, and reaches the far side.
        QVERIFY(isRed(shot.pixel(ox + 3, oy + 3)));
        // Four pixels inside the opposite edge, e.g. (396, 246) for the wide page. This shows the
        // picture ends where the band on the far side begins.
        QVERIFY(isRed(shot.pixel(viewport.width() - ox - 4, viewport.height() - oy - 4)));
        // The outside check only runs where the band is wider than the probe's 3-pixel margin.
        if (ox > 3)
            QVERIFY(!isRed(shot.pixel(ox - 3, oy + 3)));
        if (oy > 3)
            QVERIFY(!isRed(shot.pixel(ox + 3, oy - 3)));
    }

    void rectangleTools_data()
    {
        QTest::addColumn<IMAGE_OPTION>("tool");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QList<QPoint>>("moves");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<QRect>("rect");

        // With the 2x fit from makeFittedPage, view (20, 70) is image (10, 10) and view (120, 150)
        // is image (60, 50).
        const QRect inner(QPoint(10, 10), QPoint(60, 50));
        QTest::newRow("wipe white inside the page") << RIPEWHITE << QPoint(20, 70) << QList<QPoint>{{60, 100}}
                                                    << QPoint(120, 150) << inner;
        QTest::newRow("crop dragged up and left") << IMAGECUT << QPoint(120, 150) << QList<QPoint>{{80, 100}}
                                                  << QPoint(20, 70) << inner;
        QTest::newRow("border drag leaves right and below")
            << REMOVEBL << QPoint(20, 70) << QList<QPoint>{{300, 200}, {420, 330}} << QPoint(450, 330)
            << QRect(QPoint(10, 10), QPoint(200, 100));
        QTest::newRow("crop drag leaves left and above") << IMAGECUT << QPoint(100, 100) << QList<QPoint>{{0, 0}}
                                                         << QPoint(-30, 10) << QRect(QPoint(0, 0), QPoint(50, 25));
        QTest::newRow("released away from the last move") << RIPEWHITE << QPoint(20, 70)
                                                          << QList<QPoint>{{300, 200}} << QPoint(120, 150) << inner;
        QTest::newRow("released without a move") << IMAGECUT << QPoint(20, 70) << QList<QPoint>{}
                                                 << QPoint(120, 150) << inner;
        QTest::newRow("press and release at one point") << REMOVEBL << QPoint(20, 70) << QList<QPoint>{}
                                                        << QPoint(20, 70) << QRect(QPoint(10, 10), QPoint(10, 10));
    }
    void rectangleTools()
    {
        QFETCH(IMAGE_OPTION, tool);
        QFETCH(QPoint, press);
        QFETCH(QList<QPoint>, moves);
        QFETCH(QPoint, release);
        QFETCH(QRect, rect);

        QVERIFY(makeFittedPage());
        QSignalSpy rects(box, &PictureBox::selected);
        QSignalSpy splits(box, &PictureBox::selected_split_point);
        box->setRipewhiteEnable(tool);
        drag(box, press, moves, release);

        QCOMPARE(rects.count(), 1);
        QCOMPARE(rects.at(0).at(0).toRect(), rect);
        // The second argument carries the tool that produced the rectangle, as an int.
        QCOMPARE(rects.at(0).at(1).toInt(), int(tool));
        QCOMPARE(splits.count(), 0);

        // The tool served its one drag.
        QCOMPARE(box->imageOption(), NONEOPT);
        // With the tool used up, a further drag emits nothing.
        drag(box, QPoint(20, 70), {{100, 100}}, QPoint(200, 200));
        QCOMPARE(rects.count(), 1);
    }

    void splitLine_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("directionFirst"); // the split commands set the two in either order
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<QPoint>("point");

        // The release at (100, 170) maps to image (50, 60) under the 2x fit with its 50-row band.
        QTest::newRow("horizontal, tool then direction") << 1 << false << QPoint(100, 130) << QPoint(100, 170)
                                                         << QPoint(50, 60);
        // (140, 171) maps to (70, 60.5). The reported y is the truncated 60.
        QTest::newRow("horizontal, direction then tool") << 1 << true << QPoint(100, 130) << QPoint(140, 171)
                                                         << QPoint(70, 60);
        QTest::newRow("vertical, released in place") << 2 << false << QPoint(60, 100) << QPoint(60, 100)
                                                     << QPoint(30, 25);
        // (100, 30) maps to (50, −10). The split point is reported unclamped, unlike the rectangle
        // tools' corners.
        QTest::newRow("horizontal, released above the page") << 1 << true << QPoint(100, 130) << QPoint(100, 30)
                                                             << QPoint(50, -10);
    }
    void splitLine()
    {
        QFETCH(int, direction);
        QFETCH(bool, directionFirst);
        QFETCH(QPoint, press);
        QFETCH(QPoint, release);
        QFETCH(QPoint, point);

        QVERIFY(makeFittedPage());
        QSignalSpy rects(box, &PictureBox::selected);
        QSignalSpy splits(box, &PictureBox::selected_split_point);
        if (directionFirst) {
            box->setSplitImage(direction);
            box->setRipewhiteEnable(SPLITIMAGE);
        } else {
            box->setRipewhiteEnable(SPLITIMAGE);
            box->setSplitImage(direction);
        }
        // The move to (300, 250) lies between press and release in every row. Only the release
        // decides the point.
        drag(box, press, {{300, 250}}, release);

        QCOMPARE(splits.count(), 1);
        QCOMPARE(splits.at(0).at(0).toPoint(), point);
        QCOMPARE(splits.at(0).at(1).toInt(), direction);
        QCOMPARE(rects.count(), 0);
        // Both the direction and the tool are cleared after the one split.
        QCOMPARE(box->splitImage(), 0);
        QCOMPARE(box->imageOption(), NONEOPT);
    }

    void splitDirectionDoesNotLinger_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("right-button release") << QStringLiteral("right");
        QTest::newRow("another tool selected") << QStringLiteral("tool");
        QTest::newRow("left release without a tool") << QStringLiteral("none");
    }
    void splitDirectionDoesNotLinger()
    {
        QFETCH(QString, how);

        QVERIFY(makeFittedPage());
        QSignalSpy rects(box, &PictureBox::selected);
        QSignalSpy splits(box, &PictureBox::selected_split_point);

        box->setRipewhiteEnable(SPLITIMAGE);
        box->setSplitImage(1);
        if (how == "right") {
            // A right-button press and release with the split tool set clears the direction.
            drag(box, QPoint(100, 130), {}, QPoint(100, 150), Qt::RightButton);
        } else if (how == "tool") {
            // Choosing another tool clears the pending direction at once, before any drag.
            box->setRipewhiteEnable(IMAGECUT);
            QCOMPARE(box->splitImage(), 0);
        } else {
            box->setRipewhiteEnable(NONEOPT);
            // With no tool set, a direction on its own is cleared by the next left release and
            // emits no split.
            box->setSplitImage(1);
            drag(box, QPoint(100, 130), {}, QPoint(100, 150));
        }
        QCOMPARE(box->splitImage(), 0);
        QCOMPARE(splits.count(), 0);

        // The next rectangle drag is only a rectangle.
        box->setRipewhiteEnable(RIPEWHITE);
        drag(box, QPoint(20, 70), {{60, 100}}, QPoint(120, 150));
        QCOMPARE(rects.count(), 1);
        QCOMPARE(splits.count(), 0);
    }

    void splitLineDrawnOnTheCurrentPage()
    {
        // A zoomed view keeps its mode when the next page comes; the split
        // line must be held to that page, not to the one shown before.
        QVERIFY(makeView(QSize(400, 300)));
        QVERIFY(box->setImage(filled(200, 100, Qt::white)));
        box->grab();
        // zoomin lowers the scale by 0.1 and switches the view to AUTO_SIZE mode.
        box->zoomin(); // 2.0 -> 1.9
        QVERIFY(box->setImage(filled(100, 50, Qt::white)));
        // In AUTO_SIZE the new page is not refitted. It is drawn at the held 1.9.
        QCOMPARE(box->mode(), PictureBox::AUTO_SIZE);
        // The page drawn at 190x95 is smaller than the viewport, so the view keeps the viewport's
        // size. QTRY waits in case the resize comes through events.
        QTRY_COMPARE(box->size(), QSize(400, 300));

        // 100x50 at 1.9 is 190x95, centred: top-left (105, 102).
        box->setRipewhiteEnable(SPLITIMAGE);
        box->setSplitImage(1);
        QTest::mousePress(box, Qt::LeftButton, {}, QPoint(200, 150));
        QTest::mouseMove(box, QPoint(200, 290)); // below the page
        const QImage shot = box->grab().toImage();
        // Pointer below the page: the line lies on its bottom row (49, at y 195).
        QVERIFY(isRed(shot.pixel(200, 195)));
        // Row 185 is still on the page, but above the bottom row. The line must not sit there, nor
        // at the pointer's own row 285.
        QVERIFY(!isRed(shot.pixel(200, 185)));
        QVERIFY(!isRed(shot.pixel(200, 285)));
        QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(200, 290));
    }

    void angleTool_data()
    {
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<int>("angle");

        // Pressed at the middle of the 200x100 page (view units (100, 75)).
        QTest::newRow("up and right") << QPoint(300, 50) << 45;
        // The release maps to (250, −75) and is held to the corner (200, 0). That is 100 right and
        // 50 up, so atan(0.5) ≈ 26.57, reported as 26.
        QTest::newRow("far outside, held to the corner") << QPoint(500, -100) << 26;
        // The release maps to (50, 100): 50 left and 50 down, which is 225 degrees.
        QTest::newRow("down and left") << QPoint(100, 250) << 225;
        QTest::newRow("straight down") << QPoint(200, 250) << 270;
    }
    void angleTool()
    {
        QFETCH(QPoint, release);
        QFETCH(int, angle);

        QVERIFY(makeFittedPage());
        QSignalSpy angles(box, &PictureBox::mimagemagick);
        box->setRipewhiteEnable(IMAGEMAGICK);
        // The move to (210, 140) does not decide the angle. The release does.
        drag(box, QPoint(200, 150), {{210, 140}}, release);
        QCOMPARE(angles.count(), 1);
        QCOMPARE(angles.at(0).at(0).toInt(), angle);
        QCOMPARE(box->imageOption(), NONEOPT);
    }

    void zoomStopsAtItsBounds()
    {
        QVERIFY(makeView(QSize(400, 300)));
        const QImage page = filled(1000, 750, Qt::white);
        // 400/1000 and 300/750 are both 0.4, so the page fills the viewport exactly.
        QVERIFY(box->setImage(page));
        QVERIFY(qFuzzyCompare(box->scale(), 0.4));

        // 0.4 - 4 x 0.1 is 2.8e-17: above zero, but a page of no pixels.
        const QList<QPair<double, QSize>> expected{ { 0.3, QSize(300, 225) }, { 0.2, QSize(200, 150) },
                                                    { 0.1, QSize(100, 75) },  { 0.1, QSize(100, 75) },
                                                    { 0.1, QSize(100, 75) } };
        for (const auto &[s, detail] : expected) {
            box->zoomin();
            QVERIFY2(qAbs(box->scale() - s) < 1e-9, qPrintable(QString::number(box->scale(), 'g', 17)));
            QCOMPARE(box->mode(), PictureBox::AUTO_SIZE);
            QCOMPARE(box->pixmap().size(), detail);
            // The view never shrinks below one pixel, even while the held pixmap is smaller than
            // the viewport.
            QVERIFY(box->width() >= 1 && box->height() >= 1);
            box->grab();
        }

        // Forty steps up from 0.1 would pass 4. The scale stops below 3: about 28 steps reach 2.9,
        // and the rest are refused.
        for (int i = 0; i < 40; ++i)
            box->zoomout();
        QVERIFY(box->scale() < 3.0);
        QVERIFY(box->scale() > 2.9 - 1e-9);
        // At 2.9 the view takes the page's scaled size, 1000 × 2.9 by 750 × 2.9.
        QCOMPARE(box->size(), QSize(2900, 2175));

        // setautosize returns to AUTO_ZOOM mode. The refit may come through resize events, hence
        // QTRY.
        box->setautosize();
        QCOMPARE(box->mode(), PictureBox::AUTO_ZOOM);
        QTRY_VERIFY(qFuzzyCompare(box->scale(), 0.4));
        QCOMPARE(box->size(), QSize(400, 300));
    }

    void fitAfterZoomShowsTheWholePage()
    {
        // In the program the window's first resize has happened long before.
        QVERIFY(makeView(QSize(400, 300)));
        box->setMaxwindows(true);
        QVERIFY(box->setImage(filled(1000, 750, QColor(200, 0, 0))));
        box->grab();
        // 700x525 exceeds the 400x300 viewport both ways, so both scroll bars must appear.
        for (int i = 0; i < 3; ++i)
            box->zoomout(); // 0.7: 700x525, scroll bars both ways
        QTRY_VERIFY(area->horizontalScrollBar()->isVisible() && area->verticalScrollBar()->isVisible());

        box->setautosize();
        // The scroll bars go once the view is back to the viewport's size,
        // and the view follows the viewport as it grows again.
        QTRY_VERIFY(!area->horizontalScrollBar()->isVisible() && !area->verticalScrollBar()->isVisible());
        QTRY_COMPARE(box->size(), QSize(400, 300));
        QTRY_VERIFY(qFuzzyCompare(box->scale(), 0.4));
        const QImage shot = box->grab().toImage();
        // The page has the viewport's 4:3 shape, so at 0.4 it covers it edge to edge, and both
        // corners are red.
        QVERIFY(isRed(shot.pixel(396, 296)));
        QVERIFY(isRed(shot.pixel(3, 3)));
    }

    void zoomWithoutAPage()
    {
        QVERIFY(makeView(QSize(400, 300)));
        // With no page the zoom and fit calls change nothing: the scale stays at 0 and the mode at
        // AUTO_ZOOM.
        box->zoomout();
        box->zoomin();
        box->setautosize();
        QCOMPARE(box->scale(), 0.0);
        QCOMPARE(box->mode(), PictureBox::AUTO_ZOOM);
    }

    void smoothing_data()
    {
        QTest::addColumn<QSize>("before"); // a page shown first, if any
        QTest::addColumn<int>("steps");    // < 0 reduce, > 0 enlarge
        QTest::addColumn<bool>("smoothed");
        QTest::addColumn<QSize>("detail");

        // At 0.4 the 1000x750 board is reduced to 400x300, blending black and white into grey.
        QTest::newRow("fitted at 0.4") << QSize() << 0 << true << QSize(400, 300);
        // The small page's fit scale of 30 is not the new page's.
        QTest::newRow("fitted after a small page") << QSize(10, 10) << 0 << true << QSize(400, 300);
        QTest::newRow("reduced to 0.3") << QSize() << -1 << true << QSize(300, 225);
        // Five enlarging steps from 0.4 give 0.9. Below 1 the held pixmap is still a blended
        // reduction.
        QTest::newRow("enlarged to 0.9") << QSize() << 5 << true << QSize(900, 675);
        // At 1.1 the view holds the page unscaled and enlarges it only when painting, so no greys
        // appear.
        QTest::newRow("enlarged to 1.1: the plain page") << QSize() << 7 << false << QSize(1000, 750);
    }
    void smoothing()
    {
        QFETCH(QSize, before);
        QFETCH(int, steps);
        QFETCH(bool, smoothed);
        QFETCH(QSize, detail);

        QVERIFY(makeView(QSize(400, 300)));
        if (before.isValid()) {
            QVERIFY(box->setImage(filled(before.width(), before.height(), Qt::white)));
            box->grab();
            // A 10x10 page in 400x300 fits at min(40, 30) = 30.
            QVERIFY(qFuzzyCompare(box->scale(), 30.0));
        }
        const QImage board = checkerboard(1000, 750);
        QVERIFY(box->setImage(board));
        // The new page's own fit, before any paint.
        QVERIFY(qFuzzyCompare(box->scale(), 0.4));
        box->grab();
        for (int i = 0; i < qAbs(steps); ++i)
            steps < 0 ? box->zoomin() : box->zoomout();

        const QImage shown = box->pixmap().toImage();
        QCOMPARE(shown.size(), detail);
        QCOMPARE(hasGrey(shown), smoothed);
        if (!smoothed) {
            // The pixels match the page exactly.
            QCOMPARE(shown.convertToFormat(QImage::Format_RGB32), board);
            // The page itself, not a copy of it.
            QCOMPARE(shown.constBits(), board.constBits());
        }
    }

    // The view follows its viewport as the viewport's resize events come, not
    // when it is next painted: nothing here paints.
    void followsTheViewportWithoutPainting_data()
    {
        QTest::addColumn<int>("zoomSteps");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("detail");

        // 600/1000 = 0.6 and 450/750 = 0.6, so the refit fills the larger viewport.
        QTest::newRow("fitted page refitted") << 0 << QSize(600, 450) << 0.6 << QSize(600, 450);
        // One zoomin leaves 0.3 (300x225) and AUTO_SIZE mode. The scale is kept, and the view
        // grows to the viewport, which is now the larger of the two.
        QTest::newRow("zoomed page centred in the larger area") << -1 << QSize(600, 450) << 0.3 << QSize(300, 225);
    }
    void followsTheViewportWithoutPainting()
    {
        QFETCH(int, zoomSteps);
        QFETCH(QSize, size);
        QFETCH(double, scale);
        QFETCH(QSize, detail);

        QVERIFY(makeView(QSize(400, 300)));
        QVERIFY(box->setImage(checkerboard(1000, 750)));
        for (int i = 0; i < -zoomSteps; ++i)
            box->zoomin();
        // No grab follows, so only the viewport's resize events can have refitted the view.
        area->resize(600, 450);
        QCOMPARE(area->viewport()->size(), QSize(600, 450));

        QCOMPARE(box->size(), size);
        QVERIFY2(qAbs(box->scale() - scale) < 1e-9, qPrintable(QString::number(box->scale())));
        QCOMPARE(box->pixmap().size(), detail);
    }

    void noPicture()
    {
        QVERIFY(makeFittedPage());
        const QImage shown = box->image();
        // A null image is refused with false, and the page already shown stays.
        QVERIFY(!box->setImage(QImage()));
        QCOMPARE(box->image(), shown);

        // clearpaint drops both the page and its scaled pixmap.
        box->clearpaint();
        QVERIFY(box->image().isNull());
        QVERIFY(box->pixmap().isNull());
        // Painting with nothing to show must still work.
        box->grab();

        // With nothing shown, tools, zoom and fit have nothing to work on.
        QSignalSpy rects(box, &PictureBox::selected);
        QSignalSpy splits(box, &PictureBox::selected_split_point);
        box->setRipewhiteEnable(IMAGECUT);
        drag(box, QPoint(20, 70), {{60, 100}}, QPoint(120, 150));
        box->setRipewhiteEnable(SPLITIMAGE);
        box->setSplitImage(2);
        drag(box, QPoint(20, 70), {{60, 100}}, QPoint(120, 150));
        QCOMPARE(rects.count(), 0);
        QCOMPARE(splits.count(), 0);
        // Whatever scale was left, zooming without a page keeps it.
        const double scale = box->scale();
        box->zoomout();
        box->zoomin();
        QCOMPARE(box->scale(), scale);

        // The next page shows as usual.
        QVERIFY(box->setImage(filled(100, 200, Qt::white)));
        // As in fitsThePage: 100x200 in 400x300 fits at min(4, 1.5) = 1.5.
        QVERIFY(qFuzzyCompare(box->scale(), 1.5));
    }

    void panning_data()
    {
        QTest::addColumn<QList<QPoint>>("moves"); // global offsets from the press
        QTest::addColumn<IMAGE_OPTION>("tool");
        QTest::addColumn<bool>("dragMode");
        QTest::addColumn<QPoint>("scrolled");     // change of the bars' values

        // Each offset stays under 10 on both axes, so no pan starts.
        QTest::newRow("inside the dead zone") << QList<QPoint>{{0, 0}, {5, 5}, {9, -9}} << NONEOPT << true
                                              << QPoint(0, 0);
        // The bars move against the drag, by the full offset from the press.
        QTest::newRow("out of the dead zone") << QList<QPoint>{{0, 0}, {20, 12}} << NONEOPT << true
                                              << QPoint(-20, -12);
        // An offset of exactly 10 on one axis already pans.
        QTest::newRow("exactly at the edge of the dead zone") << QList<QPoint>{{0, 0}, {10, 0}} << NONEOPT
                                                              << true << QPoint(-10, 0);
        // Once 15 rows down leaves the zone, later moves of a few pixels pan too. The total
        // follows the last offset, (3, 17).
        QTest::newRow("small moves pan once out") << QList<QPoint>{{0, 0}, {0, 15}, {0, 17}, {3, 17}} << NONEOPT
                                                  << true << QPoint(-3, -17);
        QTest::newRow("dragging left and up") << QList<QPoint>{{0, 0}, {-30, -25}} << NONEOPT << true
                                              << QPoint(30, 25);
        QTest::newRow("drag mode off") << QList<QPoint>{{0, 0}, {40, 40}} << NONEOPT << false << QPoint(0, 0);
        QTest::newRow("a tool takes the drag") << QList<QPoint>{{0, 0}, {40, 40}} << IMAGECUT << true
                                               << QPoint(0, 0);
    }
    void panning()
    {
        QFETCH(QList<QPoint>, moves);
        QFETCH(IMAGE_OPTION, tool);
        QFETCH(bool, dragMode);
        QFETCH(QPoint, scrolled);

        QVERIFY(makeView(QSize(400, 300)));
        QVERIFY(box->setImage(filled(1000, 750, Qt::white)));
        for (int i = 0; i < 7; ++i)
            box->zoomout(); // 1.1: 1100x825, larger than the viewport both ways
        // 1100x825 in 400x300 leaves ranges of about 700 and 525. Bars set to 200 can move either
        // way by the offsets used.
        QTRY_VERIFY(area->horizontalScrollBar()->maximum() >= 400 && area->verticalScrollBar()->maximum() >= 400);
        area->horizontalScrollBar()->setValue(200);
        area->verticalScrollBar()->setValue(200);

        // As the main window's drag toggle does it.
        area->setCursor(dragMode ? Qt::OpenHandCursor : Qt::ArrowCursor);
        area->setMouseMoveEnable(dragMode);
        // Clearing first resets any tool left from before, then the row's tool is set.
        box->setRipewhiteEnable(NONEOPT);
        box->setRipewhiteEnable(tool);

        const QPoint pressAt(150, 150);
        // Offsets are taken in global coordinates from the press. The view scrolls under the
        // pointer while panning, so box-relative points would drift.
        const QPoint pressGlobal = area->viewport()->mapToGlobal(pressAt);
        QTest::mousePress(box, Qt::LeftButton, {}, box->mapFromGlobal(pressGlobal));
        if (dragMode && tool == NONEOPT)
            QCOMPARE(area->cursor().shape(), Qt::ClosedHandCursor);
        for (const QPoint &offset : moves)
            QTest::mouseMove(box, box->mapFromGlobal(pressGlobal + offset));
        // The release lands on the last move, so it adds no pan of its own.
        const QPoint last = box->mapFromGlobal(pressGlobal + moves.last());
        QTest::mouseRelease(box, Qt::LeftButton, {}, last);

        QCOMPARE(area->horizontalScrollBar()->value() - 200, scrolled.x());
        QCOMPARE(area->verticalScrollBar()->value() - 200, scrolled.y());
        if (dragMode && tool == NONEOPT)
            QCOMPARE(area->cursor().shape(), Qt::OpenHandCursor);
    }

    void panAgainAfterRelease()
    {
        QVERIFY(makeView(QSize(400, 300)));
        QVERIFY(box->setImage(filled(1000, 750, Qt::white)));
        for (int i = 0; i < 7; ++i)
            box->zoomout();
        QTRY_VERIFY(area->verticalScrollBar()->maximum() >= 400);
        area->verticalScrollBar()->setValue(200);
        area->setMouseMoveEnable(true);

        // Each drag starts its own dead zone where its first move lands.
        for (int round = 1; round <= 2; ++round) {
            const QPoint g = area->viewport()->mapToGlobal(QPoint(150, 150));
            QTest::mousePress(box, Qt::LeftButton, {}, box->mapFromGlobal(g));
            // The first move lands on the press point and starts this drag's dead zone there.
            QTest::mouseMove(box, box->mapFromGlobal(g));
            QTest::mouseMove(box, box->mapFromGlobal(g + QPoint(0, 6)));
            // Six rows stay inside the zone, so the bar still holds the previous round's result:
            // 200 after round one, 180 after round two.
            QCOMPARE(area->verticalScrollBar()->value(), 200 - 20 * (round - 1));
            QTest::mouseMove(box, box->mapFromGlobal(g + QPoint(0, 20)));
            QTest::mouseRelease(box, Qt::LeftButton, {}, box->mapFromGlobal(g + QPoint(0, 20)));
            QCOMPARE(area->verticalScrollBar()->value(), 200 - 20 * round);
        }
    }

    void mainWindowHoldsTheView()
    {
        // Kept for the process's lifetime, as in the program.
        auto *w = new VelmoraMainwindow(nullptr);
        QVERIFY(w->m_scrollArea);
        QVERIFY(w->picturebox);
        QCOMPARE(w->m_scrollArea->widget(), w->picturebox);
        // setWidget reparents the view to the viewport, not to the area itself.
        QCOMPARE(w->picturebox->parentWidget(), w->m_scrollArea->viewport());
        QCOMPARE(w->m_scrollArea->parentWidget(), w->centralWidget());
        auto *row = w->findChild<QHBoxLayout *>(QStringLiteral("horizontalLayout"));
        QVERIFY(row);
        QVERIFY(row->indexOf(w->m_scrollArea) >= 0);
        QCOMPARE(w->picturebox->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(w->picturebox->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(w->picturebox->setImage(filled(300, 200, Qt::white)));
        const double fit = w->picturebox->scale();
        QVERIFY(fit > 0.0);

        auto *zoomout = w->findChild<QAction *>(QStringLiteral("zoomout"));
        auto *zoomin = w->findChild<QAction *>(QStringLiteral("zoomin"));
        auto *autosize = w->findChild<QAction *>(QStringLiteral("autosize"));
        QVERIFY(zoomout && zoomin && autosize);

        zoomout->trigger(); // "放大" enlarges
        QCOMPARE(w->picturebox->mode(), PictureBox::AUTO_SIZE);
        // One enlarging step adds 0.1 to the fitted scale.
        QVERIFY(qAbs(w->picturebox->scale() - (fit + 0.1)) < 1e-9);
        zoomin->trigger(); // "缩小" reduces
        zoomin->trigger();
        // Two reducing steps from fit + 0.1 leave fit − 0.1.
        QVERIFY(qAbs(w->picturebox->scale() - (fit - 0.1)) < 1e-9);
        autosize->trigger(); // "自适应" fits again
        QCOMPARE(w->picturebox->mode(), PictureBox::AUTO_ZOOM);
        QTRY_VERIFY(qFuzzyCompare(w->picturebox->scale(), fit));

        // Closing stops the window's workers, so the process can end.
        vtest::ModalBoxRecorder boxes;
        // Any message box shown while the window closes is answered with its Yes button, so
        // close() does not wait on it.
        boxes.answer(QStringLiteral("&Yes"));
        w->close();
        QVERIFY(!w->isVisible());
    }
};

VELMORA_TEST_MAIN(TestPictureBox)
#include "tst_picturebox.moc"
