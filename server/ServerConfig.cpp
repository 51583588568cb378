// SPDX-License-Identifier: MIT
#include "ServerConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>

namespace qz {

namespace {

// Reads one key of the group the caller has opened on ini.
QString settingText(const QSettings &ini, const char *key)
{
    const QVariant v = ini.value(QLatin1String(key));
    // QSettings turns "a, b" into a list; the settings here are single texts.
    if (v.userType() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", "));
    // A missing key gives an invalid variant and so an empty text, which the loader treats as not
    // set.
    return v.toString().trimmed();
}

// Both bounds are inclusive, and *out keeps its value on failure. Text that is no whole number, or
// one too large for an int, fails in toInt; "300" for threads parses but fails against 1 to 256.
bool readInt(const QString &text, const char *name, int lo, int hi, int *out, QString *error)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < lo || v > hi) {
        *error = QStringLiteral("设置 %1 的值 \"%2\" 无效，应为 %3 到 %4 之间的整数")
                     .arg(QLatin1String(name), text).arg(lo).arg(hi);
        return false;
    }
    *out = v;
    return true;
}

// The settings qzserverd reads: any other key in the file is a mistake (a typo would otherwise
// leave the default in force without a word), told with its line.
bool checkKeys(const QString &iniFile, const QStringList &known, QString *error)
{
    QFile f(iniFile);
    constexpr qint64 kMaxBytes = 1024 * 1024;
    // An open file here means the size was the reason, which is how the message is chosen.
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxBytes) {
        *error = f.isOpen() ? QStringLiteral("配置文件 %1 过大（最多 1 MiB）").arg(iniFile)
                            : QStringLiteral("配置文件 %1 不存在或无法读取").arg(iniFile);
        return false;
    }
    // The read is capped as well, so a file that grows after the size check still cannot exceed
    // the limit. Splitting at line feeds leaves a carriage return on Windows files, which
    // trimmed() removes below.
    const QList<QByteArray> lines = f.read(kMaxBytes).split('\n');
    QString section;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        const int number = i + 1;
        // Blank lines and comments are skipped but still counted, so the numbers in the messages
        // match an editor's.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // "[server]" is 8 characters, so mid(1, 6) gives "server". A header without its
            // closing bracket is kept whole, bracket included, and therefore fails the comparison.
            section = line.endsWith(QLatin1Char(']')) ? line.mid(1, line.size() - 2).trimmed() : line;
            if (section != QLatin1String("server")) {
                *error = QStringLiteral("配置文件 %1 第 %2 行：未知的节 %3（只有 [server]）").arg(iniFile).arg(number).arg(line);
                return false;
            }
            continue;
        }
        const int eq = int(line.indexOf(QLatin1Char('=')));
        // -1 means no equals sign, 0 means nothing before it.
        if (eq <= 0) {
            *error = QStringLiteral("配置文件 %1 第 %2 行格式错误：应为 设置名 = 值").arg(iniFile).arg(number);
            return false;
        }
        const QString key = line.left(eq).trimmed();
        // section is empty only before the first header, as any header other than [server] has
        // already ended the check.
        if (section.isEmpty()) {
            *error = QStringLiteral("配置文件 %1 第 %2 行：设置 %3 须写在 [server] 节中").arg(iniFile).arg(number).arg(key);
            return false;
        }
        // The comparison is case-sensitive: "Threads" is refused although "threads" is known.
        if (!known.contains(key)) {
            *error = QStringLiteral("配置文件 %1 第 %2 行：未知设置 %3").arg(iniFile).arg(number).arg(key);
            return false;
        }
    }
    return true;
}

} // namespace

// *host and *port are written only on success. "[::1]:8443" gives host "::1", without the
// brackets, and port 8443.
bool ParseListenAddress(const QString &text, QString *host, int *port, QString *error)
{
    // Group 1 is a bracketed IPv6 address, group 2 any other host, group 3 the port. A host
    // outside brackets may hold no colon, so "::1:8443", where address and port cannot be told
    // apart, does not match.
    static const QRegularExpression re(QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([^:\\[\\]]+)):(\\d{1,5})$"));
    const auto m = re.match(text.trimmed());
    // Five digits always fit an int, so only the upper limit remains to be checked; port 0 passes.
    const int p = m.hasMatch() ? m.captured(3).toInt() : -1;
    if (!m.hasMatch() || p > 65535) {
        *error = QStringLiteral("监听地址 \"%1\" 无效，应为 主机:端口（IPv6 地址写成 [::1]:端口）").arg(text);
        return false;
    }
    *host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    *port = p;
    return true;
}

