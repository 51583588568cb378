// SPDX-License-Identifier: MIT
#pragma once
// The settings module, loaded by file name beside the shell and called through its exports.
//
// The library stays loaded until the process ends: the windows it makes run its code.
#include <QLibrary>
#include <QString>
#include <QVariantList>

class QWidget;

class TaModule {
public:
    // The module file: "qzTAJZSZ" in the shell's folder (QLibrary adds the platform's suffix).
    static QString defaultFileName();

    // One module per process, as the host loads each plug-in once.
    static TaModule &instance();

    explicit TaModule(const QString &fileName = defaultFileName());
    void setFileName(const QString &fileName);
    QString fileName() const { return m_fileName; }

    // Loads the file; false with a Chinese *error when the file is missing or cannot be loaded.
    bool load(QString *error);
    bool isLoaded() const { return m_library.isLoaded(); }

    // Calls TAJZSZ: a new settings window, not shown, or null with *error.
    QWidget *createWindow(const QString &caption, QString *error);
    // Calls dbsx for one pending record (key [account set, number, state]). False with *error
    // when the module or the export is missing; otherwise *confirmed says whether it was verified.
    bool verifyRecord(const QVariantList &key, bool *confirmed, QString *error);
    // Calls SHOW_TAJZSZ_HISTORY for one setting. False with *error when the module or the export
    // is missing; false with *error empty when the module could not read it (it said why).
    bool showHistory(int book, int bh, QString *error);

private:
    void *resolve(const char *name, QString *error);

    QString m_fileName;
    QLibrary m_library;
};
