// SPDX-License-Identifier: MIT
#include "Base_DlgForm.h"

#include "ui_Base_DlgForm.h"

#include "TCurrencyEdit.h"
#include "TDateTimePicker.h"
#include "Variants.h"
#include "qzComboBoxValueEn.h"
#include "qzPubUtils.h"
#include "qzcalendar.h"
#include "qzctrls.h"
#include "qzdateutils.h"
#include "qzobjutils.h"
#include "qzrecorddata.h"
#include "qzmsgbox.h"
#include "qzcolors.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <cmath>
#include <optional>

// Stands outside the namespaces because Q_INIT_RESOURCE declares a function and cannot be used
// within one. Without the call, resources linked in from a static library may not be registered.
static void initModuleResources()
{
    Q_INIT_RESOURCE(qzTAJZSZ);
}

namespace {

// Finds declared properties only. One added at run time with setProperty, such as TabOrder in
// SortTabOrder, does not count.
bool hasProperty(const QObject *o, const char *name)
{
    return o->metaObject()->indexOfProperty(name) >= 0;
}

// Qt's own widgets whose background is an input area.
bool isQtInputWidget(const QWidget *w)
{
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w)
        || qobject_cast<const QTextEdit *>(w) || qobject_cast<const QPlainTextEdit *>(w)
        || qobject_cast<const QComboBox *>(w);
}

// The capitalised name is looked for first in this helper and the two below, so a control
// declaring both is read and written through the same one.
bool hasReadOnly(const QObject *o) { return hasProperty(o, "ReadOnly") || hasProperty(o, "readOnly"); }

bool readOnlyOf(const QObject *o)
{
    if (hasProperty(o, "ReadOnly"))
        return o->property("ReadOnly").toBool();
    // Without either property the variant is invalid and reads as false.
    return o->property("readOnly").toBool();
}

void setReadOnlyOf(QObject *o, bool ro)
{
    // setProperty on an undeclared name would quietly add a dynamic property, so the name is
    // checked first.
    if (hasProperty(o, "ReadOnly"))
        o->setProperty("ReadOnly", ro);
    else if (hasProperty(o, "readOnly"))
        o->setProperty("readOnly", ro);
}

bool hasColor(const QWidget *w) { return hasProperty(w, "Color") || isQtInputWidget(w); }

void setColorOf(QWidget *w, const QColor &c)
{
    if (hasProperty(w, "Color")) {
        w->setProperty("Color", c);
        return;
    }
    QPalette p = w->palette();
    p.setColor(QPalette::Base, c);
    w->setPalette(p);
}

// Sets three roles because Qt draws the text of edits with Text, of labels with WindowText and of
// buttons with ButtonText.
void setFontColor(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

bool hasFont(const QWidget *w)
{
    // QWidget itself declares a font property, so the answer is false only for a widget that
    // declares Font, or font again, with another type.
    const char *name = hasProperty(w, "Font") ? "Font" : "font";
    return w->property(name).metaType().id() == QMetaType::QFont;
}

// Containers whose children are controls of the form (not a control's own parts).
bool isContainer(const QWidget *w)
{
    const QMetaObject *mo = w->metaObject();
    // Plain QWidget and QFrame are matched by identity of the meta object. A cast would accept
    // each composite control derived from them, and readOnlyWalk would then enter its inner parts.
    return mo == &QWidget::staticMetaObject || mo == &QFrame::staticMetaObject
        || qobject_cast<const QGroupBox *>(w) || qobject_cast<const QTabWidget *>(w)
        || qobject_cast<const QStackedWidget *>(w) || qobject_cast<const QSplitter *>(w)
        || w->inherits("TPanel");
}

bool sameValue(double a, double b)
{
    // The tolerance follows the smaller magnitude but does not fall below 1e-15. At 1000 it is
    // 1e-12, which covers several rounding steps of a double; 0.1 + 0.2 against 0.3 differs by
    // about 6e-17 and counts as equal.
    const double eps = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-15, 1e-15);
    return std::fabs(a - b) <= eps;
}

QString textOf(const QVariant &v) { return VarToStr(v); }

