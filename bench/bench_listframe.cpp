// SPDX-License-Identifier: MIT
// The base list frame over 10,000, 100,000 and 1,000,000 rows: attaching, scrolling with
// repaint, refresh with re-location, and the multi-selection walks (tick all, Shift range,
// pruning after a refresh). Each walk and the grid are timed beside an anchor on the same rows:
// a bare QTableView over a trivial model, and loops over plain std::vector columns.
#include "BenchMain.h"
#include "BenchPair.h"
#include "BenchFrame.h"
#include "Variants.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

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


// The same rows as plain columns, for the anchors.
struct Plain {
    std::vector<int> ztbh, bh, state, ywlx, jzts;
    std::vector<QString> jjdm, jjmc, llr;
};

struct Setup {
    std::unique_ptr<BenchFrame> frame;
    Plain plain;
};

Setup &setup(int n)
{
    // Kept to the end of the program: the frames must not outlive the application object.
    static auto *cache = new std::map<int, std::unique_ptr<Setup>>;
    std::unique_ptr<Setup> &slot = (*cache)[n];
    if (!slot) {
        slot = std::make_unique<Setup>();
        BenchFrame *f = new BenchFrame({{"L_ZTBH", "width=80;title=账套;align=left"},
                                        {"vc_jjdm", "width=80;title=分级基金代码;align=left"},
                                        {"fjjjmc", "width=120;title=分级基金名称;align=left"},
                                        {"L_YWLX", "width=80;title=业务类型;align=left"},
                                        {"L_JZTS", "width=80;title=结转天数;align=right"}});
        slot->frame.reset(f);
        f->rows = makeRows(n);
        f->show();
        f->RefreshList();
        QApplication::processEvents();
        const Recordset &rs = *f->rows;
        Plain &p = slot->plain;
        for (int r = 0; r < n; ++r) {
            p.ztbh.push_back(rs.valueAt(r, 0).toInt());
            p.bh.push_back(rs.valueAt(r, 1).toInt());
            p.state.push_back(rs.valueAt(r, 2).toInt());
            p.jjdm.push_back(rs.valueAt(r, 3).toString());
            p.jjmc.push_back(rs.valueAt(r, 4).toString());
            p.ywlx.push_back(rs.valueAt(r, 5).toInt());
            p.jzts.push_back(rs.valueAt(r, 6).toInt());
            p.llr.push_back(rs.valueAt(r, 7).toString());
        }
    }
    return *slot;
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (int n : {10000, 100000, 1000000})
        b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseManualTime();
}

// The anchor of the grid: a model that hands out the plain values as they are.
class TrivialModel : public QAbstractTableModel {
public:
    explicit TrivialModel(const Plain &p) : m_p(p) {}
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_p.bh.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 8; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
        const size_t r = size_t(index.row());
        switch (index.column()) {
        case 0: return m_p.state[r];
        case 1: return m_p.ztbh[r];
        case 2: return m_p.jjdm[r];
        case 3: return m_p.jjmc[r];
        case 4: return m_p.ywlx[r];
        case 5: return m_p.jzts[r];
        case 6: return m_p.llr[r];
        default: return QVariant();
        }
    }

private:
    const Plain &m_p;
};

// A bare QTableView of the grid's size, font and row height.
struct BareView {
    QTableView view;
    std::unique_ptr<TrivialModel> model;
    explicit BareView(const BenchFrame &f)
    {
        view.setFont(f.DBGridEh1->font());
        view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view.verticalHeader()->setDefaultSectionSize(f.DBGridEh1->RowHeight());
        view.resize(f.DBGridEh1->size());
        view.show();
        QApplication::processEvents();
    }
};

