// SPDX-License-Identifier: MIT
// The module's value combo and type-ahead combo, driven with real key and mouse events.
#include "KeyTyping.h"
#include "TADODataSet.h"
#include "qzComboBoxValueEn.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using qztest::typeText;

// Drives the two combos through QTest events and checks the list, edit text, selection, reported
// value and change signals after each step. One group of tests fills a plain combo with parallel
// text and code lists. The other gives the type-ahead combo a source of rows, either a local
// recordset with database queries switched off or a callback that answers each query. Text that is
// typed or pasted goes to the source as a filter, the matching rows refill the list, and a code is
// reported only once an item has been picked. Tests that send keys first show, activate and focus
// the combo.
static RecordsetPtr rows(const QList<QPair<QString, QString>> &data)
{
    RecordsetPtr rs = Recordset::create({FieldDef{QStringLiteral("code"), FieldType::String},
                                         FieldDef{QStringLiteral("name"), FieldType::String}});
    // A null QString becomes a null QVariant, so a row can hold a database-style null; an empty
    // but non-null string stays a string.
    for (const auto &r : data)
        rs->appendRow({r.first.isNull() ? QVariant() : QVariant(r.first), r.second.isNull() ? QVariant() : QVariant(r.second)});
    return rs;
}

// Qt Test runs only the private slots, and a slot named with _data supplies the rows for the slot
// of the same name. The helpers above the slots section are therefore never run as tests.
class TstValueCombo : public QObject {
    Q_OBJECT

