#include "TDateTimePicker.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QMetaMethod>

namespace {
// The edit shows its special (blank) text at its minimum; a date no one enters.
const QDate kBlankDate(1753, 1, 1);
}

TDateTimePicker::TDateTimePicker(QWidget *parent) : QWidget(parent)
{
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(2);
    m_check = new QCheckBox(this);
    m_check->setChecked(true);
    m_check->hide();
    m_edit = new QDateEdit(this);
    m_edit->setCalendarPopup(true);
    m_edit->setMinimumDate(kBlankDate);
    m_edit->setSpecialValueText(QStringLiteral(" "));
    lay->addWidget(m_check);
    lay->addWidget(m_edit, 1);
    setFocusProxy(m_edit);
    setFocusPolicy(Qt::StrongFocus);
    m_dateTime = QDateTime(QDate::currentDate(), QTime(0, 0));

    connect(m_check, &QCheckBox::toggled, this, [this](bool on) {
        if (m_updating)
            return;
        m_checked = on;
        refresh();
        Q_EMIT OnChange();
    });
    connect(m_edit, &QDateEdit::dateChanged, this, [this](const QDate &d) {
        if (m_updating || d == kBlankDate)
            return;
        m_dateTime = QDateTime(d, m_dateTime.time());
        if (ShowsEmpty()) {
            m_format.clear();
            refresh();
        }
        Q_EMIT OnChange();
    });
    refresh();
}

void TDateTimePicker::refresh()
{
    m_updating = true;
    m_check->setVisible(m_showCheckbox);
    m_check->setChecked(m_checked);
    m_check->setEnabled(!m_readOnly);
    m_edit->setEnabled(!m_showCheckbox || m_checked);
    m_edit->setReadOnly(m_readOnly);
    const bool blank = ShowsEmpty();
    if (!blank)
        m_edit->setDisplayFormat(m_format.isEmpty() ? QStringLiteral("yyyy-MM-dd") : m_format);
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
    return ShowsEmpty() ? QString() : m_edit->text();
}

void TDateTimePicker::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    refresh();
}

QColor TDateTimePicker::Color() const { return m_edit->palette().color(QPalette::Base); }

void TDateTimePicker::SetColor(const QColor &color)
{
    QPalette p = m_edit->palette();
    p.setColor(QPalette::Base, color);
    m_edit->setPalette(p);
}

bool TDateTimePicker::HasOnChangeHandler() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&TDateTimePicker::OnChange));
}
