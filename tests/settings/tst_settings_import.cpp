// SPDX-License-Identifier: MIT
// 导入 and 复制到其他账套 in the settings window against a real SQLite demo database: the
// preview's verdicts from the server, its marks, counts and filter, 确定 storing the rows as
// pending changes in one call, the export read back unchanged, and a copy's refusal.
#include "SettingsFixture.h"

#include "Screenshots.h"
#include "TADODataSet.h"
#include "qzTAJZ_Import.h"
#include "qzexportutils.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

using namespace settingstest;
using namespace qz::workflow;

class TestSettingsImport : public QObject {
    Q_OBJECT
    Fixture fx;

    // The data set's rows of one account set as fund|agent|type|state|days.
    static QStringList rowsOf(TFrameTAJZ_List *f)
    {
        QStringList out;
        const RecordsetPtr rs = f->ADODataSet1->recordset();
        for (int r = 0; rs && r < rs->recordCount(); ++r) {
            const auto v = [&](const char *n) {
                return VarToStr(rs->valueAt(r, rs->fieldIndex(QString::fromLatin1(n))));
            };
            out << v("vc_jjdm") + u'|' + v("VC_JGID") + u'|' + v("L_YWLX") + u'|' + v("state") + u'|' +
                       v("L_JZTS");
        }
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

    // The command sits on the toolbar (with its menu), in the pop-up menu and on Ctrl+I.
    void commandIsOffered()
    {
        TFrmTAJZ_Container *w = fx.openAs(1001, QStringLiteral("3"));
        TFrameTAJZ_List *f = frameOf(w);
        QCOMPARE(w->btnImport->defaultAction(), f->acImport);
        QCOMPARE(w->btnImport->text(), QStringLiteral("导入"));
        QCOMPARE(w->btnImport->menu()->actions(), QList<QAction *>({f->acImportTemplate, f->acCopyToBooks}));
        QCOMPARE(f->NacImport->Action(), f->acImport);
        QCOMPARE(f->NacCopyToBooks->Action(), f->acCopyToBooks);
        f->ActionList1->UpdateActions();
        QVERIFY(f->acImport->isEnabled());
        QSignalSpy triggered(f->acImport, &QAction::triggered);
        qztest::whenDialog(this, [](QDialog *d) { d->reject(); }); // the file dialog
        QTest::keyClick(f->DBGridEh1, Qt::Key_I, Qt::ControlModifier);
        QCOMPARE(triggered.count(), 1);

        // A checker holds no maintain right: no import.
        w = fx.openAs(1002, QStringLiteral("3"));
        frameOf(w)->ActionList1->UpdateActions();
        QVERIFY(!frameOf(w)->acImport->isEnabled());
    }

    // A GB18030 CSV: a new row, a modification marked beside the effective value, a refusal;
    // 确定 stores the two accepted rows as pending changes.
    void previewThenStore()
    {
        TFrmTAJZ_Container *w = fx.openAs(1001, QStringLiteral("3"));
        TFrameTAJZ_List *f = frameOf(w);
        // A verified setting of set 3 without a pending change.
        const RecordsetPtr rs = f->ADODataSet1->recordset();
        QHash<QString, int> perKey;
        for (int r = 0; r < rs->recordCount(); ++r)
            perKey[VarToStr(rs->valueAt(r, rs->fieldIndex(QStringLiteral("L_BH"))))]++;
        int mod = -1;
        for (int r = 0; r < rs->recordCount() && mod < 0; ++r)
            if (rs->valueAt(r, rs->fieldIndex(QStringLiteral("state"))).toInt() == StateVerified &&
                perKey.value(VarToStr(rs->valueAt(r, rs->fieldIndex(QStringLiteral("L_BH"))))) == 1)
                mod = r;
        QVERIFY(mod >= 0);
        const auto v = [&](const char *n) {
            return VarToStr(rs->valueAt(mod, rs->fieldIndex(QString::fromLatin1(n))));
        };
        const int days = v("L_JZTS").toInt();
        const QString types[] = {"", "申购", "赎回", "转入", "转出"};
        const QString csv =
            QStringLiteral("账套,分级基金代码,销售商代码,业务类型,对应基金,结转天数,结转日期类型\r\n"
                           "货币市场分级基金,163001,<通用配置>,赎回收益,,7,国内银行间\r\n"
                           "货币市场分级基金,163002,011,分红,,7,国内银行间\r\n"
                           "3,%1,%2,%3,%4,%5,%6\r\n")
                .arg(v("vc_jjdm"), v("VC_JGID"),
                     v("L_YWLX").toInt() <= 4 ? types[v("L_YWLX").toInt()] : v("L_YWLX"), v("VC_DYJJ"))
                .arg((days + 1) % 1000)
                .arg(v("vc_jzrqlx"));
        const QString file = fx.dir.filePath(QStringLiteral("导入.csv"));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(QStringEncoder("GB18030").encode(csv));
        }
        const QStringList before = rowsOf(f);
        QString summary, note, reason;
        int shown = -1, refusedShown = -1;
        bool red = false, otherRed = true;
        qztest::whenDialog(this, [&](QDialog *d) {
            auto *dlg = qobject_cast<TFrmTAJZ_Import *>(d);
            QVERIFY(dlg);
            summary = dlg->lblSummary->text();
            TImportPreviewModel *m = dlg->model();
            shown = m->rowCount();
            for (int r = 0; r < shown; ++r) {
                const QString action = m->index(r, TImportPreviewModel::ColAction).data().toString();
                if (action == QStringLiteral("修改")) {
                    red =
                        m->index(r, TImportPreviewModel::ColDays).data(Qt::ForegroundRole).value<QColor>() ==
                        QColor(Qt::red);
                    otherRed =
                        m->index(r, TImportPreviewModel::ColDateType).data(Qt::ForegroundRole).isValid();
                    note = m->index(r, TImportPreviewModel::ColNote).data().toString();
                }
                if (action == QStringLiteral("拒绝"))
                    reason = m->index(r, TImportPreviewModel::ColNote).data().toString();
            }
            dlg->grab().save(qztest::screenshotPath(QStringLiteral("import-preview.png")));
            QTest::mouseClick(dlg->chkRefusedOnly, Qt::LeftButton, {},
                              QPoint(5, dlg->chkRefusedOnly->height() / 2));
            refusedShown = m->rowCount();
            QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
        });
        QVERIFY(ImportSettingsFromFile(f, file));
        QCOMPARE(shown, 3);
        QCOMPARE(summary, QStringLiteral("共3行：新增1条，修改1条，无变化0条，拒绝1条"));
        QCOMPARE(reason, msg().RedemptionIncomeBookType);
        QVERIFY(red);
        QVERIFY(!otherRed);
        QCOMPARE(note, QStringLiteral("现行：结转天数 %1").arg(days));
        QCOMPARE(refusedShown, 1);
        QCOMPARE(fx.callsOf(ImportMethod).size(), 2); // the dry run, then the one call that stores
        QVERIFY(fx.callsOf(ImportMethod).at(1).contains(QStringLiteral("DryRun=\"0\"")));
        QCOMPARE(fx.messages.last().text, QStringLiteral("已保存2条设置（新增1条，修改1条），等待复核。"));
        const QStringList after = rowsOf(f);
        QCOMPARE(after.size(), before.size() + 2);
        QVERIFY(after.contains(QStringLiteral("163002|011|10|2|7")));
        QVERIFY(after.contains(v("vc_jjdm") + u'|' + v("VC_JGID") + u'|' + v("L_YWLX") +
                               QStringLiteral("|3|") + QString::number((days + 1) % 1000)));
    }

