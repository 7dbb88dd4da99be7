/*
 * Shows a scanned picture at one fixed preview scale and lets the user drag out a selection
 * rectangle, then move it or stretch it by eight handles. The mouse handlers only record points
 * and step m_currentState from a begin state to a finish state. The rectangle itself is worked out
 * in paintEvent: getSelectRect turns the recorded points into the current rectangle and, for a
 * finished move or stretch, writes it back into m_startPos and m_endPos. drawStretchRect then
 * reports it through selected and lays out the handle squares that the next press is tested
 * against.
 */
#include "previewbox.h"

#include "viewgeometry.h"

#include <QColor>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPen>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {
// Preview pixels per millimetre: whatever the scanned width, the picture is
// shown 210 mm wide.
float inc = 1.5f;
const QSize IMAGE_SIZE(1, 1);

// With inc at 1.5, a picture of any width is 315 preview pixels across: a 2480-pixel-wide scan
// gets m_scale = 315 / 2480, about 0.127.
constexpr double kShownWidthMm = 210.0;
// A selection keeps at least this many pixels when a handle is dragged.
constexpr int kMinimumStretch = 18;
// A move or stretch released this close to where it began moves nothing.
constexpr int kDeadZone = 5;
// Each handle is a 6 by 6 square covering from 3 pixels before its point to 2 pixels after it on
// each axis.
constexpr int kHandleHalf = 3;
const QColor kHandleColour(0, 174, 255, 255);

// `value` held between `low` and `high`; when the two cross, the lower wins.
int boundLowerWins(int low, int value, int high)
{
    // With low 40 and high 30, a value of 35 gives 40.
    return std::max(low, std::min(value, high));
}

// The same, but when the two cross the upper one wins.
int boundUpperWins(int low, int value, int high)
{
    // With low 40 and high 30, a value of 35 gives 30.
    return std::min(high, std::max(value, low));
}
} // namespace

PreviewBox::PreviewBox(QWidget *parent) : QWidget(parent), m_pixmap(IMAGE_SIZE)
{
    m_pixmap.fill(QColor(245, 245, 245, 255));
}

PreviewBox::~PreviewBox() = default;

bool PreviewBox::setImage(QImage &image)
{
    if (image.isNull())
        return false;
    m_scale = inc * kShownWidthMm / image.width();
    // A deep copy, so later changes to the caller's image do not reach the preview.
    m_image = image.copy();
    // The picture's own rectangle in preview pixels, which bounds every clamp below: with m_scale
    // 0.127, a 2480 by 3508 scan gives 315 by 445.
    m_allarea = QRect(0, 0, int(m_image.width() * m_scale), int(m_image.height() * m_scale));
    // The picture is only ever drawn at this one scale: smoothed straight down
    // to it, with no page-sized pixmap made or kept for the purpose.
    m_pixmap = QPixmap::fromImage(m_image.scaled(viewgeometry::scaledSize(m_image.size(), m_scale),
                                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    update();
    return true;
}

// Moves a finished selection to a place given in millimetres. The move is recorded as running from
// the start corner to x and y times inc, and the next paint's getMoveRect holds it inside the
// picture and commits it.
void PreviewBox::setMoveRect(double x, double y)
{
    if (m_currentState != prefinishselectArea)
        return;
    m_currentState = prefinishMoveArea;
    m_beginMovePoint = m_startPos;
    m_endMovePoint = QPoint(int(inc * x), int(inc * y));
    update();
}

void PreviewBox::setSelectedRect(double w, double h)
{
    if (m_currentState != prefinishselectArea)
        return;
    // Sizes the finished selection in millimetres from its start corner: 100 by 50 mm becomes 150
    // by 75 preview pixels.
    m_endPos = m_startPos + QPoint(int(inc * w), int(inc * h));
    update();
}

// ---------------------------------------------------------------- mouse

void PreviewBox::mousePressEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    // Taken before any state change, from the handle squares laid out at the last paint.
    m_stretchRectState = getStrethRectState(p);
    // A left press starts a new selection only while none exists. Once one does, a press on a
    // handle with any button stretches it, a left press inside it moves it, and a right press
    // elsewhere clears it.
    if (event->button() == Qt::LeftButton && m_scale != 0.0 && m_currentState == preinitArea) {
        m_currentState = prebeginselectArea;
        m_startPos = p;
        m_endPos = p;
    } else if (m_stretchRectState != preNotSelect) {
        m_currentState = prebeginMoveStretchRect;
        setStretchCursorStyle(m_stretchRectState);
        // The pointer starts where it was pressed: a paint before the first
        // move must not jump the rectangle towards an old pointer position.
        m_beginMovePoint = p;
        m_endMovePoint = p;
    } else if (event->button() == Qt::LeftButton && isPressPointInSelectRect(p)) {
        m_currentState = prebeginMoveArea;
        setCursor(Qt::SizeAllCursor);
        m_beginMovePoint = p;
        m_endMovePoint = p;
    } else if (event->button() == Qt::RightButton) {
        resetSelection();
    }
    QWidget::mousePressEvent(event);
}

void PreviewBox::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    switch (m_currentState) {
    case prebeginselectArea:
        // The dragged corner of a new selection is held within the picture.
        m_endPos = clampedToPicture(p);
        update();
        break;
    case prebeginMoveArea:
        m_endMovePoint = p;
        update();
        break;
    case prebeginMoveStretchRect:
        m_endMovePoint = p;
        update();
        QWidget::mouseMoveEvent(event);
        // A stretch keeps the cursor chosen at the press and returns early, so the cursor does not
        // change when the pointer leaves the handle.
        return;
    default:
        break;
    }
    // Otherwise the cursor shows what a press at this point would do. During a move the size-all
    // cursor is not replaced by the arrow.
    const PREDTAG_STATUS handle = getStrethRectState(p);
    if (handle != preNotSelect)
        setStretchCursorStyle(handle);
    else if (isPressPointInSelectRect(p))
        setCursor(Qt::SizeAllCursor);
    else if (m_currentState != prebeginMoveArea)
        setCursor(Qt::ArrowCursor);
    update();
    QWidget::mouseMoveEvent(event);
}

