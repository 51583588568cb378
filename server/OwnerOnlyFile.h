// SPDX-License-Identifier: MIT
#pragma once
// Files that only their owner may read: the session secret, the metrics token, a database
// password. One reader for all of them, so that each is refused alike.
#include <QByteArray>
#include <QString>

namespace qz {

enum class LinkPolicy {
    Refuse, // the name must be the file itself (a secret the server may create)
    Follow, // a link is read as the file it points to (a password file an install links in)
};

// Reads file whole (at most 64 KiB are kept). False with *error, naming the file as `what`
// ("会话密钥文件 …"), when it cannot be opened, is not a regular file, or its group or others
// hold any right on it; *missing then tells whether it does not exist.
bool ReadOwnerOnlyFile(const QString &what, const QString &file, QByteArray *content, QString *error,
                       LinkPolicy links = LinkPolicy::Refuse, bool *missing = nullptr);

// Creates file with content, readable and writable by its owner only (O_EXCL: of several
// processes starting at once, one creates it and the others read it). False when it exists
// already (*existed then set) or cannot be written, with *error naming it as `what`; a file
// half written is removed.
bool CreateOwnerOnlyFile(const QString &what, const QString &file, const QByteArray &content, bool *existed,
                         QString *error);

} // namespace qz
