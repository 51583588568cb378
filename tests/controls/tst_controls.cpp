// SPDX-License-Identifier: MIT
// Number edit, date pickers, value drop-down, plain edit and wait message, driven with real events.
#include "KeyTyping.h"
#include "TCurrencyEdit.h"
#include "TDateTimePicker.h"
#include "qzcalendar.h"
#include "qzctrls.h"
#include "qzaction.h"
#include "qzwaitform.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using qztest::typeText;

// Drives the input widgets with real focus, key and mouse events and compares their text, value
// and signals with what a user should see. A widget that needs focus goes through shown(), which
// puts it in a window beside a plain line edit named "other"; moving focus there is how a test
// leaves the field and makes it commit. Those windows collect in m_windows, and cleanup() destroys
// them after each run, so no widget outlives its test. Widgets set purely from code live on the
// stack and are not shown. Slots ending in _data supply the table rows, and the slot of the same
// name runs once per row.
class TstControls : public QObject {
    Q_OBJECT
private:
    // A shown, active window holding the widget, so that focus and key events behave.
    template <class W>
    W *shown(W *w)
    {
        // A test must not close this window: with WA_DeleteOnClose it would delete itself while
        // m_windows still holds the pointer, and cleanup() would delete it a second time.
        auto *win = new QWidget;
        win->setAttribute(Qt::WA_DeleteOnClose);
        auto *lay = new QVBoxLayout(win);
        // Adding to the layout makes the window the parent of the widget, so callers get a
        // borrowed pointer that dies with the window and must not delete it.
        lay->addWidget(w);
        auto *other = new QLineEdit(win);
        // Tests look this edit up with findChild by its object name, so the name here and in the
        // tests has to stay the same.
        other->setObjectName(QStringLiteral("other"));
        lay->addWidget(other);
        win->show();
        win->activateWindow();
        // An inactive window gives a warning, not a failure. A test that depends on focus then
        // stops at its own QTRY_VERIFY on hasFocus().
        if (!QTest::qWaitForWindowActive(win))
            qWarning("window not active");
        m_windows << win;
        return w;
    }
    QList<QWidget *> m_windows;

private Q_SLOTS:
    // Qt Test calls this after every test function and after every table row, also when the test
    // failed, so each row starts with no windows left over.
    void cleanup()
    {
        qDeleteAll(m_windows);
        // qDeleteAll leaves the dead pointers in the list; without clear() the next cleanup would
        // delete them again.
        m_windows.clear();
    }

