// SPDX-License-Identifier: MIT
#include "Dllinterface.h"

#include "RowsetXml.h"
#include "qzxmloperate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The one business connection of the process and who is logged in on it. The mutex guards the
// fields together, so user and transport are seen as a pair. It is held only to copy or swap them,
// not while a transport logs in, calls or closes. The transport is shared: a running call keeps
// its own reference after the gateway has let go.
struct Gateway {
    QMutex mutex;
    std::shared_ptr<IBusinessTransport> transport;
    int userId = 0;
    QString userName;
    LoginReply notice; // of the log-in that opened the gateway
    // A transport whose log-in is not done yet, for the next step on the same database.
    std::unique_ptr<IBusinessTransport> pending;
    QString pendingDatabase;
};

thread_local bool backgroundCalls = false;

// The last answer of BussinessMethod on this thread as the bytes it came in, beside the text
// handed out for it: XmlToRecordSet of that very text (its data still shared, so unchanged)
// reads the bytes rather than the text made UTF-8 again. Small answers are not worth it.
struct LastAnswer {
    // Holding the text keeps its buffer allocated, so no other string can get the same address and
    // be taken for this answer.
    QString text;
    QByteArray utf8;
};
thread_local LastAnswer lastAnswer;
constexpr qsizetype kKeptAnswerBytes = 16384;

// Apart from the gateway, constant-initialised and never destroyed: installing it must not make
// the gateway outlive the SQL driver's own statics at exit.
std::atomic<EmbeddedTransportOpener> embeddedOpener{nullptr};

Gateway &gateway()
{
    static Gateway g;
    return g;
}

std::shared_ptr<IBusinessTransport> currentTransport()
{
    QMutexLocker lock(&gateway().mutex);
    return gateway().transport;
}

bool decodeGb18030(const QByteArray &bytes, QString *out)
{
    QStringDecoder decoder("GB18030");
    if (!decoder.isValid()) {
        // Qt without ICU: GB18030 is a superset of ASCII, so plain ASCII still passes.
        for (char c : bytes)
            if (uchar(c) >= 0x80)
                return false;
        *out = QString::fromLatin1(bytes);
        return true;
    }
    *out = decoder.decode(bytes);
    // Read after the assignment above, because the decoder does its work only when its result is
    // turned into a string. On false *out may hold damaged text and must not be used.
    return !decoder.hasError();
}

} // namespace

bool OpenGateway(const QString &database, int userId, const QString &password, QString *error)
{
    if (database.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("未指定数据库");
        return false;
    }
    const EmbeddedTransportOpener opener = embeddedOpener.load();
    if (!opener) {
        if (error)
            *error = QStringLiteral("本程序不含内嵌业务服务，不能直接打开数据库；请通过应用服务器（--server）登录");
        return false;
    }
    QString openError;
    std::unique_ptr<IBusinessTransport> transport = opener(database, &openError);
    if (!transport) {
        if (error)
            *error = openError.isEmpty() ? QStringLiteral("无法打开数据库：%1").arg(database) : openError;
        return false;
    }
    return OpenGatewayWith(std::move(transport), userId, password, error);
}

void SetEmbeddedTransportOpener(EmbeddedTransportOpener opener)
{
    embeddedOpener.store(opener);
}

bool HasEmbeddedTransport()
{
    return embeddedOpener.load() != nullptr;
}

