// SPDX-License-Identifier: MIT
// The settings module as a host meets it: the module file loaded with QLibrary (never linked),
// its window made through TAJZSZ and shown in the MDI area of a main window, and everything
// driven by clicks against a real SQLite demo database. Makers and checkers are separate log-ins
// of the gateway. The exported workbook is read back cell by cell and through LibreOffice, the
// printed PDF through pdftotext.
#include "DemoServer.h"
#include "DisplayColors.h"
#include "GridRows.h"
#include "Dllinterface.h"
#include "MainWindow.h"
#include "QzWorkflow.h"
#include "Screenshots.h"
#include "TDBGridEh.h"
#include "qzTAJZSZ.h"
#include "qzaction.h"
#include "qzctrls.h"
#include "qzexportutils.h"
#include "qzwindowmessage.h"
#include "qzpubedit.h"
#include "qzmsgbox.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLibrary>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QXmlStreamReader>
#include <QtTest>

#include <functional>

namespace {

const QString kBookName = QStringLiteral("货币市场分级基金"); // demo account set 3

struct Message {
    QString text, caption;
    int flags;
};

// Runs fn on the modal dialog once it is up (polled, bounded); a dialog still up a while after
// fn ran is rejected, so that a refusal fails the test instead of hanging it.
void whenModal(std::function<void(QWidget *)> fn, QWidget *notThis = nullptr)
{
    auto *timer = new QTimer;
    timer->setInterval(50);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, fn, notThis, tries] {
        QWidget *m = QApplication::activeModalWidget();
        const bool up = m && m != notThis;
        if (!up && ++*tries < 200)
            return;
        timer->stop();
        timer->deleteLater();
        if (!up)
            return;
        QPointer<QWidget> dialog(m);
        fn(m);
        QTimer::singleShot(3000, [dialog] {
            if (auto *d = qobject_cast<QDialog *>(dialog.data()); d && d->isVisible())
                d->reject();
        });
    });
    timer->start();
}

// Presses a button of the dialog by its object name; false when it is not there to press.
bool press(QWidget *dialog, const char *name)
{
    auto *b = dialog->findChild<QAbstractButton *>(QLatin1String(name));
    if (!b || !b->isVisible() || !b->isEnabled())
        return false;
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
}

// Opens the combo's list with a click and clicks the entry with that code.
// Opens the combo's list by a click and clicks the entry. The dialog's activation may still be
// on its way when the test clicks, and a list opened before it arrives is closed by it again: so
// the window is made active first, and a pick that did not take is tried again.
bool pickByClick(QComboBox *combo, const QString &code)
{
    const int index = combo->findData(code);
    if (index < 0)
        return false;
    QWidget *window = combo->window();
    if (!window->isActiveWindow()) {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            return false;
    }
    QAbstractItemView *view = combo->view();
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!view->isVisible()) {
            QTest::mouseClick(combo, Qt::LeftButton);
            if (!QTest::qWaitFor([view] { return view->isVisible(); }, 5000))
                continue;
        }
        // A release right after the opening press is taken as part of it.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        const QModelIndex mi = view->model()->index(index, combo->modelColumn(), view->rootIndex());
        view->scrollTo(mi);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(mi).center());
        if (QTest::qWaitFor([view] { return !view->isVisible(); }, 3000) && combo->currentIndex() == index)
            return true;
    }
    return false;
}

// Types into an edit as the keyboard does, replacing what it holds; false when the edit never
// got the focus. A test's click reaches the edit without activating its window as a person's
// click does, and the dialog's activation may still be on its way (or gone back to the main
// window as a list closed): the number edit takes typing only while it has the focus, so the
// keys wait for the window to be active and the edit focused.
bool retype(QLineEdit *edit, const QString &text)
{
    QWidget *window = edit->window();
    if (!window->isActiveWindow()) {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            return false;
    }
    QTest::mouseClick(edit, Qt::LeftButton);
    if (!QTest::qWaitFor([edit] { return QApplication::focusWidget() == edit; }, 5000))
        return false;
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    return edit->text() == text;
}

TDBGridEh *gridOf(QWidget *w) { return w->findChild<TDBGridEh *>(); }

// The list frame holding the grid (the host sees it as a widget with its published properties).
QWidget *frameOf(QWidget *w)
{
    for (QWidget *p = gridOf(w); p; p = p->parentWidget())
        if (p->property("MultiSelect").isValid())
            return p;
    return nullptr;
}

