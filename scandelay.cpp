#include "scandelay.h"
#include "ui_scandelay.h"

#include <QTimer>

#include <algorithm>

scanDelay::scanDelay(QWidget *parent)
    : QDialog(parent), ui(new Ui::scanDelay)
{
    ui->setupUi(this);
    // Shown with show(): the countdown runs in the application's own event loop.
    setWindowModality(Qt::ApplicationModal);
    m_Timer = new QTimer(this);
    connect(m_Timer, &QTimer::timeout, this, &scanDelay::timerDone);
}

scanDelay::~scanDelay()
{
    delete ui;
}

void scanDelay::setDelayScanConfig(bool b, int time)
{
    // Reconfigured while counting (the next job has started): this countdown is over.
    m_Timer->stop();
    hide();
    m_DelayScanEnable = b;
    m_TimeDelay = m_TimeRemain = std::clamp(time, 1, 20);
    ui->progressBar->setMaximum(m_TimeDelay * 10);
    ui->progressBar->setValue(m_TimeDelay * 10);
    showRemaining(m_TimeRemain);
}

bool scanDelay::isCounting() const
{
    return m_Timer->isActive();
}

void scanDelay::startDelayTime(bool cancel_scan)
{
    if (!m_DelayScanEnable || cancel_scan || isCounting())
        return;
    ui->progressBar->setValue(m_TimeRemain * 10);
    showRemaining(m_TimeRemain);
    m_Timer->start(100);
    show();
    raise();
    activateWindow();
}

void scanDelay::timerDone()
{
    const int v = ui->progressBar->value();
    if (v != 0) {
        showRemaining(v / 10);
        ui->progressBar->setValue(v - 1);
        return;
    }
    m_Timer->stop();
    // The next job starts here and configures the countdown afresh.
    emit start_delayScan();
    hide();
}

void scanDelay::on_cancel_clicked()
{
    m_Timer->stop();
    m_TimeRemain = m_TimeDelay;
    m_DelayScanEnable = false;
    hide();
}

void scanDelay::showRemaining(int seconds)
{
    ui->label_remain->setText(tr("%1秒").arg(seconds));
}
