// SPDX-License-Identifier: MIT
#include "qziniutils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

namespace {

// Reads and writes ini settings through QSettings, with each value addressed as section/key. The
// ReadIniValue functions open the file for a single look-up and change the caller's variable only
// on success. TqzIniFile keeps one QSettings for its lifetime, so its reads see its own pending
// writes. Integers and booleans are parsed from the text that the string reads deliver, and sync
// in UpdateFile or the destructor carries changes to the file.
QString keyPath(const QString &section, const QString &key)
{
    return section + QLatin1Char('/') + key;
}

} // namespace

QString IniFilename()
{
    const QString overridden = qEnvironmentVariable("QZ_INI");
    if (!overridden.isEmpty())
        return overridden;
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    // completeBaseName drops just the last extension: host.app.exe gives host.app.ini in the
    // executable's folder.
    return exe.path() + QLatin1Char('/') + exe.completeBaseName() + QStringLiteral(".ini");
}

QString UserIniSection(int userId)
{
    return QStringLiteral("User%1").arg(userId);
}

bool ReadIniValue(const QString &fileName, const QString &section, const QString &key, int &value)
{
    QString text;
    if (!ReadIniValue(fileName, section, key, text))
        return false;
    bool ok = false;
    // Parsed into a local first, so that a text such as 12x leaves the caller's value as it was.
    const int v = text.trimmed().toInt(&ok);
    if (!ok)
        return false;
    value = v;
    return true;
}

bool ReadIniValue(const QString &fileName, const QString &section, const QString &key, QString &value)
{
    if (!QFileInfo::exists(fileName))
        return false;
    QSettings settings(fileName, QSettings::IniFormat);
    const QVariant v = settings.value(keyPath(section, key));
    if (!v.isValid())
        return false;
    // A value with commas reads back as a list.
    value = v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(',')) : v.toString();
    return true;
}

TqzIniFile::TqzIniFile(const QString &fileName) : m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat)) {}

TqzIniFile::~TqzIniFile()
{
    m_settings->sync();
}

QString TqzIniFile::FileName() const { return m_settings->fileName(); }

int TqzIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const
{
    bool ok = false;
    const int v = ReadString(section, key, QString()).trimmed().toInt(&ok);
    return ok ? v : defaultValue;
}

void TqzIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    m_settings->setValue(keyPath(section, key), QString::number(value));
}

QString TqzIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const QVariant v = m_settings->value(keyPath(section, key));
    if (!v.isValid())
        return defaultValue;
    return v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(',')) : v.toString();
}

void TqzIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    m_settings->setValue(keyPath(section, key), value);
}

bool TqzIniFile::ReadBool(const QString &section, const QString &key, bool defaultValue) const
{
    const QString text = ReadString(section, key, QString()).trimmed();
    // An absent key and an empty text both give the default. Any other text decides by itself: 2
    // and TRUE are true, 0 and yes are false.
    if (text.isEmpty())
        return defaultValue;
    bool ok = false;
    const int v = text.toInt(&ok);
    if (ok)
        return v != 0;
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

void TqzIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteInteger(section, key, value ? 1 : 0);
}

bool TqzIniFile::SectionExists(const QString &section) const
{
    // No group is entered in this class, so childGroups lists the top-level sections; the
    // comparison is case-sensitive.
    return m_settings->childGroups().contains(section);
}

bool TqzIniFile::ValueExists(const QString &section, const QString &key) const
{
    return m_settings->contains(keyPath(section, key));
}

void TqzIniFile::EraseSection(const QString &section)
{
    // Takes the section's keys with it. QSettings reads an empty name as the whole current group,
    // here every setting in the file.
    m_settings->remove(section);
}

void TqzIniFile::DeleteKey(const QString &section, const QString &key)
{
    m_settings->remove(keyPath(section, key));
}

bool TqzIniFile::UpdateFile()
{
    // The status is read after sync, because a failed write shows up there.
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}
