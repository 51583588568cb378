// SPDX-License-Identifier: MIT
#pragma once
// What the settings table and its history of one account set must show whatever operators did
// to them: at most one verified and one pending row per key, each in its place (a pending
// creation alone, a pending modification beside its verified row); one live setting per
// identity; and each key's rows exactly what its history, replayed in order, leaves, every
// change having started from the rows then current.
#include "QzWorkflow.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>

namespace qztest {

// The values of a setting row as one text, from the table or from a history row's JSON.
inline QString settingRowText(const QString &jjdm, const QString &jgid, int ywlx, const QString &dyjj, int jzts,
                              const QString &jzrqlx, int state, const QString &llr, const QString &fhr)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
        .arg(jjdm, jgid)
        .arg(ywlx)
        .arg(dyjj)
        .arg(jzts)
        .arg(jzrqlx)
        .arg(state)
        .arg(llr, fhr);
}

inline QString settingRowText(const QJsonObject &o)
{
    return settingRowText(o.value(QStringLiteral("vc_jjdm")).toString(), o.value(QStringLiteral("vc_jgid")).toString(),
                          o.value(QStringLiteral("l_ywlx")).toInt(), o.value(QStringLiteral("vc_dyjj")).toString(),
                          o.value(QStringLiteral("l_jzts")).toInt(), o.value(QStringLiteral("vc_jzrqlx")).toString(),
                          o.value(QStringLiteral("state")).toInt(), o.value(QStringLiteral("vc_llr")).toString(),
                          o.value(QStringLiteral("vc_fhr")).toString());
}

struct SettingInvariants {
    QString problem;   // empty when everything holds
    int keys = 0;      // keys with rows in the table
    int historyRows = 0;
    int replayedKeys = 0;
    QMap<QString, int> historyOps;         // operation -> history rows
    QMap<int, QStringList> historyByKey;   // key -> its operations in order
};

// One history row as the check reads it, for a caller's own counts.
using HistoryRowSeen = std::function<void(const QString &op, int bh, int user, const QJsonObject &before, const QJsonObject &after)>;

