// SPDX-License-Identifier: MIT
#include "FilterExpr.h"

#include "TextFold_p.h"
#include "Variants.h"

#include <QChar>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace qzdata {

namespace {

// Turns a filter's text into a tree of conditions and tests it against the rows of a Store. Lexer
// cuts the text into tokens, Parser keeps one token of lookahead and builds Compare, NotExpr and
// JunctionExpr nodes, and errors leave as RecordsetError with a character position. A node answers
// for one row through eval() or for a block through evalRows(), and both must agree. In
// evalRows(), `care` marks the rows whose answer is wanted; what a node writes for the others
// means nothing. Text is compared through the fold tables of foldPages(), with Qt's own functions
// taking over where a surrogate turns up.
enum class Tok { End, LParen, RParen, Op, Text, Number, Date, Ident };

// `pos` is where the token begins, its opening quote or bracket included, so that an error about
// an unterminated text points at its start.
struct Token {
    Tok kind = Tok::End;
    QString text; // operator, identifier, literal text
    int pos = 0;  // 0-based character position
};

// The literal's type is not part of the operator. `= NULL` and `<> NULL` are turned into IsNull
// and IsNotNull by the parser, so the ordering operators only ever meet a real value.
enum class CmpOp { Eq, Ne, Lt, Gt, Le, Ge, Like, NotLike, IsNull, IsNotNull };

// Positions are 0-based inside and 1-based in the message: pos 0 reads as character 1. `what` is
// filled in last, so a percent sign with a digit in the user's own text is not taken for a
// placeholder.
QString filterError(const QString &filter, int pos, const QString &what)
{
    Q_UNUSED(filter);
    return QStringLiteral("筛选条件有误（第%1个字符处）：%2").arg(pos + 1).arg(what);
}

// Holds a reference to the filter text, which must outlive the lexer. It knows no keywords: AND,
// LIKE, NULL and the like come out as Ident and are told apart by isKeyword().
class Lexer {
public:
    explicit Lexer(const QString &s) : m_s(s) {}

    // Once the text is used up, each further call gives End again, with pos equal to the text's
    // length, so an "incomplete" error points just past the last character.
    Token next()
    {
        while (m_i < m_s.size() && m_s.at(m_i).isSpace())
            ++m_i;
        Token t;
        t.pos = int(m_i);
        // Cleared for each token, so the flag speaks of the latest one only.
        m_bracketed = false;
        if (m_i >= m_s.size())
            return t;
        const QChar c = m_s.at(m_i);
        if (c == u'(') {
            ++m_i;
            t.kind = Tok::LParen;
            return t;
        }
        if (c == u')') {
            ++m_i;
            t.kind = Tok::RParen;
            return t;
        }
        if (c == u'=' || c == u'<' || c == u'>' || c == u'!') {
            t.kind = Tok::Op;
            QString op(c);
            ++m_i;
            // Takes a second character only when the pair is an operator: `<>`, `<=`, `>=` or
            // `!=`. `==` therefore comes out as two tokens, and the parser refuses the second
            // where it expects a value.
            if (m_i < m_s.size()) {
                const QChar d = m_s.at(m_i);
                if ((c == u'<' && (d == u'>' || d == u'=')) || (c == u'>' && d == u'=') || (c == u'!' && d == u'=')) {
                    op += d;
                    ++m_i;
                }
            }
            if (op == QLatin1String("!"))
                throw RecordsetError(filterError(m_s, t.pos, QStringLiteral("无法识别的符号“!”")));
            // Both spellings of "not equal" become one, so the parser has a single form to test
            // for.
            if (op == QLatin1String("!="))
                op = QStringLiteral("<>");
            t.text = op;
            return t;
        }
        if (c == u'\'' || c == u'"') {
            // Quoted text; the quote doubled stands for itself.
            const QChar q = c;
            ++m_i;
            QString v;
            for (;;) {
                if (m_i >= m_s.size())
                    throw RecordsetError(filterError(m_s, t.pos, QStringLiteral("文本缺少结束引号")));
                const QChar d = m_s.at(m_i++);
                // With q an apostrophe, 'it''s' reads as it's: the first of the two inner quotes
                // finds its twin, adds one quote and goes on. A quote of the other kind is an
                // ordinary character.
                if (d == q) {
                    if (m_i < m_s.size() && m_s.at(m_i) == q) {
                        v += q;
                        ++m_i;
                        continue;
                    }
                    break;
                }
                v += d;
            }
            t.kind = Tok::Text;
            t.text = v;
            return t;
        }
        if (c == u'#') {
            ++m_i;
            // There is no escape inside #...#: the next # ends the date. Whether the content is a
            // date is left to the parser, which knows the column.
            const qsizetype end = m_s.indexOf(u'#', m_i);
            if (end < 0)
                throw RecordsetError(filterError(m_s, t.pos, QStringLiteral("日期缺少结束的“#”")));
            t.kind = Tok::Date;
            t.text = m_s.mid(m_i, end - m_i).trimmed();
            m_i = end + 1;
            return t;
        }
        if (c == u'[') {
            ++m_i;
            const qsizetype end = m_s.indexOf(u']', m_i);
            if (end < 0)
                throw RecordsetError(filterError(m_s, t.pos, QStringLiteral("字段名缺少“]”")));
            // Kept exactly as written, inner spaces included, so a name with blanks or one that
            // equals a keyword can be used. The flag set below is what keeps [NOT] from being read
            // as the operator.
            t.kind = Tok::Ident;
            t.text = m_s.mid(m_i, end - m_i);
            m_i = end + 1;
            m_bracketed = true;
            return t;
        }
        // A sign belongs to the number only when a digit or a point follows. The grammar has no
        // arithmetic, so -5 is one literal and a lone minus ends in the error at the bottom.
        if (c.isDigit() || c == u'.'
            || ((c == u'-' || c == u'+') && m_i + 1 < m_s.size() && (m_s.at(m_i + 1).isDigit() || m_s.at(m_i + 1) == u'.'))) {
            qsizetype j = m_i + 1;
            while (j < m_s.size() && (m_s.at(j).isDigit() || m_s.at(j) == u'.'))
                ++j;
            // The exponent is taken only when a digit follows the e and its optional sign. 1e+5 is
            // read whole; in 5e the number ends at 5 and the e starts an identifier.
            if (j < m_s.size() && (m_s.at(j) == u'e' || m_s.at(j) == u'E')) {
                qsizetype k = j + 1;
                if (k < m_s.size() && (m_s.at(k) == u'+' || m_s.at(k) == u'-'))
                    ++k;
                if (k < m_s.size() && m_s.at(k).isDigit()) {
                    j = k;
                    while (j < m_s.size() && m_s.at(j).isDigit())
                        ++j;
                }
            }
            t.text = m_s.mid(m_i, j - m_i);
            bool ok = false;
            // The C locale keeps the decimal point fixed, whatever the user's regional settings.
            QLocale::c().toDouble(t.text, &ok);
            if (!ok)
                throw RecordsetError(filterError(m_s, t.pos, QStringLiteral("“%1”不是有效的数值").arg(t.text)));
            t.kind = Tok::Number;
            m_i = j;
            return t;
        }
        // isLetter() covers Chinese characters as well, so such field names need no brackets.
        if (c.isLetter() || c == u'_') {
            qsizetype j = m_i + 1;
            while (j < m_s.size() && (m_s.at(j).isLetterOrNumber() || m_s.at(j) == u'_'))
                ++j;
            t.kind = Tok::Ident;
            t.text = m_s.mid(m_i, j - m_i);
            m_i = j;
            return t;
        }
        throw RecordsetError(filterError(m_s, t.pos, QStringLiteral("无法识别的符号“%1”").arg(c)));
    }

