// SPDX-License-Identifier: MIT
// Password hash texts on their own: Argon2id as libargon2 itself writes and reads it, the
// PBKDF2 texts of earlier versions, the cost new hashes take, and which texts a log-in re-hashes.
#include "PasswordHash.h"

#include <QByteArray>
#include <QTest>
#include <argon2.h>

using qz::Argon2Cost;

namespace {

// Sets or clears an environment variable for one scope.
class EnvSetting {
public:
    // The old value and whether it existed are read in the initialisers, before the body changes
    // anything. A null value unsets the variable, while an empty but non-null one sets it to empty
    // text.
    EnvSetting(const char *name, const QByteArray &value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvSetting()
    {
        // A variable that was set but empty is put back as empty, not removed; m_old alone could
        // not tell the two cases apart.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

// Memory in KiB, passes, lanes: 64 KiB keeps the tests that hash repeatedly fast.
constexpr Argon2Cost kCheap{64, 2, 1};

// Argon2 texts carry base64 without its trailing "=": 16 bytes become 22 characters, not 24.
QString b64(const QByteArray &b)
{
    return QString::fromLatin1(b.toBase64(QByteArray::OmitTrailingEquals));
}

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data fills a table, and its partner
// then runs once per row, fetching the columns by the same names and types.
class TestPasswordHash : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newHashesAreArgon2idTheLibraryReads()
    {
        // The default cost once, as an install hashes.
        const QString text = qz::hashPassword(QStringLiteral("密码Pw1!"), Argon2Cost{});
        // The closing "$" is part of the check, so p=1 cannot pass as the start of p=10.
        QVERIFY2(text.startsWith(QStringLiteral("$argon2id$v=19$m=19456,t=2,p=1$")), qPrintable(text));
        const QByteArray pwd = QStringLiteral("密码Pw1!").toUtf8();
        // The library gets the UTF-8 bytes and their count, 10 for these 6 characters, so this
        // holds only if hashPassword hashed the same encoding.
        QCOMPARE(argon2id_verify(text.toLatin1().constData(), pwd.constData(), size_t(pwd.size())),
                 int(ARGON2_OK));
        QVERIFY(qz::verifyPassword(QStringLiteral("密码Pw1!"), text));
        QVERIFY(!qz::verifyPassword(QStringLiteral("密码Pw1?"), text));
        QVERIFY(!qz::passwordNeedsRehash(text, Argon2Cost{}));
        // A salt of its own each time.
        QVERIFY(qz::hashPassword(QStringLiteral("x"), kCheap) !=
                qz::hashPassword(QStringLiteral("x"), kCheap));
    }

    void readsWhatTheLibraryWrites()
    {
        // Written by libargon2 alone, with a salt of another length than ours.
        const QByteArray salt("0123456789abcdefghij");
        // Ample room: the text is 29 characters of parameters, 27 of salt, a "$" and 43 of hash,
        // 100 plus the terminating NUL.
        char encoded[256];
        // The library takes passes before memory, the reverse of Argon2Cost: 3 passes, 128 KiB, 2
        // lanes. None of these is the default, so verifyPassword has to take them from the text.
        QCOMPARE(argon2id_hash_encoded(3, 128, 2, "secret", 6, salt.constData(), size_t(salt.size()), 32,
                                       encoded, sizeof encoded),
                 int(ARGON2_OK));
        const QString text = QString::fromLatin1(encoded);
        QVERIFY(qz::verifyPassword(QStringLiteral("secret"), text));
        QVERIFY(!qz::verifyPassword(QStringLiteral("Secret"), text));
        QVERIFY(!qz::verifyPassword(QString(), text));
    }

    void readsTheEarlierPbkdf2Texts()
    {
        // PBKDF2-HMAC-SHA256("password", "salt", 1 iteration, 32 bytes), the published vector.
        const QByteArray digest =
            QByteArray::fromHex("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
        // Salt and digest are ordinary padded base64 here, unlike the Argon2 texts: "salt" is
        // written as c2FsdA==.
        const QString text = QStringLiteral("pbkdf2-sha256$1$%1$%2")
                                 .arg(QString::fromLatin1(QByteArray("salt").toBase64()),
                                      QString::fromLatin1(digest.toBase64()));
        QVERIFY(qz::verifyPassword(QStringLiteral("password"), text));
        QVERIFY(!qz::verifyPassword(QStringLiteral("passwort"), text));
        const QString made = qz::pbkdf2PasswordHash(QStringLiteral("old"), 1000);
        QVERIFY(made.startsWith(QStringLiteral("pbkdf2-sha256$1000$")));
        QVERIFY(qz::verifyPassword(QStringLiteral("old"), made));
        // Even against the cheapest Argon2 cost a PBKDF2 text is due for a new hash.
        QVERIFY(qz::passwordNeedsRehash(made, kCheap));
    }

    void rehash_data()
    {
        // "readable" is whether "pw" verifies against the text; "needed" is whether the text is to
        // be re-hashed when the current cost is 1024 KiB, 2 passes, 1 lane.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("needed");
        const auto h = [](const Argon2Cost &c) { return qz::hashPassword(QStringLiteral("pw"), c); };
        QTest::newRow("PBKDF2") << qz::pbkdf2PasswordHash(QStringLiteral("pw"), 1000) << true << true;
        QTest::newRow("the current cost") << h({1024, 2, 1}) << true << false;
        // More memory or more passes than the current cost is left alone, less of either is
        // re-hashed; a lane count that differs is re-hashed although memory and passes match.
        QTest::newRow("more memory") << h({2048, 2, 1}) << true << false;
        QTest::newRow("more passes") << h({1024, 3, 1}) << true << false;
        QTest::newRow("less memory") << h({512, 2, 1}) << true << true;
        QTest::newRow("fewer passes") << h({1024, 1, 1}) << true << true;
        QTest::newRow("other lanes") << h({1024, 2, 2}) << true << true;
        // The parameters are those of the current cost, but salt and hash are absent, so nothing
        // can verify and a re-hash is still asked for.
        QTest::newRow("unreadable") << QStringLiteral("$argon2id$v=19$m=1024,t=2,p=1$") << false << true;
        QTest::newRow("empty") << QString() << false << true;
    }

    void rehash()
    {
        QFETCH(QString, stored);
        QFETCH(bool, readable);
        QFETCH(bool, needed);
        QCOMPARE(qz::verifyPassword(QStringLiteral("pw"), stored), readable);
        QCOMPARE(qz::passwordNeedsRehash(stored, Argon2Cost{1024, 2, 1}), needed);
    }

    void cost_data()
    {
        QTest::addColumn<QByteArray>("argon2Env");
        QTest::addColumn<QByteArray>("pbkdf2Env");
        QTest::addColumn<int>("configured");
        QTest::addColumn<quint32>("memoryKib");
        // A null value makes EnvSetting remove the variable, so a setting in the caller's
        // environment cannot leak into the row.
        const QByteArray unset;
        QTest::newRow("default") << unset << unset << 0 << 19456u;
        QTest::newRow("the system parameter raises") << unset << unset << 65536 << 65536u;
        QTest::newRow("the system parameter never lowers") << unset << unset << 8192 << 19456u;
        // 4194304 KiB is 4 GiB; the result is the default, not the nearest allowed value.
        QTest::newRow("nor goes past its bound") << unset << unset << 4194304 << 19456u;
        // The low iteration count wins even over a configured 65536 and brings memory down to 64
        // KiB.
        QTest::newRow("tests' PBKDF2 setting lowers both") << unset << QByteArray("1000") << 65536 << 64u;
        QTest::newRow("an install's PBKDF2 setting does not") << unset << QByteArray("600000") << 0 << 19456u;
        // The memory variable takes precedence over the 64 KiB that 1000 iterations alone would
        // give.
        QTest::newRow("memory from the environment") << QByteArray("256") << QByteArray("1000") << 0 << 256u;
        // Argon2 needs at least 8 KiB per lane, so 4 is ignored and the default stands.
        QTest::newRow("below the library's least") << QByteArray("4") << unset << 0 << 19456u;
        QTest::newRow("not a number") << QByteArray("lots") << unset << 0 << 19456u;
    }

    void cost()
    {
        QFETCH(QByteArray, argon2Env);
        QFETCH(QByteArray, pbkdf2Env);
        QFETCH(int, configured);
        QFETCH(quint32, memoryKib);
        // Both settings must be in place before passwordCost runs; as named locals they last until
        // the end of the row and are then restored.
        EnvSetting a("QZ_ARGON2_MEMORY_KIB", argon2Env);
        EnvSetting p("QZ_PBKDF2_ITERATIONS", pbkdf2Env);
        const Argon2Cost c = qz::passwordCost(configured);
        QCOMPARE(c.memoryKib, memoryKib);
        QCOMPARE(c.passes, 2u);
        QCOMPARE(c.lanes, 1u);
    }

    void refusedUnhashed_data()
    {
        QTest::addColumn<QString>("stored");
        const QString salt = b64("0123456789abcdef");
        const QString hash = b64(QByteArray(32, 'h'));
        // Salt and hash are well formed, so in the rows built from this the parameters in the head
        // are what gets refused.
        const auto text = [&](const QString &head) {
            return head + QLatin1Char('$') + salt + QLatin1Char('$') + hash;
        };
        QTest::newRow("too much memory") << text(QStringLiteral("$argon2id$v=19$m=4194304,t=2,p=1"));
        QTest::newRow("too many passes") << text(QStringLiteral("$argon2id$v=19$m=64,t=100000,p=1"));
        QTest::newRow("no passes") << text(QStringLiteral("$argon2id$v=19$m=64,t=0,p=1"));
        QTest::newRow("no lanes") << text(QStringLiteral("$argon2id$v=19$m=64,t=2,p=0"));
        // Four lanes need at least 4 * 8 = 32 KiB.
        QTest::newRow("memory below the lanes'") << text(QStringLiteral("$argon2id$v=19$m=8,t=2,p=4"));
        // This is 2^32 + 64: cut to 32 bits it would read as an acceptable 64.
        QTest::newRow("a number past 32 bits") << text(QStringLiteral("$argon2id$v=19$m=4294967360,t=2,p=1"));
        QTest::newRow("a sign") << text(QStringLiteral("$argon2id$v=19$m=+64,t=2,p=1"));
        QTest::newRow("other order") << text(QStringLiteral("$argon2id$v=19$t=2,m=64,p=1"));
        // Version 16 is Argon2 1.0 (0x10); 19 is 1.3 (0x13).
        QTest::newRow("older version") << text(QStringLiteral("$argon2id$v=16$m=64,t=2,p=1"));
        QTest::newRow("Argon2i") << text(QStringLiteral("$argon2i$v=19$m=64,t=2,p=1"));
        QTest::newRow("padded base64")
            << QStringLiteral("$argon2id$v=19$m=64,t=2,p=1$%1==$%2").arg(b64("0123456789abcdef"), hash);
        QTest::newRow("short salt")
            << QStringLiteral("$argon2id$v=19$m=64,t=2,p=1$%1$%2").arg(b64("0123"), hash);
        QTest::newRow("a field more") << text(QStringLiteral("$argon2id$v=19$m=64,t=2,p=1$x"));
        // The run of A's lengthens the hash field and is itself valid base64.
        QTest::newRow("very long") << text(QStringLiteral("$argon2id$v=19$m=64,t=2,p=1")) +
                                          QString(100000, QLatin1Char('A'));
        QTest::newRow("PBKDF2 past its bound")
            << QStringLiteral("pbkdf2-sha256$2000000000$%1$%2").arg(salt, hash);
        QTest::newRow("PBKDF2 no work") << QStringLiteral("pbkdf2-sha256$0$%1$%2").arg(salt, hash);
        QTest::newRow("empty") << QString();
    }

    void refusedUnhashed()
    {
        QFETCH(QString, stored);
        // A false result alone could also come from a hash that was computed and did not match; an
        // unchanged counter shows that no hashing was done.
        const quint64 before = qz::passwordHashWork();
        QVERIFY(!qz::verifyPassword(QStringLiteral("pw"), stored));
        QCOMPARE(qz::passwordHashWork(), before);
    }

    void standInCostsWhatARealHashCosts_data()
    {
        QTest::addColumn<quint32>("memoryKib");
        QTest::addColumn<quint32>("passes");
        QTest::newRow("tests' cost") << 64u << 2u;
        QTest::newRow("more") << 512u << 3u;
    }

    void standInCostsWhatARealHashCosts()
    {
        QFETCH(quint32, memoryKib);
        QFETCH(quint32, passes);
        const Argon2Cost cost{memoryKib, passes, 1};
        const QString real = qz::hashPassword(QStringLiteral("pw"), cost);
        const QString standIn = qz::dummyPasswordHash(cost);
        // The same cost gives the same text again, and a different cost another one.
        QCOMPARE(qz::dummyPasswordHash(cost), standIn);
        QVERIFY(standIn != qz::dummyPasswordHash(Argon2Cost{memoryKib * 2, passes, 1}));
        // Everything before the last "$" is compared by length only, since the salts may differ.
        QCOMPARE(standIn.left(standIn.lastIndexOf(QLatin1Char('$'))).size(),
                 real.left(real.lastIndexOf(QLatin1Char('$'))).size());
        QVERIFY(!qz::passwordNeedsRehash(standIn, cost));
        // Returns how much one verification adds to the work counter and passes its result out
        // through matched.
        const auto work = [](const QString &stored, bool *matched) {
            const quint64 before = qz::passwordHashWork();
            *matched = qz::verifyPassword(QStringLiteral("pw"), stored);
            return qz::passwordHashWork() - before;
        };
        // Each flag starts at the opposite of the expected result, so neither check can pass on
        // its initial value.
        bool realMatched = false, standInMatched = true;
        const quint64 realWork = work(real, &realMatched);
        QVERIFY(realMatched);
        // Work counts as memory times passes: 64 * 2 = 128 in the first row, 512 * 3 = 1536 in the
        // second.
        QCOMPARE(realWork, quint64(memoryKib) * passes);
        QCOMPARE(work(standIn, &standInMatched), realWork);
        QVERIFY(!standInMatched);
    }
};

// Runs with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(TestPasswordHash)
#include "tst_passwordhash.moc"
