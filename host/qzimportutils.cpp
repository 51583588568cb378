// SPDX-License-Identifier: MIT
#include "qzimportutils.h"

#include <QDate>
#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <QTime>

#include <pugixml.hpp>
#include <zip.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace {

constexpr int kMaxEntries = 10000; // of the archive: far above any workbook's parts
// Each range is filled cell by cell after the rows are read, so their number is bounded too; a
// sheet with more ranges is refused as damaged.
constexpr int kMaxMergedRanges = 10000;
// The most that one zip_fread call unpacks; the budget is checked again after each such step.
constexpr qint64 kChunk = 64 * 1024;

// Rounds down to whole megabytes: a limit of 1.5 MB is shown as "1".
QString megabytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024));
}

// Where a cell is, as a spreadsheet names it ("第3行第B列").
QString cellName(int line, int column)
{
    // Column letters count from A = 1 and have no zero, hence the +1 before the loop and the -1
    // inside it. Column 27: c = 28 gives "B", then c = 27 / 26 = 1 gives "A", so the name is "AB".
    // The column is zero-based, while the line is used as given.
    QString letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return QStringLiteral("第%1行%2列").arg(line).arg(letters);
}

// Passes percentages to the caller's function and turns its false answer into *cancelled. A cancel
// writes no error text, so that flag is what tells it apart from a failure: both make the readers
// return false.
class Progress {
public:
    Progress(const TImportProgress &fn, bool *cancelled) : m_fn(fn), m_cancelled(cancelled) {}
    // False once the user cancelled.
    bool at(int percent)
    {
        // A percentage equal to the last one is not reported again, so it can be called in tight
        // loops. With no function set, reading always goes on.
        if (!m_fn || percent == m_last) return true;
        m_last = percent;
        if (m_fn(percent)) return true;
        if (m_cancelled) *m_cancelled = true;
        return false;
    }

private:
    // Held by reference: the caller's function must outlive this object.
    const TImportProgress &m_fn;
    bool *m_cancelled;
    int m_last = -1;
};

// The rows as they are read: by row number, each a list of cells.
class Rows {
public:
    // Keeps references to the limits and the error text, so both must outlive it.
    Rows(const TImportLimits &limits, QString *error) : m_limits(limits), m_error(error) {}

    // Stores one cell, with a one-based line and a zero-based column. Blank values are dropped
    // before the limits are looked at, so a formatted but empty cell far to the right neither
    // fails the import nor creates a row.
    bool set(int line, int column, const QString &value)
    {
        if (value.trimmed().isEmpty()) return true;
        if (column >= m_limits.columns)
            return fail(QStringLiteral("文件的列数超过%1列（%2），无法导入")
                            .arg(m_limits.columns)
                            .arg(cellName(line, column)));
        if (value.size() > m_limits.cellLength)
            return fail(QStringLiteral("%1的内容超过%2个字符，无法导入")
                            .arg(cellName(line, column))
                            .arg(m_limits.cellLength));
        // Cells may come in any order. The limit counts rows that have content, not the highest
        // row number: a single value in row 500000 uses up one row. Adding to a row already
        // present cannot hit the limit.
        auto it = m_rows.find(line);
        if (it == m_rows.end()) {
            if (int(m_rows.size()) >= m_limits.rows)
                return fail(QStringLiteral("文件的行数超过%1行，无法导入").arg(m_limits.rows));
            it = m_rows.emplace(line, QStringList()).first;
        }
        QStringList &cells = it->second;
        // Pads with empty strings so that the index in the list is the column. Rows therefore
        // differ in length, each ending at its last non-blank cell. A second value for the same
        // cell replaces the first.
        while (cells.size() <= column)
            cells << QString();
        cells[column] = value;
        return true;
    }

    // Empty for a missing row and for a column past the row's end alike, so callers need no bounds
    // check.
    QString at(int line, int column) const
    {
        const auto it = m_rows.find(line);
        return it == m_rows.end() ? QString() : it->second.value(column);
    }

    void takeInto(TImportTable *table)
    {
        table->rows.clear();
        table->lines.clear();
        table->rows.reserve(int(m_rows.size()));
        table->lines.reserve(int(m_rows.size()));
        for (auto &[line, cells] : m_rows) {
            table->lines << line;
            table->rows << std::move(cells);
        }
        m_rows.clear();
    }

    // Returns false so that a caller can set the message and leave in one statement.
    bool fail(const QString &message)
    {
        *m_error = message;
        return false;
    }

private:
    const TImportLimits &m_limits;
    QString *m_error;
    std::map<int, QStringList> m_rows;
};

// ---- the archive -----------------------------------------------------------------------

const QString kNotWorkbook = QStringLiteral("文件不是有效的Excel工作簿（.xlsx），也不是CSV文件，无法导入");
const QString kDamaged = QStringLiteral("Excel文件已损坏，无法读取，请用Excel打开后重新保存再导入");
const QString kEncrypted =
    QStringLiteral("Excel文件设有打开密码（已加密），无法读取：请在Excel中取消密码、另存为.xlsx后再导入");

