// SPDX-License-Identifier: MIT
// TAJZSZ_Import: many settings made or changed in one call, from a spreadsheet or copied from
// other account sets. Each row is judged by the rules of TAJZSZ_Add and TAJZSZ_Edit; the dry run
// answers every row's verdict and stores nothing, so that the preview a client shows is what the
// server enforces; the real run stores every row or none.
#include "internal/MethodContext.h"
#include "internal/Rights.h"
#include "internal/SettingRows.h"
#include "internal/SettingRules.h"

#include "QzWorkflow.h"
#include "SecurityEvent.h"

#include <QHash>
#include <QMultiHash>

#include <vector>

namespace qz::business {

namespace {

using namespace qz::workflow;

// One <Row> as sent, its numbers parsed where they parse; its texts are read from the
// parameter's document when needed, so ten thousand rows are not held twice.
struct ImportRow {
    int line = 0;
    pugi::xml_node node;
    std::optional<int> book;
    std::optional<int> type;

    QString text(const char *name) const { return Params::attrOf(node, name).value_or(QString()).trimmed(); }
    QString jjdm() const { return text("JJDM"); }
    QString jgid() const { return text("JGID"); }
};

struct Verdict {
    int action = ImportRefused;
    QString reason;
    std::optional<KeyRows> key; // the live setting of the combination, when there is one
    Values values;
};

QString combination(int book, const QString &jjdm, const QString &jgid, int type)
{
    return QString::number(book) + QChar(0x1f) + jjdm + QChar(0x1f) + jgid + QChar(0x1f) +
           QString::number(type);
}

std::optional<int> wholeNumber(const QString &text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok && n >= 0 ? std::optional<int>(n) : std::nullopt;
}

class Judge {
public:
    Judge(Ctx &c, const std::vector<ImportRow> &rows, bool dryRun) : m_c(c), m_dryRun(dryRun)
    {
        // The same combination twice in one call: which row is meant is the operator's to say.
        // The rows are found by a hash of their combination and compared whole.
        QMultiHash<size_t, size_t> first;
        first.reserve(qsizetype(rows.size()));
        const size_t seed = QHashSeed::globalSeed();
        for (size_t i = 0; i < rows.size(); ++i) {
            const ImportRow &r = rows[i];
            if (!r.book || !r.type) continue;
            const QString jjdm = r.jjdm(), jgid = r.jgid();
            const size_t h = qHashMulti(seed, *r.book, *r.type, jjdm, jgid);
            const ImportRow *same = nullptr;
            for (auto it = first.constFind(h); it != first.cend() && it.key() == h && !same; ++it) {
                const ImportRow &o = rows[*it];
                if (*o.book == *r.book && *o.type == *r.type && o.jjdm() == jjdm && o.jgid() == jgid) same = &o;
            }
            if (!same) {
                first.insert(h, i);
                continue;
            }
            m_repeatOf.insert(r.line, same->line);
            if (!m_repeatOf.contains(same->line)) m_repeatOf.insert(same->line, r.line);
        }
    }

    Verdict judge(const ImportRow &r, const QString &jjdm, const QString &jgid)
    {
        Verdict v;
        try {
            if (!r.book) refuse(text::UnknownBook.arg(r.text("FundID")));
            requireMaintain(*r.book);
            if (!r.type) refuse(text::UnknownBusinessType.arg(r.text("YWLX")));
            v.values = readValues(r.node);
            if (const auto other = m_repeatOf.constFind(r.line); other != m_repeatOf.cend())
                refuse(text::ImportRepeated.arg(*other));
            const int bh = liveSetting(*r.book, jjdm, jgid, *r.type);
            if (bh == 0) {
                checkNewSetting(m_c, *r.book, jjdm, jgid, *r.type, &m_lists);
                v.action = ImportNew;
                return v;
            }
            v.key = loadKey(m_c.db, *r.book, bh);
            // As TAJZSZ_Edit would refuse it: the key's pending change comes first.
            if (v.key->pending) refuse(text::ImportPending);
            if (v.key->state() == StateVoid) refuse(text::VoidNoEdit);
            const Setting &s = *v.key->settled;
            v.action = s.dyjj == v.values.dyjj && s.jzts == v.values.jzts && s.jzrqlx == v.values.jzrqlx
                           ? ImportUnchanged
                           : ImportModify;
        } catch (Failure &f) {
            if (f.rc != BusinessServer::Refused) throw;
            // A preview refuses nothing: a right it finds missing is no refused call.
            if (m_dryRun && m_c.refusal) *m_c.refusal = RightRefusal();
            v.action = ImportRefused;
            v.reason = f.message;
        }
        return v;
    }

private:
    // The number of the live setting of a combination, 0 when there is none. The live settings
    // of a set are read once: a call stores no combination twice, so what it stores never
    // changes the answer for a later row.
    int liveSetting(int book, const QString &jjdm, const QString &jgid, int type)
    {
        auto it = m_live.find(book);
        if (it == m_live.end()) {
            QHash<QString, int> live;
            for (const Row &row : m_c.db.select(
                     QStringLiteral("SELECT vc_jjdm, vc_jgid, l_ywlx, l_bh FROM tajzsz WHERE l_ztbh = ? "
                                    "AND state <> ?"),
                     {book, int(StateVoid)}))
                live.insert(combination(book, row[0].toString(), row[1].toString(), row[2].toInt()),
                            row[3].toInt());
            it = m_live.insert(book, live);
        }
        return it->value(combination(book, jjdm, jgid, type));
    }

