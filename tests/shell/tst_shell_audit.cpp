// SPDX-License-Identifier: MIT
// 安全审计 in the shell against a real demo database: the menu item only for holders of the audit
// right, the three tabs read from the server and filtered, a title sorts, the export writes a
// real .xlsx and the print a PDF, and the status line says the chain holds with the head it
// checked, and where it was changed in a copy whose history was edited around the server.
#include "AuditWindow.h"
#include "BusinessServer.h"
#include "MainWindow.h"
#include "QzAdmin.h"
#include "QzAudit.h"
#include "QzWorkflow.h"
#include "Screenshots.h"
#include "ShellTestDb.h"
#include "TADODataSet.h"
#include "TDBGridEh.h"
#include "TDateTimePicker.h"
#include "qzexportutils.h"
#include "qzmsgbox.h"
#include "RowsetXml.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabBar>
#include <QTabWidget>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Returns the bytes of one entry of a zip file by running the unzip program with -p, which writes
// the entry to standard output. If the program can't start, takes over 20 seconds or exits with an
// error, the result is empty, so the caller's checks fail on missing text.
QByteArray unzipEntry(const QString &zip, const QString &entry)
{
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, entry});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

// Reads the cell texts of a workbook from xl/sharedStrings.xml, where xlsx keeps its shared texts,
// by collecting the content of the t elements. Cell positions are lost: the callers can ask
// whether a text occurs, not where.
QStringList sharedStrings(const QString &xlsx)
{
    QStringList out;
    QXmlStreamReader x(unzipEntry(xlsx, QStringLiteral("xl/sharedStrings.xml")));
    // atEnd() also turns true after a parse error, so empty or broken XML ends the loop with what
    // was read so far.
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == u"t")
            out << x.readElementText();
    }
    return out;
}

// Runs statements on a SQLite file of the test's own, with no other connection open to it.
QString execOn(const QString &file, const QStringList &statements)
{
    QString failed;
    {
        // The connection and the query live in this inner scope because removeDatabase() below
        // needs them destroyed first; Qt otherwise warns that the connection is still in use. The
        // fixed name "tamper" is free again after each run.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tamper"));
        db.setDatabaseName(file);
        if (!db.open())
            failed = db.lastError().text();
        QSqlQuery q(db);
        // The first failure stops the rest, and its message carries the statement. A failed open
        // counts too, so no statement then runs.
        for (const QString &s : statements)
            if (failed.isEmpty() && !q.exec(s))
                failed = q.lastError().text() + QStringLiteral(": ") + s;
        db.close();
    }
    // Runs after the scope above has released its handles, on the success and on the failure path
    // alike.
    QSqlDatabase::removeDatabase(QStringLiteral("tamper"));
    return failed;
}

} // namespace

// Drives the audit window as a user would, with clicks on menu, tabs, filters and buttons, and
// compares what it shows with what a separate BusinessServer reads from the same file. The tests
// share m_db, made once in initTestCase; those that record grants, or need a clean count of
// refusals, make a database of their own. Message boxes are caught in m_shown, which init()
// empties before each test, and cleanup() closes the gateway after it. A login must come before a
// window, since the windows work through the gateway.
class TestShellAudit : public QObject {
    Q_OBJECT

private:
    // Holds the databases, settings files and exports of the run; the directory is deleted with
    // the test object.
    QTemporaryDir m_dir;
    QString m_db;
    // Texts of the message boxes raised during the current test. Several tests end by requiring
    // this to be empty, so an unexpected message fails them with its own wording.
    QStringList m_shown;

    // Opens the gateway for one user with the common test password. A failed check returns from
    // this helper, not from the test that called it.
    void login(const QString &db, int user)
    {
        QString error;
        QVERIFY2(OpenGateway(db, user, QString::fromLatin1(shellTestPassword()), &error), qPrintable(error));
    }

    // Triggers the menu action and takes the sub-window that is current afterwards. The result is
    // null if there is none or if it holds another kind of widget, so callers check it before use.
    static AuditWindow *openFrom(MainWindow &w)
    {
        w.actAudit()->trigger();
        QMdiSubWindow *sub = w.mdiArea()->currentSubWindow();
        return sub ? qobject_cast<AuditWindow *>(sub->widget()) : nullptr;
    }

