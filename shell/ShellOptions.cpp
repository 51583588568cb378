// SPDX-License-Identifier: MIT
#include "ShellOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QLocale>

// Turns the command line into ShellOptions and settles which database is meant when none is named.
// parse fills a local copy and hands it over after the last check, so bad input sets *error and
// leaves the caller's options untouched. defaultDatabasePath serves both the help text and the
// fallback for --db, so the two agree. It treats an empty variable like an unset one: with neither
// variable set and the home directory /home/u it gives /home/u/.local/share/qzTAJZSZ/qz.db.
QString defaultDatabasePath()
{
    const QString fromEnv = qEnvironmentVariable("QZ_DB");
    if (!fromEnv.isEmpty())
        return fromEnv;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/qzTAJZSZ/qz.db");
}

// Looks only at the prefix, in any case, and checks nothing else of the address; any other text is
// taken for a file path.
bool isDatabaseAddress(const QString &database)
{
    return database.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || database.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

bool ShellOptions::parse(const QStringList &arguments, ShellOptions *options, QString *error)
{
    // The help follows the user's locale (the windows are Chinese whatever it says).
    const bool zh = QLocale().language() == QLocale::Chinese;
    const auto text = [zh](const char *chinese, const char *english) {
        return zh ? QString::fromUtf8(chinese) : QString::fromUtf8(english);
    };
    QCommandLineParser parser;
    parser.setApplicationDescription(text("基金核算系统：TA结转天数设置（qzshell(1)）",
                                          "Fund accounting: TA carry-over days settings (see qzshell(1))"));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")}, text("显示本帮助", "Print this help."));
    const QCommandLineOption versionOption({QStringLiteral("V"), QStringLiteral("version")}, text("显示版本", "Print the version."));
    const QCommandLineOption dbOption(QStringLiteral("db"),
        text("数据库文件或 PostgreSQL 地址（默认：环境变量 QZ_DB，否则 %1）",
             "Database file or PostgreSQL address (default: the variable QZ_DB, else %1).")
            .arg(defaultDatabasePath()),
        QStringLiteral("FILE"));
    const QCommandLineOption userOption(QStringLiteral("user"),
        text("用户ID（密码仍需输入，或取自环境变量 QZ_PASSWORD）",
             "User number (the password is still asked, or taken from the variable QZ_PASSWORD)."),
        QStringLiteral("ID"));
    const QCommandLineOption serverOption(QStringLiteral("server"),
        text("应用服务器地址，如 https://host:port", "Application server, such as https://host:port."), QStringLiteral("URL"));
    const QCommandLineOption shotOption(QStringLiteral("screenshot"),
        text("登录后打开TA结转天数设置窗口，把主窗口存为 PNG 后退出",
             "After the log-in, open the TA carry-over days window, save the main window as PNG and exit."),
        QStringLiteral("FILE"));
    parser.addOptions({helpOption, versionOption, dbOption, userOption, serverOption, shotOption});

    // parse, unlike process, neither prints nor ends the program, so the caller decides where the
    // error goes.
    if (!parser.parse(arguments)) {
        *error = QStringLiteral("命令行参数错误：%1").arg(parser.errorText());
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("命令行参数错误：多余的参数 %1").arg(parser.positionalArguments().join(' '));
        return false;
    }
    ShellOptions o;
    // Help and version do not cut the checks short: --help together with --user x is still an
    // error.
    o.help = parser.isSet(helpOption);
    o.version = parser.isSet(versionOption);
    o.helpText = parser.helpText();
    // An explicit but empty --db does not fall back to the default; it stays empty and is refused
    // below unless a server is given.
    o.database = parser.isSet(dbOption) ? parser.value(dbOption) : defaultDatabasePath();
    o.server = parser.value(serverOption);
    o.screenshot = parser.value(shotOption);
    if (parser.isSet(userOption)) {
        bool ok = false;
        const int id = parser.value(userOption).trimmed().toInt(&ok);
        // " 12 " is accepted as 12. Negative numbers are refused, as -1 in userId means that the
        // user is to be asked.
        if (!ok || id < 0) {
            *error = QStringLiteral("命令行参数错误：用户ID“%1”不是有效的数字").arg(parser.value(userOption));
            return false;
        }
        o.userId = id;
    }
    if (o.database.isEmpty() && o.server.isEmpty()) {
        *error = QStringLiteral("命令行参数错误：没有指定数据库");
        return false;
    }
    *options = o;
    return true;
}
