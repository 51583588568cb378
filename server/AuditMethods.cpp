// SPDX-License-Identifier: MIT
// The auditor's reading of the audit trail (Audit_SecurityEvents, _AdminLog, _History, _Verify):
// each needs the audit right on the settings window and changes nothing. The history shows only
// the account sets the caller holds some right on; the security events and the administration
// log belong to no account set.
#include "internal/AuditChain.h"
#include "internal/MethodContext.h"
#include "internal/Rights.h"
#include "internal/SettingsResults.h"

#include "QzAdmin.h"
#include "QzAudit.h"
#include "QzWorkflow.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>

namespace qz::business {

namespace {

using namespace qz::workflow;

// Longest Event text a call may filter on.
constexpr int kMaxEventChars = 64;

struct Filter {
    std::optional<QDate> from, to;
    std::optional<int> user;
    QString event;
    QString result;
    int maxRows = audit::kMaxRows;
};

Filter readFilter(const Params &p)
{
    p.requireRoot();
    Filter f;
    f.from = dateParam(p, "From");
    f.to = dateParam(p, "To");
    if (f.from && f.to && *f.from > *f.to)
        refuse(text::PeriodReversed);
    if (!p.attr("User").value_or(QString()).trimmed().isEmpty())
        f.user = p.requiredInt("User");
    f.event = p.attr("Event").value_or(QString()).trimmed();
    if (f.event.size() > kMaxEventChars)
        badParam(QStringLiteral("参数 Event 最多%1个字符").arg(kMaxEventChars));
    f.result = p.attr("Result").value_or(QString()).trimmed();
    if (!f.result.isEmpty() && f.result != security::Success && f.result != security::Failure)
        badParam(QStringLiteral("参数 Result 必须是%1或%2：%3").arg(security::Success, security::Failure, f.result.left(20)));
    if (!p.attr("MaxRows").value_or(QString()).trimmed().isEmpty()) {
        f.maxRows = p.requiredInt("MaxRows");
        if (f.maxRows < 1 || f.maxRows > audit::kMaxRows)
            badParam(QStringLiteral("参数 MaxRows 必须是1到%1之间的整数").arg(audit::kMaxRows));
    }
    return f;
}

// The period on a column of local times of the database clock ("yyyy-MM-ddTHH:mm:ss.zzz"),
// compared as texts: a date is their prefix.
void periodOn(const QString &column, const Filter &f, QString *where, QVariantList *binds)
{
    if (f.from) {
        *where += QStringLiteral(" AND %1 >= ?").arg(column);
        *binds << f.from->toString(Qt::ISODate);
    }
    if (f.to) {
        *where += QStringLiteral(" AND %1 < ?").arg(column);
        *binds << f.to->addDays(1).toString(Qt::ISODate);
    }
}

QString utcText(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Reads at most maxRows (one more to know whether there were more) and answers kCut when cut.
int cutTo(QVector<Row> &rows, int maxRows)
{
    if (rows.size() <= maxRows)
        return 0;
    rows.resize(maxRows);
    return audit::kCut;
}

int mSecurityEvents(Ctx &c, const Params &p, QString *out)
{
    requireAuditRight(c);
    const Filter f = readFilter(p);
    QString where = QStringLiteral("1 = 1");
    QVariantList binds;
    // The period is of the server's local dates; the events keep UTC.
    if (f.from) {
        where += QStringLiteral(" AND e.d_utc >= ?");
        binds << utcText(f.from->startOfDay());
    }
    if (f.to) {
        where += QStringLiteral(" AND e.d_utc < ?");
        binds << utcText(f.to->addDays(1).startOfDay());
    }
    if (f.user) {
        where += QStringLiteral(" AND e.l_user = ?");
        binds << *f.user;
    }
    if (!f.event.isEmpty()) {
        where += QStringLiteral(" AND e.vc_event = ?");
        binds << f.event;
    }
    if (!f.result.isEmpty()) {
        where += QStringLiteral(" AND e.vc_result = ?");
        binds << f.result;
    }
    binds << f.maxRows + 1;
    QVector<Row> found = c.db.select(
        QStringLiteral("SELECT e.id, e.d_utc, e.l_zone, e.l_user, u.vc_name, e.vc_source, e.vc_client_host, e.vc_os_user, "
                       "e.vc_event, e.vc_result, e.vc_object, e.vc_detail, e.l_chain FROM qz_security_event e "
                       "LEFT JOIN qz_user u ON u.l_id = e.l_user WHERE %1 ORDER BY e.l_chain DESC, e.id DESC LIMIT ?")
            .arg(where),
        binds);
    const int rc = cutTo(found, f.maxRows);
    QVector<Row> rows;
    rows.reserve(found.size());
    for (const Row &e : found) {
        // The time as the server's clock showed it when it wrote the event.
        QDateTime utc = QDateTime::fromString(e[1].toString(), Qt::ISODateWithMs);
        utc.setTimeSpec(Qt::UTC);
        const QString local = utc.isValid() ? utc.addSecs(e[2].toInt()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
                                            : QString();
        // Codes and older servers' English in the auditor's words; the chain keeps the stored text.
        const QVariant detail = e[11].isNull() ? e[11] : QVariant(security::detailText(e[11].toString()));
        rows << Row{e[0], textOrNull(local), e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10], detail, e[12]};
    }
    *out = rowset({field(QStringLiteral("ID"), FieldType::BigInt), field(QStringLiteral("D_TIME"), FieldType::DateTime),
                   field(QStringLiteral("D_UTC"), FieldType::String, 32), field(QStringLiteral("L_ZONE"), FieldType::Integer),
                   field(QStringLiteral("L_USER"), FieldType::Integer),
                   field(QStringLiteral("VC_USERNAME"), FieldType::String, 64),
                   field(QStringLiteral("VC_SOURCE"), FieldType::String, security::kSourceChars),
                   field(QStringLiteral("VC_CLIENT_HOST"), FieldType::String, security::kClientHostChars),
                   field(QStringLiteral("VC_OS_USER"), FieldType::String, security::kOsUserChars),
                   field(QStringLiteral("VC_EVENT"), FieldType::String, 32),
                   field(QStringLiteral("VC_RESULT"), FieldType::String, 16),
                   field(QStringLiteral("VC_OBJECT"), FieldType::String, security::kObjectChars),
                   field(QStringLiteral("VC_DETAIL"), FieldType::String, security::kDetailChars),
                   field(QStringLiteral("L_CHAIN"), FieldType::BigInt)},
                  rows);
    return rc;
}

int mAdminLog(Ctx &c, const Params &p, QString *out)
{
    requireAuditRight(c);
    const Filter f = readFilter(p);
    const QVector<FieldDef> fields = {
        field(QStringLiteral("ID"), FieldType::BigInt),          field(QStringLiteral("D_TIME"), FieldType::DateTime),
        field(QStringLiteral("VC_OS_USER"), FieldType::String, 64), field(QStringLiteral("VC_HOST"), FieldType::String, 255),
        field(QStringLiteral("VC_ACTION"), FieldType::String, 32), field(QStringLiteral("VC_TARGET"), FieldType::String, 200),
        field(QStringLiteral("VC_BEFORE"), FieldType::String),   field(QStringLiteral("VC_AFTER"), FieldType::String),
        field(QStringLiteral("L_CHAIN"), FieldType::BigInt)};
    // The log holds only changes that were made.
    if (f.result == security::Failure) {
        *out = rowset(fields, {});
        return 0;
    }
    QString where = QStringLiteral("1 = 1");
    QVariantList binds;
    periodOn(QStringLiteral("d_time"), f, &where, &binds);
    if (!f.event.isEmpty()) {
        where += QStringLiteral(" AND vc_action = ?");
        binds << f.event;
    }
    if (f.user) {
        // The user an entry concerns: its target alone for the users' own actions, else "用户N ...".
        const QStringList &own = audit::adminUserActions();
        where += QStringLiteral(" AND ((vc_action IN (%1) AND vc_target = ?) OR vc_target LIKE ?)")
                     .arg(placeholders(int(own.size())));
        for (const QString &a : own)
            binds << a;
        binds << QString::number(*f.user) << QStringLiteral("用户%1 %").arg(*f.user);
    }
    binds << f.maxRows + 1;
    QVector<Row> rows = c.db.select(QStringLiteral("SELECT id, d_time, vc_os_user, vc_host, vc_action, vc_target, vc_before, "
                                                   "vc_after, l_chain FROM qz_admin_log WHERE %1 "
                                                   "ORDER BY l_chain DESC, id DESC LIMIT ?")
                                        .arg(where),
                                    binds);
    const int rc = cutTo(rows, f.maxRows);
    *out = rowset(fields, rows);
    return rc;
}

// The audit administrator reads every account set's steps: of the numbers sent (0: all), those that exist.
QList<int> everyListedBook(Ctx &c, const QString &numbers)
{
    QList<int> all;
    for (const Row &r : c.db.select(QStringLiteral("SELECT l_id FROM qz_book ORDER BY l_id"), {}))
        all << r[0].toInt();
    const QSet<int> known(all.begin(), all.end());
    QList<int> books;
    QSet<int> taken;
    for (const int b : numberList(numbers))
        for (const int m : b == 0 ? all : QList<int>{b})
            if (known.contains(m) && !taken.contains(m)) {
                taken.insert(m);
                books << m;
            }
    return books;
}

// The steps of the account sets the caller holds some right on (FundID: a list, 0 or absent
// for all of them), newest first.
int mHistory(Ctx &c, const Params &p, QString *out)
{
    requireAuditRight(c);
    const Filter f = readFilter(p);
    const QString sent = p.attr("FundID").value_or(QString()).trimmed();
    const QList<int> books = callerRole(c) == admin::AuditAdmin ? everyListedBook(c, sent.isEmpty() ? QStringLiteral("0") : sent)
                                                                  : listedBooks(c, sent.isEmpty() ? QStringLiteral("0") : sent);
    // Every step was done; a refused one left no step.
    if (books.isEmpty() || f.result == security::Failure) {
        *out = rowset(historyFields(), {});
        return 0;
    }
    QString where = c.db.dialect().inIntegerList(QStringLiteral("h.l_ztbh"));
    QVariantList binds{integerListValue(books)};
    periodOn(QStringLiteral("h.d_time"), f, &where, &binds);
    if (f.user) {
        where += QStringLiteral(" AND h.l_user = ?");
        binds << *f.user;
    }
    if (!f.event.isEmpty()) {
        where += QStringLiteral(" AND h.vc_op = ?");
        binds << f.event;
    }
    binds << f.maxRows + 1;
    QVector<Row> steps = c.db.select(historySelect(where, QStringLiteral("ORDER BY h.l_chain DESC, h.l_id DESC LIMIT ?")), binds);
    const int rc = cutTo(steps, f.maxRows);
    const QHash<QString, QString> agents = agentNames(c.db);
    QVector<Row> rows;
    rows.reserve(steps.size());
    for (const Row &h : steps)
        rows << historyRow(h, agents);
    *out = rowset(historyFields(), rows);
    return rc;
}

QString verdictKind(AuditVerdict::Kind k)
{
    switch (k) {
    case AuditVerdict::Whole: return QStringLiteral("whole");
    case AuditVerdict::Changed: return QStringLiteral("changed");
    case AuditVerdict::Removed: return QStringLiteral("removed");
    case AuditVerdict::Inserted: return QStringLiteral("inserted");
    case AuditVerdict::Reordered: return QStringLiteral("reordered");
    case AuditVerdict::Rewritten: return QStringLiteral("rewritten");
    }
    return QString();
}

// One row: whether the chain holds, the head it was held to, and the first row at fault.
int mVerify(Ctx &c, const Params &, QString *out)
{
    requireAuditRight(c);
    AuditVerdict v;
    AuditHead checked;
    verifyAuditOn(c.db, nullptr, &v, &checked);
    const bool whole = v.kind == AuditVerdict::Whole;
    const QVariant nullInt(QMetaType::fromType<qlonglong>());
    *out = rowset({field(QStringLiteral("L_WHOLE"), FieldType::Integer), field(QStringLiteral("VC_KIND"), FieldType::String, 16),
                   field(QStringLiteral("L_RECORDS"), FieldType::BigInt), field(QStringLiteral("L_FIRST"), FieldType::BigInt),
                   field(QStringLiteral("L_HEAD_POS"), FieldType::BigInt), field(QStringLiteral("VC_HEAD_HASH"), FieldType::String, 64),
                   field(QStringLiteral("VC_TABLE"), FieldType::String, 64), field(QStringLiteral("L_ID"), FieldType::BigInt),
                   field(QStringLiteral("L_POSITION"), FieldType::BigInt), field(QStringLiteral("VC_PROBLEM"), FieldType::String)},
                  {{whole ? 1 : 0, verdictKind(v.kind), v.records, v.first, checked.position, textOrNull(checked.hash),
                    whole ? QVariant() : textOrNull(v.table), whole || v.id == 0 ? nullInt : QVariant(v.id),
                    whole || v.position == 0 ? nullInt : QVariant(v.position), whole ? QVariant() : textOrNull(v.problem)}});
    return 0;
}

// Who changed whose account-set right, in one query over the administration log and the changes
// that put an entry in force: the maker and their address, the checker and the time, and the way
// (verified, straight through the gateway, or qzbm's OS user and host). UserID, FundID and Grant
// narrow it to the entries of that user, that account set, and that changed one of those bits.
int mGrantTrail(Ctx &c, const Params &p, QString *out)
{
    requireAuditRight(c);
    p.requireRoot();
    const auto optionalInt = [&](const char *name) -> std::optional<int> {
        if (p.attr(name).value_or(QString()).trimmed().isEmpty())
            return std::nullopt;
        const int v = p.requiredInt(name);
        if (v < 0)
            badParam(QStringLiteral("参数 %1 不能为负数").arg(QLatin1String(name)));
        return v;
    };
    const std::optional<int> user = optionalInt("UserID"), book = optionalInt("FundID"), bits = optionalInt("Grant");
    if (bits && *bits > int(AllRights))
        badParam(QStringLiteral("参数 Grant 必须是0到15之间的整数（1维护，2删除，4复核，8审计）"));
    QString where = QStringLiteral("l.vc_action = ?");
    QVariantList binds{QStringLiteral("账套权限")};
    // The log's target is "用户<user> 账套<book>".
    if (user && book) {
        where += QStringLiteral(" AND l.vc_target = ?");
        binds << QStringLiteral("用户%1 账套%2").arg(*user).arg(*book);
    } else if (user) {
        where += QStringLiteral(" AND l.vc_target LIKE ?");
        binds << QStringLiteral("用户%1 账套%").arg(*user);
    } else if (book) {
        where += QStringLiteral(" AND l.vc_target LIKE ?");
        binds << QStringLiteral("用户%% 账套%1").arg(*book).replace(QStringLiteral("%%"), QStringLiteral("%"));
    }
    const SqlDialect &d = c.db.dialect();
    const QString before = QStringLiteral("COALESCE(%1, 0)").arg(d.jsonInteger(QStringLiteral("l.vc_before"), QStringLiteral("l_grant")));
    const QString after = QStringLiteral("COALESCE(%1, 0)").arg(d.jsonInteger(QStringLiteral("l.vc_after"), QStringLiteral("l_grant")));
    if (bits && *bits > 0) {
        // The bits that changed: (a | b) - (a & b), as neither engine spells XOR the other's way.
        where += QStringLiteral(" AND (((%1 | %2) - (%1 & %2)) & CAST(? AS INTEGER)) <> 0").arg(before, after);
        binds << *bits;
    }
    binds << audit::kMaxRows + 1;
    QVector<Row> found = c.db.select(
        QStringLiteral("SELECT l.id, l.d_time, l.vc_os_user, l.vc_host, l.vc_target, %1, %2, c.l_id, c.l_maker, c.d_made, "
                       "c.vc_maker_address, c.l_checker, c.d_checked FROM qz_admin_log l LEFT JOIN qz_admin_change c "
                       "ON c.l_log = l.id WHERE %3 ORDER BY l.l_chain DESC, l.id DESC LIMIT ?")
            .arg(before, after, where),
        binds);
    const int rc = cutTo(found, audit::kMaxRows);
    static const QRegularExpression target(QStringLiteral("^用户([0-9]{1,9}) 账套([0-9]{1,9})$"));
    static const QRegularExpression gatewayUser(QStringLiteral("^用户([0-9]{1,9})$"));
    const QVariant nullInt; // a rowset's null
    QVector<Row> rows;
    rows.reserve(found.size());
    for (const Row &r : found) {
        const auto t = target.match(r[4].toString());
        const bool verified = !r[7].isNull();
        const auto g = gatewayUser.match(r[2].toString());
        QVariant maker = nullInt, made = r[1], address = r[3], checker = nullInt, checked;
        QString via;
        if (verified) {
            maker = r[8];
            made = r[9];
            address = r[10];
            checker = r[11];
            checked = r[12];
            via = QStringLiteral("复核生效（管理变更%1）").arg(r[7].toLongLong());
        } else if (g.hasMatch()) {
            maker = g.captured(1).toInt();
            via = QStringLiteral("直接生效");
        } else {
            via = QStringLiteral("qzbm %1@%2").arg(r[2].toString(), r[3].toString());
        }
        rows << Row{r[0],
                    t.hasMatch() ? QVariant(t.captured(1).toInt()) : nullInt,
                    t.hasMatch() ? QVariant(t.captured(2).toInt()) : nullInt,
                    r[5],
                    r[6],
                    maker,
                    made,
                    address,
                    checker,
                    checked,
                    via,
                    verified ? r[7] : QVariant()};
    }
    *out = rowset({field(QStringLiteral("ID"), FieldType::BigInt), field(QStringLiteral("L_USER"), FieldType::Integer),
                   field(QStringLiteral("L_BOOK"), FieldType::Integer), field(QStringLiteral("L_GRANT_BEFORE"), FieldType::Integer),
                   field(QStringLiteral("L_GRANT_AFTER"), FieldType::Integer), field(QStringLiteral("L_MAKER"), FieldType::Integer),
                   field(QStringLiteral("D_MADE"), FieldType::DateTime),
                   field(QStringLiteral("VC_MAKER_ADDRESS"), FieldType::String, 255),
                   field(QStringLiteral("L_CHECKER"), FieldType::Integer), field(QStringLiteral("D_CHECKED"), FieldType::DateTime),
                   field(QStringLiteral("VC_VIA"), FieldType::String, 400), field(QStringLiteral("L_CHANGE"), FieldType::BigInt)},
                  rows);
    return rc;
}

} // namespace

void addAuditMethods(MethodTable &table)
{
    table.insert({
        {audit::SecurityEventsMethod, {mSecurityEvents, false}},
        {audit::AdminLogMethod, {mAdminLog, false}},
        {audit::HistoryMethod, {mHistory, false}},
        {audit::VerifyMethod, {mVerify, false}},
        {audit::GrantTrailMethod, {mGrantTrail, false}},
    });
}

} // namespace qz::business
