// SPDX-License-Identifier: MIT
// The list frame's find command: one condition test, code columns matched on their texts, the
// offered fields, the failing rows removed (and back after a refresh), cancelling, and a run
// driven with real clicks.
#include "BaseListFrame_Select.h"
#include "Base_ListFrame.h"
#include "TCurrencyEdit.h"
#include "qzcalendar.h"
#include "qzctrls.h"
#include "qzdateutils.h"
#include "qzwaitform.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QScopeGuard>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace {

// Hour and minute default to midnight, so row 2's dt(2024, 2, 10) and row 3's dt(2024, 2, 10, 10,
// 30) share a day but differ in time; the date cases depend on that pair.
QDateTime dt(int y, int m, int d, int h = 0, int min = 0) { return QDateTime(QDate(y, m, d), QTime(h, min)); }

// Five settings-like rows; L_BH is the key.
RecordsetPtr makeRows()
{
    // The amount field is built apart from the others because it also needs a precision and a
    // scale, which the short {name, type} form leaves unset.
    FieldDef je{QStringLiteral("N_JE"), FieldType::Decimal};
    je.precision = 18;
    je.scale = 2;
    RecordsetPtr rs = Recordset::create({{QStringLiteral("L_BH"), FieldType::Integer},
                                         {QStringLiteral("vc_jjdm"), FieldType::String},
                                         {QStringLiteral("vc_mc"), FieldType::String},
                                         {QStringLiteral("L_JZTS"), FieldType::Integer},
                                         je,
                                         {QStringLiteral("d_xgrq"), FieldType::DateTime},
                                         {QStringLiteral("L_YWLX"), FieldType::Integer},
                                         {QStringLiteral("state"), FieldType::Integer},
                                         {QStringLiteral("b_flag"), FieldType::Boolean},
                                         {QStringLiteral("vc_hidden"), FieldType::String}});
    // Numbers and dates without a value are Null variants, while empty texts are QString(). Rows 4
    // and 5 use them to show how a condition treats a missing date or number.
    const QVariant null;
    // The rows are chosen for their contrasts: "Alpha" and "alpha" differ in one capital, row 4's
    // code has blanks around it, row 5's has a dash, and each of the two text columns is empty in
    // one row. Changing a value shifts the expected keys in filterRows_data().
    rs->appendRow({1, QStringLiteral("161"), QStringLiteral("Alpha"), 5, 1234.5, dt(2024, 1, 5), 1, 1, true, QStringLiteral("h")});
    rs->appendRow({2, QStringLiteral("162"), QStringLiteral("alpha"), 10, 999, dt(2024, 2, 10), 2, 0, false, QStringLiteral("h")});
    rs->appendRow({3, QString(), QStringLiteral("Beta"), 0, 1234, dt(2024, 2, 10, 10, 30), 11, 1, false, QStringLiteral("h")});
    rs->appendRow({4, QStringLiteral(" 163 "), QStringLiteral("Gamma-1"), 12, 0.5, null, 10, 2, true, QStringLiteral("h")});
    rs->appendRow({5, QStringLiteral("1-64"), QString(), null, null, dt(2024, 3, 1), 3, 3, false, QStringLiteral("h")});
    return rs;
}

// A list frame over makeRows() with text, number, date and code columns, plus columns that are
// not offered (hidden, check boxes, no field).
class Fixture {
public:
    // Building the fixture also loads it: the callback, key field and columns are set first, and
    // the RefreshList() at the end makes the data set. With a parent the frame belongs to that
    // parent, otherwise to the fixture.
    explicit Fixture(QWidget *parent = nullptr) : frame(new TBaseListFrame(parent))
    {
        // Each refresh installs a newly built recordset, so rows removed by a filter come back.
        // The callback reads rows through this, so a test may replace rows and call RefreshList()
        // again, but no refresh may run once the fixture is gone.
        frame->OnRefresh = [this](TADODataSet *&ds) {
            if (!ds)
                ds = new TADODataSet(frame);
            ds->setRecordset(rows ? rows() : makeRows());
        };
        frame->SetLookField(QStringLiteral("L_BH"));
        struct Col {
            const char *field;
            const char *spec;
        };
        // Ten columns are set up here. Three of them must not be offered by the find command:
        // b_flag is a check box, vc_hidden is hidden below, and vc_none has no field in
        // makeRows().
        for (const Col &c : {Col{"L_BH", "title=编号"}, Col{"vc_jjdm", "title=基金代码"}, Col{"vc_mc", "title=名称"},
                             Col{"L_JZTS", "title=结转天数"}, Col{"N_JE", "title=金额"}, Col{"d_xgrq", "title=修改日期"},
                             Col{"L_YWLX", "title=业务类型"}, Col{"b_flag", "title=标志;checkbox=true"},
                             Col{"vc_hidden", "title=隐藏"}, Col{"vc_none", "title=无字段"}})
            TBaseListFrame::ApplyColumnSpec(frame->FindColumn(QString::fromLatin1(c.field), true),
                                            QString::fromUtf8(c.spec));
        TColumnEh *ywlx = frame->FindColumn(QStringLiteral("L_YWLX"), false);
        // Keys and texts pair up by position, so both lists need the same order: stored 2 shows as
        // 赎回 and stored 11, the sixth key, as 赎回收益. These two texts overlap so that one 包含
        // condition can hit two codes.
        ywlx->setKeyList(QStringLiteral("1,2,3,4,10,11").split(u','));
        ywlx->setPickList(QStringLiteral("申购,赎回,转入,转出,分红,赎回收益").split(u','));
        frame->FindColumn(QStringLiteral("vc_hidden"), false)->setVisible(false);
        frame->SetVerifyEnabled(true); // the state column with its texts, VC_LLR and VC_FHR without fields
        frame->RefreshList();
    }
    ~Fixture()
    {
        // The parent is looked up now and not remembered from the constructor, because
        // setCentralWidget() can change it. A frame that has a parent is deleted by that parent,
        // and deleting it here too would free it twice.
        if (!frame->parent())
            delete frame;
    }

