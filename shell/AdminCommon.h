// SPDX-License-Identifier: MIT
#pragma once
// What the administration windows (用户管理, 权限设置, 安全参数) share: the caller's role, the
// call of an administration method with its two answers (in force, or pending until a second
// holder of the role verifies it), the pending changes, and a list window with its grid, count,
// 刷新, 导出 and 打印 as the other lists have them.
#include "Recordset.h"

#include <QColor>
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class TADODataSet;
class TColumnEh;
class TDBGridEh;
class TDataSource;
class TRepExportExcel;
class TRepPrintAction;

namespace qzadmin {

// The logged-in user's administration role (qz::admin::Role); NoRole when the server says none
// or cannot tell.
int ownRole();

using Attributes = QList<QPair<QString, QVariant>>;

struct Answer {
    bool ok = false;
    bool pending = false; // made, but waits for a second holder of the role
    qint64 change = 0;    // the pending change's ID
    QString error;        // the server's refusal
    RecordsetPtr rows;
    // A column of the answer's first row; Null when there is none.
    QVariant first(const char *column) const;
};

// Calls an administration method with the attributes on the parameter's root.
Answer call(const QString &method, const Attributes &attributes = {});

// A change waiting for verification (or sent back), as Admin_Changes lists it.
struct Change {
    qint64 id = 0;
    QVariant version;
    QString method;
    int role = 0;
    int targetUser = 0;
    int book = 0;
    QString func;
    QString name;
    QString before;
    QString after;
    QString summary;
    int maker = 0;
    QDateTime made;
    QString makerAddress;
    int state = 0;
    QString reason;
    // A value of the change's after-image (its JSON object); invalid when it has none.
    QVariant afterValue(const char *key) const;
};

// The pending changes the caller may see; false with *error when the server refused.
bool readChanges(QList<Change> *changes, QString *error);

// How a pending value is drawn, in every administration window and on paper.
QColor pendingTextColor();
QColor pendingBackground();
QString pendingTip(const QString &summary);

// "yyyy-MM-dd HH:mm:ss" of a time field; its text otherwise.
QString timeText(const QVariant &v);

} // namespace qzadmin

// The temporary password of a new or reset user, shown once, selectable and with 复制.
class TemporaryPasswordDialog : public QDialog {
    Q_OBJECT
public:
    TemporaryPasswordDialog(const QString &userText, const QString &password, QWidget *parent = nullptr);
    ~TemporaryPasswordDialog() override;
    QLineEdit *edtPassword() const { return m_edit; }
    QPushButton *btnCopy() const { return m_copy; }

private:
    QLineEdit *m_edit;
    QPushButton *m_copy;
};

// A list of administration data: a read-only grid over the rows the subclass reads, a button
// row above it (the subclass's buttons, then 刷新, 导出, 打印), the count below.
class AdminListWindow : public QWidget {
    Q_OBJECT
public:
    ~AdminListWindow() override;

    TDBGridEh *grid() const { return m_grid; }
    TADODataSet *dataSet() const { return m_set; }
    QPushButton *btnRefresh() const { return m_btnRefresh; }
    QPushButton *btnExcel() const { return m_btnExcel; }
    QPushButton *btnPrint() const { return m_btnPrint; }
    QLabel *lblCount() const { return m_lblCount; }
    QLabel *lblNote() const { return m_lblNote; }
    TRepExportExcel *exportAction() const { return m_export; }
    TRepPrintAction *printAction() const { return m_print; }
    // The pending changes the last reading found.
    const QList<qzadmin::Change> &pendingChanges() const { return m_changes; }

public Q_SLOTS:
    // Reads the list (and the pending changes) again; false with the server's text shown.
    virtual bool refresh() = 0;

Q_SIGNALS:
    // A change was sent (in force or pending): the dock's list of changes may have grown.
    void changeMade();

protected:
    AdminListWindow(const QString &objectName, const QString &caption, QWidget *parent);

    QString caption() const { return m_caption; }
    QHBoxLayout *buttonRow() const { return m_buttons; }
    QPushButton *addButton(const QString &objectName, const QString &text);
    TColumnEh *addColumn(const QString &field, const QString &title, int width,
                         Qt::Alignment align = Qt::AlignLeft);
    // Shows rows (null: none) with the count's text, keeping the current row by the key field.
    void setRows(const RecordsetPtr &rows, const QString &countText, const QString &keyField = QString());
    // Reads the pending changes into pendingChanges() (quietly: a refusal leaves none).
    void readPendingChanges();
    // After a change method answered: a refusal shown; in force or pending, said in the note
    // line and the list read again. True unless refused.
    bool finish(const qzadmin::Answer &answer, const QString &what);
    // The grid's key field of the current row; Null when there is none.
    QVariant currentValue(const QString &field) const;
    // A cell's tooltip (its pending change); empty for none.
    virtual QString cellTip(int row, TColumnEh *column) const;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_caption;
    TDBGridEh *m_grid;
    TADODataSet *m_set;
    TDataSource *m_source;
    QHBoxLayout *m_buttons;
    QPushButton *m_btnRefresh, *m_btnExcel, *m_btnPrint;
    QLabel *m_lblCount, *m_lblNote;
    TRepExportExcel *m_export;
    TRepPrintAction *m_print;
    QList<qzadmin::Change> m_changes;
};
