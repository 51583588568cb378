// SPDX-License-Identifier: MIT
// qzbm audit: the chain's head, the walk that finds the first row at fault, and the archive of
// the records past their retention into an SQLite file of their own.
#include "internal/AuditChain.h"
#include "internal/BusinessServer_p.h"

#include "SqlDialect.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace qz {

using namespace business;

namespace {

// Positions read per round of the walk: bounds the memory a walk of millions of rows holds.
constexpr qint64 kWindow = 20000;

// One row's place in the chain as the walk sees it. The values themselves are not kept, which
// bounds memory; diagnose() reads the row again when it needs them. prev and hash are the stored
// texts, and table is an index into auditTables().
struct Link {
    int table;
    qint64 id;
    qint64 position;
    QByteArray prev;
    QByteArray hash;
    bool intact; // its own values give its hash
};

QString tableWord(const QString &table)
{
    if (table == QLatin1String("tajzsz_history"))
        return QStringLiteral("变更历史");
    if (table == QLatin1String("qz_admin_log"))
        return QStringLiteral("管理日志");
    if (table == QLatin1String("qz_security_event"))
        return QStringLiteral("安全事件");
    return QStringLiteral("归档锚点");
}

QString rowName(const QString &table, qint64 id)
{
    return QStringLiteral("%1（%2）编号%3").arg(tableWord(table), table).arg(id);
}

// The column order is a contract: the table's own columns first, then l_chain, vc_prev and
// vc_hash. Walk::run reads those three at offsets n, n + 1 and n + 2, hashOf() reads the first n,
// and the archive's INSERT counts its placeholders as n + 3.
QString selectColumns(const AuditTable &t)
{
    return t.columns.join(QStringLiteral(", ")) + QStringLiteral(", l_chain, vc_prev, vc_hash");
}

// The hash of a row's values read by q (the table's columns first) at a position.
QByteArray hashOf(QSqlQuery &q, const AuditTable &t, const QByteArray &prev, qint64 position, QVariantList *scratch)
{
    scratch->clear();
    // A NULL goes in as a plain invalid QVariant, so the hash does not depend on which typed null
    // a database driver returns.
    for (int i = 0; i < t.columns.size(); ++i)
        scratch->append(q.isNull(i) ? QVariant() : q.value(i));
    return auditLinkHash(prev, t.name, position, *scratch);
}

// Runs a prepared query that the caller steps through row by row. Forward-only is set before the
// query runs, so that the driver need not cache rows already passed. An error met later, while
// stepping, is the caller's to check.
QSqlQuery runQuery(Db &db, const QString &sql, const QVariantList &binds)
{
    QSqlQuery q(db.handle());
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        db.fail(q.lastError());
    for (const QVariant &v : binds)
        q.addBindValue(v);
    if (!q.exec())
        db.fail(q.lastError());
    return q;
}

// Walks the chain of the audit tables on db from position first (whose link must follow
// firstPrev) to the end; expectedHead, when set, is the head the chain must end in.
class Walk {
public:
    Walk(Db &db, AuditVerdict *v) : m_db(db), m_v(v) {}

