// SPDX-License-Identifier: MIT
#pragma once
// One qzserverd process (from QZ_BIN_DIR) for the tests that run the application server as a
// separate program: started with the environment and arguments a test gives, ready once it
// prints its "listening <url>" line, stopped with SIGTERM (then killed) at the latest when the
// object goes.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <signal.h>

namespace qztest {

// Where the built programs are: QZ_BIN_DIR as ctest sets it, else beside the test.
inline QString qzBinDir()
{
    const QString d = qEnvironmentVariable("QZ_BIN_DIR");
    return d.isEmpty() ? QCoreApplication::applicationDirPath() : d;
}

class ServerProcess {
public:
    // How long start() waits for the "listening" line.
    static constexpr int kReadyMs = 30000;

    ServerProcess() = default;
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;
    ~ServerProcess() { stop(); }

    // Starts it and waits for its "listening" line; false when it does not start, ends first, or
    // does not get ready in time (then it is killed). failure() and output() say why.
    bool start(const QProcessEnvironment &env, const QStringList &args = {})
    {
        m_proc.setProcessEnvironment(env);
        // A server that wanted to read a terminal would hang the test instead of failing it.
        m_proc.setStandardInputFile(QProcess::nullDevice());
        m_proc.start(qzBinDir() + QStringLiteral("/qzserverd"), args);
        if (!m_proc.waitForStarted(10000)) {
            m_failure = QStringLiteral("qzserverd did not start: %1").arg(m_proc.errorString());
            return false;
        }
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < kReadyMs) {
            if (m_proc.canReadLine() || m_proc.waitForReadyRead(100)) {
                while (m_proc.canReadLine()) {
                    const QString line = QString::fromLocal8Bit(m_proc.readLine()).trimmed();
                    m_stdout += line + QLatin1Char('\n');
                    const int at = line.indexOf(QLatin1String("listening "));
                    if (at >= 0) {
                        m_url = line.mid(at + 10).trimmed();
                        return true;
                    }
                }
            }
            if (m_proc.state() == QProcess::NotRunning) {
                m_failure = QStringLiteral("qzserverd ended");
                return false;
            }
        }
        m_failure = QStringLiteral("qzserverd did not get ready");
        kill();
        return false;
    }

    // Sends SIGTERM, the clean stop; waitForExit() then tells how it ended.
    void terminate()
    {
        // processId() is 0 once the process has ended, and kill(0) would signal our own group.
        if (m_proc.state() != QProcess::NotRunning && m_proc.processId() > 0)
            ::kill(pid_t(m_proc.processId()), SIGTERM);
    }

    // Waits for the end; its exit code, or -1000 when it still runs after ms.
    int waitForExit(int ms = 20000)
    {
        m_proc.waitForFinished(ms);
        return m_proc.state() == QProcess::NotRunning ? m_proc.exitCode() : -1000;
    }

    // SIGTERM and wait, killed when it does not end in ms; the exit code of a normal end (0 for
    // a clean stop), else -1.
    int stop(int ms = 20000)
    {
        if (m_proc.state() != QProcess::NotRunning) {
            terminate();
            if (!m_proc.waitForFinished(ms)) {
                kill();
                return -1;
            }
        }
        return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1;
    }

    void kill()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }

    bool running() const { return m_proc.state() != QProcess::NotRunning; }
    QString url() const { return m_url; }
    int port() const { return QUrl(m_url).port(); }
    QString failure() const { return m_failure; }
    // All it has written so far, standard output first.
    QString output()
    {
        m_stdout += QString::fromLocal8Bit(m_proc.readAllStandardOutput());
        m_stderr += QString::fromLocal8Bit(m_proc.readAllStandardError());
        return m_stdout + m_stderr;
    }
    bool finishedNormally() const { return m_proc.exitStatus() == QProcess::NormalExit; }
    int exitCode() const { return m_proc.exitCode(); }

private:
    QProcess m_proc;
    QString m_url;
    QString m_stdout;
    QString m_stderr;
    QString m_failure;
};

} // namespace qztest
