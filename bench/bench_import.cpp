// SPDX-License-Identifier: MIT
// 导入 of 10,000 settings beside its anchor. The project's path is the window's: the file read
// (ReadImportFile), its rows found (ImportSettingsFromTable), the server's verdicts through the
// embedded server (the preview's dry run of TAJZSZ_Import) put into the preview's model, and
// 确定 storing every row as a pending change, with its history row, into a fresh SQLite file.
// The anchor inserts the same 10,000 rows into the same table of a copy of the same file in one
// transaction through the sqlite3 C interface (one prepared statement).
//
// The heap is counted (malloc and its kin replaced below): `mem_x` is the peak the read, the
// check and the preview take above what was in use before them, over the bytes of the XML
// parts the .xlsx unpacks to.
#include "BenchMain.h"
#include "BenchPair.h"
#include "BusinessServer.h"
#include "Dllinterface.h"
#include "EmbeddedServer.h"
#include "QzWorkflow.h"
#include "qzTAJZ_Import.h"
#include "qzexportutils.h"
#include "qzimportutils.h"
#include "qzmsgbox.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cerrno>
#include <malloc.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zip.h>

// ---- the counted heap --------------------------------------------------------------------------
// glibc's own allocator under every allocation of the process (Qt, pugixml and SQLite allocate
// with malloc), the bytes in use and their peak counted by the blocks' usable sizes.

extern "C" {
// Counts the heap by replacing the allocation functions, and times an import through the real
// dialog against plain SQLite inserts of the same rows. World is built once and holds the input
// files, the expected rows and a template database. BM_Import10k gives both sides fresh copies of
// that template, lets benchpair::runBeside drive them, and then reads the databases of the last
// iteration back to check that the work was really done. The heap counters are global, so the
// peaks include what other threads allocate meanwhile.
void *__libc_malloc(size_t);
void __libc_free(void *);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
}