namespace {

LoginReply refusedReply(const QString &error)
{
    LoginReply r;
    r.step = LoginReply::Refused;
    r.rc = LoginRefused;
    r.error = error;
    return r;
}

// The transport kept for database, or a new one; null with *error.
std::unique_ptr<IBusinessTransport> takeTransportFor(const QString &database, QString *error)
{
    {
        // The name must match exactly; otherwise a new transport is opened and the kept one stays
        // in its slot. The lock ends with this block, before the opener runs. Callers must pass a
        // non-null error.
        QMutexLocker lock(&gateway().mutex);
        if (gateway().pending && gateway().pendingDatabase == database)
            return std::move(gateway().pending);
    }
    if (database.trimmed().isEmpty()) {
        *error = QStringLiteral("未指定数据库");
        return nullptr;
    }
    const EmbeddedTransportOpener opener = embeddedOpener.load();
    if (!opener) {
        *error = QStringLiteral("本程序不含内嵌业务服务，不能直接打开数据库；请通过应用服务器（--server）登录");
        return nullptr;
    }
    QString openError;
    std::unique_ptr<IBusinessTransport> transport = opener(database, &openError);
    if (!transport)
        *error = openError.isEmpty() ? QStringLiteral("无法打开数据库：%1").arg(database) : openError;
    return transport;
}

void keepPending(std::unique_ptr<IBusinessTransport> transport, const QString &database)
{
    // Declared before the lock, so it is destroyed after it: a transport that gets replaced closes
    // with the mutex already free.
    std::unique_ptr<IBusinessTransport> old;
    QMutexLocker lock(&gateway().mutex);
    old.swap(gateway().pending);
    gateway().pending = std::move(transport);
    gateway().pendingDatabase = database;
}

void install(std::shared_ptr<IBusinessTransport> transport, const LoginReply &reply)
{
    const QString name = reply.userName.isEmpty() ? transport->userName() : reply.userName;
    std::shared_ptr<IBusinessTransport> old;
    QMutexLocker lock(&gateway().mutex);
    old.swap(gateway().transport); // the previous one closes when its last call ends
    gateway().transport = std::move(transport);
    gateway().userId = reply.rc;
    gateway().userName = name;
    gateway().notice = reply;
    gateway().notice.userName = name;
}

} // namespace

LoginReply OpenGateway(const QString &database, const LoginRequest &request)
{
    QString error;
    std::unique_ptr<IBusinessTransport> transport = takeTransportFor(database, &error);
    if (!transport)
        return refusedReply(error);
    const LoginReply reply = transport->login(request);
    // A refusal or a request for a further step keeps the database open in the pending slot, and
    // the next call with the same name goes on with that transport. Until Done the installed
    // gateway stays unchanged.
    if (reply.step != LoginReply::Done) {
        keepPending(std::move(transport), database);
        return reply;
    }
    install(std::shared_ptr<IBusinessTransport>(std::move(transport)), reply);
    return reply;
}

LoginReply OpenGatewayWith(std::unique_ptr<IBusinessTransport> transport, const LoginRequest &request)
{
    if (!transport)
        return refusedReply(QStringLiteral("未指定业务连接"));
    const LoginReply reply = transport->login(request);
    // Anything but Done destroys the transport on return, since there is no database name to keep
    // it under; a log-in in several steps needs the overload taking a database.
    if (reply.step == LoginReply::Done)
        install(std::shared_ptr<IBusinessTransport>(std::move(transport)), reply);
    return reply;
}

void ResumeGatewayWith(std::unique_ptr<IBusinessTransport> transport, int userId, const QString &userName)
{
    if (!transport)
        return;
    // Builds a finished reply without asking the transport, which must therefore be logged in
    // already. An empty userName is filled from the transport by install.
    LoginReply reply;
    reply.step = LoginReply::Done;
    reply.rc = userId;
    reply.userName = userName;
    install(std::shared_ptr<IBusinessTransport>(std::move(transport)), reply);
}

bool GatewayDatabaseIsDemo(const QString &database)
{
    QString error;
    std::unique_ptr<IBusinessTransport> transport = takeTransportFor(database, &error);
    if (!transport)
        return false;
    const bool demo = transport->isDemoDatabase();
    // Kept so that an OpenGateway on the same name does not open the database again. One that
    // cannot be opened counts as not demo.
    keepPending(std::move(transport), database);
    return demo;
}

LoginReply UnlockGateway(const QString &password, const QString &code)
{
    std::shared_ptr<IBusinessTransport> transport;
    LoginRequest request;
    {
        // Transport and user id are copied under one lock so that they belong together; only
        // password and code come from the caller.
        QMutexLocker lock(&gateway().mutex);
        transport = gateway().transport;
        request.userId = gateway().userId;
    }
    if (!transport)
        return refusedReply(QStringLiteral("业务连接未打开，请先登录"));
    request.password = password;
    request.code = code;
    request.unlock = true;
    const LoginReply reply = transport->login(request);
    if (reply.step == LoginReply::Done) {
        QMutexLocker lock(&gateway().mutex);
        // The log-in ran without the mutex, so the gateway may have been closed or replaced
        // meanwhile, and a late reply must not overwrite another connection's notice. The stored
        // user name is kept whatever the reply holds.
        if (gateway().transport == transport) {
            gateway().notice = reply;
            gateway().notice.userName = gateway().userName;
        }
    }
    return reply;
}

