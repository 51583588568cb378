#pragma once
// The settings list the data-layer benchmarks run on: the fields of TAJZSZ_List, random rows of
// a given count (the same rows for the same count in every program), their rowset XML and the
// UTF-16 bytes of their texts. Built once per count and kept for the program's life.
#include "Recordset.h"
#include "RowsetXml.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <map>
#include <memory>

namespace benchrows {

// The sizes the benchmarks run at.
inline constexpr int kSizes[] = {10000, 100000, 1000000};

inline QVector<FieldDef> settingsFields()
{
    return {{"L_ZTBH", FieldType::Integer},        {"L_BH", FieldType::Integer},
            {"vc_jjdm", FieldType::String, 20},    {"fjjjmc", FieldType::String, 100},
            {"VC_JGID", FieldType::String, 20},    {"VC_JGNAME", FieldType::String, 100},
            {"L_YWLX", FieldType::Integer},        {"VC_DYJJ", FieldType::String, 6},
            {"L_JZTS", FieldType::Integer},        {"vc_jzrqlx", FieldType::String, 1},
            {"state", FieldType::Integer},         {"VC_LLR", FieldType::String, 20},
            {"VC_FHR", FieldType::String, 20}};
}

// Row i of a list is the same whatever the list's length (one seeded generator, row after row),
// so a longer list starts with the rows of a shorter one.
inline QVector<QVector<QVariant>> settingsRows(int count)
{
    QRandomGenerator rng(20240601);
    const QStringList funds = {QStringLiteral("华夏中证500指数分级A"), QStringLiteral("嘉实沪深300分级B"),
                               QStringLiteral("易方达创业板分级"), QStringLiteral("南方中证银行指数分级A"),
                               QStringLiteral("博时军工主题分级B"), QStringLiteral("广发医药卫生分级")};
    const QStringList agents = {QStringLiteral("<通用配置>"), QStringLiteral("中国工商银行"),
                                QStringLiteral("招商证券股份有限公司"), QStringLiteral("中国建设银行"),
                                QStringLiteral("天天基金网"), QStringLiteral("蚂蚁基金销售有限公司")};
    const int ywlx[] = {1, 2, 3, 4, 5, 11};
    const char *rqlx[] = {"1", "W", "Z"};
    QVector<QVector<QVariant>> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int agent = int(rng.bounded(agents.size()));
        const int state = int(rng.bounded(6));
        rows.push_back({int(rng.bounded(1, 51)),
                        i + 1,
                        QString::number(150000 + rng.bounded(5000)),
                        funds.at(int(rng.bounded(funds.size()))) + QString::number(i % 97),
                        agent == 0 ? QStringLiteral("ALL") : QString::number(100 + agent * 7),
                        agents.at(agent),
                        ywlx[rng.bounded(6)],
                        rng.bounded(4) == 0 ? QVariant(QString::number(160000 + rng.bounded(999))) : QVariant(),
                        int(rng.bounded(1000)),
                        QString::fromLatin1(rqlx[rng.bounded(3)]),
                        state,
                        QString::number(1001 + rng.bounded(3)),
                        state == 1 ? QVariant(QStringLiteral("1002")) : QVariant()});
    }
    return rows;
}

struct Data {
    int rows = 0;
    QByteArray xml;       // the rowset XML, UTF-8
    qint64 textBytes = 0; // UTF-16 bytes of all text values
};

// The list of `count` rows as XML; built on first use (the rows themselves are not kept).
inline const Data &data(int count)
{
    static std::map<int, std::unique_ptr<Data>> cache;
    std::unique_ptr<Data> &slot = cache[count];
    if (!slot) {
        auto d = std::make_unique<Data>();
        d->rows = count;
        const QVector<QVector<QVariant>> rows = settingsRows(count);
        for (const QVector<QVariant> &r : rows)
            for (const QVariant &v : r)
                if (v.typeId() == QMetaType::QString)
                    d->textBytes += v.toString().size() * 2;
        d->xml = WriteRowsetXml(settingsFields(), rows).toUtf8();
        slot = std::move(d);
    }
    return *slot;
}

} // namespace benchrows