    // start: where an archive file's chain begins (its first position and the hash before it);
    // else position 1, or where the newest archive's anchor says.
    void run(const AuditHead *pinned, const std::optional<AuditHead> &headRow,
             const std::optional<AuditHead> &start = std::nullopt)
    {
        const QVector<AuditTable> &tables = auditTables();
        // Where the chain begins: position 1, or where the newest archive's anchor says.
        qint64 first = 0, last = 0;
        // Positions are shared by all the audit tables, so the chain's ends are the smallest and
        // largest over them together. An empty table gives NULL and is skipped. Tables holding 5
        // to 9 and 3 to 12 give first 3 and last 12; first stays 0 when there are no positions at
        // all.
        for (const AuditTable &t : tables) {
            const auto r = m_db.selectOne(QStringLiteral("SELECT MIN(l_chain), MAX(l_chain) FROM %1").arg(t.name));
            if (r && !(*r)[0].isNull()) {
                first = first == 0 ? (*r)[0].toLongLong() : std::min(first, (*r)[0].toLongLong());
                last = std::max(last, (*r)[1].toLongLong());
            }
        }
        QByteArray prev = auditGenesis();
        // An archive file carries its own starting point, which replaces both the lowest position
        // found and the genesis hash. If its first rows are gone, the walk still expects them and
        // reports the gap.
        if (start) {
            first = start->position;
            prev = start->hash.toLatin1();
        }
        // Set before any fault can be reported, as archiveOn() and the verify method read it from
        // the verdict.
        m_v->first = first;
        // A chain that starts later than 1 needs an anchor naming exactly that position. After
        // positions 1 to 639 are archived, the anchor says l_first 640 and holds the hash of 639,
        // which the row at 640 must carry as its vc_prev.
        if (first > 1 && !start) {
            const auto anchor = m_db.selectOne(
                QStringLiteral("SELECT vc_first_prev FROM qz_audit_anchor WHERE l_first = ? ORDER BY l_chain DESC"), {first});
            if (!anchor) {
                // From where the newest archive left off, or from the start.
                const QVariant from = m_db.scalar(
                    QStringLiteral("SELECT l_first FROM qz_audit_anchor WHERE l_first < ? ORDER BY l_chain DESC"), {first});
                // With no matching anchor, the missing range starts where the newest earlier
                // anchor left off. If that anchor says 640 and the lowest row left is 651,
                // positions 640 to 650 are reported; without an anchor the range starts at 1.
                const qint64 gone = from.isValid() && !from.isNull() ? from.toLongLong() : 1;
                fault(AuditVerdict::Removed, QString(), 0, gone,
                      QStringLiteral("位置%1至%2的审计记录已被删除（没有归档锚点说明它们的去向）").arg(gone).arg(first - 1));
                return;
            }
            prev = (*anchor)[0].toString().toLatin1();
        }
        qint64 expected = first == 0 ? 1 : first;
        QByteArray pinnedSeen;
        QVariantList scratch;
        // Each round reads the half-open range (from, from + kWindow], so no position is read
        // twice: from 0 the rounds cover 1 to 20000, then 20001 to 40000. A gap wider than a round
        // yields an empty one and leaves expected as it was, so the next row found reports the
        // whole gap. Empty tables give last 0 and no round.
        for (qint64 from = expected - 1; from < last && m_v->kind == AuditVerdict::Whole; from += kWindow) {
            QVector<Link> links;
            for (int t = 0; t < tables.size(); ++t) {
                const AuditTable &a = tables[t];
                QSqlQuery q = runQuery(m_db,
                                       QStringLiteral("SELECT %1 FROM %2 WHERE l_chain > ? AND l_chain <= ? ORDER BY l_chain")
                                           .arg(selectColumns(a), a.name),
                                       {from, from + kWindow});
                const int n = int(a.columns.size());
                while (q.next()) {
                    Link l{t, q.value(0).toLongLong(), q.value(n).toLongLong(), q.value(n + 1).toString().toLatin1(),
                           q.value(n + 2).toString().toLatin1(), false};
                    // The hash is worked out from the row's own stored vc_prev, not from the
                    // running prev. That keeps two questions apart: whether the row still matches
                    // itself, and whether it follows the row before it. diagnose() relies on the
                    // difference.
                    l.intact = hashOf(q, a, l.prev, l.position, &scratch) == l.hash;
                    links.push_back(std::move(l));
                }
                // next() returns false both at the end and on an error. Without this check, rows
                // lost to a read error would be reported as deleted.
                if (q.lastError().type() != QSqlError::NoError)
                    m_db.fail(q.lastError());
            }
            // The rows came table by table; the chain runs across the tables by position. The
            // stable sort keeps rows that share a position in the order of the tables, so the
            // verdict on a duplicate is the same on each run.
            std::stable_sort(links.begin(), links.end(),
                             [](const Link &a, const Link &b) { return a.position < b.position; });
            for (qsizetype i = 0; i < links.size(); ++i) {
                const Link &l = links[i];
                const QString &table = tables[l.table].name;
                // The tests go in this order: gap, position already taken, then link. With 7
                // expected and a row at 10, positions 7 to 9 are missing; testing the link first
                // would blame the row at 10 for not following 6.
                if (l.position > expected) {
                    fault(AuditVerdict::Removed, QString(), 0, expected,
                          l.position == expected + 1
                              ? QStringLiteral("位置%1的审计记录已被删除（其后是位置%2的%3）")
                                    .arg(expected).arg(l.position).arg(rowName(table, l.id))
                              : QStringLiteral("位置%1至%2的审计记录已被删除（其后是位置%3的%4）")
                                    .arg(expected).arg(l.position - 1).arg(l.position).arg(rowName(table, l.id)));
                    return;
                }
                if (l.position < expected) {
                    // A second row at a position already taken: the one that does not follow is foreign.
                    const Link &other = links[i > 0 ? i - 1 : i];
                    // The row before in the sorted list has already passed its own checks. If this
                    // one is intact and names the same previous hash, both fit the place and the
                    // earlier in the list is named; otherwise this one is.
                    const Link &foreign = i > 0 && l.intact && l.prev == other.prev ? other : l;
                    fault(AuditVerdict::Inserted, tables[foreign.table].name, foreign.id, foreign.position,
                          QStringLiteral("%1是插入的记录：位置%2已有另一条记录")
                              .arg(rowName(tables[foreign.table].name, foreign.id))
                              .arg(foreign.position));
                    return;
                }
                // Here the position is the expected one, so what remains is whether the row's
                // values give its hash and whether it follows the last accepted row. prev,
                // expected, the record count and the head move on just for rows that pass both, so
                // on a fault they describe the part that held.
                if (!l.intact || l.prev != prev) {
                    diagnose(links, i, prev);
                    return;
                }
                // The next one may share this position (an insertion): looked at in its turn.
                if (pinned && l.position == pinned->position)
                    pinnedSeen = l.hash;
                prev = l.hash;
                ++expected;
                ++m_v->records;
                m_v->head = AuditHead{l.position, QString::fromLatin1(l.hash)};
            }
        }
        if (m_v->kind != AuditVerdict::Whole)
            return;
        // The head row names the newest link: a row taken from the end leaves it behind.
        if (headRow && headRow->position > m_v->head.position) {
            fault(AuditVerdict::Removed, QString(), 0, m_v->head.position + 1,
                  QStringLiteral("位置%1至%2的审计记录已被删除（链头记录为位置%2）")
                      .arg(m_v->head.position + 1)
                      .arg(headRow->position));
            return;
        }
        // The tail does not match the head row: either the rows go on past it (head row at 100,
        // newest row at 103), or both stand at one position with different hashes. For an archive
        // file the head row is the end written in its qz_audit_archive.
        if (headRow && (headRow->position < m_v->head.position || headRow->hash != m_v->head.hash)) {
            fault(AuditVerdict::Inserted, QString(), 0, m_v->head.position,
                  QStringLiteral("链头记录为位置%1，而最新的审计记录在位置%2：其后的记录不是经由服务器写入的")
                      .arg(headRow->position)
                      .arg(m_v->head.position));
            return;
        }
        // Rows without a place in the chain were put there around the server.
        for (const AuditTable &t : tables) {
            // The rounds above cannot see a row whose l_chain is NULL, since a comparison with
            // NULL does not hold in SQL. Such rows need a query of their own, and the first found
            // in each table, by its first column, is enough for a verdict.
            const auto r = m_db.selectOne(
                QStringLiteral("SELECT %1 FROM %2 WHERE l_chain IS NULL OR vc_hash IS NULL OR vc_prev IS NULL ORDER BY %1")
                    .arg(t.columns.first(), t.name));
            if (r) {
                fault(AuditVerdict::Inserted, t.name, (*r)[0].toLongLong(), 0,
                      QStringLiteral("%1是插入的记录：它不在审计记录链中").arg(rowName(t.name, (*r)[0].toLongLong())));
                return;
            }
        }
        // The pinned head comes last because it answers what the database alone cannot: a chain
        // recomputed throughout, head row included, passes every test above, and differs just from
        // a hash kept elsewhere.
        if (!pinned)
            return;
        // Three cases by where the pin lies. Beyond the end, the rows up to it are missing. Inside
        // the chain, pinnedSeen holds the hash met there. At first - 1 the row itself has been
        // archived, but the anchor still keeps its hash: with first 640, a pin at 639 is compared
        // with vc_first_prev.
        if (pinned->position > m_v->head.position) {
            fault(AuditVerdict::Removed, QString(), 0, m_v->head.position + 1,
                  QStringLiteral("固定的链头在位置%1，而审计记录只到位置%2：其后的记录已被删除")
                      .arg(pinned->position)
                      .arg(m_v->head.position));
        } else if (pinned->position >= expectedStart(first) && pinnedSeen != pinned->hash.toLatin1()) {
            fault(AuditVerdict::Rewritten, QString(), 0, pinned->position,
                  QStringLiteral("位置%1的散列与固定的链头不同：此前的审计记录已被改写").arg(pinned->position));
        } else if (first > 1 && pinned->position == first - 1 && prevAt(first) != pinned->hash.toLatin1()) {
            fault(AuditVerdict::Rewritten, QString(), 0, pinned->position,
                  QStringLiteral("位置%1的散列与固定的链头不同：归档锚点已被改写").arg(pinned->position));
        }
    }

private:
    static qint64 expectedStart(qint64 first) { return first == 0 ? 1 : first; }

