#include "qmylistwidget.h"

#include "pagelist.h"
#include "pagethumbnails.h"
#include "notify.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>

namespace {
// A press must travel this far (Manhattan distance) before it becomes a drag.
constexpr int kDragDistance = 50;
} // namespace

QMyListWidget::QMyListWidget(QWidget *parent)
    : QListWidget(parent)
    , m_thumbnails(new PageThumbnails(this))
{
    setAcceptDrops(true);
    // The drag list holds bare item pointers; once items leave the list by any
    // other way than the drag's own ending, those pointers must not be used.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this, [this]() {
        if (!m_finishing)
            forgetDrag();
    });
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this, [this]() {
        if (!m_finishing)
            forgetDrag();
    });
}

QMyListWidget::~QMyListWidget()
{
    // The item view empties the model after this destructor has run, and the
    // model's removal signals would reach forgetDrag on a list that is gone.
    disconnect(model(), nullptr, this, nullptr);
}

void QMyListWidget::forgetDrag()
{
    m_dragItems.clear();
    m_dragItem = nullptr;
    m_currentIndex = nullptr;
    m_dragEnabled = false;
}

void QMyListWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragPoint = event->position().toPoint();
        m_dragItem = itemAt(m_dragPoint);
        if (m_dragItem) {
            // The selection as it stood before this press changes it.
            QList<QListWidgetItem *> selection = selectedItems();
            if (selection.size() <= 1) {
                m_dragItems = { m_dragItem };
                m_dragEnabled = true;
            } else {
                m_dragEnabled = selection.contains(m_dragItem);
                std::stable_sort(selection.begin(), selection.end(),
                                 [](const QListWidgetItem *a, const QListWidgetItem *b) {
                                     return pageItemNumber(a) < pageItemNumber(b);
                                 });
                m_dragItems = selection;
            }
        } else {
            m_dragItems.clear();
        }
    }
    QListWidget::mousePressEvent(event);
}

void QMyListWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragItems.isEmpty() || !m_dragEnabled) {
        QListWidget::mouseMoveEvent(event);
        return;
    }
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if ((event->position().toPoint() - m_dragPoint).manhattanLength() <= kDragDistance)
        return;

    auto *drag = new QDrag(this);
    drag->setMimeData(new QMimeData);
    m_dragRunning = true;
    m_dropped = false;
    m_currentIndex = nullptr;
    drag->exec(Qt::MoveAction);
    m_dragRunning = false;
    finishDrag();
}

void QMyListWidget::keyPressEvent(QKeyEvent *event)
{
    // A key that moves the current item moves the selection with it; unless
    // the page is then shown, delete, export and the edits would take a page
    // other than the one on view. With Ctrl held only the focus moves and the
    // selection stays: the page on view is still the one the commands take.
    // The program's own setCurrentItem calls never come here, so showing a
    // page cannot start another move.
    QListWidgetItem *before = currentItem();
    QListWidget::keyPressEvent(event);
    QListWidgetItem *after = currentItem();
    if (after && after != before && after->isSelected())
        emit currentMovedByKey(after);
}

void QMyListWidget::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (itemAt(pos) || event->button() == Qt::LeftButton)
        QListWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton)
        emit myMouseReleaseEvent(pos);
}

bool QMyListWidget::acceptsDrag(const QDropEvent *event) const
{
    // Only our own drag may drop here: anything else would insert copies of
    // pages (or foreign data) without the page table knowing.
    return m_dragRunning && event->source() == this;
}

void QMyListWidget::dragEnterEvent(QDragEnterEvent *event)
{
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    setState(DraggingState);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void QMyListWidget::dragMoveEvent(QDragMoveEvent *event)
{
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    // The item view's handling scrolls a long list while the pointer rests
    // near its edge; it turns the event down, so accept it afterwards.
    QListWidget::dragMoveEvent(event);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void QMyListWidget::dropEvent(QDropEvent *event)
{
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    stopAutoScroll();
    setState(NoState);
    dropDraggedItems(event->position().toPoint());
    event->setDropAction(Qt::MoveAction);
    event->accept();
    viewport()->update();
}

void QMyListWidget::startDrag(Qt::DropActions)
{
}

void QMyListWidget::dropDraggedItems(const QPoint &pos)
{
    if (m_dragItems.isEmpty() || !m_dragEnabled)
        return;
    if (!m_busy) {
        m_busy = true;
        emit isbusiness(true);
    }
    QListWidgetItem *target = itemAt(pos);
    const int targetRow = target ? row(target) : -1;
    for (int i = 0; i < m_dragItems.size(); ++i) {
        QListWidgetItem *copy = m_dragItems.at(i)->clone();
        if (m_dragItems.at(i) == m_dragItem)
            m_currentIndex = copy;
        if (target)
            insertItem(targetRow + i, copy);
        else
            addItem(copy);
    }
    m_dragEnabled = false;
    m_dropped = true;
}

void QMyListWidget::finishDrag()
{
    bool reordered = true;
    QString tableError;
    m_finishing = true;
    if (m_dropped) {
        // The drop placed copies; the originals go now.
        for (QListWidgetItem *item : std::as_const(m_dragItems))
            delete takeItem(row(item));
        const QString shownFile = m_currentIndex ? m_currentIndex->toolTip() : QString();
        reordered = successToChangeOrder(&tableError);
        // The items may have been rebuilt from the table: find the pressed page again.
        m_currentIndex = nullptr;
        for (int r = 0; !shownFile.isEmpty() && r < count(); ++r) {
            if (item(r)->toolTip() == shownFile) {
                m_currentIndex = item(r);
                break;
            }
        }
        QListWidgetItem *announce = m_currentIndex;
        m_finishing = false;
        forgetDrag();
        m_dropped = false;
        emit setMyCurrentIndex(announce);
    } else {
        // A drag that ended anywhere but in this list moved nothing, so there
        // is nothing to rewrite or announce. It must not arm another drag either.
        m_finishing = false;
        forgetDrag();
    }
    if (m_busy) {
        m_busy = false;
        emit isbusiness(false);
    }
    if (!reordered) {
        // The pages went back to their places; say why, once the busy notice
        // is gone. A table that cannot be read is the user's to rescue: its
        // file is named, with why, as a delete that meets it says.
        const QString text = tableError.isEmpty() ? tr("调整图片顺序失败，顺序未改变")
                                                  : tr("%1，顺序未改变").arg(tableError);
        tellUser(QMessageBox::Critical, tr("错误"), text, Wait::ForAnswer);
    }
}

bool QMyListWidget::successToChangeOrder(QString *tableError)
{
    if (tableError)
        tableError->clear();
    QList<int> ids;
    ids.reserve(count());
    for (int r = 0; r < count(); ++r)
        ids.append(pageItemNumber(item(r)));
    const PageTableResult res = reorderPages(ids);
    if (!res.tableRead) {
        if (tableError)
            *tableError = res.tableError;
        // Nothing to rebuild from, but the items still carry their old ids:
        // put them back in that order, so row r stays page r + 1.
        QList<QListWidgetItem *> items;
        while (count() > 0)
            items.append(takeItem(0));
        std::stable_sort(items.begin(), items.end(),
                         [](const QListWidgetItem *a, const QListWidgetItem *b) {
                             return pageItemNumber(a) < pageItemNumber(b);
                         });
        for (QListWidgetItem *it : std::as_const(items))
            addItem(it);
        return false;
    }
    syncListWithRows(this, res.rows);
    return res.ok;
}
