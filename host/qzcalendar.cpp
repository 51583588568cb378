// SPDX-License-Identifier: MIT
#include "qzcalendar.h"

#include "qzdateutils.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>

namespace {
// Stands for "no date" inside the edit, which has no empty state of its own: refresh shows it when
// there is nothing to show, and the change handler ignores it.
const QDateTime kBlank(QDate(1753, 1, 1), QTime(0, 0));
}

TqzfDateTimePicker::TqzfDateTimePicker(QWidget *parent)
    : TqzfCommonCalendar(parent), m_parts(this), m_edit(new QDateTimeEdit(this))
{
    m_parts.addEdit(m_edit, kBlank);
    // Today is only a starting point: m_hasDate stays false, so Value is Null until the user or a
    // setter gives a date.
    m_dateTime = QDateTime(QDate::currentDate(), QTime(0, 0));

    connect(m_parts.check, &QCheckBox::toggled, this, [this](bool on) {
        // refresh itself moves the check box and the edit; m_updating keeps those changes from
        // being taken for the user's.
        if (m_updating)
            return;
        m_checked = on;
        if (on)
            m_hasDate = true;
        // Clearing the box keeps m_dateTime, so ticking it again brings the old date back. The
        // edit is brought up to date before listeners hear of the change.
        refresh();
        Q_EMIT OnChange();
    });
    connect(m_edit, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime &dt) {
        if (m_updating || dt == kBlank)
            return;
        // Only the half being edited is taken over: with 2024-03-05 08:30 held, picking 9 March
        // gives 2024-03-09 08:30.
        if (m_kind == dtkTime)
            m_dateTime = QDateTime(m_dateTime.date(), dt.time());
        else
            m_dateTime = QDateTime(dt.date(), m_dateTime.time());
        m_hasDate = true;
        Q_EMIT OnChange();
    });
    refresh();
}

void TqzfDateTimePicker::refresh()
{
    m_updating = true;
    m_parts.apply(m_showCheckbox, m_checked, m_readOnly);
    m_edit->setCalendarPopup(m_kind == dtkDate && m_dateMode == dmComboBox);
    if (m_kind == dtkTime)
        m_edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    else
        m_edit->setDisplayFormat(m_dateFormat == dfLong ? QStringLiteral("yyyy年M月d日") : QStringLiteral("yyyy-MM-dd"));
    // m_checked counts only while the box is shown; without it a date is visible even if m_checked
    // is false.
    const bool blank = !m_hasDate || (m_showCheckbox && !m_checked);
    m_edit->setDateTime(blank ? kBlank : m_dateTime);
    m_updating = false;
}

QVariant TqzfDateTimePicker::Value() const
{
    if (!m_hasDate || (m_showCheckbox && !m_checked))
        return QVariant();
    return m_kind == dtkTime ? qzTimeToStr(m_dateTime) : qzDateToStr(m_dateTime);
}

void TqzfDateTimePicker::SetValue(const QVariant &value)
{
    SetDateTime(qzVarToDateTime(value));
}

void TqzfDateTimePicker::SetDateTime(const QDateTime &dateTime)
{
    m_hasDate = dateTime.isValid();
    // An invalid value leaves the last date in m_dateTime, from where SetChecked(true) can bring
    // it back.
    if (m_hasDate)
        m_dateTime = dateTime;
    if (m_showCheckbox)
        m_checked = m_hasDate;
    refresh();
}

QDateTime TqzfDateTimePicker::DateTime() const
{
    return Value().isValid() ? m_dateTime : QDateTime();
}

void TqzfDateTimePicker::SetShowCheckbox(bool show)
{
    m_showCheckbox = show;
    refresh();
}

void TqzfDateTimePicker::SetChecked(bool checked)
{
    // Checking with no date set takes whatever m_dateTime holds, today on a new picker. OnChange
    // stays silent, since refresh runs under m_updating.
    m_checked = checked;
    if (checked)
        m_hasDate = true;
    refresh();
}

QColor TqzfDateTimePicker::Color() const { return m_parts.color(); }

void TqzfDateTimePicker::SetColor(const QColor &color) { m_parts.setColor(color); }

TqzfMonthCalendar::TqzfMonthCalendar(QWidget *parent) : TqzfCommonCalendar(parent)
{
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_calendar = new QCalendarWidget(this);
    m_calendar->setGridVisible(true);
    lay->addWidget(m_calendar);
    setFocusProxy(m_calendar);
    // Both signals come from the user's mouse or keyboard, so the setSelectedDate in SetValue
    // raises no OnChange.
    connect(m_calendar, &QCalendarWidget::clicked, this, [this] { Q_EMIT OnChange(); });
    connect(m_calendar, &QCalendarWidget::activated, this, [this] { Q_EMIT OnChange(); });
}

QVariant TqzfMonthCalendar::Value() const
{
    return QDateTime(m_calendar->selectedDate(), QTime(0, 0));
}

void TqzfMonthCalendar::SetValue(const QVariant &value)
{
    const QDateTime dt = qzVarToDateTime(value);
    if (dt.isValid())
        m_calendar->setSelectedDate(dt.date());
}

void TqzfMonthCalendar::refresh()
{
    // Read-only disables the whole calendar, so the user cannot page through the months either.
    m_calendar->setEnabled(!m_readOnly);
}

QColor TqzfMonthCalendar::Color() const { return m_calendar->palette().color(QPalette::Base); }

void TqzfMonthCalendar::SetColor(const QColor &color)
{
    QPalette p = m_calendar->palette();
    p.setColor(QPalette::Base, color);
    m_calendar->setPalette(p);
}
