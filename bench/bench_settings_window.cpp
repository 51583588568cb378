// SPDX-License-Identifier: MIT
// The settings window's selection rule, which the idle-time action updates run again and again:
// one row, and ticked rows (each answer clones the recordset and locates every ticked key).
// A real demo database serves the rights; the rows are a synthetic list of settings.
#include "BusinessServer.h"
#include "Dllinterface.h"
#include "EmbeddedServer.h"
#include "qzTAJZ_Container.h"
#include "qzTAJZ_List.h"
#include "qzpubedit.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

struct World {
    QTemporaryDir dir;
    TFrmTAJZ_Container *window = nullptr;
    TFrameTAJZ_List *frame = nullptr;
    RecordsetPtr rows;
    QVector<QVariant> keys;

    World()
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        qputenv("QZ_DEMO_PASSWORD", "bench");
        qputenv("QZ_INI", dir.filePath(QStringLiteral("host.ini")).toLocal8Bit());
        const QString db = dir.filePath(QStringLiteral("demo.db"));
        QString error;
        {
            qz::BusinessServer s(db);
            if (!s.initialize(true, &error))
                qFatal("%s", qPrintable(error));
        }
        SetEmbeddedTransportOpener(qz::OpenEmbeddedTransport);
        if (!OpenGateway(db, 1003, QStringLiteral("bench"), &error))
            qFatal("%s", qPrintable(error));
        window = new TFrmTAJZ_Container(nullptr);
        window->resize(1000, 600);
        window->show();
        window->cbztbh->SetCodeText(QStringLiteral("1,2,3"));
        frame = qobject_cast<TFrameTAJZ_List *>(window->SelectedFrame());
        if (!frame)
            qFatal("no frame");
    }

    // n settings over the three account sets, in every state, modified by 1001 or 1003, with
    // versions as the server answers them.
    void load(int n)
    {
        const QVector<FieldDef> fields = {
            {QStringLiteral("L_ZTBH"), FieldType::Integer}, {QStringLiteral("L_BH"), FieldType::Integer},
            {QStringLiteral("vc_jjdm"), FieldType::String}, {QStringLiteral("L_YWLX"), FieldType::Integer},
            {QStringLiteral("L_JZTS"), FieldType::Integer}, {QStringLiteral("state"), FieldType::Integer},
            {QStringLiteral("VC_LLR"), FieldType::String},  {QStringLiteral("VC_FHR"), FieldType::String},
            {QStringLiteral("L_VERSION"), FieldType::Integer},
        };
        rows = Recordset::create(fields);
        rows->reserve(n);
        keys.clear();
        for (int i = 0; i < n; ++i) {
            // Row 7 gets account set 2, ID 8 and state 1. The IDs are unique, so each key names
            // one row.
            const int book = 1 + i % 3, id = i + 1, state = i % 6;
            // The values stand in the order of `fields`; the empty QVariant leaves VC_FHR Null.
            rows->appendRow({book, id, QStringLiteral("16%1").arg(i % 1000, 4, 10, QLatin1Char('0')), 1 + i % 4, i % 30,
                             state, i % 2 ? QStringLiteral("1001") : QStringLiteral("1003"), QVariant(), 1 + i % 5});
            keys << QVariant(QVariantList{book, id, state});
        }
        // The frame is shared, so the mode that tick() may have left on from an earlier benchmark
        // is turned off here.
        frame->SetMultiSelect(false);
        frame->ADODataSet1->setRecordset(rows);
        frame->dsData->setDataSet(frame->ADODataSet1);
    }

    // A count above the number of loaded rows ticks them all, and ticks from before are cleared
    // first.
    void tick(int count)
    {
        frame->SetMultiSelect(true);
        frame->SelectedNodes->Clear();
        for (int i = 0; i < count && i < keys.size(); ++i)
            frame->SelectedNodes->Add(keys[i]);
    }
};

World &world()
{
    // Built on first use and not at program start, because its window needs the QApplication that
    // main() creates.
    static World w;
    return w;
}

void BM_SelectionOneRow(benchmark::State &state)
{
    World &w = world();
    w.load(10000);
    // A row in the middle of the 10,000, so that the current record is neither the first nor the
    // last.
    w.frame->DataSet()->setRecNo(5000);
    for (auto _ : state) {
        QVariant sel;
        w.window->FrameMultiSelectAction(w.frame, sel, QStringLiteral("delete"));
        benchmark::DoNotOptimize(sel);
    }
}
BENCHMARK(BM_SelectionOneRow);

void BM_SelectionTicked(benchmark::State &state)
{
    World &w = world();
    w.load(10000);
    w.tick(int(state.range(0)));
    for (auto _ : state) {
        QVariant sel;
        w.window->FrameMultiSelectAction(w.frame, sel, QStringLiteral("undo"));
        benchmark::DoNotOptimize(sel);
    }
    state.counters["ticked"] = double(state.range(0));
}
// From a few ticks to every loaded row, which shows how the cost grows with the number of ticks.
BENCHMARK(BM_SelectionTicked)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// What one idle moment costs: every update handler of the frame's actions.
void BM_IdleUpdate(benchmark::State &state)
{
    World &w = world();
    w.load(10000);
    w.tick(int(state.range(0)));
    for (auto _ : state)
        w.frame->ActionList1->UpdateActions();
    state.counters["ticked"] = double(state.range(0));
}
BENCHMARK(BM_IdleUpdate)->Arg(1)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is constructed, which picks the platform then; the window
    // needs no display this way.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
