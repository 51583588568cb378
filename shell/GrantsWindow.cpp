// SPDX-License-Identifier: MIT
#include "GrantsWindow.h"

#include "Dllinterface.h"
#include "QzAdmin.h"
#include "QzWorkflow.h"
#include "TADODataSet.h"
#include "TDBGridEh.h"
#include "Variants.h"
#include "qzmsgbox.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>

namespace {

using namespace qz::admin;
namespace wf = qz::workflow;

// Shows users' rights as ticks, one column for each pair of book and bit, and changes one right at
// a time through the server. refresh() reads users, grants and books, keeps a mask per user and
// book in m_grants and rebuilds the columns when the books changed. The tick cells ask cellText()
// for their text, which compares the mask in force with a pending one. A double-click or the space
// bar runs toggleCurrent() and then toggle(), which sends the whole new mask. Book 0 stands for
// the window's own rights throughout.
const QString kCaption = QStringLiteral("权限设置");

struct Bit {
    int bit;
    const QString *name;
};

const QVector<Bit> &bookBits()
{
    static const QVector<Bit> bits = {
        {wf::RightMaintain, &wf::text::RightMaintainName},
        {wf::RightDelete, &wf::text::RightDeleteName},
        {wf::RightVerify, &wf::text::RightVerifyName},
    };
    return bits;
}

const QVector<Bit> &windowBits()
{
    static const QVector<Bit> bits = {
        {wf::RightMaintain, &wf::text::RightMaintainName},
        {wf::RightDelete, &wf::text::RightDeleteName},
        {wf::RightVerify, &wf::text::RightVerifyName},
        {wf::RightAudit, &wf::text::RightAuditName},
    };
    return bits;
}

// The row field that holds a mask: "G_FORM" for the window, "G_3" for book 3.
QString grantField(int book)
{
    return book == 0 ? QStringLiteral("G_FORM") : QStringLiteral("G_%1").arg(book);
}

// Looks in windowBits() alone, which also holds the bits of bookBits(). A bit added just to the
// book list would show as its number.
QString bitName(int bit)
{
    for (const Bit &b : windowBits())
        if (b.bit == bit) return *b.name;
    return QString::number(bit);
}

} // namespace

GrantsWindow::GrantsWindow(QWidget *parent) : AdminListWindow(QStringLiteral("frmGrants"), kCaption, parent)
{
    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("lblHint"));
    buttonRow()->addWidget(m_hint);
    grid()->OnDblClick = [this](QObject *) { toggleCurrent(); };
    // The key is used up only when a right was sent and accepted; on a column without a tick the
    // space stays with the grid.
    grid()->OnKeyDown = [this](TDBGridEh *, int &key, Qt::KeyboardModifiers) {
        if (key == Qt::Key_Space && toggleCurrent()) key = 0;
    };
    // Has to follow the making of m_hint, because refresh() writes the legend into it.
    refresh();
}

// Test bit, not book, on the result: an unknown column gives {0, 0}, and book 0 is also the
// window's.
GrantsWindow::Cell GrantsWindow::cellOf(TColumnEh *column) const
{
    return m_cells.value(column);
}

TColumnEh *GrantsWindow::columnOf(int book, int bit) const
{
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it)
        if (it->book == book && it->bit == bit) return it.key();
    return nullptr;
}

QList<int> GrantsWindow::books() const
{
    QList<int> out;
    for (const auto &b : m_books)
        out << b.first;
    return out;
}

// A pair without an entry gives 0, so a user with no grant row simply has no rights.
int GrantsWindow::grantOf(int user, int book) const
{
    return m_grants.value(key(user, book));
}

// Finds the first change still pending for this user and book. The method tells window and book
// grants apart, so c.book is compared for books alone. The pointer leads into the list of pending
// changes: use it at once and do not keep it across a refresh().
const qzadmin::Change *GrantsWindow::pendingChange(int user, int book) const
{
    for (const qzadmin::Change &c : pendingChanges()) {
        if (c.state != ChangePending || c.targetUser != user) continue;
        if ((book == 0 && c.method == FormGrantMethod) ||
            (book != 0 && c.method == BookGrantMethod && c.book == book))
            return &c;
    }
    return nullptr;
}

int GrantsWindow::pendingGrantOf(int user, int book) const
{
    const qzadmin::Change *c = pendingChange(user, book);
    if (!c) return -1;
    // A waiting mask of 0 is a real answer, all rights withdrawn, which is why "none" has to be
    // -1.
    const QVariant after = c->afterValue("l_grant");
    return after.isValid() ? after.toInt() : -1;
}