void PreviewBox::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    if (m_currentState == prebeginselectArea) {
        m_currentState = prefinishselectArea;
        m_endPos = clampedToPicture(p);
        update();
    } else if (m_currentState == prebeginMoveArea || m_currentState == prebeginMoveStretchRect) {
        m_currentState = m_currentState == prebeginMoveArea ? prefinishMoveArea : prefinishMoveStretchRect;
        const QPoint d = p - m_beginMovePoint;
        // A move or stretch that ends within 5 pixels of the press on both axes, such as a shift
        // of (4, -3), is recorded as no shift at all.
        const bool inDeadZone = std::abs(d.x()) <= kDeadZone && std::abs(d.y()) <= kDeadZone;
        m_endMovePoint = inDeadZone ? m_beginMovePoint : p;
        setCursor(Qt::ArrowCursor);
        update();
    }
    // A right release drops the selection even after the branch above has finished a drag.
    if (event->button() == Qt::RightButton)
        resetSelection();
    QWidget::mouseReleaseEvent(event);
}

// Back in preinitArea, the next left press starts a fresh selection.
void PreviewBox::resetSelection()
{
    m_currentState = preinitArea;
    m_startPos = QPoint(0, 0);
    m_endPos = QPoint(0, 0);
    m_beginMovePoint = QPoint(0, 0);
    m_endMovePoint = QPoint(0, 0);
    m_currentSelectRect = QRect(0, 0, 0, 0);
    setCursor(Qt::ArrowCursor);
    update();
}

QPoint PreviewBox::clampedToPicture(const QPoint &point) const
{
    const int w = m_allarea.width();
    const int h = m_allarea.height();
    // Points inside pass unchanged. Others are pulled to the edge, and the far edge is w or h
    // itself, one past the last pixel, because the point is a corner of the selection: with w 315,
    // an x of 400 gives 315 and an x of -20 gives 0.
    if (QRect(0, 0, w, h).contains(point))
        return point;
    QPoint held = point;
    if (held.x() < 1)
        held.setX(0);
    else if (held.x() >= w)
        held.setX(w);
    if (held.y() < 1)
        held.setY(0);
    else if (held.y() >= h)
        held.setY(h);
    return held;
}

// ---------------------------------------------------------------- geometry

QRect PreviewBox::getRect(const QPoint &beginPoint, const QPoint &endPoint)
{
    // Only the second point is held at 0: it is the one the pointer drags.
    const int x2 = std::max(endPoint.x(), 0);
    const int y2 = std::max(endPoint.y(), 0);
    // The points are corners, so the size is their difference: (10, 10) and (40, 30) give a 30 by
    // 20 rectangle at (10, 10).
    int width = std::abs(beginPoint.x() - x2);
    int height = std::abs(beginPoint.y() - y2);
    const int left = beginPoint.x() < endPoint.x() ? beginPoint.x() : x2;
    const int top = beginPoint.y() < endPoint.y() ? beginPoint.y() : y2;
    // Equal points still give a 1 by 1 rectangle, so a bare click makes a one-pixel selection.
    if (width == 0)
        width = 1;
    if (height == 0)
        height = 1;
    return QRect(left, top, width, height);
}

