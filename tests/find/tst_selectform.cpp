// SPDX-License-Identifier: MIT
// The filter conditions dialog: its rows, the condition lists and editors by field type, adding
// rows, and the last conditions restored from and saved to the host's ini file.
#include "BaseListFrame_Select.h"
#include "Screenshots.h"
#include "TCurrencyEdit.h"
#include "qzPubUtils.h"
#include "qzcalendar.h"
#include "qzctrls.h"
#include "qzdateutils.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Fields offered by a list: (caption, field name, type).
struct Offered {
    // The caption is what the combo box shows. The name is the value read back through
    // zd(n)->Value() and saved as FieldNameN. The type decides the condition list and the editor
    // of a row.
    QString caption, name, type;
};

// The order matters. Tests select by index, with 0 as text, 1 as number and 2 as date, and
// restoreRows_data() cycles through the first four. The name containing a blank must therefore
// stay last, because such a name is skipped on restoring.
const QList<Offered> kFields = {
    {QStringLiteral("基金代码"), QStringLiteral("vc_jjdm"), QStringLiteral("string")},
    {QStringLiteral("结转天数"), QStringLiteral("L_JZTS"), QStringLiteral("number")},
    {QStringLiteral("修改日期"), QStringLiteral("d_xgrq"), QStringLiteral("date")},
    {QStringLiteral("销售商"), QStringLiteral("vc_xsdm"), QStringLiteral("string")},
    {QStringLiteral("备注 说明"), QStringLiteral("vc bz"), QStringLiteral("string")},
};

// Fills the dialog as the list frame does.
void fill(TSelectForm &f, const QList<Offered> &fields = kFields)
{
    // FieldTypes runs parallel to the items of the field combo boxes: the type at index i belongs
    // to the item at index i. Both lists are therefore built from the same fields in the same
    // order.
    f.FieldTypes.clear();
    for (const Offered &o : fields)
        f.FieldTypes << o.type;
    // One empty type follows the real ones, so the five fields of kFields give six entries.
    f.FieldTypes << QString();
    // All rows get the fields here, including the hidden ones, so a row added or restored later
    // already has its choices.
    for (int n = 1; n <= TSelectForm::MaxConditions; ++n) {
        for (const Offered &o : fields)
            f.zd(n)->AddItemValue(o.caption, o.name);
        // Setting the index from code is followed by an explicit change call wherever a test needs
        // the row set up again, as it is below for row 1.
        f.zd(n)->SetItemIndex(0);
    }
    // Sets up row 1 for its first field and replaces the condition list the form was created with.
    // For kFields that means the seven text conditions instead of the initial eight entries.
    f.zd1Change(nullptr);
}

// Filled as fill() does, shown and exposed.
bool showFilled(TSelectForm &f)
{
    // Filling must come before show(). The saved rows are restored while the dialog is being
    // shown, and their names are matched against the fields offered by then.
    fill(f);
    f.show();
    return QTest::qWaitForWindowExposed(&f);
}

QStringList itemsOf(const TqzComboBoxValue *c) { return c->Items(); }

// Which of the row's editors is visible: "Edit", "cEdit", "dEdit" (several joined by "+").
QString visibleEditors(TSelectForm &f, int n)
{
    // isVisibleTo() tells whether the editor would be visible if the dialog were, so the result
    // also holds before show(). A hidden row gives an empty string, and two editors shown together
    // give a joined name that matches no expected value.
    QStringList v;
    if (f.Edit(n)->isVisibleTo(&f))
        v << QStringLiteral("Edit");
    if (f.cEdit(n)->isVisibleTo(&f))
        v << QStringLiteral("cEdit");
    if (f.dEdit(n)->isVisibleTo(&f))
        v << QStringLiteral("dEdit");
    return v.join(u'+');
}

} // namespace

// Each test builds its own dialog, and what the tests share is the path of one ini file. The usual
// order is to write the ini, construct and fill the dialog, show it so that the saved rows are
// restored, then act on it and read the widgets or the ini back.
class TestSelectForm : public QObject {
    Q_OBJECT

private:
    // Owns the directory of the ini file and removes it when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_ini;

