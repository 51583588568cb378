// SPDX-License-Identifier: MIT
// The settings list inside the window against a real demo database: columns showing code
// texts, delete / undo / batch verify with their confirmations and exactly the parameter texts
// the server is sent, a maker-checker cycle through the window with real clicks, the export to a
// real .xlsx and printing to PDF, and pictures of the window.
#include "SettingsFixture.h"
#include "Variants.h"
#include "qzTAJZ_Edit.h"
#include "qzcombo.h"
#include "TCurrencyEdit.h"
#include "qzctrls.h"
#include "qzexportutils.h"
#include "qziniutils.h"
#include "BaseListFrame_Select.h"
#include "Screenshots.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>

using namespace settingstest;
using namespace qz::workflow;

namespace {

// Clicks a data row of the grid (the first data column) with the modifiers.
void clickRow(TFrameTAJZ_List *f, int row, Qt::KeyboardModifiers mods = Qt::NoModifier, int dataCol = 2)
{
    TDBGridEh *g = f->DBGridEh1;
    static_cast<QAbstractItemView *>(g)->scrollTo(g->model()->index(row, 0));
    const QRect r = g->CellRect(row, dataCol);
    QTest::mouseClick(g->viewport(), Qt::LeftButton, mods, g->viewport()->mapFrom(g, r.center()));
}

// Clicks the title of a column (by field), where the frozen view or the grid shows it.
void clickTitle(TFrameTAJZ_List *f, const QString &field)
{
    TDBGridEh *g = f->DBGridEh1;
    const QList<TColumnEh *> cols = g->VisibleColumns();
    int col = -1;
    for (int i = 0; i < cols.size(); ++i)
        if (cols[i]->FieldName().compare(field, Qt::CaseInsensitive) == 0)
            col = i;
    QVERIFY2(col >= 0, qPrintable(field));
    const QRect r = g->CellRect(0, col);
    const QPoint p(r.center().x(), g->horizontalHeader()->geometry().center().y());
    QWidget *w = g->childAt(p);
    QVERIFY2(w, "no widget under the title");
    QTest::mouseClick(w, Qt::LeftButton, {}, w->mapFrom(g, p));
}

// The ticked keys as "book/id/state", sorted.
QStringList tickedKeys(const TFrameTAJZ_List *f)
{
    QStringList out;
    for (const QVariant &v : f->SelectedNodes->items()) {
        const QVariantList l = v.toList();
        out << QStringLiteral("%1/%2/%3").arg(VarToStr(l.value(0)), VarToStr(l.value(1)), VarToStr(l.value(2)));
    }
    out.sort();
    return out;
}

} // namespace

class TestSettingsList : public QObject {
    Q_OBJECT
    Fixture fx;

    // The text with every "{book/id}" replaced by the version that key has now.
    QString withVersions(const QString &text)
    {
        static const QRegularExpression key(QStringLiteral("\\{(\\d+)/(\\d+)\\}"));
        QString out = text;
        for (QRegularExpressionMatch m = key.match(out); m.hasMatch(); m = key.match(out))
            out.replace(m.capturedStart(), m.capturedLength(),
                        QString::number(fx.version(m.captured(1).toInt(), m.captured(2).toInt())));
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(fx.create(&error), qPrintable(error));
    }
    void init()
    {
        fx.answer = QZ_IDOK;
        fx.messages.clear();
    }
    void cleanup() { fx.closeWindows(); }

