// SPDX-License-Identifier: MIT
#pragma once
// The change history of TA carry-over days settings: one row per step (creation, modification,
// deletion, verification, withdrawal, send-back, ...) in time order, the values that changed
// from the same setting's step before drawn in the pending colour, with export and print.
//
// Two forms: one setting (account set and number), or a period over account sets, with two
// dates (the last 30 days at first) and an operator ("<全部>" first).
#include "TADODataSet.h"
#include "TDBGridEh.h"

#include <QDate>
#include <QDialog>
#include <QString>
#include <QVector>

#include <memory>

class QFrame;
class QLineEdit;
class QLabel;
class QPushButton;
class TDateTimePicker;
class TqzComboBoxValue;
class TRepExportExcel;
class TRepPrintAction;
namespace Ui {
class TFrmTAJZ_History;
}

class TFrmTAJZ_History : public QDialog {
    Q_OBJECT
public:
    enum THistoryMode { hmSetting = 0, hmPeriod = 1 };
    Q_ENUM(THistoryMode)

    explicit TFrmTAJZ_History(QWidget *owner = nullptr);
    ~TFrmTAJZ_History() override;

    // Components of the form.
    QFrame *pnlHead, *pnlFilter, *pnlFoot;
    QLabel *lblSubject, *lblFrom, *lblTo, *lblUser, *lblCount, *lblMark;
    TDateTimePicker *dtpFrom, *dtpTo;
    TqzComboBoxValue *cbUser;
    QLineEdit *edtFund = nullptr, *edtNumber = nullptr; // the period narrowed to a fund code, a number
    QPushButton *btnQuery, *btnExcel, *btnPrint, *btnClose;
    TDBGridEh *DBGridEh1;
    TDataSource *dsData;
    TADODataSet *ADODataSet1;
    TRepExportExcel *FExportAction;
    TRepPrintAction *FPrintAction;

    // One setting; reads its history. False (the server's text shown) when it was refused.
    bool SetSetting(int book, int itemId);
    // The account sets of the settings window ("1,2"); the dates end today (the database's
    // date) and begin 30 days before it; reads the history.
    bool SetPeriod(const QString &books);

    THistoryMode Mode() const { return FMode; }
    // Before it is shown: wide enough for every visible column where the owner's screen allows,
    // never wider or taller than that screen.
    void FitToScreen();
    // The parameter text of TAJZSZ_History for the form and its filter.
    QString HistoryParam() const;
    // "基金代码：… 编号：…" of the period's narrowing; "" when none.
    QString filterText() const;
    // Reads the rows again; false (the server's text shown) when refused.
    bool LoadHistory();
    void btnQueryClick();

    // Whether the cell (visible row, field of the grid's data) differs from the same setting's
    // step before; the first step of a setting has nothing to differ from.
    bool IsChanged(int row, const QString &field) const;
    // The fields whose changes are marked.
    static QStringList ComparedFields();
    // A state as the list names it ("已复核" for 1); "无" for none (no row before or after).
    static QString StateText(const QVariant &state);
    static QString StateChangeText(const QVariant &before, const QVariant &after);

private:
    void InitColumns();
    void markChanges();
    void updateButtons();
    void DBGridEh1GetCellParams(TDBGridEh *Sender, TColumnEh *Column, QFont &AFont, QColor &FontColor,
                                QColor &Background, TGridDrawState State);
    QString bookName(int book) const;

    std::unique_ptr<Ui::TFrmTAJZ_History> ui;
    THistoryMode FMode = hmSetting;
    int FBook = 0;
    int FItemID = 0;
    QString FBooks;
    QStringList FBookKeys, FBookNames;
    // Per visible row, one bit per compared field (in ComparedFields order).
    QVector<quint32> FChanged;
};

// Shows the history of one setting modally; false when it could not be read.
bool OpenHistoryDialog(QWidget *owner, int book, int itemId);
// Shows the history of the account sets over a period modally.
bool OpenPeriodHistoryDialog(QWidget *owner, const QString &books);
