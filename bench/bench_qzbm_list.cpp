// SPDX-License-Identifier: MIT
// qzbm --xml TAJZSZ_List of 10,000 to 1,000,000 rows as a whole process (fork, exec, its output drained
// from a pipe, wait) beside the sqlite3 command line running the list's statement on the same
// file, both in each iteration. Counters: ratio = qzbm's time over the command line's; the peak
// memory of each (the child's ru_maxrss) and qzbm's peak over the XML it wrote.
#include "BenchListDb.h"
#include "BenchMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Run {
    double seconds = 0;
    long maxRssKiB = 0;
    size_t bytes = 0; // written to standard output
    int status = -1;
};

// Runs argv with extra environment entries, standard output into a pipe read to its end.
Run runChild(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    Run r;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(fds[0]);
        close(fds[1]);
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = read(fds[0], buf.data(), buf.size());
        if (n <= 0)
            break;
        r.bytes += size_t(n);
    }
    close(fds[0]);
    rusage usage {};
    wait4(pid, &r.status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.maxRssKiB = usage.ru_maxrss;
    return r;
}

struct Fixture {
    std::string qzbm = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("qzbm")).toStdString();
    std::string sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3")).toStdString();
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_QzbmList(benchmark::State &state)
{
    Fixture &f = fixture();
    const benchlist::ListDb &db = benchlist::listDb(int(state.range(0)));
    if (f.sqlite.empty() || !QFile::exists(QString::fromStdString(f.qzbm))) {
        state.SkipWithError("qzbm or the sqlite3 command line not found");
        return;
    }
    const std::string path = db.path().toStdString();
    const std::vector<std::string> qzbm = {f.qzbm, "--db", path, "--xml", "--user", std::to_string(benchlist::kUser),
                                           qz::workflow::ListMethod.toStdString(), benchlist::listParam().toStdString()};
    const std::vector<std::string> env = {std::string("QZ_PASSWORD=") + benchlist::kPassword};
    const std::vector<std::string> plain = {f.sqlite, path, benchlist::listSqlLiteral()};
    double qzbmTime = 0, plainTime = 0;
    long qzbmPeak = 0, plainPeak = 0;
    size_t xmlBytes = 0;
    for (auto _ : state) {
        const Run a = runChild(plain, {});
        const Run q = runChild(qzbm, env);
        if (q.status != 0 || a.status != 0) {
            state.SkipWithError("a child failed");
            return;
        }
        plainTime += a.seconds;
        qzbmTime += q.seconds;
        plainPeak = std::max(plainPeak, a.maxRssKiB);
        qzbmPeak = std::max(qzbmPeak, q.maxRssKiB);
        xmlBytes = q.bytes;
        state.SetIterationTime(q.seconds);
    }
    const double n = double(state.iterations());
    state.counters["ratio"] = qzbmTime / plainTime;
    state.counters["anchor_ms"] = 1000 * plainTime / n;
    state.counters["peak_mib"] = double(qzbmPeak) / 1024;
    state.counters["anchor_peak_mib"] = double(plainPeak) / 1024;
    state.counters["xml_mib"] = double(xmlBytes) / (1 << 20);
    state.counters["peak_over_xml"] = double(qzbmPeak) * 1024 / double(xmlBytes);
}
BENCHMARK(BM_QzbmList)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5)->Arg(10000)->Arg(100000)->Arg(1000000);

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks<QCoreApplication>(argc, argv);
}
