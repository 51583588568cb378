#pragma once
// qzbm (from QZ_BIN_DIR) run as a process by the tests: its exit code and both outputs, the
// standard input closed so that a prompt fails the run instead of hanging it.
#include "ServerProcess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace qztest {

struct QzbmRun {
    int exit = -1; // -1: it crashed or was killed
    QString out;
    QString err;
    QString all() const { return out + err; }
};

// Started, not waited for (the caller runs others beside it); finishQzbm collects it.
inline QProcess *startQzbm(const QStringList &args, const QProcessEnvironment &env)
{
    auto *p = new QProcess;
    p->setProcessEnvironment(env);
    p->setStandardInputFile(QProcess::nullDevice());
    p->start(qzBinDir() + QStringLiteral("/qzbm"), args);
    return p;
}

// Waits for it (killed after timeoutMs), deletes it and answers what it did.
inline QzbmRun finishQzbm(QProcess *p, int timeoutMs = 60000)
{
    QzbmRun r;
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

inline QzbmRun runQzbm(const QStringList &args, const QProcessEnvironment &env, int timeoutMs = 60000)
{
    return finishQzbm(startQzbm(args, env), timeoutMs);
}

// The return code a business method printed as "rc N"; -1000 when there is none.
inline int rcOf(const QzbmRun &r)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^rc (-?\\d+)$"), QRegularExpression::MultilineOption).match(r.out);
    return m.hasMatch() ? m.captured(1).toInt() : -1000;
}

} // namespace qztest
