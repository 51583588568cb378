// SPDX-License-Identifier: MIT
#include "internal/CallParams.h"

#include "QzWorkflow.h"
#include "internal/SqlSession.h"

#include <QRandomGenerator>
#include <QtEndian>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <array>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool isXmlSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// The first position in [i, end) whose unit needs a closer look: one of stops, or other than
// U+0020..U+D7FF and U+E000..U+FFFD (control characters, surrogates); end when there is none.
// Eight units at a time where the processor has SSE2: most of a large text is such runs.
template <typename... Stops>
qsizetype plainRun(const char16_t *s, qsizetype i, qsizetype end, Stops... stops)
{
    // The units after i that need no closer look, one by one: 0, 1, or 2 for a pair.
    const auto plain = [&](qsizetype i) -> int {
        const char16_t c = s[i];
        if (((c == stops) || ...))
            return 0;
        if (c >= 0x20 && c < 0xD800)
            return 1;
        if (QChar::isHighSurrogate(c))
            return i + 1 < end && QChar::isLowSurrogate(s[i + 1]) ? 2 : 0;
        return c >= 0xE000 && c <= 0xFFFD ? 1 : 0;
    };
    // Names and most values are short: a few units one by one before the blocks.
    for (const qsizetype first = std::min(end, i + 16); i < first;) {
        const int k = plain(i);
        if (!k)
            return i;
        i += k;
    }
    if (i >= end)
        return i;
#if defined(__SSE2__)
    // Unsigned compares as signed ones on the units with their top bit flipped.
    const __m128i flip = _mm_set1_epi16(short(0x8000));
    const __m128i space = _mm_set1_epi16(short(0x0020 ^ 0x8000));
    const __m128i beforeSurrogates = _mm_set1_epi16(short(0xD7FF ^ 0x8000));
    const __m128i afterSurrogates = _mm_set1_epi16(short(0xE000 ^ 0x8000));
    const __m128i last = _mm_set1_epi16(short(0xFFFD ^ 0x8000));
    const __m128i halfMask = _mm_set1_epi16(short(0xFC00));
    const __m128i high = _mm_set1_epi16(short(0xD800));
    const __m128i low = _mm_set1_epi16(short(0xDC00));
    for (; i + 8 <= end; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i x = _mm_xor_si128(v, flip);
        __m128i odd = _mm_or_si128(_mm_cmplt_epi16(x, space), _mm_cmpgt_epi16(x, last));
        ((odd = _mm_or_si128(odd, _mm_cmpeq_epi16(v, _mm_set1_epi16(short(stops))))), ...);
        unsigned mask = unsigned(_mm_movemask_epi8(odd)); // two bits a unit
        if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi16(x, beforeSurrogates), _mm_cmplt_epi16(x, afterSurrogates)))) {
            // A pair is a high half followed by a low one; a high half last in the block begins
            // the next block.
            const __m128i halves = _mm_and_si128(v, halfMask);
            const unsigned highs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(halves, high)));
            const unsigned lows = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(halves, low)));
            mask |= (highs & ~(lows >> 2)) | (lows & ~(highs << 2));
            if (mask == 0xC000u && (highs & 0xC000u)) { // only a pair across the block's end
                i -= 1;
                continue;
            }
        }
        if (mask)
            return i + std::countr_zero(mask) / 2;
    }
#endif
    while (i < end) {
        const int k = plain(i);
        if (!k)
            return i;
        i += k;
    }
    return i;
}

// The UTF-8 form of units [i, to) of s, written at out (room for three bytes a unit, the most
// one takes); the end of what was written. Every lone half of a pair was refused before.
char *encodeUtf8(const char16_t *s, qsizetype i, qsizetype to, char *out)
{
    while (i < to) {
        qsizetype block = std::min(to, i + 8);
#if defined(__SSE2__)
        // Eight ASCII units at a time become eight bytes.
        const __m128i nonAscii = _mm_set1_epi16(short(0xFF80));
        for (; i + 8 <= to; i += 8, out += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, nonAscii), _mm_setzero_si128())) != 0xFFFF)
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v, v));
        }
        block = std::min(to, i + 8);
