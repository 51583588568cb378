// SPDX-License-Identifier: MIT
#pragma once
// Backup and restore of a SQLite database of this system, while shells and servers keep it open.
#include <QList>
#include <QString>

namespace qz::backup {

// Copies the live database into file (which must not exist yet): SQLite's online backup in one
// read transaction, so writers go on and the copy is one consistent moment. The copy is written
// to a temporary file in file's folder, checked (integrity, schema version, known tables) and
// only then linked under its name. *report says what was checked.
bool backupDatabase(const QString &database, const QString &file, QString *report, QString *error);

// Puts the content of file into the live database. Refuses a file that is not a database of
// this system or whose schema is newer than this build's, and a database whose write lock
// cannot be had. The current content is kept aside first (database.before-restore-<time>,
// written to a temporary file and renamed); the restore itself is one write transaction of the
// live file, so every open connection sees the old or the new content, never a mixture, and an
// interrupted restore leaves the old one. An older schema is upgraded to this build's (in a
// staged copy when a database is replaced).
// The restore ends every session (each user's sessions-from time moved past now), and for the
// users in both the restored content keeps what the replaced database says now of their
// password, disabled state (disabled in either stays disabled), rights (only the bits both
// grant) and failed log-ins: a backup never brings back an ended session, an old password or a
// revoked right.
bool restoreDatabase(const QString &database, const QString &file, QString *report, QString *error);

// Whether file is a sound database of this system that this build can use: integrity checked,
// the schema's version table and working tables present, the version not newer than this
// build's. True with its version and row counts, else false with a clear reason.
bool inspectDatabase(const QString &file, int *version, qint64 *settings, qint64 *history, QString *error);

// The other processes that hold a SQLite lock on database (its file or, in WAL mode, its -shm
// file, which every open connection keeps a lock on), read from /proc/locks: the database file
// itself is never opened for it, which would drop this process's own SQLite locks. Empty for a
// PostgreSQL address, a missing file, or where /proc/locks cannot be read.
QList<qint64> otherProcessesHolding(const QString &database);

} // namespace qz::backup