// The value of a control that holds a text: a drop-down's code or an edit's text. None for the
// other kinds; a number edit is a line edit too, so the callers take it first.
std::optional<QString> textValue(const QObject *o)
{
    if (auto *c = qobject_cast<const TqzComboBoxValue *>(o))
        return c->Value();
    if (auto *c = qobject_cast<const TqzComboBoxValueEn *>(o))
        return c->Value();
    if (auto *c = qobject_cast<const TqzCustomComboBox *>(o))
        return c->CodeText();
    if (auto *c = qobject_cast<const QLineEdit *>(o))
        return c->text();
    if (auto *c = qobject_cast<const QTextEdit *>(o))
        return c->toPlainText();
    if (auto *c = qobject_cast<const QPlainTextEdit *>(o))
        return c->toPlainText();
    // No value is not the same as an empty text: CheckRequired reports an empty text as missing
    // but goes on to other tests when there is none.
    return std::nullopt;
}

// Sets what textValue reads; false for a control of another kind.
bool setTextValue(QObject *o, const QString &text)
{
    if (auto *c = qobject_cast<TqzComboBoxValue *>(o))
        c->SetValue(text);
    else if (auto *c = qobject_cast<TqzComboBoxValueEn *>(o))
        c->SetValue(text);
    else if (auto *c = qobject_cast<TqzCustomComboBox *>(o))
        c->SetCodeText(text);
    else if (auto *c = qobject_cast<QLineEdit *>(o))
        c->setText(text);
    else if (auto *c = qobject_cast<QTextEdit *>(o))
        c->setPlainText(text);
    else if (auto *c = qobject_cast<QPlainTextEdit *>(o))
        c->setPlainText(text);
    else
        return false;
    return true;
}

// The windowed controls of parallel lists of controls and field names, each with its field's
// name; pairs beyond the shorter list are ignored.
template <class F>
void forEachBoundControl(const QList<QObject *> &controls, const QStringList &fieldNames, F &&f)
{
    const qsizetype n = std::min(controls.size(), fieldNames.size());
    for (qsizetype i = 0; i < n; ++i) {
        // A skipped control still uses up its field name, so later pairs stay aligned. A null
        // entry fails this test as well, which lets the callbacks cast to QWidget without a check.
        if (TBaseDialogForm::IsWindowedControl(controls.at(i)))
            f(controls.at(i), fieldNames.at(i));
    }
}

// Whether the control can take the focus: visible and enabled up to its window.
bool canFocus(const QWidget *w)
{
    // Asking relative to the window gives an answer even before the dialog is shown. isEnabledTo
    // leaves out the window itself, so its own state is asked separately.
    const QWidget *win = w->window();
    return w->isVisibleTo(win) && w->isEnabledTo(win) && win->isEnabled();
}

} // namespace

TImage::TImage(QWidget *parent) : QLabel(parent) {}

bool TImage::HasPicture() const { return !pixmap().isNull(); }

TBevel::TBevel(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::HLine);
    setFrameShadow(QFrame::Sunken);
    setFixedHeight(1);
}

// Orders by top edge and then by left edge: a control at x 200, y 10 comes before one at x 5, y
// 11. Positions count from the parent, so the result has meaning for siblings only. A null
// argument or the same control gives 0.
int CompareControlPos(QWidget *A, QWidget *B)
{
    if (!A || !B || A == B)
        return 0;
    const int d = A->y() - B->y();
    return d != 0 ? d : A->x() - B->x();
}

