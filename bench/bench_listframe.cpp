// The base list frame over 100,000 rows: attaching, scrolling with repaint, refresh with
// re-location, and the multi-selection walks (tick all, Shift range, pruning after a refresh).
#include "Base_ListFrame.h"
#include "BenchMain.h"
#include "Variants.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>

namespace {

constexpr int kRows = 100000;

RecordsetPtr makeRows(int n)
{
    RecordsetPtr rs = Recordset::create({{QStringLiteral("L_ZTBH"), FieldType::Integer},
                                         {QStringLiteral("L_BH"), FieldType::Integer},
                                         {QStringLiteral("state"), FieldType::Integer},
                                         {QStringLiteral("vc_jjdm"), FieldType::String},
                                         {QStringLiteral("fjjjmc"), FieldType::String},
                                         {QStringLiteral("L_YWLX"), FieldType::Integer},
                                         {QStringLiteral("L_JZTS"), FieldType::Integer},
                                         {QStringLiteral("VC_LLR"), FieldType::String},
                                         {QStringLiteral("VC_FHR"), FieldType::String}});
    rs->reserve(n);
    const int types[] = {1, 2, 3, 4, 10, 11};
    for (int i = 0; i < n; ++i)
        rs->appendRow({1 + i % 3, i + 1, i % 6, QStringLiteral("%1").arg(160000 + i % 900),
                       QStringLiteral("分级基金%1号").arg(i % 900), types[i % 6], i % 30,
                       QStringLiteral("1001"), QString()});
    return rs;
}

class BenchFrame : public TBaseListFrame {
public:
    BenchFrame()
    {
        ds = new TADODataSet(this);
        const char *specs[][2] = {{"L_ZTBH", "width=80;title=账套;align=left"},
                                  {"vc_jjdm", "width=80;title=分级基金代码;align=left"},
                                  {"fjjjmc", "width=120;title=分级基金名称;align=left"},
                                  {"L_YWLX", "width=80;title=业务类型;align=left"},
                                  {"L_JZTS", "width=80;title=结转天数;align=right"}};
        for (auto &s : specs)
            ApplyColumnSpec(FindColumn(QString::fromLatin1(s[0]), true), QString::fromUtf8(s[1]));
        TColumnEh *yw = FindColumn(QStringLiteral("L_YWLX"), false);
        yw->setKeyList(QStringLiteral("1,2,3,4,10,11").split(u','));
        yw->setPickList(QStringLiteral("申购,赎回,转入,转出,分红,赎回收益").split(u','));
        SetLookField(QStringLiteral("L_ZTBH;L_BH;state"));
        SetVerifyEnabled(true);
        OnRefresh = [this](TADODataSet *&d) {
            ds->setRecordset(rows);
            d = ds;
        };
        resize(900, 600);
    }
    TADODataSet *ds;
    RecordsetPtr rows;
};

BenchFrame &frame()
{
    static BenchFrame *f = [] {
        auto *f = new BenchFrame();
        f->rows = makeRows(kRows);
        f->show();
        f->RefreshList();
        QApplication::processEvents();
        return f;
    }();
    return *f;
}

QVariant key(int bh)
{
    return VarArrayOf({1 + (bh - 1) % 3, bh, (bh - 1) % 6});
}

// A new recordset over the same rows, attached and painted once.
void BM_Attach100k(benchmark::State &state)
{
    BenchFrame &f = frame();
    for (auto _ : state) {
        f.rows = f.rows->clone();
        f.RefreshData(QVariant());
        f.DBGridEh1->viewport()->repaint();
    }
    state.counters["rows"] = f.ds->recordCount();
}
BENCHMARK(BM_Attach100k)->Unit(benchmark::kMillisecond);

void BM_ScrollRepaint(benchmark::State &state)
{
    BenchFrame &f = frame();
    QScrollBar *sb = f.DBGridEh1->verticalScrollBar();
    int v = 0;
    for (auto _ : state) {
        v = (v + 37 * 29) % qMax(1, sb->maximum());
        sb->setValue(v);
        f.DBGridEh1->viewport()->repaint();
    }
}
BENCHMARK(BM_ScrollRepaint)->Unit(benchmark::kMicrosecond);

// Re-read and locate a row near the end by its NodeID.
void BM_RefreshRelocate(benchmark::State &state)
{
    BenchFrame &f = frame();
    for (auto _ : state) {
        f.RefreshData(key(kRows - 1234));
        benchmark::DoNotOptimize(f.ds->recNo());
    }
}
BENCHMARK(BM_RefreshRelocate)->Unit(benchmark::kMillisecond);

// Refresh with a Null NodeID: the current row is kept.
void BM_RefreshKeepRow(benchmark::State &state)
{
    BenchFrame &f = frame();
    f.ds->setRecNo(kRows / 2);
    for (auto _ : state)
        f.RefreshList();
}
BENCHMARK(BM_RefreshKeepRow)->Unit(benchmark::kMillisecond);

TColumnEh *selectColumn(BenchFrame &f)
{
    f.SetMultiSelect(true);
    return f.FindColumn(QStringLiteral("_Select"), false);
}

void BM_TickAll(benchmark::State &state)
{
    BenchFrame &f = frame();
    TColumnEh *sel = selectColumn(f);
    for (auto _ : state) {
        f.SelectedNodes->Clear();
        f.GridTitleClick(sel); // nothing ticked: ticks every row
    }
    state.counters["ticked"] = f.SelectedNodes->Count();
}
BENCHMARK(BM_TickAll)->Unit(benchmark::kMillisecond);

// A Shift-click on the last row with the anchor on the first: the whole list becomes the range.
void BM_ShiftRange(benchmark::State &state)
{
    BenchFrame &f = frame();
    selectColumn(f);
    f.ds->setRecNo(kRows);
    QApplication::processEvents();
    const QRect r = f.DBGridEh1->CellRect(kRows - 1, 2);
    for (auto _ : state) {
        f.SelectAnchor = 1;
        f.GridMouseDown(f.DBGridEh1, Qt::LeftButton, Qt::ShiftModifier, r.center().x(), r.center().y());
    }
    state.counters["ticked"] = f.SelectedNodes->Count();
}
BENCHMARK(BM_ShiftRange)->Unit(benchmark::kMillisecond);

// Pruning state.range(0) ticked rows after a refresh, a tenth of them gone.
void BM_PruneSelection(benchmark::State &state)
{
    BenchFrame &f = frame();
    selectColumn(f);
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        f.SelectedNodes->Clear();
        for (int i = 0; i < n; ++i)
            f.SelectedNodes->Add(i % 10 == 0 ? key(kRows + 1 + i) : key(1 + i * (kRows / n)));
        state.ResumeTiming();
        f.PruneSelection();
    }
    state.counters["kept"] = f.SelectedNodes->Count();
}
BENCHMARK(BM_PruneSelection)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return runQtBenchmarks<QApplication>(argc, argv);
}
