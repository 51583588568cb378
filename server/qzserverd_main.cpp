// SPDX-License-Identifier: MIT
// qzserverd: the application server of a shared install.
#include "AppServer.h"
#include "SessionTokens.h"
#include "internal/ServerLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QProcessEnvironment>
#include <QStringList>

#include <systemd/sd-daemon.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// Exit codes: the unit's RestartPreventExitStatus= names ExitConfig, so that a configuration
// the server refuses is not started again every few seconds.
enum Exit { ExitOk = 0, ExitFailed = 1, ExitConfig = 2 };

bool chineseLocale()
{
    return QLocale().language() == QLocale::Chinese;
}

void printUsage()
{
    if (chineseLocale()) {
        std::fputs("用法: qzserverd [--config FILE] [--check-config]\n"
                   "  --config FILE   配置文件（INI，节 [server]，见 qzserverd.ini(5)）；环境变量 QZ_SERVER_LISTEN、QZ_DB、\n"
                   "                  QZ_SERVER_CERT、QZ_SERVER_KEY、QZ_SERVER_SECRET_FILE、QZ_SESSION_MINUTES 等优先于文件\n"
                   "  --check-config  只检查配置（设置、证书和私钥、密钥文件、数据库文件）后退出，不监听也不打开数据库；\n"
                   "                  有效时退出码 0，否则 2\n"
                   "  --version       显示版本\n"
                   "  --help          显示本说明\n"
                   "信号：SIGTERM/SIGINT 停止服务（不再接受新连接，进行中的调用完成后退出 0）；\n"
                   "      SIGHUP 重新打开日志文件（logrotate 之后），不重新读取配置。\n"
                   "退出码：0 正常停止，1 运行失败，2 配置错误（systemd 不会因此重启）。\n",
                   stdout);
    } else {
        std::fputs("Usage: qzserverd [--config FILE] [--check-config]\n"
                   "  --config FILE   configuration file (INI, section [server], see qzserverd.ini(5)); the variables\n"
                   "                  QZ_SERVER_LISTEN, QZ_DB, QZ_SERVER_CERT, QZ_SERVER_KEY, QZ_SERVER_SECRET_FILE,\n"
                   "                  QZ_SESSION_MINUTES and the others win over the file\n"
                   "  --check-config  check the configuration (settings, certificate and key, secret file, database\n"
                   "                  file) and exit, without listening or opening the database; exit 0 when valid, else 2\n"
                   "  --version       print the version\n"
                   "  --help          print this text\n"
                   "Signals: SIGTERM/SIGINT stop the server (no new connections, the calls under way finish, exit 0);\n"
                   "         SIGHUP reopens the log file (after logrotate); the configuration is not read again.\n"
                   "Exit codes: 0 stopped, 1 failed while running, 2 configuration refused (systemd does not restart it).\n",
                   stdout);
    }
}

// Before the server's own log exists: one line on standard error, with its priority when that
// is the journal.
void fail(const QString &message)
{
    const bool journal = qz::serverd::isJournalStream(STDERR_FILENO);
    const QByteArray line = (journal ? QByteArray("<3>") : QByteArray()) + "qzserverd: " + qz::serverd::foldedLine(message) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

// Qt's own warnings (a driver's, say) go through the server's log once it runs: one line each,
// with a priority, never several lines nor a second copy on standard error.
std::atomic<qz::AppServer *> g_server{nullptr};

void qtMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const char *level = type == QtDebugMsg || type == QtInfoMsg ? "INFO" : type == QtWarningMsg ? "WARN" : "ERROR";
    if (qz::AppServer *server = g_server.load()) {
        server->log(level, message);
        return;
    }
    const QByteArray line = qz::serverd::ServerLog::format(level, message, qz::serverd::isJournalStream(STDERR_FILENO));
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

} // namespace

