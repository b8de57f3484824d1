/*
 * Keeps the field's value only as the text of its line edit and turns that text into an integer on
 * demand. Reading, stepping and losing the focus all go through ParseInteger and then Clamp, and a
 * number outside the range is written back as the nearest bound. Keys are filtered before the base
 * class sees them.
 */
#include "controls/spin_edit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <algorithm>
#include <limits>

namespace tamblor {

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setKeyboardTracking(false);
    lineEdit()->setText(QStringLiteral("0"));
}

// The text is left alone: after SetRange(5, 10) the initial "0" stays visible until the next read,
// step or focus loss makes it 5.
void TSpinEdit::SetRange(int minValue, int maxValue) {
    min_ = minValue;
    max_ = maxValue;
}

// std::clamp needs low <= high, so a maximum below the minimum is raised to it and every value
// becomes min_.
int TSpinEdit::Clamp(int value) const { return std::clamp(value, min_, std::max(min_, max_)); }

std::optional<int> TSpinEdit::ParseInteger(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
    int base = 10;
    if (i < t.size() && t[i] == u'$') {
        base = 16;
        ++i;
    } else if (t.size() - i > 2 && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == t.size()) return std::nullopt;
    long long value = 0;
    for (; i < t.size(); ++i) {
        const int digit = t[i].isDigit() && t[i].unicode() < 128 ? t[i].unicode() - '0'
                          : base == 16 && t[i].toLower() >= u'a' && t[i].toLower() <= u'f'
                              ? t[i].toLower().unicode() - 'a' + 10
                              : -1;
        if (digit < 0 || digit >= base) return std::nullopt;
        value = value * base + digit;
        // Testing after each digit keeps the 64-bit value from overflowing on long input. One past
        // the int maximum passes here because "-2147483648" reaches 2147483648 before its sign is
        // applied; without the minus it is refused below.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return std::nullopt;
    return static_cast<int>(value);
}

int TSpinEdit::Value() {
    const std::optional<int> parsed = ParseInteger(text());
    if (!parsed) return min_;
    const int value = Clamp(*parsed);
    if (value != *parsed) lineEdit()->setText(QString::number(value));
    return value;
}

void TSpinEdit::SetValue(int value) { lineEdit()->setText(QString::number(Clamp(value))); }

void TSpinEdit::stepBy(int steps) {
    // The sum is formed in 64 bits and cut to int before SetValue clamps it, so a large increment
    // stops at the bound instead of wrapping.
    SetValue(static_cast<int>(
        std::clamp<long long>(static_cast<long long>(Value()) + static_cast<long long>(steps) * increment_,
                              std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    selectAll();
}

QValidator::State TSpinEdit::validate(QString&, int&) const {
    // The key filter decides what may be typed; any text is kept as it stands.
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const { return StepUpEnabled | StepDownEnabled; }

bool TSpinEdit::AcceptsCharacter(QChar c) const {
    if (c >= u'0' && c <= u'9') return true;
    if (c == u'+' || c == u'-') return true;
    const QString separator = QLocale().decimalPoint();
    return separator.size() == 1 && c == separator[0];
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter) {
        // Enter carries a control character that the printable test below would let through, so it
        // is caught first.
        Refuse();
        event->accept();
        return;
    }
    if (text.size() == 1 && text[0].unicode() >= 0x20 && text[0].unicode() != 0x7F &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        if (!AcceptsCharacter(text[0])) {
            Refuse();
            event->accept();
            return;
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void TSpinEdit::Refuse() {
    QApplication::beep();
    emit KeyRefused();
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
    const std::optional<int> parsed = ParseInteger(text());
    // Runs before the base handler, which emits editingFinished, so its receivers find the clamped
    // text. Text that does not parse stays as typed.
    if (parsed && Clamp(*parsed) != *parsed) SetValue(*parsed);
    QAbstractSpinBox::focusOutEvent(event);
}

}  // namespace tamblor
