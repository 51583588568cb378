// The settings' history: one key's steps or a period's with the workflow setting's changes, and
// the send-backs a maker has not dismissed.
#include "internal/Administration.h"
#include "internal/MethodContext.h"
#include "internal/Rights.h"
#include "internal/SettingRows.h"
#include "internal/SettingsResults.h"

#include "QzWorkflow.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace qz::business {

using namespace qz::workflow;

namespace {

// Most rows one period of the history answers.
constexpr int kMaxHistoryRows = 100000;
// Days a maker's send-backs stay listed.
constexpr int kRejectedListDays = 30;
// Where the setting's fields begin in a history row (after the step's own nine), and which of
// them are the fund code and the verifier.
constexpr int kHistorySettingColumn = 9;
constexpr int kHistoryFundColumn = kHistorySettingColumn;
constexpr int kHistoryVerifierColumn = kHistorySettingColumn + kSettingFieldCount - 1;

} // namespace

// The name an operator reads for a stored step. Steps with the workflow off act on verified
// rows directly: a creation or an edit that leaves state 1, a deletion that leaves nothing.
QString historyOpName(const QString &op, const QVariant &stateAfter)
{
    if (op == op::Add)
        return stateAfter.toInt() == StateVerified ? QStringLiteral("直接新增") : QStringLiteral("新增");
    if (op == op::Edit)
        return stateAfter.toInt() == StateVerified ? QStringLiteral("直接修改") : QStringLiteral("修改");
    if (op == op::Del)
        return stateAfter.isNull() ? QStringLiteral("直接删除") : QStringLiteral("删除");
    if (op == op::Verify)
        return QStringLiteral("复核");
    if (op == op::Undo)
        return QStringLiteral("撤回");
    if (op == op::Reject)
        return QStringLiteral("退回");
    if (op == op::Init)
        return QStringLiteral("初始化");
    return op;
}

Row historyRow(const Row &h, const QHash<QString, QString> &agents)
{
    const QString op = h[StepOp].toString();
    // The demo data's first rows were written by nobody who logs in: the system.
    const bool bySystem = op == op::Init && h[StepUser].toInt() == 0;
    Row r{h[StepId],
          h[StepTime],
          historyOpName(op, h[StepStateAfter]),
          bySystem ? QVariant() : h[StepUser],
          bySystem ? QVariant(QStringLiteral("系统")) : h[StepUserName],
          h[StepBook],
          h[StepNumber],
          h[StepStateBefore],
          h[StepStateAfter]};
    // What the step left, or what it took away: a withdrawal's and a send-back's pending row,
    // a deletion's row.
    const bool took = op == op::Undo || op == op::Reject || h[StepAfter].isNull();
    appendSettingFields(r, took ? h[StepBefore] : h[StepAfter], agents);
    // A pending row has no verifier yet (a pending deletion keeps the old one stored beside
    // values it does not change); a verification names its verifier, the step's user.
    const QVariant shownState = took ? h[StepStateBefore] : h[StepStateAfter];
    if (op == op::Verify)
        r[kHistoryVerifierColumn] = h[StepUser].toString();
    else if (!shownState.isNull() && isPending(shownState.toInt()))
        r[kHistoryVerifierColumn] = QVariant();
    r << h[StepReason];
    return r;
}

