// SPDX-License-Identifier: MIT
#pragma once
// Number edit: a QLineEdit that holds a double. While it has the focus (and is writable) it shows
// the plain number for typing; otherwise the number in its display format.
//
// Display formats follow the class library's float formats: up to three sections
// "positive;negative;zero", '0' a digit always shown, '#' a digit shown when significant,
// ',' anywhere before the point switches on thousands separators, '.' the decimal point, text in
// quotes and other characters literal (the '-' of ",0.00;-,0.00"). The negative section formats
// the absolute value.
#include <QColor>
#include <QFont>
#include <QLineEdit>

class TCurrencyEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QFont Font READ Font WRITE SetFont)
    Q_PROPERTY(double Value READ Value WRITE SetValue NOTIFY ValueChanged)
    Q_PROPERTY(QString DisplayFormat READ DisplayFormat WRITE SetDisplayFormat)
    Q_PROPERTY(int DecimalPlaces READ DecimalPlaces WRITE SetDecimalPlaces)
    Q_PROPERTY(double MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(double MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(QString RangeMessage READ RangeMessage WRITE SetRangeMessage)
public:
    explicit TCurrencyEdit(QWidget *parent = nullptr);

    // The value; while typing, the typed number (rounded and limited as when leaving the field).
    double Value() const;
    void SetValue(double value);

    QString DisplayFormat() const { return m_displayFormat; }
    void SetDisplayFormat(const QString &format);
    int DecimalPlaces() const { return m_decimals; }
    void SetDecimalPlaces(int places); // 0..15
    // Limits: 0 means no limit on that side.
    double MaxValue() const { return m_max; }
    void SetMaxValue(double v);
    double MinValue() const { return m_min; }
    void SetMinValue(double v);
    // Most characters typed; 0 = no limit. The display text is never cut by it.
    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int length);

    // What a typed or pasted number over the greatest value or the length is refused with
    // (InputRefused); the text stays as it was before that key or paste.
    QString RangeMessage() const;
    void SetRangeMessage(const QString &message) { m_rangeMessage = message; }

    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool readOnly);
    QColor Color() const;
    void SetColor(const QColor &color);
    QFont Font() const { return font(); }
    void SetFont(const QFont &f) { setFont(f); }

    // The number as the display format shows it.
    QString DisplayText() const;
    // FormatFloat of the class library for the formats described above.
    static QString FormatFloat(const QString &format, double value);

Q_SIGNALS:
    void ValueChanged(double value);
    // Emitted from the event loop after the input was refused, so that a message box shown for
    // it does not run inside the key or paste handling.
    void InputRefused(const QString &message);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    friend class TCurrencyEditValidator;
    // The validator's answer on a text that does not fit: true when it fits.
    bool fits(const QString &text) const;
    void refuse();
    double checked(double v) const;
    double parseText(const QString &text) const;
    QString editText() const;
    void commitText();
    void showValue();
    void updateValidator();

    double m_value = 0;
    QString m_displayFormat = QStringLiteral(",0.00;-,0.00");
    int m_decimals = 2;
    double m_max = 0;
    double m_min = 0;
    int m_maxLength = 0;
    bool m_editing = false;
    bool m_refusalQueued = false;
    QString m_rangeMessage;
};
