// SPDX-License-Identifier: MIT
#include "qzexportutils.h"

#include "TDBGridEh.h"
#include "Variants.h"
#include "Dllinterface.h"
#include "qziniutils.h"
#include "qzmsgbox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QStandardPaths>

#include <xlsxwriter.h>

#include <clocale>
#include <cmath>
#include <string>

namespace {

// Finds an owner window for the file dialog and the print preview; the result is null when there
// is neither a target nor an active window.
QWidget *dialogParent(QWidget *target)
{
    if (target)
        return target->window();
    return QApplication::activeWindow();
}

// libxlsxwriter prints numbers with the C library's formatting, which follows LC_NUMERIC: a
// locale with a decimal comma would write "1,5" into the sheet.
struct CNumericLocale {
    // A copy, because a later setlocale call may overwrite the text the returned pointer refers
    // to.
    std::string saved;
    CNumericLocale()
    {
        if (const char *now = std::setlocale(LC_NUMERIC, nullptr))
            saved = now;
        std::setlocale(LC_NUMERIC, "C");
    }
    ~CNumericLocale()
    {
        if (!saved.empty())
            std::setlocale(LC_NUMERIC, saved.c_str());
    }
};

// Sheet names: at most 31 characters, none of []:*?/\ and not starting or ending with '.
QString sheetName(const QString &title)
{
    QString name = title;
    // Forbidden characters go first, since removing one can bring an apostrophe to an end of the
    // name: "['A']" becomes "'A'" and then "A".
    for (QChar c : QStringLiteral("[]:*?/\\"))
        name.remove(c);
    while (name.startsWith(u'\''))
        name.remove(0, 1);
    while (name.endsWith(u'\''))
        name.chop(1);
    name = name.left(31).trimmed();
    return name.isEmpty() ? QStringLiteral("Sheet1") : name;
}

uint8_t xlsxAlign(Qt::Alignment a)
{
    if (a & Qt::AlignRight)
        return LXW_ALIGN_RIGHT;
    if (a & Qt::AlignHCenter)
        return LXW_ALIGN_CENTER;
    return LXW_ALIGN_LEFT;
}

const char *const kExportFolderKey = "ExportFolder";
// Below this a printed list is no longer read comfortably.
constexpr double kMinPrintPoints = 7.0;

bool isNumberField(FieldType t)
{
    return t == FieldType::Integer || t == FieldType::BigInt || t == FieldType::Decimal || t == FieldType::Double;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TRepExportAction::TRepExportAction(QObject *owner) : TAction(owner)
{
    OnExecute = [this](QObject *) { ExecuteTarget(); };
}

// Searches from the most to the least specific place: the target itself, its DBGridEh1 property, a
// descendant of that name, then the first grid findChild meets. The result is null without a
// target or a grid, which both ExecuteTarget methods report to the user.
TDBGridEh *TRepExportAction::Grid() const
{
    if (!m_target)
        return nullptr;
    if (auto *grid = qobject_cast<TDBGridEh *>(m_target.data()))
        return grid;
    // A list frame names its grid; any other control: its first grid.
    const QVariant named = m_target->property("DBGridEh1");
    if (auto *grid = qobject_cast<TDBGridEh *>(qvariant_cast<QObject *>(named)))
        return grid;
    if (auto *grid = m_target->findChild<TDBGridEh *>(QStringLiteral("DBGridEh1")))
        return grid;
    return m_target->findChild<TDBGridEh *>();
}

// Copies the visible columns and the rows, so that WriteXlsx and Print work without touching the
// grid. texts, values and colors hold one list per grid row, with entries in the order of
// table.columns. A closed data set gives columns but no rows; no grid gives an empty table.
TRepTable TRepExportAction::GridTable(const TDBGridEh *grid)
{
    TRepTable table;
    if (!grid)
        return table;
    QList<TColumnEh *> columns;
    const TADODataSet *ds = grid->DataSet();
    const bool open = grid->DataSetOpen();
    for (TColumnEh *c : grid->VisibleColumns()) {
        if (c->Checkboxes())
            continue; // the tick column is not data
        TRepTable::Column col;
        col.title = c->Title()->Caption();
        col.width = c->Width();
        col.alignment = c->Alignment();
        const int f = open ? c->FieldIndex() : -1;
        // A column with a KeyList counts as text even over an integer field, so the sheet gets
        // what the grid displays instead of the stored number.
        col.numeric = f >= 0 && c->KeyList().isEmpty() && isNumberField(ds->recordset()->field(f).type);
        table.columns << col;
        columns << c;
    }
    const int rows = open ? grid->RowCount() : 0;
    table.texts.reserve(rows);
    table.values.reserve(rows);
    table.colors.reserve(rows);
    auto *g = const_cast<TDBGridEh *>(grid);
    for (int r = 0; r < rows; ++r) {
        QStringList texts;
        QVector<QVariant> values;
        QVector<QRgb> colors;
        texts.reserve(columns.size());
        values.reserve(columns.size());
        colors.reserve(columns.size());
        for (int i = 0; i < columns.size(); ++i) {
            TColumnEh *c = columns.at(i);
            // The cell as the grid draws it: its text and the colour that carries its meaning.
            const TColCellParamsEh params = g->CellParamsAt(r, c->Index());
            // The alpha byte goes, so 0xFFFF0000 becomes 0xFF0000 and opaque black becomes 0, the
            // same as no colour; both writers take 0 as the default.
            const QRgb color = params.FontColor.isValid() ? params.FontColor.rgb() & 0xFFFFFF : 0;
            // Appended before the serial number's early continue, so that the three lists of a row
            // stay equally long.
            colors << color;
            if (c->FieldName().compare(QLatin1String("_SerialNO"), Qt::CaseInsensitive) == 0 && !c->HasField()) {
                texts << QString::number(r + 1);
                values << QVariant(r + 1);
                continue;
            }
            texts << params.Text;
            // The raw value is kept for numeric columns; the invalid variant elsewhere makes
            // WriteXlsx take the text.
            values << (table.columns.at(i).numeric ? c->FieldValueAt(r) : QVariant());
        }
        table.texts << texts;
        table.values << values;
        table.colors << colors;
    }
    return table;
}

// ---------------------------------------------------------------------------------------------

TRepExportExcel::TRepExportExcel(QObject *owner) : TRepExportAction(owner) {}

// Writes the title block, headings and rows from top to bottom, then closes the book. On failure
// it returns false with a message in *error, so error must not be null.
bool TRepExportExcel::WriteXlsx(const TRepTable &table, const QString &file, QString *error) const
{
    // Has to stay in force until workbook_close has returned, because the library formats the
    // numbers while it saves.
    CNumericLocale cLocale;
    const QByteArray path = QFile::encodeName(QDir::toNativeSeparators(file));
    lxw_workbook *book = workbook_new(path.constData());
    if (!book) {
        *error = QStringLiteral("无法建立文件“%1”。").arg(QDir::toNativeSeparators(file));
        return false;
    }
    const QByteArray sheetTitle = sheetName(Title()).toUtf8();
    lxw_worksheet *sheet = workbook_add_worksheet(book, sheetTitle.constData());
    // A name the library refuses yields null; a null name makes it pick its own, so the export
    // does not fail over a title.
    if (!sheet)
        sheet = workbook_add_worksheet(book, nullptr);

    lxw_format *titleFormat = workbook_add_format(book);
    format_set_bold(titleFormat);
    format_set_font_size(titleFormat, 14);
    format_set_align(titleFormat, LXW_ALIGN_CENTER);
    format_set_align(titleFormat, LXW_ALIGN_VERTICAL_CENTER);
    lxw_format *headFormat = workbook_add_format(book);
    format_set_bold(headFormat);
    format_set_align(headFormat, LXW_ALIGN_CENTER);
    format_set_border(headFormat, LXW_BORDER_THIN);
    format_set_bg_color(headFormat, 0xE8E8E8);
    lxw_format *detailFormat = workbook_add_format(book);
    format_set_align(detailFormat, LXW_ALIGN_LEFT);
    format_set_align(detailFormat, LXW_ALIGN_VERTICAL_CENTER);
    // One format per column and text colour (few colours: black, pending, changed).
    QHash<quint64, lxw_format *> cellFormats;
    auto cellFormat = [&](int column, QRgb color) {
        // The column sits above the 32 colour bits, so pairs cannot collide: column 2 in 0xFF0000
        // gives 0x200FF0000. A missing key reads as null and leads to a new format, which the book
        // owns and frees on closing.
        const quint64 key = (quint64(column) << 32) | color;
        if (lxw_format *f = cellFormats.value(key))
            return f;
        lxw_format *f = workbook_add_format(book);
        format_set_border(f, LXW_BORDER_THIN);
        format_set_align(f, xlsxAlign(table.columns.at(column).alignment));
        if (color != 0)
            format_set_font_color(f, lxw_color_t(color));
        cellFormats.insert(key, f);
        return f;
    };

    const int cols = int(table.columns.size());
    lxw_row_t row = 0;
    lxw_error rc = LXW_NO_ERROR;
    // Keeps the first error and lets the writing go on, so that workbook_close is still reached
    // and the message names the original cause.
    auto check = [&rc](lxw_error e) {
        if (rc == LXW_NO_ERROR && e != LXW_NO_ERROR)
            rc = e;
    };
    if (m_exportTitle && cols > 0) {
        const QByteArray t = Title().toUtf8();
        // The library rejects a merge of a single cell, so a one-column table writes its title
        // plainly.
        if (cols > 1)
            check(worksheet_merge_range(sheet, 0, 0, 0, lxw_col_t(cols - 1), t.constData(), titleFormat));
        else
            check(worksheet_write_string(sheet, 0, 0, t.constData(), titleFormat));
        check(worksheet_set_row(sheet, 0, 24, nullptr));
        ++row;
        if (const QString detail = TitleDetail(); !detail.isEmpty()) {
            const QByteArray d = detail.toUtf8();
            if (cols > 1)
                check(worksheet_merge_range(sheet, row, 0, row, lxw_col_t(cols - 1), d.constData(), detailFormat));
            else
                check(worksheet_write_string(sheet, row, 0, d.constData(), detailFormat));
            ++row;
        }
    }
    for (int c = 0; c < cols; ++c) {
        const QByteArray t = table.columns.at(c).title.toUtf8();
        check(worksheet_write_string(sheet, row, lxw_col_t(c), t.constData(), headFormat));
        // Screen pixels to Excel's character widths (about 7 pixels a character, plus padding).
        check(worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), qMax(4.0, table.columns.at(c).width / 7.0), nullptr));
    }
    // Rows count from zero: 3 under a title and a detail line, 1 when the headings are the top
    // row.
    const lxw_row_t firstData = row + 1;
    for (int r = 0; r < table.rowCount(); ++r) {
        const lxw_row_t xr = firstData + lxw_row_t(r);
        for (int c = 0; c < cols; ++c) {
            const QVariant v = table.values.at(r).value(c);
            if (table.columns.at(c).numeric && !VarIsNull(v)) {
                bool ok = false;
                // A value of a non-numeric type is parsed from its text, with a point as the
                // decimal sign in whatever locale. ok reports on that parse alone, hence the
                // double test below.
                const double d = VarIsNumeric(v) ? VariantToFloat(v) : v.toString().toDouble(&ok);
                if ((VarIsNumeric(v) || ok) && std::isfinite(d)) {
                    check(worksheet_write_number(sheet, xr, lxw_col_t(c), d, cellFormat(c, table.colorAt(r, c))));
                    continue;
                }
            }
            // An empty text still makes a blank cell, as a format is passed, so the borders have
            // no gaps. A text beyond Excel's 32767 characters is an error and fails the export.
            const QByteArray t = table.texts.at(r).value(c).toUtf8();
            check(worksheet_write_string(sheet, xr, lxw_col_t(c), t.constData(), cellFormat(c, table.colorAt(r, c))));
        }
    }
    if (m_freezeTitles)
        worksheet_freeze_panes(sheet, firstData, 0);
    // Saves the file and frees the book with its sheet and formats, also after an earlier error;
    // none of those pointers may be used from here on.
    const lxw_error closed = workbook_close(book);
    if (rc == LXW_NO_ERROR)
        rc = closed;
    if (rc != LXW_NO_ERROR) {
        *error = QStringLiteral("写入文件“%1”失败：%2")
                     .arg(QDir::toNativeSeparators(file), QString::fromLocal8Bit(lxw_strerror(rc)));
        return false;
    }
    return true;
}

