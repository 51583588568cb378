// SPDX-License-Identifier: MIT
#pragma once
// The settings list's data for the list benchmarks: a SQLite file whose account set 1 holds n
// settings rows (verified rows, pending creations, modifications with both rows, pending
// deletions; Chinese fund and agent names; Null where the server leaves it), written straight into
// the tables in the form the server writes them; and the list's SQL as the server runs it on
// SQLite, for the anchors that run it through the sqlite3 C interface or its command line.
#include "BusinessServer.h"
#include "QzWorkflow.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <string>

namespace benchlist {

// The user who lists (every right on account set 1 and on the window), and the list's call.
constexpr int kUser = 1;
inline const char kPassword[] = "Bench-List-2024";
// Every operator may maintain, delete and verify.
constexpr int kAllRights = qz::workflow::RightMaintain | qz::workflow::RightDelete | qz::workflow::RightVerify;
inline QString listParam()
{
    return QStringLiteral("<param FundID=\"1\" Verify=\"1\"/>");
}

// The statement TAJZSZ_List runs on SQLite for account set 1, with its three parameters: the
// agent code "ALL", its shown name and the account sets as a JSON array.
inline const char kListSql[] =
    "SELECT s.l_ztbh, s.l_bh, s.vc_jjdm, f.vc_name, s.vc_jgid, "
    "CASE WHEN s.vc_jgid = ? THEN ? ELSE a.vc_jgmc END, s.l_ywlx, s.vc_dyjj, s.l_jzts, s.vc_jzrqlx, "
    "s.state, s.vc_llr, s.vc_fhr, s.l_version, s.d_xgsj, CASE WHEN s.l_pending = 0 THEN s.d_fhsj END FROM tajzsz s "
    "LEFT JOIN qz_fund f ON f.l_ztbh = s.l_ztbh AND f.vc_code = s.vc_jjdm "
    "LEFT JOIN qz_agent a ON a.vc_jgdm = s.vc_jgid WHERE s.l_ztbh IN (SELECT value FROM json_each(?)) "
    "ORDER BY s.l_ztbh, s.vc_jjdm, s.vc_jgid, s.l_ywlx, s.l_bh, s.state";
inline const char *const kListBinds[] = {"ALL", "<通用配置>", "[1]"};

// The same statement with its parameters written in, for the sqlite3 command line.
inline std::string listSqlLiteral()
{
    std::string sql = kListSql;
    for (const char *b : kListBinds) {
        const size_t at = sql.find('?');
        sql.replace(at, 1, std::string("'") + b + "'");
    }
    return sql;
}

// The result's column names as the list answers them, in the statement's order.
inline const char *const kListColumns[] = {"L_ZTBH", "L_BH",   "vc_jjdm", "fjjjmc", "VC_JGID", "VC_JGNAME",
                                           "L_YWLX", "VC_DYJJ", "L_JZTS", "vc_jzrqlx", "state", "VC_LLR",
                                           "VC_FHR", "L_VERSION", "D_XGSJ", "D_FHSJ"};

// The anchor's escaping: the XML's five characters and the three white-space characters as
// references, other control characters left out.
inline void appendEscaped(std::string &out, const unsigned char *t, int n)
{
    for (int i = 0; i < n; ++i) {
        const unsigned char c = t[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            if (c >= 0x20)
                out += char(c);
        }
    }
}

// The list's statement through the sqlite3 C interface, its rows written as the rowset's z:row
// elements after the given schema (times without their zero milliseconds, as the list writes them).
inline std::string anchorList(sqlite3 *db, const std::string &head)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, kListSql, -1, &st, nullptr) != SQLITE_OK)
        return {};
    for (int i = 0; i < 3; ++i)
        sqlite3_bind_text(st, i + 1, kListBinds[i], -1, SQLITE_STATIC);
    std::string out = head;
    const int n = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        out += "<z:row";
        for (int c = 0; c < n; ++c) {
            if (sqlite3_column_type(st, c) == SQLITE_NULL)
                continue;
            const unsigned char *t = sqlite3_column_text(st, c);
            int bytes = sqlite3_column_bytes(st, c);
            if (c >= 14 && bytes == 23 && std::memcmp(t + 19, ".000", 4) == 0)
                bytes = 19;
            out += ' ';
            out += kListColumns[c];
            out += "=\"";
            appendEscaped(out, t, bytes);
            out += '"';
        }
        out += "/>\n";
    }
    sqlite3_finalize(st);
    out += "</rs:data>\n</xml>\n";
    return out;
}

class ListDb {
public:
    // rows: settings rows of account set 1 (a modification's two rows count as two).
    explicit ListDb(int rows)
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        m_path = m_dir.filePath(QStringLiteral("list.db"));
        QString e;
        {
            qz::BusinessServer s(m_path);
            // The benchmarks through a server log in with the password alone.
            bool ok = s.initialize(false, &e) && s.addBook(1, QStringLiteral("甲账套"), 1, &e)
                && s.setParam(qz::workflow::WorkflowParam, QString::number(qz::workflow::WorkflowOn), &e)
                && s.setParam(QStringLiteral("QZ_TOTP_REQUIRED"), QStringLiteral("0"), &e);
            // Each user's first log-in replaces the password the administrator set.
            LoginRequest first;
            first.password = QStringLiteral("Admin-Set-2024");
            first.newPassword = QString::fromLatin1(kPassword);
            for (int u = 1; ok && u <= kUsers; ++u) {
                first.userId = u;
                ok = s.addUser(u, QStringLiteral("操作员%1").arg(u), first.password, &e)
                    && s.grantBook(u, 1, kAllRights, &e) && s.grantForm(u, kAllRights, &e);
                if (ok && s.login(first).reply.step != LoginReply::Done) {
                    e = QStringLiteral("操作员%1的首次登录未完成").arg(u);
                    ok = false;
                }
            }
            if (!ok)
                fatal(e);
        }
        fill(rows);
    }

    QString path() const { return m_path; }
    QString folder() const { return m_dir.path(); }
    // Users 1 to kUsers may all list, for benchmarks with a user per client.
    static constexpr int kUsers = 32;

