// SPDX-License-Identifier: MIT
// qzbm backup and restore on real SQLite files, run as the built program: a copy that is
// checked and complete, restores that refuse what is not a database of this system and never
// change anything then, the current file kept aside, a restore that programs holding the file
// open see at once, and a backup taken while operators add and verify that holds every change
// acknowledged before it began and restores to a database whose invariants hold. A restore
// under a running qzserverd brings back no ended session and no old password.
#include "RaceFixture.h"
#include "ServerCalls.h"
#include "SettingInvariants.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace qztest;

namespace {

// Outcome of one program run. code stays -1 when the program did not start, ran out of time or
// crashed, so a comparison with 0 or 1 fails in those cases too.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

enum class Sessions { Included, Left };

// The rows of every table, as one text: what "the same content" means here. A restore ends
// every session and puts that on the trail, so the users' sessions-from times, the restore's own
// event, its number and the chain's head (which that event moved on) may be left out.
QString dump(const QString &file, Sessions sessions = Sessions::Included)
{
    const QString name = QStringLiteral("dump-%1").arg(QRandomGenerator::global()->generate());
    QString text;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            return QStringLiteral("cannot open: ") + db.lastError().text();
        QStringList tables = db.tables();
        tables.sort();
        for (const QString &t : tables) {
            QSqlQuery q(db);
            if (sessions == Sessions::Left && t == QLatin1String("qz_audit_head"))
                continue;
            if (sessions == Sessions::Left && t == QLatin1String("sqlite_sequence")) {
                q.exec(QStringLiteral("SELECT * FROM sqlite_sequence WHERE name <> 'qz_security_event' ORDER BY 1"));
            } else if (sessions == Sessions::Left && t == QLatin1String("qz_security_event")) {
                q.exec(QStringLiteral("SELECT * FROM qz_security_event WHERE NOT (vc_event = 'session_ended' AND "
                                      "vc_detail = 'restore') ORDER BY 1, 2"));
            } else if (!q.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1, 2").arg(t)))
                q.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1").arg(t));
            text += QLatin1Char('[') + t + QStringLiteral("]\n");
            const int skipped = sessions == Sessions::Left && t == QLatin1String("qz_user")
                                    ? q.record().indexOf(QStringLiteral("l_sessions_from"))
                                    : -1;
            while (q.next()) {
                QStringList cells;
                for (int i = 0; i < q.record().count(); ++i)
                    if (i != skipped)
                        cells << q.value(i).toString();
                text += cells.join(QLatin1Char('|')) + QLatin1Char('\n');
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return text;
}

// The earliest sessions-from time of the database's users (Unix seconds), -1 when unreadable.
qint64 earliestSessionsFrom(const QString &file)
{
    const QString name = QStringLiteral("sessions-%1").arg(QRandomGenerator::global()->generate());
    qint64 from = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        QSqlQuery q(db);
        if (db.open() && q.exec(QStringLiteral("SELECT MIN(l_sessions_from) FROM qz_user")) && q.next())
            from = q.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(name);
    return from;
}

QStringList filesIn(const QString &dir)
{
    // Hidden is needed: the temporary files of a backup start with a dot, and without it the
    // checks that no ".tmp-" file remains would pass whatever was there.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class TestQzbmBackup : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Full path of the program under test; set in initTestCase(), which Qt Test runs before the
    // other slots.
    QString m_bin;
    // Raised before use, so the first folder is case1. Each data row of restoreRefused() takes a
    // number of its own as well.
    int m_case = 0;

    // Runs the program to its end and collects its result; the database path always goes in front
    // of args. It blocks the calling thread, which backupUnderLoad() relies on: its workers go on
    // in their own threads meanwhile.
    Run qzbm(const QString &db, const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables are taken out so that values set in the shell running the tests cannot
        // reach the program.
        env.remove(QStringLiteral("QZ_DB"));
        env.remove(QStringLiteral("QZ_SERVER"));
        p.setProcessEnvironment(env);
        // A read from standard input ends at once instead of waiting for someone to type.
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(m_bin, QStringList{QStringLiteral("--db"), db} + args);
        Run r;
        // Two minutes leave room for the program's own waits, five seconds for a lock and about
        // sixty for a copy, so a slow refusal is still reported as a refusal.
        if (!p.waitForStarted() || !p.waitForFinished(120000)) {
            p.kill();
            // Waits for the killed process to go, so that it no longer holds the database file and
            // QProcess is not destroyed while it runs.
            p.waitForFinished();
            return r;
        }
        // After a crash exitCode() means nothing, so -1 stands in for it.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // A folder of its own with the fixture database (books, funds, agents, users) in it.
    QString freshDatabase(QString *folder)
    {
        *folder = m_dir.filePath(QStringLiteral("case%1").arg(++m_case));
        QDir().mkpath(*folder);
        const QString file = *folder + QStringLiteral("/live.db");
        qz::BusinessServer s(file);
        QString e;
        if (!s.initialize(false, &e) || !fillFixture(s, &e)) {
            qWarning() << e;
            return QString();
        }
        return file;
    }

    // Adds the identities from to from + count - 1 and returns how many were accepted, or -1 when
    // the database does not open. Ranges used on one database must not overlap: after (0, 12) the
    // next call is (12, 5), which takes 12 to 16.
    static int addSettings(const QString &db, int from, int count)
    {
        qz::BusinessServer s(db);
        QString e;
        if (!s.open(&e))
            return -1;
        int done = 0;
        for (int i = from; i < from + count; ++i) {
            const Identity id = identity(i);
            // A successful add returns the new key, which is above zero; a refused one is left out
            // of the count, so the caller's comparison shows it.
            if (s.call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, id.fund, id.agent, id.type), nullptr, &e) > 0)
                ++done;
        }
        return done;
    }

    // Returns -1 when the file does not open or the query fails, which keeps a failure apart from
    // an empty table's 0. The table name goes into the statement as it stands, so pass only fixed
    // names.
    static int count(const QString &db, const QString &table)
    {
        const QString name = QStringLiteral("count-%1").arg(QRandomGenerator::global()->generate());
        int n = -1;
        {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            c.setDatabaseName(db);
            if (c.open()) {
                QSqlQuery q(c);
                if (q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) && q.next())
                    n = q.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before the first fixture is built. Child processes get it too, because qzbm() starts
        // from the environment of this process.
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        // QZ_BIN_DIR names the folder of the built programs; without it the program is looked for
        // beside this test.
        m_bin = qEnvironmentVariable("QZ_BIN_DIR", QCoreApplication::applicationDirPath()) + QStringLiteral("/qzbm");
        // Checked once here, as a missing program would otherwise show up in each test as an
        // unexplained code of -1.
        QVERIFY2(QFileInfo(m_bin).isExecutable(), qPrintable(m_bin));
    }

    // A backup is a checked copy of the same content; a restore brings that content back in
    // place and keeps what was there aside; no temporary file stays behind.
    void backupAndRestore()
    {
        QString folder;
        const QString db = freshDatabase(&folder);
        QVERIFY(!db.isEmpty());
        QCOMPARE(addSettings(db, 0, 12), 12);
        const QString copy = folder + QStringLiteral("/copy.db");
        Run r = qzbm(db, {QStringLiteral("backup"), copy});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("完整性检查通过")) && r.out.contains(QStringLiteral("结构版本 %1").arg(qz::BusinessServer::schemaVersion()))
                     && r.out.contains(QStringLiteral("设置 12 行")),
                 qPrintable(r.out));
        const QString before = dump(db);
        QCOMPARE(dump(copy), before);
        QCOMPARE(QFile::permissions(copy) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
        // One file: no journal or log beside it.
        QCOMPARE(filesIn(folder).filter(QStringLiteral("copy.db")), QStringList{QStringLiteral("copy.db")});

        // A second backup onto the same name is refused and leaves the first one as it was.
        const QByteArray copyHash = QCryptographicHash::hash([&] { QFile f(copy); f.open(QIODevice::ReadOnly); return f.readAll(); }(),
                                                             QCryptographicHash::Sha256);
        r = qzbm(db, {QStringLiteral("backup"), copy});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("已存在，不会覆盖")), qPrintable(r.err));
        QCOMPARE(QCryptographicHash::hash([&] { QFile f(copy); f.open(QIODevice::ReadOnly); return f.readAll(); }(), QCryptographicHash::Sha256),
                 copyHash);

        QCOMPARE(addSettings(db, 12, 5), 5);
        const QString changed = dump(db);
        QVERIFY(changed != before);
        const qint64 restoredAt = QDateTime::currentSecsSinceEpoch();
        r = qzbm(db, {QStringLiteral("restore"), copy});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("恢复完成")) && r.out.contains(QStringLiteral("设置 12 行")), qPrintable(r.out));
        QCOMPARE(dump(db, Sessions::Left), dump(copy, Sessions::Left));
        QVERIFY(earliestSessionsFrom(db) > restoredAt);
        const QStringList aside = filesIn(folder).filter(QStringLiteral("live.db.before-restore-"));
        QCOMPARE(aside.size(), 1);
        QVERIFY2(r.out.contains(aside.first()), qPrintable(r.out));
        QCOMPARE(dump(folder + QLatin1Char('/') + aside.first()), changed);
        QVERIFY2(filesIn(folder).filter(QStringLiteral(".tmp-")).isEmpty(), qPrintable(filesIn(folder).join(' ')));
    }

    // A restore refuses what is not a database of this system, or one too new, and then changes
    // nothing and keeps nothing aside.
    void restoreRefused_data()
    {
        // kind selects how restoreRefused() builds the candidate file; message is a part of the
        // refusal that only the intended check should give.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << "missing" << QStringLiteral("不存在");
        QTest::newRow("text file") << "text" << QStringLiteral("不是 SQLite 数据库");
        QTest::newRow("another program's database") << "foreign" << QStringLiteral("不是本系统的数据库");
        // The program's text for this case also says that the file is not a database of this
        // system, as in the row above, so the part about the version is what tells the two apart.
        QTest::newRow("no schema version") << "unversioned" << QStringLiteral("没有记录结构版本");
        QTest::newRow("newer schema") << "newer" << QStringLiteral("比本程序的 %1 新").arg(qz::BusinessServer::schemaVersion());
        // Damage may be met on the first read of the schema or later by the integrity check. Both
        // refusals contain these words, so the row holds either way.
        QTest::newRow("damaged database") << "damaged" << QStringLiteral("完整性检查未通过");
    }
    void restoreRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QString folder;
        const QString db = freshDatabase(&folder);
        QVERIFY(!db.isEmpty());
        QCOMPARE(addSettings(db, 0, 3), 3);
        const QString file = folder + QStringLiteral("/candidate.db");
        // Runs the statements on the candidate file, which SQLite creates if it is not there.
        // After the first failure the rest are skipped, and the connection is fully released
        // before returning, so the program finds a closed file.
        const auto sql = [&](const QStringList &statements) {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("candidate"));
            c.setDatabaseName(file);
            bool ok = c.open();
            for (const QString &s : statements) {
                QSqlQuery q(c);
                ok = ok && q.exec(s);
                if (!ok)
                    qWarning() << s << q.lastError().text();
            }
            c.close();
            // Drops the last reference to the connection; removeDatabase() on the next line needs
            // that.
            c = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("candidate"));
            return ok;
        };
        if (kind == QLatin1String("text")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 19 bytes in UTF-8, 400 times, make 7600: well over the length of a SQLite header, so
            // the file is turned down for its content and not for being short.
            f.write(QByteArray("账套,基金\n1,F1\n").repeated(400));
        } else if (kind == QLatin1String("foreign")) {
            // A sound SQLite file that passes the integrity check, so that only the search for the
            // expected tables can refuse it.
            QVERIFY(sql({QStringLiteral("CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT)"),
                         QStringLiteral("INSERT INTO customers VALUES (1, 'a')")}));
        } else if (kind != QLatin1String("missing")) {
            // The remaining kinds start from a real backup and change one thing, so no other check
            // can be the cause of the refusal.
            QCOMPARE(qzbm(db, {QStringLiteral("backup"), file}).code, 0);
            if (kind == QLatin1String("unversioned")) {
                // The table stays and only its rows go: MAX(version) then gives NULL, which does
                // not convert to a number.
                QVERIFY(sql({QStringLiteral("DELETE FROM schema_version")}));
            } else if (kind == QLatin1String("newer")) {
                // The older rows remain beside the new one; the highest version is what counts.
                QVERIFY(sql({QStringLiteral("INSERT INTO schema_version (version, d_applied) VALUES (%1, '2099-01-01')")
                                 .arg(qz::BusinessServer::schemaVersion() + 1)}));
            } else if (kind == QLatin1String("damaged")) {
                // Page headers past the first overwritten: the file still opens, its trees do not hold.
                QFile f(file);
                QVERIFY(f.open(QIODevice::ReadWrite));
                const qint64 size = f.size();
                // More than eight pages of 4096 bytes, so that the loop below damages at least the
                // ones at index 2, 5 and 8.
                QVERIFY(size > 8 * 4096);
                // Starts at byte 8192 and takes every third page. The first page, with the file
                // header and the start of the schema, is left alone so that the file is still
                // recognised as SQLite.
                for (qint64 page = 2; page * 4096 < size; page += 3) {
                    f.seek(page * 4096);
                    f.write(QByteArray(64, '\x7f'));
                }
            }
        }
        // Taken after the candidate was made from the same database, so that the comparison covers
        // the restore alone.
        const QString before = dump(db);
        const Run r = qzbm(db, {QStringLiteral("restore"), file});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("拒绝恢复")) && r.err.contains(message), qPrintable(r.err));
        QCOMPARE(dump(db), before);
        QCOMPARE(filesIn(folder).filter(QStringLiteral("before-restore")), QStringList());
        QVERIFY(filesIn(folder).filter(QStringLiteral(".tmp-")).isEmpty());
    }

    // While another program holds the write lock a restore is refused and changes nothing; a
    // backup goes on all the same, as readers do.
    void restoreRefusedWhileLocked()
    {
        QString folder;
        const QString db = freshDatabase(&folder);
        QVERIFY(!db.isEmpty());
        QCOMPARE(addSettings(db, 0, 4), 4);
        const QString copy = folder + QStringLiteral("/copy.db");
        QCOMPARE(qzbm(db, {QStringLiteral("backup"), copy}).code, 0);
        QCOMPARE(addSettings(db, 4, 2), 2);
        const QString before = dump(db);
        {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
            c.setDatabaseName(db);
            QVERIFY(c.open());
            QSqlQuery q(c);
            QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
            QVERIFY(q.exec(QStringLiteral("UPDATE qz_config SET vc_value = vc_value")));
            // --force: past the other process's connection, still not past its write lock.
            const Run r = qzbm(db, {QStringLiteral("restore"), QStringLiteral("--force"), copy});
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(QStringLiteral("无法取得写锁")) && r.err.contains(QStringLiteral("未做任何更改")), qPrintable(r.err));
            const Run b = qzbm(db, {QStringLiteral("backup"), folder + QStringLiteral("/during-lock.db")});
            QVERIFY2(b.code == 0, qPrintable(b.err));
            QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
        QCOMPARE(dump(db), before);
        QCOMPARE(dump(folder + QStringLiteral("/during-lock.db")), before);
        QCOMPARE(filesIn(folder).filter(QStringLiteral("before-restore")), QStringList());
    }

    // A program that has the database open (here this test, as a shell or a server would) makes
    // a restore refuse before anything changes, naming it; --force goes ahead and says so.
    void restoreRefusedWhileOpen()
    {
        QString folder;
        const QString db = freshDatabase(&folder);
        QVERIFY(!db.isEmpty());
        QCOMPARE(addSettings(db, 0, 2), 2);
        const QString copy = folder + QStringLiteral("/copy.db");
        QCOMPARE(qzbm(db, {QStringLiteral("backup"), copy}).code, 0);
        QCOMPARE(addSettings(db, 2, 1), 1);
        const QString before = dump(db);
        qz::BusinessServer open(db);
        QString e;
        QVERIFY2(open.open(&e), qPrintable(e));
        Run r = qzbm(db, {QStringLiteral("restore"), copy});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("拒绝恢复：数据库正被其他进程打开（进程 %1）").arg(QCoreApplication::applicationPid()))
                     && r.err.contains(QStringLiteral("--force")),
                 qPrintable(r.err));
        QCOMPARE(dump(db), before);
        QCOMPARE(filesIn(folder).filter(QStringLiteral("before-restore")), QStringList());
        r = qzbm(db, {QStringLiteral("restore"), QStringLiteral("--force"), copy});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(count(db, QStringLiteral("tajzsz")), 2);
        open.close();
        // Nobody holds it any more: restored without a word of warning.
        r = qzbm(db, {QStringLiteral("restore"), copy});
        QVERIFY2(r.code == 0 && !r.err.contains(QStringLiteral("警告")), qPrintable(r.err));
    }

    // Programs that keep the database open (a shell, a server's workers) read the restored
    // content on their next call, through the same connection.
    void restoreSeenByOpenConnections()
    {
        QString folder;
        const QString db = freshDatabase(&folder);
        QVERIFY(!db.isEmpty());
        QCOMPARE(addSettings(db, 0, 3), 3);
        const QString copy = folder + QStringLiteral("/copy.db");
        QCOMPARE(qzbm(db, {QStringLiteral("backup"), copy}).code, 0);
        qz::BusinessServer open(db);
        QString e;
        QVERIFY2(open.open(&e), qPrintable(e));
        const Identity more = identity(3);
        QVERIFY(open.call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, more.fund, more.agent, more.type), nullptr, &e) > 0);
        QCOMPARE(count(db, QStringLiteral("tajzsz")), 4);
        const Run r = qzbm(db, {QStringLiteral("restore"), QStringLiteral("--force"), copy});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("警告：数据库正被其他进程打开")), qPrintable(r.err));
        // The open connection sees 3 settings again: adding the fourth identity anew succeeds.
        QVERIFY2(open.call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, more.fund, more.agent, more.type), nullptr, &e) > 0,
                 qPrintable(e));
        QCOMPARE(count(db, QStringLiteral("tajzsz")), 4);
        QCOMPARE(count(db, QStringLiteral("tajzsz_history")), 4);
    }

    // A restore under a running server ends every session, and the backup brings back neither
    // a session ended since (a log-out before or after a refresh), nor a password changed
    // since, nor a user disabled since, nor a right revoked since.
    void restoreBringsNothingEndedBack()
    {
        QString folder, e;
        const QString db = freshDatabase(&folder);
        QVERIFY(!db.isEmpty());
        const QString copy = folder + QStringLiteral("/copy.db");
        QCOMPARE(qzbm(db, {QStringLiteral("backup"), copy}).code, 0);
        const QString secret = folder + QStringLiteral("/qzserverd.secret");
        QVERIFY2(writeSessionSecret(secret, &e), qPrintable(e));
        QzServerd server;
        QVERIFY2(server.start(db, secret, folder + QStringLiteral("/qzserverd.log"), &e), qPrintable(e));
        struct Reply {
            int status = 0;
            QJsonObject body;
        };
        const auto post = [&](const char *path, const QString &token, const QJsonObject &body = {}) {
            httplib::Client cli(server.url().toStdString());
            cli.set_read_timeout(30, 0);
            httplib::Headers headers;
            if (!token.isEmpty())
                headers.emplace("Authorization", "Bearer " + token.toStdString());
            const auto r = cli.Post(path, headers, QJsonDocument(body).toJson().toStdString(), "application/json");
            return r ? Reply{r->status, QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object()} : Reply{};
        };
        const auto logIn = [&](int user, const QString &password) {
            return post("/api/login", QString(), {{QStringLiteral("user"), user}, {QStringLiteral("password"), password}});
        };
        const auto tokenOf = [](const Reply &r) { return r.body.value(QStringLiteral("token")).toString(); };
        const QJsonObject list{{QStringLiteral("method"), QStringLiteral("TAJZSZ_List")},
                               {QStringLiteral("param"), QStringLiteral("<p FundID=\"1\" Verify=\"1\"/>")}};

        // Maker logs in, refreshes and logs out with the first token; Maker2 stays logged in.
        const QString first = tokenOf(logIn(Maker, qztest::userPassword()));
        const QString refreshed = tokenOf(post("/api/refresh", first));
        const QString live = tokenOf(logIn(Maker2, qztest::userPassword()));
        QVERIFY(!first.isEmpty() && !refreshed.isEmpty() && !live.isEmpty());
        QCOMPARE(post("/api/logout", first).status, 200);
        QCOMPARE(post("/api/call", live, list).status, 200);
        {
            qz::BusinessServer admin(db);
            QVERIFY2(admin.open(&e), qPrintable(e));
            QVERIFY2(admin.setPassword(Checker, QStringLiteral("Pw-new-2024"), &e), qPrintable(e));
            QVERIFY2(admin.disableUser(Checker2, &e), qPrintable(e));
            QVERIFY2(admin.grantBook(Maker2, 1, 0, &e), qPrintable(e));
        }

        const Run r = qzbm(db, {QStringLiteral("restore"), QStringLiteral("--force"), copy});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("所有会话已结束")), qPrintable(r.out));
        // The restore is on the restored trail, which verifies.
        QCOMPARE(count(db, QStringLiteral("qz_security_event WHERE vc_event = 'session_ended' AND vc_detail = 'restore'")), 1);
        const Run verified = qzbm(db, {QStringLiteral("audit"), QStringLiteral("verify")});
        QVERIFY2(verified.code == 0, qPrintable(verified.out + verified.err));

        for (const QString &t : {first, refreshed, live}) {
            for (const char *path : {"/api/call", "/api/refresh"}) {
                const Reply a = post(path, t, QLatin1String(path) == QLatin1String("/api/call") ? list : QJsonObject());
                QCOMPARE(a.status, 401);
                QCOMPARE(a.body.value(QStringLiteral("error")).toString(), msg::SessionEnded);
            }
        }
        QCOMPARE(logIn(Checker, qztest::userPassword()).status, 401);
        QCOMPARE(logIn(Checker, QStringLiteral("Pw-new-2024")).status, 200);
        const Reply disabled = logIn(Checker2, qztest::userPassword());
        QCOMPARE(disabled.status, 401);
        QCOMPARE(disabled.body.value(QStringLiteral("error")).toString(), QStringLiteral("该用户已停用"));
        // A password that did not change still logs in; the revoked right stays revoked.
        const QString again = tokenOf(logIn(Maker2, qztest::userPassword()));
        QVERIFY(!again.isEmpty());
        const Reply added = post("/api/call", again,
                                 {{QStringLiteral("method"), QStringLiteral("TAJZSZ_Add")},
                                  {QStringLiteral("param"), addParam(1, QStringLiteral("F1"), QStringLiteral("A1"), 1)}});
        QCOMPARE(added.status, 200);
        QVERIFY2(added.body.value(QStringLiteral("rc")).toInt() < 0, qPrintable(added.body.value(QStringLiteral("error")).toString()));
        QCOMPARE(count(db, QStringLiteral("tajzsz")), 0);
        QCOMPARE(server.stop(), 0);
    }

    // Operators keep adding, verifying, editing and verifying again while the backup runs.
    void backupUnderLoad()
    {
        QString folder;
        const QString db = freshDatabase(&folder);
        QVERIFY(!db.isEmpty());
        constexpr int kWorkers = 4;
        constexpr int kKeysPerWorker = 40; // identities are 200 in all
        constexpr int kMaxOps = 3000;      // per worker: the load stops by itself
        struct Ack {
            int bh;
            QString op;
            int seq;
        };
        std::atomic<int> acked{0};
        std::atomic<bool> stop{false};
        std::vector<std::vector<Ack>> acks(kWorkers);
        std::vector<QString> failures(kWorkers);
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w) {
            workers.emplace_back([&, w] {
                qz::BusinessServer s(db);
                QString e;
                if (!s.open(&e)) {
                    failures[size_t(w)] = e;
                    return;
                }
                const int maker = w % 2 ? Maker2 : Maker;
                const int checker = w % 2 ? Checker2 : Checker;
                QMap<int, int> version; // key -> its version now
                QList<int> keys;
                const auto done = [&](int bh, const char *op) {
                    acks[size_t(w)].push_back({bh, QString::fromLatin1(op), ++acked});
                };
                for (int n = 0; n < kMaxOps && !stop; ++n) {
                    int rc;
                    if (keys.size() < kKeysPerWorker && n % 2 == 0) {
                        const Identity id = identity(w * kKeysPerWorker + int(keys.size()));
                        rc = s.call(maker, QStringLiteral("TAJZSZ_Add"), addParam(1, id.fund, id.agent, id.type), nullptr, &e);
                        if (rc <= 0)
                            break;
                        keys << rc;
                        version[rc] = 1;
                        done(rc, "ADD");
                        rc = s.call(checker, QStringLiteral("TAJZSZ_Verify"), batchVerifyParam(1, keys.last(), 2, 1), nullptr, &e);
                        if (rc < 0)
                            break;
                        version[keys.last()] = 2;
                        done(keys.last(), "VERIFY");
                    } else {
                        // A modification of a verified key and its verification.
                        const int bh = keys.value(n % int(keys.size()));
                        rc = s.call(maker, QStringLiteral("TAJZSZ_Edit"), saveParam(1, bh, 1, 1 + n % 900, version[bh]), nullptr, &e);
                        if (rc < 0)
                            break;
                        done(bh, "EDIT");
                        rc = s.call(checker, QStringLiteral("TAJZSZ_Verify"), batchVerifyParam(1, bh, 3, version[bh] + 1), nullptr, &e);
                        if (rc < 0)
                            break;
                        version[bh] += 2;
                        done(bh, "VERIFY");
                    }
                }
                if (!stop && acks[size_t(w)].size() < size_t(2 * kMaxOps))
                    failures[size_t(w)] = e.isEmpty() ? QStringLiteral("a call refused without a text") : e;
            });
        }
        const auto joinAll = qScopeGuard([&] {
            stop = true;
            for (auto &t : workers)
                t.join();
        });
        // Some work first, so that the backup starts in the middle of it.
        QElapsedTimer wait;
        wait.start();
        while (acked < 80 && wait.elapsed() < 60000)
            QThread::msleep(5);
        QVERIFY(acked >= 80);
        const int cut = acked;
        const QString copy = folder + QStringLiteral("/under-load.db");
        const Run r = qzbm(db, {QStringLiteral("backup"), copy});
        const int afterBackup = acked;
        stop = true;
        for (auto &t : workers)
            t.join();
        workers.clear();
        QVERIFY2(r.code == 0, qPrintable(r.err));
        for (const QString &f : failures)
            QVERIFY2(f.isEmpty(), qPrintable(f));

        // Every change acknowledged before the backup began is in the copy, in its order, and
        // the copy holds nothing that was not acknowledged.
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("copy"));
        c.setDatabaseName(copy);
        QVERIFY(c.open());
        const SettingInvariants inCopy = checkSettingInvariants(c, 1);
        QVERIFY2(inCopy.problem.isEmpty(), qPrintable(inCopy.problem));
        QMap<int, QStringList> before, all;
        int total = 0;
        for (const auto &list : acks) {
            for (const Ack &a : list) {
                all[a.bh] << a.op;
                if (a.seq <= cut)
                    before[a.bh] << a.op;
                ++total;
            }
        }
        int inCopyAcked = 0;
        for (auto it = before.begin(); it != before.end(); ++it) {
            const QStringList got = inCopy.historyByKey.value(it.key());
            QVERIFY2(got.size() >= it.value().size() && got.mid(0, it.value().size()) == it.value(),
                     qPrintable(QStringLiteral("key %1").arg(it.key())));
        }
        for (auto it = inCopy.historyByKey.begin(); it != inCopy.historyByKey.end(); ++it) {
            QVERIFY2(all.value(it.key()).mid(0, it.value().size()) == it.value(), qPrintable(QStringLiteral("key %1").arg(it.key())));
            inCopyAcked += int(it.value().size());
        }
        QVERIFY(inCopyAcked >= cut);
        c.close();
        c = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("copy"));

        // Restored in place, the database passes the same checks and is the copy again; what
        // it held before is aside, with every change made.
        const Run rr = qzbm(db, {QStringLiteral("restore"), copy});
        QVERIFY2(rr.code == 0, qPrintable(rr.err));
        QCOMPARE(dump(db, Sessions::Left), dump(copy, Sessions::Left));
        {
            QSqlDatabase l = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("restored"));
            l.setDatabaseName(db);
            QVERIFY(l.open());
            const SettingInvariants restored = checkSettingInvariants(l, 1);
            QVERIFY2(restored.problem.isEmpty(), qPrintable(restored.problem));
            QCOMPARE(restored.historyRows, inCopy.historyRows);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("restored"));
        const QStringList aside = filesIn(folder).filter(QRegularExpression(QStringLiteral("^live\\.db\\.before-restore-[0-9-]+$")));
        QCOMPARE(aside.size(), 1);
        QCOMPARE(count(folder + QLatin1Char('/') + aside.first(), QStringLiteral("tajzsz_history")), total);
        qInfo().noquote() << QStringLiteral("changes acknowledged: %1 before the backup, %2 when it ended, %3 in all; "
                                            "%4 in the copy, %5 keys, history replay equal to the table")
                                 .arg(cut)
                                 .arg(afterBackup)
                                 .arg(total)
                                 .arg(inCopy.historyRows)
                                 .arg(inCopy.keys);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed; applicationDirPath() in
// initTestCase() depends on that object.
QTEST_GUILESS_MAIN(TestQzbmBackup)
#include "tst_qzbm_backup.moc"
