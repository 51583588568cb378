// SPDX-License-Identifier: MIT
#pragma once
// qzserverd's settings: the section [server] of its ini file and the QZ_* variables.

#include "LoopbackAddress.h"

#include <QProcessEnvironment>
#include <QString>

namespace qz {

struct AppServerConfig {
    QString listenHost = QStringLiteral("127.0.0.1");
    int port = 8443;
    QString database;     // SQLite file or "postgresql://user@host:port/db" (password from libpq's environment or password file)
    QString certFile;     // PEM certificate chain; empty: plain HTTP, allowed on a loopback address only
    QString keyFile;      // PEM private key of the certificate
    QString secretFile;   // session secret shared by all instances of an install
    QString totpKeyFile;  // key of the second factor's secrets, shared by all instances; default beside the secret
    int sessionMinutes = 480;
    int sessionMaxHours = 24;
    int threads = 16;
    QString logFile;      // empty: standard error
    QString metricsTokenFile; // token that lets other machines read /metrics (owner-only file); empty: loopback only
    int metricsAllowLoopback = 1; // 0: the token also from loopback peers (a proxy on the same machine)
    int loginDelayMs = 1000;       // wait after the first failed log-in of a user; doubles per failure
    int loginMaxDelayMs = 60000;
    int loginAttemptsPerMinute = 30; // log-in attempts per source address, answered 429 beyond
    int loginFailedIdsPerAddress = 10; // different user IDs one address may fail on in 30 minutes

    // Connections. A request is read whole before a worker takes it, so slow or idle clients
    // hold only a socket; each stage has its own deadline, and a connection past one is closed.
    int ioThreads = 2;
    int headerTimeoutSeconds = 10; // from a request's first byte (a new connection: from accept) to the end of its headers
    int bodyTimeoutSeconds = 30;   // from the end of the headers to the end of the body
    int idleTimeoutSeconds = 60;   // kept-alive connection waiting for its next request
    int writeTimeoutSeconds = 30;  // an answer to be taken by the client
    int maxHeaderBytes = 16 * 1024;
    int maxHeaderFields = 100;
    int maxBodyBytes = 16 * 1024 * 1024;
    int maxConnections = 10000;
    int maxConnectionsPerAddress = 256;
    int queueLimit = 1024;         // requests waiting for a worker; 503 beyond

    bool tls() const { return !certFile.isEmpty() || !keyFile.isEmpty(); }
};

// Reads the section [server] of iniFile (may be empty), then the QZ_* variables of env, which
// win. Relative paths in the file are taken from the file's folder. Without a configured
// secret file the default is "qzserverd.secret" beside the ini file; with neither, an error.
// The second factor's key file defaults to "qzserverd.totpkey" beside the secret file.
bool LoadAppServerConfig(const QString &iniFile, const QProcessEnvironment &env, AppServerConfig *cfg, QString *error);

// "host:port" or "[v6-address]:port".
bool ParseListenAddress(const QString &text, QString *host, int *port, QString *error);

} // namespace qz
