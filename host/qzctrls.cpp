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

TQzEdit::TQzEdit(QWidget *parent) : QLineEdit(parent) {}

void TQzEdit::SetKind(THEditKind kind)
{
    m_kind = kind;
    delete validator();
    switch (kind) {
    case heString:
        setValidator(nullptr);
        break;
    case heInteger:
        setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]*")), this));
        break;
    case heFloat:
        setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]*\\.?[0-9]*")), this));
        break;
    }
}

void TQzEdit::SetMaxLength(int length)
{
    m_maxLength = qMax(0, length);
    setMaxLength(m_maxLength > 0 ? m_maxLength : 32767);
}

void TQzEdit::SetColor(const QColor &color)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    setPalette(p);
}