bool PreviewBox::isPressPointInSelectRect(QPoint mousePressPoint)
{
    // Tested against the committed corners, not against any move or stretch still in progress.
    return getRect(m_startPos, m_endPos).contains(mousePressPoint);
}

QPoint PreviewBox::getMovePoint()
{
    // The pointer's shift since the press, cut so that the moved rectangle stays within m_allarea:
    // a rectangle whose left is 10, dragged by -25, moves by only -10.
    QPoint d = m_endMovePoint - m_beginMovePoint;
    const QRect r = getRect(m_startPos, m_endPos);
    if (r.left() + d.x() < 0)
        d.setX(-r.left());
    if (r.top() + d.y() < 0)
        d.setY(-r.top());
    if (r.right() + d.x() > m_allarea.right())
        d.setX(m_allarea.right() - r.right());
    if (r.bottom() + d.y() > m_allarea.bottom())
        d.setY(m_allarea.bottom() - r.bottom());
    return d;
}

QRect PreviewBox::getMoveRect()
{
    const QPoint d = getMovePoint();
    const QRect moved = getRect(m_startPos + d, m_endPos + d);
    // Only a finished move is committed into the corners, and its move points are cleared.
    if (m_currentState == prefinishMoveArea) {
        m_startPos += d;
        m_endPos += d;
        m_beginMovePoint = QPoint(0, 0);
        m_endMovePoint = QPoint(0, 0);
    }
    return moved;
}

QRect PreviewBox::getStretchRect()
{
    const QRect r = getRect(m_startPos, m_endPos);
    const QRect &a = m_allarea;
    // The dragged sides follow the pointer by as much as it has moved since
    // the press. A handle is drawn on the rectangle's edge pixels, so a press
    // on it and a release in place (or within the dead zone) keep the
    // rectangle exactly, and the sides not dragged never move.
    const QPoint d = m_endMovePoint - m_beginMovePoint;
    // Each dragged side stays inside the picture and at least kMinimumStretch
    // pixels from the opposite one.
    const int leftTo = boundLowerWins(0, r.left() + d.x(), r.right() - kMinimumStretch);
    const int topTo = boundLowerWins(0, r.top() + d.y(), r.bottom() - kMinimumStretch);
    const int rightTo = boundLowerWins(r.left() + kMinimumStretch, r.right() + d.x(), a.right());
    const int bottomTo = boundLowerWins(r.top() + kMinimumStretch, r.bottom() + d.y(), a.bottom());
    // Which bound wins matters only when the far side cannot be kMinimumStretch away inside the
    // picture: with r.left() 300 and a.right() 314, rightTo is 318 and rightToUpperWins is 314.
    const int rightToUpperWins = boundUpperWins(r.left() + kMinimumStretch, r.right() + d.x(), a.right());
    const int bottomToUpperWins = boundUpperWins(r.top() + kMinimumStretch, r.bottom() + d.y(), a.bottom());

    // Edge pixels: the last column and row are right() and bottom().
    int left = r.left(), top = r.top(), right = r.right(), bottom = r.bottom();
    // Each handle changes only its own sides. With left 50 and right 100, the left-centre handle
    // dragged 60 pixels right stops at 82, and 19 columns remain.
    switch (m_stretchRectState) {
    case preTopLeftRect:
        left = leftTo;
        top = topTo;
        break;
    case preTopRightRect:
        top = topTo;
        right = rightToUpperWins;
        break;
    case preBottomLeftRect:
        left = leftTo;
        bottom = bottomTo;
        break;
    case preBottomRightRect:
        right = rightTo;
        bottom = bottomTo;
        break;
    case preLeftCenterRect:
        left = leftTo;
        break;
    case preTopCenterRect:
        top = topTo;
        break;
    case preRightCenterRect:
        right = rightToUpperWins;
        break;
    case preBottomCenterRect:
        bottom = bottomToUpperWins;
        break;
    case preNotSelect:
        break;
    }
    // As corners of the selection: the second one lies just past the last pixel.
    const QRect stretched = getRect(QPoint(left, top), QPoint(right + 1, bottom + 1));
    // Only a finished stretch is written back as corners, with the end corner one past the last
    // pixel, as getRect expects.
    if (m_currentState == prefinishMoveStretchRect) {
        m_startPos = stretched.topLeft();
        m_endPos = stretched.topLeft() + QPoint(stretched.width(), stretched.height());
    }
    return stretched;
}

