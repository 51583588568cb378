// SPDX-License-Identifier: MIT
// A refresh of the settings list end to end on 10,000 to 1,000,000 rows: TAJZSZ_List in-process, its XML
// read by XmlToRecordSet, the recordset attached to a TBaseListFrame (offscreen) and its grid
// painted once. Beside it in each iteration the anchor chain on the same file: the sqlite3 C
// interface running the same statement and writing the same XML, pugixml parsing it with a walk
// over every attribute of every row, and a trivial table model over the parsed rows attached to a
// bare QTableView, painted once. ratio = the refresh's time over the anchor chain's.
#include "BenchListDb.h"
#include "BenchMain.h"

#include "BenchFrame.h"
#include "Dllinterface.h"
#include "QzWorkflow.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QTableView>

#include <chrono>
#include <pugixml.hpp>
#include <vector>

namespace {


// The anchor's model: the parsed rows as they are, a cell's text read when it is shown.
class PlainModel : public QAbstractTableModel {
public:
    void reset(std::vector<pugi::xml_node> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(std::size(benchlist::kListColumns));
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        return QString::fromUtf8(m_rows[size_t(index.row())].attribute(benchlist::kListColumns[index.column()]).value());
    }

private:
    std::vector<pugi::xml_node> m_rows;
};

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_Refresh(benchmark::State &state)
{
    const benchlist::ListDb &db = benchlist::listDb(int(state.range(0)));
    qz::BusinessServer server(db.path());
    QString xml, e;
    if (!server.open(&e) || server.call(benchlist::kUser, qz::workflow::ListMethod, benchlist::listParam(), &xml, &e) < 0) {
        state.SkipWithError(qPrintable(e));
        return;
    }
    const QByteArray utf8 = xml.toUtf8();
    const std::string head(utf8.constData(), size_t(utf8.indexOf("<rs:data>\n") + 10));
    sqlite3 *plainDb = nullptr;
    sqlite3_open_v2(qPrintable(db.path()), &plainDb, SQLITE_OPEN_READONLY, nullptr);

    BenchFrame frame{{"L_ZTBH", "width=60;title=账套;align=left"},
                     {"vc_jjdm", "width=80;title=分级基金代码;align=left"},
                     {"fjjjmc", "width=120;title=分级基金名称;align=left"},
                     {"VC_JGNAME", "width=120;title=代销机构;align=left"},
                     {"L_YWLX", "width=80;title=业务类型;align=left"},
                     {"L_JZTS", "width=80;title=结转天数;align=right"},
                     {"D_XGSJ", "width=140;title=修改时间;align=left"}};
    frame.show();
    PlainModel model;
    QTableView view;
    view.resize(900, 600);
    view.setModel(&model);
    view.show();
    QApplication::processEvents();

    double refreshTime = 0, anchorTime = 0, listTime = 0, readTime = 0;
    size_t walked = 0;
    int rows = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            const std::string text = benchlist::anchorList(plainDb, head);
            pugi::xml_document doc;
            doc.load_buffer(text.data(), text.size());
            std::vector<pugi::xml_node> parsed;
            for (pugi::xml_node r : doc.child("xml").child("rs:data").children()) {
                for (pugi::xml_attribute a = r.first_attribute(); a; a = a.next_attribute())
                    walked += std::strlen(a.name()) + std::strlen(a.value());
                parsed.push_back(r);
            }
            model.reset(std::move(parsed));
            view.viewport()->repaint();
            model.reset({});
        }
        const auto t1 = std::chrono::steady_clock::now();
        server.call(benchlist::kUser, qz::workflow::ListMethod, benchlist::listParam(), &xml, &e);
        const auto listed = std::chrono::steady_clock::now();
        frame.rows = XmlToRecordSet(xml);
        const auto read = std::chrono::steady_clock::now();
        frame.RefreshData(QVariant());
        frame.DBGridEh1->viewport()->repaint();
        const auto t2 = std::chrono::steady_clock::now();
        rows = frame.ds->recordCount();
        anchorTime += seconds(t1 - t0);
        refreshTime += seconds(t2 - t1);
        listTime += seconds(listed - t1);
        readTime += seconds(read - listed);
        state.SetIterationTime(seconds(t2 - t1));
    }
    benchmark::DoNotOptimize(walked);
    sqlite3_close(plainDb);
    state.counters["ratio"] = refreshTime / anchorTime;
    const double n = double(state.iterations());
    state.counters["anchor_ms"] = 1000 * anchorTime / n;
    // Where the refresh's time goes: the list's call, reading its XML, and the rest (attaching,
    // the old rows let go, the paint).
    state.counters["list_ms"] = 1000 * listTime / n;
    state.counters["read_ms"] = 1000 * readTime / n;
    state.counters["rows"] = rows;
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5)->Arg(10000)->Arg(100000)->Arg(1000000);

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks<QApplication>(argc, argv);
}
