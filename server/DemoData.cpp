// SPDX-License-Identifier: MIT
// The demo data initialize(true) adds, and its users.
#include "internal/BusinessServer_p.h"

#include "PasswordHash.h"
#include "QzAdmin.h"
#include "QzWorkflow.h"
#include "internal/Administration.h"
#include "internal/MethodContext.h"
#include "internal/SettingRows.h"

namespace qz {
namespace business {

namespace {

using namespace qz::workflow;

// Fills a database with demo account sets, funds, agents, users, grants, parameters and sample
// settings. Reference rows go in by a lookup on their key followed by an insert, so a further run
// adds what is absent and leaves existing rows as they are. The sample settings get fresh numbers
// and have no such key, so a marker row in qz_config lets them in once. The user table and the
// password are also handed out through BusinessServer, so callers see the same list and password
// source the inserts use.
const QVector<BusinessServer::DemoUser> &demoUserTable()
{
    static const QVector<BusinessServer::DemoUser> users = {
        {1, QStringLiteral("系统管理员"), RightMaintain | RightDelete | RightVerify},
        {1001, QStringLiteral("经办员"), RightMaintain | RightDelete},
        {1002, QStringLiteral("复核员"), RightVerify},
        {1003, QStringLiteral("业务主管"), RightMaintain | RightDelete | RightVerify},
        // Reads the audit trail of every demo account set; changes nothing.
        {1004, QStringLiteral("审计员"), RightAudit},
        // The administration roles: no right on any account set.
        {3001, QStringLiteral("系统管理员甲"), 0, admin::SystemAdmin},
        {3002, QStringLiteral("安全管理员甲"), 0, admin::SecurityAdmin},
        {3003, QStringLiteral("审计管理员甲"), 0, admin::AuditAdmin},
        // A second system administrator, who verifies the first one's changes of rights.
        {3004, QStringLiteral("系统管理员乙"), 0, admin::SystemAdmin},
        // And a second security administrator, for the security parameters' changes.
        {3005, QStringLiteral("安全管理员乙"), 0, admin::SecurityAdmin},
    };
    return users;
}

QString demoUsersPassword()
{
    // An unset variable and an empty one both give the fallback. The variable is read at each
    // call, while a stored user keeps the hash made when it was inserted.
    const QString p = qEnvironmentVariable("QZ_DEMO_PASSWORD");
    return p.isEmpty() ? QStringLiteral("demo") : p;
}

// Returns true only if it inserted the row, which addDemoData uses to tell its first run from
// later ones. A row found under the key is neither compared with the values nor updated.
bool insertIfAbsent(Db &db, const QString &existsSql, const QVariantList &key, const QString &insertSql,
                    const QVariantList &values)
{
    if (db.selectOne(existsSql, key))
        return false;
    db.exec(insertSql, values);
    return true;
}

} // namespace

void addDemoData(Db &db)
{
    // funds and fundNames run in parallel and must have equal length, since one index reads both.
    // name holds UTF-8 bytes and is decoded when inserted.
    struct Book { int id; const char *name; int type; QStringList funds; QStringList fundNames; };
    const QList<Book> books = {
        {1, "稳健增长分级基金", 1, {"161001", "161002", "161003"}, {"稳健增长A", "稳健增长B", "稳健增长母基金"}},
        {2, "MOM多元配置基金", 5, {"162001", "162002", "162003"}, {"多元配置A", "多元配置B", "多元配置母基金"}},
        {3, "货币市场分级基金", 1, {"163001", "163002"}, {"货币A级", "货币B级"}},
    };
    const QList<QPair<QString, QString>> agents = {
        {"001", "中国工商银行"}, {"002", "中国农业银行"}, {"003", "中国银行"},   {"004", "中国建设银行"},
        {"005", "交通银行"},     {"006", "招商银行"},     {"007", "中信证券"},   {"008", "国泰君安证券"},
        {"009", "华泰证券"},     {"010", "广发证券"},     {"011", "天天基金网"}, {"012", "蚂蚁基金"},
    };
    for (const Book &b : books) {
        insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_book WHERE l_id = ?"), {b.id},
                       QStringLiteral("INSERT INTO qz_book (l_id, vc_name, l_type) VALUES (?, ?, ?)"),
                       {b.id, QString::fromUtf8(b.name), b.type});
        for (int i = 0; i < b.funds.size(); ++i)
            insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_fund WHERE l_ztbh = ? AND vc_code = ?"),
                           {b.id, b.funds[i]},
                           QStringLiteral("INSERT INTO qz_fund (l_ztbh, vc_code, vc_name) VALUES (?, ?, ?)"),
                           {b.id, b.funds[i], b.fundNames[i]});
    }
    for (const auto &a : agents)
        insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_agent WHERE vc_jgdm = ?"), {a.first},
                       QStringLiteral("INSERT INTO qz_agent (vc_jgdm, vc_jgmc) VALUES (?, ?)"), {a.first, a.second});
    const Argon2Cost cost = passwordCost(configuredArgon2MemoryKib(db));
    for (const auto &u : demoUserTable()) {
        // Not done through insertIfAbsent, which would take the hash as an argument and so pay for
        // the slow Argon2 computation even for users already stored.
        if (!db.selectOne(QStringLiteral("SELECT 1 FROM qz_user WHERE l_id = ?"), {u.id})) {
            const QString hash = hashPassword(demoUsersPassword(), cost);
            // An empty hash means hashing failed; refuse does not return, so no user is stored
            // without a usable password.
            if (hash.isEmpty())
                refuse(QStringLiteral("无法生成密码散列"));
            db.exec(QStringLiteral("INSERT INTO qz_user (l_id, vc_name, vc_password, l_password_set, l_role) "
                                   "VALUES (?, ?, ?, ?, ?)"),
                    {u.id, u.name, hash, databaseMillis(db), u.role});
        }
        // The administration roles have mask 0 and get no grant rows at all, rather than rows
        // granting nothing.
        if (u.mask == 0)
            continue;
        for (const Book &b : books)
            insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_book_grant WHERE l_user = ? AND l_book = ?"),
                           {u.id, b.id},
                           QStringLiteral("INSERT INTO qz_book_grant (l_user, l_book, l_grant) VALUES (?, ?, ?)"),
                           {u.id, b.id, u.mask});
        // The window needs its own grant besides those on the account sets: the history's period
        // form, for one, checks the form grant before it lists the sets.
        insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_form_grant WHERE l_user = ? AND vc_func = ?"),
                       {u.id, FunctionCode},
                       QStringLiteral("INSERT INTO qz_form_grant (l_user, vc_func, l_grant) VALUES (?, ?, ?)"),
                       {u.id, FunctionCode, u.mask});
    }
    insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_sysparam WHERE l_ztbh = ? AND vc_name = ?"),
                   {0, WorkflowParam},
                   QStringLiteral("INSERT INTO qz_sysparam (l_ztbh, vc_name, vc_value) VALUES (?, ?, ?)"),
                   {0, WorkflowParam, QString::number(WorkflowOn)});
    // The demo users keep their password for good and need no second factor: in this database only.
    for (const auto &[name, value] : {std::pair{QStringLiteral("QZ_TOTP_REQUIRED"), QStringLiteral("0")},
                                      std::pair{QStringLiteral("QZ_PASSWORD_MAX_AGE_DAYS"), QStringLiteral("0")}})
        insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_sysparam WHERE l_ztbh = ? AND vc_name = ?"), {0, name},
                       QStringLiteral("INSERT INTO qz_sysparam (l_ztbh, vc_name, vc_value) VALUES (?, ?, ?)"),
                       {0, name, value});

    // The settings only once, so that later changes by the users are never duplicated.
    if (!insertIfAbsent(db, QStringLiteral("SELECT 1 FROM qz_config WHERE vc_name = ?"), {QStringLiteral("demo_settings")},
                        QStringLiteral("INSERT INTO qz_config (vc_name, vc_value) VALUES (?, ?)"),
                        {QStringLiteral("demo_settings"), QStringLiteral("1")}))
        return;
    // One database time serves all the sample rows and their history steps.
    const QString now = db.scalar(db.dialect().currentTimeQuery()).toString();
    // User 0 together with op::Init is what makes the history show these steps as the system's,
    // with no user number.
    Ctx ctx{db, 0, QStringLiteral("0"), WorkflowOn, true, now};
    const QList<int> states = {1, 1, 2, 3, 1, 4, 0, 1, 5, 3, 2, 1};
    const QStringList agentCodes = {GeneralAgent, "001", "002", "003", "006", "007"};
    const QStringList dateTypes = {"1", "W", "Z"};
    for (const Book &b : books) {
        QList<int> types = {1, 2, 3, 4, 10};
        if (b.type == 5)
            types << 11;
        for (int i = 0; i < states.size(); ++i) {
            Setting s;
            s.book = b.id;
            s.bh = nextNumber(db, b.id);
            s.jjdm = b.funds[i % b.funds.size()];
            // The agent moves on only after each fund has had its turn, so no fund and agent pair
            // repeats within a set. With three funds, rows 0 to 2 take GeneralAgent and rows 3 to
            // 5 take 001; with two funds, row 11 reaches index 5, 007.
            s.jgid = agentCodes[(i / b.funds.size()) % agentCodes.size()];
            s.ywlx = types[i % types.size()];
            s.dyjj = s.ywlx == 3 ? QStringLiteral("510300") : QString();
            // Spreads the values over 0 to 29: row 5 of set 2 gives (35 + 2) % 30 = 7.
            s.jzts = (i * 7 + b.id) % 30;
            s.jzrqlx = dateTypes[i % dateTypes.size()];
            const int state = states[i];
            // Makers alternate between 1001 and 1003, so the verifier 1002 never verifies a
            // setting of their own.
            const QString maker = i % 2 ? QStringLiteral("1003") : QStringLiteral("1001");
            s.llr = maker;
            if (state == StateVerified || state == StateModified || state == StateVoid) {
                // A modified setting starts from its verified row, which stays in force beside the
                // pending copy added below.
                s.state = state == StateVoid ? StateVoid : StateVerified;
                s.fhr = QStringLiteral("1002");
                insertSetting(db, s, now);
                writeHistory(ctx, op::Init, s.book, s.bh, nullptr, &s);
                // The copy keeps the number of the verified row and differs in its pending mark,
                // state, jzts and verifier, so jzts 8 becomes 9. Its history step takes the
                // verified row as before and the copy as after.
                if (state == StateModified) {
                    Setting m = s;
                    m.pending = 1;
                    m.state = StateModified;
                    m.jzts = s.jzts + 1;
                    m.fhr.clear();
                    insertSetting(db, m, now);
                    writeHistory(ctx, op::Init, m.book, m.bh, &s, &m);
                }
            } else {
                s.pending = 1;
                s.state = state;
                // A pending deletion keeps its earlier verifier in the stored row; historyRow
                // blanks the verifier when it shows a pending state.
                if (state == StateDeleted)
                    s.fhr = QStringLiteral("1002");
                insertSetting(db, s, now);
                writeHistory(ctx, op::Init, s.book, s.bh, nullptr, &s);
            }
        }
    }
}

} // namespace business

QVector<BusinessServer::DemoUser> BusinessServer::demoUsers()
{
    return business::demoUserTable();
}

QString BusinessServer::demoPassword()
{
    return business::demoUsersPassword();
}

} // namespace qz