QToolButton *button(QWidget *w, const char *name) { return w->findChild<QToolButton *>(QLatin1String(name)); }

int rowOf(TDBGridEh *g, int book, int id, int state) { return gridRowOfKey(g, book, id, state); }

// The states the list shows for one record, with the days of each, in row order.
QList<QPair<int, int>> statesOf(TDBGridEh *g, int book, int id)
{
    QList<QPair<int, int>> out;
    for (int r = 0; r < g->RowCount(); ++r)
        if (g->FieldValueAt(r, QStringLiteral("L_ZTBH")).toInt() == book
            && g->FieldValueAt(r, QStringLiteral("L_BH")).toInt() == id)
            out.append({g->FieldValueAt(r, QStringLiteral("state")).toInt(),
                        g->FieldValueAt(r, QStringLiteral("L_JZTS")).toInt()});
    std::sort(out.begin(), out.end());
    return out;
}

void clickRow(TDBGridEh *g, int row, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    static_cast<QAbstractItemView *>(g)->scrollTo(g->model()->index(row, 0));
    const QRect r = g->CellRect(row, 2);
    QTest::mouseClick(g->viewport(), Qt::LeftButton, mods, g->viewport()->mapFrom(g, r.center()));
}

// What the grid shows: the column titles, then the display texts row by row.
QList<QStringList> shownTable(TDBGridEh *g)
{
    QList<QStringList> out;
    QStringList titles;
    const QList<TColumnEh *> cols = g->VisibleColumns();
    for (TColumnEh *c : cols)
        titles << c->Title()->Caption();
    out << titles;
    for (int r = 0; r < g->RowCount(); ++r) {
        QStringList row;
        for (TColumnEh *c : cols)
            row << c->DisplayTextAt(r);
        out << row;
    }
    return out;
}

QByteArray unzipEntry(const QString &zip, const QString &entry)
{
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, entry});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

// Column number (0-based) of a cell reference such as "AB12".
int columnOf(const QString &ref)
{
    int col = 0;
    for (QChar ch : ref) {
        if (!ch.isLetter())
            break;
        col = col * 26 + (ch.unicode() - 'A' + 1);
    }
    return col - 1;
}

// The first sheet of a workbook as rows of texts: shared strings resolved, inline strings and
// numbers as written; rows and cells placed by their references.
QList<QStringList> readSheet(const QString &xlsx)
{
    QStringList strings;
    {
        QXmlStreamReader x(unzipEntry(xlsx, QStringLiteral("xl/sharedStrings.xml")));
        QString current;
        bool inSi = false;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"si") {
                inSi = true;
                current.clear();
            } else if (x.isStartElement() && x.name() == u"t" && inSi) {
                current += x.readElementText();
            } else if (x.isEndElement() && x.name() == u"si") {
                strings << current;
                inSi = false;
            }
        }
    }
    QList<QStringList> rows;
    QXmlStreamReader x(unzipEntry(xlsx, QStringLiteral("xl/worksheets/sheet1.xml")));
    QString ref, type, value;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == u"c") {
            ref = x.attributes().value(QLatin1String("r")).toString();
            type = x.attributes().value(QLatin1String("t")).toString();
            value.clear();
        } else if (x.isStartElement() && (x.name() == u"v" || x.name() == u"t")) {
            value += x.readElementText();
        } else if (x.isEndElement() && x.name() == u"c") {
            const int row = QStringView(ref).mid(ref.indexOf(QRegularExpression(QStringLiteral("\\d")))).toInt() - 1;
            const int col = columnOf(ref);
            if (row < 0 || col < 0)
                continue;
            while (rows.size() <= row)
                rows << QStringList();
            while (rows[row].size() <= col)
                rows[row] << QString();
            rows[row][col] = type == u"s" ? strings.value(value.toInt()) : value;
        }
    }
    return rows;
}

// A comma-separated file with quoted fields as rows of texts.
QList<QStringList> readCsv(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (quoted) {
            if (ch == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (ch == u'"') {
                quoted = false;
            } else {
                field += ch;
            }
        } else if (ch == u'"') {
            quoted = true;
        } else if (ch == u',') {
            row << field;
            field.clear();
        } else if (ch == u'\n') {
            row << field;
            field.clear();
            rows << row;
            row.clear();
        } else if (ch != u'\r') {
            field += ch;
        }
    }
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

// Trailing empty cells say nothing (LibreOffice writes every row as wide as the widest).
QList<QStringList> trimmed(QList<QStringList> rows)
{
    for (QStringList &r : rows)
        while (!r.isEmpty() && r.last().isEmpty())
            r.removeLast();
    return rows;
}

} // namespace

