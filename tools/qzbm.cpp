// SPDX-License-Identifier: MIT
// qzbm: calls business methods from the command line and sets up and administers a database.
#include "BusinessServer.h"
#include "DbBackup.h"
#include "Dllinterface.h"
#include "QzAdmin.h"
#include "QzAudit.h"
#include "QzWorkflow.h"
#include "Recordset.h"
#include "RemoteTransport.h"
#include "RowsetXml.h"
#include "SessionFile.h"
#include "SystemParameters.h"
#include "Variants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextStream>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// A log-in that is not done exits with a status of its own, so that scripts can act on it.
enum Exit {
    // The usage texts print these numbers and scripts test them, so a value may be added but an
    // existing one must keep its meaning.
    ExitOk = 0,
    // The command ran and the outcome was negative: an rc below zero, a broken audit chain, a
    // failed backup or restore, a session that could not be ended.
    ExitRefused = 1,
    // Wider than its name: a log-in turned down, a database that cannot be opened and a failed
    // admin command end with it too.
    ExitUsage = 2,
    ExitSessionEnded = 3, // the kept session is no longer taken: log in again
    ExitNeedNewPassword = 4,
    ExitNeedCode = 5,
    ExitNeedEnrolment = 6,
    ExitLocked = 7,
};

// Writes UTF-8 whatever the locale, as the business answers are encoded. It shares stdio's buffer
// with outBytes(), so lines and raw answers come out in the order of the calls.
void out(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

// Problems and warnings go to stderr, so that a script can take stdout as data alone.
void err(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
}

// The last line is the heading of the method table, which usageText() appends, so new text belongs
// above it.
const char kUsageZh[] =
    "用法:\n"
    "  qzbm [--db FILE] [--xml] --user ID METHOD [PARAM]   调用业务方法（PARAM 为 - 时从标准输入读取）\n"
    "  qzbm --server URL [--ca FILE] [--xml] --user ID METHOD [PARAM]\n"
    "                                                       通过应用服务器（https://主机:端口）调用业务方法；\n"
    "                                                       登录一次，会话保存在会话文件中，之后的调用在有效期内沿用\n"
    "  qzbm logout [--server URL] [--ca FILE] [--user ID]   在应用服务器上结束保存的会话并删除其会话文件\n"
    "                                                       （省略 --server 或 --user 时为全部）\n"
    "  qzbm [--db FILE] init [--demo]                       创建或升级数据库，--demo 加入演示数据；\n"
    "                                                       只有 init 会创建数据库，其他命令要求数据库文件已存在\n"
    "  qzbm --db postgresql://应用角色@主机/库 init --owner postgresql://所有者@主机/库 [--demo]\n"
    "                                                       以所有者角色建立或升级结构，只授予应用角色业务所需的权限\n"
    "  qzbm [--db FILE] admin user add ID NAME              新增用户（密码取自 QZ_PASSWORD 或终端输入）\n"
    "  qzbm [--db FILE] admin user list                     列出用户（编号、名称、状态）\n"
    "  qzbm [--db FILE] admin user disable ID               停用用户：结束其所有会话，拒绝其登录\n"
    "  qzbm [--db FILE] admin user enable ID                重新启用用户\n"
    "  qzbm [--db FILE] admin passwd ID                     管理员设置密码（结束该用户此前的所有会话；用户下次登录须改密码）\n"
    "  qzbm [--db FILE] admin user unlock ID                解除登录失败造成的锁定\n"
    "  qzbm [--db FILE] admin user totp-reset ID            重置动态口令（用户下次登录时重新登记）\n"
    "  qzbm [--db FILE | --server URL] --user ID passwd     用户修改自己的密码（原密码取自 QZ_PASSWORD，\n"
    "                                                       新密码取自 QZ_NEW_PASSWORD 或终端输入）\n"
    "  qzbm [--db FILE] admin role ID ROLE                  管理角色：system（系统管理员）、security（安全管理员）、\n"
    "                                                       audit（审计管理员）或 none；每人至多一种，最后一位不能撤销\n"
    "  qzbm [--db FILE] admin grant USER BOOK MASK          账套权限（1维护，2删除，4复核，8审计）\n"
    "  qzbm [--db FILE] admin grant-form USER MASK          TA结转设置窗口权限（同上；8审计：只读安全审计）\n"
    "  qzbm [--db FILE] admin grants [USER]                 列出用户（省略时为全部用户）的账套权限和窗口权限\n"
    "  qzbm [--db FILE] admin book add ID NAME TYPE         新增账套\n"
    "  qzbm [--db FILE] admin fund add BOOK CODE NAME       新增分级基金\n"
    "  qzbm [--db FILE] admin agent add CODE NAME           新增销售商\n"
    "  qzbm [--db FILE] admin param NAME VALUE              设置系统参数（见下面的系统参数表）\n"
    "  qzbm [--db FILE] admin log [--from DATE] [--to DATE] 管理日志（日期 yyyy-MM-dd，含首尾两天）\n"
    "  qzbm [--db FILE] audit verify [--head HASH@POS]      核对审计记录链：指出第一条被修改、删除、插入或调换的记录；\n"
    "                                                       --head 另核对此前保存的链头（qzbm audit head 的输出）\n"
    "  qzbm [--db FILE] audit verify --archive FILE         核对一个归档文件\n"
    "  qzbm [--db FILE] audit head                          审计记录链的最新位置和散列（请另处保存）\n"
    "  qzbm [--db FILE] audit archive --before DATE [--owner 所有者地址] FILE\n"
    "                                                       把早于 DATE 的审计记录移入新的 SQLite 文件（至少保留180天）\n"
    "  qzbm [--db FILE] backup FILE                         在线备份 SQLite 数据库到新文件并检查副本\n"
    "  qzbm [--db FILE] restore [--force] FILE              从备份恢复（当前数据库先另存为 .before-restore-时间）；\n"
    "                                                       有其他进程（qzserverd、qzshell）打开着数据库时拒绝，除非 --force\n"
    "  qzbm --version                                       显示版本\n"
    "数据库默认为 $XDG_DATA_HOME/qzTAJZSZ/qz.db（未设置时 ~/.local/share/qzTAJZSZ/qz.db，与 ./run 和 qzshell 相同），\n"
    "--db 或环境变量 QZ_DB 可另指定；\n"
    "也可以是 PostgreSQL 地址 postgresql://用户@主机:端口/数据库，其密码取自环境变量\n"
    "QZ_DB_PASSWORD 或 PGPASSWORD，或密码文件 QZ_DB_PASSWORD_FILE 或 ~/.pgpass，不能写在地址里；\n"
    "所有者的密码取自 QZ_OWNER_PASSWORD 或 QZ_OWNER_PASSWORD_FILE，或 PGPASSWORD、~/.pgpass。\n"
    "--server 或环境变量 QZ_SERVER 指定应用服务器，--ca 或 QZ_CA_FILE 指定受信任的证书文件；\n"
    "init、admin、audit、backup 和 restore 总是直接连接数据库。登录密码取自 QZ_PASSWORD 或终端输入；\n"
    "动态口令取自 QZ_TOTP_CODE 或终端输入；须改密码时新密码取自 QZ_NEW_PASSWORD 或终端输入。\n"
    "会话文件按应用服务器和用户区分，在 $XDG_RUNTIME_DIR/qzbm/ 中（没有运行时文件夹时为临时文件夹下的 qzbm-用户号/），\n"
    "文件夹权限 0700、文件权限 0600；所有者不是当前用户或权限更宽时拒绝使用。应用服务器不再接受保存的会话时\n"
    "（过期、注销、改密码、停用），删除会话文件并以状态 3 退出：请重新运行命令登录。\n"
    "登录未完成时的退出状态：2 被拒绝，3 保存的会话已失效，4 须设置新密码，5 须输入动态口令，6 须先在客户端登记动态口令，\n"
    "7 账户已锁定。\n"
    "业务方法（全部；参数为 XML，根元素 Param）：\n";

// Shown for every locale that is not Chinese. It too must end with the heading that the method
// table follows.
const char kUsageEn[] =
    "Usage:\n"
    "  qzbm [--db FILE] [--xml] --user ID METHOD [PARAM]   call a business method (PARAM - reads standard input)\n"
    "  qzbm --server URL [--ca FILE] [--xml] --user ID METHOD [PARAM]\n"
    "                                                       call it through an application server (https://host:port);\n"
    "                                                       it logs in once and keeps the session in a file for the\n"
    "                                                       next calls, while the server takes it\n"
    "  qzbm logout [--server URL] [--ca FILE] [--user ID]   end the kept sessions at the server and remove their files\n"
    "                                                       (of every server or user when --server or --user is left out)\n"
    "  qzbm [--db FILE] init [--demo]                       create or upgrade the database, --demo adds demo data;\n"
    "                                                       only init creates a database, every other command needs the file\n"
    "  qzbm --db postgresql://app-role@host/db init --owner postgresql://owner@host/db [--demo]\n"
    "                                                       create or upgrade the schema as its owner; the application\n"
    "                                                       role gets only the rights the business needs\n"
    "  qzbm [--db FILE] admin user add ID NAME              add a user (password from QZ_PASSWORD or the terminal)\n"
    "  qzbm [--db FILE] admin user list                     list the users (number, name, state)\n"
    "  qzbm [--db FILE] admin user disable ID               disable a user: ends every session, refuses log-ins\n"
    "  qzbm [--db FILE] admin user enable ID                enable a user again\n"
    "  qzbm [--db FILE] admin passwd ID                     set a password (ends the user's earlier sessions; the user must\n"
    "                                                       change it at the next log-in)\n"
    "  qzbm [--db FILE] admin user unlock ID                lift the lock that failed log-ins put on a user\n"
    "  qzbm [--db FILE] admin user totp-reset ID            reset the one-time code (enrolled again at the next log-in)\n"
    "  qzbm [--db FILE] admin grant USER BOOK MASK          rights on an account set (1 maintain, 2 delete, 4 verify, 8 audit)\n"
    "  qzbm [--db FILE] admin grant-form USER MASK          rights on the TA carry-over settings window (the same; 8 audit:\n"
    "                                                       the read-only security audit)\n"
    "  qzbm [--db FILE] admin grants [USER]                 list the rights of a user (of every user without USER)\n"
    "  qzbm [--db FILE] admin book add ID NAME TYPE         add an account set\n"
    "  qzbm [--db FILE] admin fund add BOOK CODE NAME       add a structured fund\n"
    "  qzbm [--db FILE] admin agent add CODE NAME           add a sales agent\n"
    "  qzbm [--db FILE] admin param NAME VALUE              set a system parameter (table below)\n"
    "  qzbm [--db FILE] admin log [--from DATE] [--to DATE] the administration log (yyyy-MM-dd, both days included)\n"
    "  qzbm [--db FILE] audit verify [--head HASH@POS]      check the audit chain: names the first row changed, deleted,\n"
    "                                                       inserted or swapped; --head also checks a head kept earlier\n"
    "  qzbm [--db FILE] audit verify --archive FILE         check an archive file\n"
    "  qzbm [--db FILE] audit head                          the chain's latest position and hash (keep it elsewhere)\n"
    "  qzbm [--db FILE] audit archive --before DATE [--owner OWNER-URL] FILE\n"
    "                                                       move audit rows older than DATE into a new SQLite file\n"
    "                                                       (at least 180 days are kept)\n"
    "  qzbm [--db FILE] backup FILE                         online backup of a SQLite database into a new file, checked\n"
    "  qzbm [--db FILE] restore [--force] FILE              restore a backup (the current database is kept aside as\n"
    "                                                       .before-restore-TIME); refused while another process\n"
    "                                                       (qzserverd, qzshell) has the database open, unless --force\n"
    "  qzbm --version                                       print the version\n"
    "The database is $XDG_DATA_HOME/qzTAJZSZ/qz.db (~/.local/share/qzTAJZSZ/qz.db without it, as for ./run and\n"
    "qzshell) unless --db or QZ_DB names another, or a PostgreSQL address postgresql://user@host:port/db whose\n"
    "password comes from QZ_DB_PASSWORD or PGPASSWORD, or the file QZ_DB_PASSWORD_FILE or ~/.pgpass, never the\n"
    "address; the owner's from QZ_OWNER_PASSWORD or QZ_OWNER_PASSWORD_FILE, or PGPASSWORD, ~/.pgpass.\n"
    "--server or QZ_SERVER names the application server, --ca or QZ_CA_FILE the certificates to trust;\n"
    "init, admin, audit, backup and restore always open the database. The log-in password comes from\n"
    "QZ_PASSWORD or the terminal; the one-time code from QZ_TOTP_CODE or the terminal; a new password, when one\n"
    "must be set, from QZ_NEW_PASSWORD or the terminal. Sessions on application servers are kept one file per\n"
    "server and user in $XDG_RUNTIME_DIR/qzbm/ (qzbm-UID/ in the temporary folder without a runtime folder), the\n"
    "folder 0700 and the files 0600; one owned by another user or open to others is refused. When the server no\n"
    "longer takes a kept session (expired, logged out, a new password, a disabled user) its file is removed and\n"
    "qzbm exits with status 3: run the command again to log in. Exit status of a log-in not completed: 2 refused,\n"
    "3 the kept session is no longer valid, 4 a new password must be set, 5 a one-time code is needed, 6 the\n"
    "one-time code must first be enrolled in the client, 7 the account is locked. See qzbm(1).\n"
    "Business methods (all of them; the parameter is XML with the root element Param):\n";

namespace wf = qz::workflow;

// Every business method: its parameter, and what it does in both languages.
struct MethodHelp {
    // A pointer, so that building this table takes just the address. The strings live in other
    // modules and need not be constructed yet at that time; they are read when the usage is
    // printed.
    const QString *name;
    // An example to copy, not a schema. Rows without a parameter carry one fixed Chinese marker
    // that usageText() swaps for English, so a new row has to spell it exactly the same.
    const char *param;
    const char *zh;
    const char *en;
};
// Help text and nothing more: runMethod() passes on whatever name it is given, so a method left
// out here can still be called.
const MethodHelp kMethods[] = {
    {&wf::ListMethod, "<Param FundID=\"1,2\" Verify=\"1\"/>", "账套的结转天数设置列表", "the settings of account sets"},
    {&wf::PendingListMethod, "（无参数）", "当前用户可复核的待复核变更", "the pending changes the user may verify"},
    {&wf::ItemMethod, "<Param FundID=\"1\" ItemID=\"5\" Action=\"View\"/>", "一条设置（Action 为 View 或 Edit）",
     "one setting (Action View or Edit)"},
    {&wf::AddMethod, "<Param FundID=\"1\" JJDM=\"150001\" JGID=\"ALL\" YWLX=\"1\" DYJJ=\"\" JZTS=\"3\" vc_jzrqlx=\"1\" Verify=\"1\"/>",
     "新增设置（复核开启时为待复核）", "add a setting (pending while verification is on)"},
    {&wf::EditMethod, "<Param FundID=\"1\" ItemID=\"5\" XGBZ=\"0\" Version=\"7\" DYJJ=\"\" JZTS=\"5\" vc_jzrqlx=\"1\" Verify=\"1\"/>",
     "修改设置", "change a setting"},
    {&wf::DelMethod, "<Param Verify=\"1\"><Item FundID=\"1\" ItemID=\"5\" Version=\"7\"/></Param>", "删除设置（可多条）",
     "delete settings (one Item each)"},
    {&wf::VerifyMethod, "<Param FundID=\"1\" ItemID=\"5\" XGBZ=\"2\" Version=\"7\" Verify=\"1\"/>",
     "复核待复核的变更（需复核权限，不能复核自己的变更）", "verify a pending change (verify right; never one's own)"},
    {&wf::UndoMethod, "<Param Verify=\"1\"><Item FundID=\"1\" ItemID=\"5\" Version=\"7\"/></Param>",
     "撤回自己尚未复核的变更", "withdraw one's own pending changes"},
    {&wf::RejectMethod, "<Param FundID=\"1\" ItemID=\"5\" state=\"2\" Reason=\"退回原因\" Verify=\"1\" Version=\"7\"/>",
     "退回待复核的变更（需复核权限，原因1到200个字符）", "send a pending change back (verify right, reason of 1 to 200 characters)"},
    {&wf::HistoryMethod, "<Param FundID=\"1\" ItemID=\"5\"/> | <Param FundID=\"1,2\" From=\"2026-01-01\" To=\"2026-12-31\" User=\"1001\"/>",
     "一条设置的变更历史，或账套在期间内的变更历史", "the history of one setting, or of account sets in a period"},
    {&wf::RejectedListMethod, "（无参数）", "当前用户近30天被退回且未标记知道了的变更",
     "the user's changes sent back in the last 30 days and not yet dismissed"},
    {&wf::RejectedDismissMethod, "<Param ID=\"123\"/>", "把一条被退回记录标记为知道了", "dismiss one sent-back change"},
    {&wf::FundTypeMethod, "<Param FundID=\"1\"/>", "账套的基金类型", "the fund type of an account set"},
    {&wf::AgentListMethod, "（无参数）", "销售商列表", "the sales agents"},
    {&wf::GradedFundListMethod, "<Param FundID=\"1\"/>", "账套的分级基金列表", "the structured funds of an account set"},
    {&wf::BookListMethod, "<Param FundID=\"1,2\"/>", "账套列表（省略 FundID 时为全部）", "the account sets (all without FundID)"},
    {&wf::SysParamMethod, "<Param FundID=\"1\" Param=\"JCSZ_TAJZSZSFFH\"/>", "系统参数的值", "the value of a system parameter"},
    {&wf::UserListMethod, "（无参数）", "用户列表", "the users"},
    {&wf::UserBookListMethod, "（无参数）", "当前用户有权限的账套", "the account sets the user has rights on"},
    {&wf::FormRightsMethod, "<Param FuncCode=\"TAJZSZ\"/>", "当前用户对一个窗口功能的权限", "the user's rights on a window's function"},
    {&wf::DatabaseDateMethod, "（无参数）", "数据库的日期", "the database's date"},
    {&qz::audit::SecurityEventsMethod, "<Param From=\"2026-01-01\" To=\"2026-12-31\" User=\"1001\" Event=\"login_failed\" Result=\"failure\" MaxRows=\"100\"/>",
     "安全事件（需审计权限，条件均可省略）", "the security events (audit right; every condition may be left out)"},
    {&qz::audit::AdminLogMethod, "<Param From=\"2026-01-01\" To=\"2026-12-31\" Event=\"停用用户\" MaxRows=\"100\"/>", "管理日志（需审计权限）",
     "the administration log (audit right)"},
    {&qz::audit::HistoryMethod, "<Param FundID=\"1,2\" From=\"2026-01-01\" To=\"2026-12-31\" User=\"1001\" MaxRows=\"100\"/>",
     "有权限的账套的变更历史（需审计权限）", "the change history of the account sets the caller holds a right on (audit right)"},
    {&qz::audit::VerifyMethod, "（无参数）", "核对审计记录链（需审计权限）", "check the audit chain (audit right)"},
};

bool chineseLocale()
{
    // The default-constructed QLocale follows the system as long as no default is set. It decides
    // the language of the usage; the messages elsewhere in this program are Chinese in any case.
    return QLocale().language() == QLocale::Chinese;
}

// The usage with the system parameters that admin param accepts.
QByteArray usageText()
{
    const bool zh = chineseLocale();
    QString text = QString::fromUtf8(zh ? kUsageZh : kUsageEn);
    for (const MethodHelp &m : kMethods) {
        QString param = QString::fromUtf8(m.param);
        if (!zh)
            param.replace(QStringLiteral("（无参数）"), QStringLiteral("(no parameter)"));
        // The width of -22 pads a name on its right to 22 characters, so that the parameters line
        // up; a longer name pushes its own line out. The other three texts go in through one arg()
        // call, so a percent sign and digit inside one of them is not taken for a place to fill.
        text += QStringLiteral("  %1 %2\n  %3 %4\n").arg(*m.name, -22).arg(param, QString(24, QLatin1Char(' ')),
                                                              QString::fromUtf8(zh ? m.zh : m.en));
    }
    text += zh ? QStringLiteral("系统参数（admin param）：\n") : QStringLiteral("System parameters (admin param):\n");
    for (const qz::SystemParameter &p : qz::systemParameters())
        text += QStringLiteral("  %1 %2\n").arg(p.name, -22).arg(p.rule);
    return text.toUtf8();
}

// Prints to stderr and hands back the status, so that a caller can end with return usage(...).
// With an empty problem the help stands alone, as for qzbm run without arguments.
int usage(const QString &problem)
{
    if (!problem.isEmpty())
        err(QStringLiteral("qzbm: %1").arg(problem));
    std::fputs(usageText().constData(), stderr);
    return ExitUsage;
}

QString defaultDatabase()
{
    // QZ_DB set to nothing counts as not set and leads to the default file, whereas main() refuses
    // an empty --db.
    const QString env = qEnvironmentVariable("QZ_DB");
    if (!env.isEmpty())
        return env;
    // The folder is built from the application name that main() sets, with the organization name
    // left empty: on Linux this gives ~/.local/share/qzTAJZSZ. Changing either name would move the
    // default database.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share/qzTAJZSZ");
    return dir + QStringLiteral("/qz.db");
}

// Reads one line from the terminal without echo; false when there is no terminal.
bool readHidden(const QString &prompt, QString *value)
{
#ifdef Q_OS_WIN
    // Opens the console itself instead of reading standard input, which may be carrying PARAM.
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    GetConsoleMode(in, &mode);
    SetConsoleMode(in, mode & ~ENABLE_ECHO_INPUT);
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::wstring line;
    wchar_t ch;
    DWORD n = 0;
    while (ReadConsoleW(in, &ch, 1, &n, nullptr) && n == 1 && ch != L'\r' && ch != L'\n')
        line.push_back(ch);
    // The saved mode is put back as it was, rather than echo simply switched on.
    SetConsoleMode(in, mode);
    CloseHandle(in);
    std::fputc('\n', stderr);
    *value = QString::fromStdWString(line);
    return true;
#else
    // The controlling terminal, not standard input, so that PARAM can be piped in while the
    // password is typed. O_NOCTTY keeps the open from giving this process a controlling terminal
    // it did not have.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd < 0)
        return false;
    termios old {};
    const bool isTerm = tcgetattr(fd, &old) == 0;
    if (isTerm) {
        termios silent = old;
        silent.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also throws away input typed before the echo went off, so early keystrokes do
        // not become part of the password.
        tcsetattr(fd, TCSAFLUSH, &silent);
    }
    const QByteArray p = prompt.toUtf8();
    [[maybe_unused]] ssize_t w = ::write(fd, p.constData(), size_t(p.size()));
    std::string line;
    char ch;
    // Reads byte by byte, so nothing beyond the line's end is consumed. The bytes are decoded
    // together afterwards, which keeps characters of several bytes whole. An end of input closes
    // the line as well and may leave it empty.
    while (::read(fd, &ch, 1) == 1 && ch != '\n' && ch != '\r')
        line.push_back(ch);
    // Restores all the settings saved above, so a terminal whose echo was already off stays that
    // way.
    if (isTerm)
        tcsetattr(fd, TCSAFLUSH, &old);
    w = ::write(fd, "\n", 1);
    ::close(fd);
    *value = QString::fromStdString(line);
    // If the echo could not be controlled, the line does not count, although *value has been
    // filled.
    return isTerm;
#endif
}

// The password of a log-in: QZ_PASSWORD, else asked on the terminal.
bool loginPassword(QString *password)
{
    // The test is whether the variable is set, not whether it holds anything: an empty QZ_PASSWORD
    // is used as an empty password, and a script is not left waiting at a prompt.
    if (qEnvironmentVariableIsSet("QZ_PASSWORD")) {
        *password = qEnvironmentVariable("QZ_PASSWORD");
        return true;
    }
    return readHidden(QStringLiteral("密码: "), password);
}

// A new password: QZ_PASSWORD, else asked twice on the terminal.
bool newPassword(QString *password, QString *problem)
{
    // Used for passwords that an administrator sets. A value from the environment is taken without
    // the repetition, which guards against slips in typing that cannot be seen.
    if (qEnvironmentVariableIsSet("QZ_PASSWORD")) {
        *password = qEnvironmentVariable("QZ_PASSWORD");
        return true;
    }
    QString again;
    // The first prompt failing is enough to stop: the second is not shown when there is no
    // terminal.
    if (!readHidden(QStringLiteral("新密码: "), password) || !readHidden(QStringLiteral("再次输入新密码: "), &again)) {
        *problem = QStringLiteral("无法从终端读取密码，请设置环境变量 QZ_PASSWORD");
        return false;
    }
    if (*password != again) {
        *problem = QStringLiteral("两次输入的密码不一致");
        return false;
    }
    return true;
}

// Blanks around the number are allowed, anything else is not: " 12 " gives 12, while "12a", an
// empty text and 3000000000 (beyond an int) give false. *value is then 0, so a caller must look at
// the result and not at the number.
bool toInt(const QString &text, int *value)
{
    bool ok = false;
    *value = text.trimmed().toInt(&ok);
    return ok;
}

// Tabs, line breaks and backslashes inside a value would break the line format.
QString cell(const QVariant &v)
{
    QString s = VarToStr(v);
    // Backslashes have to go first; later, this step would double the ones the other replacements
    // put in. A tab thus becomes a backslash and t, while a backslash and t in the data becomes
    // two backslashes and t, so a reader can tell them apart.
    s.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    s.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    s.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    s.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return s;
}

// The answer's bytes as they are, and a line's end.
void outBytes(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

// xml: the answer as text (from an application server) or, when it is null, as UTF-8 bytes.
int printRows(const QString &xml, const QByteArray &utf8 = QByteArray())
{
    QString problem;
    // Null, not empty, is what selects the bytes: an empty but non-null text would still be parsed
    // as text.
    const RecordsetPtr rs = xml.isNull() ? ReadRowsetXml(utf8, &problem) : ReadRowsetXml(xml, &problem);
    if (!rs) {
        // The raw answer still goes to stdout after the message, so that a result the parser does
        // not accept is not lost to the caller. The status tells a script that these are not the
        // usual lines.
        err(QStringLiteral("qzbm: 无法读取结果集：%1").arg(problem));
        if (xml.isNull())
            outBytes(utf8);
        else
            out(xml);
        return ExitRefused;
    }
    // The field names come first even when there are no rows, so an empty result prints one line
    // and exits with 0.
    out(rs->fieldNames().join(QLatin1Char('\t')));
    for (int r = 0; r < rs->recordCount(); ++r) {
        QStringList cells;
        for (int f = 0; f < rs->fieldCount(); ++f)
            cells << cell(rs->valueAt(r, f));
        out(cells.join(QLatin1Char('\t')));
    }
    return ExitOk;
}

// Tells the reason itself, which is why its callers just return ExitUsage without a message.
bool openServer(qz::BusinessServer &server)
{
    QString error;
    if (!server.open(&error)) {
        err(QStringLiteral("qzbm: %1").arg(error));
        return false;
    }
    return true;
}

// Where the business methods run: a database opened here, or an application server.
struct Target {
    // main() fills this even when a server is named; runMethod() then looks at server first and
    // leaves the database alone.
    QString database;
    QString server; // https://host:port; empty: the database
    QString caFile;
};

// A value from the environment, else asked on the terminal (twice for a new password).
bool fromEnvOrTerminal(const char *variable, const QString &prompt, bool twice, QString *value)
{
    // As in loginPassword(), a variable that is set but empty counts as an answer, and no
    // repetition is asked of the environment.
    if (qEnvironmentVariableIsSet(variable)) {
        *value = qEnvironmentVariable(variable);
        return true;
    }
    QString again;
    if (!readHidden(prompt, value) || (twice && !readHidden(QStringLiteral("再次输入: "), &again)))
        return false;
    // Two entries that differ give the same false as a missing terminal, so a caller's message has
    // to fit both cases.
    return !twice || *value == again;
}

int exitOf(const LoginReply &reply)
{
    // A step still open has a status of its own. For the rest rc decides: LoginLocked gives 7,
    // another refusal such as a wrong password gives 2.
    switch (reply.step) {
    case LoginReply::NeedNewPassword: return ExitNeedNewPassword;
    case LoginReply::NeedCode: return ExitNeedCode;
    case LoginReply::NeedEnrolment: return ExitNeedEnrolment;
    default: return reply.rc == LoginLocked ? ExitLocked : ExitUsage;
    }
}

// The steps of a log-in: the code and a new password from the environment or the terminal,
// as the server asks for them. Returns ExitOk or the status to exit with (told on stderr).
int logInSteps(const std::function<LoginReply(const LoginRequest &)> &step, int user, const QString &password)
{
    LoginRequest request;
    request.userId = user;
    request.password = password;
    // Both are sent with the first request if the environment has them, so an unattended log-in
    // need not be asked for them first.
    request.code = qEnvironmentVariable("QZ_TOTP_CODE");
    request.newPassword = qEnvironmentVariable("QZ_NEW_PASSWORD");
    // Each answer asks for at most one more thing: the code, then a new password.
    for (int round = 0; round < 4; ++round) {
        // An example with both steps: the password alone gets NeedCode, the code is asked for; the
        // second request gets NeedNewPassword, that is asked for; the third gets Done. The request
        // keeps what was entered before, so each round sends all of it again.
        const LoginReply reply = step(request);
        if (reply.step == LoginReply::Done)
            return ExitOk;
        bool asked = false;
        // Asked for only while the request has no code. If the server still wants one after a code
        // was sent, asked stays false and the log-in ends below with status 5 instead of a second
        // prompt.
        if (reply.step == LoginReply::NeedCode && request.code.isEmpty())
            asked = fromEnvOrTerminal("QZ_TOTP_CODE", QStringLiteral("动态口令: "), false, &request.code);
        else if (reply.step == LoginReply::NeedNewPassword && request.newPassword.isEmpty()) {
            // The server's text is shown before the prompt, since it tells the user why a new
            // password is wanted.
            err(QStringLiteral("qzbm: %1").arg(reply.error));
            asked = fromEnvOrTerminal("QZ_NEW_PASSWORD", QStringLiteral("新密码: "), true, &request.newPassword);
            if (!asked) {
                err(QStringLiteral("qzbm: 请用环境变量 QZ_NEW_PASSWORD 给出新密码"));
                return ExitNeedNewPassword;
            }
            continue;
        }
        if (!asked) {
            // The hint names the way out for the two steps that the error text alone may not
            // explain; other refusals go without one.
            const QString hint = reply.step == LoginReply::NeedEnrolment
                ? QStringLiteral("（请先在客户端登录，登记动态口令）")
                : reply.step == LoginReply::NeedCode ? QStringLiteral("（请用环境变量 QZ_TOTP_CODE 给出动态口令）")
                                                     : QString();
            err(QStringLiteral("qzbm: 登录失败：%1%2").arg(reply.error, hint));
            return exitOf(reply);
        }
    }
    // Reached when four rounds brought no end, for instance with QZ_TOTP_CODE set to nothing: the
    // empty value counts as given, the request stays as it was and the server asks the same again.
    err(QStringLiteral("qzbm: 登录失败"));
    return ExitUsage;
}

// passwd: the user's own change, after the log-in.
int changeOwnPassword(const std::function<int(const QString &, const QString &, QString *)> &change,
                      const QString &oldPassword)
{
    // Shared by the local and the remote way; the callback hides which one is used. The old
    // password is passed along with the new one even though a log-in or a resumed session came
    // before.
    QString newPw;
    if (!fromEnvOrTerminal("QZ_NEW_PASSWORD", QStringLiteral("新密码: "), true, &newPw)) {
        err(QStringLiteral("qzbm: 无法读取新密码（两次输入须一致），请设置环境变量 QZ_NEW_PASSWORD"));
        return ExitUsage;
    }
    QString error;
    // Below zero means failure, the convention of the business calls. The remote callback turns
    // its bool into 0 or -1 to fit.
    if (change(oldPassword, newPw, &error) < 0) {
        err(QStringLiteral("qzbm: %1").arg(error));
        return ExitRefused;
    }
    out(QStringLiteral("密码已修改"));
    return ExitOk;
}

// The answer of a call as qzbm prints it: "rc N", then the error or the rows.
int printAnswer(int rc, const QString &error, const QString &result, const QByteArray &utf8, bool xml)
{
    // The rc line comes before anything else, with --xml too, so a script can read the first line
    // and then decide what to do with the rest.
    out(QStringLiteral("rc %1").arg(rc));
    if (rc < 0) {
        QString text = error;
        // Line breaks become blanks so that the error stays on the one line a script expects after
        // rc.
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        out(QStringLiteral("error %1").arg(text));
        return ExitRefused;
    }
    // A null result means that the answer is in utf8, the form in which both runMethod() and
    // runRemoteMethod() hand it over. An answer without content prints nothing after the rc line.
    if (result.isNull()) {
        if (utf8.isEmpty())
            return ExitOk;
        if (xml) {
            outBytes(utf8);
            return ExitOk;
        }
        return printRows(QString(), utf8);
    }
    if (result.isEmpty())
        return ExitOk;
    if (xml) {
        out(result);
        return ExitOk;
    }
    return printRows(result);
}

// A session the server no longer takes (expired, logged out, ended by a new password or an
// administrator): its file goes, and the user is told to log in again.
int sessionGone(const qzbm::SessionStore &store, const QString &server, int user, const QString &why)
{
    // The file goes before the message, so the next run finds no session and asks for the password
    // instead of failing the same way again.
    store.remove(server, user);
    err(QStringLiteral("qzbm: 保存的会话已失效（%1），会话文件已删除；请重新运行命令登录（用户%2，应用服务器 %3）")
            .arg(why)
            .arg(user)
            .arg(server));
    return ExitSessionEnded;
}

// A business method (or passwd) through an application server. The session is kept in a file
// between calls and used while the server takes it: a script logs in once, not on every call.
int runRemoteMethod(const Target &target, int user, const QString &method, const QString &param, bool passwd, bool xml)
{
    // The way through: check the address, open the store, then resume the kept session or log in
    // and keep the new one. The call runs through the gateway, and its outcome decides whether the
    // file is rewritten or removed. Paths that end early do so before the gateway is open, or
    // close it first.
    QString error;
    // Never used for a call: it checks the address and gives the form under which the session is
    // filed, so that runLogout(), which asks in the same way, finds the same file.
    const RemoteTransport probe(target.server, target.caFile);
    if (!probe.isValid(&error)) {
        err(QStringLiteral("qzbm: %1").arg(error));
        return ExitUsage;
    }
    const QString address = probe.address();
    const QString caFile = target.caFile.isEmpty() ? qEnvironmentVariable("QZ_CA_FILE") : target.caFile;
    qzbm::SessionStore store;
    if (!store.open(&error)) {
        err(QStringLiteral("qzbm: %1").arg(error));
        return ExitUsage;
    }
    qzbm::SavedSession saved;
    const qzbm::SessionStore::Load found = store.load(address, user, &saved, &error);
    // A refused file ends the run instead of leading to a new log-in, which would replace the file
    // before the user has seen the reason and acted on it.
    if (found == qzbm::SessionStore::Load::Refused) {
        err(QStringLiteral("qzbm: %1").arg(error));
        return ExitUsage;
    }
    // Looks at the transport without owning it: ownership moves to the gateway. It has to be read
    // before CloseGateway(), and it is set on both branches below before anything uses it.
    RemoteTransport *remote = nullptr;
    QString password; // read only for a log-in, or as the old one of passwd
    if (found == qzbm::SessionStore::Load::Found) {
        // Judged by this machine's clock, before the server is called. The run still ends with
        // status 3 rather than going on to a password prompt, so a script sees one outcome for a
        // dead session, however it was found.
        if (qzbm::SessionStore::expired(saved.session))
            return sessionGone(store, address, user, QStringLiteral("会话已过期"));
        auto transport = std::make_unique<RemoteTransport>(target.server, caFile);
        remote = transport.get();
        transport->resumeSession(saved.session);
        ResumeGatewayWith(std::move(transport), user, saved.session.userName);
    } else {
        if (!loginPassword(&password)) {
            err(QStringLiteral("qzbm: 无法从终端读取密码，请设置环境变量 QZ_PASSWORD"));
            return ExitUsage;
        }
        // The gateway of the shells, on the application server: the same log-in and calls.
        const int status = logInSteps(
            [&](const LoginRequest &r) {
                auto transport = std::make_unique<RemoteTransport>(target.server, caFile);
                remote = transport.get(); // the gateway's once the log-in is done
                return OpenGatewayWith(std::move(transport), r);
            },
            user, password);
        if (status != ExitOk)
            return status;
    }
    // Writes the session as the transport holds it now. A failure to save is a warning and leaves
    // the status alone: the call itself can still succeed, and what is lost is the log-in for the
    // next run.
    const auto keep = [&] {
        saved.server = address;
        // Made absolute, because a later call or logout may run in another folder, where a
        // relative name would point elsewhere.
        saved.caFile = caFile.isEmpty() ? QString() : QFileInfo(caFile).absoluteFilePath();
        saved.session = remote->session();
        QString problem;
        // Without a token nothing is written; loadName() would drop such a file anyway.
        if (!saved.session.token.isEmpty() && !store.save(saved, &problem))
            err(QStringLiteral("qzbm: 警告：%1，下次调用须重新登录").arg(problem));
    };
    // Saved before the call, so that an interrupted or failed call does not cost the log-in just
    // made.
    if (found != qzbm::SessionStore::Load::Found)
        keep();
    int status = ExitOk;
    QByteArray utf8; // the answer as it came: a long list is held once
    int rc = 0;
    if (passwd) {
        // A resumed session has read no password so far, but the change needs the old one. After a
        // fresh log-in the password entered there is used again without a second prompt.
        if (password.isEmpty() && !loginPassword(&password)) {
            CloseGateway();
            err(QStringLiteral("qzbm: 无法从终端读取原密码，请设置环境变量 QZ_PASSWORD"));
            return ExitUsage;
        }
        status = changeOwnPassword(
            [&](const QString &o, const QString &n, QString *e) {
                const bool changed = ChangeGatewayPassword(o, n, e);
                // changeOwnPassword() keeps its error text to itself, so it is copied out here for
                // sessionGone(), which names the reason when the server refused the session.
                error = *e;
                return changed ? 0 : -1;
            },
            password);
    } else {
        rc = BussinessMethodUtf8(method, param, utf8, error);
    }
    // Asked before CloseGateway(), while the transport still exists.
    const bool refused = remote->sessionRefused();
    if (!refused)
        keep(); // a token renewed by the call replaces the kept one
    CloseGateway();
    // Comes before the answer is printed: a refused session gives status 3 and no rc line, so it
    // is not mistaken for a method that failed.
    if (refused)
        return sessionGone(store, address, user, error);
    return passwd ? status : printAnswer(rc, error, QString(), utf8, xml);
}

int runMethod(const Target &target, int user, const QStringList &args, bool xml)
{
    // args is the method name and at most one parameter. Counting comes first, so a mistyped
    // command does not ask for a password.
    if (args.isEmpty())
        return usage(QStringLiteral("缺少业务方法名"));
    if (args.size() > 2)
        return usage(QStringLiteral("参数过多"));
    QString param = args.size() > 1 ? args[1] : QString();
    // Standard input is read to its end before the log-in. The password prompt uses the terminal
    // itself, so the two do not get in each other's way.
    if (param == QLatin1String("-")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return usage(QStringLiteral("无法读取标准输入"));
        param = QString::fromUtf8(in.readAll());
    }
    // The word counts as the password change when it stands alone; followed by a parameter it is
    // passed on as a method name like any other.
    const bool passwd = args[0] == QLatin1String("passwd") && args.size() == 1;
    if (!target.server.isEmpty())
        return runRemoteMethod(target, user, args[0], param, passwd, xml);
    QString password;
    if (!loginPassword(&password)) {
        err(QStringLiteral("qzbm: 无法从终端读取密码，请设置环境变量 QZ_PASSWORD"));
        return ExitUsage;
    }
    QString error;
    // A database opened here answers in UTF-8, written out as it came: a long list is held once.
    QByteArray utf8;
    qz::BusinessServer server(target.database);
    if (!openServer(server))
        return ExitUsage;
    qz::LoginResult login;
    // The same steps as for a server, but the callback asks the database opened here. login
    // outlives the callback, because the password change below needs the session of the last,
    // successful round.
    const int status = logInSteps(
        [&](const LoginRequest &r) {
            login = server.login(r);
            // Runs for each round, so a log-in that is asked for a code is reported more than
            // once. Whether the record could be written is ignored and does not change the outcome
            // of the log-in.
            if (!login.unavailable) {
                QString ignored;
                server.recordLoginEvent(r.userId, login, QStringLiteral("local"), QSysInfo::machineHostName(),
                                        qEnvironmentVariable("USER"), &ignored);
            }
            return login.reply;
        },
        user, password);
    if (status != ExitOk)
        return status;
    if (passwd) {
        // Names the session this log-in made, so that the change is asked for as that session and
        // not just for a user number.
        const qz::SessionRef session{login.authTime, login.session};
        return changeOwnPassword(
            [&](const QString &o, const QString &n, QString *e) { return server.changePassword(user, session, o, n, e); },
            password);
    }
    const int rc = server.callUtf8(user, args[0], param, &utf8, &error);
    return printAnswer(rc, error, QString(), utf8, xml);
}

// logout [--server URL] [--ca FILE] [--user ID]: ends the kept sessions at their servers (of
// one server, of one user) and removes their files. A session the server could not be told of
// keeps its file, for a later logout.
int runLogout(QString serverUrl, QString caFile, int user, const QStringList &args)
{
    // Options may stand before or after the word logout. main() has read those in front and passes
    // them in as starting values, so one given here replaces them.
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // The check for a missing value covers all three options at once; the args[++i] below rely
        // on it.
        const bool takes = a == QLatin1String("--server") || a == QLatin1String("--ca") || a == QLatin1String("--user");
        if (takes && i + 1 >= args.size())
            return usage(QStringLiteral("%1 缺少值").arg(a));
        if (a == QLatin1String("--server"))
            serverUrl = args[++i];
        else if (a.startsWith(QLatin1String("--server=")))
            serverUrl = a.mid(9);
        else if (a == QLatin1String("--ca"))
            caFile = args[++i];
        else if (a.startsWith(QLatin1String("--ca=")))
            caFile = a.mid(5);
        else if (a == QLatin1String("--user")) {
            if (!toInt(args[++i], &user) || user <= 0)
                return usage(QStringLiteral("--user 需要一个整数用户编号"));
        } else
            return usage(QStringLiteral("logout 不认识的参数：%1").arg(a));
    }
    QString error, address;
    // With no server given, address stays empty, which list() takes as all servers, just as user 0
    // stands for all users. A server given is brought to the form under which the files were
    // named.
    if (!serverUrl.trimmed().isEmpty()) {
        const RemoteTransport probe(serverUrl.trimmed(), caFile);
        if (!probe.isValid(&error)) {
            err(QStringLiteral("qzbm: %1").arg(error));
            return ExitUsage;
        }
        address = probe.address();
    }
    qzbm::SessionStore store;
    if (!store.open(&error)) {
        err(QStringLiteral("qzbm: %1").arg(error));
        return ExitUsage;
    }
    const QList<qzbm::SessionStore::Entry> entries = store.list(address, user);
    // Nothing to end is a success, so a script can run logout without knowing whether a session
    // was kept.
    if (entries.isEmpty()) {
        out(QStringLiteral("没有保存的会话"));
        return ExitOk;
    }
    int status = ExitOk;
    for (const qzbm::SessionStore::Entry &e : entries) {
        if (!e.refusal.isEmpty()) {
            err(QStringLiteral("qzbm: %1").arg(e.refusal));
            // Set without a condition, while the failure further down sets its status over ExitOk
            // alone. With both kinds in one run the result is 2, whichever came first. The loop
            // goes on in either case, so one bad file does not keep the other sessions alive.
            status = ExitUsage;
            continue;
        }
        const qzbm::SavedSession &s = e.saved;
        // A certificate file named for this run wins; otherwise the one saved at the log-in is
        // used, so that logout works without repeating --ca.
        RemoteTransport transport(s.server, caFile.isEmpty() ? s.caFile : caFile);
        transport.resumeSession(s.session);
        QString problem;
        // The file goes after the server has agreed. The other order could leave a live session at
        // the server with no token here to end it.
        if (transport.logout(&problem) >= 0) {
            store.remove(s.server, s.session.userId);
            out(QStringLiteral("已注销：用户%1，应用服务器 %2").arg(s.session.userId).arg(s.server));
        } else if (transport.sessionRefused()) {
            // The server no longer takes this session, so there is nothing left to end: the file
            // goes too, and the status stays as it was.
            store.remove(s.server, s.session.userId);
            out(QStringLiteral("会话已失效（%1），会话文件已删除：用户%2，应用服务器 %3")
                    .arg(problem)
                    .arg(s.session.userId)
                    .arg(s.server));
        } else {
            err(QStringLiteral("qzbm: 无法结束用户%1在应用服务器 %2 上的会话：%3；会话文件已保留，可稍后再运行 qzbm logout")
                    .arg(s.session.userId)
                    .arg(s.server, problem));
            if (status == ExitOk)
                status = ExitRefused;
        }
    }
    return status;
}

int runInit(const QString &db, const QStringList &args)
{
    bool demo = false;
    QString owner;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--demo")) {
            demo = true;
        } else if (a == QLatin1String("--owner") || a.startsWith(QLatin1String("--owner="))) {
            // Both spellings are taken: with a blank the address is the next argument, with an
            // equals sign it is what follows the eight characters of --owner=. An address left
            // empty is refused below, since runInit() would otherwise take it as no owner at all
            // and set the database up under the application's role.
            if (a == QLatin1String("--owner") && i + 1 >= args.size())
                return usage(QStringLiteral("--owner 缺少所有者角色的数据库地址"));
            owner = a == QLatin1String("--owner") ? args[++i] : a.mid(8);
            if (owner.isEmpty())
                return usage(QStringLiteral("--owner 缺少所有者角色的数据库地址"));
        } else {
            return usage(QStringLiteral("init 不认识的参数：%1").arg(a));
        }
    }
    qz::BusinessServer server(db);
    QString error;
    // Without an owner the structure is made through the database address itself; with one,
    // through the owner's address, while db remains that of the application's role.
    const bool ready = owner.isEmpty() ? server.initialize(demo, &error) : server.initializeAsOwner(owner, demo, &error);
    if (!ready) {
        err(QStringLiteral("qzbm: %1").arg(error));
        return ExitUsage;
    }
    out(QStringLiteral("数据库已就绪：%1（结构版本%2）").arg(server.displayName()).arg(qz::BusinessServer::schemaVersion()));
    if (!server.upgradeNote().isEmpty())
        out(server.upgradeNote());
    // Warnings about the files go to stderr and leave the status at 0: the database is ready all
    // the same.
    for (const QString &warning : server.fileWarnings())
        err(QStringLiteral("qzbm: 警告：%1").arg(warning));
    if (!owner.isEmpty())
        out(QStringLiteral("结构属于所有者角色；应用角色只有业务所需的权限（历史表只可读取和追加）"));
    if (demo) {
        const QString password = qz::BusinessServer::demoPassword();
        out(QStringLiteral("演示用户（每个演示账套的权限：1维护，2删除，4复核，8审计）："));
        // Users with an administration role are shown with the role's name, the others with their
        // mask of rights.
        for (const auto &u : qz::BusinessServer::demoUsers())
            out(u.role != qz::admin::NoRole
                    ? QStringLiteral("  %1\t%2\t%3\t密码 %4").arg(u.id).arg(u.name, qz::admin::roleName(u.role), password)
                    : QStringLiteral("  %1\t%2\t权限%3\t密码 %4").arg(u.id).arg(u.name).arg(u.mask).arg(password));
    }
    return ExitOk;
}

