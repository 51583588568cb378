// SPDX-License-Identifier: MIT
#pragma once
// A disconnected, typed recordset: the in-memory form of a result set.
//
// Rows live in a store shared by all clones; each clone keeps its own cursor, filter and sort.
// Deleting a row removes it from the store (every clone stops seeing it) and never reaches
// stored data: a recordset has no connection.
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>
#include <stdexcept>

enum class FieldType { Integer, BigInt, Decimal, Double, String, DateTime, Boolean };

struct FieldDef {
    QString name;
    FieldType type = FieldType::String;
    int maxLength = 0;   // strings; 0 = unbounded
    int precision = 0;   // decimals
    int scale = 0;       // decimals: digits after the point
    bool hidden = false; // rs:hidden columns
};

// Raised for a malformed filter or sort text, an unknown field, a bad position.
class RecordsetError : public std::runtime_error {
public:
    explicit RecordsetError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }
private:
    QString m_message;
};

class Recordset;
namespace qzdata { class RowAppender; }
using RecordsetPtr = QSharedPointer<Recordset>;

class Recordset {
public:
    static RecordsetPtr create(const QVector<FieldDef> &fields);
    ~Recordset();

    // Building (used by the XML reader and the server's writer side); values are converted to
    // the field's type; an empty QVariant is Null.
    // A value that cannot be the field's type raises RecordsetError and appends nothing.
    void appendRow(const QVector<QVariant> &values);
    void reserve(int rows);
    // Releases the spare capacity left by building.
    void squeeze();
    // Bytes held by the rows (shared by clones) and this recordset's own order.
    size_t memoryUsage() const;

    // Fields. Names match without regard to case; -1 when absent.
    int fieldCount() const;
    const FieldDef &field(int index) const;
    int fieldIndex(const QString &name) const;
    QStringList fieldNames() const;

    // A new recordset over the same rows with its own cursor (on the first row), no filter, no sort.
    RecordsetPtr clone() const;

    // The visible rows (after filter and sort).
    int recordCount() const;
    bool isEmpty() const { return recordCount() == 0; }
    bool bof() const;
    bool eof() const;
    // 1-based position of the cursor among the visible rows; 0 when there is no current row.
    int absolutePosition() const;
    void setAbsolutePosition(int position); // out of range raises RecordsetError
    void moveFirst();
    void moveLast();
    void moveNext();
    void movePrevious();

    // Values of the current row; Null when there is none. Unknown field raises RecordsetError.
    QVariant value(int field) const;
    QVariant value(const QString &name) const;
    // Value of visible row `row` (0-based) without moving the cursor.
    QVariant valueAt(int row, int field) const;
    bool isNullAt(int row, int field) const;

    // Bookmarks are stable row identities across filter and sort changes.
    using Bookmark = int;
    Bookmark bookmark() const; // -1 when no current row
    Bookmark bookmarkAt(int row) const;
    bool gotoBookmark(Bookmark b); // false when the row is gone or filtered out
    int rowOfBookmark(Bookmark b) const; // visible 0-based row, -1 when not visible

    // Removes the current row from the shared rows; the cursor moves to the next row (or the last).
    void deleteCurrent();
    // Removes several visible rows at once (0-based visible indices), linear in the row count.
    void deleteRows(const QVector<int> &visibleRows);

    // Filter: comparisons of a field with a quoted text ('' is a quote) or a number
    // (=, <>, <, >, <=, >=, LIKE with % and _), AND/OR and parentheses. Empty = no filter.
    // Malformed text raises RecordsetError and leaves the filter as it was.
    QString filter() const;
    void setFilter(const QString &filter);

    // Sort: "FIELD [ASC|DESC], FIELD2 ..." ; empty = store order. Stable.
    QString sort() const;
    void setSort(const QString &sort);

    // Positions on the first visible row whose fields equal the key (one value, or a variant
    // list with one value per field), texts compared without regard to case, a text key
    // converted to the field's type. Returns false and leaves the cursor when none matches.
    bool locate(const QStringList &fields, const QVariant &key, bool caseInsensitive = true);

    // Callers that look up many keys build an index once and ask it: constant time per key.
    class Index {
    public:
        // Visible 0-based row of the first match, -1 when none.
        int find(const QVariant &key) const;
        // Whether every field of the index holds whole numbers (Integer or BigInt): then a key
        // can be given as its numbers, one a field, with bit i of `nulls` set for a Null field i
        // (the typed key of a row, as wholeKeysAt reads it), and is found without a conversion.
        bool wholeNumbers() const;
        int find(const qint64 *values, quint32 nulls = 0) const;
    private:
        friend class Recordset;
        struct Data;
        std::shared_ptr<const Data> d;
    };
    Index buildIndex(const QStringList &fields, bool caseInsensitive = true) const;
    // For each key, what an index on these fields would find for it (the visible row of the
    // first match, -1 when none), in one walk over the rows: for a few keys, without an index.
    QVector<int> findKeys(const QStringList &fields, const QVector<QVariant> &keys, bool caseInsensitive = true) const;

    // The values of a field for the visible rows [first, first + count) (0-based), read straight
    // from the column for walks over many rows: numbers of an Integer, BigInt, Decimal or Double
    // field as doubles, texts of a String field as views into the rows (valid until rows are
    // added); isNull[i] set for a Null value. False (nothing read) when the field is not of that
    // kind or the range is not within the visible rows.
    bool numbersAt(int field, int first, int count, double *values, quint8 *isNull) const;
    bool textsAt(int field, int first, int count, QStringView *texts, quint8 *isNull) const;
    // The typed keys of the visible rows [first, first + count) on fields that all hold whole
    // numbers (Integer or BigInt; at most 32 fields): fields.size() numbers a row into `values`,
    // bit i of nulls[k] set when row k's field i is Null (its number then 0). False (nothing
    // read) for another field type or a range not within the visible rows.
    bool wholeKeysAt(const QVector<int> &fields, int first, int count, qint64 *values, quint32 *nulls) const;

    // Change notification for views: called after rows were deleted or filter/sort changed.
    // One listener per recordset (the data set that shows it).
    void setChangeListener(std::function<void()> listener);

private:
    friend class qzdata::RowAppender;
    Recordset();
    struct Private;
    std::unique_ptr<Private> d;
};
