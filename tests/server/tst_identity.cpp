// SPDX-License-Identifier: MIT
// The identity rules at the server, on SQLite and (tst_identity_pg) PostgreSQL: password rules
// and history, the password's age and an administrator's password, the lock-out on two
// servers, the second factor, the idle end, one session per user and the re-hash of old hashes.
#include "BusinessServer.h"
#include "IdentityFixture.h"
#include "PasswordHash.h"
#include "QzWorkflow.h"
#include "SecondFactor.h"
#include "SecurityEvent.h"
#include "TestDatabase.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using qz::BusinessServer;

namespace {

using namespace qz::workflow;

enum { Maker = 10, Checker = 11 };
const QString kPw = qztest::userPassword();

// RFC 4648 base32 without padding, as the enrolment shows the secret.
QByteArray fromBase32(const QString &text)
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (QChar c : text) {
        const int v = alphabet.indexOf(c.toUpper());
        if (v < 0) continue;
        buffer = (buffer << 5) | quint32(v);
        bits += 5;
        if (bits >= 8) {
            out.append(char((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    return out;
}

// Away from a step's edge, so that the test's clock and the server's name the same step.
void awayFromStepEdge()
{
    for (int i = 0; i < 40; ++i) {
        const qint64 in = QDateTime::currentSecsSinceEpoch() % qz::totp::kStepSeconds;
        if (in >= 2 && in <= qz::totp::kStepSeconds - 4) return;
        QThread::msleep(250);
    }
}

LoginRequest request(int user, const QString &password, const QString &code = QString(),
                     const QString &newPassword = QString())
{
    LoginRequest r;
    r.userId = user;
    r.password = password;
    r.code = code;
    r.newPassword = newPassword;
    return r;
}

} // namespace

class TestIdentity : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<qztest::TestDatabases> m_dbs;
    std::unique_ptr<BusinessServer> m_server;
    QString m_path;
    int m_serial = 0;

    QString keyFile() const { return m_dir.filePath(QStringLiteral("identity.totpkey")); }

    std::unique_ptr<BusinessServer> another()
    {
        auto s = std::make_unique<BusinessServer>(m_path);
        s->setSecondFactorKeyFile(keyFile());
        QString e;
        return s->open(&e) ? std::move(s) : nullptr;
    }

    QSqlQuery probe()
    {
        const QString name = QStringLiteral("identity-probe");
        if (!QSqlDatabase::contains(name)) {
            QString e;
            if (!qztest::TestDatabases::openConnection(name, m_path, &e)) qWarning() << e;
        }
        return QSqlQuery(QSqlDatabase::database(name, false));
    }

    void closeProbe() { qztest::TestDatabases::closeConnection(QStringLiteral("identity-probe")); }

    int countEvents(const QString &type, int user)
    {
        QSqlQuery q = probe();
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM qz_security_event WHERE vc_event = ? AND l_user = ?"));
        q.addBindValue(type);
        q.addBindValue(user);
        return q.exec() && q.next() ? q.value(0).toInt() : -1;
    }

    // The second factor of Checker, enrolled through the log-in; its secret.
    QByteArray enrol()
    {
        const qz::LoginResult asked = m_server->login(request(Checker, kPw));
        if (asked.reply.step != LoginReply::NeedEnrolment) return {};
        const QByteArray secret = fromBase32(asked.reply.enrolSecret);
        awayFromStepEdge();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const qz::LoginResult done = m_server->login(request(Checker, kPw, qz::totp::codeAt(secret, now)));
        return done.reply.step == LoginReply::Done ? secret : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_dbs = std::make_unique<qztest::TestDatabases>(qztest::engineFromEnvironment(), m_dir.path());
        if (!m_dbs->skipReason().isEmpty()) QSKIP(qPrintable(m_dbs->skipReason()));
        QVERIFY2(m_dbs->problem().isEmpty(), qPrintable(m_dbs->problem()));
    }

    void init()
    {
        QString e;
        m_path = m_dbs->create(QStringLiteral("id%1").arg(++m_serial), &e);
        QVERIFY2(!m_path.isEmpty(), qPrintable(e));
        m_server = std::make_unique<BusinessServer>(m_path);
        m_server->setSecondFactorKeyFile(keyFile());
        QVERIFY2(m_server->initialize(false, &e), qPrintable(e));
        QVERIFY2(m_server->addBook(1, QStringLiteral("甲账套"), 1, &e), qPrintable(e));
        // Maker holds no verify right: no second factor by default; Checker does.
        QVERIFY2(qztest::addReadyUser(*m_server, Maker, QStringLiteral("经办甲"), kPw, &e), qPrintable(e));
        QVERIFY2(qztest::addReadyUser(*m_server, Checker, QStringLiteral("复核乙"), kPw, &e), qPrintable(e));
        QVERIFY2(m_server->grantBook(Maker, 1, RightMaintain | RightDelete, &e), qPrintable(e));
        QVERIFY2(m_server->grantBook(Checker, 1, RightVerify, &e), qPrintable(e));
    }

    void cleanup()
    {
        closeProbe();
        m_server.reset();
        qunsetenv("QZ_TEST_IDLE_SECONDS");
    }

    void cleanupTestCase() { m_dbs.reset(); }

    // ---- password rules --------------------------------------------------------------------

    void passwordRules_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::newRow("seven characters") << "Ab1-xyz"
                                          << "密码至少需要8个字符";
        QTest::newRow("two kinds") << "abcdefgh12"
                                   << "密码至少需要包含大写字母、小写字母、数字、其他字符四类中的3类";
        QTest::newRow("letters only, both cases")
            << "AbcdEfgh"
            << "密码至少需要包含大写字母、小写字母、数字、其他字符四类中的3类";
        QTest::newRow("holding the user's name") << "经办甲Ab12345"
                                                 << "";
        QTest::newRow("longer than 128") << QString(129, QLatin1Char('a')) + "B1"
                                         << "密码最多128个字符";
        QTest::newRow("three kinds") << "Abcdefg1"
                                     << "";
        QTest::newRow("digits, lower and other") << "abc-1234"
                                                 << "";
        QTest::newRow("Chinese counts as other") << "密码Ab12345"
                                                 << "";
    }

    // Wherever a password is set: the administrator's new user and new password, the user's own.
    void passwordRules()
    {
        QFETCH(QString, password);
        QFETCH(QString, refusal);
        QString e;
        const bool added = m_server->addUser(30, QStringLiteral("新人"), password, &e);
        QCOMPARE(added, refusal.isEmpty());
        QCOMPARE(added ? QString() : e, refusal);
        QCOMPARE(m_server->setPassword(Maker, password, &e), refusal.isEmpty());
        if (!refusal.isEmpty()) QCOMPARE(e, refusal);
        QVERIFY2(m_server->setParam(QStringLiteral("QZ_TOTP_REQUIRED"), QStringLiteral("0"), &e),
                 qPrintable(e));
        const qz::LoginResult in = m_server->login(Checker, kPw);
        QCOMPARE(in.rc, int(Checker));
        const int own = m_server->changePassword(Checker, {in.authTime, in.session}, kPw, password, &e);
        QCOMPARE(own == 0, refusal.isEmpty());
        if (!refusal.isEmpty()) QCOMPARE(e, refusal);
    }

    // A user's name (in any case) is no password; an ID is digits alone, which the kinds refuse.
    void passwordNotTheName()
    {
        QString e;
        QVERIFY(!m_server->addUser(31, QStringLiteral("Zhang-2024x"), QStringLiteral("zhang-2024X"), &e));
        QCOMPARE(e, QStringLiteral("密码不能与用户编号或用户名相同"));
        QVERIFY2(m_server->addUser(31, QStringLiteral("Zhang-2024x"), QStringLiteral("Zhang-2024y"), &e),
                 qPrintable(e));
        QVERIFY(!m_server->setPassword(31, QStringLiteral("ZHANG-2024X"), &e));
        QCOMPARE(e, QStringLiteral("密码不能与用户编号或用户名相同"));
    }

    // Not one of the last five: each of them refused, the sixth back accepted again.
    void historyOfFive()
    {
        QString e;
        QVERIFY2(m_server->setParam(QStringLiteral("QZ_TOTP_REQUIRED"), QStringLiteral("0"), &e),
                 qPrintable(e));
        qz::LoginResult in = m_server->login(Maker, kPw);
        QCOMPARE(in.rc, int(Maker));
        const qz::SessionRef session{in.authTime, in.session};
        QStringList used{kPw};
        for (int i = 1; i <= 5; ++i) {
            const QString next = QStringLiteral("Hist-pw-%1").arg(i);
            QCOMPARE(m_server->changePassword(Maker, session, used.last(), next, &e), 0);
            used << next;
        }
        // The newest five, the current one among them.
        for (const QString &old : used.mid(1)) {
            QCOMPARE(m_server->changePassword(Maker, session, used.last(), old, &e),
                     int(BusinessServer::Refused));
            QCOMPARE(e, QStringLiteral("新密码不能与最近5次使用过的密码相同"));
        }
        // An administrator's new password keeps to the history too.
        QVERIFY(!m_server->setPassword(Maker, used.at(3), &e));
        QCOMPARE(e, QStringLiteral("新密码不能与最近5次使用过的密码相同"));
        QCOMPARE(m_server->changePassword(Maker, session, used.last(), used.first(), &e), 0);
        // The table keeps the newest rows only.
        QSqlQuery q = probe();
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM qz_password_history WHERE l_user = 10")) &&
                q.next());
        QCOMPARE(q.value(0).toInt(), 5);
        // A wrong old password is refused and counted as a failed log-in.
        QCOMPARE(m_server->changePassword(Maker, session, QStringLiteral("Not-the-pw-1"),
                                          QStringLiteral("Fresh-pw-9"), &e),
                 int(BusinessServer::Refused));
        QCOMPARE(e, QStringLiteral("原密码错误"));
        QVERIFY(q.exec(QStringLiteral("SELECT l_failures FROM qz_login_failure WHERE l_user = 10")) &&
                q.next());
        QCOMPARE(q.value(0).toInt(), 1);
    }

    // ---- the password's age, an administrator's password --------------------------------------

    void newPasswordAsked_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("asked");
        QTest::newRow("older than 90 days") << "age"
                                            << "密码已超过90天未修改，请设置新密码";
        QTest::newRow("set by the administrator") << "admin"
                                                  << "密码由系统管理员设置，请设置新密码";
    }

