#pragma once
// The rules of a setting's creation and change, shared by TAJZSZ_Add and _Edit and by the
// methods that make many changes in one call (TAJZSZ_Import): each check throws its refusal.
#include "internal/MethodContext.h"
#include "internal/SettingRows.h"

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
// The fund belongs to the set, the agent exists or is the general one, the business type is
// known and 11 only on a set of type 5.
void checkNewSetting(Ctx &c, int book, const QString &jjdm, const QString &jgid, int ywlx);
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
int storeNewSetting(Ctx &c, int book, const QString &jjdm, const QString &jgid, int ywlx, const Values &v,
                    const QString &note);
// Stores a change of an existing key as TAJZSZ_Edit does, with its history row.
void storeEdit(Ctx &c, const KeyRows &k, const Values &v, const QString &note);

} // namespace qz::business
