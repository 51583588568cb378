// SPDX-License-Identifier: MIT
#pragma once
// The shell's start: options, shared display block, log-in, main window.
#include "MainWindow.h"

#include <QStringList>

class QApplication;

// The log-in through the gateway: on a database (the embedded server) or an application server.
// Each call opens the gateway anew; a Done answer leaves it open as that user.
ShellLoginFunc shellDatabaseLogin(const QString &database);
ShellLoginFunc shellServerLogin(const QString &serverUrl);
// The gateway's identity calls for the main window; login is the one the user logged in with.
ShellIdentityCalls shellIdentityCalls(const ShellLoginFunc &login);

// Runs the shell on an existing application object; returns the process's exit code.
int runShell(QApplication &app, const QStringList &arguments);
// Prints the usage (or the options' error) without any display; the exit code.
int printShellHelp(const QStringList &arguments);
// Loads Qt's own Chinese texts (buttons and labels of Qt's dialogs) into the application.
// Returns false when the translation files are missing.
bool installShellTranslations();
// The application's and organisation's names and Qt's Chinese texts. No display name: the platform would append it
// to every window title, which names the application already (message-box titles stay whole).
void setupShellApplication();
// Copies the settings an earlier version wrote without an organisation name into the place of
// the current names, when that place is still empty.
void migrateShellSettings();