int main(int argc, char **argv)
{
    // Blocked before any thread starts, so that only the waiting thread below takes them.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    // A client that goes away mid-answer must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    // Every connection is a descriptor; the usual soft limit of 1024 would stop accepting long
    // before max_connections.
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    // Buffers of a large list or body (megabytes each) are mapped on their own and handed back
    // to the system when freed; with glibc's sliding threshold they would land in the heap after
    // the first one and stay resident.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    qInstallMessageHandler(qtMessage);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qzserverd"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QZ_VERSION));

    QString configFile;
    bool checkOnly = false;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--config") && i + 1 < args.size()) {
            configFile = args[++i];
        } else if (a.startsWith(QLatin1String("--config="))) {
            configFile = a.mid(9);
        } else if (a == QLatin1String("--check-config") || a == QLatin1String("-t")) {
            checkOnly = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            printUsage();
            return ExitOk;
        } else if (a == QLatin1String("--version") || a == QLatin1String("-V")) {
            std::fputs("qzserverd " QZ_VERSION "\n", stdout);
            return ExitOk;
        } else {
            fail(chineseLocale() ? QStringLiteral("未知参数 %1（--help 查看用法）").arg(a)
                                 : QStringLiteral("unknown option %1 (see --help)").arg(a));
            return ExitConfig;
        }
    }

    QString error;
    qz::AppServerConfig cfg;
    if (!qz::LoadAppServerConfig(configFile, QProcessEnvironment::systemEnvironment(), &cfg, &error)) {
        fail(error);
        return ExitConfig;
    }
    if (checkOnly) {
        // Nothing is created: a missing secret is only told (the server makes it at start).
        QByteArray secret;
        bool generated = false;
        if (QFileInfo::exists(cfg.secretFile) && !qz::LoadSessionSecret(cfg.secretFile, &secret, &generated, &error)) {
            fail(error);
            return ExitConfig;
        }
        secret.fill('\0');
        qz::AppServer probe(cfg, QByteArray(32, 'x'));
        if (!probe.checkConfiguration(&error)) {
            fail(error);
            return ExitConfig;
        }
        const QString file = configFile.isEmpty() ? QStringLiteral("（环境变量）") : configFile;
        std::printf("%s\n", QStringLiteral("配置有效：%1").arg(file).toUtf8().constData());
        if (!QFileInfo::exists(cfg.secretFile))
            std::printf("%s\n", QStringLiteral("会话密钥文件 %1 尚不存在，启动时生成").arg(cfg.secretFile).toUtf8().constData());
        return ExitOk;
    }
    QByteArray secret;
    bool generated = false;
    if (!qz::LoadSessionSecret(cfg.secretFile, &secret, &generated, &error)) {
        fail(error);
        return ExitConfig;
    }
    if (generated)
        fail(QStringLiteral("已生成会话密钥文件 %1；同一安装的其他实例须使用同一文件").arg(cfg.secretFile));

    qz::AppServer server(cfg, secret);
    secret.fill('\0');
    if (!server.checkConfiguration(&error)) {
        fail(error);
        return ExitConfig;
    }
    if (!server.start(&error)) {
        fail(error);
        return ExitFailed;
    }
    g_server = &server;
    // The log has the "listening" line already; on the journal a second copy from standard
    // output would only repeat it. Elsewhere scripts and tests wait for this line.
    if (!qz::serverd::isJournalStream(STDOUT_FILENO)) {
        std::fprintf(stdout, "qzserverd: listening %s\n", server.url().toLocal8Bit().constData());
        std::fflush(stdout);
    }

    // Type=notify: ready once the address is bound and the database was opened; the watchdog is
    // fed from the I/O loop at half the interval systemd asks for.
    uint64_t watchdogUsec = 0;
    if (sd_watchdog_enabled(0, &watchdogUsec) > 0 && watchdogUsec > 0)
        server.setHeartbeat(std::chrono::milliseconds(std::max<uint64_t>(watchdogUsec / 2000, 1)),
                            [] { sd_notify(0, "WATCHDOG=1"); });
    sd_notifyf(0, "READY=1\nSTATUS=listening %s", server.url().toUtf8().constData());

    std::atomic<bool> exiting{false};
    std::thread waiter([&] {
        for (;;) {
            int sig = 0;
            if (sigwait(&handled, &sig) != 0 || exiting)
                return;
            if (sig == SIGHUP) {
                QString e;
                if (server.reopenLog(&e))
                    server.log("INFO", QStringLiteral("SIGHUP: log reopened"));
                else
                    server.log("ERROR", QStringLiteral("SIGHUP: %1; the old log file stays in use").arg(e));
                continue;
            }
            sd_notify(0, "STOPPING=1");
            server.stop();
            return;
        }
    });

    const bool ok = server.run();

    g_server = nullptr;
    exiting = true;
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return ok ? ExitOk : ExitFailed;
}
