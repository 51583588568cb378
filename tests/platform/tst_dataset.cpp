// SPDX-License-Identifier: MIT
#include "TADODataSet.h"
#include "Variants.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Rows n = 1..count with grp = n % 3 and a text name.
RecordsetPtr numbers(int count)
{
    RecordsetPtr rs = Recordset::create(
        {{"n", FieldType::Integer}, {"grp", FieldType::Integer}, {"name", FieldType::String}});
    for (int i = 1; i <= count; ++i)
        rs->appendRow({i, i % 3, QStringLiteral("名%1").arg(i)});
    return rs;
}

QList<int> shown(TADODataSet &ds)
{
    QList<int> out;
    const RecordsetPtr rs = ds.recordset();
    for (int r = 0; r < rs->recordCount(); ++r)
        out << rs->valueAt(r, 0).toInt();
    return out;
}

} // namespace

class TstDataSet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openAndClose();
    void navigation();
    void fieldsAndLocate();
    void filterAndSort();
    void suspendedUpdates();
    void findLoopDeletesFailingRows();
    void followsDirectChanges();
};

void TstDataSet::openAndClose()
{
    TADODataSet ds;
    QVERIFY(!ds.active());
    QCOMPARE(ds.recNo(), 0);
    QVERIFY(ds.bof() && ds.eof());
    QSignalSpy reset(&ds, &TADODataSet::dataReset);
    ds.setRecordset(numbers(3));
    QVERIFY(ds.active());
    QCOMPARE(reset.count(), 1);
    QCOMPARE(ds.recordCount(), 3);
    QCOMPARE(ds.recNo(), 1);
    QVERIFY(ds.bof() && !ds.eof());
    ds.close();
    QVERIFY(!ds.active());
    QCOMPARE(reset.count(), 2);
    QCOMPARE(ds.recordCount(), 0);
    QVERIFY_THROWS_EXCEPTION(RecordsetError, ds.fieldValue("n"));

    ds.setRecordset(numbers(0));
    QVERIFY(ds.active() && ds.isEmpty() && ds.bof() && ds.eof());
    QCOMPARE(ds.recNo(), 0);
}

void TstDataSet::navigation()
{
    TADODataSet ds;
    ds.setRecordset(numbers(3));
    QSignalSpy moved(&ds, &TADODataSet::currentChanged);
    ds.next();
    QCOMPARE(ds.recNo(), 2);
    QVERIFY(!ds.bof() && !ds.eof());
    ds.next();
    ds.next(); // past the last: eof, still on the last record
    QVERIFY(ds.eof());
    QCOMPARE(ds.recNo(), 3);
    QCOMPARE(ds.fieldValue("n"), QVariant(3));
    QCOMPARE(moved.count(), 2); // no signal when the record did not change
    QCOMPARE(moved.last().at(0).toInt(), 3);
    ds.prior();
    QVERIFY(!ds.eof());
    ds.first();
    QVERIFY(ds.bof());
    ds.prior(); // before the first: bof, still on the first record
    QVERIFY(ds.bof());
    QCOMPARE(ds.recNo(), 1);
    ds.last();
    QVERIFY(ds.eof());
    ds.setRecNo(2);
    QCOMPARE(ds.fieldValue(0), QVariant(2));
    QVERIFY(!ds.bof() && !ds.eof());
    QCOMPARE(moved.last().at(0).toInt(), 2);

    // Walking as callers do: from the first record until eof visits every record once.
    QList<int> seen;
    for (ds.first(); !ds.eof(); ds.next())
        seen << ds.fieldValue("n").toInt();
    QCOMPARE(seen, QList<int>({1, 2, 3}));
}

void TstDataSet::fieldsAndLocate()
{
    TADODataSet ds;
    ds.setRecordset(numbers(10));
    QCOMPARE(ds.fieldCount(), 3);
    QVERIFY(ds.hasField("NAME"));
    QVERIFY(!ds.hasField("nosuch"));
    QCOMPARE(ds.fieldDef("Grp").type, FieldType::Integer);
    QVERIFY_THROWS_EXCEPTION(RecordsetError, ds.fieldDef("nosuch"));
    QVERIFY_THROWS_EXCEPTION(RecordsetError, ds.fieldValue("nosuch"));
    QSignalSpy moved(&ds, &TADODataSet::currentChanged);
    QVERIFY(ds.locate("grp;name", VarArrayOf({"2", QStringLiteral("名8")})));
    QCOMPARE(ds.recNo(), 8);
    QCOMPARE(ds.fieldText("n"), QStringLiteral("8"));
    QCOMPARE(moved.count(), 1);
    QVERIFY(!ds.locate("n", 11));
    QCOMPARE(ds.recNo(), 8);
    QCOMPARE(moved.count(), 1);
}

