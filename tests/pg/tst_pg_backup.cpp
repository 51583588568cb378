// SPDX-License-Identifier: MIT
// Backup and restore of a PostgreSQL install as the shared-install guide gives them: pg_dump in
// the custom format, pg_restore into a new database in one transaction. The restored database
// holds every setting, history row, user, right and parameter again, passes the settings'
// invariants, and the server works on it (the history's numbering goes on).
#include "RaceFixture.h"
#include "SettingInvariants.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace qztest;

namespace {

// The PostgreSQL programs beside the cluster's (the newest installed, as the cluster script picks).
QString pgBin(const QString &tool)
{
    // PG_BIN wins only if it holds this very tool as an executable; otherwise the search below
    // goes on.
    const QString fromEnv = qEnvironmentVariable("PG_BIN");
    if (!fromEnv.isEmpty() && QFileInfo(fromEnv + QLatin1Char('/') + tool).isExecutable())
        return fromEnv + QLatin1Char('/') + tool;
    QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, because as text "9.6" would come before "15". A name that is no number
    // counts as 0 and goes last.
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toDouble() > b.toDouble(); });
    for (const QString &v : versions) {
        const QString path = lib.filePath(v + QStringLiteral("/bin/") + tool);
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return QString();
}

// Every row of every table of the application, as text, in a fixed order.
QString tableDump(const QString &connection)
{
    // The false keeps Qt from opening the connection here, so the caller must have opened it under
    // this name.
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    QStringList tables = db.tables();
    tables.sort();
    QString text;
    for (const QString &t : tables) {
        QSqlQuery q(db);
        // The error is returned in place of the dump, so a caller has to check that the text holds
        // real content before comparing two of them.
        if (!q.exec(QStringLiteral("SELECT * FROM %1").arg(t)))
            return QStringLiteral("cannot read %1: %2").arg(t, q.lastError().text());
        QStringList rows;
        while (q.next()) {
            QStringList cells;
            // A null gets its own mark, or a restore that turned nulls into empty strings would go
            // unnoticed.
            for (int i = 0; i < q.record().count(); ++i)
                cells << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
            rows << cells.join(QLatin1Char('|'));
        }
        // A SELECT without ORDER BY promises no order, and a restored table may return its rows
        // differently from the source.
        rows.sort();
        text += QStringLiteral("[%1] %2 rows\n").arg(t).arg(rows.size()) + rows.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    return text;
}

} // namespace

