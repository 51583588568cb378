// SPDX-License-Identifier: MIT
#pragma once
// Date controls of the host. The value is a variant: Null when no date is set, otherwise the
// host's text of the date ("yyyy-MM-dd") or, for Kind dtkTime, of the time ("HH:mm:ss")
// (TqzfDateTimePicker), or the date as a QDateTime at midnight (TqzfMonthCalendar).
// Setting takes Null (no date), a QDate/QDateTime, an OLE date number or a text in the host's
// formats. OnChange fires when the user changes the date or the check box.
#include "TDateTimePicker.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QVariant>
#include <QWidget>

class QCalendarWidget;
class QCheckBox;
class QDateTimeEdit;

class TqzfCommonCalendar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QFont Font READ Font WRITE SetFont)
    Q_PROPERTY(QVariant Value READ Value WRITE SetValue)
    Q_PROPERTY(TDateTimeKind Kind READ Kind WRITE SetKind)
    Q_PROPERTY(TDateFormat DateFormat READ DateFormat WRITE SetDateFormat)
    Q_PROPERTY(TDateMode DateMode READ DateMode WRITE SetDateMode)
public:
    enum TDateTimeKind { dtkDate, dtkTime };
    Q_ENUM(TDateTimeKind)
    enum TDateFormat { dfShort, dfLong };
    Q_ENUM(TDateFormat)
    enum TDateMode { dmComboBox, dmUpDown };
    Q_ENUM(TDateMode)

    explicit TqzfCommonCalendar(QWidget *parent = nullptr) : QWidget(parent) {}

    virtual QVariant Value() const = 0;
    virtual void SetValue(const QVariant &value) = 0;

    TDateTimeKind Kind() const { return m_kind; }
    void SetKind(TDateTimeKind kind) { m_kind = kind; refresh(); }
    TDateFormat DateFormat() const { return m_dateFormat; }
    void SetDateFormat(TDateFormat f) { m_dateFormat = f; refresh(); }
    TDateMode DateMode() const { return m_dateMode; }
    void SetDateMode(TDateMode m) { m_dateMode = m; refresh(); }

    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; refresh(); }
    virtual QColor Color() const = 0;
    virtual void SetColor(const QColor &color) = 0;
    QFont Font() const { return font(); }
    void SetFont(const QFont &f) { setFont(f); }

Q_SIGNALS:
    void OnChange();

protected:
    virtual void refresh() = 0;

    TDateTimeKind m_kind = dtkDate;
    TDateFormat m_dateFormat = dfShort;
    TDateMode m_dateMode = dmComboBox;
    bool m_readOnly = false;
};

class TqzfDateTimePicker : public TqzfCommonCalendar {
    Q_OBJECT
    Q_PROPERTY(bool ShowCheckbox READ ShowCheckbox WRITE SetShowCheckbox)
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
public:
    explicit TqzfDateTimePicker(QWidget *parent = nullptr);

    QVariant Value() const override;
    void SetValue(const QVariant &value) override;
    void SetDateTime(const QDateTime &dateTime); // an invalid one clears the date
    QDateTime DateTime() const;                  // invalid when there is no date

    bool ShowCheckbox() const { return m_showCheckbox; }
    void SetShowCheckbox(bool show);
    bool Checked() const { return m_checked; }
    void SetChecked(bool checked);

    QColor Color() const override;
    void SetColor(const QColor &color) override;

    QDateTimeEdit *dateTimeEdit() const { return m_edit; }
    QCheckBox *checkBox() const { return m_parts.check; }

protected:
    void refresh() override;

private:
    TDatePickerParts m_parts; // laid out as the platform's picker
    QDateTimeEdit *m_edit;
    QDateTime m_dateTime;
    bool m_hasDate = false;
    bool m_showCheckbox = false;
    bool m_checked = true;
    bool m_updating = false;
};

class TqzfMonthCalendar : public TqzfCommonCalendar {
    Q_OBJECT
public:
    explicit TqzfMonthCalendar(QWidget *parent = nullptr);

    QVariant Value() const override;
    // No date leaves the calendar on its day.
    void SetValue(const QVariant &value) override;

    QColor Color() const override;
    void SetColor(const QColor &color) override;
    QCalendarWidget *calendar() const { return m_calendar; }

protected:
    void refresh() override;

private:
    QCalendarWidget *m_calendar;
};
