// SPDX-License-Identifier: MIT
#include "OwnerOnlyFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qz {

// Reads and creates small files meant for their owner alone. On POSIX systems reading opens the
// file first and checks type and mode on the open descriptor, so the file checked is the file read
// even if the path changes meanwhile. Creating never replaces an existing file there and sets
// existed, so a caller can tell that case from a failed write. When reading returns false, content
// is empty and error is set.
bool ReadOwnerOnlyFile(const QString &what, const QString &file, QByteArray *content, QString *error,
                       LinkPolicy links, bool *missing)
{
    constexpr qsizetype kMaxBytes = 65536;
    if (missing) *missing = false;
    content->clear();
#ifdef Q_OS_WIN
    // No owner-only mode to check here; the folder's access list protects the file.
    Q_UNUSED(links);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        if (missing) *missing = !f.exists();
        *error = QStringLiteral("%1 %2 无法读取：%3").arg(what, file, f.errorString());
        return false;
    }
    *content = f.read(kMaxBytes);
    return true;
#else
    const QByteArray path = QFile::encodeName(file);
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link; O_CLOEXEC
    // keeps the descriptor from a program started by exec.
    const int fd =
        ::open(path.constData(), O_RDONLY | O_CLOEXEC | (links == LinkPolicy::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0) {
        // Only ENOENT counts as missing, so a file that exists but may not be opened is not taken
        // for an absent one.
        if (missing) *missing = errno == ENOENT;
        *error = QStringLiteral("%1 %2 无法读取：%3")
                     .arg(what, file, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    // A directory can be opened for reading as well, so the type has to be checked here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("%1 %2 不是普通文件").arg(what, file);
        return false;
    }
    // One bit for group or others is enough to refuse: 0640 fails, 0600 and 0400 pass.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        ::close(fd);
        *error = QStringLiteral("%1 %2 的权限过宽，其他用户可以读取；请改为仅属主可读写（chmod 600）")
                     .arg(what, file);
        return false;
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && content->size() < kMaxBytes)
        content->append(buf, n);
    ::close(fd);
    return true;
#endif
}

bool CreateOwnerOnlyFile(const QString &what, const QString &file, const QByteArray &content, bool *existed,
                         QString *error)
{
    *existed = false;
#ifdef Q_OS_WIN
    QFile f(file);
    if (f.exists()) {
        *existed = true;
        *error = QStringLiteral("%1 %2 已存在").arg(what, file);
        return false;
    }
    if (!f.open(QIODevice::NewOnly | QIODevice::WriteOnly) || f.write(content) != content.size() ||
        !f.flush()) {
        f.remove();
        *error = QStringLiteral("%1 %2 无法写入").arg(what, file);
        return false;
    }
    return true;
#else
    // Written whole under a name of its own, then linked into place: a link never replaces a
    // file, so of two processes making it at once one wins, and neither ever reads it half written.
    const QByteArray path = QFile::encodeName(file);
    // The temporary file lies beside the target because a hard link cannot cross file systems.
    // mkstemp writes the unique ending over the six X in this buffer.
    QByteArray temp = path + ".XXXXXX";
    // The mask belongs to the whole process, so it is put back straight after the file is made.
    const mode_t old = ::umask(077);
    const int fd = ::mkstemp(temp.data());
    ::umask(old);
    if (fd < 0) {
        *error = QStringLiteral("%1 %2 无法创建：%3").arg(what, file, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // A short write counts as a failure, and fsync comes before the link so that the final name is
    // not given to data still unwritten.
    const bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, content.constData(), size_t(content.size())) == content.size()
        && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.constData());
        *error = QStringLiteral("%1 %2 无法写入").arg(what, file);
        return false;
    }
    const int linked = ::link(temp.constData(), path.constData());
    // Saved at once, since unlink may change errno. The temporary name goes either way; after a
    // successful link the data lives on under the final one.
    const int linkError = errno;
    ::unlink(temp.constData());
    if (linked != 0) {
        *existed = linkError == EEXIST;
        *error = QStringLiteral("%1 %2 无法创建：%3").arg(what, file, QString::fromLocal8Bit(std::strerror(linkError)));
        return false;
    }
    return true;
#endif
}

} // namespace qz
