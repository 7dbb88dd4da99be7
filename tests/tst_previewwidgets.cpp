// The preview tab's widgets and the pixel routines behind the preview: the
// ruler's step for a scanned height (and what it draws), the preview box's
// picture and its selection rules, the area fields a selection fills, the
// frame-to-picture conversion and the 24-to-32-bit converter.

#include "harness.h"

#include "preview.h"
#include "previewbox.h"
#include "previewscan.h"
#include "setparam.h"

#include <QDoubleSpinBox>
#include <QMouseEvent>
#include <QTabWidget>

#include <cmath>
#include <cstdlib>
#include <limits>

// Registered so that frameToPicture_data can carry each row's expected pixels as a QList<QRgb>
// column and frameToPicture can QFETCH it.
Q_DECLARE_METATYPE(QList<QRgb>)

namespace {
// Used as a ruler height so the NaN row can check that a NaN counts as a refused height, like zero
// or a negative one.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A page as wide as the simulated scanner's whole area at 200 dpi.
QImage pageImage(QColor colour = QColor(200, 30, 30))
{
    // At the box's picture width of 315 this gives a scale of 315/1700 and a shown height of 2800
    // × 315/1700 ≈ 518.8, which the tests expect as 518, with the fraction dropped.
    QImage image(1700, 2800, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

// Any pixel darker than mid-grey counts as ink, so tick and label pixels count even if they are
// drawn anti-aliased.
bool isBlack(const QImage &image, int x, int y)
{
    return qGray(image.pixel(x, y)) < 128;
}

// Drives the box as the pointer would. Each action is "pL x,y" / "pR x,y"
// (press), "m x,y" (move with the held button), "rL x,y" / "rR x,y"
// (release); the box repaints after each, as it would between real events.
void drive(PreviewBox *box, const QString &actions)
{
    // Carries the pressed buttons from step to step, so an "m" step is sent with the button
    // pressed earlier still held; it starts empty.
    Qt::MouseButtons held;
    // Empty parts are skipped, so a trailing ';' or a doubled one is harmless. Each remaining step
    // must have both a verb and an "x,y" pair.
    for (const QString &step : actions.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = step.trimmed().split(QLatin1Char(' '));
        const QStringList xy = parts.at(1).split(QLatin1Char(','));
        const QPoint pos(xy.at(0).toInt(), xy.at(1).toInt());
        const QString verb = parts.at(0);
        QEvent::Type type = QEvent::MouseMove;
        Qt::MouseButton button = Qt::NoButton;
        // Any verb not starting with 'p' or 'r' (the "m" steps) is sent as a move with no button
        // of its own. A verb not ending in 'R' means the left button.
        if (verb.startsWith(QLatin1Char('p')) || verb.startsWith(QLatin1Char('r'))) {
            button = verb.endsWith(QLatin1Char('R')) ? Qt::RightButton : Qt::LeftButton;
            type = verb.startsWith(QLatin1Char('p')) ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease;
            // The held set is updated before the event is built, so a press reports its own button
            // as held and a release no longer does.
            if (type == QEvent::MouseButtonPress)
                held |= button;
            else
                held &= ~button;
        }
        // The event is delivered synchronously. The repaint that follows is needed because the box
        // reports a selection when it paints.
        QMouseEvent event(type, QPointF(pos), QPointF(box->mapToGlobal(pos)), button, held, Qt::NoModifier);
        QApplication::sendEvent(box, &event);
        box->repaint();
    }
}

// Selects from (50, 60) up to (150, 160), which yields QRect(50, 60, 100, 100), the `selected`
// rectangle used by most rows.
const char kSelect[] = "pL 50,60; m 150,160; rL 150,160";
} // namespace

// QtTest runs each private slot in turn; a slot ending in _data supplies the rows for the slot of
// the same name, which runs once per row.
class TestPreviewWidgets : public QObject
{
    Q_OBJECT

private slots:
    // ---- the ruler

    void rulerStep_data()
    {
        QTest::addColumn<float>("height");
        QTest::addColumn<int>("step"); // 0: the height is ignored
        // 297.05 mm expects the same step as 297 mm. An extremely small height expects 600, the
        // canvas height. Zero, negative, NaN and infinite heights expect step 0, meaning the
        // height is refused.
        QTest::newRow("A4, 297 mm") << 297.0f << 30;
        QTest::newRow("A3, 420 mm") << 420.0f << 20;
        QTest::newRow("2339 lines at 200 dpi, 297.05 mm") << 297.05f << 30;
        QTest::newRow("a short card, 90 mm") << 90.0f << 90;
        QTest::newRow("10 m, below one pixel per 20 mm") << 10000.0f << 5;
        QTest::newRow("tiny, step held at the canvas") << 1e-30f << 600;
        QTest::newRow("zero") << 0.0f << 0;
        QTest::newRow("negative") << -1.0f << 0;
        QTest::newRow("NaN") << kNaN << 0;
        QTest::newRow("infinite") << std::numeric_limits<float>::infinity() << 0;
    }

    void rulerStep()
    {
        QFETCH(float, height);
        QFETCH(int, step);
        PreView view;
        // The canvas is 400 × 600 RGB32 before any height is set, so the pixel checks below
        // address a fixed frame.
        QCOMPARE(view.canvas().size(), QSize(400, 600));
        QCOMPARE(view.canvas().format(), QImage::Format_RGB32);
        view.setMaxHeight(height);
        // A refused height leaves the view unset, its step at 0 and the axes' corner (35, 30)
        // white, so nothing was drawn.
        if (step == 0) {
            QVERIFY(!view.isSetted());
            QCOMPARE(view.standard(), 0);
            QCOMPARE(view.canvas().pixel(35, 30), qRgb(255, 255, 255));
            return;
        }
        QVERIFY(view.isSetted());
        QCOMPARE(view.maxHeight(), height);
        QCOMPARE(view.standard(), step);
        // The axes meet at (35, 30); the first major tick stands one step
        // along, 8 pixels high; the first minor tick a fifth of a step along,
        // 4 pixels high.
        const QImage &canvas = view.canvas();
        QVERIFY(isBlack(canvas, 35, 30));
        // Tick pixels are checked only for steps under 130 px. This skips the 600 px row, whose
        // first tick would fall off the 400 px-wide canvas.
        if (step < 390 / 3) {
            // A major tick rises 8 px above y 30, so y 23 lies on it. On the vertical axis the
            // same tick reaches left to x 28.
            QVERIFY(isBlack(canvas, 35 + step, 23));
            QVERIFY(isBlack(canvas, 28, 30 + step));
            // A minor tick is 4 px high (y 26–30), so y 27 is on it and y 24 is above it. For a 30
            // px step the minor tick is at x 41.
            QVERIFY(isBlack(canvas, 35 + step / 5, 27));
            QVERIFY(!isBlack(canvas, 35 + step / 5, 24));
        }
    }

    // The 100 mm label of an A4 ruler, and a new ruler that leaves no tick of
    // the one before behind.
    void rulerDrawnAfresh()
    {
        PreView view;
        // With a 20 px step the first major tick is at 35 + 20 = 55.
        view.setMaxHeight(420.0f);           // 20 px per 20 mm: a major tick at x 55
        QVERIFY(isBlack(view.canvas(), 55, 23));
        // With a 30 px step the ticks fall at 41, 47, 53, 59 and 65, so x 55 is between ticks. It
        // being white shows that the 420 mm ruler was erased.
        view.setMaxHeight(297.0f);           // 30 px: ticks at 41, 47, 53, 59, 65 …
        QVERIFY(!isBlack(view.canvas(), 55, 23));
        QVERIFY(isBlack(view.canvas(), 65, 23));
        // "100" after the fifth major tick, between x 173 and the next tick.
        bool labelInk = false;
        // The window x 173–199, y 8–20 lies above the 8 px ticks, which reach up only to y 22, so
        // only label glyphs can set labelInk.
        for (int x = 173; x < 200 && !labelInk; ++x)
            for (int y = 8; y < 21 && !labelInk; ++y)
                labelInk = isBlack(view.canvas(), x, y);
        QVERIFY(labelInk);
    }

    // ---- the preview picture

    void pictureShownAtFixedWidth()
    {
        PreviewBox box;
        box.resize(370, 480);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));

        QImage none;
        // A null image is refused while no picture is set, and the scale stays 0.
        QVERIFY(!box.setImage(none));
        QCOMPARE(box.scale(), 0.0);

        QImage page = pageImage();
        QVERIFY(box.setImage(page));
        // The picture is scaled to 315 px wide whatever its size. The shown area is 315 × 518 from
        // the top-left corner.
        QCOMPARE(box.scale(), 315.0 / 1700.0);
        QCOMPARE(box.displayedArea(), QRect(0, 0, 315, 518));
        // The box keeps its own pixels.
        page.fill(Qt::blue);
        QCOMPARE(box.image().pixelColor(10, 10), QColor(200, 30, 30));
        const QImage shown = box.grab().toImage();
        // Column 314 is the last one painted with the picture; column 316 lies beyond it.
        QCOMPARE(shown.pixelColor(314, 100), QColor(200, 30, 30));
        QVERIFY(shown.pixelColor(316, 100) != QColor(200, 30, 30));

        // A null image later leaves the picture as it was.
        QVERIFY(!box.setImage(none));
        QCOMPARE(box.scale(), 315.0 / 1700.0);
        QCOMPARE(box.image().size(), QSize(1700, 2800));
    }

