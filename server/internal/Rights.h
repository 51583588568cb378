// SPDX-License-Identifier: MIT
#pragma once
// The rights a business call is checked against: per account set and per window function,
// the settings window's among them, as the server holds them for the calling user.
#include "internal/MethodContext.h"

#include <QList>
#include <QString>
#include <optional>

namespace qz::business {

std::optional<int> bookType(Db &db, int book);
// The user's right on the settings window.
int formGrant(Ctx &c);
// The right on the settings window, which every settings method needs beside the account
// set's. bit AnyRight: any right.
void requireFormGrant(Ctx &c, int bit);
// The caller's administration role (qz::admin::Role).
int callerRole(Ctx &c);
// The audit right on the settings window (or the audit administrator's role), which every method reading the audit trail needs.
void requireAuditRight(Ctx &c);
// Users and account sets are listed only to users who hold some right.
void requireSomeRight(Ctx &c);
// The account set exists and the user holds bit on it and on the window (AnyRight: any right).
void requireGrant(Ctx &c, int book, int bit);
// Account sets of the user with any right (AnyRight) or with the given bit, in number order.
QList<int> userBooks(Db &db, int user, int bit);
// Of the numbers a list call sent (0: every set of the user's), those the user holds some
// right on, each once, in the order sent.
QList<int> listedBooks(Ctx &c, const QString &numbers);

} // namespace qz::business
