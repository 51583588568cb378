// SPDX-License-Identifier: MIT
#include "ShellMain.h"

#include "DisplayColors.h"
#include "Dllinterface.h"
#include "LoginDialog.h"
#include "MainWindow.h"
#include "NamedSharedMemory.h"
#include "ShellOptions.h"
#include "qziniutils.h"
#include "qzmsgbox.h"

#if __has_include("RemoteTransport.h")
#include "RemoteTransport.h"
// Set only when the header is found at build time. It decides both whether shellServerLogin
// returns a working function and whether runShell accepts --server.
#define QZ_SHELL_HAS_REMOTE 1
#endif

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QSettings>
#include <cstdio>

namespace {

const QString Caption = QStringLiteral("基金核算系统");

void printLine(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Interactive: a message box. Screenshot runs have nobody to press OK: stderr.
void report(bool interactive, const QString &text)
{
    if (interactive)
        qzMsgBox(text, Caption, QZ_MB_ICONERROR);
    else
        printLine(text);
}

// Stands in for the event loop in a screenshot run, where exec() is not called. Each round handles
// events for up to about 20 ms; a slow handler can make the whole wait longer than asked.
void pumpEvents(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Returns 0 when the picture is written, 3 when the settings window did not open or a message was
// reported, and 4 when the file could not be written. messages is a reference to runShell's
// counter, so messages raised while events are pumped in here count too.
int takeScreenshot(MainWindow &window, const QString &file, const int &messages)
{
    int rc = 0;
    window.resize(1280, 800);
    pumpEvents(100);
    if (QWidget *settings = window.openSettingsWindow()) {
        if (QMdiSubWindow *sub = window.mdiArea()->currentSubWindow())
            sub->showMaximized();
        const QVector<BookEntry> books = MainWindow::userBooks();
        if (!books.isEmpty())
            window.switchBook(books.first().id);
        Q_UNUSED(settings);
    } else {
        // The picture is still taken and saved, so that it shows the state the window was left in.
        rc = 3;
    }
    // Let the idle-time action updates and the list load run before the picture.
    pumpEvents(600);
    const QPixmap picture = window.grab();
    const QString dir = QFileInfo(file).absolutePath();
    QDir().mkpath(dir);
    if (!picture.save(file, "PNG")) {
        printLine(QStringLiteral("无法写入截图文件“%1”。").arg(QDir::toNativeSeparators(file)));
        return 4;
    }
    // Checked after the last pumpEvents, so that messages from the delayed list load are included.
    if (rc == 0 && messages > 0)
        rc = 3;
    return rc;
}

} // namespace

ShellLoginFunc shellDatabaseLogin(const QString &database)
{
    // The path is captured by value, so the function can be kept and called after the caller's
    // string is gone.
    return [database](const LoginRequest &request) { return OpenGateway(database, request); };
}

ShellLoginFunc shellServerLogin(const QString &serverUrl)
{
#ifdef QZ_SHELL_HAS_REMOTE
    return [serverUrl](const LoginRequest &request) { return OpenRemoteGateway(serverUrl, request, QString()); };
#else
    Q_UNUSED(serverUrl);
    // An empty function, which must not be called; in such a build runShell ends with 2 before
    // asking for it.
    return {};
#endif
}

// Leaves relogin unset: it needs the log-in dialog with its connection text, so runShell adds it
// before handing the calls to the window.
ShellIdentityCalls shellIdentityCalls(const ShellLoginFunc &login)
{
    Q_UNUSED(login);
    ShellIdentityCalls calls;
    calls.changePassword = ChangeGatewayPassword;
    calls.beginEnrolment = BeginGatewayEnrolment;
    calls.confirmEnrolment = ConfirmGatewayEnrolment;
    // The same user on the gateway's own transport: a fresh session, the windows as they are.
    calls.unlock = [](const LoginRequest &request) { return UnlockGateway(request.password, request.code); };
    // The scope object lives until work() returns or throws, so it covers that work and nothing
    // after it.
    calls.background = [](const std::function<void()> &work) {
        GatewayBackgroundScope scope;
        work();
    };
    // exit(0) only asks the event loop to end. runShell then goes on after exec() and calls
    // LogoutGateway once more, so a second call must do no harm.
    calls.quit = [] {
        LogoutGateway();
        QCoreApplication::exit(0);
    };
    return calls;
}

// Parses the arguments itself, so it can be called before runShell has set up anything. Bad
// arguments go to stderr with code 2; when both help and version are asked for, the version wins.
int printShellHelp(const QStringList &arguments)
{
    ShellOptions options;
    QString error;
    if (!ShellOptions::parse(arguments, &options, &error)) {
        printLine(error);
        return 2;
    }
    if (options.version)
        std::fputs("qzshell " QZ_VERSION "\n", stdout);
    else
        std::fprintf(stdout, "%s", options.helpText.toLocal8Bit().constData());
    std::fflush(stdout);
    return 0;
}

// The application object must exist, since the translator becomes its child. After a success
// further calls return at once; a failure is not remembered, so a later call tries again.
bool installShellTranslations()
{
    static bool installed = false;
    if (installed)
        return true;
    // The user interface is Chinese whatever the machine's locale says.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // qt_zh_CN names the catalogues of every Qt module installed (qtbase holds the widgets' and
    // the print dialog's texts); qtbase alone where the meta catalogue is missing.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(chinese, QStringLiteral("qt"), QStringLiteral("_"), dir)
        && !translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), dir)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = true;
    return true;
}

