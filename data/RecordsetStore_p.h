// SPDX-License-Identifier: MIT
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
#include <QtEndian>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace qzdata {

// The UTF-16 texts of a column, end to end: a vector of char16_t whose growing leaves the new
// room unset (the reader decodes straight into it) and that grows and shrinks with realloc,
// which moves large buffers by remapping pages instead of copying them.
class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer &o) { append(o.begin(), o.end()); }
    TextBuffer(TextBuffer &&o) noexcept : m_data(o.m_data), m_size(o.m_size), m_cap(o.m_cap)
    {
        o.m_data = nullptr;
        o.m_size = o.m_cap = 0;
    }
    TextBuffer &operator=(TextBuffer o) noexcept
    {
        std::swap(m_data, o.m_data);
        std::swap(m_size, o.m_size);
        std::swap(m_cap, o.m_cap);
        return *this;
    }
    ~TextBuffer() { std::free(m_data); }

    const char16_t *data() const { return m_data; }
    char16_t *data() { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_cap; }
    bool empty() const { return m_size == 0; }
    const char16_t *begin() const { return m_data; }
    const char16_t *end() const { return m_data + m_size; }
    char16_t operator[](size_t i) const { return m_data[i]; }

    // Room for n more units after the end, returned for writing; commit() then takes them.
    char16_t *room(size_t n)
    {
        if (m_cap - m_size < n)
            grow(m_size + n);
        return m_data + m_size;
    }
    void commit(size_t n) { m_size += n; }
    void append(const char16_t *b, const char16_t *e)
    {
        const size_t n = size_t(e - b);
        if (n)
            std::memcpy(room(n), b, n * sizeof(char16_t));
        m_size += n;
    }
    // Shrinking only (dropping texts read ahead).
    void truncate(size_t n) { m_size = n < m_size ? n : m_size; }
    void reserve(size_t n)
    {
        if (n > m_cap)
            setCapacity(n);
    }
    void shrink_to_fit()
    {
        if (m_cap > m_size)
            setCapacity(m_size);
    }

private:
    void grow(size_t need) { setCapacity(need > 2 * m_cap ? need : 2 * m_cap); }
    void setCapacity(size_t n)
    {
        if (n == 0) {
            std::free(m_data);
            m_data = nullptr;
            m_cap = 0;
            return;
        }
        void *p = std::realloc(m_data, n * sizeof(char16_t));
        if (!p)
            throw std::bad_alloc();
        m_data = static_cast<char16_t *>(p);
        m_cap = n;
    }

    char16_t *m_data = nullptr;
    size_t m_size = 0;
    size_t m_cap = 0;
};

struct Column {
    FieldDef def;
    std::vector<qint32> i32;      // Integer
    std::vector<qint64> i64;      // BigInt; DateTime as milliseconds from the start of day 0 of the Julian calendar
    std::vector<double> f64;      // Decimal (rounded to its scale), Double
    std::vector<quint8> u8;       // Boolean
    std::vector<quint32> offsets; // String: start of row i's text; offsets[rows] = end
    TextBuffer chars;             // String: all texts of the column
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

// Fast building from texts (the XML reader): values parsed straight into the columns, texts
// decoded from UTF-8 straight into the column's buffer. The common cases are inline here: the
// reader calls them for every value.
class RowAppender {
public:
    // expectedRows: about how many rows will come (0: unknown); the text buffers are sized from
    // the first rows so that they seldom grow. paddedTexts: every text handed over is followed
    // by at least 16 readable bytes (a padded document), so it may be read 16 bytes at a time.
    explicit RowAppender(Recordset &rs, int expectedRows = 0, bool paddedTexts = false);
    ~RowAppender();
    RowAppender(const RowAppender &) = delete;
    RowAppender &operator=(const RowAppender &) = delete;
    void beginRow(); // a row of Nulls
    // Sets a column of the row begun from its UTF-8 text; false when the text is not a value of
    // the column's type (the row then must be abandoned with the recordset). A column set twice
    // in a row keeps its first value.
    bool setText(int column, const char *utf8, size_t length);
    // The same for a text that ends at its first NUL.
    inline bool setText(int column, const char *utf8z);
    void endRow();
    // Drops the row begun (an element read ahead that turned out to be no row).
    void abandonRow();

private:
    bool setTextSlow(int column, const char *utf8z);
    bool setConverted(Column &c, const char *b, const char *e);
    void reserveTexts();