    // The account set's right, asked once per set: a refusal is that of every row of the set.
    void requireMaintain(int book)
    {
        if (const auto it = m_grant.constFind(book); it != m_grant.cend()) {
            if (!it->isEmpty()) refuse(*it);
            return;
        }
        try {
            requireGrant(m_c, book, RightMaintain);
            m_grant.insert(book, QString());
        } catch (Failure &f) {
            if (f.rc == BusinessServer::Refused) m_grant.insert(book, f.message);
            throw;
        }
    }

    Ctx &m_c;
    bool m_dryRun;
    QHash<int, int> m_repeatOf;  // line → the other line of its combination
    QHash<int, QString> m_grant; // account set → "" or the refusal
    QHash<int, QHash<QString, int>> m_live;
    SettingLists m_lists{m_c.db};
};

// The numbers of an account set's new settings: the first drawn as one setting draws it, the
// rest counted on from it and the set's next number written once at the end.
class Numbers {
public:
    explicit Numbers(Db &db) : m_db(db) {}
    int next(int book)
    {
        auto it = m_last.find(book);
        if (it == m_last.end()) return *m_last.insert(book, nextNumber(m_db, book));
        return ++*it;
    }
    void finish()
    {
        for (auto it = m_last.cbegin(); it != m_last.cend(); ++it)
            m_db.exec(QStringLiteral("UPDATE tajzsz_seq SET l_next = ? WHERE l_ztbh = ?"),
                      {*it + 1, it.key()});
    }

private:
    Db &m_db;
    QHash<int, int> m_last;
};

std::vector<ImportRow> readRows(const Params &p)
{
    std::vector<ImportRow> rows;
    const std::vector<pugi::xml_node> nodes = p.children("Row");
    if (nodes.size() > size_t(MaxImportRows)) refuse(text::ImportTooMany.arg(MaxImportRows));
    rows.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        ImportRow r;
        r.node = nodes[i];
        r.line = int(i) + 1;
        if (const auto line = Params::attrOf(r.node, "Line"))
            r.line = wholeNumber(line->trimmed()).value_or(r.line);
        r.book = wholeNumber(r.text("FundID"));
        r.type = wholeNumber(r.text("YWLX"));
        rows.push_back(std::move(r));
    }
    return rows;
}

// What the history rows say of where the changes came from.
QString sourceNote(const Params &p)
{
    const QString source = p.required("Source").trimmed();
    if (source != ImportSourceFile && source != ImportSourceCopy)
        badParam(QStringLiteral("参数 Source 必须是import或copy：%1").arg(source));
    const QString name = security::clientText(p.required("Name"), MaxImportNameLength * 4);
    if (name.isEmpty()) badParam(QStringLiteral("缺少参数 Name"));
    if (name.size() > MaxImportNameLength) refuse(text::ImportNameTooLong.arg(MaxImportNameLength));
    return (source == ImportSourceFile ? ImportFilePrefix : ImportCopyPrefix) + name;
}

const QVector<FieldDef> &verdictFields()
{
    static const QVector<FieldDef> f = {
        field(QStringLiteral("L_LINE"), FieldType::Integer),
        field(QStringLiteral("L_ACTION"), FieldType::Integer),
        field(QStringLiteral("VC_REASON"), FieldType::String, 400),
        field(QStringLiteral("L_ZTBH"), FieldType::Integer),
        field(QStringLiteral("L_BH"), FieldType::Integer),
        field(QStringLiteral("L_VERSION"), FieldType::Integer),
        // The effective values of a setting the row modifies.
        field(QStringLiteral("VC_DYJJ"), FieldType::String, 6),
        field(QStringLiteral("L_JZTS"), FieldType::Integer),
        field(QStringLiteral("vc_jzrqlx"), FieldType::String, 1),
    };
    return f;
}

int mImport(Ctx &c, const Params &p, QString *out)
{
    checkVerifyFlag(c, p);
    const QString dry = p.required("DryRun").trimmed();
    if (dry != QLatin1String("0") && dry != QLatin1String("1"))
        badParam(QStringLiteral("参数 DryRun 必须是0或1：%1").arg(dry));
    const bool dryRun = dry == QLatin1String("1");
    const QString note = sourceNote(p);
    requireFormGrant(c, RightMaintain);
    const std::vector<ImportRow> rows = readRows(p);
    Judge judge(c, rows, dryRun);

    if (dryRun) {
        const auto verdictRow = [&judge](const ImportRow &r) {
            const Verdict v = judge.judge(r, r.jjdm(), r.jgid());
            Row row{r.line,
                    v.action,
                    v.reason.isEmpty() ? QVariant() : QVariant(v.reason),
                    r.book ? QVariant(*r.book) : QVariant(),
                    QVariant(),
                    QVariant(),
                    QVariant(),
                    QVariant(),
                    QVariant()};
            if (v.key && v.action != ImportRefused) {
                const Setting &s = *v.key->settled;
                row[4] = s.bh;
                row[5] = v.key->version();
                row[6] = s.dyjj;
                row[7] = s.jzts;
                row[8] = s.jzrqlx;
            }
            return row;
        };
        // On SQLite the answer is written row by row as it is judged, as UTF-8 where the caller
        // takes it so: no row of it is held.
        static const SqliteRowsetWriter writer(verdictFields());
        const auto compose = [&](sqlite3_stmt *st, SqliteRowsetWriter::Cells &cells) {
            if (st) return;
            for (const ImportRow &r : rows) {
                const Row row = verdictRow(r);
                cells.beginRow();
                for (const QVariant &v : row) {
                    if (!v.isValid()) {
                        cells.null();
                    } else if (v.typeId() == QMetaType::QString) {
                        const QByteArray t = v.toString().toUtf8();
                        cells.text(t.constData(), t.size());
                    } else {
                        cells.integer(v.toLongLong());
                    }
                }
                cells.endRow();
            }
        };
        if (c.db.composedRowset(QStringLiteral("SELECT 1 WHERE 1 = 0"), {}, writer, compose, out, c.utf8))
            return 0;
        QVector<Row> answer;
        answer.reserve(int(rows.size()));
        for (const ImportRow &r : rows)
            answer << verdictRow(r);
        *out = rowset(verdictFields(), answer);
        return 0;
    }

    // Thousands of history rows: the chain's head is written once, at the end.
    c.db.holdAuditHead();
    int stored = 0;
    Numbers numbers(c.db);
    for (const ImportRow &r : rows) {
        const QString jjdm = r.jjdm(), jgid = r.jgid();
        const Verdict v = judge.judge(r, jjdm, jgid);
        try {
            if (v.action == ImportRefused) refuse(v.reason);
            const auto item = Params::attrOf(r.node, "ItemID");
            if (v.action == ImportNew) {
                // A row the preview showed as a modification whose setting has gone since.
                if (item) refuse(text::Stale);
                storeNewSetting(c, *r.book, jjdm, jgid, *r.type, v.values, note, numbers.next(*r.book));
                ++stored;
                continue;
            }
            // Modified and unchanged rows carry the key and version they were judged on.
            const auto version = Params::attrOf(r.node, "Version");
            if (!item || wholeNumber(item->trimmed()) != v.key->settled->bh || !version ||
                wholeNumber(version->trimmed()) != v.key->version())
                refuse(text::Stale);
            if (v.action == ImportModify) {
                storeEdit(c, *v.key, v.values, note);
                ++stored;
            }
        } catch (Failure &f) {
            if (f.rc == BusinessServer::Refused) f.message = text::ImportRow.arg(r.line).arg(f.message);
            throw;
        }
    }
    if (stored == 0) refuse(text::ImportNothing);
    numbers.finish();
    return stored;
}

} // namespace

void addImportMethods(MethodTable &table)
{
    // The database's lock whole: the rows' keys are too many to lock one by one.
    table.insert({{ImportMethod, {mImport, true, true}}});
}

} // namespace qz::business