    std::unique_ptr<TqzComboBoxValueEn> localCombo(const RecordsetPtr &rs, const QStringList &listFields = {QStringLiteral("code"), QStringLiteral("name")})
    {
        // The caller owns the combo, and it is destroyed at the end of the test that asked for it.
        auto c = std::make_unique<TqzComboBoxValueEn>();
        c->SetConnecttDBQuery(false);
        c->SetKeyField(QStringLiteral("code"));
        c->SetListFields(listFields);
        c->SetLocalSource(rs);
        c->resize(200, 24);
        c->show();
        c->activateWindow();
        // QVERIFY ends in a bare return, which a function with a return value cannot use, so a
        // window that stays inactive gives only a warning here.
        if (!QTest::qWaitForWindowActive(c.get()))
            qWarning("not active");
        c->setFocus();
        return c;
    }
    // The rows are chosen for the filter tests: "ab" occurs in codes, in names and in upper case,
    // 方 ends three names, and o'b%x, o'bXYZ, a_c and abc tell literal characters from wildcards.
    static RecordsetPtr sample()
    {
        return rows({{"ab1", "甲方"}, {"xab", "乙方"}, {"c3", "AB公司"}, {"d4", "丁方"}, {"e5", "o'b%x"}, {"f6", "o'bXYZ"}, {"g7", "a_c"}, {"h8", "abc"}});
    }
    static QStringList items(const QComboBox &c)
    {
        QStringList r;
        for (int i = 0; i < c.count(); ++i)
            r << c.itemText(i);
        return r;
    }

private Q_SLOTS:
    // Codes pair with texts by position. The changes column is the number of OnChange signals
    // expected from the one SetValue call, so 0 marks the cases where the selection must not move.
    void setValue_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<int>("initial");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("changes");
        QTest::addColumn<QString>("value");
        const QStringList eq{QStringLiteral("等于"), QStringLiteral("不等于")};
        const QStringList eqCodes{QStringLiteral("0"), QStringLiteral("1")};
        QTest::newRow("select by code") << eq << eqCodes << -1 << "1" << 1 << 1 << "1";
        QTest::newRow("same code again") << eq << eqCodes << 1 << "1" << 1 << 0 << "1";
        // Index 0 is selected and no entry has code 9, so the selection drops to -1 and that
        // counts as one change. In the next row it is already -1, so nothing fires.
        QTest::newRow("unknown code clears") << eq << eqCodes << 0 << "9" << -1 << 1 << "";
        QTest::newRow("unknown code, nothing selected") << eq << eqCodes << -1 << "9" << -1 << 0 << "";
        // No code equals 乙, but the text of item 1 does and its code is empty, so the item is
        // selected by its text. The value still reads as the empty code, not as the text.
        QTest::newRow("text stands for empty code") << QStringList{"甲", "乙"} << QStringList{"1", ""} << -1 << "乙" << 1 << 1 << "";
        // The code list is one shorter than the text list; an item beyond its end behaves as if
        // its code were empty.
        QTest::newRow("text without code entry") << QStringList{"甲", "乙"} << QStringList{"1"} << -1 << "乙" << 1 << 1 << "";
        QTest::newRow("duplicate code: first") << QStringList{"a", "b"} << QStringList{"x", "x"} << -1 << "x" << 0 << 1 << "x";
        // Item 1 already carries code x, so the selection stays there instead of jumping to the
        // first match at 0, and no signal fires.
        QTest::newRow("duplicate code: second stays") << QStringList{"a", "b"} << QStringList{"x", "x"} << 1 << "x" << 1 << 0 << "x";
        QTest::newRow("case sensitive") << QStringList{"a", "b"} << QStringList{"X", "x"} << -1 << "x" << 1 << 1 << "x";
    }
    void setValue()
    {
        QFETCH(QStringList, texts);
        QFETCH(QStringList, codes);
        QFETCH(int, initial);
        QFETCH(QString, code);
        QFETCH(int, index);
        QFETCH(int, changes);
        QFETCH(QString, value);
        // Each row must give the same result whether the combo is editable or a pure drop-down
        // list.
        for (auto style : {TqzComboBoxValueW::csDropDown, TqzComboBoxValueW::csDropDownList}) {
            TqzComboBoxValueW c;
            c.SetStyle(style);
            c.addItems(texts);
            c.SetValues(codes);
            c.SetItemIndex(initial);
            // The spy is attached after the initial selection, so only signals caused by SetValue
            // are counted.
            QSignalSpy spy(&c, &TqzComboBoxValueW::OnChange);
            c.SetValue(code);
            QCOMPARE(c.ItemIndex(), index);
            QCOMPARE(spy.count(), changes);
            QCOMPARE(c.Value(), value);
            if (index < 0)
                QCOMPARE(c.currentText(), QString());
        }
    }

    void valueFollowsEditText()
    {
        TqzComboBoxValueW c;
        c.addItems({QStringLiteral("ABC"), QStringLiteral("def")});
        c.SetValues({QStringLiteral("1"), QStringLiteral("2")});
        c.SetItemIndex(1);
        // Item 1 was selected, yet the value becomes that of item 0: in the editable style the
        // edit text decides, and "abc" matches "ABC".
        c.setEditText(QStringLiteral("abc"));
        QCOMPARE(c.Value(), QStringLiteral("1")); // the text's item, ignoring case
        c.setEditText(QString());
        QCOMPARE(c.ItemIndex(), 1);
        QCOMPARE(c.Value(), QString()); // empty text: no value whatever ItemIndex says
        // Without an editable text the selected index decides again, so index 1 gives code 2.
        c.SetStyle(TqzComboBoxValueW::csDropDownList);
        c.SetItemIndex(1);
        QCOMPARE(c.Value(), QStringLiteral("2"));
    }

    void userChoiceFiresOnChangeOnce()
    {
        TqzComboBoxValueW c;
        c.addItems({QStringLiteral("等于"), QStringLiteral("不等于")});
        c.SetValues({QStringLiteral("0"), QStringLiteral("1")});
        c.show();
        QVERIFY(QTest::qWaitForWindowExposed(&c));
        QSignalSpy change(&c, &TqzComboBoxValueW::OnChange);
        QSignalSpy click(&c, &TqzComboBoxValueW::OnClick);
        c.showPopup();
        QTRY_VERIFY(c.view()->isVisible());
        // visualRect is in viewport coordinates, which is why the click goes to the viewport and
        // not to the view itself.
        const QRect r = c.view()->visualRect(c.model()->index(1, 0));
        QTest::mouseClick(c.view()->viewport(), Qt::LeftButton, {}, r.center());
        // The popup may close only after further event processing, so the check polls instead of
        // testing once.
        QTRY_VERIFY(!c.view()->isVisible());
        QCOMPARE(c.Value(), QStringLiteral("1"));
        QCOMPARE(change.count(), 1);
        QCOMPARE(click.count(), 1);
    }

    void readOnlyInput()
    {
        TqzComboBoxValueW c;
        c.addItems({QStringLiteral("甲方"), QStringLiteral("乙方")});
        c.SetValues({QStringLiteral("1"), QStringLiteral("2")});
        c.SetValue(QStringLiteral("1"));
        c.show();
        c.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&c));
        c.setFocus();
        // setProperty returns true only for a property declared in the class; an undeclared name
        // would just create a dynamic property and return false.
        QVERIFY(c.setProperty("ReadOnly", true));
        // Five pixels in from the right edge at mid-height is where the drop-down arrow is
        // normally drawn.
        QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(c.width() - 5, c.height() / 2));
        QTest::mouseDClick(&c, Qt::LeftButton, {}, QPoint(c.width() - 5, c.height() / 2));
        QVERIFY(!c.view()->isVisible());
        // Alt+Down and F4 are the standard QComboBox keys for opening the list, so both must be
        // blocked as well as the mouse.
        QTest::keyClick(&c, Qt::Key_Down, Qt::AltModifier);
        QTest::keyClick(&c, Qt::Key_F4);
        QVERIFY(!c.view()->isVisible());
        // Typing, stepping through the items, deleting and pasting are the remaining ways to alter
        // the text or the selection by keyboard.
        typeText(&c, QStringLiteral("乙x"));
        QTest::keyClick(&c, Qt::Key_Down);
        QTest::keyClick(&c, Qt::Key_Backspace);
        QTest::keyClick(&c, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(c.currentText(), QStringLiteral("甲方"));
        QCOMPARE(c.Value(), QStringLiteral("1"));
        // Copying still works.
        QApplication::clipboard()->clear();
        c.lineEdit()->selectAll();
        QTest::keyClick(&c, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("甲方"));
        // And the same keys change it when writable.
        c.setProperty("ReadOnly", false);
        // Down now moves from code 1 to code 2, which shows that the earlier key presses failed
        // because of ReadOnly and not because the combo received no keys.
        QTest::keyClick(&c, Qt::Key_Down);
        QCOMPARE(c.Value(), QStringLiteral("2"));
    }

    void dropDownAutoWidth()
    {
        TqzComboBoxValueW c;
        c.resize(150, 24);
        c.addItems({QStringLiteral("a"), QStringLiteral("b")});
        c.SetDropDownAutoWidth(true);
        c.show();
        QVERIFY(QTest::qWaitForWindowExposed(&c));
        c.showPopup();
        QCOMPARE(c.DroppedWidth(), 150); // never narrower than the control
        c.hidePopup();
        // Sixty full-width characters are far wider than the 150 pixel control, so the list has to
        // grow.
        c.addItem(QString(60, u'宽'));
        c.showPopup();
        QVERIFY(c.DroppedWidth() > 150);
        // The view may be up to 4 pixels narrower than the dropped width.
        QVERIFY(c.view()->width() >= c.DroppedWidth() - 4);
        c.hidePopup();
    }

    // Each row gives the exact filter expression expected for the typed text, then the row texts
    // left in the list. A row text is the list fields joined by a blank.
    void localFilter_data()
    {
        QTest::addColumn<QStringList>("listFields");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("listed");
        const QStringList both{QStringLiteral("code"), QStringLiteral("name")};
        QTest::newRow("two fields") << both << "ab" << "(code like '%ab%') or (name like '%ab%')"
                                    << QStringList{"ab1 甲方", "xab 乙方", "c3 AB公司", "h8 abc"};
        QTest::newRow("narrowed") << both << "ab1" << "(code like '%ab1%') or (name like '%ab1%')" << QStringList{"ab1 甲方"};
        // The empty field name adds neither a filter term nor a leading blank to the row text.
        QTest::newRow("name only") << QStringList{"", "name"} << "方" << "(name like '%方%')" << QStringList{"甲方", "乙方", "丁方"};
        // With no field to search the filter stays empty, so all eight rows are listed, each with
        // an empty text.
        QTest::newRow("no list fields") << QStringList{} << "ab" << "" << QStringList{"", "", "", "", "", "", "", ""};
        // The quote never reaches the edit text: o'b arrives as ob, and no row contains that.
        QTest::newRow("typed quote dropped") << both << "o'b" << "(code like '%ob%') or (name like '%ob%')" << QStringList{};
    }
    void localFilter()
    {
        QFETCH(QStringList, listFields);
        QFETCH(QString, typed);
        QFETCH(QString, filter);
        QFETCH(QStringList, listed);
        auto c = localCombo(sample(), listFields);
        typeText(c.get(), typed);
        QCOMPARE(c->DataSet()->filter(), filter);
        QCOMPARE(items(*c), listed);
        // Compared without the quote because typed quotes are dropped; for the other rows the
        // typed text must survive the refilling of the list unchanged.
        QCOMPARE(c->currentText(), QString(typed).remove(u'\''));
        if (!listed.isEmpty()) {
            QVERIFY(c->view()->isVisible());
            QCOMPARE(c->ItemIndex(), 0); // first match highlighted, text kept
        }
        QCOMPARE(c->Value(), QString()); // typing alone picks nothing
        // Backspace to the empty text removes the filter.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(c.get(), Qt::Key_Backspace);
        QCOMPARE(c->currentText(), QString());
        QCOMPARE(c->DataSet()->filter(), QString());
        QCOMPARE(c->count(), 8);
        c->hidePopup();
    }

    // Unlike typing, pasting keeps quotes, so the characters with a meaning in a like pattern must
    // be matched as plain text. As a wildcard, _ in a_c would also match abc, and a lone % would
    // list all eight rows.
    void pastedQuoteAndPercentMatchLiterally_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("quote and percent") << "o'b%" << QStringList{"e5 o'b%x"};
        QTest::newRow("quote") << "o'b" << QStringList{"e5 o'b%x", "f6 o'bXYZ"};
        QTest::newRow("underscore") << "a_c" << QStringList{"g7 a_c"};
        QTest::newRow("percent alone") << "%" << QStringList{"e5 o'b%x"};
    }
    void pastedQuoteAndPercentMatchLiterally()
    {
        QFETCH(QString, pasted);
        QFETCH(QStringList, listed);
        auto c = localCombo(sample());
        QApplication::clipboard()->setText(pasted);
        QTest::keyClick(c.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(c->currentText(), pasted);
        QCOMPARE(items(*c), listed);
        // Refilling the list must leave the caret behind the pasted text.
        QCOMPARE(c->lineEdit()->cursorPosition(), int(pasted.size()));
        c->hidePopup();
    }

    // A selStart of -1 means no selection, and then caret is used; with a selection the caret
    // column is ignored.
    void backspaceRemovesWholeCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selLength");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("caretAfter");
        const QString pair = QString::fromUcs4(U"\U00020000"); // outside the basic plane
        QTest::newRow("chinese") << "中文" << 2 << -1 << 0 << "中" << 1;
        // The pair takes two UTF-16 units, so the text is 3 units long. One Backspace at 3 must
        // remove both units and leave the caret at 1; removing one would leave half a character.
        QTest::newRow("surrogate pair at end") << "a" + pair << 3 << -1 << 0 << "a" << 1;
        QTest::newRow("surrogate pair inside") << "a" + pair + "b" << 3 << -1 << 0 << "ab" << 1;
        // Selecting 3 units from position 1 covers bcd. Backspace removes exactly these and not
        // the a before them.
        QTest::newRow("selection only") << "abcdef" << 4 << 1 << 3 << "aef" << 1;
        QTest::newRow("caret at start") << "abc" << 0 << -1 << 0 << "abc" << 0;
    }
    void backspaceRemovesWholeCharacters()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(int, selStart);
        QFETCH(int, selLength);
        QFETCH(QString, after);
        QFETCH(int, caretAfter);
        auto c = localCombo(sample());
        c->setEditText(text);
        if (selStart >= 0)
            c->lineEdit()->setSelection(selStart, selLength);
        else
            c->lineEdit()->setCursorPosition(caret);
        QSignalSpy change(c.get(), &TqzComboBoxValueW::OnChange);
        QTest::keyClick(c.get(), Qt::Key_Backspace);
        QCOMPARE(c->currentText(), after);
        // OnChange is expected once in every row, including the one where the caret is at the
        // start and the text stays the same.
        QCOMPARE(change.count(), 1);
        if (caretAfter > 0)
            QCOMPARE(c->lineEdit()->cursorPosition(), caretAfter);
        c->hidePopup();
    }

    // Dropping a quote must not move the caret either: with the caret at 1 in abc, typing both
    // kinds of quote leaves it at 1, not at the end of the text.
    void typedQuoteKeepsTextAndCaret()
    {
        auto c = localCombo(sample());
        typeText(c.get(), QStringLiteral("abc"));
        c->lineEdit()->setCursorPosition(1);
        typeText(c.get(), QStringLiteral("'\""));
        QCOMPARE(c->currentText(), QStringLiteral("abc"));
        QCOMPARE(c->lineEdit()->cursorPosition(), 1);
        c->hidePopup();
    }

    void viewRecordCount_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("listed");
        QTest::newRow("3 of 10") << 3 << 3;
        // The limit has a floor of one row, so 0 does not mean unlimited.
        QTest::newRow("0 lists one") << 0 << 1;
        QTest::newRow("more than rows") << 100 << 10;
    }
    void viewRecordCount()
    {
        QFETCH(int, limit);
        QFETCH(int, listed);
        QList<QPair<QString, QString>> data;
        // The codes k0 to k9 all contain k, so only the limit decides how many rows are listed.
        for (int i = 0; i < 10; ++i)
            data << qMakePair(QStringLiteral("k%1").arg(i), QStringLiteral("行%1").arg(i));
        TqzComboBoxValueEn c;
        c.SetConnecttDBQuery(false);
        c.SetKeyField(QStringLiteral("code"));
        c.SetListFields({QStringLiteral("code"), QStringLiteral("name")});
        c.SetViewRecordCount(limit);
        c.SetLocalSource(rows(data));
        c.LoadItems(QStringLiteral("k"));
        QCOMPARE(c.count(), listed);
        // The list of codes must be cut together with the items, since the two are matched by
        // position.
        QCOMPARE(c.Values().size(), listed);
    }

    void rowTextSkipsEmptyFirstField()
    {
        TqzComboBoxValueEn c;
        c.SetConnecttDBQuery(false);
        c.SetKeyField(QStringLiteral("code"));
        c.SetListFields({QStringLiteral("name"), QStringLiteral("code")});
        // The null name in the first row must not leave a leading blank: the text is "k1", while
        // the full row gives "名 k2".
        c.SetLocalSource(rows({{"k1", QString()}, {"k2", "名"}}));
        c.LoadItems(QString());
        QCOMPARE(items(c), QStringList({QStringLiteral("k1"), QStringLiteral("名 k2")}));
    }

    void setValueLocal()
    {
        TqzComboBoxValueEn c;
        c.SetConnecttDBQuery(false);
        c.SetKeyField(QStringLiteral("code"));
        c.SetListFields({QStringLiteral("name")});
        // Only ab1 and xab are listed with this limit, which leaves d4, the fourth row, in the
        // source but outside the list.
        c.SetViewRecordCount(2);
        c.SetValue(QStringLiteral("d4")); // no local source: nothing
        QCOMPARE(c.ItemIndex(), -1);
        c.SetLocalSource(sample());
        c.LoadItems(QString());
        QCOMPARE(c.count(), 2);
        QSignalSpy change(&c, &TqzComboBoxValueW::OnChange);
        c.SetValue(QStringLiteral("d4")); // in the rows but not listed: added on top
        QCOMPARE(c.count(), 3);
        QCOMPARE(c.ItemIndex(), 0);
        QCOMPARE(c.currentText(), QStringLiteral("丁方"));
        QCOMPARE(c.Value(), QStringLiteral("d4"));
        QCOMPARE(change.count(), 1);
        c.SetValue(QString()); // empty code keeps the selection
        QCOMPARE(c.Value(), QStringLiteral("d4"));
        c.SetValue(QStringLiteral("zz")); // not among the rows: unchanged
        QCOMPARE(c.Value(), QStringLiteral("d4"));
        // This code is already listed, so it is selected in place and the count stays at 3.
        c.SetValue(QStringLiteral("ab1"));
        QCOMPARE(c.count(), 3);
        QCOMPARE(c.Value(), QStringLiteral("ab1"));
    }

    void enterCommitsHighlightedItem()
    {
        auto c = localCombo(sample());
        // Only d4 has 丁 in its name, so the highlighted first item is known.
        typeText(c.get(), QStringLiteral("丁"));
        QVERIFY(c->view()->isVisible());
        QCOMPARE(c->ItemIndex(), 0);
        QSignalSpy change(c.get(), &TqzComboBoxValueW::OnChange);
        QTest::keyClick(c.get(), Qt::Key_Return);
        // Return replaces the typed 丁 with the full row text and turns the highlighted item into a
        // real choice with a code.
        QCOMPARE(c->currentText(), QStringLiteral("d4 丁方"));
        QCOMPARE(c->Value(), QStringLiteral("d4"));
        QVERIFY(change.count() >= 1);
    }

    void databaseModeQueries()
    {
        // The callback captures this recordset and the call log by reference. Both are declared
        // before the combo, so they outlive it.
        const RecordsetPtr all = sample();
        QList<QPair<QString, int>> calls;
        TqzComboBoxValueEn c;
        c.SetKeyField(QStringLiteral("code"));
        c.SetListFields({QStringLiteral("code"), QStringLiteral("name")});
        c.OnDBQuery = [&](const QString &text, int mode, RecordsetPtr &rs) {
            calls << qMakePair(text, mode);
            // Each query gets its own clone, so a filter set for one answer does not narrow the
            // shared rows for the next.
            rs = all->clone();
            // A copy is needed because replace works in place and the incoming text is const.
            // Doubling the quotes keeps them inside the string literal of the filter.
            QString t = text;
            // Mode 1 looks for one exact code, the other mode for names containing the text. In
            // '%%1%' only %1 is a placeholder, so 方 gives '%方%'.
            rs->setFilter(mode == 1 ? QStringLiteral("code = '%1'").arg(t.replace(u'\'', QStringLiteral("''")))
                                    : QStringLiteral("name like '%%1%'").arg(t.replace(u'\'', QStringLiteral("''"))));
        };
        c.show();
        c.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&c));
        c.setFocus();
        typeText(&c, QStringLiteral("方"));
        QCOMPARE(calls.last(), qMakePair(QStringLiteral("方"), 0));
        QCOMPARE(c.count(), 3);
        // The name of c3 has no 方, so it is not among the three listed rows and has to come from a
        // query by code.
        c.SetValue(QStringLiteral("c3"));
        QCOMPARE(calls.last(), qMakePair(QStringLiteral("c3"), 1));
        QCOMPARE(c.Value(), QStringLiteral("c3"));
        QCOMPARE(c.currentText(), QStringLiteral("c3 AB公司"));
        c.hidePopup();
    }
};

// The class is defined in this source file, so its generated moc code has to be included after it.
QTEST_MAIN(TstValueCombo)
#include "tst_valuecombo.moc"