// Discarding closes the archive without writing anything back, which suits one opened read-only.
struct ZipCloser {
    void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};

// Reads entries of a zip held in memory. The budget for unpacked bytes is shared by all reads on
// the object, so many moderate entries run into it just as one huge entry does.
class Archive {
public:
    Archive(const TImportLimits &limits, QString *error)
        : m_budget(limits.unpackedBytes), m_limit(limits.unpackedBytes), m_error(error)
    {
    }

    // The source refers to the bytes without copying or freeing them (the 0 argument), so they
    // must stay unchanged for as long as this object lives.
    bool open(const QByteArray &bytes)
    {
        zip_error_t ze;
        zip_error_init(&ze);
        zip_source_t *src = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &ze);
        if (!src) {
            zip_error_fini(&ze);
            return fail(kNotWorkbook);
        }
        zip_t *z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
        zip_error_fini(&ze);
        if (!z) {
            // The archive takes over the source when the opening succeeds; after a failure it
            // still belongs to this code and has to be freed here.
            zip_source_free(src);
            return fail(kNotWorkbook);
        }
        m_zip.reset(z);
        const zip_int64_t n = zip_get_num_entries(z, 0);
        // An archive without entries is refused as well, since it cannot hold a workbook.
        if (n <= 0 || n > kMaxEntries) return fail(kNotWorkbook);
        return true;
    }

    bool has(const QString &name) const
    {
        return zip_name_locate(m_zip.get(), name.toUtf8().constData(), 0) >= 0;
    }

    // The entry unpacked, within what is left of the budget; *out stays empty for an absent one
    // when optional.
    bool read(const QString &name, QByteArray *out, bool optional = false)
    {
        out->clear();
        const zip_int64_t index = zip_name_locate(m_zip.get(), name.toUtf8().constData(), 0);
        // An absent optional entry is a success with *out empty; callers test for emptiness to
        // choose their defaults.
        if (index < 0) return optional || fail(kNotWorkbook);
        // libzip marks in st.valid which fields it could fill in, so each field is tested there
        // before it is used.
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip.get(), zip_uint64_t(index), 0, &st) != 0) return fail(kDamaged);
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return fail(kEncrypted);
        // The stated size may lie: what is unpacked is counted as it comes.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > zip_uint64_t(m_budget)) return tooLarge();
        std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(m_zip.get(), zip_uint64_t(index), 0));
        if (!f) return fail(kDamaged);
        // The stated size has passed the budget check by now, so a false header cannot make this
        // reserve more than the budget.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > 0) out->reserve(qsizetype(st.size));
        for (;;) {
            const qsizetype at = out->size();
            // One byte more than the budget is asked for, which tells an entry that just fits from
            // one that is too long. With 100 left, an entry of 100 bytes brings the budget to 0
            // and the next read returns 0, the end; one of 101 brings it to -1 and is refused. It
            // also keeps the room from being 0, which would look like the end of the entry.
            const qint64 room = std::min<qint64>(kChunk, m_budget + 1);
            out->resize(at + room);
            const zip_int64_t got = zip_fread(f.get(), out->data() + at, zip_uint64_t(room));
            if (got < 0) {
                out->clear();
                return fail(kDamaged);
            }
            // A read may deliver less than was asked for; the unused tail is cut off so that the
            // next chunk follows directly.
            out->resize(at + got);
            m_budget -= got;
            if (m_budget < 0) {
                out->clear();
                return tooLarge();
            }
            if (got == 0) return true;
        }
    }

private:
    // Names the full limit, as the budget has been used up by the time this is called.
    bool tooLarge()
    {
        return fail(QStringLiteral("Excel文件解压后超过%1 MB，无法导入").arg(megabytes(m_limit)));
    }
    bool fail(const QString &message)
    {
        *m_error = message;
        return false;
    }

    std::unique_ptr<zip_t, ZipCloser> m_zip;
    // Bytes that may still be unpacked; goes down with each read and is not refilled between
    // entries.
    qint64 m_budget;
    qint64 m_limit;
    QString *m_error;
};

// ---- the workbook's XML ----------------------------------------------------------------

