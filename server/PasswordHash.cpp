// SPDX-License-Identifier: MIT
#include "PasswordHash.h"

#include <QByteArray>
#include <QStringList>
#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

namespace qz {

namespace {
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// What a stored text may ask for before it is refused unhashed: far above anything written here.
constexpr quint32 kMaxPasses = 16;
constexpr quint32 kMaxLanes = 16;
// Bounds on the decoded salt and hash of a stored Argon2 text. A salt of 8 to 15 bytes is still
// read, but passwordNeedsRehash then asks for a new hash.
constexpr int kMinSaltBytes = 8;
constexpr int kMaxBytes = 64;
// Tested before the text is split, so an overlong one costs no parsing.
constexpr qsizetype kMaxStoredChars = 512;
// Bounds writing as well as reading, so pbkdf2PasswordHash makes no text that verifyPbkdf2 would
// refuse. It also keeps the cast from quint32 to int in range.
constexpr int kMaxPbkdf2Iterations = 10000000;
// Below the least the system parameter QZ_PBKDF2_ITERATIONS could be set to: only tests ask it.
constexpr int kPbkdf2TestBelow = 10000;
constexpr Argon2Cost kTestCost{64, 2, 1};
const char kPbkdf2Scheme[] = "pbkdf2-sha256";
const char kArgon2Scheme[] = "argon2id";
// Atomic because threads may hash at the same time. It is raised just before each library call, so
// a failing call counts too, while a text refused by the parsers adds nothing.
std::atomic<quint64> g_hashWork{0};

// Empty when the generator fails; callers test for that before using the bytes, as the buffer
// starts uninitialized.
QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(b.data()), b.size()) != 1) return {};
    return b;
}

// Gives 32 bytes, or none on failure. Writing and checking both go through here, so the digest and
// the output length cannot drift apart.
QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations)
{
    QByteArray out(kHashBytes, Qt::Uninitialized);
    g_hashWork += static_cast<quint64>(iterations);
    if (PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                          reinterpret_cast<const unsigned char *>(salt.constData()), salt.size(), iterations,
                          EVP_sha256(), out.size(), reinterpret_cast<unsigned char *>(out.data())) != 1)
        return {};
    return out;
}

// Argon2 needs ARGON2_MIN_MEMORY (8 KiB) for each lane, so 4 lanes ask for at least 32 KiB. The
// lanes are bounded first, which keeps the product small. Both new costs and those read from
// stored texts pass through here.
bool validCost(const Argon2Cost &c)
{
    return c.lanes >= 1 && c.lanes <= kMaxLanes && c.passes >= 1 && c.passes <= kMaxPasses &&
           c.memoryKib >= ARGON2_MIN_MEMORY * c.lanes && c.memoryKib <= quint32(kArgon2MaxMemoryKib);
}

// The output length enters Argon2's computation, so a stored hash of 16 bytes must be recomputed
// with 16, not cut from a longer one. The cost must have passed validCost. Work is counted as KiB
// times passes: 19456 KiB in 2 passes adds 38912.
QByteArray argon2(const QByteArray &password, const QByteArray &salt, const Argon2Cost &c, int outBytes)
{
    QByteArray out(outBytes, Qt::Uninitialized);
    g_hashWork += quint64(c.memoryKib) * c.passes;
    if (argon2id_hash_raw(c.passes, c.memoryKib, c.lanes, password.constData(), size_t(password.size()),
                          salt.constData(), size_t(salt.size()), out.data(), size_t(out.size())) != ARGON2_OK)
        return {};
    return out;
}