bool ChangeGatewayPassword(const QString &oldPassword, const QString &newPassword, QString *error)
{
    const std::shared_ptr<IBusinessTransport> transport = currentTransport();
    QString e;
    const int rc = transport ? transport->changePassword(oldPassword, newPassword, &e) : -1;
    // Without a connection rc is -1. The text names that case first, then takes the transport's
    // own reason, then a general one; on success *error is not touched, so callers go by the
    // return value.
    if (rc < 0 && error)
        *error = !transport ? QStringLiteral("业务连接未打开，请先登录")
                            : (e.isEmpty() ? QStringLiteral("修改密码失败") : e);
    return rc >= 0;
}

bool BeginGatewayEnrolment(QString *secret, QString *uri, QString *error)
{
    const std::shared_ptr<IBusinessTransport> transport = currentTransport();
    QString e;
    const int rc = transport ? transport->beginEnrolment(secret, uri, &e) : -1;
    if (rc < 0 && error)
        *error = !transport ? QStringLiteral("业务连接未打开，请先登录")
                            : (e.isEmpty() ? QStringLiteral("无法开始登记动态口令") : e);
    return rc >= 0;
}

bool ConfirmGatewayEnrolment(const QString &code, QString *error)
{
    // Begin and confirm both go to the transport installed at that moment, so a gateway reopened
    // in between sends the code to a different one.
    const std::shared_ptr<IBusinessTransport> transport = currentTransport();
    QString e;
    const int rc = transport ? transport->confirmEnrolment(code, &e) : -1;
    if (rc < 0 && error)
        *error = !transport ? QStringLiteral("业务连接未打开，请先登录")
                            : (e.isEmpty() ? QStringLiteral("动态口令登记失败") : e);
    return rc >= 0;
}

LoginReply GatewayLoginNotice()
{
    QMutexLocker lock(&gateway().mutex);
    if (!gateway().transport)
        return refusedReply(QStringLiteral("业务连接未打开，请先登录"));
    return gateway().notice;
}

GatewayBackgroundScope::GatewayBackgroundScope() : m_outer(backgroundCalls)
{
    // The flag is per thread, so a scope must end on the thread it began on. With nested scopes
    // the inner one puts back true and the outermost puts back false.
    backgroundCalls = true;
}

GatewayBackgroundScope::~GatewayBackgroundScope()
{
    backgroundCalls = m_outer;
}

bool OpenGatewayWith(std::unique_ptr<IBusinessTransport> transport, int userId, const QString &password, QString *error)
{
    if (!transport) {
        if (error)
            *error = QStringLiteral("未指定业务连接");
        return false;
    }
    LoginRequest request;
    request.userId = userId;
    request.password = password;
    const LoginReply reply = OpenGatewayWith(std::move(transport), request);
    if (reply.step != LoginReply::Done) {
        if (error)
            *error = reply.error.isEmpty() ? QStringLiteral("登录失败：用户或密码错误") : reply.error;
        return false;
    }
    return true;
}

void CloseGateway()
{
    // Both outlive the inner block, so the transports are released after the mutex. A call still
    // running holds its own reference and finishes first.
    std::shared_ptr<IBusinessTransport> old;
    std::unique_ptr<IBusinessTransport> pending;
    {
        QMutexLocker lock(&gateway().mutex);
        old.swap(gateway().transport);
        pending.swap(gateway().pending);
        gateway().pendingDatabase.clear();
        gateway().userId = 0;
        gateway().userName.clear();
        gateway().notice = LoginReply();
    }
}

bool LogoutGateway(QString *error)
{
    std::shared_ptr<IBusinessTransport> transport = currentTransport();
    CloseGateway(); // no call starts on the session being ended
    if (!transport)
        return true;
    QString err;
    // The gateway is closed here even when this fails; false only says that the other side was not
    // told. With nothing open the log-out counts as done.
    const bool told = transport->logout(&err) >= 0;
    if (!told && error)
        *error = err;
    return told;
}

bool GatewayIsOpen()
{
    return currentTransport() != nullptr;
}

