#pragma once
// Object utilities: a list of variants with look-up by value, and list sorting.
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>
#include <algorithm>
#include <functional>

// An ordered list of variants. IndexOf compares by value as VarCompareValue does (numbers
// against numbers or numeric texts as numbers, texts exactly, arrays element by element), in
// constant time through a hash kept beside the list.
class TVariantList {
public:
    TVariantList() = default;

    int Add(const QVariant &value);            // the new item's index
    void Delete(int index);                    // out of range raises std::out_of_range
    QVariant Get(int index) const;             // out of range raises std::out_of_range
    void Set(int index, const QVariant &value);
    int IndexOf(const QVariant &value) const;  // first equal item, -1 when absent
    bool Contains(const QVariant &value) const { return IndexOf(value) >= 0; }
    int Count() const { return int(m_items.size()); }
    void Clear();

    QVariant operator[](int index) const { return Get(index); }
    const QVector<QVariant> &items() const { return m_items; }

    // The hash of a value: equal values (as above) always share it.
    static size_t HashKey(const QVariant &value);

private:
    void rebuild() const;

    QVector<QVariant> m_items;
    mutable QHash<size_t, QVector<int>> m_hash; // key -> indices, ascending
    mutable bool m_dirty = false;
};

// Sorts a list of pointers in place, ascending by compare (negative: a before b), stable.
using TListSortCompare = int (*)(void *a, void *b);
void doListSort(QList<void *> &list, TListSortCompare compare);

template <class T, class Compare>
void doListSort(QList<T> &list, Compare compare)
{
    std::stable_sort(list.begin(), list.end(), [&](const T &a, const T &b) { return compare(a, b) < 0; });
}