// The operating-system user running this, for the administration log.
QString osUserName()
{
#ifndef Q_OS_WIN
    // The account of the effective user number comes first, because USER is an ordinary variable
    // that a caller can set to anything. The variable is the fallback for a number without an
    // account entry, and the result is not empty in any case.
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    const QString user = qEnvironmentVariable("USER");
#else
    const QString user = qEnvironmentVariable("USERNAME");
#endif
    return user.isEmpty() ? QStringLiteral("unknown") : user;
}

// admin log [--from DATE] [--to DATE]: one line per row, tab-separated, oldest first.
int runAdminLog(const QString &db, const QStringList &a)
{
    // A date that is not given stays an invalid QDate and is handed to adminLog() like that. The
    // loop starts at 1 because a[0] is the word log.
    QDate from, to;
    for (int i = 1; i < a.size(); ++i) {
        const QString &opt = a[i];
        if ((opt != QLatin1String("--from") && opt != QLatin1String("--to")) || i + 1 >= a.size())
            return usage(QStringLiteral("admin log 不认识的参数：%1").arg(opt));
        // The format is strict and the day must exist: 2026-02-30 is turned down like a misspelt
        // date.
        const QDate d = QDate::fromString(a[++i], QStringLiteral("yyyy-MM-dd"));
        if (!d.isValid())
            return usage(QStringLiteral("%1 需要日期 yyyy-MM-dd：%2").arg(opt, a[i]));
        (opt == QLatin1String("--from") ? from : to) = d;
    }
    qz::BusinessServer server(db);
    if (!openServer(server))
        return ExitUsage;
    QVector<qz::AdminLogEntry> rows;
    QString error;
    if (!server.adminLog(from, to, &rows, &error)) {
        err(QStringLiteral("qzbm: %1").arg(error));
        return ExitUsage;
    }
    out(QStringLiteral("编号\t时间\t操作系统用户\t主机\t操作\t对象\t修改前\t修改后"));
    // Texts go through cell(), so that a tab or line break in an entry cannot pass for another
    // column or row.
    for (const qz::AdminLogEntry &r : rows)
        out(QStringList{QString::number(r.id), cell(r.time), cell(r.osUser), cell(r.host), cell(r.action),
                        cell(r.target), cell(r.before), cell(r.after)}
                .join(QLatin1Char('\t')));
    return ExitOk;
}