// A new recordset over the same rows, attached and painted once; beside a new trivial model set
// on the bare view and painted once.
void BM_Attach(benchmark::State &state)
{
    Setup &s = setup(int(state.range(0)));
    BenchFrame &f = *s.frame;
    BareView bare(f);
    benchpair::runBeside(
        state,
        [&] {
            f.rows = f.rows->clone();
            f.RefreshData(QVariant());
            f.DBGridEh1->viewport()->repaint();
        },
        [&] {
            auto model = std::make_unique<TrivialModel>(s.plain);
            bare.view.setModel(model.get());
            bare.model = std::move(model);
            bare.view.viewport()->repaint();
        });
    state.counters["rows"] = f.ds->recordCount();
}
BENCHMARK(BM_Attach)->Apply(sizes);

void BM_ScrollRepaint(benchmark::State &state)
{
    Setup &s = setup(int(state.range(0)));
    BenchFrame &f = *s.frame;
    BareView bare(f);
    bare.model = std::make_unique<TrivialModel>(s.plain);
    bare.view.setModel(bare.model.get());
    QApplication::processEvents();
    auto step = [](QAbstractScrollArea &area, int &v) {
        QScrollBar *sb = area.verticalScrollBar();
        v = (v + 37 * 29) % qMax(1, sb->maximum());
        sb->setValue(v);
        area.viewport()->repaint();
    };
    int vp = 0, va = 0;
    benchpair::runBeside(state, [&] { step(*f.DBGridEh1, vp); }, [&] { step(bare.view, va); });
}
BENCHMARK(BM_ScrollRepaint)->Apply(sizes);

QVariant key(int bh)
{
    return VarArrayOf({1 + (bh - 1) % 3, bh, (bh - 1) % 6});
}

// Re-read and locate a row near the end by its NodeID.
void BM_RefreshRelocate(benchmark::State &state)
{
    const int n = int(state.range(0));
    BenchFrame &f = *setup(n).frame;
    for (auto _ : state) {
        f.RefreshData(key(n - 1234));
        benchmark::DoNotOptimize(f.ds->recNo());
    }
}
BENCHMARK(BM_RefreshRelocate)->Arg(100000)->Unit(benchmark::kMillisecond);

// Refresh with a Null NodeID: the current row is kept.
void BM_RefreshKeepRow(benchmark::State &state)
{
    const int n = int(state.range(0));
    BenchFrame &f = *setup(n).frame;
    f.ds->setRecNo(n / 2);
    for (auto _ : state)
        f.RefreshList();
}
BENCHMARK(BM_RefreshKeepRow)->Arg(100000)->Unit(benchmark::kMillisecond);

TColumnEh *selectColumn(BenchFrame &f)
{
    f.SetMultiSelect(true);
    return f.FindColumn(QStringLiteral("_Select"), false);
}

// The anchor of the ticking walks: the rows' integer keys inserted into a hash set (room
// reserved first, as the project's table has).
struct Key3 {
    int a, b, c;
    bool operator==(const Key3 &o) const { return a == o.a && b == o.b && c == o.c; }
};
struct Key3Hash {
    size_t operator()(const Key3 &k) const { return std::hash<long long>()((qint64(k.a) * 1000003 + k.b) * 1000003 + k.c); }
};

void tickRows(const Plain &p, int from, int to, std::unordered_set<Key3, Key3Hash> &t)
{
    t.clear();
    t.reserve(size_t(to - from));
    for (int r = from; r < to; ++r)
        t.insert(Key3{p.ztbh[size_t(r)], p.bh[size_t(r)], p.state[size_t(r)]});
}

// A click on the "选择" title with nothing ticked: every row's NodeID ticked (the ticks of the
// round before cleared first, in both).
void BM_TickAll(benchmark::State &state)
{
    Setup &s = setup(int(state.range(0)));
    BenchFrame &f = *s.frame;
    TColumnEh *sel = selectColumn(f);
    std::unordered_set<Key3, Key3Hash> plain;
    benchpair::runBeside(
        state,
        [&] {
            f.SelectedNodes->Clear();
            f.GridTitleClick(sel);
        },
        [&] { tickRows(s.plain, 0, int(s.plain.bh.size()), plain); });
    if (size_t(f.SelectedNodes->Count()) != plain.size())
        state.SkipWithError("tick all and its anchor disagree");
    state.counters["ticked"] = f.SelectedNodes->Count();
}
BENCHMARK(BM_TickAll)->Apply(sizes);

