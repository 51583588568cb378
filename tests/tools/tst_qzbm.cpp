// SPDX-License-Identifier: MIT
// The built qzbm binary, run as a user would run it.
#include "BusinessServer.h"
#include "QzWorkflow.h"

#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

// Runs the qzbm executable as a child process and checks its exit status, standard output and
// standard error. initTestCase makes one demo database in a temporary folder, and most later slots
// work on it through run, which hands over to runAsGiven and returns a Run; rows then turns a
// printed table into maps. Qt Test runs the slots in declaration order on that shared database, so
// a slot either uses user numbers of its own or puts back what it changed. The statuses expected
// are 0 for success, 1 for a refused call, 2 for a failed log-in or bad command, and 4 when a new
// password is due.
class TestQzbm : public QObject {
    Q_OBJECT

    struct Run {
        // Stays -1 when the program did not start or crashed, a value that no test expects, so
        // such a run fails the status check.
        int code = -1;
        QStringList lines;
        QString err;
        QByteArray out; // standard output as it came
    };

    // Holds every file of the fixture and is deleted with the test object, so the databases need
    // no clean-up of their own.
    QTemporaryDir m_dir;
    QString m_bin;
    QString m_db;
    // Only a path: the fixture does not create the folder, because emptyDatabasePathRefused checks
    // that it does not exist.
    QString m_dataHome;

    // Variables the next runs get besides the password (QZ_NEW_PASSWORD, QZ_TOTP_CODE).
    QMap<QString, QString> m_env;

    // A run with a new password for the log-in to set.
    Run runNew(const QStringList &args, const QString &password, const QString &newPassword)
    {
        // The variable goes in for one run and out again afterwards; left in place, it would offer
        // a new password to every later run as well.
        m_env.insert(QStringLiteral("QZ_NEW_PASSWORD"), newPassword);
        const Run r = run(args, password);
        m_env.remove(QStringLiteral("QZ_NEW_PASSWORD"));
        return r;
    }

    // Runs a command on the fixture's database. The password reaches the program through its
    // environment, both as the log-in password and as the one that admin user add and admin passwd
    // set. The input becomes standard input, for a parameter given as "-".
    Run run(const QStringList &args, const QString &password = QStringLiteral("demo"), const QByteArray &input = {})
    {
        // The option goes in front of the command words, so callers pass just the command and its
        // arguments.
        return runAsGiven(QStringList{QStringLiteral("--db"), m_db} + args, password, input);
    }

