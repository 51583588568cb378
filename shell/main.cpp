// SPDX-License-Identifier: MIT
#include "ShellMain.h"

#include "Dllinterface.h"
#ifdef QZ_EMBEDDED_SERVER
#include "LocalServerTransport.h"
#endif

#include <QApplication>
#include <QCoreApplication>
#include <cstring>

namespace {

bool asksForHelp(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "-help")
            || !std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-V"))
            return true;
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // The usage and the version need no display: answered before a GUI application would try
    // to open one.
    if (asksForHelp(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("qzshell"));
        return printShellHelp(QCoreApplication::arguments());
    }
#ifdef QZ_EMBEDDED_SERVER
    // --db opens the database in a child process (qzlocald), so that no file this process opens
    // can drop SQLite's locks; without it only --server logs in.
    SetEmbeddedTransportOpener(qz::OpenLocalServerTransport);
#endif
    QApplication app(argc, argv);
    setupShellApplication();
    return runShell(app, QApplication::arguments());
}