    bool lastWasBracketed() const { return m_bracketed; }

private:
    const QString &m_s;
    qsizetype m_i = 0;
    bool m_bracketed = false;
};

// Row masks hold a byte per row, 0 or 1; they are combined sixteen rows at a time.
#if defined(__SSE2__) || defined(_M_X64)
#define QZ_FILTER_SSE2 1
#endif

// out[r] = (a[r] ^ flip) & care[r] (care null: every row).
void maskBytes(quint8 *out, const quint8 *a, const quint8 *care, quint8 flip, int rows)
{
    // `r` carries over from the vector loop to the scalar one: with 20 rows, 0 to 15 go in one
    // block and 16 to 19 singly. Loads and stores are the unaligned kind, and `out` may be the
    // same buffer as `a`, since each block is read before it is written.
    int r = 0;
#ifdef QZ_FILTER_SSE2
    const __m128i f = _mm_set1_epi8(char(flip));
    for (; r + 16 <= rows; r += 16) {
        __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + r)), f);
        if (care)
            v = _mm_and_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(care + r)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + r), v);
    }
#endif
    for (; r < rows; ++r)
        out[r] = quint8((a[r] ^ flip) & (care ? care[r] : 1));
}

// out[r] &= b[r] (isAnd) or out[r] |= b[r].
void combineBytes(quint8 *out, const quint8 *b, bool isAnd, int rows)
{
    int r = 0;
#ifdef QZ_FILTER_SSE2
    for (; r + 16 <= rows; r += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out + r));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + r));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + r), isAnd ? _mm_and_si128(x, y) : _mm_or_si128(x, y));
    }
#endif
    for (; r < rows; ++r)
        out[r] = isAnd ? quint8(out[r] & b[r]) : quint8(out[r] | b[r]);
}

// The mask of the rows a second operand must answer for: those of `care` (all when null)
// where `first` holds (wantTrue) or does not.
const quint8 *secondCare(int rows, const quint8 *first, const quint8 *care, bool wantTrue, std::vector<quint8> &buf)
{
    // Here the first operand's mask is itself the answer and nothing is copied. The result then
    // aliases `first`, so the second operand must write to another buffer.
    if (wantTrue && !care)
        return first;
    buf.resize(size_t(rows));
    // With first = 1,0,1 and care = 1,1,0, AND asks the next operand for 1,0,0 and OR for 0,1,0.
    maskBytes(buf.data(), first, care, wantTrue ? 0 : 1, rows);
    return buf.data();
}