TBaseDialogForm::TBaseDialogForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::WindowSystemMenuHint)
    , ui(new Ui::TBaseDialogForm)
{
    // Registered before setupUi, so that the form code and FormCreate can both load pictures from
    // the resources.
    initModuleResources();
    ui->setupUi(this);
    PanelHead = ui->PanelHead;
    LabelDesc = ui->LabelDesc;
    lblSubTitleBottomLine = ui->lblSubTitleBottomLine;
    LabelTitle = ui->LabelTitle;
    ImageTool = ui->ImageTool;
    imgbg = ui->imgbg;
    Bevel1 = ui->Bevel1;
    Bevel2 = ui->Bevel2;
    PanelFoot = ui->PanelFoot;
    BBtnOK = ui->BBtnOK;
    BBtnCancel = ui->BBtnCancel;

    QFont f;
    f.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                   QStringLiteral("Noto Sans CJK SC")});
    f.setPixelSize(12);
    setFont(f);
    QFont bold = f;
    bold.setBold(true);
    LabelTitle->setFont(bold);
    // The header's grey rule (clMedGray).
    QPalette rule = lblSubTitleBottomLine->palette();
    rule.setColor(QPalette::Window, QColor(160, 160, 164));
    lblSubTitleBottomLine->setPalette(rule);
    LabelDesc->setAttribute(Qt::WA_TranslucentBackground);
    LabelDesc->adjustSize();
    imgbg->lower();
    BBtnOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BBtnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    connect(BBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The footer's buttons keep their distance to the right edge of the designed width.
    m_footWidth = width();
    // The filter goes in after the footer's reference width is recorded, so the first resize it
    // sees already has a width to compare with.
    PanelHead->installEventFilter(this);
    PanelFoot->installEventFilter(this);
}

TBaseDialogForm::~TBaseDialogForm() { delete ui; }

void TBaseDialogForm::FormCreate()
{
    m_created = true;
    // A picture a form has set already is kept; the default goes only into an empty image.
    if (!ImageTool->HasPicture()) {
        ImageTool->setGeometry(10, 3, 32, 40);
        ImageTool->SetPicture(QPixmap(QStringLiteral(":/MAP_TOOLS")));
        ImageTool->SetStretch(true);
        ImageTool->SetTransparent(true);
    }
    // Sorted by the positions at this moment. Controls added or moved later need another call.
    SortTabOrder();
    SkinDialog(this, 0);
}

void TBaseDialogForm::FormShow()
{
    LabelTitle->hide();
    ImageTool->hide();
    Bevel1->hide();
    Bevel2->hide();
    // Activating the layout settles the panel sizes at once, so a derived FormShow can rely on
    // PanelFoot's width right after calling this one.
    if (layout())
        layout()->activate();
}

void TBaseDialogForm::showEvent(QShowEvent *event)
{
    // The qualified call runs the base version only. A derived form that overrides FormCreate has
    // to call it itself, as TSelectForm does at the end of its constructor.
    if (!m_created)
        TBaseDialogForm::FormCreate();
    // Has to come before the size is fixed below, because a derived FormShow may still grow the
    // form.
    FormShow();
    QDialog::showEvent(event);
    // A dialog border: the size is the form's.
    setFixedSize(size());
}