namespace heap {

// Constant-initialised, which matters because malloc is called before dynamic initialisation runs;
// atomic because several threads may allocate at once.
std::atomic<long long> live{0};
std::atomic<long long> peak{0};

// Books a new block and raises the peak if needed. fetch_add answers the old total, so the size is
// added once more to get the new one: 100 in use plus a block of 24 gives 124. A failed exchange
// reloads seen, and the loop ends once the peak is at least now.
inline void added(void *p)
{
    if (!p) return;
    const long long now =
        live.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
        static_cast<long long>(malloc_usable_size(p));
    long long seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

// Must run while the block is still allocated, since its size is read from the block. Usable size
// is the measure in added() too, so the two cancel out.
inline void removed(void *p)
{
    if (p) live.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}

// The peak from now on starts at what is in use now; answers that.
inline long long restart()
{
    const long long now = live.load();
    peak.store(now);
    return now;
}

} // namespace heap

extern "C" {
// Calls glibc's inner entry point, because calling malloc here would recurse. Nothing in the
// counting may allocate either.
void *malloc(size_t n)
{
    void *p = __libc_malloc(n);
    heap::added(p);
    return p;
}
void free(void *p)
{
    // Uncounted first: after the release the size can no longer be read.
    heap::removed(p);
    __libc_free(p);
}
void *calloc(size_t n, size_t size)
{
    void *p = __libc_calloc(n, size);
    heap::added(p);
    return p;
}
void *realloc(void *old, size_t n)
{
    // Read up front, as the old block may be gone after the call.
    const long long before = old ? static_cast<long long>(malloc_usable_size(old)) : 0;
    void *p = __libc_realloc(old, n);
    // A null result for a non-zero size means failure: the old block lives on and stays counted.
    // With n == 0 glibc frees it and answers null, so its bytes are taken off and added() ignores
    // the null.
    if (p || n == 0) {
        heap::live.fetch_sub(before, std::memory_order_relaxed);
        heap::added(p);
    }
    return p;
}
void *reallocarray(void *old, size_t n, size_t size)
{
    size_t bytes;
    // An overflowing product fails before realloc() is reached, leaving the old block as it was.
    if (__builtin_mul_overflow(n, size, &bytes)) return nullptr;
    return realloc(old, bytes);
}
// The other aligned allocation functions below all come through here, so their blocks are counted
// once.
void *memalign(size_t alignment, size_t n)
{
    void *p = __libc_memalign(alignment, n);
    heap::added(p);
    return p;
}
void *aligned_alloc(size_t alignment, size_t n)
{
    return memalign(alignment, n);
}
int posix_memalign(void **out, size_t alignment, size_t n)
{
    void *p = memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void *valloc(size_t n)
{
    return memalign(size_t(sysconf(_SC_PAGESIZE)), n);
}
void *pvalloc(size_t n)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with pages of 4096 bytes, 5000 becomes (5000 + 4095) / 4096 = 2
    // pages, or 8192.
    return memalign(page, (n + page - 1) / page * page);
}
}

namespace {

using namespace qz::workflow;

constexpr int kUser = 1001;
const char kPassword[] = "bench";
// The SQL of both anchors and the checking queries have this 9 and the user 1001 written out, so a
// change here must be made there as well.
constexpr int kBook = 9;
// 50 funds * 40 agents * 5 types make the 10,000 rows; the file names and messages repeat that
// figure as text.
constexpr int kFunds = 50, kAgents = 40;
// Parallel to kTypeTexts: the number goes to the anchors and the text at the same index goes into
// the files. kDateCodes and kDateTexts are paired in the same way.
const int kTypes[] = {1, 2, 3, 4, 10};
const char *const kTypeTexts[] = {"申购", "赎回", "转入", "转出", "分红"};
const char *const kDateCodes[] = {"1", "W", "Z"};
const char *const kDateTexts[] = {"国内交易所", "香港/国内交易所共同交易日", "国内银行间"};
const QString kBookName = QStringLiteral("甲账套");

[[noreturn]] void fatal(const QString &e)
{
    std::fprintf(stderr, "bench_import: %s\n", qPrintable(e));
    std::exit(1);
}

// One row of the file, as the anchor stores it.
struct Setting {
    // UTF-8 strings owned by the row, so that the anchors can bind them without conversion or
    // copying.
    std::string jjdm, jgid, dyjj, jzrqlx;
    int ywlx = 0, jzts = 0;
};

// Four digits after "16": index 0 gives 160001 and index 49 gives 160050.
QString fundCode(int f)
{
    return QStringLiteral("16%1").arg(f + 1, 4, 10, QLatin1Char('0'));
}

QString agentCode(int a)
{
    return QStringLiteral("9%1").arg(a + 1, 2, 10, QLatin1Char('0'));
}

// Adds up the uncompressed sizes recorded in the archive's directory; nothing is unpacked. Entries
// other than .xml and .rels are left out.
qint64 unpackedXmlBytes(const QString &file)
{
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &err);
    if (!z) fatal(QStringLiteral("cannot open %1").arg(file));
    qint64 sum = 0;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) == 0) {
            const QString name = QString::fromUtf8(st.name);
            if (name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".rels")))
                sum += qint64(st.size);
        }
    }
    // Closes the archive without writing anything back.
    zip_discard(z);
    return sum;
}

// Everything the two import benchmarks share. The constructor creates the template database, then
// generates each row three ways from one index: as a Setting for the anchors, as a table row for
// the workbook and as a CSV line. dir comes first, so the other members can put their files in it.
struct World {
    QTemporaryDir dir;
    QString templateDb, xlsx, csv;
    std::vector<Setting> rows;
    qint64 xmlBytes = 0;
    QString lastMessage;

