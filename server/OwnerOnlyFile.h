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

} // namespace qz
