// SPDX-License-Identifier: MIT
#pragma once
// The setting a history row stores (vc_before, vc_after: one flat JSON object, as Setting::toJson
// writes it) read in one pass over its text, without a JSON document per row: a long history
// parsed two documents a row. The reader takes only the plain forms whose meaning is certain
// (strings with the standard escapes, whole numbers of up to nine digits, true, false, null, each
// key once) and declines anything else, which the caller then reads with QJsonDocument as
// before, so that every stored text keeps its answer.
#include <QtGlobal>

#include <string>

namespace qz::business {

// A value of a text field: where it is (in the stored text, or in the scratch buffer when it held
// escapes), and whether the JSON value was a string at all (an empty one counts as none).
template <typename Ch> struct StoredText {
    const Ch *p = nullptr;
    qsizetype n = 0;
    bool isText = false;
};

// A number field is set when its value is a whole number; anything else leaves it unset.
struct StoredNumber {
    int value = 0;
    bool set = false;
};

template <typename Ch> struct StoredSettingView {
    StoredText<Ch> jjdm, jgid, dyjj, jzrqlx, llr, fhr;
    StoredNumber ywlx, jzts;
};

namespace stored_setting {

enum Key { Jjdm, Jgid, Ywlx, Dyjj, Jzts, Jzrqlx, Llr, Fhr, Other };

template <typename Ch> Key keyOf(const Ch *p, qsizetype n)
{
    static constexpr const char *names[] = {"vc_jjdm", "vc_jgid",   "l_ywlx", "vc_dyjj",
                                            "l_jzts",  "vc_jzrqlx", "vc_llr", "vc_fhr"};
    for (int k = 0; k < Other; ++k) {
        const char *name = names[k];
        qsizetype i = 0;
        while (i < n && name[i] && Ch(static_cast<unsigned char>(name[i])) == p[i])
            ++i;
        if (i == n && !name[i]) return Key(k);
    }
    return Other;
}

constexpr bool isSpace(char32_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline int hexValue(char32_t c)
{
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

// The length of one well-formed UTF-8 sequence of two to four bytes at p (shortest form, no
// surrogate, at most U+10FFFF, neither U+FFFE nor U+FFFF: the characters the statement writer
// copies as they are); 0 for anything else.
inline int utf8Sequence(const char *p, const char *end)
{
    const auto b = [&](int i) { return static_cast<unsigned char>(p[i]); };
    const auto cont = [&](int i) { return p + i < end && (b(i) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const char32_t u = char32_t(c & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        return u < 0x800 || (u >= 0xD800 && u <= 0xDFFF) || u >= 0xFFFE ? 0 : 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const char32_t u = char32_t(c & 0x07) << 18 | char32_t(b(1) & 0x3F) << 12 |
                           char32_t(b(2) & 0x3F) << 6 | (b(3) & 0x3F);
        return u < 0x10000 || u > 0x10FFFF ? 0 : 4;
    }
    return 0;
}

inline void putCode(std::string &s, char32_t u)
{
    if (u < 0x80) {
        s += char(u);
    } else if (u < 0x800) {
        s += char(0xC0 | (u >> 6));
        s += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        s += char(0xE0 | (u >> 12));
        s += char(0x80 | ((u >> 6) & 0x3F));
        s += char(0x80 | (u & 0x3F));
    } else {
        s += char(0xF0 | (u >> 18));
        s += char(0x80 | ((u >> 12) & 0x3F));
        s += char(0x80 | ((u >> 6) & 0x3F));
        s += char(0x80 | (u & 0x3F));
    }
}

inline void putCode(std::u16string &s, char32_t u)
{
    if (u < 0x10000) {
        s += char16_t(u);
    } else {
        s += char16_t(0xD800 + ((u - 0x10000) >> 10));
        s += char16_t(0xDC00 + ((u - 0x10000) & 0x3FF));
    }
}

template <typename Ch> class Reader {
public:
    Reader(const Ch *p, qsizetype n, std::basic_string<Ch> *scratch)
        : m_p(p), m_end(p + n), m_scratch(scratch)
    {
        // The decoded texts are never longer than the stored one: no reallocation moves them.
        m_scratch->clear();
        m_scratch->reserve(size_t(n));
    }

    bool read(StoredSettingView<Ch> *out)
    {
        unsigned seen = 0;
        space();
        if (!take('{')) return false;
        space();
        if (!take('}')) {
            for (;;) {
                StoredText<Ch> key;
                if (!string(&key, false)) return false;
                space();
                if (!take(':')) return false;
                space();
                const Key k = keyOf(key.p, key.n);
                if (k != Other) {
                    if (seen & (1u << k))
                        return false; // a repeated key: which one counts is the parser's business
                    seen |= 1u << k;
                }
                if (!value(k, out)) return false;
                space();
                if (take('}')) break;
                if (!take(',')) return false;
                space();
            }
        }
        space();
        return m_p == m_end;
    }

private:
    bool take(char c)
    {
        if (m_p < m_end && *m_p == Ch(c)) {
            ++m_p;
            return true;
        }
        return false;
    }
    void space()
    {
        while (m_p < m_end && isSpace(char32_t(*m_p)))
            ++m_p;
    }

    bool value(Key k, StoredSettingView<Ch> *out)
    {
        if (m_p == m_end) return false;
        StoredText<Ch> *text = nullptr;
        StoredNumber *number = nullptr;
        switch (k) {
        case Jjdm:
            text = &out->jjdm;
            break;
        case Jgid:
            text = &out->jgid;
            break;
        case Dyjj:
            text = &out->dyjj;
            break;
        case Jzrqlx:
            text = &out->jzrqlx;
            break;
        case Llr:
            text = &out->llr;
            break;
        case Fhr:
            text = &out->fhr;
            break;
        case Ywlx:
            number = &out->ywlx;
            break;
        case Jzts:
            number = &out->jzts;
            break;
        case Other:
            break;
        }
        const Ch c = *m_p;
        if (c == Ch('"')) {
            StoredText<Ch> t;
            if (!string(&t, true)) return false;
            if (text) *text = t;
            return true;
        }
        if (c == Ch('-') || (c >= Ch('0') && c <= Ch('9'))) {
            int v = 0;
            if (!wholeNumber(&v)) return false;
            if (number) *number = {v, true};
            return true;
        }
        return literal("null") || literal("true") || literal("false");
    }

    bool literal(const char *word)
    {
        const Ch *p = m_p;
        for (; *word; ++word, ++p)
            if (p == m_end || *p != Ch(*word)) return false;
        m_p = p;
        return true;
    }

    // -?(0|[1-9][0-9]{0,8}), not followed by a digit, a fraction or an exponent.
    bool wholeNumber(int *v)
    {
        const bool negative = take('-');
        const Ch *first = m_p;
        qint64 n = 0;
        while (m_p < m_end && *m_p >= Ch('0') && *m_p <= Ch('9') && m_p - first < 10)
            n = n * 10 + int(*m_p++ - Ch('0'));
        const qsizetype digits = m_p - first;
        if (digits == 0 || digits > 9 || (digits > 1 && *first == Ch('0'))) return false;
        if (m_p < m_end && (*m_p == Ch('.') || *m_p == Ch('e') || *m_p == Ch('E'))) return false;
        *v = int(negative ? -n : n);
        return true;
    }

    // A string at the cursor; with escapes allowed, the decoded text goes into the scratch buffer.
    bool string(StoredText<Ch> *out, bool escapes)
    {
        if (!take('"')) return false;
        const Ch *start = m_p;
        qsizetype at = -1; // where the decoded text begins in the scratch buffer, once escaped
        const Ch *plain = m_p;
        for (;;) {
            if (m_p == m_end) return false;
            const Ch c = *m_p;
            if (c == Ch('"')) break;
            if (char32_t(c) < 0x20) return false;
            if (c == Ch('\\')) {
                if (!escapes) return false;
                if (at < 0) at = qsizetype(m_scratch->size());
                m_scratch->append(plain, size_t(m_p - plain));
                if (!escape()) return false;
                plain = m_p;
                continue;
            }
            if (!plainUnit()) return false;
        }
        if (at >= 0) {
            m_scratch->append(plain, size_t(m_p - plain));
            out->p = m_scratch->data() + at;
            out->n = qsizetype(m_scratch->size()) - at;
        } else {
            out->p = start;
            out->n = m_p - start;
        }
        out->isText = true;
        ++m_p;
        return true;
    }

    // One character of a string as it stands: ASCII, a well-formed sequence, a surrogate pair.
    bool plainUnit()
    {
        const char32_t c = char32_t(*m_p);
        if constexpr (sizeof(Ch) == 1) {
            if (c < 0x80) {
                ++m_p;
                return true;
            }
            const int len =
                utf8Sequence(reinterpret_cast<const char *>(m_p), reinterpret_cast<const char *>(m_end));
            m_p += len;
            return len > 0;
        } else {
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (m_end - m_p < 2 || char32_t(m_p[1]) < 0xDC00 || char32_t(m_p[1]) > 0xDFFF) return false;
                m_p += 2;
                return true;
            }
            ++m_p;
            return c < 0xDC00 || c > 0xDFFF;
        }
    }

    bool hex4(char32_t *u)
    {
        if (m_end - m_p < 4) return false;
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(char32_t(m_p[i]));
            if (h < 0) return false;
            v = v << 4 | char32_t(h);
        }
        m_p += 4;
        *u = v;
        return true;
    }

    // The escape at the cursor (its backslash) decoded into the scratch buffer.
    bool escape()
    {
        ++m_p;
        if (m_p == m_end) return false;
        const Ch c = *m_p++;
        char32_t u = 0;
        switch (char32_t(c)) {
        case '"':
            u = '"';
            break;
        case '\\':
            u = '\\';
            break;
        case '/':
            u = '/';
            break;
        case 'b':
            u = '\b';
            break;
        case 'f':
            u = '\f';
            break;
        case 'n':
            u = '\n';
            break;
        case 'r':
            u = '\r';
            break;
        case 't':
            u = '\t';
            break;
        case 'u': {
            if (!hex4(&u)) return false;
            if (u >= 0xDC00 && u <= 0xDFFF) return false;
            if (u >= 0xD800 && u <= 0xDBFF) {
                char32_t low = 0;
                if (!take('\\') || !take('u') || !hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            } else if (u >= 0xFFFE) {
                return false;
            }
            break;
        }
        default:
            return false;
        }
        putCode(*m_scratch, u);
        return true;
    }

    const Ch *m_p;
    const Ch *const m_end;
    std::basic_string<Ch> *m_scratch;
};

} // namespace stored_setting

// Reads the stored setting of n units at p (UTF-8 bytes or UTF-16 units); false when its form is
// not one the reader takes (the caller reads it as a JSON document then). Texts with escapes are
// decoded into *scratch, which *out then points into until the next call with it.
template <typename Ch>
bool readStoredSetting(const Ch *p, qsizetype n, std::basic_string<Ch> *scratch, StoredSettingView<Ch> *out)
{
    *out = StoredSettingView<Ch>();
    return stored_setting::Reader<Ch>(p, n, scratch).read(out);
}

} // namespace qz::business
