// SPDX-License-Identifier: MIT
#include "BaseListFrame_Select.h"

#include <QComboBox>
#include <QLineEdit>

#include "ui_BaseListFrame_Select.h"

#include "TCurrencyEdit.h"
#include "qzPubUtils.h"
#include "qzcalendar.h"
#include "qzctrls.h"
#include "qzdateutils.h"
#include "qziniutils.h"
#include "qzstrutils.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Runs a dialog of up to MaxConditions filter rows, each with a field combo, a condition combo and
// a value editor suited to the field's type. SetupCondition turns a chosen field into the row's
// conditions and editor, and which editor is visible then tells the other methods where the value
// lives. Code that sets a field must therefore call SetupCondition before it sets the condition or
// value. ConditionCount is the number of rows in use, counted from 1. OK stores the rows in the
// ini file, and FormShow brings them back.
const QString kSection = QStringLiteral("LastSelect");
const QString kString = QStringLiteral("string");
const QString kNumber = QStringLiteral("number");

// The comma-delimited text of a string list: an entry holding a blank, a control character, a
// comma or a double quote is quoted.
QString commaText(const QStringList &list)
{
    // For example, the entries a, b c and d"e become a,"b c","d""e". An empty entry is not quoted
    // and leaves nothing between its commas.
    QStringList parts;
    parts.reserve(list.size());
    for (const QString &s : list) {
        bool quote = false;
        for (const QChar c : s) {
            if (c.unicode() <= u' ' || c == u',' || c == u'"') {
                quote = true;
                break;
            }
        }
        if (quote)
            parts << u'"' + QString(s).replace(u'"', QStringLiteral("\"\"")) + u'"';
        else
            parts << s;
    }
    return parts.join(u',');
}

QFont cjkFont(const QString &first, int pixels)
{
    // The families are tried in order, so Chinese text still finds a font where the first one is
    // not installed.
    QFont f;
    f.setFamilies({first, QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
                   QStringLiteral("Noto Serif CJK SC")});
    f.setPixelSize(pixels);
    return f;
}

} // namespace

