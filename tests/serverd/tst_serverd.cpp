// SPDX-License-Identifier: MIT
// The application server as a process (qzserverd) on a real SQLite database, reached over
// HTTPS with a certificate made for the test: log-in, tokens, TLS trust, timeouts, start-up
// refusals, clean stop and its logs; and the gateway's remote transport against it.
#include "AppServer.h"
#include "IdentityFixture.h"
#include "DemoServer.h"
#include "QzWorkflow.h"
#include "RemoteTransport.h"
#include "RowsetXml.h"
#include "ServerFiles.h"
#include "ServerProcess.h"

#include <httplib.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <thread>

using qztest::makeCertificate;
using qztest::ServerProcess;

namespace {

const QString kTesterPassword = QStringLiteral("Tst-pw-qzx-77");
const QString kLogPassword = QStringLiteral("Zq!pw-3-unique-8842");
const QString kWrongPassword = QStringLiteral("Wrong-pw-9911-zz");
const QString kParamMarker = QStringLiteral("ZQXJ-PARAM-7731");
constexpr int kLoginDelayMs = 400;
constexpr int kBigBook = 77;
constexpr int kBigRows = 5000;
const char kRowsetType[] = "application/vnd.qz.rowset+xml";

QString bigListParam()
{
    return QStringLiteral("<Param FundID=\"%1\" Verify=\"1\"/>").arg(kBigBook);
}

QByteArray callBody(const QString &method, const QString &param)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("param"), param}})
        .toJson(QJsonDocument::Compact);
}

// A TCP socket on a free loopback port that the kernel picks (listening when asked), and that
// port; -1 when the system refuses.
int bindLoopback(bool listening, int *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || (listening && ::listen(fd, 8) != 0)
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

struct RawAnswer {
    int status = 0;
    QJsonObject body;
};

QByteArray randomBytes(int n)
{
    QByteArray raw(n, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw;
}

// A self-signed certificate for 127.0.0.1 whose validity ended yesterday, with its key.
bool makeExpiredCertificate(const QString &certFile, const QString &keyFile)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
        X509_gmtime_adj(X509_getm_notBefore(cert), -10L * 86400);
        X509_gmtime_adj(X509_getm_notAfter(cert), -1L * 86400);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        ok = X509_sign(cert, key, EVP_sha256()) > 0;
    }
    const QByteArray certPath = QFile::encodeName(certFile), keyPath = QFile::encodeName(keyFile);
    FILE *c = ok ? std::fopen(certPath.constData(), "wb") : nullptr;
    ok = c && PEM_write_X509(c, cert) == 1;
    if (c)
        std::fclose(c);
    FILE *k = ok ? std::fopen(keyPath.constData(), "wb") : nullptr;
    ok = k && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (k)
        std::fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok && QFile::setPermissions(keyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

class TestServerd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void login_data();
    void login();
    void callRunsAsTokenUser();
    void remoteGateway();
    void rowsetForm_data();
    void rowsetForm();
    void rowsetFormRefusals_data();
    void rowsetFormRefusals();
    void rowsetFormThroughTransport();
    void tokenRefused_data();
    void tokenRefused();
    void signedTokenNeedsNoSession();
    void earlierTokenFormServed();
    void malformedRequests_data();
    void malformedRequests();
    void oversizedBodies_data();
    void oversizedBodies();
    void failedLoginsSlowDown();
    void tlsTrust_data();
    void tlsTrust();
    void unreachableServerFailsQuickly();
    void silentServerBounded();
    void clientRefusesPlainRemoteHttp();
    void plainHttpOnlyOnLoopback_data();
    void plainHttpOnlyOnLoopback();
    void loopbackAddresses_data();
    void loopbackAddresses();
    void environmentOverridesFile();
    void startRefusals_data();
    void startRefusals();
    void secretGeneratedBesideConfig();
    void secretEntropy_data();
    void secretEntropy();
    void portInUseRefused();
    void databasePasswordNeverShown_data();
    void databasePasswordNeverShown();
    void certificateExpiryWarned_data();
    void certificateExpiryWarned();
    void workerOpenFailureLogged();
    void sessionsEnd_data();
    void sessionsEnd();
    void twoVerifiersOneSucceeds();
    void sigtermFinishesCallInFlight();
    void logsHoldNoSecrets();

private:
    QProcessEnvironment baseEnv() const;
    RawAnswer raw(const QString &path, const QByteArray &body, const QString &bearer = QString(),
                  const QString &url = QString());
    httplib::Result rawCall(const QByteArray &body, const std::string &accept, bool withToken = true);
    std::unique_ptr<RemoteTransport> transport(int user, const QString &password, QString *error = nullptr);
    int addSetting(RemoteTransport &maker, const QString &fund, int businessType, QString *error);

    QTemporaryDir m_dir;
    QString m_db, m_cert, m_key, m_otherCert, m_otherKey, m_wrongNameCert, m_wrongNameKey, m_secretFile, m_log;
    QByteArray m_secret;
    ServerProcess m_server;
    QStringList m_tokensSeen;
};

QProcessEnvironment TestServerd::baseEnv() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QZ_DB"), m_db);
    env.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
    env.insert(QStringLiteral("QZ_SERVER_CERT"), m_cert);
    env.insert(QStringLiteral("QZ_SERVER_KEY"), m_key);
    env.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), m_secretFile);
    env.insert(QStringLiteral("QZ_SESSION_MINUTES"), QStringLiteral("30"));
    env.insert(QStringLiteral("QZ_LOGIN_DELAY_MS"), QString::number(kLoginDelayMs));
    env.insert(QStringLiteral("QZ_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
    env.insert(QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("4"));
    // Log-ins per address are limited in tst_serverd_limits; here every test logs in from 127.0.0.1.
    env.insert(QStringLiteral("QZ_LOGIN_ATTEMPTS_PER_MINUTE"), QStringLiteral("100000"));
    env.insert(QStringLiteral("QZ_LOGIN_FAILED_IDS_PER_ADDRESS"), QStringLiteral("100000"));
    env.remove(QStringLiteral("QZ_SERVER_LOG"));
    return env;
}

void TestServerd::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qztest::prepareDemoUsers(QStringLiteral("demo"));
    qunsetenv("QZ_CA_FILE");
    m_db = m_dir.filePath(QStringLiteral("共享.db"));
    {
        QString error;
        const auto db = qztest::openDemoDatabase(m_db, &error);
        QVERIFY2(db, qPrintable(error));
        QVERIFY2(db->setParam(qz::workflow::WorkflowParam, QString::number(qz::workflow::WorkflowOn), &error),
                 qPrintable(error));
        QVERIFY2(qztest::addReadyUser(*db, 2001, QStringLiteral("测试员"), kTesterPassword, &error), qPrintable(error));
        // Set by the administrator, then replaced by the user at the first log-in.
        QVERIFY2(db->setPassword(1003, qztest::administratorsPassword(), &error), qPrintable(error));
        LoginRequest first;
        first.userId = 1003;
        first.password = qztest::administratorsPassword();
        first.newPassword = kLogPassword;
        QCOMPARE(int(db->login(first).reply.step), int(LoginReply::Done));
        for (const QString &code : {QStringLiteral("T9001"), QStringLiteral("T9002")})
            QVERIFY2(db->addFund(1, code, QStringLiteral("测试分级") + code, &error), qPrintable(error));
        // A long list of an account set of its own (over a megabyte of rowset XML), for 1003 only.
        QVERIFY2(db->addBook(kBigBook, QStringLiteral("长列表账套"), 1, &error), qPrintable(error));
        QVERIFY2(db->grantBook(1003, kBigBook, qz::workflow::RightMaintain | qz::workflow::RightVerify, &error),
                 qPrintable(error));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bigbook"));
        db.setDatabaseName(m_db);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY2(q.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                       "INSERT INTO tajzsz (l_ztbh, l_bh, l_pending, vc_jjdm, vc_jgid, l_ywlx, vc_dyjj, l_jzts, "
                                       "vc_jzrqlx, state, vc_llr, vc_fhr, l_version, d_xgsj, d_fhsj) SELECT %2, i, 0, "
                                       "printf('B%05d', i), 'ALL', 1, NULL, i % 1000, '1', 1, '1003', '1002', 1, "
                                       "'2025-03-04T05:06:07', '2025-03-04T05:06:07' FROM n")
                            .arg(kBigRows)
                            .arg(kBigBook)),
                 qPrintable(q.lastError().text()));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO tajzsz_seq (l_ztbh, l_next) VALUES (%1, %2)").arg(kBigBook).arg(kBigRows + 1)));
        q = QSqlQuery();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bigbook"));
    }
    QVERIFY(makeCertificate(m_dir.path(), QStringLiteral("127.0.0.1"), QStringLiteral("IP:127.0.0.1,DNS:localhost"), &m_cert, &m_key));
    QVERIFY(makeCertificate(m_dir.path(), QStringLiteral("other"), QStringLiteral("IP:127.0.0.1"), &m_otherCert, &m_otherKey));
    QVERIFY(makeCertificate(m_dir.path(), QStringLiteral("elsewhere.invalid"), QStringLiteral("DNS:elsewhere.invalid"),
                            &m_wrongNameCert, &m_wrongNameKey));
    m_secret = QByteArray("9f1c2b7d4e8a6f03c5d1e7b92a4f6c8e0d3b5a7c9e1f2d4b6a8c0e2f4d6b8a0c");
    m_secretFile = m_dir.filePath(QStringLiteral("qzserverd.secret"));
    QVERIFY(qztest::writeSecretFile(m_secretFile, m_secret + '\n', QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    m_log = m_dir.filePath(QStringLiteral("qzserverd.log"));
    QProcessEnvironment env = baseEnv();
    env.insert(QStringLiteral("QZ_SERVER_LOG"), m_log);
    QVERIFY2(m_server.start(env), qPrintable(m_server.output()));
    QVERIFY(m_server.url().startsWith(QLatin1String("https://127.0.0.1:")));
}

void TestServerd::cleanupTestCase()
{
    CloseGateway();
    m_server.terminate();
    m_server.waitForExit();
}

RawAnswer TestServerd::raw(const QString &path, const QByteArray &body, const QString &bearer, const QString &url)
{
    httplib::Client cli((url.isEmpty() ? m_server.url() : url).toStdString());
    cli.set_ca_cert_path(m_cert.toStdString());
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(20, 0);
    httplib::Headers headers;
    if (!bearer.isNull())
        headers.emplace("Authorization", "Bearer " + bearer.toStdString());
    const auto r = cli.Post(path.toStdString(), headers, body.toStdString(), "application/json");
    RawAnswer a;
    if (r) {
        a.status = r->status;
        a.body = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
    }
    return a;
}

// A call as a client of its own writes it: the Accept header as given (none when empty).
httplib::Result TestServerd::rawCall(const QByteArray &body, const std::string &accept, bool withToken)
{
    httplib::Client cli(m_server.url().toStdString());
    cli.set_ca_cert_path(m_cert.toStdString());
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(20, 0);
    httplib::Headers headers;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (withToken)
        headers.emplace("Authorization", "Bearer " + qz::SessionTokens(m_secret).issue(1003, now, now + 60).toStdString());
    if (!accept.empty())
        headers.emplace("Accept", accept);
    return cli.Post("/api/call", headers, body.toStdString(), "application/json");
}

std::unique_ptr<RemoteTransport> TestServerd::transport(int user, const QString &password, QString *error)
{
    auto t = std::make_unique<RemoteTransport>(m_server.url(), m_cert);
    QString err;
    if (t->login(user, password, &err) < 0) {
        if (error)
            *error = err;
        return nullptr;
    }
    return t;
}

void TestServerd::login_data()
{
    QTest::addColumn<int>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("good") << 1001 << QStringLiteral("demo") << true;
    QTest::newRow("wrong password") << 2001 << kWrongPassword << false;
    QTest::newRow("unknown user") << 987654 << QStringLiteral("demo") << false;
    QTest::newRow("empty password") << 2001 << QString() << false;
}

void TestServerd::login()
{
    QFETCH(int, user);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    const RawAnswer a = raw(QStringLiteral("/api/login"),
                            QJsonDocument(QJsonObject{{QStringLiteral("user"), user}, {QStringLiteral("password"), password}}).toJson());
    const QString token = a.body.value(QStringLiteral("token")).toString();
    if (accepted) {
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body.value(QStringLiteral("rc")).toInt(), user);
        QVERIFY(!token.isEmpty());
        m_tokensSeen << token;
        const qint64 expiresIn = qint64(a.body.value(QStringLiteral("expiresIn")).toDouble());
        QVERIFY2(expiresIn > 29 * 60 && expiresIn <= 30 * 60, qPrintable(QString::number(expiresIn)));
        QVERIFY(qAbs(qint64(a.body.value(QStringLiteral("expires")).toDouble()) - QDateTime::currentSecsSinceEpoch() - expiresIn) < 5);
        QCOMPARE(a.body.value(QStringLiteral("userName")).toString().isEmpty(), false);
    } else {
        QCOMPARE(a.status, 401);
        QVERIFY(a.body.value(QStringLiteral("rc")).toInt(0) < 0);
        QVERIFY(token.isEmpty());
        // One text for an unknown user and a wrong password: the answer does not tell which IDs exist.
        QCOMPARE(a.body.value(QStringLiteral("error")).toString(), QStringLiteral("用户名或密码错误"));
        // A refused attempt starts the user's wait; let it pass for the next row.
        QTest::qWait(kLoginDelayMs + 100);
    }
}

