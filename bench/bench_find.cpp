// SPDX-License-Identifier: MIT
// The list frame's find command on lists of 1,000 to 1,000,000 rows: the failing rows removed in
// one pass, each case timed beside its anchor, a loop over plain std::vector columns of the same
// rows testing the same conditions and collecting the rows kept.
#include "BaseListFrame_Select.h"
#include "Base_ListFrame.h"
#include "BenchPair.h"
#include "Recordset.h"
#include "TCurrencyEdit.h"
#include "qzctrls.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QRandomGenerator>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

QVector<FieldDef> fields()
{
    return {{"L_ZTBH", FieldType::Integer}, {"L_BH", FieldType::Integer},  {"vc_jjdm", FieldType::String, 20},
            {"fjjjmc", FieldType::String, 100}, {"L_YWLX", FieldType::Integer}, {"L_JZTS", FieldType::Integer},
            {"state", FieldType::Integer}};
}

// The rows of a list of `count`, and the same as plain columns.
struct Rows {
    QVector<QVector<QVariant>> values;
    std::vector<int> ywlx, jzts, state;
    std::vector<std::u16string> jjmc;
};

const Rows &rows(int count)
{
    static std::map<int, std::unique_ptr<Rows>> cache;
    std::unique_ptr<Rows> &slot = cache[count];
    if (!slot) {
        slot = std::make_unique<Rows>();
        QRandomGenerator rng(20240601);
        const QStringList funds = {QStringLiteral("华夏中证500指数分级A"), QStringLiteral("嘉实沪深300分级B"),
                                   QStringLiteral("易方达创业板分级"), QStringLiteral("南方中证银行指数分级A")};
        const int ywlx[] = {1, 2, 3, 4, 10, 11};
        slot->values.reserve(count);
        for (int i = 0; i < count; ++i) {
            const QString name = funds.at(int(rng.bounded(funds.size()))) + QString::number(i % 97);
            slot->values.append({int(rng.bounded(1, 51)), i + 1, QString::number(150000 + rng.bounded(5000)), name,
                                 ywlx[rng.bounded(6)], int(rng.bounded(0, 1000)), int(rng.bounded(6))});
            const QVector<QVariant> &r = slot->values.last();
            slot->ywlx.push_back(r.at(4).toInt());
            slot->jzts.push_back(r.at(5).toInt());
            slot->state.push_back(r.at(6).toInt());
            slot->jjmc.emplace_back(reinterpret_cast<const char16_t *>(name.utf16()), size_t(name.size()));
        }
    }
    return *slot;
}

RecordsetPtr freshRows(int count)
{
    RecordsetPtr rs = Recordset::create(fields());
    rs->reserve(count);
    for (const QVector<QVariant> &r : rows(count).values)
        rs->appendRow(r);
    return rs;
}

// A frame over the rows, with the find dialog filled as the command fills it.
struct FindSetup {
    TBaseListFrame frame;
    TSelectForm dialog;
    QList<int> offered;
    RecordsetPtr next;
    int count;