    // Without the fixture's --db; the default database is looked for under m_dataHome.
    Run runAsGiven(const QStringList &args, const QString &password = QStringLiteral("demo"), const QByteArray &input = {})
    {
        QProcess p;
        // Starts from this process's environment, which is how the LANG value set by
        // versionAndHelp reaches the child.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QZ_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
        env.insert(QStringLiteral("QZ_PASSWORD"), password);
        // Moves the default database into the temporary folder, so that a run without --db does
        // not touch the real one of whoever runs the tests.
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dataHome);
        // Settings from the calling shell would change the results, so they are dropped. This has
        // to come before m_env is merged, or the new password that runNew puts there would be
        // removed again.
        env.remove(QStringLiteral("QZ_DB"));
        env.remove(QStringLiteral("QZ_SERVER"));
        env.remove(QStringLiteral("QZ_DEMO_PASSWORD"));
        env.remove(QStringLiteral("QZ_NEW_PASSWORD"));
        env.remove(QStringLiteral("QZ_TOTP_CODE"));
        for (auto it = m_env.cbegin(); it != m_env.cend(); ++it)
            env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        p.start(m_bin, args);
        // A program that cannot be started gives the default Run, with status -1 and no output.
        if (!p.waitForStarted())
            return {};
        p.write(input);
        // Closing the channel sends end of file, also when the input is empty. A command that
        // reads its parameter from standard input would otherwise go on waiting.
        p.closeWriteChannel();
        // QProcess collects both output channels while it waits, so a long listing does not block
        // the child on a full pipe.
        p.waitForFinished(60000);
        Run r;
        // exitCode means something only after a normal exit, so a crash is mapped to -1.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        // Dropping empty parts also removes the one after the final newline, which keeps the line
        // counts in the tests exact.
        r.lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Rows of a tab-separated result as maps from column name to text.
    static QList<QMap<QString, QString>> rows(const Run &r)
    {
        QList<QMap<QString, QString>> out;
        // A lone status line has no table. An "rc 25" on its own gives an empty list.
        if (r.lines.size() < 2)
            return out;
        const QStringList header = r.lines[1].split(QLatin1Char('\t'));
        for (int i = 2; i < r.lines.size(); ++i) {
            const QStringList cells = r.lines[i].split(QLatin1Char('\t'));
            QMap<QString, QString> row;
            for (int c = 0; c < header.size(); ++c)
                row[header[c].toLower()] = cells.value(c);
            out << row;
        }
        return out;
    }

private Q_SLOTS:
    // Qt Test calls this first and skips the other slots if it fails. QZ_BIN_DIR has to name the
    // folder of the built program; when it is unset the path becomes "/qzbm" and the executable
    // check reports it.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_bin = qEnvironmentVariable("QZ_BIN_DIR") + QStringLiteral("/qzbm");
        QVERIFY2(QFileInfo(m_bin).isExecutable(), qPrintable(m_bin));
        m_db = m_dir.filePath(QStringLiteral("demo.db"));
        m_dataHome = m_dir.filePath(QStringLiteral("data-home"));
        // Goes through run with its default password, the same one the later runs log in with as
        // demo users.
        const Run init = run({QStringLiteral("init"), QStringLiteral("--demo")});
        QCOMPARE(init.code, 0);
        // The output of init has to name a demo user's number and the demo password, so that a new
        // user can log in from it.
        QVERIFY(init.lines.join(QLatin1Char('\n')).contains(QStringLiteral("1002")));
        QVERIFY(init.lines.join(QLatin1Char('\n')).contains(QStringLiteral("demo")));
    }

    // What the administrator set up, read back: every user with its state, the rights of one
    // user or of all, an unknown user refused.
    void usersAndGrantsListed()
    {
        Run r = run({QStringLiteral("admin"), QStringLiteral("user"), QStringLiteral("list")});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.lines.value(0), QStringLiteral("编号\t名称\t状态"));
        // The expected rows come from the server's own table of demo users, so a user added there
        // is covered without a change here. The order of the rows is not checked.
        for (const qz::BusinessServer::DemoUser &u : qz::BusinessServer::demoUsers())
            QVERIFY2(r.lines.contains(QStringLiteral("%1\t%2\t启用").arg(u.id).arg(u.name)), qPrintable(r.lines.join('\n')));
        // Disabled just long enough to see the other state in the list, then enabled again, since
        // the user belongs to the shared demo data.
        QCOMPARE(run({QStringLiteral("admin"), QStringLiteral("user"), QStringLiteral("disable"), QStringLiteral("1003")}).code, 0);
        r = run({QStringLiteral("admin"), QStringLiteral("user"), QStringLiteral("list")});
        QVERIFY(r.lines.contains(QStringLiteral("1003\t业务主管\t停用")));
        QCOMPARE(run({QStringLiteral("admin"), QStringLiteral("user"), QStringLiteral("enable"), QStringLiteral("1003")}).code, 0);

        // A user of its own, so that the demo users' rights stay as the other tests expect.
        QCOMPARE(run({QStringLiteral("admin"), QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("7001"),
                      QStringLiteral("列表用户")}, QStringLiteral("List-pw-7001")).code, 0);
        r = run({QStringLiteral("admin"), QStringLiteral("grants"), QStringLiteral("7001")});
        QCOMPARE(r.code, 0);
        // A user without rights gives the header alone and status 0, unlike an unknown user, who
        // gives status 2 further down.
        QCOMPARE(r.lines, QStringList{QStringLiteral("用户\t用户名称\t对象\t名称\t权限掩码\t权限")});
        // The mask is a sum of bits: 6 is 2 for delete plus 4 for verify, which the last column
        // below spells out. The demo checker's mask of 4 shows verify alone.
        QCOMPARE(run({QStringLiteral("admin"), QStringLiteral("grant"), QStringLiteral("7001"), QStringLiteral("1"), QStringLiteral("6")}).code, 0);
        QCOMPARE(run({QStringLiteral("admin"), QStringLiteral("grant-form"), QStringLiteral("7001"), QStringLiteral("1")}).code, 0);
        r = run({QStringLiteral("admin"), QStringLiteral("grants"), QStringLiteral("7001")});
        QCOMPARE(r.code, 0);
        // The header, the right on the book and the right on the form.
        QCOMPARE(r.lines.size(), 3);
        // The name of the book is left open by the pattern, which asks only that the cell is not
        // empty.
        QVERIFY2(QRegularExpression(QStringLiteral("^7001\t列表用户\t账套1\t[^\t]+\t6\t删除,复核$")).match(r.lines[1]).hasMatch(),
                 qPrintable(r.lines[1]));
        // A form right has no name, so its cell is empty and two tabs follow each other.
        QCOMPARE(r.lines[2], QStringLiteral("7001\t列表用户\t功能TAJZSZ\t\t1\t使用"));
        // Every user's without USER: the demo users' too.
        r = run({QStringLiteral("admin"), QStringLiteral("grants")});
        QCOMPARE(r.code, 0);
        QVERIFY(r.lines.contains(QStringLiteral("7001\t列表用户\t功能TAJZSZ\t\t1\t使用")));
        QVERIFY(!r.lines.filter(QRegularExpression(QStringLiteral("^1002\t复核员\t账套1\t[^\t]+\t4\t复核$"))).isEmpty());
        r = run({QStringLiteral("admin"), QStringLiteral("grants"), QStringLiteral("999")});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("用户999不存在")), qPrintable(r.err));
    }

    // --version, and the help in the user's locale naming every business method.
    void versionAndHelp_data()
    {
        QTest::addColumn<QString>("lang");
        // The whole first line of the help, compared exactly.
        QTest::addColumn<QString>("first");
        QTest::newRow("English") << QStringLiteral("C.UTF-8") << QStringLiteral("Usage:");
        QTest::newRow("Chinese") << QStringLiteral("zh_CN.UTF-8") << QStringLiteral("用法:");
    }
    void versionAndHelp()
    {
        QFETCH(QString, lang);
        QFETCH(QString, first);
        // Set in this process, because runAsGiven copies the environment at each run.
        qputenv("LANG", lang.toUtf8());
        // LC_ALL takes precedence over LANG, so it must be out of the way for the row's language
        // to count.
        const QByteArray all = qgetenv("LC_ALL");
        qunsetenv("LC_ALL");
        // A failed check returns from the slot early. The guard still runs then, so that later
        // slots do not inherit the Chinese locale.
        const auto restore = qScopeGuard([&] {
            qputenv("LANG", "C.UTF-8");
            if (!all.isEmpty())
                qputenv("LC_ALL", all);
        });
        const Run help = run({QStringLiteral("--help")});
        QCOMPARE(help.code, 0);
        QCOMPARE(help.lines.value(0), first);
        // The pattern wants two leading spaces and one space after the name, so a longer name does
        // not stand in for a shorter one: the line for TAJZSZ_RejectedList does not satisfy
        // TAJZSZ_Reject.
        for (const char *method : {"TAJZSZ_List", "TAJZSZ_PendingList", "TAJZSZ_Item", "TAJZSZ_Add", "TAJZSZ_Edit", "TAJZSZ_Del",
                                   "TAJZSZ_Verify", "TAJZSZ_Undo", "TAJZSZ_Reject", "TAJZSZ_History", "TAJZSZ_RejectedList",
                                   "TAJZSZ_RejectedDismiss", "TASZ_JJTZLX", "TASZ_GetXssList", "TASZ_GetFjjjdmList",
                                   "GetGLZT_MOM_List", "Get_Account_SysParam", "Get_User_List", "GetUserBookList",
                                   "Get_Form_Grant", "Get_Database_Date", "Audit_SecurityEvents", "Audit_AdminLog",
                                   "Audit_History", "Audit_Verify"})
            QVERIFY2(!help.lines.filter(QRegularExpression(QStringLiteral("^  %1 ").arg(QLatin1String(method)))).isEmpty(), method);
        for (const char *command : {"admin user list", "admin grants", "restore [--force]", "--version", "logout [--server URL]",
                                    "XDG_RUNTIME_DIR"})
            QVERIFY2(help.lines.join('\n').contains(QLatin1String(command)), command);
        const Run version = run({QStringLiteral("--version")});
        QCOMPARE(version.code, 0);
        // The version macro is a string literal joined to the program name at compile time. The
        // whole output must be this single line.
        QCOMPARE(version.lines, QStringList{QStringLiteral("qzbm " QZ_VERSION)});
    }

    void demoInitTwiceAddsNothing()
    {
        const QStringList list = {QStringLiteral("--user"), QStringLiteral("1"), QStringLiteral("TAJZSZ_List"),
                                  QStringLiteral("<param FundID=\"1,2,3\" Verify=\"1\"/>")};
        const Run before = run(list);
        QCOMPARE(before.code, 0);
        QCOMPARE(before.lines.value(0), QStringLiteral("rc 0"));
        // A lower bound, so that the demo data may grow. It also keeps the comparison below from
        // passing on two empty lists.
        QVERIFY(rows(before).size() >= 24);
        // A second init on an existing database succeeds; the row count before and after shows
        // that the demo items were not inserted again.
        QCOMPARE(run({QStringLiteral("init"), QStringLiteral("--demo")}).code, 0);
        QCOMPARE(rows(run(list)).size(), rows(before).size());
    }

    // Follows one item through its life: user 1001 adds it, is refused the verification, and user
    // 1002 verifies it. The item is then read back to see who did what.
    void addVerifyCycle()
    {
        const Run add = run({QStringLiteral("--user"), QStringLiteral("1001"), QStringLiteral("TAJZSZ_Add"),
                             QStringLiteral("<param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"161002\" JGID=\"012\" "
                                            "YWLX=\"4\" DYJJ=\"\" JZTS=\"7\" vc_jzrqlx=\"W\"/>")});
        // The exit status is 0 although the rc is a positive number, because for this method the
        // rc carries the new item's number.
        QCOMPARE(add.code, 0);
        QVERIFY(add.lines.value(0).startsWith(QStringLiteral("rc ")));
        // Skips the three characters of "rc ", so "rc 25" gives 25. Text that is not a number
        // gives 0 and fails the next check.
        const int bh = add.lines.value(0).mid(3).toInt();
        QVERIFY(bh > 0);
        QCOMPARE(add.lines.size(), 1); // no result set

        // Names the item together with the state and version the caller last saw. The same text
        // serves all three verification attempts, and by the third the item is no longer in the
        // new state.
        const QString batch = QStringLiteral("<Param FundID=\"1\"  ItemID=\"%1\" state=\"%2\" Version=\"1\"/>")
                                  .arg(bh)
                                  .arg(qz::workflow::StateNew);
        // The maker has no verify right: refused with its text, exit 1.
        const Run refused = run({QStringLiteral("--user"), QStringLiteral("1001"), QStringLiteral("TAJZSZ_Verify"), batch});
        // A refusal by the method ends with 1 and is written to standard output as an rc line and
        // an error line.
        QCOMPARE(refused.code, 1);
        QCOMPARE(refused.lines.value(0), QStringLiteral("rc -1"));
        // The text is built from the workflow's own constants, first the book number and then the
        // name of the right, so a change of wording there does not break the test.
        QCOMPARE(refused.lines.value(1), QStringLiteral("error ") + qz::workflow::text::NoBookRightFor.arg(1).arg(qz::workflow::text::RightVerifyName));

        // The checker verifies, the parameter read from standard input.
        const Run verified =
            run({QStringLiteral("--user"), QStringLiteral("1002"), QStringLiteral("TAJZSZ_Verify"), QStringLiteral("-")},
                QStringLiteral("demo"), batch.toUtf8());
        QCOMPARE(verified.code, 0);
        QCOMPARE(verified.lines.value(0), QStringLiteral("rc 0"));
        // A second verification finds nothing pending.
        QCOMPARE(run({QStringLiteral("--user"), QStringLiteral("1002"), QStringLiteral("TAJZSZ_Verify"), batch}).code, 1);

        const Run item = run({QStringLiteral("--user"), QStringLiteral("1002"), QStringLiteral("TAJZSZ_Item"),
                              QStringLiteral("<Params FundID=\"1\" ItemID=\"%1\" Verify=\"1\" Action=\"View\"/>").arg(bh)});
        QCOMPARE(item.code, 0);
        const auto r = rows(item);
        QCOMPARE(r.size(), 1);
        QCOMPARE(r[0].value(QStringLiteral("state")), QString::number(qz::workflow::StateVerified));
        // The maker and the checker are recorded separately: 1001 from the add and 1002 from the
        // verification, not the user who reads the item.
        QCOMPARE(r[0].value(QStringLiteral("vc_llr")), QStringLiteral("1001"));
        QCOMPARE(r[0].value(QStringLiteral("vc_fhr")), QStringLiteral("1002"));
        // The item was added with the agent's code 012 only; the answer supplies the name.
        QCOMPARE(r[0].value(QStringLiteral("vc_jgname")), QStringLiteral("蚂蚁基金"));

        const Run xml = run({QStringLiteral("--xml"), QStringLiteral("--user"), QStringLiteral("1002"),
                             QStringLiteral("TASZ_JJTZLX"), QStringLiteral("<Param FundID=\"2\" />")});
        QCOMPARE(xml.code, 0);
        QVERIFY(xml.lines.value(1).startsWith(QStringLiteral("<xml")));
        QVERIFY(xml.lines.join(QString()).contains(QStringLiteral("l_jjtzlx=\"5\"")));
    }

    // --xml writes the method's answer as the server gives it, byte for byte.
    void xmlIsTheAnswer_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("param");
        QTest::newRow("list") << QStringLiteral("1") << QStringLiteral("TAJZSZ_List")
                              << QStringLiteral("<param FundID=\"1,2,3\" Verify=\"1\"/>");
        // An empty parameter is passed on as an empty argument, which these two methods accept.
        QTest::newRow("pending list") << QStringLiteral("1002") << QStringLiteral("TAJZSZ_PendingList") << QString();
        QTest::newRow("agents") << QStringLiteral("1001") << QStringLiteral("TASZ_GetXssList") << QString();
    }

    void xmlIsTheAnswer()
    {
        QFETCH(QString, user);
        QFETCH(QString, method);
        QFETCH(QString, param);
        const Run xml = run({QStringLiteral("--xml"), QStringLiteral("--user"), user, method, param});
        QCOMPARE(xml.code, 0);
        // Opens the same database file inside the test process, once the child has ended, and asks
        // the server class directly. No password is involved on this path, since call takes the
        // user's number.
        qz::BusinessServer server(m_db);
        QString answer, e;
        QVERIFY2(server.open(&e), qPrintable(e));
        QCOMPARE(server.call(user.toInt(), method, param, &answer, &e), 0);
        // Demands at least one row, so that the comparison is not between two empty answers.
        QVERIFY(answer.contains(QStringLiteral("<z:row")));
        // Compares the raw bytes instead of lines, because lines has lost its empty lines. The
        // program adds just the status line in front and one newline at the end.
        QCOMPARE(xml.out, "rc 0\n" + answer.toUtf8() + '\n');
    }

    // Failed log-ins, malformed command lines and admin arguments out of range all share status 2,
    // so one slot checks them together.
    void failedLoginAndUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("password");
        QTest::newRow("wrong password") << QStringList{"--user", "1", "Get_User_List"} << QStringLiteral("nope");
        QTest::newRow("unknown user") << QStringList{"--user", "77", "Get_User_List"} << QStringLiteral("demo");
        QTest::newRow("nothing") << QStringList{} << QStringLiteral("demo");
        QTest::newRow("user not a number") << QStringList{"--user", "x", "Get_User_List"} << QStringLiteral("demo");
        QTest::newRow("no method") << QStringList{"--user", "1"} << QStringLiteral("demo");
        QTest::newRow("unknown option") << QStringList{"--frob"} << QStringLiteral("demo");
        QTest::newRow("init option") << QStringList{"init", "--frob"} << QStringLiteral("demo");
        QTest::newRow("admin unknown") << QStringList{"admin", "frob"} << QStringLiteral("demo");
        // The number is well formed, but there is no book 99.
        QTest::newRow("admin grant unknown set") << QStringList{"admin", "grant", "1", "99", "3"} << QStringLiteral("demo");
        QTest::newRow("admin grant mask") << QStringList{"admin", "grant", "1", "1", "x"} << QStringLiteral("demo");
        QTest::newRow("admin param value") << QStringList{"admin", "param", "JCSZ_TAJZSZSFFH", "9"} << QStringLiteral("demo");
    }

    void failedLoginAndUsage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, password);
        const Run r = run(args, password);
        QCOMPARE(r.code, 2);
        // The reason has to be on standard error, which keeps it apart from results on standard
        // output.
        QVERIFY(!r.err.trimmed().isEmpty());
    }

    // The log-in succeeds here and the call itself is refused, hence status 1 and not 2. The exact
    // negative number is left open.
    void unknownMethodIsARefusal()
    {
        const Run r = run({QStringLiteral("--user"), QStringLiteral("1"), QStringLiteral("No_Such")});
        QCOMPARE(r.code, 1);
        QVERIFY(r.lines.value(0).startsWith(QStringLiteral("rc -")));
        QVERIFY(r.lines.value(1).startsWith(QStringLiteral("error ")));
    }

    // admin role: one role per user, the demo's last holder kept, each change in the log.
    void adminRole()
    {
        // Gives 1002 a role that the next command runs into.
        QCOMPARE(run({"admin", "role", "1002", "security"}).code, 0);
        // The role is given by its Chinese name here and by its English word above. Either form is
        // recognised, and the refusal names the role already held.
        Run r = run({"admin", "role", "1002", "系统管理员"});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("用户1002已担任安全管理员，一个用户只能担任一种管理角色")), qPrintable(r.err));
        // The demo has two system administrators, and one of each other role.
        r = run({"admin", "role", "3003", "none"});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("用户3003是最后一位审计管理员")), qPrintable(r.err));
        r = run({"admin", "role", "1002", "chief"});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("管理角色必须是")), qPrintable(r.err));
        // Takes the role away again, so that 1002 is a plain checker for the slots that follow.
        QCOMPARE(run({"admin", "role", "1002", "none"}).code, 0);
        r = run({"admin", "log"});
        QCOMPARE(r.code, 0);
        // Two entries, one for the role given and one for the role removed; the three refused
        // commands leave none. The count covers the whole log, so another slot that changed the
        // role of 1002 would break it.
        QCOMPARE(QString::fromUtf8(r.out).count(QStringLiteral("\t管理角色\t1002\t")), 2);
    }

    // Takes user 2001 from creation through the forced password change, the rights and a reset, to
    // a change of the user's own. Each step needs the password left by the one before, so the
    // order matters.
    void adminCommands()
    {
        QCOMPARE(run({"admin", "user", "add", "2001", "新用户"}, QStringLiteral("S3cret-admin")).code, 0);
        // The administrator's password is changed at the first log-in: a status of its own
        // without a new one, then the new one given.
        Run first = run({"--user", "2001", "GetUserBookList"}, QStringLiteral("S3cret-admin"));
        // Status 4 differs from the 2 of a failed log-in: the password was right, but the call is
        // not carried out until a new one is set.
        QCOMPARE(first.code, 4);
        QVERIFY2(first.err.contains(QStringLiteral("密码由系统管理员设置，请设置新密码")), qPrintable(first.err));
        first = runNew({"--user", "2001", "GetUserBookList"}, QStringLiteral("S3cret-admin"), QStringLiteral("short"));
        QCOMPARE(first.code, 4);
        QVERIFY2(first.err.contains(QStringLiteral("密码至少需要8个字符")), qPrintable(first.err));
        // Again too short, at six characters. The next run still logs in with the administrator's
        // password, which shows that refused attempts change nothing.
        QCOMPARE(runNew({"--user", "2001", "Get_Database_Date"}, QStringLiteral("S3cret-admin"), QStringLiteral("s3cret")).code,
                 4);
        // Setting the new password and carrying out the call happen in the same run.
        QCOMPARE(runNew({"--user", "2001", "Get_Database_Date"}, QStringLiteral("S3cret-admin"), QStringLiteral("S3cret-own"))
                     .code,
                 0);
        // The book has to exist before the fund and the grant below can refer to it.
        QCOMPARE(run({"admin", "book", "add", "4", "新账套", "5"}).code, 0);
        QCOMPARE(run({"admin", "fund", "add", "4", "164001", "新分级"}).code, 0);
        // The name has a tab in it on purpose, for the check of the cell's escaping further down.
        QCOMPARE(run({"admin", "agent", "add", "099", "新销\t售商"}).code, 0);
        QCOMPARE(run({"admin", "grant", "2001", "4", "5"}).code, 0);
        QCOMPARE(run({"admin", "grant-form", "2001", "1"}).code, 0);
        // The name is written in lower case here and read in upper case below, so both must reach
        // the same parameter.
        QCOMPARE(run({"admin", "param", "qz_argon2_memory_kib", "65536"}).code, 0);

        Run r = run({"--user", "2001", "GetUserBookList"}, QStringLiteral("S3cret-own"));
        QCOMPARE(r.code, 0);
        auto books = rows(r);
        // Only the granted book is listed, not the demo's, and its mask is the 5 given above.
        QCOMPARE(books.size(), 1);
        QCOMPARE(books[0].value(QStringLiteral("l_id")), QStringLiteral("4"));
        QCOMPARE(books[0].value(QStringLiteral("l_grant")), QStringLiteral("5"));
        r = run({"--user", "2001", "Get_Form_Grant", "<Param FuncCode=\"TAJZSZ\"/>"}, QStringLiteral("S3cret-own"));
        // When there is no row, value(0) gives an empty map and the comparison fails in the
        // ordinary way, without an out-of-range access.
        QCOMPARE(rows(r).value(0).value(QStringLiteral("l_grant")), QStringLiteral("1"));
        r = run({"--user", "2001", "Get_Account_SysParam",
                 "<Param FundID=\"0\" Param=\"QZ_ARGON2_MEMORY_KIB\" Default=\"\" Desc=\"\"/>"},
                QStringLiteral("S3cret-own"));
        QCOMPARE(r.lines.value(2), QStringLiteral("65536"));
        // A tab inside a value stays inside its cell.
        r = run({"--user", "2001", "TASZ_GetXssList"}, QStringLiteral("S3cret-own"));
        QString agent;
        // Looks the agent up by its code, so the order of the rows does not matter.
        for (const auto &row : rows(r))
            if (row.value(QStringLiteral("vc_jgdm")) == QLatin1String("099"))
                agent = row.value(QStringLiteral("vc_jgmc"));
        // The expected text has a backslash and the letter t, two characters, in place of the tab.
        // A real tab would have split the cell in rows and shifted the columns after it.
        QCOMPARE(agent, QStringLiteral("新销\\t售商"));

        // A reset by the administrator ends the user's own password at once, status 2, and the
        // replacement again has to be changed first, status 4.
        QCOMPARE(run({"admin", "passwd", "2001"}, QStringLiteral("Other-pw-1")).code, 0);
        QCOMPARE(run({"--user", "2001", "Get_User_List"}, QStringLiteral("S3cret-own")).code, 2);
        QCOMPARE(run({"--user", "2001", "Get_User_List"}, QStringLiteral("Other-pw-1")).code, 4);
        QCOMPARE(runNew({"--user", "2001", "Get_User_List"}, QStringLiteral("Other-pw-1"), QStringLiteral("Other-own-2")).code, 0);
        // The user's own change: the old one checked, the rules and the history applied.
        Run own = runNew({"--user", "2001", "passwd"}, QStringLiteral("Other-own-2"), QStringLiteral("S3cret-own"));
        // The log-in was right and only the new password is refused, so the status is 1. The one
        // offered was in use before the reset, which shows that a reset does not clear the
        // history.
        QCOMPARE(own.code, 1);
        QVERIFY2(own.err.contains(QStringLiteral("新密码不能与最近5次使用过的密码相同")), qPrintable(own.err));
        // The old password is the log-in's.
        own = runNew({"--user", "2001", "passwd"}, QStringLiteral("wrong-Old-1"), QStringLiteral("Fresh-pw-3"));
        QCOMPARE(own.code, 2);
        QVERIFY2(own.err.contains(QStringLiteral("用户名或密码错误")), qPrintable(own.err));
        // Succeeds with a password not used before, and the run after it logs in with the result.
        QCOMPARE(runNew({"--user", "2001", "passwd"}, QStringLiteral("Other-own-2"), QStringLiteral("Fresh-pw-3")).code, 0);
        QCOMPARE(run({"--user", "2001", "Get_User_List"}, QStringLiteral("Fresh-pw-3")).code, 0);
    }

    // Only init makes a database: every other command on a file that is not there (a typo, or no
    // database yet) says so and leaves no file and no folder behind.
    void missingDatabaseRefused_data()
    {
        // An "@" in an argument stands for the row's temporary folder and "@fixture" for the
        // existing demo database; the slot replaces both.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("defaultDatabase"); // without --db: the file under XDG_DATA_HOME
        const QStringList list{"--user", "1", "TAJZSZ_List", "<param FundID=\"1\" Verify=\"1\"/>"};
        QTest::newRow("method call") << list << false;
        QTest::newRow("method call, default database") << list << true;
        QTest::newRow("admin book add") << QStringList{"admin", "book", "add", "9", "x", "1"} << false;
        QTest::newRow("admin book add, default database") << QStringList{"admin", "book", "add", "9", "x", "1"} << true;
        QTest::newRow("admin user add") << QStringList{"admin", "user", "add", "2009", "x"} << false;
        QTest::newRow("admin param") << QStringList{"admin", "param", "JCSZ_TAJZSZSFFH", "3"} << false;
        QTest::newRow("admin log") << QStringList{"admin", "log"} << false;
        QTest::newRow("backup") << QStringList{"backup", "@/copy.db"} << false;
        // The file to restore from does exist, so the missing target is the only ground for
        // refusing.
        QTest::newRow("restore") << QStringList{"restore", "@fixture"} << false;
    }

    void missingDatabaseRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, defaultDatabase);
        // A folder for each row alone, so that the check at the end can ask for it to be
        // completely empty.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // "@fixture" is compared first, because the general replacement would otherwise turn its
        // "@" into a path. The arguments are changed in place.
        for (QString &a : args)
            a = a == QLatin1String("@fixture") ? m_db : a.replace(QLatin1Char('@'), dir.path());
        // Neither the folder nor the file exists, so a command that created a database would have
        // to create the folder as well.
        const QString folder = defaultDatabase ? m_dataHome + QStringLiteral("/qzTAJZSZ") : dir.filePath(QStringLiteral("typo"));
        const QString file = folder + QStringLiteral("/qz.db");
        // Uses runAsGiven, because run would add the --db of the fixture and the database would be
        // found.
        const Run r = runAsGiven(defaultDatabase ? args : QStringList{QStringLiteral("--db"), file} + args);
        QCOMPARE(r.code, 2);
        // The message has to give the full path, which in the rows without --db also proves where
        // the default database is looked for.
        QVERIFY2(r.err.contains(QStringLiteral("数据库文件不存在：%1，请先运行 qzbm init").arg(file)), qPrintable(r.err));
        QVERIFY2(!r.out.contains("完成"), r.out.constData());
        // With the folder absent the file is absent too. The last check then covers the row's own
        // folder, including the copy that backup was asked to write.
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    }

    // An empty --db (an unset shell variable) is refused, never taken for the default database.
    void emptyDatabasePathRefused_data()
    {
        QTest::addColumn<QStringList>("dbOption");
        QTest::newRow("--db ''") << QStringList{"--db", ""};
        QTest::newRow("--db=") << QStringList{"--db="};
        QTest::newRow("--db ' '") << QStringList{"--db", " "};
    }

    void emptyDatabasePathRefused()
    {
        QFETCH(QStringList, dbOption);
        const Run r = runAsGiven(dbOption + QStringList{"admin", "book", "add", "9", "x", "1"});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("--db 的数据库文件名为空")), qPrintable(r.err));
        QVERIFY2(!r.out.contains("完成"), r.out.constData());
        // Tests the data folder itself, so no earlier slot may have created it. A fallback to the
        // default database would leave it behind.
        QVERIFY(!QFileInfo::exists(m_dataHome));
    }

    // admin param takes only the parameters the system reads, with their values: anything else
    // is refused with its reason, stored nowhere and not in the administration log.
    void adminParamRefused_data()
    {
        // The message is matched as a part of standard error, so some rows give just the beginning
        // of the sentence.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        const QString workflow = QStringLiteral("JCSZ_TAJZSZSFFH 只能是1、2或3");
        const QString memory = QStringLiteral("QZ_ARGON2_MEMORY_KIB 只能是19456到1048576之间的整数（单位KiB）");
        QTest::newRow("unknown name")
            << "NOPE" << "5"
            << QStringLiteral("未知的系统参数：NOPE（可设置的参数：JCSZ_TAJZSZSFFH、QZ_ARGON2_MEMORY_KIB、QZ_PASSWORD_MIN_LENGTH、"
                              "QZ_PASSWORD_MIN_KINDS、QZ_PASSWORD_HISTORY、QZ_PASSWORD_MAX_AGE_DAYS、QZ_LOCKOUT_FAILURES、"
                              "QZ_LOCKOUT_MINUTES、QZ_TOTP_REQUIRED、QZ_IDLE_MINUTES、QZ_SINGLE_SESSION、"
                              "QZ_ADMIN_CHECK_RIGHTS、QZ_ADMIN_CHECK_USERS）");
        QTest::newRow("idle above") << "QZ_IDLE_MINUTES" << "121" << QStringLiteral("QZ_IDLE_MINUTES 只能是");
        QTest::newRow("second factor 3") << "QZ_TOTP_REQUIRED" << "3" << QStringLiteral("QZ_TOTP_REQUIRED 只能是0、1或2");
        QTest::newRow("lock-out after 2") << "QZ_LOCKOUT_FAILURES" << "2" << QStringLiteral("QZ_LOCKOUT_FAILURES 只能是3到10");
        QTest::newRow("length 7") << "QZ_PASSWORD_MIN_LENGTH" << "7" << QStringLiteral("QZ_PASSWORD_MIN_LENGTH 只能是8到64");
        QTest::newRow("a name no longer read") << "QZ_PBKDF2_ITERATIONS" << "200000" << QStringLiteral("未知的系统参数");
        QTest::newRow("workflow 4") << "JCSZ_TAJZSZSFFH" << "4" << workflow;
        // The name is given in lower case while the message has it in upper case, and an empty
        // value is refused like a wrong one.
        QTest::newRow("workflow empty") << "jcsz_tajzszsffh" << "" << workflow;
        // One below the lowest value allowed, 19456; the next row is one above the highest,
        // 1048576.
        QTest::newRow("memory below") << "QZ_ARGON2_MEMORY_KIB" << "19455" << memory;
        QTest::newRow("memory above") << "QZ_ARGON2_MEMORY_KIB" << "1048577" << memory;
        // 65536 would be in range, but the sign is refused: only plain digits count, as the "64e3"
        // of the next row shows too.
        QTest::newRow("memory with a sign") << "QZ_ARGON2_MEMORY_KIB" << "+65536" << memory;
        QTest::newRow("memory not a number") << "QZ_ARGON2_MEMORY_KIB" << "64e3" << memory;
    }

    void adminParamRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, message);
        const auto stored = [&] {
            const Run r = run({"--user", "1", "Get_Account_SysParam",
                               QStringLiteral("<Param FundID=\"0\" Param=\"%1\" Default=\"-\" Desc=\"\"/>").arg(name)});
            return r.lines.value(2);
        };
        const QString before = stored();
        // Both readings are taken before the refused command, so any trace it left would show as a
        // difference. The commands that read must not add log lines themselves.
        const int logged = run({"admin", "log"}).lines.size();
        const Run r = run({"admin", "param", name, value});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(!r.out.contains("完成"), r.out.constData());
        QCOMPARE(stored(), before);
        QCOMPARE(run({"admin", "log"}).lines.size(), logged);
    }

    // The send-back and history methods like any other; every admin command in the log with who
    // ran it, never the password.
    void sendBackHistoryAndAdminLog()
    {
        Run help = run({QStringLiteral("--help")});
        QCOMPARE(help.code, 0);
        for (const char *method : {"TAJZSZ_Reject", "TAJZSZ_History", "TAJZSZ_RejectedList", "TAJZSZ_RejectedDismiss"})
            QVERIFY2(help.lines.join(QLatin1Char('\n')).contains(QLatin1String(method)), method);

        const Run add = run({QStringLiteral("--user"), QStringLiteral("1001"), QStringLiteral("TAJZSZ_Add"),
                             QStringLiteral("<param ItemID=\"0\" FundID=\"3\" Verify=\"1\" JJDM=\"163002\" JGID=\"012\" "
                                            "YWLX=\"4\" DYJJ=\"\" JZTS=\"7\" vc_jzrqlx=\"W\"/>")});
        QCOMPARE(add.code, 0);
        // Kept as text, since it goes into further parameters and is compared with a cell.
        const QString bh = add.lines.value(0).mid(3);
        Run r = run({"--user", "1002", "TAJZSZ_Reject",
                     QStringLiteral("<Param FundID=\"3\" ItemID=\"%1\" state=\"%2\" Reason=\"天数\tW?\" Verify=\"1\" Version=\"1\"/>")
                         .arg(bh)
                         .arg(qz::workflow::StateNew)});
        QCOMPARE(r.lines.value(0), QStringLiteral("rc 0"));
        r = run({"--user", "1001", "TAJZSZ_History", QStringLiteral("<Param FundID=\"3\" ItemID=\"%1\"/>").arg(bh)});
        QCOMPARE(r.code, 0);
        auto steps = rows(r);
        // Just the add and the send-back, oldest first.
        QCOMPARE(steps.size(), 2);
        QCOMPARE(steps[0].value(QStringLiteral("vc_op")), QStringLiteral("新增"));
        QCOMPARE(steps[1].value(QStringLiteral("vc_op")), QStringLiteral("退回"));
        QCOMPARE(steps[1].value(QStringLiteral("vc_username")), QStringLiteral("复核员"));
        QCOMPARE(steps[1].value(QStringLiteral("vc_reason")), QStringLiteral("天数 W?")); // a tab in XML is a space
        r = run({"--user", "1001", "TAJZSZ_RejectedList"});
        const auto sent = rows(r);
        QVERIFY(!sent.isEmpty());
        QCOMPARE(sent[0].value(QStringLiteral("l_bh")), bh);
        // Takes the number of the list entry, l_id, which is not the item's own number, l_bh.
        r = run({"--user", "1001", "TAJZSZ_RejectedDismiss", QStringLiteral("<Param ID=\"%1\"/>").arg(sent[0].value("l_id"))});
        QCOMPARE(r.lines.value(0), QStringLiteral("rc 0"));

        // These four commands are the ones looked for in the log below, in this order. The setting
        // goes to 2 and back to 1, so that the slots after this one find it unchanged.
        QCOMPARE(run({"admin", "user", "add", "2003", "日志用户"}, QStringLiteral("Pw-2003-secret")).code, 0);
        QCOMPARE(run({"admin", "passwd", "2003"}, QStringLiteral("Pw-2003-other")).code, 0);
        QCOMPARE(run({"admin", "param", "JCSZ_TAJZSZSFFH", "2"}).code, 0);
        QCOMPARE(run({"admin", "param", "JCSZ_TAJZSZSFFH", "1"}).code, 0);
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        // Starts from yesterday, so a test that runs past midnight still finds its entries.
        Run log = run({"admin", "log", "--from", QDate::currentDate().addDays(-1).toString(Qt::ISODate)});
        QCOMPARE(log.code, 0);
        QCOMPARE(log.lines.value(0), QStringLiteral("编号\t时间\t操作系统用户\t主机\t操作\t对象\t修改前\t修改后"));
        const QString text = log.lines.join(QLatin1Char('\n'));
        // Looks for the beginning shared by both passwords and for the name of a hash scheme, so
        // neither the plain text nor such a stored form may appear anywhere in the log.
        QVERIFY2(!text.contains(QStringLiteral("Pw-2003")) && !text.contains(QStringLiteral("pbkdf2")), qPrintable(text));
        QStringList mine;
        for (const QString &line : log.lines.mid(1)) {
            const QStringList cells = line.split(QLatin1Char('\t'));
            // Comes before the cells are indexed, and also shows that no logged value brought a
            // tab of its own.
            QCOMPARE(cells.size(), 8);
            // Column 5 is the object of the command. Entries of other slots about other users or
            // parameters are passed over.
            if (cells[5] == QLatin1String("2003") || cells[5] == QLatin1String("JCSZ_TAJZSZSFFH")) {
                QVERIFY2(!cells[2].isEmpty() && cells[2] != QLatin1String("unknown"), qPrintable(line));
                // The tests run on the same machine as the program, so the logged host has to be
                // this one.
                QCOMPARE(cells[3], QSysInfo::machineHostName());
                mine << cells[4] + QLatin1Char(' ') + cells[7];
            }
        }
        // Compares only the last four, because the database is shared and earlier entries on the
        // same objects would not matter.
        QCOMPARE(mine.mid(mine.size() - 4),
                 (QStringList{QStringLiteral("新增用户 {\"l_id\":2003,\"vc_name\":\"日志用户\"}"),
                              QStringLiteral("修改密码 {\"vc_password\":\"已修改\"}"),
                              QStringLiteral("系统参数 {\"vc_value\":\"2\"}"), QStringLiteral("系统参数 {\"vc_value\":\"1\"}")}));
        // The period form shows the workflow setting's changes among the steps.
        r = run({"--user", "1001", "TAJZSZ_History", QStringLiteral("<Param FundID=\"3\" From=\"%1\"/>").arg(today)});
        QStringList settings;
        for (const auto &row : rows(r))
            if (row.value(QStringLiteral("vc_op")) == QStringLiteral("复核设置"))
                settings << row.value(QStringLiteral("vc_reason"));
        // Again just the last two. Each change is told as old and new value, so "1→2" also
        // confirms that the setting was 1 at the start.
        QCOMPARE(settings.mid(settings.size() - 2), (QStringList{QStringLiteral("1→2"), QStringLiteral("2→1")}));
        // There is no month 13: a bad date is refused with status 2 and is not read as no limit.
        QCOMPARE(run({"admin", "log", "--from", "2026-13-01"}).code, 2);
    }

    // A disabled user cannot log in, and is told so only with the right password.
    void userDisabledAndEnabled()
    {
        const QStringList call = {QStringLiteral("--user"), QStringLiteral("2002"), QStringLiteral("Get_Database_Date")};
        QCOMPARE(run({"admin", "user", "add", "2002", "临时用户"}, QStringLiteral("Pw2-admin-set")).code, 0);
        // The user first sets a password of their own; with the administrator's still in force,
        // the last log-in below would end with 4 and not 0.
        QCOMPARE(runNew(call, QStringLiteral("Pw2-admin-set"), QStringLiteral("Pw2-own-set")).code, 0);
        QCOMPARE(run({"admin", "user", "disable", "2002"}).code, 0);
        Run r = run(call, QStringLiteral("Pw2-own-set"));
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("该用户已停用")), qPrintable(r.err));
        r = run(call, QStringLiteral("wrong"));
        QCOMPARE(r.code, 2);
        // With a wrong password the answer is the general one, so the user's state is not given
        // away to somebody who does not know the password.
        QVERIFY2(r.err.contains(QStringLiteral("用户名或密码错误")) && !r.err.contains(QStringLiteral("停用")),
                 qPrintable(r.err));
        QCOMPARE(run({"admin", "user", "enable", "2002"}).code, 0);
        // The password from before the disabling still works, so disabling and enabling leave it
        // alone.
        QCOMPARE(run(call, QStringLiteral("Pw2-own-set")).code, 0);

        r = run({"admin", "user", "disable", "9999"});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("用户9999不存在")), qPrintable(r.err));
        // A number that is not one and a missing number are both usage errors, with the same
        // status as the unknown user above.
        QCOMPARE(run({"admin", "user", "disable", "x"}).code, 2);
        QCOMPARE(run({"admin", "user", "enable"}).code, 2);
    }
};

// Supplies main with a QCoreApplication, so no display is needed. The moc output is included after
// it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestQzbm)
#include "tst_qzbm.moc"
