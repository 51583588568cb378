#include "qzobjutils.h"

#include "Variants.h"

#include <QLocale>
#include <cmath>
#include <stdexcept>

namespace {

bool numberOf(const QVariant &v, double *out)
{
    if (VarIsNumeric(v)) {
        *out = v.toDouble();
        return true;
    }
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) {
        bool ok = false;
        const double d = QLocale::c().toDouble(v.toString().trimmed(), &ok);
        if (ok && std::isfinite(d)) {
            *out = d;
            return true;
        }
    }
    return false;
}

size_t combine(size_t seed, size_t h)
{
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

size_t hashOf(const QVariant &v)
{
    if (VarIsNull(v))
        return 0x6e756c6cU;
    if (VarIsArray(v)) {
        size_t h = 0x5b5dU;
        for (const QVariant &e : v.toList())
            h = combine(h, hashOf(e));
        return h;
    }
    double d = 0;
    if (numberOf(v, &d)) {
        // Equal numbers hash alike whatever their type: whole values by their integer.
        if (d == std::floor(d) && std::fabs(d) < 9.2e18)
            return qHash(qint64(d)) ^ 0x23U;
        return qHash(d) ^ 0x23U;
    }
    return qHash(VarToStr(v));
}

[[noreturn]] void outOfRange(int index, int count)
{
    throw std::out_of_range(QStringLiteral("列表索引越界 (%1/%2)").arg(index).arg(count).toStdString());
}

} // namespace

size_t TVariantList::HashKey(const QVariant &value)
{
    return hashOf(value);
}

int TVariantList::Add(const QVariant &value)
{
    const int index = int(m_items.size());
    m_items.append(value);
    if (!m_dirty)
        m_hash[HashKey(value)].append(index);
    return index;
}

void TVariantList::Delete(int index)
{
    if (index < 0 || index >= Count())
        outOfRange(index, Count());
    if (!m_dirty && index == Count() - 1) {
        auto it = m_hash.find(HashKey(m_items.last()));
        if (it != m_hash.end()) {
            it->removeLast();
            if (it->isEmpty())
                m_hash.erase(it);
        }
    } else {
        m_dirty = true; // later positions move: rebuilt on the next look-up
    }
    m_items.removeAt(index);
}

QVariant TVariantList::Get(int index) const
{
    if (index < 0 || index >= Count())
        outOfRange(index, Count());
    return m_items[index];
}

void TVariantList::Set(int index, const QVariant &value)
{
    if (index < 0 || index >= Count())
        outOfRange(index, Count());
    m_items[index] = value;
    m_dirty = true;
}

int TVariantList::IndexOf(const QVariant &value) const
{
    if (m_dirty)
        rebuild();
    const auto it = m_hash.constFind(HashKey(value));
    if (it == m_hash.constEnd())
        return -1;
    // Values sharing a key are nearly always equal; the check keeps texts such as "1" and "1.0"
    // apart, which compare as different texts.
    for (int index : *it)
        if (VarCompareValue(m_items[index], value) == 0)
            return index;
    return -1;
}

void TVariantList::Clear()
{
    m_items.clear();
    m_hash.clear();
    m_dirty = false;
}

void TVariantList::rebuild() const
{
    m_hash.clear();
    m_hash.reserve(m_items.size());
    for (int i = 0; i < m_items.size(); ++i)
        m_hash[HashKey(m_items[i])].append(i);
    m_dirty = false;
}

void doListSort(QList<void *> &list, TListSortCompare compare)
{
    doListSort<void *>(list, [compare](void *a, void *b) { return compare(a, b); });
}
