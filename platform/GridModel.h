// SPDX-License-Identifier: MIT
#pragma once
// The data grid's model: the data set's visible rows by the grid's columns. Each cell answers the
// display, font, foreground, background, check-state and alignment roles from one working-out of
// the cell (the grid's colours, the owner's row style, the cell-parameter events), so that the
// views paint from the roles.
#include <QAbstractTableModel>
#include <QColor>

class TDBGridEh;
struct TColCellParamsEh;

// How a row looks, handed by the grid's owner (TDBGridEh::OnGetRowStyle). A colour left invalid
// keeps the grid's own.
struct TRowStyleEh {
    QColor Background;
    QColor Foreground;
    // The row's tick, shown by the check-box columns that have no field, and whether the user may
    // change it (a box that may not is shown disabled).
    Qt::CheckState Tick = Qt::Unchecked;
    bool Tickable = true;
};

class TDBGridEhModel : public QAbstractTableModel {
public:
    explicit TDBGridEhModel(TDBGridEh *grid);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    void multiData(const QModelIndex &index, QModelRoleDataSpan roleDataSpan) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Takes the row and column counts anew. The row count is kept between resets so that a view
    // never sees rows change behind its back while the data set's display is suspended.
    void reset();
    // The rows that are both counted and still in the data set.
    int liveRows() const;

private:
    bool cell(const QModelIndex &index, TColCellParamsEh &params) const;
    QVariant roleValue(const QModelIndex &index, const TColCellParamsEh &params, int role) const;

    TDBGridEh *m_grid;
    int m_rows = 0;
    int m_cols = 0;
};
