#include "myscrollarea.h"

#include "viewgeometry.h"

#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>

MyScrollArea::MyScrollArea(QWidget *parent)
    : QScrollArea(parent)
{
    installEventFilter(this);
}

MyScrollArea::~MyScrollArea() = default;

void MyScrollArea::setMouseMoveEnable(bool enable)
{
    mMoveEnable = enable;
    // A drag that was under way when the mode changed must not resume as a pan.
    mMoveStart = false;
    mContinuousMove = false;
}

bool MyScrollArea::eventFilter(QObject *obj, QEvent *event)
{
    // QScrollArea also filters the events of the widget it holds (to follow its
    // size). Panning looks only at what reaches the scroll area itself: mouse
    // events on its frame, and those the view passes on because no tool is
    // active. A drag that a tool takes therefore never pans.
    if (!mMoveEnable || obj != this)
        return QScrollArea::eventFilter(obj, event);

    switch (event->type()) {
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!(mouse->buttons() & Qt::LeftButton))
            break;
        const QPoint global = mouse->globalPosition().toPoint();
        if (!mMoveStart) {
            mMoveStart = true;
            mContinuousMove = false;
            mMousePoint = global;
            return true;
        }
        const QPoint delta = global - mMousePoint;
        if (!mContinuousMove && !viewgeometry::leavesPanDeadZone(delta))
            return false;
        // The picture follows the hand: dragging right shows what lies to the left.
        mContinuousMove = true;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
        mMousePoint = global;
        return true;
    }
    case QEvent::MouseButtonRelease:
        mMoveStart = false;
        setCursor(Qt::OpenHandCursor);
        break;
    case QEvent::MouseButtonPress:
        setCursor(Qt::ClosedHandCursor);
        break;
    default:
        return QScrollArea::eventFilter(obj, event);
    }
    // Mouse events go on as unhandled, as they would without drag mode.
    event->ignore();
    return QScrollArea::eventFilter(obj, event);
}
