/*
 * Builds the generated form once and shows or hides the dialog through one boolean slot.
 */
#include "waitingdialog.h"
#include "ui_waitingdialog.h"

WaitingDialog::WaitingDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::WaitingDialog)
{
    ui->setupUi(this);
    // Clearing this hint drops the title-bar help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

WaitingDialog::~WaitingDialog()
{
    delete ui;
}

void WaitingDialog::mshow(bool b)
{
    setVisible(b);
}
