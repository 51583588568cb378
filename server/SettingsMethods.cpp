// SPDX-License-Identifier: MIT
// The settings methods (TAJZSZ_List, _Item, _PendingList, _Add, _Edit, _Verify, _Del, _Undo,
// _Reject): the workflow of a key's verified and pending rows, checked at the server.
#include "internal/MethodContext.h"
#include "internal/Rights.h"
#include "internal/SettingRows.h"
#include "internal/SettingRules.h"
#include "internal/SettingsResults.h"

#include "QzWorkflow.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace qz::business {

using namespace qz::workflow;

// Days, date type and corresponding fund of a save, checked.
Values readValues(const pugi::xml_node &node)
{
    Values v;
    // The one optional value: a missing DYJJ becomes an empty string, while the two below are
    // required.
    v.dyjj = Params::attrOf(node, "DYJJ").value_or(QString()).trimmed();
    if (v.dyjj.size() > 6)
        refuse(text::CorrespondingFundTooLong.arg(v.dyjj));
    const QString days = Params::requiredOf(node, "JZTS").trimmed();
    bool ok = false;
    v.jzts = days.toInt(&ok);
    // Text that is no whole number is refused like one out of range. 0 and 999 pass, 1000 does
    // not.
    if (!ok || v.jzts < 0 || v.jzts > 999)
        refuse(text::DaysOutOfRange.arg(days));
    v.jzrqlx = Params::requiredOf(node, "vc_jzrqlx").trimmed();
    if (v.jzrqlx != QLatin1String("1") && v.jzrqlx != QLatin1String("W") && v.jzrqlx != QLatin1String("Z"))
        refuse(text::DateTypeInvalid.arg(v.jzrqlx));
    return v;
}

// The first question about an account set loads all its fund codes, and later ones are answered
// from memory. A set without funds is remembered as empty and not queried again. Funds added after
// that first load are not seen by this object.
bool SettingLists::fundInBook(int book, const QString &jjdm)
{
    auto it = m_funds.find(book);
    if (it == m_funds.end()) {
        QSet<QString> codes;
        for (const Row &r : m_db.select(QStringLiteral("SELECT vc_code FROM qz_fund WHERE l_ztbh = ?"), {book}))
            codes.insert(r[0].toString());
        it = m_funds.insert(book, codes);
    }
    return it->contains(jjdm);
}

bool SettingLists::agentExists(const QString &jgid)
{
    // The optional tells "not loaded yet" from "loaded, but no agents", so an empty table is also
    // read only once.
    if (!m_agents) {
        m_agents.emplace();
        for (const Row &r : m_db.select(QStringLiteral("SELECT vc_jgdm FROM qz_agent")))
            m_agents->insert(r[0].toString());
    }
    return m_agents->contains(jgid);
}

// Cached per account set like the funds. The query goes through the free function, whose name must
// be qualified because this member hides it.
std::optional<int> SettingLists::bookType(int book)
{
    auto it = m_types.find(book);
    if (it == m_types.end())
        it = m_types.insert(book, qz::business::bookType(m_db, book));
    return *it;
}

// Checks what a new key is made of, cheapest tests first. With lists the answers come from its
// caches, which suits many rows in one call. Without it each check runs its own query.
void checkNewSetting(Ctx &c, int book, const QString &jjdm, const QString &jgid, int ywlx, SettingLists *lists)
{
    if (jjdm.isEmpty())
        refuse(text::FundRequired);
    if (lists ? !lists->fundInBook(book, jjdm)
              : !c.db.selectOne(QStringLiteral("SELECT 1 FROM qz_fund WHERE l_ztbh = ? AND vc_code = ?"), {book, jjdm}))
        refuse(text::FundOfOtherBook.arg(jjdm).arg(book));
    if (jgid.isEmpty())
        refuse(text::AgentRequired);
    // The general agent is accepted without a lookup in qz_agent.
    if (jgid != GeneralAgent
        && (lists ? !lists->agentExists(jgid)
                  : !c.db.selectOne(QStringLiteral("SELECT 1 FROM qz_agent WHERE vc_jgdm = ?"), {jgid})))
        refuse(text::UnknownAgent.arg(jgid));
    static const QSet<int> types{1, 2, 3, 4, 10, 11};
    if (!types.contains(ywlx))
        refuse(text::UnknownBusinessType.arg(ywlx));
    // Type 11 is allowed only in account sets of type 5. A set whose type is unknown counts as 0
    // and is refused too.
    if (ywlx == 11 && (lists ? lists->bookType(book) : bookType(c.db, book)).value_or(0) != 5)
        refuse(text::RedemptionIncomeBookType);
}

