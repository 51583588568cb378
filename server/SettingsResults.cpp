// SPDX-License-Identifier: MIT
#include "internal/SettingsResults.h"

#include "QzWorkflow.h"
#include "SqliteRowset.h"
#include "internal/MethodContext.h"
#include "internal/StoredSetting.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace qz::business {

namespace {

// The fields that several answers write.
struct Fields {
    FieldDef book = field(QStringLiteral("L_ZTBH"), FieldType::Integer);
    FieldDef number = field(QStringLiteral("L_BH"), FieldType::Integer);
    FieldDef fund = field(QStringLiteral("vc_jjdm"), FieldType::String, 20);
    FieldDef agent = field(QStringLiteral("VC_JGID"), FieldType::String, 20);
    FieldDef agentName = field(QStringLiteral("VC_JGNAME"), FieldType::String, 100);
    FieldDef type = field(QStringLiteral("L_YWLX"), FieldType::Integer);
    FieldDef correspondingFund = field(QStringLiteral("VC_DYJJ"), FieldType::String, 6);
    FieldDef days = field(QStringLiteral("L_JZTS"), FieldType::Integer);
    FieldDef dateType = field(QStringLiteral("vc_jzrqlx"), FieldType::String, 1);
    FieldDef modifier = field(QStringLiteral("VC_LLR"), FieldType::String, 20);
    FieldDef verifier = field(QStringLiteral("VC_FHR"), FieldType::String, 20);
    FieldDef id = field(QStringLiteral("L_ID"), FieldType::Integer);
    FieldDef time = field(QStringLiteral("D_TIME"), FieldType::DateTime);
    FieldDef user = field(QStringLiteral("L_USER"), FieldType::Integer);
    FieldDef reason = field(QStringLiteral("VC_REASON"), FieldType::String, workflow::MaxReasonLength);

    // What a history row's JSON holds of a setting, in appendSettingFields' order.
    QVector<FieldDef> settingValues() const
    {
        // These nine fields sit at the positions where appendSettingFields and
        // appendParsedSettingFields push their values, so a field added, dropped or moved here
        // needs the same change in both of them and in kSettingFieldCount. rejectedFields takes a
        // prefix of this list, so the order also decides what that answer holds.
        return {fund, agent, agentName, type, correspondingFund, days, dateType, modifier, verifier};
    }
};

// Built on first call and then shared read-only. Being a function-local static, it is ready
// whenever the other static lists in this file are initialized from it.
const Fields &fields()
{
    static const Fields f;
    return f;
}

// A column of the settings' answers: what the SELECT reads, and the field it is written as.
struct Column {
    QString sql;
    FieldDef field;
};

// Keeps each SQL expression beside its output field, so selectList and fieldsOf, which both walk
// this list in order, cannot disagree about a position. The plain list has 14 columns, the one
// with times 16.
const QVector<Column> &settingColumns(bool times)
{
    static const QVector<Column> plain = [] {
        const Fields &f = fields();
        // The agent name's CASE expression holds the list's only two placeholders, and
        // settingSelectBinds supplies their values. Another placeholder added here needs its value
        // there, at the matching position.
        return QVector<Column>{
            {QStringLiteral("s.l_ztbh"), f.book},
            {QStringLiteral("s.l_bh"), f.number},
            {QStringLiteral("s.vc_jjdm"), f.fund},
            {QStringLiteral("f.vc_name"), field(QStringLiteral("fjjjmc"), FieldType::String, 100)},
            {QStringLiteral("s.vc_jgid"), f.agent},
            {QStringLiteral("CASE WHEN s.vc_jgid = ? THEN ? ELSE a.vc_jgmc END"), f.agentName},
            {QStringLiteral("s.l_ywlx"), f.type},
            {QStringLiteral("s.vc_dyjj"), f.correspondingFund},
            {QStringLiteral("s.l_jzts"), f.days},
            {QStringLiteral("s.vc_jzrqlx"), f.dateType},
            {QStringLiteral("s.state"), field(QStringLiteral("state"), FieldType::Integer)},
            {QStringLiteral("s.vc_llr"), f.modifier},
            {QStringLiteral("s.vc_fhr"), f.verifier},
            {QStringLiteral("s.l_version"), field(QStringLiteral("L_VERSION"), FieldType::Integer)},
        };
    }();
    // When the row last changed, and when the verification that made a verified row happened.
    static const QVector<Column> withTimes =
        plain
        + QVector<Column>{
            {QStringLiteral("s.d_xgsj"), field(QStringLiteral("D_XGSJ"), FieldType::DateTime)},
            {QStringLiteral("CASE WHEN s.l_pending = 0 THEN s.d_fhsj END"),
             field(QStringLiteral("D_FHSJ"), FieldType::DateTime)},
        };
    return times ? withTimes : plain;
}

// Yields the fields in column order, so field i describes the value that selectList reads at
// position i.
QVector<FieldDef> fieldsOf(const QVector<Column> &columns)
{
    QVector<FieldDef> out;
    for (const Column &c : columns)
        out << c.field;
    return out;
}

QString selectList(const QVector<Column> &columns)
{
    QStringList out;
    for (const Column &c : columns)
        out << c.sql;
    return out.join(QStringLiteral(", "));
}

// Missing keys, JSON null, non-string values and empty strings all become NULL, because toString()
// gives an empty string for whatever is not a JSON string. "A1" stays "A1", while "" and the
// number 12 both give NULL.
QVariant textOrNullValue(const QJsonValue &v)
{
    const QString s = v.toString();
    return s.isEmpty() ? QVariant() : QVariant(s);
}

} // namespace