bool TBaseDialogForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == PanelHead) {
            lblSubTitleBottomLine->setGeometry(0, PanelHead->height() - 1, PanelHead->width(), 1);
        } else if (watched == PanelFoot) {
            // Anchored top and right: the buttons keep their distance to the right edge.
            const int w = static_cast<QResizeEvent *>(event)->size().width();
            // When the footer goes from 400 to 420, both buttons move right by 20. A negative
            // m_footWidth means there is no width to compare with, and the new one is only
            // recorded.
            if (m_footWidth >= 0 && w != m_footWidth) {
                for (QPushButton *b : {BBtnOK, BBtnCancel})
                    b->move(b->x() + w - m_footWidth, b->y());
            }
            m_footWidth = w;
        }
        return false;
    }
    // Key presses of the inner controls arrive here once RouteKeyPresses has run. Its search also
    // finds widgets of child dialogs, hence the test for this window.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == this) {
        auto *ke = static_cast<QKeyEvent *>(event);
        if (!ke->text().isEmpty()) {
            // FormKeyPress gets the character by reference and swallows the key by setting it to
            // the null character; returning true then keeps the event from the control. Keys
            // without a text, such as the arrows, do not get this far.
            QChar key = ke->text().at(0);
            FormKeyPress(watched, key);
            if (key.isNull())
                return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TBaseDialogForm::RouteKeyPresses()
{
    // Covers the widgets that exist at the time of the call, so it belongs after they are created.
    // Calling it again does not double the filter, since Qt keeps one entry per filter object.
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
}

void TBaseDialogForm::FormKeyPress(QObject *Sender, QChar &Key)
{
    Q_UNUSED(Sender);
    QWidget *active = QApplication::focusWidget();
    // A focus in another window counts as none, so the character filter below leaves that window's
    // edits alone.
    if (active && active->window() != this)
        active = nullptr;
    if (Key == QChar(13)) {
        if (isModal() || windowFlags().testFlag(Qt::Dialog)) {
            // An editable multi-line field keeps Return as a line break. Elsewhere Return moves
            // the focus on as Tab does and is swallowed, so it does not press the dialog's default
            // button.
            const bool wantsReturns = (qobject_cast<QTextEdit *>(active) && !qobject_cast<QTextEdit *>(active)->isReadOnly())
                || (qobject_cast<QPlainTextEdit *>(active) && !qobject_cast<QPlainTextEdit *>(active)->isReadOnly());
            if (wantsReturns)
                return;
            Key = QChar();
            focusNextChild();
        }
        return;
    }
    static const QString refused = QStringLiteral("\"&'<>");
    if (refused.contains(Key) && active) {
        // Plain edits only: a combo box's or a spin box's edit part is not one.
        auto *le = qobject_cast<QLineEdit *>(active);
        const QWidget *p = le ? le->parentWidget() : nullptr;
        if (le && !(p && (qobject_cast<const QComboBox *>(p) || qobject_cast<const QAbstractSpinBox *>(p))))
            Key = QChar();
    }
}

// False for null and for labels, bevels and tool buttons; TImage is covered because it derives
// from QLabel. After a true answer the object may be cast to QWidget, and several callers rely on
// that.
bool TBaseDialogForm::IsWindowedControl(const QObject *Control)
{
    const auto *w = qobject_cast<const QWidget *>(Control);
    if (!w)
        return false;
    return !qobject_cast<const QLabel *>(w) && !qobject_cast<const TBevel *>(w) && !qobject_cast<const QToolButton *>(w);
}

// Gives -1 for null and for a control that has not been numbered.
int TBaseDialogForm::TabOrderOf(const QWidget *Control)
{
    const QVariant v = Control ? Control->property("TabOrder") : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

void TBaseDialogForm::SortTabOrder()
{
    // Header and footer take their places first (the form may not have been shown yet).
    if (layout())
        layout()->activate();
    // Only direct children are numbered; a panel takes one place and the controls inside it get no
    // number here.
    QList<QWidget *> list;
    for (QWidget *w : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!w->isWindow() && IsWindowedControl(w))
            list << w;
    if (list.size() >= 2)
        doListSort(list, CompareControlPos);
    for (int i = 0; i < list.size(); ++i) {
        // The number is kept as a dynamic property for TabOrderOf. setTabOrder links a control to
        // the one before it, so the chain has to be built from first to last.
        list.at(i)->setProperty("TabOrder", i);
        if (i > 0)
            QWidget::setTabOrder(list.at(i - 1), list.at(i));
    }
}

void TBaseDialogForm::SetControlReadOnly(QWidget *Control, bool ReadOnly)
{
    if (!Control)
        return;
    if (IsWindowedControl(Control)) {
        // Tab stop: read-only fields are skipped by Tab but can still be clicked (to copy).
        for (QWidget *w : {Control, Control->focusProxy()}) {
            // A control without a focus proxy gives null as the second entry.
            if (!w)
                continue;
            // Only the Tab bit changes: StrongFocus loses it and still accepts clicks. On the way
            // back, a control with NoFocus stays that way instead of becoming a tab stop.
            const Qt::FocusPolicy p = w->focusPolicy();
            if (ReadOnly)
                w->setFocusPolicy(Qt::FocusPolicy(p & ~Qt::TabFocus));
            else if (p != Qt::NoFocus)
                w->setFocusPolicy(Qt::FocusPolicy(p | Qt::TabFocus));
        }
    }
    setReadOnlyOf(Control, ReadOnly);
    // Containers keep their colour, otherwise the whole background of a panel would change along
    // with its fields.
    if (!isContainer(Control) && hasColor(Control))
        setColorOf(Control, ReadOnly ? ReadOnlyColor() : TColorToQColor(clWindow));
    // Qt's buttons have no read-only state, so they are disabled instead.
    if (qobject_cast<QToolButton *>(Control) || qobject_cast<QPushButton *>(Control))
        Control->setEnabled(!ReadOnly);
}

void TBaseDialogForm::SetControlsReadOnly(const QList<QObject *> &Controls, bool ReadOnly)
{
    for (QObject *o : Controls)
        if (auto *w = qobject_cast<QWidget *>(o))
            SetControlReadOnly(w, ReadOnly);
}

void TBaseDialogForm::readOnlyWalk(QWidget *parent)
{
    for (QObject *o : parent->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (!w || w->isWindow() || !IsWindowedControl(w))
            continue;
        // A group box is entered below without being switched itself. Header and footer are the
        // reverse: switched but not entered, so the buttons inside the footer keep working.
        if (!qobject_cast<QGroupBox *>(w))
            SetControlReadOnly(w, true);
        if (w != PanelHead && w != PanelFoot && isContainer(w))
            readOnlyWalk(w);
    }
}

void TBaseDialogForm::SetAllReadOnly() { readOnlyWalk(this); }

// Looks only at sibling labels, whose coordinates share the control's parent, and takes the
// nearest left edge among those level with the control. For a control at x 100, y 40, labels at x
// 10 and x 60 with y 43 both qualify and x 60 wins. Pictures are labels too and are left out;
// without a match the result is null.
QLabel *TBaseDialogForm::CaptionLabel(QWidget *Control)
{
    if (!Control || !Control->parentWidget())
        return nullptr;
    const int top = Control->y(), bottom = Control->y() + Control->height();
    QLabel *best = nullptr;
    for (QObject *o : Control->parentWidget()->children()) {
        auto *l = qobject_cast<QLabel *>(o);
        if (!l || qobject_cast<TImage *>(l) || l == Control)
            continue;
        if (l->x() < Control->x() && l->y() + l->height() >= top && l->y() < bottom) {
            if (!best || l->x() > best->x())
                best = l;
        }
    }
    return best;
}

bool TBaseDialogForm::CheckRequired(const QList<QObject *> &Controls)
{
    for (QObject *o : Controls) {
        if (!IsWindowedControl(o))
            continue;
        auto *w = static_cast<QWidget *>(o);
        // A control the user cannot fill, being hidden, disabled or read-only, is not demanded.
        if (!canFocus(w) || (hasReadOnly(w) && readOnlyOf(w)))
            continue;
        // Empty depends on the kind: 0 for a number, no text for a text control, a cleared box for
        // TDateTimePicker, an invalid value for TqzfDateTimePicker. A TDateTimePicker without a
        // box, and a control of another kind, always pass.
        bool empty = false;
        if (auto *c = qobject_cast<TCurrencyEdit *>(w))
            empty = c->Value() == 0;
        else if (const std::optional<QString> text = textValue(w))
            empty = text->isEmpty();
        else if (auto *c = qobject_cast<TDateTimePicker *>(w))
            empty = c->ShowCheckbox() && !c->Checked();
        else if (auto *c = qobject_cast<TqzfDateTimePicker *>(w))
            empty = !c->Value().isValid();
        if (!empty)
            continue;
        // Focus moves before the message, so the missing field is already the current one when the
        // message closes.
        w->setFocus(Qt::OtherFocusReason);
        // The tooltip names the field when no label stands beside it.
        QString text = w->toolTip();
        if (QLabel *l = CaptionLabel(w))
            text = l->text();
        text = text.trimmed();
        // The full-width star is taken out of the name, so "＊Name" is shown as "Name".
        text.remove(QStringLiteral("＊"));
        qzMsgBox(QStringLiteral("请输入『") + text + QStringLiteral("』"), QStringLiteral("提示"), 48);
        return false;
    }
    return true;
}

QVariant TBaseDialogForm::fieldValue(const RecordsetPtr &rs, const QString &name)
{
    // A missing field is reported and then read as Null, so the callers carry on with the
    // remaining controls.
    if (!rs || rs->fieldIndex(name) < 0) {
        qzMsgBox(QStringLiteral("未找到字段『") + name + QStringLiteral("』"), QStringLiteral("错误"), 16);
        return QVariant();
    }
    return TADORecordData::GetFieldValue(rs, name);
}

void TBaseDialogForm::LoadControls(const RecordsetPtr &Recordset, const QList<QObject *> &Controls,
                                   const QStringList &FieldNames)
{
    forEachBoundControl(Controls, FieldNames, [&](QObject *o, const QString &field) {
        const QVariant v = fieldValue(Recordset, field);
        if (auto *c = qobject_cast<TCurrencyEdit *>(o)) {
            // VariantToFloat does not parse texts, so a field holding the text "12" loads as 0
            // here.
            c->SetValue(VariantToFloat(v));
        } else if (auto *c = qobject_cast<TDateTimePicker *>(o)) {
            // Null leaves the picker's date untouched and clears its box if it has one. The
            // one-quote format goes with Null and the empty format with a date, the same pair
            // DatePickerChange sets when the box changes.
            const bool null = VarIsNull(v);
            if (!null)
                c->SetDateTime(qzVarToDateTime(v));
            if (c->ShowCheckbox())
                c->SetChecked(!null);
            c->SetFormat(null ? QStringLiteral("'") : QString());
            // The check keeps a second load from connecting the handler again.
            if (!c->HasOnChangeHandler())
                connect(c, &TDateTimePicker::OnChange, this, [this, c] { DatePickerChange(c); });
        } else if (auto *c = qobject_cast<TqzfCommonCalendar *>(o)) {
            c->SetValue(v);
        } else {
            setTextValue(o, textOf(v));
        }
    });
}

void TBaseDialogForm::DatePickerChange(QObject *Sender)
{
    if (auto *c = qobject_cast<TDateTimePicker *>(Sender))
        c->SetFormat(c->Checked() ? QString() : QStringLiteral("'"));
}

void TBaseDialogForm::MarkChangedControls(const RecordsetPtr &Recordset, const QList<QObject *> &Controls,
                                          const QStringList &FieldNames)
{
    forEachBoundControl(Controls, FieldNames, [&](QObject *o, const QString &field) {
        const QVariant v = fieldValue(Recordset, field);
        // Starts as true, so a control of a kind not handled below is left unmarked.
        bool same = true;
        if (auto *c = qobject_cast<TCurrencyEdit *>(o)) {
            same = sameValue(VariantToFloat(v), c->Value());
        } else if (auto *c = qobject_cast<TDateTimePicker *>(o)) {
            // For a Null field only a ticked box counts as a change; a picker without a box, or
            // with a cleared one, is the same.
            if (!VarIsNull(v))
                same = qzVarToDateTime(v) == c->DateTime();
            else
                same = !(c->ShowCheckbox() && c->Checked());
        } else if (auto *c = qobject_cast<TqzfDateTimePicker *>(o)) {
            // The field is turned into text by the picker's kind before comparing, so a date
            // picker is not marked over a time of day in the field. An invalid date leaves
            // expected Null, which equals only a Null value.
            const QDateTime w = qzVarToDateTime(v);
            QVariant expected;
            if (w.isValid())
                expected = c->Kind() == TqzfCommonCalendar::dtkTime ? qzTimeToStr(w) : qzDateToStr(w);
            same = VarCompareValue(expected, c->Value()) == 0;
        } else if (auto *c = qobject_cast<TqzfMonthCalendar *>(o)) {
            // Without a valid date in the field, the calendar's own value is taken as expected, so
            // it compares equal and stays unmarked.
            const QDateTime w = qzVarToDateTime(v);
            const QVariant expected = w.isValid() ? QVariant(w) : c->Value();
            same = VarCompareValue(expected, c->Value()) == 0;
        } else if (const std::optional<QString> text = textValue(o)) {
            // textOf is also what LoadControls writes into text controls, so both sides have the
            // same number and date format.
            same = *text == textOf(v);
        }
        if (same)
            return;
        auto *w = static_cast<QWidget *>(o);
        if (hasFont(w))
            setFontColor(w, MarkColor());
        if (QLabel *l = CaptionLabel(w))
            setFontColor(l, MarkColor());
    });
}