void TstDataSet::filterAndSort()
{
    TADODataSet ds;
    ds.setRecordset(numbers(9));
    QSignalSpy reset(&ds, &TADODataSet::dataReset);
    ds.setFilter("grp = 0"); // not yet filtered
    QCOMPARE(ds.recordCount(), 9);
    QCOMPARE(reset.count(), 0);
    ds.setFiltered(true);
    QCOMPARE(shown(ds), QList<int>({3, 6, 9}));
    QCOMPARE(reset.count(), 1);
    ds.setSort("n desc");
    QCOMPARE(shown(ds), QList<int>({9, 6, 3}));
    QCOMPARE(reset.count(), 2);
    QCOMPARE(ds.sort(), QStringLiteral("n desc"));
    // A malformed filter raises and changes nothing.
    QVERIFY_THROWS_EXCEPTION(RecordsetError, ds.setFilter("grp = = 1"));
    QCOMPARE(ds.filter(), QStringLiteral("grp = 0"));
    QCOMPARE(shown(ds), QList<int>({9, 6, 3}));
    QCOMPARE(reset.count(), 2);
    ds.setFiltered(false);
    QCOMPARE(ds.recordCount(), 9);
    // The filter stays with the data set when its recordset is replaced.
    ds.setFiltered(true);
    ds.setRecordset(numbers(6));
    QCOMPARE(shown(ds), QList<int>({3, 6}));
}

void TstDataSet::suspendedUpdates()
{
    TADODataSet ds;
    ds.setRecordset(numbers(9));
    QSignalSpy reset(&ds, &TADODataSet::dataReset);
    QSignalSpy moved(&ds, &TADODataSet::currentChanged);
    ds.disableControls();
    ds.disableControls();
    QVERIFY(ds.controlsDisabled());
    ds.next();
    ds.setSort("n desc");
    ds.deleteRecord();
    ds.setFilter("grp = 1");
    ds.setFiltered(true);
    ds.enableControls();
    QVERIFY(ds.controlsDisabled());
    QCOMPARE(reset.count(), 0);
    QCOMPARE(moved.count(), 0);
    ds.enableControls();
    QVERIFY(!ds.controlsDisabled());
    QCOMPARE(reset.count(), 1);
    QCOMPARE(moved.count(), 1);
    QCOMPARE(moved.last().at(0).toInt(), ds.recNo());
    ds.enableControls(); // unbalanced: nothing
    QCOMPARE(reset.count(), 1);
}

void TstDataSet::findLoopDeletesFailingRows()
{
    // The find command: from the last row back to the first, deleting rows that fail, with the
    // display suspended; the survivors keep their order and the views reset once.
    TADODataSet ds;
    ds.setRecordset(numbers(100));
    QSignalSpy reset(&ds, &TADODataSet::dataReset);
    ds.last();
    ds.disableControls();
    int tested = 0;
    while (!ds.bof()) {
        ++tested;
        if (ds.fieldValue("n").toInt() % 7 == 0)
            ds.prior();
        else
            ds.deleteRecord();
    }
    ds.enableControls();
    QCOMPARE(reset.count(), 1);
    QList<int> want;
    for (int i = 7; i <= 100; i += 7)
        want << i;
    QCOMPARE(shown(ds), want);
    QVERIFY(tested >= 100);

    // All rows failing leaves an empty data set.
    ds.setRecordset(numbers(5));
    ds.last();
    while (!ds.bof())
        ds.deleteRecord();
    QVERIFY(ds.isEmpty());
    QCOMPARE(ds.recNo(), 0);
}

void TstDataSet::followsDirectChanges()
{
    TADODataSet ds;
    RecordsetPtr rs = numbers(6);
    ds.setRecordset(rs);
    QSignalSpy reset(&ds, &TADODataSet::dataReset);
    rs->setSort("n desc");
    QCOMPARE(reset.count(), 1);
    QCOMPARE(ds.fieldValue("n"), QVariant(1)); // the record it stood on
    // A clone deleting shared rows also resets the view of the data set.
    RecordsetPtr clone = rs->clone();
    clone->moveFirst();
    clone->deleteCurrent();
    QCOMPARE(reset.count(), 2);
    QCOMPARE(ds.recordCount(), 5);

    // A recordset the data set no longer shows does not reach it, nor one whose data set is gone.
    ds.setRecordset(numbers(2));
    const int before = reset.count();
    rs->setSort(QString());
    QCOMPARE(reset.count(), before);
    {
        TADODataSet other;
        other.setRecordset(rs);
    }
    rs->setFilter("n = 1");
    QCOMPARE(reset.count(), before);
}

QTEST_GUILESS_MAIN(TstDataSet)
#include "tst_dataset.moc"
