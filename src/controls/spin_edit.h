// TSpinEdit: an integer field with two small step buttons.
// Typing accepts only the digits, "+", "-", the locale's decimal separator and
// control keys other than Enter; anything else (Enter too) is refused with a
// beep. Up and Down step by the increment. Text that does not parse as an
// integer reads as the minimum; a value outside the range is clamped when the
// field loses the focus and whenever the program reads it.
#pragma once

#include <QAbstractSpinBox>
#include <optional>

namespace tamblor {

class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT

  public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    void SetRange(int minValue, int maxValue);
    int Increment() const { return increment_; }
    void SetIncrement(int increment) { increment_ = increment; }

    // The value read from the text (see above); an out-of-range text is
    // replaced by the nearest bound as it is read.
    int Value();
    // Sets the value, clamped into the range.
    void SetValue(int value);

    void stepBy(int steps) override;

    // The integer rule of the field's text: decimal with an optional sign, or
    // hexadecimal after "$" or "0x"/"0X" (prefix plus at least one digit);
    // surrounding spaces are ignored. Nothing else parses, nor anything
    // outside the 32-bit range.
    static std::optional<int> ParseInteger(const QString& text);

  signals:
    // A typed key was refused (the field beeped).
    void KeyRefused();

  protected:
    QValidator::State validate(QString& input, int& pos) const override;
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void Refuse();
    int Clamp(int value) const;
    bool AcceptsCharacter(QChar c) const;

    int min_ = 0;
    int max_ = 100;
    int increment_ = 1;
};

}  // namespace tamblor
