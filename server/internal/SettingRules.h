// SPDX-License-Identifier: MIT
#pragma once
// The rules of a setting's creation and change, shared by TAJZSZ_Add and _Edit and by the
// methods that make many changes in one call (TAJZSZ_Import): each check throws its refusal.
#include "internal/MethodContext.h"
#include "internal/SettingRows.h"

#include <QHash>
#include <QSet>

#include <optional>
#include <pugixml.hpp>

namespace qz::business {

struct Values {
    QString dyjj;
    int jzts = 0;
    QString jzrqlx;
};

// Days, date type and corresponding fund of a save (DYJJ, JZTS, vc_jzrqlx), checked.
Values readValues(const pugi::xml_node &node);
// Verify must be 0 or 1 and agree with the server's workflow setting.
void checkVerifyFlag(const Ctx &c, const Params &p);
// The funds, agents and account-set types the rules of a new setting read, each read once for
// the many rows of one call rather than once a row.
class SettingLists {
public:
    explicit SettingLists(Db &db) : m_db(db) {}
    bool fundInBook(int book, const QString &jjdm);
    bool agentExists(const QString &jgid);
    std::optional<int> bookType(int book);

private:
    Db &m_db;
    QHash<int, QSet<QString>> m_funds;
    std::optional<QSet<QString>> m_agents;
    QHash<int, std::optional<int>> m_types;
};

// The fund belongs to the set, the agent exists or is the general one, the business type is
// known and 11 only on a set of type 5. lists: read from them instead of a query each.
void checkNewSetting(Ctx &c, int book, const QString &jjdm, const QString &jgid, int ywlx,
                     SettingLists *lists = nullptr);
// At most one live setting per account set, fund, agent and business type.
void refuseLiveCombination(Ctx &c, int book, const QString &jjdm, const QString &jgid, int ywlx);
// A change of a key while the workflow is off, with a change of it still pending from before.
void refuseLeftoverPending(const Ctx &c, const KeyRows &k);
// The lock names of a key, and the locks a new setting takes (its combination, its set's next
// number), held until the transaction ends.
QString keyLock(int book, int bh);
void lockNewSetting(Ctx &c, int book, const QString &jjdm, const QString &jgid, int ywlx);
// Stores a new setting (pending with the workflow on) and its history row; its number.
// note: what the history row says of where the change came from (empty: the dialog).
// bh: the number, drawn by the caller (0: drawn here).
int storeNewSetting(Ctx &c, int book, const QString &jjdm, const QString &jgid, int ywlx, const Values &v,
                    const QString &note, int bh = 0);
// Stores a change of an existing key as TAJZSZ_Edit does, with its history row.
void storeEdit(Ctx &c, const KeyRows &k, const Values &v, const QString &note);

} // namespace qz::business
