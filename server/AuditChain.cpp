// SPDX-License-Identifier: MIT
// The audit trail's hash chain: appending a link, the security events, and walking the chain to
// find the first row changed, removed, inserted or put out of its place.
//
// One chain runs across every audit table (the history with its send-backs, the administration
// log, the security events and the archive anchors), so that a row taken from the end of one
// table is missed by the links that follow it in another, and one head pins the whole trail.
// The head row (qz_audit_head) is read FOR UPDATE, so positions stay unique and gap-free with
// several qzserverd on one PostgreSQL. There writers of different keys run at once, and each
// holds the head from its first link to its commit: so the links are kept aside and written
// just before the commit, and the writers take turns only for that and the commit itself.
//
// The canonical form of a link, identical on both engines: SHA-256 over the bytes
//   "qzaudit1" prev table position value...
// where prev is the previous link's hash as 64 lower-case hex characters (64 '0' before the
// first), and table, position and each value of the table's columns (auditTables(), in that
// order, the ID first) are each written as "<n>:<bytes>" with bytes the value's UTF-8 and n their
// count in decimal, or as "-" for NULL. Integers are written in decimal without leading zeros
// or sign for non-negative values; texts as stored, byte for byte. The row stores its position
// (l_chain), prev (vc_prev) and its hash (vc_hash) in lower-case hex.
#include "internal/AuditChain.h"

#include "SecurityEvent.h"

#include <QDateTime>
#include <QHash>
#include <QSqlQuery>
#include <QSqlRecord>

#include <openssl/sha.h>