    TADODataSet *ds() const { return frame->DataSet(); }
    QList<int> keys() const
    {
        // Reads the recordset by row index, so the keys come in recordset order and a comparison
        // with an expected list checks the order as well as the set of rows.
        QList<int> k;
        const RecordsetPtr rs = ds()->recordset();
        for (int r = 0; r < rs->recordCount(); ++r)
            k << rs->valueAt(r, rs->fieldIndex(QStringLiteral("L_BH"))).toInt();
        return k;
    }

    TBaseListFrame *frame;
    // When empty, a refresh uses makeRows(). A new function takes effect at the next
    // RefreshList(), not when it is assigned.
    std::function<RecordsetPtr()> rows;
};

// One condition row: field name, condition code, value text ("" for a date: box cleared).
struct Cond {
    QString field, code, value;
};

// Fills the dialog's condition rows from 1 upwards. FillFindDialog() has to run first, since a
// field that is not in the row's list fails the check below. That check returns from this helper
// only: the test is marked as failed, but its body runs on.
void enter(TSelectForm &dlg, const QList<Cond> &conds)
{
    for (int i = 0; i < conds.size(); ++i) {
        const int n = i + 1;
        // The dialog already has its first row; each further one is added by the button's handler.
        // Three conditions therefore mean two calls, made before the new row's controls are used.
        if (n > 1)
            dlg.ToolButton1Click(nullptr);
        const Cond &c = conds.at(i);
        dlg.zd(n)->SetValue(c.field);
        QVERIFY2(dlg.zd(n)->ItemIndex() >= 0, qPrintable(c.field));
        // The order matters: the field is chosen, the row is set up for it, and then the condition
        // code is set and the row type read. The type decides which of the three editors receives
        // the value.
        dlg.SetupCondition(QString::number(n));
        dlg.tj(n)->SetValue(c.code);
        const QString type = dlg.RowType(n);
        if (type == QLatin1String("number")) {
            dlg.cEdit(n)->SetValue(c.value.toDouble());
        } else if (type == QLatin1String("date")) {
            if (c.value.isEmpty())
                dlg.dEdit(n)->SetChecked(false);
            else
                dlg.dEdit(n)->SetDateTime(qzStrToDateTime(c.value));
        } else {
            // Takes whatever is neither number nor date. Columns with a pick list land here as
            // well, so their conditions are written with the shown text and not with the stored
            // code.
            dlg.Edit(n)->setText(c.value);
        }
    }
}

QList<Cond> parseConds(const QStringList &list)
{
    QList<Cond> r;
    for (const QString &s : list) {
        const QStringList p = s.split(u'|');
        // value() gives an empty string for a missing part, so "vc_mc|4" and "vc_mc|4|" mean the
        // same. A value cannot itself contain the separator.
        r << Cond{p.value(0), p.value(1), p.value(2)};
    }
    return r;
}

} // namespace

// Lets QList<int> serve as a column type in the test tables. The macro specialises a Qt template,
// so it has to stand outside the unnamed namespace and before the first use.
Q_DECLARE_METATYPE(QList<int>)

