// SPDX-License-Identifier: MIT
#include "LocalServerTransport.h"

#include "LocalWire.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cerrno>
#include <memory>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace lw = qz::localwire;

namespace {

const char kProgram[] = "qzlocald";
const QString kStopped = QStringLiteral("本地数据库服务已停止，请重新启动本程序");
const QString kStoppedDuring = QStringLiteral("本地数据库服务已停止，本次操作可能未完成；请重新启动本程序后刷新查看");

QString programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

// Waits for the child to end; one that does not end in time is killed.
void reap(pid_t pid, int graceMs)
{
    int waitedMs = 0;
    for (int step = 1;; step = qMin(step * 2, 50)) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return;
        if (waitedMs >= graceMs)
            break;
        QThread::msleep(ulong(step));
        waitedMs += step;
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

class LocalServerTransport : public IBusinessTransport {
public:
    LocalServerTransport(pid_t pid, int fd) : m_pid(pid), m_fd(fd) {}
    ~LocalServerTransport() override
    {
        // The end of the stream tells the child to close the database and go; a call under way
        // finishes first (a checkpoint of the log at most), so it gets time for that.
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_pid > 0)
            reap(m_pid, 30000);
    }

    // Opens the database in the child: false with the database's own text.
    bool open(const QString &database, QString *error)
    {
        lw::HeadWriter request;
        request.stream() << quint8(lw::Open) << database;
        QByteArray body;
        QString text;
        if (!exchange(request.bytes(), &body, &text, error)) {
            if (error)
                *error = QStringLiteral("本地数据库服务未能启动，无法打开数据库；请重新安装客户端");
            return false;
        }
        QDataStream in(body);
        lw::setUpStream(in);
        qint32 rc = -1;
        QString said;
        in >> rc >> said;
        if (!readable(in, error))
            return false;
        if (rc < 0 && error)
            *error = said;
        return rc >= 0;
    }

    using IBusinessTransport::login;
    LoginReply login(const LoginRequest &loginRequest) override
    {
        lw::HeadWriter request;
        request.stream() << quint8(lw::Login);
        lw::writeLoginRequest(request.stream(), loginRequest);
        QByteArray body;
        QString unused;
        LoginReply reply;
        const bool answered = exchange(request.bytes(), &body, &unused, &reply.error);
        request.bytes().fill('\0');
        if (!answered)
            return reply;
        QDataStream in(body);
        lw::setUpStream(in);
        lw::readLoginReply(in, &reply);
        if (!readable(in, &reply.error)) {
            reply.step = LoginReply::Refused;
            reply.rc = LoginRefused;
            return reply;
        }
        if (reply.step == LoginReply::Done) {
            QMutexLocker lock(&m_nameMutex);
            m_userName = reply.userName;
        }
        return reply;
    }

    int call(const QString &method, const QString &param, QString *resultXml, QString *error) override
    {
        return callAs(lw::Call, method, param, resultXml, error);
    }

    int backgroundCall(const QString &method, const QString &param, QString *resultXml, QString *error) override
    {
        return callAs(lw::BackgroundCall, method, param, resultXml, error);
    }

    int changePassword(const QString &oldPassword, const QString &newPassword, QString *error) override
    {
        lw::HeadWriter request;
        request.stream() << quint8(lw::ChangePassword) << oldPassword << newPassword;
        std::unique_ptr<QDataStream> in;
        QByteArray body;
        const int rc = simple(request, &body, &in, error);
        request.bytes().fill('\0');
        return rc;
    }

    int beginEnrolment(QString *secret, QString *uri, QString *error) override
    {
        lw::HeadWriter request;
        request.stream() << quint8(lw::BeginEnrolment);
        std::unique_ptr<QDataStream> in;
        QByteArray body;
        int rc = simple(request, &body, &in, error);
        if (in) {
            QString s, u;
            *in >> s >> u;
            if (!readable(*in, error))
                rc = -1;
            else if (rc >= 0) {
                if (secret)
                    *secret = s;
                if (uri)
                    *uri = u;
            }
            }
        return rc;
    }

    int confirmEnrolment(const QString &code, QString *error) override
    {
        lw::HeadWriter request;
        request.stream() << quint8(lw::ConfirmEnrolment) << code;
        std::unique_ptr<QDataStream> in;
        QByteArray body;
        const int rc = simple(request, &body, &in, error);
        return rc;
    }

    bool isDemoDatabase() override
    {
        lw::HeadWriter request;
        request.stream() << quint8(lw::IsDemo);
        QByteArray body;
        QString unused, error;
        if (!exchange(request.bytes(), &body, &unused, &error))
            return false;
        QDataStream in(body);
        lw::setUpStream(in);
        bool demo = false;
        in >> demo;
        return in.status() == QDataStream::Ok && demo;
    }

    QString userName() const override
    {
        QMutexLocker lock(&m_nameMutex);
        return m_userName;
    }

private:
    int callAs(lw::Request kind, const QString &method, const QString &param, QString *resultXml, QString *error)
    {
        lw::HeadWriter request;
        request.stream() << quint8(kind) << method << param;
        QByteArray body;
        QString result;
        if (!exchange(request.bytes(), &body, &result, error))
            return -1;
        QDataStream in(body);
        lw::setUpStream(in);
        qint32 rc = -1;
        QString text;
        in >> rc >> text;
        if (!readable(in, error))
            return -1;
        if (resultXml)
            *resultXml = std::move(result);
        if (error)
            *error = std::move(text);
        return rc;
    }

    // A request answered by rc and error first; *in reads on after them.
    int simple(lw::HeadWriter &request, QByteArray *body, std::unique_ptr<QDataStream> *in, QString *error)
    {
        QString unused;
        if (!exchange(request.bytes(), body, &unused, error))
            return -1;
        *in = std::make_unique<QDataStream>(*body);
        lw::setUpStream(**in);
        qint32 rc = -1;
        QString text;
        **in >> rc >> text;
        if (!readable(**in, error))
            return -1;
        if (rc < 0 && error)
            *error = text;
        return rc;
    }

    // One request and its answer, in turn with other threads' calls. False with *error when
    // the child is gone (it is reaped then; every later call is refused at once).
    bool exchange(const QByteArray &head, QByteArray *body, QString *text, QString *error)
    {
        QMutexLocker lock(&m_mutex);
        if (m_pid <= 0) {
            if (error)
                *error = kStopped;
            return false;
        }
        if (head.size() > qsizetype(lw::kMaxPart)) {
            if (error)
                *error = QStringLiteral("请求过大，无法交给本地数据库服务");
            return false;
        }
        const bool sent = lw::sendFrame(m_fd, head);
        if (sent && lw::readFrame(m_fd, body, text) == lw::ReadResult::Frame)
            return true;
        qWarning("qzshell: the local database service (%s, pid %d) is gone", kProgram, int(m_pid));
        ::close(m_fd);
        m_fd = -1;
        reap(m_pid, 0);
        m_pid = 0;
        // Refused before the child had it, the request was not carried out; after, it may have been.
        if (error)
            *error = sent ? kStoppedDuring : kStopped;
        return false;
    }

    static bool readable(const QDataStream &in, QString *error)
    {
        if (in.status() == QDataStream::Ok)
            return true;
        if (error)
            *error = QStringLiteral("本地数据库服务的答复无法读取");
        return false;
    }

    QMutex m_mutex; // one exchange at a time on the socket
    pid_t m_pid;
    int m_fd;
    mutable QMutex m_nameMutex; // apart, so that the name is not held up by a long call
    QString m_userName;
};

// Starts the service beside this program on one end of a new socket; its pid, or -1.
pid_t spawnService(int *fd, QString *error)
{
    const QString program = QDir(programFolder()).filePath(QLatin1String(kProgram));
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        qWarning("qzshell: socketpair: %s", std::strerror(errno));
        if (error)
            *error = QStringLiteral("无法启动本地数据库服务（系统资源不足），请稍后重试");
        return -1;
    }
    // Long answers pass in fewer turns of the two processes.
    for (int end : sv) {
        const int bytes = 4 << 20;
        ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        ::setsockopt(end, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, sv[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, sv[1], STDOUT_FILENO);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // Whatever else this process holds open without close-on-exec stays here.
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = QFile::encodeName(program);
    const QByteArray parent = QByteArray::number(qint64(::getpid()));
    char *argv[] = {const_cast<char *>(path.constData()), const_cast<char *>(parent.constData()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.constData(), &files, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    ::close(sv[1]);
    if (rc != 0) {
        ::close(sv[0]);
        qWarning("qzshell: cannot start %s: %s", qPrintable(program), std::strerror(rc));
        if (error)
            *error = rc == ENOENT || rc == EACCES || rc == ENOEXEC
                ? QStringLiteral("找不到本地数据库服务程序 %1（应与本程序在同一文件夹），请重新安装客户端")
                      .arg(QLatin1String(kProgram))
                : QStringLiteral("无法启动本地数据库服务（系统资源不足），请稍后重试");
        return -1;
    }
    *fd = sv[0];
    return pid;
}

} // namespace

namespace qz {

std::unique_ptr<IBusinessTransport> OpenLocalServerTransport(const QString &database, QString *error)
{
    // The child dies with the thread that starts it (PR_SET_PDEATHSIG): the gateway is opened on
    // the thread that lives as long as the program, the shell's main thread.
    int fd = -1;
    const pid_t pid = spawnService(&fd, error);
    if (pid < 0)
        return nullptr;
    auto transport = std::make_unique<LocalServerTransport>(pid, fd);
    if (!transport->open(database, error))
        return nullptr;
    return transport;
}

} // namespace qz