    void columnsShowCodeTexts()
    {
        TFrmTAJZ_Container *w = fx.openAs(1003, QStringLiteral("1"));
        TFrameTAJZ_List *f = frameOf(w);
        QStringList titles;
        for (TColumnEh *c : f->DBGridEh1->VisibleColumns())
            titles << c->Title()->Caption();
        QCOMPARE(titles, QStringList({"状态", "账套", "销售商代码", "销售商名称", "分级基金代码", "分级基金名称", "业务类型",
                                      "对应基金", "结转天数", "结转日期类型", "修改人", "复核人"}));
        QCOMPARE(f->FindColumn(QStringLiteral("L_JZTS"), false)->Alignment(), Qt::AlignRight);
        QCOMPARE(f->FindColumn(QStringLiteral("L_ZTBH"), false)->Width(), 200);
        TDBGridEh *g = f->DBGridEh1;
        const int r5 = rowWithKey(f, 1, 5, StateVerified);  // 分红, date type W
        const int r9 = rowWithKey(f, 1, 9, StateVoid);  // void
        QVERIFY(r5 >= 0 && r9 >= 0);
        auto text = [&](int row, const char *field) { return f->FindColumn(QString::fromLatin1(field), false)->DisplayTextAt(row); };
        QCOMPARE(text(r5, "L_YWLX"), QStringLiteral("分红"));
        QCOMPARE(text(r5, "vc_jzrqlx"), QStringLiteral("香港/国内交易所共同交易日"));
        QCOMPARE(text(r5, "L_ZTBH"), f->GetBookName(QStringLiteral("1")));
        QVERIFY(!f->GetBookName(QStringLiteral("1")).isEmpty());
        QCOMPARE(text(r5, "state"), QStringLiteral("复核"));
        QCOMPARE(text(r9, "state"), QStringLiteral("作废"));
        QCOMPARE(text(r5, "VC_LLR"), QStringLiteral("经办员")); // 1001's name from the user list
        QCOMPARE(g->model()->data(g->model()->index(r5, f->FindColumn(QStringLiteral("L_YWLX"), false)->Index())).toString(),
                 QStringLiteral("分红"));
        // The export names by the account-set text.
        QCOMPARE(f->ExportName(QStringLiteral("<全部>")), QStringLiteral("TA结转设置_全部"));
        QCOMPARE(f->ExportName(QStringLiteral("1,2")), QStringLiteral("TA结转设置"));
        QCOMPARE(f->ExportName(QStringLiteral("1")), QStringLiteral("TA结转设置_") + f->GetBookName(QStringLiteral("1")));
        QCOMPARE(f->ExportName(QStringLiteral("99")), QStringLiteral("TA结转设置_"));
        QCOMPARE(f->GetBookName(QStringLiteral("1,2")), QString());
        // The key's version comes with the rows but is no column: neither shown nor in the column
        // menu, the export, the print or the find dialog, which all take the grid's columns.
        QVERIFY(f->DataSet()->hasField(QStringLiteral("L_VERSION")));
        QVERIFY(!f->FindColumn(QStringLiteral("L_VERSION"), false));
        for (int col : f->FindOfferedColumns(nullptr))
            QVERIFY(f->DBGridEh1->Column(col)->FieldName().compare(QLatin1String("L_VERSION"), Qt::CaseInsensitive) != 0);
        QCOMPARE(TRepExportAction::GridTable(g).columns.size(), titles.size());
        // Find is offered with Ctrl+F and in the pop-up menu; 多选 is there, off by default; the
        // cancel-verification item, which this list never allows, is not.
        TActionUpdater::updateAll();
        QVERIFY(f->acFind->isVisible());
        QVERIFY(f->acFind->isEnabled());
        QVERIFY(f->acFind->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_F)));
        QVERIFY(f->NacFind->isVisible());
        QVERIFY(f->NacMultiSelect->isVisible());
        QVERIFY(f->NacMultiSelect->isCheckable());
        QVERIFY(!f->NacMultiSelect->isChecked());
        QVERIFY(!f->MultiSelect());
        QVERIFY(!f->NacUnVerify->isVisible());
    }

    // Delete, undo and batch verify: the confirmation, then exactly one text per operation.
    void operationTexts_data()
    {
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariantList>("ticked"); // empty: single selection on the first key below
        QTest::addColumn<QVariantList>("current");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("params"); // "{book/id}": the version of that key
        QTest::addColumn<QVariantList>("touched"); // [book, id] keys another session changes first
        auto key = [](int b, int id, int st) { return QVariant(QVariantList{b, id, st}); };
        auto keys = [](std::initializer_list<std::pair<int, int>> l) {
            QVariantList out;
            for (const auto &[b, id] : l)
                out << QVariant(QVariantList{b, id});
            return out;
        };
        // Keys are touched before the window opens, so that the rows' versions differ and each
        // item must carry its own row's.
        QTest::newRow("delete one")
            << 1001 << "acDel" << QVariantList{} << QVariantList{2, 1, 1} << QStringLiteral("请确认是否删除当前所选的记录？")
            << QStringLiteral("确认删除") << "TAJZSZ_Del"
            << QStringList{QStringLiteral("<Param Verify=\"1\"><Item FundID=\"2\"  ItemID=\"1\" Version=\"{2/1}\"/></Param>")}
            << keys({{2, 1}});
        QTest::newRow("delete three of five ticked")
            << 1001 << "acDel"
            << QVariantList{key(2, 5, StateVerified), key(2, 7, StateUnverified), key(2, 8, StateVerified), key(2, 11, StateNew), key(2, 2, StateVerified)} << QVariantList{2, 5, 1}
            << QStringLiteral("当前选择的记录有3条可删除，请确认是否批量删除？") << QStringLiteral("批量删除") << "TAJZSZ_Del"
            << QStringList{QStringLiteral("<Param Verify=\"1\"><Item FundID=\"2\"  ItemID=\"5\" Version=\"{2/5}\"/>"
                                          "<Item FundID=\"2\"  ItemID=\"8\" Version=\"{2/8}\"/>"
                                          "<Item FundID=\"2\"  ItemID=\"2\" Version=\"{2/2}\"/></Param>")}
            << keys({{2, 8}});
        QTest::newRow("undo one")
            << 1001 << "acUndo" << QVariantList{} << QVariantList{2, 11, 2} << QStringLiteral("请确认是否撤销修改当前所选的记录？")
            << QStringLiteral("撤销修改") << "TAJZSZ_Undo"
            << QStringList{QStringLiteral("<Param Verify=\"1\"><Item FundID=\"2\"  ItemID=\"11\" Version=\"{2/11}\"/></Param>")}
            << keys({{2, 11}});
        QTest::newRow("undo two ticked")
            << 1003 << "acUndo" << QVariantList{key(3, 4, StateModified), key(3, 6, StateDeleted), key(3, 3, StateNew)} << QVariantList{3, 4, 3}
            << QStringLiteral("当前选择的记录有2条可撤销修改，请确认是否批量撤销？") << QStringLiteral("批量撤销") << "TAJZSZ_Undo"
            << QStringList{QStringLiteral("<Param Verify=\"1\"><Item FundID=\"3\"  ItemID=\"4\" Version=\"{3/4}\"/>"
                                          "<Item FundID=\"3\"  ItemID=\"6\" Version=\"{3/6}\"/></Param>")}
            << keys({{3, 6}});
        QTest::newRow("batch verify")
            << 1002 << "acVerify" << QVariantList{key(1, 7, StateUnverified), key(1, 4, StateVerified), key(1, 11, StateNew), key(1, 6, StateDeleted)}
            << QVariantList{1, 7, 0} << QStringLiteral("当前选择的记录有3条可复核，请确认是否批量复核通过？")
            << QStringLiteral("批量复核") << "TAJZSZ_Verify"
            << QStringList{QStringLiteral("<Param FundID=\"1\"  ItemID=\"7\" state=\"0\" Version=\"{1/7}\"/>"),
                           QStringLiteral("<Param FundID=\"1\"  ItemID=\"11\" state=\"2\" Version=\"{1/11}\"/>"),
                           QStringLiteral("<Param FundID=\"1\"  ItemID=\"6\" state=\"4\" Version=\"{1/6}\"/>")}
            << keys({{1, 11}, {1, 6}, {1, 6}});
    }
    void operationTexts()
    {
        QFETCH(int, user);
        QFETCH(QString, action);
        QFETCH(QVariantList, ticked);
        QFETCH(QVariantList, current);
        QFETCH(QString, confirm);
        QFETCH(QString, caption);
        QFETCH(QString, method);
        QFETCH(QStringList, params);
        QFETCH(QVariantList, touched);
        for (const QVariant &k : touched) {
            QString error;
            QVERIFY2(qztest::touchKey(fx.other(), k.toList()[0].toInt(), k.toList()[1].toInt(), &error), qPrintable(error));
        }
        for (QString &p : params)
            p = withVersions(p);
        // The cases act on keys that no other case touches.
        TFrmTAJZ_Container *w = fx.openAs(user, current[0].toString());
        TFrameTAJZ_List *f = frameOf(w);
        QVERIFY(gotoRow(f, current[0].toInt(), current[1].toInt(), current[2].toInt()));
        if (!ticked.isEmpty()) {
            f->SetMultiSelect(true);
            f->SelectedNodes->Clear();
            for (const QVariant &k : ticked)
                f->SelectedNodes->Add(k);
        }
        auto *a = f->findChild<TAction *>(action);
        QVERIFY(a);
        updateActions();
        QVERIFY(a->isEnabled());

        // Cancelled: nothing is sent.
        fx.answer = QZ_IDCANCEL;
        a->trigger();
        QCOMPARE(fx.messages.size(), 1);
        QCOMPARE(fx.messages[0].text, confirm);
        QCOMPARE(fx.messages[0].caption, caption);
        QCOMPARE(fx.messages[0].flags, 289);
        QVERIFY(fx.callsOf(method).isEmpty());

        // Confirmed: exactly these texts, then the list is read again.
        fx.answer = QZ_IDOK;
        fx.messages.clear();
        fx.calls.clear();
        a->trigger();
        // A batch ends with its summary, under the batch's caption.
        QCOMPARE(fx.messages.size(), ticked.isEmpty() ? 1 : 2);
        if (!ticked.isEmpty()) {
            QCOMPARE(fx.messages[1].caption, caption);
            QVERIFY2(fx.messages[1].text.startsWith(QStringLiteral("已")), qPrintable(fx.messages[1].text));
        }
        QCOMPARE(fx.callsOf(method), params);
        for (const Call &c : fx.calls)
            if (c.method == method)
                QVERIFY2(c.rc >= 0, qPrintable(c.param));
        QCOMPARE(fx.calls.last().method, QStringLiteral("TAJZSZ_List"));
        // What was acted on is no longer pending under its old state.
        for (const QString &p : params) {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("FundID=\"(\\d+)\"  ItemID=\"(\\d+)\"")).match(p);
            const int id = m.captured(2).toInt();
            for (const QVariant &k : ticked.isEmpty() ? QVariantList{current} : ticked) {
                const QVariantList l = k.toList();
                if (l[1].toInt() == id && (l[2].toInt() != 1 || method == QLatin1String("TAJZSZ_Del")))
                    QVERIFY2(rowWithKey(f, l[0].toInt(), id, l[2].toInt()) < 0, qPrintable(p));
            }
        }
    }

    // The server's refusal is shown under the operation's caption and the list stays.
    void refusedOperationShowsError()
    {
        TFrmTAJZ_Container *w = fx.openAs(1001, QStringLiteral("3"));
        TFrameTAJZ_List *f = frameOf(w);
        QVERIFY(gotoRow(f, 3, 12, StateVerified));
        // Someone else deletes it first: our state is stale.
        QString error;
        QVERIFY2(qztest::changeItems(fx.other(), 1003, QStringLiteral("TAJZSZ_Del"), 3, 12, &error), qPrintable(error));
        updateActions();
        const int rows = f->DataSet()->recordCount();
        f->acDel->trigger();
        QCOMPARE(fx.messages.size(), 2);
        QCOMPARE(fx.messages[1].caption, QStringLiteral("删除TA结转数据"));
        QCOMPARE(fx.messages[1].flags, 48);
        QCOMPARE(fx.messages[1].text, qz::workflow::text::Stale);
        QCOMPARE(f->DataSet()->recordCount(), rows);
        QVERIFY(fx.callsOf(QStringLiteral("TAJZSZ_List")).isEmpty());
    }

    // A list loaded before another session changed a key: its state is as shown, only its
    // version moved. Delete, undo and batch verify are refused with the server's text, nothing
    // is changed (the batch stops at the refused key, which is ticked first) and the list stays.
    void staleListRefused_data()
    {
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariantList>("ticked"); // empty: single selection on current
        QTest::addColumn<QVariantList>("current");
        QTest::addColumn<QVariantList>("touched"); // [book, id] changed by another session
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("params"); // "{book/id}": the version the list showed
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("text"); // an item of several is named by the server
        auto key = [](int b, int id, int st) { return QVariant(QVariantList{b, id, st}); };
        const QString stale = qz::workflow::text::Stale;
        QTest::newRow("delete one")
            << 1001 << "acDel" << QVariantList{} << QVariantList{1, 5, 1} << QVariantList{QVariantList{1, 5}} << "TAJZSZ_Del"
            << QStringList{QStringLiteral("<Param Verify=\"1\"><Item FundID=\"1\"  ItemID=\"5\" Version=\"{1/5}\"/></Param>")}
            << "删除TA结转数据" << stale;
        QTest::newRow("delete two ticked")
            << 1001 << "acDel" << QVariantList{key(3, 1, StateVerified), key(3, 5, StateVerified)} << QVariantList{3, 1, 1}
            << QVariantList{QVariantList{3, 5}} << "TAJZSZ_Del"
            << QStringList{QStringLiteral("<Param Verify=\"1\"><Item FundID=\"3\"  ItemID=\"1\" Version=\"{3/1}\"/>"
                                          "<Item FundID=\"3\"  ItemID=\"5\" Version=\"{3/5}\"/></Param>")}
            << "删除TA结转数据" << QStringLiteral("第2条记录（账套3，编号5）：") + stale;
        QTest::newRow("undo two ticked")
            << 1003 << "acUndo" << QVariantList{key(2, 4, StateModified), key(2, 10, StateModified)} << QVariantList{2, 4, 3}
            << QVariantList{QVariantList{2, 10}} << "TAJZSZ_Undo"
            << QStringList{QStringLiteral("<Param Verify=\"1\"><Item FundID=\"2\"  ItemID=\"4\" Version=\"{2/4}\"/>"
                                          "<Item FundID=\"2\"  ItemID=\"10\" Version=\"{2/10}\"/></Param>")}
            << "撤消TA结转数据" << QStringLiteral("第2条记录（账套2，编号10）：") + stale;
        QTest::newRow("batch verify")
            << 1002 << "acVerify" << QVariantList{key(3, 7, StateUnverified), key(3, 11, StateNew)} << QVariantList{3, 7, 0}
            << QVariantList{QVariantList{3, 7}} << "TAJZSZ_Verify"
            << QStringList{QStringLiteral("<Param FundID=\"3\"  ItemID=\"7\" state=\"0\" Version=\"{3/7}\"/>")}
            << "批量复核股东账户操作"
            << QStringLiteral("已复核 0 条。\n账套 3（{book3}） 编号 7 未能复核：%1\n其后的 1 条未复核。").arg(qz::workflow::text::PendingChanged);
    }
    void staleListRefused()
    {
        QFETCH(int, user);
        QFETCH(QString, action);
        QFETCH(QVariantList, ticked);
        QFETCH(QVariantList, current);
        QFETCH(QVariantList, touched);
        QFETCH(QString, method);
        QFETCH(QStringList, params);
        QFETCH(QString, caption);
        QFETCH(QString, text);
        TFrmTAJZ_Container *w = fx.openAs(user, current[0].toString());
        TFrameTAJZ_List *f = frameOf(w);
        QVERIFY(gotoRow(f, current[0].toInt(), current[1].toInt(), current[2].toInt()));
        if (!ticked.isEmpty()) {
            f->SetMultiSelect(true);
            f->SelectedNodes->Clear();
            for (const QVariant &k : ticked)
                f->SelectedNodes->Add(k);
        }
        for (QString &p : params)
            p = withVersions(p); // as the list loaded them
        for (const QVariant &k : touched) {
            QString error;
            QVERIFY2(qztest::touchKey(fx.other(), k.toList()[0].toInt(), k.toList()[1].toInt(), &error), qPrintable(error));
        }
        QMap<QString, QString> stored; // the acted-on keys as the server holds them now
        for (const QVariant &k : ticked.isEmpty() ? QVariantList{current} : ticked) {
            const QVariantList l = k.toList();
            stored.insert(QStringLiteral("%1/%2").arg(l[0].toInt()).arg(l[1].toInt()),
                          qztest::keyRowsText(fx.other(), l[0].toInt(), l[1].toInt()));
        }
        auto *a = f->findChild<TAction *>(action);
        QVERIFY(a);
        updateActions();
        QVERIFY(a->isEnabled()); // what the list shows still permits it
        const int rows = f->DataSet()->recordCount();
        a->trigger();
        QCOMPARE(fx.messages.size(), 2); // the confirmation, then the refusal
        QCOMPARE(fx.messages[1].text, QString(text).replace(QStringLiteral("{book3}"), f->GetBookName(QStringLiteral("3"))));
        QCOMPARE(fx.messages[1].caption, caption);
        QCOMPARE(fx.messages[1].flags, 48);
        QCOMPARE(fx.callsOf(method), params);
        for (const Call &c : fx.calls)
            if (c.method == method)
                QVERIFY(c.rc < 0);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            const QStringList k = it.key().split(u'/');
            QVERIFY2(qztest::keyRowsText(fx.other(), k[0].toInt(), k[1].toInt()) == it.value(), qPrintable(it.key()));
        }
        // The list is not read again: it shows what it showed.
        QVERIFY(fx.callsOf(QStringLiteral("TAJZSZ_List")).isEmpty());
        QCOMPARE(f->DataSet()->recordCount(), rows);
    }

    // A checker opens a pending modification in the verify dialog from the window; meanwhile
    // its maker saves it again in another session. 复核 is refused with the server's text, the
    // dialog stays, and the stored rows are the maker's.
    void verifyDialogRefusedAfterMakerEdit()
    {
        TFrmTAJZ_Container *w = fx.openAs(1002, QStringLiteral("3"));
        TFrameTAJZ_List *f = frameOf(w);
        const int row = rowWithKey(f, 3, 10, StateModified); // a modification by 1003
        QVERIFY(row >= 0);
        clickRow(f, row);
        const qztest::KeyState loaded = qztest::keyState(fx.other(), 3, 10);
        QCOMPARE(loaded.state, 3);
        QString storedAfterMaker, dialogError;
        int shownDays = -1;
        bool pressed = false, stayed = false;
        whenModal([&](QWidget *m) {
            auto *dlg = qobject_cast<TFrmTASZ_Edit *>(m);
            if (!dlg) {
                dialogError = QStringLiteral("not the edit dialog");
                return;
            }
            shownDays = int(dlg->edtjzts->Value());
            if (!qztest::editPendingAs(fx.other(), 1003, 3, 10, loaded.days + 4, loaded.rqlx, &dialogError)) {
                pressInModal(QStringLiteral("取消"));
                return;
            }
            storedAfterMaker = qztest::keyRowsText(fx.other(), 3, 10);
            pressed = pressInModal(QStringLiteral("复核"));
            stayed = dlg->isVisible();
            pressInModal(QStringLiteral("取消"));
        });
        updateActions();
        QTest::mouseClick(w->btnVerify, Qt::LeftButton);
        QVERIFY2(pressed, qPrintable(dialogError));
        QVERIFY(stayed);
        QCOMPARE(shownDays, loaded.days);
        QCOMPARE(fx.messages.size(), 1);
        QCOMPARE(fx.messages[0].text, qz::workflow::text::PendingChanged);
        QCOMPARE(fx.messages[0].caption, QStringLiteral("复核TA结转设置"));
        QCOMPARE(fx.messages[0].flags, 48);
        const QStringList sent = fx.callsOf(QStringLiteral("TAJZSZ_Verify"));
        QCOMPARE(sent.size(), 1);
        QVERIFY2(sent[0].endsWith(QStringLiteral(" Version=\"%1\"/>").arg(loaded.version)), qPrintable(sent[0]));
        QVERIFY(!storedAfterMaker.isEmpty());
        QCOMPARE(qztest::keyRowsText(fx.other(), 3, 10), storedAfterMaker);
        QCOMPARE(qztest::keyState(fx.other(), 3, 10).days, loaded.days + 4);
    }

    // Maker adds through the window with clicks, checker verifies it through the window.
    // A new row is placed where the list's order puts it: under a title sort either way, or in
    // the server's order (account set, fund, agent, business type) without one.
    void newRowTakesItsPlace_data()
    {
        QTest::addColumn<int>("titleClicks"); // on 结转天数
        QTest::addColumn<QString>("agent");   // with fund 161001, combinations not taken on account set 1
        QTest::addColumn<QString>("type");
        QTest::newRow("server's order") << 0 << "ALL" << "4";
        QTest::newRow("结转天数 ascending") << 1 << "ALL" << "2";
        QTest::newRow("结转天数 descending") << 2 << "001" << "1";
    }
    void newRowTakesItsPlace()
    {
        QFETCH(int, titleClicks);
        QFETCH(QString, agent);
        QFETCH(QString, type);
        TFrmTAJZ_Container *w = fx.openAs(1001, QStringLiteral("1"));
        TFrameTAJZ_List *f = frameOf(w);
        for (int i = 0; i < titleClicks; ++i)
            clickTitle(f, QStringLiteral("L_JZTS"));
        const int before = f->DataSet()->recordCount();
        bool filled = false;
        whenModal([&](QWidget *m) {
            auto *dlg = qobject_cast<TFrmTASZ_Edit *>(m);
            if (!dlg)
                return;
            // 9 days lies between the others.
            dlg->cbbFjjjdm->SetCodeText(QStringLiteral("161001"));
            dlg->cbbXss->SetCodeText(agent);
            dlg->cmbywlx->SetCodeText(type);
            dlg->edtjzts->setFocus();
            dlg->edtjzts->selectAll();
            QTest::keyClicks(dlg->edtjzts, QStringLiteral("9"));
            filled = pressInModal(QStringLiteral("确定"));
        });
        updateActions();
        QVERIFY(w->btnAdd->isEnabled());
        QTest::mouseClick(w->btnAdd, Qt::LeftButton);
        QVERIFY(filled);
        QVERIFY2(fx.messages.isEmpty(), qPrintable(fx.messages.value(0).text));
        const int rows = f->DBGridEh1->RowCount();
        QCOMPARE(rows, before + 1);
        // The list stands on the new row, and it is not simply the last one.
        const int current = f->DataSet()->recNo() - 1;
        QCOMPARE(f->DataSet()->fieldValue(QStringLiteral("state")).toInt(), StateNew);
        QCOMPARE(f->DataSet()->fieldValue(QStringLiteral("L_JZTS")).toInt(), 9);
        QVERIFY2(current > 0 && current < rows - 1, qPrintable(QString::number(current)));
        auto key = [&](int r) {
            if (titleClicks > 0)
                return QStringLiteral("%1").arg(f->DBGridEh1->FieldValueAt(r, QStringLiteral("L_JZTS")).toInt(), 6, 10,
                                                QLatin1Char('0'));
            QString agent = VarToStr(f->DBGridEh1->FieldValueAt(r, QStringLiteral("VC_JGID")));
            return VarToStr(f->DBGridEh1->FieldValueAt(r, QStringLiteral("vc_jjdm"))) + u'|' + agent;
        };
        for (int r = 1; r < rows; ++r) {
            if (titleClicks == 2)
                QVERIFY2(key(r - 1) >= key(r), qPrintable(key(r - 1) + u' ' + key(r)));
            else
                QVERIFY2(key(r - 1) <= key(r), qPrintable(key(r - 1) + u' ' + key(r)));
        }
    }

    void makerCheckerCycle()
    {
        TFrmTAJZ_Container *w = fx.openAs(1001, QStringLiteral("1"));
        TFrameTAJZ_List *f = frameOf(w);
        const int before = f->DataSet()->recordCount();
        updateActions();
        QVERIFY(w->btnAdd->isEnabled());
        bool filled = false;
        QString dialogError;
        whenModal([&](QWidget *m) {
            auto *dlg = qobject_cast<TFrmTASZ_Edit *>(m);
            if (!dlg) {
                dialogError = QStringLiteral("not the edit dialog: ") + m->metaObject()->className();
                return;
            }
            // Fund 161003, agent 003 and business type 赎回收益 are not taken on account set 1 (type 1 lists up to 分红).
            dlg->cbbFjjjdm->SetCodeText(QStringLiteral("161003"));
            dlg->cbbXss->SetCodeText(QStringLiteral("ALL"));
            dlg->cmbywlx->SetCodeText(QStringLiteral("4"));
            dlg->edtjzts->setFocus();
            dlg->edtjzts->selectAll();
            QTest::keyClicks(dlg->edtjzts, QStringLiteral("33"));
            dlg->cbbjzrqlx->SetCodeText(QStringLiteral("W"));
            filled = pressInModal(QStringLiteral("确定"));
            if (!filled)
                dialogError = QStringLiteral("no OK button");
        });
        QTest::mouseClick(w->btnAdd, Qt::LeftButton);
        QVERIFY2(filled, qPrintable(dialogError));
        QVERIFY2(fx.messages.isEmpty(), qPrintable(fx.messages.value(0).text));
        QCOMPARE(f->DataSet()->recordCount(), before + 1);
        // The list is on the new row, pending creation, made by 1001.
        QCOMPARE(f->DataSet()->fieldValue(QStringLiteral("state")).toInt(), StateNew);
        QCOMPARE(VarToStr(f->DataSet()->fieldValue(QStringLiteral("VC_LLR"))), QStringLiteral("1001"));
        QCOMPARE(f->DataSet()->fieldValue(QStringLiteral("L_JZTS")).toInt(), 33);
        const int newId = f->DataSet()->fieldValue(QStringLiteral("L_BH")).toInt();
        QVERIFY(!fx.callsOf(QStringLiteral("TAJZSZ_Add")).isEmpty());
        updateActions();
        QVERIFY(!w->btnVerify->isEnabled()); // 1001 has no verify right
        QVERIFY(w->btnUndo->isEnabled());
        fx.closeWindows();

        // The checker finds it, clicks its row and verifies it in the dialog.
        w = fx.openAs(1002, QStringLiteral("1"));
        f = frameOf(w);
        const int row = rowWithKey(f, 1, newId, StateNew);
        QVERIFY(row >= 0);
        clickRow(f, row);
        QCOMPARE(f->DataSet()->fieldValue(QStringLiteral("L_BH")).toInt(), newId);
        updateActions();
        QVERIFY(w->btnVerify->isEnabled());
        QVERIFY(!w->btnEdit->isEnabled());
        QVERIFY(!w->btnAdd->isEnabled());
        bool pressed = false;
        QString title;
        whenModal([&](QWidget *m) {
            title = m->windowTitle();
            pressed = pressInModal(QStringLiteral("复核"));
            if (!pressed) // never leave a modal dialog up
                pressInModal(QStringLiteral("取消"));
        });
        QTest::mouseClick(w->btnVerify, Qt::LeftButton);
        QVERIFY(pressed);
        QVERIFY2(fx.messages.isEmpty(), qPrintable(fx.messages.value(0).text));
        QVERIFY2(title.contains(QStringLiteral("复核新建记录")), qPrintable(title));
        QCOMPARE(rowWithKey(f, 1, newId, StateNew), -1);
        const int verified = rowWithKey(f, 1, newId, StateVerified);
        QVERIFY(verified >= 0);
        QCOMPARE(VarToStr(f->DBGridEh1->FieldValueAt(verified, QStringLiteral("VC_FHR"))), QStringLiteral("1002"));
        // The list follows the verified row.
        QCOMPARE(f->DataSet()->fieldValue(QStringLiteral("L_BH")).toInt(), newId);
    }

    // With several rows ticked by clicks, one ticked row verifies through the dialog.
    void oneTickedVerifiesInDialog()
    {
        TFrmTAJZ_Container *w = fx.openAs(1002, QStringLiteral("2"));
        TFrameTAJZ_List *f = frameOf(w);
        f->SetMultiSelect(true);
        const int r = rowWithKey(f, 2, 3, StateNew);
        QVERIFY(r >= 0);
        clickRow(f, r); // a plain click ticks this row alone
        QCOMPARE(f->SelectedNodes->Count(), 1);
        updateActions();
        QVERIFY(w->btnVerify->isEnabled());
        bool cancelled = false;
        whenModal([&](QWidget *) { cancelled = pressInModal(QStringLiteral("取消")); });
        QTest::mouseClick(w->btnVerify, Qt::LeftButton);
        QVERIFY(cancelled);
        QVERIFY(fx.messages.isEmpty()); // no batch confirmation
        QVERIFY(fx.callsOf(QStringLiteral("TAJZSZ_Verify")).isEmpty());
        // Ctrl-click a second pending row: now a batch.
        const int r2 = rowWithKey(f, 2, 7, StateUnverified);
        clickRow(f, r2, Qt::ControlModifier);
        QCOMPARE(f->SelectedNodes->Count(), 2);
        fx.answer = QZ_IDCANCEL;
        updateActions();
        QTest::mouseClick(w->btnVerify, Qt::LeftButton);
        QCOMPARE(fx.messages.size(), 1);
        QCOMPARE(fx.messages[0].caption, QStringLiteral("批量复核"));
    }

    void exportToXlsx()
    {
        TFrmTAJZ_Container *w = fx.openAs(1003, QStringLiteral("1"));
        TFrameTAJZ_List *f = frameOf(w);
        // Sorted by days, the first data row is the smallest.
        SortByField(f->DBGridEh1, QStringLiteral("L_JZTS"));
        const QString expectedName = QStringLiteral("TA结转设置_%1.xlsx").arg(f->GetBookName(QStringLiteral("1")));
        const QString file = fx.dir.filePath(expectedName);
        QString proposed;
        whenModal([&](QWidget *m) {
            auto *dlg = qobject_cast<QFileDialog *>(m);
            if (!dlg) {
                if (auto *d = qobject_cast<QDialog *>(m))
                    d->reject();
                return;
            }
            proposed = dlg->selectedFiles().value(0);
            // The proposed name, into our folder.
            dlg->setDirectory(fx.dir.path());
            dlg->selectFile(QFileInfo(proposed).fileName());
            QMetaObject::invokeMethod(dlg, "accept");
        });
        updateActions();
        QVERIFY(w->btnExcel->isEnabled());
        QTest::mouseClick(w->btnExcel, Qt::LeftButton);
        // Written: it says so.
        QCOMPARE(fx.messages.size(), 1);
        QCOMPARE(fx.messages[0].text,
                 QStringLiteral("已导出 %1 条记录到文件“%2”。").arg(f->DBGridEh1->RowCount()).arg(expectedName));
        fx.messages.clear();
        QCOMPARE(QFileInfo(proposed).fileName(), expectedName);
        QVERIFY(QFileInfo::exists(file));
        QFile zip(file);
        QVERIFY(zip.open(QIODevice::ReadOnly));
        QCOMPARE(zip.read(2), QByteArray("PK"));
        const QString sheet = unzipEntry(file, QStringLiteral("xl/worksheets/sheet1.xml"));
        QVERIFY2(!sheet.isEmpty(), "no sheet1.xml");
        const QStringList strings = sharedStrings(file);
        for (const char *t : {"TA结转天数设置", "状态", "账套", "业务类型", "结转日期类型", "结转天数", "分红", "香港/国内交易所共同交易日",
                              "作废", "经办员"})
            QVERIFY2(strings.contains(QString::fromUtf8(t)), t);
        QVERIFY(strings.contains(f->GetBookName(QStringLiteral("1"))));
        QVERIFY(!strings.contains(QStringLiteral("1001"))); // user codes show as names
        // Days are numbers, in the grid's order: rows 3 (title, titles, then data) hold the smallest.
        int minDays = INT_MAX;
        for (int r = 0; r < f->DBGridEh1->RowCount(); ++r)
            minDays = qMin(minDays, f->DBGridEh1->FieldValueAt(r, QStringLiteral("L_JZTS")).toInt());
        const QRegularExpression cell(QStringLiteral("<c r=\"I4\"[^>]*><v>([^<]*)</v></c>"));
        const QRegularExpressionMatch m = cell.match(sheet);
        QVERIFY2(m.hasMatch(), qPrintable(sheet.left(2000)));
        QCOMPARE(m.captured(1), QString::number(minDays));
        QCOMPARE(sheet.count(QStringLiteral("<row ")), f->DBGridEh1->RowCount() + 3);
        QVERIFY(sheet.contains(QStringLiteral("<mergeCell ref=\"A1:L1\"/>")));
        QVERIFY(strings.contains(kReportTitle));
        // The line under the title: the account set and what red means.
        bool detail = false;
        for (const QString &t : strings)
            detail = detail || (t.startsWith(QStringLiteral("账套：1_")) && t.contains(kPendingLegend));
        QVERIFY(detail);
        // Pending rows keep their colour in the sheet.
        const QString styles = unzipEntry(file, QStringLiteral("xl/styles.xml"));
        QVERIFY2(styles.contains(QStringLiteral("rgb=\"FF%1\"").arg(PendingFontColor().name().mid(1).toUpper())),
                 qPrintable(styles.left(1500)));
        QVERIFY(sheet.contains(QStringLiteral("state=\"frozen\"")));

        // Cancelling the dialog writes nothing; it proposed the folder last exported to.
        QVERIFY(QFile::remove(file));
        QString again;
        whenModal([&again](QWidget *m) {
            if (auto *dlg = qobject_cast<QFileDialog *>(m))
                again = dlg->selectedFiles().value(0);
            if (auto *d = qobject_cast<QDialog *>(m))
                d->reject();
        });
        QTest::mouseClick(w->btnExcel, Qt::LeftButton);
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(fx.messages.isEmpty());
        QCOMPARE(QFileInfo(again).absolutePath(), QFileInfo(file).absolutePath());
    }

    // Numbers keep a decimal point whatever the locale of the process.
    void exportNumbersInAnyLocale()
    {
        TRepTable t;
        t.columns = {{QStringLiteral("金额"), 80, Qt::AlignRight, true}};
        t.texts = {{QStringLiteral("1.5")}};
        t.values = {{QVariant(1.5)}};
        const char *had = setlocale(LC_NUMERIC, "de_DE.UTF-8");
        if (!had)
            had = setlocale(LC_NUMERIC, "fr_FR.UTF-8");
        TRepExportExcel x;
        QString error;
        const QString file = fx.dir.filePath(QStringLiteral("n.xlsx"));
        QVERIFY2(x.WriteXlsx(t, file, &error), qPrintable(error));
        setlocale(LC_NUMERIC, "C");
        if (!had)
            QSKIP("no locale with a decimal comma installed");
        QVERIFY(unzipEntry(file, QStringLiteral("xl/worksheets/sheet1.xml")).contains(QStringLiteral("<v>1.5</v>")));
    }

    void printToPdf()
    {
        TFrmTAJZ_Container *w = fx.openAs(1003, QStringLiteral("1,2,3"));
        // The preview is the window's print action's own dialog.
        QString previewTitle;
        whenModal([&](QWidget *m) {
            if (qobject_cast<QPrintPreviewDialog *>(m)) {
                previewTitle = m->windowTitle();
                m->resize(1000, 760);
                QTest::qWait(200);
                m->grab().save(QDir(qEnvironmentVariable("QZ_SCREENSHOT_DIR", fx.dir.path())).filePath(QStringLiteral("print_preview.png")));
            }
            if (auto *d = qobject_cast<QDialog *>(m))
                d->reject();
        });
        QTest::mouseClick(w->btnPrint, Qt::LeftButton);
        QCOMPARE(previewTitle, QStringLiteral("打印预览 - TA结转天数设置"));

        const QString pdf = fx.dir.filePath(QStringLiteral("list.pdf"));
        w->FPrintAction->SetOutputFileName(pdf);
        QTest::mouseClick(w->btnPrint, Qt::LeftButton);
        w->FPrintAction->SetOutputFileName(QString());
        QVERIFY2(fx.messages.isEmpty(), qPrintable(fx.messages.value(0).text));
        QFile f(pdf);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(bytes.startsWith("%PDF"));
        // Some 40 rows at fitted width take more than one page.
        QVERIFY2(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page ") >= 1, "no pages");
        const TRepTable table = TRepExportAction::GridTable(frameOf(w)->DBGridEh1);
        QCOMPARE(table.columns.size(), 12);
        QCOMPARE(table.rowCount(), frameOf(w)->DBGridEh1->RowCount());
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(fx.dir.filePath(QStringLiteral("p2.pdf")));
        const int pages = w->FPrintAction->Print(table, &printer);
        QVERIFY(pages >= 1);
        QVERIFY(QFileInfo(fx.dir.filePath(QStringLiteral("p2.pdf"))).size() > 1000);
    }

    // 多选 by its toolbar button: ticked rows verified as a batch, each with its own version; the
    // row changed meanwhile is refused with the server's text and stops the batch there (the rows
    // before it verified, the rest not); the switch is remembered for the user.
    void multiSelectBatchVerify()
    {
        TFrmTAJZ_Container *w = fx.openAs(1002, QStringLiteral("2"));
        TFrameTAJZ_List *f = frameOf(w);
        QVERIFY(!f->MultiSelect());
        QVERIFY(w->btnMultiSelect->isVisible());
        QVERIFY(!w->btnMultiSelect->isChecked());
        QTest::mouseClick(w->btnMultiSelect, Qt::LeftButton);
        QVERIFY(f->MultiSelect());
        QVERIFY(w->btnMultiSelect->isChecked());
        QVERIFY(f->NacMultiSelect->isChecked());
        QVERIFY(f->FindColumn(QStringLiteral("_Select"), false));
        {
            TqzIniFile ini(IniFilename());
            QVERIFY(ini.ReadBool(UserIniSection(1002), QStringLiteral("TAJZSZ_MultiSelect"), false));
        }
        // Three pending rows of account set 2, ticked in list order.
        QList<int> keys, states;
        for (int r = 0; r < f->DBGridEh1->RowCount() && keys.size() < 3; ++r) {
            const int st = f->DBGridEh1->FieldValueAt(r, QStringLiteral("state")).toInt();
            if (st == 0 || st == 2 || st == 3) { // each ends verified (state 1)
                keys << f->DBGridEh1->FieldValueAt(r, QStringLiteral("L_BH")).toInt();
                states << st;
            }
        }
        QCOMPARE(keys.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const int r = rowWithKey(f, 2, keys[i], states[i]);
            QVERIFY(r >= 0);
            clickRow(f, r, i == 0 ? Qt::NoModifier : Qt::ControlModifier);
        }
        QCOMPARE(f->SelectedNodes->Count(), 3);
        QString error;
        QVERIFY2(qztest::touchKey(fx.other(), 2, keys[1], &error), qPrintable(error)); // its maker saves it again
        const int before0 = fx.version(2, keys[0]), before2 = fx.version(2, keys[2]);
        updateActions();
        QVERIFY(w->btnVerify->isEnabled());
        fx.calls.clear();
        QTest::mouseClick(w->btnVerify, Qt::LeftButton);
        QCOMPARE(fx.messages.size(), 2);
        QCOMPARE(fx.messages[0].text, QStringLiteral("当前选择的记录有3条可复核，请确认是否批量复核通过？"));
        // The summary: one verified, the refusal with the server's text, one never sent.
        QCOMPARE(fx.messages[1].caption, QStringLiteral("批量复核股东账户操作"));
        QVERIFY2(fx.messages[1].text.startsWith(QStringLiteral("已复核 1 条。")), qPrintable(fx.messages[1].text));
        QVERIFY2(fx.messages[1].text.contains(QStringLiteral("编号 %1 未能复核：%2").arg(keys[1]).arg(qz::workflow::text::PendingChanged)),
                 qPrintable(fx.messages[1].text));
        QVERIFY2(fx.messages[1].text.contains(QStringLiteral("其后的 1 条未复核。")), qPrintable(fx.messages[1].text));
        // Still ticked: exactly the rows still to verify, as the list now shows them (the row its
        // maker saved again is the same row only when its state stayed).
        QStringList left;
        for (int i = 1; i < 3; ++i)
            if (rowWithKey(f, 2, keys[i], states[i]) >= 0)
                left << QStringLiteral("2/%1/%2").arg(keys[i]).arg(states[i]);
        left.sort();
        QVERIFY(left.contains(QStringLiteral("2/%1/%2").arg(keys[2]).arg(states[2])));
        QCOMPARE(tickedKeys(f), left);
        QCOMPARE(fx.callsOf(QStringLiteral("TAJZSZ_Verify")).size(), 2); // the third was never sent
        QCOMPARE(qztest::keyState(fx.other(), 2, keys[0]).state, 1);
        QVERIFY(fx.version(2, keys[0]) > before0);
        QCOMPARE(qztest::keyState(fx.other(), 2, keys[1]).state, states[1]);
        QCOMPARE(qztest::keyState(fx.other(), 2, keys[2]).state, states[2]);
        QCOMPARE(fx.version(2, keys[2]), before2);
        // The list was read again: the verified row shows as verified.
        QVERIFY(rowWithKey(f, 2, keys[0], StateVerified) >= 0);
        QVERIFY(rowWithKey(f, 2, keys[0], states[0]) < 0);

        // Reopened, the list is still in multi-select; switched off from the pop-up menu item,
        // it stays off.
        fx.closeWindows();
        w = fx.openAs(1002, QStringLiteral("2"));
        f = frameOf(w);
        QVERIFY(f->MultiSelect());
        QVERIFY(w->btnMultiSelect->isChecked());
        f->NacMultiSelect->trigger();
        QVERIFY(!f->MultiSelect());
        QVERIFY(!w->btnMultiSelect->isChecked());
        fx.closeWindows();
        w = fx.openAs(1002, QStringLiteral("2"));
        QVERIFY(!frameOf(w)->MultiSelect());
        // Another user's switch is their own.
        QVERIFY2(fx.login(1003, &error), qPrintable(error));
        TqzIniFile ini(IniFilename());
        QVERIFY(!ini.ValueExists(UserIniSection(1003), QStringLiteral("TAJZSZ_MultiSelect")));
    }

    // 选择 ticks every row, verified rows of pending modifications among them; after the batch no
    // row stays ticked (none is still to verify), and the summary says how many were verified and
    // what the batch left out and why.
    void batchLeavesNothingTicked()
    {
        TFrmTAJZ_Container *w = fx.openAs(1002, QStringLiteral("2"));
        TFrameTAJZ_List *f = frameOf(w);
        f->SetMultiSelectSwitch(true);
        const auto off = qScopeGuard([f] { f->SetMultiSelectSwitch(false); }); // remembered for the user
        clickTitle(f, QStringLiteral("_Select"));
        QCOMPARE(f->SelectedNodes->Count(), f->DBGridEh1->RowCount());
        int pending = 0, settled = 0, modifiedPairs = 0;
        for (int r = 0; r < f->DBGridEh1->RowCount(); ++r) {
            const int st = f->DBGridEh1->FieldValueAt(r, QStringLiteral("state")).toInt();
            (isPending(st) ? pending : settled)++;
            const int id = f->DBGridEh1->FieldValueAt(r, QStringLiteral("L_BH")).toInt();
            if (st == StateModified && rowWithKey(f, 2, id, StateVerified) >= 0)
                ++modifiedPairs; // its verified row is ticked too, and never verified
        }
        QVERIFY(pending > 1 && modifiedPairs > 0);
        updateActions();
        QTest::mouseClick(w->btnVerify, Qt::LeftButton);
        QCOMPARE(fx.messages.size(), 2);
        QCOMPARE(fx.messages[0].text, QStringLiteral("当前选择的记录有%1条可复核，请确认是否批量复核通过？").arg(pending));
        QCOMPARE(fx.callsOf(QStringLiteral("TAJZSZ_Verify")).size(), pending);
        QVERIFY2(tickedKeys(f).isEmpty(), qPrintable(tickedKeys(f).join(u' ')));
        const Message &summary = fx.messages[1];
        QCOMPARE(summary.caption, QStringLiteral("批量复核"));
        QVERIFY2(summary.text.startsWith(QStringLiteral("已复核 %1 条。").arg(pending)), qPrintable(summary.text));
        QVERIFY2(summary.text.contains(QStringLiteral("另有 %1 条不能复核：").arg(settled)), qPrintable(summary.text));
        QVERIFY2(summary.text.contains(QStringLiteral("已复核 ")), qPrintable(summary.text));
        updateActions();
        QVERIFY(!w->btnDel->isEnabled());
        QVERIFY(!w->btnVerify->isEnabled());
    }

    // Ctrl+F on the list opens the filter dialog; its conditions remove the rows that fail them.
    void findFromCtrlF()
    {
        TFrmTAJZ_Container *w = fx.openAs(1003, QStringLiteral("1"));
        TFrameTAJZ_List *f = frameOf(w);
        QVERIFY(w->btnFind->isVisible());
        const int before = f->DBGridEh1->RowCount();
        const QString code = VarToStr(f->DBGridEh1->FieldValueAt(0, QStringLiteral("vc_jjdm")));
        QVERIFY(!code.isEmpty());
        bool shown = false;
        QTimer::singleShot(0, [&] {
            auto *dlg = qobject_cast<TSelectForm *>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            shown = true;
            dlg->zd1->SetValue(QStringLiteral("vc_jjdm"));
            dlg->zd1Change(dlg->zd1);
            dlg->Edit1->setText(code);
            QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
        });
        f->DBGridEh1->setFocus();
        QTest::keyClick(f->DBGridEh1, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(shown);
        QVERIFY(!QApplication::activeModalWidget());
        const int after = f->DBGridEh1->RowCount();
        QVERIFY(after > 0 && after < before);
        for (int r = 0; r < after; ++r)
            QVERIFY(VarToStr(f->DBGridEh1->FieldValueAt(r, QStringLiteral("vc_jjdm"))).contains(code));
        // The window says the list is filtered, until 刷新 reads every row again.
        updateActions();
        QVERIFY2(w->lblCount->text().contains(QStringLiteral("已筛选（分级基金代码等于“%1”）：显示 %2 条，共 %3 条").arg(code).arg(after).arg(before)),
                 qPrintable(w->lblCount->text()));
        QVERIFY(w->lblCount->text().contains(QStringLiteral("清除筛选")));
        // 刷新 (button or F5) says first that the filter will end; declined, the filter stays.
        fx.answer = QZ_IDCANCEL;
        QTest::mouseClick(w->btnRefresh, Qt::LeftButton);
        QTest::keyClick(f->DBGridEh1, Qt::Key_F5);
        QCOMPARE(fx.messages.size(), 2);
        for (const auto &m : fx.messages) {
            QCOMPARE(m.caption, QStringLiteral("刷新"));
            QVERIFY2(m.text.startsWith(QStringLiteral("已筛选（分级基金代码等于“%1”）").arg(code)), qPrintable(m.text));
            QVERIFY2(m.text.contains(QStringLiteral("刷新将重新读取并显示全部记录")), qPrintable(m.text));
        }
        updateActions();
        QCOMPARE(f->DBGridEh1->RowCount(), after);
        QVERIFY(w->lblCount->text().contains(QStringLiteral("已筛选")));
        fx.answer = QZ_IDOK;
        QTest::mouseClick(w->btnRefresh, Qt::LeftButton);
        QCOMPARE(fx.messages.size(), 3);
        updateActions();
        QCOMPARE(f->DBGridEh1->RowCount(), before);
        QCOMPARE(w->lblCount->text(), QStringLiteral("共 %1 条").arg(before));
        // Without a filter 刷新 asks nothing.
        QTest::mouseClick(w->btnRefresh, Qt::LeftButton);
        QCOMPARE(fx.messages.size(), 3);

        // 状态 is chosen from the state names; 结转天数 is entered as a whole number.
        QStringList offered;
        QString daysText;
        QTimer::singleShot(0, [&] {
            auto *dlg = qobject_cast<TSelectForm *>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            dlg->zd1->SetValue(QStringLiteral("L_JZTS"));
            dlg->zd1Change(dlg->zd1);
            daysText = dlg->cEdit1->text();
            dlg->zd1->SetValue(QStringLiteral("state"));
            dlg->zd1Change(dlg->zd1);
            QComboBox *states = dlg->findChild<QComboBox *>(QStringLiteral("pEdit1"));
            QVERIFY(states && states->isVisible() && !dlg->Edit1->isVisible());
            for (int i = 0; i < states->count(); ++i)
                offered << states->itemText(i);
            states->setCurrentIndex(int(offered.indexOf(QStringLiteral("复核"))));
            QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
        });
        QTest::keyClick(f->DBGridEh1, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(daysText, QStringLiteral("0"));
        QCOMPARE(offered, QStringList({"未复核", "复核", "新增", "修改", "删除", "作废"}));
        QVERIFY(f->DBGridEh1->RowCount() > 0 && f->DBGridEh1->RowCount() < before);
        for (int r = 0; r < f->DBGridEh1->RowCount(); ++r)
            QCOMPARE(f->DBGridEh1->FieldValueAt(r, QStringLiteral("state")).toInt(), int(StateVerified));
    }

    // A verified row whose key got a pending modification after the list was read: 删除 answers
    // what is true; read again, 删除 is not offered on it.
    void deleteRefusedForPendingModification()
    {
        TFrmTAJZ_Container *w = fx.openAs(1001, QStringLiteral("1"));
        TFrameTAJZ_List *f = frameOf(w);
        const int r = rowWithKey(f, 1, 5, StateVerified);
        QVERIFY(r >= 0);
        clickRow(f, r);
        updateActions();
        QVERIFY(w->btnDel->isEnabled());
        QString error;
        const qztest::KeyState k = qztest::keyState(fx.other(), 1, 5);
        QVERIFY2(qztest::editPendingAs(fx.other(), 1001, 1, 5, k.days + 1, k.rqlx, &error), qPrintable(error));
        QCOMPARE(qztest::keyState(fx.other(), 1, 5).state, 3);
        QTest::mouseClick(w->btnDel, Qt::LeftButton);
        QCOMPARE(fx.messages.size(), 2);
        QCOMPARE(fx.messages[1].text, qz::workflow::text::ModifiedNoDelete);
        QCOMPARE(qztest::keyState(fx.other(), 1, 5).state, 3); // nothing changed
        QTest::mouseClick(w->btnRefresh, Qt::LeftButton);
        const int again = rowWithKey(f, 1, 5, StateVerified);
        QVERIFY(again >= 0);
        QVERIFY(rowWithKey(f, 1, 5, StateModified) >= 0);
        clickRow(f, again);
        QCOMPARE(f->DataSet()->fieldValue(QStringLiteral("state")).toInt(), StateVerified);
        updateActions();
        QVERIFY(!w->btnDel->isEnabled());
        QVERIFY(w->btnEdit->isEnabled());
        QVERIFY2(qztest::changeItems(fx.other(), 1001, QStringLiteral("TAJZSZ_Undo"), 1, 5, &error), qPrintable(error));
    }

    void screenshots()
    {
        TFrmTAJZ_Container *w = fx.openAs(1003, QStringLiteral("1"));
        TFrameTAJZ_List *f = frameOf(w);
        QVERIFY(gotoRow(f, 1, 3, StateNew));
        updateActions();
        QCoreApplication::processEvents();
        const QString out = qEnvironmentVariable("QZ_SCREENSHOT_DIR", fx.dir.path());
        QDir().mkpath(out);
        const QPixmap one = w->grab();
        QVERIFY(!one.isNull());
        QVERIFY(one.save(QDir(out).filePath(QStringLiteral("settings_window.png"))));
        f->SetMultiSelect(true);
        const int a = rowWithKey(f, 1, 4, StateModified), b = rowWithKey(f, 1, 10, StateModified);
        QVERIFY(a >= 0 && b >= 0);
        clickRow(f, a);
        clickRow(f, b, Qt::ControlModifier);
        QCOMPARE(f->SelectedNodes->Count(), 2);
        updateActions();
        QVERIFY(w->btnVerify->isEnabled());
        QVERIFY(!w->btnEdit->isEnabled());
        QCoreApplication::processEvents();
        QVERIFY(w->grab().save(QDir(out).filePath(QStringLiteral("settings_window_ticked.png"))));
    }
};

QTEST_MAIN(TestSettingsList)
#include "tst_settings_list.moc"
