// SPDX-License-Identifier: MIT
#include "RowsetXml.h"

#include "RecordsetStore_p.h"
#include "Variants.h"

#include <QLocale>
#include <QStringDecoder>
#include <pugixml.hpp>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

using namespace qzdata;

namespace {

const char kNsSchema[] = "uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882";
const char kNsDataTypes[] = "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882";
const char kNsRowset[] = "urn:schemas-microsoft-com:rowset";
const char kNsRow[] = "#RowsetSchema";

// ---------------------------------------------------------------------------------------------
// Writer

void appendEscaped(QString &out, QStringView text)
{
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        // Written as references so that attribute-value normalisation keeps them.
        case u'\t': out += QLatin1String("&#9;"); break;
        case u'\n': out += QLatin1String("&#10;"); break;
        case u'\r': out += QLatin1String("&#13;"); break;
        default:
            if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
                break; // not representable in XML 1.0
            out += ch;
        }
    }
}

bool isNameStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.';
}

bool isXmlName(const QString &name)
{
    if (name.isEmpty() || !isNameStart(name.at(0)))
        return false;
    for (QChar c : name)
        if (!isNameChar(c))
            return false;
    return true;
}

// Attribute names of the columns: the column name when it is a valid XML name not already used
// (names match without regard to case), else "c<n>" with the real name in rs:name.
QStringList attributeNames(const QVector<FieldDef> &fields)
{
    QStringList names;
    QSet<QString> used;
    for (int i = 0; i < fields.size(); ++i)
        if (isXmlName(fields.at(i).name))
            used.insert(fields.at(i).name.toLower());
    QSet<QString> taken;
    for (int i = 0; i < fields.size(); ++i) {
        const QString &n = fields.at(i).name;
        QString a;
        if (isXmlName(n) && !taken.contains(n.toLower())) {
            a = n;
        } else {
            a = QStringLiteral("c%1").arg(i);
            while (taken.contains(a.toLower()) || (used.contains(a.toLower()) && a.toLower() != n.toLower()))
                a += u'_';
        }
        taken.insert(a.toLower());
        names << a;
    }
    return names;
}

void writeSchema(QString &out, const QVector<FieldDef> &fields, const QStringList &attrs)
{
    out += QLatin1String("<xml xmlns:s=\"") + QLatin1String(kNsSchema) + QLatin1String("\" xmlns:dt=\"")
           + QLatin1String(kNsDataTypes) + QLatin1String("\" xmlns:rs=\"") + QLatin1String(kNsRowset)
           + QLatin1String("\" xmlns:z=\"") + QLatin1String(kNsRow) + QLatin1String("\">\n");
    out += QLatin1String("<s:Schema id=\"RowsetSchema\">\n<s:ElementType name=\"row\" content=\"eltOnly\">\n");
    for (int i = 0; i < fields.size(); ++i) {
        const FieldDef &f = fields.at(i);
        out += QLatin1String("<s:AttributeType name=\"");
        appendEscaped(out, attrs.at(i));
        out += u'"';
        if (attrs.at(i) != f.name) {
            out += QLatin1String(" rs:name=\"");
            appendEscaped(out, f.name);
            out += u'"';
        }
        out += QLatin1String(" rs:number=\"") + QString::number(i + 1) + QLatin1String("\" rs:nullable=\"true\"");
        if (f.hidden)
            out += QLatin1String(" rs:hidden=\"true\"");
        out += QLatin1String(">\n<s:datatype");
        switch (f.type) {
        case FieldType::Integer:
            out += QLatin1String(" dt:type=\"int\" dt:maxLength=\"4\" rs:precision=\"10\" rs:fixedlength=\"true\"");
            break;
        case FieldType::BigInt:
            out += QLatin1String(" dt:type=\"i8\" dt:maxLength=\"8\" rs:precision=\"19\" rs:fixedlength=\"true\"");
            break;
        case FieldType::Decimal:
            out += QLatin1String(" dt:type=\"number\" rs:dbtype=\"numeric\" dt:maxLength=\"19\" rs:scale=\"")
                   + QString::number(f.scale) + QLatin1String("\" rs:precision=\"")
                   + QString::number(f.precision > 0 ? f.precision : 18) + QLatin1String("\" rs:fixedlength=\"true\"");
            break;
        case FieldType::Double:
            out += QLatin1String(" dt:type=\"float\" dt:maxLength=\"8\" rs:precision=\"15\" rs:fixedlength=\"true\"");
            break;
        case FieldType::String:
            if (f.maxLength > 0)
                out += QLatin1String(" dt:type=\"string\" dt:maxLength=\"") + QString::number(f.maxLength) + u'"';
            else
                out += QLatin1String(" dt:type=\"string\" dt:maxLength=\"2147483647\" rs:long=\"true\"");
            break;
        case FieldType::DateTime:
            out += QLatin1String(" dt:type=\"dateTime\" rs:dbtype=\"timestamp\" dt:maxLength=\"16\" rs:scale=\"3\""
                                 " rs:precision=\"23\" rs:fixedlength=\"true\"");
            break;
        case FieldType::Boolean:
            out += QLatin1String(" dt:type=\"boolean\" dt:maxLength=\"2\" rs:fixedlength=\"true\"");
            break;
        }
        out += QLatin1String("/>\n</s:AttributeType>\n");
    }
    out += QLatin1String("<s:extends type=\"rs:rowbase\"/>\n</s:ElementType>\n</s:Schema>\n<rs:data>\n");
}