private:
    // Enough combinations for a million live settings.
    static constexpr int kFunds = 250;
    static constexpr int kAgents = 1000;

    [[noreturn]] static void fatal(const QString &e)
    {
        std::fprintf(stderr, "list fixture: %s\n", qPrintable(e));
        std::exit(1);
    }

    void fill(int rows)
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("benchlist-fill"));
            db.setDatabaseName(m_path);
            if (!db.open())
                fatal(db.lastError().text());
            db.transaction();
            QSqlQuery q(db);
            const auto exec = [&](QSqlQuery &query) {
                if (!query.exec())
                    fatal(query.lastError().text());
            };
            q.prepare(QStringLiteral("INSERT INTO qz_fund (l_ztbh, vc_code, vc_name) VALUES (1, ?, ?)"));
            for (int f = 0; f < kFunds; ++f) {
                q.addBindValue(fundCode(f));
                q.addBindValue(QStringLiteral("分级基金%1号").arg(f + 1));
                exec(q);
            }
            q.prepare(QStringLiteral("INSERT INTO qz_agent (vc_jgdm, vc_jgmc) VALUES (?, ?)"));
            for (int a = 1; a < kAgents; ++a) {
                q.addBindValue(agentCode(a));
                q.addBindValue(a % 10 == 3 ? QStringLiteral("代销机构%1 \"A&B\"").arg(a) : QStringLiteral("代销机构%1").arg(a));
                exec(q);
            }
            q.prepare(QStringLiteral("INSERT INTO tajzsz (l_ztbh, l_bh, l_pending, vc_jjdm, vc_jgid, l_ywlx, vc_dyjj, "
                                     "l_jzts, vc_jzrqlx, state, vc_llr, vc_fhr, l_version, d_xgsj, d_fhsj) "
                                     "VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            const int types[] = {1, 2, 3, 4, 10};
            const QVariant noText(QMetaType::fromType<QString>());
            int written = 0;
            for (int i = 0; written < rows; ++i) {
                const int bh = i + 1;
                // Spread over fund, agent and type so that no two live settings share them.
                const QString jjdm = fundCode(i % kFunds);
                const QString jgid = agentCode((i / kFunds) % kAgents);
                const int ywlx = types[(i / (kFunds * kAgents)) % 5];
                const QString dyjj = i % 7 == 0 ? QStringLiteral("16%1").arg(i % 1000, 4, 10, QLatin1Char('0')) : QString();
                const QString time = QStringLiteral("2025-%1-%2T%3:%4:%5.%6")
                                         .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                         .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                         .arg(i % 24, 2, 10, QLatin1Char('0'))
                                         .arg(i % 60, 2, 10, QLatin1Char('0'))
                                         .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                                         .arg(i % 5 == 0 ? 0 : i % 1000, 3, 10, QLatin1Char('0'));
                const auto row = [&](int pending, int state, const QVariant &fhr, const QVariant &fhsj, int days) {
                    for (const QVariant &v : {QVariant(bh), QVariant(pending), QVariant(jjdm), QVariant(jgid), QVariant(ywlx),
                                              dyjj.isEmpty() ? noText : QVariant(dyjj), QVariant(days),
                                              QVariant(i % 3 == 0 ? QStringLiteral("W") : QStringLiteral("1")),
                                              QVariant(state), QVariant(QStringLiteral("%1").arg(1001 + i % 3)), fhr,
                                              QVariant(1 + i % 4), QVariant(time), fhsj})
                        q.addBindValue(v);
                    exec(q);
                    ++written;
                };
                // Most keys verified; some pending creations, modifications (both rows) and deletions.
                switch (i % 10) {
                case 0: row(1, 2, noText, noText, i % 999); break;
                case 1:
                    row(0, 1, QStringLiteral("1002"), QVariant(time), i % 999);
                    if (written < rows)
                        row(1, 3, noText, noText, (i + 1) % 999);
                    break;
                case 2: row(1, 4, QStringLiteral("1002"), QVariant(time), i % 999); break;
                default: row(0, 1, QStringLiteral("1002"), QVariant(time), i % 999); break;
                }
            }
            if (!db.commit())
                fatal(db.lastError().text());
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("benchlist-fill"));
    }

    static QString fundCode(int f) { return QStringLiteral("F%1").arg(f + 1, 5, 10, QLatin1Char('0')); }
    // Agent 0 is every agent ("ALL", shown as "<通用配置>").
    static QString agentCode(int a) { return a == 0 ? QStringLiteral("ALL") : QStringLiteral("A%1").arg(a, 3, 10, QLatin1Char('0')); }

    QTemporaryDir m_dir;
    QString m_path;
};

// One file per size, made when first asked for and kept for the program's run.
inline ListDb &listDb(int rows)
{
    static std::map<int, std::unique_ptr<ListDb>> dbs;
    std::unique_ptr<ListDb> &db = dbs[rows];
    if (!db)
        db = std::make_unique<ListDb>(rows);
    return *db;
}

} // namespace benchlist
