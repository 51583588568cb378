// SPDX-License-Identifier: MIT
#pragma once
// The answers of the settings methods: each result column's SQL and rowset field written once,
// the lists, the item and the pending list composed of them, and the history's steps.
#include "Recordset.h"
#include "internal/SqlSession.h"

#include <QHash>
#include <QString>
#include <QVector>

namespace qz {
class SqliteRowsetWriter;
}

namespace qz::business {

// ---- settings (TAJZSZ_List, _Item, _PendingList) -------------------------------------------

// times: with the rows' change and verification times (the list's and the item's columns).
const QVector<FieldDef> &settingFields(bool times);
const SqliteRowsetWriter &settingWriter(bool times);
// The SELECT of the settings' columns where the condition holds, in the list's order; its first
// two parameters are the general agent's code and name, the condition's follow.
QString settingSelect(const SqlDialect &d, const QString &where, bool times, bool settledFirst = false);
// The pending list: the settings' columns with their times, then VC_SOURCE and D_SOURCE, the note and time of
// the import or copy that made the pending change (null for a change made otherwise). Its
// parameters as settingSelect's.
const QVector<FieldDef> &pendingFields();
const SqliteRowsetWriter &pendingWriter();
QString pendingSelect(const SqlDialect &d, const QString &where);
// The parameters settingSelect's columns take before the condition's.
QVariantList settingSelectBinds();

// ---- history steps (TAJZSZ_History, _RejectedList) -----------------------------------------

// The columns of a history step as historySelect reads them.
enum StepColumn {
    StepId,
    StepTime,
    StepOp,
    StepUser,
    StepUserName,
    StepBook,
    StepNumber,
    StepStateBefore,
    StepStateAfter,
    StepBefore, // the setting before, as JSON
    StepAfter,  // and after
    StepReason,
    StepColumnCount
};
// SELECT of history steps (h) with their users' names where the condition holds; tail: what
// follows the condition (ORDER BY, LIMIT).
QString historySelect(const QString &where, const QString &tail);

// The name an operator reads for a stored step (its operation and the state it left).
QString historyOpName(const QString &op, const QVariant &stateAfter);

// The fields of the period's history, and of a maker's send-backs.
const QVector<FieldDef> &historyFields();
const QVector<FieldDef> &rejectedFields();

// Agent names by code, the general agent's included.
QHash<QString, QString> agentNames(Db &db);
// The setting's fields as a history row stored them (JSON), appended to row: fund, agent, its
// name, type, corresponding fund, days, date type, modifier, verifier. Nulls when none.
void appendSettingFields(Row &row, const QVariant &json, const QHash<QString, QString> &agents);
// The same read as a JSON document: what appendSettingFields does with a text its own reader
// declines (and, for the tests, the answer it must give).
void appendParsedSettingFields(Row &row, const QVariant &json, const QHash<QString, QString> &agents);
// How a step's stored setting is read into its row.
using SettingReader = void (*)(Row &row, const QVariant &json, const QHash<QString, QString> &agents);
// One step as historySelect read it, as a row of historyFields().
Row historyRow(const Row &step, const QHash<QString, QString> &agents, SettingReader read = appendSettingFields);
// The period's or the setting's history as TAJZSZ_History answers it, from its steps as
// historySelect read them (in time order) and the workflow setting's changes (qz_admin_log:
// id, d_time, vc_os_user, vc_host, vc_before, vc_after), those before a step put before it; fund:
// only steps of that fund code, when not empty. The way on engines without a statement writer.
QString historyAnswer(const QVector<Row> &steps, const QVector<Row> &workflowChanges, const QString &fund,
                      const QHash<QString, QString> &agents, SettingReader read = appendSettingFields);
// The history's writer of historySelect's statement.
const SqliteRowsetWriter &historyWriter();
// Most rows one period of the history answers.
constexpr int kMaxHistoryRows = 100000;

// How many appendSettingFields appends, and how many of them a send-back shows (fund to date type).
constexpr int kSettingFieldCount = 9;
constexpr int kRejectedSettingFieldCount = 7;

} // namespace qz::business
