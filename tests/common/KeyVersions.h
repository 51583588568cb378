// SPDX-License-Identifier: MIT
#pragma once
// A key's version and rows as the server holds them, read through a server session of the
// test's own, and other users' changes made meanwhile through such a session: what a window or
// dialog opened earlier has not seen.
#include "BusinessServer.h"
#include "Dllinterface.h"
#include "QzWorkflow.h"
#include "Recordset.h"
#include "Variants.h"

#include <QString>

namespace qztest {

// The demo user who may read and change every demo account set.
constexpr int kSupervisor = 1003;

// The key's rows (the verified one first, then a pending one) as TAJZSZ_Item answers them (with
// the workflow on unless said otherwise); the whole answer, so that equal texts mean nothing
// about the key changed. Empty when the key is gone.
inline QString keyRowsText(qz::BusinessServer &server, int book, int bh, bool workflowOn = true)
{
    QString xml, error;
    const QString param = workflowOn
        ? QStringLiteral("<Params FundID=\"%1\" ItemID=\"%2\" Verify=\"1\" Action=\"View\"/>").arg(book).arg(bh)
        : QStringLiteral("<Params FundID=\"%1\" ItemID=\"%2\" Verify=\"0\"/>").arg(book).arg(bh);
    if (server.call(kSupervisor, QStringLiteral("TAJZSZ_Item"), param, &xml, &error) < 0)
        return QString();
    return xml;
}

// The key's version now; -1 when the key is gone or the answer has no version.
inline int keyVersion(qz::BusinessServer &server, int book, int bh, bool workflowOn = true)
{
    const RecordsetPtr rs = XmlToRecordSet(keyRowsText(server, book, bh, workflowOn));
    if (!rs || rs->isEmpty() || rs->fieldIndex(QStringLiteral("L_VERSION")) < 0)
        return -1;
    int version = -1;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext())
        version = qMax(version, rs->value(QStringLiteral("L_VERSION")).toInt());
    return version;
}

// The key's rows as fields: state, days, date type, last modifier and version of its pending row
// (else of its verified row).
struct KeyState {
    int state = -1;
    int days = 0;
    QString dyjj, rqlx, llr;
    int version = -1;
};

inline KeyState keyState(qz::BusinessServer &server, int book, int bh)
{
    KeyState k;
    const RecordsetPtr rs = XmlToRecordSet(keyRowsText(server, book, bh));
    if (!rs || rs->isEmpty())
        return k;
    rs->moveLast(); // the pending row when there is one
    k.state = rs->value(QStringLiteral("state")).toInt();
    k.days = rs->value(QStringLiteral("L_JZTS")).toInt();
    k.dyjj = VarToStr(rs->value(QStringLiteral("VC_DYJJ")));
    k.rqlx = VarToStr(rs->value(QStringLiteral("vc_jzrqlx")));
    k.llr = VarToStr(rs->value(QStringLiteral("VC_LLR")));
    k.version = rs->value(QStringLiteral("L_VERSION")).toInt();
    return k;
}

// The maker (the pending row's last modifier, else user) saves the key's pending row again
// with these days and date type, carrying the version it holds now. False with *error when
// refused.
inline bool editPendingAs(qz::BusinessServer &server, int user, int book, int bh, int days, const QString &rqlx,
                          QString *error)
{
    const KeyState k = keyState(server, book, bh);
    if (k.state < 0) {
        *error = QStringLiteral("no key %1/%2").arg(book).arg(bh);
        return false;
    }
    QString xml;
    const QString param = QStringLiteral("<param ItemID=\"%1\" FundID=\"%2\" Verify=\"1\" XGBZ=\"%3\" DYJJ=\"%4\" "
                                         "JZTS=\"%5\" vc_jzrqlx=\"%6\" Version=\"%7\"/>")
                              .arg(bh)
                              .arg(book)
                              .arg(k.state)
                              .arg(k.dyjj)
                              .arg(days)
                              .arg(rqlx)
                              .arg(k.version);
    return server.call(user, QStringLiteral("TAJZSZ_Edit"), param, &xml, error) >= 0;
}

inline bool changeItems(qz::BusinessServer &server, int user, const QString &method, int book, int bh, QString *error)
{
    QString xml;
    const QString param = QStringLiteral("<Param Verify=\"1\"><Item FundID=\"%1\"  ItemID=\"%2\" Version=\"%3\"/></Param>")
                              .arg(book)
                              .arg(bh)
                              .arg(keyVersion(server, book, bh));
    return server.call(user, method, param, &xml, error) >= 0;
}

// Another session changes the key and leaves its rows as they were, only its version raised:
// a verified key is deleted and the deletion withdrawn; a pending creation or modification is
// saved again with its own values by its maker; a pending deletion is withdrawn and made again
// by its maker. What the list or dialog showed still holds, only not the version.
inline bool touchKey(qz::BusinessServer &server, int book, int bh, QString *error)
{
    const KeyState k = keyState(server, book, bh);
    const int maker = k.llr.toInt();
    using namespace qz::workflow;
    switch (k.state) {
    case StateVerified:
        return changeItems(server, kSupervisor, QStringLiteral("TAJZSZ_Del"), book, bh, error)
            && changeItems(server, kSupervisor, QStringLiteral("TAJZSZ_Undo"), book, bh, error);
    case StateUnverified:
    case StateNew:
    case StateModified:
        return editPendingAs(server, maker, book, bh, k.days, k.rqlx, error);
    case StateDeleted:
        return changeItems(server, maker, QStringLiteral("TAJZSZ_Undo"), book, bh, error)
            && changeItems(server, maker, QStringLiteral("TAJZSZ_Del"), book, bh, error);
    default:
        *error = QStringLiteral("key %1/%2 in state %3 cannot be touched").arg(book).arg(bh).arg(k.state);
        return false;
    }
}

} // namespace qztest
