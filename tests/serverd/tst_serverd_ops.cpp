// SPDX-License-Identifier: MIT
// What the monitoring of an install sees of qzserverd: GET /healthz without a log-in, and GET
// /metrics in the Prometheus text format for loopback peers or a configured token, whose
// counters follow the calls, log-ins and sessions the test makes. On SQLite, and on PostgreSQL
// when the environment names a test cluster (there also a health query held up by a lock).
#include "DemoServer.h"
#include "ServerFiles.h"
#include "ServerProcess.h"
#include "TestDatabase.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using qztest::ServerProcess;

namespace {

const QString kPassword = QStringLiteral("Ops-pw-5512-qz");

// What the tests keep of an answer. A status of 0 means that no answer came at all (no connection,
// or a timeout), so a comparison with a real HTTP status fails. Only get() fills contentType.
struct Http {
    int status = 0;
    QByteArray body;
    QString contentType;
};

// 32 bytes from the system's generator as 64 hex digits. Hex holds no space or newline, so a token
// fits on one line of a file and in a header as it is.
QByteArray randomToken()
{
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toHex();
}

// Samples of a scrape: "name{labels}" -> value. Every line that is not a comment must parse.
QMap<QString, double> parseMetrics(const QByteArray &text, QString *problem)
{
    // Group 1 is the name with its labels and becomes the key, group 2 is the value. Names are
    // limited to lower-case letters and underscores, a label value may hold no closing brace, and
    // a line with a timestamp after the value does not match.
    static const QRegularExpression sample(QStringLiteral("^([a-z_]+(?:\\{[^}]*\\})?) (\\S+)$"));
    QMap<QString, double> out;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const auto m = sample.match(line);
        bool ok = false;
        const double v = m.hasMatch() ? m.captured(2).toDouble(&ok) : 0;
        if (!ok) {
            *problem = line;
            // One bad line voids the scrape: the caller gets an empty map and the line in problem,
            // not the samples read before it.
            return {};
        }
        out.insert(m.captured(1), v);
    }
    return out;
}

} // namespace