    // Replaces the ini with exactly the given values. A key such as LastSelect/iCount ends up as
    // iCount in the section LastSelect.
    void writeIni(const QMap<QString, QString> &values)
    {
        // Without the removal, QSettings would merge the new values with the keys already in the
        // file.
        QFile::remove(m_ini);
        QSettings s(m_ini, QSettings::IniFormat);
        for (auto it = values.begin(); it != values.end(); ++it)
            s.setValue(it.key(), it.value());
        // Puts the values on disk before a dialog looks for them.
        s.sync();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_ini = m_dir.filePath(QStringLiteral("host.ini"));
        // Points the program at the temporary ini through the environment. This has to happen
        // before the first dialog is created, which initTestCase() guarantees by running ahead of
        // all tests.
        qputenv("QZ_INI", m_ini.toUtf8());
    }
    // Runs before each test function and each data row, so no test sees rows saved by another. It
    // also means that a test expecting OK to save must create the file itself.
    void init() { QFile::remove(m_ini); }

    // Checks the form as constructed, without fill(), so the condition lists and sizes here are
    // the initial ones.
    void createdForm()
    {
        TSelectForm f;
        QCOMPARE(f.windowTitle(), QStringLiteral("筛选条件设置"));
        QCOMPARE(f.ConditionCount, 1);
        QCOMPARE(f.height(), 150);
        QVERIFY(!f.PanelHead->isVisibleTo(&f));
        QCOMPARE(f.ToolButton1->text(), QStringLiteral("新增筛选项"));
        QCOMPARE(f.ToolButton1->geometry(), QRect(302, 5, 75, 25));
        for (int n = 1; n <= 10; ++n) {
            // Rows are 30 apart, starting at 40: row 1 is at 40, row 2 at 70 and row 10 at 310.
            // Hidden rows already have their final place.
            const int top = 40 + 30 * (n - 1);
            QCOMPARE(f.zd(n)->geometry(), QRect(22, top, 114, 20));
            QCOMPARE(f.tj(n)->geometry(), QRect(150, top, 73, 20));
            // The text editor of row 5 is one pixel narrower than the others, and the expectation
            // keeps that exception.
            QCOMPARE(f.Edit(n)->geometry(), QRect(237, top, n == 5 ? 128 : 129, 21));
            QCOMPARE(f.cEdit(n)->geometry(), QRect(237, top, 129, 20));
            QCOMPARE(f.zd(n)->isVisibleTo(&f), n == 1);
            QCOMPARE(f.tj(n)->isVisibleTo(&f), n == 1);
            QCOMPARE(f.Edit(n)->isVisibleTo(&f), n == 1);
            QVERIFY(!f.cEdit(n)->isVisibleTo(&f));
            QVERIFY(!f.dEdit(n)->isVisibleTo(&f));
            QCOMPARE(f.cEdit(n)->MaxLength(), 21);
            QCOMPARE(f.cEdit(n)->DisplayFormat(), QStringLiteral(",0.00;-,0.00"));
            // These are the initial list sizes. Row 1 starts with eight entries and the others
            // with six, until setting up a field replaces the list.
            QCOMPARE(f.tj(n)->Values().size(), n == 1 ? 8 : 6);
        }
        QCOMPARE(f.tj1->Items().last(), QStringLiteral("小于"));
        QCOMPARE(f.tj2->Items().last(), QStringLiteral("不包含"));
        QCOMPARE(f.BBtnOK->x(), 186);
        QCOMPARE(f.BBtnCancel->x(), 290);
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        // Checked a second time because showing the dialog lays it out, and that must not shift
        // the buttons.
        QCOMPARE(f.BBtnOK->x(), 186);
        QCOMPARE(f.BBtnCancel->x(), 290);
        QCOMPARE(f.width(), 397);
        // With the head panel hidden, the middle panel starts at 0 and leaves 41 for the foot: 150
        // - 41 = 109.
        QCOMPARE(f.PanelMiddle->geometry(), QRect(0, 0, 397, 150 - 41));
    }