    World()
    {
        // The environment has to be in place before the first server is created and before a
        // gateway is opened.
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        qputenv("QZ_DEMO_PASSWORD", kPassword);
        qputenv("QZ_INI", dir.filePath(QStringLiteral("host.ini")).toLocal8Bit());
        templateDb = dir.filePath(QStringLiteral("template.db"));
        QString e;
        {
            // Scoped so that its connection is closed before the file is copied. freshCopy() takes
            // the main file alone, and SQLite moves the write-ahead log into that file when the
            // last connection closes.
            qz::BusinessServer s(templateDb);
            // The demo's users (1001 the maker) with an account set of its own, empty.
            bool ok = s.initialize(true, &e) && s.addBook(kBook, kBookName, 1, &e) &&
                      s.setParam(WorkflowParam, QString::number(WorkflowOn), &e) &&
                      s.grantBook(kUser, kBook, RightMaintain | RightDelete, &e);
            // ok stops both loops at the first failure, so e still holds the message of the call
            // that failed.
            for (int f = 0; ok && f < kFunds; ++f)
                ok = s.addFund(kBook, fundCode(f), QStringLiteral("分级基金%1号").arg(f + 1), &e);
            for (int a = 0; ok && a < kAgents; ++a)
                ok = s.addAgent(agentCode(a), QStringLiteral("代销机构%1").arg(a + 1), &e);
            if (!ok) fatal(e);
        }
        // Every combination of fund, agent and type once: 10,000 new settings.
        TRepTable table;
        // The order is a contract with cells below, and position 5 is the numeric column filled
        // through values[5].
        const QStringList titles = {"账套",     "分级基金代码", "销售商代码",  "业务类型",
                                    "对应基金", "结转天数",     "结转日期类型"};
        for (const QString &t : titles) {
            TRepTable::Column c;
            c.title = t;
            c.numeric = t == QLatin1String("结转天数");
            table.columns << c;
        }
        // Begins with the UTF-8 byte order mark. Cells are joined without quoting, which works
        // because none of the generated texts contains a comma, a quote or a line break.
        QByteArray csvBytes = "\xEF\xBB\xBF" + titles.join(u',').toUtf8() + "\r\n";
        // Fund changes fastest, then agent, then type. Row 4321 has t = 4321 / 2000 = 2, so type
        // 3; fund index 21, code 160022; agent index 86 % 40 = 6, code 907.
        for (int i = 0; i < kFunds * kAgents * 5; ++i) {
            Setting s;
            const int t = i / (kFunds * kAgents);
            s.jjdm = fundCode(i % kFunds).toStdString();
            s.jgid = agentCode((i / kFunds) % kAgents).toStdString();
            s.ywlx = kTypes[t];
            // Type 3 alone names a second fund, the next one in the ring. Row 4321 gets 160023,
            // and fund 49 wraps to fund 0, so a fund is never paired with itself.
            s.dyjj = s.ywlx == 3 ? fundCode((i + 1) % kFunds).toStdString() : std::string();
            s.jzts = i % 999;
            s.jzrqlx = kDateCodes[i % 3];
            const QStringList cells = {kBookName,
                                       QString::fromStdString(s.jjdm),
                                       QString::fromStdString(s.jgid),
                                       QString::fromUtf8(kTypeTexts[t]),
                                       QString::fromStdString(s.dyjj),
                                       QString::number(s.jzts),
                                       QString::fromUtf8(kDateTexts[i % 3])};
            table.texts << cells;
            QVector<QVariant> values(cells.size());
            values[5] = s.jzts;
            table.values << values;
            csvBytes += cells.join(u',').toUtf8() + "\r\n";
            // Moved last, since cells is built from the strings of s.
            rows.push_back(std::move(s));
        }
        xlsx = dir.filePath(QStringLiteral("导入10000.xlsx"));
        TRepExportExcel writer;
        writer.SetTitle(QStringLiteral("TA结转设置"));
        writer.SetExportTitle(true);
        if (!writer.WriteXlsx(table, xlsx, &e)) fatal(e);
        // Measured from the written workbook; it is the divisor of mem_x for the CSV run too.
        xmlBytes = unpackedXmlBytes(xlsx);
        csv = dir.filePath(QStringLiteral("导入10000.csv"));
        QFile out(csv);
        if (!out.open(QIODevice::WriteOnly) || out.write(csvBytes) != csvBytes.size())
            fatal(QStringLiteral("cannot write the CSV"));
        out.close();

        SetEmbeddedTransportOpener(qz::OpenEmbeddedTransport);
        // Answers message boxes with OK, so the run does not wait for a user, and keeps the text
        // for the fatal() messages. The handler holds a pointer to this World, which therefore has
        // to outlive its use.
        setQzMsgBoxHandler([this](const QString &text, const QString &, int) {
            lastMessage = text;
            return QZ_IDOK;
        });
    }

    // A copy of the template under a name of its own, no connection open to either.
    QString freshCopy(const QString &name) const
    {
        const QString path = dir.filePath(name);
        // QFile::copy() does not overwrite, so the old file must go. The -wal and -shm files go
        // with it, because SQLite could otherwise apply a leftover log to the new copy.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        if (!QFile::copy(templateDb, path)) fatal(QStringLiteral("cannot copy the database"));
        return path;
    }
};

