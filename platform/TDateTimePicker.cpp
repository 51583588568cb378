// SPDX-License-Identifier: MIT
#include "TDateTimePicker.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QMetaMethod>

namespace {
// The edit shows its special (blank) text at its minimum; a date no one enters.
const QDate kBlankDate(1753, 1, 1);
}

TDatePickerParts::TDatePickerParts(QWidget *owner) : owner(owner), check(new QCheckBox(owner))
{
    // An explicit hide keeps the box from appearing with its owner; it stays hidden until apply()
    // is told to show it.
    check->setChecked(true);
    check->hide();
}

// Must run before apply(), color() or setColor(), which use edit without a null check. The blank
// value becomes the edit's minimum, the one value at which Qt shows the special text.
void TDatePickerParts::addEdit(QDateTimeEdit *dateEdit, const QDateTime &blank)
{
    edit = dateEdit;
    edit->setMinimumDateTime(blank);
    // A single space, since Qt turns the special text off when given an empty string.
    edit->setSpecialValueText(QStringLiteral(" "));
    auto *lay = new QHBoxLayout(owner);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(2);
    lay->addWidget(check);
    lay->addWidget(edit, 1);
    owner->setFocusProxy(edit);
    owner->setFocusPolicy(Qt::StrongFocus);
}

void TDatePickerParts::apply(bool showCheckbox, bool checked, bool readOnly)
{
    check->setVisible(showCheckbox);
    check->setChecked(checked);
    check->setEnabled(!readOnly);
    // The checked state gates the edit only while the box is shown; with the box hidden the edit
    // is enabled either way.
    edit->setEnabled(!showCheckbox || checked);
    edit->setReadOnly(readOnly);
}

QColor TDatePickerParts::color() const { return edit->palette().color(QPalette::Base); }

void TDatePickerParts::setColor(const QColor &color)
{
    QPalette p = edit->palette();
    p.setColor(QPalette::Base, color);
    edit->setPalette(p);
}

TDateTimePicker::TDateTimePicker(QWidget *parent) : QWidget(parent), m_parts(this), m_edit(new QDateEdit(this))
{
    m_parts.addEdit(m_edit, QDateTime(kBlankDate, QTime(0, 0)));
    m_edit->setCalendarPopup(true);
    m_dateTime = QDateTime(QDate::currentDate(), QTime(0, 0));

    connect(m_parts.check, &QCheckBox::toggled, this, [this](bool on) {
        if (m_updating)
            return;
        m_checked = on;
        refresh();
        Q_EMIT OnChange();
    });
    // A new date keeps the stored time of day: 14:30 on 1 May becomes 14:30 on 2 May. The blank
    // date is never stored.
    connect(m_edit, &QDateEdit::dateChanged, this, [this](const QDate &d) {
        if (m_updating || d == kBlankDate)
            return;
        m_dateTime = QDateTime(d, m_dateTime.time());
        // Dropping the format makes refresh() fall back to yyyy-MM-dd.
        if (ShowsEmpty()) {
            m_format.clear();
            refresh();
        }
        Q_EMIT OnChange();
    });
    refresh();
}

// Pushes the stored state into the widgets. m_updating silences both change handlers meanwhile, so
// the setters do not emit OnChange.
void TDateTimePicker::refresh()
{
    m_updating = true;
    m_parts.apply(m_showCheckbox, m_checked, m_readOnly);
    const bool blank = ShowsEmpty();
    if (!blank)
        m_edit->setDisplayFormat(m_format.isEmpty() ? QStringLiteral("yyyy-MM-dd") : m_format);
    // Only the edit takes the blank date; m_dateTime keeps the real one for when the picker stops
    // being empty.
    m_edit->setDate(blank ? kBlankDate : m_dateTime.date());
    m_updating = false;
}

void TDateTimePicker::SetShowCheckbox(bool show)
{
    m_showCheckbox = show;
    refresh();
}

void TDateTimePicker::SetChecked(bool checked)
{
    m_checked = checked;
    refresh();
}

void TDateTimePicker::SetDateTime(const QDateTime &dateTime)
{
    // An invalid value leaves the previous date and time in place.
    if (!dateTime.isValid())
        return;
    m_dateTime = dateTime;
    refresh();
}

void TDateTimePicker::SetFormat(const QString &format)
{
    m_format = format;
    refresh();
}

QString TDateTimePicker::DisplayText() const
{
    // The edit's own text would be a space when blank, so an empty string is returned instead.
    return ShowsEmpty() ? QString() : m_edit->text();
}

void TDateTimePicker::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    refresh();
}

QColor TDateTimePicker::Color() const { return m_parts.color(); }

void TDateTimePicker::SetColor(const QColor &color) { m_parts.setColor(color); }

bool TDateTimePicker::HasOnChangeHandler() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&TDateTimePicker::OnChange));
}