    Recordset &m_rs;
    Store &m_store;
    Column *m_cols;   // m_store.cols, which keeps its size while rows are appended
    int m_colCount;
    // Columns by their storage, so that a row is begun without looking at each column's type.
    std::vector<Column *> m_i32, m_i64, m_f64, m_u8, m_texts;
    // m_setIn[c] == m_row: column c has its value in the row begun (m_row counts begun rows).
    std::vector<quint64> m_setIn;
    quint64 m_row = 0;
    int m_expected = 0;
    int m_firstRow = 0;
    bool m_padded = false;
};

// Decodes well-formed UTF-8 into d (room for `length` units); -1 at anything else, which is
// left to Qt's decoder to replace as it does.
inline qsizetype decodeUtf8(const unsigned char *s, size_t length, char16_t *d)
{
    const unsigned char *const end = s + length;
    char16_t *const start = d;
    while (s < end) {
        // ASCII eight bytes at a time; where one is not ASCII, up to it (the units after it are
        // written again).
        while (end - s >= 8) {
            quint64 w;
            std::memcpy(&w, s, 8);
            for (int k = 0; k < 8; ++k)
                d[k] = char16_t(s[k]);
            if (const quint64 high = w & 0x8080808080808080ull) {
                const int ascii = qCountTrailingZeroBits(qFromLittleEndian(high)) / 8;
                d += ascii;
                s += ascii;
                break;
            }
            d += 8;
            s += 8;
        }
        if (s == end)
            break;
        if (*s < 0x80) {
            *d++ = char16_t(*s++);
            continue;
        }
        // A run of multi-byte characters.
        do {
            // Chinese text: three-byte characters one after another, each checked in one compare
            // of its bytes against the form 1110xxxx 10xxxxxx 10xxxxxx (a fourth byte is read).
            while (end - s >= 4) {
                quint32 w;
                std::memcpy(&w, s, 4);
                w = qFromLittleEndian(w);
                if ((w & 0xC0C0F0u) != 0x8080E0u)
                    break;
                const unsigned u = ((w & 0x0F) << 12) | ((w & 0x3F00) >> 2) | ((w >> 16) & 0x3F);
                if (u < 0x800 || (u - 0xD800) < 0x800) // overlong, surrogate
                    return -1;
                *d++ = char16_t(u);
                s += 3;
            }
            if (s == end || *s < 0x80)
                break;
            const unsigned b = s[0];
            if (b >= 0xE0 && b < 0xF0) { // the last of a text, or not well formed
                if (end - s < 3 || ((s[1] & 0xC0) ^ 0x80) | ((s[2] & 0xC0) ^ 0x80))
                    return -1;
                const unsigned u = ((b & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
                if (u < 0x800 || (u - 0xD800) < 0x800) // overlong, surrogate
                    return -1;
                *d++ = char16_t(u);
                s += 3;
            } else if (b >= 0xC2 && b < 0xE0) {
                if (end - s < 2 || (s[1] & 0xC0) != 0x80)
                    return -1;
                *d++ = char16_t(((b & 0x1F) << 6) | (s[1] & 0x3F));
                s += 2;
            } else if (b >= 0xF0 && b < 0xF5) {
                if (end - s < 4 || ((s[1] & 0xC0) ^ 0x80) | ((s[2] & 0xC0) ^ 0x80) | ((s[3] & 0xC0) ^ 0x80))
                    return -1;
                const char32_t u = ((b & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
                if (u < 0x10000 || u > 0x10FFFF)
                    return -1;
                *d++ = char16_t(0xD800 + ((u - 0x10000) >> 10));
                *d++ = char16_t(0xDC00 + ((u - 0x10000) & 0x3FF));
                s += 4;
            } else {
                return -1;
            }
        } while (s < end && *s >= 0x80);
    }
    return d - start;
}

// Appends text decoded as QString::fromUtf8 does (invalid sequences replaced).
void appendUtf8Replacing(TextBuffer &out, const char *utf8, size_t length);

// Appends UTF-8 text to UTF-16 storage, invalid sequences replaced as QString::fromUtf8 does.
// padded: 16 bytes from utf8 may be read whatever the length.
inline void appendUtf8(TextBuffer &out, const char *utf8, size_t length, bool padded = false)
{
    const auto *s = reinterpret_cast<const unsigned char *>(utf8);
#if defined(__SSE2__) || defined(_M_X64)
    // Short ASCII texts (codes, numbers, names of people) widened in one step.
    if (padded && length <= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        if ((unsigned(_mm_movemask_epi8(v)) & ((1u << length) - 1)) == 0) {
            char16_t *d = out.room(16);
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 8), _mm_unpackhi_epi8(v, zero));
            out.commit(length);
            return;
        }
    }
#else
    Q_UNUSED(padded);
#endif
    // QString::fromUtf8 drops a leading byte-order mark: such texts are left to it.
    if (!(length >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF)) {
        // A UTF-8 byte never gives more than one UTF-16 unit: room for `length`, decoded in place.
        const qsizetype n = decodeUtf8(s, length, out.room(length));
        if (n >= 0) {
            out.commit(size_t(n));
            return;
        }
    }
    appendUtf8Replacing(out, utf8, length);
}

// The same for a text that ends at its first NUL. padded: 16 bytes may be read from any byte
// of the text or of the 16 after its end; the text is then measured sixteen bytes at a time
// (ASCII seen on the way) instead of by a call.
Q_ALWAYS_INLINE void appendUtf8z(TextBuffer &out, const char *utf8z, bool padded)
{
#if defined(__SSE2__) || defined(_M_X64)
    if (padded) {
        const __m128i zero = _mm_setzero_si128();
        size_t len = 0;
        unsigned high = 0;
        for (;;) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(utf8z + len));
            const unsigned z = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
            const unsigned h = unsigned(_mm_movemask_epi8(v));
            if (z) {
                const unsigned at = qCountTrailingZeroBits(z);
                high |= h & ((1u << at) - 1);
                len += at;
                if (len < 16 && !high) { // short ASCII: the one load widened
                    char16_t *d = out.room(16);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_unpacklo_epi8(v, zero));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 8), _mm_unpackhi_epi8(v, zero));
                    out.commit(len);
                    return;
                }
                break;
            }
            high |= h;
            len += 16;
        }
        appendUtf8(out, utf8z, len, true);
        return;
    }