class TestE2eModule : public QObject {
    Q_OBJECT

    QLibrary m_module;
    TAJZSZFunc m_TAJZSZ = nullptr;
    DbsxFunc m_dbsx = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_db;
    QList<qztest::Call> m_calls;
    QList<Message> m_messages;
    int m_answer = QZ_IDOK;
    std::unique_ptr<QMainWindow> m_host;
    QMdiArea *m_mdi = nullptr;

    bool login(int user)
    {
        CloseGateway();
        QString error;
        auto t = std::make_unique<qztest::RecordingTransport>(m_db, &m_calls);
        if (!OpenGatewayWith(std::move(t), user, qztest::demoPassword(), &error)) {
            qWarning("log-in as %d: %s", user, qPrintable(error));
            return false;
        }
        return true;
    }

    // A new settings window from the export, as the host shows it: an MDI child of its main window.
    QWidget *openWindow()
    {
        int32_t slot = -1;
        QWidget *w = m_TAJZSZ(u"TA结转设置", 0, &slot);
        if (!w || slot != 0)
            return nullptr;
        QMdiSubWindow *sub = m_mdi->addSubWindow(w);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->showMaximized();
        m_mdi->setActiveSubWindow(sub);
        QCoreApplication::processEvents();
        return w;
    }

    void closeWindows()
    {
        m_mdi->closeAllSubWindows();
        QCoreApplication::processEvents();
    }

    // Ticks the account sets in the window's selector with clicks on its list.
    bool chooseBooks(QWidget *w, const QList<int> &books)
    {
        auto *selector = w->findChild<TqzComboBook *>(QStringLiteral("cbztbh"));
        if (!selector)
            return false;
        QTest::mouseClick(selector, Qt::LeftButton);
        QAbstractItemView *view = selector->view();
        if (!QTest::qWaitFor([view] { return view->isVisible(); }, 3000))
            return false;
        for (int book : books) {
            const int i = selector->findData(QString::number(book));
            if (i < 0)
                return false;
            const QModelIndex mi = view->model()->index(i, 0);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(mi).center());
        }
        QTest::keyClick(view, Qt::Key_Escape);
        if (!QTest::qWaitFor([view] { return !view->isVisible(); }, 3000))
            return false;
        QStringList want;
        for (int b : books)
            want << QString::number(b);
        return selector->CodeText() == want.join(u',');
    }

    QWidget *openAs(int user, const QList<int> &books)
    {
        if (!login(user))
            return nullptr;
        QWidget *w = openWindow();
        if (!w || !chooseBooks(w, books))
            return nullptr;
        m_messages.clear();
        return w;
    }

    QStringList callsOf(const QString &method) const
    {
        QStringList out;
        for (const qztest::Call &c : m_calls)
            if (c.method == method)
                out << c.param;
        return out;
    }

    // Clicks a tool button of the window once the idle updates have enabled it.
    bool clickTool(QWidget *w, const char *name)
    {
        QToolButton *b = button(w, name);
        TActionUpdater::updateAll();
        if (!b || !b->isEnabled())
            return false;
        QTest::mouseClick(b, Qt::LeftButton);
        return true;
    }

    // Exports the window's list with its Export button into our folder under the proposed name.
    QString exportWorkbook(QWidget *w)
    {
        QString proposed;
        whenModal([&](QWidget *m) {
            auto *dlg = qobject_cast<QFileDialog *>(m);
            if (!dlg)
                return;
            proposed = QFileInfo(dlg->selectedFiles().value(0)).fileName();
            dlg->setDirectory(m_dir->path());
            dlg->selectFile(proposed);
            QMetaObject::invokeMethod(dlg, "accept");
        });
        if (!clickTool(w, "btnExcel"))
            return QString();
        return proposed.isEmpty() ? QString() : m_dir->filePath(proposed);
    }

