/*
 * Makes and checks password hash texts of four parts joined by "$": scheme, iterations, salt and
 * hash. Making and checking both go through derive, which also adds to the process-wide work
 * counter. Because a check takes salt and iterations from the stored text, the setting from
 * pbkdf2Iterations matters for new texts alone.
 */
#include "PasswordHash.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace qz {

namespace {
constexpr int kDefaultIterations = 120000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
const char kScheme[] = "pbkdf2-sha256";
std::atomic<quint64> g_hashWork{0};

QByteArray derive(const QByteArray &password, const QByteArray &salt, int iterations)
{
    QByteArray out(kHashBytes, Qt::Uninitialized);
    // Counted before the library call, so a derivation that fails is in the total too.
    g_hashWork += static_cast<quint64>(iterations);
    if (PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                          reinterpret_cast<const unsigned char *>(salt.constData()), salt.size(),
                          iterations, EVP_sha256(), out.size(),
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        return {};
    return out;
}
} // namespace

int pbkdf2Iterations(int configured)
{
    bool ok = false;
    // The environment wins over the configured value, but 0, a negative number or text that is no
    // number is passed over.
    const int fromEnv = qEnvironmentVariableIntValue("QZ_PBKDF2_ITERATIONS", &ok);
    if (ok && fromEnv > 0)
        return fromEnv;
    return configured > 0 ? configured : kDefaultIterations;
}

QString hashPassword(const QString &password, int iterations)
{
    if (iterations <= 0)
        return {};
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), salt.size()) != 1)
        return {};
    const QByteArray hash = derive(password.toUtf8(), salt, iterations);
    if (hash.isEmpty())
        return {};
    return QStringLiteral("%1$%2$%3$%4")
        .arg(QLatin1String(kScheme))
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

QString dummyPasswordHash(int iterations)
{
    // The lock covers both look-up and creation, so threads asking for the same count at once get
    // one shared text.
    static std::mutex mutex;
    static QHash<int, QString> made;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = made.find(iterations);
    if (it != made.end())
        return *it;
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    QByteArray hash(kHashBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), salt.size()) != 1
        || RAND_bytes(reinterpret_cast<unsigned char *>(hash.data()), hash.size()) != 1) {
        // The text must stay well formed even without random bytes, or verifyPassword would return
        // before doing the hashing work.
        salt.fill('\x5a');
        hash.fill('\0');
    }
    // A count below 1 is written as 1, since verifyPassword rejects such counts before it derives
    // anything.
    const QString text = QStringLiteral("%1$%2$%3$%4")
                             .arg(QLatin1String(kScheme))
                             .arg(std::max(1, iterations))
                             .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
    made.insert(iterations, text);
    return text;
}

bool verifyPassword(const QString &password, const QString &stored)
{
    // Base64 never contains "$", so a well-formed text splits into exactly four parts.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String(kScheme))
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations <= 0)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    if (salt.isEmpty() || expected.size() != kHashBytes)
        return false;
    const QByteArray actual = derive(password.toUtf8(), salt, iterations);
    // derive returns an empty array on failure. The size test turns that into a mismatch and keeps
    // CRYPTO_memcmp within both buffers.
    return actual.size() == expected.size()
        && CRYPTO_memcmp(actual.constData(), expected.constData(), actual.size()) == 0;
}

quint64 passwordHashWork()
{
    return g_hashWork.load();
}

} // namespace qz