// A decimal number of at most 10 digits, nothing else.
std::optional<quint32> number(QStringView s)
{
    // isDigit also accepts digits of other scripts; the bound of 128 leaves only 0 to 9.
    if (s.isEmpty() || s.size() > 10 ||
        !std::all_of(s.begin(), s.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
        return std::nullopt;
    // Ten digits reach 9999999999, more than 32 bits hold, so the value is read wide and then
    // bounded: 4294967296 is refused instead of wrapping to 0.
    const qulonglong v = s.toULongLong();
    if (v > 0xffffffffull) return std::nullopt;
    return quint32(v);
}

// Base64 as the PHC texts write it: the standard alphabet, no padding.
std::optional<QByteArray> unpaddedBase64(QStringView s, int minBytes)
{
    // The decoder would accept padding, so it is excluded by hand.
    if (s.contains(QLatin1Char('='))) return std::nullopt;
    const auto r = QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r || r.decoded.size() < minBytes || r.decoded.size() > kMaxBytes) return std::nullopt;
    return r.decoded;
}

// The decoded parts of a stored text, filled in only after every check in parseArgon2 has passed.
struct Argon2Text {
    Argon2Cost cost;
    QByteArray salt;
    QByteArray hash;
};

// Shared by verifyPassword and passwordNeedsRehash, so a text that one cannot read is unreadable
// to the other as well. Nothing is hashed here.
std::optional<Argon2Text> parseArgon2(const QString &stored)
{
    if (stored.size() > kMaxStoredChars) return std::nullopt;
    const QStringList parts = stored.split(QLatin1Char('$'));
    // "", "argon2id", "v=19", "m=…,t=…,p=…", salt, hash
    if (parts.size() != 6 || !parts[0].isEmpty() || parts[1] != QLatin1String(kArgon2Scheme) ||
        parts[2] != QStringLiteral("v=%1").arg(ARGON2_VERSION_13))
        return std::nullopt;
    // The three parameters must stand in the order m, t, p; another order is refused.
    const QStringList params = parts[3].split(QLatin1Char(','));
    if (params.size() != 3 || !params[0].startsWith(QLatin1String("m=")) ||
        !params[1].startsWith(QLatin1String("t=")) || !params[2].startsWith(QLatin1String("p=")))
        return std::nullopt;
    const auto m = number(QStringView(params[0]).mid(2));
    const auto t = number(QStringView(params[1]).mid(2));
    const auto p = number(QStringView(params[2]).mid(2));
    const auto salt = unpaddedBase64(parts[4], kMinSaltBytes);
    const auto hash = unpaddedBase64(parts[5], kHashBytes / 2);
    if (!m || !t || !p || !salt || !hash) return std::nullopt;
    const Argon2Cost cost{*m, *t, *p};
    // Must come before any hashing: the memory is allocated as the text asks, and m=4000000 would
    // otherwise claim nearly 4 GiB.
    if (!validCost(cost)) return std::nullopt;
    return Argon2Text{cost, *salt, *hash};
}

// The '$' belongs to the prefix, so a longer scheme name that merely starts alike is not taken for
// this one.
bool isPbkdf2(const QString &stored)
{
    return stored.startsWith(QLatin1String(kPbkdf2Scheme) + QLatin1Char('$'));
}

bool verifyPbkdf2(const QString &password, const QString &stored)
{
    if (stored.size() > kMaxStoredChars) return false;
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String(kPbkdf2Scheme)) return false;
    const auto iterations = number(parts[1]);
    if (!iterations || *iterations == 0 || *iterations > quint32(kMaxPbkdf2Iterations)) return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    // A wrong length is refused here, before the iterations are spent.
    if (salt.isEmpty() || expected.size() != kHashBytes) return false;
    const QByteArray actual = pbkdf2(password.toUtf8(), salt, int(*iterations));
    // The sizes are compared first: a failed pbkdf2 returns an empty array, and CRYPTO_memcmp
    // would read past its end.
    return actual.size() == expected.size() &&
           CRYPTO_memcmp(actual.constData(), expected.constData(), size_t(actual.size())) == 0;
}

// Must write exactly the layout parseArgon2 reads. Otherwise the dummy text would be refused
// unhashed, and checking it would no longer cost what a real check costs.
QString argon2Text(const Argon2Cost &c, const QByteArray &salt, const QByteArray &hash)
{
    const auto b64 = [](const QByteArray &b) {
        return QString::fromLatin1(b.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
    };
    return QStringLiteral("$%1$v=%2$m=%3,t=%4,p=%5$%6$%7")
        .arg(QLatin1String(kArgon2Scheme))
        .arg(ARGON2_VERSION_13)
        .arg(c.memoryKib)
        .arg(c.passes)
        .arg(c.lanes)
        .arg(b64(salt), b64(hash));
}
} // namespace

Argon2Cost passwordCost(int configuredMemoryKib)
{
    bool ok = false;
    const int memory = qEnvironmentVariableIntValue("QZ_ARGON2_MEMORY_KIB", &ok);
    // A value out of range is passed over without an error, and the next source decides.
    if (ok && memory >= int(ARGON2_MIN_MEMORY) && memory <= kArgon2MaxMemoryKib)
        return Argon2Cost{quint32(memory), Argon2Cost{}.passes, Argon2Cost{}.lanes};
    const int iterations = qEnvironmentVariableIntValue("QZ_PBKDF2_ITERATIONS", &ok);
    if (ok && iterations > 0 && iterations < kPbkdf2TestBelow) return kTestCost;
    // A configured 8192 is below the minimum and gives the default of 19456, not the nearest
    // bound.
    if (configuredMemoryKib >= kArgon2MinConfiguredMemoryKib && configuredMemoryKib <= kArgon2MaxMemoryKib)
        return Argon2Cost{quint32(configuredMemoryKib), Argon2Cost{}.passes, Argon2Cost{}.lanes};
    return Argon2Cost{};
}

