// SPDX-License-Identifier: MIT
#include "AdminCommon.h"

#include "Dllinterface.h"
#include "QzAdmin.h"
#include "TADODataSet.h"
#include "TDBGridEh.h"
#include "Variants.h"
#include "qzexportutils.h"
#include "qzmsgbox.h"
#include "qzxmloperate.h"

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace qzadmin {

// A refused call gives NoRole and its error text is not passed on, so the caller cannot tell a
// refusal from a user without a role.
int ownRole()
{
    const Answer a = call(qz::admin::OwnRoleMethod);
    return a.ok ? a.first("L_ROLE").toInt() : int(qz::admin::NoRole);
}

// Null when there is no recordset, no such column or no row. Callers may therefore ask for a
// column that only some answers have, such as VC_PASSWORD, without checking first.
QVariant Answer::first(const char *column) const
{
    const int f = rows ? rows->fieldIndex(QString::fromLatin1(column)) : -1;
    return f >= 0 && rows->recordCount() > 0 ? rows->valueAt(0, f) : QVariant();
}

// Sends one request to the server: the attributes are written into a <Param/> element in the order
// given, and the answer's XML is turned into a recordset. Without attributes the bare element is
// sent.
Answer call(const QString &method, const Attributes &attributes)
{
    QStringList names;
    QVariantList values;
    for (const auto &a : attributes) {
        names << a.first;
        values << a.second;
    }
    TXMLOperator op(QStringLiteral("<Param/>"));
    if (!names.isEmpty()) op.SetElement(QString(), names, values);
    QVariant result;
    Answer a;
    // A negative return value is the refusal; zero and above count as success.
    a.ok = BussinessMethod(method, op.XML(), result, a.error) >= 0;
    if (!a.ok) {
        // A failed answer thus always has a text, and callers such as finish() can show it without
        // testing for an empty one.
        if (a.error.isEmpty()) a.error = QStringLiteral("服务器拒绝了该操作");
        return a;
    }
    a.rows = XmlToRecordSet(result.toString());
    // A change made pending answers its ID in L_CHANGE.
    if (a.rows && a.rows->fieldIndex(qz::admin::PendingChangeColumn) >= 0) {
        // The column's presence alone marks the answer as pending, whatever its value; finish()
        // chooses its wording by this flag.
        a.pending = true;
        a.change = a.first("L_CHANGE").toLongLong();
    }
    return a;
}

// The new values are kept as the text of a JSON object. Text that is empty or does not parse gives
// an empty object, so the result is Null just as for a key that is absent.
QVariant Change::afterValue(const char *key) const
{
    const QJsonObject o = QJsonDocument::fromJson(after.toUtf8()).object();
    const QString k = QString::fromLatin1(key);
    return o.contains(k) ? o.value(k).toVariant() : QVariant();
}

// The list is emptied first, so after a failure it holds nothing old and *error has the text. A
// successful answer without a recordset is an empty list, not an error, and *error is left
// untouched on success.
bool readChanges(QList<Change> *changes, QString *error)
{
    changes->clear();
    const Answer a = call(qz::admin::ChangesMethod);
    if (!a.ok) {
        *error = a.error;
        return false;
    }
    const RecordsetPtr &rs = a.rows;
    if (!rs) return true;
    // A column the answer lacks reads as Null, so the field falls back to 0 or empty text and the
    // rest of the row is still read.
    const auto value = [&rs](const char *name) {
        const int f = rs->fieldIndex(QString::fromLatin1(name));
        return f < 0 ? QVariant() : rs->value(f);
    };
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        Change c;
        c.id = value("L_ID").toLongLong();
        // Kept as the variant that was read, so a Null version stays distinct from 0.
        c.version = value("L_VERSION");
        c.method = VarToStr(value("VC_METHOD"));
        c.role = value("L_ROLE").toInt();
        c.targetUser = value("L_TARGET_USER").toInt();
        c.book = value("L_BOOK").toInt();
        c.func = VarToStr(value("VC_FUNC"));
        c.name = VarToStr(value("VC_NAME"));
        c.before = VarToStr(value("VC_BEFORE"));
        c.after = VarToStr(value("VC_AFTER"));
        c.summary = VarToStr(value("VC_SUMMARY"));
        c.maker = value("L_MAKER").toInt();
        c.made = value("D_MADE").toDateTime();
        c.makerAddress = VarToStr(value("VC_MAKER_ADDRESS"));
        c.state = value("L_STATE").toInt();
        c.reason = VarToStr(value("VC_REASON"));
        changes->append(c);
    }
    return true;
}

