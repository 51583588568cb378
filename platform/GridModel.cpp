// SPDX-License-Identifier: MIT
#include "GridModel.h"

#include "GridColumn.h"
#include "TDBGridEh.h"

#include <QBrush>

// Presents the data set's rows and the grid's columns to Qt's views. data, multiData and, for
// check-box columns, flags go through cell, which has the grid work out the cell's parameters;
// roleValue then picks the part a role asks for. The row and column counts are a snapshot taken by
// reset, so a changed data set or column list shows in them only after the next reset. Until then
// liveRows keeps cell from reading rows that have gone.
TDBGridEhModel::TDBGridEhModel(TDBGridEh *grid) : QAbstractTableModel(grid), m_grid(grid) {}

int TDBGridEhModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TDBGridEhModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_cols;
}

bool TDBGridEhModel::cell(const QModelIndex &index, TColCellParamsEh &params) const
{
    // The row is checked against liveRows and not m_rows, because the data set may have shrunk
    // since the last reset. On false, params is left untouched.
    if (!index.isValid() || index.row() >= liveRows() || !m_grid->Column(index.column()))
        return false;
    params = m_grid->CellParamsAt(index.row(), index.column());
    return true;
}

QVariant TDBGridEhModel::roleValue(const QModelIndex &index, const TColCellParamsEh &params, int role) const
{
    // Not tested for null: both callers come here only after cell has found the column.
    const TColumnEh *c = m_grid->Column(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return params.Text.isEmpty() ? QVariant() : QVariant(params.Text);
    case Qt::FontRole:
        return params.Font;
    case Qt::ForegroundRole:
        return QBrush(params.FontColor);
    case Qt::BackgroundRole:
        return QBrush(params.Background);
    case Qt::CheckStateRole:
        // An invalid value makes the view draw no box, whereas Unchecked would draw an empty one.
        return c->Checkboxes() ? QVariant(int(params.CheckState)) : QVariant();
    case Qt::TextAlignmentRole:
        // Only the horizontal part comes from the cell. The vertical part follows word wrap, so
        // wrapped text starts at the top.
        return int((params.Alignment & Qt::AlignHorizontal_Mask) | (c->WordWrap() ? Qt::AlignTop : Qt::AlignVCenter));
    default:
        return QVariant();
    }
}

QVariant TDBGridEhModel::data(const QModelIndex &index, int role) const
{
    TColCellParamsEh p;
    if (!cell(index, p))
        return QVariant();
    return roleValue(index, p, role);
}

void TDBGridEhModel::multiData(const QModelIndex &index, QModelRoleDataSpan roleDataSpan) const
{
    // A delegate asks for all its roles at once: the cell is worked out once for them.
    TColCellParamsEh p;
    const bool valid = cell(index, p);
    // Each role is written even for an invalid cell, since the span belongs to the caller and may
    // still hold another cell's values.
    for (QModelRoleData &d : roleDataSpan)
        d.setData(valid ? roleValue(index, p, d.role()) : QVariant());
}

QVariant TDBGridEhModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    TColumnEh *c = m_grid->Column(section);
    if (!c)
        return QVariant();
    if (role == Qt::DisplayRole)
        return c->Title()->Caption();
    if (role == Qt::TextAlignmentRole)
        return int(c->Title()->Alignment() | Qt::AlignVCenter);
    return QVariant();
}

Qt::ItemFlags TDBGridEhModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TColumnEh *c = m_grid->Column(index.column());
    // Views ask for the flags of every cell they paint: only a box's cell needs working out.
    if (!c || !c->Checkboxes())
        return base;
    TColCellParamsEh p;
    // A row no longer live, or a box the parameters disable, keeps the base flags and cannot be
    // ticked by the user.
    return cell(index, p) && p.CheckboxEnabled ? base | Qt::ItemIsUserCheckable : base;
}

void TDBGridEhModel::reset()
{
    beginResetModel();
    TADODataSet *ds = m_grid->DataSet();
    // Both counts change between the begin and end calls, as Qt requires, so that views drop their
    // old indexes first. A closed data set counts as 0 rows.
    m_rows = ds && ds->active() ? ds->recordCount() : 0;
    m_cols = m_grid->ColumnCount();
    endResetModel();
}

int TDBGridEhModel::liveRows() const
{
    TADODataSet *ds = m_grid->DataSet();
    // With 10 rows counted and 7 left the answer is 7; with 12 present it stays 10 until the next
    // reset.
    return ds && ds->active() ? qMin(m_rows, ds->recordCount()) : 0;
}
