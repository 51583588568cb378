// SPDX-License-Identifier: MIT
#include "SecondFactor.h"

#include "OwnerOnlyFile.h"
#include "SessionTokens.h"
#include "internal/OpenSslError.h"

#include <QUrl>
#include <liboath/oath.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace qz {

namespace totp {

namespace {

// liboath must be initialized before use, and call_once does it once even when several threads
// arrive together. A failure is remembered and not retried, so the functions relying on it keep
// returning empty texts.
bool oathReady()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = oath_init() == OATH_OK; });
    return ready;
}

// Only ASCII digits pass, so toLatin1 in verify gives exactly kDigits bytes, the length its
// comparison reads.
bool sixDigits(const QString &code)
{
    return code.size() == kDigits && std::all_of(code.cbegin(), code.cend(), [](QChar c) {
               return c >= QLatin1Char('0') && c <= QLatin1Char('9');
           });
}

} // namespace

QByteArray newSecret()
{
    QByteArray s(kSecretBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(s.data()), s.size()) != 1) return {};
    return s;
}

QString secretBase32(const QByteArray &secret)
{
    if (secret.isEmpty() || !oathReady()) return {};
    char *out = nullptr;
    size_t len = 0;
    if (oath_base32_encode(secret.constData(), size_t(secret.size()), &out, &len) != OATH_OK || !out)
        return {};
    QString text = QString::fromLatin1(out, qsizetype(len));
    // The library allocated this buffer and it holds the secret, so it is wiped before it is
    // freed.
    OPENSSL_cleanse(out, len);
    std::free(out);
    // Apps take the text unpadded; a 20-byte secret has no padding anyway.
    while (text.endsWith(QLatin1Char('=')))
        text.chop(1);
    return text;
}

QString otpauthUri(const QByteArray &secret, int userId)
{
    const QString base32 = secretBase32(secret);
    if (base32.isEmpty()) return {};
    const QByteArray issuer = QUrl::toPercentEncoding(kIssuer);
    const QByteArray account = QUrl::toPercentEncoding(QStringLiteral("用户%1").arg(userId));
    // Percent-encoded text holds sequences such as %94, which arg also takes for a marker. The
    // three texts therefore go in with one call, and %4 and %5 must stay the lowest numbers still
    // open for the calls after it. The issuer stands both in the label and as a parameter.
    return QStringLiteral("otpauth://totp/%1:%2?secret=%3&issuer=%1&algorithm=SHA1&digits=%4&period=%5")
        .arg(QString::fromLatin1(issuer), QString::fromLatin1(account), base32)
        .arg(kDigits)
        .arg(kStepSeconds);
}

qint64 stepAt(qint64 unixTime)
{
    // Floor, also for times before 1970 (which no code is made for).
    return unixTime >= 0 ? unixTime / kStepSeconds : -((-unixTime + kStepSeconds - 1) / kStepSeconds);
}

QString codeAt(const QByteArray &secret, qint64 unixTime, int digits)
{
    // The limit of 8 digits also keeps the code and its closing NUL within the 16-byte buffer.
    if (secret.isEmpty() || unixTime < 0 || digits < 6 || digits > 8 || !oathReady()) return {};
    char out[16] = {};
    // Flags of 0 select HMAC-SHA1, which the otpauth text names; the two must change together.
    if (oath_totp_generate2(secret.constData(), size_t(secret.size()), time_t(unixTime), kStepSeconds,
                            OATH_TOTP_DEFAULT_START_TIME, unsigned(digits), 0, out) != OATH_OK)
        return {};
    const QString code = QString::fromLatin1(out, digits);
    OPENSSL_cleanse(out, sizeof out);
    return code;
}