void TestServerd::callRunsAsTokenUser()
{
    // The same method answers as the token's user: compare with the database itself.
    qz::BusinessServer direct(m_db);
    QString error;
    QVERIFY(direct.open(&error));
    const QString method = QStringLiteral("GetUserBookList");
    QStringList remoteResults;
    for (int user : {1001, 1002}) {
        auto t = transport(user, QStringLiteral("demo"), &error);
        QVERIFY2(t, qPrintable(error));
        QString xml, expected, callError;
        QVERIFY2(t->call(method, QString(), &xml, &callError) >= 0, qPrintable(callError));
        QVERIFY(direct.call(user, method, QString(), &expected, &callError) >= 0);
        const RecordsetPtr got = ReadRowsetXml(xml);
        const RecordsetPtr want = ReadRowsetXml(expected);
        QVERIFY(got && want);
        QCOMPARE(got->recordCount(), want->recordCount());
        QVERIFY(got->recordCount() > 0);
        QCOMPARE(xml, expected);
        remoteResults << xml;

        // A refusal by the rules comes back as it is: negative with the server's own text.
        QString refusal;
        QVERIFY(t->call(QStringLiteral("No_Such_Method"), QString(), &xml, &refusal) < 0);
        QVERIFY(refusal.contains(QLatin1String("No_Such_Method")));
        QVERIFY(xml.isEmpty());
    }
    // The maker (3) and the checker (4) hold different masks, so the answers must differ.
    QVERIFY(remoteResults[0] != remoteResults[1]);
}

void TestServerd::remoteGateway()
{
    QString error;
    QVERIFY(!OpenRemoteGateway(m_server.url(), 2001, kWrongPassword, m_cert, &error));
    QVERIFY(!error.isEmpty());
    QTest::qWait(kLoginDelayMs + 100);
    QVERIFY2(OpenRemoteGateway(m_server.url(), 1002, QStringLiteral("demo"), m_cert, &error), qPrintable(error));
    QCOMPARE(CurrentUserID(), 1002);
    QVERIFY(!CurrentUserName().isEmpty());
    QVariant result;
    QVERIFY2(BussinessMethod(QStringLiteral("Get_User_List"), QString(), result, error) >= 0, qPrintable(error));
    const RecordsetPtr rs = XmlToRecordSet(result.toString());
    QVERIFY(rs && rs->recordCount() >= 4);

    // 注销 tells the server: the session's log-out is recorded and the gateway is closed.
    auto logouts = [this] {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("events"));
        db.setDatabaseName(m_db);
        int n = -1;
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM qz_security_event WHERE vc_event = 'logout' AND l_user = 1002"))
                && q.next())
                n = q.value(0).toInt();
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("events"));
        return n;
    };
    const int before = logouts();
    QVERIFY(before >= 0);
    QVERIFY2(LogoutGateway(&error), qPrintable(error));
    QVERIFY(!GatewayIsOpen());
    QCOMPARE(CurrentUserID(), 0);
    QCOMPARE(logouts(), before + 1);
    QVERIFY(BussinessMethod(QStringLiteral("Get_User_List"), QString(), result, error) < 0);
    // Nobody logged in: nothing to tell.
    QVERIFY(LogoutGateway(&error));
    QCOMPARE(logouts(), before + 1);
}