#endif
    appendUtf8(out, utf8z, std::strlen(utf8z), padded);
}

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The integer form the wire writes: an optional minus and at most 18 digits, blanks around.
// Anything else (and out of range) is left to the general conversion.
template<typename T>
inline bool wireInteger(const char *p, T *out)
{
    while (isBlank(*p))
        ++p;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    const char *digits = p;
    quint64 v = 0;
    while (unsigned(*p - '0') <= 9u) {
        v = v * 10 + unsigned(*p - '0');
        ++p;
    }
    if (p == digits || p - digits > 18)
        return false;
    while (isBlank(*p))
        ++p;
    if (*p)
        return false;
    const qint64 value = negative ? -qint64(v) : qint64(v);
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
        return false;
    *out = T(value);
    return true;
}

Q_ALWAYS_INLINE bool RowAppender::setText(int column, const char *utf8z)
{
    if (column >= 0 && column < m_colCount && m_setIn[size_t(column)] != m_row) {
        Column &c = m_cols[column];
        const int row = m_store.rows;
        const quint64 notNull = ~(quint64(1) << (row & 63));
        switch (c.def.type) {
        case FieldType::String:
            m_setIn[size_t(column)] = m_row;
            c.nulls[size_t(row) >> 6] &= notNull;
            appendUtf8z(c.chars, utf8z, m_padded);
            c.offsets.back() = quint32(c.chars.size());
            return true;
        case FieldType::Integer:
            if (wireInteger(utf8z, &c.i32.back())) {
                m_setIn[size_t(column)] = m_row;
                c.nulls[size_t(row) >> 6] &= notNull;
                return true;
            }
            break;
        case FieldType::BigInt:
            if (wireInteger(utf8z, &c.i64.back())) {
                m_setIn[size_t(column)] = m_row;
                c.nulls[size_t(row) >> 6] &= notNull;
                return true;
            }
            break;
        default: break;
        }
    }
    return setTextSlow(column, utf8z);
}

} // namespace qzdata