    // ---- selection

    void selection_data()
    {
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QRect>("expected"); // null: no selection
        const QString select = QString::fromLatin1(kSelect);
        const QRect selected(50, 60, 100, 100);

        // A press and release on the same pixel still makes a 1 × 1 selection.
        QTest::newRow("click without drag") << "pL 100,100; rL 100,100" << QRect(100, 100, 1, 1);
        QTest::newRow("drag down and right") << select << selected;
        // Dragging backwards is normalised to the same rectangle as the forward drag.
        QTest::newRow("drag up and left") << "pL 150,160; m 50,60; rL 50,60" << selected;
        // The end x of 400 is held at W = 315, so the width is 315 − 200 = 115.
        QTest::newRow("dragged past the right edge ends at W") << "pL 200,100; m 400,150; rL 400,150"
                                                               << QRect(200, 100, 115, 50);
        // The end x of −20 is held at 0, and the y values 100 and 50 are swapped, giving a height
        // of 50.
        QTest::newRow("dragged left of the picture ends at 0") << "pL 100,100; m -20,50; rL -20,50"
                                                               << QRect(0, 50, 100, 50);
        // The end y of 700 is held at H = 518, so the height is 518 − 400 = 118.
        QTest::newRow("dragged below the picture ends at H") << "pL 100,400; m 120,700; rL 120,700"
                                                             << QRect(100, 400, 20, 118);
        // Pressing inside the selection moves it. A release within 5 px of the press (here 5 px
        // left and 5 px up) leaves it where it was, even after a 30 px move.
        QTest::newRow("move released within 5 px") << select + "; pL 100,100; m 130,100; rL 105,95"
                                                   << selected;
        // A release 6 px to the right moves the whole rectangle 6 px, from x 50 to 56.
        QTest::newRow("move released 6 px away") << select + "; pL 100,100; m 106,100; rL 106,100"
                                                 << QRect(56, 60, 100, 100);
        // A move is stopped at the right edge, so the left side stops at 315 − 100 = 215 and the
        // size stays 100 × 100.
        QTest::newRow("move held at the right edge") << select + "; pL 100,100; m 400,100; rL 400,100"
                                                     << QRect(215, 60, 100, 100);
        // A move up and left stops with the rectangle's corner at (0, 0).
        QTest::newRow("move held at the top and left") << select + "; pL 100,100; m -90,-90; rL -90,-90"
                                                       << QRect(0, 0, 100, 100);
        // The handles sit on the edge pixels: (50, 60) top-left, (149, 159)
        // bottom-right, the centre ones halfway at x 99 and y 109.
        const struct { const char *name; QPoint centre; } handles[] = {
            { "top-left", { 50, 60 } },     { "top-centre", { 99, 60 } },
            { "top-right", { 149, 60 } },   { "right-centre", { 149, 109 } },
            { "bottom-right", { 149, 159 } }, { "bottom-centre", { 99, 159 } },
            { "bottom-left", { 50, 159 } }, { "left-centre", { 50, 109 } },
        };
        // Each handle is clicked in place twice. The rectangle must come back exactly as it was,
        // because a one-pixel loss per release would add up.
        for (const auto &h : handles) {
            const QString at = QStringLiteral("%1,%2").arg(h.centre.x()).arg(h.centre.y());
            // Twice: a pixel lost at each release would show as two.
            QTest::addRow("%s handle pressed on its centre and released in place", h.name)
                << select + "; pL " + at + "; rL " + at + "; pL " + at + "; rL " + at << selected;
        }
        // The top-left handle moved to (40, 40) keeps the right side at 150 and the bottom at 160,
        // giving 110 × 120.
        QTest::newRow("top-left handle keeps the right and bottom sides")
            << select + "; pL 50,60; m 40,40; rL 40,40" << QRect(40, 40, 110, 120);
        // The handle at x 170 becomes the last column included, so the width is 170 − 50 + 1 =
        // 121. The top moves to 50, giving a height of 110.
        QTest::newRow("top-right handle keeps the left and bottom sides")
            << select + "; pL 149,60; m 170,50; rL 170,50" << QRect(50, 50, 121, 110);
        // The left-centre handle changes only the left side; the y of 300 is ignored. The result
        // is a width of 150 − 20 = 130 with the height unchanged.
        QTest::newRow("left-centre handle keeps the other three sides")
            << select + "; pL 50,109; m 20,300; rL 20,300" << QRect(20, 60, 130, 100);
        // Dragging the top-left handle past the opposite corner does not swap the sides. It ends
        // as a 19 × 19 rectangle whose right and bottom stay at 150 and 160.
        QTest::newRow("top-left handle past the opposite corner")
            << select + "; pL 50,60; m 300,300; rL 300,300" << QRect(131, 141, 19, 19);
        // The bottom-right handle moved to (200, 250) includes that pixel: 200 − 50 + 1 = 151 wide
        // and 250 − 60 + 1 = 191 high.
        QTest::newRow("bottom-right handle") << select + "; pL 149,159; m 200,250; rL 200,250"
                                             << QRect(50, 60, 151, 191);
        // The handle is held at the picture's edge: 50 + 265 = 315 and 60 + 458 = 518.
        QTest::newRow("bottom-right handle past the picture")
            << select + "; pL 149,159; m 900,900; rL 900,900" << QRect(50, 60, 265, 458);
        // A stretch that returns to its starting point restores the original rectangle.
        QTest::newRow("bottom-right handle dragged away and back")
            << select + "; pL 149,159; m 250,250; m 149,159; rL 149,159" << selected;
        // A stretch released within 5 px of where it was pressed leaves the rectangle unchanged,
        // even after a larger drag in between.
        QTest::newRow("stretch released within 5 px") << select + "; pL 150,160; m 200,200; rL 153,162"
                                                      << selected;
        // A left press outside an existing selection neither starts a new one nor moves the old
        // one.
        QTest::newRow("left press outside does nothing") << select + "; pL 250,300; m 260,320; rL 260,320"
                                                         << selected;
        // A right click drops the selection, which the slot checks as a return to preinitArea.
        QTest::newRow("right click removes it") << select + "; pR 100,100; rR 100,100" << QRect();
        // After removal, a left press at (10, 20) and release at (30, 50) with no move still
        // selects 20 × 30.
        QTest::newRow("a new selection after removing") << select + "; pR 100,100; rR 100,100; pL 10,20; rL 30,50"
                                                        << QRect(10, 20, 20, 30);
    }

