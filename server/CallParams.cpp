/*
 * Turns the text of a call's parameters into a checked XML tree and reads typed values from it,
 * with helpers for dates, number lists and SQL fragments. The constructor first scans the raw text
 * for what the parser would let pass, then parses it, then looks for repeated attributes, so the
 * readers work on a document that passed all three steps. Empty text is accepted and leaves no
 * root; the required readers refuse it when they are called. Refusals go through badParam, and
 * those about the XML itself add a position in the caller's original text.
 */
#include "internal/CallParams.h"

#include "QzWorkflow.h"
#include "internal/SqlSession.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <cstring>

namespace qz::business {

namespace {

// Callers pass zero-based positions; the message shows them one-based, so offset 0 is reported as
// 1.
[[noreturn]] void malformed(const QString &what, qsizetype position)
{
    badParam(QStringLiteral("参数格式错误：%1（位置%2）").arg(what).arg(position + 1));
}

bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// The checks that the parser below leaves out, so that only well-formed XML is acted on: every
// character one XML allows, only the predefined entities and references to allowed characters,
// no document type (it could declare entities), no "<" in an attribute value, one root element
// and nothing but white space after it. Positions count UTF-16 units from the start of text.
void checkWellFormed(const QString &text, qsizetype offset)
{
    // Skip covers comments, CDATA sections and processing instructions, in which markup and "&"
    // mean nothing. Value is kept apart from Tag so that a ">" inside quotes, as in a="x>y", does
    // not end the tag.
    enum class In { Text, Tag, Value, Skip };
    In in = In::Text;
    QChar quote;
    QString skipUntil;       // end of a comment, CDATA section or processing instruction
    bool endTag = false;     // the tag being read is "</...>"
    int depth = 0;
    int roots = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text.at(i);
        char32_t code = ch.unicode();
        // A character beyond U+FFFF takes two units and must be judged as one code point. A lone
        // half becomes 0xFFFF, which isXmlChar refuses.
        if (ch.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(ch, text.at(i + 1));
        else if (ch.isSurrogate())
            code = 0xFFFF; // a lone half of a pair
        if (!isXmlChar(code))
            malformed(QStringLiteral("不允许的字符 U+%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper(), offset + i);
        if (code > 0xFFFF)
            ++i;
        if (in == In::Skip) {
            if (text.mid(i, skipUntil.size()) == skipUntil) {
                // Stops on the last unit of the terminator; the loop's own step then moves past
                // it.
                i += skipUntil.size() - 1;
                in = In::Text;
            }
            continue;
        }
        // Inside a tag but outside a value, a stray "&" is left for the parser to refuse. Skipped
        // sections never get here.
        if (ch == QLatin1Char('&') && in != In::Tag) {
            if (in == In::Text && depth == 0)
                malformed(QStringLiteral("根元素之外不能有文本"), offset + i);
            const qsizetype semi = text.indexOf(QLatin1Char(';'), i + 1);
            // Without a semicolon the reference stays empty, matches no predefined name and is
            // refused, just like "&;".
            const QString ref = semi > i ? text.mid(i + 1, semi - i - 1) : QString();
            bool ok = false;
            if (ref.startsWith(QLatin1String("#x"))) {
                const uint v = ref.mid(2).toUInt(&ok, 16);
                // Eight characters are enough for the highest code point, "#x10FFFF" here or
                // "#1114111" in decimal.
                ok = ok && ref.size() > 2 && ref.size() <= 8 && isXmlChar(v);
            } else if (ref.startsWith(QLatin1Char('#'))) {
                const uint v = ref.mid(1).toUInt(&ok, 10);
                ok = ok && ref.size() > 1 && ref.size() <= 8 && isXmlChar(v);
            } else {
                static const QStringList predefined = {QStringLiteral("amp"), QStringLiteral("lt"), QStringLiteral("gt"),
                                                       QStringLiteral("quot"), QStringLiteral("apos")};
                ok = predefined.contains(ref);
            }
            if (!ok)
                malformed(QStringLiteral("无效的实体或字符引用"), offset + i);
            i = semi;
            continue;
        }
        switch (in) {
        case In::Text:
            if (ch == QLatin1Char('<')) {
                const QStringView rest = QStringView(text).mid(i);
                // The order matters: comments and CDATA also begin with "<!", so they must be
                // recognised before the general "<!" test refuses the rest. Each jump of i lands
                // on the last character of the opener, so "<!-->" does not count as a closed
                // comment.
                if (rest.startsWith(QLatin1String("<!--"))) {
                    in = In::Skip, skipUntil = QStringLiteral("-->"), i += 3;
                } else if (rest.startsWith(QLatin1String("<![CDATA["))) {
                    if (depth == 0)
                        malformed(QStringLiteral("根元素之外不能有文本"), offset + i);
                    in = In::Skip, skipUntil = QStringLiteral("]]>"), i += 8;
                } else if (rest.startsWith(QLatin1String("<?"))) {
                    in = In::Skip, skipUntil = QStringLiteral("?>"), i += 1;
                } else if (rest.startsWith(QLatin1String("<!"))) {
                    malformed(QStringLiteral("不接受文档类型声明"), offset + i);
                } else {
                    endTag = rest.startsWith(QLatin1String("</"));
                    // Only a start tag at depth 0 opens a root. In "<a/><b/>" the second one
                    // raises roots to 2 and is refused.
                    if (!endTag && depth == 0 && ++roots > 1)
                        malformed(QStringLiteral("只能有一个根元素"), offset + i);
                    in = In::Tag;
                }
            } else if (depth == 0 && !ch.isSpace()) {
                malformed(roots ? QStringLiteral("根元素之后不能有其他内容") : QStringLiteral("根元素之前不能有文本"),
                          offset + i);
            }
            break;
        case In::Tag:
            if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
                quote = ch;
                in = In::Value;
            } else if (ch == QLatin1Char('>')) {
                // A self-closing tag leaves the depth alone: "<a><b/></a>" goes 1, 1, 0. Names are
                // not compared here; mismatched or unclosed tags are found by the parser.
                if (endTag)
                    --depth;
                else if (text.at(i - 1) != QLatin1Char('/'))
                    ++depth;
                in = In::Text;
            }
            break;
        case In::Value:
            if (ch == quote)
                in = In::Tag;
            else if (ch == QLatin1Char('<'))
                malformed(QStringLiteral("属性值中不能有“<”"), offset + i);
            break;
        case In::Skip:
            break;
        }
    }
}

QString parseStatusText(pugi::xml_parse_status status)
{
    switch (status) {
    case pugi::status_bad_pi: return QStringLiteral("处理指令格式错误");
    case pugi::status_bad_comment: return QStringLiteral("注释格式错误");
    case pugi::status_bad_cdata: return QStringLiteral("CDATA段格式错误");
    case pugi::status_bad_doctype: return QStringLiteral("不接受文档类型声明");
    case pugi::status_bad_pcdata: return QStringLiteral("文本格式错误");
    case pugi::status_bad_start_element: return QStringLiteral("起始标记格式错误");
    case pugi::status_bad_attribute: return QStringLiteral("属性格式错误");
    case pugi::status_bad_end_element: return QStringLiteral("结束标记格式错误");
    case pugi::status_end_element_mismatch: return QStringLiteral("起始标记与结束标记不匹配");
    case pugi::status_no_document_element: return QStringLiteral("缺少根元素");
    default: return QStringLiteral("无法解析");
    }
}

// Offset of a byte position of the UTF-8 text as a position in the text itself.
qsizetype textPosition(const QByteArray &utf8, ptrdiff_t byteOffset)
{
    // The parser counts bytes while messages count UTF-16 units. For "<参数" a byte offset of 7
    // becomes 3, since each of the two characters takes three bytes. A negative offset is treated
    // as 0.
    return QString::fromUtf8(utf8.left(qsizetype(std::max<ptrdiff_t>(0, byteOffset)))).size();
}


} // namespace

Params::Params(const QString &text)
{
    m_text = text.trimmed();
    if (m_text.isEmpty())
        return;
    // Counts the white space that trimming removed, so that reported positions still fit the text
    // as the caller sent it.
    qsizetype lead = 0;
    while (lead < text.size() && text.at(lead).isSpace())
        ++lead;
    checkWellFormed(m_text, lead);
    const QByteArray utf8 = m_text.toUtf8();
    // load_buffer makes its own copy, so the document does not depend on the local byte array
    // after the constructor ends.
    const pugi::xml_parse_result r = m_doc.load_buffer(utf8.constData(), size_t(utf8.size()),
                                                       pugi::parse_default, pugi::encoding_utf8);
    if (!r)
        malformed(parseStatusText(r.status), lead + textPosition(utf8, r.offset));
    m_root = m_doc.document_element();
    // The parser keeps a repeated attribute; which of them a method would read is arbitrary.
    std::vector<pugi::xml_node> open{m_root};
    // Walks the elements with an explicit stack instead of recursion, so deep nesting does not use
    // up the call stack. The last child is visited first, so with several repeats the one reported
    // need not be the first in the text.
    while (!open.empty()) {
        const pugi::xml_node node = open.back();
        open.pop_back();
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
            for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
                if (std::strcmp(a.name(), b.name()) == 0) {
                    // Points at the repeated one: the second occurrence of the name in the tag.
                    const QString name = QString::fromUtf8(b.name());
                    // The parser gives no offset for an attribute, so the text is searched from
                    // the element's own position. In <a x="1" x="2"/> the second match starts at
                    // the space at index 8; adding 1 gives the name at 9, shown as position 10.
                    const QRegularExpression re(QStringLiteral("\\s%1\\s*=").arg(QRegularExpression::escape(name)));
                    const qsizetype from = textPosition(utf8, node.offset_debug());
                    const auto first = re.match(m_text, from);
                    const auto second = re.match(m_text, first.hasMatch() ? first.capturedEnd() : from);
                    malformed(QStringLiteral("属性%1重复").arg(name),
                              lead + (second.hasMatch() ? second.capturedStart() + 1 : from));
                }
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element)
                open.push_back(child);
    }
}

void Params::requireRoot() const
{
    if (!m_root)
        badParam(QStringLiteral("缺少参数"));
}

// Keeps a missing attribute (nullopt) apart from one that is present but empty (an empty string).
std::optional<QString> Params::attrOf(const pugi::xml_node &node, const char *name)
{
    const pugi::xml_attribute a = node.attribute(name);
    if (!a)
        return std::nullopt;
    return QString::fromUtf8(a.value());
}

// Only absence is refused; x="" passes and yields an empty string.
QString Params::requiredOf(const pugi::xml_node &node, const char *name)
{
    auto v = attrOf(node, name);
    if (!v)
        badParam(QStringLiteral("缺少参数 %1").arg(QLatin1String(name)));
    return *v;
}

// Surrounding white space is ignored, so " 42 " gives 42. Empty text, "4.2" and values outside the
// range of int are refused, and the message quotes the value untrimmed.
int Params::requiredIntOf(const pugi::xml_node &node, const char *name)
{
    const QString v = requiredOf(node, name);
    bool ok = false;
    const int n = v.trimmed().toInt(&ok);
    if (!ok)
        badParam(QStringLiteral("参数 %1 必须是整数：%2").arg(QLatin1String(name), v));
    return n;
}

QString Params::required(const char *name) const
{
    // Checked first so that a call with no parameters at all gets the general message rather than
    // one naming a single attribute.
    requireRoot();
    return requiredOf(m_root, name);
}

int Params::requiredInt(const char *name) const
{
    requireRoot();
    return requiredIntOf(m_root, name);
}

// Direct children only, in document order. Without a root or a match the result is empty, not a
// refusal. The nodes are handles into this object's document and must not outlive it.
std::vector<pugi::xml_node> Params::children(const char *name) const
{
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node n = m_root.child(name); n; n = n.next_sibling(name))
        out.push_back(n);
    return out;
}