// admin user list / admin grants [USER]: what the administrator set up, read back.
int runAdminList(const QString &db, const QStringList &a)
{
    // 0 stands for every user; that is why a number typed after grants has to be above 0.
    int user = 0;
    const bool users = a.value(0) == QLatin1String("user");
    // user list takes exactly its two words, grants one word and at most a user number.
    if (users ? a.size() != 2 : a.size() > 2)
        return usage(QStringLiteral("admin 命令不正确：%1").arg(a.join(QLatin1Char(' '))));
    if (!users && a.size() == 2 && (!toInt(a[1], &user) || user <= 0))
        return usage(QStringLiteral("用户编号必须是正整数：%1").arg(a[1]));
    qz::BusinessServer server(db);
    if (!openServer(server))
        return ExitUsage;
    QString error;
    if (users) {
        QVector<qz::UserEntry> rows;
        if (!server.listUsers(&rows, &error)) {
            err(QStringLiteral("qzbm: %1").arg(error));
            return ExitUsage;
        }
        out(QStringLiteral("编号\t名称\t状态"));
        for (const qz::UserEntry &u : rows)
            out(QStringList{QString::number(u.id), cell(u.name), u.disabled ? QStringLiteral("停用") : QStringLiteral("启用")}
                    .join(QLatin1Char('\t')));
        return ExitOk;
    }
    QVector<qz::GrantEntry> rows;
    if (!server.listGrants(user, &rows, &error)) {
        err(QStringLiteral("qzbm: %1").arg(error));
        return ExitUsage;
    }
    // The mask and what its bits mean, as admin grant and grant-form take them.
    const auto bits = [](int mask, bool book) {
        // Takes the mask apart bit by bit: 5 on an account set is 1 + 4 and gives 维护,复核. Bit 1 has
        // another word for a window's function, where it gives 使用. A mask with none of the four
        // bits gives 无.
        QStringList words;
        if (mask & 1)
            words << (book ? QStringLiteral("维护") : QStringLiteral("使用"));
        if (mask & 2)
            words << QStringLiteral("删除");
        if (mask & 4)
            words << QStringLiteral("复核");
        if (mask & 8)
            words << QStringLiteral("审计");
        return words.isEmpty() ? QStringLiteral("无") : words.join(QLatin1Char(','));
    };
    out(QStringLiteral("用户\t用户名称\t对象\t名称\t权限掩码\t权限"));
    for (const qz::GrantEntry &g : rows) {
        // An entry without a function belongs to an account set. The name column stays empty for
        // functions, but its tab is still printed, so the columns keep their places.
        const bool book = g.func.isEmpty();
        out(QStringList{QString::number(g.user), cell(g.userName),
                        book ? QStringLiteral("账套%1").arg(g.book) : QStringLiteral("功能%1").arg(cell(g.func)),
                        book ? cell(g.bookName) : QString(), QString::number(g.mask), bits(g.mask, book)}
                .join(QLatin1Char('\t')));
    }
    return ExitOk;
}

