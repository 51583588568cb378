// SPDX-License-Identifier: MIT
#include "SessionFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#ifndef Q_OS_WIN
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qzbm {

namespace {

// A token is a few hundred bytes; anything much larger is not a file of ours.
constexpr qint64 kMaxFileBytes = 16 * 1024;
// More files than any user keeps: the listing stops there.
constexpr int kMaxEntries = 10000;
// Ends the name of each session file. The pattern in list() spells the same ending out for itself,
// so the two have to change together.
const char kSuffix[] = ".session";

// The first 16 hex digits (64 bits) of the address's SHA-256, so that a URL with its colons and
// slashes becomes a file name of fixed length. The text is hashed as it stands: two spellings of
// one server give two keys, which is why qzbm passes RemoteTransport's address() and not what the
// user typed.
QString serverKey(const QString &server)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(server.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// The permission bits as at least four octal digits, with the file type masked off: a mode of
// 0100644 gives 0644.
QString modeText(unsigned mode)
{
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

} // namespace

SessionStore::~SessionStore()
{
#ifndef Q_OS_WIN
    if (m_fd >= 0) ::close(m_fd);
#endif
}

// Key, user number and ending, joined by a hyphen: user 1001 gives sixteen hex digits, then
// -1001.session. loadName() builds the same name from a file's content to check it, so the two
// must stay alike.
QString SessionStore::fileFor(const QString &server, int user) const
{
    return m_folder + QLatin1Char('/') + serverKey(server) + QLatin1Char('-') + QString::number(user) +
           QLatin1String(kSuffix);
}

bool SessionStore::expired(const RemoteSession &session)
{
    // The five seconds are the margin: a session issued at 1000 with a lifetime of 600 counts as
    // expired from 1595 on, not from 1600.
    return QDateTime::currentSecsSinceEpoch() >= session.issuedAt + session.lifetime - 5;
}

#ifdef Q_OS_WIN

// No session is kept on this platform: since open() fails, runRemoteMethod() and runLogout() end
// before they reach the stubs below.
bool SessionStore::open(QString *error)
{
    *error = QStringLiteral("此平台不保存会话");
    return false;
}
SessionStore::Load SessionStore::load(const QString &, int, SavedSession *, QString *) const
{
    return Load::Missing;
}
bool SessionStore::save(const SavedSession &, QString *) const
{
    return false;
}
void SessionStore::remove(const QString &, int) const {}
QList<SessionStore::Entry> SessionStore::list(const QString &, int) const
{
    return {};
}
SessionStore::Load SessionStore::loadName(const QString &, SavedSession *, QString *) const
{
    return Load::Missing;
}

#else

bool SessionStore::open(QString *error)
{
    // A value that is relative, or that names no existing folder, counts as none and leads to the
    // temporary folder.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is the user's own and ends with the user's last log-out; without one,
    // a folder of the user's own under the temporary folder (the name says whose it is).
    m_folder = !runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()
                   ? runtime + QStringLiteral("/qzbm")
                   : QDir::tempPath() + QStringLiteral("/qzbm-%1").arg(::geteuid());
    const QByteArray path = QFile::encodeName(m_folder);
    // EEXIST is no failure: the folder of an earlier call is taken again, once the checks of owner
    // and mode below have passed.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("无法建立会话文件夹 %1").arg(m_folder);
        return false;
    }
    // O_NOFOLLOW refuses a symbolic link in the folder's place. The file calls of the other
    // methods are relative to this descriptor, so they stay in the folder that was checked even if
    // its path is renamed or replaced later.
    m_fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        *error = QStringLiteral("会话文件夹 %1 不是文件夹（或是符号链接），拒绝使用").arg(m_folder);
        return false;
    }
    // Checked on the folder opened, so that nothing can be swapped in between.
    if (st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
        *error = QStringLiteral(
                     "会话文件夹 %1 不安全（所有者 %2，权限 %3；应为当前用户所有、权限 0700），拒绝使用；"
                     "请检查后删除它")
                     .arg(m_folder)
                     .arg(st.st_uid)
                     .arg(modeText(st.st_mode));
        ::close(m_fd);
        // Back to -1, so that the other methods see no open folder and the destructor does not
        // close the same number again.
        m_fd = -1;
        return false;
    }
    return true;
}

// Opens, checks and parses one file. The checks use fstat on the opened descriptor, not the path,
// so they hold for the bytes that are read. *saved is meant for use after Found alone: a file
// dropped as Missing may have filled part of it.
SessionStore::Load SessionStore::loadName(const QString &name, SavedSession *saved, QString *error) const
{
    const QString file = m_folder + QLatin1Char('/') + name;
    // O_NONBLOCK keeps the open from waiting for a writer when a FIFO lies under the name; the
    // check for a regular file then refuses it. O_NOFOLLOW makes a symbolic link fail with ELOOP,
    // which gets a message of its own below.
    const int fd =
        ::openat(m_fd, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Load::Missing;
        *error = errno == ELOOP
                     ? QStringLiteral("会话文件 %1 是符号链接，拒绝使用；请删除它后重新登录").arg(file)
                     : QStringLiteral("无法读取会话文件 %1").arg(file);
        return Load::Refused;
    }
    struct stat st {};
    QByteArray content;
    const bool stated = ::fstat(fd, &st) == 0;
    if (stated && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0 &&
        st.st_size <= kMaxFileBytes) {
        content.resize(qsizetype(st.st_size));
        qsizetype got = 0;
        // One read may return less than was asked for. If the file ends early, the buffer is cut
        // to what came and the parser judges it.
        while (got < content.size()) {
            const ssize_t n = ::read(fd, content.data() + got, size_t(content.size() - got));
            if (n <= 0) break;
            got += n;
        }
        content.truncate(got);
    }
    ::close(fd);
    if (!stated || !S_ISREG(st.st_mode)) {
        *error = QStringLiteral("会话文件 %1 不是普通文件，拒绝使用；请删除它后重新登录").arg(file);
        return Load::Refused;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
        // A token others could read may have been read: it is not used, and the user is told how
        // to end it.
        *error =
            QStringLiteral(
                "会话文件 %1 不安全（所有者 %2，权限 %3；应为当前用户所有、权限 0600），拒绝使用；"
                "其中的会话令牌可能已被他人读取：若文件是自己的，请 chmod 600 后运行 qzbm logout 结束该会话，"
                "否则删除它")
                .arg(file)
                .arg(st.st_uid)
                .arg(modeText(st.st_mode));
        return Load::Refused;
    }
    // A file above the limit was not read. It gives an empty object here and is dropped below,
    // like one that does not parse.
    const QJsonObject o =
        st.st_size <= kMaxFileBytes ? QJsonDocument::fromJson(content).object() : QJsonObject();
    saved->server = o.value(QStringLiteral("server")).toString();
    saved->caFile = o.value(QStringLiteral("ca")).toString();
    saved->session.userId = o.value(QStringLiteral("user")).toInt();
    saved->session.userName = o.value(QStringLiteral("userName")).toString();
    saved->session.token = o.value(QStringLiteral("token")).toString();
    // JSON numbers are doubles; whole seconds stay exact in them up to 2^53.
    saved->session.issuedAt = qint64(o.value(QStringLiteral("issuedAt")).toDouble());
    saved->session.lifetime = qint64(o.value(QStringLiteral("lifetime")).toDouble());
    // Unreadable, or not the name its server and user give: a leftover of no use, dropped.
    if (saved->server.isEmpty() || saved->session.token.isEmpty() || saved->session.userId <= 0 ||
        saved->session.lifetime <= 0 ||
        name != serverKey(saved->server) + QLatin1Char('-') + QString::number(saved->session.userId) +
                    QLatin1String(kSuffix)) {
        ::unlinkat(m_fd, QFile::encodeName(name).constData(), 0);
        return Load::Missing;
    }
    return Load::Found;
}

SessionStore::Load SessionStore::load(const QString &server, int user, SavedSession *saved,
                                      QString *error) const
{
    if (m_fd < 0) return Load::Missing;
    const QString name = QFileInfo(fileFor(server, user)).fileName();
    return loadName(name, saved, error);
}

bool SessionStore::save(const SavedSession &saved, QString *error) const
{
    if (m_fd < 0) {
        *error = QStringLiteral("会话文件夹未打开");
        return false;
    }
    const QString file = fileFor(saved.server, saved.session.userId);
    const QByteArray name = QFile::encodeName(QFileInfo(file).fileName());
    // The leading dot keeps the temporary name out of list(), whose pattern starts with a hex
    // digit, and the process number keeps two running calls from writing the same file.
    const QByteArray temp = '.' + name + '.' + QByteArray::number(qint64(::getpid()));
    const QByteArray content =
        QJsonDocument(QJsonObject{{QStringLiteral("server"), saved.server},
                                  {QStringLiteral("ca"), saved.caFile},
                                  {QStringLiteral("user"), saved.session.userId},
                                  {QStringLiteral("userName"), saved.session.userName},
                                  {QStringLiteral("token"), saved.session.token},
                                  {QStringLiteral("issuedAt"), double(saved.session.issuedAt)},
                                  {QStringLiteral("lifetime"), double(saved.session.lifetime)}})
            .toJson(QJsonDocument::Compact);
    ::unlinkat(m_fd, temp.constData(), 0); // a leftover of a process of the same number
    // O_EXCL insists on a new file, so the token is not written into something already lying there
    // under another owner or mode.
    const int fd =
        ::openat(m_fd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
    qsizetype put = 0;
    while (ok && put < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + put, size_t(content.size() - put));
        ok = n > 0;
        put += ok ? n : 0;
    }
    // close() stands first, so the descriptor is released even when a write failed, and an error
    // that shows up at closing still counts.
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    // Reached with the content written in full, else skipped: after a failure the session file of
    // an earlier call is still in place.
    ok = ok && ::renameat(m_fd, temp.constData(), m_fd, name.constData()) == 0;
    if (!ok) {
        ::unlinkat(m_fd, temp.constData(), 0);
        *error = QStringLiteral("无法写入会话文件 %1").arg(file);
    }
    return ok;
}

void SessionStore::remove(const QString &server, int user) const
{
    if (m_fd >= 0)
        ::unlinkat(m_fd, QFile::encodeName(QFileInfo(fileFor(server, user)).fileName()).constData(), 0);
}

QList<SessionStore::Entry> SessionStore::list(const QString &server, int user) const
{
    QList<Entry> out;
    if (m_fd < 0) return out;
    // closedir() also closes the descriptor it was given, so it gets a duplicate and m_fd stays
    // open for the loads below and for later calls.
    const int fd = ::dup(m_fd);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return out;
    }
    static const QRegularExpression pattern(QStringLiteral("^([0-9a-f]{16})-([1-9][0-9]{0,9})\\.session$"));
    const QString key = server.isEmpty() ? QString() : serverKey(server);
    QStringList names;
    int seen = 0;
    while (const dirent *e = ::readdir(dir)) {
        // Counts each entry read, the dot entries and foreign names included, not just the
        // matches.
        if (++seen > kMaxEntries) break;
        const QString name = QFile::decodeName(e->d_name);
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch() || (!key.isEmpty() && m.captured(1) != key) ||
            (user > 0 && m.captured(2).toLongLong() != user))
            continue;
        names << name;
    }
    ::closedir(dir);
    // Loading waits until the folder is read and closed, because loadName() may delete files. The
    // order is that of text: of one server, user 10 comes before user 9.
    names.sort();
    for (const QString &name : names) {
        Entry entry;
        QString refusal;
        const Load l = loadName(name, &entry.saved, &refusal);
        // Gone since the folder was read, or just dropped by loadName() as useless.
        if (l == Load::Missing) continue;
        entry.refusal = l == Load::Refused ? refusal : QString();
        if (l == Load::Refused) entry.saved = SavedSession();
        out << entry;
    }
    return out;
}

#endif

} // namespace qzbm
