// SPDX-License-Identifier: MIT
#pragma once
#include <functional>
// Report actions: export of a grid to an Excel file and printing it with a preview.
//
// Both take a target control (a list frame, or the grid itself) and find its grid; what they
// write is the table as the user sees it: the visible columns in their order with their titles,
// the display texts of code columns, the rows in their current order and filter. Tick-box
// columns (the selection column) are not data and are left out.
#include "qzaction.h"

#include <QPointer>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class QPrinter;
class QWidget;
class TDBGridEh;

// The table a report action writes: one snapshot of the grid.
struct TRepTable {
    struct Column {
        QString title;
        int width = 64;            // pixels on screen
        Qt::Alignment alignment = Qt::AlignLeft;
        bool numeric = false;      // a number field shown as its value (no code list)
    };
    QVector<Column> columns;
    QVector<QStringList> texts;    // rows of display texts
    QVector<QVector<QVariant>> values; // the stored values behind numeric cells (Null elsewhere)
    // The text colour of each cell as the grid draws it (pending rows, changed values); 0 where
    // it is the plain black, so that the meaning of a colour survives on paper and in the sheet.
    QVector<QVector<QRgb>> colors;
    int rowCount() const { return int(texts.size()); }
    QRgb colorAt(int row, int column) const { return colors.value(row).value(column); }
};

class TRepExportAction : public TAction {
    Q_OBJECT
    Q_PROPERTY(QString Title READ Title WRITE SetTitle)
public:
    explicit TRepExportAction(QObject *owner = nullptr);

    // The control whose grid is written: a TDBGridEh, or a widget holding one.
    QWidget *TargetControl() const { return m_target; }
    void SetTargetControl(QWidget *control) { m_target = control; }
    // Title of the report (the title row of the sheet, the heading of the printed pages).
    QString Title() const { return m_title; }
    void SetTitle(const QString &title) { m_title = title; }

    // A line under the title (what the report covers, by whom, when), asked for when the report
    // is made; none when empty.
    void SetTitleDetail(std::function<QString()> detail) { m_titleDetail = std::move(detail); }
    QString TitleDetail() const { return m_titleDetail ? m_titleDetail() : QString(); }

    // The target's grid: the target itself, else its first grid child; null when none.
    TDBGridEh *Grid() const;
    // The grid as the user sees it now; empty when there is no grid.
    static TRepTable GridTable(const TDBGridEh *grid);

protected:
    // What executing the action does.
    virtual void ExecuteTarget() = 0;

private:
    QPointer<QWidget> m_target;
    QString m_title;
    std::function<QString()> m_titleDetail;
};

// Export to an .xlsx file the user chooses.
//   ExportTitle  – a title row with Title above the column titles, merged over the columns;
//   FreezeTitles – the title rows stay in view while the sheet scrolls (frozen panes).
// FileName, when set, is written without asking (batch use); otherwise a save dialog proposes
// ExportName + ".xlsx" in the folder the user last exported to, and says when it is written.
class TRepExportExcel : public TRepExportAction {
    Q_OBJECT
    Q_PROPERTY(QString ExportName READ ExportName WRITE SetExportName)
    Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)
    Q_PROPERTY(bool ExportTitle READ ExportTitle WRITE SetExportTitle)
    Q_PROPERTY(bool FreezeTitles READ FreezeTitles WRITE SetFreezeTitles)
public:
    explicit TRepExportExcel(QObject *owner = nullptr);

    QString ExportName() const { return m_exportName; }
    void SetExportName(const QString &name) { m_exportName = name; }
    QString FileName() const { return m_fileName; }
    void SetFileName(const QString &file) { m_fileName = file; }
    bool ExportTitle() const { return m_exportTitle; }
    void SetExportTitle(bool on) { m_exportTitle = on; }
    bool FreezeTitles() const { return m_freezeTitles; }
    void SetFreezeTitles(bool on) { m_freezeTitles = on; }

    // The file last written by Execute ("" when it was cancelled or failed).
    QString LastFile() const { return m_lastFile; }

    // Writes the table to an .xlsx file; false with *error.
    bool WriteXlsx(const TRepTable &table, const QString &file, QString *error) const;

protected:
    void ExecuteTarget() override;

private:
    QString m_exportName;
    QString m_fileName;
    QString m_lastFile;
    bool m_exportTitle = false;
    bool m_freezeTitles = false;
};

// Print with a preview.
//   FitToPageWidth – the columns are scaled to fill the page's width exactly (narrow tables
//                    grow, wide ones shrink, never below a readable size); off, they keep their
//                    screen widths and what does not fit is cut at the right margin.
// A table wider than a portrait page prints on landscape pages.
// OutputFileName, when set, prints straight to that PDF file without a preview (batch use).
class TRepPrintAction : public TRepExportAction {
    Q_OBJECT
    Q_PROPERTY(bool FitToPageWidth READ FitToPageWidth WRITE SetFitToPageWidth)
    Q_PROPERTY(QString OutputFileName READ OutputFileName WRITE SetOutputFileName)
public:
    explicit TRepPrintAction(QObject *owner = nullptr);

    bool FitToPageWidth() const { return m_fit; }
    void SetFitToPageWidth(bool on) { m_fit = on; }
    QString OutputFileName() const { return m_outputFile; }
    void SetOutputFileName(const QString &file) { m_outputFile = file; }

    // Paints the table with its title on the printer, page by page; the number of pages.
    int Print(const TRepTable &table, QPrinter *printer) const;

    // The family every printed text uses: one CJK font for Chinese, Latin letters and digits
    // alike, so that the two never come out in different sizes.
    static QString PrintFontFamily();

protected:
    void ExecuteTarget() override;

private:
    bool m_fit = false;
    QString m_outputFile;
};