// Void rows do not count, so a combination whose rows are all void can be created again. The
// answer holds only while the combination lock is held, so lockNewSetting has to come first.
void refuseLiveCombination(Ctx &c, int book, const QString &jjdm, const QString &jgid, int ywlx)
{
    const int live = c.db.scalar(QStringLiteral("SELECT COUNT(*) FROM tajzsz WHERE l_ztbh = ? AND vc_jjdm = ? "
                                                "AND vc_jgid = ? AND l_ywlx = ? AND state <> ?"),
                                 {book, jjdm, jgid, ywlx, int(StateVoid)})
                         .toInt();
    if (live > 0)
        refuse(text::Duplicate);
}

int storeNewSetting(Ctx &c, int book, const QString &jjdm, const QString &jgid, int ywlx, const Values &v,
                    const QString &note, int bh)
{
    Setting s;
    s.book = book;
    // A positive bh is used as given and leaves the sequence alone. Otherwise the next number is
    // taken.
    s.bh = bh > 0 ? bh : nextNumber(c.db, book);
    // With the workflow on, the row starts pending in state New and waits for mVerify. With it
    // off, it is settled and verified at once, with no checker recorded.
    s.pending = c.workflowOn ? 1 : 0;
    s.jjdm = jjdm;
    s.jgid = jgid;
    s.ywlx = ywlx;
    s.dyjj = v.dyjj;
    s.jzts = v.jzts;
    s.jzrqlx = v.jzrqlx;
    s.state = c.workflowOn ? StateNew : StateVerified;
    s.llr = c.userText;
    insertSetting(c.db, s, c.now());
    writeHistory(c, op::Add, book, s.bh, nullptr, &s, note);
    return s.bh;
}

// Turns an edit into row changes in one of three ways, depending on the workflow and the key's
// state. The caller must have loaded the key under its lock and established that it exists, since
// one of the two rows is dereferenced.
void storeEdit(Ctx &c, const KeyRows &k, const Values &v, const QString &note)
{
    // A pending row is the newest content, so a further edit builds on it and not on the verified
    // row.
    const Setting before = k.pending ? *k.pending : *k.settled;
    Setting after = before;
    after.dyjj = v.dyjj;
    after.jzts = v.jzts;
    after.jzrqlx = v.jzrqlx;
    after.llr = c.userText;
    after.version = k.version() + 1;
    // Direct change: the row is overwritten in place. Checker and verified time are cleared,
    // because they belonged to the old values.
    if (!c.workflowOn) {
        after.fhr.clear();
        updateSetting(c.db, after, before.pending, c.now());
        setVerifiedTime(c.db, before.book, before.bh, nullText());
    } else if (k.state() == StateVerified) {
        // The verified row stays as it is and a second, pending row carries the new values. Until
        // approval both exist, and a withdrawal needs only to delete this one.
        after.pending = 1;
        after.state = StateModified;
        after.fhr.clear();
        insertSetting(c.db, after, c.now());
    } else {
        // A new or already modified row is still waiting, so it is overwritten and keeps its
        // state. An edited creation remains a creation.
        updateSetting(c.db, after, before.pending, c.now());
    }
    // Brings both rows to the new version. updateSetting does not write it, and after an insert
    // the verified row would still have the old one.
    raiseVersion(c.db, before.book, before.bh, after.version);
    writeHistory(c, op::Edit, before.book, before.bh, &before, &after, note);
}