void TestServerd::rowsetForm_data()
{
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<bool>("rowset");
    QTest::newRow("nothing asked (today's clients)") << QByteArray() << false;
    QTest::newRow("any") << QByteArray("*/*") << false;
    QTest::newRow("JSON") << QByteArray("application/json") << false;
    QTest::newRow("rowset") << QByteArray(kRowsetType) << true;
    QTest::newRow("rowset among others, any case")
        << QByteArray("text/html;q=0.5, Application/VND.qz.Rowset+XML ; charset=utf-8; q=0.9") << true;
    QTest::newRow("rowset with q=0") << QByteArray("application/vnd.qz.rowset+xml;q=0.000, application/json") << false;
    QTest::newRow("a longer type") << QByteArray("application/vnd.qz.rowset+xmlx") << false;
    QTest::newRow("type as a parameter") << QByteArray("text/plain; x=application/vnd.qz.rowset+xml") << false;
    QTest::newRow("many empty ranges, then rowset") << QByteArray(6000, ',') + QByteArray(kRowsetType) << true;
}

void TestServerd::rowsetForm()
{
    QFETCH(QByteArray, accept);
    QFETCH(bool, rowset);
    qz::BusinessServer direct(m_db);
    QString error;
    QVERIFY(direct.open(&error));
    QByteArray expected;
    const int rc = direct.callUtf8(1003, QStringLiteral("TAJZSZ_List"), bigListParam(), &expected, &error);
    QVERIFY2(rc >= 0, qPrintable(error));
    QVERIFY(expected.size() > 1000000);
    QVERIFY(expected.contains("&lt;通用配置&gt;"));

    const auto r = rawCall(callBody(QStringLiteral("TAJZSZ_List"), bigListParam()), accept.toStdString());
    QVERIFY(r);
    QCOMPARE(r->status, 200);
    const QByteArray type = QByteArray::fromStdString(r->get_header_value("Content-Type"));
    const QByteArray body = QByteArray::fromStdString(r->body);
    if (rowset) {
        // The bytes as the method wrote them, rc beside them.
        QCOMPARE(type, QByteArray(kRowsetType) + "; charset=utf-8");
        QCOMPARE(QByteArray::fromStdString(r->get_header_value("X-QZ-RC")), QByteArray::number(rc));
        QVERIFY(body == expected);
        const RecordsetPtr rs = ReadRowsetXmlUtf8(body);
        QVERIFY(rs);
        QCOMPARE(rs->recordCount(), kBigRows);
    } else {
        // Today's answer, field for field.
        QVERIFY2(type.startsWith("application/json"), type.constData());
        QVERIFY(!r->has_header("X-QZ-RC"));
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        QCOMPARE(o.keys(), QStringList({QStringLiteral("error"), QStringLiteral("rc"), QStringLiteral("result")}));
        QCOMPARE(o.value(QStringLiteral("rc")).toInt(-99), rc);
        QCOMPARE(o.value(QStringLiteral("error")).toString(), QString());
        QVERIFY(o.value(QStringLiteral("result")).toString().toUtf8() == expected);
    }
}

void TestServerd::rowsetFormRefusals_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("rc");
    QTest::addColumn<QString>("error");
    QTest::newRow("parameter not well-formed")
        << callBody(QStringLiteral("TAJZSZ_List"), QStringLiteral("<Param FundID=\"77\"")) << true << 200 << 0 << QString();
    QTest::newRow("no right on the account set")
        << callBody(QStringLiteral("TAJZSZ_Del"),
                    QStringLiteral("<Param FundID=\"77\" ItemID=\"1\" XGBZ=\"1\" Version=\"1\"/>"))
        << true << 200 << 0 << QString();
    QTest::newRow("no token") << callBody(QStringLiteral("TAJZSZ_List"), bigListParam()) << false << 401 << -1
                              << QStringLiteral("未登录或会话无效，请重新登录");
    QTest::newRow("body not JSON") << QByteArray("<xml/>") << true << 400 << -1 << QStringLiteral("请求格式错误");
}

void TestServerd::rowsetFormRefusals()
{
    // Refusals come as JSON in the rowset form too, with the same rc and the same Chinese text.
    QFETCH(QByteArray, body);
    QFETCH(bool, withToken);
    QFETCH(int, status);
    QFETCH(int, rc);
    QFETCH(QString, error);
    if (status == 200) { // the method's own refusal, as the database gives it
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        qz::BusinessServer direct(m_db);
        QString e;
        QVERIFY(direct.open(&e));
        QByteArray ignored;
        rc = direct.callUtf8(1003, o.value(QStringLiteral("method")).toString(), o.value(QStringLiteral("param")).toString(),
                             &ignored, &error);
        QVERIFY(rc < 0);
        QVERIFY2(error.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))), qPrintable(error));
    }
    for (const std::string &accept : {std::string(kRowsetType), std::string()}) {
        const auto r = rawCall(body, accept, withToken);
        QVERIFY(r);
        QCOMPARE(r->status, status);
        QVERIFY(r->get_header_value("Content-Type").rfind("application/json", 0) == 0);
        QVERIFY(!r->has_header("X-QZ-RC"));
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
        QCOMPARE(o.value(QStringLiteral("rc")).toInt(0), rc);
        QCOMPARE(o.value(QStringLiteral("error")).toString(), error);
    }
}

void TestServerd::rowsetFormThroughTransport()
{
    QString error;
    qz::BusinessServer direct(m_db);
    QVERIFY(direct.open(&error));
    QByteArray expected;
    QVERIFY(direct.callUtf8(1003, QStringLiteral("TAJZSZ_List"), bigListParam(), &expected, &error) >= 0);
    auto t = transport(1003, kLogPassword, &error);
    QVERIFY2(t, qPrintable(error));
    QByteArray utf8;
    QVERIFY2(t->callUtf8(QStringLiteral("TAJZSZ_List"), bigListParam(), &utf8, &error, false) >= 0, qPrintable(error));
    QVERIFY(utf8 == expected);
    QString text;
    QVERIFY(t->call(QStringLiteral("TAJZSZ_List"), bigListParam(), &text, &error) >= 0);
    QCOMPARE(text, QString::fromUtf8(expected));

    // A positive rc (the new setting's number) comes in the header; a refusal with its text.
    QString xml;
    const int id = t->callUtf8(QStringLiteral("TAJZSZ_Add"),
                               QStringLiteral("<param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"T9001\" JGID=\"ALL\" "
                                              "YWLX=\"10\" DYJJ=\"\" JZTS=\"5\" vc_jzrqlx=\"1\"/>"),
                               &utf8, &error, false);
    QVERIFY2(id > 0, qPrintable(error));
    QVERIFY(t->call(QStringLiteral("TAJZSZ_Item"), QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\" Verify=\"1\"/>").arg(id),
                    &xml, &error)
            >= 0);
    const RecordsetPtr item = ReadRowsetXml(xml);
    QVERIFY(item && item->recordCount() == 1);
    QString refusal;
    utf8 = "left over";
    QVERIFY(t->callUtf8(QStringLiteral("TAJZSZ_List"), QStringLiteral("<Param FundID=\"77\""), &utf8, &refusal, false) < 0);
    QVERIFY(utf8.isEmpty());
    QVERIFY2(refusal.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))), qPrintable(refusal));

    // The gateway: the module's calls read the bytes that came; a text changed since reads as changed.
    QVERIFY2(OpenRemoteGateway(m_server.url(), 1003, kLogPassword, m_cert, &error), qPrintable(error));
    QVariant result;
    QVERIFY2(BussinessMethod(QStringLiteral("TAJZSZ_List"), bigListParam(), result, error) >= 0, qPrintable(error));
    const RecordsetPtr rs = XmlToRecordSet(result.toString());
    QVERIFY(rs);
    QCOMPARE(rs->recordCount(), kBigRows);
    QCOMPARE(rs->value(QStringLiteral("VC_JGNAME")).toString(), QStringLiteral("<通用配置>"));
    QVERIFY(BussinessMethod(QStringLiteral("TAJZSZ_List"), bigListParam(), result, error) >= 0);
    QString changed = result.toString();
    changed.replace(QStringLiteral("&lt;通用配置&gt;"), QStringLiteral("全部"));
    const RecordsetPtr edited = XmlToRecordSet(changed);
    QVERIFY(edited);
    QCOMPARE(edited->value(QStringLiteral("VC_JGNAME")).toString(), QStringLiteral("全部"));
    QVERIFY(BussinessMethodUtf8(QStringLiteral("TAJZSZ_List"), bigListParam(), utf8, error) >= 0);
    QVERIFY(utf8 == expected);
    CloseGateway();
}