    // 导出 of the list, then 导入 of that file: nothing new, nothing modified; the rows the list
    // shows in another state than 复核 (pending, void) are not settings to import.
    void exportReadBackIsUnchanged()
    {
        TFrmTAJZ_Container *w = fx.openAs(1003, QStringLiteral("1"));
        TFrameTAJZ_List *f = frameOf(w);
        const QString file = fx.dir.filePath(QStringLiteral("roundtrip.xlsx"));
        w->FExportAction->SetFileName(file);
        w->FExportAction->Execute();
        QVERIFY(QFileInfo::exists(file));
        // Keys with one row, verified: each must come back 无变化.
        const RecordsetPtr rs = f->ADODataSet1->recordset();
        QHash<QString, int> perKey;
        for (int r = 0; r < rs->recordCount(); ++r)
            perKey[VarToStr(rs->valueAt(r, rs->fieldIndex(QStringLiteral("L_BH"))))]++;
        int settled = 0;
        for (int r = 0; r < rs->recordCount(); ++r)
            if (rs->valueAt(r, rs->fieldIndex(QStringLiteral("state"))).toInt() == StateVerified &&
                perKey.value(VarToStr(rs->valueAt(r, rs->fieldIndex(QStringLiteral("L_BH"))))) == 1)
                ++settled;
        QVERIFY(settled > 0);
        int added = -1, modified = -1, unchanged = -1, skipped = -1;
        // The verified row of a pending modification is listed as 复核: it comes back refused.
        int modifications = 0;
        for (int r = 0; r < rs->recordCount(); ++r)
            if (rs->valueAt(r, rs->fieldIndex(QStringLiteral("state"))).toInt() == StateModified)
                ++modifications;
        bool okEnabled = true;
        qztest::whenDialog(this, [&](QDialog *d) {
            auto *dlg = qobject_cast<TFrmTAJZ_Import *>(d);
            QVERIFY(dlg);
            added = dlg->model()->count(ImportNew);
            modified = dlg->model()->count(ImportModify);
            unchanged = dlg->model()->count(ImportUnchanged);
            okEnabled = dlg->BBtnOK->isEnabled();
            skipped = dlg->SkippedRows();
        });
        QVERIFY(!ImportSettingsFromFile(f, file));
        QCOMPARE(added, 0);
        QCOMPARE(modified, 0);
        QCOMPARE(unchanged, settled);
        QVERIFY(!okEnabled); // nothing to store
        QCOMPARE(skipped, rs->recordCount() - settled - modifications);
    }

