#ifndef MYWIDGET_H
#define MYWIDGET_H

#include <QWidget>

class QPaintEvent;

// The light-grey frame around the preview tab's ruler canvas.
class MyWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MyWidget(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

#endif // MYWIDGET_H
