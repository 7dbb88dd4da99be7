#ifndef VELMORA_NOTIFY_H
#define VELMORA_NOTIFY_H

#include <QList>
#include <QMessageBox>
#include <QString>

class QWidget;

// Every message box of the program is built here, so that all of them wait
// and block the same way.

// How a message that only tells waits. A command the user gave may return once
// the box is answered; a slot that a worker's queued signal reaches must not:
// a nested event loop there would run the worker's next signals inside it, and
// Qt refuses another dialog's exec() under it.
enum class Wait { ForAnswer, No };

// The box behind every message that only tells: one Ok button,
// application-modal, not shown yet. Kept by the caller, for one box that shows
// many messages in turn.
QMessageBox *makeTellingBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                            QWidget *parent = nullptr);

// Shows a message that only tells. With Wait::No it returns at once and the
// box deletes itself once it is answered.
void tellUser(QMessageBox::Icon icon, const QString &title, const QString &text, Wait wait,
              QWidget *parent = nullptr);

// One button of a question: a text of our own with its role, or one of Qt's
// standard buttons, whose text comes from Qt's translation.
struct AnswerButton {
    QString text;
    QMessageBox::ButtonRole role = QMessageBox::ActionRole;
    QMessageBox::StandardButton standard = QMessageBox::NoButton;

    static AnswerButton ofText(const QString &text, QMessageBox::ButtonRole role)
    {
        return { text, role, QMessageBox::NoButton };
    }
    static AnswerButton ofStandard(QMessageBox::StandardButton button)
    {
        return { QString(), QMessageBox::InvalidRole, button };
    }
};

// Asks a question the user answers before anything else: the box is modal and
// the call returns once it is answered. The buttons stand in the order given
// (as far as their roles let them); `defaultIndex` and `escapeIndex` name the
// default and Escape buttons, -1 leaving Qt's own choice. Returns the index of
// the button pressed, or -1 when the box closed without one.
int askUser(QMessageBox::Icon icon, const QString &title, const QString &text,
            const QList<AnswerButton> &buttons, int defaultIndex = -1, int escapeIndex = -1,
            QWidget *parent = nullptr);

#endif // VELMORA_NOTIFY_H