// A QSettings without arguments finds its place from the organisation and application names, so
// both must be set before this runs, as setupShellApplication does.
void migrateShellSettings()
{
    // Earlier versions named no organisation: their settings lie under Qt's stand-in name. Copied
    // once, while the new place holds nothing.
    QSettings current;
    // One key in the present place is enough to stop the copy, so that settings saved there are
    // not overwritten by the old ones.
    if (!current.allKeys().isEmpty())
        return;
    const QSettings old(QStringLiteral("Unknown Organization"), QCoreApplication::applicationName());
    for (const QString &key : old.allKeys())
        current.setValue(key, old.value(key));
}

void setupShellApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("qz"));
    QCoreApplication::setApplicationName(QStringLiteral("qzshell"));
    migrateShellSettings();
    installShellTranslations();
}

// Goes through options, message handling, display block, choice of database or server, log-in and
// main window, in that order. Bad options or an unavailable --server return 2; a failed display
// block, a missing database file or a failed screenshot log-in return 1; cancelling the log-in
// returns 0.
int runShell(QApplication &app, const QStringList &arguments)
{
    Q_UNUSED(app);
    ShellOptions options;
    QString error;
    if (!ShellOptions::parse(arguments, &options, &error)) {
        printLine(error);
        return 2;
    }
    if (options.help || options.version)
        return printShellHelp(arguments);
    const bool interactive = options.screenshot.isEmpty();
    int messages = 0;
    // Installed before the first step that can fail. Each message box is answered with OK at once,
    // printed and counted, and the count later turns the screenshot's exit code into 3.
    if (!interactive) {
        setQzMsgBoxHandler([&messages](const QString &text, const QString &caption, int) {
            ++messages;
            printLine(QStringLiteral("%1：%2").arg(caption, text));
            return int(QZ_IDOK);
        });
    }

    // The password from the environment is read once and not passed on to child processes.
    const bool havePassword = qEnvironmentVariableIsSet("QZ_PASSWORD");
    QString password = qEnvironmentVariable("QZ_PASSWORD");
    qunsetenv("QZ_PASSWORD");

    // The modules map the block when they load, so it exists before any of them.
    const QString iniFile = IniFilename();
    try {
        startDisplayBlock(iniFile);
    } catch (const NamedSharedMemoryError &e) {
        report(interactive, QStringLiteral("无法建立共享显示设置（%1）。").arg(e.message()));
        return 1;
    }

    ShellLoginFunc login;
    QString databaseText;
    const bool remote = !options.server.isEmpty();
    if (!options.server.isEmpty()) {
#ifdef QZ_SHELL_HAS_REMOTE
        login = shellServerLogin(options.server);
        databaseText = options.server;
#else
        report(interactive, QStringLiteral("本版本不能连接应用服务器（--server 不可用），请使用本地数据库（--db）。"));
        return 2;
#endif
    } else {
        const QString database = options.database;
        // An address has no file to look for, so only paths are checked. A mistyped path is
        // reported here, before any log-in is tried.
        if (!isDatabaseAddress(database) && !QFileInfo::exists(database)) {
            report(interactive, QStringLiteral("找不到数据库文件“%1”。\n请先用 qzbm --db \"%1\" init 建立数据库，或用 --db 指定数据库。")
                                    .arg(QDir::toNativeSeparators(database)));
            return 1;
        }
        login = shellDatabaseLogin(database);
        databaseText = isDatabaseAddress(database) ? database : QDir::toNativeSeparators(QFileInfo(database).absoluteFilePath());
    }

    // The log-in dialog, at the start and again after 注销 or 切换用户.
    bool demo = false;
    // Used for the first log-in and, as calls.relogin, for later ones. It refers to locals of
    // runShell, which stay alive until the window is gone. On cancel *answer is untouched; once an
    // answer reports a demo database, demo stays true.
    const auto runLogin = [&](int userId, LoginReply *answer) {
        LoginDialog dialog(login);
        dialog.setConnectionText(databaseText, remote);
        dialog.setDemoDatabase(demo);
        dialog.setUserId(userId);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        *answer = dialog.reply();
        demo = demo || answer->demo;
        return true;
    };

    LoginReply reply;
    // Both the number and the variable are needed to skip the dialog. User 0 is a valid number,
    // since -1 stands for none given.
    if (options.userId >= 0 && havePassword) {
        LoginRequest request;
        request.userId = options.userId;
        request.password = password;
        reply = login(request);
        // Asked for a code or a new password: the steps' dialogs, when someone is there.
        bool cancelled = false;
        // A screenshot run skips these steps, so an answer that asks for a code or a new password
        // is not Done and ends the run below with 1.
        if (interactive)
            reply = runLoginSteps(nullptr, login, request, reply, &cancelled);
        request.password.fill(QLatin1Char(' '));
        if (cancelled)
            return 0;
    }
    password.fill(QLatin1Char(' '));
    password.clear();
    demo = reply.demo;
    if (reply.step != LoginReply::Done) {
        // An empty error means there is nothing to report: a screenshot run then says what it
        // needs, and an interactive one goes straight to the dialog.
        const QString loginError = reply.error;
        if (!interactive) {
            printLine(loginError.isEmpty() ? QStringLiteral("截图需要 --user 和环境变量 QZ_PASSWORD。") : loginError);
            return 1;
        }
        if (!loginError.isEmpty())
            qzMsgBox(loginError, QStringLiteral("登录"), QZ_MB_ICONERROR);
        demo = demo || (!remote && GatewayDatabaseIsDemo(options.database));
        // A number from --user comes before the remembered one.
        if (!runLogin(options.userId >= 0 ? options.userId : LoginDialog::rememberedUserId(), &reply))
            return 0;
    }

    int rc = 0;
    {
        // The inner block destroys the window before LogoutGateway below, so that its clean-up
        // still runs with the gateway logged in.
        MainWindow window(databaseText, iniFile, nullptr, remote);
        ShellIdentityCalls calls = shellIdentityCalls(login);
        calls.relogin = runLogin;
        window.setIdentityCalls(calls);
        window.show();
        if (interactive) {
            window.showLoginNotice(reply);
            window.startIdleLock(reply);
        } else {
            window.lblLoginNotice()->setText(MainWindow::loginNoticeText(reply));
        }
        rc = interactive ? QApplication::exec() : takeScreenshot(window, options.screenshot, messages);
    }
    LogoutGateway();
    return rc;
}
