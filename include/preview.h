#ifndef PREVIEW_H
#define PREVIEW_H

#include <QImage>
#include <QWidget>

class QPaintEvent;

// The preview tab's canvas: a millimetre ruler along the top and left edges,
// drawn once a preview has told how high the scanned page is. The preview
// picture itself sits inside it, in the PreviewBox.
class PreView : public QWidget
{
    Q_OBJECT

public:
    explicit PreView(QWidget *parent = nullptr);

    // The height of the scanned page in millimetres: sets the ruler's step
    // (pixels per 20 mm, 8000 / height raised to a multiple of 5) and draws the
    // ruler afresh. A height that is not a positive finite number is ignored.
    void setMaxHeight(float h);
    // Draws the ruler for the current step onto a white canvas.
    void Paint();

    float maxHeight() const { return m_maxHeight; }
    int standard() const { return m_standard; }
    bool isSetted() const { return m_setted; }
    const QImage &canvas() const { return image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_winwidth = 400;
    int m_winheight = 600;
    float m_maxHeight = 0.0f;
    bool m_setted = false;
    int m_standard = 0;
    QImage image;
};

#endif // PREVIEW_H