QRect PreviewBox::getSelectRect()
{
    QRect rect;
    switch (m_currentState) {
    case prebeginMoveArea:
    case prefinishMoveArea:
        rect = getMoveRect();
        break;
    case prebeginMoveStretchRect:
    case prefinishMoveStretchRect:
        rect = getStretchRect();
        break;
    default:
        rect = getRect(m_startPos, m_endPos);
        break;
    }
    // After a finished selection, move or stretch, the state settles back to prefinishselectArea.
    // That is the state that setMoveRect and setSelectedRect require, and in it a press no longer
    // starts a new selection.
    if (m_currentState == prefinishselectArea || m_currentState == prefinishMoveArea
        || m_currentState == prefinishMoveStretchRect)
        m_currentState = prefinishselectArea;
    return rect;
}

PreviewBox::PREDTAG_STATUS PreviewBox::getStrethRectState(QPoint point)
{
    const std::pair<const QRect *, PREDTAG_STATUS> order[] = {
        { &m_topLeftRect, preTopLeftRect },         { &m_topCenterRect, preTopCenterRect },
        { &m_topRightRect, preTopRightRect },       { &m_rightCenterRect, preRightCenterRect },
        { &m_bottomRightRect, preBottomRightRect }, { &m_bottomCenterRect, preBottomCenterRect },
        { &m_bottomLeftRect, preBottomLeftRect },   { &m_leftCenterRect, preLeftCenterRect },
    };
    // Handles are tested clockwise from the top left and the first hit wins, so where the squares
    // of a small selection overlap, the earlier handle is taken.
    for (const auto &[rect, handle] : order)
        if (rect->contains(point))
            return handle;
    return preNotSelect;
}

void PreviewBox::setStretchCursorStyle(PREDTAG_STATUS stretchRectState)
{
    switch (stretchRectState) {
    case preTopLeftRect:
    case preBottomRightRect:
        setCursor(Qt::SizeFDiagCursor);
        break;
    case preTopRightRect:
    case preBottomLeftRect:
        setCursor(Qt::SizeBDiagCursor);
        break;
    case preLeftCenterRect:
    case preRightCenterRect:
        setCursor(Qt::SizeHorCursor);
        break;
    case preTopCenterRect:
    case preBottomCenterRect:
        setCursor(Qt::SizeVerCursor);
        break;
    case preNotSelect:
        break;
    }
}

// ---------------------------------------------------------------- painting

void PreviewBox::paintEvent(QPaintEvent *)
{
    // drawStretchRect draws through this same painter, so it works only between this begin and
    // end.
    m_painter.begin(this);
    if (m_scale != 0.0)
        m_painter.drawPixmap(0, 0, m_pixmap);
    if (m_currentState != preinitArea) {
        // Working out the rectangle here also commits a finished move or stretch, so a release
        // takes effect on the paint that its update() asks for.
        m_currentSelectRect = getSelectRect();
        m_capturePixmap = m_pixmap.copy(m_currentSelectRect);
        if (!m_capturePixmap.isNull())
            m_painter.drawPixmap(m_currentSelectRect.topLeft(), m_capturePixmap);
        m_painter.drawRect(m_currentSelectRect);
        drawStretchRect();
    }
    m_painter.end();
}

void PreviewBox::drawStretchRect()
{
    // Every paint that shows a selection reports it in preview pixels, together with the preview's
    // pixels per millimetre.
    emit selected(m_currentSelectRect, inc);

    const QRect &r = m_currentSelectRect;
    const QPoint tl = r.topLeft();
    const QPoint tr = r.topRight();
    const QPoint bl = r.bottomLeft();
    // Side centres are midpoints of the edge pixels: a top of 10 and a bottom of 40 put the side
    // handles at y 25.
    const QPoint lc(tl.x(), (tl.y() + bl.y()) / 2);
    const QPoint tc((tl.x() + tr.x()) / 2, tl.y());
    const QPoint rc(tr.x(), lc.y());
    const QPoint bc(tc.x(), bl.y());
    const auto handleAt = [](const QPoint &c) {
        return QRect(c.x() - kHandleHalf, c.y() - kHandleHalf, 2 * kHandleHalf, 2 * kHandleHalf);
    };
    // These squares are what getStrethRectState tests the next press and pointer move against.
    m_topLeftRect = handleAt(tl);
    m_topRightRect = handleAt(tr);
    m_bottomLeftRect = handleAt(bl);
    m_bottomRightRect = handleAt(r.bottomRight());
    m_leftCenterRect = handleAt(lc);
    m_topCenterRect = handleAt(tc);
    m_rightCenterRect = handleAt(rc);
    m_bottomCenterRect = handleAt(bc);
    for (const QRect *handle : { &m_topLeftRect, &m_topRightRect, &m_bottomLeftRect, &m_bottomRightRect,
                                 &m_leftCenterRect, &m_topCenterRect, &m_rightCenterRect, &m_bottomCenterRect })
        m_painter.fillRect(*handle, kHandleColour);
}