int runAdmin(const QString &db, const QStringList &a)
{
    // The commands that just read back go their own way, because they take options or print tables
    // and need no administrator's name. What remains changes something: the chain below turns the
    // words into one action, and the code at the end opens the database and runs it.
    if (a.value(0) == QLatin1String("log"))
        return runAdminLog(db, a);
    if ((a.value(0) == QLatin1String("user") && a.value(1) == QLatin1String("list")) || a.value(0) == QLatin1String("grants"))
        return runAdminList(db, a);
    // Counts all words, those of the command included: user add ID NAME is 4. A command with too
    // few or too many words therefore matches no branch and ends in the usage.
    auto want = [&](int n) { return a.size() == n; };
    int i1 = 0, i2 = 0, i3 = 0;
    QString password, problem;
    // Holds the chosen change until the database is open. Numbers and passwords are settled first,
    // so bad input ends the run before the database is touched. The actions refer to the variables
    // above, which is why those are declared outside the branches.
    std::function<bool(qz::BusinessServer &, QString *)> action;
    const QString cmd = a.value(0);
    const QString sub = a.value(1);
    if (cmd == QLatin1String("user") && sub == QLatin1String("add") && want(4)) {
        if (!toInt(a[2], &i1))
            return usage(QStringLiteral("用户编号必须是整数：%1").arg(a[2]));
        if (!newPassword(&password, &problem)) {
            err(QStringLiteral("qzbm: %1").arg(problem));
            return ExitUsage;
        }
        action = [&](qz::BusinessServer &s, QString *e) { return s.addUser(i1, a[3], password, e); };
    } else if (cmd == QLatin1String("user") && (sub == QLatin1String("disable") || sub == QLatin1String("enable"))
               && want(3)) {
        if (!toInt(a[2], &i1))
            return usage(QStringLiteral("用户编号必须是整数：%1").arg(a[2]));
        const bool disable = sub == QLatin1String("disable");
        // disable is captured by value because it belongs to this branch and is gone when the
        // action runs; a reference to it would dangle. The outer variables live on and may be
        // captured by reference.
        action = [&, disable](qz::BusinessServer &s, QString *e) {
            return disable ? s.disableUser(i1, e) : s.enableUser(i1, e);
        };
    } else if (cmd == QLatin1String("user") && (sub == QLatin1String("unlock") || sub == QLatin1String("totp-reset"))
               && want(3)) {
        if (!toInt(a[2], &i1))
            return usage(QStringLiteral("用户编号必须是整数：%1").arg(a[2]));
        const bool unlock = sub == QLatin1String("unlock");
        // The same rule as above: the local unlock is copied into the action, i1 is referred to.
        action = [&, unlock](qz::BusinessServer &s, QString *e) {
            return unlock ? s.unlockUser(i1, e) : s.resetSecondFactor(i1, e);
        };
    } else if (cmd == QLatin1String("passwd") && want(2)) {
        if (!toInt(a[1], &i1))
            return usage(QStringLiteral("用户编号必须是整数：%1").arg(a[1]));
        if (!newPassword(&password, &problem)) {
            err(QStringLiteral("qzbm: %1").arg(problem));
            return ExitUsage;
        }
        action = [&](qz::BusinessServer &s, QString *e) { return s.setPassword(i1, password, e); };
    } else if (cmd == QLatin1String("role") && want(3)) {
        if (!toInt(a[1], &i1))
            return usage(QStringLiteral("用户编号必须是整数：%1").arg(a[1]));
        // An empty optional means an unknown word, which is not the same as the role none. The
        // message repeats at most 20 characters of it.
        const std::optional<int> role = qz::admin::roleFromText(a[2]);
        if (!role)
            return usage(qz::admin::text::UnknownRole.arg(a[2].left(20)));
        // Kept in the outer i2, because role itself ends with this branch.
        i2 = *role;
        action = [&](qz::BusinessServer &s, QString *e) { return s.setRole(i1, i2, e); };
    } else if (cmd == QLatin1String("grant") && want(4)) {
        // All three are checked as numbers here and nothing more; whether the user, the account
        // set and the mask make sense is left to grantBook(), whose error is printed at the end.
        if (!toInt(a[1], &i1) || !toInt(a[2], &i2) || !toInt(a[3], &i3))
            return usage(QStringLiteral("grant 的用户、账套和权限掩码必须是整数"));
        action = [&](qz::BusinessServer &s, QString *e) { return s.grantBook(i1, i2, i3, e); };
    } else if (cmd == QLatin1String("grant-form") && want(3)) {
        if (!toInt(a[1], &i1) || !toInt(a[2], &i2))
            return usage(QStringLiteral("grant-form 的用户和权限掩码必须是整数"));
        action = [&](qz::BusinessServer &s, QString *e) { return s.grantForm(i1, i2, e); };
    } else if (cmd == QLatin1String("book") && sub == QLatin1String("add") && want(5)) {
        if (!toInt(a[2], &i1) || !toInt(a[4], &i2))
            return usage(QStringLiteral("book add 的账套编号和类型必须是整数"));
        action = [&](qz::BusinessServer &s, QString *e) { return s.addBook(i1, a[3], i2, e); };
    } else if (cmd == QLatin1String("fund") && sub == QLatin1String("add") && want(5)) {
        if (!toInt(a[2], &i1))
            return usage(QStringLiteral("fund add 的账套编号必须是整数：%1").arg(a[2]));
        action = [&](qz::BusinessServer &s, QString *e) { return s.addFund(i1, a[3], a[4], e); };
    } else if (cmd == QLatin1String("agent") && sub == QLatin1String("add") && want(4)) {
        action = [&](qz::BusinessServer &s, QString *e) { return s.addAgent(a[2], a[3], e); };
    } else if (cmd == QLatin1String("param") && want(3)) {
        action = [&](qz::BusinessServer &s, QString *e) { return s.setParam(a[1], a[2], e); };
    } else {
        return usage(QStringLiteral("admin 命令不正确：%1").arg(a.join(QLatin1Char(' '))));
    }
    qz::BusinessServer server(db);
    if (!openServer(server))
        return ExitUsage;
    // Must come before the action, so that the server knows who is making the change, and on which
    // machine, when it is made.
    server.setAdministrator(osUserName(), QSysInfo::machineHostName());
    QString error;
    if (!action(server, &error)) {
        err(QStringLiteral("qzbm: %1").arg(error));
        return ExitUsage;
    }
    out(QStringLiteral("完成"));
    return ExitOk;
}

