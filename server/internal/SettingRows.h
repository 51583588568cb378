// SPDX-License-Identifier: MIT
#pragma once
// The stored rows of the settings (table tajzsz) and the history row every change writes.
#include "QzWorkflow.h"
#include "internal/SqlSession.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace qz::business {

struct Ctx;

// Operation codes stored in the history.
namespace op {
inline const QString Add = QStringLiteral("ADD");
inline const QString Edit = QStringLiteral("EDIT");
inline const QString Del = QStringLiteral("DEL");
inline const QString Verify = QStringLiteral("VERIFY");
inline const QString Undo = QStringLiteral("UNDO");
inline const QString Reject = QStringLiteral("REJECT");
inline const QString Init = QStringLiteral("INIT"); // demo data
} // namespace op

// One stored setting row.
struct Setting {
    int book = 0;
    int bh = 0;
    int pending = 0;
    QString jjdm;
    QString jgid;
    int ywlx = 0;
    QString dyjj;
    int jzts = 0;
    QString jzrqlx;
    int state = workflow::StateVerified;
    QString llr;
    QString fhr;
    int version = 1; // the key's version, the same on both of its rows

    // As the history stores it.
    QJsonObject toJson() const;
};

// The history's text of a setting: toJson() in QJsonDocument's compact form, byte for byte,
// written without a document (an import writes thousands).
QString settingJson(const Setting &s);

// The rows of one key: at most one verified (or void) row and at most one pending row.
struct KeyRows {
    std::optional<Setting> settled; // state 1 or 5
    std::optional<Setting> pending; // state 0, 2, 3 or 4
    bool exists() const { return settled || pending; }
    // The key's state: its pending row's when it has one, else its settled row's.
    int state() const { return pending ? pending->state : settled->state; }
    int version() const { return std::max(settled ? settled->version : 0, pending ? pending->version : 0); }
};

KeyRows loadKey(Db &db, int book, int bh);
void insertSetting(Db &db, const Setting &s, const QString &now);
// Rewrites the row stored under (book, bh, oldPending) with the values of s.
void updateSetting(Db &db, const Setting &s, int oldPending, const QString &now);
// Every change of a key raises its version on whatever rows it still has, in the change's own
// transaction, so that a call carrying the version it loaded fails once anything moved.
void raiseVersion(Db &db, int book, int bh, int version);
void deleteSetting(Db &db, const Setting &s);
// The time of the verification that made the key's verified row; null once it is changed
// without one.
void setVerifiedTime(Db &db, int book, int bh, const QVariant &time);
// The next number of an account set, never one it used before.
int nextNumber(Db &db, int book);
// reason and maker: of a send-back only (the maker is the pending row's VC_LLR then).
void writeHistory(Ctx &c, const QString &op, int book, int bh, const Setting *before, const Setting *after,
                  const QString &reason = QString(), const QString &maker = QString());

} // namespace qz::business