    QByteArray prevAt(qint64 first)
    {
        return m_db.scalar(QStringLiteral("SELECT vc_first_prev FROM qz_audit_anchor WHERE l_first = ? ORDER BY l_chain DESC"),
                           {first})
            .toString()
            .toLatin1();
    }

    // Fills in the verdict but does not stop the walk, so each caller returns straight after it.
    // An id or position of 0 means that no single row or place can be named; the verify method
    // shows these as null.
    void fault(AuditVerdict::Kind kind, const QString &table, qint64 id, qint64 position, const QString &problem)
    {
        m_v->kind = kind;
        m_v->table = table;
        m_v->id = id;
        m_v->position = position;
        m_v->problem = problem;
    }

    // The link at links[i] does not follow prev: its values changed, it belongs elsewhere (a
    // row moved: its values give its hash at the place of another row that fails too), or the
    // row before it was rewritten with a new hash.
    void diagnose(const QVector<Link> &links, qsizetype i, const QByteArray &prev)
    {
        const QVector<AuditTable> &tables = auditTables();
        const Link &l = links[i];
        const AuditTable &a = tables[l.table];
        // The row's values no longer give its hash. Before calling it changed, try whether they
        // give it at another position, which would mean that the row was moved.
        if (!l.intact) {
            // Links keep no values, so the row is read again by its first column, in the same
            // column order that hashOf() expects.
            QSqlQuery q = runQuery(m_db,
                                   QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(selectColumns(a), a.name, a.columns.first()),
                                   {l.id});
            QVariantList scratch;
            if (q.next()) {
                // The candidates are later rows of the same round that fail their own hash too, as
                // an exchange leaves both rows failing. If the rows of positions 5 and 8 swapped
                // l_chain, the one now at 5 gives its stored hash when hashed at 8, so it is
                // reported as moved from 8 to 5.
                for (qsizetype k = i + 1; k < links.size(); ++k) {
                    const Link &o = links[k];
                    if (o.intact)
                        continue;
                    if (hashOf(q, a, l.prev, o.position, &scratch) == l.hash) {
                        fault(AuditVerdict::Reordered, a.name, l.id, l.position,
                              QStringLiteral("%1不在原位：它在位置%2，原本在位置%3（记录的顺序被调换）")
                                  .arg(rowName(a.name, l.id))
                                  .arg(l.position)
                                  .arg(o.position));
                        return;
                    }
                }
            }
            fault(AuditVerdict::Changed, a.name, l.id, l.position,
                  QStringLiteral("%1（位置%2）的内容已被修改").arg(rowName(a.name, l.id)).arg(l.position));
            return;
        }
        Q_UNUSED(prev);
        // This row is intact, so the vc_prev it holds is the one it was hashed with. The row
        // before it must then have had another hash when this one was written: its values and hash
        // were replaced together, which is why that row is named and not this one.
        if (i > 0) {
            const Link &b = links[i - 1];
            fault(AuditVerdict::Changed, tables[b.table].name, b.id, b.position,
                  QStringLiteral("%1（位置%2）已被改写：它的散列与下一条记录记下的不同")
                      .arg(rowName(tables[b.table].name, b.id))
                      .arg(b.position));
            return;
        }
        // The first row of a round has no earlier link at hand to name, so the message goes on
        // this row and leaves both explanations open.
        fault(AuditVerdict::Changed, a.name, l.id, l.position,
              QStringLiteral("%1（位置%2）与前一条审计记录不相接：前一条已被改写，或本条是插入的记录")
                  .arg(rowName(a.name, l.id))
                  .arg(l.position));
    }

