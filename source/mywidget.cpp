/*
 * A plain widget that draws only a two-pixel light grey antialiased frame over its whole area; the
 * outer half of the stroke is clipped, so about one pixel shows.
 */
#include "mywidget.h"

#include <QPainter>
#include <QPen>

MyWidget::MyWidget(QWidget *parent) : QWidget(parent)
{
}

void MyWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(216, 216, 216, 255), 2));
    painter.drawRect(0, 0, width(), height());
}
