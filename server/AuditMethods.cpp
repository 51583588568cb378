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
        rows << Row{e[0], textOrNull(local), e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10], e[11], e[12]};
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

} // namespace

void addAuditMethods(MethodTable &table)
{
    table.insert({
        {audit::SecurityEventsMethod, {mSecurityEvents, false}},
        {audit::AdminLogMethod, {mAdminLog, false}},
        {audit::HistoryMethod, {mHistory, false}},
        {audit::VerifyMethod, {mVerify, false}},
    });
}

} // namespace qz::business