TSelectForm::TSelectForm(QWidget *parent) : TBaseDialogForm(parent), ui(std::make_unique<Ui::TSelectForm>())
{
    ui->setupUi(this);
    setFont(cjkFont(QStringLiteral("MS Sans Serif"), 11));
    PanelMiddle = ui->PanelMiddle;
    ToolButton1 = ui->ToolButton1;
    // These tables hold the addresses of the numbered members, so the loop can store one widget
    // both there and in the indexed arrays: zd1 and m_zd[0] are the same combo.
    TqzComboBoxValue **zds[] = {&zd1, &zd2, &zd3, &zd4, &zd5, &zd6, &zd7, &zd8, &zd9, &zd10};
    TqzComboBoxValue **tjs[] = {&tj1, &tj2, &tj3, &tj4, &tj5, &tj6, &tj7, &tj8, &tj9, &tj10};
    QLineEdit **edits[] = {&Edit1, &Edit2, &Edit3, &Edit4, &Edit5, &Edit6, &Edit7, &Edit8, &Edit9, &Edit10};
    TCurrencyEdit **cEdits[] = {&cEdit1, &cEdit2, &cEdit3, &cEdit4, &cEdit5, &cEdit6, &cEdit7, &cEdit8, &cEdit9, &cEdit10};
    TqzfDateTimePicker **dEdits[] = {&dEdit1, &dEdit2, &dEdit3, &dEdit4, &dEdit5,
                                     &dEdit6, &dEdit7, &dEdit8, &dEdit9, &dEdit10};
    using Handler = void (TSelectForm::*)(QObject *);
    // The order matters: entry i must be the handler of row i + 1, since each handler passes on a
    // fixed row number.
    const Handler changes[] = {&TSelectForm::zd1Change, &TSelectForm::zd2Change, &TSelectForm::zd3Change,
                               &TSelectForm::zd4Change, &TSelectForm::zd5Change, &TSelectForm::zd6Change,
                               &TSelectForm::zd7Change, &TSelectForm::zd8Change, &TSelectForm::zd9Change,
                               &TSelectForm::zd10Change};
    const QFont comboFont = cjkFont(QStringLiteral("宋体"), 12);
    for (int i = 0; i < MaxConditions; ++i) {
        const QString n = QString::number(i + 1);
        // The widgets are found by object name, so the names in the form's layout must stay "zd1",
        // "tj1", "Edit1" and so on up to MaxConditions.
        m_zd[i] = *zds[i] = findChild<TqzComboBoxValue *>(QStringLiteral("zd") + n);
        m_tj[i] = *tjs[i] = findChild<TqzComboBoxValue *>(QStringLiteral("tj") + n);
        m_edit[i] = *edits[i] = findChild<QLineEdit *>(QStringLiteral("Edit") + n);
        m_cEdit[i] = *cEdits[i] = findChild<TCurrencyEdit *>(QStringLiteral("cEdit") + n);
        m_dEdit[i] = *dEdits[i] = findChild<TqzfDateTimePicker *>(QStringLiteral("dEdit") + n);
        Q_ASSERT(m_zd[i] && m_tj[i] && m_edit[i] && m_cEdit[i] && m_dEdit[i]);
        m_zd[i]->setFont(comboFont);
        m_tj[i]->setFont(comboFont);
        // A field chosen by the user sets the row up; fields set by code (the opener's items,
        // the restored conditions) do it themselves.
        TqzComboBoxValue *combo = m_zd[i];
        const Handler h = changes[i];
        connect(combo, &QComboBox::activated, this, [this, combo, h]() { (this->*h)(combo); });
    }
    // The middle panel takes the client area between header and footer.
    if (auto *box = qobject_cast<QBoxLayout *>(layout())) {
        for (int i = 0; i < box->count(); ++i) {
            if (box->itemAt(i)->spacerItem()) {
                // takeAt hands the spacer item over to the caller, hence the delete. The panel
                // goes in at the same index with stretch 1, and the loop ends because the layout
                // has changed.
                delete box->takeAt(i);
                box->insertWidget(i, PanelMiddle, 1);
                break;
            }
        }
    }
    // The footer of this narrower form.
    BBtnOK->move(186, BBtnOK->y());
    BBtnCancel->move(290, BBtnCancel->y());
    connect(ToolButton1, &QPushButton::clicked, this, [this]() { ToolButton1Click(ToolButton1); });
    // Beside 新增筛选项: a condition no longer wanted goes without cancelling the whole dialog.
    btnDelCondition = new QPushButton(QStringLiteral("删除条件"), ToolButton1->parentWidget());
    btnDelCondition->setObjectName(QStringLiteral("btnDelCondition"));
    btnDelCondition->setGeometry(ToolButton1->x() - 86, ToolButton1->y(), 80, ToolButton1->height());
    btnDelCondition->setToolTip(QStringLiteral("删除光标所在的条件行"));
    connect(btnDelCondition, &QPushButton::clicked, this, [this]() {
        // The row last focused goes, or the last row when none was focused yet or the remembered
        // one is no longer in use.
        RemoveCondition(m_currentRow >= 1 && m_currentRow <= ConditionCount ? m_currentRow : ConditionCount);
    });
    // rowOf gives 0 for widgets outside the rows, so moving the focus to the delete button keeps
    // the row the user was in.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (const int r = rowOf(now))
            m_currentRow = r;
    });
    // The conditions are saved before accept closes the dialog.
    connect(BBtnOK, &QPushButton::clicked, this, [this]() {
        BBtnOKClick(BBtnOK);
        accept();
    });
    // Must come after btnDelCondition is created, because FormCreate ends by enabling or disabling
    // it.
    FormCreate();
}

// Defined here, where the ui header is included, because the unique_ptr can delete only a complete
// type.
TSelectForm::~TSelectForm() = default;

// The accessors take row numbers from 1 and give null outside 1 to MaxConditions.
TqzComboBoxValue *TSelectForm::zd(int n) const { return n >= 1 && n <= MaxConditions ? m_zd[n - 1] : nullptr; }
TqzComboBoxValue *TSelectForm::tj(int n) const { return n >= 1 && n <= MaxConditions ? m_tj[n - 1] : nullptr; }
QLineEdit *TSelectForm::Edit(int n) const { return n >= 1 && n <= MaxConditions ? m_edit[n - 1] : nullptr; }
TCurrencyEdit *TSelectForm::cEdit(int n) const { return n >= 1 && n <= MaxConditions ? m_cEdit[n - 1] : nullptr; }
TqzfDateTimePicker *TSelectForm::dEdit(int n) const { return n >= 1 && n <= MaxConditions ? m_dEdit[n - 1] : nullptr; }

