// SPDX-License-Identifier: MIT
#pragma once
// 导入 and 复制到其他账套: settings from a spreadsheet or a CSV file, or the chosen rows copied to
// other account sets, shown in a preview whose verdicts are the server's own (the dry run of
// TAJZSZ_Import) and stored on 确定 in one call, every row or none, as pending changes.
#include "qzimportutils.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QString>
#include <QVector>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class TFrameTAJZ_List;

// One setting to import, as codes where the file's texts were known ones.
struct TImportSetting {
    int line = 0; // the row's number in the file, or its place in a copy
    QString book; // the account-set number (or the text of the file when no set has that name)
    QString jjdm;
    QString jgid;
    QString ywlx; // the business type's code (or the file's text)
    QString dyjj;
    QString jzts;
    QString jzrqlx; // the date type's code (or the file's text)
};

// The rows of a table read from a file: the heading row found among the first rows by its
// titles (those the export and the template write), the texts of codes turned into codes.
// bookNumbers: account-set names to numbers. False with *error naming what is missing.
// A file with a 状态 column (an export of the list) holds rows of changes still pending or void:
// only its 复核 rows are settings to import; *skipped counts the others.
bool ImportSettingsFromTable(const TImportTable &table, const QHash<QString, QString> &bookNumbers,
                             QVector<TImportSetting> *rows, QString *error, int *skipped = nullptr);

// The template offered under 下载导入模板: the title and the headings the import reads.
bool WriteImportTemplate(const QString &file, QString *error);

// The preview's rows: what the file asks and the server's verdict beside the effective values.
class TImportPreviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        ColLine,
        ColAction,
        ColBook,
        ColFund,
        ColAgent,
        ColType,
        ColDyjj,
        ColDays,
        ColDateType,
        ColNote,
        ColumnCount
    };
    struct Row {
        TImportSetting in;
        int action = 0;
        QString reason;
        int itemId = 0;
        int version = 0;
        bool hasEffective = false;
        QString dyjj, jzrqlx; // the effective values of a setting the row modifies
        int jzts = 0;
    };

    explicit TImportPreviewModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}

    void setRows(QVector<Row> rows, const QHash<QString, QString> &bookNames);
    const QVector<Row> &rows() const { return m_rows; }
    void setRefusedOnly(bool on);
    bool refusedOnly() const { return m_refusedOnly; }
    int count(int action) const;
    // Whether a field of a modifying row differs from the effective value (drawn in red).
    static bool changed(const Row &r, int column);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void rebuild();
    QVector<Row> m_rows;
    QVector<int> m_shown;
    QHash<QString, QString> m_bookNames;
    bool m_refusedOnly = false;
};

class TFrmTAJZ_Import : public QDialog {
    Q_OBJECT
public:
    // source: workflow::ImportSourceFile or ImportSourceCopy; name: the file's name, or where a
    // copy came from.
    TFrmTAJZ_Import(const QVector<TImportSetting> &rows, const QString &source, const QString &name,
                    bool verifyOn, const QHash<QString, QString> &bookNames, QWidget *parent = nullptr);

    QLabel *lblSummary;
    QCheckBox *chkRefusedOnly;
    QTableView *tblRows;
    QPushButton *BBtnOK, *BBtnCancel;
    TImportPreviewModel *model() const { return m_model; }

    // The server's verdicts for the rows (the dry run); false with the message shown.
    bool CheckRows();
    // 确定: every accepted row in one call; on a refusal the message, then the verdicts anew.
    void BBtnOKClick();
    // Rows of the file left out for their state (said in the summary).
    void SetSkippedRows(int n);
    int SkippedRows() const { return m_skipped; }
    // How many rows the last 确定 stored.
    int StoredCount() const { return m_stored; }

private:
    QByteArray param(bool dryRun) const;
    void showCounts();

    QVector<TImportSetting> m_in;
    QString m_source, m_name;
    bool m_verifyOn;
    QHash<QString, QString> m_bookNames;
    TImportPreviewModel *m_model;
    int m_stored = 0;
    int m_skipped = 0;
};

// The frame's commands. Each answers true when something was stored (the list is then re-read).
bool ImportSettingsFromFile(TFrameTAJZ_List *frame, const QString &file = QString());
bool DownloadImportTemplate(TFrameTAJZ_List *frame, const QString &file = QString());
bool CopySettingsToOtherBooks(TFrameTAJZ_List *frame);
