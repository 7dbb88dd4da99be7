#include "picturebox.h"

#include <QColor>
#include <QFont>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QRegion>

#include <algorithm>

using namespace viewgeometry;

namespace {

bool isRectangleTool(IMAGE_OPTION option)
{
    return option == RIPEWHITE || option == REMOVEBL || option == IMAGECUT;
}

} // namespace

PictureBox::PictureBox(QWidget *parent)
    : QWidget(parent)
    , m_brush(QColor(254, 254, 254, 255))
    , m_pixmap(1, 1)
{
    m_pixmap.fill(QColor(254, 254, 254, 255));
    // The parent's resizes (the scroll area's viewport, once the view is its
    // widget) move and rescale the page; the paint only draws.
    if (parent)
        parent->installEventFilter(this);
}

PictureBox::~PictureBox() = default;

QSize PictureBox::parentSize() const
{
    return parentWidget() ? parentWidget()->size() : size();
}

Placement PictureBox::placement() const
{
    const QSizeF picture = m_image.size();
    switch (m_mode) {
    case AUTO_ZOOM:
        return fitPlacement(QSizeF(parentSize()), picture);
    case FIX_SIZE_CENTRED:
        return scaledPlacement(QSizeF(size()), picture, m_scale);
    case AUTO_SIZE:
    case FIXED_SIZE:
        break;
    }
    return scaledPlacement(QSizeF(parentSize()), picture, m_scale);
}

void PictureBox::setFixedScaledSize(double scale)
{
    setFixedSize(scaledSize(m_image.size(), scale));
}

bool PictureBox::setImage(const QImage &image)
{
    if (image.isNull())
        return false;
    m_image = image;
    m_allarea = splitBounds(m_image.size());

    if (m_mode == AUTO_ZOOM) {
        // The scale still in use belongs to the previous page. A small page
        // fitted to the window can leave a large scale behind, and enlarging an
        // A4 page by it would take gigabytes; this page's own fit is used.
        m_scale = fitPlacement(QSizeF(parentSize()), QSizeF(m_image.size())).scale;
        m_pixmap = pictureForScale(m_image, m_scale, true);
    } else {
        m_pixmap = pictureForScale(m_image, m_scale, false);
    }

    if (m_mode == AUTO_SIZE)
        setFixedScaledSize(m_scale);
    setMode(m_mode);
    return true;
}

void PictureBox::followArea()
{
    if (m_image.isNull())
        return;
    const QSize area = parentSize();
    if (m_mode == AUTO_ZOOM) {
        if (size() != area)
            setFixedSize(area);
    } else if ((m_mode == AUTO_SIZE || m_mode == FIXED_SIZE) && m_scale > 0.0) {
        const Placement where = scaledPlacement(QSizeF(area), QSizeF(m_image.size()), m_scale);
        if (where.fixedSize.isValid() && where.fixedSize != size())
            setFixedSize(where.fixedSize);
    }
    refit();
}

void PictureBox::refit()
{
    if (m_mode != AUTO_ZOOM || m_image.isNull())
        return;
    const double fit = fitPlacement(QSizeF(parentSize()), QSizeF(m_image.size())).scale;
    if (fit == m_scale)
        return;
    m_scale = fit;
    m_pixmap = pictureForScale(m_image, m_scale, true);
    update();
}

void PictureBox::clearpaint()
{
    m_pixmap = QPixmap();
    m_image = QImage();
    m_allarea = QRect(0, 0, 0, 0);
    resetDrag();
    m_split_image = 0;
    update();
}

void PictureBox::resetDrag()
{
    m_pressedFlag = false;
    m_imageOptions = NONEOPT;
    currPos = QPoint(0, 0);
    startPos = QPoint(0, 0);
    endPos = QPoint(0, 0);
    spliPoint = QPoint(0, 0);
}

void PictureBox::setRipewhiteEnable(IMAGE_OPTION option)
{
    m_imageOptions = option;
    // A split direction left over from an abandoned split must not turn a later
    // drag of another tool into a split.
    if (option != SPLITIMAGE)
        m_split_image = 0;
    update();
}

void PictureBox::setSplitImage(int direction)
{
    m_split_image = (direction == 1 || direction == 2) ? direction : 0;
}

