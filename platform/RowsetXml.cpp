/*
 * Writes recordsets as XML rowsets with an inline schema and reads such documents back. On the way
 * out writeXml() chooses attribute names, writes the schema and then one z:row element per record,
 * with each value turned to text by wireText(). On the way in the bytes are brought to UTF-8, and
 * readXml() parses them, collects the column definitions and feeds the row attributes to a
 * RowAppender. The two directions depend on each other's conventions: type names, column numbers,
 * the unlimited text length, and a Null shown by a missing attribute. Reading failures come back
 * as a null pointer with a message.
 */
#include "RowsetXml.h"

#include "RecordsetStore_p.h"
#include "Variants.h"

#include <QLocale>
#include <QStringDecoder>
#include <pugixml.hpp>

#include <cstring>
#include <string>
#include <unordered_map>

using namespace qzdata;

namespace {

// The reader compares these namespace names byte for byte, so changing one makes existing
// documents unreadable. The prefixes s, dt, rs and z are merely the writer's choice, since the
// reader resolves whatever prefixes a document declares.
const char kNsSchema[] = "uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882";
const char kNsDataTypes[] = "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882";
const char kNsRowset[] = "urn:schemas-microsoft-com:rowset";
// Refers to the id that writeSchema() gives the Schema element, so the two must change together.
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
            // Other control characters are dropped silently, so a text holding U+0001 comes back
            // one character shorter. The halves of a surrogate pair pass through one after the
            // other.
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

// Letters of any script are accepted, so non-Latin column names can stay as they are. A colon is
// refused, because it would make the name a prefixed one, and readXml() does not look up such
// attributes as columns.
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
    // Holds the valid names of all columns, gathered beforehand so that a made-up name also avoids
    // columns still to come; taken holds the names already given out.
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
            // Columns "Id" and "ID" become Id and c1. With columns "A b" and "c0" the first would
            // become c0, which the second owns, so it becomes c0_ instead.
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
        // The real name is written only where it differs; without rs:name the reader takes the
        // attribute name as the column's name.
        if (attrs.at(i) != f.name) {
            out += QLatin1String(" rs:name=\"");
            appendEscaped(out, f.name);
            out += u'"';
        }
        // Numbers start at 1 and let the reader restore the column order. Each column is marked
        // nullable because a Null is written by leaving its attribute out.
        out += QLatin1String(" rs:number=\"") + QString::number(i + 1) + QLatin1String("\" rs:nullable=\"true\"");
        if (f.hidden)
            out += QLatin1String(" rs:hidden=\"true\"");
        out += QLatin1String(">\n<s:datatype");
        // Each dt:type written here is one that fieldTypeOf() maps back to the same FieldType, so
        // a new type has to be added in both places.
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
            // A length of 0 means no limit; it is written as 2147483647, which readXml() turns
            // back into 0.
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
    // The xml and rs:data elements stay open here; writeXml() closes them after the last row.
    out += QLatin1String("<s:extends type=\"rs:rowbase\"/>\n</s:ElementType>\n</s:Schema>\n<rs:data>\n");
}

// Text of a value on the wire; false for Null (no attribute).
bool wireText(const FieldDef &f, const QVariant &v, QString *text)
{
    Converted c;
    if (!convertToField(f, v, &c)) {
        // Not a value of the column's type: written as it is, so the reader names the fault.
        *text = VarToStr(v);
        // An invalid variant is left out like a Null, while a valid but unsuitable value still
        // gets its attribute.
        return v.isValid();
    }
    if (c.isNull)
        return false;
    switch (f.type) {
    case FieldType::Integer:
    case FieldType::BigInt: *text = QString::number(c.i); break;
    // A scale of 1 to 15 fixes the number of digits, so 12.5 at scale 2 is written as 12.50; with
    // other scales the number's plain text is used.
    case FieldType::Decimal:
        *text = f.scale > 0 && f.scale <= 15 ? QString::number(c.f, 'f', f.scale) : VarToStr(QVariant(c.f));
        break;
    // The shortest digits that read back as the same double, so 0.1 does not turn into
    // 0.10000000000000001.
    case FieldType::Double: *text = QString::number(c.f, 'g', QLocale::FloatingPointShortest); break;
    case FieldType::String: *text = c.s; break;
    case FieldType::DateTime: {
        // Milliseconds are written only when they are not 0: a time ends in 08:30:00 or in
        // 08:30:00.250.
        const QDateTime dt = dateTimeFromKey(c.i);
        *text = dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz") : QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        break;
    }
    case FieldType::Boolean: *text = c.i ? QStringLiteral("True") : QStringLiteral("False"); break;
    }
    return true;
}

