// SPDX-License-Identifier: MIT
#pragma once
// The second factor: time-based one-time passwords (RFC 6238: HMAC-SHA-1, 30-second steps,
// 6 digits, as authenticator apps expect) through liboath, and the key that keeps each user's
// secret encrypted at rest. Only the server holds secrets: a secret leaves it once, in the
// enrolment's display (its base32 text and otpauth:// URI), and is never logged.
#include <QByteArray>
#include <QString>

namespace qz::totp {

inline constexpr int kSecretBytes = 20;
inline constexpr int kStepSeconds = 30;
inline constexpr int kDigits = 6;
// Steps either side of the current one a code may come from (clocks drift).
inline constexpr int kDriftSteps = 1;
// The issuer an authenticator app shows beside the account.
inline const QString kIssuer = QStringLiteral("基金核算系统");

// A new random secret of kSecretBytes (OpenSSL's generator); empty on a failure of it.
QByteArray newSecret();

// The secret in base32 (RFC 4648, capitals, no padding) for typing into an app; empty on a
// failure of the library.
QString secretBase32(const QByteArray &secret);

// "otpauth://totp/<issuer>:用户<userId>?secret=<base32>&issuer=<issuer>&algorithm=SHA1&digits=6
// &period=30", issuer and account percent-encoded as UTF-8: the text of the enrolment's QR code.
QString otpauthUri(const QByteArray &secret, int userId);

// The step a Unix time falls in (floor(unixTime / 30)).
qint64 stepAt(qint64 unixTime);

// The code of a secret at a Unix time, `digits` long (6 to 8); empty for a time before 1970 or
// a failure of the library. For the enrolment's own checks and for tests.
QString codeAt(const QByteArray &secret, qint64 unixTime, int digits = kDigits);

// Whether code (exactly 6 ASCII digits, anything else refused unchecked) is the secret's code of
// the step of unixTime or of one step either side, of a step after lastAcceptedStep (a code is
// taken once: the caller keeps the step it was taken at, -1 before any). On acceptance
// *acceptedStep is that step, to be stored as the next lastAcceptedStep. The codes are compared
// in constant time, every candidate step alike.
bool verify(const QByteArray &secret, const QString &code, qint64 unixTime, qint64 lastAcceptedStep,
            qint64 *acceptedStep);

} // namespace qz::totp

namespace qz {

// The key that encrypts the second factor's secrets at rest (AES-256-GCM), read from a file
// only the server's user may read, made on first use like the session secret.
class SecondFactorKey {
public:
    SecondFactorKey() = default;
    ~SecondFactorKey();
    SecondFactorKey(const SecondFactorKey &) = delete;
    SecondFactorKey &operator=(const SecondFactorKey &) = delete;
    SecondFactorKey(SecondFactorKey &&other) noexcept;
    SecondFactorKey &operator=(SecondFactorKey &&other) noexcept;

    // Reads the key file (64 hex digits, a line break allowed); when it does not exist yet,
    // creates it (owner-only rights) with a new random key and sets *generated. Refuses a file
    // others may read, a link, or one whose content is not such a key or is too regular to be one.
    static bool load(const QString &keyFile, SecondFactorKey *key, bool *generated, QString *error);
    // A key from 32 raw bytes (tests); an invalid key for any other length.
    static SecondFactorKey fromBytes(const QByteArray &raw);

    bool isValid() const { return m_key.size() == kKeyBytes; }

    // "1$<nonce base64>$<ciphertext and tag base64>": the secret sealed for the row of userId
    // (the user ID is the associated data, so the text opens for that user only); empty when
    // the key is invalid, the secret empty or longer than 64 bytes, or the library fails.
    QString seal(const QByteArray &secret, int userId) const;
    // The secret of a sealed text of userId's row; false, *secret cleared, for any other text,
    // another user's, another key's, or a text changed in any byte. Bounded: a text longer than
    // any seal makes is refused unread.
    bool open(const QString &sealed, int userId, QByteArray *secret) const;

    static constexpr int kKeyBytes = 32;

private:
    QByteArray m_key;
};

} // namespace qz
