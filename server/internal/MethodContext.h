#pragma once
// What every business method works with: the call's context (its transaction, the caller, the
// workflow setting), the rights checks every method makes, and the result rows it answers.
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

    // The database clock's time of the call, read once.
    QString now();
};

using Handler = std::function<int(Ctx &, const Params &, QString *)>;

struct MethodInfo {
    Handler handler;
    bool writes;
};
using MethodTable = std::map<QString, MethodInfo>;

// The methods of each part, added to the table call() dispatches on.
void addSettingsMethods(MethodTable &table);
void addHistoryMethods(MethodTable &table);
void addLookupMethods(MethodTable &table);

// The workflow parameter as stored (unset or not a number: on).
int readWorkflowSetting(Db &db);

// ---- rights --------------------------------------------------------------------------------

std::optional<int> bookType(Db &db, int book);
// The user's right on the settings window.
int formGrant(Ctx &c);
// The right on the settings window, which every settings method needs beside the account
// set's. bit AnyRight: any right.
void requireFormGrant(Ctx &c, int bit);
// Users and account sets are listed only to users who hold some right.
void requireSomeRight(Ctx &c);
// The account set exists and the user holds bit on it and on the window (AnyRight: any right).
void requireGrant(Ctx &c, int book, int bit);
// Account sets of the user with any right (AnyRight) or with the given bit, in number order.
QList<int> userBooks(Db &db, int user, int bit);
// Of the numbers a list call sent (0: every set of the user's), those the user holds some
// right on, each once, in the order sent.
QList<int> listedBooks(Ctx &c, const QString &numbers);

// ---- result rows ---------------------------------------------------------------------------

FieldDef field(const QString &name, FieldType type, int maxLength = 0);
QString rowset(const QVector<FieldDef> &fields, const QVector<Row> &rows);

} // namespace qz::business
