// SPDX-License-Identifier: MIT
#include "TCurrencyEdit.h"

#include <QFocusEvent>
#include <QLocale>
#include <QValidator>
#include <cmath>

// Digits, at most one point (when decimals are allowed, with at most that many digits after it)
// and a leading minus; every keystroke and every paste goes through it. A number over the
// edit's greatest value or length is refused whole, never cut.
class TCurrencyEditValidator : public QValidator {
public:
    // The decimals are fixed for the validator's lifetime, so updateValidator replaces the whole
    // object when they change.
    TCurrencyEditValidator(int decimals, TCurrencyEdit *edit) : QValidator(edit), m_decimals(decimals), m_edit(edit) {}
    State validate(QString &input, int &) const override
    {
        // Characters are judged first, so refuse() and its message are kept for well-formed
        // numbers that break a limit. A stray letter is turned down without a message.
        const State s = validateChars(input);
        if (s == Acceptable && !m_edit->fits(input)) {
            m_edit->refuse();
            return Invalid;
        }
        return s;
    }

private:
    // Texts that are no number yet, such as "" and "-", are Acceptable as well, so typing can pass
    // through them. parseText later reads them as 0.
    State validateChars(const QString &input) const
    {
        bool point = false;
        int after = 0;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const QChar c = input.at(i);
            if (c == u'-' && i == 0)
                continue;
            if (c == u'.') {
                if (point || m_decimals <= 0)
                    return Invalid;
                point = true;
                continue;
            }
            if (c < u'0' || c > u'9')
                return Invalid;
            // With m_decimals at 2, "1.25" passes and "1.256" fails when the counter reaches 3.
            if (point && ++after > m_decimals)
                return Invalid;
        }
        return Acceptable;
    }

    int m_decimals;
    TCurrencyEdit *m_edit;
};

namespace {

struct Section {
    QString prefix, suffix;
    int intZeros = 0;  // '0' before the point: least integer digits
    int fracZeros = 0; // '0' after the point: decimals always shown
    int fracHashes = 0; // '#' after the point: decimals shown when significant
    bool thousands = false;
    bool hasPoint = false;
    bool hasDigits = false;
};

// Text before the first digit character goes to the prefix, digit characters are counted, and the
// first other character after them starts the suffix, in which even '0' and '#' are literal.
// "-,0.00" gives the prefix "-", thousands, one integer zero and two fraction zeros.
Section parseSection(const QString &s)
{
    Section r;
    bool inDigits = false, afterDigits = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == u'"' || c == u'\'') {
            // A quote without a partner runs to the end of the format. Otherwise i is left on the
            // closing quote and the loop's increment steps past it.
            const qsizetype end = s.indexOf(c, i + 1);
            const QString lit = s.mid(i + 1, (end < 0 ? s.size() : end) - i - 1);
            (r.hasDigits ? r.suffix : r.prefix) += lit;
            if (r.hasDigits)
                afterDigits = true;
            i = end < 0 ? s.size() : end;
            continue;
        }
        const bool digitChar = c == u'0' || c == u'#' || c == u',' || c == u'.';
        if (digitChar && !afterDigits) {
            inDigits = true;
            r.hasDigits = r.hasDigits || c == u'0' || c == u'#';
            // A comma after the point is swallowed without effect.
            if (c == u',')
                r.thousands = !r.hasPoint ? true : r.thousands;
            else if (c == u'.')
                r.hasPoint = true;
            else if (c == u'0')
                (r.hasPoint ? r.fracZeros : r.intZeros) += 1;
            else if (r.hasPoint)
                r.fracHashes += 1;
            continue;
        }
        if (inDigits)
            afterDigits = true;
        (afterDigits ? r.suffix : r.prefix) += c;
    }
    return r;
}

