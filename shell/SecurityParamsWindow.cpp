// SPDX-License-Identifier: MIT
#include "SecurityParamsWindow.h"

#include "QzAdmin.h"
#include "TADODataSet.h"
#include "TDBGridEh.h"
#include "Variants.h"
#include "qzmsgbox.h"

#include <QInputDialog>
#include <QPushButton>

#include <algorithm>

namespace {

using namespace qz::admin;

const QString kCaption = QStringLiteral("安全参数");

} // namespace

// A parameter with choices takes one of them exactly, case included; any other takes a whole
// number within its bounds. Blanks around the value are dropped first. With minimum 1 and maximum
// 30, " 07 " passes as 7, while "31", "-5" and an empty text each return the message.
QString SecurityParamsWindow::valueProblem(const Param &param, const QString &value)
{
    const QString v = value.trimmed();
    bool ok = false;
    if (param.choices.isEmpty()) {
        // Digits only, few enough to be a number, within the bounds: the server's own check.
        ok = !v.isEmpty() && v.size() <= 9 &&
             std::all_of(v.begin(), v.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        // Nine digits make at most 999999999, which fits an int, so toInt cannot overflow here. A
        // text that failed above gives n = 0, and the ok in the next line keeps that 0 from
        // passing where minimum is 0.
        const int n = ok ? v.toInt() : 0;
        ok = ok && n >= param.minimum && n <= param.maximum;
    } else {
        ok = param.choices.contains(v);
    }
    return ok ? QString() : QStringLiteral("%1 只能是%2").arg(param.name, param.rule);
}

QString SecurityParamsWindow::allowedText(const Param &param)
{
    return param.choices.isEmpty() ? QStringLiteral("%1～%2").arg(param.minimum).arg(param.maximum)
                                   : param.choices.join(QStringLiteral("、"));
}

// The button is made before refresh(), which enables or disables it. The columns are added between
// BeginUpdate and EndUpdate, and the first read comes last, when columns and callbacks are in
// place.
SecurityParamsWindow::SecurityParamsWindow(QWidget *parent)
    : AdminListWindow(QStringLiteral("frmSecurityParams"), kCaption, parent)
{
    m_btnEdit = addButton(QStringLiteral("btnEdit"), QStringLiteral("修改"));
    connect(m_btnEdit, &QPushButton::clicked, this, &SecurityParamsWindow::askValue);
    grid()->OnDblClick = [this](QObject *) { askValue(); };

    TDBGridEh *g = grid();
    g->BeginUpdate();
    addColumn(QStringLiteral("VC_NAME"), QStringLiteral("参数"), 215);
    addColumn(QStringLiteral("VC_MEANING"), QStringLiteral("含义"), 290);
    // Only the displayed text changes: an empty value with the default 30 shows as "30（默认）", while
    // the row's field stays empty.
    addColumn(QStringLiteral("VC_VALUE"), QStringLiteral("当前值"), 92, Qt::AlignCenter)->OnGetCellParams =
        [](TColumnEh *c, bool, TColCellParamsEh &p) {
            // Not set: the default holds, and the list says so.
            if (VarToStr(c->FieldValueAt(p.Row)).isEmpty())
                p.Text = VarToStr(c->Grid()->FieldValueAt(p.Row, QStringLiteral("VC_DEFAULT"))) +
                         QStringLiteral("（默认）");
        };
    addColumn(QStringLiteral("VC_DEFAULT"), QStringLiteral("默认值"), 60, Qt::AlignCenter);
    // The text is worked out from m_params by the row's name, so the bounds shown are the ones
    // valueProblem checks. A name that is not in m_params leaves the cell's text alone.
    addColumn(QStringLiteral("_ALLOWED"), QStringLiteral("允许值"), 90, Qt::AlignCenter)->OnGetCellParams =
        [this](TColumnEh *c, bool, TColCellParamsEh &p) {
            if (const Param *param =
                    paramOf(VarToStr(c->Grid()->FieldValueAt(p.Row, QStringLiteral("VC_NAME")))))
                p.Text = allowedText(*param);
        };
    addColumn(QStringLiteral("_PENDING"), QStringLiteral("待复核"), 80, Qt::AlignCenter)->OnGetCellParams =
        [this](TColumnEh *c, bool, TColCellParamsEh &p) {
            p.Text = pendingValue(VarToStr(c->Grid()->FieldValueAt(p.Row, QStringLiteral("VC_NAME"))));
        };
    addColumn(QStringLiteral("VC_RULE"), QStringLiteral("说明"), 640);
    g->EndUpdate();
    g->OnGetRowStyle = [this](int row) {
        TRowStyleEh s;
        if (pendingChange(VarToStr(grid()->FieldValueAt(row, QStringLiteral("VC_NAME"))))) {
            s.Foreground = qzadmin::pendingTextColor();
            s.Background = qzadmin::pendingBackground();
        }
        return s;
    };
    resize(1200, 420);
    refresh();
}

// The pointer goes into m_params and is good only until refresh() clears that list. The name must
// match in case, unlike in pendingChange.
const SecurityParamsWindow::Param *SecurityParamsWindow::paramOf(const QString &name) const
{
    for (const Param &p : m_params)
        if (p.name == name) return &p;
    return nullptr;
}

// Takes the first change that is still pending, was made by SetParamMethod and carries this name
// in any case. The row colours, the 待复核 column and the tip all ask here, so they agree on which
// rows are waiting.
const qzadmin::Change *SecurityParamsWindow::pendingChange(const QString &name) const
{
    for (const qzadmin::Change &c : pendingChanges())
        if (c.state == ChangePending && c.method == SetParamMethod &&
            c.name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

QString SecurityParamsWindow::pendingValue(const QString &name) const
{
    const qzadmin::Change *c = pendingChange(name);
    if (!c) return QString();
    // A pending change to 60 shows as "→60". One that carries no vc_value still shows 待复核, so that
    // the cell is not empty as it would be without a change.
    const QVariant v = c->afterValue("vc_value");
    return v.isValid() ? QStringLiteral("→%1").arg(v.toString()) : QStringLiteral("待复核");
}

QString SecurityParamsWindow::cellTip(int row, TColumnEh *) const
{
    const qzadmin::Change *c = pendingChange(VarToStr(grid()->FieldValueAt(row, QStringLiteral("VC_NAME"))));
    return c ? qzadmin::pendingTip(c->summary) : QString();
}

bool SecurityParamsWindow::refresh()
{
    const qzadmin::Answer a = qzadmin::call(ParamsMethod);
    if (!a.ok) {
        // The parameters go together with the rows, so that paramOf finds nothing from the
        // previous read after a failure.
        m_params.clear();
        setRows(RecordsetPtr(), QStringLiteral("读取失败"));
        qzMsgBox(a.error, kCaption, QZ_MB_ICONERROR);
        return false;
    }
    // Read before setRows, because the row style and the 待复核 cells look the changes up when the
    // rows are drawn.
    readPendingChanges();
    m_params.clear();
    // An answer without rows still counts as success: the list is empty and the button below is
    // disabled.
    if (const RecordsetPtr &rs = a.rows)
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
            // A column the answer does not have reads as empty text, just like an empty field; a
            // number taken from it becomes 0.
            const auto text = [&rs](const char *f) {
                const int i = rs->fieldIndex(QString::fromLatin1(f));
                return i < 0 ? QString() : VarToStr(rs->value(i));
            };
            Param p;
            p.name = text("VC_NAME");
            p.value = text("VC_VALUE");
            p.set = !p.value.isEmpty();
            p.rule = text("VC_RULE");
            p.meaning = text("VC_MEANING");
            p.defaultValue = text("VC_DEFAULT");
            const QString choices = text("VC_VALUES");
            // "0,1,2" becomes three choices. Splitting an empty text would give one empty choice,
            // and valueProblem would then take a numeric parameter for one with choices.
            if (!choices.isEmpty()) p.choices = choices.split(u',');
            p.minimum = text("L_MIN").toInt();
            p.maximum = text("L_MAX").toInt();
            m_params << p;
        }
    setRows(a.rows, QStringLiteral("共 %1 项参数").arg(m_params.size()), QStringLiteral("VC_NAME"));
    m_btnEdit->setEnabled(!m_params.isEmpty());
    return true;
}

bool SecurityParamsWindow::selectParam(const QString &name)
{
    return dataSet()->active() && dataSet()->locate(QStringLiteral("VC_NAME"), name);
}

void SecurityParamsWindow::askValue()
{
    const Param *p = paramOf(VarToStr(currentValue(QStringLiteral("VC_NAME"))));
    if (!p) return;
    // The dialog starts from the value in force, which is the default while none is stored.
    const QString now = p->set ? p->value : p->defaultValue;
    const QString label = QStringLiteral("%1（%2）\n允许值：%3").arg(p->meaning, p->name, allowedText(*p));
    bool ok = false;
    QString value;
    // indexOf gives -1 when the value in force is not among the choices; max turns that into 0,
    // the first choice. The list is not editable, but the text field takes anything, so its bounds
    // are checked in setValue.
    if (!p->choices.isEmpty())
        value = QInputDialog::getItem(this, QStringLiteral("修改安全参数"), label, p->choices,
                                      std::max(0, int(p->choices.indexOf(now))), false, &ok);
    else
        value =
            QInputDialog::getText(this, QStringLiteral("修改安全参数"), label, QLineEdit::Normal, now, &ok);
    if (ok) setValue(p->name, value);
}

// An unknown name returns false without a message, a value that fails the check returns false
// after a warning, and neither reaches the server. Otherwise the trimmed text is sent and finish
// decides the result.
bool SecurityParamsWindow::setValue(const QString &name, const QString &value)
{
    const Param *p = paramOf(name);
    if (!p) return false;
    if (const QString problem = valueProblem(*p, value); !problem.isEmpty()) {
        qzMsgBox(problem, kCaption, QZ_MB_ICONWARNING);
        return false;
    }
    const QString v = value.trimmed();
    return finish(
        qzadmin::call(SetParamMethod, {{QStringLiteral("Name"), p->name}, {QStringLiteral("Value"), v}}),
        QStringLiteral("%1（%2）设为%3").arg(p->meaning, p->name, v));
}
