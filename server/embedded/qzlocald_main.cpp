// SPDX-License-Identifier: MIT
// qzlocald: the shell's embedded database, in a process of its own. The shell starts it with one
// end of a socket as standard input and output and the shell's process id as the argument; it
// answers the shell's frames (LocalWire.h) through the in-process transport until the shell
// closes the socket or dies. SQLite's locks belong to a process and are dropped when that
// process closes any descriptor of the file: here nothing but SQLite ever opens one.
#include "EmbeddedServer.h"
#include "LocalWire.h"

#include <QCoreApplication>
#include <QDataStream>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lw = qz::localwire;

namespace {

const QString kNotOpen = QStringLiteral("本地数据库尚未打开");

// The channel apart from the standard descriptors: anything a library prints to standard output
// goes to standard error, never into the frames.
int takeChannel()
{
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISSOCK(st.st_mode))
        return -1;
    const int channel = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (channel < 0)
        return -1;
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return -1;
    ::close(null);
    return channel;
}

// The answer to one request. False when the request cannot be read as one of ours.
struct Answer {
    QByteArray head;
    QString text;
};

bool answer(const QByteArray &request, std::unique_ptr<IBusinessTransport> &transport, Answer *reply)
{
    QDataStream in(request);
    lw::setUpStream(in);
    quint8 kind = 0;
    in >> kind;
    lw::HeadWriter out;
    switch (kind) {
    case lw::Open: {
        QString database;
        in >> database;
        if (in.status() != QDataStream::Ok || transport)
            return false;
        QString error;
        // The shell shows our texts alone; the engine's words go to this service's stderr.
        transport = qz::OpenEmbeddedTransport(database, &error, [](const QString &detail) {
            std::fprintf(stderr, "qzlocald: %s\n", detail.toLocal8Bit().constData());
            std::fflush(stderr);
        });
        out.stream() << qint32(transport ? 0 : -1) << error;
        break;
    }
    case lw::Login: {
        LoginRequest login;
        lw::readLoginRequest(in, &login);
        if (in.status() != QDataStream::Ok)
            return false;
        LoginReply r;
        if (transport)
            r = transport->login(login);
        else
            r.error = kNotOpen;
        login.password.fill(QLatin1Char(' '));
        login.newPassword.fill(QLatin1Char(' '));
        lw::writeLoginReply(out.stream(), r);
        break;
    }
    case lw::Call:
    case lw::BackgroundCall: {
        QString method, param;
        in >> method >> param;
        if (in.status() != QDataStream::Ok)
            return false;
        QString error;
        const int rc = !transport                ? -1
            : kind == lw::BackgroundCall ? transport->backgroundCall(method, param, &reply->text, &error)
                                         : transport->call(method, param, &reply->text, &error);
        if (!transport)
            error = kNotOpen;
        if (reply->text.size() * qsizetype(sizeof(char16_t)) > qsizetype(lw::kMaxPart)) {
            reply->text.clear();
            out.stream() << qint32(-1) << QStringLiteral("结果过大，无法从本地数据库服务传回");
        } else {
            out.stream() << qint32(rc) << error;
        }
        break;
    }
    case lw::ChangePassword: {
        QString oldPassword, newPassword;
        in >> oldPassword >> newPassword;
        if (in.status() != QDataStream::Ok)
            return false;
        QString error = kNotOpen;
        const int rc = transport ? transport->changePassword(oldPassword, newPassword, &error) : -1;
        oldPassword.fill(QLatin1Char(' '));
        newPassword.fill(QLatin1Char(' '));
        out.stream() << qint32(rc) << error;
        break;
    }
    case lw::BeginEnrolment: {
        QString error = kNotOpen, secret, uri;
        const int rc = transport ? transport->beginEnrolment(&secret, &uri, &error) : -1;
        out.stream() << qint32(rc) << error << secret << uri;
        break;
    }
    case lw::ConfirmEnrolment: {
        QString code;
        in >> code;
        if (in.status() != QDataStream::Ok)
            return false;
        QString error = kNotOpen;
        const int rc = transport ? transport->confirmEnrolment(code, &error) : -1;
        out.stream() << qint32(rc) << error;
        break;
    }
    case lw::IsDemo:
        out.stream() << bool(transport && transport->isDemoDatabase());
        break;
    default:
        return false;
    }
    reply->head = out.bytes();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The shell's process id: this process goes when the thread of the shell that started it goes.
    char *end = nullptr;
    const long parent = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
    if (parent <= 1 || !end || *end) {
        std::fputs("qzlocald：本程序由 qzshell 启动，不单独使用\n", stderr);
        return 2;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != pid_t(parent))
        return 1; // the shell went before the line above
    std::signal(SIGPIPE, SIG_IGN);
    const int channel = takeChannel();
    if (channel < 0) {
        std::fputs("qzlocald：标准输入不是 qzshell 的连接\n", stderr);
        return 2;
    }

    // The SQL driver is a plug-in, found through the application object.
    QCoreApplication app(argc, argv);
    std::unique_ptr<IBusinessTransport> transport;
    for (;;) {
        QByteArray request;
        QString unused;
        const lw::ReadResult got = lw::readFrame(channel, &request, &unused);
        if (got == lw::ReadResult::End)
            break;
        Answer reply;
        if (got != lw::ReadResult::Frame || !answer(request, transport, &reply)) {
            std::fputs("qzlocald：收到无法识别的请求，已停止\n", stderr);
            return 3;
        }
        request.fill('\0'); // a log-in's password
        if (!lw::sendFrame(channel, reply.head, reply.text))
            break;
    }
    // The database is closed here, with the transport, before the process ends.
    transport.reset();
    return 0;
}