// An absent or blank attribute means no date was given. Anything else must be a real calendar
// date, so 2024-02-30 is refused, with at most 20 characters of it quoted.
std::optional<QDate> dateParam(const Params &p, const char *name)
{
    const QString text = p.attr(name).value_or(QString()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid())
        badParam(QStringLiteral("参数 %1 必须是日期（yyyy-MM-dd）：%2").arg(QLatin1String(name), text.left(20)));
    return d;
}

// Reads a comma-separated list, keeping the order of first appearance: "3, 1,,3" gives 3 and 1.
// Empty parts are skipped, 0 is accepted, and a negative or non-numeric part refuses the whole
// list.
QList<int> numberList(const QString &text)
{
    QList<int> numbers;
    QSet<int> seen;
    for (const QStringView part : QStringView(text).split(u',')) {
        const QStringView t = part.trimmed();
        if (t.isEmpty())
            continue;
        bool ok = false;
        const int n = t.toInt(&ok);
        if (!ok || n < 0)
            badParam(QStringLiteral("账套编号无效：%1")
                         .arg(t.size() > 20 ? t.left(20).toString() + QStringLiteral("…") : t.toString()));
        // Tested before the limit, so repeats do not count towards it.
        if (seen.contains(n))
            continue;
        if (numbers.size() >= kMaxListedNumbers)
            badParam(workflow::text::TooManyBooks.arg(kMaxListedNumbers));
        seen.insert(n);
        numbers << n;
    }
    return numbers;
}

// Writes the numbers as one text, "[1,2]" or "[]" when empty, so a list of any length takes a
// single bind value.
QString integerListValue(const QList<int> &numbers)
{
    QString s = QStringLiteral("[");
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        if (i)
            s += QLatin1Char(',');
        s += QString::number(numbers[i]);
    }
    return s + QLatin1Char(']');
}

// One mark for each value to bind: 3 gives "?, ?, ?", and 0 or less gives an empty string.
QString placeholders(int n)
{
    QStringList marks;
    for (int i = 0; i < n; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

} // namespace qz::business