// Dark red; finish() uses it for the note of a change that still waits for its verify.
QColor pendingTextColor()
{
    return QColor(0xc0, 0x00, 0x00);
}

QColor pendingBackground()
{
    return QColor(0xff, 0xf2, 0xcc);
}

QString pendingTip(const QString &summary)
{
    return summary.isEmpty() ? QStringLiteral("待复核") : QStringLiteral("待复核：%1").arg(summary);
}

// Only a valid date-time is formatted, as in "2024-03-05 09:07:00". Anything else, such as a time
// that arrives as text, is passed through VarToStr() and not reformatted.
QString timeText(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid())
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return VarToStr(v);
}

} // namespace qzadmin

TemporaryPasswordDialog::TemporaryPasswordDialog(const QString &userText, const QString &password,
                                                 QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgTemporaryPassword"));
    setWindowTitle(QStringLiteral("临时密码"));
    auto *text = new QLabel(QStringLiteral("%1的临时密码如下，只显示这一次。\n请当面或经可靠途径告知本人，"
                                           "本人下次登录时须修改密码。")
                                .arg(userText),
                            this);
    m_edit = new QLineEdit(password, this);
    m_edit->setObjectName(QStringLiteral("edtPassword"));
    m_edit->setReadOnly(true);
    QFont mono(QStringLiteral("monospace"));
    // The hint lets Qt choose another fixed-width font where no family named "monospace" is
    // installed.
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPointSize(font().pointSize() + 2);
    m_edit->setFont(mono);
    // Measured after setFont(), since the width depends on the larger font. The 40 extra pixels
    // leave room for the frame and margins: a password 96 pixels wide gives a minimum of 136.
    m_edit->setMinimumWidth(m_edit->fontMetrics().horizontalAdvance(password) + 40);
    m_copy = new QPushButton(QStringLiteral("复制"), this);
    m_copy->setObjectName(QStringLiteral("btnCopy"));
    connect(m_copy, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(m_edit->text());
        m_copy->setText(QStringLiteral("已复制"));
    });
    auto *row = new QHBoxLayout;
    row->addWidget(m_edit, 1);
    row->addWidget(m_copy);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // Selected and focused from the start, so the usual copy key works without a click.
    m_edit->selectAll();
    m_edit->setFocus();
}

TemporaryPasswordDialog::~TemporaryPasswordDialog()
{
    // Not left behind in the widget's memory.
    QString wipe = m_edit->text();
    wipe.fill(QLatin1Char(' '));
    m_edit->setText(wipe);
}