    void newPasswordAsked()
    {
        QFETCH(QString, how);
        QFETCH(QString, asked);
        QString e;
        QString password = kPw;
        const int changes = countEvents(qz::security::PasswordChange, Maker);
        if (how == QLatin1String("age")) {
            QSqlQuery q = probe();
            const qint64 old = QDateTime::currentMSecsSinceEpoch() - 91LL * 24 * 3600 * 1000;
            QVERIFY2(
                q.exec(QStringLiteral("UPDATE qz_user SET l_password_set = %1 WHERE l_id = 10").arg(old)),
                qPrintable(q.lastError().text()));
        } else {
            password = QStringLiteral("Admin-new-77");
            QVERIFY2(m_server->setPassword(Maker, password, &e), qPrintable(e));
        }
        qz::LoginResult r = m_server->login(request(Maker, password));
        QCOMPARE(int(r.reply.step), int(LoginReply::NeedNewPassword));
        QCOMPARE(r.rc, int(LoginNeedNewPassword));
        QCOMPARE(r.reply.error, asked);
        QVERIFY(r.session.isEmpty());
        // A wrong password is never asked for a new one.
        QCOMPARE(int(m_server->login(request(Maker, QStringLiteral("Wrong-pw-1"))).reply.step),
                 int(LoginReply::Refused));
        // The new one by the rules and the history.
        r = m_server->login(request(Maker, password, QString(), QStringLiteral("short")));
        QCOMPARE(int(r.reply.step), int(LoginReply::NeedNewPassword));
        QCOMPARE(r.reply.error, QStringLiteral("密码至少需要8个字符"));
        r = m_server->login(request(Maker, password, QString(), password));
        QCOMPARE(r.reply.error, QStringLiteral("新密码不能与最近5次使用过的密码相同"));
        r = m_server->login(request(Maker, password, QString(), QStringLiteral("Own-choice-42")));
        QCOMPARE(int(r.reply.step), int(LoginReply::Done));
        QCOMPARE(r.rc, int(Maker));
        QVERIFY(!r.session.isEmpty());
        QCOMPARE(m_server->login(request(Maker, QStringLiteral("Own-choice-42"))).rc, int(Maker));
        // The administrator's change and the user's own, or the user's alone.
        QCOMPARE(countEvents(qz::security::PasswordChange, Maker) - changes,
                 how == QLatin1String("admin") ? 2 : 1);
        // No age limit: the same old password passes.
        QVERIFY2(m_server->setParam(QStringLiteral("QZ_PASSWORD_MAX_AGE_DAYS"), QStringLiteral("0"), &e),
                 qPrintable(e));
        QSqlQuery q = probe();
        QVERIFY(q.exec(QStringLiteral("UPDATE qz_user SET l_password_set = 0 WHERE l_id = 10")));
        QCOMPARE(m_server->login(request(Maker, QStringLiteral("Own-choice-42"))).rc, int(Maker));
    }