// The arrow appears just for bits that the pending change would alter. With mask 1 in force and 3
// waiting, bit 2 shows "→✓" while bit 1, set in both, keeps a plain "✓"; with 0 waiting, bit 1
// shows "→✗".
QString GrantsWindow::cellText(int user, int book, int bit) const
{
    const bool now = wf::hasRight(uint32_t(grantOf(user, book)), uint32_t(bit));
    const int pending = pendingGrantOf(user, book);
    if (pending >= 0) {
        const bool then = wf::hasRight(uint32_t(pending), uint32_t(bit));
        if (then != now) return then ? QStringLiteral("→✓") : QStringLiteral("→✗");
    }
    return now ? QStringLiteral("✓") : QString();
}

void GrantsWindow::buildColumns()
{
    TDBGridEh *g = grid();
    g->BeginUpdate();
    while (g->ColumnCount() > 0)
        g->RemoveColumn(g->Column(0));
    // The keys are pointers to the columns just removed, so they have to go before new ones are
    // entered.
    m_cells.clear();
    addColumn(QStringLiteral("L_ID"), QStringLiteral("用户编号"), 64, Qt::AlignRight);
    addColumn(QStringLiteral("VC_NAME"), QStringLiteral("用户名称"), 110);
    TColumnEh *role = addColumn(QStringLiteral("L_ROLE"), QStringLiteral("角色"), 80);
    role->setKeyList({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    // Pairs with the key list by position: role 0 shows blank, and the three names have to stay in
    // the order of keys 1, 2 and 3.
    role->setPickList({QString(), roleName(SystemAdmin), roleName(SecurityAdmin), roleName(AuditAdmin)});
    const auto addTick = [this](int book, const Bit &b, const QString &title) {
        // No field: the cell is its text (a tick), also in the sheet and on paper, never the mask.
        // As wide as its title: the ticks of every set fit beside each other.
        TColumnEh *c = addColumn(QStringLiteral("_T%1_%2").arg(book).arg(b.bit), title,
                                 grid()->horizontalHeader()->fontMetrics().horizontalAdvance(title) + 10,
                                 Qt::AlignCenter);
        m_cells.insert(c, Cell{book, b.bit});
        // The handler outlives this call, so book and bit are captured by value. The user is
        // looked up from the row being drawn.
        c->OnGetCellParams = [this, book, bit = b.bit](TColumnEh *col, bool, TColCellParamsEh &p) {
            const int user = col->Grid()->FieldValueAt(p.Row, QStringLiteral("L_ID")).toInt();
            p.Text = cellText(user, book, bit);
            // The leading arrow is the mark cellText() gives a bit about to change; other ticks of
            // the same pending mask keep the normal colours.
            if (p.Text.startsWith(QStringLiteral("→"))) {
                p.FontColor = qzadmin::pendingTextColor();
                p.Background = qzadmin::pendingBackground();
            }
        };
    };
    for (const auto &book : m_books)
        for (const Bit &b : bookBits())
            addTick(book.first, b, QStringLiteral("账套%1%2").arg(book.first).arg(*b.name));
    for (const Bit &b : windowBits())
        addTick(0, b, QStringLiteral("窗口%1").arg(*b.name));
    // The user stays in view while the ticks scroll.
    g->setFrozenCols(3);
    g->EndUpdate();
}

bool GrantsWindow::refresh()
{
    const qzadmin::Answer users = qzadmin::call(UsersMethod);
    // A failed answer is handed down the chain and the later calls are skipped, so the one test of
    // books.ok covers all three and books.error is the first error.
    const qzadmin::Answer grants = users.ok ? qzadmin::call(GrantsMethod) : users;
    const qzadmin::Answer books = grants.ok ? qzadmin::call(wf::BookListMethod) : grants;
    if (!books.ok) {
        setRows(RecordsetPtr(), QStringLiteral("读取失败"));
        qzMsgBox(books.error, kCaption, QZ_MB_ICONERROR);
        return false;
    }
    readPendingChanges();

    QVector<QPair<int, QString>> bookList;
    if (const RecordsetPtr &rs = books.rows)
        for (rs->moveFirst(); !rs->eof(); rs->moveNext())
            bookList.append(
                {rs->value(QStringLiteral("l_id")).toInt(), VarToStr(rs->value(QStringLiteral("vc_name")))});
    // Emptied first, so that rights the server no longer lists do not linger.
    m_grants.clear();
    if (const RecordsetPtr &rs = grants.rows)
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
            const int book = rs->value(QStringLiteral("L_BOOK")).toInt();
            const QString func = VarToStr(rs->value(QStringLiteral("VC_FUNC")));
            // The window's rights are those of this module's function.
            if (book == 0 && func != wf::FunctionCode) continue;
            m_grants.insert(key(rs->value(QStringLiteral("L_USER")).toInt(), book),
                            rs->value(QStringLiteral("L_GRANT")).toInt());
        }
    // An ordinary refresh keeps the existing columns. m_built is needed for the first run without
    // any books: both lists are then empty and equal, and the columns would not be built.
    if (!m_built || bookList != m_books) {
        m_books = bookList;
        buildColumns();
        m_built = true;
    }

    // Field order has to match the values appended below: for books 1 and 2 it is L_ID, VC_NAME,
    // L_ROLE, G_1, G_2, G_FORM.
    QVector<FieldDef> fields{{QStringLiteral("L_ID"), FieldType::Integer},
                             {QStringLiteral("VC_NAME"), FieldType::String, 64},
                             {QStringLiteral("L_ROLE"), FieldType::Integer}};
    for (const auto &b : m_books)
        fields.append({grantField(b.first), FieldType::Integer});
    fields.append({grantField(0), FieldType::Integer});
    RecordsetPtr rows = Recordset::create(fields);
    int count = 0;
    if (const RecordsetPtr &rs = users.rows)
        for (rs->moveFirst(); !rs->eof(); rs->moveNext(), ++count) {
            const int id = rs->value(QStringLiteral("L_ID")).toInt();
            QVector<QVariant> v{id, rs->value(QStringLiteral("VC_NAME")),
                                rs->value(QStringLiteral("L_ROLE"))};
            for (const auto &b : m_books)
                v << grantOf(id, b.first);
            v << grantOf(id, 0);
            rows->appendRow(v);
        }
    QStringList legend;
    for (const auto &b : m_books)
        legend << QStringLiteral("账套%1：%2").arg(b.first).arg(b.second);
    m_hint->setText(QStringLiteral("双击一格（或按空格键）授予或取消该项权限　　%1")
                        .arg(legend.join(QStringLiteral("　"))));
    setRows(rows, QStringLiteral("共 %1 个用户，%2 个账套").arg(count).arg(m_books.size()),
            QStringLiteral("L_ID"));
    return true;
}

QString GrantsWindow::cellTip(int row, TColumnEh *column) const
{
    const Cell cell = cellOf(column);
    const int user = grid()->FieldValueAt(row, QStringLiteral("L_ID")).toInt();
    if (cell.bit == 0) return QString();
    QString where = QStringLiteral("窗口");
    for (const auto &b : m_books)
        if (b.first == cell.book) where = QStringLiteral("账套%1 %2").arg(b.first).arg(b.second);
    const qzadmin::Change *c = pendingChange(user, cell.book);
    // The two-text arg() fills both places in one pass, so a "%3" inside a book's name is not
    // taken for a place marker.
    const QString base = QStringLiteral("用户%1，%2，%3").arg(user).arg(where, bitName(cell.bit));
    return c ? base + u'\n' + qzadmin::pendingTip(c->summary) : base;
}

bool GrantsWindow::toggle(int user, int book, int bit)
{
    // An absent value turns into user 0 through toInt(), so a call without a current row ends
    // here.
    if (user <= 0 || bit <= 0) return false;
    if (user == CurrentUserID()) {
        qzMsgBox(text::NotOnSelf, kCaption, QZ_MB_ICONWARNING);
        return false;
    }
    const int now = grantOf(user, book);
    const bool give = !wf::hasRight(uint32_t(now), uint32_t(bit));
    // The call replaces the whole mask, so the other bits are carried over: 5 with bit 2 given
    // becomes 7, and 7 with bit 1 taken becomes 6.
    const int mask = give ? (now | bit) : (now & ~bit);
    const QString where =
        book == 0 ? QStringLiteral("TA结转天数设置窗口") : QStringLiteral("账套%1").arg(book);
    const QString what = QStringLiteral("%1用户%2在%3的%4权限")
                             .arg(give ? QStringLiteral("授予") : QStringLiteral("取消"))
                             .arg(user)
                             .arg(where, bitName(bit));
    if (qzMsgBox(QStringLiteral("确定%1吗？").arg(what), kCaption, QZ_MB_OKCANCEL | QZ_MB_ICONQUESTION) !=
        QZ_IDOK)
        return false;
    // A window grant names the function it belongs to; a book grant names the book instead.
    const qzadmin::Answer a =
        book == 0 ? qzadmin::call(FormGrantMethod, {{QStringLiteral("UserID"), user},
                                                    {QStringLiteral("Func"), wf::FunctionCode},
                                                    {QStringLiteral("Grant"), mask}})
                  : qzadmin::call(BookGrantMethod, {{QStringLiteral("UserID"), user},
                                                    {QStringLiteral("FundID"), book},
                                                    {QStringLiteral("Grant"), mask}});
    return finish(a, what);
}

bool GrantsWindow::toggleCurrent()
{
    // With no column selected the empty Cell has bit 0 and the call ends as on a column without a
    // tick.
    TColumnEh *column = grid()->SelectedColumn();
    const Cell cell = column ? cellOf(column) : Cell{};
    if (cell.bit == 0) return false;
    return toggle(currentValue(QStringLiteral("L_ID")).toInt(), cell.book, cell.bit);
}