QString TSelectForm::RowType(int n) const
{
    // The position in the field combo is the index into FieldTypes. With no field chosen, or a
    // list shorter than the combo, the row counts as a text row.
    const TqzComboBoxValue *combo = zd(n);
    const int k = combo ? combo->ItemIndex() : -1;
    return k >= 0 && k < FieldTypes.size() ? FieldTypes.at(k) : kString;
}

QDateTime TSelectForm::PickerDate(TqzfDateTimePicker *picker)
{
    // No picker gives an invalid QDateTime. With a cleared box, the tick is set just for the read
    // and taken away again, so the user's choice stays as it was.
    if (!picker)
        return QDateTime();
    if (!picker->ShowCheckbox() || picker->Checked())
        return picker->DateTime();
    // A cleared box hides the date without forgetting it.
    picker->SetChecked(true);
    const QDateTime d = picker->DateTime();
    picker->SetChecked(false);
    return d;
}

QString TSelectForm::FloatToStr(double value)
{
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written as "0.3".
    return QString::number(value, 'g', 15);
}

void TSelectForm::FormCreate()
{
    TBaseDialogForm::FormCreate();
    PanelHead->hide();
    ConditionCount = 1;
    resize(width(), 150);
    updateDelCondition();
}

void TSelectForm::FormShow()
{
    TBaseDialogForm::FormShow();
    // Anchored right: 186 and 290 in this form's 397 width.
    BBtnOK->move(PanelFoot->width() - (397 - 186), BBtnOK->y());
    BBtnCancel->move(PanelFoot->width() - (397 - 290), BBtnCancel->y());
    restoreLastSelect();
}

void TSelectForm::SetupCondition(const QString &RowNo)
{
    // Rebuilds row RowNo for its current field: the condition list, then the one editor that fits,
    // with the others hidden. A text that is no number from 1 to MaxConditions changes nothing.
    bool ok = false;
    const int n = RowNo.toInt(&ok);
    if (!ok || n < 1 || n > MaxConditions)
        return;
    const QString type = RowType(n);
    TqzComboBoxValue *c = tj(n);
    // Clearing the list drops the condition chosen before, so callers that carry one over set it
    // after this call.
    c->Clear();
    // The blank entry takes index 0, so index 1, selected below, is "等于". The second argument is
    // what Value() is saved as and matched by on restoring, so the numbers must stay stable.
    c->AddItemValue(QString(), QStringLiteral("99"));
    c->AddItemValue(QStringLiteral("等于"), QStringLiteral("0"));
    c->AddItemValue(QStringLiteral("不等于"), QStringLiteral("1"));
    if (type == kString) {
        c->AddItemValue(QStringLiteral("开头是"), QStringLiteral("2"));
        c->AddItemValue(QStringLiteral("结尾是"), QStringLiteral("3"));
        c->AddItemValue(QStringLiteral("包含"), QStringLiteral("4"));
        c->AddItemValue(QStringLiteral("不包含"), QStringLiteral("5"));
    } else {
        c->AddItemValue(QStringLiteral("大于"), QStringLiteral("6"));
        c->AddItemValue(QStringLiteral("小于"), QStringLiteral("7"));
    }
    c->SetItemIndex(1);

    const int k = zd(n)->ItemIndex();
    const QStringList picks = k >= 0 && k < FieldPicks.size() ? FieldPicks.at(k) : QStringList();
    // isHidden tests the combo's own flag, so this also works while the dialog is not yet on
    // screen.
    if (QComboBox *p = m_picks.value(n); p && !p->isHidden()) {
        p->hide();
        Edit(n)->clear(); // the text was a choice of the field before
    }
    if (type == kString) {
        cEdit(n)->hide();
        dEdit(n)->hide();
        if (picks.isEmpty()) {
            Edit(n)->show();
            return;
        }
        // A code column: its value is one of its texts, chosen; the text editor carries it.
        QComboBox *p = pEdit(n);
        {
            // Without the blocker, clear() would send an empty text to the line editor and wipe
            // the value that indexOf looks for two lines down.
            const QSignalBlocker block(p);
            p->clear();
            p->addItems(picks);
            // A text that is not among the choices gives -1, which becomes the first choice.
            p->setCurrentIndex(qMax(0, int(picks.indexOf(Edit(n)->text()))));
        }
        // The signals were blocked, so the line editor must be given the chosen text by hand.
        Edit(n)->setText(p->currentText());
        Edit(n)->hide();
        p->show();
        return;
    }
    Edit(n)->hide();
    if (type == kNumber) {
        // Whole-number fields are entered and compared without decimals.
        const bool whole = k >= 0 && k < FieldWhole.size() && FieldWhole.at(k);
        // The display format has a positive and a negative part: -1234.5 shows as -1,234.50, and
        // in a whole-number field 7 shows as 7.
        cEdit(n)->SetDecimalPlaces(whole ? 0 : 2);
        cEdit(n)->SetDisplayFormat(whole ? QStringLiteral("0;-0") : QStringLiteral(",0.00;-,0.00"));
        cEdit(n)->show();
        dEdit(n)->hide();
        return;
    }
    cEdit(n)->hide();
    TqzfDateTimePicker *d = dEdit(n);
    d->show();
    // Each setup puts the account date back and ticks the box, so a date to be kept must be set
    // afterwards.
    d->SetDateTime(GetAccountDate());
    d->SetShowCheckbox(true);
    d->SetChecked(true);
}