    // A format holds up to three sections split by semicolons: positive, negative and zero. With a
    // section missing the first one serves, as the rows with one section show.
    void currencyFormat_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("thousands") << ",0.00;-,0.00" << 1234567.5 << "1,234,567.50";
        // The negative section writes its own minus, so the number must go in without its sign:
        // -1234.5 gives "-1,234.50" with a single minus.
        QTest::newRow("negative section") << ",0.00;-,0.00" << -1234.5 << "-1,234.50";
        QTest::newRow("zero") << ",0.00;-,0.00" << 0.0 << "0.00";
        QTest::newRow("small") << ",0.00;-,0.00" << 0.456 << "0.46";
        QTest::newRow("whole") << ",0" << 999.0 << "999";
        QTest::newRow("whole thousands") << ",0;-,0" << -12345.0 << "-12,345";
        // With no negative section the minus has to come from the formatter, so ",0" turns -5 into
        // "-5".
        QTest::newRow("one section negative") << ",0" << -5.0 << "-5";
        QTest::newRow("optional digits") << "0.##" << 1.5 << "1.5";
        QTest::newRow("optional digits none") << "0.##" << 2.0 << "2";
        QTest::newRow("zero section") << ",0.00;-,0.00;'无'" << 0.0 << "无";
        // 3.25 is exact in binary and therefore a true tie at one place. It must go away from zero
        // to 3.3; rounding half to even would give 3.2. The quoted part is copied as it stands.
        QTest::newRow("literal suffix") << "0.0\"元\"" << 3.25 << "3.3元";
    }
    void currencyFormat()
    {
        QFETCH(QString, format);
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(TCurrencyEdit::FormatFloat(format, value), text);
    }

    // A limit of 0 means no limit on that side. With minimum 0 and maximum 999 the input -5 stays
    // -5, and with minimum 10 and maximum 0 the input 5 is raised to 10 and not cut to 0.
    void currencyLimits_data()
    {
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("minValue");
        QTest::addColumn<double>("maxValue");
        QTest::addColumn<double>("input");
        QTest::addColumn<double>("value");
        QTest::newRow("above max") << 0 << 0.0 << 999.0 << 1234.0 << 999.0;
        QTest::newRow("no min: negative kept") << 0 << 0.0 << 999.0 << -5.0 << -5.0;
        QTest::newRow("below min") << 0 << 10.0 << 0.0 << 5.0 << 10.0;
        QTest::newRow("rounded to places") << 0 << 0.0 << 999.0 << 2.6 << 3.0;
        // The nearest double to 1.005 lies slightly below it, so the input is 1.005001, which is
        // clearly above the tie and rounds to 1.01.
        QTest::newRow("two places") << 2 << 0.0 << 0.0 << 1.005001 << 1.01;
        QTest::newRow("no limits") << 2 << 0.0 << 0.0 << -99999.0 << -99999.0;
    }
    void currencyLimits()
    {
        QFETCH(int, decimals);
        QFETCH(double, minValue);
        QFETCH(double, maxValue);
        QFETCH(double, input);
        QFETCH(double, value);
        TCurrencyEdit e;
        e.SetDecimalPlaces(decimals);
        e.SetMinValue(minValue);
        e.SetMaxValue(maxValue);
        e.SetValue(input);
        QCOMPARE(e.Value(), value);
    }

    // "typed" is the text while the edit has focus, "display" the text after focus has left. A
    // refused key is dropped and the keys after it still count, so "1.2.5" loses its second point
    // and becomes 1.25.
    void currencyTyping_data()
    {
        QTest::addColumn<int>("decimals");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("display");
        QTest::newRow("letters refused") << 2 << 0 << "12a3" << "123" << 123.0 << "123.00";
        QTest::newRow("one point") << 2 << 0 << "1.2.5" << "1.25" << 1.25 << "1.25";
        QTest::newRow("places limit typing") << 2 << 0 << "1.234" << "1.23" << 1.23 << "1.23";
        // With 0 decimals the point is refused but the 5 after it is not, so the keys "1.5" leave
        // 15.
        QTest::newRow("no point for whole numbers") << 0 << 0 << "1.5" << "15" << 15.0 << "15";
        QTest::newRow("leading minus only") << 0 << 0 << "-1-2" << "-12" << -12.0 << "-12";
        QTest::newRow("max length") << 0 << 3 << "12345" << "123" << 123.0 << "123";
        QTest::newRow("thousands after leaving") << 0 << 0 << "1234567" << "1234567" << 1234567.0 << "1,234,567";
    }
    void currencyTyping()
    {
        QFETCH(int, decimals);
        QFETCH(int, maxLength);
        QFETCH(QString, keys);
        QFETCH(QString, typed);
        QFETCH(double, value);
        QFETCH(QString, display);
        auto *e = shown(new TCurrencyEdit);
        e->SetDecimalPlaces(decimals);
        e->SetDisplayFormat(decimals ? QStringLiteral(",0.00;-,0.00") : QStringLiteral(",0;-,0"));
        // A length of 0 means unlimited: the row that types seven digits passes 0 here.
        e->SetMaxLength(maxLength);
        e->setFocus();
        QTRY_VERIFY(e->hasFocus());
        QTest::keyClicks(e, keys);
        QCOMPARE(e->text(), typed);
        QCOMPARE(e->Value(), value); // while typing already
        // The spy is attached after the typing, so the one signal expected below is the one sent
        // on leaving, although Value() already held the number before that.
        QSignalSpy changed(e, &TCurrencyEdit::ValueChanged);
        e->window()->findChild<QLineEdit *>(QStringLiteral("other"))->setFocus();
        QTRY_VERIFY(!e->hasFocus());
        QCOMPARE(e->text(), display);
        QCOMPARE(e->Value(), value);
        QCOMPARE(changed.count(), 1);
    }

    void currencyEditShowsPlainNumberAndLimitOnLeave()
    {
        auto *e = shown(new TCurrencyEdit);
        e->SetDecimalPlaces(0);
        e->SetDisplayFormat(QStringLiteral(",0;-,0"));
        // Focus is moved away first because the edit shows its display format only when it is not
        // being typed in; SetValue then has to show "4,321".
        e->window()->findChild<QLineEdit *>(QStringLiteral("other"))->setFocus();
        QTRY_VERIFY(!e->hasFocus());
        e->SetValue(4321);
        QCOMPARE(e->text(), QStringLiteral("4,321"));
        e->setFocus();
        QTRY_VERIFY(e->hasFocus());
        QCOMPARE(e->text(), QStringLiteral("4321")); // no separators while typing
        e->window()->findChild<QLineEdit *>(QStringLiteral("other"))->setFocus();
        QTRY_VERIFY(!e->hasFocus());
        // A new maximum applies at once to the number already held: 4321 drops to 999 without
        // focus or typing.
        e->SetMaxValue(999);
        QCOMPARE(e->Value(), 999.0);
        e->SetValue(12);
        e->setFocus();
        QTRY_VERIFY(e->hasFocus());
        // A key that would take the number over the greatest value is refused with the
        // edit's message; the number stays as typed before it, never cut or limited silently.
        QSignalSpy refused(e, &TCurrencyEdit::InputRefused);
        // End drops any selection made on entering and puts the caret after "12"; otherwise the
        // digits could replace the number instead of extending it.
        QTest::keyClick(e, Qt::Key_End);
        // 3 makes 123, which is within 999 and accepted. 4 would make 1234, which is refused and
        // reported once.
        QTest::keyClicks(e, "34");
        QCOMPARE(e->text(), QStringLiteral("123"));
        QTRY_COMPARE(refused.count(), 1);
        QCOMPARE(refused.first().first().toString(), e->RangeMessage());
        QVERIFY(!e->RangeMessage().isEmpty());
        e->window()->findChild<QLineEdit *>(QStringLiteral("other"))->setFocus();
        QTRY_VERIFY(!e->hasFocus());
        QCOMPARE(e->Value(), 123.0);
        QCOMPARE(e->text(), QStringLiteral("123"));
    }

    void currencyReadOnlyByProperty()
    {
        auto *e = shown(new TCurrencyEdit);
        e->SetValue(5);
        // setProperty returns true only for a property declared in the class, so this also checks
        // that "ReadOnly" can be reached by name.
        QVERIFY(e->setProperty("ReadOnly", true));
        QVERIFY(e->isReadOnly());
        e->setFocus();
        QTRY_VERIFY(e->hasFocus());
        QTest::keyClicks(e, "77");
        QCOMPARE(e->Value(), 5.0);
        QCOMPARE(e->text(), QStringLiteral("5.00")); // a read-only field keeps its display
        QVERIFY(e->setProperty("Color", QColor(240, 240, 240)));
        QCOMPARE(e->property("Color").value<QColor>(), QColor(240, 240, 240));
        QCOMPARE(e->property("Value").toDouble(), 5.0);
    }

    void datePickerCheckboxAndEmptyFormat()
    {
        auto *p = shown(new TDateTimePicker);
        p->SetDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
        QCOMPARE(p->DisplayText(), QStringLiteral("2024-03-05"));
        // A format of a single quote makes the picker show nothing. It affects the display alone
        // and must not clear the date.
        p->SetFormat(QStringLiteral("'"));
        QCOMPARE(p->DisplayText(), QString());
        QCOMPARE(p->DateTime().date(), QDate(2024, 3, 5)); // the value stays
        p->SetShowCheckbox(true);
        p->SetChecked(false);
        QVERIFY(!p->dateEdit()->isEnabled());
        // The handler check reports whether anything is connected to OnChange. It has to run
        // before the spy exists, because the spy itself is a connection and turns the answer to
        // true.
        QVERIFY(!p->HasOnChangeHandler());
        QSignalSpy spy(p, &TDateTimePicker::OnChange);
        QVERIFY(p->HasOnChangeHandler());
        QTest::mouseClick(p->checkBox(), Qt::LeftButton);
        QVERIFY(p->Checked());
        QCOMPARE(spy.count(), 1);
        p->SetChecked(false); // from code: no notification
        QCOMPARE(spy.count(), 1);
        // The box is unchecked here, so if the read-only picker let the click through, Checked()
        // would become true.
        QVERIFY(p->setProperty("ReadOnly", true));
        QTest::mouseClick(p->checkBox(), Qt::LeftButton);
        QVERIFY(!p->Checked());
    }

    // Entries and codes are two lists matched by position. Value() is the code at the selected
    // position, or empty when nothing is selected or that position has no code.
    void valueComboCodes()
    {
        TqzComboBoxValue c;
        c.SetItemsCommaText(QStringLiteral("申购,赎回,转入"));
        c.SetValuesCommaText(QStringLiteral("1,2,3"));
        QCOMPARE(c.Value(), QString()); // nothing selected yet
        QSignalSpy spy(&c, &TqzCustomComboBox::OnChange);
        // Unlike the date picker's SetChecked, setting the value from code does notify, though
        // only when the selection changes: setting "2" twice counts once.
        c.SetValue(QStringLiteral("2"));
        QCOMPARE(c.currentText(), QStringLiteral("赎回"));
        QCOMPARE(c.CodeText(), QStringLiteral("2"));
        QCOMPARE(spy.count(), 1);
        c.SetValue(QStringLiteral("2"));
        QCOMPARE(spy.count(), 1);
        // An unknown code clears the selection instead of keeping the old one, and that counts as
        // a change.
        c.SetValue(QStringLiteral("9"));
        QCOMPARE(c.ItemIndex(), -1);
        QCOMPARE(c.Value(), QString());
        QCOMPARE(spy.count(), 2);
        c.AddItemValue(QStringLiteral("赎回收益"), QStringLiteral("11"));
        c.DeleteItem(1); // the code goes with its entry
        QCOMPARE(c.Items(), QStringList({QStringLiteral("申购"), QStringLiteral("转入"), QStringLiteral("赎回收益")}));
        QCOMPARE(c.Values(), QStringList({QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("11")}));
        // SetItems replaces the texts and leaves the codes alone, so there are now four entries
        // for three codes and position 3 has none.
        c.SetItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
        QCOMPARE(c.Values(), QStringList({QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("11")}));
        c.SetItemIndex(3);
        QCOMPARE(c.Value(), QString()); // an entry without a code
        c.Clear();
        QCOMPARE(c.count(), 0);
        QCOMPARE(c.Values(), QStringList());
    }

    void valueComboReadOnlyInput()
    {
        auto *c = shown(new TqzComboBoxValue);
        c->SetItemsCommaText(QStringLiteral("甲,乙,丙"));
        c->SetValuesCommaText(QStringLiteral("1,2,3"));
        c->SetValue(QStringLiteral("1"));
        QVERIFY(c->setProperty("ReadOnly", true));
        c->setFocus();
        QTRY_VERIFY(c->hasFocus());
        QTest::mouseClick(c, Qt::LeftButton);
        QVERIFY(!c->view()->isVisible());
        // These keys would move the selection or open the list in a writable drop-down. One check
        // of the view and value after them all is enough, since the value would not come back to
        // "1" unnoticed by the closed-list check.
        for (Qt::Key k : {Qt::Key_Down, Qt::Key_PageDown, Qt::Key_End, Qt::Key_F4})
            QTest::keyClick(c, k);
        QTest::keyClick(c, Qt::Key_Down, Qt::AltModifier);
        typeText(c, QStringLiteral("丙"));
        QVERIFY(!c->view()->isVisible());
        QCOMPARE(c->Value(), QStringLiteral("1"));
        // Tab still leaves the field.
        QTest::keyClick(c, Qt::Key_Tab);
        QTRY_VERIFY(!c->hasFocus());
        // Writable again: the keys work.
        c->setProperty("ReadOnly", false);
        c->setFocus();
        QTRY_VERIFY(c->hasFocus());
        // The same key that was ignored above now moves from "1" to "2", which shows that ReadOnly
        // was what held it back.
        QTest::keyClick(c, Qt::Key_Down);
        QCOMPARE(c->Value(), QStringLiteral("2"));
    }

    void qzEditKinds()
    {
        auto *e = shown(new TQzEdit);
        QVERIFY(e->setProperty("Kind", TQzEdit::heInteger));
        e->SetMaxLength(4);
        e->setFocus();
        QTRY_VERIFY(e->hasFocus());
        // The refused x does not use up any of the four places: 1, 2, 3 and 4 get in and the 5 is
        // one too many.
        QTest::keyClicks(e, "1x2345");
        QCOMPARE(e->text(), QStringLiteral("1234"));
        e->SetKind(TQzEdit::heString);
        // 0 lifts the limit of four; the text typed next has six characters.
        e->SetMaxLength(0);
        e->clear();
        QTest::keyClicks(e, "abc'<>");
        QCOMPARE(e->text(), QStringLiteral("abc'<>"));
        QVERIFY(e->setProperty("ReadOnly", true));
        QTest::keyClicks(e, "z");
        QCOMPARE(e->text(), QStringLiteral("abc'<>"));
    }

    // Value() hands dates and times back as text, whatever form they came in, and an invalid
    // QVariant stands for no date. In the time row the day 2024-01-02 is dropped and "13:04:05"
    // remains.
    void hostDatePickerValue_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("text date") << int(TqzfCommonCalendar::dtkDate) << QVariant(QStringLiteral("2024-03-05")) << QVariant(QStringLiteral("2024-03-05"));
        QTest::newRow("date") << int(TqzfCommonCalendar::dtkDate) << QVariant(QDate(2023, 12, 31)) << QVariant(QStringLiteral("2023-12-31"));
        QTest::newRow("null") << int(TqzfCommonCalendar::dtkDate) << QVariant() << QVariant();
        QTest::newRow("time") << int(TqzfCommonCalendar::dtkTime) << QVariant(QDateTime(QDate(2024, 1, 2), QTime(13, 4, 5))) << QVariant(QStringLiteral("13:04:05"));
    }
    void hostDatePickerValue()
    {
        QFETCH(int, kind);
        QFETCH(QVariant, input);
        QFETCH(QVariant, value);
        TqzfDateTimePicker p;
        QVERIFY(!p.Value().isValid()); // no date until one is set
        p.SetKind(TqzfCommonCalendar::TDateTimeKind(kind));
        p.SetValue(input);
        QCOMPARE(p.Value(), value);
    }

    // Unchecking hides the date from Value() but keeps it inside, so checking again brings
    // 2024-05-06 back. Setting an invalid value works the other way round and clears the check.
    void hostDatePickerCheckbox()
    {
        auto *p = shown(new TqzfDateTimePicker);
        p->SetShowCheckbox(true);
        p->SetDateTime(QDateTime(QDate(2024, 5, 6), QTime()));
        QCOMPARE(p->Value(), QVariant(QStringLiteral("2024-05-06")));
        QSignalSpy spy(p, &TqzfCommonCalendar::OnChange);
        QTest::mouseClick(p->checkBox(), Qt::LeftButton);
        QVERIFY(!p->Checked());
        QVERIFY(!p->Value().isValid()); // unchecked means no date
        QCOMPARE(spy.count(), 1);
        p->SetChecked(true);
        QCOMPARE(p->Value(), QVariant(QStringLiteral("2024-05-06")));
        p->SetValue(QVariant());
        QVERIFY(!p->Checked());
    }

    // A month calendar has no empty state here: setting no date leaves the day it had, where the
    // picker above would uncheck itself.
    void monthCalendarKeepsItsDayForNoDate()
    {
        TqzfMonthCalendar c;
        c.SetValue(QDate(2022, 2, 3));
        QCOMPARE(c.Value().toDateTime().date(), QDate(2022, 2, 3));
        c.SetValue(QVariant());
        QCOMPARE(c.Value().toDateTime().date(), QDate(2022, 2, 3));
    }

    void waitForm()
    {
        QVERIFY(!WaitFormVisible());
        ShowWaitForm(QStringLiteral("正在读取数据，请稍候..."));
        QVERIFY(WaitFormVisible());
        QCOMPARE(WaitFormText(), QStringLiteral("正在读取数据，请稍候..."));
        // A second call while the form is visible replaces its text, and a single close is then
        // enough to hide it.
        ShowWaitForm(QStringLiteral("正在导出..."));
        QCOMPARE(WaitFormText(), QStringLiteral("正在导出..."));
        CloseWaitForm();
        QVERIFY(!WaitFormVisible());
        CloseWaitForm(); // twice is harmless
    }

    // An action's state follows a click even when the loop never gets to block: events keep
    // arriving on a busy machine, and QTest's waits only ever spin processEvents.
    void actionsSettleWithoutIdle()
    {
        QWidget w;
        auto *button = new QPushButton(QStringLiteral("x"), &w);
        auto *list = new TActionList(&w);
        auto *action = new TAction(&w);
        action->setActionList(list);
        int clicks = 0;
        QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
        // The update handler derives the state from the click count, so the action can become
        // enabled only if an update runs after the click.
        action->OnUpdate = [&clicks](QObject *s) { static_cast<TAction *>(s)->setEnabled(clicks > 0); };
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        action->setEnabled(false);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        // The deadline bounds the loop below, so an action that does not settle fails the last
        // check after ten seconds instead of hanging the run.
        QDeadlineTimer deadline(10000);
        while (!action->isEnabled() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10); // never waits for more events
        QVERIFY(action->isEnabled());
    }
};

// QTEST_MAIN creates a QApplication, which widgets need before the first of them is constructed.
QTEST_MAIN(TstControls)
#include "tst_controls.moc"