// The cell function supplies the value for a row and column, which lets both WriteRowsetXml()
// overloads share this writer whatever way their rows are stored.
template<typename CellFn>
QString writeXml(const QVector<FieldDef> &fields, int rowCount, CellFn cell)
{
    const QStringList attrs = attributeNames(fields);
    QString out;
    // A rough guess that spares repeated growth: 100 rows of 5 columns reserve 1024 + 100 * 96 =
    // 10624 characters. Longer texts still fit, as the string grows when needed.
    out.reserve(1024 + rowCount * (16 + fields.size() * 16));
    writeSchema(out, fields, attrs);
    // Shared by all cells to save allocations. When wireText() returns false it may still hold an
    // earlier value, so it is used only after true.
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
    // For z:row the declaration sought is xmlns:z and local points at row; a name without a prefix
    // is sought under plain xmlns. local points into qname and is valid only as long as that text.
    const char *colon = std::strchr(qname, ':');
    std::string decl = "xmlns";
    if (colon) {
        decl += ':';
        decl.append(qname, size_t(colon - qname));
        *local = colon + 1;
    } else {
        *local = qname;
    }
    // Walking outwards makes the nearest declaration win, as an inner element may declare a prefix
    // anew.
    for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
        const pugi::xml_attribute a = n.attribute(decl.c_str());
        if (a)
            return a.value();
    }
    // Null marks a prefix that nobody declared, while an unprefixed name outside a default
    // namespace gets an empty namespace. Callers test for null before comparing.
    return colon ? nullptr : "";
}

// The prefix itself does not matter: a document that binds the rowset namespace to r and writes
// r:data is read just like rs:data.
bool isElement(pugi::xml_node n, const char *ns, const char *local)
{
    if (n.type() != pugi::node_element)
        return false;
    const char *l = nullptr;
    const char *u = namespaceOf(n, n.name(), &l);
    return u && std::strcmp(u, ns) == 0 && std::strcmp(l, local) == 0;
}

// Only direct children are searched. A miss gives an empty node, which tests false and on which
// pugixml finds no children, so readXml() can pass it on without a separate check.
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
        // An unprefixed attribute belongs to no namespace, even where a default one is declared,
        // so its name alone decides.
        if (!ns) {
            if (!colon && std::strcmp(name, local) == 0)
                return a;
            continue;
        }
        // Declarations such as xmlns:rs contain a colon too, but they are not attributes to be
        // matched.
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

// Any other text, an empty one included, counts as false.
bool isTrue(const char *s)
{
    const QString v = utf8(s).trimmed();
    return v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || v == QLatin1String("1")
           || v == QLatin1String("-1");
}

// Type names match without regard to case or outer blanks. A missing type is taken as String, and
// an unknown one returns false with f->type untouched. An unsigned 4-byte type goes to BigInt
// because its top value, 4294967295, does not fit a signed 32-bit Integer.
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
        // Money types get scale 4 and precision 19 only where those are still 0, so the caller
        // must fill in the values stated by the schema before calling.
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

// A column as the schema describes it. Inside this unnamed namespace the name hides
// qzdata::Column, the storage type, which would have to be written with its namespace.
struct Column {
    FieldDef def;
    int number = 0;
    std::string attr; // attribute name in the rows (UTF-8)
};