    // Clicks the middle of the tab instead of setting the index, so the window gets the same
    // signals as from a user. The tab number is the position in the bar, which must agree with the
    // AuditWindow::Tab values passed in.
    static void clickTab(AuditWindow *a, int tab)
    {
        QTabBar *bar = a->tabs()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
        QCOMPARE(a->tabs()->currentIndex(), tab);
    }

    // Picks an entry by its stored data, not by its label, so a change of wording doesn't matter.
    // The tests press the query button afterwards to apply the choice.
    static void choose(QComboBox *box, const QString &data)
    {
        const int i = box->findData(data);
        QVERIFY2(i >= 0, qPrintable(data));
        box->setCurrentIndex(i);
    }

    // Collects the distinct integers of one field over the rows loaded in a tab. Rows {1, 1, 2}
    // give {1, 2}, so this tells which account sets are present, not how many rows each has.
    static QSet<int> valuesOf(AuditWindow *a, AuditWindow::Tab tab, const char *field)
    {
        QSet<int> out;
        TADODataSet *ds = a->dataSet(tab);
        const RecordsetPtr rs = ds->recordset();
        // A missing recordset and an unknown field both end up as -1. The loop tests f before it
        // touches rs, so either case gives an empty set instead of a null access.
        const int f = rs ? rs->fieldIndex(QString::fromLatin1(field)) : -1;
        for (int r = 0; f >= 0 && r < rs->recordCount(); ++r)
            out.insert(rs->valueAt(r, f).toInt());
        return out;
    }

    // Reads the head of the chain through a server of its own, independent of the window under
    // test. On failure it prints the error and returns a default head.
    qz::AuditHead headOf(const QString &db)
    {
        qz::BusinessServer s(db);
        QString e;
        qz::AuditHead h;
        if (!s.open(&e) || !s.auditHead(&h, &e))
            qWarning() << e;
        return h;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        prepareShellTestEnvironment();
        m_db = m_dir.filePath(QStringLiteral("demo.db"));
        qputenv("QZ_INI", m_dir.filePath(QStringLiteral("qzshell.ini")).toLocal8Bit());
        QString error;
        QVERIFY2(createDemoDatabase(m_db, &error), qPrintable(error));
        // Answers OK at once, since a real modal box would halt the test until someone closed it.
        setQzMsgBoxHandler([this](const QString &text, const QString &, int) {
            m_shown << text;
            return int(QZ_IDOK);
        });
    }

    void init() { m_shown.clear(); }
    // Runs after each test and each data row, when the test's local main window is already
    // destroyed, so no window outlives the gateway it uses.
    void cleanup() { CloseGateway(); }

    // Being the administrator (user 1) does not bring the audit item. The audit administrator,
    // 3003, does see it; auditAdministratorsWindow covers that.
    void menuOnlyForAuditors_data()
    {
        QTest::addColumn<int>("user");
        QTest::addColumn<bool>("shown");
        QTest::newRow("auditor") << 1004 << true;
        QTest::newRow("maker") << 1001 << false;
        QTest::newRow("checker") << 1002 << false;
        QTest::newRow("administrator") << 1 << false;
    }

    void menuOnlyForAuditors()
    {
        QFETCH(int, user);
        QFETCH(bool, shown);
        login(m_db, user);
        MainWindow w(m_db, m_dir.filePath(QStringLiteral("qzshell.ini")));
        // isVisible() is the action's own property, so the main window need not be shown. The
        // static UserMayAudit() must give the same answer as the menu.
        QCOMPARE(w.actAudit()->isVisible(), shown);
        QCOMPARE(AuditWindow::UserMayAudit(), shown);
    }

