// SPDX-License-Identifier: MIT
// What the administrator reads back: the users and their rights.
#include "BusinessServer.h"

#include "internal/BusinessServer_p.h"

namespace qz {

using namespace business;

namespace {
// The constant false lets a caller report and leave in one statement, return failWith(...). A null
// error drops the message.
bool failWith(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}
} // namespace

// rows must point to a list, since it is used unchecked, while error may be null. On false the
// content of rows means nothing, as the failure may have come before or after it was cleared.
bool BusinessServer::listUsers(QVector<UserEntry> *rows, QString *error)
{
    try {
        d->transact(false, [&](Db &db) {
            rows->clear();
            // The braces fill UserEntry by position, so the column order of the SELECT and the
            // order of its fields must change together.
            for (const Row &r : db.select(QStringLiteral("SELECT l_id, vc_name, l_disabled FROM qz_user ORDER BY l_id")))
                rows->append({r[0].toInt(), r[1].toString(), r[2].toInt() != 0});
        });
    } catch (const Failure &f) {
        return failWith(error, d->errorText(f));
    }
    return true;
}

// A positive userId lists one user, zero or less lists them all. Book grants come first, then form
// grants, in the same list.
bool BusinessServer::listGrants(int userId, QVector<GrantEntry> *rows, QString *error)
{
    try {
        d->transact(false, [&](Db &db) {
            rows->clear();
            // where and binds hang on the same test, so placeholders and values match: userId 7
            // gives one ? and {7}, userId 0 gives neither.
            const QString where = userId > 0 ? QStringLiteral("WHERE g.l_user = ?") : QString();
            const QVariantList binds = userId > 0 ? QVariantList{userId} : QVariantList{};
            // Tells an unknown user, which is refused, from a known one without grants, which
            // yields an empty list and true.
            if (userId > 0 && !db.selectOne(QStringLiteral("SELECT l_id FROM qz_user WHERE l_id = ?"), {userId}))
                refuse(QStringLiteral("用户%1不存在").arg(userId));
            for (const Row &r : db.select(QStringLiteral("SELECT g.l_user, u.vc_name, g.l_book, b.vc_name, g.l_grant "
                                                         "FROM qz_book_grant g JOIN qz_user u ON u.l_id = g.l_user "
                                                         "JOIN qz_book b ON b.l_id = g.l_book %1 "
                                                         "ORDER BY g.l_user, g.l_book")
                                              .arg(where),
                                          binds))
                rows->append({r[0].toInt(), r[1].toString(), r[2].toInt(), r[3].toString(), QString(), r[4].toInt()});
            // A form grant has book 0 and an empty book name, a book grant an empty function code;
            // that is how a reader of rows tells them apart.
            for (const Row &r : db.select(QStringLiteral("SELECT g.l_user, u.vc_name, g.vc_func, g.l_grant "
                                                         "FROM qz_form_grant g JOIN qz_user u ON u.l_id = g.l_user %1 "
                                                         "ORDER BY g.l_user, g.vc_func")
                                              .arg(where),
                                          binds))
                rows->append({r[0].toInt(), r[1].toString(), 0, QString(), r[2].toString(), r[3].toInt()});
        });
    } catch (const Failure &f) {
        return failWith(error, d->errorText(f));
    }
    return true;
}

} // namespace qz