// Takes one database through dump, restore and further use. runTool() starts the PostgreSQL
// programs that pgBin() finds, and tableDump() gives the text by which source and copy are
// compared.
class TestPgBackup : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Built in initTestCase on m_dir's path and released in cleanupTestCase, while that directory
    // still exists.
    std::unique_ptr<TestDatabases> m_pg;

    // The cluster's password for the child alone; never on a command line.
    QProcessEnvironment pgEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QFile pw(qEnvironmentVariable("QZ_TEST_PG_STATE") + QStringLiteral("/password"));
        // A PGPASSWORD already in the environment is kept. The file's text is trimmed because a
        // trailing newline would count as part of the password.
        if (!env.contains(QStringLiteral("PGPASSWORD")) && pw.open(QIODevice::ReadOnly))
            env.insert(QStringLiteral("PGPASSWORD"), QString::fromUtf8(pw.readAll()).trimmed());
        return env;
    }

    // Returns an empty string on success, otherwise a text that says what went wrong, which the
    // caller puts in its failure message.
    QString runTool(const QString &tool, const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(pgEnvironment());
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(tool, args);
        // Also false when the program could not start. After kill() the second wait lets the child
        // end before p is destroyed.
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return QStringLiteral("%1 did not finish").arg(tool);
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("%1 failed: %2").arg(tool, QString::fromUtf8(p.readAllStandardError()));
        return QString();
    }

    // libpq's keyword form of an address of the cluster, with no password in it.
    static QString libpqTarget(const QString &address)
    {
        const QUrl u(address.section(QLatin1Char('?'), 0, 0));
        return QStringLiteral("host=%1 port=%2 user=%3 dbname=%4").arg(u.host()).arg(u.port(5432)).arg(u.userName(), u.path().mid(1));
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        QVERIFY(m_dir.isValid());
        m_pg = std::make_unique<TestDatabases>(Engine::Postgres, m_dir.path());
        // Asked before problem(), so that a reason to skip is reported as a skip and not as a
        // failure.
        if (!m_pg->skipReason().isEmpty())
            QSKIP(qPrintable(m_pg->skipReason()));
        QVERIFY2(m_pg->problem().isEmpty(), qPrintable(m_pg->problem()));
        QVERIFY2(!pgBin(QStringLiteral("pg_dump")).isEmpty() && !pgBin(QStringLiteral("pg_restore")).isEmpty(),
                 "pg_dump and pg_restore beside the cluster's binaries");
    }

    void cleanupTestCase() { m_pg.reset(); }

    void dumpAndRestore()
    {
        QString e;
        const QString source = m_pg->create(QStringLiteral("backup_src"), &e);
        QVERIFY2(!source.isEmpty(), qPrintable(e));
        {
            // The block destroys this server before the database is read and dumped, so none of
            // its work falls between the two.
            qz::BusinessServer s(source);
            QVERIFY2(s.initialize(false, &e) && fillFixture(s, &e), qPrintable(e));
            QVERIFY2(s.addAgent(QStringLiteral("BK1"), QStringLiteral("备份检查"), &e), qPrintable(e));
            // Settings in every state, with a history of adds, verifications, edits and a withdrawal.
            for (int i = 0; i < 12; ++i) {
                const Identity id = identity(i);
                const int bh = s.call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, id.fund, id.agent, id.type, 10 + i), nullptr, &e);
                QVERIFY2(bh > 0, qPrintable(e));
                if (i % 3 == 0)
                    continue; // stays pending
                // The version sent rises by one with each step on a setting: 1 to verify the added
                // row, 2 to edit the verified one, 3 to undo the edit.
                QVERIFY2(s.call(Checker, QStringLiteral("TAJZSZ_Verify"), batchVerifyParam(1, bh, 2, 1), nullptr, &e) >= 0, qPrintable(e));
                if (i % 3 == 1)
                    continue;
                QVERIFY2(s.call(Maker, QStringLiteral("TAJZSZ_Edit"), saveParam(1, bh, 1, 200 + i, 2), nullptr, &e) >= 0, qPrintable(e));
                // Of the edited settings 2, 5, 8 and 11, the even ones, 2 and 8, have their edit
                // withdrawn; 5 and 11 keep it pending.
                if (i % 2 == 0)
                    QVERIFY2(s.call(Maker, QStringLiteral("TAJZSZ_Undo"), itemsParam(1, bh, 3), nullptr, &e) >= 0, qPrintable(e));
            }
        }
        QVERIFY(TestDatabases::openConnection(QStringLiteral("src"), source, &e));
        const QString before = tableDump(QStringLiteral("src"));
        // Shows that the dump is real content and not an error text, and that it holds the Chinese
        // agent name whose survival the later comparison proves.
        QVERIFY2(before.contains(QStringLiteral("[tajzsz_history]")) && before.contains(QStringLiteral("备份检查")), qPrintable(before.left(400)));
        const SettingInvariants original = checkSettingInvariants(QSqlDatabase::database(QStringLiteral("src")), 1);
        QVERIFY2(original.problem.isEmpty(), qPrintable(original.problem));
        // 12 adds, 8 verifications (i % 3 is 1 or 2), 4 edits (i % 3 is 2) and 2 withdrawals make
        // 26 rows; the fixture may add more.
        QVERIFY(original.historyRows >= 12 + 8 + 4 + 2);
        TestDatabases::closeConnection(QStringLiteral("src"));

        // The guide's commands.
        const QString dump = m_dir.filePath(QStringLiteral("qz.dump"));
        // pg_restore reads archive formats such as custom, not a plain SQL script.
        QString problem = runTool(pgBin(QStringLiteral("pg_dump")),
                                  {QStringLiteral("--format=custom"), QStringLiteral("--file=") + dump, libpqTarget(source)});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // This database is not initialized by a server, because the dump brings the tables itself
        // and would clash with existing ones.
        const QString restored = m_pg->create(QStringLiteral("backup_dst"), &e);
        QVERIFY2(!restored.isEmpty(), qPrintable(e));
        // One transaction leaves either the whole restore or nothing. --no-owner gives the objects
        // to the connecting user, so the source's owner need not exist in the target cluster.
        problem = runTool(pgBin(QStringLiteral("pg_restore")),
                          {QStringLiteral("--exit-on-error"), QStringLiteral("--single-transaction"), QStringLiteral("--no-owner"),
                           QStringLiteral("--dbname=") + libpqTarget(restored), dump});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        QVERIFY(TestDatabases::openConnection(QStringLiteral("dst"), restored, &e));
        // Equal text means the same tables, row counts and cell values; before was taken ahead of
        // the dump.
        QCOMPARE(tableDump(QStringLiteral("dst")), before);
        const SettingInvariants again = checkSettingInvariants(QSqlDatabase::database(QStringLiteral("dst")), 1);
        QVERIFY2(again.problem.isEmpty(), qPrintable(again.problem));
        QCOMPARE(again.historyByKey, original.historyByKey);
        TestDatabases::closeConnection(QStringLiteral("dst"));

        // The server works on it: a log-in, a new setting whose history row comes after the others.
        qz::BusinessServer s(restored);
        // open() and not initialize(), since the restored schema and data have to serve as they
        // are.
        QVERIFY2(s.open(&e), qPrintable(e));
        // A successful log-in returns the user's number, which also shows that the stored password
        // came through the restore.
        QVERIFY(s.login(Maker, qztest::userPassword()).rc == Maker);
        // Numbers 0 to 11 were used above, so 50 keeps this setting apart from the restored ones.
        const Identity id = identity(50);
        QVERIFY2(s.call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, id.fund, id.agent, id.type), nullptr, &e) > 0, qPrintable(e));
        // The name dst is free again, as its first connection was closed above.
        QVERIFY(TestDatabases::openConnection(QStringLiteral("dst"), restored, &e));
        const SettingInvariants after = checkSettingInvariants(QSqlDatabase::database(QStringLiteral("dst")), 1);
        QVERIFY2(after.problem.isEmpty(), qPrintable(after.problem));
        // One add writes exactly one history row, so 26 rows before would be 27 now. The
        // invariants are checked again first, with the new row among the restored ones.
        QCOMPARE(after.historyRows, original.historyRows + 1);
        TestDatabases::closeConnection(QStringLiteral("dst"));
    }
};

QTEST_GUILESS_MAIN(TestPgBackup)
#include "tst_pg_backup.moc"
