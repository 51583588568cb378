// The administrators' business methods: a checked front over the administration's changes
// (Administration.cpp). Each checks the caller's role at the server and that the caller does
// not act on their own account; each change is logged with the caller and their address.
#include "internal/Administration.h"
#include "internal/Identity.h"
#include "internal/MethodContext.h"
#include "internal/Rights.h"

#include "QzAdmin.h"
#include "QzWorkflow.h"
#include "SystemParameters.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace qz::business {

namespace {

using namespace qz::admin;

// The parameters the security administrator sets: the identity rules and the workflow setting.
bool isSecurityParam(const QString &name)
{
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
    };
    return names.contains(name.trimmed().toUpper());
}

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

void requireRole(Ctx &c, std::initializer_list<int> roles)
{
    const int held = callerRole(c);
    QStringList names;
    for (const int r : roles) {
        if (r == held) return;
        names << roleName(r);
    }
    if (c.refusal) *c.refusal = RightRefusal{true, 0, roleCode(*roles.begin())};
    refuse(text::NeedRole.arg(names.join(QStringLiteral("或"))));
}

// The user a change is for: never the caller.
int targetUser(Ctx &c, const Params &p)
{
    p.requireRoot();
    const int id = p.requiredInt("UserID");
    if (id == c.user) {
        if (c.refusal) *c.refusal = RightRefusal{true, 0, QStringLiteral("own_account")};
        refuse(text::NotOnSelf);
    }
    return id;
}

AdminActor actorOf(Ctx &c)
{
    AdminActor a;
    a.osUser = QStringLiteral("用户%1").arg(c.user);
    a.host = c.source;
    a.source = c.source == QLatin1String("本机") ? QStringLiteral("local") : c.source;
    a.user = c.user;
    return a;
}

// A temporary password by the rules in force: every kind of character, never the user's ID or name.
QString temporaryPassword(Db &db, int id, const QString &name)
{
    static const QString kinds[] = {QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ"),
                                    QStringLiteral("abcdefghijkmnpqrstuvwxyz"), QStringLiteral("23456789"),
                                    QStringLiteral("#%+-=@")};
    const IdentityParams params = readIdentityParams(db);
    const int length = std::max(12, params.minLength);
    auto *rng = QRandomGenerator::system();
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString pw;
        for (int i = 0; i < length; ++i) {
            const QString &set = kinds[i < 4 ? i : rng->bounded(4)];
            pw += set.at(rng->bounded(int(set.size())));
        }
        // The kinds' order shuffled, so that the first four characters say nothing.
        for (int i = int(pw.size()) - 1; i > 0; --i)
            std::swap(pw[i], pw[rng->bounded(i + 1)]);
        if (passwordRuleProblem(params, id, name, pw).isEmpty()) return pw;
    }
    refuse(QStringLiteral("无法生成临时密码"));
}

QString passwordAnswer(const QString &password)
{
    return rowset({field(QStringLiteral("VC_PASSWORD"), FieldType::String, 64)}, {{password}});
}

QString localTime(const QVariant &ms)
{
    if (ms.isNull() || ms.toLongLong() <= 0) return QString();
    return QDateTime::fromMSecsSinceEpoch(ms.toLongLong())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

int mUsers(Ctx &c, const Params &, QString *out)
{
    requireRole(c, {SystemAdmin, SecurityAdmin});
    const qint64 now = databaseMillis(c.db);
    QVector<Row> rows;
    for (const Row &u :
         c.db.select(QStringLiteral("SELECT u.l_id, u.vc_name, u.l_disabled, u.l_role, u.l_last_login, "
                                    "u.vc_last_address, f.l_locked_until FROM qz_user u LEFT JOIN "
                                    "qz_login_failure f ON f.l_user = u.l_id ORDER BY u.l_id"),
                     {})) {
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

int mAddUser(Ctx &c, const Params &p, QString *out)
{
    requireRole(c, {SystemAdmin});
    const int id = targetUser(c, p);
    const QString name = p.required("Name");
    const QString pw = temporaryPassword(c.db, id, name.trimmed());
    adminAddUser(c.db, actorOf(c), id, name, pw);
    *out = passwordAnswer(pw);
    return 0;
}

int mRenameUser(Ctx &c, const Params &p, QString *)
{
    requireRole(c, {SystemAdmin});
    const int id = targetUser(c, p);
    adminRenameUser(c.db, actorOf(c), id, p.required("Name"));
    return 0;
}

int mDisableUser(Ctx &c, const Params &p, QString *)
{
    requireRole(c, {SystemAdmin});
    adminDisableUser(c.db, actorOf(c), targetUser(c, p));
    return 0;
}

int mEnableUser(Ctx &c, const Params &p, QString *)
{
    requireRole(c, {SystemAdmin});
    adminEnableUser(c.db, actorOf(c), targetUser(c, p));
    return 0;
}

int mResetPassword(Ctx &c, const Params &p, QString *out)
{
    requireRole(c, {SystemAdmin});
    const int id = targetUser(c, p);
    const QVariant name = c.db.scalar(QStringLiteral("SELECT vc_name FROM qz_user WHERE l_id = ?"), {id});
    if (!name.isValid()) refuse(QStringLiteral("用户%1不存在").arg(id));
    const QString pw = temporaryPassword(c.db, id, name.toString());
    adminSetPassword(c.db, actorOf(c), id, pw);
    *out = passwordAnswer(pw);
    return 0;
}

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

int mBookGrant(Ctx &c, const Params &p, QString *)
{
    requireRole(c, {SystemAdmin});
    const int id = targetUser(c, p);
    adminGrantBook(c.db, actorOf(c), id, p.requiredInt("FundID"), p.requiredInt("Grant"));
    return 0;
}

int mFormGrant(Ctx &c, const Params &p, QString *)
{
    requireRole(c, {SystemAdmin});
    const int id = targetUser(c, p);
    const QString func = p.attr("Func").value_or(QString()).trimmed();
    adminGrantForm(c.db, actorOf(c), id, func.isEmpty() ? workflow::FunctionCode : func,
                   p.requiredInt("Grant"));
    return 0;
}

int mParams(Ctx &c, const Params &, QString *out)
{
    requireRole(c, {SecurityAdmin});
    QVector<Row> rows;
    for (const SystemParameter &sp : systemParameters()) {
        if (!isSecurityParam(sp.name)) continue;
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

int mSetParam(Ctx &c, const Params &p, QString *)
{
    requireRole(c, {SecurityAdmin});
    p.requireRoot();
    const QString name = p.required("Name");
    if (!isSecurityParam(name)) refuse(text::NotSecurityParam.arg(name.trimmed().left(64)));
    adminSetParam(c.db, actorOf(c), name, p.attr("Value").value_or(QString()));
    return 0;
}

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

void addAdminMethods(MethodTable &table)
{
    table.insert({
        {UsersMethod, {mUsers, false}},
        {AddUserMethod, {mAddUser, true}},
        {RenameUserMethod, {mRenameUser, true}},
        {DisableUserMethod, {mDisableUser, true}},
        {EnableUserMethod, {mEnableUser, true}},
        {ResetPasswordMethod, {mResetPassword, true}},
        {GrantsMethod, {mGrants, false}},
        {BookGrantMethod, {mBookGrant, true}},
        {FormGrantMethod, {mFormGrant, true}},
        {ParamsMethod, {mParams, false}},
        {SetParamMethod, {mSetParam, true}},
        {UnlockMethod, {mUnlock, true}},
        {ResetSecondFactorMethod, {mResetSecondFactor, true}},
        {EndSessionsMethod, {mEndSessions, true}},
    });
}

} // namespace qz::business