// AND or OR of two or more operands. Neither has an order of its own (a test has no side
// effect and raises nothing; a Null is a false comparison, whatever the operand's place), so the
// operands are tested cheapest first, in the order written among equals: the next operand only
// for the rows the ones before have not decided.
class JunctionExpr : public FilterExpr {
public:
    JunctionExpr(bool isAnd, std::vector<std::unique_ptr<FilterExpr>> operands)
        : m_and(isAnd), m_ops(std::move(operands))
    {
        // For `name LIKE '%x%' AND qty = 3` on a text and an Integer column the costs are 8 and 1,
        // so qty is tested first and the LIKE reads only the rows where it holds. The junction
        // itself then costs 9 to an enclosing one.
        std::stable_sort(m_ops.begin(), m_ops.end(), [](const auto &x, const auto &y) { return x->cost() < y->cost(); });
        for (const auto &o : m_ops)
            m_cost += o->cost();
    }
    bool eval(const Store &s, int row) const override
    {
        // The first operand that differs from m_and settles it: a false one ends an AND with
        // false, a true one ends an OR with true. If none does, the result is m_and.
        for (const auto &o : m_ops)
            if (o->eval(s, row) != m_and)
                return !m_and;
        return m_and;
    }
    void evalRows(const Store &s, int rows, quint8 *out, const quint8 *care) const override
    {
        // Needs at least one operand; the parser builds a junction only from two or more.
        m_ops.front()->evalRows(s, rows, out, care);
        // `next` is apart from `out` because secondCare() may hand `out` itself to the operand as
        // its care mask, which must not change while it is read.
        std::vector<quint8> careBuf, next(static_cast<size_t>(rows));
        for (size_t k = 1; k < m_ops.size(); ++k) {
            m_ops[k]->evalRows(s, rows, next.data(), secondCare(rows, out, care, m_and, careBuf));
            // Rows the operand was not asked for may hold either value in `next` without harm:
            // under AND their `out` is already 0, under OR already 1, and rows outside `care` are
            // not read by the caller.
            combineBytes(out, next.data(), m_and, rows);
        }
    }
    int cost() const override { return m_cost; }

private:
    bool m_and;
    std::vector<std::unique_ptr<FilterExpr>> m_ops;
    int m_cost = 0;
};

// Plain two-valued negation, with no third state for Null. On a Null cell `a = 1` is false, so
// `NOT a = 1` is true there, while `NOT a <> 1` is false.
class NotExpr : public FilterExpr {
public:
    explicit NotExpr(std::unique_ptr<FilterExpr> a) : m_a(std::move(a)) {}
    bool eval(const Store &s, int row) const override { return !m_a->eval(s, row); }
    void evalRows(const Store &s, int rows, quint8 *out, const quint8 *care) const override
    {
        m_a->evalRows(s, rows, out, care);
        // Flips the whole buffer in place, rows outside `care` included, as their values carry no
        // meaning.
        maskBytes(out, out, nullptr, 1, rows);
    }
    int cost() const override { return m_a->cost(); }
private:
    std::unique_ptr<FilterExpr> m_a;
};

