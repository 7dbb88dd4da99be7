#include "preview.h"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace {
// Where the two axes meet on the canvas.
constexpr int kOriginX = 35;
constexpr int kOriginY = 30;
// The canvas's pixels per 20 mm come from 8000 / height: 1.5 px/mm for an A4
// page. Steps are whole multiples of 5 so that a minor tick falls on every 4 mm.
constexpr float kStepFactor = 8000.0f;
constexpr int kStepMultiple = 5;
} // namespace

PreView::PreView(QWidget *parent)
    : QWidget(parent)
    , image(m_winwidth, m_winheight, QImage::Format_RGB32)
{
    image.fill(QColor(255, 255, 255));
}

void PreView::setMaxHeight(float h)
{
    // A zero, negative or NaN height would give no step (or an undefined one)
    // and the ruler would divide by it.
    if (!std::isfinite(h) || h <= 0.0f)
        return;
    m_maxHeight = h;
    // A step longer than the canvas draws no tick at all; holding it there keeps
    // a very small height from overflowing the conversion to int.
    const float quotient = kStepFactor / h;
    int step = quotient >= float(m_winheight) ? m_winheight : int(quotient);
    if (step % kStepMultiple != 0)
        step += kStepMultiple - step % kStepMultiple;
    // Pages over 8 m high would get a step of 0.
    m_standard = step < kStepMultiple ? kStepMultiple : step;
    m_setted = true;
    Paint();
    update();
}

void PreView::Paint()
{
    // A later preview of another height must not leave the old ticks behind.
    image.fill(QColor(255, 255, 255));
    const int w = m_winwidth - 10;
    const int h = m_winheight - 10;
    const int s = m_standard;
    if (s <= 0)
        return;

    QPainter painter(&image);
    painter.drawRect(5, 5, w, h);
    painter.drawLine(kOriginX, kOriginY, w, kOriginY);
    painter.drawLine(kOriginX, kOriginY, kOriginX, h);

    painter.setPen(QPen(Qt::black, 1));
    painter.drawText(25, 25, QStringLiteral("0"));

    for (int i = 0; i < w / s - 2; ++i) {
        const int major = (i + 1) * s + kOriginX;
        painter.drawLine(major, kOriginY, major, kOriginY - 8);
        for (int j = 0; j < 5; ++j) {
            const int minor = i * s + kOriginX + (s / 5) * (j + 1);
            painter.drawLine(minor, kOriginY, minor, kOriginY - 4);
        }
        if ((i + 1) % 5 == 0)
            painter.drawText(int((0.6 + i) * s + kOriginX), 20, QString::number((i + 1) * 20));
    }
    for (int i = 0; i < h / s - 2; ++i) {
        const int major = (i + 1) * s + kOriginY;
        painter.drawLine(kOriginX, major, kOriginX - 8, major);
        for (int j = 0; j < 5; ++j) {
            const int minor = i * s + kOriginY + (s / 5) * (j + 1);
            painter.drawLine(kOriginX, minor, kOriginX - 4, minor);
        }
        if ((i + 1) % 5 == 0)
            painter.drawText(10, int((0.9 + i) * s + kOriginY), QString::number((i + 1) * 20));
    }
}

void PreView::paintEvent(QPaintEvent *)
{
    if (!m_setted)
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}