// A code works once only if the caller stores *acceptedStep and passes it as lastAcceptedStep next
// time. On false, *acceptedStep is left as it was.
bool verify(const QByteArray &secret, const QString &code, qint64 unixTime, qint64 lastAcceptedStep,
            qint64 *acceptedStep)
{
    if (!sixDigits(code) || secret.isEmpty() || unixTime < 0) return false;
    const QByteArray given = code.toLatin1();
    const qint64 now = stepAt(unixTime);
    // -1 means no match, since a real step is never negative.
    qint64 match = -1;
    // Every candidate compared alike; of two that match, the later, so that the same digits are
    // not taken again at the other.
    for (qint64 step = now - kDriftSteps; step <= now + kDriftSteps; ++step) {
        if (step < 0) continue;
        // The first second of a step stands for the whole of it, so this yields that step's code.
        const QByteArray expected = codeAt(secret, step * kStepSeconds).toLatin1();
        // Also ends the check when the library fails and returns an empty code, which the
        // comparison would read past.
        if (expected.size() != kDigits) return false;
        const bool same = CRYPTO_memcmp(expected.constData(), given.constData(), size_t(kDigits)) == 0;
        // With lastAcceptedStep at 100, the code of step 100 is refused even while the window
        // still covers it, and that of step 101 is taken. The loop goes on after a match.
        if (same && step > lastAcceptedStep) match = step;
    }
    if (match < 0) return false;
    if (acceptedStep) *acceptedStep = match;
    return true;
}

} // namespace totp

namespace {

const QString kWhat = QStringLiteral("动态口令密钥文件");
constexpr int kMinKeyEntropyBits = 128;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
constexpr int kMaxSecretBytes = 64;
// Room to spare: the largest box is 64 + 16 = 80 bytes, or 108 characters of base64, and the whole
// text 127 with the version, the nonce and two separators.
constexpr qsizetype kMaxSealedChars = 256;
const char kSealVersion[] = "1";

struct CipherFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// What the text is sealed to: its form's version and the row's user.
QByteArray associatedData(int userId)
{
    // User 7 gives "1$7". The tag covers this text, so a sealed secret copied into another user's
    // row does not open.
    return QByteArray(kSealVersion) + '$' + QByteArray::number(userId);
}

const unsigned char *bytes(const QByteArray &b)
{
    return reinterpret_cast<const unsigned char *>(b.constData());
}

// Takes the file's text with or without surrounding white space and sets *key only on success. It
// wipes its own copy of the text; load wipes the one it passed in.
bool decodeKey(QByteArray content, QByteArray *key)
{
    content = content.trimmed();
    // Checked digit by digit because fromHex skips other characters instead of failing.
    const bool hex = content.size() == 2 * SecondFactorKey::kKeyBytes &&
                     std::all_of(content.cbegin(), content.cend(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                     });
    if (hex) *key = QByteArray::fromHex(content);
    OPENSSL_cleanse(content.data(), size_t(content.size()));
    return hex;
}

} // namespace

SecondFactorKey::~SecondFactorKey()
{
    if (!m_key.isEmpty()) OPENSSL_cleanse(m_key.data(), size_t(m_key.size()));
}

// Leaves the source empty, so one object holds the key and its destructor wipes it.
SecondFactorKey::SecondFactorKey(SecondFactorKey &&other) noexcept : m_key(std::exchange(other.m_key, {})) {}

SecondFactorKey &SecondFactorKey::operator=(SecondFactorKey &&other) noexcept
{
    // The key held before passes to other and is wiped when that object is destroyed.
    std::swap(m_key, other.m_key);
    return *this;
}

SecondFactorKey SecondFactorKey::fromBytes(const QByteArray &raw)
{
    SecondFactorKey k;
    // Copies the bytes rather than sharing them: load wipes its own array right afterwards, and
    // data() on a shared one would detach and wipe only a fresh copy. Any other length leaves
    // m_key empty.
    if (raw.size() == kKeyBytes) k.m_key = QByteArray(raw.constData(), raw.size());
    return k;
}

