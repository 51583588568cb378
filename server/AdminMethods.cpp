// SPDX-License-Identifier: MIT
// The administrators' business methods: a checked front over the administration's changes
// (Administration.cpp). Each checks the caller's role at the server and that the caller does
// not act on their own account; each change is logged with the caller and their address.
#include "internal/Administration.h"
#include "internal/Identity.h"
#include "internal/MethodContext.h"
#include "internal/Rights.h"

#include "QzAdmin.h"
#include "QzAudit.h"
#include "QzWorkflow.h"
#include "SystemParameters.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QRandomGenerator>

namespace qz::business {

namespace {

using namespace qz::admin;

// The parameters the security administrator sets: the identity rules and the workflow setting.
bool isSecurityParam(const QString &name)
{
    // The list is compared in upper case, so an entry added here must be upper case to be found.
    // Both mParams, which lists the parameters, and mSetParam, which changes them, go by it.
    static const QStringList names = {
        workflow::WorkflowParam,
        QStringLiteral("QZ_PASSWORD_MIN_LENGTH"),
        QStringLiteral("QZ_PASSWORD_MIN_KINDS"),
        QStringLiteral("QZ_PASSWORD_HISTORY"),
        QStringLiteral("QZ_PASSWORD_MAX_AGE_DAYS"),
        QStringLiteral("QZ_LOCKOUT_FAILURES"),
        QStringLiteral("QZ_LOCKOUT_MINUTES"),
        QStringLiteral("QZ_TOTP_REQUIRED"),
        QStringLiteral("QZ_IDLE_MINUTES"),
        QStringLiteral("QZ_SINGLE_SESSION"),
        CheckRightsParam,
        CheckUsersParam,
    };
    // A caller's spelling is forgiven at this point: " qz_idle_minutes " passes as
    // QZ_IDLE_MINUTES. The name itself is left as typed; makeChange replaces it later.
    return names.contains(name.trimmed().toUpper());
}

// The code goes into the refusal record for programs to read, while roleName gives the words for
// people. A role other than the first two ends up as audit_admin, so a new role needs its own case
// here.
QString roleCode(int role)
{
    switch (role) {
    case SystemAdmin:
        return QStringLiteral("system_admin");
    case SecurityAdmin:
        return QStringLiteral("security_admin");
    default:
        return QStringLiteral("audit_admin");
    }
}

// Returns at the first role that matches and otherwise refuses with the names of them all. The
// list must not be empty, because its first entry is read for the refusal.
void requireRole(Ctx &c, std::initializer_list<int> roles)
{
    const int held = callerRole(c);
    QStringList names;
    for (const int r : roles) {
        if (r == held) return;
        names << roleName(r);
    }
    // The record has room for one code, so it takes the first role listed. For {SystemAdmin,
    // SecurityAdmin} the message names both, joined by 或, but the code is system_admin. It is
    // filled in before refuse, which does not return.
    if (c.refusal) *c.refusal = RightRefusal{true, 0, roleCode(*roles.begin())};
    refuse(text::NeedRole.arg(names.join(QStringLiteral("或"))));
}

// The user a change is for: never the caller.
int targetUser(Ctx &c, const Params &p)
{
    p.requireRoot();
    const int id = p.requiredInt("UserID");
    // The test comes before any work on the account, so methods that take their target from here
    // refuse the caller's own number without touching the database for it.
    if (id == c.user) {
        if (c.refusal) *c.refusal = RightRefusal{true, 0, QStringLiteral("own_account")};
        refuse(text::NotOnSelf);
    }
    return id;
}

// Who is named in the log for a change. The osUser text matters beyond display: mChangeHistory
// turns it back into a user number with gatewayUserOf, so the form "用户N" has to stay readable
// there.
AdminActor actorOf(Ctx &c)
{
    AdminActor a;
    a.osUser = gatewayActorName(c.user);
    a.host = c.source;
    // A call from the machine itself has the source 本机, which is logged as "local"; another source
    // is passed on as it is. The host above keeps the original text in both cases.
    a.source = c.source == QLatin1String("本机") ? QStringLiteral("local") : c.source;
    a.user = c.user;
    return a;
}

// A temporary password by the rules in force: every kind of character, never the user's ID or name.
QString temporaryPassword(Db &db, int id, const QString &name)
{
    // The sets leave out I, O, l, o, 0 and 1, which are easily mistaken for one another when a
    // password is read out or copied by hand.
    static const QString kinds[] = {QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ"),
                                    QStringLiteral("abcdefghijkmnpqrstuvwxyz"), QStringLiteral("23456789"),
                                    QStringLiteral("#%+-=@")};
    const IdentityParams params = readIdentityParams(db);
    // At least 12 characters even when the rules ask for less: a minimum of 8 gives 12, a minimum
    // of 16 gives 16. The length must not fall below 4, or a kind would be missing.
    const int length = std::max(12, params.minLength);
    // The system generator draws on the operating system's secure source, which a password needs;
    // a seeded generator could be predicted.
    auto *rng = QRandomGenerator::system();
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString pw;
        for (int i = 0; i < length; ++i) {
            // Characters 0 to 3 take one from each set in turn, so four kinds are present whatever
            // the dice say. From the fifth on, the set is itself drawn at random.
            const QString &set = kinds[i < 4 ? i : rng->bounded(4)];
            pw += set.at(rng->bounded(int(set.size())));
        }
        // The kinds' order shuffled, so that the first four characters say nothing.
        for (int i = int(pw.size()) - 1; i > 0; --i)
            std::swap(pw[i], pw[rng->bounded(i + 1)]);
        // An empty answer means that no rule is broken. A draw may still fail, for instance by the
        // rule on the user's ID or name, so up to 16 are tried before the method refuses.
        if (passwordRuleProblem(params, id, name, pw).isEmpty()) return pw;
    }
    refuse(QStringLiteral("无法生成临时密码"));
}

// One row with one column, shared by adding a user and resetting a password, so a client reads the
// temporary password the same way from both.
QString passwordAnswer(const QString &password)
{
    return rowset({field(QStringLiteral("VC_PASSWORD"), FieldType::String, 64)}, {{password}});
}

// Turns milliseconds since the epoch into the server's local time. Null, zero and negative values
// give a null string instead of a date in 1970, which is how a user without a login is shown.
QString localTime(const QVariant &ms)
{
    if (ms.isNull() || ms.toLongLong() <= 0) return QString();
    return QDateTime::fromMSecsSinceEpoch(ms.toLongLong())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

int mUsers(Ctx &c, const Params &, QString *out)
{
    requireRole(c, {SystemAdmin, SecurityAdmin});
    // The time is read once and from the database, so the rows are judged against the same moment
    // and by that clock instead of this process's.
    const qint64 now = databaseMillis(c.db);
    QVector<Row> rows;
    // The left join keeps users who have no row of failed logins; an inner join would drop them
    // from the list.
    for (const Row &u :
         c.db.select(QStringLiteral("SELECT u.l_id, u.vc_name, u.l_disabled, u.l_role, u.l_last_login, "
                                    "u.vc_last_address, f.l_locked_until FROM qz_user u LEFT JOIN "
                                    "qz_login_failure f ON f.l_user = u.l_id ORDER BY u.l_id"),
                     {})) {
        // A missing row gives null, which converts to 0 and so counts as not locked. A lock whose
        // time has passed counts the same, and its end is then left out of the row.
        const bool locked = u[6].toLongLong() > now;
        rows << Row{u[0],
                    u[1],
                    u[2],
                    u[3],
                    textOrNull(localTime(u[4])),
                    u[5],
                    locked ? 1 : 0,
                    locked ? textOrNull(localTime(u[6])) : QVariant(QMetaType::fromType<QString>())};
    }
    *out = rowset({field(QStringLiteral("L_ID"), FieldType::Integer),
                   field(QStringLiteral("VC_NAME"), FieldType::String, 64),
                   field(QStringLiteral("L_DISABLED"), FieldType::Integer),
                   field(QStringLiteral("L_ROLE"), FieldType::Integer),
                   field(QStringLiteral("D_LAST_LOGIN"), FieldType::DateTime),
                   field(QStringLiteral("VC_LAST_ADDRESS"), FieldType::String, 255),
                   field(QStringLiteral("L_LOCKED"), FieldType::Integer),
                   field(QStringLiteral("D_LOCKED_UNTIL"), FieldType::DateTime)},
                  rows);
    return 0;
}

// ---- changes, in force at once or pending until a second holder of their role verifies them ----

// A change as its method was called: the user it is for, the account set, the window's function,
// a name (a user's or a parameter's) and the new value (a mask, a role, a parameter's value).
struct AdminChange {
    // The defaults of 0 stand for "no user" and "no account set". makeChange stores them as NULL,
    // and openChange gets 0 back from the NULL.
    explicit AdminChange(const QString &m = QString(), int u = 0, int b = 0) : method(m), user(u), book(b) {}
    QString method;
    int user = 0;
    int book = 0;
    QString func;
    QString name;
    // Numbers travel as decimal text so that one field and one column serve masks, roles and
    // parameter values: a mask of 5 is kept as "5", and applyChange converts it back with toInt.
    QString value;
};

// The role is stored with a pending change and later decides who may verify it and who sees it in
// mChanges. Setting a parameter belongs to the security administrator, the other changes to the
// system administrator.
int roleOfChange(const QString &method)
{
    return method == SetParamMethod ? int(SecurityAdmin) : int(SystemAdmin);
}

// Tells needsSecondHolder which of the two switches applies. A change of role is not in this
// group, so it follows the switch for rights along with grants and parameters.
bool isUserChange(const QString &method)
{
    return method == AddUserMethod || method == RenameUserMethod || method == DisableUserMethod ||
           method == EnableUserMethod;
}

// A QJsonObject keeps its keys sorted and the compact form adds no spaces, so equal contents give
// equal text. makeChange and mVerifyChange rely on this when they compare values as plain strings.
QString jsonOf(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Keeps "no row or no value" apart from zero: a missing grant becomes null and a grant of 0
// becomes 0. Setting 0 where no grant exists therefore still counts as a change.
QJsonValue jsonOrNull(const QVariant &v, bool integer)
{
    if (!v.isValid() || v.isNull()) return QJsonValue();
    return integer ? QJsonValue(v.toInt()) : QJsonValue(v.toString());
}

// Refuses the change as its method would now; puts it in force when apply, answering as the
// method (a new user's temporary password).
void applyChange(Db &db, const AdminActor &a, const AdminChange &ch, bool apply, QString *out)
{
    if (ch.method == AddUserMethod) {
        // The trial run needs no password, so none is drawn for it and an empty one is passed with
        // the flag off.
        if (!apply) {
            adminAddUser(db, a, ch.user, ch.name, QString(), false);
            return;
        }
        // The password is drawn only when the user is really created. For a pending change that is
        // at verification, so it is answered to the checker and is not kept in the qz_admin_change
        // row meanwhile.
        const QString pw = temporaryPassword(db, ch.user, ch.name.trimmed());
        adminAddUser(db, a, ch.user, ch.name, pw);
        if (out) *out = passwordAnswer(pw);
    } else if (ch.method == RenameUserMethod) {
        adminRenameUser(db, a, ch.user, ch.name, apply);
    } else if (ch.method == DisableUserMethod) {
        adminDisableUser(db, a, ch.user, apply);
    } else if (ch.method == EnableUserMethod) {
        adminEnableUser(db, a, ch.user, apply);
    } else if (ch.method == BookGrantMethod) {
        adminGrantBook(db, a, ch.user, ch.book, ch.value.toInt(), apply);
    } else if (ch.method == FormGrantMethod) {
        adminGrantForm(db, a, ch.user, ch.func, ch.value.toInt(), apply);
    } else if (ch.method == SetParamMethod) {
        adminSetParam(db, a, ch.name, ch.value, apply);
    } else if (ch.method == SetRoleMethod) {
        adminSetRole(db, a, ch.user, ch.value.toInt(), apply);
    } else {
        // Also the end for a stored row whose method is not known here. A new kind of change needs
        // a branch here and in valueNow, valueAfter, shownValue and summaryOf, whose last lines
        // otherwise treat it as a parameter or as plain text.
        refuse(QStringLiteral("服务器内部错误：未知的管理变更"));
    }
}

// What the change's target holds now, as JSON: a checker approves only a change whose target
// still holds what it held when the change was made.
QString valueNow(Db &db, const AdminChange &ch)
{
    // The column name is placed into the SQL text itself, since a name cannot be bound. That holds
    // only while it comes from the literals below; the user's number is bound.
    const auto userColumn = [&](const char *column, bool integer) {
        return jsonOf({{QLatin1String(column),
                        jsonOrNull(db.scalar(QStringLiteral("SELECT %1 FROM qz_user WHERE l_id = ?")
                                                 .arg(QLatin1String(column)),
                                             {ch.user}),
                                   integer)}});
    };
    // For a new user the number should be free, which reads as {"l_id":null}. If someone else adds
    // user 7 before the check, it reads {"l_id":7}, and mVerifyChange sees the difference.
    if (ch.method == AddUserMethod) return userColumn("l_id", true);
    if (ch.method == RenameUserMethod) return userColumn("vc_name", false);
    if (ch.method == DisableUserMethod || ch.method == EnableUserMethod) return userColumn("l_disabled", true);
    if (ch.method == SetRoleMethod) return userColumn("l_role", true);
    if (ch.method == BookGrantMethod)
        return jsonOf({{QStringLiteral("l_grant"),
                        jsonOrNull(db.scalar(QStringLiteral("SELECT l_grant FROM qz_book_grant WHERE l_user = ? "
                                                            "AND l_book = ?"),
                                             {ch.user, ch.book}),
                                   true)}});
    if (ch.method == FormGrantMethod)
        return jsonOf({{QStringLiteral("l_grant"),
                        jsonOrNull(db.scalar(QStringLiteral("SELECT l_grant FROM qz_form_grant WHERE l_user = ? "
                                                            "AND vc_func = ?"),
                                             {ch.user, ch.func}),
                                   true)}});
    // What is left is a parameter, read from the rows with l_ztbh 0. The name is matched exactly,
    // which is why makeChange puts it into its listed spelling first.
    return jsonOf({{QStringLiteral("vc_value"),
                    jsonOrNull(db.scalar(QStringLiteral("SELECT vc_value FROM qz_sysparam WHERE l_ztbh = ? AND "
                                                        "vc_name = ?"),
                                         {0, ch.name}),
                               false)}});
}

// What it will hold once in force.
QString valueAfter(const AdminChange &ch)
{
    // The keys must be those of valueNow, or the comparison in makeChange could not find a change
    // that alters nothing. Adding a user carries the name as well, so it does not compare equal to
    // the value before.
    if (ch.method == AddUserMethod)
        return jsonOf({{QStringLiteral("l_id"), ch.user}, {QStringLiteral("vc_name"), ch.name}});
    if (ch.method == RenameUserMethod) return jsonOf({{QStringLiteral("vc_name"), ch.name}});
    if (ch.method == DisableUserMethod) return jsonOf({{QStringLiteral("l_disabled"), 1}});
    if (ch.method == EnableUserMethod) return jsonOf({{QStringLiteral("l_disabled"), 0}});
    if (ch.method == SetRoleMethod) return jsonOf({{QStringLiteral("l_role"), ch.value.toInt()}});
    if (ch.method == BookGrantMethod || ch.method == FormGrantMethod)
        return jsonOf({{QStringLiteral("l_grant"), ch.value.toInt()}});
    return jsonOf({{QStringLiteral("vc_value"), ch.value}});
}

// Lists the bits that are set, in table order: 5 is 1 + 4 and reads 维护、复核, while 0 reads 无. Bits
// outside the table are passed over.
QString maskText(int mask)
{
    static const struct {
        int bit;
        const char16_t *name;
    } bits[] = {{1, u"维护"}, {2, u"删除"}, {4, u"复核"}, {8, u"审计"}};
    QStringList names;
    for (const auto &b : bits)
        if (mask & b.bit) names << QString::fromUtf16(b.name);
    return names.isEmpty() ? QStringLiteral("无") : names.join(QStringLiteral("、"));
}

// A value of valueNow or valueAfter as a person reads it.
QString shownValue(const AdminChange &ch, const QString &json)
{
    // Text that is not a JSON object gives an empty one, which is shown as 无 just below.
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    if (o.isEmpty()) return QStringLiteral("无");
    // Takes the first entry. Keys are sorted, so for a new user with l_id and vc_name this is
    // l_id, the one whose null decides the wording on the next line.
    const QJsonValue v = o.constBegin().value();
    if (ch.method == AddUserMethod) return v.isNull() ? QStringLiteral("无此用户") : QStringLiteral("用户已存在");
    // A missing grant is null, which converts to 0, so it is shown as 无 just like a mask of 0.
    if (ch.method == BookGrantMethod || ch.method == FormGrantMethod) return maskText(v.toInt());
    if (ch.method == SetRoleMethod) return roleName(v.toInt());
    if (ch.method == DisableUserMethod || ch.method == EnableUserMethod)
        return v.isNull() ? QStringLiteral("无此用户") : v.toInt() ? QStringLiteral("停用") : QStringLiteral("启用");
    // A parameter with no row is in force with its default, so it is shown as 默认 and not as empty.
    if (ch.method == SetParamMethod && v.isNull()) return QStringLiteral("默认");
    return v.isNull() ? QStringLiteral("无") : v.toString();
}

// One line for the lists.
QString summaryOf(const AdminChange &ch, const QString &before)
{
    const QString from = shownValue(ch, before), to = shownValue(ch, valueAfter(ch));
    if (ch.method == AddUserMethod) return QStringLiteral("新增用户%1（%2）").arg(ch.user).arg(ch.name);
    // The two texts are filled in by a single arg call. With two calls in a row, a user name
    // containing "%3" would itself be taken for a place to fill.
    if (ch.method == RenameUserMethod)
        return QStringLiteral("用户%1改名：%2 → %3").arg(ch.user).arg(from, to);
    if (ch.method == DisableUserMethod) return QStringLiteral("停用用户%1").arg(ch.user);
    if (ch.method == EnableUserMethod) return QStringLiteral("启用用户%1").arg(ch.user);
    if (ch.method == SetRoleMethod)
        return QStringLiteral("用户%1的管理角色：%2 → %3").arg(ch.user).arg(from, to);
    if (ch.method == BookGrantMethod)
        return QStringLiteral("用户%1在账套%2的权限：%3 → %4").arg(ch.user).arg(ch.book).arg(from, to);
    if (ch.method == FormGrantMethod)
        return QStringLiteral("用户%1的窗口权限（%2）：%3 → %4").arg(ch.user).arg(ch.func, from, to);
    return QStringLiteral("系统参数%1：%2 → %3").arg(ch.name, from, to);
}

// The fallback covers a missing row and a NULL value. A stored empty text is returned as empty and
// does not fall back.
QString paramNow(Db &db, const QString &name, const QString &fallback)
{
    const auto v =
        db.selectOne(QStringLiteral("SELECT vc_value FROM qz_sysparam WHERE l_ztbh = ? AND vc_name = ?"), {0, name});
    return v && !(*v)[0].isNull() ? (*v)[0].toString().trimmed() : fallback;
}

// Whether a second holder of the change's role has to verify it. Switching the settings' four
// eyes off, or the administration's, always waits, whatever the switches say.
bool needsSecondHolder(Db &db, const AdminChange &ch)
{
    // These cases come before the switches are read; otherwise a lone administrator could turn the
    // second check off while it was not being applied. The names and values are compared exactly,
    // so the change must already be trimmed and in its listed spelling, as makeChange leaves it.
    if (ch.method == SetParamMethod) {
        if (ch.name == workflow::WorkflowParam && ch.value == QLatin1String("3")) return true;
        if ((ch.name == CheckRightsParam || ch.name == CheckUsersParam) && ch.value == QLatin1String("0"))
            return true;
    }
    // Adding, renaming, disabling and enabling users follow one switch; roles, grants and
    // parameters follow the other.
    if (isUserChange(ch.method)) return paramNow(db, CheckUsersParam, CheckUsersDefault) == QLatin1String("1");
    return paramNow(db, CheckRightsParam, CheckRightsDefault) == QLatin1String("1");
}

// The client needs the number and the version from this row, because openChange asks for both when
// the change is verified, sent back or withdrawn.
QString pendingAnswer(qint64 id, int version, const QString &summary)
{
    return rowset({field(PendingChangeColumn, FieldType::Integer), field(QStringLiteral("L_VERSION"), FieldType::Integer),
                   field(QStringLiteral("VC_SUMMARY"), FieldType::String, 400)},
                  {Row{id, version, summary}});
}

// A change method's work: refused as it would be in force, then put in force at once or stored
// pending, its making logged.
int makeChange(Ctx &c, AdminChange ch, QString *out)
{
    const AdminActor a = actorOf(c);
    // A trial run that alters nothing: a change that would be refused now is refused to its maker,
    // and is not left for a checker to run into.
    applyChange(c.db, a, ch, false, nullptr);
    // As it will be stored and put in force.
    ch.name = ch.name.trimmed();
    ch.value = ch.value.trimmed();
    // Replaces the caller's spelling with the listed one, on which the exact comparisons and the
    // query below depend. The result is used without a null test, so the name has to be a known
    // parameter by this point.
    if (ch.method == SetParamMethod) ch.name = findSystemParameter(ch.name)->name;
    const QString before = valueNow(c.db, ch);
    // A change that would leave the value as it is needs nobody's approval and is run at once.
    // Setting a role of 2 on a user who has it gives {"l_role":2} on both sides.
    if (!needsSecondHolder(c.db, ch) || before == valueAfter(ch)) {
        applyChange(c.db, a, ch, true, out);
        return 0;
    }
    const QString after = valueAfter(ch);
    const QString summary = summaryOf(ch, before);
    // The number is read in one statement and used in the next, so two makers must not be here
    // together. The database lock that addAdminMethods asks for keeps them apart.
    const qint64 id =
        c.db.scalar(QStringLiteral("SELECT %1").arg(c.db.dialect().nextIdExpression(QStringLiteral("qz_admin_change"),
                                                                                     QStringLiteral("l_id"))))
            .toLongLong();
    // A null that still carries its type, so that the driver binds it as an integer column's NULL.
    const QVariant nullInt(QMetaType::fromType<int>());
    // The version is the literal 1 in the statement, so the bound values skip it: the second one
    // belongs to vc_method. Keep the order of the columns and of the list together.
    c.db.exec(QStringLiteral("INSERT INTO qz_admin_change (l_id, l_version, vc_method, l_role, l_target_user, l_book, "
                             "vc_func, vc_name, vc_value, vc_before, vc_after, vc_summary, l_maker, d_made, "
                             "vc_maker_address, l_state) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {id, ch.method, roleOfChange(ch.method), ch.user > 0 ? QVariant(ch.user) : nullInt,
               ch.book > 0 ? QVariant(ch.book) : nullInt, textOrNull(ch.func), textOrNull(ch.name),
               textOrNull(ch.value), before, after, summary.left(400), c.user, c.now(), c.source.left(255),
               int(ChangePending)});
    // The log entry holds the new value plus the state, method and summary. mChangeHistory reads
    // l_state back from this JSON, so it must stay under that key.
    QJsonObject made = QJsonDocument::fromJson(after.toUtf8()).object();
    made.insert(QStringLiteral("l_state"), int(ChangePending));
    made.insert(QStringLiteral("vc_method"), ch.method);
    made.insert(QStringLiteral("vc_summary"), summary);
    adminLogEntry(c.db, a, ChangeMadeAction, changeTarget(id), before, jsonOf(made));
    *out = pendingAnswer(id, 1, summary);
    return 0;
}

struct StoredChange {
    qint64 id = 0;
    // Raised by one when closeChange writes, which makes the copy another caller still holds out
    // of date.
    int version = 0;
    int role = 0;
    int state = 0;
    int maker = 0;
    AdminChange change;
    // The target's value as JSON when the change was made, compared with a fresh valueNow before
    // it is put in force.
    QString before;
};

// The change a step names, its lock taken first so that two checkers take turns, refused
// unless the caller saw its version and it is still open (pending, or sent back when open).
StoredChange openChange(Ctx &c, const Params &p, bool sentBackOpen)
{
    p.requireRoot();
    const int id = p.requiredInt("ID");
    const int version = p.requiredInt("Version");
    // Taken before the row is read. Locked afterwards, two checkers could both read the change as
    // pending, and both would go on to act on it.
    c.db.lockNames({QStringLiteral("admin_change:%1").arg(id)});
    const auto r = c.db.selectOne(QStringLiteral("SELECT l_version, vc_method, l_role, l_target_user, l_book, vc_func, "
                                                 "vc_name, vc_value, vc_before, l_state, l_maker FROM qz_admin_change "
                                                 "WHERE l_id = ?"),
                                  {id});
    if (!r) refuse(text::UnknownChange.arg(id));
    StoredChange s;
    s.id = id;
    s.version = (*r)[0].toInt();
    // Columns that were stored as NULL, such as the user of a parameter change, convert to 0 here
    // and to empty text below.
    s.change = AdminChange((*r)[1].toString(), (*r)[3].toInt(), (*r)[4].toInt());
    s.change.func = (*r)[5].toString();
    s.change.name = (*r)[6].toString();
    s.change.value = (*r)[7].toString();
    s.role = (*r)[2].toInt();
    s.before = (*r)[8].toString();
    s.state = (*r)[9].toInt();
    s.maker = (*r)[10].toInt();
    // Tested before the state. If a change was verified meanwhile, a caller with the old version
    // hears that it is out of date, and one with the current version hears that it is closed.
    if (s.version != version) refuse(text::ChangeStale.arg(id));
    // Only mWithdrawChange passes sentBackOpen, so a change that was sent back can be withdrawn
    // but not verified or sent back again.
    if (s.state != ChangePending && !(sentBackOpen && s.state == ChangeSentBack))
        refuse(text::ChangeClosed.arg(id).arg(changeStateName(s.state)));
    return s;
}

// The checker: another holder of the change's role, never its maker nor the one it is for.
void requireChecker(Ctx &c, const StoredChange &s)
{
    // Asks for the role stored with the change, which narrows the callers' first test: a security
    // administrator passes that one but is refused here for a change of the system
    // administrator's.
    requireRole(c, {s.role});
    if (s.maker == c.user) {
        if (c.refusal) *c.refusal = RightRefusal{true, 0, QStringLiteral("own_change")};
        refuse(text::OwnChange);
    }
}

// Common end of verifying, sending back and withdrawing. It trusts that openChange has taken the
// lock and checked version and state, since the UPDATE goes by the number alone.
void closeChange(Ctx &c, const StoredChange &s, int state, const QString &reason, qint64 log, bool checker)
{
    const QVariant nullLong(QMetaType::fromType<qint64>());
    // On a withdrawal the checker stays NULL, while the time and the address are still written and
    // are those of the maker. A log number of 0 means there is none and is stored as NULL.
    c.db.exec(QStringLiteral("UPDATE qz_admin_change SET l_version = ?, l_state = ?, l_checker = ?, d_checked = ?, "
                             "vc_checker_address = ?, vc_reason = ?, l_log = ? WHERE l_id = ?"),
              {s.version + 1, state, checker ? QVariant(c.user) : QVariant(QMetaType::fromType<int>()), c.now(),
               c.source.left(255), textOrNull(reason), log > 0 ? QVariant(log) : nullLong, s.id});
    QJsonObject after{{QStringLiteral("l_state"), state}, {QStringLiteral("l_version"), s.version + 1}};
    if (!reason.isEmpty()) after.insert(QStringLiteral("vc_reason"), reason);
    if (log > 0) after.insert(QStringLiteral("l_log"), log);
    // States other than verified and sent back are logged as withdrawn, so a further closing state
    // needs its own action here and in mChangeHistory's list.
    const QString action = state == ChangeVerified   ? ChangeVerifiedAction
                           : state == ChangeSentBack ? ChangeSentBackAction
                                                     : ChangeWithdrawnAction;
    adminLogEntry(c.db, actorOf(c), action, changeTarget(s.id),
                  jsonOf({{QStringLiteral("l_state"), s.state}, {QStringLiteral("l_version"), s.version}}),
                  jsonOf(after));
}

int mVerifyChange(Ctx &c, const Params &p, QString *out)
{
    // A first test that needs no database row; which of the two roles is needed is known only once
    // the change has been read.
    requireRole(c, {SystemAdmin, SecurityAdmin});
    const StoredChange s = openChange(c, p, false);
    requireChecker(c, s);
    // targetUser kept the maker from acting on their own account, but a colleague may have made
    // this change for the person who is now checking it.
    if (s.change.user == c.user) {
        if (c.refusal) *c.refusal = RightRefusal{true, 0, QStringLiteral("own_account")};
        refuse(text::NotOnSelf);
    }
    // If a role was 1 when the change was made and has since become 2, the checker would approve a
    // step from a value that is gone. The change is refused with both values shown, and stays
    // pending.
    const QString now = valueNow(c.db, s.change);
    if (now != s.before)
        refuse(text::ChangeValueChanged.arg(s.id).arg(shownValue(s.change, s.before), shownValue(s.change, now)));
    qint64 log = 0;
    AdminActor a = actorOf(c);
    // Lets the number of the log entry come back from applying the change. The pointer is to a
    // local, so it must not be used after this method.
    a.loggedId = &log;
    // Applied before closing, so that closeChange can store the log number and a change refused at
    // this point is not marked verified.
    applyChange(c.db, a, s.change, true, out);
    closeChange(c, s, ChangeVerified, QString(), log, true);
    return 0;
}

int mSendBackChange(Ctx &c, const Params &p, QString *)
{
    requireRole(c, {SystemAdmin, SecurityAdmin});
    const QString raw = p.attr("Reason").value_or(QString());
    const QString reason = raw.trimmed();
    const StoredChange s = openChange(c, p, false);
    requireChecker(c, s);
    // Checked after the change and the checker, so those refusals come first. The length is that
    // of the trimmed text, counted in UTF-16 units.
    if (reason.isEmpty() || reason.size() > kReasonChars) refuse(text::ChangeReason.arg(kReasonChars));
    closeChange(c, s, ChangeSentBack, reason, 0, true);
    return 0;
}

int mWithdrawChange(Ctx &c, const Params &p, QString *)
{
    // No role is asked for: being the maker is enough, so someone who has lost the role since can
    // still take their own change back.
    const StoredChange s = openChange(c, p, true);
    if (s.maker != c.user) {
        if (c.refusal) *c.refusal = RightRefusal{true, 0, QStringLiteral("not_maker")};
        refuse(text::NotChangeMaker.arg(s.id));
    }
    closeChange(c, s, ChangeWithdrawn, QString(), 0, false);
    return 0;
}

int mChanges(Ctx &c, const Params &p, QString *out)
{
    p.requireRoot();
    // Without a State the list holds states 0 and 3. With one, -1 lifts the filter and 0 to 3
    // select that state.
    QString where = QStringLiteral("l_state IN (0, 3)");
    QVariantList binds;
    const QString state = p.attr("State").value_or(QString()).trimmed();
    if (!state.isEmpty()) {
        const int s = p.requiredInt("State");
        if (s < -1 || s > ChangeSentBack) badParam(QStringLiteral("参数 State 必须是-1到3之间的整数"));
        where = s < 0 ? QStringLiteral("1 = 1") : QStringLiteral("l_state = ?");
        // Bound first because its place comes first in the WHERE text; the role, the user and the
        // limit follow.
        if (s >= 0) binds << s;
    }
    where += QStringLiteral(" AND (l_role = ? OR l_maker = ?)");
    // Callers see changes that belong to their role or that they made. One row beyond the limit is
    // asked for, which shows whether there are more.
    binds << callerRole(c) << c.user << audit::kMaxRows + 1;
    QVector<Row> rows = c.db.select(
        QStringLiteral("SELECT l_id, l_version, vc_method, l_role, l_target_user, l_book, vc_func, vc_name, vc_before, "
                       "vc_after, vc_summary, l_maker, d_made, vc_maker_address, l_state, l_checker, d_checked, "
                       "vc_reason FROM qz_admin_change WHERE %1 ORDER BY l_id DESC LIMIT ?")
            .arg(where),
        binds);
    int rc = 0;
    // The extra row is dropped and the return code tells the client that the list was cut, without
    // a second query to count.
    if (rows.size() > audit::kMaxRows) {
        rows.resize(audit::kMaxRows);
        rc = audit::kCut;
    }
    *out = rowset({field(QStringLiteral("L_ID"), FieldType::Integer),
                   field(QStringLiteral("L_VERSION"), FieldType::Integer),
                   field(QStringLiteral("VC_METHOD"), FieldType::String, 40),
                   field(QStringLiteral("L_ROLE"), FieldType::Integer),
                   field(QStringLiteral("L_TARGET_USER"), FieldType::Integer),
                   field(QStringLiteral("L_BOOK"), FieldType::Integer),
                   field(QStringLiteral("VC_FUNC"), FieldType::String, 40),
                   field(QStringLiteral("VC_NAME"), FieldType::String, 64),
                   field(QStringLiteral("VC_BEFORE"), FieldType::String),
                   field(QStringLiteral("VC_AFTER"), FieldType::String),
                   field(QStringLiteral("VC_SUMMARY"), FieldType::String, 400),
                   field(QStringLiteral("L_MAKER"), FieldType::Integer),
                   field(QStringLiteral("D_MADE"), FieldType::DateTime),
                   field(QStringLiteral("VC_MAKER_ADDRESS"), FieldType::String, 255),
                   field(QStringLiteral("L_STATE"), FieldType::Integer),
                   field(QStringLiteral("L_CHECKER"), FieldType::Integer),
                   field(QStringLiteral("D_CHECKED"), FieldType::DateTime),
                   field(QStringLiteral("VC_REASON"), FieldType::String, kReasonChars)},
                  rows);
    return rc;
}

// A gateway user's number from the log's OS user ("用户N"); 0 for qzbm's.
int gatewayUserOf(const QString &osUser)
{
    // At most nine digits, so the number fits an int. "用户12" gives 12; a name of another form, or
    // with ten digits, gives 0.
    static const QRegularExpression re(QStringLiteral("^用户([0-9]{1,9})$"));
    const auto m = re.match(osUser);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

int mChangeHistory(Ctx &c, const Params &p, QString *out)
{
    p.requireRoot();
    const int id = p.requiredInt("ID");
    const auto r = c.db.selectOne(QStringLiteral("SELECT l_role, l_maker FROM qz_admin_change WHERE l_id = ?"), {id});
    if (!r) refuse(text::UnknownChange.arg(id));
    // Its role's holders, its maker, and whoever reads the audit.
    if (callerRole(c) != (*r)[0].toInt() && (*r)[1].toInt() != c.user) requireAuditRight(c);
    const QStringList steps = {ChangeMadeAction, ChangeVerifiedAction, ChangeSentBackAction, ChangeWithdrawnAction};
    // The target is bound first and the actions after it, matching the places in the query.
    QVariantList binds{changeTarget(id)};
    for (const QString &s : steps)
        binds << s;
    QVector<Row> rows;
    for (const Row &l : c.db.select(QStringLiteral("SELECT d_time, vc_os_user, vc_host, vc_action, vc_after FROM "
                                                   "qz_admin_log WHERE vc_target = ? AND vc_action IN (%1) "
                                                   "ORDER BY l_chain, id")
                                        .arg(placeholders(int(steps.size()))),
                                    binds)) {
        const QJsonObject after = QJsonDocument::fromJson(l[4].toString().toUtf8()).object();
        const int user = gatewayUserOf(l[1].toString());
        // The reason is in the JSON only where one was given, so other steps show none. A step
        // whose user cannot be read from the log gets a null user instead of 0.
        rows << Row{after.value(QStringLiteral("l_state")).toInt(), user > 0 ? QVariant(user) : QVariant(),
                    l[0], l[2], textOrNull(after.value(QStringLiteral("vc_reason")).toString())};
    }
    *out = rowset({field(QStringLiteral("L_STATE"), FieldType::Integer), field(QStringLiteral("L_USER"), FieldType::Integer),
                   field(QStringLiteral("D_TIME"), FieldType::DateTime),
                   field(QStringLiteral("VC_ADDRESS"), FieldType::String, 255),
                   field(QStringLiteral("VC_REASON"), FieldType::String, kReasonChars)},
                  rows);
    return 0;
}

// ---- the methods ----------------------------------------------------------------------------

int mAddUser(Ctx &c, const Params &p, QString *out)
{
    // The role is tested before the parameters are looked at, so a caller without it learns
    // nothing about what was wrong with them.
    requireRole(c, {SystemAdmin});
    AdminChange ch(AddUserMethod, targetUser(c, p));
    ch.name = p.required("Name");
    return makeChange(c, ch, out);
}

int mRenameUser(Ctx &c, const Params &p, QString *out)
{
    requireRole(c, {SystemAdmin});
    AdminChange ch(RenameUserMethod, targetUser(c, p));
    ch.name = p.required("Name");
    return makeChange(c, ch, out);
}

int mDisableUser(Ctx &c, const Params &p, QString *out)
{
    requireRole(c, {SystemAdmin});
    return makeChange(c, AdminChange(DisableUserMethod, targetUser(c, p)), out);
}

int mEnableUser(Ctx &c, const Params &p, QString *out)
{
    requireRole(c, {SystemAdmin});
    return makeChange(c, AdminChange(EnableUserMethod, targetUser(c, p)), out);
}

// Never pending: a user locked out of a password waits for nobody.
int mResetPassword(Ctx &c, const Params &p, QString *out)
{
    requireRole(c, {SystemAdmin});
    const int id = targetUser(c, p);
    const QVariant name = c.db.scalar(QStringLiteral("SELECT vc_name FROM qz_user WHERE l_id = ?"), {id});
    // An invalid value means that there is no such row. The name is needed anyway, since the
    // password must not contain it.
    if (!name.isValid()) refuse(QStringLiteral("用户%1不存在").arg(id));
    const QString pw = temporaryPassword(c.db, id, name.toString());
    adminSetPassword(c.db, actorOf(c), id, pw);
    *out = passwordAnswer(pw);
    return 0;
}

int mSetRole(Ctx &c, const Params &p, QString *out)
{
    requireRole(c, {SystemAdmin});
    AdminChange ch(SetRoleMethod, targetUser(c, p));
    // Read as a number and written back as text, so that something that is not a number is refused
    // here and does not become 0 in applyChange.
    ch.value = QString::number(p.requiredInt("Role"));
    return makeChange(c, ch, out);
}
// Puts two tables into one list: a grant on an account set has an empty VC_FUNC, and a grant on a
// window has L_BOOK 0. A client tells the two kinds apart by that.
int mGrants(Ctx &c, const Params &, QString *out)
{
    requireRole(c, {SystemAdmin});
    QVector<Row> rows;
    for (const Row &g : c.db.select(
             QStringLiteral("SELECT l_user, l_book, l_grant FROM qz_book_grant ORDER BY l_user, l_book"), {}))
        rows << Row{g[0], g[1], QString(), g[2]};
    for (const Row &g : c.db.select(
             QStringLiteral("SELECT l_user, vc_func, l_grant FROM qz_form_grant ORDER BY l_user, vc_func"),
             {}))
        rows << Row{g[0], 0, g[1], g[2]};
    *out = rowset({field(QStringLiteral("L_USER"), FieldType::Integer),
                   field(QStringLiteral("L_BOOK"), FieldType::Integer),
                   field(QStringLiteral("VC_FUNC"), FieldType::String, 40),
                   field(QStringLiteral("L_GRANT"), FieldType::Integer)},
                  rows);
    return 0;
}

int mBookGrant(Ctx &c, const Params &p, QString *out)
{
    requireRole(c, {SystemAdmin});
    AdminChange ch(BookGrantMethod, targetUser(c, p), p.requiredInt("FundID"));
    ch.value = QString::number(p.requiredInt("Grant"));
    return makeChange(c, ch, out);
}

int mFormGrant(Ctx &c, const Params &p, QString *out)
{
    requireRole(c, {SystemAdmin});
    AdminChange ch(FormGrantMethod, targetUser(c, p));
    const QString func = p.attr("Func").value_or(QString()).trimmed();
    // A missing or blank Func stands for the workflow's own function. It is settled before
    // makeChange, so the stored change names the function outright.
    ch.func = func.isEmpty() ? workflow::FunctionCode : func;
    ch.value = QString::number(p.requiredInt("Grant"));
    return makeChange(c, ch, out);
}

int mParams(Ctx &c, const Params &, QString *out)
{
    requireRole(c, {SecurityAdmin});
    QVector<Row> rows;
    for (const SystemParameter &sp : systemParameters()) {
        if (!isSecurityParam(sp.name)) continue;
        // A parameter without a row gets a null value, beside its default in the same row, so the
        // client can tell "not set" from "set to the default".
        const auto v = c.db.selectOne(
            QStringLiteral("SELECT vc_value FROM qz_sysparam WHERE l_ztbh = ? AND vc_name = ?"),
            {0, sp.name});
        // The bounds and the choices too, so that a client checks a value before it sends it.
        rows << Row{sp.name,
                    v ? (*v)[0] : QVariant(QMetaType::fromType<QString>()),
                    sp.rule,
                    sp.meaning,
                    sp.defaultValue,
                    sp.values.join(u','),
                    sp.values.isEmpty() ? QVariant(sp.minimum) : QVariant(),
                    sp.values.isEmpty() ? QVariant(sp.maximum) : QVariant()};
    }
    *out = rowset({field(QStringLiteral("VC_NAME"), FieldType::String, 64),
                   field(QStringLiteral("VC_VALUE"), FieldType::String, 255),
                   field(QStringLiteral("VC_RULE"), FieldType::String, 255),
                   field(QStringLiteral("VC_MEANING"), FieldType::String, 100),
                   field(QStringLiteral("VC_DEFAULT"), FieldType::String, 255),
                   field(QStringLiteral("VC_VALUES"), FieldType::String, 255),
                   field(QStringLiteral("L_MIN"), FieldType::Integer),
                   field(QStringLiteral("L_MAX"), FieldType::Integer)},
                  rows);
    return 0;
}

int mSetParam(Ctx &c, const Params &p, QString *out)
{
    requireRole(c, {SecurityAdmin});
    // The other changes get this test through targetUser; a parameter has no target user, so it is
    // made here.
    p.requireRoot();
    const QString name = p.required("Name");
    // The name comes from the caller, so no more than 64 characters of it are repeated in the
    // message.
    if (!isSecurityParam(name)) refuse(text::NotSecurityParam.arg(name.trimmed().left(64)));
    AdminChange ch(SetParamMethod);
    ch.name = name;
    // A missing Value becomes empty text and goes on to the trial run in makeChange, which decides
    // whether the parameter accepts it.
    ch.value = p.attr("Value").value_or(QString());
    return makeChange(c, ch, out);
}

// Takes effect at once without going through makeChange, as do the next two methods, so no second
// holder is involved.
int mUnlock(Ctx &c, const Params &p, QString *)
{
    requireRole(c, {SecurityAdmin});
    adminUnlockUser(c.db, actorOf(c), targetUser(c, p));
    return 0;
}

int mResetSecondFactor(Ctx &c, const Params &p, QString *)
{
    requireRole(c, {SecurityAdmin});
    adminResetSecondFactor(c.db, actorOf(c), targetUser(c, p));
    return 0;
}

int mEndSessions(Ctx &c, const Params &p, QString *)
{
    requireRole(c, {SecurityAdmin});
    adminEndSessions(c.db, actorOf(c), targetUser(c, p));
    return 0;
}

} // namespace

// The methods that only read have the first flag off. One that writes needs both flags, because
// makeChange's numbering and its reading of the value before depend on no other change running
// beside it.
void addAdminMethods(MethodTable &table)
{
    // Every change takes the database's lock whole: rights, roles and the workflow setting are
    // read by the settings' methods under way, which a change waits for.
    table.insert({
        {UsersMethod, {mUsers, false}},
        {AddUserMethod, {mAddUser, true, true}},
        {RenameUserMethod, {mRenameUser, true, true}},
        {DisableUserMethod, {mDisableUser, true, true}},
        {EnableUserMethod, {mEnableUser, true, true}},
        {ResetPasswordMethod, {mResetPassword, true, true}},
        {GrantsMethod, {mGrants, false}},
        {BookGrantMethod, {mBookGrant, true, true}},
        {FormGrantMethod, {mFormGrant, true, true}},
        {ParamsMethod, {mParams, false}},
        {SetParamMethod, {mSetParam, true, true}},
        {UnlockMethod, {mUnlock, true, true}},
        {ResetSecondFactorMethod, {mResetSecondFactor, true, true}},
        {EndSessionsMethod, {mEndSessions, true, true}},
        {SetRoleMethod, {mSetRole, true, true}},
        {ChangesMethod, {mChanges, false}},
        {VerifyChangeMethod, {mVerifyChange, true, true}},
        {SendBackChangeMethod, {mSendBackChange, true, true}},
        {WithdrawChangeMethod, {mWithdrawChange, true, true}},
        {ChangeHistoryMethod, {mChangeHistory, false}},
    });
}

} // namespace qz::business