#endif
        while (i < block) {
            const char32_t c = s[i++];
            if (c < 0x80) {
                *out++ = char(c);
            } else if (c < 0x800) {
                *out++ = char(0xC0 | (c >> 6));
                *out++ = char(0x80 | (c & 0x3F));
            } else if (QChar::isHighSurrogate(c) && i < to) {
                const char32_t u = QChar::surrogateToUcs4(char16_t(c), s[i++]);
                const quint32 bytes = (0xF0 | (u >> 18)) | (0x80 | ((u >> 12) & 0x3F)) << 8
                    | (0x80 | ((u >> 6) & 0x3F)) << 16 | (0x80 | (u & 0x3F)) << 24;
                qToLittleEndian(bytes, out);
                out += 4;
            } else {
                const quint32 bytes = (0xE0 | (c >> 12)) | (0x80 | ((c >> 6) & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
                qToLittleEndian(bytes, out); // the fourth byte is overwritten next, or lies past the end
                out += 3;
            }
        }
    }
    return out;
}

// The UTF-8 form of a text, written as the check goes: each piece (what the check passed since
// the last, once that is kPiece units or more) while it is still in the processor's cache. The
// buffer starts at one byte a unit, exact for ASCII, with room for the worst case of a last
// piece (a piece ends after at most one more value or text), and doubles when a piece could
// overflow it, so it stays near the size of the text's UTF-8.
class Utf8Writer {
public:
    Utf8Writer(QStringView text, QByteArray *out) : m_text(text.utf16()), m_size(text.size()), m_out(out)
    {
        out->resize(m_size + 3 * (kPiece + ParamBounds::valueLength + 2 * ParamBounds::nameLength + 16));
    }

    // Up to `to`, not inside a surrogate pair.
    void writeTo(qsizetype to)
    {
        const qsizetype most = m_written + 3 * (to - m_done) + 1; // a three-byte character is stored as four
        if (most > m_out->size())
            m_out->resize(std::max(most, 2 * m_out->size()));
        char *const begin = m_out->data();
        m_written = encodeUtf8(m_text, m_done, to, begin + m_written) - begin;
        m_done = to;
    }
    void writeSome(qsizetype to)
    {
        if (to - m_done >= kPiece)
            writeTo(to);
    }
    void finish()
    {
        writeTo(m_size);
        m_out->resize(m_written);
    }

private:
    static constexpr qsizetype kPiece = 16384;
    const char16_t *m_text;
    qsizetype m_size;
    QByteArray *m_out;
    qsizetype m_written = 0;
    qsizetype m_done = 0;
};

// Ends a name: what may follow one in a tag, or what no name holds.
bool endsName(char16_t c)
{
    return isXmlSpace(c) || c == u'=' || c == u'/' || c == u'>' || c == u'<' || c == u'"' || c == u'\''
        || c == u'&';
}

