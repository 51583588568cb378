// SPDX-License-Identifier: MIT
#pragma once
// A program run as a process by the tests: its exit code and both outputs, the standard input
// closed so that a prompt fails the run instead of hanging it.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace qztest {

struct ProcessRun {
    int exit = -1; // -1: it crashed or was killed
    QString out;
    QString err;
    QString all() const { return out + err; }
};

// Started, not waited for (the caller runs others beside it); finishProcess collects it.
inline QProcess *startProcess(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    auto *p = new QProcess;
    p->setProcessEnvironment(env);
    p->setStandardInputFile(QProcess::nullDevice());
    p->start(program, args);
    return p;
}

// Waits for it (killed after timeoutMs), deletes it and answers what it did.
inline ProcessRun finishProcess(QProcess *p, int timeoutMs = 60000)
{
    ProcessRun r;
    if (!p->waitForFinished(timeoutMs)) {
        p->kill();
        p->waitForFinished(5000);
    }
    r.exit = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    r.out = QString::fromUtf8(p->readAllStandardOutput());
    r.err = QString::fromUtf8(p->readAllStandardError());
    delete p;
    return r;
}

inline ProcessRun runProcess(const QString &program, const QStringList &args,
                             const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                             int timeoutMs = 60000)
{
    return finishProcess(startProcess(program, args, env), timeoutMs);
}

} // namespace qztest
