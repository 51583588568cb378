// SPDX-License-Identifier: MIT
#pragma once
// The host's ini file.
#include <QString>
#include <QVariant>
#include <memory>

class QSettings;

// Path of the host's ini file: the application's executable path with the extension ".ini"
// (a file named by the environment variable QZ_INI instead, when set).
QString IniFilename();
// Section of the host's ini file holding one user's own settings ("User1003").
QString UserIniSection(int userId);

// Reads an integer; the variable is left unchanged when the file, section or key is absent or
// the text is not an integer. True when a value was read.
bool ReadIniValue(const QString &fileName, const QString &section, const QString &key, int &value);
bool ReadIniValue(const QString &fileName, const QString &section, const QString &key, QString &value);

// Ini reading and writing with defaults. Writes reach the file on UpdateFile() or destruction.
class TqzIniFile {
public:
    explicit TqzIniFile(const QString &fileName);
    ~TqzIniFile();
    TqzIniFile(const TqzIniFile &) = delete;
    TqzIniFile &operator=(const TqzIniFile &) = delete;

    QString FileName() const;

    int ReadInteger(const QString &section, const QString &key, int defaultValue) const;
    void WriteInteger(const QString &section, const QString &key, int value);
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
    void WriteString(const QString &section, const QString &key, const QString &value);
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;
    void WriteBool(const QString &section, const QString &key, bool value);

    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;
    void EraseSection(const QString &section);
    void DeleteKey(const QString &section, const QString &key);
    // Writes pending changes; false when the file cannot be written.
    bool UpdateFile();

private:
    std::unique_ptr<QSettings> m_settings;
};