    // Each type gets its condition list (等于 selected) and its editor.
    void setupCondition_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("editor");
        const QStringList sTexts = {QString(), QStringLiteral("等于"), QStringLiteral("不等于"), QStringLiteral("开头是"),
                                    QStringLiteral("结尾是"), QStringLiteral("包含"), QStringLiteral("不包含")};
        // The codes, not the list positions, are what gets saved. The first entry has an empty
        // text and the code 99, so 等于 with code 0 sits at index 1.
        const QStringList sCodes = {QStringLiteral("99"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                    QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")};
        const QStringList nTexts = {QString(), QStringLiteral("等于"), QStringLiteral("不等于"), QStringLiteral("大于"),
                                    QStringLiteral("小于")};
        // Numbers and dates share 99, 0 and 1 with text and then continue with 6 and 7. A code
        // thus means the same condition for every type, while an index does not: index 3 is code 2
        // for text but code 6 for a number.
        const QStringList nCodes = {QStringLiteral("99"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("6"),
                                    QStringLiteral("7")};
        QTest::newRow("string") << 0 << sTexts << sCodes << QStringLiteral("Edit");
        QTest::newRow("number") << 1 << nTexts << nCodes << QStringLiteral("cEdit");
        QTest::newRow("date") << 2 << nTexts << nCodes << QStringLiteral("dEdit");
    }
    void setupCondition()
    {
        QFETCH(int, field);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, codes);
        QFETCH(QString, editor);
        TSelectForm f;
        QVERIFY(showFilled(f));
        // Typed before the field changes, to show later that hiding the text editor does not clear
        // it.
        f.Edit1->setText(QStringLiteral("kept"));
        // The user picks the field with the keyboard.
        f.zd1->setFocus();
        // Each key press moves one field on, so reaching the date at index 2 passes through the
        // number field. The checks below thus also cover the number editor being hidden again.
        for (int i = 0; i < field; ++i)
            QTest::keyClick(f.zd1, Qt::Key_Down);
        QCOMPARE(f.zd1->ItemIndex(), field);
        QCOMPARE(itemsOf(f.tj1), texts);
        QCOMPARE(f.tj1->Values(), codes);
        QCOMPARE(f.tj1->ItemIndex(), 1);
        QCOMPARE(f.tj1->Value(), QStringLiteral("0"));
        QCOMPARE(visibleEditors(f, 1), editor);
        QCOMPARE(f.Edit1->text(), QStringLiteral("kept"));
        if (editor == QLatin1String("cEdit"))
            QCOMPARE(f.cEdit1->text(), QStringLiteral("0.00"));
        if (editor == QLatin1String("dEdit")) {
            QVERIFY(f.dEdit1->ShowCheckbox());
            QVERIFY(f.dEdit1->Checked());
            QCOMPARE(f.dEdit1->DateTime().date(), GetAccountDate().date());
        }
        // Back to a text field: the text editor again, the others hidden.
        QTest::keyClick(f.zd1, Qt::Key_Home);
        QCOMPARE(visibleEditors(f, 1), QStringLiteral("Edit"));
        // The first three codes, 99, 0 and 1, are common to both lists, so appending 2 to 5 gives
        // the full text list whichever type the row had before.
        QCOMPARE(f.tj1->Values(), QStringList(codes.mid(0, 3) << QStringLiteral("2") << QStringLiteral("3")
                                                             << QStringLiteral("4") << QStringLiteral("5")));
    }

    // The date row shows the account date (with the ini's step) ticked, each time it is set up.
    void dateRowShowsAccountDate()
    {
        // Written before the dialog exists, so that the step of -3 is in place when the date row
        // is set up.
        writeIni({{QStringLiteral("SysInfo/AccountDateStep"), QStringLiteral("-3")}});
        TSelectForm f;
        fill(f);
        f.zd1->SetItemIndex(2);
        f.zd1Change(nullptr);
        QCOMPARE(f.dEdit1->DateTime().date(), AccountDateOf(DatabaseDate(), -3).date());
        // Changes both the tick and the date. The next zd1Change() must undo both, although the
        // selected field is still the same one.
        f.dEdit1->SetChecked(false);
        f.dEdit1->SetDateTime(QDateTime(QDate(2001, 2, 3), QTime(0, 0)));
        f.zd1Change(nullptr);
        QVERIFY(f.dEdit1->Checked());
        QCOMPARE(f.dEdit1->DateTime().date(), AccountDateOf(DatabaseDate(), -3).date());
    }

    // Nine clicks on "新增筛选项" give ten rows, each 30 higher, and disable the button.
    void addRows()
    {
        TSelectForm f;
        QVERIFY(showFilled(f));
        const int h0 = f.height();
        // The dialog moves up by half of what it grows, 15 for every 30, which keeps its middle in
        // place. Nine added rows make it 270 higher and move it up by 135.
        const int y0 = f.y();
        for (int n = 2; n <= 10; ++n) {
            QVERIFY(f.ToolButton1->isEnabled());
            QTest::mouseClick(f.ToolButton1, Qt::LeftButton);
            QCOMPARE(f.ConditionCount, n);
            QCOMPARE(f.height(), h0 + 30 * (n - 1));
            QVERIFY(f.zd(n)->isVisible());
            QVERIFY(f.tj(n)->isVisible());
            // An added row is set up for its field at once, so 等于 is selected without any change
            // of field by the user.
            QCOMPARE(f.tj(n)->Value(), QStringLiteral("0"));
            QCOMPARE(visibleEditors(f, n), QStringLiteral("Edit"));
            // The new row sits inside the dialog, above the footer.
            QVERIFY(f.zd(n)->mapTo(&f, QPoint(0, f.zd(n)->height())).y() <= f.PanelFoot->y());
        }
        QCOMPARE(f.y(), y0 - 15 * 9);
        QVERIFY(!f.ToolButton1->isEnabled());
        // Calls the handler directly, since a click on the disabled button would not reach it. The
        // limit of ten must hold in the handler too.
        f.ToolButton1Click(nullptr);
        QCOMPARE(f.ConditionCount, 10);
    }

    // 删除条件 removes the row the focus was in: the rows below move up with their field,
    // condition and value, the form is a row shorter and 新增筛选项 works again.
    void removeRow_data()
    {
        // Three rows hold a text, a number and a date in that order. Each case names the row to
        // remove and what the remaining two must show from the top down.
        QTest::addColumn<int>("removed");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QStringList>("editors");
        QTest::newRow("first") << 1 << QStringList{"L_JZTS", "d_xgrq"} << QStringList{"cEdit", "dEdit"};
        QTest::newRow("middle") << 2 << QStringList{"vc_jjdm", "d_xgrq"} << QStringList{"Edit", "dEdit"};
        QTest::newRow("last") << 3 << QStringList{"vc_jjdm", "L_JZTS"} << QStringList{"Edit", "cEdit"};
    }
    void removeRow()
    {
        QFETCH(int, removed);
        QFETCH(QStringList, fields);
        QFETCH(QStringList, editors);
        TSelectForm f;
        QVERIFY(showFilled(f));
        QVERIFY(!f.btnDelCondition->isEnabled()); // the only row stays
        QTest::mouseClick(f.ToolButton1, Qt::LeftButton);
        QTest::mouseClick(f.ToolButton1, Qt::LeftButton);
        QVERIFY(f.btnDelCondition->isEnabled());
        QTest::keyClicks(f.Edit1, QStringLiteral("161001"));
        // These are list positions, not codes: index 5 of the text list is code 4, index 3 of the
        // number list is code 6 and index 4 of the date list is code 7.
        f.tj1->SetItemIndex(5); // 包含
        f.zd2->SetItemIndex(1); // 结转天数
        // The change call must come before the value and condition are set, because setting up a
        // row selects 等于 again and, for a date, puts back the account date.
        f.zd2Change(nullptr);
        f.cEdit2->SetValue(7);
        f.tj2->SetItemIndex(3); // 大于
        f.zd3->SetItemIndex(2); // 修改日期
        f.zd3Change(nullptr);
        f.dEdit3->SetDateTime(QDateTime(QDate(2024, 2, 29), QTime(0, 0)));
        f.tj3->SetItemIndex(4); // 小于
        // Keyed by field rather than by row, so the expected code follows its field when the row
        // moves up.
        const QMap<QString, QString> conditions = {
            {"vc_jjdm", "4"}, {"L_JZTS", "6"}, {"d_xgrq", "7"}};
        const int h = f.height();
        const int y = f.y();

        // Focus in any control of a row makes it the current one. The wait allows for the focus
        // change arriving late, as a click made too early could remove another row.
        f.tj(removed)->setFocus();
        QTRY_COMPARE(f.CurrentRow(), removed);
        QTest::mouseClick(f.btnDelCondition, Qt::LeftButton);
        QCOMPARE(f.ConditionCount, 2);
        QCOMPARE(f.height(), h - 30);
        // The reverse of adding a row: 30 less in height and 15 further down.
        QCOMPARE(f.y(), y + 15);
        for (int n = 1; n <= 2; ++n) {
            QCOMPARE(f.zd(n)->Value(), fields[n - 1]);
            QCOMPARE(f.tj(n)->Value(), conditions[fields[n - 1]]);
            QCOMPARE(visibleEditors(f, n), editors[n - 1]);
        }
        if (fields.contains(QStringLiteral("vc_jjdm")))
            QCOMPARE(f.Edit1->text(), QStringLiteral("161001"));
        // indexOf() gives -1 for the removed field, so days becomes 0 and the check is skipped.
        // With the first row removed the number is in row 1, with the last removed it is in row 2.
        const int days = int(fields.indexOf(QStringLiteral("L_JZTS"))) + 1;
        if (days > 0)
            QCOMPARE(f.cEdit(days)->Value(), 7.0);
        // Whenever the date row survives, one of the rows above it was removed, so it is always
        // found in row 2.
        if (fields.contains(QStringLiteral("d_xgrq")))
            QCOMPARE(f.dEdit2->DateTime().date(), QDate(2024, 2, 29));
        QVERIFY(!f.zd3->isVisibleTo(&f));
        QVERIFY(!f.tj3->isVisibleTo(&f));
        // A removed row must hide its editor whatever type it had; row 3 held a date here.
        QCOMPARE(visibleEditors(f, 3), QString());

        // A row added again comes as any added row: the first field, empty.
        QTest::mouseClick(f.ToolButton1, Qt::LeftButton);
        QCOMPARE(f.ConditionCount, 3);
        // Row 3 last held the date field, so this shows that adding resets the field and the
        // editor instead of bringing back the old ones.
        QCOMPARE(f.zd3->Value(), QStringLiteral("vc_jjdm"));
        QCOMPARE(visibleEditors(f, 3), QStringLiteral("Edit"));
        QCOMPARE(f.Edit3->text(), QString());

        // OK saves the rows as they stand.
        QFile(m_ini).open(QIODevice::WriteOnly);
        // The empty file opened just above is required: init() removed the ini, and OK does not
        // create one, as noIniFile() checks.
        QTest::mouseClick(f.BBtnOK, Qt::LeftButton);
        QSettings s(m_ini, QSettings::IniFormat);
        QCOMPARE(s.value(QStringLiteral("LastSelect/iCount")).toInt(), 3);
        QCOMPARE(s.value(QStringLiteral("LastSelect/FieldName1")).toString(), fields[0]);
        QCOMPARE(s.value(QStringLiteral("LastSelect/FieldName2")).toString(), fields[1]);
    }

    // With ten rows, removing one lets 新增筛选项 add again; removing down to one row disables 删除条件.
    void removeRowsDownToOne()
    {
        TSelectForm f;
        QVERIFY(showFilled(f));
        const int h0 = f.height();
        for (int n = 2; n <= 10; ++n)
            QTest::mouseClick(f.ToolButton1, Qt::LeftButton);
        QVERIFY(!f.ToolButton1->isEnabled());
        QTest::mouseClick(f.btnDelCondition, Qt::LeftButton);
        QVERIFY(f.ToolButton1->isEnabled());
        // Each pass checks the count before removing, so the loop sees 9 down to 2 and its last
        // click leaves one row.
        for (int n = 9; n > 1; --n) {
            QCOMPARE(f.ConditionCount, n);
            QTest::mouseClick(f.btnDelCondition, Qt::LeftButton);
        }
        QCOMPARE(f.ConditionCount, 1);
        QCOMPARE(f.height(), h0);
        QVERIFY(!f.btnDelCondition->isEnabled());
        // Called directly because the button is disabled by now. Removing the only row must leave
        // it in place and visible.
        f.RemoveCondition(1);
        QCOMPARE(f.ConditionCount, 1);
        QVERIFY(f.zd1->isVisibleTo(&f));
    }

    // Skipped names leave no empty row: the rows after them close up, so vc_xsdm saved third
    // becomes row 2 in the second case. A name must match an offered field as a whole, so neither
    // a part of one nor two joined by a comma counts.
    void restoreRows_data()
    {
        QTest::addColumn<QStringList>("saved");      // FieldName1 .. FieldNameN
        QTest::addColumn<QStringList>("expected");   // field of each restored row
        QTest::addColumn<bool>("buttonEnabled");
        QTest::newRow("one") << QStringList{QStringLiteral("L_JZTS")} << QStringList{QStringLiteral("L_JZTS")} << true;
        QTest::newRow("second no longer offered")
            << QStringList{QStringLiteral("vc_jjdm"), QStringLiteral("gone"), QStringLiteral("vc_xsdm")}
            << QStringList{QStringLiteral("vc_jjdm"), QStringLiteral("vc_xsdm")} << true;
        QTest::newRow("empty name and a name with a blank skipped")
            << QStringList{QString(), QStringLiteral("vc bz"), QStringLiteral("d_xgrq")}
            << QStringList{QStringLiteral("d_xgrq")} << true;
        QTest::newRow("part of a name is no name")
            << QStringList{QStringLiteral("jjdm"), QStringLiteral("vc_jjdm,L_JZTS")} << QStringList{} << true;
        QStringList twelve, ten;
        // The remainder by 4 repeats the first four fields, leaving out the name with a blank. It
        // also shows that the same field may fill several rows.
        for (int k = 0; k < 12; ++k)
            twelve << kFields.at(k % 4).name;
        ten = twelve.mid(0, 10);
        QTest::newRow("more than ten") << twelve << ten << false;
        // The limit counts restored rows, not saved entries. With gone2 first and gone fifth there
        // are twelve entries, and stopping after ten of them would restore just eight rows.
        QStringList tenWithGaps = ten;
        tenWithGaps.insert(3, QStringLiteral("gone"));
        tenWithGaps.insert(0, QStringLiteral("gone2"));
        QTest::newRow("exactly ten with gaps") << tenWithGaps << ten << false;
    }
    void restoreRows()
    {
        QFETCH(QStringList, saved);
        QFETCH(QStringList, expected);
        QFETCH(bool, buttonEnabled);
        // iCount is the number of saved entries, including those that will be skipped.
        QMap<QString, QString> ini{{QStringLiteral("LastSelect/iCount"), QString::number(saved.size())}};
        for (int k = 0; k < saved.size(); ++k)
            ini.insert(QStringLiteral("LastSelect/FieldName%1").arg(k + 1), saved.at(k));
        // Keys beyond iCount are left over from an earlier save and ignored.
        ini.insert(QStringLiteral("LastSelect/FieldName%1").arg(saved.size() + 1), QStringLiteral("vc_jjdm"));
        writeIni(ini);

        TSelectForm f;
        fill(f);
        // Taken after fill() and before show(), which is the moment before the saved rows are
        // restored.
        const int h0 = f.height();
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QCOMPARE(f.ConditionCount, qMax(1, int(expected.size())));
        // Every restored row adds 30, the first one included, unlike rows added by hand: one
        // restored row gives h0 + 30 and three give h0 + 90. With nothing restored the height
        // stays h0.
        QCOMPARE(f.height(), h0 + 30 * int(expected.size()));
        for (int n = 1; n <= 10; ++n) {
            const bool used = n <= expected.size();
            // Row 1 stays visible even when no saved name is accepted, as the dialog keeps at
            // least one row.
            QCOMPARE(f.zd(n)->isVisible(), used || n == 1);
            if (used)
                QCOMPARE(f.zd(n)->Value(), expected.at(n - 1));
        }
        QCOMPARE(f.ToolButton1->isEnabled(), buttonEnabled);
    }

    // The saved conditions and values go into the editors of their types.
    void restoreValues_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("tj");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expectedTj");
        QTest::addColumn<QString>("expectedValue"); // the editor's value as text
        // The text and its blank or comma must come back unchanged.
        QTest::newRow("text") << "vc_jjdm" << "4" << "A 1" << "4" << "A 1";
        QTest::newRow("text with commas") << "vc_jjdm" << "0" << "a,b" << "0" << "a,b";
        QTest::newRow("number") << "L_JZTS" << "6" << "1234.5" << "6" << "1234.5";
        // The grouping comma makes the text unreadable as a number, so the value becomes 0 and not
        // 1 or 1234.
        QTest::newRow("not a number gives 0") << "L_JZTS" << "7" << "1,234" << "7" << "0";
        QTest::newRow("date") << "d_xgrq" << "6" << "2024-03-05" << "6" << "2024-03-05";
        QTest::newRow("unreadable date keeps the account date")
            << "d_xgrq" << "0" << "05/03/2024" << "0" << qzDateToStr(GetAccountDate());
        // Code 6 is not in the text list, so no condition is selected and the value is empty,
        // while the text itself is still restored.
        QTest::newRow("condition not offered for the type") << "vc_jjdm" << "6" << "x" << "" << "x";
        QTest::newRow("no condition saved: 等于") << "vc_jjdm" << "" << "x" << "0" << "x";
    }
    void restoreValues()
    {
        QFETCH(QString, field);
        QFETCH(QString, tj);
        QFETCH(QString, value);
        QFETCH(QString, expectedTj);
        QFETCH(QString, expectedValue);
        QMap<QString, QString> ini{{QStringLiteral("LastSelect/iCount"), QStringLiteral("1")},
                                   {QStringLiteral("LastSelect/FieldName1"), field},
                                   {QStringLiteral("LastSelect/FieldValue1"), value}};
        // An empty tj stands for a key that is not in the file at all. The row then keeps 等于,
        // which setting up the field selected.
        if (!tj.isEmpty())
            ini.insert(QStringLiteral("LastSelect/FieldTJ1"), tj);
        writeIni(ini);
        TSelectForm f;
        QVERIFY(showFilled(f));
        QCOMPARE(f.tj1->Value(), expectedTj);
        // Read from whichever editor is visible. If the wrong one or more than one were shown, the
        // comparison below would fail.
        QString shown;
        const QString editor = visibleEditors(f, 1);
        if (editor == QLatin1String("Edit"))
            shown = f.Edit1->text();
        else if (editor == QLatin1String("cEdit"))
            shown = TSelectForm::FloatToStr(f.cEdit1->Value());
        else if (editor == QLatin1String("dEdit"))
            shown = qzDateToStr(f.dEdit1->DateTime());
        QCOMPARE(shown, expectedValue);
    }