// A Shift-click on the last row with the anchor on the first: the whole list becomes the range.
void BM_ShiftRange(benchmark::State &state)
{
    const int n = int(state.range(0));
    Setup &s = setup(n);
    BenchFrame &f = *s.frame;
    selectColumn(f);
    f.ds->setRecNo(n);
    QApplication::processEvents();
    const QRect r = f.DBGridEh1->CellRect(n - 1, 2);
    std::unordered_set<Key3, Key3Hash> plain;
    benchpair::runBeside(
        state,
        [&] {
            f.SelectAnchor = 1;
            f.GridMouseDown(f.DBGridEh1, Qt::LeftButton, Qt::ShiftModifier, r.center().x(), r.center().y());
        },
        [&] { tickRows(s.plain, 0, n, plain); });
    if (size_t(f.SelectedNodes->Count()) != plain.size())
        state.SkipWithError("the range and its anchor disagree");
    state.counters["ticked"] = f.SelectedNodes->Count();
}
BENCHMARK(BM_ShiftRange)->Apply(sizes);

// PruneSelection of `ticks` ticked NodeIDs after a refresh, a tenth of them gone; beside a loop
// that puts the ticks in a hash map, walks the plain rows once looking each up, and builds the
// list of those kept.
void pruneBeside(benchmark::State &state, int ticks)
{
    const int n = int(state.range(0));
    Setup &s = setup(n);
    BenchFrame &f = *s.frame;
    selectColumn(f);
    QVector<QVariant> nodes;
    for (int i = 0; i < ticks; ++i)
        nodes << (i % 10 == 0 ? key(n + 1 + i) : key(1 + int(qint64(i) * (n / ticks))));
    QVector<QVariant> kept;
    benchpair::runBeside(
        state,
        [&] {
            f.SelectedNodes->Clear();
            for (const QVariant &v : std::as_const(nodes))
                f.SelectedNodes->Add(v);
        },
        [&] { f.PruneSelection(); }, benchpair::noPrepare,
        [&] {
            std::unordered_map<Key3, int, Key3Hash> wanted;
            std::vector<Key3> keys;
            for (int i = 0; i < nodes.size(); ++i) {
                const QVariantList l = nodes.at(i).toList();
                keys.push_back({l.at(0).toInt(), l.at(1).toInt(), l.at(2).toInt()});
                wanted.emplace(keys.back(), i);
            }
            std::vector<char> found(size_t(nodes.size()), 0);
            const Plain &p = s.plain;
            for (size_t r = 0; r < p.bh.size(); ++r) {
                const auto it = wanted.find(Key3{p.ztbh[r], p.bh[r], p.state[r]});
                if (it != wanted.end())
                    found[size_t(it->second)] = 1;
            }
            kept.clear();
            for (int i = 0; i < nodes.size(); ++i)
                if (found[size_t(i)])
                    kept.append(nodes.at(i));
        });
    if (f.SelectedNodes->Count() != kept.size())
        state.SkipWithError("the pruning and its anchor disagree");
    state.counters["kept"] = f.SelectedNodes->Count();
}

void BM_PruneFew(benchmark::State &state)
{
    pruneBeside(state, 1000);
}
BENCHMARK(BM_PruneFew)->Apply(sizes);

void BM_PruneAll(benchmark::State &state)
{
    pruneBeside(state, int(state.range(0)));
}
BENCHMARK(BM_PruneAll)->Apply(sizes);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return runQtBenchmarks<QApplication>(argc, argv);
}
