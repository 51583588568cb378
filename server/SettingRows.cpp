// SPDX-License-Identifier: MIT
#include "internal/SettingRows.h"

#include "internal/AuditChain.h"
#include "internal/MethodContext.h"


namespace qz::business {

namespace {

// insertSetting binds its values and settingFromRow reads its cells in exactly this order, so a
// column added, dropped or moved here has to change in both as well. The times d_xgsj and d_fhsj
// are left out, so a loaded Setting carries neither.
const QString kSettingColumns = QStringLiteral(
    "l_ztbh, l_bh, l_pending, vc_jjdm, vc_jgid, l_ywlx, vc_dyjj, l_jzts, vc_jzrqlx, state, vc_llr, vc_fhr, l_version");

// Cells are taken by position in kSettingColumns, not by name. A NULL number becomes 0 and a NULL
// text an empty string.
Setting settingFromRow(const Row &r)
{
    Setting s;
    s.book = r[0].toInt();
    s.bh = r[1].toInt();
    s.pending = r[2].toInt();
    s.jjdm = r[3].toString();
    s.jgid = r[4].toString();
    s.ywlx = r[5].toInt();
    s.dyjj = r[6].toString();
    s.jzts = r[7].toInt();
    s.jzrqlx = r[8].toString();
    s.state = r[9].toInt();
    s.llr = r[10].toString();
    s.fhr = r[11].toString();
    s.version = r[12].toInt();
    return s;
}

QString jsonText(const Setting *s)
{
    return s ? settingJson(*s) : QString();
}

// Takes one nibble, 0 to 15: 7 gives '7', and 11 gives 'a' + 1, which is 'b'.
char hexDigit(uint u)
{
    return char(u < 10 ? '0' + u : 'a' + u - 10);
}

// A JSON string as QJsonDocument writes it: the quote, the backslash and the controls escaped,
// a surrogate without its pair as \u and its four digits, everything else as UTF-8.
void appendJsonText(QByteArray &out, const QString &text)
{
    out += '"';
    const QChar *c = text.constData();
    const QChar *end = c + text.size();
    for (; c < end; ++c) {
        const char16_t u = c->unicode();
        // Plain ASCII goes out as one byte. 0x7f passes here too, since JSON escapes only the
        // controls below 0x20.
        if (u >= 0x20 && u < 0x80 && u != '"' && u != '\\') {
            out += char(u);
            continue;
        }
        if (u < 0x80) {
            out += '\\';
            switch (u) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '\b': out += 'b'; break;
            case '\f': out += 'f'; break;
            case '\n': out += 'n'; break;
            case '\r': out += 'r'; break;
            case '\t': out += 't'; break;
            default:
                out += "u00";
                out += hexDigit(u >> 4);
                out += hexDigit(u & 0xf);
            }
            continue;
        }
        // The pair D83D DE00 is U+1F600 and becomes F0 9F 98 80. The ++c below consumes the low
        // half, which would otherwise come round again as a lone surrogate.
        if (QChar::isHighSurrogate(u) && c + 1 < end && c[1].isLowSurrogate()) {
            const char32_t p = QChar::surrogateToUcs4(u, (++c)->unicode());
            out += char(0xf0 | (p >> 18));
            out += char(0x80 | ((p >> 12) & 0x3f));
            out += char(0x80 | ((p >> 6) & 0x3f));
            out += char(0x80 | (p & 0x3f));
            continue;
        }
        if (QChar::isSurrogate(u)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hexDigit((u >> shift) & 0xf);
            continue;
        }
        // Two bytes up to U+07FF, three above: U+00E9 gives C3 A9, U+20AC gives E2 82 AC. The last
        // byte has the same form in both cases and is added after the branch.
        if (u < 0x800) {
            out += char(0xc0 | (u >> 6));
        } else {
            out += char(0xe0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3f));
        }
        out += char(0x80 | (u & 0x3f));
    }
    out += '"';
}

} // namespace

// Account set, number, pending flag and version stay out. The nine keys are those settingJson
// writes, so a key changed in one place must change in the other.
QJsonObject Setting::toJson() const
{
    return QJsonObject{
        {QStringLiteral("vc_jjdm"), jjdm},   {QStringLiteral("vc_jgid"), jgid},
        {QStringLiteral("l_ywlx"), ywlx},    {QStringLiteral("vc_dyjj"), dyjj},
        {QStringLiteral("l_jzts"), jzts},    {QStringLiteral("vc_jzrqlx"), jzrqlx},
        {QStringLiteral("state"), state},    {QStringLiteral("vc_llr"), llr},
        {QStringLiteral("vc_fhr"), fhr},
    };
}

// Writes the text directly, without building a QJsonObject. writeHistory stores it as the before
// and after images, and modifierBeforeDeletion later parses vc_llr back out of one.
QString settingJson(const Setting &s)
{
    // The keys in the order a QJsonObject keeps them.
    QByteArray out;
    // A UTF-16 unit needs at most three bytes of UTF-8. An escape can take six, in which case the
    // array just grows.
    out.reserve(160 + 3 * (s.jjdm.size() + s.jgid.size() + s.dyjj.size() + s.llr.size() + s.fhr.size()));
    const auto number = [&out](const char *key, int n) {
        out += key;
        out += QByteArray::number(n);
    };
    const auto text = [&out](const char *key, const QString &t) {
        out += key;
        appendJsonText(out, t);
    };
    number("{\"l_jzts\":", s.jzts);
    number(",\"l_ywlx\":", s.ywlx);
    number(",\"state\":", s.state);
    text(",\"vc_dyjj\":", s.dyjj);
    text(",\"vc_fhr\":", s.fhr);
    text(",\"vc_jgid\":", s.jgid);
    text(",\"vc_jjdm\":", s.jjdm);
    text(",\"vc_jzrqlx\":", s.jzrqlx);
    text(",\"vc_llr\":", s.llr);
    out += '}';
    return QString::fromUtf8(out);
}