    // With no ini there is nothing to restore, so the height stays at 150. OK still accepts the
    // dialog with result 1.
    void noIniFile()
    {
        TSelectForm f;
        QVERIFY(showFilled(f));
        QCOMPARE(f.ConditionCount, 1);
        QCOMPARE(f.height(), 150);
        f.Edit1->setText(QStringLiteral("x"));
        QTest::mouseClick(f.BBtnOK, Qt::LeftButton);
        QCOMPARE(f.result(), 1);
        QVERIFY(!QFile::exists(m_ini)); // not created
    }

    // OK writes every row: the text, the number as plain text, the date (also with its box cleared).
    void saveOnOK()
    {
        // The only saved name is entry 5, which is not an offered field, so nothing is restored
        // and the dialog starts with one row. The two clicks below then make three.
        writeIni({{QStringLiteral("SysInfo/AccountDateStep"), QStringLiteral("0")},
                  {QStringLiteral("LastSelect/iCount"), QStringLiteral("5")},
                  {QStringLiteral("LastSelect/FieldName5"), QStringLiteral("stale")}});
        TSelectForm f;
        QVERIFY(showFilled(f));
        QTest::mouseClick(f.ToolButton1, Qt::LeftButton);
        QTest::mouseClick(f.ToolButton1, Qt::LeftButton);
        QTest::keyClicks(f.Edit1, QStringLiteral("ab c"));
        f.tj1->SetItemIndex(5); // 包含
        f.zd2->setFocus();
        QTest::keyClick(f.zd2, Qt::Key_Down); // 结转天数
        f.cEdit2->setFocus();
        QTest::keyClicks(f.cEdit2, QStringLiteral("1234567.5"));
        f.zd3->setFocus();
        QTest::keyClick(f.zd3, Qt::Key_Down);
        QTest::keyClick(f.zd3, Qt::Key_Down); // 修改日期
        f.dEdit3->SetDateTime(QDateTime(QDate(2024, 2, 29), QTime(0, 0)));
        // Clearing the box must not keep the date from being saved; FieldValue3 is checked for it
        // below.
        f.dEdit3->SetChecked(false);
        f.tj3->SetItemIndex(3); // 大于
        QTest::mouseClick(f.BBtnOK, Qt::LeftButton);
        QCOMPARE(f.result(), 1);

        QSettings s(m_ini, QSettings::IniFormat);
        s.beginGroup(QStringLiteral("LastSelect"));
        // The count drops from 5 to the 3 rows now in use.
        QCOMPARE(s.value(QStringLiteral("iCount")).toString(), QStringLiteral("3"));
        QCOMPARE(s.value(QStringLiteral("FieldName1")).toString(), QStringLiteral("vc_jjdm"));
        QCOMPARE(s.value(QStringLiteral("FieldTJ1")).toString(), QStringLiteral("4"));
        QCOMPARE(s.value(QStringLiteral("FieldValue1")).toString(), QStringLiteral("ab c"));
        QCOMPARE(s.value(QStringLiteral("FieldName2")).toString(), QStringLiteral("L_JZTS"));
        // The condition of row 2 was never touched, so the code of the preselected 等于 is saved.
        QCOMPARE(s.value(QStringLiteral("FieldTJ2")).toString(), QStringLiteral("0"));
        QCOMPARE(s.value(QStringLiteral("FieldValue2")).toString(), QStringLiteral("1234567.5"));
        QCOMPARE(s.value(QStringLiteral("FieldName3")).toString(), QStringLiteral("d_xgrq"));
        QCOMPARE(s.value(QStringLiteral("FieldTJ3")).toString(), QStringLiteral("6"));
        QCOMPARE(s.value(QStringLiteral("FieldValue3")).toString(), QStringLiteral("2024-02-29"));
        // OK writes the keys of the rows in use and leaves the others. The old entry 5 has no
        // effect, since reading stops at iCount.
        QCOMPARE(s.value(QStringLiteral("FieldName5")).toString(), QStringLiteral("stale"));
        s.endGroup();
        // Saving must leave the other sections of the host's ini as they were.
        QCOMPARE(s.value(QStringLiteral("SysInfo/AccountDateStep")).toString(), QStringLiteral("0"));

        // The next dialog offers them again.
        TSelectForm g;
        QVERIFY(showFilled(g));
        QCOMPARE(g.ConditionCount, 3);
        QCOMPARE(g.Edit1->text(), QStringLiteral("ab c"));
        QCOMPARE(g.tj1->Value(), QStringLiteral("4"));
        QCOMPARE(g.cEdit2->Value(), 1234567.5);
        // The value was saved as 1234567.5; the grouping and the two decimals belong to the
        // display alone.
        QCOMPARE(g.cEdit2->text(), QStringLiteral("1,234,567.50"));
        QCOMPARE(g.dEdit3->DateTime().date(), QDate(2024, 2, 29));
        // The cleared box is not remembered: setting up the date row ticks it again.
        QVERIFY(g.dEdit3->Checked());
    }

