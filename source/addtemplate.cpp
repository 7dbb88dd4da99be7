#include "addtemplate.h"
#include "ui_addtemplate.h"

#include "namecheck.h"
#include "notify.h"


const char kTemplateNameRefusedChars[] = "~`!@#$%^&*\\(){}[]|:;\"'/?.><,";

namespace {
constexpr int kTemplateNameMaxLength = 100;
}

AddTemplate::AddTemplate(QWidget *parent) : QDialog(parent), ui(new Ui::AddTemplate)
{
    ui->setupUi(this);
    setFixedSize(size());
}

AddTemplate::~AddTemplate()
{
    delete ui;
}

QString AddTemplate::getTemplateName()
{
    return ui->lineEdit->text();
}

void AddTemplate::clearLineEdit()
{
    ui->lineEdit->clear();
}

void AddTemplate::setLineEdit(QString text)
{
    ui->lineEdit->setText(text);
}

void AddTemplate::on_pushButton_clicked()
{
    QString message;
    if (!checkNameText(ui->lineEdit->text(), kTemplateNameMaxLength, kTemplateNameRefusedChars, &message)) {
        tellUser(QMessageBox::Information, QStringLiteral("提示"), message, Wait::ForAnswer);
        return;
    }
    // accept() hides without a close event, so the name stays for the caller.
    accept();
}

void AddTemplate::on_pushButton_2_clicked()
{
    reject();
}

void AddTemplate::reject()
{
    // Whatever was typed, a name reaches the caller only through OK and its check.
    ui->lineEdit->clear();
    QDialog::reject();
}