// With m_fileName set it exports without asking and shows no success message; otherwise it asks
// for a file, remembers the folder and confirms with the row count. m_lastFile is set after a
// successful write, so it stays empty after a cancel or an error.
void TRepExportExcel::ExecuteTarget()
{
    m_lastFile.clear();
    TDBGridEh *grid = Grid();
    if (!grid) {
        qzMsgBox(QStringLiteral("没有可导出的表格。"), QStringLiteral("导出"), QZ_MB_ICONWARNING);
        return;
    }
    bool asked = false;
    QString file = m_fileName;
    if (file.isEmpty()) {
        QString name = m_exportName.isEmpty() ? Title() : m_exportName;
        if (name.isEmpty())
            name = QStringLiteral("导出");
        // A proposed name never leaves the folder: separators in a title are not a path.
        name.replace(u'/', u'_').replace(u'\\', u'_');
        // The folder the user last exported to, their own; the documents folder at first.
        QString dir;
        ReadIniValue(IniFilename(), UserIniSection(CurrentUserID()), QString::fromLatin1(kExportFolderKey), dir);
        // The remembered folder may have been removed or renamed since, so it has to exist now.
        if (dir.isEmpty() || !QFileInfo(dir).isDir())
            dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (dir.isEmpty() || !QFileInfo(dir).isDir())
            dir = QDir::homePath();
        file = QFileDialog::getSaveFileName(dialogParent(TargetControl()), QStringLiteral("导出到Excel文件"),
                                            QDir(dir).filePath(name + QStringLiteral(".xlsx")),
                                            QStringLiteral("Excel 文件 (*.xlsx)"));
        if (file.isEmpty())
            return;
        asked = true;
    }
    if (QFileInfo(file).suffix().isEmpty())
        file += QStringLiteral(".xlsx");
    const TRepTable table = GridTable(grid);
    QString error;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = WriteXlsx(table, file, &error);
    // Restored before a message box can open, and once for the one set above, as override cursors
    // stack.
    QGuiApplication::restoreOverrideCursor();
    if (!ok) {
        qzMsgBox(error, QStringLiteral("导出到Excel文件"), QZ_MB_ICONERROR);
        return;
    }
    m_lastFile = file;
    if (asked) {
        {
            TqzIniFile ini(IniFilename());
            ini.WriteString(UserIniSection(CurrentUserID()), QString::fromLatin1(kExportFolderKey),
                            QFileInfo(file).absolutePath());
        }
        // The file name is filled in last, so a "%2" inside it is not taken for a place marker.
        qzMsgBox(QStringLiteral("已导出 %1 条记录到文件“%2”。").arg(table.rowCount()).arg(QFileInfo(file).fileName()),
                 QStringLiteral("导出到Excel文件"), QZ_MB_ICONINFORMATION);
    }
}