// What a change's rules read and change, locked until its transaction ends: a key's two rows
// (and its history); the uniqueness of a combination within its account set; the next number
// of an account set. The workflow setting, the rights and the lists are changed only by writers
// that wait for every method under way (SqlDialect::beginKeyedWrite).
QString keyLock(int book, int bh)
{
    return QStringLiteral("key:%1:%2").arg(book).arg(bh);
}

// For account set 3, fund A, agent B and type 2 the names are "combination:3:A:B:2" and
// "number:3". Both are needed before refuseLiveCombination and nextNumber, whose reads must still
// hold when the row is inserted.
void lockNewSetting(Ctx &c, int book, const QString &jjdm, const QString &jgid, int ywlx)
{
    c.db.lockNames({QStringLiteral("combination:%1:%2:%3:%4").arg(book).arg(jjdm, jgid).arg(ywlx),
                    QStringLiteral("number:%1").arg(book)});
}

// The caller says whether it believes the workflow is on. If it sends 0 while the workflow is on,
// its form offered the wrong actions, and the call is refused before any data is read.
void checkVerifyFlag(const Ctx &c, const Params &p)
{
    const QString v = p.required("Verify").trimmed();
    if (v != QLatin1String("0") && v != QLatin1String("1"))
        badParam(QStringLiteral("参数 Verify 必须是0或1：%1").arg(v));
    if ((v == QLatin1String("1")) != c.workflowOn)
        refuse(text::WorkflowChanged);
}

// While the workflow is off, changes left pending from when it was on block direct changes:
// nobody may verify or withdraw them then, and overwriting would lose them silently.
void refuseLeftoverPending(const Ctx &c, const KeyRows &k)
{
    if (!c.workflowOn && k.pending)
        refuse(text::PendingChangeWhileOff);
}

