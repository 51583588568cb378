// qzserverd: the application server of a shared install.
#include "AppServer.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <malloc.h>
#include <cstdio>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

namespace {

void printUsage()
{
    std::fputs("用法: qzserverd [--config FILE]\n"
               "  --config FILE  配置文件（INI，节 [server]）；环境变量 QZ_SERVER_LISTEN、QZ_DB、QZ_SERVER_CERT、\n"
               "                 QZ_SERVER_KEY、QZ_SERVER_SECRET_FILE、QZ_SESSION_MINUTES 等优先于文件\n"
               "  SIGTERM/SIGINT 停止服务：不再接受新连接，进行中的调用完成后退出\n",
               stdout);
}

void fail(const QString &message)
{
    std::fprintf(stderr, "qzserverd: %s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char **argv)
{
    // Blocked before any thread starts, so that only the waiting thread below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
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
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qzserverd"));

    QString configFile;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--config") && i + 1 < args.size()) {
            configFile = args[++i];
        } else if (a.startsWith(QLatin1String("--config="))) {
            configFile = a.mid(9);
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            printUsage();
            return 0;
        } else {
            fail(QStringLiteral("未知参数 %1（--help 查看用法）").arg(a));
            return 2;
        }
    }

    QString error;
    qz::AppServerConfig cfg;
    if (!qz::LoadAppServerConfig(configFile, QProcessEnvironment::systemEnvironment(), &cfg, &error)) {
        fail(error);
        return 2;
    }
    QByteArray secret;
    bool generated = false;
    if (!qz::LoadSessionSecret(cfg.secretFile, &secret, &generated, &error)) {
        fail(error);
        return 2;
    }
    if (generated)
        std::fprintf(stderr, "qzserverd: 已生成会话密钥文件 %s；同一安装的其他实例须使用同一文件\n",
                     cfg.secretFile.toLocal8Bit().constData());

    qz::AppServer server(cfg, secret);
    secret.fill('\0');
    if (!server.start(&error)) {
        fail(error);
        return 1;
    }
    std::fprintf(stdout, "qzserverd: listening %s\n", server.url().toLocal8Bit().constData());
    std::fflush(stdout);

    std::atomic<bool> exiting{false};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (!exiting)
            server.stop();
    });

    const bool ok = server.run();

    exiting = true;
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return ok ? 0 : 1;
}