void PictureBox::setMaxwindows(bool b)
{
    m_Maxwindows = b;
    if (m_image.isNull())
        return;
    const QSize area = parentSize();
    if (m_mode == AUTO_ZOOM || (width() < area.width() && height() < area.height()))
        setFixedSize(area);
}

void PictureBox::setMode(int mode)
{
    switch (mode) {
    case 0: m_mode = AUTO_ZOOM; break;
    case 1: m_mode = AUTO_SIZE; break;
    case 2: m_mode = FIX_SIZE_CENTRED; break;
    default: break;
    }
    if (m_mode == AUTO_SIZE) {
        setFixedScaledSize(m_scale);
        followArea();
    } else {
        setFixedSize(parentSize());
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setMinimumSize(0, 0);
        refit();
    }
    update();
}

void PictureBox::stepZoom(Zoom direction)
{
    if (m_image.isNull())
        return;
    const std::optional<double> next = nextZoomScale(m_scale, direction, m_image.size());
    if (!next)
        return;
    if (m_mode != AUTO_SIZE)
        setMode(AUTO_SIZE);
    m_scale = *next;
    m_pixmap = pictureForScale(m_image, m_scale, false);
    setFixedScaledSize(m_scale);
    followArea();
    update();
}

void PictureBox::zoomout()
{
    stepZoom(Zoom::Enlarge);
}

void PictureBox::zoomin()
{
    stepZoom(Zoom::Reduce);
}

void PictureBox::setautosize()
{
    if (!m_image.isNull())
        setMode(AUTO_ZOOM);
}

void PictureBox::setBackground(const QBrush &brush)
{
    m_brush = brush;
    update();
}

void PictureBox::setScale(int n)
{
    m_scale = std::clamp((n + 1) / 4.0, 0.01, 100.0);
    if (m_mode == AUTO_SIZE)
        setFixedScaledSize(m_scale);
    update();
}

void PictureBox::mousePressEvent(QMouseEvent *event)
{
    const bool toolActive = m_imageOptions != NONEOPT;
    if (event->button() == Qt::LeftButton && m_scale > 0.0 && !m_image.isNull()) {
        m_pressedFlag = true;
        startPos = toViewUnits(event->position(), m_scale);
        endPos = startPos;
        currPos = startPos;
    }
    // Without a tool the press goes on to the scroll area, so that in drag
    // mode the picture itself can be dragged.
    event->setAccepted(toolActive);
}

void PictureBox::mouseMoveEvent(QMouseEvent *event)
{
    const bool toolActive = m_imageOptions != NONEOPT;
    if (m_pressedFlag && m_scale > 0.0) {
        currPos = toViewUnits(event->position(), m_scale);
        endPos = currPos;
        if (toolActive)
            update();
    }
    event->setAccepted(toolActive);
}

void PictureBox::mouseReleaseEvent(QMouseEvent *event)
{
    const IMAGE_OPTION tool = m_imageOptions;
    const int splitDirection = m_split_image;
    const bool dragged = event->button() == Qt::LeftButton && m_pressedFlag
                         && m_scale > 0.0 && !m_image.isNull();

    // The result comes from where the button went up, not from the last paint,
    // which may not have caught up with the pointer.
    QRect rect;
    QPoint split;
    int angle = m_angle;
    if (dragged) {
        endPos = toViewUnits(event->position(), m_scale);
        const Placement where = placement();
        if (isRectangleTool(tool)) {
            rect = selectionRect(startPos, endPos, where, m_image.size());
            mMin_x = rect.left();
            mMin_y = rect.top();
            mMax_x = rect.right();
            mMax_y = rect.bottom();
        } else if (tool == IMAGEMAGICK) {
            angle = rotationAngle(startPos, clampAnglePointer(endPos, where, m_image.size()));
            m_angle = angle;
        } else if (tool == SPLITIMAGE && splitDirection != 0) {
            split = splitPoint(endPos, where);
        }
    }

    // Every release ends the tool's one drag. The state is reset before the
    // result goes out, so a receiver that selects the next tool or shows a
    // message keeps what it set and sees no half-finished drag.
    resetDrag();
    m_split_image = 0;
    update();
    event->setAccepted(tool != NONEOPT);

    if (!dragged)
        return;
    if (isRectangleTool(tool))
        emit selected(rect, int(tool));
    else if (tool == IMAGEMAGICK)
        emit mimagemagick(angle);
    else if (tool == SPLITIMAGE && splitDirection != 0)
        emit selected_split_point(split, splitDirection);
}

