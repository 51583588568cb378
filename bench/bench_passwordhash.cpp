// A password check beside its anchor, the bare libargon2 call at the same parameters
// (argon2id_hash_raw, OWASP's 19 MiB, 2 passes, 1 lane), both in each iteration (ratio = the
// project's time over the anchor's): verifyPassword against a stored Argon2id text, against the
// stand-in an unknown user is checked against, and hashPassword making a new text.
#include "BenchMain.h"
#include "BenchPair.h"
#include "PasswordHash.h"

#include <QCoreApplication>
#include <argon2.h>

#include <cstdio>
#include <cstdlib>

namespace {

const qz::Argon2Cost kCost{};
const QString kPassword = QStringLiteral("Zhanghu#2024");

// The anchor: what the library alone does for one check.
void bareArgon2(const QByteArray &password, const QByteArray &salt)
{
    unsigned char out[32];
    if (argon2id_hash_raw(kCost.passes, kCost.memoryKib, kCost.lanes, password.constData(),
                          size_t(password.size()), salt.constData(), size_t(salt.size()), out,
                          sizeof out) != ARGON2_OK)
        std::abort();
    benchmark::DoNotOptimize(out);
}

void runAgainst(benchmark::State &state, const QString &stored, bool expected)
{
    const QByteArray pwd = kPassword.toUtf8();
    const QByteArray salt(16, '\x5a');
    benchpair::runBeside(
        state,
        [&] {
            if (qz::verifyPassword(kPassword, stored) != expected) std::abort();
        },
        [&] { bareArgon2(pwd, salt); });
}

void BM_VerifyPassword(benchmark::State &state)
{
    runAgainst(state, qz::hashPassword(kPassword, kCost), true);
}

void BM_VerifyUnknownUser(benchmark::State &state)
{
    runAgainst(state, qz::dummyPasswordHash(kCost), false);
}

void BM_HashPassword(benchmark::State &state)
{
    const QByteArray pwd = kPassword.toUtf8();
    const QByteArray salt(16, '\x5a');
    benchpair::runBeside(
        state,
        [&] {
            if (qz::hashPassword(kPassword, kCost).isEmpty()) std::abort();
        },
        [&] { bareArgon2(pwd, salt); });
}

} // namespace

BENCHMARK(BM_VerifyPassword)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyUnknownUser)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashPassword)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The cost an install runs at, whatever the shell running this asks of tests.
    qunsetenv("QZ_ARGON2_MEMORY_KIB");
    qunsetenv("QZ_PBKDF2_ITERATIONS");
    return runQtBenchmarks<QCoreApplication>(argc, argv);
}
