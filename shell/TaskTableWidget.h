// SPDX-License-Identifier: MIT
#pragma once
// What the shell's two dock lists (待办任务 and 被退回) share: a read-only table of whole rows
// with the row's key on its first cell, a count and a row of buttons below it, and the reading
// of a list method of the server into it.
#include "Recordset.h"

#include <QList>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTableWidget;

class TaskTableWidget : public QWidget {
    Q_OBJECT
public:
    QTableWidget *table() const { return m_table; }
    QPushButton *btnRefresh() const { return m_btnRefresh; }
    // The selected rows, in list order.
    QList<int> selectedRows() const;

    static QString businessTypeText(int type);
    static QString dateTypeText(const QString &code);
    // A field of the current record; Null when the rowset has no such column.
    static QVariant field(const RecordsetPtr &rs, const char *name);

public Q_SLOTS:
    // Re-reads the list; false (with the error shown) when the server refused.
    virtual bool refresh() = 0;

protected:
    // tableName, refreshName: the object names of the table and of its 刷新 button (which the
    // subclass places in buttonRow(), after the count).
    TaskTableWidget(const QString &tableName, const QStringList &headers, const QString &refreshName,
                    QWidget *parent);

    QHBoxLayout *buttonRow() const { return m_buttons; }
    void setCountText(const QString &text);

    // Reads a list method into *rows (null for an answer without a rowset). On a refusal false,
    // the table emptied, the count saying so and, unless quiet, the error shown under that
    // caption (fallback when the server gave none).
    bool readList(const QString &method, const QString &caption, const QString &fallback, bool quiet,
                  RecordsetPtr *rows, const QString &param = QString());
    // One row's cells; the data of the row (its key) goes on the first one.
    void setRowTexts(int row, const QStringList &texts);
    QVariant rowData(int row, int role) const;
    void setRowData(int row, int role, const QVariant &value);

private:
    QTableWidget *m_table;
    QPushButton *m_btnRefresh;
    QLabel *m_lblCount;
    QHBoxLayout *m_buttons;
};
