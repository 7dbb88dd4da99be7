/*
 * A fixed-size window that shows a page's preview turned by the slider's angle and emits that
 * angle when confirmed. setImage scales the page so its longer side fills the square draw area and
 * keeps only that preview. paintEvent draws it rotated about a fixed centre. The red-bordered
 * label is sized to the unturned preview and centred on the same point. The slider and spin box
 * mirror each other, and the slider's value is the angle that is drawn and emitted.
 */
#include "imagemagick.h"
#include "ui_imagemagick.h"

#include "pagepicture.h"

#include <QFile>
#include <QPainter>

#include <algorithm>

imagemagick::imagemagick(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::imagemagick)
{
    Q_INIT_RESOURCE(picture);
    ui->setupUi(this);
    setFixedSize(width(), height());
    // With a width of 600, the draw area is 560 and the centre is (300, 320): the square sits 20
    // pixels lower, below the controls.
    m_width_max = width();
    m_draw_area = m_width_max - 40;
    m_center_pointer = QPoint(m_width_max / 2, m_width_max / 2 + 20);
    // The frame is a child widget, so it stays upright above the turning page.
    ui->label->setStyleSheet(QStringLiteral("border:1px solid red;"));
    ui->sure->setEnabled(false);   // nothing to confirm before a page is loaded
    // setValue emits only on a real change, so these two connections stop after one round instead
    // of looping.
    connect(ui->horizontalSlider, &QSlider::valueChanged, ui->spinBox, &QSpinBox::setValue);
    connect(ui->spinBox, &QSpinBox::valueChanged, ui->horizontalSlider, &QSlider::setValue);
}

imagemagick::~imagemagick()
{
    delete ui;
}

bool imagemagick::setImage(const char *filename, QString *why)
{
    m_draw_area = m_width_max - 40;
    // Only the preview is kept: a full-size page belongs to the main window's view.
    const QImage source = readPagePicture(filename ? QFile::decodeName(filename) : QString(), why);
    if (source.isNull()) {
        m_image_width = 0;
        m_image_height = 0;
        m_scale = 0;
        m_preview = QPixmap();
        ui->label->hide();
        ui->sure->setEnabled(false);
        update();
        return false;
    }
    const int w = source.width();
    const int h = source.height();
    // For example, a 2000×1000 page with a draw area of 560 gives a scale of about 3.571 and a
    // 560×280 preview.
    if (w > h) {
        m_scale = static_cast<float>(w) / m_draw_area;
        m_image_width = m_draw_area;
        m_image_height = static_cast<int>(h / m_scale);
    } else {
        m_scale = static_cast<float>(h) / m_draw_area;
        m_image_width = static_cast<int>(w / m_scale);
        m_image_height = m_draw_area;
    }
    m_center_pointer = QPoint(m_width_max / 2, m_width_max / 2 + 20);
    // A very thin page can round one side to 0, and the minimum of 1 keeps the scaled size valid.
    m_preview = QPixmap::fromImage(source.scaled(std::max(1, m_image_width), std::max(1, m_image_height),
                                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // Continuing the example gives x = 20, y = 180 and a height of 280, so the frame's centre is
    // (300, 320), the point the preview is turned about.
    ui->label->setGeometry((m_width_max - m_image_width) / 2,
                           (m_width_max - m_image_height) / 2 + 20, m_image_width, m_image_height);
    ui->label->show();
    ui->sure->setEnabled(true);
    update();
    return true;
}

void imagemagick::setrotate(int angle)
{
    ui->horizontalSlider->setValue(angle);
}

void imagemagick::paintEvent(QPaintEvent *)
{
    if (m_preview.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.translate(m_center_pointer);
    // y grows downwards, so a positive angle turns the page clockwise.
    painter.rotate(ui->horizontalSlider->value());
    painter.drawPixmap(QRect(-m_image_width / 2, -m_image_height / 2, m_image_width, m_image_height),
                       m_preview);
}

void imagemagick::on_horizontalSlider_valueChanged(int)
{
    update();
}

void imagemagick::on_sure_clicked()
{
    // The angle is sent before the window hides, while the slider still holds it.
    emit mimagemagick(ui->horizontalSlider->value());
    hide();
}

void imagemagick::on_cancel_clicked()
{
    hide();
}

void imagemagick::on_reset_clicked()
{
    ui->horizontalSlider->setValue(0);
}