void TestServerd::tokenRefused_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("errorPart");
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qz::SessionTokens right(m_secret);
    const qz::SessionTokens other(QByteArray("another-install-secret-0123456789abcdef"));
    QTest::newRow("none") << QString() << QStringLiteral("登录");
    QTest::newRow("garbage") << QStringLiteral("abc.def") << QStringLiteral("会话无效");
    QTest::newRow("expired") << right.issue(1001, now - 3600, now - 5) << QStringLiteral("过期");
    QTest::newRow("other secret") << other.issue(1001, now, now + 600) << QStringLiteral("会话无效");
    // A genuine token for 1002 with its payload swapped for one naming the administrator.
    const QString genuine = right.issue(1002, now, now + 600);
    const QByteArray forged = QByteArray("v1|1|" + QByteArray::number(now) + '|' + QByteArray::number(now + 600) + "|00")
                                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QTest::newRow("payload swapped") << QString::fromLatin1(forged) + genuine.mid(genuine.indexOf(QLatin1Char('.')))
                                     << QStringLiteral("会话无效");
    const QByteArray forged2 = QByteArray("v2|1|" + QByteArray::number(now) + '|' + QByteArray::number(now + 600) + "|00|00")
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QTest::newRow("payload swapped, this form") << QString::fromLatin1(forged2) + genuine.mid(genuine.indexOf(QLatin1Char('.')))
                                                << QStringLiteral("会话无效");
    QTest::newRow("signature cut") << genuine.left(genuine.size() - 2) << QStringLiteral("会话无效");
}

void TestServerd::tokenRefused()
{
    QFETCH(QString, token);
    QFETCH(QString, errorPart);
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("method"), QStringLiteral("Get_User_List")},
                                                      {QStringLiteral("param"), QString()}})
                                .toJson();
    const RawAnswer a = raw(QStringLiteral("/api/call"), body, token.isEmpty() ? QString() : token);
    QCOMPARE(a.status, 401);
    QVERIFY(a.body.value(QStringLiteral("rc")).toInt(0) < 0);
    QVERIFY(a.body.value(QStringLiteral("result")).toString().isEmpty());
    QVERIFY2(a.body.value(QStringLiteral("error")).toString().contains(errorPart),
             qPrintable(a.body.value(QStringLiteral("error")).toString()));
    // Refresh refuses the same tokens.
    QCOMPARE(raw(QStringLiteral("/api/refresh"), QByteArray(), token.isEmpty() ? QString() : token).status, 401);
}

void TestServerd::signedTokenNeedsNoSession()
{
    // Any instance with the install's secret accepts a token: a second server on the same
    // database takes one that the first issued, and one that no server issued at all.
    ServerProcess second;
    QVERIFY2(second.start(baseEnv()), qPrintable(second.output()));
    const RawAnswer login = raw(QStringLiteral("/api/login"),
                                QJsonDocument(QJsonObject{{QStringLiteral("user"), 1001}, {QStringLiteral("password"), QStringLiteral("demo")}}).toJson());
    const QString token = login.body.value(QStringLiteral("token")).toString();
    QVERIFY(!token.isEmpty());
    m_tokensSeen << token;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString minted = qz::SessionTokens(m_secret).issue(1001, now, now + 60);
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("method"), QStringLiteral("Get_Form_Grant")},
                                                      {QStringLiteral("param"), QStringLiteral("<Param FuncCode=\"TAJZSZ\"/>")}})
                                .toJson();
    for (const QString &t : {token, minted}) {
        const RawAnswer a = raw(QStringLiteral("/api/call"), body, t, second.url());
        QCOMPARE(a.status, 200);
        QVERIFY(a.body.value(QStringLiteral("rc")).toInt(-1) >= 0);
        const RecordsetPtr rs = ReadRowsetXml(a.body.value(QStringLiteral("result")).toString());
        QVERIFY(rs && rs->recordCount() == 1);
    }
    // A refreshed token keeps working and is a new one.
    const RawAnswer refreshed = raw(QStringLiteral("/api/refresh"), QByteArray(), token, second.url());
    QCOMPARE(refreshed.status, 200);
    const QString again = refreshed.body.value(QStringLiteral("token")).toString();
    QVERIFY(!again.isEmpty() && again != token);
    m_tokensSeen << again;
    QCOMPARE(raw(QStringLiteral("/api/call"), body, again).status, 200);
    second.terminate();
    QCOMPARE(second.waitForExit(), 0);
}

// A token of an earlier build (one nonce, "v1|…") keeps its session through an upgrade: it
// calls, refreshes into this build's form, and a log-out with the refreshed token ends it.
void TestServerd::earlierTokenFormServed()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto enc = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    const QByteArray payload = ("v1|1001|" + QByteArray::number(now) + '|' + QByteArray::number(now + 600) + '|'
                                + randomBytes(16).toHex())
                                   .toBase64(enc);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), m_secret.constData(), int(m_secret.size()), reinterpret_cast<const unsigned char *>(payload.constData()),
         size_t(payload.size()), mac, &len);
    const QString old = QString::fromLatin1(payload + '.' + QByteArray(reinterpret_cast<const char *>(mac), int(len)).toBase64(enc));
    const QByteArray call = R"({"method":"Get_Database_Date","param":""})";
    QCOMPARE(raw(QStringLiteral("/api/call"), call, old).status, 200);
    const RawAnswer refreshed = raw(QStringLiteral("/api/refresh"), QByteArray(), old);
    QCOMPARE(refreshed.status, 200);
    const QString renewed = refreshed.body.value(QStringLiteral("token")).toString();
    m_tokensSeen << renewed;
    QCOMPARE(raw(QStringLiteral("/api/call"), call, renewed).status, 200);
    QCOMPARE(raw(QStringLiteral("/api/logout"), QByteArray(), renewed).status, 200);
    for (const QString &t : {old, renewed})
        QCOMPARE(raw(QStringLiteral("/api/call"), call, t).status, 401);
}

void TestServerd::malformedRequests_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<int>("status");
    QTest::newRow("login not json") << "/api/login" << QByteArray("user=1&password=x") << false << 400;
    QTest::newRow("login user as text") << "/api/login" << QByteArray(R"({"user":"1001","password":"demo"})") << false << 400;
    QTest::newRow("login no password") << "/api/login" << QByteArray(R"({"user":1001})") << false << 400;
    QTest::newRow("call not json") << "/api/call" << QByteArray("[1,2]") << true << 400;
    QTest::newRow("call bad method name") << "/api/call" << QByteArray(R"({"method":"Get_User_List; DROP","param":""})") << true << 400;
    QTest::newRow("call param not text") << "/api/call" << QByteArray(R"({"method":"Get_User_List","param":5})") << true << 400;
    QTest::newRow("unknown path") << "/api/other" << QByteArray("{}") << true << 404;
}

void TestServerd::malformedRequests()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(bool, withToken);
    QFETCH(int, status);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const RawAnswer a = raw(path, body, withToken ? qz::SessionTokens(m_secret).issue(1001, now, now + 60) : QString());
    QCOMPARE(a.status, status);
    QVERIFY(a.body.value(QStringLiteral("rc")).toInt(0) < 0);
    QVERIFY(!a.body.value(QStringLiteral("error")).toString().isEmpty());
}

void TestServerd::oversizedBodies_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("status");
    QTest::newRow("length over the bound") << false << qint64(17) * 1024 * 1024 << 413;
    // A chunked body names no length, so the bound cannot be held to it while reading.
    QTest::newRow("chunked over the bound") << true << qint64(40) * 1024 * 1024 << 411;
    QTest::newRow("chunked small") << true << qint64(200) << 411;
}

