// SPDX-License-Identifier: MIT
#include "SessionTokens.h"

#include "OwnerOnlyFile.h"
#include "internal/OpenSslError.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace qz {

namespace {

// Measured after a text secret has been trimmed, so 31 characters and a line break are refused.
constexpr int kMinSecretBytes = 32;
// A total for the whole secret, not a rate per byte. 32 hex digits reach 128 only if each of the
// 16 digits occurs exactly twice, whereas 32 distinct raw bytes score 32 * 5 = 160.
constexpr int kMinSecretEntropyBits = 128;
const QString kWhat = QStringLiteral("会话密钥文件");

} // namespace

// A generated secret is read back from disk and passes the same checks as one an operator
// supplied. *secret is set only on success; generated and error are written without a null check,
// so callers must pass both.
bool LoadSessionSecret(const QString &secretFile, QByteArray *secret, bool *generated, QString *error)
{
    *generated = false;
    const QByteArray path = QFile::encodeName(secretFile);
    QByteArray content;
    bool missing = false;
    // Only a read that fails with missing set leads to creation. Any other failure returns below
    // and leaves the existing file as it is.
    bool read = ReadOwnerOnlyFile(kWhat, secretFile, &content, error, LinkPolicy::Refuse, &missing);
    if (!read && missing) {
        // O_EXCL: when several instances start at once, one creates the file and the others read it.
        unsigned char raw[32];
        if (RAND_bytes(raw, sizeof raw) != 1) {
            *error = QStringLiteral("无法生成会话密钥：%1").arg(serverd::openSslError());
            return false;
        }
        // Hex keeps the file pure text: 64 digits and a line break, which the trimming below
        // removes without touching the secret.
        const QByteArray text = QByteArray(reinterpret_cast<const char *>(raw), sizeof raw).toHex() + '\n';
        OPENSSL_cleanse(raw, sizeof raw);
        const int wfd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (wfd >= 0) {
            // A short write counts as a failure, and the data is flushed before any token can be
            // signed with it.
            const bool ok = ::write(wfd, text.constData(), size_t(text.size())) == text.size() && ::fsync(wfd) == 0;
            ::close(wfd);
            // Removing the incomplete file lets the next start generate a new secret instead of
            // reading a truncated one.
            if (!ok) {
                ::unlink(path.constData());
                *error = QStringLiteral("会话密钥文件 %1 无法写入").arg(secretFile);
                return false;
            }
            *generated = true;
        } else if (errno != EEXIST) {
            *error = QStringLiteral("会话密钥文件 %1 无法创建：%2").arg(secretFile, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // Reached by the instance that created the file and by one that found it already there
        // (EEXIST), so both take the bytes on disk.
        read = ReadOwnerOnlyFile(kWhat, secretFile, &content, error);
    }
    if (!read)
        return false;
    // A text secret (hex, base64, a passphrase) may end with a line break; raw random bytes are
    // taken as they are, since any of them may look like white space.
    const bool text = std::all_of(content.cbegin(), content.cend(), [](char ch) {
        const auto u = static_cast<unsigned char>(ch);
        return (u >= 0x20 && u < 0x7f) || u == '\n' || u == '\r' || u == '\t';
    });
    if (text)
        content = content.trimmed();
    if (content.size() < kMinSecretBytes) {
        *error = QStringLiteral("会话密钥文件 %1 的内容太短（至少 %2 个字符）").arg(secretFile).arg(kMinSecretBytes);
        return false;
    }
    // Anyone who guesses the secret can sign tokens for any user.
    if (SecretEntropyBits(content) < kMinSecretEntropyBits) {
        content.fill('\0');
        *error = QStringLiteral("会话密钥文件 %1 的内容过于规则，不足以作为密钥（至少 %2 位随机性）；"
                                "请删除该文件让服务器重新生成，或写入 32 个随机字节")
                     .arg(secretFile)
                     .arg(kMinSecretEntropyBits);
        return false;
    }
    *secret = content;
    return true;
}

// Adds -c * log2(c / n) for each byte value that occurs c times among n bytes. "aabb" gives 2 + 2
// = 4 bits; 32 equal bytes give 0.
double SecretEntropyBits(const QByteArray &data)
{
    if (data.isEmpty())
        return 0;
    size_t counts[256] = {};
    // The cast keeps bytes above 0x7f from becoming negative indexes where char is signed.
    for (char ch : data)
        ++counts[static_cast<unsigned char>(ch)];
    const double n = double(data.size());
    double bits = 0;
    for (size_t c : counts) {
        // An absent value must be skipped: log2(0) is minus infinity, and 0 times that would turn
        // the sum into NaN.
        if (c)
            bits -= double(c) * std::log2(double(c) / n);
    }
    return bits;
}

// ---------------------------------------------------------------------------------------------
// Tokens

SessionTokens::SessionTokens(const QByteArray &secret) : m_secret(secret) {}

// Covers the Base64 text rather than the decoded fields, so verify can check a token before
// decoding its payload.
QByteArray SessionTokens::sign(const QByteArray &encodedPayload) const
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), m_secret.constData(), int(m_secret.size()),
         reinterpret_cast<const unsigned char *>(encodedPayload.constData()), size_t(encodedPayload.size()), mac, &len);
    return QByteArray(reinterpret_cast<const char *>(mac), int(len));
}