namespace qz {

namespace security {

QString clientText(const QString &text, int maxChars)
{
    QString out;
    const qsizetype scan = std::min<qsizetype>(text.size(), qsizetype(maxChars) * 4);
    out.reserve(std::min<qsizetype>(scan, maxChars));
    for (qsizetype i = 0; i < scan && out.size() < maxChars; ++i) {
        const QChar c = text.at(i);
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            continue;
        // A pair of surrogates is kept whole or not at all.
        if (c.isHighSurrogate()) {
            if (i + 1 < scan && text.at(i + 1).isLowSurrogate() && out.size() + 2 <= maxChars) {
                out += c;
                out += text.at(++i);
            }
            continue;
        }
        if (c.isSurrogate())
            continue;
        out += c;
    }
    return out.trimmed();
}

} // namespace security

namespace business {

namespace {
const QByteArray kFormTag = QByteArrayLiteral("qzaudit1");

bool isIntegerColumn(const QString &column)
{
    return column == QLatin1String("id") || column.startsWith(QLatin1String("l_"));
}

void appendField(QByteArray &buf, const QByteArray &bytes)
{
    buf += QByteArray::number(bytes.size());
    buf += ':';
    buf += bytes;
}
} // namespace

const QVector<AuditTable> &auditTables()
{
    static const QVector<AuditTable> tables = {
        {QStringLiteral("tajzsz_history"),
         {QStringLiteral("l_id"), QStringLiteral("d_time"), QStringLiteral("l_user"), QStringLiteral("vc_op"),
          QStringLiteral("l_ztbh"), QStringLiteral("l_bh"), QStringLiteral("l_state_before"),
          QStringLiteral("l_state_after"), QStringLiteral("vc_before"), QStringLiteral("vc_after"),
          QStringLiteral("vc_reason"), QStringLiteral("vc_maker")}},
        {QStringLiteral("qz_admin_log"),
         {QStringLiteral("id"), QStringLiteral("d_time"), QStringLiteral("vc_os_user"), QStringLiteral("vc_host"),
          QStringLiteral("vc_action"), QStringLiteral("vc_target"), QStringLiteral("vc_before"),
          QStringLiteral("vc_after")}},
        {QStringLiteral("qz_security_event"),
         {QStringLiteral("id"), QStringLiteral("d_utc"), QStringLiteral("l_zone"), QStringLiteral("l_user"),
          QStringLiteral("vc_source"), QStringLiteral("vc_client_host"), QStringLiteral("vc_os_user"),
          QStringLiteral("vc_event"), QStringLiteral("vc_result"), QStringLiteral("vc_object"),
          QStringLiteral("vc_detail")}},
        {QStringLiteral("qz_audit_anchor"),
         {QStringLiteral("id"), QStringLiteral("d_time"), QStringLiteral("l_first"), QStringLiteral("vc_first_prev"),
          QStringLiteral("d_before"), QStringLiteral("l_rows"), QStringLiteral("vc_file")}},
    };
    return tables;
}

const AuditTable &auditTable(const QString &name)
{
    for (const AuditTable &t : auditTables())
        if (t.name == name)
            return t;
    throw Failure{BusinessServer::DatabaseFailure, QStringLiteral("服务器内部错误：未知的审计表")};
}

QByteArray auditGenesis()
{
    return QByteArray(64, '0');
}

QByteArray auditLinkHash(const QByteArray &prevHex, const QString &table, qint64 position, const QVariantList &values)
{
    const AuditTable &t = auditTable(table);
    QByteArray buf;
    buf.reserve(256);
    buf += kFormTag;
    buf += prevHex;
    appendField(buf, table.toUtf8());
    appendField(buf, QByteArray::number(position));
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QVariant &v = values.at(i);
        if (v.isNull())
            buf += '-';
        else if (i < t.columns.size() && isIntegerColumn(t.columns.at(i)))
            appendField(buf, QByteArray::number(v.toLongLong()));
        else
            appendField(buf, v.toString().toUtf8());
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(buf.constData()), size_t(buf.size()), digest);
    return QByteArray::fromRawData(reinterpret_cast<const char *>(digest), sizeof digest).toHex();
}

namespace {

// A link's row: its ID, then its values with a null text as NULL (one driver stores a null text
// as NULL, another as ''; NULL on both, as hashed).
QVariantList linkRow(qint64 id, const QVariantList &values)
{
    QVariantList row;
    row.reserve(values.size() + 4);
    row << id;
    for (const QVariant &v : values)
        row << (v.typeId() == QMetaType::QString && v.toString().isNull() ? nullText() : v);
    return row;
}

// The insert of a link into its table, made once per table.
const QString &linkInsert(const AuditTable &t)
{
    static const QHash<QString, QString> inserts = [] {
        QHash<QString, QString> sql;
        for (const AuditTable &a : auditTables()) {
            QStringList marks;
            for (int i = 0; i < a.columns.size() + 3; ++i)
                marks << QStringLiteral("?");
            sql.insert(a.name, QStringLiteral("INSERT INTO %1 (%2, l_chain, vc_prev, vc_hash) VALUES (%3)")
                                   .arg(a.name, a.columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
        }
        return sql;
    }();
    return *inserts.constFind(t.name);
}

// Writes row at the position after prev; returns its hash.
QByteArray writeLink(Db &db, const AuditTable &t, qint64 position, const QByteArray &prev, QVariantList row)
{
    const QByteArray hash = auditLinkHash(prev, t.name, position, row);
    row << position << QString::fromLatin1(prev) << QString::fromLatin1(hash);
    db.execKept(linkInsert(t), row);
    return hash;
}

} // namespace

qint64 appendAudit(Db &db, const QString &table, const QVariantList &values)
{
    const AuditTable &t = auditTable(table);
    const SqlDialect &d = db.dialect();
    if (d.defersAuditLinks()) {
        // The ID now (a sequence needs no lock), the place in the chain at the commit.
        const auto id = db.selectOneKept(QStringLiteral("SELECT %1").arg(d.nextIdExpression(table, t.columns.first())));
        if (!id)
            throw Failure{BusinessServer::DatabaseFailure, QStringLiteral("审计记录的编号无法取得")};
        const qint64 n = (*id)[0].toLongLong();
        db.deferredLinks().push_back({table, linkRow(n, values)});
        return n;
    }
    Db::HeldAuditHead *held = db.heldAuditHead();
    if (held && held->loaded) {
        const auto next = held->nextIds.find(table);
        if (next != held->nextIds.end()) {
            const qint64 id = next->second++;
            held->hash = writeLink(db, t, ++held->position, held->hash, linkRow(id, values));
            return id;
        }
    }
    const auto head = db.selectOneKept(QStringLiteral("SELECT l_pos, vc_hash, %1 FROM qz_audit_head WHERE l_id = 1%2")
                                       .arg(d.nextIdExpression(table, t.columns.first()), d.lockRowClause()));
    if (held && head) {
        // The table's next ID from the database once; the head's place and hash from here on.
        if (!held->loaded) {
            held->loaded = true;
            held->position = (*head)[0].toLongLong();
            held->hash = (*head)[1].toString().toLatin1();
        }
        const qint64 id = (*head)[2].toLongLong();
        held->nextIds[table] = id + 1;
        held->hash = writeLink(db, t, ++held->position, held->hash, linkRow(id, values));
        return id;
    }
    if (!head)
        throw Failure{BusinessServer::DatabaseFailure, QStringLiteral("审计记录链的链头缺失，无法写入审计记录")};
    const qint64 position = (*head)[0].toLongLong() + 1;
    const QByteArray hash =
        writeLink(db, t, position, (*head)[1].toString().toLatin1(), linkRow((*head)[2].toLongLong(), values));
    db.execKept(QStringLiteral("UPDATE qz_audit_head SET l_pos = ?, vc_hash = ? WHERE l_id = 1"),
                {position, QString::fromLatin1(hash)});
    return (*head)[2].toLongLong();
}

void appendDeferredAudit(Db &db)
{
    if (Db::HeldAuditHead *held = db.heldAuditHead(); held && held->loaded) {
        db.execKept(QStringLiteral("UPDATE qz_audit_head SET l_pos = ?, vc_hash = ? WHERE l_id = 1"),
                    {held->position, QString::fromLatin1(held->hash)});
        held->loaded = false;
        held->nextIds.clear();
    }
    std::vector<Db::DeferredLink> &links = db.deferredLinks();
    if (links.empty())
        return;
    // Held from here to the commit: positions follow the commit order on every server.
    const auto head = db.selectOneKept(
        QStringLiteral("SELECT l_pos, vc_hash FROM qz_audit_head WHERE l_id = 1%1").arg(db.dialect().lockRowClause()));
    if (!head)
        throw Failure{BusinessServer::DatabaseFailure, QStringLiteral("审计记录链的链头缺失，无法写入审计记录")};
    qint64 position = (*head)[0].toLongLong();
    QByteArray prev = (*head)[1].toString().toLatin1();
    for (Db::DeferredLink &l : links)
        prev = writeLink(db, auditTable(l.table), ++position, prev, std::move(l.row));
    links.clear();
    db.execKept(QStringLiteral("UPDATE qz_audit_head SET l_pos = ?, vc_hash = ? WHERE l_id = 1"),
                {position, QString::fromLatin1(prev)});
}

void recordSecurityEvent(Db &db, const SecurityEvent &e)
{
    using namespace qz::security;
    const QString utc = QDateTime::fromMSecsSinceEpoch(databaseMillis(db), Qt::UTC)
                            .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    const int zone = QDateTime::currentDateTime().offsetFromUtc();
    const QVariant nullInt(QMetaType::fromType<int>());
    appendAudit(db, QStringLiteral("qz_security_event"),
                {utc, zone, e.user ? QVariant(*e.user) : nullInt, textOrNull(clientText(e.source, kSourceChars)),
                 textOrNull(clientText(e.clientHost, kClientHostChars)), textOrNull(clientText(e.osUser, kOsUserChars)),
                 e.type.left(32), e.result.left(16), textOrNull(clientText(e.object, kObjectChars)),
                 textOrNull(clientText(e.detail, kDetailChars))});
}

void chainExistingRows(Db &db)
{
    struct Old {
        QString time;
        int table;
        qint64 id;
        QVariantList values;
    };
    QVector<Old> rows;
    const QVector<AuditTable> &tables = auditTables();
    for (int t = 0; t < 2; ++t) { // the history and the administration log had rows before the chain
        const AuditTable &a = tables[t];
        for (const Row &r : db.select(QStringLiteral("SELECT %1 FROM %2").arg(a.columns.join(QStringLiteral(", ")), a.name))) {
            QVariantList v;
            for (const QVariant &x : r)
                v << x;
            rows.push_back({r[1].toString(), t, r[0].toLongLong(), v});
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Old &a, const Old &b) {
        return std::tie(a.time, a.table, a.id) < std::tie(b.time, b.table, b.id);
    });
    QByteArray prev = auditGenesis();
    qint64 position = 0;
    for (const Old &r : rows) {
        const AuditTable &a = tables[r.table];
        const QByteArray hash = auditLinkHash(prev, a.name, ++position, r.values);
        db.exec(QStringLiteral("UPDATE %1 SET l_chain = ?, vc_prev = ?, vc_hash = ? WHERE %2 = ?").arg(a.name, a.columns.first()),
                {position, QString::fromLatin1(prev), QString::fromLatin1(hash), r.id});
        prev = hash;
    }
    db.exec(QStringLiteral("UPDATE qz_audit_head SET l_pos = ?, vc_hash = ? WHERE l_id = 1"),
            {position, QString::fromLatin1(prev)});
}

} // namespace business
} // namespace qz
