#ifndef SCANDELAY_H
#define SCANDELAY_H

#include <QDialog>

class QTimer;

namespace Ui {
class scanDelay;
}

// The countdown of the delayed repeat scan: after a job that was not
// cancelled, it counts the configured seconds down in 100 ms ticks and then
// asks for the next job (start_delayScan). Only Cancel ends the repeat, until
// the next job start configures it again; the close button and Escape only
// hide the window, and the countdown still starts the next job at zero.
class scanDelay : public QDialog
{
    Q_OBJECT

public:
    explicit scanDelay(QWidget *parent = nullptr);
    ~scanDelay() override;

    // Called at every job start with the preferences' setting. The delay is
    // kept within 1 to 20 seconds; a countdown still running stops.
    void setDelayScanConfig(bool b, int time);

    bool isCounting() const;

public slots:
    void startDelayTime(bool cancel_scan);
    void timerDone();

signals:
    void start_delayScan();

private slots:
    void on_cancel_clicked();

private:
    void showRemaining(int seconds);

    Ui::scanDelay *ui = nullptr;
    QTimer *m_Timer = nullptr;
    bool m_DelayScanEnable = false;
    int m_TimeDelay = 1;
    int m_TimeRemain = 1;
};

#endif // SCANDELAY_H
