#ifndef WAITINGDIALOG_H
#define WAITINGDIALOG_H

#include <QDialog>

namespace Ui {
class WaitingDialog;
}

// "正在操作...": shown while the thumbnail list rewrites the page order, so
// nothing else can be started in the meantime.
class WaitingDialog : public QDialog
{
    Q_OBJECT

public:
    explicit WaitingDialog(QWidget *parent = nullptr);
    ~WaitingDialog() override;

public slots:
    void mshow(bool b);

private:
    Ui::WaitingDialog *ui;
};

#endif // WAITINGDIALOG_H
