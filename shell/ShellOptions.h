// SPDX-License-Identifier: MIT
#pragma once
// Command line of the shell.
#include <QString>
#include <QStringList>

struct ShellOptions {
    QString database;     // SQLite file or PostgreSQL address (embedded gateway)
    QString server;       // application server URL (remote gateway); empty = embedded
    QString screenshot;   // PNG to write, then exit
    int userId = -1;      // -1: ask
    bool help = false;
    bool version = false;
    QString helpText;

    // Parses the arguments (the first is the program). False with *error (Chinese) on bad input.
    static bool parse(const QStringList &arguments, ShellOptions *options, QString *error);
};

// The database the shell and qzbm use when none is given: $QZ_DB, else
// ($XDG_DATA_HOME or ~/.local/share)/qzTAJZSZ/qz.db.
QString defaultDatabasePath();
// True for a PostgreSQL address (no file to look for).
bool isDatabaseAddress(const QString &database);
