#ifndef ADDTEMPLATE_H
#define ADDTEMPLATE_H

#include <QDialog>
#include <QString>

namespace Ui {
class AddTemplate;
}

// The characters a template name may not hold, in the order they are tested:
// the file-name prefix's list with "(" and ")" after the backslash. ";" keeps
// the stored template list splittable and "/" keeps a name one settings group.
extern const char kTemplateNameRefusedChars[];

// Asks for the name of a user template. The caller sets the field, runs the
// dialog modally and reads getTemplateName(): only OK with a name that passes
// the check leaves a name there; every other way out empties the field.
class AddTemplate : public QDialog
{
    Q_OBJECT

public:
    explicit AddTemplate(QWidget *parent = nullptr);
    ~AddTemplate() override;

    QString getTemplateName();
    void clearLineEdit();
    void setLineEdit(QString text);

public slots:
    // Cancel, Escape and the window frame all end here.
    void reject() override;

private slots:
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();

private:
    Ui::AddTemplate *ui;
};

#endif // ADDTEMPLATE_H