// Text of a value on the wire; false for Null (no attribute).
bool wireText(const FieldDef &f, const QVariant &v, QString *text)
{
    Converted c;
    if (!convertToField(f, v, &c)) {
        // Not a value of the column's type: written as it is, so the reader names the fault.
        *text = VarToStr(v);
        return v.isValid();
    }
    if (c.isNull)
        return false;
    switch (f.type) {
    case FieldType::Integer:
    case FieldType::BigInt: *text = QString::number(c.i); break;
    case FieldType::Decimal:
        *text = f.scale > 0 && f.scale <= 15 ? QString::number(c.f, 'f', f.scale) : VarToStr(QVariant(c.f));
        break;
    case FieldType::Double: *text = QString::number(c.f, 'g', QLocale::FloatingPointShortest); break;
    case FieldType::String: *text = c.s; break;
    case FieldType::DateTime: {
        const QDateTime dt = dateTimeFromKey(c.i);
        *text = dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz") : QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        break;
    }
    case FieldType::Boolean: *text = c.i ? QStringLiteral("True") : QStringLiteral("False"); break;
    }
    return true;
}

template<typename CellFn>
QString writeXml(const QVector<FieldDef> &fields, int rowCount, CellFn cell)
{
    const QStringList attrs = attributeNames(fields);
    QString out;
    out.reserve(1024 + rowCount * (16 + fields.size() * 16));
    writeSchema(out, fields, attrs);
    QString text;
    for (int r = 0; r < rowCount; ++r) {
        out += QLatin1String("<z:row");
        for (int i = 0; i < fields.size(); ++i) {
            if (!wireText(fields.at(i), cell(r, i), &text))
                continue;
            out += u' ';
            out += attrs.at(i);
            out += QLatin1String("=\"");
            appendEscaped(out, text);
            out += u'"';
        }
        out += QLatin1String("/>\n");
    }
    out += QLatin1String("</rs:data>\n</xml>\n");
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reader

// Namespace of a qualified name, found in the declarations of the node and its ancestors.
const char *namespaceOf(pugi::xml_node node, const char *qname, const char **local)
{
    const char *colon = std::strchr(qname, ':');
    std::string decl = "xmlns";
    if (colon) {
        decl += ':';
        decl.append(qname, size_t(colon - qname));
        *local = colon + 1;
    } else {
        *local = qname;
    }
    for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
        const pugi::xml_attribute a = n.attribute(decl.c_str());
        if (a)
            return a.value();
    }
    return colon ? nullptr : "";
}

bool isElement(pugi::xml_node n, const char *ns, const char *local)
{
    if (n.type() != pugi::node_element)
        return false;
    const char *l = nullptr;
    const char *u = namespaceOf(n, n.name(), &l);
    return u && std::strcmp(u, ns) == 0 && std::strcmp(l, local) == 0;
}

pugi::xml_node childElement(pugi::xml_node parent, const char *ns, const char *local)
{
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (isElement(c, ns, local))
            return c;
    return {};
}