// Names without their namespace prefix: writers differ in the prefixes they use.
const char *localName(const char *name)
{
    const char *colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// A null node is no element and gives false, so the result of a failed lookup can be passed in.
bool isNamed(const pugi::xml_node &n, const char *name)
{
    return n.type() == pugi::node_element && std::strcmp(localName(n.name()), name) == 0;
}

// The first direct child with that local name, or a null node. Lookups can be nested without
// checks, because a null node has no children, attributes or text.
pugi::xml_node child(const pugi::xml_node &parent, const char *name)
{
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (isNamed(n, name)) return n;
    return {};
}

// The value is "" rather than null when the attribute is missing, so callers can test its first
// character. The prefix is ignored: "id" finds r:id, but not sheetId.
const char *attr(const pugi::xml_node &n, const char *name)
{
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
        if (std::strcmp(localName(a.name()), name) == 0) return a.value();
    return "";
}

QString utf8(const char *s)
{
    return QString::fromUtf8(s);
}

// pugixml writes into the buffer while parsing and the nodes point into it. The bytes must
// therefore outlive the document, and they are no longer usable as XML text. Whitespace that is
// the sole content of an element is kept, so a string of one blank survives.
bool parse(QByteArray &bytes, pugi::xml_document *doc)
{
    // In place: the strings stay in the unpacked bytes. No DOCTYPE is read, so no entity of
    // the file's own is ever expanded.
    const pugi::xml_parse_result r = doc->load_buffer_inplace(
        bytes.data(), size_t(bytes.size()), pugi::parse_default | pugi::parse_ws_pcdata_single);
    return bool(r);
}

// The text of a string item (<si>, <is>): its <t>, or the <t> of each run; phonetic runs left out.
QString stringItem(const pugi::xml_node &item)
{
    // Rich text is split into runs wherever the format changes, so
    // <r><t>AB</t></r><r><t>12</t></r> has to be joined to "AB12".
    QString out;
    for (pugi::xml_node n = item.first_child(); n; n = n.next_sibling()) {
        if (isNamed(n, "t"))
            out += utf8(n.child_value());
        else if (isNamed(n, "r"))
            out += utf8(child(n, "t").child_value());
    }
    return out;
}

// Relationship targets by ID, resolved against the folder of the part that has them.
QHash<QString, QString> relationships(pugi::xml_document &doc, const QString &folder,
                                      QHash<QString, QString> *types)
{
    QHash<QString, QString> out;
    for (pugi::xml_node n = child(doc, "Relationships").first_child(); n; n = n.next_sibling()) {
        if (!isNamed(n, "Relationship")) continue;
        // A target with a leading slash counts from the root of the archive, others from the
        // folder. The slash is removed because entry names are looked up without one.
        QString target = utf8(attr(n, "Target"));
        if (target.startsWith(u'/'))
            target = target.mid(1);
        else
            target = folder + target;
        // "xl/worksheets/../x.xml"
        QStringList parts;
        // Resolves the dots by hand, since the archive finds entries by their plain name:
        // "xl/../custom/a.xml" becomes "custom/a.xml". A ".." at the root is ignored.
        for (const QString &p : target.split(u'/')) {
            if (p == QLatin1String(".."))
                parts.isEmpty() ? void() : parts.removeLast();
            else if (!p.isEmpty() && p != QLatin1String("."))
                parts << p;
        }
        const QString id = utf8(attr(n, "Id"));
        out.insert(id, parts.join(u'/'));
        // Keyed by the last segment of the type's URI, for example "sharedStrings", which finds a
        // part whatever its file is called. If a type occurs twice, the later one stays.
        if (types) types->insert(utf8(attr(n, "Type")).section(u'/', -1), parts.join(u'/'));
    }
    return out;
}

// "yyyy-mm-dd" is a date and "0.00" is not. "[Red]0.00" is not either, though "Red" has a d in it.
// "[h]:mm" still counts, through the m outside the brackets.
bool isDateFormatCode(const QString &code)
{
    // Letters of a date or time outside quoted text and [colour] or [$-locale] brackets.
    bool quoted = false;
    int bracket = 0;
    for (const QChar c : code) {
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && c == u'[')
            ++bracket;
        else if (!quoted && c == u']')
            bracket = std::max(0, bracket - 1);
        else if (!quoted && bracket == 0 && QStringLiteral("dmyhsDMYHS").contains(c))
            return true;
    }
    return false;
}

// A style may use a built-in format by its id without the file giving a code for it, so the id is
// all there is to decide by.
bool isDateFormatId(int id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

// Which cell styles (the index s of a cell) show a date.
QVector<bool> dateStyles(pugi::xml_document &doc)
{
    const pugi::xml_node sheet = child(doc, "styleSheet");
    // Formats the file defines itself, by id. They are asked first and the built-in ids serve as
    // the default, so a file that redefines an id gets its own meaning.
    QHash<int, bool> custom;
    for (pugi::xml_node n = child(child(sheet, "numFmts"), "numFmt"); n; n = n.next_sibling())
        if (isNamed(n, "numFmt"))
            custom.insert(std::atoi(attr(n, "numFmtId")), isDateFormatCode(utf8(attr(n, "formatCode"))));
    QVector<bool> out;
    for (pugi::xml_node n = child(sheet, "cellXfs").first_child(); n; n = n.next_sibling()) {
        // Other nodes must not add an entry: a cell refers to its style by position among the xf
        // elements.
        if (!isNamed(n, "xf")) continue;
        const int id = std::atoi(attr(n, "numFmtId"));
        out << custom.value(id, isDateFormatId(id));
    }
    return out;
}

// Text that is no number is returned unchanged.
QString numberText(const QString &v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok) return v;
    // Whole values lose their decimals and exponent: "12.0" gives "12" and "1E3" gives "1000".
    // Below 1e15 a double holds each integer exactly, and the value fits a qint64.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return QString::number(qint64(d));
    // Fifteen digits hide the rounding noise of binary fractions: a stored 0.30000000000000004
    // comes out as 0.3.
    return QString::number(d, 'g', 15);
}

