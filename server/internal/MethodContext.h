// SPDX-License-Identifier: MIT
#pragma once
// What every business method works with: the call's context (its transaction, the caller, the
// workflow setting), the table of methods, and the result rows it answers. The rights checks
// are in Rights.h.
#include "QzWorkflow.h"
#include "Recordset.h"
#include "internal/CallParams.h"
#include "internal/SqlSession.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>
#include <functional>
#include <map>
#include <optional>

namespace qz::business {

// The right a call was refused for: noted by the check before it refuses, so that the security
// event can be written once the call's transaction has rolled back.
struct RightRefusal {
    bool refused = false;
    int book = 0; // 0: the window's right
    QString right; // "maintain", "delete", "verify", "audit", "any"
};

struct Ctx {
    Db &db;
    int user;
    QString userText;
    int workflowSetting;
    bool workflowOn;
    QString nowText;
    int formGrantMask = -1; // the user's right on the settings window, read once per call
    // Set when the caller takes the answer as UTF-8: a method may write its rowset here
    // instead of into its text.
    QByteArray *utf8 = nullptr;
    RightRefusal *refusal = nullptr;
    // Where the call comes from: the peer's address through qzserverd, "本机" in-process.
    QString source = QStringLiteral("本机");
    int role = -1; // the caller's administration role, read once per call

    // The database clock's time of the call, read once.
    QString now();
};

using Handler = std::function<int(Ctx &, const Params &, QString *)>;

struct MethodInfo {
    Handler handler;
    bool writes;
    // A method that changes many keys at once (an import) takes the database's lock whole
    // instead of its keys' names: thousands of names would overflow the engine's lock table.
    bool whole = false;
};
using MethodTable = std::map<QString, MethodInfo>;

// The methods of each part, added to the table call() dispatches on.
void addSettingsMethods(MethodTable &table);
void addHistoryMethods(MethodTable &table);
void addLookupMethods(MethodTable &table);
void addAuditMethods(MethodTable &table);
void addAdminMethods(MethodTable &table);
void addImportMethods(MethodTable &table);

// The workflow parameter as stored (unset or not a number: on).
int readWorkflowSetting(Db &db);

// ---- result rows ---------------------------------------------------------------------------

FieldDef field(const QString &name, FieldType type, int maxLength = 0);
QString rowset(const QVector<FieldDef> &fields, const QVector<Row> &rows);

} // namespace qz::business