// Attribute in a namespace (ns null: an unqualified attribute).
pugi::xml_attribute nsAttribute(pugi::xml_node n, const char *ns, const char *local)
{
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const char *name = a.name();
        const char *colon = std::strchr(name, ':');
        if (!ns) {
            if (!colon && std::strcmp(name, local) == 0)
                return a;
            continue;
        }
        if (!colon || std::strncmp(name, "xmlns", 5) == 0)
            continue;
        const char *l = nullptr;
        const char *u = namespaceOf(n, name, &l);
        if (u && std::strcmp(u, ns) == 0 && std::strcmp(l, local) == 0)
            return a;
    }
    return {};
}

QString utf8(const char *s)
{
    return QString::fromUtf8(s);
}

bool isTrue(const char *s)
{
    const QString v = utf8(s).trimmed();
    return v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || v == QLatin1String("1")
           || v == QLatin1String("-1");
}

bool fieldTypeOf(const QString &dtType, const QString &dbType, FieldDef *f)
{
    const QString t = dtType.trimmed().toLower();
    const QString db = dbType.trimmed().toLower();
    if (t == QLatin1String("int") || t == QLatin1String("i4") || t == QLatin1String("i2") || t == QLatin1String("i1")
        || t == QLatin1String("ui1") || t == QLatin1String("ui2"))
        f->type = FieldType::Integer;
    else if (t == QLatin1String("i8") || t == QLatin1String("ui4") || t == QLatin1String("ui8"))
        f->type = FieldType::BigInt;
    else if (t == QLatin1String("number") || t == QLatin1String("fixed.14.4")) {
        f->type = FieldType::Decimal;
        if (db == QLatin1String("currency") || t == QLatin1String("fixed.14.4")) {
            if (f->scale == 0)
                f->scale = 4;
            if (f->precision == 0)
                f->precision = 19;
        }
    } else if (t == QLatin1String("float") || t == QLatin1String("r8") || t == QLatin1String("r4"))
        f->type = FieldType::Double;
    else if (t.isEmpty() || t == QLatin1String("string") || t == QLatin1String("char") || t == QLatin1String("uuid")
             || t == QLatin1String("bin.hex") || t == QLatin1String("bin.base64"))
        f->type = FieldType::String;
    else if (t == QLatin1String("datetime") || t == QLatin1String("date") || t == QLatin1String("datetime.tz")
             || t == QLatin1String("time") || t == QLatin1String("datetime.iso8601"))
        f->type = FieldType::DateTime;
    else if (t == QLatin1String("boolean"))
        f->type = FieldType::Boolean;
    else
        return false;
    return true;
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

struct Column {
    FieldDef def;
    int number = 0;
    std::string attr; // attribute name in the rows (UTF-8)
    // The name's first sixteen bytes (with its end, when it is shorter) and the mask that covers
    // them: compared against the first sixteen bytes of an attribute's name in one go.
    alignas(16) unsigned char head[16] = {}, headMask[16] = {};

    void prepareHead()
    {
        const size_t n = std::min<size_t>(16, attr.size() + 1);
        std::memcpy(head, attr.c_str(), n);
        std::memset(headMask, 0xFF, n);
    }
    // Whether an attribute's name is this column's; `name` has at least sixteen readable bytes
    // from its start (it lies in the padded document).
    bool named(const char *name) const
    {
#if defined(__SSE2__) || defined(_M_X64)
        const __m128i w = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(name)),
                                        _mm_load_si128(reinterpret_cast<const __m128i *>(headMask)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_load_si128(reinterpret_cast<const __m128i *>(head)))) != 0xFFFF)
            return false;
#else
        for (int i = 0; i < 16; ++i)
            if ((static_cast<unsigned char>(name[i]) & headMask[i]) != head[i])
                return false;
#endif
        return attr.size() < 16 || std::strcmp(name + 16, attr.c_str() + 16) == 0;
    }
};

// Bytes of zeros after the document: the reader reads a few bytes past a name or a value at once.
const qsizetype kPadding = 32;

// strcmp(a, b) == 0 for the short names of columns, without a call.
inline bool sameName(const char *a, const char *b)
{
    while (*a == *b) {
        if (!*a)
            return true;
        ++a;
        ++b;
    }
    return false;
}

