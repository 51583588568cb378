// SPDX-License-Identifier: MIT
#pragma once
// A demo database in a temporary folder, made by the real server.
#include "BusinessServer.h"
#include "Dllinterface.h"
#include "EmbeddedServer.h"

#include <QString>
#include <QTemporaryDir>
#include <QtTest>

inline const char *shellTestPassword() { return "shell-test-pw"; }

// Cheap password hashing for the test's users; the demo users get the test password. The gateway
// opens databases in this process (the shell opens them in its child process qzlocald: see
// tst_shell_database).
inline void prepareShellTestEnvironment()
{
    SetEmbeddedTransportOpener(qz::OpenEmbeddedTransport);
    qputenv("QZ_PBKDF2_ITERATIONS", "1000");
    qputenv("QZ_DEMO_PASSWORD", shellTestPassword());
}

inline bool createDemoDatabase(const QString &file, QString *error)
{
    qz::BusinessServer server(file);
    return server.initialize(true, error);
}
