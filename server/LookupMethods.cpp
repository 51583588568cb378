// SPDX-License-Identifier: MIT
// The look-ups the windows fill their choices from: agents, funds, account sets and their type,
// users, system parameters, window rights, the database's date.
#include "internal/MethodContext.h"
#include "internal/Rights.h"

#include "QzAdmin.h"
#include "QzWorkflow.h"

#include <QDateTime>

namespace qz::business {

namespace {

using namespace qz::workflow;

// Answers read-only questions for the client, each handler being entered in the method table by
// addLookupMethods. A handler first checks the caller where a check applies, then queries through
// the context's database, writes a rowset to out and returns 0. The checks differ with the data: a
// right on the one account set asked about, a right on the form, some right or an administrator's
// role, or none where the answer concerns only the caller. The handlers keep no state between
// calls.
int mJJTZLX(Ctx &c, const Params &p, QString *out)
{
    const int book = p.requiredInt("FundID");
    // The right on this very set is settled before anything about it is read. A set for which
    // bookType finds no value is answered as 0, not as an error.
    requireGrant(c, book, AnyRight);
    *out = rowset({field(QStringLiteral("l_jjtzlx"), FieldType::Integer)}, {{bookType(c.db, book).value_or(0)}});
    return 0;
}

int mXssList(Ctx &c, const Params &, QString *out)
{
    // Agents are listed without regard to an account set, so the right is asked on the form and
    // not on a set.
    requireFormGrant(c, AnyRight);
    const auto rows = c.db.select(QStringLiteral("SELECT vc_jgdm, vc_jgmc FROM qz_agent ORDER BY %1")
                                      .arg(c.db.dialect().orderText(QStringLiteral("vc_jgdm"))));
    *out = rowset({field(QStringLiteral("vc_jgdm"), FieldType::String, 20),
                   field(QStringLiteral("VC_JGMC"), FieldType::String, 100)},
                  rows);
    return 0;
}

int mFjjjdmList(Ctx &c, const Params &p, QString *out)
{
    const int book = p.requiredInt("FundID");
    // Funds are listed for one account set, so a right on another set does not open this list.
    requireGrant(c, book, AnyRight);
    const auto rows = c.db.select(QStringLiteral("SELECT vc_code, vc_name FROM qz_fund WHERE l_ztbh = ? ORDER BY %1")
                                      .arg(c.db.dialect().orderText(QStringLiteral("vc_code"))),
                                  {book});
    *out = rowset({field(QStringLiteral("vc_code"), FieldType::String, 20),
                   field(QStringLiteral("VC_name"), FieldType::String, 100)},
                  rows);
    return 0;
}

int mBookList(Ctx &c, const Params &p, QString *out)
{
    // The system administrator holds no right yet gives them on every account set; the audit
    // administrator holds none either and reads the audit of every one.
    if (const int role = callerRole(c); role != admin::SystemAdmin && role != admin::AuditAdmin)
        requireSomeRight(c);
    // An absent FundID and a blank one mean the same: list every account set.
    const QString ids = p.attr("FundID").value_or(QString()).trimmed();
    QVector<Row> rows;
    if (ids.isEmpty()) {
        rows = c.db.select(QStringLiteral("SELECT l_id, vc_name FROM qz_book ORDER BY l_id"));
    } else {
        const QList<int> books = numberList(ids);
        // When numberList finds no number in the text, no query runs and the answer is an empty
        // rowset; it must not fall back to listing every set. The ids are bound together as one
        // value, so the statement needs a single placeholder however many there are.
        if (!books.isEmpty())
            rows = c.db.select(QStringLiteral("SELECT l_id, vc_name FROM qz_book WHERE %1 ORDER BY l_id")
                                   .arg(c.db.dialect().inIntegerList(QStringLiteral("l_id"))),
                               {integerListValue(books)});
    }
    *out = rowset({field(QStringLiteral("l_id"), FieldType::Integer),
                   field(QStringLiteral("vc_name"), FieldType::String, 100)},
                  rows);
    return 0;
}

int mSysParam(Ctx &c, const Params &p, QString *out)
{
    const QString fundText = p.attr("FundID").value_or(QString()).trimmed();
    // Starts true because only toInt changes it: a blank FundID skips the parsing and stands for
    // set 0, which holds the system-wide values, while text that is no whole number is rejected.
    bool ok = true;
    const int book = fundText.isEmpty() ? 0 : fundText.toInt(&ok);
    if (!ok)
        badParam(QStringLiteral("账套编号无效：%1").arg(fundText));
    // Trimmed and put in capitals before the search, so a caller may send " abc " or "ABC" for the
    // same parameter.
    const QString name = p.required("Param").trimmed().toUpper();
    if (name.isEmpty())
        badParam(QStringLiteral("缺少参数名"));
    const QString def = p.attr("Default").value_or(QString());
    const QString sql = QStringLiteral("SELECT vc_value FROM qz_sysparam WHERE l_ztbh = ? AND vc_name = ?");
    auto row = c.db.selectOne(sql, {book, name});
    if (!row && book != 0) // a set without its own value takes the system-wide one
        row = c.db.selectOne(sql, {0, name});
    // The set's own row comes first, then that of set 0, then the caller's Default. A row whose
    // value is null still counts as found, so null is answered and not the default.
    const QVariant value = row ? (*row)[0] : QVariant(def);
    *out = rowset({field(QStringLiteral("vc_value"), FieldType::String, 255)}, {{value}});
    return 0;
}

int mUserList(Ctx &c, const Params &, QString *out)
{
    // The holders of a role hold no right, yet read who is who: the audit administrator in the
    // audit, the others in their lists and in the dock.
    if (callerRole(c) == admin::NoRole)
        requireSomeRight(c);
    const auto rows = c.db.select(QStringLiteral("SELECT l_id, vc_name FROM qz_user ORDER BY l_id"));
    *out = rowset({field(QStringLiteral("l_id"), FieldType::Integer),
                   field(QStringLiteral("vc_name"), FieldType::String, 64)},
                  rows);
    return 0;
}

int mUserBookList(Ctx &c, const Params &, QString *out)
{
    // No right is checked beforehand because the join does it: only sets on which the caller holds
    // a nonzero grant come back, and a caller without one gets an empty list. The grant bits go
    // along with each set.
    const auto rows = c.db.select(QStringLiteral("SELECT b.l_id, b.vc_name, b.l_type, g.l_grant FROM qz_book b "
                                                 "JOIN qz_book_grant g ON g.l_book = b.l_id "
                                                 "WHERE g.l_user = ? AND g.l_grant <> 0 ORDER BY b.l_id"),
                                  {c.user});
    *out = rowset({field(QStringLiteral("l_id"), FieldType::Integer),
                   field(QStringLiteral("vc_name"), FieldType::String, 100),
                   field(QStringLiteral("l_type"), FieldType::Integer),
                   field(QStringLiteral("l_grant"), FieldType::Integer)},
                  rows);
    return 0;
}

int mFormGrant(Ctx &c, const Params &p, QString *out)
{
    const QString func = p.required("FuncCode").trimmed();
    // Without a row for this user and function the scalar is empty and toInt makes it 0, which
    // means no right. A function code that nobody has been granted is therefore answered, not
    // refused.
    int g = c.db.scalar(QStringLiteral("SELECT l_grant FROM qz_form_grant WHERE l_user = ? AND vc_func = ?"),
                        {c.user, func})
                .toInt();
    // The audit administrator's role reads the audit trail as the audit right does, and the shell
    // offers its window by this bit.
    if (func == FunctionCode && callerRole(c) == admin::AuditAdmin)
        g |= RightAudit;
    *out = rowset({field(QStringLiteral("l_grant"), FieldType::Integer)}, {{g}});
    return 0;
}

int mOwnRole(Ctx &c, const Params &, QString *out)
{
    *out = rowset({field(QStringLiteral("L_ROLE"), FieldType::Integer)}, {{callerRole(c)}});
    // Open to every caller, since it tells them only their own role; one who has none gets the
    // value of admin::NoRole.
    return 0;
}

int mDatabaseDate(Ctx &c, const Params &, QString *out)
{
    // The database's time arrives as ISO text. If that does not parse, the clock of this
    // application server is answered in its place, so the client still gets a date.
    const QDateTime now = QDateTime::fromString(c.now(), Qt::ISODateWithMs);
    *out = rowset({field(QStringLiteral("d_now"), FieldType::DateTime)},
                  {{now.isValid() ? QVariant(now) : QVariant(QDateTime::currentDateTime())}});
    return 0;
}

} // namespace

void addLookupMethods(MethodTable &table)
{
    // Each name leads to its handler and a flag that is false for these readers, where
    // TAJZSZ_Import, which stores rows, is entered with true.
    table.insert({
        {FundTypeMethod, {mJJTZLX, false}},
        {AgentListMethod, {mXssList, false}},
        {GradedFundListMethod, {mFjjjdmList, false}},
        {BookListMethod, {mBookList, false}},
        {SysParamMethod, {mSysParam, false}},
        {UserListMethod, {mUserList, false}},
        {UserBookListMethod, {mUserBookList, false}},
        {FormRightsMethod, {mFormGrant, false}},
        {DatabaseDateMethod, {mDatabaseDate, false}},
        {admin::OwnRoleMethod, {mOwnRole, false}},
    });
}

} // namespace qz::business