void TestServerd::oversizedBodies()
{
    QFETCH(bool, chunked);
    QFETCH(qint64, bytes);
    QFETCH(int, status);
    ::signal(SIGPIPE, SIG_IGN); // the server may close while the body is still being sent
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    httplib::Client cli(m_server.url().toStdString());
    cli.set_ca_cert_path(m_cert.toStdString());
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(20, 0);
    cli.set_write_timeout(20, 0);
    const httplib::Headers headers{{"Authorization", "Bearer " + qz::SessionTokens(m_secret).issue(1001, now, now + 60).toStdString()}};
    // A well-formed call whose parameter text carries the bulk.
    const std::string head = R"({"method":"Get_User_List","param":")";
    const std::string tail = R"("})";
    const size_t fill = size_t(bytes) - head.size() - tail.size();
    const httplib::Result r = chunked
        ? cli.Post("/api/call", headers,
                     [&, sent = size_t(0)](size_t, httplib::DataSink &sink) mutable {
                         if (sent == 0)
                             sink.write(head.data(), head.size());
                         const std::string piece(std::min<size_t>(64 * 1024, fill - sent), 'x');
                         if (!piece.empty() && !sink.write(piece.data(), piece.size()))
                             return false;
                         sent += piece.size();
                         if (sent >= fill) {
                             sink.write(tail.data(), tail.size());
                             sink.done();
                         }
                         return true;
                     },
                     "application/json")
        : cli.Post("/api/call", headers, head + std::string(fill, 'x') + tail, "application/json");
    // When it closed mid-body, no answer is read; a refusal it is all the same. A chunked body
    // is refused right after its headers, so even a small one may still be on its way out when
    // the connection closes.
    if (r) {
        QCOMPARE(r->status, status);
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
        QVERIFY(body.value(QStringLiteral("rc")).toInt(0) < 0);
        QVERIFY(body.value(QStringLiteral("result")).toString().isEmpty());
    } else {
        QVERIFY2(chunked || bytes > 1024 * 1024, "a small body with a length must get its answer");
    }
    // Served on as before.
    const RawAnswer ping = raw(QStringLiteral("/api/call"),
                               R"({"method":"Get_User_List","param":""})",
                               qz::SessionTokens(m_secret).issue(1001, now, now + 60));
    QCOMPARE(ping.status, 200);
}

void TestServerd::failedLoginsSlowDown()
{
    const QString good = QStringLiteral("demo");
    QString error;
    // A second instance on the same database: the failures are counted in the database.
    ServerProcess second;
    QVERIFY2(second.start(baseEnv()), qPrintable(second.output()));
    RemoteTransport t(m_server.url(), m_cert);
    RemoteTransport t2(second.url(), m_cert);
    QVERIFY(t.login(1, kWrongPassword, &error) < 0);
    QVERIFY(error.contains(QStringLiteral("密码")));
    // Right away even the right password is refused, without being looked at, on either instance.
    QVERIFY(t.login(1, good, &error) < 0);
    QVERIFY2(error.contains(QStringLiteral("秒后再试")), qPrintable(error));
    QVERIFY(t2.login(1, good, &error) < 0);
    QVERIFY2(error.contains(QStringLiteral("秒后再试")), qPrintable(error));
    QTest::qWait(kLoginDelayMs + 100);
    QVERIFY2(t2.login(1, good, &error) >= 0, qPrintable(error));

    // Success cleared the count: the next failure waits the first step again, the second twice as long.
    QVERIFY(t.login(1, kWrongPassword, &error) < 0);
    QTest::qWait(kLoginDelayMs + 100);
    QVERIFY(t2.login(1, kWrongPassword, &error) < 0);
    QVERIFY(error.contains(QStringLiteral("密码")));
    QTest::qWait(kLoginDelayMs + 100);
    QVERIFY(t.login(1, good, &error) < 0);
    QVERIFY2(error.contains(QStringLiteral("秒后再试")), qPrintable(error));
    QTest::qWait(kLoginDelayMs + 100);
    QVERIFY2(t.login(1, good, &error) >= 0, qPrintable(error));

    // Another user is not held up by the first one's failures.
    QVERIFY(t.login(1, kWrongPassword, &error) < 0);
    QVERIFY2(t2.login(1001, good, &error) >= 0, qPrintable(error));
    QTest::qWait(kLoginDelayMs + 100);
    second.terminate();
    QCOMPARE(second.waitForExit(), 0);
}

void TestServerd::tlsTrust_data()
{
    QTest::addColumn<QString>("serverCert");
    QTest::addColumn<QString>("serverKey");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("server's CA given") << m_cert << m_key << m_cert << true;
    QTest::newRow("CA from QZ_CA_FILE") << m_cert << m_key << QString() << true;
    QTest::newRow("unknown certificate") << m_cert << m_key << m_otherCert << false;
    QTest::newRow("system store only") << m_cert << m_key << QStringLiteral("-") << false;
    QTest::newRow("trusted but for another host") << m_wrongNameCert << m_wrongNameKey << m_wrongNameCert << false;
}

void TestServerd::tlsTrust()
{
    QFETCH(QString, serverCert);
    QFETCH(QString, serverKey);
    QFETCH(QString, caFile);
    QFETCH(bool, accepted);
    ServerProcess own;
    QProcessEnvironment env = baseEnv();
    env.insert(QStringLiteral("QZ_SERVER_CERT"), serverCert);
    env.insert(QStringLiteral("QZ_SERVER_KEY"), serverKey);
    QVERIFY2(own.start(env), qPrintable(own.output()));
    if (caFile.isEmpty())
        qputenv("QZ_CA_FILE", m_cert.toLocal8Bit());
    RemoteTransport t(own.url(), caFile == QLatin1String("-") ? QString() : caFile);
    qunsetenv("QZ_CA_FILE");
    QString error;
    QVERIFY(t.isValid(&error));
    const int rc = t.login(1001, QStringLiteral("demo"), &error);
    if (accepted) {
        QVERIFY2(rc == 1001, qPrintable(error));
        QString xml;
        QVERIFY2(t.call(QStringLiteral("Get_Database_Date"), QString(), &xml, &error) >= 0, qPrintable(error));
    } else {
        QVERIFY(rc < 0);
        QVERIFY2(error.contains(QStringLiteral("证书")), qPrintable(error));
        QString xml;
        QVERIFY(t.call(QStringLiteral("Get_Database_Date"), QString(), &xml, &error) < 0);
    }
    own.terminate();
    QCOMPARE(own.waitForExit(), 0);
}

void TestServerd::unreachableServerFailsQuickly()
{
    // A port where nothing listens.
    int port = 0;
    const int fd = bindLoopback(false, &port);
    QVERIFY(fd >= 0);
    ::close(fd);

    RemoteTransport t(QStringLiteral("https://127.0.0.1:%1").arg(port), m_cert);
    QString error;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(t.login(1001, QStringLiteral("demo"), &error) < 0);
    QVERIFY2(error.contains(QStringLiteral("无法连接应用服务器")), qPrintable(error));
    QString xml;
    QVERIFY(t.call(QStringLiteral("Get_User_List"), QString(), &xml, &error) < 0);
    QVERIFY(!error.isEmpty());
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

void TestServerd::silentServerBounded()
{
    // Accepts connections (the kernel's backlog) and never answers.
    int port = 0;
    const int fd = bindLoopback(true, &port);
    QVERIFY(fd >= 0);

    for (const QString &scheme : {QStringLiteral("https"), QStringLiteral("http")}) {
        RemoteTransport t(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port), m_cert);
        t.setTimeouts(1, 2);
        QString error;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(t.login(1001, QStringLiteral("demo"), &error) < 0);
        QVERIFY2(!error.isEmpty(), qPrintable(scheme));
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QStringLiteral("%1: %2 ms").arg(scheme).arg(timer.elapsed())));
    }
    ::close(fd);
}

void TestServerd::clientRefusesPlainRemoteHttp()
{
    for (const QString &url : {QStringLiteral("http://192.0.2.10:8080"), QStringLiteral("ftp://127.0.0.1:21"),
                              QStringLiteral("https://user:pw@127.0.0.1:8443"), QStringLiteral("not a url")}) {
        RemoteTransport t(url);
        QString error;
        QVERIFY2(!t.isValid(&error), qPrintable(url));
        QVERIFY(!error.isEmpty());
        QVERIFY(t.login(1001, QStringLiteral("demo"), &error) < 0);
        QVERIFY(!OpenRemoteGateway(url, 1001, QStringLiteral("demo"), QString(), &error));
    }
    QString error;
    QVERIFY(RemoteTransport(QStringLiteral("http://127.0.0.1:1")).isValid(&error));
    QVERIFY(RemoteTransport(QStringLiteral("https://[::1]:8443")).isValid(&error));
}