    // 复制到其他账套: the current row to another set, where its fund does not belong: the preview
    // says so for the row, and nothing is stored.
    void copyToAnotherBook()
    {
        TFrmTAJZ_Container *w = fx.openAs(1001, QStringLiteral("1"));
        TFrameTAJZ_List *f = frameOf(w);
        f->DataSet()->first();
        const QString fund = f->DataSet()->fieldText(QStringLiteral("vc_jjdm"));
        QString reason;
        int rows = -1;
        bool chose = false, previewed = false;
        // Each modal dialog as it comes up: the chooser, then the preview.
        QTimer poll;
        int ticks = 0;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (++ticks > 400) poll.stop();
            auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!d) return;
            if (d->objectName() == QStringLiteral("TFrmTAJZ_CopyBooks") && !chose) {
                chose = true;
                auto *list = d->findChild<QListWidget *>(QStringLiteral("lstBooks"));
                for (int i = 0; list && i < list->count(); ++i)
                    if (list->item(i)->data(Qt::UserRole).toString() == QStringLiteral("3"))
                        list->item(i)->setCheckState(Qt::Checked);
                d->findChild<QPushButton *>(QStringLiteral("BBtnOK"))->click();
            } else if (auto *dlg = qobject_cast<TFrmTAJZ_Import *>(d); dlg && !previewed) {
                previewed = true;
                rows = dlg->model()->rowCount();
                reason = dlg->model()->index(0, TImportPreviewModel::ColNote).data().toString();
                QVERIFY(!dlg->BBtnOK->isEnabled());
                dlg->reject();
                poll.stop();
            } else {
                d->reject();
            }
        });
        poll.start(50);
        QVERIFY(!CopySettingsToOtherBooks(f));
        QCOMPARE(rows, 1);
        QCOMPARE(reason, msg().FundOfOtherBook.arg(fund).arg(3));
        QVERIFY(fx.callsOf(ImportMethod)
                    .first()
                    .contains(QStringLiteral("Source=\"copy\" Name=\"自稳健增长分级基金\"")));
    }

    // 下载导入模板 writes the headings the import reads.
    void templateHasTheHeadings()
    {
        TFrmTAJZ_Container *w = fx.openAs(1001, QStringLiteral("1"));
        const QString file = fx.dir.filePath(QStringLiteral("模板.xlsx"));
        QVERIFY(DownloadImportTemplate(frameOf(w), file));
        TImportTable t;
        QString error;
        QVERIFY2(ReadImportFile(file, TImportLimits(), &t, &error), qPrintable(error));
        QCOMPARE(t.rows.value(1), QStringList({"账套", "分级基金代码", "销售商代码", "业务类型", "对应基金",
                                               "结转天数", "结转日期类型"}));
        QVector<TImportSetting> rows;
        QVERIFY(!ImportSettingsFromTable(t, {}, &rows, &error));
        QCOMPARE(error, QStringLiteral("文件中没有要导入的设置"));
    }

private:
    struct Texts {
        QString RedemptionIncomeBookType = text::RedemptionIncomeBookType;
        QString FundOfOtherBook = text::FundOfOtherBook;
    };
    static Texts msg() { return Texts(); }
};

QTEST_MAIN(TestSettingsImport)
#include "tst_settings_import.moc"
