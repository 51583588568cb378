// SPDX-License-Identifier: MIT
#pragma once
// qzbm's sessions on application servers, kept between its calls so that a script logs in once:
// one file per server and user, its owner's alone (0600), in a folder of the owner's alone (0700):
// $XDG_RUNTIME_DIR/qzbm, or qzbm-<uid> in the temporary folder when there is no runtime folder.
// A file or folder that someone else owns, or that others may read, is refused, never used.
#include "RemoteTransport.h"

#include <QList>
#include <QString>

namespace qzbm {

struct SavedSession {
    QString server; // scheme://host:port (RemoteTransport::address)
    QString caFile; // the certificates trusted at the log-in; empty: the system's
    RemoteSession session;
};

class SessionStore {
public:
    SessionStore() = default;
    ~SessionStore();
    SessionStore(const SessionStore &) = delete;
    SessionStore &operator=(const SessionStore &) = delete;

    // Finds or makes the folder; false with *error when it cannot be made or is not safe.
    bool open(QString *error);
    QString folder() const { return m_folder; }
    // Where the session of server and user is kept.
    QString fileFor(const QString &server, int user) const;

    enum class Load { Found, Missing, Refused };
    // Refused with *error (naming the file) when the file is not safe to use.
    Load load(const QString &server, int user, SavedSession *saved, QString *error) const;
    // Written beside and renamed over, so that no reader sees half a file.
    bool save(const SavedSession &saved, QString *error) const;
    void remove(const QString &server, int user) const;

    struct Entry {
        SavedSession saved;
        QString refusal; // not empty: the file is not safe to use, and why
    };
    // Every kept session, of server when it is not empty, of user when it is not 0.
    QList<Entry> list(const QString &server, int user) const;

    // Whether a session is past its time by this machine's clock (with a few seconds' margin
    // for the call it would be used for).
    static bool expired(const RemoteSession &session);

private:
    Load loadName(const QString &name, SavedSession *saved, QString *error) const;

    QString m_folder;
    int m_fd = -1;
};

} // namespace qzbm