void TestServerd::plainHttpOnlyOnLoopback_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<bool>("starts");
    QTest::newRow("loopback v4") << "127.0.0.1:0" << true;
    QTest::newRow("any v4") << "0.0.0.0:0" << false;
    QTest::newRow("any v6") << "[::]:0" << false;
    QTest::newRow("named host") << "example.invalid:0" << false;
}

void TestServerd::plainHttpOnlyOnLoopback()
{
    QFETCH(QString, listen);
    QFETCH(bool, starts);
    QProcessEnvironment env = baseEnv();
    env.remove(QStringLiteral("QZ_SERVER_CERT"));
    env.remove(QStringLiteral("QZ_SERVER_KEY"));
    env.insert(QStringLiteral("QZ_SERVER_LISTEN"), listen);
    ServerProcess plain;
    const bool started = plain.start(env);
    QCOMPARE(started, starts);
    if (starts) {
        QVERIFY(plain.url().startsWith(QLatin1String("http://127.0.0.1:")));
        RemoteTransport t(plain.url());
        QString error, xml;
        QVERIFY2(t.login(1001, QStringLiteral("demo"), &error) == 1001, qPrintable(error));
        QVERIFY2(t.call(QStringLiteral("Get_Database_Date"), QString(), &xml, &error) >= 0, qPrintable(error));
        plain.terminate();
        QCOMPARE(plain.waitForExit(), 0);
    } else {
        QVERIFY(plain.waitForExit() != 0);
        QVERIFY2(plain.output().contains(QStringLiteral("回环")), qPrintable(plain.output()));
    }
}

void TestServerd::loopbackAddresses_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("127.0.0.1") << "127.0.0.1:8443" << "127.0.0.1" << true;
    QTest::newRow("127.8.9.10") << "127.8.9.10:1" << "127.8.9.10" << true;
    QTest::newRow("::1") << "[::1]:8443" << "::1" << true;
    QTest::newRow("localhost") << "localhost:8443" << "localhost" << true;
    QTest::newRow("name starting 127.") << "127.0.0.1.example.com:8443" << "127.0.0.1.example.com" << false;
    QTest::newRow("mapped v4") << "[::ffff:127.0.0.1]:8443" << "::ffff:127.0.0.1" << false;
    QTest::newRow("lan") << "192.168.1.20:8443" << "192.168.1.20" << false;
    QTest::newRow("any") << "0.0.0.0:8443" << "0.0.0.0" << false;
}

void TestServerd::loopbackAddresses()
{
    QFETCH(QString, listen);
    QFETCH(QString, host);
    QFETCH(bool, loopback);
    QString parsedHost, error;
    int port = 0;
    QVERIFY2(qz::ParseListenAddress(listen, &parsedHost, &port, &error), qPrintable(error));
    QCOMPARE(parsedHost, host);
    QVERIFY(port > 0);
    QCOMPARE(qz::IsLoopbackAddress(host), loopback);
    // The client draws the same line for plain http.
    QCOMPARE(RemoteTransport(QStringLiteral("http://%1").arg(listen)).isValid(&error), loopback);
}

void TestServerd::environmentOverridesFile()
{
    QTemporaryDir conf;
    const QString ini = conf.filePath(QStringLiteral("a.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[server]\nlisten = 127.0.0.1:9000\ndatabase = data/qz.db\ncert = tls/c.pem\nkey = tls/k.pem\n"
            "session_minutes = 20\nthreads = 3\n");
    f.close();
    QProcessEnvironment env;
    env.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("[::1]:9100"));
    env.insert(QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("5"));
    qz::AppServerConfig cfg;
    QString error;
    QVERIFY2(qz::LoadAppServerConfig(ini, env, &cfg, &error), qPrintable(error));
    QCOMPARE(cfg.listenHost, QStringLiteral("::1"));
    QCOMPARE(cfg.port, 9100);
    QCOMPARE(cfg.threads, 5);
    QCOMPARE(cfg.sessionMinutes, 20);
    QCOMPARE(cfg.database, conf.filePath(QStringLiteral("data/qz.db")));
    QCOMPARE(cfg.certFile, conf.filePath(QStringLiteral("tls/c.pem")));
    QCOMPARE(cfg.secretFile, conf.filePath(QStringLiteral("qzserverd.secret")));
    env.insert(QStringLiteral("QZ_SESSION_MINUTES"), QStringLiteral("-5"));
    QVERIFY(!qz::LoadAppServerConfig(ini, env, &cfg, &error));
    QVERIFY(error.contains(QLatin1String("session_minutes")));
}

void TestServerd::startRefusals_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("secretContent");
    QTest::addColumn<int>("secretPerms");
    QTest::addColumn<QString>("messagePart");
    const int ownerOnly = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const int worldReadable = ownerOnly | int(QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const QByteArray good = randomBytes(32).toHex();
    QTest::newRow("no secret configured") << "QZ_SERVER_SECRET_FILE" << QString() << QByteArray() << 0 << "密钥";
    QTest::newRow("secret readable by others") << "" << "" << good << worldReadable << "权限";
    QTest::newRow("secret too short") << "" << "" << QByteArray("short") << ownerOnly << "太短";
    QTest::newRow("secret of one letter") << "" << "" << QByteArray(36, 'a') << ownerOnly << "过于规则";
    QTest::newRow("certificate without key") << "QZ_SERVER_KEY" << QString() << good << ownerOnly << "同时配置";
    QTest::newRow("key of another certificate") << "QZ_SERVER_KEY" << m_otherKey << good << ownerOnly << "无法使用";
    QTest::newRow("no database") << "QZ_DB" << QString() << good << ownerOnly << "数据库";
    // Never made by the server (a mistyped path would start an empty database).
    const QString missing = m_dir.filePath(QStringLiteral("not-made/qz.db"));
    QTest::newRow("database file missing")
        << "QZ_DB" << missing << good << ownerOnly << QStringLiteral("数据库文件不存在：%1，请先运行 qzbm init").arg(missing);
    QTest::newRow("bad listen address") << "QZ_SERVER_LISTEN" << "127.0.0.1" << good << ownerOnly << "监听地址";
    QTest::newRow("bad session minutes") << "QZ_SESSION_MINUTES" << "zero" << good << ownerOnly << "session_minutes";
}

void TestServerd::startRefusals()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QByteArray, secretContent);
    QFETCH(int, secretPerms);
    QFETCH(QString, messagePart);
    QProcessEnvironment env = baseEnv();
    const QString secret = m_dir.filePath(QStringLiteral("refusal.secret"));
    QFile::remove(secret);
    if (!secretContent.isEmpty()) {
        QVERIFY(qztest::writeSecretFile(secret, secretContent, QFileDevice::Permissions(secretPerms)));
        env.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), secret);
    }
    if (!variable.isEmpty()) {
        if (value.isEmpty())
            env.remove(variable);
        else
            env.insert(variable, value);
    }
    ServerProcess p;
    QVERIFY(!p.start(env));
    QVERIFY(p.waitForExit() != 0);
    QVERIFY2(p.output().contains(messagePart), qPrintable(p.output()));
    if (variable == QLatin1String("QZ_DB") && !value.isEmpty())
        QVERIFY(!QFileInfo::exists(QFileInfo(value).absolutePath()));
}

