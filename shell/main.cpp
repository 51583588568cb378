#include "ShellMain.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qzshell"));
    QApplication::setApplicationDisplayName(QStringLiteral("基金核算系统"));
    return runShell(app, QApplication::arguments());
}
