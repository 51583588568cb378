// SPDX-License-Identifier: MIT
// A password check beside its anchor, the bare libargon2 call at the same parameters
// (argon2id_hash_raw, OWASP's 19 MiB, 2 passes, 1 lane), both in each iteration (ratio = the
// project's time over the anchor's): verifyPassword against a stored Argon2id text, against the
// stand-in an unknown user is checked against, and hashPassword making a new text; and a whole
// log-in at the server (BusinessServer::login on a SQLite file: the reads, the hash, the
// notice and the session written), done and refused, against the same one hash.
#include "BenchMain.h"
#include "BenchPair.h"
#include "BusinessServer.h"
#include "PasswordHash.h"

#include <QCoreApplication>
#include <QTemporaryDir>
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

// A database with one user who has set their own password (no second factor asked: no verify
// right), as a log-in finds it.
struct LoginDb {
    QTemporaryDir dir;
    std::unique_ptr<qz::BusinessServer> server;
    LoginDb()
    {
        server = std::make_unique<qz::BusinessServer>(dir.filePath(QStringLiteral("login.db")));
        QString e;
        LoginRequest first;
        first.userId = 10;
        first.password = QStringLiteral("Admin-Set-2024");
        first.newPassword = kPassword;
        if (!server->initialize(false, &e) || !server->addUser(10, QStringLiteral("经办员"), first.password, &e)
            || server->login(first).reply.step != LoginReply::Done) {
            std::fprintf(stderr, "bench_passwordhash: %s\n", qPrintable(e));
            std::abort();
        }
    }
};

void runLogin(benchmark::State &state, const QString &password, LoginReply::Step expected)
{
    LoginDb db;
    const QByteArray pwd = kPassword.toUtf8();
    const QByteArray salt(16, '\x5a');
    LoginRequest request;
    request.userId = 10;
    request.password = password;
    benchpair::runBeside(
        state,
        [&] {
            if (db.server->login(request).reply.step != expected) std::abort();
            // A refused one is forgotten, so that no lock-out comes in.
            if (expected != LoginReply::Done) {
                QString e;
                db.server->unlockUser(10, &e);
            }
        },
        [&] { bareArgon2(pwd, salt); });
}

void BM_LogIn(benchmark::State &state)
{
    runLogin(state, kPassword, LoginReply::Done);
}

void BM_LogInWrongPassword(benchmark::State &state)
{
    runLogin(state, QStringLiteral("Wrong#2024x"), LoginReply::Refused);
}

} // namespace

BENCHMARK(BM_LogIn)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogInWrongPassword)->UseManualTime()->Unit(benchmark::kMillisecond);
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