// A NaN is neither less nor greater than anything, so it gives 0 here, the same as equality.
// denseCompare() has a branch of its own to keep to that.
int cmpSign(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }
int cmpSign(qint64 a, qint64 b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Text of a stored value for LIKE on a column that is not a text column.
QString cellText(const Column &c, int row)
{
    switch (c.def.type) {
    case FieldType::Integer: return QString::number(c.i32[size_t(row)]);
    case FieldType::BigInt: return QString::number(c.i64[size_t(row)]);
    case FieldType::Decimal:
    case FieldType::Double: return VarToStr(QVariant(c.f64[size_t(row)]));
    case FieldType::Boolean: return c.u8[size_t(row)] ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::DateTime: return VarToStr(QVariant(dateTimeFromKey(c.i64[size_t(row)])));
    case FieldType::String: return c.text(row).toString();
    }
    return QString();
}

// The shapes of a LIKE pattern that need no backtracking.
enum class LikeShape { Equal, Prefix, Suffix, Contains, Any, General };

// LIKE of a stored text, folded unit by unit as it is read. -1 when a surrogate was read: the
// caller then folds the whole text as QString does. A verdict reached without reading one holds
// for the folded text too, whose other units are the same at the same places.
int likeFolded(const FoldPages &f, QStringView text, LikeShape shape, QStringView lit, QStringView pattern)
{
    // Lengths are compared in UTF-16 units, which works because the fold replaces a unit by one
    // unit. `lit` and `pattern` must be folded already; only the stored text is folded here.
    const qsizetype n = text.size(), m = lit.size();
    auto unitsMatch = [&](qsizetype at) { // lit against text[at, at + m)
        for (qsizetype j = 0; j < m; ++j) {
            const char16_t u = text[at + j].unicode();
            if (isSurrogateUnit(u))
                return -1;
            if (foldUnit(f, u) != lit[j].unicode())
                return 0;
        }
        return 1;
    };
    switch (shape) {
    case LikeShape::Any: return 1;
    case LikeShape::Equal: return n == m ? unitsMatch(0) : 0;
    case LikeShape::Prefix: return n >= m ? unitsMatch(0) : 0;
    case LikeShape::Suffix: return n >= m ? unitsMatch(n - m) : 0;
    case LikeShape::Contains: {
        if (m == 0)
            return 1;
        const char16_t first = lit[0].unicode();
        if (n < m)
            return 0;
        // Units passed over in this scan are not checked for surrogates: one that differs from
        // `first` cannot begin a match. A candidate position still gets the check through
        // unitsMatch().
        if (isCaselessUnit(f, first)) {
            // Only that unit itself folds to it: look for it as it is.
            const char16_t *b = reinterpret_cast<const char16_t *>(text.utf16());
            for (const char16_t *p = b, *last = b + (n - m); p <= last; ++p) {
                if (*p != first)
                    continue;
                const int r = unitsMatch(p - b);
                // Both a match (1) and a surrogate (-1) end the search; only a plain mismatch goes
                // on to the next position.
                if (r != 0)
                    return r;
            }
            return 0;
        }
        for (qsizetype at = 0; at + m <= n; ++at) {
            const char16_t u = text[at].unicode();
            if (isSurrogateUnit(u))
                return -1;
            if (foldUnit(f, u) != first)
                continue;
            const int r = unitsMatch(at);
            if (r != 0)
                return r;
        }
        return 0;
    }
    case LikeShape::General: break;
    }
    // As likeMatch, reading the text through the fold.
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    const qsizetype pn = pattern.size();
    while (t < n) {
        const char16_t raw = text[t].unicode();
        if (isSurrogateUnit(raw))
            return -1;
        const char16_t u = foldUnit(f, raw);
        if (p < pn && (pattern[p] == u'_' || (pattern[p] != u'%' && pattern[p].unicode() == u))) {
            ++t;
            ++p;
        } else if (p < pn && pattern[p] == u'%') {
            // Remembers the % and the place in the text where it began to match. It stands for
            // nothing at first and grows by one unit on each later mismatch.
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            // Going back to the latest % is enough: whatever an earlier one could absorb, the
            // later one can absorb too.
            p = starP + 1;
            t = ++starT;
        } else {
            return 0;
        }
    }
    while (p < pn && pattern[p] == u'%')
        ++p;
    return p == pn ? 1 : 0;
}

// The case-insensitive compare of a stored text with a literal folded beforehand (one without
// surrogates), as QStringView::compare with Qt::CaseInsensitive answers it. *fallback is set when
// the text holds a surrogate.
int compareFolded(const FoldPages &f, QStringView text, QStringView foldedLit, bool *fallback)
{
    // Compares the common part first and lets the length decide only when that is equal: AB
    // against abc agrees on two units, then gives -1 as the shorter. On a difference the result is
    // the distance between the units, so callers may use its sign only.
    const qsizetype n = qMin(text.size(), foldedLit.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (isSurrogateUnit(u)) {
            *fallback = true;
            return 0;
        }
        const int d = int(foldUnit(f, u)) - int(foldedLit[i].unicode());
        if (d != 0)
            return d;
    }
    return text.size() == foldedLit.size() ? 0 : (text.size() < foldedLit.size() ? -1 : 1);
}

// `r` is negative, zero or positive for less, equal or greater. The LIKE and Null operators are
// answered before this is reached, hence the plain false for them.
bool opHolds(CmpOp op, int r)
{
    switch (op) {
    case CmpOp::Eq: return r == 0;
    case CmpOp::Ne: return r != 0;
    case CmpOp::Lt: return r < 0;
    case CmpOp::Gt: return r > 0;
    case CmpOp::Le: return r <= 0;
    case CmpOp::Ge: return r >= 0;
    default: return false;
    }
}

// One pass over a whole column: out[r] for every row, Null rows given nullResult. The values
// are tested in a loop of their own (a Null cell's value tested too, its answer replaced after),
// the Null rows set from their bits, so that the loop is one the compiler can vectorise.
template <class Pred>
void denseLoop(const Column &c, int rows, quint8 *out, bool nullResult, Pred pred)
{
    // Reads a value for Null rows too, so the column's value array must have an element for each
    // row, Null or not.
    for (int r = 0; r < rows; ++r)
        out[r] = quint8(pred(r));
    const quint64 *nulls = c.nulls.data();
    const quint8 value = quint8(nullResult);
    for (int w = 0; w * 64 < rows; ++w) {
        // One bit per row, 64 to a word; `bits &= bits - 1` drops the lowest set bit, so the loop
        // runs once per Null and not once per row. With 70 rows the second word could name rows up
        // to 127, and the check on `rows` keeps the write inside `out`.
        for (quint64 bits = nulls[w]; bits; bits &= bits - 1) {
            const int r = w * 64 + qCountTrailingZeroBits(bits);
            if (r < rows)
                out[r] = value;
        }
    }
}

// An Integer column against a whole number within its range, sixteen rows at a time.
void denseInt32(const Column &c, int rows, quint8 *out, CmpOp op, qint32 ref)
{
    const qint32 *v = c.i32.data();
    int r = 0;
#ifdef QZ_FILTER_SSE2
    // SSE2 compares 32-bit integers only for equal and greater, so the other operators are made
    // from these two and, where needed, an inversion.
    const __m128i want = _mm_set1_epi32(ref), one = _mm_set1_epi8(1);
    // Lt, Le, Ne: the opposite of Ge, Gt, Eq.
    const bool invert = op == CmpOp::Ne || op == CmpOp::Lt || op == CmpOp::Le;
    auto test = [&](__m128i x) {
        switch (op) {
        case CmpOp::Eq:
        case CmpOp::Ne: return _mm_cmpeq_epi32(x, want);
        case CmpOp::Gt:
        case CmpOp::Le: return _mm_cmpgt_epi32(x, want);
        default: return _mm_or_si128(_mm_cmpgt_epi32(x, want), _mm_cmpeq_epi32(x, want)); // Ge, Lt
        }
    };
    for (; r + 16 <= rows; r += 16) {
        const auto *p = reinterpret_cast<const __m128i *>(v + r);
        // Each compare gives four lanes of 0 or -1. The saturating packs keep both values while
        // narrowing from 32 to 16 and then to 8 bits, in row order, and the AND with 1 turns -1
        // into the mask's 1.
        const __m128i lo = _mm_packs_epi32(test(_mm_loadu_si128(p)), test(_mm_loadu_si128(p + 1)));
        const __m128i hi = _mm_packs_epi32(test(_mm_loadu_si128(p + 2)), test(_mm_loadu_si128(p + 3)));
        __m128i m = _mm_and_si128(_mm_packs_epi16(lo, hi), one);
        if (invert)
            m = _mm_xor_si128(m, one);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + r), m);
    }
