// SPDX-License-Identifier: MIT
#pragma once
// Date picker with an optional check box: a QDateEdit (with its calendar pop-up) and, when
// ShowCheckbox is on, a check box before it. Unchecked greys the date: "no date".
//
// Format: empty shows the date as "yyyy-MM-dd"; a single apostrophe "'" shows an empty field
// while DateTime keeps its value (the dialogs show a Null date that way); any other text is a
// Qt date-time display format. When the user changes the date of an empty field, the field
// shows it again (Format becomes empty).
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QWidget>

class QCheckBox;
class QDateEdit;
class QDateTimeEdit;

// What every date picker of ours is made of (this one and the host's): a check box, hidden until
// asked for, and an edit after it in a row on their owner. The edit's minimum is the blank value,
// a date no one enters, which it shows as an empty field.
struct TDatePickerParts {
    explicit TDatePickerParts(QWidget *owner); // the check box
    // The edit, made after the check box so that Tab goes from the box to the edit.
    void addEdit(QDateTimeEdit *edit, const QDateTime &blank);
    // The check box's state, and an unchecked box greying the edit.
    void apply(bool showCheckbox, bool checked, bool readOnly);
    QColor color() const;
    void setColor(const QColor &color);

    QWidget *owner;
    QCheckBox *check;
    QDateTimeEdit *edit = nullptr;
};

class TDateTimePicker : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QFont Font READ Font WRITE SetFont)
    Q_PROPERTY(bool ShowCheckbox READ ShowCheckbox WRITE SetShowCheckbox)
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
    Q_PROPERTY(QDateTime DateTime READ DateTime WRITE SetDateTime)
    Q_PROPERTY(QString Format READ Format WRITE SetFormat)
public:
    explicit TDateTimePicker(QWidget *parent = nullptr);

    bool ShowCheckbox() const { return m_showCheckbox; }
    void SetShowCheckbox(bool show);
    bool Checked() const { return m_checked; }
    void SetChecked(bool checked); // from code: no OnChange
    QDateTime DateTime() const { return m_dateTime; }
    void SetDateTime(const QDateTime &dateTime); // from code: no OnChange
    QString Format() const { return m_format; }
    void SetFormat(const QString &format);
    // True while the field shows no date (Format "'").
    bool ShowsEmpty() const { return m_format == QLatin1String("'"); }
    // The text the field shows ("" when empty).
    QString DisplayText() const;

    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    QColor Color() const;
    void SetColor(const QColor &color);
    QFont Font() const { return font(); }
    void SetFont(const QFont &f) { setFont(f); }

    // Whether anything is connected to OnChange (the dialogs install their own handler otherwise).
    bool HasOnChangeHandler() const;

    QCheckBox *checkBox() const { return m_parts.check; }
    QDateEdit *dateEdit() const { return m_edit; }

Q_SIGNALS:
    // The user changed the date or the check box.
    void OnChange();

private:
    void refresh();

    TDatePickerParts m_parts;
    QDateEdit *m_edit;
    QDateTime m_dateTime;
    QString m_format;
    bool m_showCheckbox = false;
    bool m_checked = true;
    bool m_readOnly = false;
    bool m_updating = false;
};
