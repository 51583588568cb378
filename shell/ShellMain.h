#pragma once
// The shell's start: options, shared display block, log-in, main window.
#include <QStringList>

class QApplication;

// Runs the shell on an existing application object; returns the process's exit code.
int runShell(QApplication &app, const QStringList &arguments);
// Prints the usage (or the options' error) without any display; the exit code.
int printShellHelp(const QStringList &arguments);
// Loads Qt's own Chinese texts (buttons and labels of Qt's dialogs) into the application.
// Returns false when the translation files are missing.
bool installShellTranslations();
// The application's name and Qt's Chinese texts. No display name: the platform would append it
// to every window title, which names the application already (message-box titles stay whole).
void setupShellApplication();