// Turns a day count with a fraction for the time into text. A value that is no number, or lies
// outside the range of dates, is returned as it stands.
QString dateText(const QString &v, bool base1904)
{
    bool ok = false;
    const double serial = v.toDouble(&ok);
    if (!ok || !std::isfinite(serial) || serial < 0 || serial > 2958465) // 9999-12-31
        return v;
    // The two date systems of workbooks. Serial 45292 is 2024-01-01 from the first base; in a 1904
    // workbook the same day is 43830. The earlier base is 1899-12-30 because spreadsheets count a
    // 29 February 1900 that did not exist.
    const QDate base = base1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    const qint64 days = qint64(std::floor(serial));
    const QDate date = base.addDays(days);
    // The fraction is rounded to whole seconds, as most times of day have no exact binary form.
    // 45292.5 gives 43200 seconds and the text "2024-01-01 12:00:00"; a fraction of 0 gives the
    // date alone.
    const int seconds = int(std::lround((serial - double(days)) * 86400.0));
    if (seconds <= 0 || seconds >= 86400) return date.toString(QStringLiteral("yyyy-MM-dd"));
    return date.toString(QStringLiteral("yyyy-MM-dd ")) +
           QTime(0, 0).addSecs(seconds).toString(QStringLiteral("HH:mm:ss"));
}

// "B12" → column 1, row 12; false when it is not a cell reference within the sheet's bounds.
bool cellRef(const char *ref, int *column, int *row)
{
    // The limits of three letters and seven digits stop the sums long before an int could
    // overflow; the real bounds are tested afterwards. "AB12" gives c = 1 * 26 + 2 = 28, so column
    // 27 and row 12. Lower-case letters and "$" are refused.
    int c = 0, r = 0, letters = 0, digits = 0;
    const char *p = ref;
    for (; *p >= 'A' && *p <= 'Z'; ++p)
        if (++letters > 3)
            return false;
        else
            c = c * 26 + (*p - 'A' + 1);
    for (; *p >= '0' && *p <= '9'; ++p)
        if (++digits > 7)
            return false;
        else
            r = r * 10 + (*p - '0');
    if (*p || letters == 0 || c > 16384 || r > 1048576) return false;
    *column = c - 1;
    *row = r;
    return true;
}

bool isOleFile(const QByteArray &bytes)
{
    return bytes.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1"));
}

// The second signature is that of an archive without entries. Recognising it makes such a file
// fail as a workbook instead of being read as CSV text.
bool isZipFile(const QByteArray &bytes)
{
    return bytes.startsWith("PK\x03\x04") || bytes.startsWith("PK\x05\x06");
}

bool readFile(const QString &file, const TImportLimits &limits, QByteArray *bytes, QString *error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法打开文件，请确认文件存在且可以读取");
        return false;
    }
    // Refuses a large file before any of it is read. A sequential device has no size to go by, so
    // there the count after the read decides.
    if (f.size() > limits.fileBytes) {
        *error = QStringLiteral("文件超过%1 MB，无法导入").arg(megabytes(limits.fileBytes));
        return false;
    }
    // As much as the file holds (a buffer of the whole limit would be taken up front), and a
    // byte more to tell a file that grew past the limit.
    *bytes = f.read((f.isSequential() ? limits.fileBytes : std::min(f.size(), limits.fileBytes)) + 1);
    if (bytes->size() > limits.fileBytes) {
        *error = QStringLiteral("文件超过%1 MB，无法导入").arg(megabytes(limits.fileBytes));
        return false;
    }
    return true;
}