namespace {

// The version a changing call carries must be the key's own: whoever loaded the key before its
// last change is refused, so no change overwrites or approves one its author never saw. A call
// without a version is refused the same way.
void requireVersion(const pugi::xml_node &node, const KeyRows &k, bool verifying)
{
    const auto sent = Params::attrOf(node, "Version");
    // ok stays false when the attribute is missing or is no number, so the 0 put in its place can
    // never match a key. A caller holding 4 is refused once the key is at 5.
    bool ok = false;
    const int v = sent ? sent->trimmed().toInt(&ok) : 0;
    if (!ok || v != k.version())
        refuse(verifying ? text::PendingChanged : text::Stale);
}

// Days are compared as numbers, so "05" equals 5, and the two texts after trimming. A missing
// attribute makes the answer false.
bool sameValues(const Params &p, const Setting &s)
{
    const auto dyjj = p.attr("DYJJ");
    const auto days = p.attr("JZTS");
    const auto type = p.attr("vc_jzrqlx");
    if (!dyjj || !days || !type)
        return false;
    bool ok = false;
    const int n = days->trimmed().toInt(&ok);
    return ok && n == s.jzts && dyjj->trimmed() == s.dyjj && type->trimmed() == s.jzrqlx;
}

// ---- the methods ---------------------------------------------------------------------

int mList(Ctx &c, const Params &p, QString *out)
{
    checkVerifyFlag(c, p);
    requireFormGrant(c, 0);
    const QList<int> books = listedBooks(c, p.required("FundID"));
    // Without any account set to list, the caller still gets the column layout, with no rows and
    // no query.
    if (books.isEmpty()) {
        *out = rowset(settingFields(true), {});
        return 0;
    }
    c.db.rowset(settingSelect(c.db.dialect(), c.db.dialect().inIntegerList(QStringLiteral("s.l_ztbh")), true),
                settingSelectBinds() << integerListValue(books), settingWriter(true), out, c.utf8);
    return 0;
}

int mPendingList(Ctx &c, const Params &, QString *out)
{
    const QList<int> books = userBooks(c.db, c.user, RightVerify);
    // Asked by the host for every user: without the window's verify right the list is empty.
    if (c.workflowOn && !books.isEmpty() && hasRight(uint32_t(formGrant(c)), RightVerify)) {
        // The binds of the select come first and those of the where clause after them, matching
        // the order of the question marks.
        QVariantList binds = settingSelectBinds();
        for (int b : books)
            binds << b;
        QString where = QStringLiteral("s.l_pending = 1 AND s.l_ztbh IN (%1)").arg(placeholders(books.size()));
        // Under this setting nobody verifies their own change, so those are not offered. The NULL
        // test is needed because NULL <> ? is not true in SQL, which would hide rows without a
        // recorded modifier.
        if (c.workflowSetting == WorkflowOnOthersVerify) {
            where += QStringLiteral(" AND (s.vc_llr IS NULL OR s.vc_llr <> ?)");
            binds << c.userText;
        }
        // With the times: a checker sees when each change was made, and where an import's came from.
        c.db.rowset(pendingSelect(c.db.dialect(), where), binds, pendingWriter(), out, c.utf8);
        return 0;
    }
    *out = rowset(pendingFields(), {});
    return 0;
}

int mItem(Ctx &c, const Params &p, QString *out)
{
    checkVerifyFlag(c, p);
    const int book = p.requiredInt("FundID");
    const int bh = p.requiredInt("ItemID");
    const auto action = p.attr("Action");
    if (action && *action != QLatin1String("View") && *action != QLatin1String("Edit"))
        badParam(QStringLiteral("参数 Action 必须是View或Edit：%1").arg(*action));
    // Opening a key for editing needs the maintain right. Viewing it, or sending no Action, needs
    // just any right in the account set.
    requireGrant(c, book, action && *action == QLatin1String("Edit") ? RightMaintain : AnyRight);
    // Settled row first, then the pending one.
    const QVector<Row> rows =
        c.db.select(settingSelect(c.db.dialect(), QStringLiteral("s.l_ztbh = ? AND s.l_bh = ?"), true, true),
                    settingSelectBinds() << book << bh);
    if (rows.isEmpty())
        refuse(text::NotFound);
    *out = rowset(settingFields(true), rows);
    return 0;
}

// Checks that touch only the input and the lists run before the locks, which keeps the locked
// stretch short. The duplicate check must follow the locks. The new number is the method's result.
int mAdd(Ctx &c, const Params &p, QString *)
{
    checkVerifyFlag(c, p);
    const int book = p.requiredInt("FundID");
    requireGrant(c, book, RightMaintain);
    const QString jjdm = p.required("JJDM").trimmed();
    const QString jgid = p.required("JGID").trimmed();
    const int ywlx = p.requiredInt("YWLX");
    checkNewSetting(c, book, jjdm, jgid, ywlx);
    const Values v = readValues(p.root());
    lockNewSetting(c, book, jjdm, jgid, ywlx);
    refuseLiveCombination(c, book, jjdm, jgid, ywlx);
    return storeNewSetting(c, book, jjdm, jgid, ywlx, v, QString());
}

int mEdit(Ctx &c, const Params &p, QString *)
{
    checkVerifyFlag(c, p);
    const int book = p.requiredInt("FundID");
    const int bh = p.requiredInt("ItemID");
    const int xgbz = p.requiredInt("XGBZ");
    requireGrant(c, book, RightMaintain);
    // Locked before loading, so the rows checked below are the ones changed at the end.
    c.db.lockNames({keyLock(book, bh)});
    const KeyRows k = loadKey(c.db, book, bh);
    if (!k.exists())
        refuse(text::NotFound);
    // A void row stays void whatever the caller saw: no refresh would let the edit through.
    if (k.state() == StateVoid)
        refuse(text::VoidNoEdit);
    refuseLeftoverPending(c, k);
    // A state that moved on since the caller loaded the key is caught here. requireVersion then
    // catches changes that left the state alone, such as a second edit of a pending row.
    if (xgbz != k.state())
        refuse(text::Stale);
    requireVersion(p.root(), k, false);
    if (k.state() == StateDeleted)
        refuse(text::DeletedNoEdit);
    storeEdit(c, k, readValues(p.root()), QString());
    return 0;
}

// Approves a key's pending change. Loading, state, version and authorship are checked under the
// key lock, and then one of three branches applies a deletion, a modification or a creation.
int mVerify(Ctx &c, const Params &p, QString *)
{
    p.requireRoot();
    // XGBZ marks the form that approves one opened record and also sends its values. The batch
    // form sends state instead and no values to compare.
    const bool single = p.attr("XGBZ").has_value();
    if (!single && !p.attr("state"))
        badParam(QStringLiteral("缺少参数 XGBZ 或 state"));
    // The batch form carries no Verify; the call is then bound to the server's setting alone.
    if (single || p.attr("Verify"))
        checkVerifyFlag(c, p);
    if (!c.workflowOn)
        refuse(text::VerifyWhileOff);
    const int book = p.requiredInt("FundID");
    const int bh = p.requiredInt("ItemID");
    const int sentState = p.requiredInt(single ? "XGBZ" : "state");
    requireGrant(c, book, RightVerify);
    c.db.lockNames({keyLock(book, bh)});
    const KeyRows k = loadKey(c.db, book, bh);
    if (!k.exists())
        refuse(text::NotFound);
    if (sentState != k.state())
        refuse(text::Stale);
    if (!k.pending)
        refuse(text::NotPending);
    requireVersion(p.root(), k, true);
    const Setting pend = *k.pending;
    if (c.workflowSetting == WorkflowOnOthersVerify && pend.llr == c.userText)
        refuse(text::OwnChangeVerify);
    // The values shown to the checker may be those of the pending or of the verified row, so a
    // match with either is accepted. Anything else means the form showed different content.
    if (single && !sameValues(p, pend) && !(k.settled && sameValues(p, *k.settled)))
        refuse(text::PendingChanged);

    // Taken from the loaded rows before any of them changes: a key at 4 goes to 5.
    const int version = k.version() + 1;
    // mDel turned the verified row itself into this pending one, so removing it removes the key.
    // No row is left to carry a version.
    if (pend.state == StateDeleted) {
        deleteSetting(c.db, pend);
        writeHistory(c, op::Verify, book, bh, &pend, nullptr);
    } else if (k.settled) {
        // A modification: its values go onto the verified row, which stays the one row.
        const Setting before = *k.settled;
        // Starting from the verified row keeps its number, fund, agent and business type. Only the
        // editable values and the modifier come from the pending row.
        Setting after = before;
        after.dyjj = pend.dyjj;
        after.jzts = pend.jzts;
        after.jzrqlx = pend.jzrqlx;
        after.llr = pend.llr;
        after.fhr = c.userText;
        after.state = StateVerified;
        deleteSetting(c.db, pend);
        updateSetting(c.db, after, 0, c.now());
        setVerifiedTime(c.db, book, bh, c.now());
        raiseVersion(c.db, book, bh, version);
        writeHistory(c, op::Verify, book, bh, &pend, &after); // before: what was approved
    } else {
        // A creation has no verified row, so its own row is settled by taking the pending flag
        // from 1 to 0.
        Setting after = pend;
        after.pending = 0;
        after.state = StateVerified;
        after.fhr = c.userText;
        updateSetting(c.db, after, 1, c.now());
        // Works only after the update above: before it, no row of this key has l_pending = 0 and
        // the time would go nowhere.
        setVerifiedTime(c.db, book, bh, c.now());
        raiseVersion(c.db, book, bh, version);
        writeHistory(c, op::Verify, book, bh, &pend, &after);
    }
    return 0;
}

// The node is a light handle into the request's document, kept so that the item's Version can be
// read later. It is valid only while that document lives.
struct ItemRef {
    int book;
    int bh;
    pugi::xml_node node;
};

// Numbers are read for the whole list up front, so a malformed item ends the call before anything
// is locked or changed. An empty list is an error.
std::vector<ItemRef> readItems(const Params &p)
{
    p.requireRoot();
    std::vector<ItemRef> items;
    for (const pugi::xml_node &n : p.children("Item"))
        items.push_back({Params::requiredIntOf(n, "FundID"), Params::requiredIntOf(n, "ItemID"), n});
    if (items.empty())
        badParam(QStringLiteral("未指定记录"));
    return items;
}

// Every item's key at once, before any is looked at.
void lockItems(Ctx &c, const std::vector<ItemRef> &items)
{
    QStringList names;
    for (const ItemRef &it : items)
        names << keyLock(it.book, it.bh);
    c.db.lockNames(names);
}

// Runs fn on each item; a refusal names the item when the call carries several.
template<typename Fn>
void forEachItem(const std::vector<ItemRef> &items, Fn fn)
{
    for (size_t i = 0; i < items.size(); ++i) {
        try {
            // The first failure leaves the loop, so later items are not tried.
            fn(items[i]);
        } catch (Failure &f) {
            // Only refusals get the prefix, with items counted from 1. The old message is filled
            // in last, so a percent sign and digit inside it are not taken for a placeholder.
            if (items.size() > 1 && f.rc == BusinessServer::Refused)
                f.message = QStringLiteral("第%1条记录（账套%2，编号%3）：%4")
                                .arg(i + 1)
                                .arg(items[i].book)
                                .arg(items[i].bh)
                                .arg(f.message);
            // Rethrows the same object, which was caught by reference, so the longer message goes
            // along.
            throw;
        }
    }
}

// Deletes verified keys, or with the workflow on marks them for deletion. The result is the number
// of items. A key listed twice is refused at its second turn, because by then it is gone or no
// longer verified.
int mDel(Ctx &c, const Params &p, QString *)
{
    checkVerifyFlag(c, p);
    const auto items = readItems(p);
    lockItems(c, items);
    forEachItem(items, [&](const ItemRef &it) {
        // Checked per item, since one call may span several account sets.
        requireGrant(c, it.book, RightDelete);
        const KeyRows k = loadKey(c.db, it.book, it.bh);
        if (!k.exists())
            refuse(text::NotFound);
        refuseLeftoverPending(c, k);
        if (k.state() == StateVoid)
            refuse(text::VoidNoDelete);
        if (k.state() == StateModified)
            refuse(text::ModifiedNoDelete);
        // New and already deleted states end here. Past this point the key is verified, which is
        // why the settled row is dereferenced below.
        if (k.state() != StateVerified)
            refuse(text::Stale);
        requireVersion(it.node, k, false);
        const Setting before = *k.settled;
        if (c.workflowOn) {
            // No second row is made: the verified row itself becomes pending with state Deleted.
            // Its modifier is replaced by the user who deletes, and the earlier one survives only
            // in the history. The checker is left in place for a withdrawal.
            Setting after = before;
            after.pending = 1;
            after.state = StateDeleted;
            after.llr = c.userText;
            after.version = k.version() + 1;
            updateSetting(c.db, after, 0, c.now());
            raiseVersion(c.db, it.book, it.bh, after.version);
            writeHistory(c, op::Del, it.book, it.bh, &before, &after);
        } else {
            deleteSetting(c.db, before);
            writeHistory(c, op::Del, it.book, it.bh, &before, nullptr);
        }
    });
    return int(items.size());
}

// VC_LLR of a verified row before it was marked for deletion, from the history.
QString modifierBeforeDeletion(Ctx &c, const Setting &s)
{
    const QVariant before = c.db.scalar(
        QStringLiteral("SELECT vc_before FROM tajzsz_history WHERE l_ztbh = ? AND l_bh = ? AND vc_op = ? "
                       "ORDER BY l_id DESC"),
        {s.book, s.bh, op::Del});
    if (!before.isValid())
        return s.llr;
    const QJsonObject o = QJsonDocument::fromJson(before.toString().toUtf8()).object();
    // If the text does not parse or has no such key, the current modifier is kept, as when there
    // is no entry at all.
    return o.value(QStringLiteral("vc_llr")).toString(s.llr);
}

// Takes a key's pending change away as a withdrawal does: a creation removed, a modification's
// row removed leaving the verified one, a deletion back to verified with its earlier modifier.
void withdrawPending(Ctx &c, const KeyRows &k, const QString &op, const QString &reason = QString(),
                     const QString &maker = QString())
{
    const Setting pend = *k.pending;
    if (pend.state == StateDeleted) {
        // The row is flipped back, not rebuilt. Its values, checker and verified time were not
        // touched by the marking, so only flag, state and modifier need restoring.
        Setting after = pend;
        after.pending = 0;
        after.state = StateVerified;
        after.llr = modifierBeforeDeletion(c, pend);
        updateSetting(c.db, after, 1, c.now());
        raiseVersion(c.db, pend.book, pend.bh, k.version() + 1);
        writeHistory(c, op, pend.book, pend.bh, &pend, &after, reason, maker);
    } else {
        deleteSetting(c.db, pend);
        // After a modification this moves the verified row on, so a caller who loaded the key with
        // its pending change is refused. After a creation no row is left and the update matches
        // nothing.
        raiseVersion(c.db, pend.book, pend.bh, k.version() + 1);
        writeHistory(c, op, pend.book, pend.bh, &pend, k.settled ? &*k.settled : nullptr, reason, maker);
    }
}

// Lets users take back their own pending changes. The maintain right alone is not enough: the
// pending row must name the caller as its modifier.
int mUndo(Ctx &c, const Params &p, QString *)
{
    checkVerifyFlag(c, p);
    if (!c.workflowOn)
        refuse(text::UndoWhileOff);
    const auto items = readItems(p);
    lockItems(c, items);
    forEachItem(items, [&](const ItemRef &it) {
        requireGrant(c, it.book, RightMaintain);
        const KeyRows k = loadKey(c.db, it.book, it.bh);
        if (!k.exists())
            refuse(text::NotFound);
        // A void row has no pending change to take back, and never gets one.
        if (k.state() == StateVoid)
            refuse(text::VoidNoUndo);
        if (!k.pending)
            refuse(text::Stale);
        requireVersion(it.node, k, false);
        if (k.pending->llr != c.userText)
            refuse(text::OnlyModifierUndoes);
        withdrawPending(c, k, op::Undo);
    });
    return int(items.size());
}

// The checker's counterpart to mUndo: it needs the verify right and a reason, and takes back
// another user's change in the same way. Where own changes may be verified, they may be rejected
// too.
int mReject(Ctx &c, const Params &p, QString *)
{
    checkVerifyFlag(c, p);
    if (!c.workflowOn)
        refuse(text::RejectWhileOff);
    const int book = p.requiredInt("FundID");
    const int bh = p.requiredInt("ItemID");
    const int sentState = p.requiredInt("state");
    requireGrant(c, book, RightVerify);
    c.db.lockNames({keyLock(book, bh)});
    const KeyRows k = loadKey(c.db, book, bh);
    if (!k.exists())
        refuse(text::NotFound);
    if (!k.pending)
        refuse(text::NotPending);
    if (sentState != k.state())
        refuse(text::Stale);
    // The checker judged one content: sent back is only what they saw.
    requireVersion(p.root(), k, true);
    // Handed on separately for the history, because a rejected deletion gets its earlier modifier
    // back and the row then no longer names who asked for it.
    const QString maker = k.pending->llr;
    if (c.workflowSetting == WorkflowOnOthersVerify && maker == c.userText)
        refuse(text::OwnChangeReject);
    const QString reason = p.attr("Reason").value_or(QString()).trimmed();
    if (reason.isEmpty())
        refuse(text::ReasonRequired);
    // The length is measured after trimming, so a reason of exactly the maximum passes and blanks
    // around it do not count.
    if (reason.size() > workflow::MaxReasonLength)
        refuse(text::ReasonTooLong.arg(workflow::MaxReasonLength));
    withdrawPending(c, k, op::Reject, reason, maker);
    return 0;
}

} // namespace

void addSettingsMethods(MethodTable &table)
{
    // Each entry pairs a method name with its function and a flag, which is true for the methods
    // that change rows and false for the three that only read.
    table.insert({
        {ListMethod, {mList, false}},
        {ItemMethod, {mItem, false}},
        {AddMethod, {mAdd, true}},
        {EditMethod, {mEdit, true}},
        {VerifyMethod, {mVerify, true}},
        {DelMethod, {mDel, true}},
        {UndoMethod, {mUndo, true}},
        {PendingListMethod, {mPendingList, false}},
        {RejectMethod, {mReject, true}},
    });
}

} // namespace qz::business