#endif
    for (; r < rows; ++r)
        out[r] = quint8(opHolds(op, v[r] < ref ? -1 : (v[r] > ref ? 1 : 0)));
    // Null rows are set after the loop because the compare, and the inversion with it, has treated
    // their stored value as real. Only `<>` holds for a Null, as in Compare::eval().
    const quint8 nullResult = op == CmpOp::Ne;
    const quint64 *nulls = c.nulls.data();
    for (int w = 0; w * 64 < rows; ++w) {
        for (quint64 bits = nulls[w]; bits; bits &= bits - 1) {
            const int at = w * 64 + qCountTrailingZeroBits(bits);
            if (at < rows)
                out[at] = nullResult;
        }
    }
}

template <class T, class Get>
void denseCompare(const Column &c, int rows, quint8 *out, CmpOp op, T ref, Get get)
{
    const bool nullResult = op == CmpOp::Ne;
    // Against a NaN cmpSign() gives 0, so `=`, `<=` and `>=` hold for each row that is not Null,
    // which the plain operators below would not give. For the qint64 keys of dates this test is
    // never true.
    if (ref != ref) { // NaN: as the row-by-row compare answers it
        denseLoop(c, rows, out, nullResult, [&](int r) { return opHolds(op, cmpSign(get(r), ref)); });
        return;
    }
    // Stored values are never NaN: the plain operators give the compare's answers.
    switch (op) {
    case CmpOp::Eq: denseLoop(c, rows, out, nullResult, [&](int r) { return get(r) == ref; }); break;
    case CmpOp::Ne: denseLoop(c, rows, out, nullResult, [&](int r) { return get(r) != ref; }); break;
    case CmpOp::Lt: denseLoop(c, rows, out, nullResult, [&](int r) { return get(r) < ref; }); break;
    case CmpOp::Gt: denseLoop(c, rows, out, nullResult, [&](int r) { return get(r) > ref; }); break;
    case CmpOp::Le: denseLoop(c, rows, out, nullResult, [&](int r) { return get(r) <= ref; }); break;
    case CmpOp::Ge: denseLoop(c, rows, out, nullResult, [&](int r) { return get(r) >= ref; }); break;
    default: break;
    }
}

// A field tested against a literal or for Null. It keeps a column index and no pointer to the
// Store, so it may be evaluated only on a store whose columns stand in the same order as in the
// one it was parsed for. op, text, num and key are set first, then prepare() runs, and after that
// the node is only read.
class Compare : public FilterExpr {
public:
    int field = 0;
    FieldType type = FieldType::String; // the field's
    CmpOp op = CmpOp::Eq;
    double num = 0;   // numeric and Boolean columns
    qint64 key = 0;   // DateTime columns
    // For LIKE the parser stores the folded pattern here; for a compare the text stays as typed,
    // since the fallback in compareText() folds both sides itself.
    QString text;     // String columns; LIKE pattern (case folded)
    // Prepared once by prepare().
    LikeShape shape = LikeShape::General;
    QString literal;      // LIKE: the pattern without its outer %; compares: the text folded
    bool literalFolded = false; // compares: `literal` holds the folded text (it has no surrogates)

