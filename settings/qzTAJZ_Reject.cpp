// SPDX-License-Identifier: MIT
#include "qzTAJZ_Reject.h"

#include "ui_qzTAJZ_Reject.h"

#include "Dllinterface.h"
#include "Variants.h"
#include "qzmsgbox.h"
#include "qzxmloperate.h"
#include "QzWorkflow.h"

#include <QPlainTextEdit>
#include <QPushButton>

namespace {
const QString kCaption = QStringLiteral("退回原因");
}

TFrmTAJZ_Reject::TFrmTAJZ_Reject(QWidget *owner) : TBaseDialogForm(owner), ui(new Ui::TFrmTAJZ_Reject)
{
    // The ui pointers exist only after setupUi. FormCreate comes last because it calls
    // updateCount, which already needs memReason and lblCount.
    ui->setupUi(this);
    memReason = ui->memReason;
    lblReason = ui->lblReason;
    lblCount = ui->lblCount;
    connect(memReason, &QPlainTextEdit::textChanged, this, &TFrmTAJZ_Reject::updateCount);
    connect(BBtnOK, &QPushButton::clicked, this, &TFrmTAJZ_Reject::BBtnOKClick);
    FormCreate();
}

TFrmTAJZ_Reject::~TFrmTAJZ_Reject() = default;

void TFrmTAJZ_Reject::FormCreate()
{
    TBaseDialogForm::FormCreate();
    setWindowTitle(kCaption);
    LabelTitle->setText(kCaption);
    LabelDesc->setText(QStringLiteral("退回的修改将被撤销，修改人会在待办任务中看到退回原因"));
    LabelDesc->adjustSize();
    updateCount();
    memReason->setFocus(Qt::OtherFocusReason);
}

// A character outside the Basic Multilingual Plane, such as most emoji, takes two code units and
// so counts as 2.
int TFrmTAJZ_Reject::ReasonLength(const QString &text)
{
    // Counted as the server counts them, so that no reason passes here that it refuses.
    return int(text.size());
}

QString TFrmTAJZ_Reject::Reason() const
{
    return memReason->toPlainText().trimmed();
}

// Runs on each text change. Blanks around the reason do not count: "  ab " shows as 2.
void TFrmTAJZ_Reject::updateCount()
{
    const int n = ReasonLength(Reason());
    lblCount->setText(QStringLiteral("%1/%2").arg(n).arg(MaxReasonLength));
    // Over the limit the counter turns red before the user presses OK.
    QPalette p = lblCount->palette();
    p.setColor(QPalette::WindowText, n > MaxReasonLength ? MarkColor() : palette().color(QPalette::WindowText));
    lblCount->setPalette(p);
}

void TFrmTAJZ_Reject::BBtnOKClick()
{
    // A reason of blanks only trims to length 0 and is turned down like an empty one. Both
    // refusals leave the dialog open with the text intact.
    const int n = ReasonLength(Reason());
    if (n == 0) {
        qzMsgBox(qz::workflow::text::ReasonRequired, kCaption, QZ_MB_ICONWARNING);
        memReason->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (n > MaxReasonLength) {
        qzMsgBox(QStringLiteral("退回原因最多%1个字符，现有%2个字符，请删减后再确定").arg(MaxReasonLength).arg(n), kCaption,
                 QZ_MB_ICONWARNING);
        memReason->setFocus(Qt::OtherFocusReason);
        return;
    }
    accept();
}

QString SendBackParam(const QString &book, int itemId, int state, const QString &reason, bool verify,
                      const QVariant &version)
{
    TXMLOperator op(QStringLiteral("<Param/>"));
    // Verify as every changing call carries it: the server refuses the call once the workflow
    // setting differs from the one the window was opened with.
    QStringList names{QStringLiteral("FundID"), QStringLiteral("ItemID"), QStringLiteral("state"), QStringLiteral("Reason"),
                      QStringLiteral("Verify")};
    QVariantList values{book, itemId, state, reason, verify ? 1 : 0};
    // Without the version the server refuses the call as made on a stale view.
    if (!VarIsNull(version)) {
        names << QStringLiteral("Version");
        values << version.toLongLong();
    }
    op.SetElement(QString(), names, values);
    return op.XML();
}

bool SendBackSetting(QWidget *owner, const QString &book, int itemId, int state, bool verify, const QVariant &version)
{
    QString reason;
    {
        TFrmTAJZ_Reject dlg(owner);
        if (dlg.exec() != QDialog::Accepted)
            return false;
        reason = dlg.Reason();
    }
    QVariant result;
    QString error;
    if (BussinessMethod(qz::workflow::RejectMethod, SendBackParam(book, itemId, state, reason, verify, version), result, error)
        < 0) {
        qzMsgBox(error.isEmpty() ? QStringLiteral("退回失败，请刷新后重试") : error, QStringLiteral("退回TA结转设置"),
                 QZ_MB_ICONWARNING);
        return false;
    }
    return true;
}
