// SPDX-License-Identifier: MIT
#include "internal/Rights.h"

#include "QzAdmin.h"
#include "QzWorkflow.h"

#include <QSet>

namespace qz::business {

using namespace qz::workflow;

namespace {

// No row gives an invalid value, which reads as 0: no rights on that book.
int bookGrant(Db &db, int user, int book)
{
    return db.scalar(QStringLiteral("SELECT l_grant FROM qz_book_grant WHERE l_user = ? AND l_book = ?"), {user, book})
        .toInt();
}

// The wording for the message; rightCode gives the code for the recorded refusal. A new right
// needs a case in both, or it falls to the general default.
QString grantName(int bit)
{
    switch (bit) {
    case RightMaintain: return text::RightMaintainName;
    case RightDelete: return text::RightDeleteName;
    case RightVerify: return text::RightVerifyName;
    case RightAudit: return text::RightAuditName;
    default: return QStringLiteral("操作");
    }
}

QString rightCode(int bit)
{
    switch (bit) {
    case RightMaintain: return QStringLiteral("maintain");
    case RightDelete: return QStringLiteral("delete");
    case RightVerify: return QStringLiteral("verify");
    case RightAudit: return QStringLiteral("audit");
    default: return QStringLiteral("any");
    }
}

// Call it before refuse, after which control is not expected to come back. Book 0 stands for a
// right on the window rather than on one book.
void noteRefusal(Ctx &c, int book, int bit)
{
    if (c.refusal)
        *c.refusal = RightRefusal{true, book, rightCode(bit)};
}

void requireBook(Db &db, int book)
{
    if (!bookType(db, book))
        refuse(text::UnknownBook.arg(book));
}

} // namespace

// nullopt means there is no such book, which a type of 0 does not.
std::optional<int> bookType(Db &db, int book)
{
    const QVariant v = db.scalar(QStringLiteral("SELECT l_type FROM qz_book WHERE l_id = ?"), {book});
    if (!v.isValid())
        return std::nullopt;
    return v.toInt();
}

int formGrant(Ctx &c)
{
    // Negative means not read yet. A mask of 0 is kept as well, so a user without a grant costs
    // one query per Ctx; a grant changed meanwhile is not seen through the same Ctx.
    if (c.formGrantMask < 0)
        c.formGrantMask =
            c.db.scalar(QStringLiteral("SELECT l_grant FROM qz_form_grant WHERE l_user = ? AND vc_func = ?"),
                        {c.user, FunctionCode})
                .toInt();
    return c.formGrantMask;
}

void requireFormGrant(Ctx &c, int bit)
{
    if (hasRight(uint32_t(formGrant(c)), uint32_t(bit)))
        return;
    noteRefusal(c, 0, bit);
    if (bit == int(AnyRight))
        refuse(text::NoWindowRight);
    refuse(text::NoWindowRightFor.arg(grantName(bit)));
}

int callerRole(Ctx &c)
{
    // Cached like the form grant; a user without a row gets role 0.
    if (c.role < 0)
        c.role = c.db.scalar(QStringLiteral("SELECT l_role FROM qz_user WHERE l_id = ?"), {c.user}).toInt();
    return c.role;
}

void requireAuditRight(Ctx &c)
{
    // The role is queried only when the form grant lacks the audit right.
    if (hasRight(uint32_t(formGrant(c)), RightAudit) || callerRole(c) == admin::AuditAdmin)
        return;
    noteRefusal(c, 0, RightAudit);
    refuse(text::NoAuditRight);
}

// One non-zero grant in either table is enough, whichever book or function it is for.
void requireSomeRight(Ctx &c)
{
    if (!c.db.exists(QStringLiteral("SELECT 1 FROM qz_book_grant WHERE l_user = ? AND l_grant <> 0"), {c.user})
        && !c.db.exists(QStringLiteral("SELECT 1 FROM qz_form_grant WHERE l_user = ? AND l_grant <> 0"), {c.user})) {
        noteRefusal(c, 0, AnyRight);
        refuse(text::NoRightAtAll);
    }
}

// The right must be held twice, on the book and on the window; neither replaces the other. An
// unknown book is refused first, without a recorded refusal, and the window is checked last.
void requireGrant(Ctx &c, int book, int bit)
{
    requireBook(c.db, book);
    const int g = bookGrant(c.db, c.user, book);
    if (!hasRight(uint32_t(g), uint32_t(bit))) {
        noteRefusal(c, book, bit);
        if (bit == int(AnyRight))
            refuse(text::NoBookRight.arg(book));
        refuse(text::NoBookRightFor.arg(book).arg(grantName(bit)));
    }
    requireFormGrant(c, bit);
}

QList<int> userBooks(Db &db, int user, int bit)
{
    QList<int> books;
    const auto rows = db.select(
        QStringLiteral("SELECT l_book, l_grant FROM qz_book_grant WHERE l_user = ? ORDER BY l_book"), {user});
    for (const Row &r : rows)
        if (hasRight(uint32_t(r[1].toInt()), uint32_t(bit)))
            books << r[0].toInt();
    return books;
}

// Keeps the order asked for, drops repeats, and silently leaves out books the user has no right
// on. For a user of books 1, 2 and 3, the numbers 3, 0 give 3, 1, 2: the 0 adds what is not yet
// taken.
QList<int> listedBooks(Ctx &c, const QString &numbers)
{
    const QList<int> mine = userBooks(c.db, c.user, AnyRight);
    const QSet<int> mineSet(mine.begin(), mine.end());
    QList<int> books;
    QSet<int> taken;
    for (const int b : numberList(numbers)) {
        // 0: the "<全部>" entry of the selector
        for (const int m : b == 0 ? mine : QList<int>{b})
            if (mineSet.contains(m) && !taken.contains(m)) {
                taken.insert(m);
                books << m;
            }
    }
    return books;
}

} // namespace qz::business
