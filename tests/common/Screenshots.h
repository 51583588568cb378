// SPDX-License-Identifier: MIT
#pragma once
// Where a test saves the pictures it takes of its windows: QZ_SCREENSHOT_DIR when set (to look at
// them afterwards), else a folder of this test process's own, so that tests running side by side
// never write the same file.
#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace qztest {

inline QString screenshotPath(const QString &fileName)
{
    static QTemporaryDir own;
    QString dir = qEnvironmentVariable("QZ_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = own.path();
    QDir().mkpath(dir);
    return QDir(dir).filePath(fileName);
}

} // namespace qztest