// Formats the absolute value, so a minus can come only from the section's own text or from
// FormatFloat. With ",0.00", 1234.5 becomes "1234.50" and then "1,234.50".
QString formatSection(const Section &sec, double value)
{
    // A section made of literals alone is shown as it stands, whatever the number is.
    if (!sec.hasDigits)
        return sec.prefix + sec.suffix;
    const int decimals = sec.fracZeros + sec.fracHashes;
    QString digits = QString::number(std::fabs(value), 'f', decimals);
    QString intPart = digits, frac;
    const qsizetype p = digits.indexOf(u'.');
    if (p >= 0) {
        intPart = digits.left(p);
        frac = digits.mid(p + 1);
    }
    // Trailing zeros go only as far as the '0' places allow: with "0.0#", 2.50 becomes 2.5 but
    // 2.00 becomes 2.0.
    while (frac.size() > sec.fracZeros && frac.endsWith(u'0'))
        frac.chop(1);
    // Without a '0' before the point the lone integer zero is dropped, so "#.00" shows 0.5 as
    // ".50".
    if (intPart == QLatin1String("0") && sec.intZeros == 0)
        intPart.clear();
    while (intPart.size() < sec.intZeros)
        intPart.prepend(u'0');
    if (sec.thousands) {
        // Inserting from the right keeps the positions further left valid: 1234567 gets commas at
        // 4 and then at 1. Stopping above 0 avoids a leading comma.
        for (qsizetype i = intPart.size() - 3; i > 0; i -= 3)
            intPart.insert(i, u',');
    }
    QString out = intPart;
    if (!frac.isEmpty())
        out += u'.' + frac;
    // A zero under a format such as "#" has lost all its digits by now.
    if (out.isEmpty())
        out = QStringLiteral("0");
    return sec.prefix + out + sec.suffix;
}

} // namespace

TCurrencyEdit::TCurrencyEdit(QWidget *parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    updateValidator();
    showValue();
}

QString TCurrencyEdit::FormatFloat(const QString &format, double value)
{
    if (format.isEmpty())
        return QString::number(value, 'g', 15);
    const QStringList parts = format.split(u';');
    // An empty zero or negative section counts as absent, and the first section is used instead.
    if (value == 0 && parts.size() >= 3 && !parts.at(2).isEmpty())
        return formatSection(parseSection(parts.at(2)), 0);
    if (value < 0 && parts.size() >= 2 && !parts.at(1).isEmpty())
        return formatSection(parseSection(parts.at(1)), value);
    const Section pos = parseSection(parts.at(0));
    QString s = formatSection(pos, value);
    // One section only: a negative number carries its minus (but not a rounded-away one).
    if (value < 0 && (parts.size() < 2 || parts.at(1).isEmpty())) {
        // Under "0.00" the value -0.001 formats as "0.00", the same text as zero, so it gets no
        // minus.
        const QString zero = formatSection(pos, 0);
        if (s != zero)
            s.prepend(u'-');
    }
    return s;
}

bool TCurrencyEdit::fits(const QString &text) const
{
    // Only what the user types or pastes is judged; the shown formats are the edit's own.
    if (!m_editing)
        return true;
    if (m_maxLength > 0 && text.size() > m_maxLength)
        return false;
    bool ok = false;
    const double v = QLocale::c().toDouble(text, &ok);
    if (!ok)
        return true; // "", "-", "1.": not a number yet
    if (m_max != 0 && v > m_max)
        return false;
    if (m_min != 0 && v < m_min)
        return false;
    return true;
}

void TCurrencyEdit::refuse()
{
    if (m_refusalQueued)
        return;
    m_refusalQueued = true;
    // Refusals that arrive before the queued call runs are folded into one signal. The flag is
    // cleared before emitting, so a refusal that comes up while a receiver runs its own event loop
    // is queued again.
    QMetaObject::invokeMethod(this, [this] {
        m_refusalQueued = false;
        Q_EMIT InputRefused(RangeMessage());
    }, Qt::QueuedConnection);
}

// A message set by the owner wins. Otherwise the text is built from the limits, the greatest value
// taking precedence over the length.
QString TCurrencyEdit::RangeMessage() const
{
    if (!m_rangeMessage.isEmpty())
        return m_rangeMessage;
    if (m_max != 0 && m_min != 0)
        return QStringLiteral("请输入%1到%2之间的数值").arg(FormatFloat(QString(), m_min), FormatFloat(QString(), m_max));
    if (m_max != 0)
        return QStringLiteral("请输入不大于%1的数值").arg(FormatFloat(QString(), m_max));
    if (m_maxLength > 0)
        return QStringLiteral("最多输入%1个字符").arg(m_maxLength);
    return QStringLiteral("输入的数值超出允许的范围");
}

double TCurrencyEdit::checked(double v) const
{
    // NaN would pass both limit comparisons below, so anything not finite becomes 0 first.
    if (!std::isfinite(v))
        v = 0;
    const double scale = std::pow(10.0, m_decimals);
    // Rounding comes before limiting, so a limit with more decimals than m_decimals is kept as
    // given: with a maximum of 9.999 and two decimals, 12 ends as 9.999.
    v = std::round(v * scale) / scale;
    if (m_max != 0 && v > m_max)
        v = m_max;
    if (m_min != 0 && v < m_min)
        v = m_min;
    return v == 0 ? 0.0 : v; // no negative zero
}

