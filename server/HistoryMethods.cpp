// SPDX-License-Identifier: MIT
// The settings' history: one key's steps or a period's with the workflow setting's changes, and
// the send-backs a maker has not dismissed.
#include "internal/Administration.h"
#include "internal/MethodContext.h"
#include "internal/Rights.h"
#include "internal/SettingRows.h"
#include "internal/SettingsResults.h"
#include "internal/StoredSetting.h"

#include "QzWorkflow.h"
#include "SqliteRowset.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qz::business {

using namespace qz::workflow;

namespace {

// Days a maker's send-backs stay listed.
constexpr int kRejectedListDays = 30;
// Where the setting's fields begin in a history row (after the step's own nine), and which of
// them are the fund code and the verifier.
constexpr int kHistorySettingColumn = 9;
constexpr int kHistoryFundColumn = kHistorySettingColumn;
constexpr int kHistoryVerifierColumn = kHistorySettingColumn + kSettingFieldCount - 1;

} // namespace

namespace {

enum class StepKind { Add, Edit, Del, Verify, Undo, Reject, Init, Other };

StepKind stepKind(QAnyStringView op)
{
    static const std::pair<const QString *, StepKind> kinds[] = {
        {&op::Add, StepKind::Add},       {&op::Edit, StepKind::Edit},     {&op::Del, StepKind::Del},
        {&op::Verify, StepKind::Verify}, {&op::Undo, StepKind::Undo},     {&op::Reject, StepKind::Reject},
        {&op::Init, StepKind::Init},
    };
    for (const auto &[code, kind] : kinds)
        if (QAnyStringView::equal(op, *code))
            return kind;
    return StepKind::Other;
}

// The name of a step of a known kind. Steps with the workflow off act on verified rows
// directly: a creation or an edit that leaves state 1, a deletion that leaves nothing.
const QString &stepName(StepKind kind, bool leftVerified, bool leftNothing)
{
    static const QString names[] = {QStringLiteral("新增"), QStringLiteral("直接新增"), QStringLiteral("修改"),
                                    QStringLiteral("直接修改"), QStringLiteral("删除"), QStringLiteral("直接删除"),
                                    QStringLiteral("复核"), QStringLiteral("撤回"), QStringLiteral("退回"),
                                    QStringLiteral("初始化")};
    switch (kind) {
    case StepKind::Add: return names[leftVerified ? 1 : 0];
    case StepKind::Edit: return names[leftVerified ? 3 : 2];
    case StepKind::Del: return names[leftNothing ? 5 : 4];
    case StepKind::Verify: return names[6];
    case StepKind::Undo: return names[7];
    case StepKind::Reject: return names[8];
    default: return names[9];
    }
}

// A withdrawal's and a send-back's row show what they took away, as does a deletion's.
bool showsWhatWasTaken(StepKind kind, bool nothingAfter)
{
    return kind == StepKind::Undo || kind == StepKind::Reject || nothingAfter;
}

} // namespace

QString historyOpName(const QString &op, const QVariant &stateAfter)
{
    const StepKind kind = stepKind(op);
    return kind == StepKind::Other ? op : stepName(kind, stateAfter.toInt() == StateVerified, stateAfter.isNull());
}

