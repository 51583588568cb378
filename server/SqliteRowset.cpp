// SPDX-License-Identifier: MIT
#include "SqliteRowset.h"

#include "RowsetXml.h"
#include "WallTime.h"

#include <QDateTime>
#include <charconv>
#include <cstring>
#include <sqlite3.h>

namespace qz {

namespace {

// A stored time ("yyyy-MM-ddTHH:mm:ss.zzz", the database clock's wall time) as a date and time
// without a zone: the rowset keeps only the wall time, and a local time would be looked up in
// the zone files for every value (most of a list's time with two such columns).
QVariant wallTime(const QString &text)
{
    const auto digits = [&](int from, int n, bool *ok) {
        int v = 0;
        for (int i = from; i < from + n; ++i) {
            const QChar ch = text.at(i);
            if (!ch.isDigit())
                *ok = false;
            v = v * 10 + ch.digitValue();
        }
        return v;
    };
    if (text.size() >= 19) {
        bool ok = text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-') && text.at(13) == QLatin1Char(':');
        const QDate date(digits(0, 4, &ok), digits(5, 2, &ok), digits(8, 2, &ok));
        const int ms = text.size() >= 23 && text.at(19) == QLatin1Char('.') ? digits(20, 3, &ok) : 0;
        const QTime time(digits(11, 2, &ok), digits(14, 2, &ok), digits(17, 2, &ok), ms);
        if (ok && date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    return text; // left to the rowset's own reading
}

// The output, UTF-8 bytes or UTF-16 units, written through a cursor into room made beforehand
// (no check per character).
template<typename Str, typename Ch>
class Sink {
public:
    explicit Sink(Str &s) : m_s(s), m_used(s.size()) {}

    // Room for n more units at the cursor.
    void reserve(qsizetype n)
    {
        if (m_end - m_p >= n)
            return;
        const qsizetype used = m_base ? m_p - m_base : m_used;
        const qsizetype cap = std::max<qsizetype>(std::max<qsizetype>(used * 2, used + n), 1 << 16);
        m_s.resize(cap); // the new part is left uninitialised
        m_base = reinterpret_cast<Ch *>(m_s.data());
        m_p = m_base + used;
        m_end = m_base + cap;
    }
    Ch *&cursor() { return m_p; }
    Ch *base() const { return m_base; }
    // Back to where the cursor was (cursor() - base(), or -1 before anything was written).
    void rewind(qsizetype at) { m_p = at < 0 ? m_base : m_base + at; }
    void finish() { m_s.resize(m_base ? m_p - m_base : m_used); }

    void ascii(const char *s, qsizetype n)
    {
        reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            *m_p++ = Ch(static_cast<unsigned char>(s[i]));
    }
    template<size_t N>
    void ascii(const char (&s)[N])
    {
        ascii(s, qsizetype(N - 1));
    }
    void text(const QString &s)
    {
        if constexpr (sizeof(Ch) == 1) {
            const QByteArray b = s.toUtf8();
            reserve(b.size());
            std::memcpy(m_p, b.constData(), size_t(b.size()));
            m_p += b.size();
        } else {
            reserve(s.size());
            std::memcpy(m_p, s.constData(), size_t(s.size()) * 2);
            m_p += s.size();
        }
    }
    void number(qint64 v)
    {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        ascii(buf, r.ptr - buf);
    }

private:
    Str &m_s;
    qsizetype m_used;
    Ch *m_base = nullptr;
    Ch *m_p = nullptr;
    Ch *m_end = nullptr;
};

// What the writer does with each byte of a text: copy it, write it as a reference (the XML's
// special characters, and white space that attribute-value normalisation would change), leave
// it out (control characters XML 1.0 cannot hold), or decode a multi-byte sequence.
enum ByteClass : unsigned char { Plain, Reference, Dropped, MultiByte };

constexpr auto kByteClass = [] {
    struct Table {
        ByteClass c[256];
    } t{};
    for (int i = 0; i < 256; ++i)
        t.c[i] = i >= 0x80 ? MultiByte : i < 0x20 ? Dropped : Plain;
    for (unsigned char c : {'&', '<', '>', '"', '\t', '\n', '\r'})
        t.c[c] = Reference;
    return t;
}();

template<typename Ch>
void putReference(Ch *&p, unsigned char c)
{
    const char *r = nullptr;
    switch (c) {
    case '&': r = "&amp;"; break;
    case '<': r = "&lt;"; break;
    case '>': r = "&gt;"; break;
    case '"': r = "&quot;"; break;
    case '\t': r = "&#9;"; break;
    case '\n': r = "&#10;"; break;
    default: r = "&#13;"; break;
    }
    while (*r)
        *p++ = Ch(*r++);
}

// One well-formed UTF-8 sequence at t (shortest form, no surrogate, at most U+10FFFF), except
// U+FFFE and U+FFFF; its length, 0 for anything else.
int sequence(const unsigned char *t, const unsigned char *end, char32_t *u)
{
    const unsigned char c = t[0];
    const auto cont = [&](int i) { return t + i < end && (t[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) {
        if (!cont(1))
            return 0;
        *u = char32_t(c & 0x1F) << 6 | (t[1] & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        *u = char32_t(c & 0x0F) << 12 | char32_t(t[1] & 0x3F) << 6 | (t[2] & 0x3F);
        if (*u < 0x800 || (*u >= 0xD800 && *u <= 0xDFFF) || *u >= 0xFFFE)
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        *u = char32_t(c & 0x07) << 18 | char32_t(t[1] & 0x3F) << 12 | char32_t(t[2] & 0x3F) << 6 | (t[3] & 0x3F);
        if (*u < 0x10000 || *u > 0x10FFFF)
            return 0;
        return 4;
    }
    return 0;
}

// Writes a UTF-8 text escaped as an attribute value; p has room for 6 units per byte. False,
// with p anywhere, for a text that is not clean UTF-8: its value is then taken as SQLite's own
// conversion gives it.
template<typename Ch>
bool putEscaped(Ch *&p, const unsigned char *t, int n)
{
    const unsigned char *const end = t + n;
    while (t < end) {
        const unsigned char c = *t;
        switch (kByteClass.c[c]) {
        case Plain:
            *p++ = Ch(c);
            ++t;
            break;
        case Reference:
            putReference(p, c);
            ++t;
            break;
        case Dropped:
            ++t;
            break;
        case MultiByte: {
            char32_t u = 0;
            const int len = sequence(t, end, &u);
            if (!len)
                return false;
            if constexpr (sizeof(Ch) == 1) {
                for (int i = 0; i < len; ++i)
                    *p++ = Ch(t[i]);
            } else if (u >= 0x10000) {
                *p++ = Ch(0xD800 + ((u - 0x10000) >> 10));
                *p++ = Ch(0xDC00 + ((u - 0x10000) & 0x3FF));
            } else {
                *p++ = Ch(u);
            }
            t += len;
            break;
        }
        }
    }
    return true;
}

// The stored time at t as its parts, when it has exactly the database clock's form with ASCII
// digits and is a valid date and time from the year 1000 on, on a day the local zone keeps one
// offset through: the rowset writer writes times as local times, which moves one in a gap of
// the local zone (a switch to summer time).
bool readStoredTime(const unsigned char *t, int n, WallTime *w)
{
    if (n != 19 && n != 23)
        return false;
    return ReadWallTime(reinterpret_cast<const char *>(t), w) == n && w->y >= 1000
        && SteadyLocalDay(QDate(w->y, w->mo, w->d).toJulianDay());
}

// The value Qt's SQLite driver reads from a cell that is not Null.
QVariant driverValue(sqlite3_stmt *st, int c, int type)
{
    switch (type) {
    case SQLITE_INTEGER: return QVariant(qlonglong(sqlite3_column_int64(st, c)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(st, c));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c)));
    default: {
        const void *t = sqlite3_column_text16(st, c);
        return QVariant(QString(static_cast<const QChar *>(t), sqlite3_column_bytes16(st, c) / 2));
    }
    }
}

// A cell the writer does not write itself (a value not of its column's storage, a text that is
// not clean UTF-8, a time in another form): the rowset writer's own text for it, as a document
// of one column and one row gives it; false when it writes no attribute.
bool writerText(const FieldDef &field, const QVariant &value, QString *text)
{
    FieldDef f = field;
    f.name = QStringLiteral("v");
    const QVector<FieldDef> one{f};
    const QString doc = WriteRowsetXml(one, typedRows(one, {{value}}));
    static const QString open = QStringLiteral("<z:row v=\"");
    const qsizetype at = doc.lastIndexOf(open);
    if (at < 0)
        return false;
    const qsizetype from = at + open.size();
    const qsizetype to = doc.indexOf(QLatin1String("\"/>"), from);
    *text = doc.mid(from, to - from);
    return true;
}

} // namespace

QVariant sqliteDriverValue(sqlite3_stmt *statement, int c)
{
    const int type = sqlite3_column_type(statement, c);
    return type == SQLITE_NULL ? QVariant() : driverValue(statement, c, type);
}

QVector<QVector<QVariant>> typedRows(const QVector<FieldDef> &fields, QVector<QVector<QVariant>> rows)
{
    for (QVector<QVariant> &r : rows) {
        for (int i = 0; i < r.size() && i < fields.size(); ++i) {
            if (!r[i].isValid())
                continue;
            switch (fields[i].type) {
            case FieldType::Integer: r[i] = r[i].toInt(); break;
            case FieldType::BigInt: r[i] = r[i].toLongLong(); break;
            case FieldType::String: r[i] = r[i].toString(); break;
            case FieldType::DateTime:
                if (r[i].typeId() == QMetaType::QString)
                    r[i] = wallTime(r[i].toString());
                break;
            default: break;
            }
        }
    }
    return rows;
}

SqliteRowsetWriter::SqliteRowsetWriter(const QVector<FieldDef> &fields) : m_fields(fields)
{
    // The schema and the end exactly as the rowset writer writes them, and the attribute names
    // it gives the columns.
    const QString empty = WriteRowsetXml(fields, {});
    static const QString rows = QStringLiteral("<rs:data>\n");
    const qsizetype split = empty.indexOf(rows) + rows.size();
    m_head = empty.left(split);
    m_tail = empty.mid(split);
    static const QString type = QStringLiteral("<s:AttributeType name=\"");
    qsizetype at = 0;
    for (int i = 0; i < fields.size(); ++i) {
        at = m_head.indexOf(type, at) + type.size();
        const qsizetype end = m_head.indexOf(u'"', at);
        m_attributes << QLatin1Char(' ') + m_head.mid(at, end - at) + QStringLiteral("=\"");
    }
}

namespace {

// A value in the rowset writer's own text (see writerText).
template<typename Out, typename Name>
void putValue(Out &out, const FieldDef &f, const Name &name, const QVariant &v, QString &scratch)
{
    if (!writerText(f, v, &scratch))
        return;
    out.name(name);
    out.text(scratch);
    out.ascii("\"");
}

template<typename Out, typename Name>
void putInteger(Out &out, const FieldDef &f, const Name &name, qint64 v, QString &scratch)
{
    switch (f.type) {
    case FieldType::Integer:
    case FieldType::BigInt:
    case FieldType::String:
        out.name(name);
        out.number(f.type == FieldType::Integer ? qint64(qint32(v)) : v);
        out.ascii("\"");
        return;
    default: putValue(out, f, name, QVariant(qlonglong(v)), scratch);
    }
}

// A text of a String field; false, with nothing written, when it is not clean UTF-8.
template<typename Out, typename Name>
bool putText(Out &out, const Name &name, const unsigned char *t, int n)
{
    out.reserve(qsizetype(name.size()) + 6 * qsizetype(n) + 1);
    auto *&p = out.cursor();
    auto *const mark = p;
    out.name(name);
    if (!putEscaped(p, t, n)) {
        p = mark;
        return false;
    }
    *p++ = '"';
    return true;
}

// Column c of the statement's row as field f.
template<typename Out, typename Name>
void putColumn(Out &out, sqlite3_stmt *st, int c, const FieldDef &f, const Name &name, QString &scratch)
{
    const int type = sqlite3_column_type(st, c);
    if (type == SQLITE_NULL)
        return;
    switch (f.type) {
    case FieldType::Integer:
    case FieldType::BigInt:
        if (type == SQLITE_INTEGER) {
            putInteger(out, f, name, sqlite3_column_int64(st, c), scratch);
            return;
        }
        break;
    case FieldType::String:
        if (type == SQLITE_TEXT) {
            if (putText(out, name, sqlite3_column_text(st, c), sqlite3_column_bytes(st, c)))
                return;
        } else if (type == SQLITE_INTEGER) {
            putInteger(out, f, name, sqlite3_column_int64(st, c), scratch);
            return;
        }
        break;
    case FieldType::DateTime:
        if (type == SQLITE_TEXT) {
            WallTime w;
            if (readStoredTime(sqlite3_column_text(st, c), sqlite3_column_bytes(st, c), &w)) {
                char buf[23];
                const auto put = [&buf](int at, int v, int width) {
                    for (int i = at + width - 1; i >= at; --i, v /= 10)
                        buf[i] = char('0' + v % 10);
                };
                put(0, w.y, 4);
                buf[4] = '-';
                put(5, w.mo, 2);
                buf[7] = '-';
                put(8, w.d, 2);
                buf[10] = 'T';
                put(11, w.h, 2);
                buf[13] = ':';
                put(14, w.mi, 2);
                buf[16] = ':';
                put(17, w.s, 2);
                buf[19] = '.';
                put(20, w.ms, 3);
                out.name(name);
                out.ascii(buf, w.ms ? 23 : 19);
                out.ascii("\"");
                return;
            }
        }
        break;
    default: break;
    }
    putValue(out, f, name, driverValue(st, c, type), scratch);
}

// The cells a composer puts, written into out.
template<typename Out, typename Name>
class ComposedCells final : public SqliteRowsetWriter::Cells {
public:
    ComposedCells(Out &out, sqlite3_stmt *st, const QVector<FieldDef> &fields, const std::vector<Name> &names)
        : m_out(out), m_st(st), m_fields(fields), m_names(names)
    {
    }

    void beginRow() override
    {
        m_field = 0;
        m_mark = m_out.cursor() ? m_out.cursor() - m_out.base() : -1;
        m_out.ascii("<z:row");
    }
    void null() override { ++m_field; }
    void column(int c) override
    {
        if (field())
            putColumn(m_out, m_st, c, m_fields.at(m_field), m_names[size_t(m_field)], m_scratch);
        ++m_field;
    }
    void integer(qint64 v) override
    {
        if (field())
            putInteger(m_out, m_fields.at(m_field), m_names[size_t(m_field)], v, m_scratch);
        ++m_field;
    }
    void text(const char *utf8, qsizetype n) override
    {
        if (field()) {
            const FieldDef &f = m_fields.at(m_field);
            const auto *t = reinterpret_cast<const unsigned char *>(utf8);
            if (f.type != FieldType::String || !putText(m_out, m_names[size_t(m_field)], t, int(n)))
                putValue(m_out, f, m_names[size_t(m_field)], QVariant(QString::fromUtf8(utf8, n)), m_scratch);
        }
        ++m_field;
    }
    void value(const QVariant &v) override
    {
        if (field() && v.isValid())
            putValue(m_out, m_fields.at(m_field), m_names[size_t(m_field)], v, m_scratch);
        ++m_field;
    }
    void endRow() override { m_out.ascii("/>\n"); }
    void dropRow() override { m_out.rewind(m_mark); }

private:
    bool field() const { return m_field < m_fields.size(); }

    Out &m_out;
    sqlite3_stmt *m_st;
    const QVector<FieldDef> &m_fields;
    const std::vector<Name> &m_names;
    int m_field = 0;
    qsizetype m_mark = -1;
    QString m_scratch;
};

} // namespace

template<typename Out>
int SqliteRowsetWriter::writeRows(sqlite3_stmt *st, Out &out) const
{
    out.text(m_head);
    const int columns = std::min(sqlite3_column_count(st), int(m_fields.size()));
    std::vector<decltype(Out::attributeForm(QString()))> names;
    for (int c = 0; c < columns; ++c)
        names.push_back(Out::attributeForm(m_attributes.at(c)));
    QString text;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        out.ascii("<z:row");
        for (int c = 0; c < columns; ++c)
            putColumn(out, st, c, m_fields.at(c), names[size_t(c)], text);
        out.ascii("/>\n");
    }
    if (rc == SQLITE_DONE)
        out.text(m_tail);
    out.finish();
    return rc;
}

template<typename Out>
int SqliteRowsetWriter::composeRows(sqlite3_stmt *st, Out &out, const Composer &compose) const
{
    using Name = decltype(Out::attributeForm(QString()));
    out.text(m_head);
    std::vector<Name> names;
    for (const QString &a : m_attributes)
        names.push_back(Out::attributeForm(a));
    ComposedCells<Out, Name> cells(out, st, m_fields, names);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        compose(st, cells);
    if (rc == SQLITE_DONE) {
        compose(nullptr, cells);
        out.text(m_tail);
    }
    out.finish();
    return rc;
}

namespace {

struct Utf8Out : Sink<QByteArray, char> {
    using Sink::Sink;
    static QByteArray attributeForm(const QString &s) { return s.toUtf8(); }
    void name(const QByteArray &n)
    {
        reserve(n.size());
        std::memcpy(cursor(), n.constData(), size_t(n.size()));
        cursor() += n.size();
    }
};

struct Utf16Out : Sink<QString, char16_t> {
    using Sink::Sink;
    static QString attributeForm(const QString &s) { return s; }
    void name(const QString &n)
    {
        reserve(n.size());
        std::memcpy(cursor(), n.constData(), size_t(n.size()) * 2);
        cursor() += n.size();
    }
};

} // namespace

int SqliteRowsetWriter::write(sqlite3_stmt *statement, QString *out) const
{
    Utf16Out sink(*out);
    return writeRows(statement, sink);
}

int SqliteRowsetWriter::write(sqlite3_stmt *statement, QByteArray *out) const
{
    Utf8Out sink(*out);
    return writeRows(statement, sink);
}

int SqliteRowsetWriter::write(sqlite3_stmt *statement, QString *out, const Composer &compose) const
{
    Utf16Out sink(*out);
    return composeRows(statement, sink, compose);
}

int SqliteRowsetWriter::write(sqlite3_stmt *statement, QByteArray *out, const Composer &compose) const
{
    Utf8Out sink(*out);
    return composeRows(statement, sink, compose);
}

} // namespace qz
