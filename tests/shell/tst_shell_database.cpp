// SPDX-License-Identifier: MIT
// The shell's embedded database, served by its child process qzlocald: whatever the shell's own
// process opens and closes (a file dialog reads the database to learn its type), another
// program's close never takes the write-ahead log from under it, and every save reaches the file.
#include "LocalServerTransport.h"
#include "QzbmRun.h"
#include "ShellTestDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

const QString kList = QStringLiteral("<param FundID=\"1\" Verify=\"1\"/>");

QString addParam(const QString &jjdm, const QString &jgid, int ywlx)
{
    return QStringLiteral("<param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"%1\" JGID=\"%2\" YWLX=\"%3\" DYJJ=\"\" "
                          "JZTS=\"7\" vc_jzrqlx=\"W\"/>")
        .arg(jjdm, jgid)
        .arg(ywlx);
}

// The processes whose parent is `parent`, by the name the kernel keeps (/proc/N/stat).
QList<pid_t> childrenNamed(pid_t parent, const QString &name)
{
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLocal8Bit(stat.readAll());
        const qsizetype open = line.indexOf(QLatin1Char('(')), close = line.lastIndexOf(QLatin1Char(')'));
        if (open < 0 || close < open)
            continue;
        const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
        if (line.mid(open + 1, close - open - 1) == name && rest.value(1).toInt() == parent && rest.value(0) != "Z")
            found << pid;
    }
    return found;
}

// A process that is gone, or a zombie nobody has reaped yet.
bool ended(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// What of the database (the file, its log, its index) the process holds open or mapped.
QStringList databaseFilesHeld(pid_t pid, const QString &database)
{
    const QString file = QFileInfo(database).canonicalFilePath();
    const auto isDatabase = [&file](const QString &path) {
        return path.startsWith(file) && (path.size() == file.size() || path.at(file.size()) == QLatin1Char('-')
                                         || path.mid(file.size()) == QLatin1String(" (deleted)"));
    };
    QStringList held;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (isDatabase(target))
            held << QStringLiteral("fd %1 -> %2").arg(fd, target);
    }
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const qsizetype slash = line.indexOf('/');
            if (slash >= 0 && isDatabase(QString::fromLocal8Bit(line.mid(slash))))
                held << QString::fromLocal8Bit(line);
        }
    }
    return held;
}

} // namespace