// The tags in the bytes ('<' stands only for markup in XML): about the rows, one each, counted
// in a stream over the bytes instead of a walk over the parsed rows, which lie far apart in memory.
// Copies too when `to` is not null (the pass that copies counts at no cost of its own).
size_t countTags(const char *data, size_t size, char *to = nullptr)
{
    size_t n = 0, i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // Sixteen byte counters, each counting down by one per '<' at its place, summed every 255
    // steps before they could wrap.
    const __m128i lt = _mm_set1_epi8('<'), zero = _mm_setzero_si128();
    while (i + 16 <= size) {
        __m128i acc = zero;
        for (int step = 0; step < 255 && i + 16 <= size; ++step, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
            if (to)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), v);
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, lt));
        }
        const __m128i sums = _mm_sad_epu8(acc, zero);
        n += size_t(_mm_cvtsi128_si32(sums)) + size_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i < size; ++i) {
        if (to)
            to[i] = data[i];
        n += data[i] == '<';
    }
    return n;
}

// Parses `data` in place; kPadding readable bytes follow its `size` bytes. tags: the '<' in
// it when known (a copy counted them), else -1.
RecordsetPtr readXml(char *data, size_t size, QString *error, qint64 knownTags = -1)
{
    setError(error, QString());
    if (size == 0) {
        setError(error, QStringLiteral("结果集XML为空"));
        return {};
    }
    const size_t tags = knownTags >= 0 ? size_t(knownTags) : countTags(data, size);
    pugi::xml_document doc;
    const pugi::xml_parse_result pr = doc.load_buffer_inplace(data, size, pugi::parse_default, pugi::encoding_utf8);
    if (!pr) {
        setError(error, QStringLiteral("结果集XML格式错误：%1（第%2个字节处）")
                            .arg(QString::fromLatin1(pr.description()))
                            .arg(qint64(pr.offset) + 1));
        return {};
    }
    const pugi::xml_node root = doc.document_element();
    pugi::xml_node schema = childElement(root, kNsSchema, "Schema");
    if (!schema && isElement(root, kNsSchema, "Schema"))
        schema = root;
    if (!schema) {
        setError(error, QStringLiteral("结果集XML缺少结构定义（Schema）"));
        return {};
    }
    pugi::xml_node elementType = childElement(schema, kNsSchema, "ElementType");
    QVector<pugi::xml_node> attrTypes;
    auto collect = [&](pugi::xml_node parent) {
        for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
            if (isElement(c, kNsSchema, "AttributeType"))
                attrTypes << c;
    };
    if (elementType)
        collect(elementType);
    if (attrTypes.isEmpty())
        collect(schema);

    std::vector<Column> cols;
    bool allNumbered = true;
    for (pugi::xml_node at : std::as_const(attrTypes)) {
        Column c;
        const pugi::xml_attribute nameAttr = nsAttribute(at, nullptr, "name");
        if (!nameAttr || !*nameAttr.value()) {
            setError(error, QStringLiteral("结果集XML的列定义缺少名称"));
            return {};
        }
        c.attr = nameAttr.value();
        const pugi::xml_attribute realName = nsAttribute(at, kNsRowset, "name");
        c.def.name = utf8(realName ? realName.value() : nameAttr.value());
        const pugi::xml_attribute number = nsAttribute(at, kNsRowset, "number");
        bool ok = false;
        c.number = number ? utf8(number.value()).trimmed().toInt(&ok) : 0;
        if (!ok)
            allNumbered = false;
        const pugi::xml_attribute hidden = nsAttribute(at, kNsRowset, "hidden");
        c.def.hidden = hidden && isTrue(hidden.value());

        // The data type sits on s:datatype, or on the AttributeType itself.
        pugi::xml_node dt = childElement(at, kNsSchema, "datatype");
        if (!dt)
            dt = at;
        pugi::xml_attribute type = nsAttribute(dt, kNsDataTypes, "type");
        if (!type)
            type = nsAttribute(at, kNsDataTypes, "type");
        const pugi::xml_attribute maxLength = nsAttribute(dt, kNsDataTypes, "maxLength");
        const pugi::xml_attribute scale = nsAttribute(dt, kNsRowset, "scale");
        const pugi::xml_attribute precision = nsAttribute(dt, kNsRowset, "precision");
        const pugi::xml_attribute dbtype = nsAttribute(dt, kNsRowset, "dbtype");
        c.def.maxLength = maxLength ? utf8(maxLength.value()).trimmed().toInt() : 0;
        c.def.scale = scale ? utf8(scale.value()).trimmed().toInt() : 0;
        c.def.precision = precision ? utf8(precision.value()).trimmed().toInt() : 0;
        if (!fieldTypeOf(type ? utf8(type.value()) : QString(), dbtype ? utf8(dbtype.value()) : QString(), &c.def)) {
            setError(error, QStringLiteral("结果集XML的列“%1”类型“%2”无法识别").arg(c.def.name, utf8(type.value())));
            return {};
        }
        if (c.def.type == FieldType::String && c.def.maxLength >= 2147483647)
            c.def.maxLength = 0;
        if (c.def.type != FieldType::Decimal && c.def.type != FieldType::DateTime)
            c.def.scale = 0;
        if (c.def.type == FieldType::DateTime)
            c.def.scale = 0;
        cols.push_back(std::move(c));
    }
    if (allNumbered)
        std::stable_sort(cols.begin(), cols.end(), [](const Column &a, const Column &b) { return a.number < b.number; });

    QVector<FieldDef> defs;
    // Views into cols[i].attr: cols stays as it is from here on.
    std::unordered_map<std::string_view, int> byAttr;
    std::vector<quint8> declLike; // the column's attribute name starts as a namespace declaration does
    for (size_t i = 0; i < cols.size(); ++i) {
        defs << cols[i].def;
        if (!byAttr.emplace(std::string_view(cols[i].attr), int(i)).second) {
            setError(error, QStringLiteral("结果集XML的列“%1”重复定义").arg(cols[i].def.name));
            return {};
        }
        declLike.push_back(cols[i].attr.compare(0, 5, "xmlns") == 0);
        cols[i].prepareHead();
    }
    RecordsetPtr rs = Recordset::create(defs);

    // Rows: z:row under rs:data, also inside rs:insert blocks.
    // The rs:insert blocks are found among the children of rs:data as these are read.
    QVector<pugi::xml_node> rowParents;
    // At most the tags after the schema's (a row written with an end tag counts twice).
    int expected = 0;
    if (const pugi::xml_node data = childElement(root, kNsRowset, "data")) {
        rowParents << data;
        expected = int(std::min<size_t>(tags, size_t(std::numeric_limits<int>::max())));
    }
    rs->reserve(expected);

    // Names and values are read past their end (see kPadding): one the parser did not leave in
    // the document (its empty text for none) is read from zeros of our own instead.
    static const char noText[kPadding] = {};
    const auto inDocument = [begin = quintptr(data), size](const char *text) {
        return quintptr(text) - begin < size ? text : noText;
    };
    RowAppender app(*rs, expected, true);
    int rowNo = 0;
    const size_t colCount = cols.size();
    for (qsizetype parent = 0; parent < rowParents.size(); ++parent) {
        const pugi::xml_node p = rowParents.at(parent);
        // Element name already found to be z:row in this scope. Siblings share the scope, so an
        // element of the same name is a row too unless it declares namespaces itself; that is
        // seen while its attributes are read, and the row is then checked and perhaps dropped.
        std::string knownRowName;
        for (pugi::xml_node n = p.first_child(); n; n = n.next_sibling()) {
            if (n.type() != pugi::node_element)
                continue;
            const bool known = !knownRowName.empty() && sameName(knownRowName.c_str(), n.name());
            if (!known) {
                bool declares = false;
                for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
                    if (std::strncmp(a.name(), "xmlns", 5) == 0)
                        declares = true;
                if (!isElement(n, kNsRow, "row")) {
                    if (parent == 0 && isElement(n, kNsRowset, "insert"))
                        rowParents << n;
                    continue;
                }
                if (!declares)
                    knownRowName = n.name();
            }
            app.beginRow();
            bool declares = false;
            int badColumn = -1;
            const char *badValue = nullptr;
            size_t next = 0; // attributes usually come in column order
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
                const char *name = inDocument(a.name());
                // Attributes come in column order, Null columns left out: the next few columns
                // are tried before the look-up.
                size_t col = next;
                const size_t ahead = std::min(colCount, next + 8);
                while (col < ahead && !cols[col].named(name))
                    ++col;
                if (col < ahead) {
                    declares = declares || declLike[col];
                } else {
                    if (std::strncmp(name, "xmlns", 5) == 0)
                        declares = true;
                    if (std::strchr(name, ':'))
                        continue; // namespace declarations and qualified extras
                    const auto it = byAttr.find(std::string_view(name));
                    if (it == byAttr.end())
                        continue; // a value of no declared column
                    col = size_t(it->second);
                }
                next = col + 1;
                if (badColumn < 0) {
                    const char *v = inDocument(a.value());
                    if (!app.setText(int(col), v)) {
                        badColumn = int(col);
                        badValue = v;
                    }
                }
            }
            if (known && declares && !isElement(n, kNsRow, "row")) {
                app.abandonRow();
                continue;
            }
            ++rowNo;
            if (badColumn >= 0) {
                const FieldDef &f = cols[size_t(badColumn)].def;
                setError(error, QStringLiteral("结果集XML第%1行列“%2”的值“%3”与列的类型不符")
                                    .arg(rowNo)
                                    .arg(f.name, utf8(badValue)));
                return {};
            }
            app.endRow();
        }
    }
    rs->squeeze();
    rs->moveFirst();
    return rs;
}

} // namespace