    void prepare()
    {
        if (op == CmpOp::Like || op == CmpOp::NotLike) {
            // For %ab% the bounds end at 1 and 3: the literal is ab with a % on both sides, so
            // Contains. ab% gives Prefix and %ab gives Suffix.
            qsizetype b = 0, e = text.size();
            while (b < e && text[b] == u'%')
                ++b;
            while (e > b && text[e - 1] == u'%')
                --e;
            literal = text.mid(b, e - b);
            const bool lead = b > 0, trail = e < text.size();
            // A wildcard left inside, as in %a_b%, needs the full matcher. That one works on
            // `text`, the whole pattern, and not on the trimmed literal.
            if (literal.contains(u'%') || literal.contains(u'_'))
                shape = LikeShape::General;
            else if (literal.isEmpty() && (lead || trail))
                shape = LikeShape::Any;
            else
                shape = lead ? (trail ? LikeShape::Contains : LikeShape::Suffix) : (trail ? LikeShape::Prefix : LikeShape::Equal);
            return;
        }
        const FoldPages &f = foldPages();
        literal.resize(text.size());
        literalFolded = true;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text[i].unicode();
            // A surrogate half cannot be folded alone, so the prepared literal is dropped and
            // compareText() leaves this literal to Qt for each row.
            if (isSurrogateUnit(u)) {
                literalFolded = false;
                literal.clear();
                return;
            }
            literal[i] = QChar(foldUnit(f, u));
        }
    }

    bool likeText(const Column &c, int row) const
    {
        const QStringView t = c.text(row);
        const int m = likeFolded(foldPages(), t, shape, literal, text);
        // A negative answer means a surrogate was met; only then is a folded copy of the cell made
        // and matched again.
        return m >= 0 ? m == 1 : likeMatch(t.toString().toCaseFolded(), text);
    }

    int compareText(const Column &c, int row) const
    {
        const QStringView t = c.text(row);
        if (literalFolded) {
            // Texts of different length cannot be equal, so no unit is read. The 1 means only "not
            // equal" and would be a wrong order, hence the limit to `=` and `<>`.
            if ((op == CmpOp::Eq || op == CmpOp::Ne) && t.size() != literal.size())
                return 1;
            bool fallback = false;
            const int r = compareFolded(foldPages(), t, literal, &fallback);
            if (!fallback)
                return r;
        }
        return t.compare(QStringView(text), Qt::CaseInsensitive);
    }

    bool eval(const Store &s, int row) const override
    {
        const Column &c = s.cols[size_t(field)];
        const bool null = c.isNull(row);
        if (op == CmpOp::IsNull)
            return null;
        if (op == CmpOp::IsNotNull)
            return !null;
        // Must come before any value is read, because the cell of a Null row holds nothing that
        // counts.
        if (null)
            return op == CmpOp::Ne || op == CmpOp::NotLike; // a missing value differs from every value
        if (op == CmpOp::Like || op == CmpOp::NotLike) {
            bool m;
            if (c.def.type == FieldType::String)
                m = likeText(c, row);
            else
                m = likeMatch(cellText(c, row).toCaseFolded(), text);
            return op == CmpOp::Like ? m : !m;
        }
        int r;
        switch (c.def.type) {
        case FieldType::String: {
            const int x = compareText(c, row);
            r = x < 0 ? -1 : (x > 0 ? 1 : 0);
            break;
        }
        case FieldType::DateTime: r = cmpSign(c.i64[size_t(row)], key); break;
        // Compared as doubles here and in evalRows(), so that both paths give the same answer for
        // the same row.
        case FieldType::BigInt: r = cmpSign(double(c.i64[size_t(row)]), num); break;
        default: r = cmpSign(c.number(row), num); break;
        }
        return opHolds(op, r);
    }

    // Relative weights that only steer JunctionExpr's order; a changed number alters speed and not
    // results. prepare() must have run, as the weight of a LIKE on text depends on its shape.
    int cost() const override
    {
        const FieldType t = type;
        if (op == CmpOp::IsNull || op == CmpOp::IsNotNull)
            return 1;
        if (op == CmpOp::Like || op == CmpOp::NotLike) {
            if (t != FieldType::String)
                return 40; // the value's text made per row
            switch (shape) {
            case LikeShape::Any: return 1;
            case LikeShape::Equal:
            case LikeShape::Prefix: return 4;
            case LikeShape::Suffix:
            case LikeShape::Contains: return 8;
            case LikeShape::General: return 16;
            }
        }
        return t == FieldType::String ? 4 : 1;
    }

    void evalRows(const Store &s, int rows, quint8 *out, const quint8 *care) const override
    {
        const Column &c = s.cols[size_t(field)];
        const bool like = op == CmpOp::Like || op == CmpOp::NotLike;
        if (op == CmpOp::IsNull || op == CmpOp::IsNotNull) {
            const bool wantNull = op == CmpOp::IsNull;
            // The predicate answers for cells with a value and wantNull for the Null ones: IS NULL
            // gives 0 and 1, IS NOT NULL gives 1 and 0.
            denseLoop(c, rows, out, wantNull, [wantNull](int) { return !wantNull; });
            return;
        }
        if (!like) {
            switch (c.def.type) {
            case FieldType::Integer: {
                // The range test must precede the cast, since converting an out-of-range double to
                // qint32 is undefined. 3.5, 3000000000 and NaN fail the condition and take the
                // double compare below.
                if (num == std::floor(num) && num >= std::numeric_limits<qint32>::min()
                    && num <= std::numeric_limits<qint32>::max()) {
                    denseInt32(c, rows, out, op, qint32(num));
                    return;
                }
                const qint32 *v = c.i32.data();
                denseCompare(c, rows, out, op, num, [v](int r) { return double(v[r]); });
                return;
            }
            case FieldType::BigInt: {
                const qint64 *v = c.i64.data();
                denseCompare(c, rows, out, op, num, [v](int r) { return double(v[r]); });
                return;
            }
            case FieldType::Decimal:
            case FieldType::Double: {
                const double *v = c.f64.data();
                denseCompare(c, rows, out, op, num, [v](int r) { return v[r]; });
                return;
            }
            case FieldType::Boolean: {
                const quint8 *v = c.u8.data();
                denseCompare(c, rows, out, op, num, [v](int r) { return double(v[r]); });
                return;
            }
            case FieldType::DateTime: {
                const qint64 *v = c.i64.data();
                denseCompare(c, rows, out, op, key, [v](int r) { return v[r]; });
                return;
            }
            case FieldType::String: break;
            }
        }
        // Texts and LIKE: row by row, only where asked (eight rows not asked for passed at once).
        for (int r = 0; r < rows; ++r) {
            // `care` is read eight bytes at a time through memcpy, which needs no alignment. `r +=
            // 7` and the loop's own ++r make the step of eight; the bound on `rows` leaves the
            // last few to the single-row path.
            if (care && r + 8 <= rows) {
                quint64 w;
                std::memcpy(&w, care + r, sizeof w);
                if (w == 0) {
                    std::memset(out + r, 0, 8);
                    r += 7;
                    continue;
                }
            }
            out[r] = quint8((!care || care[r]) && eval(s, r));
        }
    }
};

// True for a bracketed name as well, since the token does not carry that; where a field name could
// stand, the caller checks m_bracketed too.
bool isKeyword(const Token &t, const char *kw)
{
    return t.kind == Tok::Ident && t.text.compare(QLatin1String(kw), Qt::CaseInsensitive) == 0;
}

// Recursive descent, with one method per level: OR binds loosest, then AND, then NOT, then a
// comparison or parentheses. `a = 1 OR b = 2 AND c = 3` is thus an OR of `a = 1` and the AND. On
// entry to each method m_tok is the first token it has not used, and on return the first one after
// its part.
class Parser {
public:
    // Reads the first token at once, so a bad character at the very start throws from the
    // constructor.
    Parser(const QString &text, const Store &store) : m_text(text), m_store(store), m_lex(text) { advance(); }

