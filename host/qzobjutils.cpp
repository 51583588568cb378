// SPDX-License-Identifier: MIT
#include "qzobjutils.h"

#include "Variants.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Keeps an ordered list of variants with a hash table beside it for look-up by value. Hashing
// brings numbers and numeric texts together; IndexOf probes the slots for a hash and confirms each
// candidate by comparison. Keys from AddKeys stay raw integers in front of m_items until a caller
// needs them as variants. While m_dirty is false, m_hashes and m_slots describe the current items;
// changes that move or replace items set it, and the next IndexOf rebuilds both. Pointer lists are
// sorted separately, through a compare function.
bool numberOf(const QVariant &v, double *out)
{
    // The common types read directly: the same doubles as toDouble gives, without a conversion.
    switch (v.typeId()) {
    case QMetaType::Int: *out = double(*static_cast<const int *>(v.constData())); return true;
    case QMetaType::LongLong: *out = double(*static_cast<const qlonglong *>(v.constData())); return true;
    case QMetaType::Double: *out = *static_cast<const double *>(v.constData()); return true;
    default: break;
    }
    if (VarIsNumeric(v)) {
        *out = v.toDouble();
        return true;
    }
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) {
        bool ok = false;
        // The C locale keeps the decimal point independent of the system's settings. Blanks around
        // the number are ignored, and texts that give infinity or NaN stay texts.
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
    // The seed is mixed in shifted form, so the order of the elements counts: [1,2] and [2,1]
    // normally hash differently.
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The hash of a whole number, as hashOf gives it for a number variant of that value.
size_t wholeHash(qint64 v)
{
    // Goes through double because hashOf does: 9007199254740993 rounds to 9007199254740992 on both
    // ways and so gets one hash.
    const double d = double(v);
    // The bound lies just below 2^63, so the cast back to qint64 cannot overflow; larger values
    // hash as doubles.
    if (std::fabs(d) < 9.2e18)
        return qHash(qint64(d)) ^ 0x23U;
    return qHash(d) ^ 0x23U;
}

size_t hashOf(const QVariant &v)
{
    if (VarIsNull(v))
        return 0x6e756c6cU;
    if (v.typeId() == QMetaType::QVariantList) {
        // This seed, the Null constant above and the number hash below must agree with keyHash and
        // wholeHash, or raw keys would no longer be found by an equal variant.
        size_t h = 0x5b5dU;
        for (const QVariant &e : *static_cast<const QVariantList *>(v.constData()))
            h = combine(h, hashOf(e));
        return h;
    }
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

inline void prefetch(const void *p)
{
#if defined(Q_CC_GNU) || defined(Q_CC_CLANG)
    __builtin_prefetch(p, 1);
#else
    Q_UNUSED(p);
#endif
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
    const int index = Count();
    m_items.append(value);
    if (!m_dirty) {
        if (size_t(m_items.size()) * 2 > m_slots.size())
            grow(size_t(m_items.size()));
        const size_t h = HashKey(value);
        // Stored only after the growth above: grow enters every hash in m_hashes, so an earlier
        // push would give the new item two slots.
        m_hashes.push_back(h);
        insertSlot(h, index);
    }
    return index;
}

void TVariantList::AddAll(QVector<QVariant> &&values)
{
    if (values.isEmpty())
        return;
    const size_t first = size_t(Count());
    if (m_items.isEmpty()) {
        m_items = std::move(values);
    } else {
        m_items.reserve(m_items.size() + values.size());
        for (QVariant &v : values)
            m_items.append(std::move(v));
    }
    values.clear();
    if (m_dirty)
        return;
    const size_t n = size_t(Count());
    grow(n); // the table for all, the items before these in it
    m_hashes.reserve(n);
    for (size_t i = first; i < n; ++i)
        m_hashes.push_back(HashKey(m_items[qsizetype(i) - m_keyCount]));
    insertFrom(first);
}

void TVariantList::AddKeys(int width, std::vector<qint64> &&values, std::vector<quint32> &&nulls, quint32 wide)
{
    const size_t count = width > 0 ? values.size() / size_t(width) : 0;
    if (count == 0)
        return;
    if (Count() > 0 || width > 32) {
        // Kept as keys only at the start of the list: after other items they become variants.
        QVector<QVariant> items;
        items.reserve(qsizetype(count));
        TVariantList keys;
        keys.AddKeys(width, std::move(values), std::move(nulls), wide);
        for (int i = 0; i < keys.Count(); ++i)
            items.append(keys.keyItem(i));
        AddAll(std::move(items));
        return;
    }
    m_keyWidth = width;
    m_keyWide = wide;
    m_keys = std::move(values);
    // Numbers that do not fill a whole key are dropped: 7 values at width 2 leave 3 keys and 6
    // values.
    m_keys.resize(count * size_t(width));
    m_keyNulls = std::move(nulls);
    // An empty m_keyNulls stands for no Nulls at all, which spares the memory and the look-up per
    // key.
    if (std::all_of(m_keyNulls.begin(), m_keyNulls.end(), [](quint32 b) { return b == 0; }))
        m_keyNulls.clear();
    else
        m_keyNulls.resize(count, 0);
    m_keyCount = int(count);
    if (m_dirty)
        return;
    grow(count);
    m_hashes.resize(count);
    for (size_t i = 0; i < count; ++i)
        m_hashes[i] = keyHash(int(i));
    insertFrom(0);
}

QVariant TVariantList::keyItem(int index) const
{
    // Keys lie end to end. With width 2, values 1,5,2,0 and nulls 0,2, key 1 starts at the third
    // value, and bit 1 makes its second part Null: [2, Null].
    const qint64 *v = m_keys.data() + qsizetype(index) * m_keyWidth;
    const quint32 nulls = m_keyNulls.empty() ? 0u : m_keyNulls[size_t(index)];
    auto part = [&](int i) {
        if ((nulls >> i) & 1u)
            return QVariant();
        return (m_keyWide >> i) & 1u ? QVariant(qlonglong(v[i])) : QVariant(int(v[i]));
    };
    if (m_keyWidth == 1)
        return part(0);
    QVariantList list;
    list.reserve(m_keyWidth);
    for (int i = 0; i < m_keyWidth; ++i)
        list.append(part(i));
    return VarArrayOf(list);
}

// Gives what HashKey would give for keyItem(index), without building the variant. A key of one
// number is hashed bare, not as an array of one.
size_t TVariantList::keyHash(int index) const
{
    const qint64 *v = m_keys.data() + qsizetype(index) * m_keyWidth;
    const quint32 nulls = m_keyNulls.empty() ? 0u : m_keyNulls[size_t(index)];
    auto part = [&](int i) { return (nulls >> i) & 1u ? size_t(0x6e756c6cU) : wholeHash(v[i]); };
    if (m_keyWidth == 1)
        return part(0);
    size_t h = 0x5b5dU;
    for (int i = 0; i < m_keyWidth; ++i)
        h = combine(h, part(i));
    return h;
}

void TVariantList::materialize() const
{
    if (m_keyCount == 0)
        return;
    QVector<QVariant> all;
    all.reserve(m_keyCount + m_items.size());
    for (int i = 0; i < m_keyCount; ++i)
        all.append(keyItem(i));
    for (QVariant &v : m_items)
        all.append(std::move(v));
    // Positions and hashes stay the same, so m_hashes and m_slots remain valid and m_dirty is left
    // alone.
    m_items = std::move(all);
    m_keyCount = 0;
    m_keys = {};
    m_keyNulls = {};
}

void TVariantList::insertFrom(size_t first)
{
    const size_t n = m_hashes.size();
    // The slots of a long list are far apart in memory: each fetched a few items ahead.
    const size_t mask = m_slots.size() - 1;
    const size_t ahead = 16;
    for (size_t i = first; i < n; ++i) {
        if (i + ahead < n)
            prefetch(&m_slots[m_hashes[i + ahead] & mask]);
        insertSlot(m_hashes[i], int(i));
    }
}

void TVariantList::Delete(int index)
{
    if (index < 0 || index >= Count())
        outOfRange(index, Count());
    // Raw keys can be cut only at the end of the list. For a key elsewhere, or the sole key, all
    // become variants first, and index then refers to m_items.
    if (index < m_keyCount && (index != Count() - 1 || m_keyCount == 1))
        materialize();
    if (!m_dirty && index == Count() - 1) {
        removeSlot(m_hashes.back(), index);
        m_hashes.pop_back();
    } else {
        m_dirty = true; // later positions move: rebuilt on the next look-up
    }
    if (index < m_keyCount) { // the last of the keys, with no item after it
        --m_keyCount;
        m_keys.resize(size_t(m_keyCount) * size_t(m_keyWidth));
        if (!m_keyNulls.empty())
            m_keyNulls.resize(size_t(m_keyCount));
    } else {
        m_items.removeAt(index - m_keyCount);
    }
}

QVariant TVariantList::Get(int index) const
{
    if (index < 0 || index >= Count())
        outOfRange(index, Count());
    return index < m_keyCount ? keyItem(index) : m_items[index - m_keyCount];
}

void TVariantList::Set(int index, const QVariant &value)
{
    if (index < 0 || index >= Count())
        outOfRange(index, Count());
    // A raw key holds only int, qlonglong or Null parts, so it cannot take an arbitrary value in
    // place.
    materialize();
    m_items[index] = value;
    m_dirty = true;
}

int TVariantList::IndexOf(const QVariant &value) const
{
    // Although const, a look-up may rewrite the mutable table here, so look-ups from several
    // threads need a lock.
    if (m_dirty)
        rebuild();
    // A new or cleared list has no slots, and the mask below would be meaningless for size 0.
    if (m_slots.empty())
        return -1;
    const size_t h = HashKey(value);
    const quint32 tag = quint32(h >> 32);
    const size_t mask = m_slots.size() - 1;
    // Values sharing a key are nearly always equal; the check keeps texts such as "1" and "1.0"
    // apart, which compare as different texts.
    for (size_t i = h & mask; m_slots[i].index >= 0; i = (i + 1) & mask) {
        const Slot &s = m_slots[i];
        // Cheapest test first: the tag lies in the slot itself, the full hash in another array,
        // and Get may have to build a variant from a raw key.
        if (s.tag == tag && m_hashes[size_t(s.index)] == h && VarCompareValue(Get(s.index), value) == 0)
            return s.index;
    }
    return -1;
}

void TVariantList::Clear()
{
    m_items.clear();
    m_keyCount = 0;
    m_keys = {};
    m_keyNulls = {};
    m_hashes.clear();
    m_slots.clear();
    m_dirty = false;
}

void TVariantList::Reserve(int count)
{
    m_items.reserve(count - m_keyCount);
    // A dirty table is left alone, since rebuild sizes it anew. Otherwise Reserve(100) gives 256
    // slots.
    if (!m_dirty) {
        m_hashes.reserve(size_t(qMax(count, 0)));
        if (size_t(qMax(count, 0)) * 2 > m_slots.size())
            grow(size_t(count));
    }
}

void TVariantList::insertSlot(size_t hash, int index) const
{
    const size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    while (m_slots[i].index >= 0)
        i = (i + 1) & mask;
    m_slots[i] = Slot{quint32(hash >> 32), index};
}

void TVariantList::removeSlot(size_t hash, int index)
{
    if (m_slots.empty())
        return;
    const size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    // Searched by position, not by hash, because several items may share one hash.
    while (m_slots[i].index >= 0 && m_slots[i].index != index)
        i = (i + 1) & mask;
    if (m_slots[i].index < 0)
        return;
    // Close the gap: later slots of the run move back when their probe path passes it.
    for (size_t j = (i + 1) & mask; m_slots[j].index >= 0; j = (j + 1) & mask) {
        const size_t home = m_hashes[size_t(m_slots[j].index)] & mask;
        // With the gap at 3, an entry at 5 moves back if its home is 2 or 3, but stays if it is 4.
        // The second form covers a run that wraps: gap 15, entry at 1, home 15 moves, home 0
        // stays. Without the move, IndexOf would stop at the gap and miss the entry.
        const bool passesGap = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (passesGap) {
            m_slots[i] = m_slots[j];
            i = j;
        }
    }
    m_slots[i] = Slot();
}

// A table for `items` items at most half full, the items so far in it.
void TVariantList::grow(size_t items) const
{
    size_t cap = 16;
    while (cap < items * 2)
        cap <<= 1;
    // The table never shrinks here; one that is large enough keeps its slots untouched.
    if (cap <= m_slots.size())
        return;
    m_slots.assign(cap, Slot());
    // Entered in ascending order, so that of equal items the first is met first.
    for (size_t i = 0; i < m_hashes.size(); ++i)
        insertSlot(m_hashes[i], int(i));
}

void TVariantList::rebuild() const
{
    m_hashes.resize(size_t(Count()));
    for (int i = 0; i < Count(); ++i)
        m_hashes[size_t(i)] = itemHash(i);
    // Emptied first, because grow returns early on a table that is large enough and would leave
    // the outdated slots in it.
    m_slots.clear();
    grow(size_t(Count()));
    m_dirty = false;
}

void doListSort(QList<void *> &list, TListSortCompare compare)
{
    // The explicit template argument selects the header's template; a plain call could come back
    // to this function.
    doListSort<void *>(list, [compare](void *a, void *b) { return compare(a, b); });
}