    // ---- lock-out ----------------------------------------------------------------------------

    // Five failures in a row, on two servers of one database, lock the account on both; an ID
    // that does not exist answers every attempt exactly alike, lock-out included; the
    // administrator's unlock ends it.
    void lockOutOnTwoServers()
    {
        auto second = another();
        QVERIFY(second);
        QString e;
        const auto attempt = [&](int i, int user, const QString &password) {
            return (i % 2 ? *second : *m_server).login(request(user, password));
        };
        for (int i = 0; i < 5; ++i) {
            const qz::LoginResult known = attempt(i, Maker, QStringLiteral("Wrong-pw-%1").arg(i));
            const qz::LoginResult unknown = attempt(i, 4242, QStringLiteral("Wrong-pw-%1").arg(i));
            QCOMPARE(known.rc, int(LoginRefused));
            QCOMPARE(known.reply.error, QStringLiteral("用户名或密码错误"));
            QCOMPARE(unknown.rc, known.rc);
            QCOMPARE(unknown.reply.error, known.reply.error);
        }
        // Locked: the right password is not even checked, on either server.
        for (int i = 0; i < 2; ++i) {
            const qz::LoginResult known = attempt(i, Maker, kPw);
            const qz::LoginResult unknown = attempt(i, 4242, kPw);
            QCOMPARE(known.rc, int(LoginLocked));
            QVERIFY2(
                QRegularExpression(QStringLiteral("^账户已锁定，请于\\d\\d:\\d\\d后重试或联系系统管理员$"))
                    .match(known.reply.error)
                    .hasMatch(),
                qPrintable(known.reply.error));
            QCOMPARE(unknown.rc, known.rc);
            QCOMPARE(unknown.reply.error.size(), known.reply.error.size());
        }
        const QDateTime until = QDateTime::currentDateTime().addSecs(30 * 60);
        QVERIFY(attempt(0, Maker, kPw).reply.error.contains(until.toString(QStringLiteral("HH:"))));
        QCOMPARE(countEvents(qz::security::Lockout, Maker), 1);
        // The user's own count is kept too: the notice tells it at the next log-in.
        QVERIFY2(m_server->unlockUser(Maker, &e), qPrintable(e));
        QCOMPARE(countEvents(qz::security::Unlock, Maker), 1);
        const qz::LoginResult in = second->login(request(Maker, kPw));
        QCOMPARE(in.rc, int(Maker));
        QCOMPARE(in.reply.failedSince, 5);
        QVERIFY(in.reply.lastLogin.isValid()); // the fixture's first log-in
        QVERIFY(!m_server->unlockUser(4242, &e));
        QCOMPARE(e, QStringLiteral("用户4242不存在"));
        // The parameter sets the count.
        QVERIFY2(m_server->setParam(QStringLiteral("QZ_LOCKOUT_FAILURES"), QStringLiteral("3"), &e),
                 qPrintable(e));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(attempt(i, Maker, QStringLiteral("Wrong-pw")).rc, int(LoginRefused));
        QCOMPARE(attempt(0, Maker, kPw).rc, int(LoginLocked));
    }