QString WriteRowsetXml(const Recordset &rs)
{
    QVector<FieldDef> fields;
    for (int i = 0; i < rs.fieldCount(); ++i)
        fields << rs.field(i);
    return writeXml(fields, rs.recordCount(), [&rs](int r, int c) { return rs.valueAt(r, c); });
}

QString WriteRowsetXml(const QVector<FieldDef> &fields, const QVector<QVector<QVariant>> &rows)
{
    return writeXml(fields, int(rows.size()), [&rows](int r, int c) {
        const QVector<QVariant> &row = rows.at(r);
        return c < row.size() ? row.at(c) : QVariant();
    });
}

// 8-bit texts that declare another encoding (the gateway's GB18030 form) are decoded first.
static QByteArray declaredToUtf8(const QByteArray &xml, bool *ok)
{
    *ok = true;
    if (!xml.startsWith("<?xml"))
        return xml;
    const qsizetype end = xml.indexOf("?>");
    if (end < 0)
        return xml;
    const QByteArray decl = xml.left(end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return xml;
    qsizetype q = at + 8;
    while (q < decl.size() && (decl.at(q) == ' ' || decl.at(q) == '='))
        ++q;
    if (q >= decl.size() || (decl.at(q) != '"' && decl.at(q) != '\''))
        return xml;
    const qsizetype close = decl.indexOf(decl.at(q), q + 1);
    if (close < 0)
        return xml;
    const QByteArray name = decl.mid(q + 1, close - q - 1).trimmed().toLower();
    if (name == "utf-8" || name == "utf8")
        return xml;
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid()) {
        *ok = false;
        return QByteArray("encoding ") + name;
    }
    const QString text = decoder(xml);
    if (decoder.hasError()) {
        *ok = false;
        return QByteArray("encoding ") + name;
    }
    // The declaration is left as it is: the parser is told the bytes are UTF-8.
    return text.toUtf8();
}

