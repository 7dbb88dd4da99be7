#ifndef CLAMPINGSPINBOX_H
#define CLAMPINGSPINBOX_H

#include <QSpinBox>

// A spin box that takes a typed number outside its range and brings it to the
// nearest end when the edit is finished (40 in -30..30 becomes 30), where a
// plain QSpinBox would refuse the keystroke and leave the text half typed.
class ClampingSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit ClampingSpinBox(QWidget *parent = nullptr);

    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
};

#endif // CLAMPINGSPINBOX_H