    std::unique_ptr<FilterExpr> parse()
    {
        auto e = parseOr();
        // A complete condition must use up the text. This is what catches `a = 1 b = 2` and a
        // closing parenthesis without an opening one.
        if (m_tok.kind != Tok::End)
            fail(m_tok.kind == Tok::RParen ? QStringLiteral("多余的右括号") : QStringLiteral("此处应为 AND 或 OR"));
        return e;
    }

private:
    // Does not return, and the code relies on it: after a failed check the next lines use the
    // field index or the value as if it were good.
    [[noreturn]] void fail(const QString &what) { throw RecordsetError(filterError(m_text, m_tok.pos, what)); }

    // The flag is copied together with the token, because the lexer overwrites it on the next
    // call.
    void advance()
    {
        m_tok = m_lex.next();
        m_bracketed = m_lex.lastWasBracketed();
    }

    std::unique_ptr<FilterExpr> parseOr()
    {
        std::vector<std::unique_ptr<FilterExpr>> ops;
        ops.push_back(parseAnd());
        while (isKeyword(m_tok, "OR") && !m_bracketed) {
            advance();
            ops.push_back(parseAnd());
        }
        // A single operand is passed up as it is, so a plain comparison is not wrapped in a
        // junction per level.
        if (ops.size() == 1)
            return std::move(ops.front());
        return std::make_unique<JunctionExpr>(false, std::move(ops));
    }

    std::unique_ptr<FilterExpr> parseAnd()
    {
        std::vector<std::unique_ptr<FilterExpr>> ops;
        ops.push_back(parseUnary());
        while (isKeyword(m_tok, "AND") && !m_bracketed) {
            advance();
            ops.push_back(parseUnary());
        }
        if (ops.size() == 1)
            return std::move(ops.front());
        return std::make_unique<JunctionExpr>(true, std::move(ops));
    }

    std::unique_ptr<FilterExpr> parseUnary()
    {
        if (isKeyword(m_tok, "NOT") && !m_bracketed) {
            advance();
            // Calls itself, so NOT NOT x is accepted and NOT takes in only the next comparison or
            // parenthesis: `NOT a = 1 AND b = 2` negates the first part alone.
            return std::make_unique<NotExpr>(parseUnary());
        }
        if (m_tok.kind == Tok::LParen) {
            advance();
            auto e = parseOr();
            if (m_tok.kind != Tok::RParen)
                fail(QStringLiteral("缺少右括号"));
            advance();
            return e;
        }
        return parseComparison();
    }

