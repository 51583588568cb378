// SPDX-License-Identifier: MIT
#pragma once
// A data set over a Recordset: the current record, navigation, locate, filter, sort and the
// display-update suspension that views (the grid) follow through its signals.
#include "Recordset.h"
#include <QObject>

class TADODataSet : public QObject {
    Q_OBJECT
public:
    explicit TADODataSet(QObject *parent = nullptr);
    ~TADODataSet() override;

    // Attaching a recordset opens the data set on it (cursor on the first row); null closes it.
    void setRecordset(const RecordsetPtr &rs);
    RecordsetPtr recordset() const;
    bool active() const; // open: has a recordset
    void close();

    int recordCount() const;
    bool isEmpty() const;
    // 1-based number of the current record, 0 when there is none.
    int recNo() const;
    void setRecNo(int recNo);
    void first();
    void last();
    void next();
    void prior();
    bool bof() const;
    bool eof() const;

    // Field access on the current record; unknown names raise RecordsetError.
    int fieldCount() const;
    QStringList fieldNames() const;
    bool hasField(const QString &name) const;
    const FieldDef &fieldDef(const QString &name) const;
    QVariant fieldValue(const QString &name) const;
    QVariant fieldValue(int index) const;
    QString fieldText(const QString &name) const; // VarToStr of the value

    // Fields separated by ';' ("L_ZTBH;L_BH;state"); key: one value or a list of values.
    bool locate(const QString &fields, const QVariant &key, bool caseInsensitive = true);

    void deleteRecord(); // removes the current record from the recordset (never from stored data)

    QString filter() const;
    void setFilter(const QString &filter); // takes effect while filtered()
    bool filtered() const;
    void setFiltered(bool on);
    QString sort() const;
    void setSort(const QString &sort);

    // Display updates: while suspended (nested), no signals reach the views; resuming the
    // outermost level emits one dataReset().
    void disableControls();
    void enableControls();
    bool controlsDisabled() const;

Q_SIGNALS:
    void dataReset();             // rows, filter, sort or recordset changed: views rebuild
    void currentChanged(int recNo); // the current record moved

private:
    void notifyMoved();
    void notifyReset();
    struct Private;
    std::unique_ptr<Private> d;
};