bool SecondFactorKey::load(const QString &keyFile, SecondFactorKey *key, bool *generated, QString *error)
{
    *generated = false;
    QByteArray content;
    bool missing = false;
    bool read = ReadOwnerOnlyFile(kWhat, keyFile, &content, error, LinkPolicy::Refuse, &missing);
    // Only a file that does not exist is created. One refused for its rights or its kind is an
    // error, as secrets sealed under its key could not be opened with a new one.
    if (!read && missing) {
        unsigned char raw[kKeyBytes];
        if (RAND_bytes(raw, sizeof raw) != 1) {
            *error = QStringLiteral("无法生成动态口令密钥：%1").arg(serverd::openSslError());
            return false;
        }
        QByteArray text = QByteArray(reinterpret_cast<const char *>(raw), sizeof raw).toHex() + '\n';
        OPENSSL_cleanse(raw, sizeof raw);
        bool existed = false;
        const bool created = CreateOwnerOnlyFile(kWhat, keyFile, text, &existed, error);
        OPENSSL_cleanse(text.data(), size_t(text.size()));
        // Not created but existing means another process was first; its key is then the one to
        // use.
        if (!created && !existed) return false;
        *generated = created;
        // Read back even when created here, so that every process takes its key from the file and
        // passes the same checks.
        read = ReadOwnerOnlyFile(kWhat, keyFile, &content, error);
    }
    if (!read) return false;
    QByteArray raw;
    const bool decoded = decodeKey(content, &raw);
    OPENSSL_cleanse(content.data(), size_t(content.size()));
    if (!decoded) {
        *error = QStringLiteral("%1 %2 的内容不是密钥（应为 64 位十六进制数字）").arg(kWhat, keyFile);
        return false;
    }
    // Anyone who guesses the key reads every user's secret from a copy of the database.
    if (SecretEntropyBits(raw) < kMinKeyEntropyBits) {
        OPENSSL_cleanse(raw.data(), size_t(raw.size()));
        *error = QStringLiteral("%1 %2 的内容过于规则，不足以作为密钥；请写入 32 个随机字节的十六进制")
                     .arg(kWhat, keyFile);
        return false;
    }
    *key = fromBytes(raw);
    OPENSSL_cleanse(raw.data(), size_t(raw.size()));
    return true;
}

// Writes version, nonce and box, the box being the ciphertext followed by its 16-byte tag: a
// 20-byte secret gives 36 bytes before base64. Every failure gives an empty text, which the caller
// must not store as a sealed secret.
QString SecondFactorKey::seal(const QByteArray &secret, int userId) const
{
    if (!isValid() || secret.isEmpty() || secret.size() > kMaxSecretBytes) return {};
    // A new nonce for each call: GCM loses its protection when one repeats under the same key.
    QByteArray nonce(kNonceBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), nonce.size()) != 1) return {};
    const Cipher ctx(EVP_CIPHER_CTX_new());
    const QByteArray ad = associatedData(userId);
    QByteArray out(secret.size() + kTagBytes, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int len = 0, last = 0;
    // The order matters: cipher, nonce length, then key and nonce; associated data before the
    // plaintext, and the tag only after the final step.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(m_key), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(ad), int(ad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o, &len, bytes(secret), int(secret.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + len, &last) != 1 || len + last != secret.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, o + secret.size()) != 1)
        return {};
    return QStringLiteral("%1$%2$%3")
        .arg(QLatin1String(kSealVersion), QString::fromLatin1(nonce.toBase64()),
             QString::fromLatin1(out.toBase64()));
}

bool SecondFactorKey::open(const QString &sealed, int userId, QByteArray *secret) const
{
    // Cleared first, so a caller that overlooks false holds no earlier secret.
    secret->clear();
    if (!isValid() || sealed.size() > kMaxSealedChars) return false;
    const QStringList parts = sealed.split(QLatin1Char('$'));
    if (parts.size() != 3 || parts[0] != QLatin1String(kSealVersion)) return false;
    const auto nonce =
        QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto box =
        QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The box must hold at least one byte beyond its tag and no more than seal can write. This
    // bounds n below to 1 to 64.
    if (!nonce || !box || nonce.decoded.size() != kNonceBytes || box.decoded.size() <= kTagBytes ||
        box.decoded.size() > kTagBytes + kMaxSecretBytes)
        return false;
    const qsizetype n = box.decoded.size() - kTagBytes;
    QByteArray tag = box.decoded.right(kTagBytes);
    const Cipher ctx(EVP_CIPHER_CTX_new());
    const QByteArray ad = associatedData(userId);
    QByteArray plain(n, Qt::Uninitialized);
    auto *p = reinterpret_cast<unsigned char *>(plain.data());
    int len = 0, last = 0;
    // Mirrors seal, except that the tag is set before the final step, which is where it is
    // checked. A wrong key, another user or a changed byte all end there as false.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(m_key), bytes(nonce.decoded)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(ad), int(ad.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), p, &len, bytes(box.decoded), int(n)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), p + len, &last) == 1 && len + last == n;
    // Decryption has already written bytes before the tag was checked, so on failure they are
    // wiped and never handed out.
    if (!ok) {
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return false;
    }
    *secret = plain;
    return true;
}

} // namespace qz
