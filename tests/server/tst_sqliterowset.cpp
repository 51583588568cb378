// SPDX-License-Identifier: MIT
// The server writes result sets straight from SQLite statements; what it writes must be byte
// for byte what the rowset writer writes for the same rows as Qt's SQLite driver reads them and
// the server converts them. Each case stores awkward values in a real SQLite file (texts with
// every character the XML escapes or drops, broken UTF-8, values of another storage class than
// their column's, times in other forms, in a switch to summer time, and Null) and compares both.
#include "RowsetXml.h"
#include "SqliteRowset.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <sqlite3.h>

using qz::SqliteRowsetWriter;

namespace {

// The columns of the table, one per field type the writer handles itself, and three it leaves
// to the rowset writer.
QVector<FieldDef> fields()
{
    // The precision follows from the scale: a column with decimals gets 18 digits, any other gets
    // 0. So n_dec carries precision 18 and scale 2, while vc_text carries just its length of 20.
    const auto f = [](const char *name, FieldType type, int maxLength = 0, int scale = 0) {
        FieldDef d;
        d.name = QString::fromLatin1(name);
        d.type = type;
        d.maxLength = maxLength;
        d.scale = scale;
        d.precision = scale ? 18 : 0;
        return d;
    };
    // The order must match the SELECT lists in driverRows() and written(), because values and
    // fields are paired by position: i goes to L_INT, b to L_BIG, s to vc_text and so on.
    return {f("L_INT", FieldType::Integer),   f("L_BIG", FieldType::BigInt), f("vc_text", FieldType::String, 20),
            f("D_TIME", FieldType::DateTime), f("n_dec", FieldType::Decimal, 0, 2),
            f("f_dbl", FieldType::Double),    f("b_flag", FieldType::Boolean)};
}

// SQL literals (so that each value keeps the storage class it is written with).
struct Cells {
    // The members hold SQL source, not values: a text needs its own single quotes ("'abc'"), and
    // "NULL" without them is the SQL Null.
    const char *integer, *big, *text, *time, *decimal, *dbl, *flag;
};

// The rows as the server's generic path reads them: Qt's driver, Null as an invalid variant.
QVector<QVector<QVariant>> driverRows(QSqlDatabase &db, int columns)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // ORDER BY k returns the rows in the order fill() numbered them, as the statement in written()
    // does, so the two outputs can be compared as whole strings.
    if (!q.exec(QStringLiteral("SELECT i, b, s, d, n, f, fl FROM t ORDER BY k")))
        qFatal("%s", qPrintable(q.lastError().text()));
    QVector<QVector<QVariant>> rows;
    while (q.next()) {
        QVector<QVariant> r(columns);
        // The driver's own value for Null may be a null variant that still has a type, so isNull()
        // is asked first and an invalid variant takes its place.
        for (int i = 0; i < columns; ++i)
            r[i] = q.isNull(i) ? QVariant() : q.value(i);
        rows << r;
    }
    return rows;
}

} // namespace

