/*
 * Maps a page picture into a view and maps pointer positions back onto it. Placements give a zoom
 * factor, a pixel offset that centres the picture on any axis where it fits, and a size for the
 * view. Pointer positions are divided by the scale into unscaled view units. The selection,
 * split-line and rotation helpers subtract the placement offset from those units to get picture
 * coordinates. The pixmap helpers prepare what is drawn at a given scale.
 */
#include "viewgeometry.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace viewgeometry {

Placement fitPlacement(const QSizeF &area, const QSizeF &picture)
{
    Placement p;
    p.fixedSize = area.toSize();
    // An unreadable or empty page has no size to fit; a zero scale means "draw nothing".
    if (!(picture.width() > 0.0) || !(picture.height() > 0.0)
        || !(area.width() > 0.0) || !(area.height() > 0.0))
        return p;
    // Takes the smaller ratio so both sides fit. For an 800x600 area and a 400x400 picture, f =
    // min(2, 1.5) = 1.5, ox = (800 - 600) / 2 = 100 and oy = 0.
    const double f = std::min(area.width() / picture.width(), area.height() / picture.height());
    p.scale = f;
    p.ox = int((area.width() - f * picture.width()) / 2);
    p.oy = int((area.height() - f * picture.height()) / 2);
    return p;
}

Placement scaledPlacement(const QSizeF &area, const QSizeF &picture, double scale)
{
    Placement p;
    p.scale = scale;
    const double sw = scale * picture.width();
    const double sh = scale * picture.height();
    const double ww = area.width();
    const double wh = area.height();
    const bool widthFits = sw <= ww;
    const bool heightFits = sh <= wh;
    if (widthFits && heightFits) {
        p.fixedSize = area.toSize();
        p.ox = int((ww - sw) / 2);
        p.oy = int((wh - sh) / 2);
    } else if (widthFits || heightFits) {
        // When only one side overflows, the view grows to the scaled size on that axis and centres
        // the picture on the other. For an 800x600 area and 1000x400 scaled, the size is 1000x600,
        // with ox = 0 and oy = 100.
        p.fixedSize = QSize(int(std::max(ww, sw)), int(std::max(wh, sh)));
        p.ox = widthFits ? int((ww - sw) / 2) : 0;
        p.oy = heightFits ? int((wh - sh) / 2) : 0;
    }
    // Both sides larger: the zoom step already gave the view the scaled size.
    return p;
}

QSize scaledSize(const QSize &size, double scale)
{
    // Qt rounds each side to the nearest integer, so a small scale can round a side to zero.
    return size * scale;
}

std::optional<double> nextZoomScale(double scale, Zoom direction, const QSize &imageSize)
{
    if (direction == Zoom::Enlarge) {
        const double s = scale + kZoomStep;
        // Enlarging stops just below the ceiling; reaching it returns no scale.
        if (s < kZoomCeiling)
            return s;
        return std::nullopt;
    }
    const double s = scale - kZoomStep;
    if (!(s > 0.0))
        return std::nullopt;
    // Repeated steps of 0.1 leave rounding residue: 0.1 - 0.1 can come out as a
    // tiny positive number. A scale that shows the page as nothing would leave
    // an empty pixmap and a zero-sized view, so the floor is one pixel per side.
    const QSize shown = scaledSize(imageSize, s);
    if (shown.width() < 1 || shown.height() < 1)
        return std::nullopt;
    return s;
}

QPoint toViewUnits(const QPointF &widgetPos, double scale)
{
    if (!(scale > 0.0))
        return QPoint(0, 0);
    // Turns a widget position into unscaled view units by dividing by the scale. A non-positive
    // scale maps everything to the origin.
    return QPoint(int(widgetPos.x() / scale), int(widgetPos.y() / scale));
}

int imageCoordinate(int viewUnit, int offset, double scale)
{
    if (!(scale > 0.0))
        return 0;
    return int(viewUnit - offset / scale);
}