// A hash of a name's units under a key drawn once per process (NH, the hash of UMAC: two names
// of one length collide under at most one key in 2^32), so no text can choose names that
// collide. (Qt's own string hash left the processor's vector state so that the SSE2 loops here
// ran at a third of their speed after it.)
quint64 nameHash(QStringView name)
{
    constexpr int kWords = ParamBounds::nameLength / 2 + 1; // two units a word
    static const std::array<quint32, kWords + 1> key = [] {
        std::array<quint32, kWords + 1> k{};
        QRandomGenerator::system()->fillRange(k.data(), qsizetype(k.size()));
        return k;
    }();
    const char16_t *u = name.utf16();
    const qsizetype n = std::min<qsizetype>(name.size(), ParamBounds::nameLength);
    const auto word = [&](qsizetype w) {
        const qsizetype i = 2 * w;
        return quint32(i < n ? u[i] : 0) | quint32(i + 1 < n ? u[i + 1] : 0) << 16;
    };
    quint64 h = 0;
    for (qsizetype w = 0; 2 * w < n; w += 2)
        h += quint64(quint32(word(w) + key[size_t(w)])) * quint64(quint32(word(w + 1) + key[size_t(w + 1)]));
    h ^= quint64(n) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

// The attribute names of one start tag, for the repeat check: the first few compared with each
// other (cheaper than hashing the few names of nearly every tag), the rest in an open-addressing
// table with room for twice the bound, emptied for the next tag by a new stamp.
class AttributeNames {
public:
    void nextTag()
    {
        ++m_stamp;
        m_count = 0;
    }

    // False when the tag already has this name.
    bool insert(QStringView text, qsizetype from, qsizetype length)
    {
        const QStringView name = text.mid(from, length);
        if (m_count < kFew) {
            for (int k = 0; k < m_count; ++k)
                if (m_few[k].length == length && text.mid(m_few[k].from, length) == name)
                    return false;
            m_few[m_count++] = {from, length};
            if (m_count < kFew)
                return true;
            for (const Name &f : m_few) // from here on every name goes through the table
                hashed(text, f.from, f.length);
            return true;
        }
        return hashed(text, from, length);
    }

private:
    static constexpr int kFew = 8;
    static constexpr size_t kSize = 2 * ParamBounds::attributes;
    static_assert((kSize & (kSize - 1)) == 0);
    static constexpr size_t kMask = kSize - 1;
    struct Name {
        qsizetype from = 0;
        qsizetype length = 0;
    };
    struct Slot {
        quint32 stamp = 0;
        quint64 hash = 0;
        Name name;
    };

    bool hashed(QStringView text, qsizetype from, qsizetype length)
    {
        if (m_slots.empty())
            m_slots.resize(kSize);
        const QStringView name = text.mid(from, length);
        const quint64 hash = nameHash(name);
        for (size_t k = size_t(hash) & kMask;; k = (k + 1) & kMask) {
            Slot &slot = m_slots[k];
            if (slot.stamp != m_stamp) {
                slot = {m_stamp, hash, {from, length}};
                return true;
            }
            if (slot.hash == hash && slot.name.length == length && text.mid(slot.name.from, length) == name)
                return false;
        }
    }

    Name m_few[kFew];
    int m_count = 0;
    std::vector<Slot> m_slots; // made for the first tag with more than kFew attributes
    quint32 m_stamp = 0;
};

// The checks that the parser leaves out, in one pass over the text: every character one XML
// allows, only the predefined entities and references to allowed characters, no document type
// (it could declare entities), no "<" in an attribute value, one root element and nothing but
// white space after it, no attribute twice in a tag, no prefixed name, and ParamBounds. A start
// tag is read to its grammar, so the attributes counted are the parser's. What the pass does
// not refuse (an unclosed element, a mismatched end tag) the parser does. Positions count
// UTF-16 units from the start of text.
class WellFormedCheck {
public:
    WellFormedCheck(QStringView text, qsizetype offset, Utf8Writer *utf8)
        : m_text(text), s(text.utf16()), n(text.size()), m_offset(offset), m_utf8(utf8)
    {
    }

    void run()
    {
        qsizetype i = 0;
        while (i < n) {
            m_utf8->writeSome(i);
            i = characterData(i);
            if (i >= n)
                break;
            const QStringView rest = m_text.mid(i);
            const char16_t next = i + 1 < n ? s[i + 1] : u'\0';
            if (next == u'/') {
                i = endTag(i);
            } else if (next == u'?') {
                i = skipPast(i, i + 2, u"?>", u"处理指令");
            } else if (next != u'!') {
                i = startTag(i);
            } else if (rest.startsWith(u"<!--")) {
                i = skipPast(i, i + 4, u"-->", u"注释");
            } else if (rest.startsWith(u"<![CDATA[")) {
                if (m_depth == 0)
                    fail(QStringLiteral("根元素之外不能有文本"), i);
                i = skipPast(i, i + 9, u"]]>", u"CDATA段");
            } else {
                fail(QStringLiteral("不接受文档类型声明"), i);
            }
        }
    }

private:
    enum class NameOf { Element, Attribute, EndTag };

    [[noreturn]] void fail(const QString &what, qsizetype at) const { malformed(what, m_offset + at); }

    [[noreturn]] void tooLong(const QString &what, int bound, qsizetype at) const
    {
        fail(QStringLiteral("%1过长（最多%2个字符）").arg(what).arg(bound), at);
    }

    // The units the character at i takes (1 or 2); refused unless XML allows it.
    int charAt(qsizetype i) const
    {
        const char16_t c = s[i];
        if ((c >= 0x20 && c < 0xD800) || c == 0x9 || c == 0xA || c == 0xD || (c >= 0xE000 && c <= 0xFFFD))
            return 1;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1]))
            return 2; // every character beyond U+FFFF is allowed
        const uint code = QChar::isSurrogate(c) ? 0xFFFF : c; // a lone half of a pair
        fail(QStringLiteral("不允许的字符 U+%1").arg(code, 4, 16, QLatin1Char('0')).toUpper(), i);
    }

    qsizetype spaces(qsizetype i) const
    {
        while (i < n && isXmlSpace(s[i]))
            ++i;
        return i;
    }

    // i at "&": a predefined entity or a reference to an allowed character ("&#x10FFFF;" the
    // longest); the position after its ";".
    qsizetype reference(qsizetype i) const
    {
        const qsizetype end = std::min(n, i + 10);
        qsizetype semi = i + 1;
        while (semi < end && s[semi] != u';')
            ++semi;
        const QStringView ref = semi < end ? m_text.mid(i + 1, semi - i - 1) : QStringView();
        bool ok = false;
        if (ref.startsWith(u"#x"))
            ok = isCharNumber(ref.mid(2), 16);
        else if (ref.startsWith(u'#'))
            ok = isCharNumber(ref.mid(1), 10);
        else
            ok = ref == u"amp" || ref == u"lt" || ref == u"gt" || ref == u"quot" || ref == u"apos";
        if (!ok)
            fail(QStringLiteral("无效的实体或字符引用"), i);
        return semi + 1;
    }

    static bool isCharNumber(QStringView digits, int base)
    {
        if (digits.isEmpty())
            return false;
        uint v = 0;
        for (const QChar d : digits) { // at most 7 digits: no overflow
            const char16_t c = d.unicode();
            int x = -1;
            if (c >= u'0' && c <= u'9')
                x = c - u'0';
            else if (base == 16 && c >= u'a' && c <= u'f')
                x = c - u'a' + 10;
            else if (base == 16 && c >= u'A' && c <= u'F')
                x = c - u'A' + 10;
            if (x < 0)
                return false;
            v = v * uint(base) + uint(x);
        }
        return isXmlChar(v);
    }

    // Character data from i up to the next "<"; white space only outside the root.
    qsizetype characterData(qsizetype i) const
    {
        const qsizetype from = i;
        const qsizetype limit = std::min(n, from + ParamBounds::valueLength);
        for (;;) {
            if (m_depth > 0)
                i = plainRun(s, i, limit, u'<', u'&');
            if (i >= n || s[i] == u'<')
                break;
            if (i - from >= ParamBounds::valueLength)
                tooLong(QStringLiteral("文本"), ParamBounds::valueLength, from);
            const char16_t c = s[i];
            if (c == u'&') {
                if (m_depth == 0)
                    fail(QStringLiteral("根元素之外不能有文本"), i);
                i = reference(i);
                continue;
            }
            if (m_depth == 0 && !isXmlSpace(c))
                fail(m_rootSeen ? QStringLiteral("根元素之后不能有其他内容") : QStringLiteral("根元素之前不能有文本"), i);
            i += charAt(i);
        }
        return i;
    }

    // A comment, CDATA section or processing instruction begun at start, its content at i.
    qsizetype skipPast(qsizetype start, qsizetype i, QStringView end, QStringView what) const
    {
        const qsizetype from = i;
        const qsizetype limit = std::min(n, from + ParamBounds::valueLength);
        for (;;) {
            i = plainRun(s, i, limit, end[0].unicode());
            if (i >= n)
                break;
            if (s[i] == end[0] && m_text.mid(i, end.size()) == end)
                return i + end.size();
            if (i - from >= ParamBounds::valueLength)
                tooLong(what.toString(), ParamBounds::valueLength, start);
            i += charAt(i);
        }
        return n; // unterminated: the parser refuses it
    }

    // The name at i; refused when empty, too long or prefixed.
    qsizetype name(qsizetype i, NameOf of) const
    {
        const qsizetype from = i;
        const qsizetype limit = std::min(n, from + ParamBounds::nameLength);
        bool prefixed = false;
        for (;;) {
            i = plainRun(s, i, limit, u' ', u'=', u'/', u'>', u'<', u'"', u'\'', u'&', u':');
            if (i >= n || endsName(s[i]))
                break;
            if (i - from >= ParamBounds::nameLength)
                tooLong(QStringLiteral("名称"), ParamBounds::nameLength, from);
            prefixed = prefixed || s[i] == u':';
            i += charAt(i);
        }
        if (i == from && i < n)
            fail(of == NameOf::Attribute ? QStringLiteral("属性格式错误")
                     : of == NameOf::Element ? QStringLiteral("起始标记格式错误")
                                             : QStringLiteral("结束标记格式错误"),
                 i);
        if (prefixed)
            fail(QStringLiteral("不接受带前缀的名称“%1”").arg(m_text.mid(from, i - from)), from);
        return i;
    }

    // The quoted value at i; the position after its closing quote.
    qsizetype value(qsizetype i) const
    {
        const char16_t quote = s[i];
        const qsizetype from = ++i;
        const qsizetype limit = std::min(n, from + ParamBounds::valueLength);
        for (;;) {
            i = plainRun(s, i, limit, quote, u'<', u'&');
            if (i >= n || s[i] == quote)
                break;
            if (i - from >= ParamBounds::valueLength)
                tooLong(QStringLiteral("属性值"), ParamBounds::valueLength, from);
            const char16_t c = s[i];
            if (c == u'<')
                fail(QStringLiteral("属性值中不能有“<”"), i);
            if (c == u'&') {
                i = reference(i);
                continue;
            }
            i += charAt(i);
        }
        return i < n ? i + 1 : n;
    }

    qsizetype startTag(qsizetype i)
    {
        if (m_depth == 0 && m_rootSeen)
            fail(QStringLiteral("只能有一个根元素"), i);
        m_rootSeen = true;
        if (++m_elements > ParamBounds::elements)
            fail(QStringLiteral("元素过多（最多%1个）").arg(ParamBounds::elements), i);
        if (m_depth >= ParamBounds::depth)
            fail(QStringLiteral("元素嵌套过深（最多%1层）").arg(ParamBounds::depth), i);
        qsizetype j = name(i + 1, NameOf::Element);
        m_names.nextTag();
        int attributes = 0;
        for (;;) {
            const qsizetype k = spaces(j);
            if (k >= n)
                return n;
            if (s[k] == u'>') {
                ++m_depth;
                return k + 1;
            }
            if (s[k] == u'/') {
                if (k + 1 < n && s[k + 1] == u'>')
                    return k + 2;
                fail(QStringLiteral("起始标记格式错误"), k);
            }
            if (k == j) // an attribute needs white space before it
                fail(QStringLiteral("属性格式错误"), k);
            if (++attributes > ParamBounds::attributes)
                fail(QStringLiteral("一个元素的属性过多（最多%1个）").arg(ParamBounds::attributes), k);
            j = name(k, NameOf::Attribute);
            if (!m_names.insert(m_text, k, j - k))
                fail(QStringLiteral("属性%1重复").arg(m_text.mid(k, j - k)), k);
            j = spaces(j);
            if (j < n && s[j] != u'=')
                fail(QStringLiteral("属性格式错误"), j);
            j = spaces(j + 1);
            if (j < n && s[j] != u'"' && s[j] != u'\'')
                fail(QStringLiteral("属性格式错误"), j);
            if (j >= n)
                return n;
            j = value(j);
            m_utf8->writeSome(j);
        }
    }

    qsizetype endTag(qsizetype i)
    {
        const qsizetype j = spaces(name(i + 2, NameOf::EndTag));
        if (j >= n)
            return n;
        if (s[j] != u'>')
            fail(QStringLiteral("结束标记格式错误"), j);
        if (m_depth == 0)
            fail(QStringLiteral("起始标记与结束标记不匹配"), i);
        --m_depth;
        return j + 1;
    }

    const QStringView m_text;
    const char16_t *const s;
    const qsizetype n;
    const qsizetype m_offset;
    Utf8Writer *const m_utf8;
    int m_depth = 0;
    bool m_rootSeen = false;
    int m_elements = 0;
    AttributeNames m_names;
};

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