// A case passes its rows to check(), which has fill() store them in a new database. The expected
// text is read through Qt; written() then runs the writer on a plain SQLite statement, once into a
// QString and once into a QByteArray.
class TestSqliteRowset : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A zone with summer time, so that a stored time in its gap is among the cases.
        qputenv("TZ", "Europe/Berlin");
        // Setting the variable alone need not reach the C library's time functions; tzset() makes
        // them read TZ again. This must come before any case converts a local time.
        tzset();
        QVERIFY(m_dir.isValid());
    }

    void sameAsTheRowsetWriter_data()
    {
        QTest::addColumn<QList<QStringList>>("rows"); // SQL literals: i, b, s, d, n, f, fl
        // Turns the named cells into the column order i, b, s, d, n, f, fl that the INSERT in
        // fill() relies on. The literals contain Chinese characters and emoji, hence fromUtf8.
        const auto row = [](const Cells &c) {
            return QStringList{QString::fromUtf8(c.integer), QString::fromUtf8(c.big), QString::fromUtf8(c.text),
                               QString::fromUtf8(c.time),    QString::fromUtf8(c.decimal), QString::fromUtf8(c.dbl),
                               QString::fromUtf8(c.flag)};
        };
        // 9000000000 does not fit in 32 bits, and the two times differ in having zero and non-zero
        // milliseconds.
        QTest::newRow("plain values")
            << QList<QStringList>{row({"1", "2", "'abc'", "'2025-03-04T05:06:07.000'", "1.5", "2.25", "1"}),
                                  row({"-7", "9000000000", "'分级基金1号'", "'2025-03-04T05:06:07.123'", "0", "0.1", "0"})};
        // The second row sets an empty text and zeros beside the Nulls of the first, so a writer
        // that confuses empty or zero with Null is caught.
        QTest::newRow("Null in every column")
            << QList<QStringList>{row({"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}),
                                  row({"0", "0", "''", "NULL", "NULL", "NULL", "NULL"})};
        // The doubled quote in the first row is SQL for one apostrophe. The fourth row has
        // characters above U+FFFF, which take two units in a QString but four bytes in UTF-8; the
        // fifth has U+FFFE and U+FFFF, which XML 1.0 does not allow.
        QTest::newRow("characters the XML escapes or cannot hold")
            << QList<QStringList>{
                   row({"1", "1", "'a&b<c>d\"e''f'", "NULL", "NULL", "NULL", "NULL"}),
                   row({"2", "2", "'tab' || char(9) || 'nl' || char(10) || 'cr' || char(13) || 'end'", "NULL", "NULL",
                        "NULL", "NULL"}),
                   row({"3", "3", "char(1) || 'x' || char(31) || char(127) || char(0x7f) || ' '", "NULL", "NULL", "NULL",
                        "NULL"}),
                   row({"4", "4", "'😀𝄞' || char(0xE000) || char(0x10FFFF) || char(0xFFFD)", "NULL", "NULL", "NULL", "NULL"}),
                   row({"5", "5", "'x' || char(0xFFFE) || 'y' || char(0xFFFF) || 'z'", "NULL", "NULL", "NULL", "NULL"}),
                   row({"6", "6", "'   '", "NULL", "NULL", "NULL", "NULL"})};
        // The cast stores the bytes as TEXT without checking them. The second row stops after two
        // bytes of a three-byte sequence, which the last row has in full (E4B8AD) as a valid
        // counterpart.
        QTest::newRow("texts that are no clean UTF-8")
            << QList<QStringList>{row({"1", "1", "CAST(X'61806263' AS TEXT)", "NULL", "NULL", "NULL", "NULL"}),
                                  row({"2", "2", "CAST(X'E4B8' AS TEXT)", "NULL", "NULL", "NULL", "NULL"}),
                                  row({"3", "3", "CAST(X'C0AF41' AS TEXT)", "NULL", "NULL", "NULL", "NULL"}),
                                  row({"4", "4", "CAST(X'EDA080' AS TEXT)", "NULL", "NULL", "NULL", "NULL"}),
                                  row({"5", "5", "CAST(X'F4908080' AS TEXT)", "NULL", "NULL", "NULL", "NULL"}),
                                  row({"6", "6", "CAST(X'FF41FE' AS TEXT)", "NULL", "NULL", "NULL", "NULL"}),
                                  row({"7", "7", "CAST(X'41E4B8AD' AS TEXT)", "NULL", "NULL", "NULL", "NULL"})};
        // The first two rows are the limits of 32 and 64 bits. 1099511627781 is 2^40 + 5, so
        // cutting it to 32 bits would give a plausible 5 in L_INT. The third column meets
        // integers, reals and a blob with a leading zero byte where text is expected.
        QTest::newRow("integers of every width and in other storage")
            << QList<QStringList>{row({"2147483647", "9223372036854775807", "42", "NULL", "NULL", "NULL", "NULL"}),
                                  row({"-2147483648", "-9223372036854775808", "-7", "NULL", "NULL", "NULL", "NULL"}),
                                  row({"1099511627781", "1099511627781", "1.5", "NULL", "NULL", "NULL", "NULL"}),
                                  row({"'12'", "'13'", "X'00414243'", "NULL", "NULL", "NULL", "NULL"}),
                                  row({"'abc'", "'x'", "1e300", "NULL", "NULL", "NULL", "NULL"}),
                                  row({"''", "' '", "-0.0", "NULL", "NULL", "NULL", "NULL"}),
                                  row({"3.7", "2.5", "'t'", "NULL", "NULL", "NULL", "NULL"}),
                                  row({"X'01'", "-3.5", "'u'", "NULL", "NULL", "NULL", "NULL"})};
        // Some values look right by shape alone: February 30 does not exist, and hour 24 is beyond
        // the usual range. In row 14 the year's four digits are not ASCII and take two bytes each,
        // so the text is 23 characters but 27 bytes long.
        QTest::newRow("times in the clock's form and others")
            << QList<QStringList>{row({"1", "1", "'a'", "'2025-03-04 05:06:07'", "NULL", "NULL", "NULL"}),
                                  row({"2", "2", "'a'", "'2025-03-04T05:06:07'", "NULL", "NULL", "NULL"}),
                                  row({"3", "3", "'a'", "'2025-02-30T01:02:03.000'", "NULL", "NULL", "NULL"}),
                                  row({"4", "4", "'a'", "'2024-02-29T23:59:59.999'", "NULL", "NULL", "NULL"}),
                                  row({"5", "5", "'a'", "'2025-03-04T24:00:00.000'", "NULL", "NULL", "NULL"}),
                                  row({"6", "6", "'a'", "'0999-12-31T00:00:00.000'", "NULL", "NULL", "NULL"}),
                                  row({"7", "7", "'a'", "'2025-03-04T05:06:07.12'", "NULL", "NULL", "NULL"}),
                                  row({"8", "8", "'a'", "'2025-03-04T05:06:07.123456'", "NULL", "NULL", "NULL"}),
                                  row({"9", "9", "'a'", "'2025-03-04'", "NULL", "NULL", "NULL"}),
                                  row({"10", "10", "'a'", "''", "NULL", "NULL", "NULL"}),
                                  row({"11", "11", "'a'", "'junk'", "NULL", "NULL", "NULL"}),
                                  row({"12", "12", "'a'", "45000.25", "NULL", "NULL", "NULL"}),
                                  row({"13", "13", "'a'", "45000", "NULL", "NULL", "NULL"}),
                                  row({"14", "14", "'a'", "'٢٠٢٥-03-04T05:06:07.000'", "NULL", "NULL", "NULL"}),
                                  row({"15", "15", "'a'", "'2025-03-04x05:06:07.000'", "NULL", "NULL", "NULL"}),
                                  row({"16", "16", "'a'", "'9999-12-31T23:59:59.999'", "NULL", "NULL", "NULL"}),
                                  row({"17", "17", "'a'", "'1000-01-01T00:00:00.001'", "NULL", "NULL", "NULL"})};
        // In Berlin the clock jumps from 02:00 to 03:00 on 2025-03-30, so 02:30 does not exist
        // that day; rows 2 and 3 are the seconds on either side. On 2025-10-26 02:30 occurs twice.
        // The last row has the same clock time on an ordinary day.
        QTest::newRow("times around the switches to and from summer time")
            << QList<QStringList>{row({"1", "1", "'a'", "'2025-03-30T02:30:00.000'", "NULL", "NULL", "NULL"}),
                                  row({"2", "2", "'a'", "'2025-03-30T01:59:59.000'", "NULL", "NULL", "NULL"}),
                                  row({"3", "3", "'a'", "'2025-03-30T03:00:00.000'", "NULL", "NULL", "NULL"}),
                                  row({"4", "4", "'a'", "'2025-10-26T02:30:00.500'", "NULL", "NULL", "NULL"}),
                                  row({"5", "5", "'a'", "'2025-03-28T02:30:00.000'", "NULL", "NULL", "NULL"})};
        // 1.005 has no exact binary form and lies at a rounding edge for two decimals.
        // 12345678901234567 is odd and above 2^53, so a double cannot hold it exactly, although
        // SQLite stores it as an integer.
        QTest::newRow("other column types from every storage class")
            << QList<QStringList>{row({"1", "1", "'a'", "NULL", "1.005", "1e-7", "'true'"}),
                                  row({"2", "2", "'a'", "NULL", "'3.14'", "'x'", "2"}),
                                  row({"3", "3", "'a'", "NULL", "7", "12345678901234567", "0.0"}),
                                  row({"4", "4", "'a'", "NULL", "X'31'", "-0.0", "'False'"})};
    }

    void sameAsTheRowsetWriter()
    {
        QFETCH(QList<QStringList>, rows);
        check(rows);
    }

    // Long answers: the output grows many times, and one text is longer than the first room.
    void longAnswers_data()
    {
        // textLength counts repeats of a pattern, not characters: the stored text is three times
        // as long, so 3 gives 9 characters and 200000 gives 600000.
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("textLength");
        QTest::newRow("many rows") << 5000 << 3;
        QTest::newRow("one long text") << 2 << 200000;
        QTest::newRow("long escaped texts") << 40 << 20000;
    }

    void longAnswers()
    {
        QFETCH(int, rows);
        QFETCH(int, textLength);
        QList<QStringList> table;
        // zeroblob(n) in hex is n pairs "00", each replaced by five characters; substr then keeps
        // the first 3n. For n = 3 and i = 0 the text is &<代"0&<代". Month and milliseconds are
        // zero-padded to keep the fixed form: i = 13 gives 2025-02-05T06:07:08.013.
        for (int i = 0; i < rows; ++i)
            table << QStringList{QString::number(i), QString::number(-i),
                                 QStringLiteral("substr(replace(hex(zeroblob(%1)), '00', '&<代\"%2'), 1, %1 * 3)")
                                     .arg(textLength)
                                     .arg(i % 10),
                                 QStringLiteral("'2025-%1-05T06:07:08.%2'")
                                     .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                     .arg(i % 1000, 3, 10, QLatin1Char('0')),
                                 QStringLiteral("NULL"), QStringLiteral("NULL"), QStringLiteral("NULL")};
        check(table);
    }

    // An answer is appended to what the output already holds.
    void appendsToTheOutput()
    {
        const QString path = fill(QList<QStringList>{QStringList{QStringLiteral("1"), QStringLiteral("2"),
                                                                 QStringLiteral("'代x'"), QStringLiteral("NULL"),
                                                                 QStringLiteral("NULL"), QStringLiteral("NULL"),
                                                                 QStringLiteral("NULL")}});
        const SqliteRowsetWriter writer(fields());
        // One character here is three bytes in UTF-8, and both outputs start non-empty, so a
        // writer that clears them or writes from position 0 would fail.
        QString text = QStringLiteral("前");
        QByteArray bytes = "before";
        QCOMPARE(written(path, writer, &text), SQLITE_DONE);
        QCOMPARE(written(path, writer, &bytes), SQLITE_DONE);
        QString plain;
        // The run into an empty string is the reference for both others; the same writer object
        // serves all three statements.
        QCOMPARE(written(path, writer, &plain), SQLITE_DONE);
        QCOMPARE(text, QStringLiteral("前") + plain);
        QCOMPARE(bytes, QByteArray("before") + plain.toUtf8());
    }

private:
    // Writes rows into a fresh table and compares the writer's two forms with the rowset writer.
    void check(const QList<QStringList> &rows)
    {
        const QString path = fill(rows);
        QString expected;
        {
            // The inner scope destroys the connection handle before removeDatabase(), which Qt
            // requires to be called with no handle left in use. Removing it also frees the name
            // "expected" for the next call.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("expected"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            expected = WriteRowsetXml(fields(), qz::typedRows(fields(), driverRows(db, int(fields().size()))));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("expected"));
        // Guards against a comparison of two equally incomplete outputs: even a row with Null in
        // all columns must give its own element.
        QCOMPARE(expected.count(QStringLiteral("<z:row")), rows.size());

        const SqliteRowsetWriter writer(fields());
        QString text;
        // SQLITE_DONE shows that the statement was read to its end, so a run that broke off is
        // reported as such before the texts are compared.
        QCOMPARE(written(path, writer, &text), SQLITE_DONE);
        QCOMPARE(text, expected);
        QByteArray bytes;
        QCOMPARE(written(path, writer, &bytes), SQLITE_DONE);
        QCOMPARE(bytes, expected.toUtf8());
    }

    QString fill(const QList<QStringList> &rows)
    {
        // The counter gives each call its own file (t0.db, t1.db), so CREATE TABLE never meets a
        // table from an earlier case.
        const QString path = m_dir.filePath(QStringLiteral("t%1.db").arg(m_files++));
        sqlite3 *db = nullptr;
        if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
            qFatal("open %s", qPrintable(path));
        // No declared types: every value keeps the storage class it is written with.
        exec(db, "CREATE TABLE t (k INTEGER PRIMARY KEY, i, b, s, d, n, f, fl)");
        // One transaction spares a commit for each INSERT, which matters with the 5000 rows of
        // longAnswers().
        exec(db, "BEGIN");
        // k becomes the key that later sorts the rows. The joined literals are inserted by the
        // last arg(), so a percent sign in them would not be taken for a placeholder.
        for (int k = 0; k < rows.size(); ++k)
            exec(db, QStringLiteral("INSERT INTO t VALUES (%1, %2)").arg(k).arg(rows[k].join(QStringLiteral(", "))).toUtf8());
        exec(db, "COMMIT");
        sqlite3_close(db);
        return path;
    }

    static void exec(sqlite3 *db, const QByteArray &sql)
    {
        // On success SQLite leaves message null, so there is nothing to free; on failure qFatal
        // ends the process.
        char *message = nullptr;
        if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK)
            qFatal("%s: %s", sql.left(200).constData(), message);
    }

    // Out is QString or QByteArray here. The statement is handed over before its first step, and
    // finalizing it stays with this function.
    template<typename Out>
    static int written(const QString &path, const SqliteRowsetWriter &writer, Out *out)
    {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "SELECT i, b, s, d, n, f, fl FROM t ORDER BY k", -1, &st, nullptr);
        const int rc = writer.write(st, out);
        // The statement goes before the connection: sqlite3_close() refuses to close while one is
        // still open.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rc;
    }

    // The directory and the databases in it are deleted when the test object is destroyed.
    QTemporaryDir m_dir;
    int m_files = 0;
};

// Gives a main() with a QCoreApplication and no GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSqliteRowset)
#include "tst_sqliterowset.moc"