// initTestCase() makes one database and one secret file; each test then starts a server of its own
// on them and talks to it over HTTP. Qt Test runs the slots in the order they are declared, so a
// test that changes the database has to put it back for the next.
class TestServerdOps : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<qztest::TestDatabases> m_dbs;
    QString m_db;
    QString m_secret;

    QProcessEnvironment serverEnv(const QString &log) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A value exported in the shell that runs the test would otherwise reach the server. The
        // two metrics settings are put back only by the tests that look at them; metricsMove()
        // runs on the server's defaults.
        for (const QString &k : {QStringLiteral("QZ_SERVER_CERT"), QStringLiteral("QZ_SERVER_KEY"),
                                 QStringLiteral("QZ_SERVER_METRICS_TOKEN_FILE"), QStringLiteral("QZ_SERVER_METRICS_ALLOW_LOOPBACK")})
            env.remove(k);
        env.insert(QStringLiteral("QZ_DB"), m_db);
        // Port 0 lets the system choose a free port, so a request has to take its address from
        // server.url().
        env.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
        env.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), m_secret);
        env.insert(QStringLiteral("QZ_SERVER_LOG"), m_dir.filePath(log));
        // metricsMove() expects qzserverd_workers to be 4; change the two together.
        env.insert(QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("4"));
        env.insert(QStringLiteral("QZ_LOGIN_DELAY_MS"), QStringLiteral("0"));
        return env;
    }

    // A null bearer sends no Authorization header, while an empty one that is not null would send
    // the word Bearer with nothing after it. metricsAccess() relies on null for the rows that send
    // nothing.
    static Http get(const ServerProcess &server, const QString &path, const QByteArray &bearer = QByteArray())
    {
        httplib::Client cli(server.url().toStdString());
        cli.set_connection_timeout(5, 0);
        // Also a limit for healthzDeadline(): an answer held back longer than 20 s comes out as
        // status 0, not as the 503 expected there.
        cli.set_read_timeout(20, 0);
        httplib::Headers headers;
        if (!bearer.isNull())
            headers.emplace("Authorization", "Bearer " + bearer.toStdString());
        const auto r = cli.Get(path.toStdString(), headers);
        Http h;
        if (r) {
            h.status = r->status;
            h.body = QByteArray::fromStdString(r->body);
            h.contentType = QString::fromStdString(r->get_header_value("Content-Type"));
        }
        return h;
    }

    // The body goes out as JSON even when it is empty, as an object without members. Here an empty
    // bearer, null or not, sends no header.
    static Http post(const ServerProcess &server, const QString &path, const QJsonObject &body, const QString &bearer = {})
    {
        httplib::Client cli(server.url().toStdString());
        cli.set_connection_timeout(5, 0);
        cli.set_read_timeout(20, 0);
        httplib::Headers headers;
        if (!bearer.isEmpty())
            headers.emplace("Authorization", "Bearer " + bearer.toStdString());
        const auto r = cli.Post(path.toStdString(), headers, QJsonDocument(body).toJson().toStdString(), "application/json");
        Http h;
        if (r) {
            h.status = r->status;
            h.body = QByteArray::fromStdString(r->body);
        }
        return h;
    }

    // Returns the session token, or an empty string. Each step of the chain falls back to an empty
    // value, so a refused log-in, a body that is not JSON and no answer at all look the same to
    // the caller.
    static QString login(const ServerProcess &server, int user, const QString &password)
    {
        const Http h = post(server, QStringLiteral("/api/login"),
                            QJsonObject{{QStringLiteral("user"), user}, {QStringLiteral("password"), password}});
        return QJsonDocument::fromJson(h.body).object().value(QStringLiteral("token")).toString();
    }

    // Sends no token, so it works only while the server admits loopback peers. A failure is only
    // warned about, since the QVERIFY macros need a function that returns nothing; text that does
    // not parse gives the caller an empty map.
    static QMap<QString, double> scrape(const ServerProcess &server)
    {
        const Http h = get(server, QStringLiteral("/metrics"));
        if (h.status != 200)
            qWarning() << "metrics answered" << h.status << h.body;
        QString problem;
        const auto m = parseMetrics(h.body, &problem);
        if (!problem.isEmpty())
            qWarning() << "not a sample:" << problem;
        return m;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qztest::prepareDemoUsers(kPassword);
        m_dbs = std::make_unique<qztest::TestDatabases>(qztest::engineFromEnvironment(), m_dir.path());
        if (!m_dbs->skipReason().isEmpty())
            QSKIP(qPrintable(m_dbs->skipReason()));
        QVERIFY2(m_dbs->problem().isEmpty(), qPrintable(m_dbs->problem()));
        QString error;
        m_db = m_dbs->create(QStringLiteral("ops"), &error);
        QVERIFY2(!m_db.isEmpty(), qPrintable(error));
        QVERIFY2(qztest::openDemoDatabase(m_db, &error), qPrintable(error));
        m_secret = m_dir.filePath(QStringLiteral("qzserverd.secret"));
        QVERIFY(qztest::writeSecretFile(m_secret, randomToken()));
    }

    // 200 with {"status":"ok"} and nothing more while the database answers, without a log-in;
    // 503 {"status":"unavailable"} once it cannot, and 200 again when it is back.
    void healthz()
    {
        ServerProcess server;
        QVERIFY2(server.start(serverEnv(QStringLiteral("health.log"))), qPrintable(server.output()));
        Http h = get(server, QStringLiteral("/healthz"));
        QCOMPARE(h.status, 200);
        QCOMPARE(QJsonDocument::fromJson(h.body).object(), QJsonObject({{QStringLiteral("status"), QStringLiteral("ok")}}));

        // The schema's own table gone: the trivial query fails.
        QString error;
        QVERIFY2(qztest::TestDatabases::openConnection(QStringLiteral("health"), m_db, &error), qPrintable(error));
        {
            // The inner block ends the query and its database handle before closeConnection(); Qt
            // wants neither in use when a connection is removed.
            QSqlQuery q(QSqlDatabase::database(QStringLiteral("health")));
            // Renamed and not dropped: the second rename brings the table back with its rows, for
            // the later tests on the same database.
            QVERIFY2(q.exec(QStringLiteral("ALTER TABLE schema_version RENAME TO schema_version_away")), qPrintable(q.lastError().text()));
        }
        h = get(server, QStringLiteral("/healthz"));
        QCOMPARE(h.status, 503);
        QCOMPARE(QJsonDocument::fromJson(h.body).object(),
                 QJsonObject({{QStringLiteral("status"), QStringLiteral("unavailable")}}));
        {
            QSqlQuery q(QSqlDatabase::database(QStringLiteral("health")));
            QVERIFY2(q.exec(QStringLiteral("ALTER TABLE schema_version_away RENAME TO schema_version")), qPrintable(q.lastError().text()));
        }
        qztest::TestDatabases::closeConnection(QStringLiteral("health"));
        h = get(server, QStringLiteral("/healthz"));
        QCOMPARE(h.status, 200);
        QCOMPARE(get(server, QStringLiteral("/healthz?x=1")).status, 200);
        QCOMPARE(post(server, QStringLiteral("/healthz"), {}).status, 405);
        QCOMPARE(server.stop(), 0);
        // The log tells the change, with the reason the answer does not carry.
        const QString log = QString::fromUtf8([&] {
            QFile f(m_dir.filePath(QStringLiteral("health.log")));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }());
        QVERIFY2(log.contains(QStringLiteral("health: database does not answer")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("health: database answers")), qPrintable(log));
    }

    // A database that takes longer than a second to answer is reported down at the second, and
    // up again once it answers.
    void healthzDeadline()
    {
        if (!m_dbs->postgres())
            QSKIP("a SQLite reader in WAL mode is never held up by another connection; this runs on PostgreSQL");
        // The query would wait a minute for the lock, longer than the client waits for an answer
        // (20 s): only the server's own deadline answers in time.
        QProcessEnvironment env = serverEnv(QStringLiteral("deadline.log"));
        env.insert(QStringLiteral("QZ_DB_LOCK_TIMEOUT_MS"), QStringLiteral("60000"));
        ServerProcess server;
        QVERIFY2(server.start(env), qPrintable(server.output()));
        QCOMPARE(get(server, QStringLiteral("/healthz")).status, 200);
        QString error;
        QVERIFY2(qztest::TestDatabases::openConnection(QStringLiteral("locker"), m_db, &error), qPrintable(error));
        {
            QSqlQuery q(QSqlDatabase::database(QStringLiteral("locker")));
            // PostgreSQL takes LOCK TABLE only inside a transaction and holds the lock until that
            // transaction ends.
            QVERIFY(q.exec(QStringLiteral("BEGIN")));
            // ACCESS EXCLUSIVE is the one mode that also blocks a plain SELECT; under a weaker one
            // a health query that only reads would go through and the answer would be 200.
            QVERIFY2(q.exec(QStringLiteral("LOCK TABLE schema_version IN ACCESS EXCLUSIVE MODE")), qPrintable(q.lastError().text()));
            const Http h = get(server, QStringLiteral("/healthz"));
            QCOMPARE(h.status, 503);
            QCOMPARE(QJsonDocument::fromJson(h.body).object(),
                     QJsonObject({{QStringLiteral("status"), QStringLiteral("unavailable")}}));
            QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        }
        qztest::TestDatabases::closeConnection(QStringLiteral("locker"));
        // The check held up by the lock finishes first; then the answers are good again.
        QElapsedTimer t;
        t.start();
        int status = 0;
        // status keeps the last answer for the check after the loop. 503 and 0 both mean another
        // try after 50 ms. The time is looked at only between requests, so a slow last request can
        // run beyond the 60 s.
        while ((status = get(server, QStringLiteral("/healthz")).status) != 200 && t.elapsed() < 60000)
            QTest::qWait(50);
        QCOMPARE(status, 200);
        QCOMPARE(server.stop(), 0);
    }

    void cleanupTestCase() { m_dbs.reset(); }

    // Who may read /metrics.
    void metricsAccess_data()
    {
        QTest::addColumn<bool>("loopbackAllowed");
        QTest::addColumn<bool>("tokenConfigured");
        QTest::addColumn<QString>("sent"); // "", "wrong", "right"
        QTest::addColumn<int>("status");
        QTest::newRow("loopback, no token configured") << true << false << "" << 200;
        QTest::newRow("loopback with a token configured") << true << true << "" << 200;
        QTest::newRow("token only: none sent") << false << true << "" << 403;
        QTest::newRow("token only: wrong token") << false << true << "wrong" << 403;
        QTest::newRow("token only: right token") << false << true << "right" << 200;
        QTest::newRow("token only but none configured") << false << false << "right" << 403;
    }
    void metricsAccess()
    {
        QFETCH(bool, loopbackAllowed);
        QFETCH(bool, tokenConfigured);
        QFETCH(QString, sent);
        QFETCH(int, status);
        const QByteArray token = randomToken();
        const QString tokenFile = m_dir.filePath(QStringLiteral("metrics.token"));
        // The file ends in a newline and the request sends the token without it, so the 200 for
        // the right token also needs the server to drop the newline.
        QVERIFY(qztest::writeSecretFile(tokenFile, token + '\n'));
        QProcessEnvironment env = serverEnv(QStringLiteral("access.log"));
        env.insert(QStringLiteral("QZ_SERVER_METRICS_ALLOW_LOOPBACK"), loopbackAllowed ? QStringLiteral("1") : QStringLiteral("0"));
        if (tokenConfigured)
            env.insert(QStringLiteral("QZ_SERVER_METRICS_TOKEN_FILE"), tokenFile);
        ServerProcess server;
        QVERIFY2(server.start(env), qPrintable(server.output()));
        // The wrong token has the same length and alphabet as the right one, so only its content
        // can be the reason for the 403. An empty word gives a null array, and get() sends no
        // header.
        const QByteArray bearer = sent == QLatin1String("right") ? token
                                  : sent == QLatin1String("wrong") ? randomToken()
                                                                   : QByteArray();
        const Http h = get(server, QStringLiteral("/metrics"), bearer);
        QCOMPARE(h.status, status);
        if (status == 200) {
            QVERIFY2(h.contentType.startsWith(QLatin1String("text/plain; version=0.0.4")), qPrintable(h.contentType));
            QVERIFY(h.body.contains("# TYPE qzserverd_call_duration_seconds histogram"));
        } else {
            QVERIFY(!h.body.contains("qzserverd_"));
            QVERIFY(!h.body.contains(token));
        }
        QCOMPARE(server.stop(), 0);
    }

    // A token file the server must not accept stops it at start, with its reason.
    void metricsTokenRefused_data()
    {
        // A mode of -1 means that no file is made. The other two rows each break one rule only:
        // the first has a good token with mode 0644, the second a short one with 0600.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("readable by others") << randomToken() << 0644 << QStringLiteral("权限过宽");
        QTest::newRow("too short") << QByteArray("abc123") << 0600 << QStringLiteral("太短或过于规则");
        QTest::newRow("missing") << QByteArray() << -1 << QStringLiteral("无法读取");
    }
    void metricsTokenRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QString, message);
        const QString file = m_dir.filePath(QStringLiteral("refused.token"));
        // The rows share one path, and the last needs it to be absent.
        QFile::remove(file);
        if (mode >= 0) {
            QVERIFY(qztest::writeSecretFile(file, content));
            QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
        }
        QProcessEnvironment env = serverEnv(QStringLiteral("refused.log"));
        env.insert(QStringLiteral("QZ_SERVER_METRICS_TOKEN_FILE"), file);
        ServerProcess server;
        QVERIFY(!server.start(env));
        QVERIFY(server.waitForExit() != 0);
        const QString out = server.output();
        // Asks for the words that name the token file and for the row's own reason, so a stop for
        // another cause does not pass.
        QVERIFY2(out.contains(QStringLiteral("监控令牌文件")) && out.contains(message), qPrintable(out));
        // Every string contains the empty one, so the row without content has to skip this check.
        if (!content.isEmpty())
            QVERIFY(!out.contains(QString::fromLatin1(content)));
    }

    // The counters follow what happens: calls and errors per method with their latencies,
    // log-ins by result, sessions opened and ended, the database's connections.
    void metricsMove()
    {
        ServerProcess server;
        QVERIFY2(server.start(serverEnv(QStringLiteral("move.log"))), qPrintable(server.output()));
        // The baseline for delta(). Both names must be there before the first call, so a series
        // exists before its first event.
        const auto before = scrape(server);
        QVERIFY(before.contains(QStringLiteral("qzserverd_calls_total{method=\"TAJZSZ_List\"}")));
        QVERIFY(before.contains(QStringLiteral("qzserverd_db_retries_total")));

        const QString token = login(server, 1, kPassword);
        QVERIFY(!token.isEmpty());
        QVERIFY(login(server, 1, QStringLiteral("wrong-pw-1")).isEmpty());
        // Returns the method's rc, or -100 if the answer carries none. That is negative as well,
        // so for the refused call it is the counters below that show it reached the method.
        const auto call = [&](const QString &param) {
            const Http h = post(server, QStringLiteral("/api/call"),
                                QJsonObject{{QStringLiteral("method"), QStringLiteral("TAJZSZ_List")},
                                            {QStringLiteral("param"), param}},
                                token);
            return QJsonDocument::fromJson(h.body).object().value(QStringLiteral("rc")).toInt(-100);
        };
        QVERIFY(call(QStringLiteral("<param FundID=\"1\" Verify=\"1\"/>")) >= 0);
        QVERIFY(call(QStringLiteral("<param FundID=\"1\" Verify=\"1\"/>")) >= 0);
        QVERIFY(call(QStringLiteral("<param FundID=\"1\"/>")) < 0); // lacks Verify: refused
        const auto during = scrape(server);
        const auto delta = [&](const QMap<QString, double> &a, const QString &k) { return a.value(k) - before.value(k); };
        const QString list = QStringLiteral("{method=\"TAJZSZ_List\"}");
        // Two good calls and one refused make 3 calls with 1 error: the refused call counts in
        // both, and in the latencies too.
        QCOMPARE(delta(during, QStringLiteral("qzserverd_calls_total") + list), 3.0);
        QCOMPARE(delta(during, QStringLiteral("qzserverd_call_errors_total") + list), 1.0);
        QCOMPARE(delta(during, QStringLiteral("qzserverd_call_duration_seconds_count") + list), 3.0);
        QVERIFY(during.value(QStringLiteral("qzserverd_call_duration_seconds_sum") + list) > 0);
        // Buckets are cumulative and end at the count.
        double last = 0;
        // A bucket counts the calls that took at most le seconds. Calls of 2, 7 and 30 ms would
        // give 1 at 0.005, 2 at 0.01 and 0.025, and 3 from 0.05 on to +Inf. The bounds are part of
        // the key as text, so 1 must not be written 1.0.
        for (const char *le : {"0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "5", "10", "+Inf"}) {
            const QString k = QStringLiteral("qzserverd_call_duration_seconds_bucket{method=\"TAJZSZ_List\",le=\"%1\"}").arg(QLatin1String(le));
            QVERIFY2(during.contains(k), qPrintable(k));
            QVERIFY(during.value(k) >= last);
            last = during.value(k);
        }
        QCOMPARE(last, during.value(QStringLiteral("qzserverd_call_duration_seconds_count") + list));
        QCOMPARE(delta(during, QStringLiteral("qzserverd_calls_total{method=\"TAJZSZ_Add\"}")), 0.0);
        QCOMPARE(delta(during, QStringLiteral("qzserverd_logins_total{result=\"ok\"}")), 1.0);
        QCOMPARE(delta(during, QStringLiteral("qzserverd_logins_total{result=\"failed\"}")), 1.0);
        QCOMPARE(delta(during, QStringLiteral("qzserverd_login_failures_total")), 1.0);
        // A gauge: the one good log-in opened a session, the wrong password none, and the log-out
        // below brings it back to the baseline.
        QCOMPARE(delta(during, QStringLiteral("qzserverd_sessions_open")), 1.0);
        QVERIFY(during.value(QStringLiteral("qzserverd_db_connections_open")) >= 1);
        QCOMPARE(during.value(QStringLiteral("qzserverd_workers")), 4.0);

        QCOMPARE(post(server, QStringLiteral("/api/logout"), {}, token).status, 200);
        const auto after = scrape(server);
        QCOMPARE(delta(after, QStringLiteral("qzserverd_sessions_open")), 0.0);
        QCOMPARE(server.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(TestServerdOps)
#include "tst_serverd_ops.moc"