void TestServerd::secretGeneratedBesideConfig()
{
    QTemporaryDir conf;
    QVERIFY(conf.isValid());
    const QString ini = conf.filePath(QStringLiteral("qzserverd.ini"));
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[server]\nlisten = 127.0.0.1:0\ndatabase = %1\ncert = %2\nkey = %3\nsession_minutes = 20\n"
                               "log_file = server.log\n")
                    .arg(m_db, m_cert, m_key)
                    .toUtf8());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &v : env.keys())
        if (v.startsWith(QLatin1String("QZ_SERVER_")) || v == QLatin1String("QZ_DB") || v == QLatin1String("QZ_SESSION_MINUTES"))
            env.remove(v);
    env.insert(QStringLiteral("QZ_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
    const QString secret = conf.filePath(QStringLiteral("qzserverd.secret"));
    QByteArray first;
    for (int run = 0; run < 2; ++run) {
        ServerProcess p;
        QVERIFY2(p.start(env, {QStringLiteral("--config"), ini}), qPrintable(p.output()));
        QVERIFY(QFile::exists(secret));
        QCOMPARE(QFile::permissions(secret) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile f(secret);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll().trimmed();
        QVERIFY(content.size() >= 64);
        if (run == 0)
            first = content;
        QCOMPARE(content, first); // the second start reads the same secret
        // The file's settings apply: the session length and the log beside the file.
        RemoteTransport t(p.url(), m_cert);
        QString error;
        QVERIFY2(t.login(1001, QStringLiteral("demo"), &error) == 1001, qPrintable(error));
        QVERIFY(QFile::exists(conf.filePath(QStringLiteral("server.log"))));
        p.terminate();
        QCOMPARE(p.waitForExit(), 0);
        if (run == 0)
            QVERIFY(p.output().contains(QStringLiteral("已生成会话密钥文件")));
    }
}

void TestServerd::secretEntropy_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("one letter 36 times") << QByteArray(36, 'a') << false;
    QTest::newRow("three letters over and over") << QByteArray("abc").repeated(20) << false;
    QTest::newRow("a word") << QByteArray("correcthorsebatterystaple-correcthorse") << false;
    QTest::newRow("32 random bytes") << randomBytes(32) << true;
    QTest::newRow("64 hex digits") << randomBytes(32).toHex() << true;
    QTest::newRow("hex with a line break") << randomBytes(32).toHex() + '\n' << true;
}

void TestServerd::secretEntropy()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, accepted);
    const QString file = m_dir.filePath(QStringLiteral("entropy.secret"));
    QVERIFY(qztest::writeSecretFile(file, content));
    QByteArray secret;
    bool generated = true;
    QString error;
    QCOMPARE(qz::LoadSessionSecret(file, &secret, &generated, &error), accepted);
    QVERIFY(!generated);
    if (accepted) {
        QCOMPARE(secret, content.endsWith('\n') ? content.trimmed() : content);
    } else {
        QVERIFY2(error.contains(QStringLiteral("过于规则")), qPrintable(error));
        QVERIFY(!error.contains(QString::fromLatin1(content)));
        QVERIFY(secret.isEmpty());
    }
}

void TestServerd::portInUseRefused()
{
    // A second server on the port of a running one is refused instead of sharing its
    // connections; the first one serves on.
    QProcessEnvironment env = baseEnv();
    env.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:%1").arg(m_server.port()));
    ServerProcess second;
    QVERIFY(!second.start(env));
    QVERIFY(second.waitForExit() != 0);
    const QString out = second.output();
    QVERIFY2(out.contains(QStringLiteral("已被占用")), qPrintable(out));
    QCOMPARE(out.count(QLatin1String("qzserverd: ")), 1); // one line says why
    const RawAnswer a = raw(QStringLiteral("/api/login"),
                            QJsonDocument(QJsonObject{{QStringLiteral("user"), 1001}, {QStringLiteral("password"), QStringLiteral("demo")}}).toJson());
    QCOMPARE(a.status, 200);
    m_tokensSeen << a.body.value(QStringLiteral("token")).toString();
}

void TestServerd::databasePasswordNeverShown_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("in the user part") << "postgresql://qz:Pw-Secret-5521@127.0.0.1:1/qz";
    QTest::newRow("as a query key") << "postgresql://qz@127.0.0.1:1/qz?password=Pw-Secret-5521";
    QTest::newRow("key percent-encoded") << "postgresql://qz@127.0.0.1:1/qz?%70assword=Pw-Secret-5521";
    QTest::newRow("value percent-encoded") << "postgresql://qz@127.0.0.1:1/qz?PASSWORD=Pw%2DSecret%2D5521";
}

void TestServerd::databasePasswordNeverShown()
{
    QFETCH(QString, address);
    QProcessEnvironment env = baseEnv();
    env.insert(QStringLiteral("QZ_DB"), address);
    ServerProcess p;
    QVERIFY(!p.start(env));
    QVERIFY(p.waitForExit() != 0);
    const QString out = p.output();
    QVERIFY2(out.contains(QStringLiteral("数据库")), qPrintable(out));
    for (const QString &secret : {QStringLiteral("Pw-Secret-5521"), QStringLiteral("Pw%2DSecret%2D5521"), QStringLiteral("Secret")})
        QVERIFY2(!out.contains(secret, Qt::CaseInsensitive), qPrintable(out));
}

void TestServerd::certificateExpiryWarned_data()
{
    QTest::addColumn<bool>("expired");
    QTest::addColumn<QString>("warning");
    QTest::newRow("expires in two days") << false << "expires in";
    QTest::newRow("expired yesterday") << true << "expired on";
}

void TestServerd::certificateExpiryWarned()
{
    QFETCH(bool, expired);
    QFETCH(QString, warning);
    QString cert = m_cert, key = m_key;
    if (expired) {
        cert = m_dir.filePath(QStringLiteral("expired.pem"));
        key = m_dir.filePath(QStringLiteral("expired.key"));
        QVERIFY(makeExpiredCertificate(cert, key));
    }
    QProcessEnvironment env = baseEnv();
    env.insert(QStringLiteral("QZ_SERVER_CERT"), cert);
    env.insert(QStringLiteral("QZ_SERVER_KEY"), key);
    ServerProcess p;
    // A warning, not a refusal: the operator learns of it in the log.
    QVERIFY2(p.start(env), qPrintable(p.output()));
    QCOMPARE(p.stop(), 0);
    const QString out = p.output();
    QVERIFY2(out.contains(QStringLiteral("WARN certificate %1 %2").arg(cert, warning)), qPrintable(out));
}

void TestServerd::workerOpenFailureLogged()
{
    // The database goes bad after the start: a worker that cannot open it says why.
    const QString db = m_dir.filePath(QStringLiteral("spoilt.db"));
    QFile::remove(db);
    QVERIFY(QFile::copy(m_db, db));
    QProcessEnvironment env = baseEnv();
    env.insert(QStringLiteral("QZ_DB"), db);
    env.insert(QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("1"));
    ServerProcess p;
    QVERIFY2(p.start(env), qPrintable(p.output()));
    {
        QFile f(db);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(8192, 'z'));
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const RawAnswer a = raw(QStringLiteral("/api/call"), R"({"method":"Get_User_List","param":""})",
                            qz::SessionTokens(m_secret).issue(1001, now, now + 60), p.url());
    QCOMPARE(a.status, 503);
    QVERIFY(!a.body.value(QStringLiteral("error")).toString().isEmpty());
    QCOMPARE(p.stop(), 0);
    static const QRegularExpression why(QStringLiteral("could not be opened in a worker: \\S+"));
    QVERIFY2(why.match(p.output()).hasMatch(), qPrintable(p.output()));
}

void TestServerd::sessionsEnd_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("otherSessionLives"); // the user's second log-in
    QTest::addColumn<bool>("logsInAgain");
    QTest::newRow("log-out") << "logout" << true << true;
    QTest::newRow("new password") << "password" << false << true;
    QTest::newRow("user disabled") << "disable" << false << false;
}