private Q_SLOTS:
    void initTestCase()
    {
        qztest::prepareDemoUsers(QStringLiteral("e2e-test-pw"));
        // The host's block of display settings exists before the module maps it.
        ensureDisplayBlock();
        const QString bin = qEnvironmentVariable("QZ_BIN_DIR", QCoreApplication::applicationDirPath());
        m_module.setFileName(bin + QStringLiteral("/qzTAJZSZ"));
        QVERIFY2(m_module.load(), qPrintable(m_module.errorString()));
        m_TAJZSZ = reinterpret_cast<TAJZSZFunc>(m_module.resolve("TAJZSZ"));
        m_dbsx = reinterpret_cast<DbsxFunc>(m_module.resolve("dbsx"));
        QVERIFY(m_TAJZSZ && m_dbsx && m_module.resolve("SHOW_TAJZSZ"));
        setQzMsgBoxHandler([this](const QString &text, const QString &caption, int flags) {
            m_messages.append({text, caption, flags});
            return m_answer;
        });
        m_host = std::make_unique<QMainWindow>();
        m_host->setWindowTitle(QStringLiteral("基金会计"));
        m_mdi = new QMdiArea(m_host.get());
        m_host->setCentralWidget(m_mdi);
        m_host->resize(1280, 760);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
    }

    // Each case on a fresh demo database.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qputenv("QZ_INI", m_dir->filePath(QStringLiteral("host.ini")).toLocal8Bit());
        m_db = m_dir->filePath(QStringLiteral("demo.db"));
        QString error;
        QVERIFY2(qztest::openDemoDatabase(m_db, &error), qPrintable(error));
        m_calls.clear();
        m_messages.clear();
        m_answer = QZ_IDOK;
    }
    void cleanup()
    {
        closeWindows();
        CloseGateway();
    }
    void cleanupTestCase()
    {
        m_host.reset();
        setQzMsgBoxHandler({});
    }

    // The window from the export: nothing asked before a choice, then the list of the ticked
    // account sets with its columns and code texts; message 1594 switches the account set.
    void windowListsChosenBooks()
    {
        QVERIFY(login(1003));
        QWidget *w = openWindow();
        QVERIFY(w);
        QCOMPARE(w->property("IsVerifyEnabled").toBool(), true);
        TDBGridEh *g = gridOf(w);
        QVERIFY(g);
        QCOMPARE(g->RowCount(), 0);
        QVERIFY(callsOf(QStringLiteral("TAJZSZ_List")).isEmpty());

        QVERIFY(chooseBooks(w, {1, 3}));
        QCOMPARE(callsOf(QStringLiteral("TAJZSZ_List")).last(), QStringLiteral("<param FundID=\"1,3\" Verify=\"1\"/>"));
        QSet<int> books;
        for (int row = 0; row < g->RowCount(); ++row)
            books << g->FieldValueAt(row, QStringLiteral("L_ZTBH")).toInt();
        QCOMPARE(books, QSet<int>({1, 3}));
        const QList<QStringList> table = shownTable(g);
        QCOMPARE(table[0], QStringList({"状态", "账套", "销售商代码", "销售商名称", "分级基金代码", "分级基金名称", "业务类型",
                                        "对应基金", "结转天数", "结转日期类型", "修改人", "复核人"}));
        // Account set 3, number 5: verified, 分红, date type W, made by 1001, verified by 1002.
        const int r = rowOf(g, 3, 5, 1);
        QVERIFY(r >= 0);
        QCOMPARE(table[r + 1], QStringList({"复核", kBookName, "002", "中国农业银行", "163001", "货币A级", "分红", "", "1",
                                            "香港/国内交易所共同交易日", "经办员", "复核员"}));
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.value(0).text));

        // The host switches the account set (its message type is fixed in both binaries).
        QzWindowMessage other(1594, 1, 2);
        QCoreApplication::sendEvent(w, &other);
        QCOMPARE(w->findChild<TqzComboBook *>(QStringLiteral("cbztbh"))->CodeText(), QStringLiteral("1,3"));
        QzWindowMessage m(1594, 9999, 2);
        QCoreApplication::sendEvent(w, &m);
        QCOMPARE(w->findChild<TqzComboBook *>(QStringLiteral("cbztbh"))->CodeText(), QStringLiteral("2"));
        QVERIFY(g->RowCount() > 0);
        for (int row = 0; row < g->RowCount(); ++row)
            QCOMPARE(g->FieldValueAt(row, QStringLiteral("L_ZTBH")).toInt(), 2);
    }

    // A maker's change and its second step (a checker's verification or the maker's withdrawal),
    // each through the window's buttons and dialogs.
    void makerThenSecondStep_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("pending");       // state of the pending row the first step leaves
        QTest::addColumn<QString>("verifyTitle");
        QTest::addColumn<QList<QPair<int, int>>>("final"); // (state, days) of the record at the end
        using L = QList<QPair<int, int>>;
        // Account set 3, number 1: verified, 3 days, made by 1001.
        QTest::newRow("add, verify") << "add" << "verify" << 2 << "TA结转设置－复核新建记录" << L{{1, 33}};
        QTest::newRow("add, undo") << "add" << "undo" << 2 << "" << L{};
        QTest::newRow("edit, verify") << "edit" << "verify" << 3 << "TA结转设置－复核修改记录" << L{{1, 45}};
        QTest::newRow("edit, undo") << "edit" << "undo" << 3 << "" << L{{1, 3}};
        QTest::newRow("delete, verify") << "delete" << "verify" << 4 << "TA结转设置－复核删除记录" << L{};
        QTest::newRow("delete, undo") << "delete" << "undo" << 4 << "" << L{{1, 3}};
    }
    void makerThenSecondStep()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, pending);
        QFETCH(QString, verifyTitle);
        using L = QList<QPair<int, int>>;
        QFETCH(L, final);

        QWidget *w = openAs(1001, {3});
        QVERIFY(w);
        TDBGridEh *g = gridOf(w);
        int id = 1;
        QString dialogError;
        bool pressed = false;
        if (first == QLatin1String("add")) {
            const int before = g->RowCount();
            whenModal([&](QWidget *m) {
                auto combo = [m](const char *name) { return m->findChild<TqzComboBoxValue *>(QLatin1String(name)); };
                if (!pickByClick(combo("cbbFjjjdm"), QStringLiteral("163001"))
                    || !pickByClick(combo("cbbXss"), QStringLiteral("ALL"))
                    || !pickByClick(combo("cmbywlx"), QStringLiteral("4"))
                    || !pickByClick(combo("cbbjzrqlx"), QStringLiteral("W"))) {
                    dialogError = QStringLiteral("an entry could not be picked");
                    return;
                }
                if (!retype(m->findChild<QLineEdit *>(QStringLiteral("edtjzts")), QStringLiteral("33"))) {
                    dialogError = QStringLiteral("the days could not be typed");
                    return;
                }
                pressed = press(m, "BBtnOK");
            });
            QVERIFY(clickTool(w, "btnAdd"));
            QVERIFY2(pressed, qPrintable(dialogError));
            QCOMPARE(g->RowCount(), before + 1);
            // The list moved to the new row.
            const int cur = g->currentIndex().row();
            id = g->FieldValueAt(cur, QStringLiteral("L_BH")).toInt();
            QCOMPARE(g->FieldValueAt(cur, QStringLiteral("state")).toInt(), qz::workflow::StateNew);
            QCOMPARE(g->FieldValueAt(cur, QStringLiteral("L_JZTS")).toInt(), 33);
            QCOMPARE(callsOf(QStringLiteral("TAJZSZ_Add")).size(), 1);
        } else if (first == QLatin1String("edit")) {
            QVERIFY(rowOf(g, 3, id, 1) >= 0);
            clickRow(g, rowOf(g, 3, id, 1));
            whenModal([&](QWidget *m) {
                if (!retype(m->findChild<QLineEdit *>(QStringLiteral("edtjzts")), QStringLiteral("45"))) {
                    dialogError = QStringLiteral("the days could not be typed");
                    return;
                }
                pressed = press(m, "BBtnOK");
            });
            QVERIFY(clickTool(w, "btnEdit"));
            QVERIFY2(pressed, qPrintable(dialogError));
            QVERIFY(callsOf(QStringLiteral("TAJZSZ_Edit")).value(0).contains(QStringLiteral("JZTS=\"45\"")));
        } else {
            QVERIFY(rowOf(g, 3, id, 1) >= 0);
            clickRow(g, rowOf(g, 3, id, 1));
            QVERIFY(clickTool(w, "btnDel"));
            QCOMPARE(m_messages.size(), 1);
            QCOMPARE(m_messages[0].text, QStringLiteral("请确认是否删除当前所选的记录？"));
            QCOMPARE(m_messages[0].caption, QStringLiteral("确认删除"));
            m_messages.clear();
        }
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.value(0).text));
        QVERIFY(rowOf(g, 3, id, pending) >= 0);
        // The maker has no right to verify.
        clickRow(g, rowOf(g, 3, id, pending));
        TActionUpdater::updateAll();
        QVERIFY(!button(w, "btnVerify")->isEnabled());

        if (second == QLatin1String("verify")) {
            closeWindows();
            w = openAs(1002, {3});
            QVERIFY(w);
            g = gridOf(w);
            QVERIFY(rowOf(g, 3, id, pending) >= 0);
            clickRow(g, rowOf(g, 3, id, pending));
            QString title;
            QStringList shownDays;
            whenModal([&](QWidget *m) {
                title = m->windowTitle();
                // A modification shows the verified values and the new ones side by side.
                auto *days = m->findChild<QLineEdit *>(QStringLiteral("edtjzts"));
                for (const char *radio : {"RadioButton1", "RadioButton2"}) {
                    auto *r = m->findChild<QRadioButton *>(QLatin1String(radio));
                    if (r && r->isVisible()) {
                        QTest::mouseClick(r, Qt::LeftButton);
                        shownDays << days->text();
                    }
                }
                pressed = press(m, "BBtnOK");
            });
            pressed = false;
            QVERIFY(clickTool(w, "btnVerify"));
            QVERIFY(pressed);
            QCOMPARE(title, verifyTitle);
            if (pending == 3)
                QCOMPARE(shownDays, QStringList({"3", "45"}));
            else
                QVERIFY(shownDays.isEmpty());
            QCOMPARE(callsOf(QStringLiteral("TAJZSZ_Verify")).size(), 1);
        } else {
            m_messages.clear();
            QVERIFY(clickTool(w, "btnUndo"));
            QCOMPARE(m_messages.size(), 1);
            QCOMPARE(m_messages[0].text, QStringLiteral("请确认是否撤销修改当前所选的记录？"));
            QCOMPARE(m_messages[0].caption, QStringLiteral("撤销修改"));
            QCOMPARE(m_messages[0].flags, 289);
            m_messages.clear();
        }
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.value(0).text));
        QCOMPARE(statesOf(g, 3, id), final);
        // What the list shows is what the server holds: a fresh window agrees.
        closeWindows();
        w = openAs(1003, {3});
        QVERIFY(w);
        QCOMPARE(statesOf(gridOf(w), 3, id), final);
        if (second == QLatin1String("verify") && !final.isEmpty())
            QCOMPARE(gridOf(w)->FieldValueAt(rowOf(gridOf(w), 3, id, 1), QStringLiteral("VC_FHR")).toString(),
                     QStringLiteral("1002"));
    }

    // Rows ticked with clicks: batch delete, batch withdrawal, then a checker's batch
    // verification, each with its confirmation.
    void batchesByClicks()
    {
        QWidget *w = openAs(1001, {3});
        QVERIFY(w);
        TDBGridEh *g = gridOf(w);
        QVERIFY(frameOf(w)->setProperty("MultiSelect", true));
        auto tick = [&](const QList<QList<int>> &keys) {
            bool firstRow = true;
            for (const QList<int> &k : keys) {
                const int r = rowOf(g, 3, k[0], k[1]);
                if (r < 0)
                    return false;
                clickRow(g, r, firstRow ? Qt::NoModifier : Qt::ControlModifier);
                firstRow = false;
            }
            return true;
        };
        struct Step {
            const char *tool;
            QList<QList<int>> ticked; // (number, state)
            QString text, caption;
            QList<QList<int>> after;  // (number, state) the list then shows
            QString summary;
        };
        const QList<Step> makerSteps = {
            {"btnDel", {{1, 1}, {5, 1}}, "当前选择的记录有2条可删除，请确认是否批量删除？", "批量删除", {{1, 4}, {5, 4}}, "已删除 2 条。"},
            {"btnUndo", {{1, 4}, {5, 4}}, "当前选择的记录有2条可撤销修改，请确认是否批量撤销？", "批量撤销", {{1, 1}, {5, 1}}, "已撤回 2 条。"},
            {"btnDel", {{1, 1}, {5, 1}}, "当前选择的记录有2条可删除，请确认是否批量删除？", "批量删除", {{1, 4}, {5, 4}}, "已删除 2 条。"},
        };
        for (const Step &s : makerSteps) {
            QVERIFY2(tick(s.ticked), s.tool);
            // Cancelled first: nothing is sent.
            m_answer = QZ_IDCANCEL;
            const qsizetype calls = m_calls.size();
            QVERIFY2(clickTool(w, s.tool), s.tool);
            QCOMPARE(m_messages.size(), 1);
            QCOMPARE(m_calls.size(), calls);
            m_answer = QZ_IDOK;
            m_messages.clear();
            QVERIFY(clickTool(w, s.tool));
            QCOMPARE(m_messages.size(), 2); // the confirmation, then the summary
            QCOMPARE(m_messages[0].text, s.text);
            QCOMPARE(m_messages[0].caption, s.caption);
            QCOMPARE(m_messages[1].text, s.summary);
            QCOMPARE(m_messages[1].caption, s.caption);
            m_messages.clear();
            for (const QList<int> &k : s.after)
                QVERIFY2(rowOf(g, 3, k[0], k[1]) >= 0, qPrintable(QStringLiteral("%1/%2").arg(k[0]).arg(k[1])));
        }
        closeWindows();

        // The checker takes both deletions and a pending creation (number 3) at once.
        w = openAs(1002, {3});
        QVERIFY(w);
        g = gridOf(w);
        QVERIFY(frameOf(w)->setProperty("MultiSelect", true));
        QVERIFY(tick({{1, 4}, {5, 4}, {3, 2}}));
        QVERIFY(clickTool(w, "btnVerify"));
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages[1].text, QStringLiteral("已复核 3 条。"));
        QCOMPARE(m_messages[0].text, QStringLiteral("当前选择的记录有3条可复核，请确认是否批量复核通过？"));
        QCOMPARE(m_messages[0].caption, QStringLiteral("批量复核"));
        QCOMPARE(m_messages[0].flags, 289);
        QCOMPARE(callsOf(QStringLiteral("TAJZSZ_Verify")).size(), 3);
        QVERIFY(statesOf(g, 3, 1).isEmpty());
        QVERIFY(statesOf(g, 3, 5).isEmpty());
        QCOMPARE(statesOf(g, 3, 3).size(), 1);
        QCOMPARE(statesOf(g, 3, 3).first().first, 1);
    }

    // The workbook holds exactly what the grid shows, in the grid's order after a click on a
    // column title, and LibreOffice reads the same from it.
    void exportedWorkbookReadsBack()
    {
        QWidget *w = openAs(1003, {3});
        QVERIFY(w);
        TDBGridEh *g = gridOf(w);
        // Sort by days with a click on the column's title.
        TColumnEh *days = nullptr;
        for (TColumnEh *c : g->VisibleColumns())
            if (c->FieldName() == QLatin1String("L_JZTS"))
                days = c;
        QVERIFY(days);
        QHeaderView *h = g->horizontalHeader();
        const int section = days->Index();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2));
        QList<QStringList> shown = shownTable(g);
        for (int r = 2; r < shown.size(); ++r)
            QVERIFY2(shown[r - 1][8].toInt() <= shown[r][8].toInt(), "the click did not sort by days");
        QVERIFY(shown[1][8] != shown.last()[8]);

        const QString file = exportWorkbook(w);
        QCOMPARE(m_messages.size(), 1); // written, and it says so
        QVERIFY2(m_messages[0].text.startsWith(QStringLiteral("已导出 %1 条记录").arg(shown.size() - 1)), qPrintable(m_messages[0].text));
        m_messages.clear();
        QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("TA结转设置_%1.xlsx").arg(kBookName));
        QVERIFY(QFileInfo::exists(file));

        const QList<QStringList> sheet = trimmed(readSheet(file));
        // The title, the line of what it covers, then the grid.
        QVERIFY(sheet.size() > 2);
        QVERIFY2(sheet[1].value(0).startsWith(QStringLiteral("账套：3_%1").arg(kBookName)), qPrintable(sheet[1].value(0)));
        QList<QStringList> expected{QStringList{QStringLiteral("TA结转天数设置")}, sheet[1]};
        expected += shown;
        QCOMPARE(sheet, trimmed(expected));

        const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (soffice.isEmpty())
            QSKIP("LibreOffice (soffice) is not installed");
        const QString out = m_dir->filePath(QStringLiteral("csv"));
        QVERIFY(QDir().mkpath(out));
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // A profile of this run's own; UTF-8 text, comma separated, quoted texts.
        p.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + m_dir->filePath(QStringLiteral("lo-profile")),
                          QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                          QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), QStringLiteral("--outdir"), out,
                          file});
        if (!p.waitForFinished(180000)) {
            p.kill();
            p.waitForFinished();
            QFAIL("LibreOffice did not finish converting within 3 minutes");
        }
        const QString log = QString::fromLocal8Bit(p.readAll());
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("Error"), Qt::CaseInsensitive), qPrintable(log));
        const QString csv = QDir(out).filePath(QFileInfo(file).completeBaseName() + QStringLiteral(".csv"));
        QVERIFY2(QFileInfo::exists(csv), qPrintable(log));
        QCOMPARE(trimmed(readCsv(csv)), trimmed(expected));
    }

    // Printing to a PDF file: its text holds the title, the column titles and the rows' texts.
    void printedPdfReadsBack()
    {
        QWidget *w = openAs(1003, {3});
        QVERIFY(w);
        auto *print = w->findChild<TRepPrintAction *>();
        QVERIFY(print);
        const QString pdf = m_dir->filePath(QStringLiteral("list.pdf"));
        print->SetOutputFileName(pdf);
        QVERIFY(clickTool(w, "btnPrint"));
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.value(0).text));
        QVERIFY(QFileInfo(pdf).size() > 0);
        const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
        if (pdftotext.isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        QProcess p;
        p.start(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        // The font gives some ideographs one glyph with their radical twins (人 and ⼈), and the
        // text layer may name either: compare in the compatibility form.
        const QString text = QString::fromUtf8(p.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
        const QString flat = QString(text).remove(QRegularExpression(QStringLiteral("\\s")));
        for (const char *t : {"TA结转", "状态", "账套", "业务类型", "结转天数", "修改人", "复核人", "货币A级", "货币B级",
                              "申购", "赎回", "作废", "经办员", "复核员"})
            QVERIFY2(flat.contains(QString::fromUtf8(t)), qPrintable(QString::fromUtf8(t) + u'\n' + text));
        // Every record of the list is on the paper: its fund codes, once per row.
        QCOMPARE(int(text.count(QStringLiteral("16300"))), gridOf(w)->RowCount());
    }

    // Pictures for the README: the shell with the settings window, and a verification under way.
    // QZ_DOCS_IMAGES names the folder to write them to (else the test's own picture folder).
    void shellPictures()
    {
        QVERIFY(login(1002));
        MainWindow shell(m_db, QString());
        shell.resize(1280, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        shell.actSettingsWindow()->trigger();
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.value(0).text));
        QMdiSubWindow *sub = shell.mdiArea()->currentSubWindow();
        QVERIFY(sub);
        sub->showMaximized();
        QWidget *w = sub->widget();
        QVERIFY(chooseBooks(w, {1}));
        TDBGridEh *g = gridOf(w);
        const int r = rowOf(g, 1, 4, 3); // a pending modification by 1003
        QVERIFY(r >= 0);
        clickRow(g, r);
        TActionUpdater::updateAll();
        QCoreApplication::processEvents();
        const QString dir = qEnvironmentVariable("QZ_DOCS_IMAGES");
        QVERIFY(dir.isEmpty() || QDir().mkpath(dir));
        auto path = [&](const char *name) {
            return dir.isEmpty() ? qztest::screenshotPath(QLatin1String(name)) : QDir(dir).filePath(QLatin1String(name));
        };
        const QPixmap plain = shell.grab();
        QVERIFY(plain.save(path("shell.png")));

        QImage picture;
        QString title;
        whenModal([&](QWidget *m) {
            title = m->windowTitle();
            QTest::qWait(200);
            // The dialog over the shell where it stands, with its title bar drawn by us (offscreen
            // windows have no frame).
            QImage shot = shell.grab().toImage();
            QPainter p(&shot);
            const QPoint at = shell.mapFromGlobal(m->mapToGlobal(QPoint(0, 0)));
            const int bar = 28;
            const QRect frame(at.x() - 1, at.y() - bar, m->width() + 2, m->height() + bar + 1);
            p.fillRect(frame.adjusted(6, 6, 6, 6), QColor(0, 0, 0, 60));
            p.fillRect(frame, QColor(0x2B, 0x57, 0x9A));
            p.setPen(Qt::white);
            p.drawText(QRect(frame.x() + 10, frame.y(), frame.width() - 20, bar), Qt::AlignVCenter, title);
            p.drawPixmap(at, m->grab());
            p.end();
            picture = shot;
            press(m, "BBtnCancel");
        });
        QVERIFY(clickTool(w, "btnVerify"));
        QCOMPARE(title, QStringLiteral("TA结转设置－复核修改记录"));
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(path("verify.png")));
        shell.mdiArea()->closeAllSubWindows();
    }
};

QTEST_MAIN(TestE2eModule)
#include "tst_e2e_module.moc"
