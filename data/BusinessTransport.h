#pragma once
// How the host's gateway reaches the business methods, on Qt Core alone so that the server side
// can implement it without the host. The embedded transport runs them in-process on a database
// (server/embedded); a remote one calls the application server (host/RemoteTransport).
#include <QString>
#include <memory>

class IBusinessTransport {
public:
    virtual ~IBusinessTransport() = default;
    // Returns the user's ID (>= 0) or a negative value with *error.
    virtual int login(int userId, const QString &password, QString *error) = 0;
    virtual int call(const QString &method, const QString &param, QString *resultXml, QString *error) = 0;
    // Name of the logged-in user, when the transport knows it.
    virtual QString userName() const { return QString(); }
};

// Opens a transport on a database (file path or PostgreSQL address), not yet logged in; null
// with *error (a clear Chinese text) when the database cannot be opened.
using EmbeddedTransportOpener = std::unique_ptr<IBusinessTransport> (*)(const QString &database, QString *error);