QComboBox *TSelectForm::pEdit(int n)
{
    // The choice combo of a row is made on first need and then reused. It lies exactly over the
    // line editor and copies each new text into it, so readers of the value can use Edit(n) for
    // both; the shared parent widget deletes it.
    if (QComboBox *p = m_picks.value(n))
        return p;
    QLineEdit *e = Edit(n);
    auto *p = new QComboBox(e->parentWidget());
    p->setObjectName(QStringLiteral("pEdit%1").arg(n));
    p->setGeometry(e->geometry());
    connect(p, &QComboBox::currentTextChanged, e, &QLineEdit::setText);
    m_picks.insert(n, p);
    return p;
}

// The handlers differ only in the row number; the sender is ignored.
void TSelectForm::zd1Change(QObject *) { SetupCondition(QStringLiteral("1")); }
void TSelectForm::zd2Change(QObject *) { SetupCondition(QStringLiteral("2")); }
void TSelectForm::zd3Change(QObject *) { SetupCondition(QStringLiteral("3")); }
void TSelectForm::zd4Change(QObject *) { SetupCondition(QStringLiteral("4")); }
void TSelectForm::zd5Change(QObject *) { SetupCondition(QStringLiteral("5")); }
void TSelectForm::zd6Change(QObject *) { SetupCondition(QStringLiteral("6")); }
void TSelectForm::zd7Change(QObject *) { SetupCondition(QStringLiteral("7")); }
void TSelectForm::zd8Change(QObject *) { SetupCondition(QStringLiteral("8")); }
void TSelectForm::zd9Change(QObject *) { SetupCondition(QStringLiteral("9")); }
void TSelectForm::zd10Change(QObject *) { SetupCondition(QStringLiteral("10")); }

void TSelectForm::growByRow()
{
    // A fixed size shows as equal minimum and maximum heights, and resize could not get past it,
    // so the fixed height itself is changed. Moving up by half a row keeps the dialog's middle in
    // place.
    const int h = height() + RowHeight;
    // Once shown the dialog has a fixed size.
    if (minimumHeight() == maximumHeight())
        setFixedHeight(h);
    else
        resize(width(), h);
    move(x(), y() - RowHeight / 2);
}

void TSelectForm::shrinkByRow()
{
    // The exact reverse of growByRow, so adding a row and removing it leaves the height unchanged.
    const int h = height() - RowHeight;
    if (minimumHeight() == maximumHeight())
        setFixedHeight(h);
    else
        resize(width(), h);
    move(x(), y() + RowHeight / 2);
}