// ---------------------------------------------------------------------------------------------

TRepPrintAction::TRepPrintAction(QObject *owner) : TRepExportAction(owner) {}

// Chooses among the fonts for simplified Chinese: the listed names in order, then a family with
// CJK but not Mono in its name, then the first one, and 宋体 when there is none. Worked out at the
// first call and kept until the program ends.
QString TRepPrintAction::PrintFontFamily()
{
    static const QString family = [] {
        const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        for (const char *wanted : {"Noto Sans CJK SC", "Noto Serif CJK SC", "Source Han Sans SC", "Source Han Serif SC",
                                   "SimSun", "宋体"}) {
            const QString name = QString::fromUtf8(wanted);
            if (families.contains(name, Qt::CaseInsensitive))
                return name;
        }
        for (const QString &f : families)
            if (f.contains(QLatin1String("CJK"), Qt::CaseInsensitive) && !f.contains(QLatin1String("Mono")))
                return f;
        return families.isEmpty() ? QStringLiteral("宋体") : families.first();
    }();
    return family;
}

// Draws the table on as many pages as it needs, repeating title, detail and headings on each, and
// returns the page count; 0 means the painter could not start on the printer.
int TRepPrintAction::Print(const TRepTable &table, QPrinter *printer) const
{
    QPainter p;
    if (!p.begin(printer))
        return 0;
    const QRectF page = printer->pageLayout().paintRectPixels(printer->resolution());
    const QRectF area(0, 0, page.width(), page.height());
    // Screen pixels (96 a inch) to printer pixels.
    const double unit = printer->resolution() / 96.0;
    double total = 0;
    for (const TRepTable::Column &c : table.columns)
        total += c.width * unit;
    // With m_fit the columns fill the page width, shrunk or stretched: 1200 screen pixels on a
    // page 900 wide give 0.75. A table without columns has total 0 and keeps 1.0, avoiding the
    // division.
    const double scale = (m_fit && total > 0) ? area.width() / total : 1.0;

    // One family for everything, so that no glyph falls back to another font of another size.
    const QString family = PrintFontFamily();
    QFont body(family);
    // The text shrinks with the columns but does not grow with them: scale 0.75 would give 6.75
    // points and is held at 7, and scale 1.5 stays at 9.
    body.setPointSizeF(qBound(kMinPrintPoints, 9.0 * qMin(scale, 1.0), 9.0));
    QFont head = body;
    head.setBold(true);
    QFont titleFont(family);
    titleFont.setPointSizeF(14);
    titleFont.setBold(true);
    QFont footFont(family);
    footFont.setPointSizeF(8);
    const QString detail = TitleDetail();

    p.setFont(body);
    // Metrics are taken for the printer; those of the screen would be far too small at its
    // resolution.
    const double rowH = QFontMetricsF(body, printer).height() * 1.5;
    p.setFont(titleFont);
    const double titleH = QFontMetricsF(titleFont, printer).height() * 1.8;
    const double footH = QFontMetricsF(footFont, printer).height() * 1.5;
    const double detailH = detail.isEmpty() ? 0.0 : QFontMetricsF(footFont, printer).height() * 1.6;

    QVector<double> x, w;
    double pos = 0;
    for (const TRepTable::Column &c : table.columns) {
        x << pos;
        w << c.width * unit * scale;
        pos += c.width * unit * scale;
    }
    const double tableRight = qMin(pos, area.width());
    const double pad = 3 * unit;

    // Title, detail and footer are reserved first, and one row goes to the headings: room for 31.6
    // rows means 30 rows of data. At least 1, since the next line divides by it.
    const int perPage = qMax(1, int((area.height() - titleH - detailH - footH) / rowH) - 1);
    // Rounded up: 61 rows at 30 a page give (61 + 29) / 30 = 3. An empty table still prints one
    // page with its headings.
    const int pages = qMax(1, (table.rowCount() + perPage - 1) / perPage);
    for (int pg = 0; pg < pages; ++pg) {
        if (pg > 0)
            printer->newPage();
        // Without m_fit the columns can run past the right edge; there they are cut off.
        p.setClipRect(area);
        double y = 0;
        p.setFont(titleFont);
        p.setPen(Qt::black);
        p.drawText(QRectF(0, 0, area.width(), titleH), Qt::AlignCenter, Title());
        y += titleH;
        if (!detail.isEmpty()) {
            p.setFont(footFont);
            p.drawText(QRectF(0, y, area.width(), detailH), Qt::AlignLeft | Qt::AlignVCenter, detail);
            y += detailH;
        }

        p.setFont(head);
        // Filled before the cells' outlines, which it would otherwise cover.
        p.fillRect(QRectF(0, y, tableRight, rowH), QColor(232, 232, 232));
        for (int c = 0; c < table.columns.size(); ++c) {
            const QRectF cell(x[c], y, w[c], rowH);
            p.drawRect(cell);
            p.drawText(cell.adjusted(pad, 0, -pad, 0), Qt::AlignCenter, table.columns.at(c).title);
        }
        y += rowH;
        p.setFont(body);
        const int from = pg * perPage;
        const int to = qMin(table.rowCount(), from + perPage);
        for (int r = from; r < to; ++r) {
            for (int c = 0; c < table.columns.size(); ++c) {
                const QRectF cell(x[c], y, w[c], rowH);
                p.drawRect(cell);
                const Qt::Alignment h = table.columns.at(c).alignment & Qt::AlignHorizontal_Mask;
                const QRgb color = table.colorAt(r, c);
                p.setPen(color ? QColor::fromRgb(color) : QColor(Qt::black));
                const QRectF text = cell.adjusted(pad, 0, -pad, 0);
                // Text wider than its cell ends in an ellipsis, measured in the body font the
                // painter holds at this point, so it does not run into the next column.
                p.drawText(text, int(h ? h : Qt::AlignLeft) | Qt::AlignVCenter,
                           p.fontMetrics().elidedText(table.texts.at(r).value(c), Qt::ElideRight, int(text.width())));
                // The next cell's frame is drawn with the current pen and would take on this
                // text's colour.
                p.setPen(Qt::black);
            }
            y += rowH;
        }
        p.setFont(footFont);
        p.drawText(QRectF(0, area.height() - footH, area.width(), footH), Qt::AlignCenter,
                   QStringLiteral("第 %1 页 共 %2 页").arg(pg + 1).arg(pages));
    }
    p.end();
    return pages;
}

