// SPDX-License-Identifier: MIT
#pragma once
// Object utilities: a list of variants with look-up by value, and list sorting.
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>
#include <algorithm>
#include <functional>
#include <vector>

// An ordered list of variants. IndexOf compares by value as VarCompareValue does (numbers
// against numbers or numeric texts as numbers, texts exactly, arrays element by element), in
// constant time through a hash kept beside the list.
class TVariantList {
public:
    TVariantList() = default;

    int Add(const QVariant &value);            // the new item's index
    void AddAll(QVector<QVariant> &&values);   // the same as Add of each in turn, in one pass
    // The same as AddAll of keys of whole numbers (a recordset's typed keys, as
    // Recordset::wholeKeysAt reads them): `width` numbers a key, bit i of nulls[k] set when key
    // k's number i is Null (nulls may be empty: none); bit i of `wide` set when number i is a
    // qlonglong, else an int. A key of one number is that number, of several a variant array
    // of them. No variant is made until an item is read.
    void AddKeys(int width, std::vector<qint64> &&values, std::vector<quint32> &&nulls, quint32 wide = 0);
    void Delete(int index);                    // out of range raises std::out_of_range
    QVariant Get(int index) const;             // out of range raises std::out_of_range
    void Set(int index, const QVariant &value);
    int IndexOf(const QVariant &value) const;  // first equal item, -1 when absent
    bool Contains(const QVariant &value) const { return IndexOf(value) >= 0; }
    int Count() const { return m_keyCount + int(m_items.size()); }
    void Clear();
    // Room for `count` items in all without growing.
    void Reserve(int count);

    QVariant operator[](int index) const { return Get(index); }
    const QVector<QVariant> &items() const
    {
        materialize();
        return m_items;
    }

    // The hash of a value: equal values (as above) always share it.
    static size_t HashKey(const QVariant &value);

private:
    // Open addressing over (upper half of the hash, index) pairs, linear probing from the hash's
    // lower bits: items of one hash lie along its probe path in ascending index, so the first
    // equal one met is the first in the list.
    struct Slot {
        quint32 tag = 0;
        qint32 index = -1; // -1: empty
    };
    // Keys added by AddKeys come first (m_keyCount of them), the variants of m_items after
    // them; reading all items turns the keys into variants.
    QVariant keyItem(int index) const;
    size_t keyHash(int index) const;
    size_t itemHash(int index) const { return index < m_keyCount ? keyHash(index) : HashKey(m_items[index - m_keyCount]); }
    void materialize() const;
    void rebuild() const;
    void grow(size_t items) const;
    void insertFrom(size_t first); // the slots of the items from `first` on, their hashes known
    void insertSlot(size_t hash, int index) const;
    void removeSlot(size_t hash, int index);

    mutable QVector<QVariant> m_items;
    mutable int m_keyCount = 0;
    int m_keyWidth = 0;
    quint32 m_keyWide = 0;
    mutable std::vector<qint64> m_keys;
    mutable std::vector<quint32> m_keyNulls;
    mutable std::vector<size_t> m_hashes; // per item, while the table is kept
    mutable std::vector<Slot> m_slots;    // size a power of two, at most half full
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