    void selection()
    {
        QFETCH(QString, actions);
        QFETCH(QRect, expected);
        // A fresh box for each row, so no selection carries over from one row to the next.
        PreviewBox box;
        box.resize(370, 480);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QImage page = pageImage();
        QVERIFY(box.setImage(page));
        QSignalSpy reports(&box, &PreviewBox::selected);

        drive(&box, actions);
        // Reports made while driving are discarded, so the count below covers only the paint done
        // by grab().
        reports.clear();
        const QImage shown = box.grab().toImage();
        if (expected.isNull()) {
            // With no selection, the box returns to preinitArea with an all-zero rectangle, and
            // grab() paints no report and no overlay at (100, 100).
            QCOMPARE(box.state(), PreviewBox::preinitArea);
            QCOMPARE(box.currentSelectRect(), QRect(0, 0, 0, 0));
            QCOMPARE(reports.count(), 0);
            QCOMPARE(shown.pixelColor(100, 100), QColor(200, 30, 30));
            return;
        }
        QCOMPARE(box.state(), PreviewBox::prefinishselectArea);
        QCOMPARE(box.currentSelectRect(), expected);
        // Every paint of a selection reports it, with the pixels per millimetre.
        QCOMPARE(reports.count(), 1);
        QCOMPARE(reports.at(0).at(0).toRect(), expected);
        // The second signal argument is the scale in pixels per millimetre, here 1.5.
        QCOMPARE(reports.at(0).at(1).toFloat(), 1.5f);
        // The selection's top-left pixel is painted in the highlight colour, over the page.
        QCOMPARE(shown.pixelColor(expected.topLeft()), QColor(0, 174, 255));
    }