const QVector<FieldDef> &settingFields(bool times)
{
    static const QVector<FieldDef> plain = fieldsOf(settingColumns(false));
    static const QVector<FieldDef> withTimes = fieldsOf(settingColumns(true));
    return times ? withTimes : plain;
}

// Pass the same flag here as to settingSelect: with times a row has 16 values, without them 14.
// Both writers are built on the first call, whichever one is asked for.
const SqliteRowsetWriter &settingWriter(bool times)
{
    static const SqliteRowsetWriter plain(settingFields(false));
    static const SqliteRowsetWriter withTimes(settingFields(true));
    return times ? withTimes : plain;
}

// The where text goes into the SQL as it stands and must not be empty, since WHERE is already
// written; its values belong in placeholders. The left joins keep a setting whose fund or agent
// has no row, with a NULL name. With settledFirst, rows with l_pending 0 come before those with 1.
// Text keys sort through the dialect's orderText, which makes the order bytewise on both
// databases.
QString settingSelect(const SqlDialect &d, const QString &where, bool times, bool settledFirst)
{
    return QStringLiteral("SELECT ") + selectList(settingColumns(times))
        + QStringLiteral(" FROM tajzsz s "
                         "LEFT JOIN qz_fund f ON f.l_ztbh = s.l_ztbh AND f.vc_code = s.vc_jjdm "
                         "LEFT JOIN qz_agent a ON a.vc_jgdm = s.vc_jgid WHERE ")
        + where + QStringLiteral(" ORDER BY ") + (settledFirst ? QStringLiteral("s.l_pending, ") : QString())
        + QStringLiteral("s.l_ztbh, ") + d.orderText(QStringLiteral("s.vc_jjdm")) + QStringLiteral(", ")
        + d.orderText(QStringLiteral("s.vc_jgid")) + QStringLiteral(", s.l_ywlx, s.l_bh, s.state");
}

// The 16 setting fields with times, then the two source fields, 18 in all. The last two must stay
// in the order in which pendingSelect reads h.vc_reason and h.d_time.
const QVector<FieldDef> &pendingFields()
{
    static const QVector<FieldDef> out =
        settingFields(true)
        + QVector<FieldDef>{field(QStringLiteral("VC_SOURCE"), FieldType::String, workflow::MaxReasonLength),
                            field(QStringLiteral("D_SOURCE"), FieldType::DateTime)};
    return out;
}

const SqliteRowsetWriter &pendingWriter()
{
    static const SqliteRowsetWriter w(pendingFields());
    return w;
}

