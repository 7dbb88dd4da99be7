#ifndef VIEWGEOMETRY_H
#define VIEWGEOMETRY_H

// The arithmetic of the image view: where a page is drawn in the viewport, the
// zoom steps, and how mouse positions become image pixels. The view and the
// scroll area are thin shells over these functions.

#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace viewgeometry {

// Where the picture's top-left corner lands (widget pixels) and at what scale
// (screen pixels per image pixel). `fixedSize` is the size the view must take
// for this placement; invalid when the view keeps its size.
struct Placement {
    double scale = 0.0;
    int ox = 0;
    int oy = 0;
    QSize fixedSize;
};

// Fit mode: the whole picture in `area`, centred, small pictures enlarged too.
// An empty picture or area gives scale 0 (nothing to draw).
Placement fitPlacement(const QSizeF &area, const QSizeF &picture);

// Drawn at `scale` in `area`: centred along each axis where the scaled picture
// is smaller than the area, at the edge where it is larger. The fixed size is
// the area when both sides fit, the larger of both per side when one side does
// not, and left as it is when neither does (the zoom sized the view).
Placement scaledPlacement(const QSizeF &area, const QSizeF &picture, double scale);

// QSize times a double, each side rounded to the nearest integer.
QSize scaledSize(const QSize &size, double scale);

constexpr double kZoomStep = 0.1;
constexpr double kZoomCeiling = 3.0; // zooming in stays below this scale

enum class Zoom { Enlarge, Reduce };

// The scale one zoom step away from `scale`, or nothing when the step is
// refused: enlarging must stay below kZoomCeiling; reducing must stay above 0
// and still show `imageSize` at least one pixel wide and high.
std::optional<double> nextZoomScale(double scale, Zoom direction, const QSize &imageSize);

// A widget position in view units: divided by the scale, truncated toward zero.
// Without a scale every position is (0, 0).
QPoint toViewUnits(const QPointF &widgetPos, double scale);

// One image coordinate of a view unit: unit - offset / scale, truncated.
int imageCoordinate(int viewUnit, int offset, double scale);

// The rectangle dragged from `start` to `end` (view units) in image pixels,
// clamped to the image: left/top at least 0, right/bottom at most the image's
// width/height, so columns left..right-1 and rows top..bottom-1 are covered.
QRect selectionRect(const QPoint &start, const QPoint &end, const Placement &placement,
                    const QSize &imageSize);

// The split point of the pointer `units` (view units) in image pixels, not
// clamped: the split command refuses a line on or beyond the edge.
QPoint splitPoint(const QPoint &units, const Placement &placement);

// The area the split line is drawn in: the whole current image.
QRect splitBounds(const QSize &imageSize);

// The line of a split point, held inside `bounds`: its y for direction 1
// (horizontal line), its x for direction 2 (vertical line).
int splitLinePosition(const QPoint &point, int direction, const QRect &bounds);

// The angle tool's pointer (view units) held inside the picture.
QPoint clampAnglePointer(const QPoint &units, const Placement &placement, const QSize &imageSize);

// Rotation in whole degrees from `start` to `pointer` (view units, y down),
// 0..359: 90 straight up, 180 to the left, 270 straight down.
int rotationAngle(const QPoint &start, const QPoint &pointer);

// The text the angle tool shows beside the pointer for that rotation.
QString rotationText(int angle, const QPoint &start, const QPoint &pointer);

// The pan's dead zone: a drag moves the scroll bars only once the pointer has
// gone kPanDeadZone pixels or more away along either axis.
constexpr int kPanDeadZone = 10;
bool leavesPanDeadZone(const QPoint &delta);

// The picture to draw at `scale`: the pixmap shrunk to the scaled size and
// back again (both smooth), so it keeps its pixel size but holds the detail
// that shows at that scale. When the scaled size would be empty the pixmap is
// returned as it is.
QPixmap smoothedForScale(const QPixmap &pixmap, double scale);

// The picture the view draws for `image` at `scale`, stretched over the
// image's own rectangle: below 1 the image shrunk smoothly to its size at
// that scale (the detail that shows, and no full-size copy); at 1 and above
// the image itself (its pixmap shares a 32-bit image's pixels), or with
// `smoothEnlarged` (the fit mode) the image as smoothedForScale makes it,
// whose enlarged step is no larger than the area it is fitted into. Without a
// scale, or when the scaled size would be empty, the image itself.
QPixmap pictureForScale(const QImage &image, double scale, bool smoothEnlarged);

} // namespace viewgeometry

#endif // VIEWGEOMETRY_H