    // A selection on the form's preview box lands in the area fields and in
    // their copies on the preview tab, in millimetres at 1.5 px/mm.
    void selectionFillsAreaFields()
    {
        SetParam dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        vtest::child<QTabWidget>(&dlg, QStringLiteral("tabWidget"))->setCurrentIndex(2);
        auto *box = vtest::child<PreviewBox>(&dlg, QStringLiteral("widget_preview_box"));
        QImage page = pageImage();
        QVERIFY(box->setImage(page));
        box->setEnabled(true);
        // The release x of 330 is held at 315, so the selection is 300 × 445 starting at (15, 30).
        drive(box, QStringLiteral("pL 15,30; m 330,475; rL 330,475"));

        const auto field = [&dlg](const char *name) {
            return vtest::child<QDoubleSpinBox>(&dlg, QString::fromLatin1(name))->value();
        };
        // Selection: left 15, top 30, 300 wide (held at W = 315), 445 high.
        QCOMPARE(field("tl_x"), 10.0);
        QCOMPARE(field("tl_y"), 20.0);
        QCOMPARE(field("br_x"), 200.0);
        QCOMPARE(field("br_y"), 296.7);
        QCOMPARE(field("offset_x"), 10.0);
        QCOMPARE(field("offset_y"), 20.0);
        QCOMPARE(field("preview_widget"), 200.0);
        QCOMPARE(field("preview_height"), 296.7);
    }