// One <row> of a sheet into rows; *line is the row number before it and becomes its own.
bool readRow(const pugi::xml_node &r, int *line, const QVector<QString> &strings, const QVector<bool> &dates,
             bool base1904, Rows *rows, QString *error)
{
    // A row without a number follows the one before it, which is why *line has to carry over from
    // call to call.
    const char *rAttr = attr(r, "r");
    *line = *rAttr ? std::atoi(rAttr) : *line + 1;
    // Also catches a number that is no number, as atoi gives 0 for it.
    if (*line <= 0 || *line > 1048576) {
        *error = kDamaged;
        return false;
    }
    // Starts before the first column, so a first cell without a reference lands in column 0. A
    // reference moves the position and later cells count on from it: A1, C1 and then one without a
    // reference fill the columns 0, 2 and 3.
    int column = -1;
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
        if (!isNamed(c, "c")) continue;
        const char *ref = attr(c, "r");
        int refRow = *line;
        if (*ref) {
            if (!cellRef(ref, &column, &refRow)) {
                *error = kDamaged;
                return false;
            }
        } else {
            ++column;
        }
        // A formula is refused even when its last result is stored beside it; one such cell ends
        // the whole import.
        if (child(c, "f")) {
            *error = QStringLiteral("%1是公式：请先将公式转换为数值（复制后选择性粘贴为数值）再导入")
                         .arg(cellName(*line, column));
            return false;
        }
        const char *type = attr(c, "t");
        const char *v = child(c, "v").child_value();
        QString value;
        if (std::strcmp(type, "s") == 0) {
            char *end = nullptr;
            // The whole text must be a number within the string table. An empty value is tested
            // for separately, because strtol turns it into 0, which would pick the first string.
            const long i = std::strtol(v, &end, 10);
            if (!*v || *end || i < 0 || i >= strings.size()) {
                *error = kDamaged;
                return false;
            }
            value = strings.at(i);
        } else if (std::strcmp(type, "inlineStr") == 0) {
            value = stringItem(child(c, "is"));
        } else if (std::strcmp(type, "str") == 0 || std::strcmp(type, "e") == 0 ||
                   std::strcmp(type, "d") == 0) {
            // These are taken over as written, so an error value such as #N/A arrives as ordinary
            // text.
            value = utf8(v);
        } else if (std::strcmp(type, "b") == 0) {
            value = std::strcmp(v, "1") == 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        } else if (*v) {
            // A cell without a style attribute gets style 0. A style outside the table, or a table
            // left empty, means a plain number.
            const int style = std::atoi(attr(c, "s"));
            value = style >= 0 && style < dates.size() && dates.at(style) ? dateText(utf8(v), base1904)
                                                                          : numberText(utf8(v));
        }
        // A cell without a value arrives here as an empty string, which set() ignores.
        if (!rows->set(*line, column, value)) return false;
    }
    return true;
}

// A sheet's text cut into the part around its rows (the worksheet with an empty sheetData) and
// pieces of whole rows, each cut after a row's end tag. The end tag of a row cannot be cut
// wrongly: "<" stands for itself only in markup, and a cut inside a comment or a CDATA
// section leaves pieces that do not parse.
class SheetPieces {
public:
    // Finds all the borders up front, while the text is still unaltered. If an expected tag is
    // missing or unfinished, ok() stays false and next() delivers nothing.
    explicit SheetPieces(QByteArray &xml) : m_xml(xml)
    {
        const qsizetype open = findTag(0, false);
        if (open < 0) { // no rows
            // With every border at the end, frame() gives the whole text and next() has nothing to
            // deliver.
            m_frameEnd = m_bodyBegin = m_bodyEnd = m_rest = m_at = xml.size();
            m_ok = true;
            return;
        }
        const qsizetype openEnd = xml.indexOf('>', open);
        if (openEnd < 0) return;
        if (xml.at(openEnd - 1) == '/') { // <sheetData/>
            m_frameEnd = m_bodyBegin = m_bodyEnd = m_rest = openEnd + 1;
        } else {
            // The frame keeps both the start and the end tag of sheetData, so it remains
            // well-formed without the rows between them.
            m_frameEnd = m_bodyBegin = openEnd + 1;
            m_bodyEnd = findTag(m_bodyBegin, true);
            if (m_bodyEnd < 0) return;
            m_rest = m_bodyEnd;
        }
        m_at = m_bodyBegin;
        m_ok = true;
    }
    bool ok() const { return m_ok; }

    // The sheet without its rows.
    QByteArray frame() const { return m_xml.left(m_frameEnd) + m_xml.mid(m_rest); }

    // Offset in the whole text of the next piece to be delivered; the caller derives its
    // percentage from it.
    qsizetype done() const { return m_at; }

    // The next piece, false after the last.
    bool next(char **text, size_t *size)
    {
        if (!m_ok || m_at >= m_bodyEnd) return false;
        // A remainder of up to kPiece goes out whole. Otherwise the cut falls after the first row
        // that ends beyond that size, so a piece can be longer than kPiece by part of a row. Where
        // no further row end is found, the piece runs to the end of the body.
        qsizetype cut = m_bodyEnd;
        if (m_bodyEnd - m_at > kPiece) {
            cut = rowEnd(m_at + kPiece);
            if (cut < 0 || cut > m_bodyEnd) cut = m_bodyEnd;
        }
        *text = m_xml.data() + m_at;
        *size = size_t(cut - m_at);
        // The caller parses the piece in place and so alters its bytes. Later searches start
        // behind this point and the frame lies outside the body, so neither meets altered text.
        m_at = cut;
        return true;
    }

private:
    static constexpr qsizetype kPiece = 256 * 1024;