namespace {

// The checks every business call makes, the call, and the text of a failure that came without one.
template<typename Call>
int callThroughGateway(const QString &name, QByteArray *answer, QString &error, Call call)
{
    // Emptied before the checks so that no failure leaves an earlier answer behind. It also means
    // that result and paramUtf8 of BussinessMethodUtf8 must be different objects.
    answer->clear();
    error.clear();
    const std::shared_ptr<IBusinessTransport> transport = currentTransport();
    if (!transport) {
        error = QStringLiteral("业务连接未打开，请先登录");
        return -1;
    }
    if (name.trimmed().isEmpty()) {
        error = QStringLiteral("业务方法名称为空");
        return -1;
    }
    const int rc = call(*transport);
    // A failed call may have written part of an answer; callers get none of it, and always a text
    // in error.
    if (rc < 0) {
        answer->clear();
        if (error.isEmpty())
            error = QStringLiteral("业务方法 %1 调用失败").arg(name);
    }
    return rc;
}

} // namespace

int BussinessMethod(const QString &name, const QString &param, QVariant &result, QString &error)
{
    result = QVariant();
    QByteArray utf8;
    const int rc = callThroughGateway(name, &utf8, error, [&](IBusinessTransport &t) {
        const int called = t.callUtf8(name, param, &utf8, &error, backgroundCalls);
        // Drops the previous answer after every call that reached the transport, failed ones too,
        // before the new text is built.
        lastAnswer = LastAnswer();
        return called;
    });
    if (rc < 0)
        return rc;
    QString xml = QString::fromUtf8(utf8);
    // Kept only when the text turns back into these very bytes.
    if (utf8.size() >= kKeptAnswerBytes && QByteArrayView(utf8).isValidUtf8())
        lastAnswer = LastAnswer{xml, std::move(utf8)};
    // The variant shares its buffer with lastAnswer.text. A caller that changes the text detaches
    // it to a new buffer, and XmlToRecordSet then parses the changed text instead of the kept
    // bytes.
    result = QVariant(std::move(xml));
    return rc;
}

int BussinessMethodUtf8(const QString &name, const QString &param, QByteArray &result, QString &error)
{
    return callThroughGateway(name, &result, error, [&](IBusinessTransport &t) {
        return t.callUtf8(name, param, &result, &error, backgroundCalls);
    });
}

int BussinessMethodUtf8(const QString &name, const QByteArray &paramUtf8, QByteArray &result, QString &error)
{
    return callThroughGateway(name, &result, error, [&](IBusinessTransport &t) {
        return t.callBytes(name, paramUtf8, &result, &error, backgroundCalls);
    });
}

int BussinessMethod(const QByteArray &name, const QByteArray &param, QVariant &result, QString &error)
{
    result = QVariant();
    error.clear();
    QString wideName, wideParam;
    if (!decodeGb18030(name, &wideName) || !decodeGb18030(param, &wideParam)) {
        error = QStringLiteral("业务方法的名称或参数不是有效的GB18030文本");
        return -1;
    }
    return BussinessMethod(wideName, wideParam, result, error);
}

