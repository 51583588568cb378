// SPDX-License-Identifier: MIT
#pragma once
// Host controls: the value drop-down and the plain edit.
#include "qzcombo.h"

#include <QLineEdit>
#include <QStringList>

// Value drop-down: display texts in Items, codes in Values at the same positions (a code is
// kept with its entry, so removing an entry removes its code). Programs read and write codes.
// A drop-down list (not editable) by default.
class TqzComboBoxValue : public TqzCustomComboBox {
    Q_OBJECT
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
    Q_PROPERTY(QStringList Values READ Values WRITE SetValues)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
    Q_PROPERTY(QString Value READ Value WRITE SetValue)
    Q_PROPERTY(int DropDownCount READ maxVisibleItems WRITE setMaxVisibleItems)
public:
    explicit TqzComboBoxValue(QWidget *parent = nullptr);

    QStringList Items() const;
    // Replaces the texts; the codes stay at their positions.
    void SetItems(const QStringList &items);
    void SetItemsCommaText(const QString &text) { SetItems(text.split(u',')); }
    QStringList Values() const;
    // Codes by position; entries beyond the list get no code, codes beyond the entries are dropped.
    void SetValues(const QStringList &values);
    void SetValuesCommaText(const QString &text) { SetValues(text.split(u',')); }

    // Appends one entry with its code.
    void AddItemValue(const QString &text, const QString &code);
    // Empties texts and codes.
    void Clear() { clear(); }
    void DeleteItem(int index) { removeItem(index); }
    QString ItemValue(int index) const; // code of entry index; "" when none

    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index) { setCurrentIndex(index < count() ? index : -1); }

    // Code of the selected entry; "" when nothing is selected.
    QString Value() const { return CodeText(); }
    // Selects the first entry with that code (exact); an unknown code selects nothing.
    void SetValue(const QString &code) { SetCodeText(code); }
};

// Plain edit of the host. Kind restricts what can be typed.
class TQzEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(THEditKind Kind READ Kind WRITE SetKind)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(bool AllowEmpty READ AllowEmpty WRITE SetAllowEmpty)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QFont Font READ Font WRITE SetFont)
    Q_PROPERTY(QString LengthMessage READ LengthMessage WRITE SetLengthMessage)
public:
    enum THEditKind { heString, heInteger, heFloat };
    Q_ENUM(THEditKind)

    explicit TQzEdit(QWidget *parent = nullptr);

    THEditKind Kind() const { return m_kind; }
    void SetKind(THEditKind kind);
    // Most characters; 0 = no limit.
    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int length);
    // Kept for the forms; the dialogs check required fields themselves.
    bool AllowEmpty() const { return m_allowEmpty; }
    void SetAllowEmpty(bool allow) { m_allowEmpty = allow; }

    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool readOnly) { setReadOnly(readOnly); }
    QColor Color() const { return palette().color(QPalette::Base); }
    void SetColor(const QColor &color);
    QFont Font() const { return font(); }
    void SetFont(const QFont &f) { setFont(f); }
    // What typing or pasting past MaxLength is refused with (InputRefused); the text stays as
    // it was, never cut.
    QString LengthMessage() const;
    void SetLengthMessage(const QString &message) { m_lengthMessage = message; }

Q_SIGNALS:
    // Emitted from the event loop after the input was refused.
    void InputRefused(const QString &message);

private:
    friend class TQzEditValidator;
    void applyValidator();
    bool fits(const QString &text) const;
    void refuse();

    THEditKind m_kind = heString;
    int m_maxLength = 0;
    bool m_allowEmpty = true;
    bool m_refusalQueued = false;
    QString m_lengthMessage;
};