RecordsetPtr ReadRowsetXml(const QByteArray &xml, QString *error)
{
    try {
        bool ok = true;
        QByteArray utf8Xml = declaredToUtf8(xml, &ok);
        if (!ok) {
            setError(error, QStringLiteral("结果集XML的编码无法识别：%1").arg(QString::fromLatin1(utf8Xml)));
            return {};
        }
        if (utf8Xml.constData() == xml.constData()) {
            // The caller's bytes: parsed in a copy (the parser writes into what it parses),
            // its tags counted as it is made.
            QByteArray copy(xml.size() + kPadding, Qt::Uninitialized);
            const size_t tags = countTags(xml.constData(), size_t(xml.size()), copy.data());
            std::memset(copy.data() + xml.size(), 0, kPadding);
            return readXml(copy.data(), size_t(xml.size()), error, qint64(tags));
        }
        return ReadRowsetXmlUtf8(std::move(utf8Xml), error);
    } catch (const std::exception &e) {
        setError(error, QStringLiteral("结果集XML无法读取：%1").arg(QString::fromLocal8Bit(e.what())));
        return {};
    }
}

// At least the bytes of the UTF-8 of n UTF-16 units: exact but for a surrogate pair, counted six
// for its four.
static qsizetype utf8Bound(const char16_t *src, qsizetype n)
{
    qsizetype total = n, i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // Each unit from U+0080 adds a byte, each from U+0800 another; signed compares after a bias.
    const __m128i bias = _mm_set1_epi16(short(0x8000));
    const __m128i from80 = _mm_set1_epi16(short(0x007F - 0x8000)), from800 = _mm_set1_epi16(short(0x07FF - 0x8000));
    while (i + 8 <= n) {
        __m128i acc = _mm_setzero_si128(); // 16-bit lanes: emptied before they can overflow
        for (int step = 0; step < 16000 && i + 8 <= n; ++step, i += 8) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)), bias);
            acc = _mm_sub_epi16(acc, _mm_cmpgt_epi16(v, from80));
            acc = _mm_sub_epi16(acc, _mm_cmpgt_epi16(v, from800));
        }
        alignas(16) quint16 lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), acc);
        for (const quint16 l : lanes)
            total += l;
    }