// Built by whichever import benchmark runs first and reused afterwards, so the files are generated
// once per process.
World &world()
{
    static World w;
    return w;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Answers -1 when no row can be read, including when the statement does not prepare, so a failure
// cannot be mistaken for the expected count.
int count(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

// The anchor: the rows into tajzsz as the server writes a pending creation, in one transaction.
bool anchorInsert(sqlite3 *db, const std::vector<Setting> &rows)
{
    // IMMEDIATE takes the write lock at the start instead of at the first insert.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(
            db,
            "INSERT INTO tajzsz (l_ztbh, l_bh, l_pending, vc_jjdm, vc_jgid, l_ywlx, vc_dyjj, l_jzts, "
            "vc_jzrqlx, state, vc_llr, vc_fhr, l_version, d_xgsj) "
            "VALUES (9, ?, 1, ?, ?, ?, ?, ?, ?, ?, '1001', NULL, 1, ?)",
            -1, &st, nullptr) != SQLITE_OK)
        return false;
    static const char now[] = "2025-06-30 10:00:00.000";
    bool ok = true;
    for (size_t i = 0; i < rows.size() && ok; ++i) {
        const Setting &s = rows[i];
        sqlite3_bind_int(st, 1, int(i) + 1);
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. The strings
        // belong to rows, which does not change until the step is done.
        sqlite3_bind_text(st, 2, s.jjdm.data(), int(s.jjdm.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 3, s.jgid.data(), int(s.jgid.size()), SQLITE_STATIC);
        sqlite3_bind_int(st, 4, s.ywlx);
        sqlite3_bind_text(st, 5, s.dyjj.data(), int(s.dyjj.size()), SQLITE_STATIC);
        sqlite3_bind_int(st, 6, s.jzts);
        sqlite3_bind_text(st, 7, s.jzrqlx.data(), int(s.jzrqlx.size()), SQLITE_STATIC);
        sqlite3_bind_int(st, 8, StateNew);
        sqlite3_bind_text(st, 9, now, -1, SQLITE_STATIC);
        ok = sqlite3_step(st) == SQLITE_DONE;
        // A statement has to be reset before it can be bound again; the next round replaces every
        // binding.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // True needs both halves: every insert succeeded and the closing statement did too. After a
    // failed insert the rollback may succeed, and the answer is still false.
    return sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

// The second anchor: what the import really writes, in one transaction through the sqlite3 C
// interface. Each setting's row, its history row (the setting as JSON, the file named) chained
// into the audit trail: SHA-256 over the link's canonical text, the previous link's hash in it,
// the chain's head read once and written once, the set's next number written once.
bool anchorFullInsert(sqlite3 *db, const std::vector<Setting> &rows)
{
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt *setting = nullptr, *history = nullptr, *head = nullptr;
    // The chain stops at the first failure and leaves the later statements null, which
    // sqlite3_finalize() accepts. The last link also steps to the head row, so ok means that row
    // can be read.
    bool ok =
        sqlite3_prepare_v2(db,
                           "INSERT INTO tajzsz (l_ztbh, l_bh, l_pending, vc_jjdm, vc_jgid, l_ywlx, vc_dyjj, l_jzts, "
                           "vc_jzrqlx, state, vc_llr, vc_fhr, l_version, d_xgsj) "
                           "VALUES (9, ?, 1, ?, ?, ?, ?, ?, ?, ?, '1001', NULL, 1, ?)",
                           -1, &setting, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "INSERT INTO tajzsz_history (l_id, d_time, l_user, vc_op, l_ztbh, l_bh, l_state_before, "
                           "l_state_after, vc_before, vc_after, vc_reason, vc_maker, l_chain, vc_prev, vc_hash) "
                           "VALUES (?, ?, 1001, 'ADD', 9, ?, NULL, ?, NULL, ?, ?, NULL, ?, ?, ?)",
                           -1, &history, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "SELECT l_pos, vc_hash, (SELECT COALESCE(MAX(l_id), 0) + 1 FROM tajzsz_history) "
                           "FROM qz_audit_head WHERE l_id = 1",
                           -1, &head, nullptr) == SQLITE_OK &&
        sqlite3_step(head) == SQLITE_ROW;
    static const char now[] = "2025-06-30 10:00:00.000";
    static const char note[] = "导入：导入10000.xlsx";
    // position is the last link already in the chain and is raised before use; id is already the
    // next free one and is raised after the row. From a head at 0 and an empty history table, the
    // first row gets 1 for both.
    long long position = ok ? sqlite3_column_int64(head, 0) : 0;
    long long id = ok ? sqlite3_column_int64(head, 2) : 0;
    // 64 hex digits and the terminator. The text is copied because finalising head invalidates the
    // column's pointer.
    char prev[65] = {};
    if (ok) std::snprintf(prev, sizeof prev, "%s", reinterpret_cast<const char *>(sqlite3_column_text(head, 1)));
    sqlite3_finalize(head);
    std::string json, link;
    // Puts the byte length before the value, so "ADD" becomes "3:ADD" and neighbouring values
    // cannot run into each other. A NULL is written as a bare '-'.
    const auto field = [&link](const std::string &v) {
        link += std::to_string(v.size());
        link += ':';
        link += v;
    };
    for (size_t i = 0; i < rows.size() && ok; ++i, ++id) {
        const Setting &s = rows[i];
        const int bh = int(i) + 1;
        sqlite3_bind_int(setting, 1, bh);
        sqlite3_bind_text(setting, 2, s.jjdm.data(), int(s.jjdm.size()), SQLITE_STATIC);
        sqlite3_bind_text(setting, 3, s.jgid.data(), int(s.jgid.size()), SQLITE_STATIC);
        sqlite3_bind_int(setting, 4, s.ywlx);
        sqlite3_bind_text(setting, 5, s.dyjj.data(), int(s.dyjj.size()), SQLITE_STATIC);
        sqlite3_bind_int(setting, 6, s.jzts);
        sqlite3_bind_text(setting, 7, s.jzrqlx.data(), int(s.jzrqlx.size()), SQLITE_STATIC);
        sqlite3_bind_int(setting, 8, StateNew);
        sqlite3_bind_text(setting, 9, now, -1, SQLITE_STATIC);
        ok = sqlite3_step(setting) == SQLITE_DONE;
        sqlite3_reset(setting);
        // The codes need no escapes.
        json = "{\"l_jzts\":" + std::to_string(s.jzts) + ",\"l_ywlx\":" + std::to_string(s.ywlx) +
               ",\"state\":" + std::to_string(StateNew) + ",\"vc_dyjj\":\"" + s.dyjj + "\",\"vc_fhr\":\"\"," +
               "\"vc_jgid\":\"" + s.jgid + "\",\"vc_jjdm\":\"" + s.jjdm + "\",\"vc_jzrqlx\":\"" + s.jzrqlx +
               "\",\"vc_llr\":\"1001\"}";
        ++position;
        // The parts follow a fixed order: tag, previous hash, table, position, id, time, user,
        // operation, set, number, state before and after, JSON before and after, reason, maker.
        // The values must equal those stored in the row, because verifyAudit() checks this chain
        // after the run.
        link = "qzaudit1";
        link += prev;
        field("tajzsz_history");
        field(std::to_string(position));
        field(std::to_string(id));
        field(now);
        field("1001");
        field("ADD");
        field("9");
        field(std::to_string(bh));
        link += '-';
        field(std::to_string(StateNew));
        link += '-';
        field(json);
        field(note);
        link += '-';
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char *>(link.data()), link.size(), digest);
        char hash[65];
        // Each call writes two digits and a terminator that the next call overwrites; the last one
        // starts at 62 and ends on the final byte of hash.
        for (int b = 0; b < SHA256_DIGEST_LENGTH; ++b)
            std::snprintf(hash + 2 * b, 3, "%02x", digest[b]);
        sqlite3_bind_int64(history, 1, id);
        sqlite3_bind_text(history, 2, now, -1, SQLITE_STATIC);
        sqlite3_bind_int(history, 3, bh);
        sqlite3_bind_int(history, 4, StateNew);
        sqlite3_bind_text(history, 5, json.data(), int(json.size()), SQLITE_STATIC);
        sqlite3_bind_text(history, 6, note, -1, SQLITE_STATIC);
        sqlite3_bind_int64(history, 7, position);
        sqlite3_bind_text(history, 8, prev, 64, SQLITE_STATIC);
        sqlite3_bind_text(history, 9, hash, 64, SQLITE_STATIC);
        ok = ok && sqlite3_step(history) == SQLITE_DONE;
        sqlite3_reset(history);
        // Done after the step, because the statement was bound to prev itself and not to a copy.
        // All 65 bytes are taken, as the text is used as a C string below.
        std::memcpy(prev, hash, 65);
    }
    sqlite3_finalize(setting);
    sqlite3_finalize(history);
    if (ok) {
        // Head and next number belong to the same transaction as the rows, so they are stored
        // together or not at all. After 10,000 rows l_next is 10,001.
        const std::string tail = "UPDATE qz_audit_head SET l_pos = " + std::to_string(position) + ", vc_hash = '" +
                                 prev + "' WHERE l_id = 1; INSERT OR REPLACE INTO tajzsz_seq (l_ztbh, l_next) VALUES (9, " +
                                 std::to_string(rows.size() + 1) + ")";
        ok = sqlite3_exec(db, tail.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    return sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

sqlite3 *openAnchor(const QString &path)
{
    // Opened without the create flag, so a missing copy is an error and not a new empty database.
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        fatal(QStringLiteral("cannot open the anchor's database"));
    // The connection as the server sets up its own.
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON", nullptr,
                 nullptr, nullptr);
    return db;
}

// Hands runBeside() a preparation and a body for each side, then checks the databases left by the
// last iteration and turns the collected times and peaks into counters. The benchmark library may
// call it several times with different iteration counts; the totals are locals and start at zero
// in each call.
void BM_Import10k(benchmark::State &state, bool xlsx)
{
    World &w = world();
    const QString file = xlsx ? w.xlsx : w.csv;
    const QHash<QString, QString> bookNumbers{{kBookName, QString::number(kBook)}};
    const QHash<QString, QString> bookNames{{QString::number(kBook), kBookName}};
    sqlite3 *anchorDb = nullptr, *fullDb = nullptr;
    double fullTime = 0;
    QString projectDb;
    double readTime = 0, checkTime = 0, storeTime = 0;
    long long peakRead = 0, peakPreview = 0, peakAll = 0;
    bool failed = false;

    const auto prepareProject = [&] {
        // The previous iteration's gateway still has project.db open, and the file is about to be
        // replaced.
        CloseGateway();
        projectDb = w.freshCopy(QStringLiteral("project.db"));
        QString e;
        if (!OpenGateway(projectDb, kUser, QString::fromLatin1(kPassword), &e)) fatal(e);
    };
    const auto project = [&] {
        using Clock = std::chrono::steady_clock;
        // The peaks below are differences from this level, so memory already in use, such as
        // World's rows, does not count.
        const long long base = heap::restart();
        const auto t0 = Clock::now();
        TImportTable table;
        QString error;
        QVector<TImportSetting> rows;
        if (!ReadImportFile(file, TImportLimits(), &table, &error) ||
            !ImportSettingsFromTable(table, bookNumbers, &rows, &error))
            fatal(error);
        // Gives up the parsed file before the dialog exists, so the preview is not measured with
        // it still held. The time this takes counts as reading.
        table = TImportTable();
        const auto t1 = Clock::now();
        peakRead = std::max(peakRead, heap::peak.load() - base);
        {
            TFrmTAJZ_Import dlg(rows, ImportSourceFile, QStringLiteral("导入10000.xlsx"), true, bookNames);
            // Every row must come out as new; otherwise the store step would be timed on less work
            // than the anchors do.
            if (!dlg.CheckRows() || dlg.model()->count(ImportNew) != int(w.rows.size()))
                fatal(QStringLiteral("the preview: %1").arg(w.lastMessage));
            const auto t2 = Clock::now();
            // The peak was not restarted after reading, so this is the higher of reading and
            // preview.
            peakPreview = std::max(peakPreview, heap::peak.load() - base);
            dlg.BBtnOKClick();
            // Checked straight after the click, so the rows have to be stored by the time
            // BBtnOKClick() returns.
            if (dlg.StoredCount() != int(w.rows.size()))
                fatal(QStringLiteral("stored %1: %2").arg(dlg.StoredCount()).arg(w.lastMessage));
            readTime += seconds(t1 - t0);
            checkTime += seconds(t2 - t1);
            storeTime += seconds(Clock::now() - t2);
        }
        peakAll = std::max(peakAll, heap::peak.load() - base);
    };
    const auto prepareAnchor = [&] {
        // The handle of the previous iteration is closed first because freshCopy() deletes the
        // file behind it. The last handles stay open for the checks after the run.
        if (anchorDb) sqlite3_close(anchorDb);
        anchorDb = openAnchor(w.freshCopy(QStringLiteral("anchor.db")));
        // The second anchor in the same iteration, timed apart from the first.
        if (fullDb) sqlite3_close(fullDb);
        fullDb = openAnchor(w.freshCopy(QStringLiteral("anchor-full.db")));
        const auto t0 = std::chrono::steady_clock::now();
        if (!anchorFullInsert(fullDb, w.rows)) failed = true;
        fullTime += seconds(std::chrono::steady_clock::now() - t0);
    };
    const auto anchor = [&] {
        if (!anchorInsert(anchorDb, w.rows)) failed = true;
    };
    benchpair::runBeside(state, prepareProject, project, prepareAnchor, anchor);
    // Covers both a failure in any iteration and the actual contents after the last one.
    if (failed || count(anchorDb, "SELECT COUNT(*) FROM tajzsz WHERE l_ztbh = 9") != int(w.rows.size()))
        state.SkipWithError("the anchor did not store every row");
    if (count(fullDb, "SELECT COUNT(*) FROM tajzsz_history WHERE l_ztbh = 9") != int(w.rows.size()))
        state.SkipWithError("the second anchor did not store every row with its history");
    // Closed before the server opens anchor-full.db below to walk its chain.
    sqlite3_close(anchorDb);
    sqlite3_close(fullDb);
    {
        // The second anchor hashes what the server hashes: its chain is whole by the server's walk.
        qz::BusinessServer check(w.dir.filePath(QStringLiteral("anchor-full.db")));
        qz::AuditVerdict verdict;
        QString e;
        if (!check.open(&e) || !check.verifyAudit(nullptr, &verdict, &e) || verdict.kind != qz::AuditVerdict::Whole)
            state.SkipWithError("the second anchor's audit chain is not whole");
    }
    // Ends the project's connection before its database is opened read-only for counting.
    CloseGateway();
    {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(projectDb).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        if (count(db, "SELECT COUNT(*) FROM tajzsz WHERE l_ztbh = 9 AND l_pending = 1") !=
                int(w.rows.size()) ||
            count(db, "SELECT COUNT(*) FROM tajzsz_history WHERE l_ztbh = 9") != int(w.rows.size()))
            state.SkipWithError("the import did not store every row with its history");
        sqlite3_close(db);
    }
    const double n = double(state.iterations());
    // Each iteration runs the second anchor once.
    state.counters["anchor_full_ms"] = fullTime / n * 1e3;
    // Both totals cover the same iterations, so no division by n is needed. The project's part is
    // read, check and store; tearing down the dialog is not in it.
    state.counters["ratio_full"] = fullTime > 0 ? (readTime + checkTime + storeTime) / fullTime : 0;
    state.counters["read_ms"] = readTime / n * 1e3;
    state.counters["check_preview_ms"] = checkTime / n * 1e3;
    state.counters["store_ms"] = storeTime / n * 1e3;
    // The peaks are the highest of all iterations, not averages, and are given in units of 2^20
    // bytes.
    state.counters["peak_read_MB"] = double(peakRead) / (1 << 20);
    state.counters["peak_preview_MB"] = double(peakPreview) / (1 << 20);
    state.counters["peak_all_MB"] = double(peakAll) / (1 << 20);
    state.counters["xml_MB"] = double(w.xmlBytes) / (1 << 20);
    state.counters["file_MB"] = double(QFile(file).size()) / (1 << 20);
    // Against the workbook's XML for either file: the same rows.
    state.counters["mem_x"] = double(peakPreview) / double(w.xmlBytes);
}

// BENCHMARK registers a function taking the state alone, so these wrappers choose the file format.
void BM_ImportXlsx10k(benchmark::State &state)
{
    BM_Import10k(state, true);
}
void BM_ImportCsv10k(benchmark::State &state)
{
    BM_Import10k(state, false);
}
// Manual time makes the library use the time reported to it, leaving the database copying of the
// preparations out; MinTime(2) asks for at least two seconds of it.
BENCHMARK(BM_ImportXlsx10k)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
BENCHMARK(BM_ImportCsv10k)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);

} // namespace

// QApplication, not QCoreApplication, because the project side creates the import dialog.
int main(int argc, char **argv)
{
    return runQtBenchmarks<QApplication>(argc, argv);
}
