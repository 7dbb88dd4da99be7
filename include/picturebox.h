#ifndef PICTUREBOX_H
#define PICTUREBOX_H

#include <QBrush>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include "viewgeometry.h"

// The edit tool the image view offers for the next drag.
enum IMAGE_OPTION {
    NONEOPT = 0,     // the picture only; mouse events go on to the scroll area
    RIPEWHITE = 1,   // rectangle: wipe the area to white
    REMOVEBL = 2,    // rectangle: remove the black border outside the area
    IMAGEMAGICK = 3, // angle
    IMAGECUT = 4,    // rectangle: crop to the area
    SPLITIMAGE = 5   // split line
};

// The page view in the middle of the main window. It shows the current page
// fitted to the scroll area's viewport or at a zoom scale, draws the overlay of
// the active edit tool and reports what the user marked, in image pixels.
class PictureBox : public QWidget
{
    Q_OBJECT

public:
    enum PB_MODE {
        AUTO_ZOOM = 0,        // fitted into the parent, centred
        AUTO_SIZE = 1,        // at m_scale; the view grows to the scaled picture
        FIX_SIZE_CENTRED = 2, // at m_scale, centred in the view's own size
        FIXED_SIZE = 3        // drawn like AUTO_SIZE; setMode never selects it
    };

    explicit PictureBox(QWidget *parent = nullptr);
    ~PictureBox() override;

    // Shows `image`, keeping the display mode. A null image is refused (false)
    // and the current picture stays.
    bool setImage(const QImage &image);
    // Forgets the picture: nothing is drawn until the next setImage.
    void clearpaint();
    // Selects the tool for the next drag and repaints. Any tool but SPLITIMAGE
    // also forgets a pending split direction.
    void setRipewhiteEnable(IMAGE_OPTION option);
    // Split direction for SPLITIMAGE: 1 horizontal line, 2 vertical line.
    void setSplitImage(int direction);
    // The main window's resize: fit the shown page to the parent again.
    void setMaxwindows(bool b);

    double scale() const { return m_scale; }
    PB_MODE mode() const { return m_mode; }
    IMAGE_OPTION imageOption() const { return m_imageOptions; }
    int splitImage() const { return m_split_image; }
    const QImage &image() const { return m_image; }
    // The picture drawn over the image's rectangle: below a scale of 1 the
    // image reduced to the detail that shows, otherwise the image itself (in
    // fit mode smoothed for the scale). A page shown reduced costs no second
    // full-size copy.
    const QPixmap &pixmap() const { return m_pixmap; }

public slots:
    void zoomout();     // enlarge by one step ("放大")
    void zoomin();      // reduce by one step ("缩小")
    void setautosize(); // back to fit mode ("自适应")
    void setBackground(const QBrush &brush);
    void setMode(int mode);
    void setScale(int n);

signals:
    // Rectangle in image pixels, clamped to the image: x..right-1, y..bottom-1
    // are covered. `option` is the tool (1, 2 or 4).
    void selected(QRect rect, int option);
    // Split point in image pixels (not clamped) and the direction (1 or 2).
    void selected_split_point(QPoint point, int option);
    // Angle in degrees measured with the angle tool.
    void mimagemagick(int angle);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    // Only paints: every size and scale it draws with was settled before, by
    // the operations above and by the parent's resize events.
    void paintEvent(QPaintEvent *event) override;

private:
    QSize parentSize() const;
    // Where and at what scale the picture is drawn now.
    viewgeometry::Placement placement() const;
    void setFixedScaledSize(double scale);
    // The view's size for the mode in the parent's area: the area itself in
    // fit mode, the scaled page or the area per side when zoomed.
    void followArea();
    // Fit mode: adopts the fit scale of the parent's area and the picture
    // for it, when the scale changed.
    void refit();
    void stepZoom(viewgeometry::Zoom direction);
    void resetDrag();

    bool m_pressedFlag = false;
    bool m_Maxwindows = false;
    IMAGE_OPTION m_imageOptions = NONEOPT;
    int m_angle = 0;
    int mMin_x = 0;
    int mMin_y = 0;
    int mMax_x = 0;
    int mMax_y = 0;
    int m_split_image = 0;
    double m_scale = 0.0;
    PB_MODE m_mode = AUTO_ZOOM;
    QBrush m_brush;
    QPixmap m_pixmap;
    QImage m_image;
    QPoint currPos;
    QPoint spliPoint;
    QPoint startPos;
    QPoint endPos;
    QRect m_allarea;
    bool m_dragTaken = false; // the press of this drag was taken by a tool
};

#endif // PICTUREBOX_H
