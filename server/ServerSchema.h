// SPDX-License-Identifier: MIT
#pragma once
// The versioned schema. Each version is a list of statements applied once, in order, and
// recorded in schema_version; a released version's statements never change, so a newer build
// upgrades any older database in place.
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace qz {

class SqlDialect;

namespace ServerSchema {

int currentVersion();

// Statements that take a database from version-1 to version; completeStep then does what SQL
// alone cannot (chaining the audit rows already there) and puts the guards on. Both in the
// caller's transaction.
QStringList stepStatements(int version, const SqlDialect &dialect);
bool completeStep(int version, QSqlDatabase &db, const SqlDialect &dialect, QString *error);

// Version recorded in the database; 0 for an empty one, -1 with *error when unreadable.
int storedVersion(QSqlDatabase &db, QString *error);

// Before a SQLite database of version from (> 0) is upgraded: a copy beside it,
// "<database>.before-upgrade-v<from>-<time>", through SQLite's backup API from a reader of its
// own (called inside the upgrade's write transaction, it copies the state before it), checked
// (integrity, version, the history's rows) before true with *file. False with *error: the
// upgrade must not go on.
bool BackupBeforeUpgrade(const QString &database, int from, QString *file, QString *error);

// Brings the database to currentVersion(). Runs inside the caller's write transaction.
// Refuses a database made by a newer build.
bool upgrade(QSqlDatabase &db, const SqlDialect &dialect, QString *error);

// Run by the schema's owner role (qzbm init --owner) inside its write transaction, on engines
// with roles: checks that appRole may serve the application (not the owner, no superuser, no
// member of the owner, owning nothing), upgrades, then leaves appRole exactly the rights the
// business methods need (history: SELECT and INSERT only) and checks that they hold.
bool upgradeAsOwner(QSqlDatabase &db, const SqlDialect &dialect, const QString &appRole, QString *error);

} // namespace ServerSchema
} // namespace qz
