#ifndef MYSCROLLAREA_H
#define MYSCROLLAREA_H

#include <QPoint>
#include <QScrollArea>

// The scroll area around the image view. In drag mode a left-button drag pans
// the picture: the scroll bars follow the hand once the pointer has left a
// small dead zone around where the drag began.
class MyScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit MyScrollArea(QWidget *parent = nullptr);
    ~MyScrollArea() override;

    // Drag mode on or off. The caller sets the cursor (open hand or arrow).
    void setMouseMoveEnable(bool enable);
    bool mouseMoveEnable() const { return mMoveEnable; }

protected:
    bool eventFilter(QObject *obj, QEvent *event) override;

private:
    bool mMoveStart = false;      // a pan drag has begun
    bool mMoveEnable = false;     // drag mode
    bool mContinuousMove = false; // the drag has left the dead zone
    QPoint mMousePoint;           // global position of the last pan step
};

#endif // MYSCROLLAREA_H
