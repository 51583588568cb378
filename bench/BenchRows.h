// SPDX-License-Identifier: MIT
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
class RowGenerator {
public:
    QVector<QVariant> next()
    {
        const int i = m_row++;
        const int agent = int(m_rng.bounded(m_agents.size()));
        const int state = int(m_rng.bounded(6));
        return {int(m_rng.bounded(1, 51)),
                i + 1,
                QString::number(150000 + m_rng.bounded(5000)),
                m_funds.at(int(m_rng.bounded(m_funds.size()))) + QString::number(i % 97),
                agent == 0 ? QStringLiteral("ALL") : QString::number(100 + agent * 7),
                m_agents.at(agent),
                kYwlx[m_rng.bounded(6)],
                m_rng.bounded(4) == 0 ? QVariant(QString::number(160000 + m_rng.bounded(999))) : QVariant(),
                int(m_rng.bounded(1000)),
                QString::fromLatin1(kRqlx[m_rng.bounded(3)]),
                state,
                QString::number(1001 + m_rng.bounded(3)),
                state == 1 ? QVariant(QStringLiteral("1002")) : QVariant()};
    }

private:
    static constexpr int kYwlx[] = {1, 2, 3, 4, 5, 11};
    static constexpr const char *kRqlx[] = {"1", "W", "Z"};
    QRandomGenerator m_rng{20240601};
    int m_row = 0;
    const QStringList m_funds = {QStringLiteral("华夏中证500指数分级A"), QStringLiteral("嘉实沪深300分级B"),
                                 QStringLiteral("易方达创业板分级"), QStringLiteral("南方中证银行指数分级A"),
                                 QStringLiteral("博时军工主题分级B"), QStringLiteral("广发医药卫生分级")};
    const QStringList m_agents = {QStringLiteral("<通用配置>"), QStringLiteral("中国工商银行"),
                                  QStringLiteral("招商证券股份有限公司"), QStringLiteral("中国建设银行"),
                                  QStringLiteral("天天基金网"), QStringLiteral("蚂蚁基金销售有限公司")};
};

inline QVector<QVector<QVariant>> settingsRows(int count)
{
    RowGenerator gen;
    QVector<QVector<QVariant>> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i)
        rows.push_back(gen.next());
    return rows;
}

struct Data {
    int rows = 0;
    QByteArray xml;       // the rowset XML, UTF-8
    qint64 textBytes = 0;      // UTF-16 bytes of all text values
    qint64 valueTextBytes = 0; // UTF-16 bytes of every non-Null value as the XML writes it (numbers too)
};

// The list of `count` rows as XML; built on first use. The XML is written a slice of rows at a
// time (the rows of a million would take a gigabyte as variants), the slices' rs:data joined.
inline const Data &data(int count)
{
    static std::map<int, std::unique_ptr<Data>> cache;
    std::unique_ptr<Data> &slot = cache[count];
    if (!slot) {
        auto d = std::make_unique<Data>();
        d->rows = count;
        RowGenerator gen;
        const QByteArray open = "<rs:data>\n", close = "</rs:data>\n";
        QByteArray tail;
        for (int done = 0; done < count || done == 0;) {
            const int n = qMin(20000, count - done);
            QVector<QVector<QVariant>> rows;
            rows.reserve(n);
            for (int i = 0; i < n; ++i)
                rows.push_back(gen.next());
            for (const QVector<QVariant> &r : std::as_const(rows))
                for (const QVariant &v : r) {
                    if (v.typeId() == QMetaType::QString)
                        d->textBytes += v.toString().size() * 2;
                    if (v.isValid())
                        d->valueTextBytes += v.toString().size() * 2;
                }
            const QByteArray part = WriteRowsetXml(settingsFields(), rows).toUtf8();
            const qsizetype b = part.indexOf(open) + open.size(), e = part.lastIndexOf(close);
            if (done == 0) {
                d->xml.reserve(qsizetype(double(part.size()) * count / qMax(n, 1)) + 4096);
                d->xml += part.left(b);
                tail = part.mid(e);
            }
            d->xml += part.mid(b, e - b);
            done += n;
            if (n == 0)
                break;
        }
        d->xml += tail;
        slot = std::move(d);
    }
    return *slot;
}

} // namespace benchrows