QString hashPassword(const QString &password, const Argon2Cost &cost)
{
    if (!validCost(cost)) return {};
    const QByteArray salt = randomBytes(kSaltBytes);
    if (salt.isEmpty()) return {};
    const QByteArray pwd = password.toUtf8();
    // argon2_encodedlen counts the closing NUL, so the conversion below can stop at it.
    QByteArray encoded(qsizetype(argon2_encodedlen(cost.passes, cost.memoryKib, cost.lanes, kSaltBytes,
                                                   kHashBytes, Argon2_id)),
                       '\0');
    // Counted by the same formula as in argon2(), since this path calls the library directly.
    g_hashWork += quint64(cost.memoryKib) * cost.passes;
    if (argon2id_hash_encoded(cost.passes, cost.memoryKib, cost.lanes, pwd.constData(), size_t(pwd.size()),
                              salt.constData(), size_t(salt.size()), kHashBytes, encoded.data(),
                              size_t(encoded.size())) != ARGON2_OK)
        return {};
    return QString::fromLatin1(encoded.constData());
}

QString pbkdf2PasswordHash(const QString &password, int iterations)
{
    if (iterations <= 0 || iterations > kMaxPbkdf2Iterations) return {};
    const QByteArray salt = randomBytes(kSaltBytes);
    if (salt.isEmpty()) return {};
    const QByteArray hash = pbkdf2(password.toUtf8(), salt, iterations);
    if (hash.isEmpty()) return {};
    return QStringLiteral("%1$%2$%3$%4")
        .arg(QLatin1String(kPbkdf2Scheme))
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

QString dummyPasswordHash(const Argon2Cost &requested)
{
    // An invalid cost is replaced by the default, because parseArgon2 would refuse a text carrying
    // it without hashing.
    const Argon2Cost cost = validCost(requested) ? requested : Argon2Cost{};
    static std::mutex mutex;
    static std::map<std::tuple<quint32, quint32, quint32>, QString> made;
    // Held while the text is made, so two threads asking first for the same cost get the same one.
    // No hash is computed here, so the wait is short.
    std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_tuple(cost.memoryKib, cost.passes, cost.lanes);
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    QByteArray salt = randomBytes(kSaltBytes);
    QByteArray hash = randomBytes(kHashBytes);
    if (salt.isEmpty() || hash.isEmpty()) {
        // Without random bytes the text still has a 16-byte salt and a 32-byte hash, so
        // parseArgon2 accepts it and the check still runs a full hash.
        salt = QByteArray(kSaltBytes, '\x5a');
        hash = QByteArray(kHashBytes, '\0');
    }
    return made.emplace(key, argon2Text(cost, salt, hash)).first->second;
}

// The scheme prefix picks the reader, and anything that is not PBKDF2 must parse as Argon2id. The
// cost comes from the stored text, not from the current setting.
bool verifyPassword(const QString &password, const QString &stored)
{
    if (isPbkdf2(stored)) return verifyPbkdf2(password, stored);
    const auto text = parseArgon2(stored);
    if (!text) return false;
    const QByteArray actual = argon2(password.toUtf8(), text->salt, text->cost, int(text->hash.size()));
    return actual.size() == text->hash.size() &&
           CRYPTO_memcmp(actual.constData(), text->hash.constData(), size_t(actual.size())) == 0;
}

bool passwordNeedsRehash(const QString &stored, const Argon2Cost &current)
{
    const auto text = parseArgon2(stored);
    // PBKDF2 texts end here too, as parseArgon2 does not read them.
    if (!text) return true;
    const Argon2Cost &c = text->cost;
    // Memory and passes only ever go up: a stored 65536 KiB stays when the current cost is 19456,
    // while the reverse asks for a new hash. Lanes must be equal.
    return c.memoryKib < current.memoryKib || c.passes < current.passes || c.lanes != current.lanes ||
           text->salt.size() < kSaltBytes || text->hash.size() < kHashBytes;
}

quint64 passwordHashWork()
{
    return g_hashWork.load();
}

} // namespace qz