// A byte offset into the UTF-8 form of text as a position in text itself.
qsizetype textPosition(QStringView text, ptrdiff_t byteOffset)
{
    qsizetype i = 0;
    for (ptrdiff_t bytes = 0; i < text.size() && bytes < byteOffset; ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    return i;
}

} // namespace

Params::Params(const QString &text)
{
    qsizetype lead = 0, end = text.size();
    while (lead < end && text.at(lead).isSpace())
        ++lead;
    while (end > lead && text.at(end - 1).isSpace())
        --end;
    if (lead == end)
        return;
    const QStringView body = QStringView(text).mid(lead, end - lead);
    check(body, lead);
    parse([&](ptrdiff_t offset) { return lead + textPosition(body, offset); });
}

Params::Params(Utf8, const QByteArray &bytes)
{
    if (!QByteArrayView(bytes).isValidUtf8())
        badParam(QStringLiteral("参数格式错误：不是有效的UTF-8文本"));
    qsizetype lead = 0;
    {
        const QString text = QString::fromUtf8(bytes);
        qsizetype end = text.size();
        while (lead < end && text.at(lead).isSpace())
            ++lead;
        while (end > lead && text.at(end - 1).isSpace())
            --end;
        if (lead == end)
            return;
        check(QStringView(text).mid(lead, end - lead), lead);
    }
    // A byte offset in the checked UTF-8 as a position in UTF-16 units, as for the text.
    parse([&](ptrdiff_t offset) {
        qsizetype units = 0;
        for (ptrdiff_t i = 0; i < offset && i < m_utf8.size(); ++i) {
            const uchar b = uchar(m_utf8.at(i));
            units += (b & 0xC0) != 0x80 ? (b >= 0xF0 ? 2 : 1) : 0;
        }
        return lead + units;
    });
}

void Params::check(QStringView body, qsizetype lead)
{
    Utf8Writer utf8(body, &m_utf8);
    WellFormedCheck(body, lead, &utf8).run();
    utf8.finish();
}

template <typename Position> void Params::parse(const Position &position)
{
    // Parsed in place: no second copy of a large text.
    const pugi::xml_parse_result r = m_doc.load_buffer_inplace(m_utf8.data(), size_t(m_utf8.size()),
                                                               pugi::parse_default, pugi::encoding_utf8);
    if (!r)
        malformed(parseStatusText(r.status), position(r.offset));
    m_root = m_doc.document_element();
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
