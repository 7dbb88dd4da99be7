#ifndef PROGRESSDIALOG_H
#define PROGRESSDIALOG_H

#include <QDialog>
#include <QString>

class QTimer;

namespace Ui {
class ProgressDialog;
}

// The remaining-time text for `microseconds`: whole seconds rounded up to the
// next multiple of five, as hours, minutes and seconds; nothing left reads as
// about five seconds. A negative time counts as none.
QString remainingTimeText(qint64 microseconds);

// Shown while pages are combined into one document (the per-job PDF and the
// export): the title line, items done and left, the file being added and the
// remaining time. Cancel only asks the converters to stop; the dialog stays
// until the main window hides it at the run's end, unless the user closed it
// and confirmed the cancel.
//
// Shown application-modal with show() by the main window, never with exec():
// the converters' progress signals arrive in the application's own event loop.
class ProgressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProgressDialog(QWidget *parent = nullptr);
    ~ProgressDialog() override;

    void setCount(int count);
    void setValue(int percent);
    void setTitle(QString title);
    void setProgressFilename(QString filename);
    void setProgressLabel(int strindex);
    // A step of the run that adds no item (a TIFF's pages carried over into
    // a BigTIFF) shows its own share done on the bar, 0 to 100 per cent,
    // until the next setProgressLabel puts the bar back on the items.
    void setStepShare(int percent);
    // Microseconds; 64 bits, so a long run's estimate does not wrap.
    void setRemainTime(qint64 time);
    void setProgressEnd();
    // The run on screen has ended, or another run has been put on the
    // dialog. A close question still waiting for its answer was about the
    // run shown when it was asked: its "是" then cancels and closes nothing.
    void shownRunOver();

    // Escape asks the same question as the window's close button: "是" cancels
    // and hides the dialog, "否" keeps it. Either way a dialog the user has
    // closed emits rejected(), after convert_cancled().
    void reject() override;

public slots:
    void updateProgressBar();

signals:
    void convert_cancled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_cancleButton_clicked();

private:
    // "是否取消当前操作?"; true when the answer "是" has cancelled the run
    // it was asked about.
    bool askToCancel();
    // The title line, shortened to fit; the whole text is its tool tip.
    void showTitle(const QString &title);

    Ui::ProgressDialog *ui = nullptr;
    int m_count = 0;
    qint64 m_remaintime = 0;
    QTimer *m_Timer = nullptr;
    quint64 m_runsOver = 0; // counts shownRunOver(), so an answer knows its run has gone
};

#endif // PROGRESSDIALOG_H