class TestFind : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest runs this once before the first test, so the variable is in place before a fixture or
    // dialog is created.
    void initTestCase()
    {
        // No remembered conditions from a host ini file.
        qputenv("QZ_INI", QByteArray("/nonexistent/qz-find-test.ini"));
    }

    // Codes 0 to 7 are equal, not equal, starts with, ends with, contains, does not contain,
    // greater and less. Any other code in the table, such as 99, 8, "x" or an empty one, lets the
    // row through.
    void matchCondition_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("strip");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("expected");
        struct Row {
            const char *name, *value, *text;
            bool strip;
            const char *code;
            bool expected;
        };
        // The value is what the user entered and the text is what the row holds, so 大于 with "5"
        // and "10" asks whether 10 > 5. An empty value is deliberately uneven: starts with and
        // contains never hold, while ends with and does not contain do. Greater and less need a
        // plain number on both sides, so "1,234.00" fails. With strip the dashes go, and
        // "2024-02-10" becomes 20240210, which can be compared as a number; a time of day after it
        // spoils that.
        const Row rows[] = {
            {"等于", "abc", "abc", false, "0", true},
            {"等于 is case-sensitive", "abc", "Abc", false, "0", false},
            {"等于 trims both sides", " abc ", "abc\t", false, "0", true},
            {"等于 empty on empty", "", "  ", false, "0", true},
            {"等于 empty on text", "", "x", false, "0", false},
            {"不等于", "abc", "abd", false, "1", true},
            {"不等于 same", "abc", "abc", false, "1", false},
            {"开头是", "ab", "abc", false, "2", true},
            {"开头是 no", "bc", "abc", false, "2", false},
            {"开头是 empty never", "", "abc", false, "2", false},
            {"结尾是", "bc", "abc", false, "3", true},
            {"结尾是 no", "ab", "abc", false, "3", false},
            {"结尾是 empty always", "", "abc", false, "3", true},
            {"包含", "赎回", "赎回收益", false, "4", true},
            {"包含 no", "申购", "赎回收益", false, "4", false},
            {"包含 empty never", "", "abc", false, "4", false},
            {"包含 empty never on empty", "", "", false, "4", false},
            {"不包含", "x", "abc", false, "5", true},
            {"不包含 no", "b", "abc", false, "5", false},
            {"不包含 empty always", "", "abc", false, "5", true},
            {"大于", "5", "10", false, "6", true},
            {"大于 equal", "1.5", "1.50", false, "6", false},
            {"大于 smaller", "10", "5", false, "6", false},
            {"大于 negative", "-5", "-1", false, "6", true},
            {"大于 exponent", "1e3", "2000", false, "6", true},
            {"大于 grouped value", "1,000.00", "2000", false, "6", false},
            {"大于 grouped text", "1000", "1,234.00", false, "6", false},
            {"大于 letters", "a", "5", false, "6", false},
            {"大于 empty value", "", "5", false, "6", false},
            {"大于 empty text", "5", "", false, "6", false},
            {"小于", "10", "5", false, "7", true},
            {"小于 larger", "5", "10", false, "7", false},
            {"小于 text is no number", "10", "5x", false, "7", false},
            {"date 大于 without dashes", "2024-02-01", "2024-02-10", true, "6", true},
            {"date 小于 without dashes", "2024-02-10", "2023-12-31", true, "7", true},
            {"date-time is no number", "2024-02-01", "2024-02-10 10:30:00", true, "6", false},
            {"date 等于 without dashes", "2024-02-10", "20240210", true, "0", true},
            {"dashes kept without strip", "2024-02-10", "20240210", false, "0", false},
            {"no condition (99)", "zzz", "abc", false, "99", true},
            {"code 8 holds", "zzz", "abc", false, "8", true},
            {"code not a number holds", "zzz", "abc", false, "x", true},
            {"empty code holds", "zzz", "abc", false, "", true},
        };
        for (const Row &r : rows)
            QTest::newRow(r.name) << QString::fromUtf8(r.value) << QString::fromUtf8(r.text) << r.strip
                                  << QString::fromUtf8(r.code) << r.expected;
    }
    void matchCondition()
    {
        QFETCH(QString, value);
        QFETCH(QString, text);
        QFETCH(bool, strip);
        QFETCH(QString, code);
        QFETCH(bool, expected);
        // The function is static and takes plain strings, so the rules are checked here without a
        // frame, a dialog or a data set.
        QCOMPARE(TBaseListFrame::MatchCondition(value, text, strip, code), expected);
    }

    void matchingCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("expected");
        // The condition is tested against the pick list texts, and the keys at the matching
        // positions come back: 赎回 is contained in the second and the sixth text, which gives keys
        // 2 and 11.
        QTest::newRow("包含 赎回") << "4" << "赎回" << QStringList{"2", "11"};
        QTest::newRow("等于 申购") << "0" << "申购" << QStringList{"1"};
        QTest::newRow("不等于 申购") << "1" << "申购" << QStringList{"2", "3", "4", "10", "11"};
        QTest::newRow("包含 empty") << "4" << "" << QStringList{};
        QTest::newRow("no condition") << "99" << "x" << QStringList{"1", "2", "3", "4", "10", "11"};
    }
    void matchingCodes()
    {
        QFETCH(QString, code);
        QFETCH(QString, value);
        QFETCH(QStringList, expected);
        TDBGridEh grid;
        TColumnEh *c = grid.AddColumn();
        c->setKeyList(QStringLiteral("1,2,3,4,10,11").split(u','));
        c->setPickList(QStringLiteral("申购,赎回,转入,转出,分红,赎回收益").split(u','));
        QCOMPARE(TBaseListFrame::MatchingCodes(c, code, value), expected);
        // Texts without a code at their position give none.
        c->setKeyList({QStringLiteral("1"), QStringLiteral("2")});
        // Code 99 accepts every text, so the six texts would give six results. Only two keys are
        // left, and the result stops at those two.
        QCOMPARE(TBaseListFrame::MatchingCodes(c, QStringLiteral("99"), QString()),
                 QStringList({QStringLiteral("1"), QStringLiteral("2")}));
    }

    // Visible columns with a field of the data set, no check boxes; numbers with texts are texts.
    void offeredFields()
    {
        Fixture fx;
        TSelectForm dlg;
        // The call returns grid column indexes and fills the dialog's field types on the way.
        // FillFindDialog() and later FilterRows() take the same index list, so it must not be
        // rebuilt or reordered in between.
        const QList<int> offered = fx.frame->FindOfferedColumns(&dlg.FieldTypes);
        fx.frame->FillFindDialog(&dlg, offered);
        QStringList names;
        for (int col : offered)
            names << fx.frame->DBGridEh1->Column(col)->FieldName();
        // The verification display puts the state column first.
        QCOMPARE(names, QStringList({"state", "L_BH", "vc_jjdm", "vc_mc", "L_JZTS", "N_JE", "d_xgrq", "L_YWLX"}));
        // The types list is sized by the grid and not by the offered columns, so it is longer than
        // names. The first eight entries can be compared directly because the offered columns are
        // the first eight in the grid.
        QCOMPARE(dlg.FieldTypes.size(), fx.frame->DBGridEh1->ColumnCount() + 1);
        QCOMPARE(dlg.FieldTypes.mid(0, 8),
                 QStringList({"string", "number", "string", "string", "number", "number", "date", "string"}));
        // Each of the ten condition rows gets the full field list and starts on its first entry,
        // the state column. The keyboard steps in findInWindowWithClicks() count from there.
        for (int n = 1; n <= 10; ++n) {
            QCOMPARE(dlg.zd(n)->Values(), names);
            QCOMPARE(dlg.zd(n)->ItemIndex(), 0);
        }
        // Items() holds the titles the user sees and Values() the field names behind them, at the
        // same positions.
        QCOMPARE(dlg.zd1->Items().mid(0, 3), QStringList({"状态", "编号", "基金代码"}));
        QCOMPARE(dlg.zd10->Items().last(), QStringLiteral("业务类型"));
    }

    void filterRows_data()
    {
        QTest::addColumn<QStringList>("conds");
        QTest::addColumn<QList<int>>("kept");
        // Each case lists its conditions as "field|code|value" and the L_BH keys that must remain,
        // in row order.
        const QList<int> all{1, 2, 3, 4, 5};
        QTest::newRow("等于 empty keeps the empty ones") << QStringList{"vc_jjdm|0|"} << QList<int>{3};
        QTest::newRow("等于 trims the row's text") << QStringList{"vc_jjdm|0|163"} << QList<int>{4};
        QTest::newRow("包含 empty removes all") << QStringList{"vc_jjdm|4|"} << QList<int>{};
        QTest::newRow("开头是 empty removes all") << QStringList{"vc_mc|2|"} << QList<int>{};
        QTest::newRow("不包含 empty keeps all") << QStringList{"vc_mc|5|"} << all;
        QTest::newRow("结尾是 empty keeps all") << QStringList{"vc_mc|3|"} << all;
        QTest::newRow("等于 other capitals") << QStringList{"vc_mc|0|alpha"} << QList<int>{2};
        QTest::newRow("开头是") << QStringList{"vc_mc|2|Al"} << QList<int>{1};
        // "Alpha", "alpha" and "Beta" end in a small a; "Gamma-1" ends in 1 and row 5 has no name.
        QTest::newRow("结尾是") << QStringList{"vc_mc|3|a"} << QList<int>{1, 2, 3};
        QTest::newRow("不等于") << QStringList{"vc_mc|1|Alpha"} << QList<int>{2, 3, 4, 5};
        QTest::newRow("不包含") << QStringList{"vc_mc|5|a"} << QList<int>{5};
        // Row 5 holds "1-64". Dashes are dropped for dates but not for text columns, so 164 does
        // not match it.
        QTest::newRow("text dashes kept") << QStringList{"vc_jjdm|0|164"} << QList<int>{};
        QTest::newRow("number 等于 a whole number") << QStringList{"L_JZTS|0|5"} << QList<int>{1};
        // Rows 1 and 3 hold 1234.5 and 1234. A grouped text such as "1,234.00" does not count as a
        // number for MatchCondition(), so the amount has to be compared without its grouping.
        QTest::newRow("number 大于 shown grouped") << QStringList{"N_JE|6|1000"} << QList<int>{1, 3};
        QTest::newRow("number 等于 a decimal") << QStringList{"N_JE|0|1234.5"} << QList<int>{1};
        // Rows 1 and 3 hold 5 and 0. Row 2's 10 is not below 10, and row 5's Null gives an empty
        // text, which is no number and so fails.
        QTest::newRow("number 小于 leaves out empty") << QStringList{"L_JZTS|7|10"} << QList<int>{1, 3};
        // Row 5 stays although its value is Null: its empty text differs from "0". An empty number
        // thus fails 大于 and 小于 but passes 不等于.
        QTest::newRow("number 不等于 0") << QStringList{"L_JZTS|1|0"} << QList<int>{1, 2, 4, 5};
        QTest::newRow("number key column") << QStringList{"L_BH|6|3"} << QList<int>{4, 5};
        // Row 3 carries 10:30 and still has to match. A text with a time of day fails as a number,
        // so the date part alone must be compared.
        QTest::newRow("date 大于 with a time of day") << QStringList{"d_xgrq|6|2024-02-01"} << QList<int>{2, 3, 5};
        QTest::newRow("date 等于 the day") << QStringList{"d_xgrq|0|2024-02-10"} << QList<int>{2, 3};
        QTest::newRow("date 小于") << QStringList{"d_xgrq|7|2024-02-10"} << QList<int>{1};
        // A cleared box means an empty value, and equal on empty finds row 4, the one with a Null
        // date.
        QTest::newRow("date box cleared 等于") << QStringList{"d_xgrq|0|"} << QList<int>{4};
        // The two codes for 赎回 and 赎回收益 are 2 and 11, stored in rows 2 and 3.
        QTest::newRow("code column 包含 赎回") << QStringList{"L_YWLX|4|赎回"} << QList<int>{2, 3};
        QTest::newRow("code column 等于 申购") << QStringList{"L_YWLX|0|申购"} << QList<int>{1};
        // Row 1 stores 1 but shows 申购, so looking for "1" finds nothing.
        QTest::newRow("code column stored value is no text") << QStringList{"L_YWLX|0|1"} << QList<int>{};
        QTest::newRow("state 等于 复核") << QStringList{"state|0|复核"} << QList<int>{1, 3};
        QTest::newRow("state 开头是 未") << QStringList{"state|2|未"} << QList<int>{2};
        // Conditions are joined with "and": names ending in a give rows 1, 2 and 3, more than one
        // day gives 1, 2 and 4, and both together leave 1 and 2.
        QTest::newRow("two conditions") << QStringList{"vc_mc|3|a", "L_JZTS|6|1"} << QList<int>{1, 2};
        // The first condition uses code 99 and lets every row pass. The date leaves rows 2, 3 and
        // 5, and the last condition drops 2 and 3, whose texts contain 赎回.
        QTest::newRow("three conditions, one empty") << QStringList{"vc_mc|99|", "d_xgrq|6|2024-01-31", "L_YWLX|5|赎回"}
                                                     << QList<int>{5};
        QTest::newRow("no condition") << QStringList{"vc_mc|99|zzz"} << all;
    }
    void filterRows()
    {
        QFETCH(QStringList, conds);
        QFETCH(QList<int>, kept);
        Fixture fx;
        TSelectForm dlg;
        const QList<int> offered = fx.frame->FindOfferedColumns(&dlg.FieldTypes);
        fx.frame->FillFindDialog(&dlg, offered);
        dlg.zd1Change(nullptr);
        enter(dlg, parseConds(conds));
        int resets = 0;
        // Connected after the fixture has done its own refresh, so the count covers the filter
        // alone. One reset is expected even when no row is removed.
        connect(fx.ds(), &TADODataSet::dataReset, this, [&resets]() { ++resets; });
        const int removed = fx.frame->FilterRows(&dlg, offered);
        QCOMPARE(fx.keys(), kept);
        QCOMPARE(removed, 5 - int(kept.size()));
        // Display suspended for the walk: the grid rebuilt once, and shows what is left.
        QCOMPARE(resets, 1);
        QVERIFY(!fx.ds()->controlsDisabled());
        QCOMPARE(fx.frame->DBGridEh1->RowCount(), int(kept.size()));
        QVERIFY(!WaitFormVisible());
        // With no rows left there is no current record to check; otherwise the filter must leave
        // the first remaining row current.
        if (!kept.isEmpty())
            QCOMPARE(fx.ds()->recNo(), 1);
    }

    // A code column of whole numbers is matched on each key's own text: a key written otherwise
    // than the number's text ("01", " 3", "+10") names no row, an empty key names the Null ones.
    void codeKeyTexts_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QList<int>>("kept");
        // Splitting gives six keys, the last one empty because of the trailing comma. They pair
        // with the six texts set in codeKeyTexts(), so 甲 belongs to "01" and 空 to the empty key.
        const QString keys = QStringLiteral("01,2, 3,+10,11,");
        QTest::newRow("leading zero") << keys << QStringLiteral("甲") << QList<int>{};
        QTest::newRow("the number's text") << keys << QStringLiteral("乙") << QList<int>{2};
        QTest::newRow("leading blank") << keys << QStringLiteral("丙") << QList<int>{};
        QTest::newRow("plus sign") << keys << QStringLiteral("丁") << QList<int>{};
        QTest::newRow("empty key, Null row") << keys << QStringLiteral("空") << QList<int>{6};
    }
    void codeKeyTexts()
    {
        QFETCH(QString, keys);
        QFETCH(QString, value);
        QFETCH(QList<int>, kept);
        Fixture fx;
        fx.rows = []() {
            RecordsetPtr rs = makeRows();
            // This row has a Null L_YWLX, which none of the five standard rows has; the empty key
            // needs it to find something.
            rs->appendRow({6, QStringLiteral("165"), QStringLiteral("Delta"), 1, 1, QVariant(), QVariant(), 1, false, QString()});
            return rs;
        };
        fx.frame->RefreshList();
        TColumnEh *ywlx = fx.frame->FindColumn(QStringLiteral("L_YWLX"), false);
        ywlx->setKeyList(keys.split(u','));
        ywlx->setPickList(QStringLiteral("甲,乙,丙,丁,戊,空").split(u','));
        TSelectForm dlg;
        const QList<int> offered = fx.frame->FindOfferedColumns(&dlg.FieldTypes);
        fx.frame->FillFindDialog(&dlg, offered);
        enter(dlg, {{QStringLiteral("L_YWLX"), QStringLiteral("0"), value}});
        fx.frame->FilterRows(&dlg, offered);
        QCOMPARE(fx.keys(), kept);
    }

    // A list longer than the stretch of rows read at a time: the conditions hold for each row
    // as they would one row at a time.
    void longList_data()
    {
        QTest::addColumn<QStringList>("conds");
        QTest::addColumn<int>("rule");
        QTest::newRow("number") << QStringList{"L_JZTS|6|6"} << 0;
        QTest::newRow("number and text") << QStringList{"L_JZTS|6|6", "vc_mc|4|b"} << 1;
        QTest::newRow("code and text") << QStringList{"L_YWLX|4|赎回", "vc_mc|5|b"} << 2;
    }
    void longList()
    {
        QFETCH(QStringList, conds);
        QFETCH(int, rule);
        const int count = 10007;
        // Every third name is empty, and a b appears only when the number divides by five: 7 gives
        // "a7", 10 gives "ab10" and 15 gives an empty text.
        auto name = [](int i) { return i % 3 == 0 ? QString() : QStringLiteral("%1%2").arg(i % 5 == 0 ? "ab" : "a").arg(i); };
        // Every eleventh row has a Null, so that greater-than also meets missing numbers in the
        // long list.
        auto days = [](int i) { return i % 11 == 0 ? QVariant() : QVariant(i % 13); };
        const int types[] = {1, 2, 3, 4, 10, 11};
        Fixture fx;
        // The function keeps references to name, days, types and count. They are declared before
        // the fixture or live as long as it does, so a later refresh can still use them.
        fx.rows = [&]() {
            RecordsetPtr rs = makeRows();
            for (int i = 6; i < 6 + count; ++i)
                rs->appendRow({i, QString(), name(i), days(i), QVariant(), QVariant(), types[i % 6], 1, false, QString()});
            return rs;
        };
        fx.frame->RefreshList();
        QList<int> kept;
        // The expected keys are worked out from the generators and not through MatchCondition().
        // Row 7 has 7 days, "a7" and code 2, so rules 0 and 2 keep it; row 10 has 10 days, "ab10"
        // and code 10, so rules 0 and 1 keep it.
        for (int i = 6; i < 6 + count; ++i) {
            const bool bigDays = days(i).isValid() && days(i).toInt() > 6;
            const bool hasB = name(i).contains(u'b');
            const bool redeem = types[i % 6] == 2 || types[i % 6] == 11;
            if ((rule == 0 && bigDays) || (rule == 1 && bigDays && hasB) || (rule == 2 && redeem && !hasB))
                kept << i;
        }
        TSelectForm dlg;
        const QList<int> offered = fx.frame->FindOfferedColumns(&dlg.FieldTypes);
        fx.frame->FillFindDialog(&dlg, offered);
        dlg.zd1Change(nullptr);
        enter(dlg, parseConds(conds));
        fx.frame->FilterRows(&dlg, offered);
        QList<int> got = fx.keys();
        // The expected list covers generated rows only, so the five standard ones are taken out of
        // the result. remove_if keeps the order of the rest, which is compared too.
        got.erase(std::remove_if(got.begin(), got.end(), [](int k) { return k < 6; }), got.end());
        QCOMPARE(got, kept);
    }

    // The wait message runs while the data set's display is suspended, and ends with success;
    // a walk done before the delay shows neither message.
    void waitMessages_data()
    {
        QTest::addColumn<int>("delay");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("walk longer than the delay")
            << 0
            << QStringList({QStringLiteral("正在努力为您筛选数据，请稍候... (suspended)"),
                            QStringLiteral("筛选数据成功 (suspended)")});
        QTest::newRow("walk done within the delay") << 60000 << QStringList();
    }
    void waitMessages()
    {
        QFETCH(int, delay);
        QFETCH(QStringList, expected);
        const int before = TBaseListFrame::FindWaitDelay();
        TBaseListFrame::SetFindWaitDelay(delay);
        // The delay is shared by all frames. The guard puts it back even when a failing check
        // returns early, so later tests run with the usual delay.
        const auto restore = qScopeGuard([before] { TBaseListFrame::SetFindWaitDelay(before); });
        Fixture fx;
        TSelectForm dlg;
        const QList<int> offered = fx.frame->FindOfferedColumns(&dlg.FieldTypes);
        fx.frame->FillFindDialog(&dlg, offered);
        enter(dlg, {{QStringLiteral("vc_mc"), QStringLiteral("4"), QStringLiteral("a")}});
        QStringList seen;
        QTimer probe;
        // An interval of 0 makes the probe fire whenever events are handled. It can see a message
        // during FilterRows() only because events are processed while the walk runs.
        probe.setInterval(0);
        connect(&probe, &QTimer::timeout, this, [&]() {
            // Entries may carry the suffix " (suspended)", so the last one is compared by its
            // beginning; without that the same message would be added again at each tick.
            if (WaitFormVisible() && (seen.isEmpty() || !seen.last().startsWith(WaitFormText())))
                seen << WaitFormText() + (fx.ds()->controlsDisabled() ? QStringLiteral(" (suspended)") : QString());
        });
        probe.start();
        // The four names that are not empty contain a small a, so only row 5 is removed.
        QCOMPARE(fx.frame->FilterRows(&dlg, offered), 1);
        probe.stop();
        QCOMPARE(seen, expected);
        QVERIFY(!WaitFormVisible());
        QVERIFY(!fx.ds()->controlsDisabled());
    }

    // Ticked rows that the filter removed are no longer ticked.
    void ticksOfRemovedRowsDropped()
    {
        Fixture fx;
        fx.frame->SetMultiSelect(true);
        fx.frame->SelectedNodes->Add(1);
        fx.frame->SelectedNodes->Add(2);
        TSelectForm dlg;
        const QList<int> offered = fx.frame->FindOfferedColumns(&dlg.FieldTypes);
        fx.frame->FillFindDialog(&dlg, offered);
        enter(dlg, {{QStringLiteral("vc_mc"), QStringLiteral("0"), QStringLiteral("alpha")}});
        fx.frame->FilterRows(&dlg, offered);
        QCOMPARE(fx.frame->SelectedNodes->Count(), 1);
        // Ticks are kept by key value: 1 goes with its row, and 2 moves up to position 0.
        QCOMPARE(fx.frame->SelectedNodes->IndexOf(2), 0);
    }

    // The command does nothing without rows or columns: no dialog.
    void nothingToFind()
    {
        Fixture fx;
        bool dialogShown = false;
        // A modal dialog would block acFindExecute() until it closes. The timer fires inside the
        // dialog's own event loop and rejects it, so an unexpected dialog shows up as a failed
        // check and not as a hanging test.
        auto closeAny = [&]() {
            if (QWidget *m = QApplication::activeModalWidget()) {
                dialogShown = true;
                static_cast<QDialog *>(m)->reject();
            }
        };
        fx.rows = []() { return Recordset::create({{QStringLiteral("L_BH"), FieldType::Integer}}); };
        fx.frame->RefreshList();
        QVERIFY(fx.ds()->isEmpty());
        QTimer::singleShot(50, closeAny);
        fx.frame->acFindExecute(fx.frame->acFind);
        // Waits longer than the timer's 50 ms, so closeAny has run before the flag is read and
        // cannot fire during the second half of the test.
        QTest::qWait(100);
        QVERIFY(!dialogShown);

        Fixture noColumns;
        // Removes the first column until none is left, since the indexes shift after each removal.
        // The rows stay, which makes this the opposite case to the empty recordset above.
        while (noColumns.frame->DBGridEh1->ColumnCount() > 0)
            noColumns.frame->DBGridEh1->RemoveColumn(noColumns.frame->DBGridEh1->Column(0));
        QTimer::singleShot(50, closeAny);
        noColumns.frame->acFindExecute(noColumns.frame->acFind);
        QTest::qWait(100);
        QVERIFY(!dialogShown);
        QCOMPARE(noColumns.ds()->recordCount(), 5);
    }

    // Cancel leaves the rows alone; an accepted filter goes away with the next refresh.
    void cancelThenFilterThenRefresh()
    {
        Fixture fx;
        int resets = 0;
        connect(fx.ds(), &TADODataSet::dataReset, this, [&resets]() { ++resets; });
        // Must be queued before trigger(), which does not return until the dialog closes; the
        // function then runs in the dialog's event loop. A failed QVERIFY in it returns from the
        // function alone and leaves the dialog open.
        QTimer::singleShot(0, [&]() {
            auto *dlg = qobject_cast<TSelectForm *>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            dlg->Edit1->setText(QStringLiteral("nothing like this"));
            QTest::mouseClick(dlg->BBtnCancel, Qt::LeftButton);
        });
        fx.frame->acFind->trigger();
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(fx.keys(), QList<int>({1, 2, 3, 4, 5}));
        // The keys alone could be equal after a needless rebuild; the count shows that cancelling
        // does not touch the data set at all.
        QCOMPARE(resets, 0);

        QTimer::singleShot(0, [&]() {
            auto *dlg = qobject_cast<TSelectForm *>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            dlg->zd1->SetValue(QStringLiteral("vc_mc"));
            // Sets the first row up for the newly chosen field before its value is entered.
            dlg->zd1Change(dlg->zd1);
            dlg->Edit1->setText(QStringLiteral("Beta"));
            QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
        });
        fx.frame->acFind->trigger();
        QCOMPARE(fx.keys(), QList<int>({3}));
        fx.frame->RefreshList();
        QCOMPARE(fx.keys(), QList<int>({1, 2, 3, 4, 5}));
        QCOMPARE(fx.frame->DBGridEh1->RowCount(), 5);
    }

    void findEnabled()
    {
        Fixture fx;
        // Goes through the property name and not the C++ getter, so this also checks that the
        // property is known to Qt's meta-object system under that name.
        QVERIFY(fx.frame->property("FindEnabled").toBool());
        fx.frame->acFindUpdate(fx.frame->acFind);
        QVERIFY(fx.frame->acFind->isEnabled());
        fx.frame->setProperty("FindEnabled", false);
        QVERIFY(!fx.frame->FindEnabled());
        // Turning the command off takes away the action's handler at once, while the enabled state
        // follows when acFindUpdate() runs. That is why each change is followed by an update call
        // before isEnabled() is checked.
        QVERIFY(!fx.frame->acFind->OnExecute);
        fx.frame->acFindUpdate(fx.frame->acFind);
        QVERIFY(!fx.frame->acFind->isEnabled());
        fx.frame->setProperty("FindEnabled", true);
        QVERIFY(fx.frame->acFind->OnExecute);
        fx.frame->acFindUpdate(fx.frame->acFind);
        QVERIFY(fx.frame->acFind->isEnabled());
    }

    // In a window: the toolbar's find button, the dialog filled with the keyboard and mouse.
    void findInWindowWithClicks()
    {
        // The window is declared before the fixture and so destroyed after it. The fixture then
        // still sees a parent, leaves the frame alone, and the window deletes it.
        QMainWindow win;
        Fixture fx(&win);
        win.setCentralWidget(fx.frame);
        QToolBar *bar = win.addToolBar(QStringLiteral("tools"));
        bar->addAction(fx.frame->acFind);
        auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(fx.frame->acFind));
        QVERIFY(button);
        win.resize(800, 400);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        // The action's state is refreshed from the event loop, so the check is repeated until it
        // holds.
        QTRY_VERIFY(fx.frame->acFind->isEnabled());

        // Set just before OK is clicked. A check that fails inside the timer function leaves only
        // that function, so this flag tells the test that the whole dialog was worked through.
        bool driven = false;
        QTimer::singleShot(0, [&]() {
            auto *dlg = qobject_cast<TSelectForm *>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            QVERIFY(QTest::qWaitForWindowExposed(dlg));
            // Row 1: 名称 包含 "lpha".
            dlg->zd1->setFocus();
            // Three steps down from the state column lead over L_BH and vc_jjdm to vc_mc.
            for (int i = 0; i < 3; ++i)
                QTest::keyClick(dlg->zd1, Qt::Key_Down);
            QCOMPARE(dlg->zd1->Value(), QStringLiteral("vc_mc"));
            dlg->tj1->setFocus();
            for (int i = 0; i < 4; ++i)
                QTest::keyClick(dlg->tj1, Qt::Key_Down);
            QCOMPARE(dlg->tj1->Value(), QStringLiteral("4"));
            QTest::mouseClick(dlg->Edit1, Qt::LeftButton);
            QTest::keyClicks(dlg->Edit1, QStringLiteral("lpha"));
            // Row 2: 结转天数 大于 6.
            QTest::mouseClick(dlg->ToolButton1, Qt::LeftButton);
            QVERIFY(dlg->zd2->isVisible());
            dlg->zd2->setFocus();
            for (int i = 0; i < 4; ++i)
                QTest::keyClick(dlg->zd2, Qt::Key_Down);
            QCOMPARE(dlg->zd2->Value(), QStringLiteral("L_JZTS"));
            QVERIFY(dlg->cEdit2->isVisible());
            dlg->tj2->setFocus();
            // Two steps lead to code 6 here, so a position in the condition list is not the code
            // itself; the check on Value() guards that.
            QTest::keyClick(dlg->tj2, Qt::Key_Down);
            QTest::keyClick(dlg->tj2, Qt::Key_Down);
            QCOMPARE(dlg->tj2->Value(), QStringLiteral("6"));
            QTest::mouseClick(dlg->cEdit2, Qt::LeftButton);
            QTest::keyClicks(dlg->cEdit2, QStringLiteral("6"));
            driven = true;
            QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
        });
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(driven);
        // "lpha" is in rows 1 and 2, and more than 6 days holds for rows 2 and 4, so row 2 alone
        // remains.
        QTRY_COMPARE(fx.keys(), QList<int>({2}));
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(fx.frame->DBGridEh1->RowCount(), 1);
        // The row current before the filter was removed, so the frame has to point at the one that
        // is left.
        QCOMPARE(fx.frame->GetCurrentNodeID().toInt(), 2);
        QVERIFY(!WaitFormVisible());
    }
};

// Creates the QApplication the widgets need and runs the tests. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestFind)
#include "tst_find.moc"