Row historyRow(const Row &h, const QHash<QString, QString> &agents, SettingReader read)
{
    const QString op = h[StepOp].toString();
    const StepKind kind = stepKind(op);
    // The demo data's first rows were written by nobody who logs in: the system.
    const bool bySystem = kind == StepKind::Init && h[StepUser].toInt() == 0;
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
    const bool took = showsWhatWasTaken(kind, h[StepAfter].isNull());
    read(r, took ? h[StepBefore] : h[StepAfter], agents);
    // A pending row has no verifier yet (a pending deletion keeps the old one stored beside
    // values it does not change); a verification names its verifier, the step's user.
    const QVariant shownState = took ? h[StepStateBefore] : h[StepStateAfter];
    if (kind == StepKind::Verify)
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

// A change of the workflow setting as a row of the history, or none when it set the value it had.
std::optional<Row> workflowChangeRow(const Row &a)
{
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
}

// Transparent lookups of agent names by the UTF-8 code a stored setting holds.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// The history's rows written as historySelect's statement answers them: the step's own columns
// as they are stored, its names from tables made once, its setting read from its text where it
// stands. A row of another form (a column of another storage class, a stored setting the reader
// declines) is read into variants and made by historyRow, as the engines without a statement
// writer make every row.
class StepComposer {
public:
    StepComposer(const QVector<Row> &changes, const QString &fund, const QHash<QString, QString> &agents)
        : m_changes(changes), m_fund(fund.toUtf8()), m_filter(!fund.isEmpty()), m_agents(agents)
    {
        for (auto it = agents.cbegin(); it != agents.cend(); ++it)
            m_agentNames.emplace(it.key().toStdString(), it.value().toStdString());
        for (const Row &a : changes)
            m_changeTimes << a[1].toString();
        m_system = QStringLiteral("系统").toUtf8();
    }

    void put(sqlite3_stmt *st, SqliteRowsetWriter::Cells &cells)
    {
        if (!st) {
            for (; m_next < m_changes.size(); ++m_next)
                putChange(cells, m_changes[m_next]);
            return;
        }
        if (++m_steps > kMaxHistoryRows)
            refuseTooMuchHistory();
        // Workflow changes up to this step's time come before it.
        if (m_next < m_changes.size()) {
            const QString time = sqliteDriverValue(st, StepTime).toString();
            for (; m_next < m_changes.size() && m_changeTimes[m_next] <= time; ++m_next)
                putChange(cells, m_changes[m_next]);
        }
        if (!putStep(st, cells))
            putVariantStep(st, cells);
    }

private:
    void counted()
    {
        if (++m_rows > kMaxHistoryRows)
            refuseTooMuchHistory();
    }

    void putRow(SqliteRowsetWriter::Cells &cells, const Row &r)
    {
        counted();
        cells.beginRow();
        for (const QVariant &v : r)
            cells.value(v);
        cells.endRow();
    }

    void putChange(SqliteRowsetWriter::Cells &cells, const Row &a)
    {
        if (const auto r = workflowChangeRow(a))
            putRow(cells, *r);
    }

    void putVariantStep(sqlite3_stmt *st, SqliteRowsetWriter::Cells &cells)
    {
        Row h(StepColumnCount);
        for (int i = 0; i < StepColumnCount; ++i)
            h[i] = sqliteDriverValue(st, i);
        const Row r = historyRow(h, m_agents);
        if (m_filter && r[kHistoryFundColumn].toString() != QString::fromUtf8(m_fund))
            return;
        putRow(cells, r);
    }

    static bool isIntegerOrNull(sqlite3_stmt *st, int c)
    {
        const int t = sqlite3_column_type(st, c);
        return t == SQLITE_INTEGER || t == SQLITE_NULL;
    }
    static bool isTextOrNull(sqlite3_stmt *st, int c)
    {
        const int t = sqlite3_column_type(st, c);
        return t == SQLITE_TEXT || t == SQLITE_NULL;
    }

    // The step written from its columns as they stand; false, with nothing written, for a step
    // of another form.
    bool putStep(sqlite3_stmt *st, SqliteRowsetWriter::Cells &cells)
    {
        if (sqlite3_column_type(st, StepOp) != SQLITE_TEXT || sqlite3_column_type(st, StepUser) != SQLITE_INTEGER
            || !isIntegerOrNull(st, StepStateBefore) || !isIntegerOrNull(st, StepStateAfter)
            || !isTextOrNull(st, StepBefore) || !isTextOrNull(st, StepAfter))
            return false;
        const StepKind kind =
            stepKind(QUtf8StringView(reinterpret_cast<const char *>(sqlite3_column_text(st, StepOp)),
                                     sqlite3_column_bytes(st, StepOp)));
        if (kind == StepKind::Other)
            return false;
        const qint64 user = sqlite3_column_int64(st, StepUser);
        const bool bySystem = kind == StepKind::Init && int(user) == 0;
        const bool afterNull = sqlite3_column_type(st, StepStateAfter) == SQLITE_NULL;
        const int after = int(sqlite3_column_int64(st, StepStateAfter));
        const bool took = showsWhatWasTaken(kind, sqlite3_column_type(st, StepAfter) == SQLITE_NULL);
        const int settingColumn = took ? StepBefore : StepAfter;
        const int stateColumn = took ? StepStateBefore : StepStateAfter;
        const bool hasSetting = sqlite3_column_type(st, settingColumn) != SQLITE_NULL;
        StoredSettingView<char> v;
        if (hasSetting) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, settingColumn));
            if (!readStoredSetting(text, sqlite3_column_bytes(st, settingColumn), &m_scratch, &v))
                return false;
        }
        if (m_filter && (!v.jjdm.isText || std::string_view(v.jjdm.p, size_t(v.jjdm.n)) != std::string_view(m_fund.constData(), size_t(m_fund.size()))))
            return true;

        counted();
        cells.beginRow();
        cells.column(StepId);
        cells.column(StepTime);
        const QByteArray &name = stepNameUtf8(kind, !afterNull && after == StateVerified, afterNull);
        cells.text(name.constData(), name.size());
        if (bySystem) {
            cells.null();
            cells.text(m_system.constData(), m_system.size());
        } else {
            cells.column(StepUser);
            cells.column(StepUserName);
        }
        cells.column(StepBook);
        cells.column(StepNumber);
        cells.column(StepStateBefore);
        cells.column(StepStateAfter);
        const auto text = [&cells](const StoredText<char> &t) {
            if (t.isText && t.n > 0)
                cells.text(t.p, t.n);
            else
                cells.null();
        };
        const auto number = [&cells](const StoredNumber &n) {
            if (n.set)
                cells.integer(n.value);
            else
                cells.null();
        };
        text(v.jjdm);
        text(v.jgid);
        // The agent's name from the code as the reader reads it (a code that is no text: none).
        const auto agent =
            hasSetting ? m_agentNames.find(std::string_view(v.jgid.isText ? v.jgid.p : "", size_t(v.jgid.n)))
                       : m_agentNames.end();
        if (agent != m_agentNames.end())
            cells.text(agent->second.data(), qsizetype(agent->second.size()));
        else
            cells.null();
        number(v.ywlx);
        text(v.dyjj);
        number(v.jzts);
        text(v.jzrqlx);
        text(v.llr);
        // A pending row has no verifier yet; a verification names its verifier, the step's user.
        const int shownType = sqlite3_column_type(st, stateColumn);
        if (kind == StepKind::Verify)
            cells.integer(user);
        else if (shownType != SQLITE_NULL && isPending(int(sqlite3_column_int64(st, stateColumn))))
            cells.null();
        else
            text(v.fhr);
        cells.column(StepReason);
        cells.endRow();
        return true;
    }

    static const QByteArray &stepNameUtf8(StepKind kind, bool leftVerified, bool leftNothing)
    {
        static const auto names = [] {
            std::unordered_map<const QString *, QByteArray> m;
            for (int k = 0; k < int(StepKind::Other); ++k)
                for (const bool verified : {false, true})
                    for (const bool nothing : {false, true}) {
                        const QString &n = stepName(StepKind(k), verified, nothing);
                        m.emplace(&n, n.toUtf8());
                    }
            return m;
        }();
        return names.at(&stepName(kind, leftVerified, leftNothing));
    }

    const QVector<Row> &m_changes;
    QStringList m_changeTimes;
    qsizetype m_next = 0;
    const QByteArray m_fund;
    const bool m_filter;
    const QHash<QString, QString> &m_agents;
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> m_agentNames;
    QByteArray m_system;
    std::string m_scratch;
    int m_steps = 0;
    int m_rows = 0;
};

} // namespace