// The vc_op test stands in the join condition, not in WHERE, so a setting whose newest step is
// neither ADD nor EDIT is still listed, with NULL source fields. For a key with step 41 EDIT and
// step 45 of another kind, MAX picks 45, the test fails, and step 41 is not used instead.
QString pendingSelect(const SqlDialect &d, const QString &where)
{
    // The key's newest step made the pending change: an import's or a copy's names its source.
    return QStringLiteral("SELECT ") + selectList(settingColumns(true))
        + QStringLiteral(", h.vc_reason, h.d_time FROM tajzsz s "
                         "LEFT JOIN qz_fund f ON f.l_ztbh = s.l_ztbh AND f.vc_code = s.vc_jjdm "
                         "LEFT JOIN qz_agent a ON a.vc_jgdm = s.vc_jgid "
                         "LEFT JOIN tajzsz_history h ON h.l_id = (SELECT MAX(x.l_id) FROM tajzsz_history x "
                         "WHERE x.l_ztbh = s.l_ztbh AND x.l_bh = s.l_bh) AND h.vc_op IN ('ADD', 'EDIT') WHERE ")
        + where + QStringLiteral(" ORDER BY s.l_ztbh, ") + d.orderText(QStringLiteral("s.vc_jjdm"))
        + QStringLiteral(", ") + d.orderText(QStringLiteral("s.vc_jgid")) + QStringLiteral(", s.l_ywlx, s.l_bh, s.state");
}

// Values for the two placeholders in the select list of settingSelect and pendingSelect. They come
// before any values of the where text, because placeholders are filled in the order they appear in
// the statement.
QVariantList settingSelectBinds()
{
    return {workflow::GeneralAgent, workflow::GeneralAgentName};
}

// The tail follows the condition directly, so it carries any ordering or limit; no order is set
// here. The left join keeps steps whose user has no row in qz_user, with a NULL name.
QString historySelect(const QString &where, const QString &tail)
{
    // In StepColumn's order.
    return QStringLiteral("SELECT h.l_id, h.d_time, h.vc_op, h.l_user, u.vc_name, h.l_ztbh, h.l_bh, h.l_state_before, "
                          "h.l_state_after, h.vc_before, h.vc_after, h.vc_reason FROM tajzsz_history h "
                          "LEFT JOIN qz_user u ON u.l_id = h.l_user WHERE ")
        + where + QLatin1Char(' ') + tail;
}

// The first nine fields match the first nine columns of historySelect. The nine setting values
// after them have no columns of their own: they are taken out of a step's JSON. The reason comes
// last, which makes 19.
const QVector<FieldDef> &historyFields()
{
    static const QVector<FieldDef> out = [] {
        const Fields &f = fields();
        return QVector<FieldDef>{f.id,
                                 f.time,
                                 field(QStringLiteral("VC_OP"), FieldType::String, 10),
                                 f.user,
                                 field(QStringLiteral("VC_USERNAME"), FieldType::String, 320),
                                 f.book,
                                 f.number,
                                 field(QStringLiteral("L_STATE_BEFORE"), FieldType::Integer),
                                 field(QStringLiteral("L_STATE_AFTER"), FieldType::Integer)}
            + f.settingValues() + QVector<FieldDef>{f.reason};
    }();
    return out;
}

const SqliteRowsetWriter &historyWriter()
{
    static const SqliteRowsetWriter w(historyFields());
    return w;
}

const QVector<FieldDef> &rejectedFields()
{
    static const QVector<FieldDef> out = [] {
        const Fields &f = fields();
        // mid() keeps only the first kRejectedSettingFieldCount setting values, so inserting a
        // field near the front of settingValues pushes another one out of this answer.
        return QVector<FieldDef>{f.id, f.time, f.book, field(QStringLiteral("VC_ZTMC"), FieldType::String, 100),
                                 f.number}
            + f.settingValues().mid(0, kRejectedSettingFieldCount)
            + QVector<FieldDef>{field(QStringLiteral("L_STATE"), FieldType::Integer), f.reason, f.user,
                                field(QStringLiteral("VC_USERNAME"), FieldType::String, 64)};
    }();
    return out;
}