double TCurrencyEdit::parseText(const QString &text) const
{
    QString t = text.trimmed();
    t.remove(u',');
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    return ok ? checked(v) : 0.0;
}

double TCurrencyEdit::Value() const
{
    // Outside editing the text is the display format, which may hold literals and fewer decimals
    // than the number, so the stored value is returned instead of a parsed one.
    return m_editing ? parseText(text()) : m_value;
}

void TCurrencyEdit::SetValue(double value)
{
    const double v = checked(value);
    const bool changed = v != m_value;
    m_value = v;
    // The text is rewritten even when the value is unchanged, and before the signal, so receivers
    // find the new number on display.
    showValue();
    if (changed)
        Q_EMIT ValueChanged(m_value);
}

QString TCurrencyEdit::editText() const
{
    // Zero is edited as an empty field.
    if (m_value == 0)
        return QString();
    QString s = QString::number(m_value, 'f', m_decimals);
    // Zeros are cut only when there is a point; without this test 100 would shrink to 1.
    if (s.contains(u'.')) {
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.'))
            s.chop(1);
    }
    return s;
}

QString TCurrencyEdit::DisplayText() const { return FormatFloat(m_displayFormat, m_value); }

void TCurrencyEdit::showValue()
{
    if (m_editing) {
        setText(editText());
    } else {
        // 32767 is QLineEdit's own default. The limit in m_maxLength is applied by fits() alone,
        // so it cannot cut the display text.
        QLineEdit::setMaxLength(32767);
        setText(DisplayText());
        setCursorPosition(0);
    }
}

// Leaves the text as typed; the callers end the editing state and redisplay afterwards.
void TCurrencyEdit::commitText()
{
    const double v = parseText(text());
    const bool changed = v != m_value;
    m_value = v;
    if (changed)
        Q_EMIT ValueChanged(m_value);
}

void TCurrencyEdit::updateValidator()
{
    // setValidator does not delete the validator it replaces, so that is done here. The
    // constructor's call finds none, and deleting null does nothing.
    delete validator();
    setValidator(new TCurrencyEditValidator(m_decimals, this));
}

void TCurrencyEdit::SetDisplayFormat(const QString &format)
{
    m_displayFormat = format;
    showValue();
}

void TCurrencyEdit::SetDecimalPlaces(int places)
{
    m_decimals = qBound(0, places, 15);
    updateValidator();
    m_value = checked(m_value);
    showValue();
}

void TCurrencyEdit::SetMaxValue(double v)
{
    m_max = v;
    // Passing the held number through SetValue again applies the new limit at once: a value of 80
    // under a new maximum of 50 becomes 50 and ValueChanged is emitted.
    SetValue(m_value);
}

void TCurrencyEdit::SetMinValue(double v)
{
    m_min = v;
    SetValue(m_value);
}

void TCurrencyEdit::SetMaxLength(int length)
{
    m_maxLength = qMax(0, length);
}

void TCurrencyEdit::SetReadOnly(bool readOnly)
{
    // The typed text has to be committed here, because with m_editing off focusOutEvent no longer
    // does it.
    if (readOnly && m_editing) {
        commitText();
        m_editing = false;
    }
    setReadOnly(readOnly);
    showValue();
}

QColor TCurrencyEdit::Color() const { return palette().color(QPalette::Base); }

void TCurrencyEdit::SetColor(const QColor &color)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    setPalette(p);
}

void TCurrencyEdit::focusInEvent(QFocusEvent *event)
{
    // When a closing context menu gives the focus back, m_editing is still set, so the half-typed
    // text is left alone.
    if (!isReadOnly() && !m_editing) {
        m_editing = true;
        // The length is the validator's: a longer paste is refused whole rather than cut.
        QLineEdit::setMaxLength(32767);
        setText(editText());
        selectAll();
    }
    QLineEdit::focusInEvent(event);
}

void TCurrencyEdit::focusOutEvent(QFocusEvent *event)
{
    // A pop-up (context menu) taking the focus is not leaving the field.
    if (m_editing && event->reason() != Qt::PopupFocusReason) {
        // Must come before showValue, which overwrites the text that is parsed here.
        commitText();
        m_editing = false;
        showValue();
    }
    QLineEdit::focusOutEvent(event);
}
