#pragma once
// Column-wise row storage shared by a recordset and its clones. Internal to the data layer.
//
// Each column keeps its values in one typed array; texts of a column sit end to end in one
// UTF-16 buffer with an offset per row, so a row costs its text plus a few bytes per field
// instead of a QVariant (and a heap string) per cell.
#include "Recordset.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace qzdata {

struct Column {
    FieldDef def;
    std::vector<qint32> i32;      // Integer
    std::vector<qint64> i64;      // BigInt; DateTime as milliseconds from the start of day 0 of the Julian calendar
    std::vector<double> f64;      // Decimal (rounded to its scale), Double
    std::vector<quint8> u8;       // Boolean
    std::vector<quint32> offsets; // String: start of row i's text; offsets[rows] = end
    std::vector<char16_t> chars;  // String: all texts of the column
    std::vector<quint64> nulls;   // one bit per row, set = Null

    bool isNull(int row) const { return (nulls[size_t(row) >> 6] >> (row & 63)) & 1u; }
    QStringView text(int row) const
    {
        const quint32 b = offsets[size_t(row)], e = offsets[size_t(row) + 1];
        return QStringView(chars.data() + b, qsizetype(e - b));
    }
    double number(int row) const
    {
        switch (def.type) {
        case FieldType::Integer: return i32[size_t(row)];
        case FieldType::BigInt: return double(i64[size_t(row)]);
        case FieldType::Decimal:
        case FieldType::Double: return f64[size_t(row)];
        case FieldType::Boolean: return u8[size_t(row)];
        default: return 0;
        }
    }
};

bool isNumericType(FieldType t);

// DateTime storage: milliseconds counted from Julian day 0 (time zone free, as the wire has none).
qint64 dateTimeKey(const QDateTime &dt);
QDateTime dateTimeFromKey(qint64 key);

// Converts a value to a field's type. Returns false when it cannot be converted (the value is
// then unusable for that field); a Null value converts to Null (*isNull set).
struct Converted {
    bool isNull = true;
    qint64 i = 0;
    double f = 0;
    QString s;
};
bool convertToField(const FieldDef &def, const QVariant &value, Converted *out);
// Parses a date or date-time text: "yyyy-MM-dd", "yyyy-MM-ddTHH:mm:ss[.zzz]", "yyyy-MM-dd HH:mm:ss".
QDateTime parseDateTimeText(QStringView text, bool *ok);
// Rounds a decimal to its scale (half away from zero).
double roundToScale(double v, int scale);

struct Store {
    QVector<FieldDef> fields;
    std::vector<Column> cols;
    QHash<QString, int> byName; // lower-case name -> index
    int rows = 0;
    std::vector<quint8> dead;
    int deadCount = 0;
    quint64 generation = 0; // bumped on every deletion
    std::vector<void *> views; // every recordset over this store (Recordset::Private)

    bool isDead(int row) const { return dead[size_t(row)] != 0; }
    size_t byteSize() const;
};

// Fast building from texts (the XML reader): values parsed straight into the columns.
class RowAppender {
public:
    explicit RowAppender(Recordset &rs);
    void beginRow(); // a row of Nulls
    // Sets a column of the row begun from its UTF-8 text; false when the text is not a value of
    // the column's type (the row then must be abandoned with the recordset).
    bool setText(int column, const char *utf8, size_t length);
    void endRow();

private:
    Recordset &m_rs;
    Store &m_store;
    std::vector<quint8> m_set;
};

} // namespace qzdata
