// SPDX-License-Identifier: MIT
#include "GridColumn.h"

#include "TDBGridEh.h"
#include "Variants.h"

// ---------------------------------------------------------------------------------------------
// TColumnTitleEh

TColumnTitleEh::TColumnTitleEh(TColumnEh *column) : QObject(column), m_column(column) {}

// An unchanged caption returns early, so the grid is told only of real changes.
void TColumnTitleEh::setCaption(const QString &caption)
{
    if (m_caption == caption)
        return;
    m_caption = caption;
    m_column->changed();
}

void TColumnTitleEh::setSortMarker(TSortMarkerEh marker)
{
    if (m_marker == marker)
        return;
    m_marker = marker;
    m_column->changed();
}

void TColumnTitleEh::setAlignment(Qt::Alignment a)
{
    // Unlike the caption and the marker, the alignment is not compared first: setting the same
    // value still notifies the grid.
    m_alignment = a;
    m_column->changed();
}

// ---------------------------------------------------------------------------------------------
// TColumnEh

TColumnEh::TColumnEh(TDBGridEh *grid) : QObject(grid), m_grid(grid), m_title(new TColumnTitleEh(this)) {}

TColumnEh::~TColumnEh() = default;

// Every setter that reports a change ends here, the title's included. Only setIndex passes
// structural as true, because it alone changes the order of the columns and not just one column's
// look.
void TColumnEh::changed(bool structural)
{
    if (m_grid)
        m_grid->columnChanged(this, structural);
}

void TColumnEh::setFieldName(const QString &name)
{
    m_fieldName = name;
    changed();
}

namespace {
// A bound of 0 is no bound. The maximum is applied after the minimum and so wins when they
// conflict: with w 50, minimum 100 and maximum 80 the result is 80. A negative width ends as 0.
int boundWidth(int w, int minW, int maxW)
{
    if (minW > 0 && w < minW)
        w = minW;
    if (maxW > 0 && w > maxW)
        w = maxW;
    return qMax(0, w);
}
} // namespace

int TColumnEh::BoundWidth(int w) const
{
    return boundWidth(w, m_minWidth, m_maxWidth);
}

void TColumnEh::setWidth(int w)
{
    // Bounding comes before the comparison, so a request that lands on the current width is
    // silent: at width 200 with maximum 200, asking for 300 gives 200 and returns.
    w = boundWidth(w, m_minWidth, m_maxWidth);
    if (w == m_width)
        return;
    m_width = w;
    changed();
}

void TColumnEh::setMinWidth(int w)
{
    m_minWidth = qMax(0, w);
    // The current width is fitted to the new bound at once: 64 becomes 80 under a minimum of 80.
    // Lifting the bound later leaves it at 80, since the earlier width is not kept.
    m_width = boundWidth(m_width, m_minWidth, m_maxWidth);
    changed();
}

void TColumnEh::setMaxWidth(int w)
{
    m_maxWidth = qMax(0, w);
    m_width = boundWidth(m_width, m_minWidth, m_maxWidth);
    changed();
}

void TColumnEh::setAlignment(Qt::Alignment a)
{
    m_alignment = a;
    changed();
}

void TColumnEh::setWordWrap(bool on)
{
    m_wordWrap = on;
    changed();
}

void TColumnEh::setCheckboxes(bool on)
{
    m_checkboxes = on;
    changed();
}

void TColumnEh::setAutoFitColWidth(bool on)
{
    m_autoFit = on;
    changed();
}

void TColumnEh::setVisible(bool on)
{
    if (m_visible == on)
        return;
    m_visible = on;
    changed();
}

int TColumnEh::Index() const
{
    return m_grid ? m_grid->ColumnIndex(this) : -1;
}

void TColumnEh::setIndex(int index)
{
    if (!m_grid || index < 0 || index >= m_grid->ColumnCount())
        return;
    const int from = Index();
    // A negative position means the grid does not list this column, so there is nothing to move.
    if (from == index || from < 0)
        return;
    // The column is taken out and put back at index, and those between shift by one: moving A in A
    // B C D from 0 to 2 gives B C A D.
    m_grid->m_columns.move(from, index);
    changed(true);
}

void TColumnEh::setKeyList(const QStringList &keys)
{
    m_keyList = keys;
    // The hash holds positions by code, so new keys make it stale. setPickList needs no such step,
    // because the texts are read by position at display time.
    m_keyIndexValid = false;
    changed();
}

void TColumnEh::setPickList(const QStringList &texts)
{
    m_pickList = texts;
    changed();
}

// The field is looked up by name on each call and not cached, so the answer follows a change of
// data set or recordset. No grid, an empty name or a closed data set gives -1.
int TColumnEh::FieldIndex() const
{
    if (!m_grid || m_fieldName.isEmpty())
        return -1;
    TADODataSet *ds = m_grid->DataSet();
    if (!ds || !ds->active())
        return -1;
    return ds->recordset()->fieldIndex(m_fieldName);
}

QVariant TColumnEh::FieldValueAt(int row) const
{
    const int f = FieldIndex();
    if (f < 0)
        return QVariant();
    const RecordsetPtr rs = m_grid->DataSet()->recordset();
    if (row < 0 || row >= rs->recordCount())
        return QVariant();
    return rs->valueAt(row, f);
}

// With keys 0 and 1 and texts No and Yes, a value whose text is "1" finds position 1 and shows
// Yes. Without keys the value's own text is returned and the pick list is not consulted.
QString TColumnEh::DisplayTextOf(const QVariant &value) const
{
    const QString text = VarToStr(value);
    if (m_keyList.isEmpty())
        return text;
    if (!m_keyIndexValid) {
        m_keyIndex.clear();
        m_keyIndex.reserve(m_keyList.size());
        // Insert replaces an earlier entry, hence the backward walk: keys A, B, A are entered as
        // 2, 1, 0 and A ends at 0. Keys are trimmed here, while the value's text is looked up as
        // it is.
        for (int i = m_keyList.size() - 1; i >= 0; --i) // first position wins
            m_keyIndex.insert(m_keyList.at(i).trimmed(), i);
        m_keyIndexValid = true;
    }
    const int pos = m_keyIndex.value(text, -1);
    // A code missing from the list shows as it is stored rather than as a blank.
    if (pos < 0 || pos >= m_pickList.size())
        return text;
    return m_pickList.at(pos);
}

QString TColumnEh::DisplayTextAt(int row) const
{
    return DisplayTextOf(FieldValueAt(row));
}

void TColumnEh::GetColCellParams(int row, TColCellParamsEh &params) const
{
    params.Row = row;
    params.Alignment = m_alignment;
    if (HasField()) {
        const QVariant v = FieldValueAt(row);
        params.Text = DisplayTextOf(v);
        // Null is unchecked, a Boolean counts as itself, and other values are checked when their
        // number is not 0, so -1 is checked.
        if (m_checkboxes)
            params.CheckState = VarIsNull(v) ? Qt::Unchecked
                                             : (v.typeId() == QMetaType::Bool ? (v.toBool() ? Qt::Checked : Qt::Unchecked)
                                                                               : (VariantToFloat(v) != 0 ? Qt::Checked : Qt::Unchecked));
    } else {
        // CheckState is left as the caller filled it, so a check-box column without a field can
        // show a tick that does not come from the data.
        params.Text.clear();
    }
    // The handler runs last so that its changes override what was worked out above. The cast is
    // needed because the event takes a non-const column.
    if (OnGetCellParams)
        OnGetCellParams(const_cast<TColumnEh *>(this), false, params);
}
