/*
 * Builds Qt message boxes that tell the user something or ask a choice. makeTellingBox makes an
 * application-modal box with one OK button. tellUser either runs that box to its end and deletes
 * it, or shows it and lets it delete itself once closed. askUser builds a box from a list of
 * buttons and reports the pressed one by its index in that list.
 */
#include "notify.h"

#include <QPushButton>

#include <memory>

QMessageBox *makeTellingBox(QMessageBox::Icon icon, const QString &title, const QString &text, QWidget *parent)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    // A message box is modal by its own default; said here because every
    // telling box must be, whichever way it is shown.
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void tellUser(QMessageBox::Icon icon, const QString &title, const QString &text, Wait wait, QWidget *parent)
{
    if (wait == Wait::ForAnswer) {
        // Waiting: exec runs the box's own event loop, and the unique_ptr deletes the box on
        // return.
        const std::unique_ptr<QMessageBox> box(makeTellingBox(icon, title, text, parent));
        box->exec();
        return;
    }
    QMessageBox *box = makeTellingBox(icon, title, text, parent);
    // Not waiting: the function returns at once, so the box frees itself when it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

int askUser(QMessageBox::Icon icon, const QString &title, const QString &text,
            const QList<AnswerButton> &buttons, int defaultIndex, int escapeIndex, QWidget *parent)
{
    QMessageBox ask(icon, title, text, QMessageBox::NoButton, parent);
    QList<QPushButton *> added;
    added.reserve(buttons.size());
    for (const AnswerButton &b : buttons)
        added.append(b.standard != QMessageBox::NoButton ? ask.addButton(b.standard)
                                                          : ask.addButton(b.text, b.role));
    // An index out of range, e.g. -1, leaves Qt's own choice of default button.
    if (defaultIndex >= 0 && defaultIndex < added.size())
        ask.setDefaultButton(added.at(defaultIndex));
    if (escapeIndex >= 0 && escapeIndex < added.size())
        ask.setEscapeButton(added.at(escapeIndex));
    ask.exec();
    // Index in buttons of the pressed button, or -1 when clickedButton() is none of the added
    // ones.
    return added.indexOf(qobject_cast<QPushButton *>(ask.clickedButton()));
}
