#pragma once
// The shell's start: options, shared display block, log-in, main window.
#include <QStringList>

class QApplication;

// Runs the shell on an existing application object; returns the process's exit code.
int runShell(QApplication &app, const QStringList &arguments);