void XmlToRecordSet(const char *xml, RecordsetPtr &recordset)
{
    recordset.reset();
    if (!xml || !*xml)
        return;
    const QByteArrayView bytes(xml);
    static const QRegularExpression gbDeclaration(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"'](gb2312|gbk|gb18030|cp936)[\"']"),
        QRegularExpression::CaseInsensitiveOption);
    const bool gb = gbDeclaration.match(QString::fromLatin1(bytes.first(qMin<qsizetype>(200, bytes.size())))).hasMatch();
    if (!gb) {
        // UTF-8 is read from a copy of the bytes as they are, not through UTF-16 and back; it
        // reads as its decoded text would (the parser skips the byte-order mark the decoder drops).
        qsizetype i = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        while (i < bytes.size() && (bytes[i] == ' ' || (bytes[i] >= '\t' && bytes[i] <= '\r')))
            ++i;
        // Blank input goes on to the text overload, which returns null for it. A first byte of
        // 0x80 or more, or a null copy, takes the decoding way below.
        if (i < bytes.size() && uchar(bytes[i]) < 0x80) {
            QByteArray copy = CopyIfUtf8(bytes);
            if (!copy.isNull()) {
                recordset = ReadRowsetXmlUtf8(std::move(copy));
                return;
            }
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    // Undeclared text counts as UTF-8 until it fails: the bytes D6 D0 are no valid UTF-8 and are
    // then read as GB18030. If that fails too, recordset stays null.
    if (utf8.hasError() || gb) {
        if (!decodeGb18030(bytes.toByteArray(), &text))
            return;
    }
    recordset = XmlToRecordSet(text);
}

RecordsetPtr XmlToRecordSet(const QString &xml)
{
    // Blank text is no result set; seen without trimming a copy of the whole text.
    if (std::all_of(xml.cbegin(), xml.cend(), [](QChar c) { return c.isSpace(); }))
        return RecordsetPtr();
    // The same address and size mean the very text BussinessMethod handed out on this thread, so
    // no contents are compared.
    if (!xml.isEmpty() && xml.constData() == lastAnswer.text.constData() && xml.size() == lastAnswer.text.size()) {
        // Moved out first, or the reset would discard them. The bytes serve once; a second parse
        // of the same text goes through ReadRowsetXml.
        QByteArray utf8 = std::move(lastAnswer.utf8);
        lastAnswer = LastAnswer();
        return ReadRowsetXmlUtf8(std::move(utf8));
    }
    return ReadRowsetXml(xml);
}

namespace {

QString platformFileName(const QString &moduleFileName)
{
    // qzCommon.dll becomes qzCommon.so on Linux; a name without .dll just gets the ending. Letter
    // case is kept, which matters on case-sensitive file systems.
    QString base = moduleFileName;
    if (base.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
        base.chop(4);
#if defined(_WIN32)
    return base + QStringLiteral(".dll");
#elif defined(__APPLE__)
    return base + QStringLiteral(".dylib");
#else
    return base + QStringLiteral(".so");
#endif
}

QString hostLibraryFolder()
{
#ifdef _WIN32
    HMODULE module = nullptr;
    // The address of this very function finds the module that contains it, which may lie in
    // another folder than the program. The reference count is left unchanged, so no FreeLibrary is
    // due.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&hostLibraryFolder), &module))
        return QString();
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    return n ? QFileInfo(QString::fromWCharArray(path, int(n))).absolutePath() : QString();
#else
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&hostLibraryFolder), &info) || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
#endif
}

struct LibraryCache {
    QMutex mutex;
    QHash<QString, QLibrary *> loaded; // kept loaded for the life of the process
};

LibraryCache &libraryCache()
{
    static LibraryCache cache;
    return cache;
}

QLibrary *loadSibling(const QString &moduleFileName)
{
    // A bare file name only: the folders searched are ours, never the caller's.
    if (moduleFileName.isEmpty() || moduleFileName.contains(QLatin1Char('/')) || moduleFileName.contains(QLatin1Char('\\'))
        || moduleFileName.contains(QLatin1String("..")))
        return nullptr;
    const QString key = moduleFileName.toLower();
    LibraryCache &cache = libraryCache();
    // Held through the search and the load, so two threads cannot load the same library twice. The
    // mutex is not recursive: a sibling's start-up code must not call GetLibProcAddress.
    QMutexLocker lock(&cache.mutex);
    if (QLibrary *lib = cache.loaded.value(key))
        return lib;

    const QString file = platformFileName(moduleFileName);
    QStringList folders;
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
    // Searched in this order, and the first file that loads wins; one that exists but does not
    // load is logged and the next folder tried. Failures are not remembered, so a later call
    // searches again.
    folders << hostLibraryFolder() << qEnvironmentVariable("QZ_BIN_DIR");
    for (const QString &folder : std::as_const(folders)) {
        // An empty path would mean the current directory, which is not one of the folders to
        // search.
        if (folder.isEmpty())
            continue;
        const QString path = QDir(folder).absoluteFilePath(file);
        if (!QFileInfo::exists(path))
            continue;
        auto *lib = new QLibrary(path);
        if (lib->load()) {
            cache.loaded.insert(key, lib);
            return lib;
        }
        qWarning("qzhost: cannot load %s: %s", qPrintable(path), qPrintable(lib->errorString()));
        delete lib;
    }
    return nullptr;
}

} // namespace

void *GetLibProcAddress(const char *moduleFileName, const char *routineName)
{
    if (!moduleFileName || !routineName || !*routineName)
        return nullptr;
    QLibrary *lib = loadSibling(QString::fromLocal8Bit(moduleFileName));
    if (!lib)
        return nullptr;
    // Stays valid until the process ends because the cache never unloads a library. A missing
    // routine gives null.
    return reinterpret_cast<void *>(lib->resolve(routineName));
}

int CurrentUserID()
{
    QMutexLocker lock(&gateway().mutex);
    // Id 0 stands for nobody logged in; CurrentUserName is then empty.
    return gateway().transport ? gateway().userId : 0;
}

QString CurrentUserName()
{
    QMutexLocker lock(&gateway().mutex);
    return gateway().transport ? gateway().userName : QString();
}