QString verdictLines(const qz::AuditVerdict &v)
{
    // The last part is the hash, an at sign and the position, the form that audit head prints and
    // --head takes, so it can be copied from here and kept.
    if (v.kind == qz::AuditVerdict::Whole)
        return QStringLiteral("审计记录完整：%1条记录，链头 %2@%3").arg(v.records).arg(v.head.hash).arg(v.head.position);
    QString s = QStringLiteral("审计记录不完整：%1").arg(v.problem);
    // The row is named when the verdict points at one. A break that belongs to no row, with no
    // table and position 0, is told by its text alone.
    if (!v.table.isEmpty() || v.position > 0)
        s += QStringLiteral("\n表\t%1\n编号\t%2\n位置\t%3").arg(v.table).arg(v.id).arg(v.position);
    return s;
}

// audit verify [--head HASH@POS] | verify --archive FILE | head | archive --before DATE [--owner URL] FILE
int runAudit(const QString &db, const QStringList &a)
{
    const QString cmd = a.value(0);
    // Options are collected first, then checked against the command, and the database is opened
    // last, so wrong arguments do not depend on the database.
    QString headText, archiveFile, owner, file;
    QDate before;
    for (int i = 1; i < a.size(); ++i) {
        const QString &opt = a[i];
        const bool takes = opt == QLatin1String("--head") || opt == QLatin1String("--archive")
                           || opt == QLatin1String("--before") || opt == QLatin1String("--owner");
        if (takes && i + 1 >= a.size())
            return usage(QStringLiteral("%1 缺少值").arg(opt));
        // Each option is tied to the command it belongs to: audit head --owner X falls through to
        // the last branch and is reported as unknown instead of being ignored.
        if (opt == QLatin1String("--head") && cmd == QLatin1String("verify"))
            headText = a[++i];
        else if (opt == QLatin1String("--archive") && cmd == QLatin1String("verify"))
            archiveFile = a[++i];
        else if (opt == QLatin1String("--owner") && cmd == QLatin1String("archive"))
            owner = a[++i];
        else if (opt == QLatin1String("--before") && cmd == QLatin1String("archive")) {
            before = QDate::fromString(a[++i], QStringLiteral("yyyy-MM-dd"));
            if (!before.isValid())
                return usage(QStringLiteral("--before 需要日期 yyyy-MM-dd：%1").arg(a[i]));
        } else if (!opt.startsWith(QLatin1String("--")) && cmd == QLatin1String("archive") && file.isEmpty())
            file = opt;
        else
            return usage(QStringLiteral("audit %1 不认识的参数：%2").arg(cmd, opt));
    }
    // An archive is checked by itself, without opening the database of --db. A kept head belongs
    // to the live chain, hence the refusal of both together.
    if (cmd == QLatin1String("verify") && !archiveFile.isEmpty()) {
        if (!headText.isEmpty())
            return usage(QStringLiteral("--archive 与 --head 不能同时使用"));
        qz::AuditVerdict v;
        QString error;
        // Two kinds of bad news: a check that could not be done gives status 2, a chain found
        // broken gives 1. The check of the live chain below keeps to the same two.
        if (!qz::BusinessServer::verifyAuditArchive(archiveFile, &v, &error)) {
            err(QStringLiteral("qzbm: %1").arg(error));
            return ExitUsage;
        }
        out(verdictLines(v));
        return v.kind == qz::AuditVerdict::Whole ? ExitOk : ExitRefused;
    }
    qz::AuditHead pinned;
    if (!headText.isEmpty()) {
        // Capitals and blanks are forgiven: the hash is trimmed and lowered before it is compared
        // with the pattern.
        const QString hash = headText.section(QLatin1Char('@'), 0, 0).trimmed().toLower();
        bool ok = false;
        pinned.position = headText.section(QLatin1Char('@'), 1).trimmed().toLongLong(&ok);
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
        // Exactly one at sign, 64 hex digits and a position above 0. A head that was cut short or
        // mistyped is thus a usage error and does not look like a damaged chain.
        if (!ok || pinned.position <= 0 || !hex.match(hash).hasMatch() || headText.count(QLatin1Char('@')) != 1)
            return usage(QStringLiteral("--head 需要 qzbm audit head 输出的 散列@位置：%1").arg(headText));
        pinned.hash = hash;
    }
    // Asked for here because the loop above accepts the parts in any order and cannot tell until
    // its end that one is missing.
    if (cmd == QLatin1String("archive") && (file.isEmpty() || !before.isValid()))
        return usage(QStringLiteral("audit archive 需要 --before DATE 和归档文件名"));
    if (cmd != QLatin1String("verify") && cmd != QLatin1String("head") && cmd != QLatin1String("archive"))
        return usage(QStringLiteral("audit 命令不正确：%1").arg(a.join(QLatin1Char(' '))));
    if (cmd == QLatin1String("head") && a.size() != 1)
        return usage(QStringLiteral("audit head 不带参数"));
    qz::BusinessServer server(db);
    if (!openServer(server))
        return ExitUsage;
    QString error;
    if (cmd == QLatin1String("head")) {
        qz::AuditHead head;
        if (!server.auditHead(&head, &error)) {
            err(QStringLiteral("qzbm: %1").arg(error));
            return ExitUsage;
        }
        out(QStringLiteral("%1@%2").arg(head.hash).arg(head.position));
        return ExitOk;
    }
    if (cmd == QLatin1String("verify")) {
        qz::AuditVerdict v;
        // Without --head a null pointer is passed, so the empty pinned is not mistaken for a head
        // to compare with.
        if (!server.verifyAudit(headText.isEmpty() ? nullptr : &pinned, &v, &error)) {
            err(QStringLiteral("qzbm: %1").arg(error));
            return ExitUsage;
        }
        out(verdictLines(v));
        return v.kind == qz::AuditVerdict::Whole ? ExitOk : ExitRefused;
    }
    QString report;
    // before was checked above; how much must be kept is decided by archiveAudit(), and a refusal
    // comes back as its error.
    if (!server.archiveAudit(before, file, owner, &report, &error)) {
        err(QStringLiteral("qzbm: %1").arg(error));
        return ExitRefused;
    }
    out(report);
    return ExitOk;
}

