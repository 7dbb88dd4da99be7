#ifndef PREVIEWBOX_H
#define PREVIEWBOX_H

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

class QMouseEvent;
class QPaintEvent;

// The preview picture, always shown 315 pixels wide (210 mm at 1.5 px/mm),
// with an optional selection rectangle: drawn with the left button, moved by
// dragging its inside, stretched by its eight handles, removed with the right
// button. While a selection exists every paint reports it through selected(),
// in widget pixels together with the pixels per millimetre.
class PreviewBox : public QWidget
{
    Q_OBJECT

public:
    enum PRESELECT_STATUS {
        preinitArea = 0,              // no selection
        prebeginselectArea = 1,       // a new selection is being drawn
        prefinishselectArea = 2,      // a selection exists
        prebeginMoveArea = 3,         // the selection is being moved
        prefinishMoveArea = 4,        // move released, taken over at the next paint
        prebeginMoveStretchRect = 5,  // the selection is being stretched by a handle
        prefinishMoveStretchRect = 6  // stretch released, taken over at the next paint
    };

    enum PREDTAG_STATUS {
        preNotSelect = 0,
        preTopLeftRect = 1,
        preTopRightRect = 2,
        preBottomLeftRect = 3,
        preBottomRightRect = 4,
        preLeftCenterRect = 5,
        preTopCenterRect = 6,
        preRightCenterRect = 7,
        preBottomCenterRect = 8
    };

    explicit PreviewBox(QWidget *parent = nullptr);
    ~PreviewBox() override;

    // Shows a copy of `image` scaled to 315 pixels wide. A null image is
    // refused (false) and the current picture stays.
    bool setImage(QImage &image);
    // Moves the selection's first corner to (x, y) mm; only while a selection exists.
    void setMoveRect(double x, double y);
    // Gives the selection the size w x h mm; only while a selection exists.
    void setSelectedRect(double w, double h);

    double scale() const { return m_scale; }
    PRESELECT_STATUS state() const { return m_currentState; }
    const QImage &image() const { return m_image; }
    // The picture as displayed: QRect(0, 0, W, H).
    QRect displayedArea() const { return m_allarea; }
    // The rectangle the last paint drew and reported.
    QRect currentSelectRect() const { return m_currentSelectRect; }

signals:
    void selected(QRect rect, float inc);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect getRect(const QPoint &beginPoint, const QPoint &endPoint);
    bool isPressPointInSelectRect(QPoint mousePressPoint);
    QPoint getMovePoint();
    QRect getMoveRect();
    QRect getStretchRect();
    QRect getSelectRect();
    PREDTAG_STATUS getStrethRectState(QPoint point);
    void setStretchCursorStyle(PREDTAG_STATUS stretchRectState);
    void drawStretchRect();
    // A drag's end point held on the picture: each coordinate below 1 becomes
    // 0, each at or beyond the picture's width (height) becomes that width.
    QPoint clampedToPicture(const QPoint &point) const;
    void resetSelection();

    double m_scale = 0.0;
    PRESELECT_STATUS m_currentState = preinitArea;
    PREDTAG_STATUS m_stretchRectState = preNotSelect;
    // The picture at its displayed size; a 1 x 1 placeholder, never drawn,
    // before the first setImage.
    QPixmap m_pixmap;
    QPixmap m_capturePixmap;
    QImage m_image;
    QPoint m_startPos;
    QPoint m_endPos;
    QPoint m_beginMovePoint;
    QPoint m_endMovePoint;
    QRect m_currentSelectRect;
    QRect m_topLeftRect{0, 0, 0, 0};
    QRect m_topRightRect{0, 0, 0, 0};
    QRect m_bottomLeftRect{0, 0, 0, 0};
    QRect m_bottomRightRect{0, 0, 0, 0};
    QRect m_leftCenterRect{0, 0, 0, 0};
    QRect m_topCenterRect{0, 0, 0, 0};
    QRect m_rightCenterRect{0, 0, 0, 0};
    QRect m_bottomCenterRect{0, 0, 0, 0};
    QRect m_allarea{0, 0, 0, 0};
    QPainter m_painter;
};

#endif // PREVIEWBOX_H