    std::unique_ptr<FilterExpr> parseComparison()
    {
        if (m_tok.kind == Tok::End)
            fail(QStringLiteral("条件不完整"));
        if (m_tok.kind != Tok::Ident)
            fail(QStringLiteral("此处应为字段名"));
        // Looked up in lower case, so the spelling in the filter may differ in case. The token is
        // left in place until the name is found, so that the error points at it.
        const int field = m_store.byName.value(m_tok.text.toLower(), -1);
        if (field < 0)
            fail(QStringLiteral("没有字段“%1”").arg(m_tok.text));
        const FieldDef &def = m_store.fields.at(field);
        advance();

        auto cmp = std::make_unique<Compare>();
        cmp->field = field;
        cmp->type = m_store.cols[size_t(field)].def.type;
        if (isKeyword(m_tok, "IS")) {
            advance();
            bool negate = false;
            if (isKeyword(m_tok, "NOT")) {
                negate = true;
                advance();
            }
            if (!isKeyword(m_tok, "NULL"))
                fail(QStringLiteral("IS 之后应为 NULL"));
            advance();
            cmp->op = negate ? CmpOp::IsNotNull : CmpOp::IsNull;
            return cmp;
        }
        if (isKeyword(m_tok, "NOT")) {
            advance();
            if (!isKeyword(m_tok, "LIKE"))
                fail(QStringLiteral("NOT 之后应为 LIKE"));
            // Only NOT is used up so far. Each branch of this chain leaves its last operator token
            // current, and the one advance() after it steps to the value.
            cmp->op = CmpOp::NotLike;
        } else if (isKeyword(m_tok, "LIKE")) {
            cmp->op = CmpOp::Like;
        } else if (m_tok.kind == Tok::Op) {
            // Refers into m_tok, so it must be used before the next advance() replaces the token.
            const QString &o = m_tok.text;
            cmp->op = o == QLatin1String("=") ? CmpOp::Eq
                    : o == QLatin1String("<>") ? CmpOp::Ne
                    : o == QLatin1String("<") ? CmpOp::Lt
                    : o == QLatin1String(">") ? CmpOp::Gt
                    : o == QLatin1String("<=") ? CmpOp::Le
                                               : CmpOp::Ge;
        } else {
            fail(QStringLiteral("字段“%1”之后应为比较运算符").arg(def.name));
        }
        advance();

        const Token lit = m_tok;
        // A plain compare with Null would be false on each row for `=`, so the test is rewritten
        // as IS NULL or IS NOT NULL. `> NULL` has no such form and is refused below.
        if (isKeyword(lit, "NULL") && (cmp->op == CmpOp::Eq || cmp->op == CmpOp::Ne)) {
            cmp->op = cmp->op == CmpOp::Eq ? CmpOp::IsNull : CmpOp::IsNotNull;
            advance();
            return cmp;
        }
        const bool boolWord = isKeyword(lit, "TRUE") || isKeyword(lit, "FALSE");
        if (lit.kind != Tok::Text && lit.kind != Tok::Number && lit.kind != Tok::Date && !boolWord)
            fail(QStringLiteral("此处应为引号括起的文本或数值"));

        if (cmp->op == CmpOp::Like || cmp->op == CmpOp::NotLike) {
            if (lit.kind != Tok::Text)
                fail(QStringLiteral("LIKE 之后应为引号括起的文本"));
            // The matchers expect a folded pattern, and prepare() cuts its literal out of this
            // text, so folding comes first.
            cmp->text = lit.text.toCaseFolded();
            cmp->prepare();
            advance();
            return cmp;
        }

        // The column's type decides how the literal is read, and m_tok stays on it until it is
        // accepted so that an error points at it. A text column takes any kind of literal: `code =
        // 12` compares with the text 12.
        switch (def.type) {
        case FieldType::String:
            cmp->text = lit.text;
            break;
        case FieldType::DateTime: {
            bool ok = false;
            const QDateTime dt = parseDateTimeText(QStringView(lit.text).trimmed(), &ok);
            // Both #...# and quoted text are accepted; a bare number is refused even if the date
            // parser can read it.
            if (!ok || lit.kind == Tok::Number || boolWord)
                fail(QStringLiteral("“%1”不是有效的日期").arg(lit.text));
            cmp->key = dateTimeKey(dt);
            break;
        }
        case FieldType::Boolean: {
            // Words are accepted bare or in quotes and in any case, 1 and 0 also in quotes. A bare
            // number counts as true unless it is zero: -2 becomes 1, to match the column's 0 or 1.
            if (boolWord || lit.kind == Tok::Text) {
                const QString w = lit.text.trimmed();
                if (w.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                    cmp->num = 1;
                else if (w.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
                    cmp->num = 0;
                else if (lit.kind == Tok::Text && (w == QLatin1String("1") || w == QLatin1String("0")))
                    cmp->num = w == QLatin1String("1") ? 1 : 0;
                else
                    fail(QStringLiteral("“%1”不是有效的逻辑值").arg(lit.text));
            } else if (lit.kind == Tok::Number) {
                cmp->num = QLocale::c().toDouble(lit.text) != 0 ? 1 : 0;
            } else {
                fail(QStringLiteral("“%1”不是有效的逻辑值").arg(lit.text));
            }
            break;
        }
        default: {
            bool ok = false;
            // A number in quotes is accepted as well: '12.5' and 12.5 give the same condition.
            const double v = QLocale::c().toDouble(lit.text.trimmed(), &ok);
            if (!ok || lit.kind == Tok::Date || boolWord)
                fail(QStringLiteral("“%1”不是有效的数值").arg(lit.text));
            cmp->num = v;
            break;
        }
        }
        cmp->prepare();
        advance();
        return cmp;
    }

    // References only: the text and the store must outlive the parser. The finished tree refers to
    // neither.
    const QString &m_text;
    const Store &m_store;
    Lexer m_lex;
    Token m_tok;
    bool m_bracketed = false;
};

} // namespace

// Gives null for blank text, which a caller must check before evaluating; bad text throws
// RecordsetError. The Store is needed only to resolve field names and column types.
std::shared_ptr<const FilterExpr> parseFilter(const QString &text, const Store &store)
{
    if (text.trimmed().isEmpty())
        return nullptr;
    Parser p(text, store);
    return std::shared_ptr<const FilterExpr>(p.parse());
}

const FoldPages &foldPages()
{
    // Built once from Qt's own folding, so that it cannot disagree with the QString functions.
    static const struct Table {
        // Value-initialised, so a page on which no unit changes keeps a null entry.
        FoldPages pages{};
        std::vector<char16_t> units;
        Table()
        {
            std::vector<int> changed;
            // Finds the pages where at least one unit folds to something else; only these get a
            // table of 256 units.
            for (int p = 0; p < 256; ++p) {
                for (int u = p << 8; u < (p + 1) << 8; ++u) {
                    if (!isSurrogateUnit(char16_t(u)) && QChar::toCaseFolded(char32_t(u)) != char32_t(u)) {
                        changed.push_back(p);
                        break;
                    }
                }
            }
            // Sized once, before any address is taken: growing the vector later would move the
            // pages that pages.page points to.
            units.resize(changed.size() * 256);
            for (size_t i = 0; i < changed.size(); ++i) {
                char16_t *page = units.data() + i * 256;
                for (int k = 0; k < 256; ++k) {
                    const char16_t u = char16_t((changed[i] << 8) | k);
                    page[k] = isSurrogateUnit(u) ? u : char16_t(QChar::toCaseFolded(char32_t(u)));
                    // Marks the units that some other unit folds to, one bit each. A folds to a,
                    // which is 97: word 97 >> 6 = 1, bit 97 & 63 = 33.
                    if (page[k] != u)
                        pages.target[page[k] >> 6] |= quint64(1) << (page[k] & 63);
                }
                pages.page[changed[i]] = page;
            }
        }
    } table;
    return table.pages;
}

// Compares units as they are, so both sides must be folded by the caller. `_` stands for exactly
// one UTF-16 unit, `%` for any number, none included.
bool likeMatch(QStringView text, QStringView pattern)
{
    // Greedy match with one backtrack point for the last %: linear in practice.
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == u'_' || (pattern[p] != u'%' && pattern[p] == text[t]))) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'%') {
            // For a%b against axbb the % is first tried as nothing, then as x; the b that follows
            // matches, but text is left over, so the % grows to xb and the last b completes the
            // match.
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // The text is used up, so only % signs, which may stand for nothing, can remain in a pattern
    // that matches.
    while (p < pattern.size() && pattern[p] == u'%')
        ++p;
    return p == pattern.size();
}

} // namespace qzdata