QString historyAnswer(const QVector<Row> &steps, const QVector<Row> &workflowChanges, const QString &fund,
                      const QHash<QString, QString> &agents, SettingReader read)
{
    QVector<Row> rows;
    rows.reserve(steps.size());
    qsizetype s = 0;
    for (const Row &h : steps) {
        // Workflow changes up to this step's time come before it.
        for (; s < workflowChanges.size() && workflowChanges[s][1].toString() <= h[StepTime].toString(); ++s)
            if (auto r = workflowChangeRow(workflowChanges[s]))
                rows << *r;
        Row r = historyRow(h, agents, read);
        if (!fund.isEmpty() && r[kHistoryFundColumn].toString() != fund)
            continue;
        rows << r;
    }
    for (; s < workflowChanges.size(); ++s)
        if (auto r = workflowChangeRow(workflowChanges[s]))
            rows << *r;
    if (rows.size() > kMaxHistoryRows)
        refuseTooMuchHistory();
    return rowset(historyFields(), rows);
}

namespace {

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
        // One set by equality: its time index then gives the steps in their order, with no sort.
        if (books.size() == 1) {
            where = QStringLiteral("h.l_ztbh = ?");
            binds << books.first();
        } else {
            where = c.db.dialect().inIntegerList(QStringLiteral("h.l_ztbh"));
            binds << integerListValue(books);
        }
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
    const QString sql = historySelect(where, QStringLiteral("ORDER BY h.d_time, h.l_id LIMIT ?"));
    StepComposer composer(settings, fund, agents);
    if (c.db.composedRowset(sql, binds, historyWriter(),
                            [&composer](sqlite3_stmt *st, SqliteRowsetWriter::Cells &cells) { composer.put(st, cells); },
                            out, c.utf8))
        return 0;
    const QVector<Row> steps = c.db.select(sql, binds);
    if (steps.size() > kMaxHistoryRows)
        refuseTooMuchHistory();
    *out = historyAnswer(steps, settings, fund, agents);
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
        {HistoryMethod, {mHistory, false}},
        {RejectedListMethod, {mRejectedList, false}},
        {RejectedDismissMethod, {mRejectedDismiss, true}},
    });
}

} // namespace qz::business
