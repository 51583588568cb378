// SPDX-License-Identifier: MIT
#include "ModuleLoader.h"

#include "ModuleInterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <exception>

namespace {
QString exceptionText(const std::exception &e)
{
    // Our exception classes carry UTF-8 texts.
    return QString::fromUtf8(e.what());
}
} // namespace

namespace {
const char *const kLibrarySuffix =
#ifdef Q_OS_WIN
    ".dll";
#elif defined(Q_OS_MACOS)
    ".dylib";
#else
    ".so";
#endif
} // namespace

QString TaModule::defaultFileName()
{
    // Beside the shell, as in the build folder; an installed shell keeps its modules in the
    // private library folder instead, found relative to itself.
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString beside = bin.filePath(QStringLiteral("qzTAJZSZ"));
#ifdef QZ_INSTALLED_MODULE_DIR
    if (!QFileInfo::exists(beside + QLatin1String(kLibrarySuffix))) {
        const QString installed =
            QDir::cleanPath(bin.filePath(QStringLiteral(QZ_INSTALLED_MODULE_DIR "/qzTAJZSZ")));
        if (QFileInfo::exists(installed + QLatin1String(kLibrarySuffix)))
            return installed;
    }
#endif
    return beside;
}

TaModule &TaModule::instance()
{
    static TaModule module;
    return module;
}

TaModule::TaModule(const QString &fileName)
    : m_fileName(fileName)
{
}

void TaModule::setFileName(const QString &fileName)
{
    if (m_library.isLoaded())
        return; // a loaded module's code may be running in its windows
    m_fileName = fileName;
}

bool TaModule::load(QString *error)
{
    if (m_library.isLoaded())
        return true;
    m_library.setFileName(m_fileName);
    if (m_library.load())
        return true;
    // QLibrary tries the name with and without the suffix; tell a missing file from a broken one.
    const QString withSuffix = m_fileName + QLatin1String(kLibrarySuffix);
    if (!QFileInfo::exists(withSuffix) && !QFileInfo::exists(m_fileName))
        *error = QStringLiteral("找不到模块文件“%1”，无法打开TA结转天数设置。请检查安装。")
                     .arg(QDir::toNativeSeparators(withSuffix));
    else
        *error = QStringLiteral("无法加载模块“%1”：%2").arg(QDir::toNativeSeparators(withSuffix), m_library.errorString());
    return false;
}

void *TaModule::resolve(const char *name, QString *error)
{
    if (!load(error))
        return nullptr;
    void *fn = reinterpret_cast<void *>(m_library.resolve(name));
    if (!fn)
        *error = QStringLiteral("模块“%1”中找不到函数 %2，模块版本可能不符。")
                     .arg(QDir::toNativeSeparators(m_library.fileName()), QString::fromLatin1(name));
    return fn;
}

QWidget *TaModule::createWindow(const QString &caption, QString *error)
{
    auto fn = reinterpret_cast<TAJZSZFunc>(resolve("TAJZSZ", error));
    if (!fn)
        return nullptr;
    // The module copies the caption; ours stays valid for the call.
    int32_t slot = -1;
    QWidget *window = nullptr;
    // The exports pass their failures on as exceptions; the host is the one that reports them.
    try {
        window = fn(reinterpret_cast<const char16_t *>(caption.utf16()), 0, &slot);
    } catch (const std::exception &e) {
        *error = QStringLiteral("打开TA结转天数设置窗口时出错：%1").arg(exceptionText(e));
        return nullptr;
    } catch (...) {
        *error = QStringLiteral("打开TA结转天数设置窗口时出错。");
        return nullptr;
    }
    if (!window)
        *error = QStringLiteral("模块没有创建TA结转天数设置窗口。");
    return window;
}

bool TaModule::verifyRecord(const QVariantList &key, bool *confirmed, QString *error)
{
    auto fn = reinterpret_cast<DbsxFunc>(resolve("dbsx", error));
    if (!fn)
        return false;
    try {
        *confirmed = fn(0, QVariant(key), 0, 0);
    } catch (const std::exception &e) {
        *error = QStringLiteral("打开复核窗口时出错：%1").arg(exceptionText(e));
        return false;
    } catch (...) {
        *error = QStringLiteral("打开复核窗口时出错。");
        return false;
    }
    return true;
}

bool TaModule::showHistory(int book, int bh, QString *error)
{
    auto fn = reinterpret_cast<ShowHistoryFunc>(resolve("SHOW_TAJZSZ_HISTORY", error));
    if (!fn)
        return false;
    try {
        return fn(book, bh);
    } catch (const std::exception &e) {
        *error = QStringLiteral("打开变更历史时出错：%1").arg(exceptionText(e));
    } catch (...) {
        *error = QStringLiteral("打开变更历史时出错。");
    }
    return false;
}
