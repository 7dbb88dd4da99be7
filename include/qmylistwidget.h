#ifndef QMYLISTWIDGET_H
#define QMYLISTWIDGET_H

#include <QList>
#include <QListWidget>
#include <QPoint>

class PageThumbnails;

// The thumbnail list. Pages are reordered by dragging them inside the list;
// after every drop the page table is rewritten in the new order, so item r
// keeps standing for page r + 1.
class QMyListWidget : public QListWidget
{
    Q_OBJECT
public:
    explicit QMyListWidget(QWidget *parent = nullptr);
    ~QMyListWidget() override;

    // Rewrites the page table in the order the list shows and renumbers the
    // items. When the table cannot be rewritten the list is rebuilt from it;
    // when it cannot even be read, the items go back to the order of their ids.
    // False when the new order could not be written; `tableError` then receives
    // what the user is told about a table that cannot be read (empty otherwise).
    bool successToChangeOrder(QString *tableError = nullptr);

    // The two halves of a drag that the platform's drag loop encloses: placing
    // the dragged pages at a drop position in this list, and what follows the
    // end of the drag. The event handlers call them; so can tests, which have
    // no platform drag loop to run.
    void dropDraggedItems(const QPoint &pos);
    void finishDrag();

    // Where the items' pictures come from: every page listed gets its picture
    // from there, decoded off the GUI thread.
    PageThumbnails *thumbnails() const { return m_thumbnails; }

signals:
    void myMouseReleaseEvent(const QPoint &pos);
    void setMyCurrentIndex(QListWidgetItem *item);
    void isbusiness(bool busy);
    // The user's keys (arrows, Home, End, Page Up and Down, typing a number)
    // made `item` current and selected it. Only a key sends it: the program's
    // own moves of the current item do not.
    void currentMovedByKey(QListWidgetItem *item);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // Pages move only through the armed drag above; the item view's own drag
    // could remove items behind the page table's back.
    void startDrag(Qt::DropActions supportedActions) override;

private:
    bool acceptsDrag(const QDropEvent *event) const;
    void forgetDrag();

    PageThumbnails *m_thumbnails = nullptr;   // owned as a child

    bool m_dragEnabled = false;               // a drag list is armed
    QPoint m_dragPoint;                       // where the last left press happened
    QList<QListWidgetItem *> m_dragItems;     // the pages a drag moves, ascending
    QListWidgetItem *m_currentIndex = nullptr; // the drop's copy of the pressed item
    QListWidgetItem *m_dragItem = nullptr;    // the item under the last left press

    bool m_dragRunning = false; // our own QDrag is in its loop
    bool m_dropped = false;     // ...and this list took its drop
    bool m_busy = false;        // isbusiness(true) went out and awaits its false
    bool m_finishing = false;   // finishDrag is removing the dragged originals
};

#endif // QMYLISTWIDGET_H