    static bool isNameChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.';
    }

    // Where the tag named `name` begins ("<" or "</"), with or without a namespace prefix.
    qsizetype findTagOf(const char *name, qsizetype from, bool end) const
    {
        // Looks for the bare name and then checks its surroundings. The character after it rules
        // out longer names, such as rowBreaks for row. An end tag counts when ">" follows the name
        // directly.
        const qsizetype n = qsizetype(std::strlen(name));
        for (qsizetype i = m_xml.indexOf(name, from); i >= 0; i = m_xml.indexOf(name, i + 1)) {
            const qsizetype after = i + n;
            if (after >= m_xml.size()) return -1;
            const char a = m_xml.at(after);
            if (end ? a != '>' : a != '>' && a != '/' && a != ' ' && a != '\t' && a != '\r' && a != '\n')
                continue;
            // Steps back over a prefix to reach the bracket. In "</x:row>" the name is at 4, the
            // colon at 3, and b stops at the slash at 1; the "<" before it makes the result 0.
            qsizetype b = i - 1;
            if (b >= 0 && m_xml.at(b) == ':') {
                --b;
                while (b >= 0 && isNameChar(m_xml.at(b)))
                    --b;
            }
            if (end) {
                if (b >= 1 && m_xml.at(b) == '/' && m_xml.at(b - 1) == '<') return b - 1;
            } else if (b >= 0 && m_xml.at(b) == '<') {
                return b;
            }
        }
        return -1;
    }
    qsizetype findTag(qsizetype from, bool end) const { return findTagOf("sheetData", from, end); }
    // Just after the first row end tag from `from` on.
    qsizetype rowEnd(qsizetype from) const
    {
        const qsizetype at = findTagOf("row", from, true);
        return at < 0 ? -1 : m_xml.indexOf('>', at) + 1;
    }

    // Referred to, not copied: next() hands out pointers into this array, so it must outlive the
    // pieces and must not be resized.
    QByteArray &m_xml;
    bool m_ok = false;
    qsizetype m_frameEnd = 0, m_bodyBegin = 0, m_bodyEnd = 0, m_rest = 0, m_at = 0;
};

// Shared strings and styles are read before the sheet, because its cells hold nothing but indexes
// into them. The rows are gathered apart and handed over at the end, so a failure before that
// leaves *table as it was. *error must be empty on entry.
bool readXlsxBytes(const QByteArray &bytes, const TImportLimits &limits, TImportTable *table, QString *error,
                   Progress &progress)
{
    Archive zip(limits, error);
    if (!zip.open(bytes) || !progress.at(2)) return false;
    // A password-protected workbook is no archive at all (an OLE file); an archive without a
    // workbook is some other document.
    if (!zip.has(QStringLiteral("xl/workbook.xml"))) {
        *error = kNotWorkbook;
        return false;
    }
    // Declared before the documents so that they are destroyed after them: the nodes point into
    // these bytes.
    QByteArray workbookXml, relsXml;
    pugi::xml_document workbook, rels;
    if (!zip.read(QStringLiteral("xl/workbook.xml"), &workbookXml) || !parse(workbookXml, &workbook)) {
        // A failed read has set its own message, such as one about size or encryption, and that
        // must not be overwritten; a failed parse sets none.
        if (error->isEmpty()) *error = kDamaged;
        return false;
    }
    const pugi::xml_node wb = child(workbook, "workbook");
    const bool base1904 = [&] {
        const QString v = utf8(attr(child(wb, "workbookPr"), "date1904"));
        return v == QLatin1String("1") || v == QLatin1String("true");
    }();
    // The first sheet in the workbook's own order is the one imported. Its file name need not be
    // sheet1.xml, so it is looked up through the relationship id.
    QString sheetId;
    for (pugi::xml_node n = child(child(wb, "sheets"), "sheet"); n && sheetId.isEmpty(); n = n.next_sibling())
        if (isNamed(n, "sheet")) sheetId = utf8(attr(n, "id"));
    QHash<QString, QString> types;
    QHash<QString, QString> targets;
    // Optional: when the relationships are missing or do not parse, both tables stay empty and the
    // usual part names below are used.
    if (!zip.read(QStringLiteral("xl/_rels/workbook.xml.rels"), &relsXml, true)) return false;
    if (!relsXml.isEmpty() && parse(relsXml, &rels))
        targets = relationships(rels, QStringLiteral("xl/"), &types);
    const QString sheetPart = targets.value(sheetId, QStringLiteral("xl/worksheets/sheet1.xml"));
    const QString stringsPart =
        types.value(QStringLiteral("sharedStrings"), QStringLiteral("xl/sharedStrings.xml"));
    const QString stylesPart = types.value(QStringLiteral("styles"), QStringLiteral("xl/styles.xml"));
    if (!progress.at(5)) return false;

    QVector<QString> strings;
    {
        QByteArray xml;
        pugi::xml_document doc;
        if (!zip.read(stringsPart, &xml, true)) return false;
        if (!xml.isEmpty()) {
            if (!parse(xml, &doc)) {
                *error = kDamaged;
                return false;
            }
            // Each si adds one entry, even an empty one, because cells address the strings by
            // position.
            for (pugi::xml_node n = child(doc, "sst").first_child(); n; n = n.next_sibling())
                if (isNamed(n, "si")) strings << stringItem(n);
        }
    }
    QVector<bool> dates;
    {
        QByteArray xml;
        pugi::xml_document doc;
        if (!zip.read(stylesPart, &xml, true)) return false;
        // Unlike the strings, damaged styles do not stop the import. The dates then come in as
        // their serial numbers, such as 45292.
        if (!xml.isEmpty() && parse(xml, &doc)) dates = dateStyles(doc);
    }
    if (!progress.at(15)) return false;

    QByteArray sheetXml;
    if (!zip.read(sheetPart, &sheetXml)) return false;
    // The rows are parsed a piece at a time: the document of a whole sheet takes ten times its
    // text. The rest of the sheet (the merged ranges) is parsed on its own.
    SheetPieces pieces(sheetXml);
    // A copy of its own, so parsing it in place leaves the rows in sheetXml unaltered. It has to
    // live as long as the document, which is used again for the merged ranges.
    QByteArray frame = pieces.frame();
    pugi::xml_document sheet;
    if (!pieces.ok() || !parse(frame, &sheet)) {
        *error = kDamaged;
        return false;
    }
    if (!progress.at(30)) return false;
    const pugi::xml_node ws = child(sheet, "worksheet");

    Rows rows(limits, error);
    // Kept outside the loop so that rows without a number go on counting across the pieces.
    int line = 0;
    for (;;) {
        // Taken before next() moves on, so the percentage below runs from 30 to just under 90 and
        // the merged ranges still follow.
        const qsizetype done = pieces.done();
        char *text = nullptr;
        size_t size = 0;
        if (!pieces.next(&text, &size)) break;
        // A new document for each piece releases the memory of the one before.
        pugi::xml_document piece;
        if (!piece.load_buffer_inplace(
                text, size, pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_fragment)) {
            *error = kDamaged;
            return false;
        }
        // Parsed as a fragment, a piece has its rows side by side at the top level, with no
        // element around them.
        for (pugi::xml_node r = piece.first_child(); r; r = r.next_sibling()) {
            if (!isNamed(r, "row")) continue;
            if (!readRow(r, &line, strings, dates, base1904, &rows, error)) return false;
        }
        if (!progress.at(30 + int(60LL * done / std::max<qsizetype>(1, sheetXml.size())))) return false;
    }

    // A merged cell's value stands for every cell of the range (headings over two columns).
    int merged = 0;
    for (pugi::xml_node m = child(child(ws, "mergeCells"), "mergeCell"); m; m = m.next_sibling()) {
        if (!isNamed(m, "mergeCell")) continue;
        if (++merged > kMaxMergedRanges) {
            *error = kDamaged;
            return false;
        }
        const QString ref = utf8(attr(m, "ref"));
        int c0, r0, c1, r1;
        // Ranges that cannot be read, have no second corner or run backwards are passed over; they
        // do not fail the import.
        if (!cellRef(ref.section(u':', 0, 0).toLatin1().constData(), &c0, &r0) ||
            !cellRef(ref.section(u':', 1, 1).toLatin1().constData(), &c1, &r1) || c1 < c0 || r1 < r0)
            continue;
        const QString value = rows.at(r0, c0);
        if (value.isEmpty()) continue;
        // Within the limits: a range wider or longer than the table could be is cut to them.
        c1 = std::min(c1, c0 + limits.columns);
        r1 = std::min(r1, r0 + limits.rows);
        // B1:C2 with "Qty" in B1 puts "Qty" into C1, B2 and C2 too. A cell in the range that has
        // its own value keeps it.
        for (int rr = r0; rr <= r1; ++rr)
            for (int cc = c0; cc <= c1; ++cc)
                if ((rr != r0 || cc != c0) && rows.at(rr, cc).isEmpty() && !rows.set(rr, cc, value))
                    return false;
    }
    rows.takeInto(table);
    return progress.at(100);
}

} // namespace

