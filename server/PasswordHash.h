// SPDX-License-Identifier: MIT
#pragma once
// Password hashes. New ones are Argon2id (libargon2) in the PHC text the library writes,
// "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<hash>"; the salted PBKDF2-HMAC-SHA256
// texts of earlier versions ("pbkdf2-sha256$<iterations>$<salt>$<hash>") stay readable until
// their user's next log-in re-hashes them. Each text carries its own parameters, so raising the
// cost later leaves older hashes readable.
#include <QString>

namespace qz {

// Argon2id's parameters; the default is OWASP's recommendation (19 MiB, 2 passes, 1 lane).
struct Argon2Cost {
    quint32 memoryKib = 19456;
    quint32 passes = 2;
    quint32 lanes = 1;
    bool operator==(const Argon2Cost &) const = default;
};

// What the system parameter QZ_ARGON2_MEMORY_KIB may be: never below the default, and bounded
// since every log-in in flight holds that much memory.
inline constexpr int kArgon2MinConfiguredMemoryKib = 19456;
inline constexpr int kArgon2MaxMemoryKib = 1048576;

// The cost of new hashes, the first that applies:
// - QZ_ARGON2_MEMORY_KIB in the environment, from 8 KiB up (tests, benchmarks);
// - QZ_PBKDF2_ITERATIONS in the environment below 10000, which no install may set and which
//   every test has set since the PBKDF2 days to ask for cheap hashes: 64 KiB, 2 passes;
// - configuredMemoryKib (the system parameter QZ_ARGON2_MEMORY_KIB) when within the bounds above;
// - the default.
Argon2Cost passwordCost(int configuredMemoryKib = 0);

// A new Argon2id hash text (16 bytes of salt, 32 of hash); empty on a failure of the library.
QString hashPassword(const QString &password, const Argon2Cost &cost);

// The earlier PBKDF2 text, "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>": only for
// databases as earlier versions wrote them (tests of the upgrade and of re-hashing).
QString pbkdf2PasswordHash(const QString &password, int iterations);

// A well-formed Argon2id text of the given cost that no password matches (its salt and hash are
// random, made once per process and cost): checking a password against it costs what checking
// one against a real hash of that cost costs.
QString dummyPasswordHash(const Argon2Cost &cost);

// Constant-time check of a password against a stored text of either form. A text whose
// parameters lie outside what this system ever writes is refused unhashed.
bool verifyPassword(const QString &password, const QString &stored);

// Whether a stored text should be replaced by a new hash at its user's next successful log-in:
// a PBKDF2 text, an Argon2 text of less memory or fewer passes than `current` or of other
// lanes, or a text this system cannot read.
bool passwordNeedsRehash(const QString &stored, const Argon2Cost &current);

// Hashing work this process has done so far (all threads), in PBKDF2 iterations plus Argon2
// KiB times passes: lets a test see that a log-in of an unknown user does the same hashing
// work as one of a known user.
quint64 passwordHashWork();

} // namespace qz