namespace {

// The value of JCSZ_TAJZSZSFFH an administration log row's JSON holds; unset counts as 1.
QString workflowValueOf(const QVariant &json)
{
    if (!json.isValid() || json.isNull())
        return WorkflowParamDefault;
    const QJsonValue v = QJsonDocument::fromJson(json.toString().toUtf8()).object().value(QStringLiteral("vc_value"));
    return v.isString() ? v.toString().trimmed() : WorkflowParamDefault;
}

[[noreturn]] void refuseTooMuchHistory()
{
    refuse(text::TooMuchHistory.arg(kMaxHistoryRows));
}

// One setting (FundID and ItemID) or account sets over a period (FundID a list, 0 for all the
// user's sets; From, To and User optional). Only sets the user holds some right on answer; the
// period form also shows the changes of the workflow setting, which change what later steps mean.
int mHistory(Ctx &c, const Params &p, QString *out)
{
    p.requireRoot();
    const bool single = p.attr("ItemID").has_value();
    const auto from = dateParam(p, "From");
    const auto to = dateParam(p, "To");
    if (from && to && *from > *to)
        refuse(text::PeriodReversed);
    std::optional<int> user;
    if (const QString u = p.attr("User").value_or(QString()).trimmed(); !u.isEmpty())
        user = p.requiredInt("User");
    // The period form may be narrowed to one fund code and to one number.
    std::optional<int> number;
    if (const QString n = p.attr("BH").value_or(QString()).trimmed(); !n.isEmpty())
        number = p.requiredInt("BH");
    const QString fund = p.attr("JJDM").value_or(QString()).trimmed();

    QString where;
    QVariantList binds;
    if (single) {
        const int book = p.requiredInt("FundID");
        const int bh = p.requiredInt("ItemID");
        requireGrant(c, book, AnyRight);
        where = QStringLiteral("h.l_ztbh = ? AND h.l_bh = ?");
        binds << book << bh;
    } else {
        requireFormGrant(c, AnyRight);
        const QList<int> books = listedBooks(c, p.required("FundID"));
        if (books.isEmpty()) {
            *out = rowset(historyFields(), {});
            return 0;
        }
        where = c.db.dialect().inIntegerList(QStringLiteral("h.l_ztbh"));
        binds << integerListValue(books);
    }
    // Times are texts of one format, so a date compares as their prefix.
    QString timeWhere;
    QVariantList timeBinds;
    if (from) {
        timeWhere += QStringLiteral(" AND %1 >= ?");
        timeBinds << from->toString(Qt::ISODate);
    }
    if (to) {
        timeWhere += QStringLiteral(" AND %1 < ?");
        timeBinds << to->addDays(1).toString(Qt::ISODate);
    }
    const QString historyTimes = QString(timeWhere).replace(QStringLiteral("%1"), QStringLiteral("h.d_time"));
    where += historyTimes;
    binds += timeBinds;
    if (user) {
        where += QStringLiteral(" AND h.l_user = ?");
        binds << *user;
    }
    if (number && !single) {
        where += QStringLiteral(" AND h.l_bh = ?");
        binds << *number;
    }
    binds << kMaxHistoryRows + 1;
    const QVector<Row> steps =
        c.db.select(historySelect(where, QStringLiteral("ORDER BY h.d_time, h.l_id LIMIT ?")), binds);
    if (steps.size() > kMaxHistoryRows)
        refuseTooMuchHistory();

    QVector<Row> settings;
    // The workflow setting's changes belong to every setting: shown unless the period is narrowed
    // to one setting's steps.
    if (!single && !number && fund.isEmpty()) {
        QVariantList adminBinds{kAdminParamAction, WorkflowParam};
        adminBinds += timeBinds;
        adminBinds << kMaxHistoryRows + 1;
        settings = c.db.select(
            QStringLiteral("SELECT id, d_time, vc_os_user, vc_host, vc_before, vc_after FROM qz_admin_log "
                           "WHERE vc_action = ? AND vc_target = ?%1 ORDER BY d_time, id LIMIT ?")
                .arg(QString(timeWhere).replace(QStringLiteral("%1"), QStringLiteral("d_time"))),
            adminBinds);
    }

    const QHash<QString, QString> agents = agentNames(c.db);
    QVector<Row> rows;
    rows.reserve(steps.size());
    qsizetype s = 0;
    const auto settingRow = [&](const Row &a) -> std::optional<Row> {
        const QString before = workflowValueOf(a[4]);
        const QString after = workflowValueOf(a[5]);
        if (before == after)
            return std::nullopt; // set again to what it was: nothing changed
        // The log's own ID, negated, so that it never meets a step's.
        Row r{-a[0].toLongLong(), a[1], QStringLiteral("复核设置"), QVariant(),
              QStringLiteral("%1@%2").arg(a[2].toString(), a[3].toString()), 0, QVariant(), QVariant(), QVariant()};
        for (int i = 0; i < kSettingFieldCount; ++i)
            r << QVariant();
        r << QStringLiteral("%1→%2").arg(before, after);
        return r;
    };
    for (const Row &h : steps) {
        // Workflow changes up to this step's time come before it.
        for (; s < settings.size() && settings[s][1].toString() <= h[StepTime].toString(); ++s)
            if (auto r = settingRow(settings[s]))
                rows << *r;
        Row r = historyRow(h, agents);
        if (!fund.isEmpty() && r[kHistoryFundColumn].toString() != fund)
            continue;
        rows << r;
    }
    for (; s < settings.size(); ++s)
        if (auto r = settingRow(settings[s]))
            rows << *r;
    if (rows.size() > kMaxHistoryRows)
        refuseTooMuchHistory();
    *out = rowset(historyFields(), rows);
    return 0;
}

// The caller's changes sent back in the last days (by the database clock) that they have not
// dismissed, of the account sets they hold some right on; newest first.
int mRejectedList(Ctx &c, const Params &, QString *out)
{
    QVector<Row> rows;
    const QList<int> books = userBooks(c.db, c.user, AnyRight);
    // Asked by the shell for every user: without the window's right the list is empty.
    if (!books.isEmpty() && hasRight(uint32_t(formGrant(c)), AnyRight)) {
        const QDateTime now = QDateTime::fromString(c.now(), Qt::ISODateWithMs);
        const QString since = now.addDays(-kRejectedListDays).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        const QVector<Row> found = c.db.select(
            historySelect(QStringLiteral("h.vc_maker = ? AND h.d_time >= ? AND h.vc_op = ? AND %1 AND NOT EXISTS "
                                         "(SELECT 1 FROM qz_reject_dismissed d WHERE d.l_user = ? AND "
                                         "d.l_history_id = h.l_id)")
                              .arg(c.db.dialect().inIntegerList(QStringLiteral("h.l_ztbh"))),
                          QStringLiteral("ORDER BY h.d_time DESC, h.l_id DESC")),
            {c.userText, since, op::Reject, integerListValue(books), c.user});
        QHash<int, QVariant> bookNames;
        for (const Row &r : c.db.select(QStringLiteral("SELECT l_id, vc_name FROM qz_book")))
            bookNames.insert(r[0].toInt(), r[1]);
        const QHash<QString, QString> agents = agentNames(c.db);
        for (const Row &h : found) {
            // What was sent back: the pending row as it was.
            Row r{h[StepId], h[StepTime], h[StepBook], bookNames.value(h[StepBook].toInt()), h[StepNumber]};
            appendSettingFields(r, h[StepBefore], agents);
            r.resize(5 + kRejectedSettingFieldCount);
            r << h[StepStateBefore] << h[StepReason] << h[StepUser] << h[StepUserName];
            rows << r;
        }
    }
    *out = rowset(rejectedFields(), rows);
    return 0;
}

// Takes one send-back off its maker's list; the history stays as it is. Twice is fine.
int mRejectedDismiss(Ctx &c, const Params &p, QString *)
{
    const int id = p.requiredInt("ID");
    const auto row = c.db.selectOne(QStringLiteral("SELECT vc_op, vc_maker FROM tajzsz_history WHERE l_id = ?"), {id});
    if (!row || (*row)[0].toString() != op::Reject || (*row)[1].toString() != c.userText)
        refuse(text::NotYourReject);
    c.db.lockNames({QStringLiteral("dismissed:%1:%2").arg(c.user).arg(id)});
    if (!c.db.selectOne(QStringLiteral("SELECT 1 FROM qz_reject_dismissed WHERE l_user = ? AND l_history_id = ?"),
                        {c.user, id}))
        c.db.exec(QStringLiteral("INSERT INTO qz_reject_dismissed (l_user, l_history_id) VALUES (?, ?)"), {c.user, id});
    return 0;
}
} // namespace

void addHistoryMethods(MethodTable &table)
{
    table.insert({
        {QStringLiteral("TAJZSZ_History"), {mHistory, false}},
        {QStringLiteral("TAJZSZ_RejectedList"), {mRejectedList, false}},
        {QStringLiteral("TAJZSZ_RejectedDismiss"), {mRejectedDismiss, true}},
    });
}

} // namespace qz::business