    // A success between failures starts the count again: only failures in a row lock.
    void onlyFailuresInARowLock()
    {
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 4; ++i)
                QCOMPARE(m_server->login(request(Maker, QStringLiteral("Wrong-pw"))).rc, int(LoginRefused));
            const qz::LoginResult in = m_server->login(request(Maker, kPw));
            QCOMPARE(in.rc, int(Maker));
            QCOMPARE(in.reply.failedSince, 4);
        }
    }

    // ---- the second factor -------------------------------------------------------------------

    void secondFactorEnrolAndCodes()
    {
        // Asked of the verify right only (the default), with a fresh secret every time.
        QCOMPARE(m_server->login(request(Maker, kPw)).rc, int(Maker));
        const qz::LoginResult a = m_server->login(request(Checker, kPw));
        const qz::LoginResult b = m_server->login(request(Checker, kPw));
        QCOMPARE(int(a.reply.step), int(LoginReply::NeedEnrolment));
        QCOMPARE(a.rc, int(LoginNeedEnrolment));
        QVERIFY(!a.reply.enrolSecret.isEmpty() && a.reply.enrolSecret != b.reply.enrolSecret);
        QVERIFY2(a.reply.enrolUri.startsWith(QStringLiteral("otpauth://totp/")),
                 qPrintable(a.reply.enrolUri));
        // The secret is stored sealed, never as it is shown.
        QSqlQuery q = probe();
        QVERIFY(q.exec(QStringLiteral("SELECT vc_totp_pending, vc_totp FROM qz_user WHERE l_id = 11")) &&
                q.next());
        QVERIFY(!q.value(0).toString().isEmpty() && !q.value(0).toString().contains(b.reply.enrolSecret));
        QVERIFY(q.value(1).isNull());
        q.finish();
        // Only the newest secret's code confirms it.
        awayFromStepEdge();
        qint64 now = QDateTime::currentSecsSinceEpoch();
        const QByteArray older = fromBase32(a.reply.enrolSecret), secret = fromBase32(b.reply.enrolSecret);
        QCOMPARE(m_server->login(request(Checker, kPw, qz::totp::codeAt(older, now))).reply.error,
                 QStringLiteral("动态口令错误"));
        const QString code = qz::totp::codeAt(secret, now);
        qz::LoginResult r = m_server->login(request(Checker, kPw, code));
        QCOMPARE(int(r.reply.step), int(LoginReply::Done));
        QCOMPARE(countEvents(qz::security::TotpEnrol, Checker), 1);
        // Enrolled: a code is asked, and taken once.
        QCOMPARE(int(m_server->login(request(Checker, kPw)).reply.step), int(LoginReply::NeedCode));
        r = m_server->login(request(Checker, kPw, code));
        QCOMPARE(int(r.reply.step), int(LoginReply::Refused));
        QCOMPARE(r.reply.error, QStringLiteral("动态口令错误"));
        // One step of drift either way, once each; two steps are refused.
        auto second = another();
        QVERIFY(second);
        awayFromStepEdge();
        now = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(second->login(request(Checker, kPw, qz::totp::codeAt(secret, now + 60))).rc,
                 int(LoginRefused));
        QCOMPARE(second->login(request(Checker, kPw, qz::totp::codeAt(secret, now + 30))).rc, int(Checker));
        // Taken at the later step: a code of an earlier one is a replay now.
        QCOMPARE(m_server->login(request(Checker, kPw, qz::totp::codeAt(secret, now))).rc, int(LoginRefused));
        QCOMPARE(m_server->login(request(Checker, kPw, QStringLiteral("12345"))).reply.error,
                 QStringLiteral("动态口令错误"));
        // The administrator's reset: enrolled again at the next log-in.
        QString e;
        QVERIFY2(m_server->resetSecondFactor(Checker, &e), qPrintable(e));
        QCOMPARE(countEvents(qz::security::TotpReset, Checker), 1);
        QCOMPARE(int(m_server->login(request(Checker, kPw)).reply.step), int(LoginReply::NeedEnrolment));
    }

    // Wrong codes count toward the lock-out like wrong passwords; a wrong password asks no code.
    void wrongCodesLockOut()
    {
        const QByteArray secret = enrol();
        QVERIFY(!secret.isEmpty());
        const qz::LoginResult wrongPassword =
            m_server->login(request(Checker, QStringLiteral("Wrong-pw"), QStringLiteral("000000")));
        QCOMPARE(wrongPassword.reply.error, QStringLiteral("用户名或密码错误"));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(m_server->login(request(Checker, kPw, QStringLiteral("000000"))).reply.error,
                     QStringLiteral("动态口令错误"));
        awayFromStepEdge();
        const qz::LoginResult locked = m_server->login(
            request(Checker, kPw, qz::totp::codeAt(secret, QDateTime::currentSecsSinceEpoch())));
        QCOMPARE(locked.rc, int(LoginLocked));
    }

    void whoMustUseIt_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("maker");
        QTest::addColumn<bool>("checker");
        QTest::newRow("0 nobody") << "0" << false << false;
        QTest::newRow("1 the verify right") << "1" << false << true;
        QTest::newRow("2 everybody") << "2" << true << true;
    }

    void whoMustUseIt()
    {
        QFETCH(QString, value);
        QFETCH(bool, maker);
        QFETCH(bool, checker);
        QString e;
        QVERIFY2(m_server->setParam(QStringLiteral("QZ_TOTP_REQUIRED"), value, &e), qPrintable(e));
        QCOMPARE(m_server->login(request(Maker, kPw)).rc, maker ? int(LoginNeedEnrolment) : int(Maker));
        QCOMPARE(m_server->login(request(Checker, kPw)).rc, checker ? int(LoginNeedEnrolment) : int(Checker));
    }

    // Enrolment while logged in: begin gives a secret, a code of it makes it the user's.
    void enrolWhileLoggedIn()
    {
        QString e, secretText, uri;
        const qz::LoginResult in = m_server->login(request(Maker, kPw));
        const qz::SessionRef s{in.authTime, in.session};
        QCOMPARE(m_server->confirmEnrolment(Maker, s, QStringLiteral("123456"), &e),
                 int(BusinessServer::Refused));
        QCOMPARE(e, QStringLiteral("请先开始登记动态口令"));
        QCOMPARE(m_server->beginEnrolment(Maker, s, &secretText, &uri, &e), 0);
        const QByteArray secret = fromBase32(secretText);
        QCOMPARE(secret.size(), qz::totp::kSecretBytes);
        QCOMPARE(m_server->confirmEnrolment(Maker, s, QStringLiteral("000000"), &e),
                 int(BusinessServer::Refused));
        QCOMPARE(e, QStringLiteral("动态口令错误"));
        awayFromStepEdge();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(m_server->confirmEnrolment(Maker, s, qz::totp::codeAt(secret, now), &e), 0);
        // Everybody's now: Maker is asked for a code, and the confirming one is already taken.
        QVERIFY2(m_server->setParam(QStringLiteral("QZ_TOTP_REQUIRED"), QStringLiteral("2"), &e),
                 qPrintable(e));
        QCOMPARE(m_server->login(request(Maker, kPw)).rc, int(LoginNeedCode));
        QCOMPARE(m_server->login(request(Maker, kPw, qz::totp::codeAt(secret, now))).rc, int(LoginRefused));
    }

    // Without its key the second factor is refused as unavailable, never skipped.
    void missingKeyRefuses()
    {
        BusinessServer elsewhere(m_path);
        elsewhere.setSecondFactorKeyFile(m_dir.filePath(QStringLiteral("no-folder/key")));
        QString e;
        QVERIFY2(elsewhere.open(&e), qPrintable(e));
        const qz::LoginResult r = elsewhere.login(request(Checker, kPw));
        QCOMPARE(r.rc, int(LoginUnavailable));
        QCOMPARE(r.reply.error, QStringLiteral("动态口令服务不可用，请联系系统管理员"));
    }

    // ---- idle end, one session per user, the notice -------------------------------------------

    // The server ends a session idle past the limit (seconds here), sliding with each call that
    // counts; background calls keep nothing alive.
    void idleEnd()
    {
        qputenv("QZ_TEST_IDLE_SECONDS", "2");
        QString e, xml;
        const qz::LoginResult in = m_server->login(request(Maker, kPw));
        QCOMPARE(in.reply.idleMinutes, 1);
        const qz::SessionRef s{in.authTime, in.session};
        qz::SessionRef background = s;
        background.background = true;
        const auto call = [&](const qz::SessionRef &ref) {
            return m_server->call(Maker, QStringLiteral("Get_Database_Date"), QString(), &xml, &e, &ref);
        };
        // Calls every 0.6 s for 3 s: alive throughout.
        for (int i = 0; i < 5; ++i) {
            QThread::msleep(600);
            QCOMPARE(call(s), 0);
        }
        // Only background calls for 3 s: ended, and told why, on every server and by refresh.
        for (int i = 0; i < 5 && call(background) == 0; ++i)
            QThread::msleep(600);
        QCOMPARE(call(background), int(BusinessServer::SessionEnded));
        QCOMPARE(e, QStringLiteral("会话因长时间无操作已结束，请重新登录"));
        auto second = another();
        QVERIFY(second);
        QCOMPARE(second->checkSession(Maker, s, &e), 0);
        QCOMPARE(e, QStringLiteral("会话因长时间无操作已结束，请重新登录"));
        QCOMPARE(call(s), int(BusinessServer::SessionEnded));
        QCOMPARE(countEvents(qz::security::SessionEnded, Maker), 1);
        // A fresh log-in is a fresh session.
        const qz::LoginResult again = m_server->login(request(Maker, kPw));
        QCOMPARE(call(qz::SessionRef{again.authTime, again.session}), 0);
        // The parameter: 0 is for the demo database only.
        QVERIFY(!m_server->setParam(QStringLiteral("QZ_IDLE_MINUTES"), QStringLiteral("0"), &e));
        QVERIFY2(e.contains(QStringLiteral("演示数据库")), qPrintable(e));
        QVERIFY2(m_server->setParam(QStringLiteral("QZ_IDLE_MINUTES"), QStringLiteral("5"), &e),
                 qPrintable(e));
        qunsetenv("QZ_TEST_IDLE_SECONDS");
        QCOMPARE(m_server->login(request(Maker, kPw)).reply.idleMinutes, 5);
    }

    void singleSession()
    {
        QString e, xml;
        const auto call = [&](const qz::LoginResult &r) {
            const qz::SessionRef s{r.authTime, r.session};
            return m_server->call(Maker, QStringLiteral("Get_Database_Date"), QString(), &xml, &e, &s);
        };
        // Off by default: two sessions live side by side.
        const qz::LoginResult one = m_server->login(request(Maker, kPw));
        const qz::LoginResult two = m_server->login(request(Maker, kPw));
        QCOMPARE(call(one), 0);
        QCOMPARE(call(two), 0);
        QVERIFY2(m_server->setParam(QStringLiteral("QZ_SINGLE_SESSION"), QStringLiteral("1"), &e),
                 qPrintable(e));
        auto second = another();
        QVERIFY(second);
        const qz::LoginResult three = second->login(request(Maker, kPw));
        QCOMPARE(call(three), 0);
        for (const qz::LoginResult &older : {one, two}) {
            QCOMPARE(call(older), int(BusinessServer::SessionEnded));
            QCOMPARE(e, QStringLiteral("该用户已在其他地方登录，本会话已结束"));
        }
        QCOMPARE(countEvents(qz::security::SessionEnded, Maker), 1);
        // The user's own new password ends the other sessions; this one goes on.
        const qz::LoginResult four = m_server->login(request(Maker, kPw));
        QVERIFY2(m_server->setParam(QStringLiteral("QZ_SINGLE_SESSION"), QStringLiteral("0"), &e),
                 qPrintable(e));
        const qz::LoginResult five = m_server->login(request(Maker, kPw));
        QCOMPARE(m_server->changePassword(Maker, {five.authTime, five.session}, kPw,
                                          QStringLiteral("Changed-pw-5"), &e),
                 0);
        QCOMPARE(call(five), 0);
        QCOMPARE(call(four), int(BusinessServer::SessionEnded));
        QCOMPARE(e, QStringLiteral("密码已修改，本会话已结束，请重新登录"));
    }

    // The notice: the previous log-in's time and address, the failures since.
    void loginNotice()
    {
        qz::LoginContext from;
        from.address = QStringLiteral("10.0.0.7（工作站-7）");
        const qz::LoginResult first = m_server->login(request(Maker, kPw), from);
        QVERIFY(first.reply.lastLogin.isValid());
        QCOMPARE(first.reply.lastAddress, QStringLiteral("本机")); // the fixture's log-in
        QCOMPARE(first.reply.failedSince, 0);
        QCOMPARE(m_server->login(request(Maker, QStringLiteral("Wrong-1"))).rc, int(LoginRefused));
        QCOMPARE(m_server->login(request(Maker, QStringLiteral("Wrong-2"))).rc, int(LoginRefused));
        const qz::LoginResult next = m_server->login(request(Maker, kPw));
        QCOMPARE(next.reply.lastAddress, from.address);
        QCOMPARE(next.reply.failedSince, 2);
        QVERIFY(qAbs(next.reply.lastLogin.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        QCOMPARE(next.reply.lastLogin.timeSpec(), Qt::UTC);
        QCOMPARE(m_server->login(request(Maker, kPw)).reply.failedSince, 0);
    }

    // ---- hashes ------------------------------------------------------------------------------

    // A PBKDF2 hash of an earlier version reads, and becomes Argon2id at the next log-in.
    void pbkdf2Rehashed()
    {
        QSqlQuery q = probe();
        q.prepare(QStringLiteral("UPDATE qz_user SET vc_password = ? WHERE l_id = 10"));
        q.addBindValue(qz::pbkdf2PasswordHash(kPw, 1000));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QCOMPARE(m_server->login(request(Maker, QStringLiteral("Wrong-pw"))).rc, int(LoginRefused));
        QVERIFY(q.exec(QStringLiteral("SELECT vc_password FROM qz_user WHERE l_id = 10")) && q.next());
        QVERIFY(
            q.value(0).toString().startsWith(QStringLiteral("pbkdf2-sha256$"))); // a failure changes nothing
        QCOMPARE(m_server->login(request(Maker, kPw)).rc, int(Maker));
        QVERIFY(q.exec(QStringLiteral("SELECT vc_password, l_password_admin FROM qz_user WHERE l_id = 10")) &&
                q.next());
        QVERIFY2(q.value(0).toString().startsWith(QStringLiteral("$argon2id$")),
                 qPrintable(q.value(0).toString()));
        QCOMPARE(q.value(1).toInt(), 0); // the same password: no change asked
        QCOMPARE(m_server->login(request(Maker, kPw)).rc, int(Maker));
    }

    // The demo database: its users keep their password and need no second factor.
    void demoDatabase()
    {
        QString e;
        const QString path = m_dbs->create(QStringLiteral("demo%1").arg(m_serial), &e);
        BusinessServer demo(path);
        demo.setSecondFactorKeyFile(keyFile());
        QVERIFY2(demo.initialize(true, &e), qPrintable(e));
        QVERIFY(demo.isDemoDatabase());
        QVERIFY(!m_server->isDemoDatabase());
        const qz::LoginResult r = demo.login(request(1002, BusinessServer::demoPassword()));
        QCOMPARE(r.rc, 1002);
        QVERIFY(r.reply.demo);
        QVERIFY2(demo.setParam(QStringLiteral("QZ_IDLE_MINUTES"), QStringLiteral("0"), &e), qPrintable(e));
        QCOMPARE(demo.login(request(1002, BusinessServer::demoPassword())).reply.idleMinutes, 0);
    }
};

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