namespace {

QByteArray randomHex()
{
    unsigned char raw[16];
    RAND_bytes(raw, sizeof raw);
    return QByteArray(reinterpret_cast<const char *>(raw), sizeof raw).toHex();
}

} // namespace

// The fields are joined by '|' as version, user, log-in time, expiry, session and nonce. A session
// passed in must be 1 to 64 lowercase hex digits, or verify rejects the resulting token.
QString SessionTokens::issue(int userId, qint64 authTime, qint64 expires, const QString &session) const
{
    const QByteArray sessionId = session.isEmpty() ? randomHex() : session.toLatin1();
    const QByteArray payload = "v2|" + QByteArray::number(userId) + '|' + QByteArray::number(authTime) + '|'
                               + QByteArray::number(expires) + '|' + sessionId + '|' + randomHex();
    // The URL alphabet without padding contains no '.', which leaves the dot free to separate
    // payload from signature.
    const auto enc = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    const QByteArray encoded = payload.toBase64(enc);
    return QString::fromLatin1(encoded + '.' + sign(encoded).toBase64(enc));
}

// Judges the token alone; whether its session was ended is decided from the database by
// requireCaller. *claims is written only for Valid and may be null.
SessionTokens::Check SessionTokens::verify(const QString &token, qint64 now, Claims *claims) const
{
    if (token.size() > 1024)
        return Check::Malformed;
    const QByteArray t = token.toLatin1();
    const int dot = t.indexOf('.');
    // Exactly one dot is allowed, with a payload before it.
    if (dot <= 0 || t.indexOf('.', dot + 1) >= 0)
        return Check::Malformed;
    const QByteArray encoded = t.left(dot);
    // Without the abort flag Qt skips invalid characters, and differently spelled tokens would
    // decode to the same bytes.
    const auto dec = QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors;
    const auto sig = QByteArray::fromBase64Encoding(t.mid(dot + 1), dec);
    if (!sig)
        return Check::Malformed;
    const QByteArray expected = sign(encoded);
    // The signature first, in constant time; nothing of an unsigned payload is trusted.
    if (sig.decoded.size() != expected.size()
        || CRYPTO_memcmp(sig.decoded.constData(), expected.constData(), size_t(expected.size())) != 0)
        return Check::BadSignature;
    const auto payload = QByteArray::fromBase64Encoding(encoded, dec);
    if (!payload)
        return Check::Malformed;
    // v1 tokens (one nonce, which a refresh did not keep) still come from sessions begun before
    // an upgrade: their nonce names their session.
    const QList<QByteArray> parts = payload.decoded.split('|');
    const bool v1 = parts.size() == 5 && parts[0] == "v1";
    if (!v1 && (parts.size() != 6 || parts[0] != "v2"))
        return Check::Malformed;
    bool ok1 = false, ok2 = false, ok3 = false;
    Claims c;
    c.userId = parts[1].toInt(&ok1);
    c.authTime = parts[2].toLongLong(&ok2);
    c.expires = parts[3].toLongLong(&ok3);
    // The limit of 64 matches the width of the vc_nonce and vc_session columns.
    static const QRegularExpression nonceForm(QStringLiteral("^[0-9a-f]{1,64}$"));
    c.session = QString::fromLatin1(parts[4]);
    c.nonce = QString::fromLatin1(parts[v1 ? 4 : 5]);
    if (!ok1 || !ok2 || !ok3 || !nonceForm.match(c.session).hasMatch() || !nonceForm.match(c.nonce).hasMatch())
        return Check::Malformed;
    // The expiry second itself is already too late: with expires 1000, a token is valid at 999 and
    // expired at 1000.
    if (now >= c.expires)
        return Check::Expired;
    if (claims)
        *claims = c;
    return Check::Valid;
}

} // namespace qz