AdminListWindow::AdminListWindow(const QString &objectName, const QString &caption, QWidget *parent)
    : QWidget(parent), m_caption(caption)
{
    setObjectName(objectName);
    setWindowTitle(caption);

    // Left empty here; addButton() fills it, to the left of the stretch, while refresh, export and
    // print stay at the right edge.
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(6);
    m_btnRefresh = new QPushButton(QStringLiteral("刷新"), this);
    m_btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    m_btnExcel = new QPushButton(QStringLiteral("导出"), this);
    m_btnExcel->setObjectName(QStringLiteral("btnExcel"));
    m_btnPrint = new QPushButton(QStringLiteral("打印"), this);
    m_btnPrint->setObjectName(QStringLiteral("btnPrint"));
    auto *top = new QHBoxLayout;
    top->addLayout(m_buttons);
    top->addStretch(1);
    top->addWidget(m_btnRefresh);
    top->addWidget(m_btnExcel);
    top->addWidget(m_btnPrint);

    m_grid = new TDBGridEh(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_set = new TADODataSet(this);
    m_source = new TDataSource(this);
    // The grid reads through m_source from m_set, so setRows() only has to exchange the recordset
    // in m_set and this wiring stays as it is.
    m_source->setDataSet(m_set);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(13);
    m_grid->setFont(f);
    m_grid->horizontalHeader()->setFont(f);
    // Row height follows the font: a font 15 pixels high gives rows of 20.
    m_grid->setRowHeight(QFontMetrics(f).height() + 5);
    m_grid->setDataSource(m_source);
    m_grid->setFlat(true);
    m_grid->setReadOnly(true);
    m_grid->setOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs);
    m_grid->setOptionsEh(dghFixed3D | dghHighlightFocus | dghRowHighlight);
    m_grid->setTitleButtons(true);
    m_grid->OnTitleBtnClick = [](TDBGridEh *g, int, TColumnEh *c) {
        // A column without a field has nothing to sort by, so a click on its title does nothing.
        if (c && c->HasField()) SortByField(g, c->FieldName());
    };
    // In a Qt item view the tooltip events arrive at the viewport, not at the grid itself, so the
    // filter has to sit there.
    m_grid->viewport()->installEventFilter(this);

    m_lblNote = new QLabel(this);
    m_lblNote->setObjectName(QStringLiteral("lblNote"));
    m_lblNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_lblCount = new QLabel(this);
    m_lblCount->setObjectName(QStringLiteral("lblCount"));
    auto *status = new QHBoxLayout;
    status->addWidget(m_lblNote, 1);
    status->addWidget(m_lblCount);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top);
    layout->addWidget(m_grid, 1);
    layout->addLayout(status);

    m_export = new TRepExportExcel(this);
    m_export->setObjectName(QStringLiteral("actExportExcel"));
    m_export->setCaption(QStringLiteral("导出"));
    m_export->SetExportTitle(true);
    m_export->SetFreezeTitles(true);
    m_export->SetTargetControl(m_grid);
    m_export->SetTitle(caption);
    m_export->SetExportName(
        QStringLiteral("%1_%2").arg(caption, QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    m_print = new TRepPrintAction(this);
    m_print->setObjectName(QStringLiteral("actReportPrint"));
    m_print->setCaption(QStringLiteral("打印"));
    m_print->SetFitToPageWidth(true);
    m_print->SetTargetControl(m_grid);
    m_print->SetTitle(caption);
    // Handed over as a function and not as finished text, so the user and the time are those of
    // the moment it is called, not of the window's construction.
    const auto detail = [] {
        return QStringLiteral("打印人：%1　　打印时间：%2")
            .arg(QString::number(CurrentUserID()) + QLatin1Char(' ') + CurrentUserName(),
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    };
    m_export->SetTitleDetail(detail);
    m_print->SetTitleDetail(detail);

    connect(m_btnRefresh, &QPushButton::clicked, this, [this] { refresh(); });
    connect(m_btnExcel, &QPushButton::clicked, this, [this] { m_export->Execute(); });
    connect(m_btnPrint, &QPushButton::clicked, this, [this] { m_print->Execute(); });
    // Nothing is loaded yet; setRows() enables both buttons once there are rows to export or
    // print.
    m_btnExcel->setEnabled(false);
    m_btnPrint->setEnabled(false);
    resize(1000, 560);
}

AdminListWindow::~AdminListWindow()
{
    // The grid is a child widget and is deleted only in QWidget's destructor, after the members of
    // this class and of derived ones are gone. Clearing the handlers keeps the grid from calling
    // into them during that time.
    m_grid->OnTitleBtnClick = nullptr;
    m_grid->OnGetRowStyle = nullptr;
}

// Buttons appear from left to right in the order of the calls. The caller connects the returned
// button; the window owns it.
QPushButton *AdminListWindow::addButton(const QString &objectName, const QString &text)
{
    auto *b = new QPushButton(text, this);
    b->setObjectName(objectName);
    m_buttons->addWidget(b);
    return b;
}

TColumnEh *AdminListWindow::addColumn(const QString &field, const QString &title, int width,
                                      Qt::Alignment align)
{
    TColumnEh *c = m_grid->AddColumn();
    c->setFieldName(field);
    c->Title()->setCaption(title);
    c->Title()->setAlignment(Qt::AlignCenter);
    c->setWidth(width);
    // The caller gives only the horizontal alignment, as the vertical centring is added here.
    // Titles are centred whatever is passed.
    c->setAlignment(align | Qt::AlignVCenter);
    return c;
}

QVariant AdminListWindow::currentValue(const QString &field) const
{
    const int row = m_grid->CurrentRow();
    return row < 0 ? QVariant() : m_grid->FieldValueAt(row, field);
}

// Replaces the rows shown and tries to keep the current record by the value of keyField; with an
// empty keyField no record is looked up again.
void AdminListWindow::setRows(const RecordsetPtr &rows, const QString &countText, const QString &keyField)
{
    // Has to be read before setRecordset(), because afterwards the current row belongs to the new
    // rows.
    const QVariant key = keyField.isEmpty() ? QVariant() : currentValue(keyField);
    m_set->setRecordset(rows);
    if (!VarIsNull(key) && m_set->active()) m_set->locate(keyField, key);
    // The new rows come in the order of the recordset, so a marker left from an earlier title
    // click would show a sorting they no longer have.
    for (TColumnEh *c : m_grid->Columns())
        c->Title()->setSortMarker(TSortMarkerEh::smNoneEh);
    m_lblCount->setText(countText);
    const bool any = m_set->active() && !m_set->isEmpty();
    m_btnExcel->setEnabled(any);
    m_btnPrint->setEnabled(any);
    m_grid->Invalidate();
}

void AdminListWindow::readPendingChanges()
{
    // The error text is dropped: a refusal leaves the window without pending changes to show, not
    // with a message.
    QString error;
    // Before the four-eyes rule is in force, or without the right to see them, there are none.
    if (!qzadmin::readChanges(&m_changes, &error)) m_changes.clear();
}

// Ends each change with the user's feedback. A refusal shows the server's text and leaves the note
// and the rows alone; a success writes the note, re-reads the rows and then emits changeMade(), so
// listeners hear of it after this window has refreshed.
bool AdminListWindow::finish(const qzadmin::Answer &answer, const QString &what)
{
    if (!answer.ok) {
        qzMsgBox(answer.error, m_caption, QZ_MB_ICONERROR);
        return false;
    }
    // Working on a copy of the label's palette changes the text colour alone. Both branches set
    // it, because the label may still have the other colour from the change before.
    QPalette p = m_lblNote->palette();
    if (answer.pending) {
        m_lblNote->setText(QStringLiteral("%1：已提交，待另一位同角色管理员复核后生效").arg(what));
        p.setColor(QPalette::WindowText, qzadmin::pendingTextColor());
    } else {
        m_lblNote->setText(QStringLiteral("%1：已生效").arg(what));
        p.setColor(QPalette::WindowText, Qt::darkGreen);
    }
    m_lblNote->setPalette(p);
    refresh();
    Q_EMIT changeMade();
    return true;
}

QString AdminListWindow::cellTip(int, TColumnEh *) const
{
    // An empty text means no tip, so with this default eventFilter() only hides whatever tip is
    // showing.
    return QString();
}

bool AdminListWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid->viewport() && event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // The event's position is already in viewport coordinates, which is what indexAt()
        // expects. Outside the cells the index is invalid, the column stays null and the tip is
        // empty.
        const QModelIndex index = m_grid->indexAt(help->pos());
        TColumnEh *column = index.isValid() ? m_grid->Column(index.column()) : nullptr;
        const QString tip = column ? cellTip(index.row(), column) : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, m_grid->viewport());
        // Handled here in either case, so the grid's own tooltip handling does not run as well and
        // replace or hide this tip.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