QRect selectionRect(const QPoint &start, const QPoint &end, const Placement &placement,
                    const QSize &imageSize)
{
    if (!(placement.scale > 0.0))
        return QRect(QPoint(0, 0), QPoint(0, 0));
    const double s = placement.scale;
    // The pixel offset is divided by the scale so it is in the same units as the points. Using min
    // and max lets the drag run in any direction. For example, start x 10 with ox 100 at scale 2
    // gives 10 - 50 = -40, which clamps to 0.
    const double sx = start.x() - placement.ox / s;
    const double ex = end.x() - placement.ox / s;
    const double sy = start.y() - placement.oy / s;
    const double ey = end.y() - placement.oy / s;
    const int w = std::max(0, imageSize.width());
    const int h = std::max(0, imageSize.height());
    const int left = std::clamp(int(std::min(sx, ex)), 0, w);
    const int right = std::clamp(int(std::max(sx, ex)), 0, w);
    const int top = std::clamp(int(std::min(sy, ey)), 0, h);
    const int bottom = std::clamp(int(std::max(sy, ey)), 0, h);
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QPoint splitPoint(const QPoint &units, const Placement &placement)
{
    if (!(placement.scale > 0.0))
        return QPoint(0, 0);
    const double s = placement.scale;
    // Unlike selectionRect, the offset is truncated before subtracting.
    return QPoint(units.x() - int(placement.ox / s), units.y() - int(placement.oy / s));
}

QRect splitBounds(const QSize &imageSize)
{
    return QRect(0, 0, std::max(0, imageSize.width()), std::max(0, imageSize.height()));
}

int splitLinePosition(const QPoint &point, int direction, const QRect &bounds)
{
    // Not std::clamp: an empty bounds has bottom() < top(), and the top wins then.
    if (direction == 1)
        return std::max(std::min(point.y(), bounds.bottom()), bounds.top());
    // Direction 1 clamps the y coordinate; any other value clamps x.
    return std::max(std::min(point.x(), bounds.right()), bounds.left());
}

QPoint clampAnglePointer(const QPoint &units, const Placement &placement, const QSize &imageSize)
{
    if (!(placement.scale > 0.0))
        return units;
    const int left = int(placement.ox / placement.scale);
    const int top = int(placement.oy / placement.scale);
    // Keeps the pointer inside the picture's rectangle in view units, so angles are measured only
    // over the page.
    return QPoint(std::max(left, std::min(units.x(), left + imageSize.width())),
                  std::max(top, std::min(units.y(), top + imageSize.height())));
}

int rotationAngle(const QPoint &start, const QPoint &pointer)
{
    const int dx = pointer.x() - start.x();
    const int dy = pointer.y() - start.y();
    if (dy == 0)
        return dx < 0 ? 180 : 0;
    if (dx == 0)
        return dy < 0 ? 90 : 270;
    // The tool has always measured with 3.1415 rather than pi; its angles are
    // whole degrees, so keep them identical.
    const double a = std::atan(double(dy) / double(dx)) * 180.0 / 3.1415;
    // A negative dy means the pointer is above the start, since y grows downward. For dx = 1 and
    // dy = -1, a is about -45, which gives 45.
    if (dy < 0)
        return dx > 0 ? int(-a) : int(180.0 - a);
    return dx < 0 ? int(180.0 - a) : int(360.0 - a);
}

QString rotationText(int angle, const QPoint &start, const QPoint &pointer)
{
    const int dy = pointer.y() - start.y();
    // The wording follows the sign of dy. Below the start, the angle is reported as its
    // complement, 360 - angle.
    if (dy < 0)
        return QStringLiteral("顺时针旋转%1度").arg(angle, 0, 10, QChar(' '));
    if (dy > 0)
        return QStringLiteral("逆时针旋转%1度").arg(360 - angle, 0, 10, QChar(' '));
    if (angle == 180)
        return QStringLiteral("旋转%1度").arg(180, 0, 10, QChar(' '));
    return QStringLiteral("不旋转");
}

bool leavesPanDeadZone(const QPoint &delta)
{
    // Either axis reaching the threshold starts a pan.
    return std::abs(delta.x()) >= kPanDeadZone || std::abs(delta.y()) >= kPanDeadZone;
}

QPixmap smoothedForScale(const QPixmap &pixmap, double scale)
{
    if (pixmap.isNull())
        return pixmap;
    const QSize original = pixmap.size();
    const QSize reduced = scaledSize(original, scale);
    if (reduced.width() < 1 || reduced.height() < 1)
        return pixmap;
    // Shrinks and then enlarges back to the same size, which softens the pixels that an enlarged
    // view would otherwise show as hard blocks. A result of less than one pixel returns the input
    // unchanged.
    return pixmap.scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(original, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QPixmap pictureForScale(const QImage &image, double scale, bool smoothEnlarged)
{
    if (image.isNull())
        return QPixmap();
    // Below 1, the image is scaled down smoothly in advance. A size that rounds to zero falls
    // through to the unscaled copy.
    if (scale > 0.0 && scale < 1.0) {
        const QSize reduced = scaledSize(image.size(), scale);
        if (reduced.width() >= 1 && reduced.height() >= 1)
            return QPixmap::fromImage(image.scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    if (scale > 1.0 && smoothEnlarged)
        return smoothedForScale(QPixmap::fromImage(image), scale);
    return QPixmap::fromImage(image);
}

} // namespace viewgeometry