class TestShellDatabase : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;
    QString m_shared; // for the calls that change nothing

    QString freshDatabase()
    {
        const QString db = m_dir.filePath(QStringLiteral("r%1.db").arg(++m_serial));
        QString error;
        if (!createDemoDatabase(db, &error))
            qWarning("%s", qPrintable(error));
        return db;
    }

    static QProcessEnvironment env()
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove(QStringLiteral("QZ_DB"));
        e.remove(QStringLiteral("QZ_SERVER"));
        e.insert(QStringLiteral("QZ_PASSWORD"), QString::fromLatin1(shellTestPassword()));
        return e;
    }

    // The rows another program (qzbm) reads from the file: "book/number" of each.
    static QStringList rowsSeenByAnotherProgram(const QString &db)
    {
        const qztest::QzbmRun r = qztest::runQzbm(
            {QStringLiteral("--db"), db, QStringLiteral("--xml"), QStringLiteral("--user"), QStringLiteral("1001"),
             QStringLiteral("TAJZSZ_List"), kList},
            env());
        if (r.exit != 0) {
            qWarning("qzbm: %s", qPrintable(r.all()));
            return {};
        }
        const RecordsetPtr rs = XmlToRecordSet(r.out.mid(r.out.indexOf(QLatin1Char('\n')) + 1));
        return rs ? keys(*rs) : QStringList();
    }

    static QStringList keys(const Recordset &rs)
    {
        QStringList k;
        const int book = rs.fieldIndex(QStringLiteral("L_ZTBH")), bh = rs.fieldIndex(QStringLiteral("L_BH"));
        for (int r = 0; r < rs.recordCount(); ++r)
            k << QStringLiteral("%1/%2").arg(rs.valueAt(r, book).toInt()).arg(rs.valueAt(r, bh).toInt());
        return k;
    }

    static QStringList rowsSeenByGateway()
    {
        QVariant result;
        QString error;
        if (BussinessMethod(QStringLiteral("TAJZSZ_List"), kList, result, error) < 0) {
            qWarning("TAJZSZ_List: %s", qPrintable(error));
            return {};
        }
        const RecordsetPtr rs = XmlToRecordSet(result.toString());
        return rs ? keys(*rs) : QStringList();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        prepareShellTestEnvironment();
        QVERIFY(QFile::exists(qztest::qzBinDir() + QStringLiteral("/qzlocald")));
    }

    void cleanup()
    {
        CloseGateway();
        SetEmbeddedTransportOpener(qz::OpenEmbeddedTransport);
    }

    // The database's files opened, read and closed by the client's process outside SQLite; then
    // another program opens and closes the database; the client saves. The other program sees
    // the save, the client sees the other's, and nothing is lost once both have ended. With the
    // database in the client's own process the close drops its locks, the other program takes
    // itself for the last one and removes the log the client goes on writing into.
    void savesSurviveFilesReadOutsideSqlite_data()
    {
        QTest::addColumn<bool>("childProcess");
        QTest::newRow("the shell's child process") << true;
        QTest::newRow("in the client's own process") << false;
    }
    void savesSurviveFilesReadOutsideSqlite()
    {
        QFETCH(bool, childProcess);
        const QString db = freshDatabase();
        SetEmbeddedTransportOpener(childProcess ? qz::OpenLocalServerTransport : EmbeddedTransportOpener(qz::OpenEmbeddedTransport));
        QString error;
        QVERIFY2(OpenGateway(db, 1001, QString::fromLatin1(shellTestPassword()), &error), qPrintable(error));
        const QStringList before = rowsSeenByGateway();
        QVERIFY(!before.isEmpty());

        // As a file dialog learns a file's type: open, read the start, close.
        for (const char *suffix : {"", "-wal", "-shm"}) {
            QFile f(db + QLatin1String(suffix));
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
            f.read(4096);
            f.close();
        }
        QCOMPARE(rowsSeenByAnotherProgram(db), before);

        QVariant result;
        const int bh = BussinessMethod(QStringLiteral("TAJZSZ_Add"), addParam(QStringLiteral("161002"), QStringLiteral("012"), 4),
                                       result, error);
        QVERIFY2(bh > 0, qPrintable(error));
        const QString saved = QStringLiteral("1/%1").arg(bh);
        QVERIFY(rowsSeenByGateway().contains(saved));
        if (!childProcess)
            QEXPECT_FAIL("", "the database in the client's own process loses the save", Abort);
        QVERIFY2(rowsSeenByAnotherProgram(db).contains(saved), qPrintable(saved));

        const qztest::QzbmRun other = qztest::runQzbm(
            {QStringLiteral("--db"), db, QStringLiteral("--user"), QStringLiteral("1003"), QStringLiteral("TAJZSZ_Add"),
             addParam(QStringLiteral("161002"), QStringLiteral("012"), 1)},
            env());
        QVERIFY2(other.exit == 0 && qztest::rcOf(other) > 0, qPrintable(other.all()));
        const QString theirs = QStringLiteral("1/%1").arg(qztest::rcOf(other));
        QVERIFY2(rowsSeenByGateway().contains(theirs), qPrintable(theirs));

        CloseGateway();
        const QStringList after = rowsSeenByAnotherProgram(db);
        QVERIFY(after.contains(saved));
        QVERIFY(after.contains(theirs));
        QCOMPARE(after.size(), before.size() + 2);
    }

    // What the database says when it cannot be opened reaches the user as it does in-process,
    // but for the driver's own words, which the service keeps to its log.
    void openErrorsAsInProcess_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("driverWords");
        const QString garbage = m_dir.filePath(QStringLiteral("garbage.db"));
        QFile f(garbage);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
        f.close();
        const QString plain = m_dir.filePath(QStringLiteral("plain"));
        QVERIFY(f.copy(plain));
        QTest::newRow("not a database") << garbage << true;
        QTest::newRow("folder cannot be made") << plain + QStringLiteral("/sub/x.db") << false;
    }
    void openErrorsAsInProcess()
    {
        QFETCH(QString, database);
        QFETCH(bool, driverWords);
        const QString pw = QString::fromLatin1(shellTestPassword());
        QString inProcess, child;
        SetEmbeddedTransportOpener(qz::OpenEmbeddedTransport);
        QVERIFY(!OpenGateway(database, 1001, pw, &inProcess));
        SetEmbeddedTransportOpener(qz::OpenLocalServerTransport);
        QVERIFY(!OpenGateway(database, 1001, pw, &child));
        QVERIFY(!child.isEmpty());
        if (driverWords) {
            QVERIFY2(inProcess.contains(QStringLiteral("not a database")), qPrintable(inProcess));
            QCOMPARE(child, QStringLiteral("无法打开数据库：文件已损坏或不是本系统的数据库"));
        } else {
            QCOMPARE(child, inProcess);
        }
        QVERIFY(childrenNamed(::getpid(), QStringLiteral("qzlocald")).isEmpty());
    }

    // Through the child every answer is the in-process one: return code, result and text.
    void answersAsInProcess_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("param");
        QTest::addColumn<bool>("refused");
        QTest::newRow("list") << "TAJZSZ_List" << kList << false;
        QTest::newRow("no rows: an account set without rights") << "TAJZSZ_List" << "<param FundID=\"99\" Verify=\"1\"/>"
                                                                << false;
        QTest::newRow("unknown method") << "NoSuchMethod" << QString() << true;
        QTest::newRow("parameter not XML") << "TAJZSZ_Add" << "<param" << true;
        // Larger than the socket's buffers, so that it passes in several turns (in values as long
        // as a parameter text's may be).
        QTest::newRow("parameter of 6 MB") << "TAJZSZ_List"
                                           << QStringLiteral("<param FundID=\"1\" Verify=\"1\">%1</param>")
                                                  .arg(QStringLiteral("<n v=\"%1\"/>")
                                                           .arg(QString(65536, QChar(0x4E2D)))
                                                           .repeated(48))
                                           << false;
    }
    void answersAsInProcess()
    {
        QFETCH(QString, method);
        QFETCH(QString, param);
        QFETCH(bool, refused);
        if (m_shared.isEmpty())
            m_shared = freshDatabase();
        const QString pw = QString::fromLatin1(shellTestPassword());
        QString error;
        std::unique_ptr<IBusinessTransport> child = qz::OpenLocalServerTransport(m_shared, &error);
        QVERIFY2(child, qPrintable(error));
        std::unique_ptr<IBusinessTransport> here = qz::OpenEmbeddedTransport(m_shared, &error);
        QVERIFY2(here, qPrintable(error));
        QCOMPARE(child->login(1001, pw, &error), here->login(1001, pw, &error));
        QCOMPARE(child->userName(), here->userName());
        QString childResult, childError, hereResult, hereError;
        const int rc = child->call(method, param, &childResult, &childError);
        QCOMPARE(rc, here->call(method, param, &hereResult, &hereError));
        QCOMPARE(childError, hereError);
        QCOMPARE(childResult.size(), hereResult.size());
        QVERIFY(childResult == hereResult);
        QCOMPARE(rc < 0, refused);
        QCOMPARE(childError.isEmpty(), !refused);
        QCOMPARE(childResult.isEmpty(), refused);
    }

    // A service that has gone is said in Chinese, for this call and every later one, and reaped.
    void serviceGoneIsTold()
    {
        SetEmbeddedTransportOpener(qz::OpenLocalServerTransport);
        QString error;
        QVERIFY2(OpenGateway(freshDatabase(), 1001, QString::fromLatin1(shellTestPassword()), &error), qPrintable(error));
        QCOMPARE(CurrentUserName(), QStringLiteral("经办员"));
        const QList<pid_t> service = childrenNamed(::getpid(), QStringLiteral("qzlocald"));
        QCOMPARE(service.size(), 1);
        QVERIFY(!rowsSeenByGateway().isEmpty());
        QCOMPARE(::kill(service.first(), SIGKILL), 0);
        for (int i = 0; i < 2; ++i) {
            QVariant result;
            QVERIFY(BussinessMethod(QStringLiteral("TAJZSZ_List"), kList, result, error) < 0);
            QVERIFY2(error.startsWith(QStringLiteral("本地数据库服务已停止")), qPrintable(error));
            QVERIFY(result.isNull());
        }
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(service.first())));
    }

    // Calls from several threads take turns on the one socket: each gets its own whole answer.
    void callsFromSeveralThreads()
    {
        SetEmbeddedTransportOpener(qz::OpenLocalServerTransport);
        const QString db = freshDatabase();
        QString error;
        QVERIFY2(OpenGateway(db, 1001, QString::fromLatin1(shellTestPassword()), &error), qPrintable(error));
        const QStringList expected = rowsSeenByGateway();
        QVERIFY(!expected.isEmpty());
        QAtomicInt wrong;
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([&] {
                for (int i = 0; i < 25; ++i)
                    if (rowsSeenByGateway() != expected)
                        wrong.ref();
            });
            threads.last()->start();
        }
        for (QThread *t : threads) {
            QVERIFY(t->wait(120000));
            delete t;
        }
        QCOMPARE(wrong.loadRelaxed(), 0);
    }

    // The built shell, logged in on a database: its own process holds none of the database's
    // files (its child does), and the child ends with the shell, even when the shell is killed.
    void shellHoldsNoDatabaseFile()
    {
        const QString db = freshDatabase();
        QProcess shell;
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("QZ_INI"), m_dir.filePath(QStringLiteral("shell.ini")));
        shell.setProcessEnvironment(e);
        shell.setStandardInputFile(QProcess::nullDevice());
        shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        shell.start(qztest::qzBinDir() + QStringLiteral("/qzshell"), {QStringLiteral("--db"), db, QStringLiteral("--user"),
                                                                      QStringLiteral("1001")});
        QVERIFY(shell.waitForStarted(10000));
        auto stop = qScopeGuard([&shell] {
            shell.kill();
            shell.waitForFinished(10000);
        });
        const pid_t pid = pid_t(shell.processId());
        QList<pid_t> service;
        for (int i = 0; i < 300 && (service.isEmpty() || databaseFilesHeld(service.first(), db).isEmpty()); ++i) {
            QVERIFY2(shell.state() == QProcess::Running, "the shell ended");
            QTest::qWait(100);
            service = childrenNamed(pid, QStringLiteral("qzlocald"));
        }
        QCOMPARE(service.size(), 1);
        QVERIFY(!databaseFilesHeld(service.first(), db).isEmpty());
        // The main window's calls have run (the pending tasks load at start).
        QTest::qWait(500);
        QVERIFY2(databaseFilesHeld(pid, db).isEmpty(), qPrintable(databaseFilesHeld(pid, db).join(QLatin1Char('\n'))));

        shell.kill();
        QVERIFY(shell.waitForFinished(10000));
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = ended(service.first());
            if (!gone)
                QTest::qWait(100);
        }
        QVERIFY2(gone, "qzlocald outlived the shell");
    }
};

QTEST_GUILESS_MAIN(TestShellDatabase)
#include "tst_shell_database.moc"
