// SPDX-License-Identifier: MIT
// Loads the module the way a host does (by file name, at run time) and exits, printing its
// process id and whether the shared display block is open. With "host", the block exists
// before the module loads, as the shell makes it.
#include "NamedSharedMemory.h"

#include <QCoreApplication>
#include <QLibrary>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    const QString name = QStringLiteral("GlobalMemoryVariantOf%1").arg(QCoreApplication::applicationPid());
    NamedSharedMemory host;
    if (args.contains(QStringLiteral("host")))
        host.openOrCreate(name, 352);
    QLibrary module(args.at(1));
    if (!module.load() || !module.resolve("TAJZSZ")) {
        std::fprintf(stderr, "%s\n", qPrintable(module.errorString()));
        return 3;
    }
    // The module's block is there now: opening it again must not create it.
    NamedSharedMemory probe;
    probe.openOrCreate(name, 352);
    std::printf("%lld %d\n", qlonglong(QCoreApplication::applicationPid()), probe.created() ? 0 : 1);
    return 0;
}