#endif
    for (; i < n; ++i)
        total += (src[i] >= 0x80) + (src[i] >= 0x800);
    return total;
}

// The UTF-8 of text as QString::toUtf8 writes it, followed by kPadding zeros (*size: the length
// without them). Runs of ASCII go sixteen characters at a time, runs of Chinese in a tight
// loop; text with a lone surrogate is left to Qt, which decides how that is written.
// The buffer starts at one and a half bytes a unit (a result list's markup is ASCII) and grows to
// what the rest needs when that is not enough: three bytes a unit would be too large to come
// from the heap's free memory and be mapped afresh every time.
// *tags: the '<' in the text, counted as it is written.
static QByteArray paddedUtf8(QStringView text, qsizetype *size, size_t *tags)
{
    size_t lts = 0;
    const qsizetype n = text.size();
    const char16_t *src = text.utf16();
    QByteArray out(n + n / 2 + 64 + kPadding, Qt::Uninitialized);
    auto *d = reinterpret_cast<unsigned char *>(out.data());
    auto threeBytes = [](char16_t u) { return u >= 0x800 && char16_t(u - 0xD800) >= 0x800; };
    qsizetype i = 0;
    while (i < n) {
        // A stretch of units sure to fit in the room left (three bytes a unit at most, a pair
        // four for two; one pair may reach past the stretch's end).
        qsizetype room = reinterpret_cast<unsigned char *>(out.data()) + out.size() - kPadding - d;
        if (room < 3 * 16 + 8) {
            const qsizetype at = d - reinterpret_cast<unsigned char *>(out.data());
            out.resize(at + utf8Bound(src + i, n - i) + 64 + kPadding);
            d = reinterpret_cast<unsigned char *>(out.data()) + at;
            room = out.size() - kPadding - at;
        }
        const qsizetype stop = std::min(n, i + (room - 8) / 3);
        while (i < stop) {
#if defined(__SSE2__) || defined(_M_X64)
            const __m128i high = _mm_set1_epi16(short(0xFF80)), lt = _mm_set1_epi8('<');
            // Byte counters of '<', summed before they could wrap and when the run ends.
            __m128i acc = _mm_setzero_si128();
            int steps = 0;
            auto sum = [&] {
                const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
                lts += size_t(_mm_cvtsi128_si32(sums)) + size_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
                acc = _mm_setzero_si128();
                steps = 0;
            };
            while (i + 16 <= stop) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 8));
                const __m128i any = _mm_and_si128(_mm_or_si128(a, b), high);
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF)
                    break;
                const __m128i bytes = _mm_packus_epi16(a, b);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(d), bytes);
                acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(bytes, lt));
                if (++steps == 255)
                    sum();
                d += 16;
                i += 16;
            }
            sum();
            if (i == stop)
                break;
