// SPDX-License-Identifier: MIT
#pragma once
// Files a test server needs: a certificate made on the spot, and secrets only their owner may read.
#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QString>

namespace qztest {

// A self-signed certificate (usable as its own CA) with subject CN=name and the given
// subjectAltName list (e.g. "IP:127.0.0.1,DNS:localhost"), written as dir/name.pem with its
// key in dir/name.key (owner only).
inline bool makeCertificate(const QString &dir, const QString &name, const QString &altNames, QString *cert,
                            QString *key)
{
    *cert = dir + QLatin1Char('/') + name + QStringLiteral(".pem");
    *key = dir + QLatin1Char('/') + name + QStringLiteral(".key");
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), *key, QStringLiteral("-out"), *cert, QStringLiteral("-days"), QStringLiteral("2"),
             QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=") + altNames});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return false;
    }
    return QFile::setPermissions(*key, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Writes content to path and gives it perms (by default readable by its owner only).
inline bool writeSecretFile(const QString &path, const QByteArray &content,
                            QFileDevice::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(content);
    f.close();
    return f.setPermissions(perms);
}

} // namespace qztest
