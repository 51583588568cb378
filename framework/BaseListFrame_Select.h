// SPDX-License-Identifier: MIT
#pragma once
// The filter conditions dialog of the list frame's find command: up to ten rows of field,
// condition and value; the value editor follows the field's type ("string", "number", "date").
// The last confirmed conditions are kept in the host's ini file (section "LastSelect") and
// offered again.
//
// The opener fills FieldTypes and the same (caption, field name) items into all ten field
// combos, calls zd1Change, shows the dialog and, after OK (result 1), reads rows 1 to
// ConditionCount.
#include "Base_DlgForm.h"

#include <QHash>
#include <QStringList>
#include <QVector>
#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class TCurrencyEdit;
class TqzComboBoxValue;
class TqzfDateTimePicker;
namespace Ui {
class TSelectForm;
}

class TSelectForm : public TBaseDialogForm {
    Q_OBJECT
public:
    static constexpr int MaxConditions = 10;
    static constexpr int RowHeight = 30;

    explicit TSelectForm(QWidget *parent = nullptr);
    ~TSelectForm() override;

    // Components of the form.
    QFrame *PanelMiddle;
    QPushButton *ToolButton1;
    // 删除条件: removes the row that last had the focus (the last row when none had).
    QPushButton *btnDelCondition;
    TqzComboBoxValue *zd1, *zd2, *zd3, *zd4, *zd5, *zd6, *zd7, *zd8, *zd9, *zd10;
    TqzComboBoxValue *tj1, *tj2, *tj3, *tj4, *tj5, *tj6, *tj7, *tj8, *tj9, *tj10;
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6, *Edit7, *Edit8, *Edit9, *Edit10;
    TCurrencyEdit *cEdit1, *cEdit2, *cEdit3, *cEdit4, *cEdit5, *cEdit6, *cEdit7, *cEdit8, *cEdit9, *cEdit10;
    TqzfDateTimePicker *dEdit1, *dEdit2, *dEdit3, *dEdit4, *dEdit5, *dEdit6, *dEdit7, *dEdit8, *dEdit9, *dEdit10;

    // Rows in use (1 to 10); rows 1 to ConditionCount are shown.
    int ConditionCount = 1;
    // Type of each offered field, at the position of its item in the field combos.
    QStringList FieldTypes;
    // Filled by the opener beside FieldTypes: the texts of a code column (its value is then chosen
    // from them, not typed), and whether a number field holds whole numbers (no decimals shown).
    QVector<QStringList> FieldPicks;
    QVector<bool> FieldWhole;

    // The controls of row n (1 to 10); null outside.
    TqzComboBoxValue *zd(int n) const;
    TqzComboBoxValue *tj(int n) const;
    QLineEdit *Edit(int n) const;
    TCurrencyEdit *cEdit(int n) const;
    TqzfDateTimePicker *dEdit(int n) const;

    // The type of row n's field: FieldTypes at its field combo's position; "string" when the
    // combo has no selection inside FieldTypes.
    QString RowType(int n) const;
    // The choice of a code column's texts over row n's text editor (made on first use).
    QComboBox *pEdit(int n);
    // The date a picker holds, also while its box is cleared.
    static QDateTime PickerDate(TqzfDateTimePicker *picker);
    // The platform's general float text: up to 15 significant digits, no digit grouping.
    static QString FloatToStr(double value);

    void FormCreate() override;
    void FormShow() override;

    // A new field in row n: its condition list and value editor follow the field's type.
    void SetupCondition(const QString &RowNo);
    void zd1Change(QObject *Sender);
    void zd2Change(QObject *Sender);
    void zd3Change(QObject *Sender);
    void zd4Change(QObject *Sender);
    void zd5Change(QObject *Sender);
    void zd6Change(QObject *Sender);
    void zd7Change(QObject *Sender);
    void zd8Change(QObject *Sender);
    void zd9Change(QObject *Sender);
    void zd10Change(QObject *Sender);
    // Adds a condition row.
    void ToolButton1Click(QObject *Sender);
    // Removes row n: the rows below move up, the form shrinks by a row. The only row stays.
    void RemoveCondition(int n);
    // The row that holds, or last held, the focus; 0 when none did.
    int CurrentRow() const { return m_currentRow; }
    // Saves the conditions (when the ini file exists); the dialog then closes with OK.
    void BBtnOKClick(QObject *Sender);

private:
    void restoreLastSelect();
    // One more row's height; the form grows upward and downward by half of it.
    void growByRow();
    void shrinkByRow();
    // The row whose controls hold w (1 to 10); 0 for none.
    int rowOf(const QWidget *w) const;
    void updateDelCondition();

    std::unique_ptr<Ui::TSelectForm> ui;
    TqzComboBoxValue *m_zd[MaxConditions];
    TqzComboBoxValue *m_tj[MaxConditions];
    QLineEdit *m_edit[MaxConditions];
    TCurrencyEdit *m_cEdit[MaxConditions];
    TqzfDateTimePicker *m_dEdit[MaxConditions];
    QHash<int, QComboBox *> m_picks;
    int m_currentRow = 0;
};
