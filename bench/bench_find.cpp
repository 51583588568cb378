// The list frame's find command on a 100,000-row list: the failing rows removed in one pass.
#include "BaseListFrame_Select.h"
#include "Base_ListFrame.h"
#include "TCurrencyEdit.h"
#include "Recordset.h"
#include "qzctrls.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QRandomGenerator>

namespace {

const int kRows = 100000;

QVector<FieldDef> fields()
{
    return {{"L_ZTBH", FieldType::Integer}, {"L_BH", FieldType::Integer},  {"vc_jjdm", FieldType::String, 20},
            {"fjjjmc", FieldType::String, 100}, {"L_YWLX", FieldType::Integer}, {"L_JZTS", FieldType::Integer},
            {"state", FieldType::Integer}};
}

const QVector<QVector<QVariant>> &rowValues()
{
    static const QVector<QVector<QVariant>> rows = [] {
        QRandomGenerator rng(20240601);
        const QStringList funds = {QStringLiteral("华夏中证500指数分级A"), QStringLiteral("嘉实沪深300分级B"),
                                   QStringLiteral("易方达创业板分级"), QStringLiteral("南方中证银行指数分级A")};
        const int ywlx[] = {1, 2, 3, 4, 10, 11};
        QVector<QVector<QVariant>> out;
        out.reserve(kRows);
        for (int i = 0; i < kRows; ++i)
            out.append({int(rng.bounded(1, 51)), i + 1, QString::number(150000 + rng.bounded(5000)),
                        funds.at(int(rng.bounded(funds.size()))) + QString::number(i % 97), ywlx[rng.bounded(6)],
                        int(rng.bounded(0, 1000)), int(rng.bounded(6))});
        return out;
    }();
    return rows;
}

RecordsetPtr freshRows(int count = kRows)
{
    RecordsetPtr rs = Recordset::create(fields());
    rs->reserve(count);
    const auto &rows = rowValues();
    for (int i = 0; i < count; ++i)
        rs->appendRow(rows.at(i));
    return rs;
}

// A frame over the rows, with the find dialog filled as the command fills it.
struct FindSetup {
    TBaseListFrame frame;
    TSelectForm dialog;
    QList<int> offered;
    RecordsetPtr next;

    FindSetup()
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
        reload();
        offered = frame.FindOfferedColumns(&dialog.FieldTypes);
        frame.FillFindDialog(&dialog, offered);
        dialog.zd1Change(nullptr);
    }
    void reload(int count = kRows)
    {
        next = freshRows(count);
        frame.RefreshList();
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

void runFilter(benchmark::State &state, FindSetup &s)
{
    qint64 removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.reload();
        state.ResumeTiming();
        removed = s.frame.FilterRows(&s.dialog, s.offered);
        benchmark::DoNotOptimize(removed);
    }
    state.counters["removed"] = double(removed);
    state.counters["kept"] = double(kRows - removed);
}

// Text "包含" on the fund name: about three quarters of the rows go.
void BM_FindTextContains(benchmark::State &state)
{
    FindSetup s;
    s.setRow(1, QStringLiteral("fjjjmc"), QStringLiteral("4"), QStringLiteral("华夏"));
    runFilter(state, s);
}

// Code column matched on its texts ("包含 赎回" keeps types 2 and 11).
void BM_FindCodeColumn(benchmark::State &state)
{
    FindSetup s;
    s.setRow(1, QStringLiteral("L_YWLX"), QStringLiteral("4"), QStringLiteral("赎回"));
    runFilter(state, s);
}

// Number "大于" and the state column: two conditions per row.
void BM_FindTwoConditions(benchmark::State &state)
{
    FindSetup s;
    s.setRow(1, QStringLiteral("L_JZTS"), QStringLiteral("6"), QString(), 500);
    s.setRow(2, QStringLiteral("state"), QStringLiteral("1"), QStringLiteral("复核"));
    runFilter(state, s);
}

// Every row removed: the worst case for the removal itself.
void BM_FindRemoveAll(benchmark::State &state)
{
    FindSetup s;
    s.setRow(1, QStringLiteral("fjjjmc"), QStringLiteral("4"), QString());
    runFilter(state, s);
}

// For comparison: the row-by-row walk, one data-set deletion per failing row (each one closes
// the gap in the visible rows), on 10,000 and on 100,000 rows.
void BM_DeleteRecordEach(benchmark::State &state)
{
    FindSetup s;
    const int rows = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        s.reload(rows);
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

} // namespace

BENCHMARK(BM_FindTextContains)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindCodeColumn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindTwoConditions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindRemoveAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteRecordEach)->Arg(kRows / 10)->Arg(kRows)->Unit(benchmark::kMillisecond);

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
