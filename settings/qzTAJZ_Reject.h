// SPDX-License-Identifier: MIT
#pragma once
// Sending a pending change back to its maker: the reason dialog and the call behind both the
// verify dialog's 退回 button and the list's 退回 action.
//
// A send-back acts like a withdrawal (the pending change is gone) and leaves the reason in the
// history, where the maker finds it in the shell's 被退回 list.
#include "Base_DlgForm.h"
#include "QzWorkflow.h"

#include <QString>
#include <QVariant>

#include <memory>

class QPlainTextEdit;
namespace Ui {
class TFrmTAJZ_Reject;
}

class TFrmTAJZ_Reject : public TBaseDialogForm {
    Q_OBJECT
public:
    // The most characters a reason may have (the server keeps no more).
    static constexpr int MaxReasonLength = qz::workflow::MaxReasonLength;

    explicit TFrmTAJZ_Reject(QWidget *owner = nullptr);
    ~TFrmTAJZ_Reject() override;

    QPlainTextEdit *memReason;
    QLabel *lblReason;
    QLabel *lblCount;

    void FormCreate() override;
    // Checks the reason; closes with OK only when it is filled in and short enough.
    void BBtnOKClick();

    // The reason as typed, without the blanks around it.
    QString Reason() const;
    // Characters as the server counts them (UTF-16 code units).
    static int ReasonLength(const QString &text);

private:
    void updateCount();

    std::unique_ptr<Ui::TFrmTAJZ_Reject> ui;
};

// Asks for the reason (owner: the window the dialog belongs to), then sends the setting's
// pending change back with the state and version the checker saw and the verification flag of
// the window. False when the reason was not given or the server refused (its text shown); true
// when the change was sent back.
bool SendBackSetting(QWidget *owner, const QString &book, int itemId, int state, bool verify, const QVariant &version);
// The parameter text of TAJZSZ_Reject.
QString SendBackParam(const QString &book, int itemId, int state, const QString &reason, bool verify,
                      const QVariant &version);
