// SPDX-License-Identifier: MIT
// Reading tables back from .xlsx and CSV files: what our own export writes, workbooks written by
// other programs (tests/data/import), CSV in each encoding, and hostile files refused with a
// clear text and nothing read.
#include "qzexportutils.h"
#include "qzimportutils.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <xlsxwriter.h>
#include <zip.h>

namespace {

// The folder comes from QZ_TEST_DATA, which has to be set for the tests that read prepared
// workbooks; without it the path starts at /import.
QString fixture(const QString &name)
{
    return qEnvironmentVariable("QZ_TEST_DATA") + QStringLiteral("/import/") + name;
}

// A zip archive of the given parts, each stored with deflate.
bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &parts)
{
    int err = 0;
    // With ZIP_TRUNCATE an archive already at that path is replaced, not added to.
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const auto &p : parts) {
        zip_source_t *s = zip_source_buffer(z, p.second.constData(), zip_uint64_t(p.second.size()), 0);
        // A successful zip_file_add takes over the source, so it is freed here only on failure.
        // Discarding then drops the archive without writing it.
        if (!s || zip_file_add(z, p.first.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(s);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0; // reads the buffers: they must live until here
}

// The smallest workbook the tests need, naming one sheet. The archives made with it have no
// relationships part, so the reader has to find xl/worksheets/sheet1.xml without one.
const QByteArray kWorkbook =
    "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet "
    "name=\"a\" "
    "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";

// Gives a row as its line number in the source and its cells, such as "3:甲账套|A1". An empty cell
// shows as two bars side by side, and skipped rows show as gaps in the numbers.
QString cells(const TImportTable &t, int row)
{
    return QString::number(t.lines.value(row)) + QLatin1Char(':') + t.rows.value(row).join(QLatin1Char('|'));
}

} // namespace

// Each test makes a file in the temporary folder or picks a prepared one, reads it through read()
// and compares the rows, written out by cells(), or the error text. The folder is shared by the
// tests and removed with the object, so files are kept apart by name. The refusal and long sheet
// tests pass their own limits; cancels() calls ReadImportFile itself because it needs the progress
// function and the cancelled flag.
class TestImportUtils : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // The error is emptied first, so an empty text afterwards means success. After a failure the
    // caller gets an empty table, whatever had been read until then.
    TImportTable read(const QString &file, QString *error, const TImportLimits &limits = {})
    {
        TImportTable t;
        error->clear();
        if (!ReadImportFile(file, limits, &t, error)) t = TImportTable();
        return t;
    }

private Q_SLOTS:
    // Qt Test runs this first and skips the other tests when it fails, as they could not write
    // their files.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // What the export writes comes back cell for cell: the merged title, the headings, texts
    // and numbers.
    void readsOwnExport()
    {
        TRepTable table;
        for (const char *title : {"账套", "销售商代码", "分级基金代码", "业务类型", "结转天数"}) {
            TRepTable::Column c;
            c.title = QString::fromUtf8(title);
            c.numeric = QByteArray(title) == "结转天数";
            table.columns << c;
        }
        table.texts = {{"甲账套", "ALL", "F1", "申购", "5"}, {"乙账套", "A1", "G1", "赎回收益", "999"}};
        // Lines up with texts row by row and column by column; only the numeric fifth column has a
        // value.
        table.values = {{{}, {}, {}, {}, 5}, {{}, {}, {}, {}, 999}};
        TRepExportExcel exporter;
        exporter.SetTitle(QStringLiteral("TA结转"));
        exporter.SetExportTitle(true);
        exporter.SetFreezeTitles(true);
        QString error;
        QVERIFY2(exporter.WriteXlsx(table, path("export.xlsx"), &error), qPrintable(error));
        const TImportTable t = read(path("export.xlsx"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // One title row, one heading row and two data rows.
        QCOMPARE(t.rows.size(), 4);
        // The title is merged over the columns: every cell of the range reads it.
        QCOMPARE(cells(t, 0), QStringLiteral("1:TA结转|TA结转|TA结转|TA结转|TA结转"));
        QCOMPARE(cells(t, 1), QStringLiteral("2:账套|销售商代码|分级基金代码|业务类型|结转天数"));
        QCOMPARE(cells(t, 2), QStringLiteral("3:甲账套|ALL|F1|申购|5"));
        QCOMPARE(cells(t, 3), QStringLiteral("4:乙账套|A1|G1|赎回收益|999"));
    }

    void readsOtherWriters_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("LibreOffice")
            << QStringLiteral("libreoffice.xlsx")
            << QStringList{
                   "1:TA结转", "2:账套|销售商代码|分级基金代码|业务类型|对应基金|结转天数|结转日期类型",
                   "3:甲账套|A1|F1|申购||5|国内交易所", "4:1|ALL|F2|赎回||12|香港/国内交易所共同交易日",
                   "5:甲账套|A2|F1|转入|X1|999|国内银行间"};
        // Shared strings (rich text, a phonetic run left out), inline strings, a number a float
        // away from 7, dates of a built-in and a custom format, an empty and a missing row.
        QTest::newRow("handmade")
            << QStringLiteral("handmade.xlsx")
            << QStringList{"1:TA结转设置导入|TA结转设置导入|TA结转设置导入|TA结转设置导入|"
                           "TA结转设置导入|TA结转设置导入|TA结转设置导入",
                           "2:账套|分级基金代码|销售商代码|业务类型|结转天数|结转日期类型|登记日期",
                           "3: 甲账套 |F1|A1|1|7|W|2025-01-01", "6:1|F2|ALL|10|0|Z|2025-01-01 12:00:00"};
    }

    void readsOtherWriters()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, rows);
        QString error;
        const TImportTable t = read(fixture(file), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList got;
        for (int r = 0; r < t.rows.size(); ++r)
            got << cells(t, r);
        QCOMPARE(got, rows);
    }

    // UTF-8 with and without its mark and GB18030 give the same cells; quoting as RFC 4180 has it.
    void readsCsv_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<bool>("bom");
        // The name CsvEncodingOf must report; the mark at the start does not change it.
        QTest::addColumn<QString>("found");
        QTest::newRow("UTF-8") << QStringLiteral("UTF-8") << false << QStringLiteral("UTF-8");
        QTest::newRow("UTF-8 with BOM") << QStringLiteral("UTF-8") << true << QStringLiteral("UTF-8");
        QTest::newRow("GB18030") << QStringLiteral("GB18030") << false << QStringLiteral("GB18030");
    }

    void readsCsv()
    {
        QFETCH(QString, encoding);
        QFETCH(bool, bom);
        QFETCH(QString, found);
        // Line ends are mixed and the last line has none. The fourth record has a comma, a doubled
        // quote and a line break inside quotes, and one unquoted cell with blanks around it.
        const QString text = QStringLiteral(
            "账套,销售商代码,分级基金代码,业务类型,对应基金,结转天数,结转日期类型\r\n"
            "甲账套,A1,F1,申购,,5,国内交易所\r\n"
            "\r\n"
            "\"乙,账套\",\"A\"\"2\",G1, 赎回收益 ,\"多\r\n行\",12,\"香港/国内交易所共同交易日\"\n"
            "1,ALL,F2,分红,,0,国内银行间");
        QStringEncoder enc(encoding.toLatin1().constData());
        QByteArray bytes = enc.encode(text);
        // The mark is added as raw bytes after encoding, and must not turn up in the first cell.
        if (bom) bytes.prepend("\xEF\xBB\xBF");
        QCOMPARE(CsvEncodingOf(bytes), found);
        QFile f(path("in.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        QString error;
        const TImportTable t = read(path("in.csv"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList got;
        for (int r = 0; r < t.rows.size(); ++r)
            got << cells(t, r);
        // The blank third line gives no row but is counted, so the numbers go from 2 to 4. The
        // line break inside quotes is not counted: the record after it is 5, though it starts on
        // the sixth line of the text.
        QCOMPARE(got, QStringList({"1:账套|销售商代码|分级基金代码|业务类型|对应基金|结转天数|结转日期类型",
                                   "2:甲账套|A1|F1|申购||5|国内交易所",
                                   "4:乙,账套|A\"2|G1|赎回收益|多\r\n行|12|香港/国内交易所共同交易日",
                                   "5:1|ALL|F2|分红||0|国内银行间"}));
    }

    // Hostile and unreadable files: each refused with its text, nothing read.
    // A sheet of more rows than one piece of its text holds, with and without a namespace
    // prefix: every row read once, in order, whole.
    void readsLongSheet_data()
    {
        // The prefix includes its colon, so it can be put straight in front of each tag name.
        QTest::addColumn<QString>("prefix");
        QTest::newRow("default namespace") << QString();
        QTest::newRow("prefixed") << QStringLiteral("x:");
    }

    void readsLongSheet()
    {
        QFETCH(QString, prefix);
        const QByteArray x = prefix.toLatin1();
        const int n = 12000;
        // Without a prefix this declares xmlns; with "x:" the colon is cut off and it declares
        // xmlns:x.
        QByteArray xml =
            "<?xml version=\"1.0\"?><" + x + "worksheet xmlns" + (x.isEmpty() ? "" : ":" + x.chopped(1)) +
            "=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><" + x + "sheetData>";
        // Each row has cells in A and C and none in B, so the reader has to place cells by their
        // reference and leave B empty. Row 5 reads "5:行5||15".
        for (int r = 1; r <= n; ++r)
            xml += "<" + x + "row r=\"" + QByteArray::number(r) + "\"><" + x + "c r=\"A" +
                   QByteArray::number(r) + "\" t=\"inlineStr\"><" + x + "is><" + x + "t>行" +
                   QByteArray::number(r) + "</" + x + "t></" + x + "is></" + x + "c><" + x + "c r=\"C" +
                   QByteArray::number(r) + "\"><" + x + "v>" + QByteArray::number(r * 3) + "</" + x + "v></" +
                   x + "c></" + x + "row>\n";
        xml += "</" + x + "sheetData><" + x + "mergeCells count=\"1\"><" + x + "mergeCell ref=\"A1:B1\"/></" +
               x + "mergeCells></" + x + "worksheet>";
        // Guards the test itself: with fewer rows or shorter cells the sheet might fit in one
        // piece, and the joins between pieces would go untested.
        QVERIFY(xml.size() > 1024 * 1024);
        const QString file = path(QStringLiteral("long%1.xlsx").arg(prefix.size()));
        QVERIFY(writeZip(file, {{"xl/workbook.xml", kWorkbook}, {"xl/worksheets/sheet1.xml", xml}}));
        TImportLimits limits;
        // The limit is exactly the number of rows, which must still be accepted.
        limits.rows = n;
        QString error;
        const TImportTable t = read(file, &error, limits);
        QCOMPARE(error, QString());
        QCOMPARE(t.rows.size(), n);
        QCOMPARE(cells(t, 0), QStringLiteral("1:行1|行1|3")); // the merged range after the rows
        // Row 0 is left out because the merge has filled its second cell. Comparing by hand
        // reports the first wrong row and its content.
        for (int r = 1; r < n; ++r)
            if (cells(t, r) != QStringLiteral("%1:行%1||%2").arg(r + 1).arg((r + 1) * 3))
                QFAIL(qPrintable(QStringLiteral("row %1: %2").arg(r + 1).arg(cells(t, r))));
    }

    void refusesHostileFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        // The 1 MB and the 100 rows in these texts come from the limits set in the test below, so
        // the two have to be changed together. The 64 columns and 1000 characters are not set
        // there and come from the defaults of TImportLimits.
        QTest::newRow("zip bomb") << "bomb" << QStringLiteral("Excel文件解压后超过1 MB，无法导入");
        QTest::newRow("too many rows, xlsx")
            << "rows-xlsx" << QStringLiteral("文件的行数超过100行，无法导入");
        QTest::newRow("too many rows, csv") << "rows-csv" << QStringLiteral("文件的行数超过100行，无法导入");
        // BM is column 65 (2 times 26 plus 13), the first one over the limit.
        QTest::newRow("too many columns")
            << "columns" << QStringLiteral("文件的列数超过64列（第1行BM列），无法导入");
        QTest::newRow("cell too long") << "long" << QStringLiteral("第2行A列的内容超过1000个字符，无法导入");
        QTest::newRow("malformed sheet XML")
            << "malformed" << QStringLiteral("Excel文件已损坏，无法读取，请用Excel打开后重新保存再导入");
        QTest::newRow("shared string out of range")
            << "badstring" << QStringLiteral("Excel文件已损坏，无法读取，请用Excel打开后重新保存再导入");
        QTest::newRow("formula")
            << "formula"
            << QStringLiteral("第2行B列是公式：请先将公式转换为数值（复制后选择性粘贴为数值）再导入");
        QTest::newRow("password-protected")
            << "encrypted"
            << QStringLiteral(
                   "Excel文件设有打开密码（已加密），无法读取：请在Excel中取消密码、另存为.xlsx后再导入");
        QTest::newRow("old .xls")
            << "xls"
            << QStringLiteral("文件是旧版Excel（.xls）格式，无法读取：请在Excel中另存为.xlsx后再导入");
        QTest::newRow("zip without a workbook")
            << "notworkbook" << QStringLiteral("文件不是有效的Excel工作簿（.xlsx），也不是CSV文件，无法导入");
        QTest::newRow("truncated zip")
            << "truncated" << QStringLiteral("文件不是有效的Excel工作簿（.xlsx），也不是CSV文件，无法导入");
        QTest::newRow("binary") << "binary" << QStringLiteral("文件不是文本格式的CSV文件，无法导入");
        QTest::newRow("quote not closed") << "quote" << QStringLiteral("CSV文件第2行的引号不成对，无法导入");
        QTest::newRow("file too large") << "large" << QStringLiteral("文件超过1 MB，无法导入");
    }

    void refusesHostileFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        TImportLimits limits;
        limits.rows = 100;
        limits.unpackedBytes = 1024 * 1024;
        limits.fileBytes = 1024 * 1024;
        // Every kind gets the ending .bin, so the reader cannot tell from the name what the file
        // is and has to go by its content.
        const QString file = path(kind + QStringLiteral(".bin"));
        const auto sheet = [](const QByteArray &rows) {
            return QByteArray("<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/"
                              "spreadsheetml/2006/main\"><sheetData>") +
                   rows + "</sheetData></worksheet>";
        };
        // The shared strings part is written only when it is given, so most of these workbooks go
        // without it.
        const auto workbookWith = [&](const QByteArray &sheetXml, const QByteArray &strings = QByteArray()) {
            QList<QPair<QString, QByteArray>> parts{{"xl/workbook.xml", kWorkbook},
                                                    {"xl/worksheets/sheet1.xml", sheetXml}};
            if (!strings.isEmpty()) parts << qMakePair(QStringLiteral("xl/sharedStrings.xml"), strings);
            return writeZip(file, parts);
        };
        const auto writeBytes = [&](const QByteArray &bytes) {
            QFile f(file);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
        };
        // A kind with no branch below leaves this false and fails the check after the chain,
        // instead of testing a file that was not written.
        bool made = false;
        if (kind == "bomb") {
            // 16 MB of one cell's worth of blanks, deflated to a few kilobytes.
            QByteArray big = sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>");
            big += QByteArray(16 * 1024 * 1024, ' ');
            big += "</t></is></c></row>";
            made = workbookWith(big + "</sheetData></worksheet>");
            // The packed file lies far below fileBytes, so the refusal has to come from the limit
            // on unpacked size.
            QVERIFY(QFileInfo(file).size() < 100 * 1024);
        } else if (kind == "rows-xlsx") {
            lxw_workbook *wb = workbook_new(QFile::encodeName(file).constData());
            lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
            // Counting from 0 to 100 makes 101 rows, one more than allowed.
            for (int r = 0; r <= 100; ++r)
                worksheet_write_number(ws, lxw_row_t(r), 0, r, nullptr);
            made = workbook_close(wb) == LXW_NO_ERROR;
        } else if (kind == "rows-csv") {
            QByteArray csv;
            for (int r = 0; r <= 100; ++r)
                csv += QByteArray::number(r) + ",x\n";
            made = writeBytes(csv);
        } else if (kind == "columns") {
            QByteArray line;
            for (int c = 0; c <= 64; ++c)
                line += "v,";
            made = writeBytes(line + "\n");
        } else if (kind == "long") {
            // One character over the limit of 1000, placed on the second line so that the error
            // has to name row 2, column A.
            made = writeBytes("a,b\n" + QByteArray(1001, 'x') + ",b\n");
        } else if (kind == "malformed") {
            // The row is opened but not closed, so the end tag of sheetData does not match.
            made = workbookWith(sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c>"));
        } else if (kind == "badstring") {
            // The cell asks for string 5, but the table has one string, number 0.
            made = workbookWith(sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>"),
                                "<sst "
                                "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                                "main\"><si><t>a</t></si></sst>");
        } else if (kind == "formula") {
            lxw_workbook *wb = workbook_new(QFile::encodeName(file).constData());
            lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
            worksheet_write_number(ws, 1, 0, 2, nullptr);
            // The writer counts rows and columns from 0, so 1, 1 is the cell B2 that the error
            // names.
            worksheet_write_formula(ws, 1, 1, "=A2*2", nullptr);
            made = workbook_close(wb) == LXW_NO_ERROR;
        } else if (kind == "encrypted" || kind == "xls") {
            // An OLE compound file; an encrypted workbook holds the stream EncryptionInfo.
            QByteArray ole = QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(504, '\0');
            if (kind == "encrypted")
                ole += QByteArray("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28);
            else
                ole += QByteArray("W\0o\0r\0k\0b\0o\0o\0k\0", 16);
            made = writeBytes(ole + QByteArray(512, '\0'));
        } else if (kind == "notworkbook") {
            made = writeZip(file, {{"word/document.xml", "<document/>"}});
        } else if (kind == "truncated") {
            QVERIFY(writeZip(path("whole.zip"), {{"xl/workbook.xml", kWorkbook}}));
            QFile whole(path("whole.zip"));
            QVERIFY(whole.open(QIODevice::ReadOnly));
            // A zip keeps its directory at the end, so the first 60 bytes still begin like an
            // archive but cannot be opened as one.
            made = writeBytes(whole.readAll().left(60));
        } else if (kind == "binary") {
            made = writeBytes(QByteArray("\x01\x00\x02\x00 binary", 10));
        } else if (kind == "quote") {
            made = writeBytes("a,b\n\"open,b\nc,d\n");
        } else if (kind == "large") {
            made = writeBytes(QByteArray(1024 * 1024 + 1, 'a'));
        }
        QVERIFY(made);
        QString got;
        const TImportTable t = read(file, &got, limits);
        QCOMPARE(got, error);
        QVERIFY(t.rows.isEmpty());
    }

    // Cancelling through the progress stops the reading; nothing is read.
    void cancels()
    {
        // The file has to be long enough for the progress function to be called at least twice,
        // since it is the second call that stops the reading.
        QByteArray csv;
        for (int r = 0; r < 5000; ++r)
            csv += "甲账套,A1,F" + QByteArray::number(r) + ",申购,,5,国内交易所\n";
        QFile f(path("long.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(csv);
        f.close();
        TImportTable t;
        QString error;
        bool cancelled = false;
        int calls = 0;
        // The progress function returns true to go on and false to stop: the first call gives 1 <
        // 2, the second 2 < 2.
        QVERIFY(!ReadImportFile(
            path("long.csv"), TImportLimits(), &t, &error, [&](int) { return ++calls < 2; }, &cancelled));
        QVERIFY(cancelled);
        QVERIFY(t.rows.isEmpty());
        // The same variables are used again without a reset, so the second run must set cancelled
        // back to false itself and leave exactly its own 5000 rows in the table.
        QVERIFY(ReadImportFile(
            path("long.csv"), TImportLimits(), &t, &error, [](int) { return true; }, &cancelled));
        QVERIFY(!cancelled);
        QCOMPARE(t.rows.size(), 5000);
    }
};

QTEST_MAIN(TestImportUtils)
#include "tst_importutils.moc"
