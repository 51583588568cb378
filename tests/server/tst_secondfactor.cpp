// SPDX-License-Identifier: MIT
// The second factor on its own: RFC 6238's codes, the window a code is taken in, a code taken
// once, the enrolment's texts, and the secrets' encryption at rest with the key file.
#include "SecondFactor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// RFC 6238's SHA-1 secret.
const QByteArray kRfcSecret("12345678901234567890");
constexpr qint64 kNow = 1111111111;

qint64 stepOf(qint64 t)
{
    return t / qz::totp::kStepSeconds;
}

} // namespace

class TestSecondFactor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rfcVectors_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("code8");
        // The SHA-1 rows of RFC 6238's appendix B.
        QTest::newRow("59") << qint64(59) << QStringLiteral("94287082");
        QTest::newRow("1111111109") << qint64(1111111109) << QStringLiteral("07081804");
        QTest::newRow("1111111111") << qint64(1111111111) << QStringLiteral("14050471");
        QTest::newRow("1234567890") << qint64(1234567890) << QStringLiteral("89005924");
        QTest::newRow("2000000000") << qint64(2000000000) << QStringLiteral("69279037");
        QTest::newRow("20000000000") << qint64(20000000000) << QStringLiteral("65353130");
    }

    void rfcVectors()
    {
        QFETCH(qint64, time);
        QFETCH(QString, code8);
        QCOMPARE(qz::totp::codeAt(kRfcSecret, time, 8), code8);
        const QString code = code8.right(6);
        QCOMPARE(qz::totp::codeAt(kRfcSecret, time), code);
        qint64 accepted = -7;
        QVERIFY(qz::totp::verify(kRfcSecret, code, time, -1, &accepted));
        QCOMPARE(accepted, stepOf(time));
        QCOMPARE(qz::totp::stepAt(time), stepOf(time));
        QVERIFY(!qz::totp::verify(QByteArray("12345678901234567891"), code, time, -1, &accepted));
    }

    void drift_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("two behind") << -2 << false;
        QTest::newRow("one behind") << -1 << true;
        QTest::newRow("now") << 0 << true;
        QTest::newRow("one ahead") << 1 << true;
        QTest::newRow("two ahead") << 2 << false;
    }

    void drift()
    {
        QFETCH(int, steps);
        QFETCH(bool, accepted);
        // The code of the phone's clock, `steps` steps off the server's.
        const QString code = qz::totp::codeAt(kRfcSecret, kNow + steps * qz::totp::kStepSeconds);
        QCOMPARE(code.size(), 6);
        // The fixture's five steps have codes of their own, so that each row tests its step alone.
        for (int other = -2; other <= 2; ++other)
            QVERIFY(other == steps ||
                    qz::totp::codeAt(kRfcSecret, kNow + other * qz::totp::kStepSeconds) != code);
        qint64 step = -1;
        QCOMPARE(qz::totp::verify(kRfcSecret, code, kNow, -1, &step), accepted);
        QCOMPARE(step, accepted ? stepOf(kNow) + steps : -1);
    }

    void takenOnce()
    {
        const qint64 now = stepOf(kNow);
        const auto code = [&](qint64 step) {
            return qz::totp::codeAt(kRfcSecret, step * qz::totp::kStepSeconds);
        };
        qint64 last = -1;
        QVERIFY(qz::totp::verify(kRfcSecret, code(now), kNow, last, &last));
        QCOMPARE(last, now);
        // The same code again, later in its window too, and the one before it.
        qint64 untouched = 12345;
        QVERIFY(!qz::totp::verify(kRfcSecret, code(now), kNow, last, &untouched));
        QVERIFY(!qz::totp::verify(kRfcSecret, code(now), kNow + qz::totp::kStepSeconds, last, &untouched));
        QVERIFY(!qz::totp::verify(kRfcSecret, code(now - 1), kNow, last, &untouched));
        QCOMPARE(untouched, 12345);
        // The next step's code is taken, and then nothing up to it.
        QVERIFY(qz::totp::verify(kRfcSecret, code(now + 1), kNow, last, &last));
        QCOMPARE(last, now + 1);
        QVERIFY(!qz::totp::verify(kRfcSecret, code(now), kNow, last, &untouched));
        QVERIFY(
            !qz::totp::verify(kRfcSecret, code(now + 1), kNow + qz::totp::kStepSeconds, last, &untouched));
    }

    void notSixDigits_data()
    {
        QTest::addColumn<QString>("code");
        const QString right = qz::totp::codeAt(kRfcSecret, kNow);
        QTest::newRow("five") << right.left(5);
        QTest::newRow("seven") << right + QLatin1Char('0');
        QTest::newRow("eight of RFC 6238") << qz::totp::codeAt(kRfcSecret, kNow, 8);
        QTest::newRow("a space before") << QLatin1Char(' ') + right.left(5);
        QTest::newRow("a letter") << right.left(5) + QLatin1Char('a');
        QTest::newRow("full-width digits") << QStringLiteral("０５０４７１");
        QTest::newRow("a sign") << QLatin1Char('-') + right.left(5);
        QTest::newRow("empty") << QString();
        QTest::newRow("very long") << right + QString(1 << 20, QLatin1Char('1'));
    }

    void notSixDigits()
    {
        QFETCH(QString, code);
        // The right code is taken, so that the refusals below are of the text alone.
        QVERIFY(qz::totp::verify(kRfcSecret, qz::totp::codeAt(kRfcSecret, kNow), kNow, -1, nullptr));
        qint64 step = -1;
        QVERIFY(!qz::totp::verify(kRfcSecret, code, kNow, -1, &step));
        QCOMPARE(step, -1);
    }

    void enrolmentTexts()
    {
        // RFC 4648's base32 of the RFC 6238 secret.
        QCOMPARE(qz::totp::secretBase32(kRfcSecret), QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
        const QUrl uri(qz::totp::otpauthUri(kRfcSecret, 1001), QUrl::StrictMode);
        QVERIFY(uri.isValid());
        QCOMPARE(uri.scheme(), QStringLiteral("otpauth"));
        QCOMPARE(uri.host(), QStringLiteral("totp"));
        QCOMPARE(uri.path(QUrl::FullyDecoded), QStringLiteral("/基金核算系统:用户1001"));
        // Encoded as the app reads it: no raw non-ASCII byte in the text.
        QVERIFY(!qz::totp::otpauthUri(kRfcSecret, 1001).contains(QStringLiteral("基")));
        const QUrlQuery q(uri);
        QCOMPARE(q.queryItemValue(QStringLiteral("secret")),
                 QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
        QCOMPARE(q.queryItemValue(QStringLiteral("issuer"), QUrl::FullyDecoded),
                 QStringLiteral("基金核算系统"));
        QCOMPARE(q.queryItemValue(QStringLiteral("algorithm")), QStringLiteral("SHA1"));
        QCOMPARE(q.queryItemValue(QStringLiteral("digits")), QStringLiteral("6"));
        QCOMPARE(q.queryItemValue(QStringLiteral("period")), QStringLiteral("30"));

        const QByteArray a = qz::totp::newSecret(), b = qz::totp::newSecret();
        QCOMPARE(a.size(), 20);
        QVERIFY(a != b);
        QCOMPARE(qz::totp::secretBase32(a).size(), 32);
    }

    void sealedForItsUserAndKeyOnly()
    {
        const qz::SecondFactorKey key = qz::SecondFactorKey::fromBytes(
            QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
        const qz::SecondFactorKey other = qz::SecondFactorKey::fromBytes(
            QByteArray::fromHex("1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100"));
        QVERIFY(key.isValid() && other.isValid());
        QVERIFY(!qz::SecondFactorKey::fromBytes(QByteArray(31, 'k')).isValid());
        const QString sealed = key.seal(kRfcSecret, 1001);
        QVERIFY(sealed.startsWith(QStringLiteral("1$")));
        QVERIFY(!sealed.contains(QString::fromLatin1(kRfcSecret)));
        QVERIFY(!sealed.contains(QString::fromLatin1(kRfcSecret.toBase64())));
        QVERIFY(!sealed.contains(qz::totp::secretBase32(kRfcSecret)));
        QVERIFY(key.seal(kRfcSecret, 1001) != sealed);
        QByteArray secret = "left over";
        QVERIFY(key.open(sealed, 1001, &secret));
        QCOMPARE(secret, kRfcSecret);
        QVERIFY(!key.open(sealed, 1002, &secret));
        QVERIFY(secret.isEmpty());
        QVERIFY(!other.open(sealed, 1001, &secret));
        QVERIFY(!qz::SecondFactorKey().open(sealed, 1001, &secret));
        QVERIFY(qz::SecondFactorKey().seal(kRfcSecret, 1001).isEmpty());
        QVERIFY(key.seal(QByteArray(), 1001).isEmpty());
    }

    void changedTextRefused_data()
    {
        QTest::addColumn<QString>("sealed");
        const qz::SecondFactorKey key = qz::SecondFactorKey::fromBytes(QByteArray(32, '\x42'));
        const QString s = key.seal(kRfcSecret, 7);
        const QStringList parts = s.split(QLatin1Char('$'));
        QCOMPARE(parts.size(), 3);
        auto flipped = [](QString b64, int at) {
            QByteArray raw = QByteArray::fromBase64(b64.toLatin1());
            raw[at] = char(raw[at] ^ 1);
            return QString::fromLatin1(raw.toBase64());
        };
        QTest::newRow("nonce") << QStringList{parts[0], flipped(parts[1], 0), parts[2]}.join(
            QLatin1Char('$'));
        QTest::newRow("ciphertext") << QStringList{parts[0], parts[1], flipped(parts[2], 3)}.join(
            QLatin1Char('$'));
        QTest::newRow("tag") << QStringList{parts[0], parts[1], flipped(parts[2], 20 + 15)}.join(
            QLatin1Char('$'));
        QTest::newRow("other version")
            << QStringList{QStringLiteral("2"), parts[1], parts[2]}.join(QLatin1Char('$'));
        QTest::newRow("tag cut off")
            << QStringList{parts[0], parts[1],
                           QString::fromLatin1(
                               QByteArray::fromBase64(parts[2].toLatin1()).left(20).toBase64())}
                   .join(QLatin1Char('$'));
        QTest::newRow("not base64") << QStringList{parts[0], parts[1], parts[2] + QStringLiteral("!")}.join(
            QLatin1Char('$'));
        QTest::newRow("a part more") << s + QStringLiteral("$x");
        QTest::newRow("very long") << s + QString(100000, QLatin1Char('A'));
        QTest::newRow("empty") << QString();
    }

    void changedTextRefused()
    {
        QFETCH(QString, sealed);
        const qz::SecondFactorKey key = qz::SecondFactorKey::fromBytes(QByteArray(32, '\x42'));
        QByteArray secret;
        QVERIFY(key.open(key.seal(kRfcSecret, 7), 7, &secret));
        QVERIFY(!key.open(sealed, 7, &secret));
        QVERIFY(secret.isEmpty());
    }

    void keyFileMadeOnceOwnerOnly()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("totp.key"));
        qz::SecondFactorKey first, second;
        bool generated = false;
        QString e;
        QVERIFY2(qz::SecondFactorKey::load(file, &first, &generated, &e), qPrintable(e));
        QVERIFY(generated);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QVERIFY2(qz::SecondFactorKey::load(file, &second, &generated, &e), qPrintable(e));
        QVERIFY(!generated);
        QByteArray secret;
        QVERIFY(second.open(first.seal(kRfcSecret, 3), 3, &secret));
        QCOMPARE(secret, kRfcSecret);
        // Another install's key opens nothing of this one's.
        qz::SecondFactorKey third;
        QVERIFY(qz::SecondFactorKey::load(dir.filePath(QStringLiteral("other.key")), &third, &generated, &e));
        QVERIFY(!third.open(first.seal(kRfcSecret, 3), 3, &secret));
    }

    void keyFileRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        const QByteArray good = "3f9a0c55e1d27b4486aa01fe93c2d7b5680e4f1a2b3c9d8e7f60a1b2c3d4e5f6\n";
        QTest::newRow("readable by the group") << good << 0640;
        QTest::newRow("readable by all") << good << 0644;
        QTest::newRow("too regular") << QByteArray(64, '0') << 0600;
        QTest::newRow("not hex") << QByteArray(64, 'z') << 0600;
        QTest::newRow("too short") << good.left(62) << 0600;
        QTest::newRow("empty") << QByteArray() << 0600;
    }

    void keyFileRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("totp.key"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
        qz::SecondFactorKey key;
        bool generated = true;
        QString e;
        QVERIFY(!qz::SecondFactorKey::load(file, &key, &generated, &e));
        QVERIFY(!generated);
        QVERIFY(!key.isValid());
        QVERIFY(e.contains(QStringLiteral("动态口令密钥文件")));
        // The refused file is left as it was.
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }

    void keyFileNotThroughALink()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("real.key"));
        qz::SecondFactorKey key;
        bool generated = false;
        QString e;
        QVERIFY(qz::SecondFactorKey::load(target, &key, &generated, &e));
        const QString link = dir.filePath(QStringLiteral("link.key"));
        QVERIFY(QFile::link(target, link));
        QVERIFY(!qz::SecondFactorKey::load(link, &key, &generated, &e));
        // A dangling link is not followed to make a file either.
        const QString dangling = dir.filePath(QStringLiteral("dangling.key"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere.key")), dangling));
        QVERIFY(!qz::SecondFactorKey::load(dangling, &key, &generated, &e));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nowhere.key"))));
    }
};

QTEST_GUILESS_MAIN(TestSecondFactor)
#include "tst_secondfactor.moc"