// A byte order mark settles it. Without one, text that is valid UTF-8 throughout is taken as such,
// plain ASCII included. GB18030 is what remains and is not verified here.
QString CsvEncodingOf(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF")) return QStringLiteral("UTF-8");
    // Stateless makes a character cut off at the very end count as an error instead of being kept
    // for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only once its result is taken as a text.
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QStringLiteral("GB18030") : QStringLiteral("UTF-8");
}

bool ReadCsvTable(const QByteArray &bytes, const TImportLimits &limits, TImportTable *table, QString *error,
                  const TImportProgress &progressFn, bool *cancelled)
{
    Progress progress(progressFn, cancelled);
    QString text;
    if (CsvEncodingOf(bytes) == QLatin1String("UTF-8")) {
        QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = d.decode(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    } else {
        QStringDecoder d("GB18030");
        text = d.decode(bytes);
        if (d.hasError()) {
            *error = QStringLiteral("CSV文件的编码无法识别：请保存为UTF-8或GB18030编码后再导入");
            return false;
        }
    }
    // Zero bytes are valid UTF-8, so binary content can get through the decoding and is caught
    // here.
    if (text.contains(QChar(0))) {
        *error = QStringLiteral("文件不是文本格式的CSV文件，无法导入");
        return false;
    }
    // The separator of the first line: a comma, or a tab where the line has tabs and no commas.
    const qsizetype firstEnd = text.indexOf(u'\n');
    const QStringView firstLine = QStringView(text).left(firstEnd < 0 ? text.size() : firstEnd);
    // Decided once for the whole file: "a<tab>b" is split at tabs, while a first line with both
    // characters is split at commas.
    const QChar sep = firstLine.contains(u'\t') && !firstLine.contains(u',') ? QChar(u'\t') : QChar(u',');

    Rows rows(limits, error);
    // Counts records, and is the line number given to the table and to messages about a cell. It
    // falls behind physicalLine when a quoted field contains line breaks, which is why the two are
    // kept apart.
    int record = 1;
    int column = 0;
    QString field;
    bool quoted = false;    // inside a quoted field
    bool wasQuoted = false; // the field began with a quote
    int quoteLine = 1;
    int physicalLine = 1;
    const qsizetype n = text.size();
    // Used at a separator, at a line end and after the last character. Unquoted values lose the
    // blanks around them, quoted ones keep theirs. The state is reset after storing, ready for the
    // next field.
    auto endField = [&] {
        const bool ok = rows.set(record, column, wasQuoted ? field : field.trimmed());
        field.clear();
        wasQuoted = false;
        ++column;
        return ok;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                // A doubled quote inside quotes stands for one: "a""b" gives a"b. A single one
                // closes the quoted part, and whatever follows up to the separator is appended to
                // the value.
                if (i + 1 < n && text.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                // The line break belongs to the value; it moves the physical line but not the
                // record.
                if (c == u'\n') ++physicalLine;
                field += c;
            }
        } else if (c == u'"' && field.trimmed().isEmpty() && !wasQuoted) {
            // Drops the blanks in front of the quote. A quote that comes after other text, as in
            // 5", does not get here and is kept as an ordinary character.
            field.clear();
            quoted = wasQuoted = true;
            quoteLine = physicalLine;
        } else if (c == sep) {
            if (!endField()) return false;
        } else if (c == u'\n' || c == u'\r') {
            // A carriage return with a line feed is one line end, and a lone one ends the record
            // too. A blank line stores nothing but still counts as a record, so later rows keep
            // their numbers.
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
            if (!endField()) return false;
            ++record;
            ++physicalLine;
            column = 0;
        } else {
            field += c;
        }
        // Tested while the field grows, so an unclosed quote stops at the limit and does not
        // gather the rest of the file.
        if (field.size() > limits.cellLength) {
            *error = QStringLiteral("%1的内容超过%2个字符，无法导入")
                         .arg(cellName(record, column))
                         .arg(limits.cellLength);
            return false;
        }
        // Reports about once in 65536 characters, as a call for each would be slow. It stays below
        // 95 until the rows are handed over.
        if ((i & 0xFFFF) == 0 && !progress.at(int(95LL * i / std::max<qsizetype>(1, n)))) return false;
    }
    // The line reported is where the open quote began, as the end of the file would not help to
    // find it.
    if (quoted) {
        *error = QStringLiteral("CSV文件第%1行的引号不成对，无法导入").arg(quoteLine);
        return false;
    }
    // Stores a last record that has no line end. After a final line break the field is empty and
    // the column is 0, so nothing is added.
    if ((!field.isEmpty() || wasQuoted || column > 0) && !endField()) return false;
    rows.takeInto(table);
    return progress.at(100);
}

