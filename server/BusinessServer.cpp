// SPDX-License-Identifier: MIT
// The public class's wiring: opening and closing the database, the schema and the demo data at
// initialisation, and the dispatch of a business call to its method in one transaction.
#include "BusinessServer.h"

#include "QzAdmin.h"
#include "QzWorkflow.h"
#include "ServerSchema.h"
#include "SqlDialect.h"
#include "internal/AuditChain.h"
#include "internal/BusinessServer_p.h"
#include "internal/CallParams.h"
#include "internal/Identity.h"
#include "internal/MethodContext.h"
#include "internal/Rights.h"

#include <QSqlDatabase>
#include <exception>

namespace qz {

using namespace business;
using namespace qz::workflow;

namespace {

// Every business method by name.
const MethodTable &methods()
{
    static const MethodTable table = [] {
        MethodTable t;
        addSettingsMethods(t);
        addHistoryMethods(t);
        addImportMethods(t);
        addLookupMethods(t);
        addAuditMethods(t);
        addAdminMethods(t);
        return t;
    }();
    return table;
}

} // namespace

BusinessServer::BusinessServer(const QString &database) : d(std::make_unique<Private>(database)) {}

BusinessServer::~BusinessServer()
{
    close();
}

int BusinessServer::schemaVersion()
{
    return ServerSchema::currentVersion();
}

QStringList BusinessServer::methodNames()
{
    QStringList names;
    for (const auto &m : methods())
        names << m.first;
    return names;
}

QString BusinessServer::databaseName() const
{
    // The address exactly as given; use displayName() for anything shown or logged.
    return d->database;
}

// Works without a successful open(), since AppServer::start() needs the name for its message when
// opening fails. An address that no dialect accepts and that is not a PostgreSQL one gives an
// empty text.
QString BusinessServer::displayName() const
{
    if (d->dialect)
        return d->shownName();
    // An address refused (a password in it, say) is still named, without any of its parts.
    if (PostgresDialect::isAddress(d->database))
        return PostgresDialect().displayName(d->database);
    QString e;
    const auto dialect = SqlDialect::forDatabase(d->database, &e);
    return dialect ? dialect->displayName(d->database) : QString();
}

QStringList BusinessServer::fileWarnings() const
{
    QString e;
    // A temporary dialect is made when none has been chosen yet. It owns what used points to
    // below, so it must last to the end of the function.
    const auto dialect = d->dialect ? nullptr : SqlDialect::forDatabase(d->database, &e);
    const SqlDialect *used = d->dialect ? d->dialect.get() : dialect.get();
    return used ? used->fileWarnings(d->database) : QStringList();
}

QString BusinessServer::missingReason(const QString &database)
{
    QString e;
    const auto dialect = SqlDialect::forDatabase(database, &e);
    return dialect ? dialect->missingReason(database) : QString();
}

QString BusinessServer::engineName() const
{
    return d->dialect ? d->dialect->name() : QString();
}

bool BusinessServer::isOpen() const
{
    return d->open;
}

bool BusinessServer::open(QString *error)
{
    if (d->open)
        return true;
    d->dialect = SqlDialect::forDatabase(d->database, error);
    if (!d->dialect)
        return false;
    if (!d->connect(error))
        return false;
    d->open = true;
    d->broken = false;
    QString upgradeError;
    d->upgradeNote.clear();
    const bool upgraded = d->write([&](Db &db) {
        QString e;
        // An older SQLite file is copied first, in this transaction: an upgrade that goes wrong,
        // or a release taken back, still has the file as the older release wrote it.
        const int from = ServerSchema::storedVersion(db.handle(), &e);
        QString backup;
        if (from > 0 && from < ServerSchema::currentVersion() && db.sqliteHandle()
            && !ServerSchema::BackupBeforeUpgrade(d->database, from, &backup, &e))
            throw Failure{DatabaseFailure, e};
        if (!ServerSchema::upgrade(db.handle(), *d->dialect, &e))
            throw Failure{DatabaseFailure, e};
        if (from > 0 && from < ServerSchema::currentVersion())
            d->upgradeNote = backup.isEmpty() ? QStringLiteral("schema upgraded from version %1 to %2").arg(from).arg(ServerSchema::currentVersion())
                                              : QStringLiteral("schema upgraded from version %1 to %2; backup %3")
                                                    .arg(from)
                                                    .arg(ServerSchema::currentVersion())
                                                    .arg(backup);
    }, &upgradeError);
    if (!upgraded) {
        const QString readOnly = d->fileReadOnlyReason();
        if (error)
            *error = readOnly.isEmpty() ? upgradeError : readOnly;
        close();
        return false;
    }
    return true;
}

QString BusinessServer::upgradeNote() const
{
    return d->upgradeNote;
}

void BusinessServer::close()
{
    if (!d->open)
        return;
    d->open = false;
    d->disconnect();
}

int BusinessServer::call(int userId, const QString &method, const QString &param, QString *resultXml,
                         QString *error, const SessionRef *session)
{
    return run(userId, method, &param, nullptr, resultXml, nullptr, error, session);
}

int BusinessServer::callUtf8(int userId, const QString &method, const QString &param, QByteArray *resultXml,
                             QString *error, const SessionRef *session)
{
    QByteArray ignored;
    return run(userId, method, &param, nullptr, nullptr, resultXml ? resultXml : &ignored, error, session);
}

int BusinessServer::callUtf8(int userId, const QString &method, const QByteArray &paramUtf8, QByteArray *resultXml,
                             QString *error, const SessionRef *session)
{
    QByteArray ignored;
    return run(userId, method, nullptr, &paramUtf8, nullptr, resultXml ? resultXml : &ignored, error, session);
}

int BusinessServer::run(int userId, const QString &method, const QString *param, const QByteArray *paramUtf8,
                        QString *resultXml, QByteArray *resultUtf8, QString *error, const SessionRef *session)
{
    QString result;
    // What a method wrote as UTF-8 itself, into the caller's array where it has room.
    QByteArray bytes = resultUtf8 ? std::move(*resultUtf8) : QByteArray();
    bytes.truncate(0);
    QString message;
    int rc = 0;
    RightRefusal refusal;
    bool touch = false; // the session's activity to be written after a call that reads
    const auto it = methods().find(method);
    if (!d->open) {
        rc = DatabaseFailure;
        message = QStringLiteral("数据库未打开");
    } else if (it == methods().end()) {
        rc = UnknownMethod;
        message = QStringLiteral("未知的业务方法：%1").arg(method);
    } else {
        try {
            const Params params = paramUtf8 ? Params(Params::Utf8{}, *paramUtf8) : Params(*param);
            const auto method = [&](Db &db) {
                result.clear();
                bytes.truncate(0);
                refusal = RightRefusal();
                touch = requireCaller(db, userId, session, it->second.writes);
                const int setting = readWorkflowSetting(db);
                Ctx ctx{db, userId, QString::number(userId), setting, isWorkflowOn(setting), QString()};
                ctx.utf8 = resultUtf8 ? &bytes : nullptr;
                ctx.refusal = &refusal;
                if (session && !session->source.isEmpty())
                    ctx.source = session->source;
                // The audit administrator reads; nothing a role-holder of the audit changes.
                if (it->second.writes && callerRole(ctx) == admin::AuditAdmin) {
                    refusal = RightRefusal{true, 0, QStringLiteral("audit_admin_write")};
                    refuse(admin::text::AuditChangesNothing);
                }
                rc = it->second.handler(ctx, params, &result);
            };
            if (it->second.writes && it->second.whole)
                d->transact(true, method);
            else if (it->second.writes)
                d->transactKeyed(method);
            else
                d->transact(false, method);
        } catch (const Failure &f) {
            rc = f.rc;
            message = d->errorText(f);
            result.clear();
            bytes.clear();
        } catch (const std::exception &e) {
            rc = DatabaseFailure;
            message = d->errorText(Failure{DatabaseFailure, QStringLiteral("服务器内部错误"), DbTrouble::Other, false,
                                           QString::fromLocal8Bit(e.what())});
            result.clear();
            bytes.clear();
        }
    }
    // A refused call changed nothing and its transaction is gone (a read, or rolled back): its
    // event is a write of its own. Should that fail, the refusal still stands.
    if (refusal.refused && rc == Refused) {
        SecurityEvent e;
        e.type = security::RightRefused;
        e.result = security::Failure;
        e.user = userId;
        e.source = session && !session->source.isEmpty() ? session->source : QStringLiteral("local");
        e.object = method;
        e.detail = security::refusalDetail(refusal.book, refusal.right);
        QString ignored;
        d->write([&](Db &db) { business::recordSecurityEvent(db, e); }, &ignored);
    }
    // A call refused by the rules counts as the user's activity too; a failed write of it
    // costs at most an earlier end.
    if (session && rc == SessionEnded && message == business::identity::EndedIdle) {
        QString ignored;
        d->write([&](Db &db) { endIdleSession(db, userId, *session); }, &ignored);
    }
    if (touch && session && rc != SessionEnded) {
        QString ignored;
        d->write([&](Db &db) { touchSession(db, userId, *session); }, &ignored);
    }
    // A large answer filled this connection's page cache; with a connection per worker that
    // memory would stay held long after the answer was sent.
    if (result.size() > (1 << 20) || bytes.size() > (1 << 20))
        d->shrinkMemory();
    if (resultXml)
        *resultXml = result;
    if (resultUtf8)
        *resultUtf8 = bytes.isEmpty() ? result.toUtf8() : std::move(bytes);
    if (error)
        *error = rc < 0 ? message : QString();
    return rc;
}

bool BusinessServer::initialize(bool demo, QString *error)
{
    // The one way a database comes to be.
    d->mayCreate = true;
    const bool opened = open(error);
    d->mayCreate = false;
    if (!opened)
        return false;
    // The key of the second factor's secrets beside a SQLite file (or where QZ_TOTP_KEY_FILE
    // says), made now so that the database never goes without it.
    const QString keyFile = secondFactorKeyFile();
    if (!keyFile.isEmpty()) {
        bool generated = false;
        QString why;
        if (!SecondFactorKey::load(keyFile, &d->totpKey, &generated, &why)) {
            if (error)
                *error = QStringLiteral("动态口令密钥文件无法使用：%1").arg(why);
            return false;
        }
    }
    if (!demo)
        return true;
    return d->write([&](Db &db) {
        addDemoData(db);
    }, error);
}

// The first problem found is kept in e, and each later step runs only while e is empty. That
// guards the uses of dialect, which may be null after a refused address.
bool BusinessServer::initializeAsOwner(const QString &ownerDatabase, bool demo, QString *error)
{
    QString e;
    const auto dialect = SqlDialect::forDatabase(d->database, &e);
    if (dialect && !dialect->hasRoles())
        e = QStringLiteral("所有者角色（--owner）只用于 PostgreSQL 数据库；SQLite 数据库文件不需要它");
    // A second instance with its own connection as the owner; this one stays unopened. It bypasses
    // open(), which would choose the ordinary dialect and run the plain upgrade instead of
    // upgradeAsOwner().
    BusinessServer owner(ownerDatabase);
    if (e.isEmpty())
        owner.d->dialect = SqlDialect::forOwner(ownerDatabase, &e);
    const QString role = e.isEmpty() ? dialect->roleOf(d->database) : QString();
    if (e.isEmpty()) {
        PostgresDialect::Address app, own;
        PostgresDialect::parseAddress(d->database, &app, nullptr);
        PostgresDialect::parseAddress(ownerDatabase, &own, nullptr);
        // The two addresses name different roles but must name the same database, or the schema
        // would be created where the application does not look.
        if (app.database != own.database)
            e = QStringLiteral("所有者地址的数据库%1与 --db 的数据库%2不同").arg(own.database, app.database);
    }
    if (!e.isEmpty()) {
        if (error)
            *error = e;
        return false;
    }
    if (!owner.d->connect(error))
        return false;
    // Set by hand because open() was bypassed; the destructor's close() disconnects only when it
    // is true.
    owner.d->open = true;
    return owner.d->write([&](Db &db) {
        QString why;
        if (!ServerSchema::upgradeAsOwner(db.handle(), db.dialect(), role, &why))
            throw Failure{DatabaseFailure, why};
        // In the same transaction as the schema and the rights, so a failure here undoes those
        // too.
        if (demo)
            addDemoData(db);
    }, error);
}

bool BusinessServer::healthCheck(QString *error)
{
    try {
        // A real table, so that a file that lost its schema or cannot be read does not pass.
        d->transact(false, [&](Db &db) { db.scalar(QStringLiteral("SELECT MAX(version) FROM schema_version"), {}); });
    } catch (const Failure &f) {
        if (error)
            *error = d->errorText(f);
        return false;
    }
    return true;
}

quint64 BusinessServer::databaseRetries()
{
    // Counted for the whole process, not for one instance, which is why no object is needed.
    return SqlSession::retries();
}

int BusinessServer::openConnections()
{
    return SqlSession::openConnections();
}

bool BusinessServer::checkWritable(QString *error)
{
    return d->checkWritable(displayName(), error);
}

} // namespace qz