// Reads the whole agent table once, so that expanding many history rows needs no query for each.
QHash<QString, QString> agentNames(Db &db)
{
    QHash<QString, QString> names;
    for (const Row &r : db.select(QStringLiteral("SELECT vc_jgdm, vc_jgmc FROM qz_agent")))
        names.insert(r[0].toString(), r[1].toString());
    // Inserted last, so it replaces a table row with the same code, just as the CASE in
    // settingColumns prefers the fixed name.
    names.insert(workflow::GeneralAgent, workflow::GeneralAgentName);
    return names;
}

// Goes through Qt's JSON parser. Text that does not parse gives an empty object and therefore a
// NULL in each position.
void appendParsedSettingFields(Row &row, const QVariant &json, const QHash<QString, QString> &agents)
{
    if (json.isNull() || !json.isValid()) {
        // An absent setting still takes up its full number of positions; otherwise the values
        // appended after it would move into the wrong fields.
        for (int i = 0; i < kSettingFieldCount; ++i)
            row << QVariant();
        return;
    }
    const QJsonObject o = QJsonDocument::fromJson(json.toString().toUtf8()).object();
    const QString jgid = o.value(QStringLiteral("vc_jgid")).toString();
    const QJsonValue ywlx = o.value(QStringLiteral("l_ywlx"));
    const QJsonValue jzts = o.value(QStringLiteral("l_jzts"));
    // Numbers are tested with isDouble so that a stored 0 stays 0 while a missing key becomes
    // NULL. An agent code without a known name is still written, with a NULL name beside it.
    row << textOrNullValue(o.value(QStringLiteral("vc_jjdm"))) << textOrNullValue(jgid)
        << (agents.contains(jgid) ? QVariant(agents.value(jgid)) : QVariant())
        << (ywlx.isDouble() ? QVariant(ywlx.toInt()) : QVariant()) << textOrNullValue(o.value(QStringLiteral("vc_dyjj")))
        << (jzts.isDouble() ? QVariant(jzts.toInt()) : QVariant())
        << textOrNullValue(o.value(QStringLiteral("vc_jzrqlx"))) << textOrNullValue(o.value(QStringLiteral("vc_llr")))
        << textOrNullValue(o.value(QStringLiteral("vc_fhr")));
}

// Tries readStoredSetting first and falls back to the full parser for whatever it does not accept.
// Both routes must append the same values in the same order, as the caller cannot tell which one
// ran.
void appendSettingFields(Row &row, const QVariant &json, const QHash<QString, QString> &agents)
{
    if (json.isNull() || !json.isValid() || json.typeId() != QMetaType::QString) {
        appendParsedSettingFields(row, json, agents);
        return;
    }
    const QString text = json.toString();
    // Kept between calls so its memory can be reused, and one per thread so that concurrent calls
    // need no lock.
    static thread_local std::u16string scratch;
    StoredSettingView<char16_t> v;
    if (!readStoredSetting(reinterpret_cast<const char16_t *>(text.constData()), text.size(), &scratch, &v)) {
        appendParsedSettingFields(row, json, agents);
        return;
    }
    // Copies the characters, because a StoredText is only a pointer and a length, while the row
    // outlives the local text and the next call reuses the scratch buffer.
    const auto textOf = [](const StoredText<char16_t> &t) {
        return t.isText ? QString(reinterpret_cast<const QChar *>(t.p), t.n) : QString();
    };
    // The same empty-to-NULL rule as textOrNullValue, so both routes give equal rows.
    const auto orNull = [](const QString &s) { return s.isEmpty() ? QVariant() : QVariant(s); };
    const auto number = [](const StoredNumber &n) { return n.set ? QVariant(n.value) : QVariant(); };
    const QString jgid = textOf(v.jgid);
    const auto agent = agents.constFind(jgid);
    row << orNull(textOf(v.jjdm)) << orNull(jgid) << (agent != agents.cend() ? QVariant(*agent) : QVariant())
        << number(v.ywlx) << orNull(textOf(v.dyjj)) << number(v.jzts) << orNull(textOf(v.jzrqlx))
        << orNull(textOf(v.llr)) << orNull(textOf(v.fhr));
}

} // namespace qz::business