    explicit FindSetup(int rowCount) : count(rowCount)
    {
        frame.OnRefresh = [this](TADODataSet *&ds) {
            if (!ds)
                ds = new TADODataSet(&frame);
            ds->setRecordset(next);
        };
        frame.SetLookField(QStringLiteral("L_ZTBH;L_BH;state"));
        for (const QString &f : {QStringLiteral("L_ZTBH"), QStringLiteral("L_BH"), QStringLiteral("vc_jjdm"),
                                 QStringLiteral("fjjjmc"), QStringLiteral("L_YWLX"), QStringLiteral("L_JZTS")})
            frame.FindColumn(f, true);
        TColumnEh *ywlx = frame.FindColumn(QStringLiteral("L_YWLX"), false);
        ywlx->setKeyList(QStringLiteral("1,2,3,4,10,11").split(u','));
        ywlx->setPickList(QStringLiteral("申购,赎回,转入,转出,分红,赎回收益").split(u','));
        frame.SetVerifyEnabled(true);
        frame.resize(900, 600);
        frame.show();
        reload();
        offered = frame.FindOfferedColumns(&dialog.FieldTypes);
        frame.FillFindDialog(&dialog, offered);
        dialog.zd1Change(nullptr);
    }
    // A full list again, shown as the user sees it when the find dialog closes; and what the
    // event loop does between two commands, the wait message of the last one deleted.
    void reload()
    {
        next = freshRows(count);
        frame.RefreshList();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    void setRow(int n, const QString &field, const QString &code, const QString &text, double number = 0)
    {
        while (dialog.ConditionCount < n)
            dialog.ToolButton1Click(nullptr);
        dialog.zd(n)->SetValue(field);
        dialog.SetupCondition(QString::number(n));
        dialog.tj(n)->SetValue(code);
        dialog.Edit(n)->setText(text);
        dialog.cEdit(n)->SetValue(number);
    }
};

void sizes(benchmark::internal::Benchmark *b)
{
    for (int n : {1000, 10000, 100000, 1000000})
        b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseManualTime();
}

// FilterRows against the anchor loop `keep` over the plain rows.
template <class Keep>
void findBeside(benchmark::State &state, FindSetup &s, Keep keep)
{
    const Rows &plain = rows(s.count);
    qint64 removed = 0;
    std::vector<int> kept;
    benchpair::runBeside(
        state, [&] { s.reload(); }, [&] { removed = s.frame.FilterRows(&s.dialog, s.offered); }, benchpair::noPrepare,
        [&] {
            kept.clear();
            for (int r = 0; r < s.count; ++r)
                if (keep(plain, r))
                    kept.push_back(r);
        });
    if (s.count - removed != qint64(kept.size()))
        state.SkipWithError("the find and its anchor disagree");
    state.counters["removed"] = double(removed);
    state.counters["kept"] = double(s.count - removed);
}

// Text "包含" on the fund name: about three quarters of the rows go.
void BM_FindTextContains(benchmark::State &state)
{
    FindSetup s(int(state.range(0)));
    s.setRow(1, QStringLiteral("fjjjmc"), QStringLiteral("4"), QStringLiteral("华夏"));
    findBeside(state, s, [](const Rows &p, int r) { return p.jjmc[size_t(r)].find(u"华夏") != std::u16string::npos; });
}
BENCHMARK(BM_FindTextContains)->Apply(sizes);

// Code column matched on its texts ("包含 赎回" keeps types 2 and 11).
void BM_FindCodeColumn(benchmark::State &state)
{
    FindSetup s(int(state.range(0)));
    s.setRow(1, QStringLiteral("L_YWLX"), QStringLiteral("4"), QStringLiteral("赎回"));
    findBeside(state, s, [](const Rows &p, int r) { return p.ywlx[size_t(r)] == 2 || p.ywlx[size_t(r)] == 11; });
}
BENCHMARK(BM_FindCodeColumn)->Apply(sizes);

// Number "大于" and the state column: two conditions per row.
void BM_FindTwoConditions(benchmark::State &state)
{
    FindSetup s(int(state.range(0)));
    s.setRow(1, QStringLiteral("L_JZTS"), QStringLiteral("6"), QString(), 500);
    s.setRow(2, QStringLiteral("state"), QStringLiteral("1"), QStringLiteral("复核"));
    findBeside(state, s, [](const Rows &p, int r) { return p.jzts[size_t(r)] > 500 && p.state[size_t(r)] != 1; });
}
BENCHMARK(BM_FindTwoConditions)->Apply(sizes);

// Every row removed: the worst case for the removal itself (no anchor: a loop keeping nothing
// has nothing to do).
void BM_FindRemoveAll(benchmark::State &state)
{
    FindSetup s(int(state.range(0)));
    s.setRow(1, QStringLiteral("fjjjmc"), QStringLiteral("4"), QString());
    qint64 removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.reload();
        state.ResumeTiming();
        removed = s.frame.FilterRows(&s.dialog, s.offered);
    }
    state.counters["removed"] = double(removed);
}
BENCHMARK(BM_FindRemoveAll)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// For comparison: the row-by-row walk, one data-set deletion per failing row (each one closes
// the gap in the visible rows), on 10,000 and on 100,000 rows.
void BM_DeleteRecordEach(benchmark::State &state)
{
    FindSetup s(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        s.reload();
        TADODataSet *ds = s.frame.DataSet();
        state.ResumeTiming();
        ds->last();
        ds->disableControls();
        // Last to first; a deleted row leaves the data set on the row after it, kept already.
        while (!ds->bof() && !ds->isEmpty()) {
            if (TBaseListFrame::MatchCondition(QStringLiteral("华夏"), ds->fieldText(QStringLiteral("fjjjmc")), false,
                                               QStringLiteral("4")))
                ds->prior();
            else
                ds->deleteRecord();
        }
        ds->enableControls();
    }
}
BENCHMARK(BM_DeleteRecordEach)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No remembered conditions of a host ini file.
    qputenv("QZ_INI", "/nonexistent/bench-find.ini");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
