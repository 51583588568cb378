// SPDX-License-Identifier: MIT
#pragma once
// The audit trail's hash chain: every row of the history, the administration log, the security
// events and the archive anchors is one link, appended in the writer's transaction.
#include "BusinessServer.h"
#include "SecurityEvent.h"
#include "internal/SqlSession.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace qz::business {

// The audit tables and the columns each link's hash covers, in that order; the first is the
// table's ID column.
struct AuditTable {
    QString name;
    QStringList columns;
};
const QVector<AuditTable> &auditTables();
const AuditTable &auditTable(const QString &name);

// The hash before the first link.
QByteArray auditGenesis();

// SHA-256, in lower-case hex, of one link (see the form in AuditChain.cpp).
QByteArray auditLinkHash(const QByteArray &prevHex, const QString &table, qint64 position, const QVariantList &values);

// Appends one row to table: values are those of the table's columns after its ID, which is drawn
// here. Holds the chain's head row until the transaction ends, so that positions follow the
// commit order on every server of the database. Returns the row's ID. Where the dialect defers
// the links, the row is written when the transaction commits (appendDeferredAudit).
qint64 appendAudit(Db &db, const QString &table, const QVariantList &values);

// Writes the links deferred in db's transaction, with the head row held from here to the commit.
void appendDeferredAudit(Db &db);

// One security event, in the caller's write transaction.
void recordSecurityEvent(Db &db, const SecurityEvent &e);

// Walks the whole chain in the caller's transaction (qzbm audit verify and the auditor's
// Audit_Verify alike); checked, when given, is the head the walk held the chain to: the head
// row, or the newest link read when that row is gone.
void verifyAuditOn(Db &db, const AuditHead *pinned, AuditVerdict *verdict, AuditHead *checked);

// Chains the rows already in the history and the administration log, oldest first (by time,
// then table, then ID); run once by the schema's upgrade with the tables' guards lifted.
void chainExistingRows(Db &db);

} // namespace qz::business