// backup FILE / restore [--force] FILE
int runBackup(const QString &db, const QString &command, QStringList args)
{
    // --force may stand before or after the file. It is taken out for restore alone: backup
    // --force FILE keeps two arguments and ends in the usage.
    const bool force = command == QLatin1String("restore") && args.removeAll(QStringLiteral("--force")) > 0;
    if (args.size() != 1 || args[0].isEmpty())
        return usage(QStringLiteral("%1 需要一个文件名").arg(command));
    QString report, error;
    if (command == QLatin1String("restore")) {
        // A server or a shell on the file would serve the new content at once, under sessions
        // and screens that belong to the old one.
        const QList<qint64> holders = qz::backup::otherProcessesHolding(db);
        // The list is also empty where the locks cannot be read, so an empty list means that no
        // holder was found, not that there is none. The processes found are listed by number so
        // that the user can stop them.
        if (!holders.isEmpty() && !force) {
            QStringList pids;
            for (qint64 pid : holders)
                pids << QString::number(pid);
            err(QStringLiteral("qzbm: 拒绝恢复：数据库正被其他进程打开（进程 %1）；请先停止 qzserverd 和 qzshell，"
                               "或加 --force 强制恢复（其会话全部结束）")
                    .arg(pids.join(QStringLiteral(", "))));
            return ExitRefused;
        }
        if (!holders.isEmpty())
            err(QStringLiteral("qzbm: 警告：数据库正被其他进程打开（%1 个），恢复后它们立即使用新内容，所有会话已结束")
                    .arg(holders.size()));
    }
    // db is passed on as it is, so what can be backed up or restored, and every check of the file,
    // is decided by these two functions. This one just prints their report or error.
    const bool ok = command == QLatin1String("backup") ? qz::backup::backupDatabase(db, args[0], &report, &error)
                                                       : qz::backup::restoreDatabase(db, args[0], &report, &error);
    if (!ok) {
        err(QStringLiteral("qzbm: %1").arg(error));
        return ExitRefused;
    }
    out(report);
    return ExitOk;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Set before defaultDatabase() is called: an organization name would add a folder to the path,
    // and the application name is the folder's name.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("qzTAJZSZ"));
    QStringList args = app.arguments().mid(1);

    QString db;
    bool dbGiven = false;
    // The environment gives the starting value and --server replaces it. serverGiven keeps the two
    // apart, because --db may override the variable but not the option.
    QString serverUrl = qEnvironmentVariable("QZ_SERVER");
    bool serverGiven = false;
    QString caFile = qEnvironmentVariable("QZ_CA_FILE");
    int user = 0;
    bool haveUser = false;
    bool xml = false;
    // Global options end at the first word without two leading hyphens. What follows belongs to
    // the command, so --demo or --head is left for the command's own parser.
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString opt = args.takeFirst();
        if (opt == QLatin1String("--db")) {
            if (args.isEmpty())
                return usage(QStringLiteral("--db 缺少文件名"));
            db = args.takeFirst();
            dbGiven = true;
        } else if (opt.startsWith(QLatin1String("--db="))) {
            // Five characters, the length of --db=. An empty rest is kept as given and refused
            // after the loop, so dbGiven has to be set here too.
            db = opt.mid(5);
            dbGiven = true;
        } else if (opt == QLatin1String("--server") || opt.startsWith(QLatin1String("--server="))) {
            if (opt == QLatin1String("--server") && args.isEmpty())
                return usage(QStringLiteral("--server 缺少应用服务器地址"));
            serverUrl = opt == QLatin1String("--server") ? args.takeFirst() : opt.mid(9);
            serverGiven = true;
        } else if (opt == QLatin1String("--ca") || opt.startsWith(QLatin1String("--ca="))) {
            if (opt == QLatin1String("--ca") && args.isEmpty())
                return usage(QStringLiteral("--ca 缺少证书文件名"));
            caFile = opt == QLatin1String("--ca") ? args.takeFirst() : opt.mid(5);
        } else if (opt == QLatin1String("--user")) {
            // The value stays in the list until it has been read as a number, then it is removed;
            // the loop would otherwise stop at it and take it for the command.
            if (args.isEmpty() || !toInt(args.first(), &user))
                return usage(QStringLiteral("--user 需要一个整数用户编号"));
            args.removeFirst();
            haveUser = true;
        } else if (opt == QLatin1String("--xml")) {
            xml = true;
        } else if (opt == QLatin1String("--help")) {
            // Asked for, so it goes to stdout with status 0; usage() prints the same text to
            // stderr with status 2.
            std::fputs(usageText().constData(), stdout);
            return ExitOk;
        } else if (opt == QLatin1String("--version")) {
            std::fputs("qzbm " QZ_VERSION "\n", stdout);
            return ExitOk;
        } else {
            return usage(QStringLiteral("不认识的选项：%1").arg(opt));
        }
    }
    // An empty --db (an unset shell variable, say) is a mistake, never the default database.
    if (dbGiven && db.trimmed().isEmpty())
        return usage(QStringLiteral("--db 的数据库文件名为空：请指定数据库文件或 PostgreSQL 地址"));
    // An address from QZ_SERVER does not count here: it may be set for the whole shell, and --db
    // then simply wins further down.
    if (serverGiven && !db.isEmpty())
        return usage(QStringLiteral("--server 和 --db 只能指定一个"));
    // The commands that open the database themselves. The flag is used twice: to keep them from an
    // application server, and to have the database looked for before they start.
    const bool direct = args.value(0) == QLatin1String("init") || args.value(0) == QLatin1String("admin")
                        || args.value(0) == QLatin1String("backup") || args.value(0) == QLatin1String("restore")
                        || args.value(0) == QLatin1String("audit");
    // With a server set and no --db, these commands would quietly work on the default database
    // while the user has the server in mind. They stop instead and ask for --db.
    if (!haveUser && direct && !serverUrl.isEmpty() && db.isEmpty())
        return usage(serverGiven ? QStringLiteral("init 和 admin 需直接连接数据库（--db），不能通过应用服务器")
                                 : QStringLiteral("已设置应用服务器（QZ_SERVER），init 和 admin 请用 --db 指定数据库"));
    // The kept sessions of application servers: no database is involved.
    if (args.value(0) == QLatin1String("logout"))
        return runLogout(db.isEmpty() ? serverUrl : QString(), caFile, haveUser ? user : 0, args.mid(1));
    Target target;
    // QZ_DB comes in through defaultDatabase() alone, so db stays empty for it and a server from
    // QZ_SERVER is used before it.
    target.database = db.isEmpty() ? defaultDatabase() : db;
    // An explicit --db wins over QZ_SERVER.
    target.server = db.isEmpty() ? serverUrl.trimmed() : QString();
    target.caFile = caFile;
    // Only init makes a database: anything else on a missing file says so before it asks for a
    // password or changes anything.
    if (target.server.isEmpty() && args.value(0) != QLatin1String("init") && (haveUser || direct)) {
        // init is left out since it is what creates the file. An input that is neither a command
        // nor has a user goes past this check to the usage at the end.
        const QString missing = qz::BusinessServer::missingReason(target.database);
        if (!missing.isEmpty()) {
            err(QStringLiteral("qzbm: %1").arg(missing));
            return ExitUsage;
        }
    }
    // A user number means that the rest is a business method, so this comes before the commands.
    // logout was dealt with earlier because it takes --user as well.
    if (haveUser)
        return runMethod(target, user, args, xml);
    if (args.value(0) == QLatin1String("init"))
        return runInit(target.database, args.mid(1));
    if (args.value(0) == QLatin1String("admin"))
        return runAdmin(target.database, args.mid(1));
    if (args.value(0) == QLatin1String("audit"))
        return runAudit(target.database, args.mid(1));
    if (args.value(0) == QLatin1String("backup") || args.value(0) == QLatin1String("restore"))
        return runBackup(target.database, args.value(0), args.mid(1));
    // Reached by a plain qzbm, which gets the help without a complaint, and by a first word that
    // is no command: it is taken for a method whose --user was forgotten.
    return usage(args.isEmpty() ? QString() : QStringLiteral("缺少 --user ID"));
}
