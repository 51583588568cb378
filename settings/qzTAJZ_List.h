// SPDX-License-Identifier: MIT
#pragma once
// The grid list of TA carry-over days settings. It never chooses its account sets itself: the
// parameter provider of whoever made it (the settings window, or a host through SHOW_TAJZSZ)
// gives the query on every load, add and export; which rows delete, verify and withdraw may act
// on comes from the MultiSelectAction handler set from outside. Each of those calls carries the
// key's version as the list showed it: from the handler's answer, else from the rows shown.
// 退回 (send back) asks the same handler with the verify request and acts on one row only;
// 变更历史 shows the current row's history.
#include "Base_ListFrame.h"
#include "ModuleInterface.h"

#include <QString>
#include <QVariant>

#include <optional>

// The title of the list's printouts and exports, and what their red text means.
inline const QString kReportTitle = QStringLiteral("TA结转天数设置");
inline const QString kPendingLegend = QStringLiteral("红字：待复核（未复核、新增、修改、删除）或已作废的记录");

class TFrameTAJZ_List : public TBaseListFrame {
    Q_OBJECT
    // The export action; the settings window routes its export button here by this name.
    Q_PROPERTY(TAction *acExcel READ acExcel)
    // Send back and history; the settings window binds its buttons to them by these names.
    Q_PROPERTY(TAction *acReject READ acRejectAction)
    Q_PROPERTY(TAction *acHistory READ acHistoryAction)
    Q_PROPERTY(TDBGridEh *DBGridEh1 READ grid)
    // The 多选 switch; the settings window puts it on its toolbar by this name.
    Q_PROPERTY(TAction *acMultiSelect READ multiSelectAction)
    // 导入 (Ctrl+I), 下载导入模板 and 复制到其他账套; the settings window binds its 导入 button
    // and its menu to them by these names.
    Q_PROPERTY(TAction *acImport READ importAction)
    Q_PROPERTY(TAction *acImportTemplate READ importTemplateAction)
    Q_PROPERTY(TAction *acCopyToBooks READ copyToBooksAction)
public:
    explicit TFrameTAJZ_List(QWidget *AOwner = nullptr);
    ~TFrameTAJZ_List() override;

    TADODataSet *ADODataSet1 = nullptr;
    TAction *actExcel = nullptr;
    TAction *acExcel() const { return actExcel; }
    TAction *acReject = nullptr;
    TAction *acHistory = nullptr;
    TMenuItem *NacReject = nullptr, *NacHistory = nullptr;
    TAction *acRejectAction() const { return acReject; }
    TAction *acHistoryAction() const { return acHistory; }
    TAction *actMultiSelect = nullptr;
    TMenuItem *NacMultiSelect = nullptr;
    TAction *multiSelectAction() const { return actMultiSelect; }
    TAction *acImport = nullptr, *acImportTemplate = nullptr, *acCopyToBooks = nullptr;
    TMenuItem *NacImport = nullptr, *NacCopyToBooks = nullptr;
    TAction *importAction() const { return acImport; }
    TAction *importTemplateAction() const { return acImportTemplate; }
    TAction *copyToBooksAction() const { return acCopyToBooks; }

    // Turns ticking on or off and remembers the choice for the logged-in user.
    void SetMultiSelectSwitch(bool on);

    TGetParamEvent FParamProvider;

    void InitColumns();
    void DoRefresh(TADODataSet *&ADataSet);
    bool DoAddNode(QVariant &NodeID);
    bool DoOpenNode(const QVariant &NodeID);
    bool DoEditNode(const QVariant &NodeID);
    bool DoDelNode(const QVariant &NodeID);
    bool DoUndoNode(const QVariant &NodeID);
    bool DoVerifyNode(const QVariant &NodeID);
    void actExcelExecute(QObject *Sender);
    void acRejectExecute(QObject *Sender);
    void acHistoryExecute(QObject *Sender);
    void acHistoryUpdate(QObject *Sender);

    // After a batch, the ticks are the rows the same request still takes, and its summary shows.
    void RefreshData(const QVariant &NodeID) override;

    // The send-back action follows the workflow as verify does.
    void SetVerifyEnabled(bool value) override;

    // Name of an account set as the account-set column shows it; "" for an empty text, a list of
    // several numbers, or a number the column does not know.
    QString GetBookName(const QString &book) const;
    // Name the export proposes for the account-set text of the query.
    QString ExportName(const QString &bookText) const;
    // The line under a report's title: the account sets, the operator, the time, the legend.
    QString ReportDetail(const QString &bookText, const QString &timeLabel) const;

private:
    class VersionLookup;
    TDBGridEh *grid() const { return DBGridEh1; }
    // The time columns follow the person columns they belong to.
    void placeTimeColumns();
    // Delete and undo share everything but their texts.
    bool deleteOrUndo(bool undo);
    QString refusalsOf(const QString &act);
    // "2（稳健收益）": the account-set number with its name where the column knows it.
    QString bookLabel(const QString &book) const;
    // How a batch ends: the request it made, and its summary (none when the error said it all).
    struct BatchEnd {
        QString act, text, caption;
        int flags = 0;
    };
    std::optional<BatchEnd> m_batchEnd;
    void finishBatch();
};

// A list frame inside parent, filling it and on top, asking code/object for its parameters:
// what the module's SHOW_TAJZSZ answers, and how the settings window's navigation tree makes
// its frames (the settings do not call up into the module's exports).
QWidget *QZ_STDCALL ShowTAJZListFrame(QWidget *parent, int32_t funcCode, TGetParamCode code, void *object);
