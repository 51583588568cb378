// SPDX-License-Identifier: MIT
#include "qzctrls.h"

#include <QRegularExpression>
#include <QSignalBlocker>
#include <QRegularExpressionValidator>

TqzComboBoxValue::TqzComboBoxValue(QWidget *parent) : TqzCustomComboBox(parent)
{
    setEditable(false);
}

QStringList TqzComboBoxValue::Items() const
{
    QStringList r;
    r.reserve(count());
    for (int i = 0; i < count(); ++i)
        r << itemText(i);
    return r;
}

void TqzComboBoxValue::SetItems(const QStringList &items)
{
    const QStringList codes = Values();
    clear();
    {
        // Filling selects nothing (Qt would select the first entry).
        const QSignalBlocker quiet(this);
        for (int i = 0; i < items.size(); ++i)
            addItem(items.at(i), i < codes.size() ? QVariant(codes.at(i)) : QVariant());
        setCurrentIndex(-1);
    }
    update();
}

QStringList TqzComboBoxValue::Values() const
{
    QStringList r;
    r.reserve(count());
    for (int i = 0; i < count(); ++i)
        r << itemData(i).toString();
    // Trailing entries without a code are no part of the list.
    while (!r.isEmpty() && !itemData(int(r.size()) - 1).isValid())
        r.removeLast();
    return r;
}

void TqzComboBoxValue::SetValues(const QStringList &values)
{
    for (int i = 0; i < count(); ++i)
        setItemData(i, i < values.size() ? QVariant(values.at(i)) : QVariant());
}

void TqzComboBoxValue::AddItemValue(const QString &text, const QString &code)
{
    if (currentIndex() >= 0) {
        addItem(text, code);
        return;
    }
    // Adding selects nothing (Qt would select the first entry of an empty list).
    {
        const QSignalBlocker quiet(this);
        addItem(text, code);
        setCurrentIndex(-1);
    }
    update();
}

QString TqzComboBoxValue::ItemValue(int index) const
{
    return index >= 0 && index < count() ? itemData(index).toString() : QString();
}

// The kind's characters and the most characters: a longer text typed or pasted is refused whole
// (QLineEdit's own limit would cut a paste without a word).
class TQzEditValidator : public QValidator {
public:
    TQzEditValidator(const QString &pattern, TQzEdit *edit)
        : QValidator(edit), m_edit(edit), m_pattern(pattern.isEmpty() ? QRegularExpression()
                                                                        : QRegularExpression(pattern))
    {
    }
    State validate(QString &input, int &pos) const override
    {
        if (m_pattern.isValid() && !m_pattern.pattern().isEmpty()) {
            QRegularExpressionValidator chars(m_pattern);
            if (chars.validate(input, pos) == Invalid)
                return Invalid;
        }
        if (!m_edit->fits(input)) {
            m_edit->refuse();
            return Invalid;
        }
        return Acceptable;
    }

private:
    TQzEdit *m_edit;
    QRegularExpression m_pattern;
};

TQzEdit::TQzEdit(QWidget *parent) : QLineEdit(parent) { applyValidator(); }

void TQzEdit::applyValidator()
{
    delete validator();
    QString pattern;
    switch (m_kind) {
    case heString: break;
    case heInteger: pattern = QStringLiteral("-?[0-9]*"); break;
    case heFloat: pattern = QStringLiteral("-?[0-9]*\\.?[0-9]*"); break;
    }
    setValidator(new TQzEditValidator(pattern, this));
}

void TQzEdit::SetKind(THEditKind kind)
{
    m_kind = kind;
    applyValidator();
}

void TQzEdit::SetMaxLength(int length)
{
    m_maxLength = qMax(0, length);
    // The validator keeps the limit; the line edit's own would cut silently.
    setMaxLength(32767);
}

bool TQzEdit::fits(const QString &text) const
{
    // A text the form loads is its own; only what the user types or pastes is judged.
    if (!hasFocus() || isReadOnly())
        return true;
    return m_maxLength <= 0 || text.size() <= m_maxLength;
}

void TQzEdit::refuse()
{
    if (m_refusalQueued)
        return;
    m_refusalQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_refusalQueued = false;
        Q_EMIT InputRefused(LengthMessage());
    }, Qt::QueuedConnection);
}

QString TQzEdit::LengthMessage() const
{
    return m_lengthMessage.isEmpty() ? QStringLiteral("最多输入%1个字符").arg(m_maxLength) : m_lengthMessage;
}

void TQzEdit::SetColor(const QColor &color)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    setPalette(p);
}
