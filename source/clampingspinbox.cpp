/*
 * A spin box that lets a typed whole number outside its range stand while editing and, on fixup,
 * pulls it to the nearest bound instead of dropping it.
 */
#include "clampingspinbox.h"

#include <algorithm>

ClampingSpinBox::ClampingSpinBox(QWidget *parent)
    : QSpinBox(parent)
{
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

QValidator::State ClampingSpinBox::validate(QString &input, int &pos) const
{
    const QValidator::State state = QSpinBox::validate(input, pos);
    // Only text the base refuses is parsed again; with maximum 100, "250" turns Intermediate here,
    // and fixup then writes "100".
    if (state != QValidator::Invalid)
        return state;
    bool ok = false;
    locale().toInt(input.trimmed(), &ok);
    return ok ? QValidator::Intermediate : QValidator::Invalid;
}

void ClampingSpinBox::fixup(QString &input) const
{
    bool ok = false;
    const int typed = locale().toInt(input.trimmed(), &ok);
    if (ok)
        input = textFromValue(std::clamp(typed, minimum(), maximum()));
    else
        QSpinBox::fixup(input);
}