// Collects every setting as text, first from the file and then from the variables, and parses only
// the winner. A number out of range in the file therefore does no harm when its variable replaces
// it. Results gather in a local copy, so *cfg is untouched when loading fails.
bool LoadAppServerConfig(const QString &iniFile, const QProcessEnvironment &env, AppServerConfig *cfg, QString *error)
{
    AppServerConfig c;
    // The whole-number settings: key in [server], variable, bounds, field.
    struct IntSetting {
        // Also the name readInt reports, even when the value came from the variable.
        const char *key;
        const char *variable;
        int lo, hi;
        // A member pointer lets one loop at the end fill every field.
        int AppServerConfig::*field;
        // Empty until the file or a variable sets it; still empty at the end, the field keeps its
        // default from AppServerConfig.
        QString text;
    };
    // A new whole-number setting needs only its field and a row here: the known keys, the file,
    // the variables and the range check all loop over this table.
    IntSetting ints[] = {
        {"session_minutes", "QZ_SESSION_MINUTES", 1, 7 * 24 * 60, &AppServerConfig::sessionMinutes, {}},
        {"session_max_hours", "QZ_SESSION_MAX_HOURS", 1, 31 * 24, &AppServerConfig::sessionMaxHours, {}},
        {"threads", "QZ_SERVER_THREADS", 1, 256, &AppServerConfig::threads, {}},
        {"login_delay_ms", "QZ_LOGIN_DELAY_MS", 0, 600000, &AppServerConfig::loginDelayMs, {}},
        {"login_max_delay_ms", "QZ_LOGIN_MAX_DELAY_MS", 0, 3600000, &AppServerConfig::loginMaxDelayMs, {}},
        {"login_attempts_per_minute", "QZ_LOGIN_ATTEMPTS_PER_MINUTE", 1, 100000, &AppServerConfig::loginAttemptsPerMinute, {}},
        {"login_failed_ids_per_address", "QZ_LOGIN_FAILED_IDS_PER_ADDRESS", 1, 100000,
         &AppServerConfig::loginFailedIdsPerAddress, {}},
        {"io_threads", "QZ_SERVER_IO_THREADS", 1, 8, &AppServerConfig::ioThreads, {}},
        {"header_timeout_seconds", "QZ_SERVER_HEADER_TIMEOUT", 1, 600, &AppServerConfig::headerTimeoutSeconds, {}},
        {"body_timeout_seconds", "QZ_SERVER_BODY_TIMEOUT", 1, 3600, &AppServerConfig::bodyTimeoutSeconds, {}},
        {"idle_timeout_seconds", "QZ_SERVER_IDLE_TIMEOUT", 1, 3600, &AppServerConfig::idleTimeoutSeconds, {}},
        {"write_timeout_seconds", "QZ_SERVER_WRITE_TIMEOUT", 1, 3600, &AppServerConfig::writeTimeoutSeconds, {}},
        {"max_header_bytes", "QZ_SERVER_MAX_HEADER_BYTES", 1024, 1024 * 1024, &AppServerConfig::maxHeaderBytes, {}},
        {"max_header_fields", "QZ_SERVER_MAX_HEADER_FIELDS", 8, 10000, &AppServerConfig::maxHeaderFields, {}},
        {"max_body_bytes", "QZ_SERVER_MAX_BODY_BYTES", 1024, 256 * 1024 * 1024, &AppServerConfig::maxBodyBytes, {}},
        {"max_connections", "QZ_SERVER_MAX_CONNECTIONS", 1, 1000000, &AppServerConfig::maxConnections, {}},
        {"max_connections_per_address", "QZ_SERVER_MAX_CONNECTIONS_PER_ADDRESS", 1, 1000000,
         &AppServerConfig::maxConnectionsPerAddress, {}},
        {"queue_limit", "QZ_SERVER_QUEUE_LIMIT", 1, 1000000, &AppServerConfig::queueLimit, {}},
        {"metrics_allow_loopback", "QZ_SERVER_METRICS_ALLOW_LOOPBACK", 0, 1, &AppServerConfig::metricsAllowLoopback, {}},
    };
    QString listen, database, cert, key, secret, totpKey, logFile, metricsToken;
    QDir base = QDir::current();
    if (!iniFile.isEmpty()) {
        QFileInfo fi(iniFile);
        if (!fi.isFile() || !fi.isReadable()) {
            *error = QStringLiteral("配置文件 %1 不存在或无法读取").arg(iniFile);
            return false;
        }
        // Each text setting read below must be listed here too, or checkKeys refuses a file that
        // uses it.
        QStringList known{QStringLiteral("listen"),      QStringLiteral("database"),    QStringLiteral("cert"),
                          QStringLiteral("key"),         QStringLiteral("secret_file"), QStringLiteral("log_file"),
                          QStringLiteral("metrics_token_file"), QStringLiteral("totp_key_file")};
        for (const IntSetting &s : ints)
            known << QLatin1String(s.key);
        // Runs before QSettings, which would read past an unknown key without reporting it.
        if (!checkKeys(iniFile, known, error))
            return false;
        QSettings ini(iniFile, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError) {
            *error = QStringLiteral("配置文件 %1 格式错误").arg(iniFile);
            return false;
        }
        base = fi.absoluteDir();
        ini.beginGroup(QStringLiteral("server"));
        listen = settingText(ini, "listen");
        database = settingText(ini, "database");
        cert = settingText(ini, "cert");
        key = settingText(ini, "key");
        secret = settingText(ini, "secret_file");
        totpKey = settingText(ini, "totp_key_file");
        logFile = settingText(ini, "log_file");
        metricsToken = settingText(ini, "metrics_token_file");
        for (IntSetting &s : ints)
            s.text = settingText(ini, s.key);
        ini.endGroup();
        // An empty path must stay empty: resolved, it would become the folder itself and pass for
        // a configured file. With the file in /etc/qz, "tls/a.pem" becomes "/etc/qz/tls/a.pem".
        auto resolve = [&](QString &path) {
            if (!path.isEmpty() && QDir::isRelativePath(path))
                path = base.absoluteFilePath(path);
        };
        resolve(cert);
        resolve(key);
        resolve(secret);
        resolve(totpKey);
        resolve(logFile);
        resolve(metricsToken);
        // A database URL is not a path and must not get the folder put in front.
        if (!database.isEmpty() && !database.contains(QLatin1String("://")))
            resolve(database);
        // Set before the variables are read, so QZ_SERVER_SECRET_FILE still replaces it.
        if (secret.isEmpty())
            secret = base.absoluteFilePath(QStringLiteral("qzserverd.secret"));
    }
    // An empty variable counts as unset, so it cannot clear a value from the file. Paths from
    // variables are kept as given, not resolved against the ini file's folder.
    auto fromEnv = [&](const char *name, QString &target) {
        const QString v = env.value(QLatin1String(name));
        if (!v.isEmpty())
            target = v;
    };
    fromEnv("QZ_SERVER_LISTEN", listen);
    fromEnv("QZ_DB", database);
    fromEnv("QZ_SERVER_CERT", cert);
    fromEnv("QZ_SERVER_KEY", key);
    fromEnv("QZ_SERVER_SECRET_FILE", secret);
    fromEnv("QZ_SERVER_TOTP_KEY_FILE", totpKey);
    fromEnv("QZ_SERVER_LOG", logFile);
    fromEnv("QZ_SERVER_METRICS_TOKEN_FILE", metricsToken);
    for (IntSetting &s : ints)
        fromEnv(s.variable, s.text);

    // Without a listen setting the defaults of AppServerConfig stand.
    if (!listen.isEmpty() && !ParseListenAddress(listen, &c.listenHost, &c.port, error))
        return false;
    c.database = database;
    c.certFile = cert;
    c.keyFile = key;
    c.secretFile = secret;
    // Worked out after the variables, so the default follows the secret file finally chosen:
    // "/srv/qz/s" gives "/srv/qz/qzserverd.totpkey".
    c.totpKeyFile = totpKey.isEmpty() && !secret.isEmpty()
        ? QFileInfo(secret).absoluteDir().absoluteFilePath(QStringLiteral("qzserverd.totpkey"))
        : totpKey;
    c.logFile = logFile;
    c.metricsTokenFile = metricsToken;
    for (const IntSetting &s : ints) {
        if (!s.text.isEmpty() && !readInt(s.text, s.key, s.lo, s.hi, &(c.*s.field), error))
            return false;
    }
    // Keeps the cap from falling below the first wait: a login_delay_ms of 90000 with the default
    // cap of 60000 raises the cap to 90000.
    c.loginMaxDelayMs = std::max(c.loginMaxDelayMs, c.loginDelayMs);
    if (c.database.isEmpty()) {
        *error = QStringLiteral("未配置数据库：请在配置文件的 [server] 节设置 database，或设置环境变量 QZ_DB");
        return false;
    }
    // Reached only without an ini file, since a file always supplies a default, and with no
    // variable naming the secret either.
    if (c.secretFile.isEmpty()) {
        *error = QStringLiteral("未配置会话密钥文件：请用 --config 指定配置文件（密钥文件默认在其旁边），"
                                "或设置 secret_file / 环境变量 QZ_SERVER_SECRET_FILE");
        return false;
    }
    *cfg = c;
    return true;
}

} // namespace qz