    // A window opened without the right (by any way round the menu) shows nothing but the refusal.
    void refusedWithoutTheRight()
    {
        login(m_db, 1001);
        AuditWindow a;
        QVERIFY(!a.dataSet(AuditWindow::TabEvents)->active());
        QVERIFY(m_shown.contains(qz::workflow::text::NoAuditRight));
        QVERIFY(a.lblChain()->text().contains(qz::workflow::text::NoAuditRight));
    }

    // Walks one window through its tabs in a fixed order. Later steps depend on filters left by
    // earlier ones: the export holds set 2 alone because that choice is still in force.
    void auditorsWindow()
    {
        // A refused call, so that the events hold one.
        {
            // User 1002 lacks the audit right, so asking for the history is refused. The block
            // closes this server before the gateway opens the same file.
            qz::BusinessServer s(m_db);
            QString e, xml;
            QVERIFY2(s.open(&e), qPrintable(e));
            QCOMPARE(s.call(1002, qz::audit::HistoryMethod, QStringLiteral("<Param/>"), &xml, &e), int(qz::BusinessServer::Refused));
        }
        login(m_db, 1004);
        MainWindow w(m_db, m_dir.filePath(QStringLiteral("qzshell.ini")));
        w.resize(1280, 800);
        w.show();
        AuditWindow *a = openFrom(w);
        QVERIFY(a);
        QCOMPARE(a->tabs()->count(), 4);
        QCOMPARE(a->tabs()->tabText(0), QStringLiteral("安全事件"));
        QCOMPARE(a->tabs()->tabText(1), QStringLiteral("管理日志"));
        QCOMPARE(a->tabs()->tabText(2), QStringLiteral("变更历史"));
        QCOMPARE(a->tabs()->tabText(3), QStringLiteral("权限变更"));

        // The whole chain, with the head it was held to.
        const qz::AuditHead head = headOf(m_db);
        QVERIFY(head.position > 0);
        // %1 stands twice in the pattern and a single arg() fills both: a head at position 40
        // would read 位置 40 and 共 40 条记录. The digest is cut to its first 12 characters. The
        // comparison holds as long as nothing is added to the chain between the window's check and
        // headOf().
        QCOMPARE(a->lblChain()->text(), QStringLiteral("审计链完整：位置 %1，摘要 %2…（共 %1 条记录）").arg(head.position).arg(head.hash.left(12)));

        // The events: the refusal, by name.
        TDBGridEh *events = a->grid(AuditWindow::TabEvents);
        QVERIFY(a->dataSet(AuditWindow::TabEvents)->recordCount() >= 1);
        bool refusalShown = false;
        // Finds the column by field name, so the order of columns may change. DisplayTextAt gives
        // the text as shown, which proves that the stored event code was translated.
        for (TColumnEh *c : events->Columns())
            if (c->FieldName() == QLatin1String("VC_EVENT"))
                for (int r = 0; r < events->RowCount(); ++r)
                    refusalShown = refusalShown || c->DisplayTextAt(r) == QStringLiteral("越权被拒");
        QVERIFY(refusalShown);
        // Its detail in the auditor's words.
        bool detailShown = false;
        for (TColumnEh *c : events->Columns())
            if (c->FieldName() == QLatin1String("VC_DETAIL"))
                for (int r = 0; r < events->RowCount(); ++r)
                    detailShown = detailShown || c->DisplayTextAt(r) == QStringLiteral("窗口权限：审计");
        QVERIFY(detailShown);
        QVERIFY(!a->cbBook()->isEnabled());

        // The history: the demo sets, then one set and one operation.
        clickTab(a, AuditWindow::TabHistory);
        QVERIFY(a->cbBook()->isEnabled());
        // Reads the rows straight after the tab click, with no press of the query button: all
        // three demo sets must already be there.
        QCOMPARE(valuesOf(a, AuditWindow::TabHistory, "L_ZTBH"), (QSet<int>{1, 2, 3}));
        choose(a->cbBook(), QStringLiteral("2"));
        choose(a->cbEvent(), QStringLiteral("INIT"));
        QTest::mouseClick(a->btnQuery(), Qt::LeftButton);
        QCOMPARE(valuesOf(a, AuditWindow::TabHistory, "L_ZTBH"), (QSet<int>{2}));
        // Kept as the baseline for the steps below, which change the operation filter and come
        // back to the same rows.
        const int rows = a->dataSet(AuditWindow::TabHistory)->recordCount();
        QVERIFY(rows > 3);
        QCOMPARE(a->lblCount()->text(), QStringLiteral("共 %1 条").arg(rows));
        choose(a->cbEvent(), QStringLiteral("VERIFY"));
        QTest::mouseClick(a->btnQuery(), Qt::LeftButton);
        QCOMPARE(a->dataSet(AuditWindow::TabHistory)->recordCount(), 0);
        // With no rows there is nothing to export, so the button must be off.
        QVERIFY(!a->btnExcel()->isEnabled());
        choose(a->cbEvent(), QString());
        QTest::mouseClick(a->btnQuery(), Qt::LeftButton);
        // Dropping the operation filter gives the same count as INIT did, so the demo history of
        // set 2 consists of INIT rows.
        QCOMPARE(a->dataSet(AuditWindow::TabHistory)->recordCount(), rows);

        // A title sorts, a second click the other way.
        TDBGridEh *history = a->grid(AuditWindow::TabHistory);
        int daysColumn = -1;
        for (int i = 0; i < history->Columns().size(); ++i)
            if (history->Columns().at(i)->FieldName() == QLatin1String("L_JZTS"))
                daysColumn = i;
        QVERIFY(daysColumn >= 0);
        QHeaderView *header = history->horizontalHeader();
        // The position is relative to the header's viewport, which is also where the clicks are
        // sent. Ten pixels in from the left edge keeps clear of the border, where a press could
        // start a column resize.
        const int x = header->sectionViewportPosition(daysColumn) + 10;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        TColumnEh *days = history->Columns().at(daysColumn);
        QCOMPARE(days->Title()->SortMarker(), TSortMarkerEh::smUpEh);
        QList<int> seen;
        // Compares the field values as numbers. As text, 10 would sort before 9 and a correct
        // numeric order would look wrong. Equal neighbours count as sorted.
        for (int r = 0; r < history->RowCount(); ++r)
            seen << history->FieldValueAt(r, QStringLiteral("L_JZTS")).toInt();
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        QCOMPARE(days->Title()->SortMarker(), TSortMarkerEh::smDownEh);

        // Export: a real workbook with the titles and the texts of codes.
        const QString xlsx = m_dir.filePath(QStringLiteral("audit.xlsx"));
        a->exportAction()->SetFileName(xlsx);
        QTest::mouseClick(a->btnExcel(), Qt::LeftButton);
        QCOMPARE(a->exportAction()->LastFile(), xlsx);
        // The path was set before the click, and the texts are now read back from the file itself,
        // not from the grid.
        const QStringList strings = sharedStrings(xlsx);
        for (const char *text : {"安全审计－变更历史", "时间", "账套", "操作", "操作员", "结转天数", "初始化", "2_MOM多元配置基金"})
            QVERIFY2(strings.contains(QString::fromUtf8(text)), text);
        // The filter still stands on set 2, so the name of set 1 in the file would mean that the
        // export ignored the filter.
        QVERIFY(!strings.contains(QStringLiteral("1_稳健增长分级基金")));

        // Print: the same table to a PDF.
        const QString pdf = m_dir.filePath(QStringLiteral("audit.pdf"));
        a->printAction()->SetOutputFileName(pdf);
        QTest::mouseClick(a->btnPrint(), Qt::LeftButton);
        QFile printed(pdf);
        QVERIFY(printed.open(QIODevice::ReadOnly));
        // A PDF file begins with these five bytes.
        QVERIFY(printed.read(5) == "%PDF-");

        // The administration log of the demo's set-up is empty (made by the server, not by qzbm);
        // the tab reads and says so.
        clickTab(a, AuditWindow::TabAdminLog);
        QVERIFY(a->dataSet(AuditWindow::TabAdminLog)->active());
        QCOMPARE(a->lblCount()->text(), QStringLiteral("共 %1 条").arg(a->dataSet(AuditWindow::TabAdminLog)->recordCount()));
        clickTab(a, AuditWindow::TabHistory);
        QVERIFY(w.grab().save(qztest::screenshotPath(QStringLiteral("audit-window.png"))));
        QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(u'\n')));
    }

    // 权限变更: who gave a user a right on an account set, who verified it and when, filtered by
    // user, account set and right; qzbm's emergency grant with its OS user and host.
    void grantTrailTab()
    {
        // A database of its own, because the test counts grants exactly and adds two, which would
        // change the shared one for other tests.
        const QString db = m_dir.filePath(QStringLiteral("grants.db"));
        QString error;
        QVERIFY2(createDemoDatabase(db, &error), qPrintable(error));
        {
            qz::BusinessServer s(db);
            QString e, xml;
            QVERIFY2(s.open(&e), qPrintable(e));
            // 3001 gives the maker the verify right on set 1, 3004 verifies it.
            QVERIFY2(s.call(3001, qz::admin::BookGrantMethod, QStringLiteral("<Param UserID=\"1001\" FundID=\"1\" Grant=\"7\"/>"),
                            &xml, &e) >= 0,
                     qPrintable(e));
            // The maker's call answers with one row that carries the number of the pending change.
            // The checker's call below passes that number back as ID.
            const RecordsetPtr made = XmlToRecordSet(xml);
            QVERIFY(made && made->recordCount() == 1);
            const qint64 change = made->valueAt(0, made->fieldIndex(qz::admin::PendingChangeColumn)).toLongLong();
            QVERIFY(change > 0);
            QVERIFY2(s.call(3004, qz::admin::VerifyChangeMethod,
                            QStringLiteral("<Param ID=\"%1\" Version=\"1\"/>").arg(change), &xml, &e) >= 0,
                     qPrintable(e));
            // Sets the OS user and host that the grant below is recorded with; the trail later
            // shows them as root@host1.
            s.setAdministrator(QStringLiteral("root"), QStringLiteral("host1"));
            // This grant takes effect without a second administrator, so its row has no maker.
            QVERIFY2(s.grantBook(1003, 2, qz::workflow::RightMaintain, &e), qPrintable(e));
        }
        login(db, 1004);
        MainWindow w(db, m_dir.filePath(QStringLiteral("qzshell.ini")));
        w.resize(1280, 800);
        w.show();
        AuditWindow *a = openFrom(w);
        QVERIFY(a);
        // The window opens on the events, where the right filter does not apply. On the grants tab
        // the right, set and user filters come on, while operation and start date go off.
        QVERIFY(!a->cbRight()->isEnabled());
        clickTab(a, AuditWindow::TabGrants);
        QVERIFY(a->cbRight()->isEnabled() && a->cbBook()->isEnabled() && a->cbUser()->isEnabled());
        QVERIFY(!a->cbEvent()->isEnabled() && !a->dtpFrom()->isEnabled());
        // One row for the verified change of user 1001 and one for the direct grant to 1003.
        QCOMPARE(a->dataSet(AuditWindow::TabGrants)->recordCount(), 2);

        choose(a->cbUser(), QStringLiteral("1001"));
        choose(a->cbBook(), QStringLiteral("1"));
        choose(a->cbRight(), QString::number(qz::workflow::RightVerify));
        // Checks the request built from the three choices before it is sent. Verify is the bit 4;
        // the 7 granted above is that bit plus 3 for maintain and delete, which the before and
        // after columns below spell out.
        QCOMPARE(a->queryParam(), QStringLiteral("<Param UserID=\"1001\" FundID=\"1\" Grant=\"4\"/>"));
        QTest::mouseClick(a->btnQuery(), Qt::LeftButton);
        QCOMPARE(a->dataSet(AuditWindow::TabGrants)->recordCount(), 1);
        TDBGridEh *g = a->grid(AuditWindow::TabGrants);
        // Reads a cell of the first row as the grid would paint it: the text supplied by
        // GetColCellParams if there is one, otherwise the column's display text. It looks afresh
        // at each call, so it can be used again after a new query. A field without a column gives
        // an empty string.
        const auto shown = [&](const char *field) {
            for (TColumnEh *c : g->Columns())
                if (c->FieldName() == QLatin1String(field)) {
                    TColCellParamsEh p;
                    c->GetColCellParams(0, p);
                    return p.Text.isEmpty() ? c->DisplayTextAt(0) : p.Text;
                }
            return QString();
        };
        QCOMPARE(shown("L_USER"), QStringLiteral("1001 经办员"));
        QCOMPARE(shown("L_BOOK"), QStringLiteral("1_稳健增长分级基金"));
        QCOMPARE(shown("L_GRANT_BEFORE"), QStringLiteral("维护、删除"));
        QCOMPARE(shown("L_GRANT_AFTER"), QStringLiteral("维护、删除、复核"));
        QCOMPARE(shown("L_MAKER"), QStringLiteral("3001 系统管理员甲"));
        QCOMPARE(shown("L_CHECKER"), QStringLiteral("3004 系统管理员乙"));
        QVERIFY(!shown("D_CHECKED").isEmpty());
        QVERIFY(shown("VC_VIA").startsWith(QStringLiteral("复核生效")));
        QCOMPARE(a->lblCount()->text(), QStringLiteral("共 1 条"));

        // Nobody's right on set 2 but the emergency grant, by qzbm.
        choose(a->cbUser(), QString());
        choose(a->cbBook(), QStringLiteral("2"));
        choose(a->cbRight(), QString());
        QTest::mouseClick(a->btnQuery(), Qt::LeftButton);
        QCOMPARE(a->dataSet(AuditWindow::TabGrants)->recordCount(), 1);
        QCOMPARE(shown("VC_VIA"), QStringLiteral("qzbm root@host1"));
        // The same column held a name in the previous query, so the blank here means that the row
        // has no maker, not that the column is absent.
        QCOMPARE(shown("L_MAKER"), QString());

        // Exported with the names, as the other tabs are.
        choose(a->cbBook(), QStringLiteral("0"));
        // The rows must be reloaded for all sets before the export. Left on set 2, the file would
        // lack the verified change whose names are looked for below.
        QTest::mouseClick(a->btnQuery(), Qt::LeftButton);
        const QString xlsx = m_dir.filePath(QStringLiteral("grants.xlsx"));
        a->exportAction()->SetFileName(xlsx);
        QTest::mouseClick(a->btnExcel(), Qt::LeftButton);
        const QStringList strings = sharedStrings(xlsx);
        for (const char *text : {"安全审计－权限变更", "经办管理员", "复核管理员", "维护、删除、复核", "3004 系统管理员乙"})
            QVERIFY2(strings.contains(QString::fromUtf8(text)), text);
        QVERIFY(w.grab().save(qztest::screenshotPath(QStringLiteral("audit-grants.png"))));
        QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(u'\n')));
    }

    // The audit administrator holds no right: the window still reads the users' names and every
    // account set, with no refusal in the trail, and fits a main window of 1280 pixels.
    void auditAdministratorsWindow()
    {
        const QString db = m_dir.filePath(QStringLiteral("auditadmin.db"));
        QString error;
        QVERIFY2(createDemoDatabase(db, &error), qPrintable(error));
        // Asks as the auditor 1004 how many refusals are on record for the given user since 2000.
        // Failure gives -1, so it can't pass for a count of zero.
        const auto refusalsOf = [&db](int user) {
            qz::BusinessServer s(db);
            QString e, xml;
            if (!s.open(&e) || s.call(1004, qz::audit::SecurityEventsMethod,
                                      QStringLiteral("<Param From=\"2000-01-01\" User=\"%1\" Event=\"%2\"/>")
                                          .arg(user)
                                          .arg(qz::security::RightRefused),
                                      &xml, &e) < 0)
                return -1;
            const RecordsetPtr rs = XmlToRecordSet(xml);
            return rs ? rs->recordCount() : -1;
        };
        {
            qz::BusinessServer s(db);
            QString e, xml;
            QVERIFY2(s.open(&e), qPrintable(e));
            QVERIFY2(s.call(3001, qz::admin::BookGrantMethod, QStringLiteral("<Param UserID=\"1001\" FundID=\"3\" Grant=\"7\"/>"),
                            &xml, &e) >= 0,
                     qPrintable(e));
            const RecordsetPtr made = XmlToRecordSet(xml);
            QVERIFY(made && made->recordCount() == 1);
            const qint64 change = made->valueAt(0, made->fieldIndex(qz::admin::PendingChangeColumn)).toLongLong();
            QVERIFY2(s.call(3004, qz::admin::VerifyChangeMethod,
                            QStringLiteral("<Param ID=\"%1\" Version=\"1\"/>").arg(change), &xml, &e) >= 0,
                     qPrintable(e));
        }
        // Taken before user 3003 logs in, so that a refusal caused by opening or using the window
        // shows up as a difference at the end.
        const int refusalsBefore = refusalsOf(3003);
        QCOMPARE(refusalsBefore, 0);
        login(db, 3003);
        {
            // The inner scope destroys the main window before CloseGateway() and the final count,
            // so calls made by the window are included in it.
            MainWindow w(db, m_dir.filePath(QStringLiteral("auditadmin.ini")));
            w.resize(1280, 800);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QVERIFY(w.actAudit()->isVisible());
            AuditWindow *a = openFrom(w);
            QVERIFY(a);
            QVERIFY(a->dataSet(AuditWindow::TabEvents)->active());
            // One entry for all sets and one for each of the three demo sets, so index 3 is the
            // third set.
            QCOMPARE(a->cbBook()->count(), 4);
            QCOMPARE(a->cbBook()->itemText(3), QStringLiteral("3_货币市场分级基金"));
            // findText gives -1 for a missing name, and 0 would be the first entry of the list; a
            // user must come after it.
            QVERIFY(a->cbUser()->findText(QStringLiteral("3004 系统管理员乙")) > 0);

            clickTab(a, AuditWindow::TabGrants);
            choose(a->cbBook(), QStringLiteral("3"));
            QTest::mouseClick(a->btnQuery(), Qt::LeftButton);
            // The one grant recorded on set 3 is the change made and verified above.
            QCOMPARE(a->dataSet(AuditWindow::TabGrants)->recordCount(), 1);
            TDBGridEh *g = a->grid(AuditWindow::TabGrants);
            const auto shown = [&](const char *field) {
                for (TColumnEh *c : g->Columns())
                    if (c->FieldName() == QLatin1String(field)) {
                        TColCellParamsEh p;
                        c->GetColCellParams(0, p);
                        return p.Text.isEmpty() ? c->DisplayTextAt(0) : p.Text;
                    }
                return QString();
            };
            QCOMPARE(shown("L_USER"), QStringLiteral("1001 经办员"));
            QCOMPARE(shown("L_BOOK"), QStringLiteral("3_货币市场分级基金"));
            QCOMPARE(shown("L_MAKER"), QStringLiteral("3001 系统管理员甲"));
            QCOMPARE(shown("L_CHECKER"), QStringLiteral("3004 系统管理员乙"));

            // The history of every set, and of one.
            choose(a->cbBook(), QStringLiteral("0"));
            clickTab(a, AuditWindow::TabHistory);
            // The set filter was put back to all while the grants tab was in front and applies to
            // the history too, as the tabs share one filter box.
            QCOMPARE(valuesOf(a, AuditWindow::TabHistory, "L_ZTBH"), (QSet<int>{1, 2, 3}));
            choose(a->cbBook(), QStringLiteral("3"));
            QTest::mouseClick(a->btnQuery(), Qt::LeftButton);
            QCOMPARE(valuesOf(a, AuditWindow::TabHistory, "L_ZTBH"), (QSet<int>{3}));
            clickTab(a, AuditWindow::TabGrants);
            QVERIFY(w.grab().save(qztest::screenshotPath(QStringLiteral("audit-admin.png"))));
            QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(u'\n')));
        }
        CloseGateway();
        // The whole visit, names and account sets included, must have added no refusal for 3003.
        QCOMPARE(refusalsOf(3003), refusalsBefore);
    }

    // Every control of the filters in sight in the main window as it first opens (1200 pixels wide),
    // with no scroll bar, for an auditor and for the audit administrator, who both see every name.
    void fitsTheMainWindow_data()
    {
        QTest::addColumn<int>("user");
        QTest::newRow("auditor") << 1004;
        QTest::newRow("audit administrator") << 3003;
    }

    void fitsTheMainWindow()
    {
        QFETCH(int, user);
        login(m_db, user);
        // Each user gets a settings file that no other test names, fit1004.ini or fit3003.ini, so
        // the window starts without settings from another test.
        MainWindow w(m_db, m_dir.filePath(QStringLiteral("fit%1.ini").arg(user)));
        QCOMPARE(w.width(), 1200);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        AuditWindow *a = openFrom(w);
        QVERIFY(a);
        // Lets pending layout events run, since the sizes and positions read below are settled by
        // them.
        QApplication::processEvents();
        QMdiArea *area = w.mdiArea();
        QVERIFY2(a->minimumSizeHint().width() <= area->viewport()->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(a->minimumSizeHint().width()).arg(area->viewport()->width())));
        QVERIFY(!area->horizontalScrollBar()->isVisible());
        for (QWidget *c : std::initializer_list<QWidget *>{a->cbUser(), a->cbResult(), a->cbBook(), a->cbRight(), a->btnQuery(),
                                                           a->btnExcel(), a->btnPrint(), a->btnVerify()}) {
            // Maps the control's corner into the viewport of the MDI area, so that the whole
            // rectangle, not just a point, can be tested against the visible part. The width check
            // after it catches controls squeezed below what their content needs.
            const QRect inArea(c->mapTo(area->viewport(), QPoint(0, 0)), c->size());
            QVERIFY2(area->viewport()->rect().contains(inArea), qPrintable(c->objectName()));
            QVERIFY2(c->width() >= c->minimumSizeHint().width(), qPrintable(c->objectName()));
        }
    }

    // A copy whose history row was changed with sqlite's own statements: the line names it.
    void brokenChainShown()
    {
        const QString copy = m_dir.filePath(QStringLiteral("tampered.db"));
        // QFile::copy refuses to overwrite an existing file.
        QFile::remove(copy);
        // Nothing holds the demo database open here: its file (and a log SQLite left) is the whole of it.
        QVERIFY(QFile::copy(m_db, copy));
        // Committed changes may still be in the write-ahead log alone. The copy of the log must
        // bear the name of the copied database plus -wal, or SQLite would not find it.
        if (QFile::exists(m_db + QStringLiteral("-wal")))
            QVERIFY(QFile::copy(m_db + QStringLiteral("-wal"), copy + QStringLiteral("-wal")));
        // The trigger goes first because it stands against updates of the history; then the user
        // of row 5 is changed without the server's knowledge.
        const QString failed = execOn(copy, {QStringLiteral("DROP TRIGGER IF EXISTS tajzsz_history_no_update"),
                                             QStringLiteral("UPDATE tajzsz_history SET l_user = 1 WHERE l_id = 5")});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        login(copy, 1004);
        MainWindow w(copy, m_dir.filePath(QStringLiteral("qzshell.ini")));
        AuditWindow *a = openFrom(w);
        QVERIFY(a);
        const QString line = a->lblChain()->text();
        QVERIFY2(line.startsWith(QStringLiteral("审计链在位置 5 处被改动：")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("编号5")), qPrintable(line));
        // The head is read from the copy, not from m_db, because the window was opened on the
        // copy. Even with a broken chain the line must still say which head it was checked
        // against.
        QVERIFY2(line.contains(QStringLiteral("核对的链头：位置 %1，摘要 %2…").arg(headOf(copy).position).arg(headOf(copy).hash.left(12))),
                 qPrintable(line));
    }
};

// Supplies a main() with a QApplication, which the widgets here need.
QTEST_MAIN(TestShellAudit)
#include "tst_shell_audit.moc"
