#pragma once
// Salted PBKDF2-HMAC-SHA256 password hashes. The stored text carries its own iteration count,
// so raising the count later leaves older hashes readable.
#include <QString>

namespace qz {

// Iterations for new hashes: the environment variable QZ_PBKDF2_ITERATIONS when set (tests
// lower it), else `configured` (the system parameter of the same name)
// when it is positive, else 120000.
int pbkdf2Iterations(int configured = 0);

// "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>"; empty on a failure of the library.
QString hashPassword(const QString &password, int iterations);

// A well-formed hash text of the given work that no password matches (its salt and hash are
// random, made once per process and count): checking a password against it costs what a
// real check costs.
QString dummyPasswordHash(int iterations);

// Constant-time check of a password against a stored hash text.
bool verifyPassword(const QString &password, const QString &stored);

// Iterations of PBKDF2 this process has run so far (all threads): lets a test see that a
// log-in of an unknown user does the same hashing work as one of a known user.
quint64 passwordHashWork();

} // namespace qz