inline SettingInvariants checkSettingInvariants(const QSqlDatabase &db, int book, const HistoryRowSeen &seen = {})
{
    SettingInvariants r;
    QSqlQuery q(db);
    const auto fail = [&](const QString &what) {
        r.problem = what;
        return r;
    };
    // 1. At most one verified and one pending row per key, each in its place.
    using namespace qz::workflow;
    q.prepare(QStringLiteral("SELECT l_bh, SUM(CASE WHEN state = %1 THEN 1 ELSE 0 END), "
                             "SUM(CASE WHEN state IN (%2, %3, %4) THEN 1 ELSE 0 END), "
                             "SUM(CASE WHEN state = %2 THEN 1 ELSE 0 END), SUM(CASE WHEN state = %3 THEN 1 ELSE 0 END), "
                             "SUM(CASE WHEN (state = %1 AND l_pending <> 0) OR (state <> %1 AND l_pending <> 1) "
                             "THEN 1 ELSE 0 END) FROM tajzsz WHERE l_ztbh = ? GROUP BY l_bh")
                  .arg(int(StateVerified))
                  .arg(int(StateNew))
                  .arg(int(StateModified))
                  .arg(int(StateDeleted)));
    q.addBindValue(book);
    if (!q.exec())
        return fail(q.lastError().text());
    while (q.next()) {
        ++r.keys;
        const int bh = q.value(0).toInt(), verified = q.value(1).toInt(), pending = q.value(2).toInt();
        const int created = q.value(3).toInt(), modified = q.value(4).toInt(), misplaced = q.value(5).toInt();
        if (verified > 1 || pending > 1 || misplaced != 0)
            return fail(QStringLiteral("key %1: %2 verified, %3 pending, %4 misplaced rows").arg(bh).arg(verified).arg(pending).arg(misplaced));
        if ((created && verified) || (modified && !verified))
            return fail(QStringLiteral("key %1: a pending creation beside a verified row, or a modification without one").arg(bh));
    }
    // 2. One live setting per identity.
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM (SELECT vc_jjdm, vc_jgid, l_ywlx FROM tajzsz WHERE l_ztbh = ? "
                             "GROUP BY vc_jjdm, vc_jgid, l_ywlx HAVING COUNT(DISTINCT l_bh) > 1) t"));
    q.addBindValue(book);
    if (!q.exec() || !q.next())
        return fail(q.lastError().text());
    if (q.value(0).toInt() != 0)
        return fail(QStringLiteral("%1 identities with two live settings").arg(q.value(0).toInt()));

    // 3. The history replayed in order leaves the rows there are; every change started from the
    //    rows then current. Slot 0 is the verified row, 1 the pending one.
    const auto slotOf = [](int state) { return state == StateVerified || state == StateUnverified ? 0 : 1; };
    q.prepare(QStringLiteral("SELECT vc_op, l_bh, l_user, vc_before, vc_after FROM tajzsz_history WHERE l_ztbh = ? ORDER BY l_id"));
    q.addBindValue(book);
    if (!q.exec())
        return fail(q.lastError().text());
    QMap<int, QMap<int, QString>> replay;
    int staleBefore = 0;
    while (q.next()) {
        ++r.historyRows;
        const QString op = q.value(0).toString();
        const int bh = q.value(1).toInt();
        const QJsonObject before = QJsonDocument::fromJson(q.value(3).toString().toUtf8()).object();
        const QJsonObject after = QJsonDocument::fromJson(q.value(4).toString().toUtf8()).object();
        ++r.historyOps[op];
        r.historyByKey[bh] << op;
        if (seen)
            seen(op, bh, q.value(2).toInt(), before, after);
        QMap<int, QString> &rows = replay[bh];
        if (!before.isEmpty()) {
            const int slot = slotOf(before.value(QStringLiteral("state")).toInt());
            if (rows.value(slot) != settingRowText(before))
                ++staleBefore;
            // An edit of a verified row puts the change beside it.
            if (!(op == QLatin1String("EDIT") && slot == 0))
                rows.remove(slot);
        } else if (!rows.isEmpty()) {
            ++staleBefore; // a creation over a key that still had rows
        }
        if (!after.isEmpty())
            rows[slotOf(after.value(QStringLiteral("state")).toInt())] = settingRowText(after);
    }
    if (staleBefore != 0)
        return fail(QStringLiteral("%1 changes started from rows that were no longer current").arg(staleBefore));
    QMap<int, QMap<int, QString>> current;
    q.prepare(QStringLiteral("SELECT l_bh, l_pending, vc_jjdm, vc_jgid, l_ywlx, vc_dyjj, l_jzts, vc_jzrqlx, state, "
                             "vc_llr, vc_fhr FROM tajzsz WHERE l_ztbh = ?"));
    q.addBindValue(book);
    if (!q.exec())
        return fail(q.lastError().text());
    while (q.next())
        current[q.value(0).toInt()][q.value(1).toInt()] =
            settingRowText(q.value(2).toString(), q.value(3).toString(), q.value(4).toInt(), q.value(5).toString(),
                           q.value(6).toInt(), q.value(7).toString(), q.value(8).toInt(), q.value(9).toString(),
                           q.value(10).toString());
    for (auto it = replay.begin(); it != replay.end();)
        it = it.value().isEmpty() ? replay.erase(it) : std::next(it);
    r.replayedKeys = int(replay.size());
    if (current != replay) {
        for (auto it = current.begin(); it != current.end(); ++it) {
            if (replay.value(it.key()) != it.value())
                return fail(QStringLiteral("key %1: the table differs from its replayed history").arg(it.key()));
        }
        return fail(QStringLiteral("keys in the replayed history have no rows in the table"));
    }
    return r;
}

} // namespace qztest