// For a file already known to be a workbook: an OLE file is reported as encrypted without a closer
// look. *error and *cancelled are not reset here, so they should come in cleared.
bool ReadXlsxTable(const QString &file, const TImportLimits &limits, TImportTable *table, QString *error,
                   const TImportProgress &progressFn, bool *cancelled)
{
    QByteArray bytes;
    if (!readFile(file, limits, &bytes, error)) return false;
    if (isOleFile(bytes)) {
        *error = kEncrypted;
        return false;
    }
    Progress progress(progressFn, cancelled);
    return readXlsxBytes(bytes, limits, table, error, progress);
}

// Chooses the reader by the first bytes and not by the file name, so a workbook renamed to .csv is
// still read as a workbook. What is neither an OLE file nor a zip goes to the CSV reader, which
// has its own checks for text.
bool ReadImportFile(const QString &file, const TImportLimits &limits, TImportTable *table, QString *error,
                    const TImportProgress &progressFn, bool *cancelled)
{
    if (cancelled) *cancelled = false;
    // Needed beyond tidiness: the workbook reader puts in its general message only where *error is
    // still empty.
    error->clear();
    QByteArray bytes;
    if (!readFile(file, limits, &bytes, error)) return false;
    if (isOleFile(bytes)) {
        // An encrypted workbook, or an .xls of older Excel: both are OLE compound files.
        const QByteArray name = QByteArray("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28);
        *error =
            bytes.contains(name)
                ? kEncrypted
                : QStringLiteral("文件是旧版Excel（.xls）格式，无法读取：请在Excel中另存为.xlsx后再导入");
        return false;
    }
    if (isZipFile(bytes)) {
        Progress progress(progressFn, cancelled);
        return readXlsxBytes(bytes, limits, table, error, progress);
    }
    return ReadCsvTable(bytes, limits, table, error, progressFn, cancelled);
}