int TSelectForm::rowOf(const QWidget *w) const
{
    if (!w)
        return 0;
    for (int n = 1; n <= MaxConditions; ++n) {
        const QWidget *parts[] = {zd(n), tj(n), Edit(n), cEdit(n), dEdit(n), m_picks.value(n)};
        // A compound editor may give the focus to a widget inside it, so descendants count as part
        // of the row too.
        for (const QWidget *p : parts)
            if (p && (p == w || p->isAncestorOf(w)))
                return n;
    }
    return 0;
}

void TSelectForm::updateDelCondition()
{
    // One row has to remain, which RemoveCondition enforces as well.
    btnDelCondition->setEnabled(ConditionCount > 1);
}

void TSelectForm::RemoveCondition(int n)
{
    // Rows are not destroyed: the contents move up and the last row is hidden. Removing row 2 of 4
    // copies 3 into 2 and 4 into 3, then hides 4. Going upwards in number reads each row before it
    // is overwritten.
    if (n < 1 || n > ConditionCount || ConditionCount <= 1)
        return;
    // Each row below takes the place of the one above it: field, condition and value.
    for (int to = n; to < ConditionCount; ++to) {
        const int from = to + 1;
        zd(to)->SetItemIndex(zd(from)->ItemIndex());
        // Has to stand between the field and the rest: it needs the new field, and it resets the
        // condition and the editors that are filled next.
        SetupCondition(QString::number(to));
        tj(to)->SetItemIndex(tj(from)->ItemIndex());
        // isVisibleTo(this) asks whether the widget would show if the dialog did, so the answer
        // holds even while the dialog itself is hidden. The target's choice combo has the same
        // entries, because SetupCondition just filled it for the same field.
        if (QComboBox *p = m_picks.value(from); p && p->isVisibleTo(this))
            pEdit(to)->setCurrentIndex(p->currentIndex());
        else
            Edit(to)->setText(Edit(from)->text());
        cEdit(to)->SetValue(cEdit(from)->Value());
        if (dEdit(from)->isVisibleTo(this)) {
            // PickerDate also reads the date behind a cleared box; the tick is copied last so that
            // the target ends in the same state.
            dEdit(to)->SetDateTime(PickerDate(dEdit(from)));
            dEdit(to)->SetChecked(dEdit(from)->Checked());
        }
    }
    // The last row goes as an added row comes: hidden, on the first field, empty.
    const int last = ConditionCount;
    for (QWidget *w : std::initializer_list<QWidget *>{zd(last), tj(last), Edit(last), cEdit(last), dEdit(last)})
        w->hide();
    if (QComboBox *p = m_picks.value(last))
        p->hide();
    zd(last)->SetItemIndex(0);
    Edit(last)->clear();
    cEdit(last)->SetValue(0.0);
    --ConditionCount;
    shrinkByRow();
    // Below the maximum again, so the add button, disabled at the last row, can be used.
    ToolButton1->setEnabled(true);
    // The focus goes to the row that moved up into the gap, or to the new last row when the last
    // one was removed.
    m_currentRow = qMin(n, ConditionCount);
    zd(m_currentRow)->setFocus(Qt::OtherFocusReason);
    updateDelCondition();
}

void TSelectForm::ToolButton1Click(QObject *)
{
    if (ConditionCount >= MaxConditions)
        return;
    const int n = ++ConditionCount;
    zd(n)->show();
    tj(n)->show();
    // The line editor is shown first and SetupCondition hides it again when the field needs
    // another editor.
    Edit(n)->show();
    SetupCondition(QString::number(n));
    growByRow();
    if (ConditionCount == MaxConditions)
        ToolButton1->setEnabled(false);
    updateDelCondition();
}