    Db &m_db;
    AuditVerdict *m_v;
};

// The head is a single row with l_id 1. A missing row is returned as nullopt and not as an error,
// so that verifyAuditOn() can make it a verdict while auditHead() refuses.
std::optional<AuditHead> readHead(Db &db)
{
    const auto r = db.selectOne(QStringLiteral("SELECT l_pos, vc_hash FROM qz_audit_head WHERE l_id = 1"));
    if (!r)
        return std::nullopt;
    return AuditHead{(*r)[0].toLongLong(), (*r)[1].toString()};
}

// Returns false so that a caller can set the message and leave in one statement; error may be
// null.
bool failWith(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

bool BusinessServer::auditHead(AuditHead *head, QString *error)
{
    try {
        d->transact(false, [&](Db &db) {
            const auto h = readHead(db);
            if (!h)
                refuse(QStringLiteral("审计记录链的链头缺失"));
            *head = *h;
        });
    } catch (const Failure &f) {
        return failWith(error, f.message);
    }
    return true;
}

namespace business {

// Runs on the caller's Db and opens no transaction itself: verifyAudit() supplies one, and the
// verify method passes its own connection. The verdict is reset first, so a reused object carries
// nothing over.
void verifyAuditOn(Db &db, const AuditHead *pinned, AuditVerdict *verdict, AuditHead *checked)
{
    *verdict = AuditVerdict();
    const auto head = readHead(db);
    Walk(db, verdict).run(pinned, head);
    // A missing head row is reported after the walk, and just when the walk found nothing, so that
    // a fault which names a row takes precedence. The walk skips its head comparison when there is
    // no head row.
    if (!head && verdict->kind == AuditVerdict::Whole) {
        verdict->kind = AuditVerdict::Removed;
        verdict->problem = QStringLiteral("审计记录链的链头记录已被删除");
    }
    // With no head row, the last link the walk accepted is given in its place.
    if (checked)
        *checked = head ? *head : verdict->head;
}

} // namespace business

// The return value says whether the check could be run, not whether the chain holds: a broken
// chain still returns true, and the result is in verdict.
bool BusinessServer::verifyAudit(const AuditHead *pinned, AuditVerdict *verdict, QString *error)
{
    try {
        // One snapshot: rows written meanwhile are neither half seen nor counted missing.
        d->transact(false, [&](Db &db) { verifyAuditOn(db, pinned, verdict, nullptr); });
    } catch (const Failure &f) {
        return failWith(error, f.message);
    }
    return true;
}

namespace {

// The time column of each audit table, compared with the archive's date: local times of the
// database clock, and the security events' UTC.
QString timeColumn(const QString &table)
{
    return table == QLatin1String("qz_security_event") ? QStringLiteral("d_utc") : QStringLiteral("d_time");
}

// An SQLite file of the archive's own, made and opened through SQLite alone.
class ArchiveFile {
public:
    // Qt registers connections by name for the whole process, so each archive file takes a fresh
    // name to keep clear of the server's own connections and of other archives.
    ArchiveFile() : m_name(QStringLiteral("qzarchive-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))) {}
    ~ArchiveFile() { close(); }
    ArchiveFile(const ArchiveFile &) = delete;
    ArchiveFile &operator=(const ArchiveFile &) = delete;

    // create: a new file (refused when one is there); else an existing one, read only.
    bool open(const QString &file, bool create, QString *error)
    {
        if (create && QFileInfo::exists(file))
            return failWith(error, QStringLiteral("归档文件 %1 已存在：请指定一个新文件").arg(file));
        if (!create && !QFileInfo::exists(file))
            return failWith(error, QStringLiteral("归档文件 %1 不存在").arg(file));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        // Set before any step that can fail, so that close() also unregisters a connection whose
        // file could not be configured or opened.
        m_added = true;
        if (create) {
            // Made owner-only, like the database, before SQLite opens it.
            if (!m_dialect.configure(db, file, error))
                return false;
        } else {
            // Read only, so that checking an archive cannot alter it.
            db.setDatabaseName(file);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        }
        if (!db.open())
            return failWith(error, QStringLiteral("无法打开归档文件 %1").arg(file));
        m_db = std::make_unique<Db>(m_name, m_dialect);
        return true;
    }
    Db &db() { return *m_db; }
    void close()
    {
        // The order matters. The Db goes first, as it works on this connection; then the inner
        // scope ends the local QSqlDatabase handle, because removeDatabase() must not find one
        // still in use. Clearing m_added lets close() be called repeatedly, as archiveOn() and the
        // destructor do.
        m_db.reset();
        if (m_added) {
            {
                QSqlDatabase db = QSqlDatabase::database(m_name, false);
                db.close();
            }
            QSqlDatabase::removeDatabase(m_name);
            m_added = false;
        }
    }

private:
    SqliteDialect m_dialect;
    QString m_name;
    bool m_added = false;
    std::unique_ptr<Db> m_db;
};

// The archive's own record of what it holds.
std::optional<AuditHead> archiveStart(Db &a, AuditHead *end)
{
    const auto r = a.selectOne(QStringLiteral("SELECT l_first, vc_first_prev, l_last, vc_last_hash FROM qz_audit_archive"));
    if (!r)
        return std::nullopt;
    *end = AuditHead{(*r)[2].toLongLong(), (*r)[3].toString()};
    return AuditHead{(*r)[0].toLongLong(), (*r)[1].toString()};
}

// The archive's own description serves as both ends: its start replaces the anchor lookup, and its
// end acts as the head row, so rows missing from either end or added after the last are found.
// Without a description there is nothing to hold the rows to, and the verdict is Removed.
bool verifyArchiveOn(Db &a, AuditVerdict *verdict)
{
    AuditHead end;
    const auto start = archiveStart(a, &end);
    *verdict = AuditVerdict();
    if (!start) {
        verdict->kind = AuditVerdict::Removed;
        verdict->problem = QStringLiteral("归档文件缺少归档说明（qz_audit_archive）");
        return false;
    }
    Walk(a, verdict).run(nullptr, end, start);
    return verdict->kind == AuditVerdict::Whole;
}

// Moves the records in a fixed order: check the whole chain, find the cut, copy, check the copy,
// delete, write the anchor. The source side is one transaction, so a failure at any step leaves
// its rows in place. The file is outside that transaction and has to be removed by hand.
void archiveOn(SqlSession &s, const QDate &before, const QString &file, QString *report)
{
    // Both are declared outside the transaction's function, so that a repeated run and the handler
    // below know of a file that an earlier attempt left.
    ArchiveFile archive;
    bool written = false;
    try {
        s.transact(true, [&](Db &db) {
            // Today is taken from the database clock, not from this machine's, since the record
            // times being compared come from there.
            const QDate today =
                QDateTime::fromString(db.scalar(db.dialect().currentTimeQuery()).toString(), Qt::ISODateWithMs).date();
            const QDate latest = today.addDays(-BusinessServer::kAuditRetentionDays);
            if (before > latest)
                refuse(QStringLiteral("审计记录至少保留%1天：归档日期须不晚于%2")
                           .arg(BusinessServer::kAuditRetentionDays)
                           .arg(latest.toString(Qt::ISODate)));
            // A chain already at fault is refused: moving part of it out and anchoring the rest
            // would bury the fault. The same walk supplies the first position and the head used
            // below.
            AuditVerdict v;
            Walk(db, &v).run(nullptr, readHead(db));
            if (v.kind != AuditVerdict::Whole)
                refuse(QStringLiteral("审计记录不完整，不能归档：%1").arg(v.problem));
            const QVector<AuditTable> &tables = auditTables();
            // The chain can be cut at one position only, so the earliest row dated on or after the
            // date, in any table, decides. With the head at 900 and such rows from 640 in one
            // table and 655 in another, keep is 640 and 1 to 639 go. An older-dated row after 640
            // stays. If no row is that recent, keep is 901 and all go.
            qint64 keep = v.head.position + 1; // the first position that stays
            for (const AuditTable &t : tables) {
                const QVariant p = db.scalar(QStringLiteral("SELECT MIN(l_chain) FROM %1 WHERE %2 >= ?").arg(t.name, timeColumn(t.name)),
                                             {before.toString(Qt::ISODate)});
                if (p.isValid() && !p.isNull())
                    keep = std::min(keep, p.toLongLong());
            }
            const qint64 first = v.first;
            const qint64 last = keep - 1;
            // first is 0 when there are no records; last is below first when the oldest row is
            // already too recent, for instance first 640 and keep 640, which gives last 639.
            if (first == 0 || last < first)
                refuse(QStringLiteral("没有早于%1的审计记录可归档").arg(before.toString(Qt::ISODate)));
            // A position lies in exactly one table, as the walk has just shown, so the first table
            // that answers is the right one.
            const auto hashAt = [&](qint64 position, const QString &column) {
                for (const AuditTable &t : tables) {
                    const QVariant h = db.scalar(QStringLiteral("SELECT %1 FROM %2 WHERE l_chain = ?").arg(column, t.name), {position});
                    if (h.isValid() && !h.isNull())
                        return h.toString();
                }
                return QString();
            };
            // Both hashes are read before the rows go. firstPrev lets the archive be checked from
            // its own start; lastHash ends the archive and becomes the anchor that the remaining
            // rows follow.
            const QString firstPrev = hashAt(first, QStringLiteral("vc_prev"));
            const QString lastHash = hashAt(last, QStringLiteral("vc_hash"));

            // The copy, in a file of its own, checked before anything is deleted here.
            // A transaction run again starts on a new file.
            archive.close();
            if (written)
                QFile::remove(file);
            QString e;
            if (!archive.open(file, true, &e))
                refuse(e);
            // Set after open() has succeeded and not before: if it refused because a file was
            // already there, that file is someone else's and the clean-up must leave it alone.
            written = true;
            Db &a = archive.db();
            // One transaction for the whole copy, which spares SQLite a commit for each inserted
            // row.
            a.execPlain(QStringLiteral("BEGIN IMMEDIATE"));
            for (const AuditTable &t : tables) {
                QStringList defs;
                // The types are chosen by name: id and the l_ columns are INTEGER, the rest TEXT.
                // The copy is hashed again from what these columns give back, so a type that
                // altered a value would make its check fail.
                for (const QString &c : t.columns)
                    defs << c + (c == QLatin1String("id") || c.startsWith(QLatin1String("l_")) ? QStringLiteral(" INTEGER")
                                                                                                : QStringLiteral(" TEXT"));
                a.execPlain(QStringLiteral("DROP TABLE IF EXISTS %1").arg(t.name));
                a.execPlain(QStringLiteral("CREATE TABLE %1 (%2, l_chain INTEGER UNIQUE, vc_prev TEXT, vc_hash TEXT)")
                                .arg(t.name, defs.join(QStringLiteral(", "))));
            }
            a.execPlain(QStringLiteral("DROP TABLE IF EXISTS qz_audit_archive"));
            a.execPlain(QStringLiteral("CREATE TABLE qz_audit_archive (d_time TEXT NOT NULL, vc_source TEXT, d_before TEXT NOT NULL, "
                                       "l_first INTEGER NOT NULL, l_last INTEGER NOT NULL, vc_first_prev TEXT NOT NULL, "
                                       "vc_last_hash TEXT NOT NULL, l_rows INTEGER NOT NULL)"));
            qint64 rows = 0;
            for (const AuditTable &t : tables) {
                const QString columns = selectColumns(t);
                QStringList marks;
                for (int i = 0; i < t.columns.size() + 3; ++i)
                    marks << QStringLiteral("?");
                const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(t.name, columns, marks.join(QLatin1Char(',')));
                // The upper bound is capped at last so that the final round takes no row that
                // stays. With first 1 and last 45000 the rounds are 1 to 20000, 20001 to 40000 and
                // 40001 to 45000.
                for (qint64 from = first - 1; from < last; from += kWindow) {
                    for (const Row &r : db.select(QStringLiteral("SELECT %1 FROM %2 WHERE l_chain > ? AND l_chain <= ? ORDER BY l_chain")
                                                      .arg(columns, t.name),
                                                  {from, std::min(from + kWindow, last)})) {
                        a.exec(insert, QVariantList(r.begin(), r.end()));
                        ++rows;
                    }
                }
            }
            // The values go in by position, in the order of the CREATE TABLE above; changing one
            // means changing the other.
            a.exec(QStringLiteral("INSERT INTO qz_audit_archive VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                   {QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), s.shownName(), before.toString(Qt::ISODate),
                    first, last, firstPrev, lastHash, rows});
            a.execPlain(QStringLiteral("COMMIT"));
            AuditVerdict copy;
            // The copy is read back from the committed file and walked like any archive. The count
            // is compared as well, and a mismatch there leaves copy.problem empty, hence the
            // separate message.
            if (!verifyArchiveOn(a, &copy) || copy.records != rows)
                refuse(QStringLiteral("归档文件核对失败：%1").arg(copy.problem.isEmpty() ? QStringLiteral("记录数不符") : copy.problem));
            archive.close();

            // Reached just when the copy has passed its check. The dialect's statements enclose
            // each table's DELETE, so the three steps stay together and in this order.
            for (const AuditTable &t : tables) {
                for (const QString &sql : db.dialect().archiveDeleteBegin(t.name, last))
                    db.execPlain(sql);
                db.exec(QStringLiteral("DELETE FROM %1 WHERE l_chain <= ?").arg(t.name), {last});
                for (const QString &sql : db.dialect().archiveDeleteEnd(t.name))
                    db.execPlain(sql);
            }
            // The anchor names last + 1 as the new start and lastHash as the hash before it, which
            // is what Walk::run looks up when the chain no longer begins at 1. Written in the same
            // transaction as the deletion, it cannot be missing once the rows are gone.
            const qint64 anchor = appendAudit(db, QStringLiteral("qz_audit_anchor"),
                                              {db.scalar(db.dialect().currentTimeQuery()).toString(), last + 1, lastHash,
                                               before.toString(Qt::ISODate), rows, QFileInfo(file).fileName().left(255)});
            *report = QStringLiteral("已把位置%1至%2的%3条审计记录移入归档文件 %4（已核对，链首散列 %5，链尾散列 %6）；"
                                     "其余记录从位置%7接续（归档锚点编号%8）")
                          .arg(first)
                          .arg(last)
                          .arg(rows)
                          .arg(file, firstPrev, lastHash)
                          .arg(last + 1)
                          .arg(anchor);
        });
    } catch (...) {
        // Nothing was deleted here: the copy goes too (its connection closed first).
        archive.close();
        if (written)
            QFile::remove(file);
        // Passed on so that archiveAudit() can turn a Failure into its error message.
        throw;
    }
}

} // namespace

bool BusinessServer::archiveAudit(const QDate &before, const QString &file, const QString &ownerDatabase,
                                  QString *report, QString *error)
{
    if (!before.isValid())
        return failWith(error, QStringLiteral("归档日期无效（yyyy-MM-dd）"));
    if (file.trimmed().isEmpty())
        return failWith(error, QStringLiteral("未指定归档文件"));
    // ArchiveFile::open() tests this again; asking here answers before a connection is made and
    // the whole chain is walked.
    if (QFileInfo::exists(file))
        return failWith(error, QStringLiteral("归档文件 %1 已存在：请指定一个新文件").arg(file));
    std::unique_ptr<BusinessServer> owner;
    SqlSession *session = d.get();
    if (!ownerDatabase.isEmpty()) {
        QString e;
        if (!d->dialect || !d->dialect->hasRoles())
            return failWith(error, QStringLiteral("所有者角色（--owner）只用于 PostgreSQL 数据库"));
        // A second server object serves just to hold a session under the owner's role. Its dialect
        // has to be replaced before connect(), and open is set by hand because connect() is called
        // directly. session then points into owner, which is why owner is declared outside this
        // block and lives until archiveOn() is done.
        owner = std::make_unique<BusinessServer>(ownerDatabase);
        owner->d->dialect = SqlDialect::forOwner(ownerDatabase, &e);
        if (!owner->d->dialect)
            return failWith(error, e);
        if (!owner->d->connect(error))
            return false;
        owner->d->open = true;
        session = owner->d.get();
    }
    try {
        archiveOn(*session, before, file, report);
    } catch (const Failure &f) {
        return failWith(error, f.message);
    }
    return true;
}

// Needs the archive file alone and no open server database. As with verifyAudit(), true means that
// the check ran; whether the archive holds is in verdict.
bool BusinessServer::verifyAuditArchive(const QString &file, AuditVerdict *verdict, QString *error)
{
    ArchiveFile archive;
    if (!archive.open(file, false, error))
        return false;
    try {
        verifyArchiveOn(archive.db(), verdict);
    } catch (const Failure &f) {
        return failWith(error, f.message);
    }
    return true;
}

} // namespace qz