#endif
            char16_t u = src[i];
            if (u < 0x80) {
                *d++ = static_cast<unsigned char>(u);
                lts += u == u'<';
                ++i;
            } else if (threeBytes(u)) {
                do {
                    d[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
                    d[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
                    d[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
                    d += 3;
                    if (++i == stop)
                        break;
                    u = src[i];
                } while (threeBytes(u));
            } else if (u < 0x800) {
                *d++ = static_cast<unsigned char>(0xC0 | (u >> 6));
                *d++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
                ++i;
            } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(src[i + 1])) {
                const char32_t c = QChar::surrogateToUcs4(u, src[i + 1]);
                *d++ = static_cast<unsigned char>(0xF0 | (c >> 18));
                *d++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
                *d++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
                *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
                i += 2;
            } else {
                QByteArray qt = text.toUtf8();
                *size = qt.size();
                *tags = countTags(qt.constData(), size_t(qt.size()));
                qt.append(kPadding, '\0');
                return qt;
            }
        }
    }
    *tags = lts;
    *size = d - reinterpret_cast<unsigned char *>(out.data());
    out.resize(*size + kPadding); // smaller: nothing is copied
    std::memset(out.data() + *size, 0, kPadding);
    return out;
}

QByteArray CopyIfUtf8(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    QByteArray out(n + kPadding, Qt::Uninitialized); // the room ReadRowsetXmlUtf8 pads into
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *const end = s + n;
    auto *d = reinterpret_cast<unsigned char *>(out.data());
    auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (s < end) {
#if defined(__SSE2__) || defined(_M_X64)
        // Sixteen bytes copied at a time; where one is not ASCII, up to it (the rest is written
        // again after it).
        while (end - s >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d), v);
            if (const unsigned high = unsigned(_mm_movemask_epi8(v))) {
                const unsigned ascii = qCountTrailingZeroBits(high);
                s += ascii;
                d += ascii;
                break;
            }
            s += 16;
            d += 16;
        }
        if (s == end)
            break;
#endif
        if (*s < 0x80) {
            *d++ = *s++;
            continue;
        }
        // A run of multi-byte characters, each checked and copied.
        do {
            const unsigned b = *s;
            if (b >= 0xE0 && b < 0xF0) {
                if (end - s < 3 || !cont(s[1]) || !cont(s[2]))
                    return {};
                if ((b == 0xE0 && s[1] < 0xA0) || (b == 0xED && s[1] >= 0xA0)) // overlong, surrogate
                    return {};
                std::memcpy(d, s, 3);
                s += 3;
                d += 3;
            } else if (b >= 0xC2 && b < 0xE0) {
                if (end - s < 2 || !cont(s[1]))
                    return {};
                std::memcpy(d, s, 2);
                s += 2;
                d += 2;
            } else if (b >= 0xF0 && b < 0xF5) {
                if (end - s < 4 || !cont(s[1]) || !cont(s[2]) || !cont(s[3]))
                    return {};
                if ((b == 0xF0 && s[1] < 0x90) || (b == 0xF4 && s[1] >= 0x90)) // overlong, beyond U+10FFFF
                    return {};
                std::memcpy(d, s, 4);
                s += 4;
                d += 4;
            } else {
                return {};
            }
        } while (s < end && *s >= 0x80);
    }
    out.resize(n); // smaller: the room after it stays
    return out;
}

RecordsetPtr ReadRowsetXml(const QString &xml, QString *error)
{
    // Already text: whatever encoding its declaration names is no longer that of these bytes.
    try {
        qsizetype size = 0;
        size_t tags = 0;
        QByteArray bytes = paddedUtf8(xml, &size, &tags);
        return readXml(bytes.data(), size_t(size), error, qint64(tags));
    } catch (const std::exception &e) {
        setError(error, QStringLiteral("结果集XML无法读取：%1").arg(QString::fromLocal8Bit(e.what())));
        return {};
    }
}

RecordsetPtr ReadRowsetXmlUtf8(QByteArray xml, QString *error)
{
    try {
        // Zeros after the text, within the room the array usually has already; data() of an
        // unshared array does not copy, and the parse then works in these bytes.
        const qsizetype size = xml.size();
        xml.append(kPadding, '\0');
        return readXml(xml.data(), size_t(size), error);
    } catch (const std::exception &e) {
        setError(error, QStringLiteral("结果集XML无法读取：%1").arg(QString::fromLocal8Bit(e.what())));
        return {};
    }
}