bool PictureBox::event(QEvent *event)
{
    if (event->type() == QEvent::ParentAboutToChange && parentWidget())
        parentWidget()->removeEventFilter(this);
    else if (event->type() == QEvent::ParentChange && parentWidget())
        parentWidget()->installEventFilter(this);
    return QWidget::event(event);
}

bool PictureBox::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport grows without the window resizing when leaving a zoom for
    // the fit hides the scroll bars; the fitted page follows it, or it would
    // be cut off at the bottom and right.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        followArea();
    return QWidget::eventFilter(watched, event);
}

void PictureBox::paintEvent(QPaintEvent *)
{
    // No picture, or none yet: the construction pixmap is never drawn.
    if (m_pixmap.isNull() || m_image.isNull())
        return;

    QPainter painter(this);
    painter.setBackground(m_brush);
    painter.eraseRect(rect());

    const Placement where = placement();
    const double s = where.scale;
    if (!(s > 0.0))
        return;
    const QSize imageSize = m_image.size();
    const double pw = imageSize.width();
    const double ph = imageSize.height();
    painter.translate(where.ox, where.oy);
    painter.scale(s, s);
    // A reduced picture is stretched back over the page's own rectangle, so
    // that the overlays below stay in image pixels whatever its size.
    painter.drawPixmap(QRectF(0, 0, pw, ph), m_pixmap, QRectF(m_pixmap.rect()));

    if (isRectangleTool(m_imageOptions)) {
        if (m_pressedFlag) {
            QPen red(QColor(255, 0, 0, 255));
            red.setCosmetic(true);
            painter.setPen(red);
            const int y = imageCoordinate(currPos.y(), where.oy, s);
            const int x = imageCoordinate(currPos.x(), where.ox, s);
            painter.drawLine(QPointF(0, y), QPointF(pw, y));
            painter.drawLine(QPointF(x, 0), QPointF(x, ph));
        }
        const QRect selection = selectionRect(startPos, endPos, where, imageSize);
        const QRect whole(0, 0, imageSize.width(), imageSize.height());
        painter.setBrush(QColor(0, 0, 0, 100));
        painter.setClipRegion(QRegion(whole).subtracted(QRegion(selection)));
        painter.drawRect(whole);
    } else if (m_imageOptions == SPLITIMAGE) {
        painter.setPen(QPen(QBrush(Qt::red, Qt::SolidPattern), 3.0, Qt::SolidLine,
                            Qt::FlatCap, Qt::BevelJoin));
        if (currPos != QPoint(0, 0) && m_split_image != 0) {
            const int line = splitLinePosition(splitPoint(currPos, where), m_split_image, m_allarea);
            if (m_split_image == 1)
                painter.drawLine(m_allarea.left(), line, m_allarea.right(), line);
            else
                painter.drawLine(line, m_allarea.top(), line, m_allarea.bottom());
        }
    } else if (m_imageOptions == IMAGEMAGICK && m_pressedFlag) {
        painter.setPen(QColor(255, 0, 0, 255));
        const QPoint pointer = clampAnglePointer(currPos, where, imageSize);
        const QPoint from(imageCoordinate(startPos.x(), where.ox, s),
                          imageCoordinate(startPos.y(), where.oy, s));
        const QPoint to(imageCoordinate(pointer.x(), where.ox, s),
                        imageCoordinate(pointer.y(), where.oy, s));
        painter.drawLine(from, to);
        painter.drawLine(from, QPoint(m_allarea.width(), from.y()));
        const int angle = rotationAngle(startPos, pointer);

        QFont font(QStringLiteral("Microsoft YaHei"));
        font.setPointSize(std::max(1, int(16 / s)));
        font.setItalic(true);
        font.setUnderline(true);
        font.setOverline(true);
        font.setCapitalization(QFont::SmallCaps);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 20.0);
        painter.setFont(font);
        painter.drawText(to, rotationText(angle, startPos, pointer));
    }
}
