// SPDX-License-Identifier: MIT
#pragma once
// The gateway to the host's business methods, rights and current user.
//
// The process opens one gateway (embedded on a database, or remote on an application server),
// logs in once, and every call runs as that user.
#include "BusinessTransport.h"
#include "Recordset.h"
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>

class QWidget;

// The gateway carries no database code: a program built with the business server hands over its
// embedded transport at start (qz::OpenEmbeddedTransport); a client for shared installs has none.
void SetEmbeddedTransportOpener(EmbeddedTransportOpener opener);
bool HasEmbeddedTransport();

// Opens the gateway on a database (file path or PostgreSQL address) through the embedded
// transport and logs in. False with *error (a clear Chinese text) when the program has no
// embedded transport, the database cannot be opened or the log-in fails.
bool OpenGateway(const QString &database, int userId, const QString &password, QString *error);
// Installs a transport of the caller's (the remote one) and logs in through it.
bool OpenGatewayWith(std::unique_ptr<IBusinessTransport> transport, int userId, const QString &password, QString *error);
void CloseGateway();
// 注销: ends the session at the server (an application server refuses its tokens from then on),
// then closes the gateway as CloseGateway does; false with *error when the server could not be
// told (the gateway is closed all the same).
bool LogoutGateway(QString *error = nullptr);
bool GatewayIsOpen();

// One step of a log-in (LoginReply::step says what the server asks next). A transport whose
// log-in is not done is kept for the next step of the same database or server, so that the
// steps of one log-in go to one service; Done installs it as the gateway's.
LoginReply OpenGateway(const QString &database, const LoginRequest &request);
LoginReply OpenGatewayWith(std::unique_ptr<IBusinessTransport> transport, const LoginRequest &request);
// Installs a transport that already carries a session of userId (one kept from an earlier
// log-in), without logging in.
void ResumeGatewayWith(std::unique_ptr<IBusinessTransport> transport, int userId, const QString &userName);
// Before any log-in: whether the database is the demo database (opens its transport, kept for
// the log-in).
bool GatewayDatabaseIsDemo(const QString &database);
// The idle lock's re-authentication: the current user's password (and code) on the gateway's
// transport, a fresh session on Done. Refused when no one is logged in.
LoginReply UnlockGateway(const QString &password, const QString &code = QString());
// The current user's own change of password; false with the rules' refusal in *error.
bool ChangeGatewayPassword(const QString &oldPassword, const QString &newPassword, QString *error);
// Enrolment in the second factor while logged in: a fresh secret (base32) and its otpauth URI,
// shown once; confirmed by a code of it.
bool BeginGatewayEnrolment(QString *secret, QString *uri, QString *error);
bool ConfirmGatewayEnrolment(const QString &code, QString *error);
// The notice of the last log-in that was done (previous log-in, its address, failures since,
// the idle limit, the demo database); step Refused when no one is logged in.
LoginReply GatewayLoginNotice();

// While one lives on a thread, that thread's BussinessMethod calls go as background calls (no
// sign of the user's presence: they keep no idle session alive).
class GatewayBackgroundScope {
public:
    GatewayBackgroundScope();
    ~GatewayBackgroundScope();
    GatewayBackgroundScope(const GatewayBackgroundScope &) = delete;
    GatewayBackgroundScope &operator=(const GatewayBackgroundScope &) = delete;

private:
    bool m_outer;
};

// Business-method call. The result is cleared and filled with the result XML as a text; the
// error text is cleared and filled on failure. Negative = failure.
int BussinessMethod(const QString &name, const QString &param, QVariant &result, QString &error);
// The 8-bit form: name and parameter as GB18030 bytes. Behaves like the wide form.
int BussinessMethod(const QByteArray &name, const QByteArray &param, QVariant &result, QString &error);

// The host's own form for callers that take bytes (qzbm, the benchmarks): the result XML as
// the UTF-8 bytes the transport received, for ReadRowsetXmlUtf8. Behaves like the wide form.
int BussinessMethodUtf8(const QString &name, const QString &param, QByteArray &result, QString &error);
// The same with the parameter as UTF-8 bytes (a long one written as bytes: no UTF-16 copy).
int BussinessMethodUtf8(const QString &name, const QByteArray &paramUtf8, QByteArray &result, QString &error);

// Builds a recordset from result XML; null for an empty or unreadable text (no rows).
// The 8-bit text is UTF-8; one that is not valid UTF-8, or that declares a GB code page,
// is read as GB18030.
void XmlToRecordSet(const char *xml, RecordsetPtr &recordset);
RecordsetPtr XmlToRecordSet(const QString &xml);

// Address of an exported routine of a sibling module ("qzCommon.dll", "qzSkin.dll"), looked up
// beside the application (the ".dll" suffix maps to the platform's); null when unavailable.
void *GetLibProcAddress(const char *moduleFileName, const char *routineName);

// Rights mask of the current user for the function of the window (1 maintain, 2 delete, 4 verify).
// The window names its function with the dynamic property "qzFuncCode" (a text), found on the
// window or its ancestors; 0 when none.
uint32_t GetFormGrantFunc(QWidget *window);

// ID of the logged-in user; 0 when no one is logged in.
int CurrentUserID();
QString CurrentUserName();
