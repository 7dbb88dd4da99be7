#ifndef IMAGEMAGICK_H
#define IMAGEMAGICK_H

#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QPoint>

class QPaintEvent;

namespace Ui {
class imagemagick;
}

// "纠偏": the page scaled into a 400-pixel square, turned by -30..30 degrees
// as the slider says, with a red frame marking the unturned area. "确定"
// announces the angle (positive turns clockwise, as shown) and hides the
// window; it changes no file itself.
class imagemagick : public QMainWindow
{
    Q_OBJECT

public:
    explicit imagemagick(QWidget *parent = nullptr);
    ~imagemagick() override;

    // Loads the page and fits the preview and its frame. False when the file
    // cannot be loaded (`why`, when given, says why): nothing is shown then
    // and "确定" stays off.
    bool setImage(const char *filename, QString *why = nullptr);
    // Sets the angle; the spin box and the preview follow.
    void setrotate(int angle);

    // The fitted preview's size and the source pixels per preview pixel.
    int previewWidth() const { return m_image_width; }
    int previewHeight() const { return m_image_height; }
    float scale() const { return m_scale; }

signals:
    void mimagemagick(int angle);

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void on_horizontalSlider_valueChanged(int value);
    void on_sure_clicked();
    void on_cancel_clicked();
    void on_reset_clicked();

private:
    Ui::imagemagick *ui;
    QPoint m_center_pointer;
    int m_width_max = 0;
    int m_image_width = 0;
    int m_image_height = 0;
    float m_scale = 0;
    int m_draw_area = 0;
    // The page scaled once per image; every paint only turns it.
    QPixmap m_preview;
};

#endif // IMAGEMAGICK_H