    // The saved field is restored into row 1 and then changed to vc_jjdm, so a save by mistake
    // would show up in FieldName1.
    void cancelSavesNothing()
    {
        writeIni({{QStringLiteral("LastSelect/iCount"), QStringLiteral("1")},
                  {QStringLiteral("LastSelect/FieldName1"), QStringLiteral("vc_xsdm")}});
        TSelectForm f;
        QVERIFY(showFilled(f));
        f.zd1->SetItemIndex(0);
        f.zd1Change(nullptr);
        QTest::mouseClick(f.BBtnCancel, Qt::LeftButton);
        QCOMPARE(f.result(), 0);
        QSettings s(m_ini, QSettings::IniFormat);
        QCOMPARE(s.value(QStringLiteral("LastSelect/FieldName1")).toString(), QStringLiteral("vc_xsdm"));
    }

    // A picture of the dialog with a text, a number and a date row.
    void screenshot()
    {
        TSelectForm f;
        QVERIFY(showFilled(f));
        QTest::mouseClick(f.ToolButton1, Qt::LeftButton);
        QTest::mouseClick(f.ToolButton1, Qt::LeftButton);
        f.Edit1->setText(QStringLiteral("161"));
        // Index 3 is 开头是 in this text row but 大于 in the number row below, because the lists differ
        // by type.
        f.tj1->SetItemIndex(3);
        f.zd2->SetItemIndex(1);
        f.zd2Change(nullptr);
        f.cEdit2->SetValue(1234.5);
        f.tj2->SetItemIndex(3);
        f.zd3->SetItemIndex(2);
        f.zd3Change(nullptr);
        f.dEdit3->SetDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
        // Lets pending layout and paint events run, so that the picture shows all three rows in
        // place.
        QApplication::processEvents();
        const QString file = qztest::screenshotPath(QStringLiteral("selectform_three_rows.png"));
        const QPixmap shot = f.grab();
        QVERIFY(shot.save(file));
        // QPixmap::height() counts device pixels, so the two heights are equal at a device pixel
        // ratio of 1.
        QCOMPARE(shot.height(), f.height());
        qInfo() << "screenshot:" << file;
    }
};

// Provides main() with a QApplication, which the widgets need, and runs the private slots as
// tests. The moc output is included after it because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_MAIN(TestSelectForm)
#include "tst_selectform.moc"