void TSelectForm::restoreLastSelect()
{
    const QString fileName = IniFilename();
    if (fileName.isEmpty() || !QFileInfo::exists(fileName))
        return;
    TqzIniFile ini(fileName);
    const int count = ini.ReadInteger(kSection, QStringLiteral("iCount"), 0);
    const QStringList offered = zd1->Values();
    // The commas at both ends let the first and last names match whole as well: "ab" is not found
    // in ",abc,d,".
    const QString known = u',' + commaText(offered) + u',';
    if (count <= 0)
        return;
    int next = 1;
    // k counts the stored rows and next the rows on screen. If the second of three stored fields
    // is unknown, the third is read with key 3 and lands in row 2.
    for (int k = 1; k <= count; ++k) {
        const QString key = QString::number(k);
        const QString name = ini.ReadString(kSection, QStringLiteral("FieldName") + key, QString());
        // A field the list no longer offers is skipped; the following rows move up. A text that
        // spans several entries of the list ("a,b") names no field either.
        if (name.isEmpty() || !known.contains(u',' + name + u',') || !offered.contains(name))
            continue;
        if (next > MaxConditions)
            break;
        // Set only for a row that is really restored; if none is, the count stays as it was.
        ConditionCount = next++;
        const int n = ConditionCount;
        zd(n)->show();
        tj(n)->show();
        Edit(n)->show();
        // Field, setup, condition and value must follow in this order, because SetupCondition
        // resets the last two.
        zd(n)->SetValue(name);
        SetupCondition(QString::number(n));
        tj(n)->SetValue(ini.ReadString(kSection, QStringLiteral("FieldTJ") + key, QStringLiteral("0")));
        const QString value = ini.ReadString(kSection, QStringLiteral("FieldValue") + key, QString());
        if (QComboBox *p = m_picks.value(n); p && p->isVisibleTo(this)) {
            // A stored text no longer offered falls back to the first choice. When the index does
            // not change no signal comes, but SetupCondition has already put that text in the line
            // editor.
            p->setCurrentIndex(qMax(0, p->findText(value)));
        } else if (Edit(n)->isVisibleTo(this)) {
            Edit(n)->setText(value);
        } else if (cEdit(n)->isVisibleTo(this)) {
            bool ok = false;
            // ok stays false for a text that is not numeric, and the editor then gets 0.
            const double v = isNumeric(value) ? value.trimmed().toDouble(&ok) : 0.0;
            cEdit(n)->SetValue(ok ? v : 0.0);
        } else if (dEdit(n)->isVisibleTo(this)) {
            // An unreadable date leaves the account date that SetupCondition put there.
            const QDateTime keep = dEdit(n)->DateTime();
            const QDateTime d = qzStrToDateTime(value, keep);
            dEdit(n)->SetDateTime(d.isValid() ? d : keep);
        }
        growByRow();
    }
    if (ConditionCount == MaxConditions)
        ToolButton1->setEnabled(false);
    updateDelCondition();
}

void TSelectForm::BBtnOKClick(QObject *)
{
    const QString fileName = IniFilename();
    // The host's ini file is not created here.
    if (fileName.isEmpty() || !QFileInfo::exists(fileName))
        return;
    TqzIniFile ini(fileName);
    // Keys of rows beyond the count may remain from an earlier, longer save; restoreLastSelect
    // reads no further than iCount.
    ini.WriteInteger(kSection, QStringLiteral("iCount"), ConditionCount);
    for (int k = 1; k <= ConditionCount && k <= MaxConditions; ++k) {
        const QString key = QString::number(k);
        ini.WriteString(kSection, QStringLiteral("FieldName") + key, zd(k)->Value());
        ini.WriteString(kSection, QStringLiteral("FieldTJ") + key, tj(k)->Value());
        const QString valueKey = QStringLiteral("FieldValue") + key;
        // A code column's chosen text is carried by the hidden text editor.
        const QComboBox *pick = m_picks.value(k);
        // The visible editor decides how the value is written, and restoreLastSelect picks its
        // reader by the same visibility, so the two chains must be changed together.
        if (Edit(k)->isVisibleTo(this) || (pick && pick->isVisibleTo(this)))
            ini.WriteString(kSection, valueKey, Edit(k)->text());
        else if (cEdit(k)->isVisibleTo(this))
            ini.WriteString(kSection, valueKey, FloatToStr(cEdit(k)->Value()));
        else if (dEdit(k)->isVisibleTo(this))
            ini.WriteString(kSection, valueKey, qzDateToStr(PickerDate(dEdit(k))));
    }
    ini.UpdateFile();
}