// A key has a settled row (l_pending 0), a pending one, both or neither. With no row found both
// members stay empty, and callers test that through exists().
KeyRows loadKey(Db &db, int book, int bh)
{
    KeyRows k;
    const auto rows = db.select(
        QStringLiteral("SELECT %1 FROM tajzsz WHERE l_ztbh = ? AND l_bh = ?").arg(kSettingColumns), {book, bh});
    for (const Row &r : rows) {
        Setting s = settingFromRow(r);
        if (s.pending)
            k.pending = s;
        else
            k.settled = s;
    }
    return k;
}

void insertSetting(Db &db, const Setting &s, const QString &now)
{
    static const QString sql =
        QStringLiteral("INSERT INTO tajzsz (%1, d_xgsj) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(kSettingColumns);
    // Kept: an import stores thousands in one call.
    db.execKept(sql,
            {s.book, s.bh, s.pending, s.jjdm, s.jgid, s.ywlx, s.dyjj, s.jzts, s.jzrqlx, s.state, textOrNull(s.llr),
             textOrNull(s.fhr), s.version, now});
}

// The row is found by its old pending flag because the update may change that flag itself. Fund,
// agent and business type are not written, nor is l_version: callers follow up with raiseVersion.
void updateSetting(Db &db, const Setting &s, int oldPending, const QString &now)
{
    db.exec(QStringLiteral("UPDATE tajzsz SET l_pending = ?, vc_dyjj = ?, l_jzts = ?, vc_jzrqlx = ?, state = ?, "
                           "vc_llr = ?, vc_fhr = ?, d_xgsj = ? WHERE l_ztbh = ? AND l_bh = ? AND l_pending = ?"),
            {s.pending, s.dyjj, s.jzts, s.jzrqlx, s.state, textOrNull(s.llr), textOrNull(s.fhr), now, s.book, s.bh,
             oldPending});
}

// There is no filter on l_pending, so both rows of a key get the same version.
void raiseVersion(Db &db, int book, int bh, int version)
{
    db.exec(QStringLiteral("UPDATE tajzsz SET l_version = ? WHERE l_ztbh = ? AND l_bh = ?"), {version, book, bh});
}

void deleteSetting(Db &db, const Setting &s)
{
    db.exec(QStringLiteral("DELETE FROM tajzsz WHERE l_ztbh = ? AND l_bh = ? AND l_pending = ?"),
            {s.book, s.bh, s.pending});
}

// Matches the settled row only. A change that settles a pending row must therefore run
// updateSetting first. A null time clears the column.
void setVerifiedTime(Db &db, int book, int bh, const QVariant &time)
{
    db.exec(QStringLiteral("UPDATE tajzsz SET d_fhsj = ? WHERE l_ztbh = ? AND l_bh = ? AND l_pending = 0"),
            {time, book, bh});
}

// Reads and then writes the sequence, so the account set's number lock from lockNewSetting must be
// held, or two callers could get the same number. A stored 8 is returned and 9 is stored.
int nextNumber(Db &db, int book)
{
    const QVariant next = db.scalar(QStringLiteral("SELECT l_next FROM tajzsz_seq WHERE l_ztbh = ?"), {book});
    if (next.isValid()) {
        const int n = next.toInt();
        db.exec(QStringLiteral("UPDATE tajzsz_seq SET l_next = ? WHERE l_ztbh = ?"), {n + 1, book});
        return n;
    }
    // First number of a set: past every number it ever used, history included.
    const int a = db.scalar(QStringLiteral("SELECT MAX(l_bh) FROM tajzsz WHERE l_ztbh = ?"), {book}).toInt();
    const int b = db.scalar(QStringLiteral("SELECT MAX(l_bh) FROM tajzsz_history WHERE l_ztbh = ?"), {book}).toInt();
    // With maxima 12 and 15 this returns 16 and stores 17. With both tables empty, MAX is NULL,
    // toInt gives 0 and numbering starts at 1.
    const int n = std::max(a, b) + 1;
    db.exec(QStringLiteral("INSERT INTO tajzsz_seq (l_ztbh, l_next) VALUES (?, ?)"), {book, n + 1});
    return n;
}

// A null before means the key was created, a null after that the change left no row. The state
// columns then get a NULL typed as int.
void writeHistory(Ctx &c, const QString &op, int book, int bh, const Setting *before, const Setting *after,
                  const QString &reason, const QString &maker)
{
    appendAudit(c.db, QStringLiteral("tajzsz_history"),
                {c.now(), c.user, op, book, bh, before ? QVariant(before->state) : QVariant(QMetaType::fromType<int>()),
                 after ? QVariant(after->state) : QVariant(QMetaType::fromType<int>()), textOrNull(jsonText(before)),
                 textOrNull(jsonText(after)), textOrNull(reason), textOrNull(maker)});
}

} // namespace qz::business