// Works in stages: parse, find the schema, gather and order the columns, then fill a recordset row
// by row. A failure sets the message and returns a null pointer, so a partly filled recordset
// never reaches the caller.
RecordsetPtr readXml(const char *data, size_t size, QString *error)
{
    setError(error, QString());
    if (size == 0) {
        setError(error, QStringLiteral("结果集XML为空"));
        return {};
    }
    pugi::xml_document doc;
    // The bytes are taken as UTF-8 whatever the XML declaration says, so both callers convert them
    // beforehand.
    const pugi::xml_parse_result pr = doc.load_buffer(data, size, pugi::parse_default, pugi::encoding_utf8);
    if (!pr) {
        setError(error, QStringLiteral("结果集XML格式错误：%1（第%2个字节处）")
                            .arg(QString::fromLatin1(pr.description()))
                            .arg(qint64(pr.offset) + 1));
        return {};
    }
    const pugi::xml_node root = doc.document_element();
    pugi::xml_node schema = childElement(root, kNsSchema, "Schema");
    // The schema may also be the root element itself instead of a child of it.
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
    // Definitions placed directly under the Schema element are used only when the ElementType
    // supplies none.
    if (attrTypes.isEmpty())
        collect(schema);

    std::vector<Column> cols;
    // One column without a readable number is enough to keep the document's order for all of them.
    bool allNumbered = true;
    for (pugi::xml_node at : std::as_const(attrTypes)) {
        Column c;
        const pugi::xml_attribute nameAttr = nsAttribute(at, nullptr, "name");
        if (!nameAttr || !*nameAttr.value()) {
            setError(error, QStringLiteral("结果集XML的列定义缺少名称"));
            return {};
        }
        // This name finds the values in the rows, while def.name is the one the recordset carries.
        // A column "Order No" may be written as c1 with its real name in rs:name; its rows then
        // hold c1="...".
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
        // An unreadable number gives 0, the same as a missing one.
        c.def.maxLength = maxLength ? utf8(maxLength.value()).trimmed().toInt() : 0;
        c.def.scale = scale ? utf8(scale.value()).trimmed().toInt() : 0;
        c.def.precision = precision ? utf8(precision.value()).trimmed().toInt() : 0;
        if (!fieldTypeOf(type ? utf8(type.value()) : QString(), dbtype ? utf8(dbtype.value()) : QString(), &c.def)) {
            setError(error, QStringLiteral("结果集XML的列“%1”类型“%2”无法识别").arg(c.def.name, utf8(type.value())));
            return {};
        }
        if (c.def.type == FieldType::String && c.def.maxLength >= 2147483647)
            c.def.maxLength = 0;
        // After this test and the next only Decimal keeps a scale; the 3 that writeSchema() gives
        // a DateTime column is dropped here.
        if (c.def.type != FieldType::Decimal && c.def.type != FieldType::DateTime)
            c.def.scale = 0;
        if (c.def.type == FieldType::DateTime)
            c.def.scale = 0;
        cols.push_back(std::move(c));
    }
    // A stable sort keeps the document order of columns with equal numbers. It has to come before
    // the map below is built, because the map and the row appender both work with final positions.
    if (allNumbered)
        std::stable_sort(cols.begin(), cols.end(), [](const Column &a, const Column &b) { return a.number < b.number; });

    QVector<FieldDef> defs;
    std::unordered_map<std::string, int> byAttr;
    for (size_t i = 0; i < cols.size(); ++i) {
        defs << cols[i].def;
        // emplace() refuses a key that is already present. Attribute names are compared byte for
        // byte, as XML does, so Id and ID are different keys.
        if (!byAttr.emplace(cols[i].attr, int(i)).second) {
            setError(error, QStringLiteral("结果集XML的列“%1”重复定义").arg(cols[i].def.name));
            return {};
        }
    }
    RecordsetPtr rs = Recordset::create(defs);

    // Rows: z:row under rs:data, also inside rs:insert blocks.
    QVector<pugi::xml_node> rowParents;
    if (const pugi::xml_node data = childElement(root, kNsRowset, "data")) {
        // Rows directly under rs:data are read first and those of the insert blocks after them,
        // even where a block stands earlier in the document.
        rowParents << data;
        for (pugi::xml_node c = data.first_child(); c; c = c.next_sibling())
            if (isElement(c, kNsRowset, "insert"))
                rowParents << c;
    }
    // Counts every child node, insert blocks included, so the figure may be too high but never too
    // low. It only sizes the reservation, which makes a namespace check per node needless here.
    int expected = 0;
    for (pugi::xml_node p : std::as_const(rowParents))
        for (pugi::xml_node c = p.first_child(); c; c = c.next_sibling())
            ++expected;
    rs->reserve(expected);

    RowAppender app(*rs);
    int rowNo = 0;
    for (pugi::xml_node p : std::as_const(rowParents)) {
        // Siblings share the declarations of their ancestors, so a name resolved once holds for
        // later siblings that declare nothing themselves. This saves a walk up the tree for each
        // row.
        std::string knownRowName; // element name already checked to be z:row in this scope
        for (pugi::xml_node n = p.first_child(); n; n = n.next_sibling()) {
            if (n.type() != pugi::node_element)
                continue;
            bool declares = false;
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
                if (std::strncmp(a.name(), "xmlns", 5) == 0)
                    declares = true;
            bool isRow;
            if (!declares && knownRowName == n.name()) {
                isRow = true;
            } else {
                isRow = isElement(n, kNsRow, "row");
                if (isRow && !declares)
                    knownRowName = n.name();
            }
            if (!isRow)
                continue;
            ++rowNo;
            app.beginRow();
            // Guesses the next column to avoid a map lookup. With columns a, b, c, d and a row
            // holding a, c, d, the guess finds a, misses at c, which the map places at 2, and
            // finds d again at 3.
            size_t next = 0; // attributes usually come in column order
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
                const char *name = a.name();
                int col = -1;
                if (next < cols.size() && cols[next].attr == name) {
                    col = int(next);
                } else {
                    if (std::strchr(name, ':'))
                        continue; // namespace declarations and qualified extras
                    const auto it = byAttr.find(name);
                    if (it == byAttr.end())
                        continue; // a value of no declared column
                    col = it->second;
                }
                next = size_t(col) + 1;
                const char *v = a.value();
                // A failed value leaves the row unusable, so the whole recordset is given up with
                // it. rowNo already counts the current row, so the message numbers rows from 1.
                if (!app.setText(col, v, std::strlen(v))) {
                    const FieldDef &f = cols[size_t(col)].def;
                    setError(error, QStringLiteral("结果集XML第%1行列“%2”的值“%3”与列的类型不符")
                                        .arg(rowNo)
                                        .arg(f.name, utf8(v)));
                    return {};
                }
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
    // Hidden fields are copied as well and are marked in the schema, so they survive a round trip.
    QVector<FieldDef> fields;
    for (int i = 0; i < rs.fieldCount(); ++i)
        fields << rs.field(i);
    return writeXml(fields, rs.recordCount(), [&rs](int r, int c) { return rs.valueAt(r, c); });
}

QString WriteRowsetXml(const QVector<FieldDef> &fields, const QVector<QVector<QVariant>> &rows)
{
    return writeXml(fields, int(rows.size()), [&rows](int r, int c) {
        const QVector<QVariant> &row = rows.at(r);
        // A row of 2 values under 3 fields yields an invalid variant for the third, which is
        // written as no attribute. Values beyond the last field are never asked for.
        return c < row.size() ? row.at(c) : QVariant();
    });
}

// 8-bit texts that declare another encoding (the gateway's GB18030 form) are decoded first.
static QByteArray declaredToUtf8(const QByteArray &xml, bool *ok)
{
    *ok = true;
    // Without a declaration, or with one that names no readable encoding, the bytes go back
    // unchanged and are then parsed as UTF-8.
    if (!xml.startsWith("<?xml"))
        return xml;
    const qsizetype end = xml.indexOf("?>");
    if (end < 0)
        return xml;
    const QByteArray decl = xml.left(end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return xml;
    // Skips the 8 letters of the word itself, then blanks and the equals sign, to reach the
    // opening quote: encoding = 'GB18030' yields gb18030.
    qsizetype q = at + 8;
    while (q < decl.size() && (decl.at(q) == ' ' || decl.at(q) == '='))
        ++q;
    if (q >= decl.size() || (decl.at(q) != '"' && decl.at(q) != '\''))
        return xml;
    // The closing quote must be of the same kind as the opening one.
    const qsizetype close = decl.indexOf(decl.at(q), q + 1);
    if (close < 0)
        return xml;
    const QByteArray name = decl.mid(q + 1, close - q - 1).trimmed().toLower();
    if (name == "utf-8" || name == "utf8")
        return xml;
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid()) {
        *ok = false;
        // On failure the result is not XML but text for the error message, so the caller has to
        // test ok first.
        return QByteArray("encoding ") + name;
    }
    const QString text = decoder(xml);
    // Bytes that do not fit the declared encoding reject the whole document, instead of letting
    // replacement characters slip into the values.
    if (decoder.hasError()) {
        *ok = false;
        return QByteArray("encoding ") + name;
    }
    // The declaration is left as it is: the parser is told the bytes are UTF-8.
    return text.toUtf8();
}

RecordsetPtr ReadRowsetXml(const QByteArray &xml, QString *error)
{
    // Standard exceptions from decoding or from building the recordset become a message and a null
    // result, so callers have one kind of failure to handle.
    try {
        bool ok = true;
        const QByteArray utf8Xml = declaredToUtf8(xml, &ok);
        if (!ok) {
            setError(error, QStringLiteral("结果集XML的编码无法识别：%1").arg(QString::fromLatin1(utf8Xml)));
            return {};
        }
        return readXml(utf8Xml.constData(), size_t(utf8Xml.size()), error);
    } catch (const std::exception &e) {
        setError(error, QStringLiteral("结果集XML无法读取：%1").arg(QString::fromLocal8Bit(e.what())));
        return {};
    }
}

RecordsetPtr ReadRowsetXml(const QString &xml, QString *error)
{
    // Already text: whatever encoding its declaration names is no longer that of these bytes.
    try {
        const QByteArray utf8Xml = xml.toUtf8();
        return readXml(utf8Xml.constData(), size_t(utf8Xml.size()), error);
    } catch (const std::exception &e) {
        setError(error, QStringLiteral("结果集XML无法读取：%1").arg(QString::fromLocal8Bit(e.what())));
        return {};
    }
}