void TRepPrintAction::ExecuteTarget()
{
    TDBGridEh *grid = Grid();
    if (!grid) {
        qzMsgBox(QStringLiteral("没有可打印的表格。"), QStringLiteral("打印"), QZ_MB_ICONWARNING);
        return;
    }
    const TRepTable table = GridTable(grid);
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(Title());
    // Wider than a portrait page at its screen widths: landscape, where it prints larger.
    {
        double total = 0;
        for (const TRepTable::Column &c : table.columns)
            total += c.width;
        // Column widths are screen pixels at 96 to the inch, so the page is measured likewise: 8
        // printable inches hold 768, and columns of 900 turn it to landscape.
        const double portrait = printer.pageLayout().paintRect(QPageLayout::Inch).width() * 96.0;
        if (total > portrait)
            printer.setPageOrientation(QPageLayout::Landscape);
    }
    // A given output file goes straight to PDF without a preview; format and name must be set
    // before Print starts the painter.
    if (!m_outputFile.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(m_outputFile);
        if (Print(table, &printer) == 0)
            qzMsgBox(QStringLiteral("无法写入文件“%1”。").arg(QDir::toNativeSeparators(m_outputFile)),
                     QStringLiteral("打印"), QZ_MB_ICONERROR);
        return;
    }
    QPrintPreviewDialog preview(&printer, dialogParent(TargetControl()));
    preview.setObjectName(QStringLiteral("PrintPreview"));
    preview.setWindowTitle(QStringLiteral("打印预览 - %1").arg(Title()));
    // The preview asks for painting again when the page setup changes, so Print can run several
    // times. table is captured by reference, which holds because exec returns before table goes
    // out of scope.
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                     [this, &table](QPrinter *target) { Print(table, target); });
    preview.exec();
}
