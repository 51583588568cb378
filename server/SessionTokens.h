// SPDX-License-Identifier: MIT
#pragma once
// The session tokens qzserverd issues and checks (their form: AppServer.h), and the install's
// secret that signs them.
#include <QByteArray>
#include <QString>

namespace qz {

// Reads the session secret; when the file does not exist yet, creates it (owner-only rights)
// with 32 random bytes and sets *generated. Refuses a file that others may read, that is too
// short, or whose content is too regular to be a secret (under 128 bits by the Shannon
// entropy of its bytes).
bool LoadSessionSecret(const QString &secretFile, QByteArray *secret, bool *generated, QString *error);
// Total Shannon entropy of the bytes of data, in bits (the length times the entropy per byte of
// their distribution): a rough bound on how much of a secret could not be guessed.
double SecretEntropyBits(const QByteArray &data);

class SessionTokens {
public:
    explicit SessionTokens(const QByteArray &secret);

    struct Claims {
        int userId = 0;
        qint64 authTime = 0;   // when the user logged in (Unix seconds)
        qint64 expires = 0;
        QString session;       // names the log-in's session, the same in every token refreshed from it
        QString nonce;         // this token's own
    };
    enum class Check { Valid, Malformed, BadSignature, Expired };

    // A token of the session named session; an empty one begins a new session (a log-in).
    QString issue(int userId, qint64 authTime, qint64 expires, const QString &session = QString()) const;
    Check verify(const QString &token, qint64 now, Claims *claims) const;

private:
    QByteArray sign(const QByteArray &encodedPayload) const;
    QByteArray m_secret;
};

} // namespace qz