    // ---- the frame as a picture

    void frameToPicture_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("bytesPerLine");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("lastFrame");
        QTest::addColumn<QList<QRgb>>("expected"); // row by row; empty: refused

        const QRgb w = qRgb(255, 255, 255), k = qRgb(0, 0, 0);
        // Each row has 6 pixel bytes followed by 2 padding bytes that must be skipped, so each row
        // starts at a multiple of bytes_per_line.
        QTest::newRow("RGB, rows padded to 8 bytes")
            << int(SANE_FRAME_RGB) << 8 << 2 << 2 << 8
            << QByteArray("\x0a\x14\x1e\x28\x32\x3c\xee\xee" "\x46\x50\x5a\x64\x6e\x78\xee\xee", 16) << true
            << QList<QRgb>{ qRgb(10, 20, 30), qRgb(40, 50, 60), qRgb(70, 80, 90), qRgb(100, 110, 120) };
        // Three grey pixels per 4-byte row; the fourth byte of each row is padding.
        QTest::newRow("8-bit grey, rows padded")
            << int(SANE_FRAME_GRAY) << 8 << 3 << 2 << 4 << QByteArray("\x00\x80\xff\x11" "\x40\x41\x42\x11", 8)
            << true
            << QList<QRgb>{ qRgb(0, 0, 0), qRgb(128, 128, 128), qRgb(255, 255, 255),
                            qRgb(64, 64, 64), qRgb(65, 65, 65), qRgb(66, 66, 66) };
        // 13 pixels in two bytes; a set bit is black, the first pixel the top bit.
        QList<QRgb> lineart;
        for (int x = 0; x < 13; ++x)
            lineart << (x == 0 || x == 12 ? k : w);
        for (int x = 0; x < 13; ++x)
            lineart << (x < 8 ? k : w);
        // Thirteen 1-bit pixels need 2 bytes per row; the last 3 bits of each row's second byte
        // belong to no pixel.
        QTest::newRow("1-bit, 13 pixels wide")
            << int(SANE_FRAME_GRAY) << 1 << 13 << 2 << 2 << QByteArray("\x80\x0f" "\xff\x00", 4) << true
            << lineart;
        // Refusals: 16-bit depth; a single colour pass that is not the last frame; rows of 9 bytes
        // when 4 RGB pixels need 12; and 8 bytes when 3 rows of 4 need 12.
        QTest::newRow("16-bit colour refused")
            << int(SANE_FRAME_RGB) << 16 << 1 << 1 << 6 << QByteArray(6, '\x10') << true << QList<QRgb>{};
        QTest::newRow("one pass of three refused")
            << int(SANE_FRAME_RED) << 8 << 2 << 1 << 2 << QByteArray(2, '\x10') << false << QList<QRgb>{};
        QTest::newRow("rows shorter than their pixels")
            << int(SANE_FRAME_RGB) << 8 << 4 << 1 << 9 << QByteArray(9, '\x10') << true << QList<QRgb>{};
        QTest::newRow("fewer bytes than the parameters say")
            << int(SANE_FRAME_GRAY) << 8 << 4 << 3 << 4 << QByteArray(8, '\x10') << true << QList<QRgb>{};
    }

    void frameToPicture()
    {
        QFETCH(int, format);
        QFETCH(int, depth);
        QFETCH(int, pixels);
        QFETCH(int, lines);
        QFETCH(int, bytesPerLine);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, lastFrame);
        QFETCH(QList<QRgb>, expected);

        ScanFrame frame;
        frame.params.format = SANE_Frame(format);
        frame.params.depth = depth;
        frame.params.pixels_per_line = pixels;
        frame.params.lines = lines;
        frame.params.bytes_per_line = bytesPerLine;
        frame.params.last_frame = lastFrame;
        // totalsize is set to the real buffer size, so the converter can compare it with lines ×
        // bytes_per_line.
        frame.totalsize = int(bytes.size());
        // A block of exactly the frame's bytes, so that reading past it shows under ASan.
        frame.data = static_cast<unsigned char *>(std::malloc(size_t(bytes.size())));
        std::memcpy(frame.data, bytes.constData(), size_t(bytes.size()));
        QString error;
        const QImage image = previewImageFromFrame(frame, &error);
        // The frame is released before the image is read, so an image that still pointed into
        // frame.data would fail.
        freeScanFrame(frame);

        if (expected.isEmpty()) {
            QVERIFY(image.isNull());
            // Every refused format gives the same error text and a null image.
            QCOMPARE(error, QStringLiteral("扫描仪送来的图像格式无法预览"));
            return;
        }
        QVERIFY(error.isEmpty());
        // The image has exactly pixels × lines pixels; row padding does not widen it.
        QCOMPARE(image.size(), QSize(pixels, lines));
        QList<QRgb> got;
        for (int y = 0; y < lines; ++y)
            for (int x = 0; x < pixels; ++x)
                got << image.pixel(x, y);
        QCOMPARE(got, expected);
    }

    // ---- 24 to 32 bits

    void rgb24To32()
    {
        // Two rows of two packed RGB pixels, 12 bytes with no padding.
        unsigned char src[] = { 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120 };
        // Each output pixel has its three source bytes in reverse order and a zero fourth byte, 16
        // bytes in all. The caller frees the result with std::free.
        char *out = RGB24TO32(src, 2, 2);
        QVERIFY(out);
        const QByteArray got(out, 16);
        std::free(out);
        const unsigned char want[] = { 30, 20, 10, 0, 60, 50, 40, 0, 90, 80, 70, 0, 120, 110, 100, 0 };
        QCOMPARE(got, QByteArray(reinterpret_cast<const char *>(want), 16));

        // A zero or negative dimension, or a null source, gives a null pointer instead of a
        // buffer.
        QVERIFY(!RGB24TO32(src, 0, 2));
        QVERIFY(!RGB24TO32(src, 2, 0));
        QVERIFY(!RGB24TO32(src, -1, 2));
        QVERIFY(!RGB24TO32(src, 2, -4));
        QVERIFY(!RGB24TO32(nullptr, 2, 2));
    }
};

VELMORA_TEST_MAIN(TestPreviewWidgets)
#include "tst_previewwidgets.moc"
