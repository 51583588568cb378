// SPDX-License-Identifier: MIT
#pragma once
// qzbm (from QZ_BIN_DIR) run as a process by the tests.
#include "ProcessRun.h"
#include "ServerProcess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace qztest {

using QzbmRun = ProcessRun;

// Started, not waited for (the caller runs others beside it); finishQzbm collects it.
inline QProcess *startQzbm(const QStringList &args, const QProcessEnvironment &env)
{
    return startProcess(qzBinDir() + QStringLiteral("/qzbm"), args, env);
}

inline QzbmRun finishQzbm(QProcess *p, int timeoutMs = 60000)
{
    return finishProcess(p, timeoutMs);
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