void TestServerd::sessionsEnd()
{
    QFETCH(QString, how);
    QFETCH(bool, otherSessionLives);
    QFETCH(bool, logsInAgain);
    static int serial = 0;
    const int user = 2100 + ++serial;
    const QString password = QStringLiteral("Sess-pw-%1-qz").arg(user);
    qz::BusinessServer direct(m_db);
    QString error;
    QVERIFY2(direct.open(&error), qPrintable(error));
    QVERIFY2(qztest::addReadyUser(direct, user, QStringLiteral("会话%1").arg(user), password, &error), qPrintable(error));
    auto login = [&](const QString &pw, const QString &newPw = QString()) {
        QJsonObject o{{QStringLiteral("user"), user}, {QStringLiteral("password"), pw}};
        if (!newPw.isEmpty())
            o.insert(QStringLiteral("newPassword"), newPw);
        return raw(QStringLiteral("/api/login"), QJsonDocument(o).toJson());
    };
    const QByteArray call = R"({"method":"Get_Database_Date","param":""})";
    const RawAnswer a1 = login(password), a2 = login(password);
    const QString first = a1.body.value(QStringLiteral("token")).toString();
    const QString second = a2.body.value(QStringLiteral("token")).toString();
    QVERIFY2(!first.isEmpty() && !second.isEmpty(),
             qPrintable(QStringLiteral("%1 %2 / %3 %4").arg(a1.status).arg(a1.body.value(QStringLiteral("error")).toString()).arg(a2.status).arg(a2.body.value(QStringLiteral("error")).toString())));
    m_tokensSeen << first << second;
    QCOMPARE(raw(QStringLiteral("/api/call"), call, first).status, 200);

    QString newPassword = password;
    if (how == QLatin1String("logout")) {
        const RawAnswer out = raw(QStringLiteral("/api/logout"), QByteArray(), first);
        QCOMPARE(out.status, 200);
        QCOMPARE(out.body.value(QStringLiteral("rc")).toInt(-1), 0);
        QCOMPARE(out.body.value(QStringLiteral("error")).toString(), QString());
    } else if (how == QLatin1String("password")) {
        newPassword = password + QStringLiteral("-2");
        QVERIFY2(direct.setPassword(user, newPassword, &error), qPrintable(error));
    } else {
        QVERIFY2(direct.disableUser(user, &error), qPrintable(error));
    }
    // The ended session is refused everywhere it could be used, with the text that says so.
    for (const QString &path : {QStringLiteral("/api/call"), QStringLiteral("/api/refresh")}) {
        const RawAnswer a = raw(path, path.endsWith(QLatin1String("call")) ? call : QByteArray(), first);
        QCOMPARE(a.status, 401);
        QCOMPARE(a.body.value(QStringLiteral("error")).toString(), qz::workflow::text::SessionEnded);
        QVERIFY(a.body.value(QStringLiteral("token")).toString().isEmpty());
    }
    QCOMPARE(raw(QStringLiteral("/api/call"), call, second).status, otherSessionLives ? 200 : 401);
    // An administrator's new password is replaced by the user's own in the same log-in.
    const RawAnswer again = how == QLatin1String("password") ? login(newPassword, newPassword + QStringLiteral("-own"))
                                                             : login(newPassword);
    QCOMPARE(again.status, logsInAgain ? 200 : 401);
    if (logsInAgain) {
        const QString token = again.body.value(QStringLiteral("token")).toString();
        m_tokensSeen << token;
        QCOMPARE(raw(QStringLiteral("/api/call"), call, token).status, 200);
    }
}

int TestServerd::addSetting(RemoteTransport &maker, const QString &fund, int businessType, QString *error)
{
    QString xml;
    return maker.call(QStringLiteral("TAJZSZ_Add"),
                      QStringLiteral("<param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"%1\" JGID=\"ALL\" YWLX=\"%2\" "
                                     "DYJJ=\"\" JZTS=\"3\" vc_jzrqlx=\"1\"/>")
                          .arg(fund)
                          .arg(businessType),
                      &xml, error);
}

void TestServerd::twoVerifiersOneSucceeds()
{
    QString error;
    auto maker = transport(1001, QStringLiteral("demo"), &error);
    QVERIFY2(maker, qPrintable(error));
    auto checkerA = transport(1002, QStringLiteral("demo"), &error);
    QVERIFY2(checkerA, qPrintable(error));
    auto checkerB = transport(1003, kLogPassword, &error);
    QVERIFY2(checkerB, qPrintable(error));

    for (int type : {1, 2, 3, 4, 10}) {
        const int id = addSetting(*maker, QStringLiteral("T9002"), type, &error);
        QVERIFY2(id > 0, qPrintable(error));
        const QString param = QStringLiteral("<Param FundID=\"1\"  ItemID=\"%1\" state=\"2\" Version=\"1\"/>").arg(id);
        std::barrier sync(2);
        int rc[2] = {0, 0};
        QString errors[2];
        auto verify = [&](int i, RemoteTransport *t) {
            QString xml;
            sync.arrive_and_wait();
            rc[i] = t->call(QStringLiteral("TAJZSZ_Verify"), param, &xml, &errors[i]);
        };
        std::thread a(verify, 0, checkerA.get());
        std::thread b(verify, 1, checkerB.get());
        a.join();
        b.join();
        const int succeeded = (rc[0] >= 0) + (rc[1] >= 0);
        QVERIFY2(succeeded == 1, qPrintable(QStringLiteral("type %1: rc %2 (%3), rc %4 (%5)")
                                                .arg(type).arg(rc[0]).arg(errors[0]).arg(rc[1]).arg(errors[1])));
        QVERIFY(!errors[rc[0] >= 0 ? 1 : 0].isEmpty());
    }
}

void TestServerd::sigtermFinishesCallInFlight()
{
    ServerProcess own;
    const QString log = m_dir.filePath(QStringLiteral("sigterm.log"));
    QProcessEnvironment env = baseEnv();
    env.insert(QStringLiteral("QZ_SERVER_LOG"), log);
    QVERIFY2(own.start(env), qPrintable(own.output()));
    RemoteTransport maker(own.url(), m_cert);
    QString error;
    QVERIFY2(maker.login(1001, QStringLiteral("demo"), &error) == 1001, qPrintable(error));

    // Hold the database's write lock so that the call waits inside the server.
    {
        QSqlDatabase lockDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
        lockDb.setDatabaseName(m_db);
        QVERIFY(lockDb.open());
        QSqlQuery q(lockDb);
        QVERIFY2(q.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(q.lastError().text()));

        std::atomic<int> rc{0};
        QString callError;
        std::thread caller([&] { rc = addSetting(maker, QStringLiteral("T9001"), 1, &callError); });
        QTest::qWait(500);
        own.terminate();
        QTest::qWait(500);
        QVERIFY2(own.running(), "the server ended with a call under way");
        // No new work is taken while stopping.
        RemoteTransport late(own.url(), m_cert);
        late.setTimeouts(2, 5);
        QVERIFY(late.login(1002, QStringLiteral("demo"), &error) < 0);

        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        caller.join();
        QVERIFY2(rc > 0, qPrintable(callError));
        q.finish();
        lockDb.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("lock"));
    QCOMPARE(own.waitForExit(), 0);
    QVERIFY(own.finishedNormally());
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QVERIFY(text.contains(QLatin1String("method=TAJZSZ_Add rc=")));
    QVERIFY(text.indexOf(QLatin1String("method=TAJZSZ_Add")) > text.indexOf(QLatin1String("stopping")));
    QVERIFY(text.contains(QLatin1String(" stopped")));
}

void TestServerd::logsHoldNoSecrets()
{
    QString error;
    auto t = transport(1003, kLogPassword, &error);
    QVERIFY2(t, qPrintable(error));
    QString xml;
    QVERIFY(t->call(QStringLiteral("Get_Account_SysParam"),
                    QStringLiteral("<Param FundID=\"1\" Param=\"NO_SUCH_PARAM\" Default=\"%1\" Desc=\"\"/>").arg(kParamMarker), &xml,
                    &error)
            >= 0);
    QVERIFY(xml.contains(kParamMarker)); // it did reach the server
    RemoteTransport bad(m_server.url(), m_cert);
    QVERIFY(bad.login(2001, kWrongPassword, &error) < 0);
    const RawAnswer a = raw(QStringLiteral("/api/login"),
                            QJsonDocument(QJsonObject{{QStringLiteral("user"), 1001}, {QStringLiteral("password"), QStringLiteral("demo")}}).toJson());
    m_tokensSeen << a.body.value(QStringLiteral("token")).toString();

    m_server.terminate();
    QCOMPARE(m_server.waitForExit(), 0);
    QFile f(m_log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll()) + m_server.output();
    // The log does say who called what, with the return code and the time taken.
    QVERIFY(text.contains(QLatin1String("user=1003 method=Get_Account_SysParam rc=")));
    QVERIFY(text.contains(QLatin1String("user=2001 login rc=-")));
    QVERIFY(text.contains(QLatin1String("ms=")));
    for (const QString &secret : {kLogPassword, kWrongPassword, kTesterPassword, kParamMarker, QString::fromLatin1(m_secret)})
        QVERIFY2(!text.contains(secret), qPrintable(secret));
    QVERIFY(m_tokensSeen.size() >= 3);
    for (const QString &token : std::as_const(m_tokensSeen)) {
        QVERIFY(!token.isEmpty());
        QVERIFY(!text.contains(token));
        QVERIFY(!text.contains(token.section(QLatin1Char('.'), 1))); // nor its signature
    }
}

QTEST_GUILESS_MAIN(TestServerd)
#include "tst_serverd.moc"
