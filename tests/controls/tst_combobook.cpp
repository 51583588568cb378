// SPDX-License-Identifier: MIT
// The account-set selector against a real SQLite database through the embedded gateway.
#include "DemoServer.h"
#include "QzWorkflow.h"
#include "qzpubedit.h"

#include <QAbstractItemView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Checks the account-set selector as user 1001 sees it, with the gateway and an administrator's
// server object working on one temporary database. initTestCase builds that database, sets the
// rights and opens the gateway, which each test's own TqzComboBook then reads without being handed
// a connection. The tests compare the offered sets, the selected codes, the rights mask and the
// number of OnChange signals. The database and the gateway session are shared by all tests, so a
// right changed in one would show in the next.
class TstComboBook : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_db;
    // The administrator's side, separate from the gateway's log-in, so a test can change rights
    // without the selector being told. Declared after m_dir, it is destroyed before the directory
    // is removed.
    std::unique_ptr<qz::BusinessServer> m_admin;

private Q_SLOTS:
    void initTestCase()
    {
        qztest::prepareDemoUsers();
        QVERIFY(m_dir.isValid());
        m_db = m_dir.filePath(QStringLiteral("qz.db"));
        QString e;
        m_admin = qztest::openDemoDatabase(m_db, &e);
        QVERIFY2(m_admin, qPrintable(e));
        // Set 4: no right for 1001; set 5: verify only.
        QVERIFY2(m_admin->addBook(4, QStringLiteral("无权账套"), 1, &e), qPrintable(e));
        QVERIFY2(m_admin->addBook(5, QStringLiteral("复核账套"), 1, &e), qPrintable(e));
        QVERIFY2(m_admin->grantBook(1001, 5, qz::workflow::RightVerify, &e), qPrintable(e));
        // Logging in as 1001 comes last, when the sets and grants the tests count on are in place.
        QVERIFY2(OpenGateway(m_db, 1001, qztest::demoPassword(), &e), qPrintable(e));
    }
    void cleanupTestCase() { CloseGateway(); }

    void listsTheUsersAccountSets()
    {
        TqzComboBook cb;
        cb.show();
        QVERIFY(cb.Loaded());
        QStringList texts;
        for (int i = 0; i < cb.count(); ++i)
            texts << cb.itemText(i);
        QCOMPARE(texts.size(), 4); // 1, 2, 3 and 5; never 4
        QVERIFY(texts.at(0).startsWith(QStringLiteral("1_")));
        QVERIFY(texts.at(3).startsWith(QStringLiteral("5_复核账套")));
        // Loading the list selects nothing, and with nothing selected the rights mask is 0.
        QCOMPARE(cb.CodeText(), QString());
        QCOMPARE(cb.SelectionGrant(), 0u);
        // The mask is a sum of bits: maintain and delete together give 3, verify alone gives 4. A
        // set that is not offered answers 0.
        QCOMPARE(cb.GetBookGrant(1), 3u);
        QCOMPARE(cb.GetBookGrant(5), 4u);
        QCOMPARE(cb.GetBookGrant(4), 0u);
        QCOMPARE(cb.GetBookName(5), QStringLiteral("复核账套"));
    }

    void singleSelection_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<uint>("grant");
        QTest::newRow("one number") << "2" << "2" << 3u;
        QTest::newRow("verify only") << "5" << "5" << 4u;
        // The order of the given text decides, not that of the list: 4 is not offered, so 3 is
        // taken, although 1 stands first in the list.
        QTest::newRow("comma list: first offered") << "4,3,1" << "3" << 3u;
        QTest::newRow("not offered") << "4" << "" << 0u;
        QTest::newRow("all text") << "<全部>" << "" << 0u;
        QTest::newRow("empty") << "" << "" << 0u;
    }
    void singleSelection()
    {
        QFETCH(QString, code);
        QFETCH(QString, selected);
        QFETCH(uint, grant);
        TqzComboBook cb;
        cb.SetCodeText(code); // loads the list on first use
        QCOMPARE(cb.CodeText(), selected);
        QCOMPARE(cb.SelectionGrant(), grant);
    }

    // A signal is due only when the selected code really changes, so setting the same code again
    // or narrowing the list around the selection adds none.
    void onChangeOnEveryChange()
    {
        TqzComboBook cb;
        QSignalSpy spy(&cb, &TqzCustomComboBox::OnChange);
        cb.SetCodeText(QStringLiteral("1"));
        QCOMPARE(spy.count(), 1);
        cb.SetCodeText(QStringLiteral("1"));
        QCOMPARE(spy.count(), 1);
        cb.SetCodeText(QStringLiteral("3"));
        QCOMPARE(spy.count(), 2);
        // EntryID 1 keeps only sets with the maintain right: 5 goes, 3 stays selected.
        cb.SetEntryID(1);
        QCOMPARE(cb.count(), 3);
        QCOMPARE(cb.CodeText(), QStringLiteral("3"));
        QCOMPARE(spy.count(), 2);
        // Set 5 is no longer offered under EntryID 1, so asking for it empties the selection, and
        // going from 3 to nothing counts as the third change.
        cb.SetCodeText(QStringLiteral("5"));
        QCOMPARE(cb.CodeText(), QString());
        QCOMPARE(spy.count(), 3);
    }

    void multiSelection()
    {
        TqzComboBook cb;
        cb.SetMultiSelect(true);
        cb.resize(220, 24);
        cb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cb));
        QSignalSpy spy(&cb, &TqzCustomComboBox::OnChange);
        cb.SetCodeText(QStringLiteral("3,1"));
        QCOMPARE(cb.CodeText(), QStringLiteral("1,3")); // list order
        QCOMPARE(spy.count(), 1);
        QCOMPARE(cb.SelectionGrant(), 3u);
        cb.SetCodeText(QStringLiteral("1,5"));
        // Rights of several sets are combined with a bitwise and: sets 1 and 3 give 3 & 3 = 3,
        // while 1 and 5 give 3 & 4 = 0.
        QCOMPARE(cb.SelectionGrant(), 0u); // no bit held on both
        // A click in the open list toggles an entry and keeps the list open.
        cb.showPopup();
        QTRY_VERIFY(cb.view()->isVisible());
        // Row 1 is set 2, as the rows are 1, 2, 3 and 5. The rectangle is taken once the list is
        // visible and reused for the later clicks.
        const QRect r = cb.view()->visualRect(cb.model()->index(1, 0));
        QTest::mouseClick(cb.view()->viewport(), Qt::LeftButton, {}, r.center());
        QVERIFY(cb.view()->isVisible());
        QCOMPARE(cb.CodeText(), QStringLiteral("1,2,5"));
        // Two code texts and one click make three changes.
        QCOMPARE(spy.count(), 3);
        QTest::mouseClick(cb.view()->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(cb.CodeText(), QStringLiteral("1,5"));
        cb.hidePopup();
        // The click that opens the list: its press lands on the combo, its release on the entry
        // the list put under the pointer. That release alone toggles nothing.
        cb.showPopup();
        QTRY_VERIFY(cb.view()->isVisible());
        const int before = spy.count();
        // A release without a press before it stands for the end of the opening click.
        QTest::mouseRelease(cb.view()->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(cb.CodeText(), QStringLiteral("1,5"));
        QCOMPARE(spy.count(), before);
        // A press on one entry released on another toggles neither.
        const QRect r0 = cb.view()->visualRect(cb.model()->index(0, 0));
        QTest::mousePress(cb.view()->viewport(), Qt::LeftButton, {}, r0.center());
        QTest::mouseRelease(cb.view()->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(cb.CodeText(), QStringLiteral("1,5"));
        cb.hidePopup();
        cb.SetCodeText(QString());
        QCOMPARE(cb.CodeText(), QString());
    }

    void rightsAnsweredFromMemoryUntilRefresh()
    {
        using namespace qz::workflow;
        const uint32_t maker = RightMaintain | RightDelete, all = maker | RightVerify;
        TqzComboBook cb;
        // This first question loads the rights that the later answers come from.
        QCOMPARE(cb.GetBookGrant(2), maker);
        QString e;
        QVERIFY2(m_admin->grantBook(1001, 2, all, &e), qPrintable(e));
        // Idle-time questions do not reach the server.
        QCOMPARE(cb.GetBookGrant(2), maker);
        QVERIFY(cb.Refresh(&e));
        QCOMPARE(cb.GetBookGrant(2), all);
        // Puts the old right back, since the other tests share this database.
        QVERIFY2(m_admin->grantBook(1001, 2, maker, &e), qPrintable(e));
    }

    void readOnlyDoesNotOpen()
    {
        TqzComboBook cb;
        cb.SetCodeText(QStringLiteral("2"));
        cb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cb));
        cb.setProperty("ReadOnly", true);
        QTest::mouseClick(&cb, Qt::LeftButton);
        QVERIFY(!cb.view()->isVisible());
        // In an ordinary combo box the Down key moves to the next entry without opening the list,
        // here from 2 to 3, so the keyboard is checked as well as the mouse.
        QTest::keyClick(&cb, Qt::Key_Down);
        QCOMPARE(cb.CodeText(), QStringLiteral("2"));
    }
};

QTEST_MAIN(TstComboBook)
#include "tst_combobook.moc"
