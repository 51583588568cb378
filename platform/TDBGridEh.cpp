// SPDX-License-Identifier: MIT
#include "TDBGridEh.h"

#include "qzpopupmenu.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

// ---------------------------------------------------------------------------------------------
// Delegate: every cell painted from its model roles, then the grid's custom drawing.

namespace {

// The sort markers and the row indicator.
void fillTriangle(QPainter *painter, const QPointF &a, const QPointF &b, const QPointF &c, const QColor &color)
{
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    // The painter belongs to the caller, so antialiasing must not outlast this triangle.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, color);
    painter->restore();
}

// The grid and the frozen view each have an instance. Both take their colours and texts from the
// shared model and pass the cell on to the same OnDrawColumnCell handler, so a cell looks the same
// in either view.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(TDBGridEh *grid) : QStyledItemDelegate(grid), m_grid(grid) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        painter->save();
        // The base class paint is not called: the background, text and box drawn here are the
        // whole cell, without the style's own selection or focus decoration.
        painter->fillRect(opt.rect, opt.backgroundBrush);
        if (opt.features.testFlag(QStyleOptionViewItem::HasCheckIndicator))
            paintCheckBox(painter, opt, index.flags().testFlag(Qt::ItemIsUserCheckable));
        else if (!opt.text.isEmpty())
            paintText(painter, opt);
        painter->restore();
        // The handler draws over the finished cell with the cell's brush, pen and font already
        // set. The surrounding save and restore undo whatever it changes on the painter, which the
        // view goes on using for the next cells.
        if (m_grid->OnDrawColumnCell) {
            const int row = index.row(), col = index.column();
            if (TColumnEh *c = m_grid->Column(col)) {
                painter->save();
                painter->setBrush(opt.backgroundBrush);
                painter->setPen(opt.palette.color(QPalette::Text));
                painter->setFont(opt.font);
                m_grid->OnDrawColumnCell(m_grid, painter, opt.rect, col, c, m_grid->DrawState(row, col));
                painter->restore();
            }
        }
    }
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return QSize(64, m_grid->RowHeight());
    }
    QWidget *createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const override { return nullptr; }
    // Ticks are the owner's to change (its mouse handler): a click never toggles a box by itself.
    bool editorEvent(QEvent *, QAbstractItemModel *, const QStyleOptionViewItem &, const QModelIndex &) override
    {
        return false;
    }

private:
    // The text inside margins of 2 by 1 pixels, on one centred line unless the column wraps.
    void paintText(QPainter *painter, const QStyleOptionViewItem &opt) const
    {
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(QPalette::Text));
        // Top alignment doubles as the sign of a wrapping column: with AlignTop the text breaks
        // into lines, otherwise it is held to a single one.
        const bool wrap = opt.displayAlignment.testFlag(Qt::AlignTop);
        const int flags = int(opt.displayAlignment) | (wrap ? int(Qt::TextWordWrap) : int(Qt::TextSingleLine));
        painter->drawText(opt.rect.adjusted(2, 1, -2, -1), flags, opt.text);
    }
    // A 13 by 13 box in the middle of the cell (the whole cell where it is smaller), on the
    // cell's colour, flat when the grid is; a box that may not change is unticked and disabled.
    void paintCheckBox(QPainter *painter, const QStyleOptionViewItem &opt, bool enabled) const
    {
        const QRect &r = opt.rect;
        const int size = 13;
        QStyleOptionButton box;
        // In a cell 21 pixels wide the box starts at 10 - 6 = 4 and covers pixels 4 to 16, leaving
        // 4 free on either side. A cell narrower or lower than 13 shrinks the box to its own size
        // on that side.
        box.rect = QRect(r.width() < size ? r.left() : r.left() + r.width() / 2 - 6,
                         r.height() < size ? r.top() : r.top() + r.height() / 2 - 6, qMin(size, r.width()),
                         qMin(size, r.height()));
        box.palette = m_grid->palette();
        box.palette.setColor(QPalette::Base, opt.backgroundBrush.color());
        if (m_grid->Flat())
            box.features |= QStyleOptionButton::Flat;
        box.state = enabled ? QStyle::State_Enabled | (opt.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off)
                            : QStyle::State_Off;
        m_grid->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, m_grid);
    }

    TDBGridEh *m_grid;
};

// Column titles with sort markers (any number of columns may show one).
class TitleHeader : public QHeaderView {
public:
    TitleHeader(TDBGridEh *grid, QWidget *parent) : QHeaderView(Qt::Horizontal, parent), m_grid(grid)
    {
        // QHeaderView emits sectionClicked only for clickable sections, and the grid's title
        // handlers depend on that signal.
        setSectionsClickable(true);
        setHighlightSections(false);
    }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logical) const override
    {
        // The base leaves the painter clipped to nothing: the marker is drawn in a state of its own.
        painter->save();
        QHeaderView::paintSection(painter, rect, logical);
        painter->restore();
        TColumnEh *c = m_grid->Column(logical);
        // In sections narrower than 16 pixels the marker is left out.
        if (!c || c->Title()->SortMarker() == TSortMarkerEh::smNoneEh || rect.width() < 16)
            return;
        const int w = 7, h = 4;
        // The marker keeps clear of the right edge: in a section covering pixels 0 to 99 it starts
        // at 99 - 7 - 4 = 88 and ends at 95.
        const int x = rect.right() - w - 4;
        const int y = rect.center().y() - h / 2;
        const QColor ink = palette().color(QPalette::WindowText);
        if (c->Title()->SortMarker() == TSortMarkerEh::smUpEh)
            fillTriangle(painter, QPointF(x, y + h), QPointF(x + w, y + h), QPointF(x + w / 2.0, y), ink);
        else
            fillTriangle(painter, QPointF(x, y), QPointF(x + w, y), QPointF(x + w / 2.0, y + h), ink);
    }

private:
    TDBGridEh *m_grid;
};

// The row indicator: a fixed column that marks the current row.
class IndicatorHeader : public QHeaderView {
public:
    IndicatorHeader(TDBGridEh *grid, QWidget *parent) : QHeaderView(Qt::Vertical, parent), m_grid(grid)
    {
        setSectionResizeMode(QHeaderView::Fixed);
        // A press on the indicator column does not select a row.
        setSectionsClickable(false);
        setHighlightSections(false);
    }
    QSize sizeHint() const override { return QSize(m_grid->IndicatorWidth(), 0); }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logical) const override
    {
        // Draws only the section's background and frame. The base paintSection, which would add
        // the row number, is bypassed.
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = rect;
        opt.section = logical;
        opt.position = QStyleOptionHeader::Middle;
        style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
        // The marker follows the current row only when this header is repainted, which Invalidate
        // sees to after each move to another row.
        if (logical != m_grid->CurrentRow())
            return;
        // The marker shrinks in low rows: a height of 20 gives 8 pixels, 10 gives 6, and at 4
        // nothing is left to fill.
        const int h = qMin(8, rect.height() - 4);
        const int x = rect.center().x() - h / 4;
        const int y = rect.center().y() - h / 2;
        fillTriangle(painter, QPointF(x, y), QPointF(x + h / 2.0, y + h / 2.0), QPointF(x, y + h),
                     palette().color(QPalette::WindowText));
    }

private:
    TDBGridEh *m_grid;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Frozen columns: a view over the same model and selection laid over the grid's first columns.

class TDBGridEhFrozenView : public QTableView {
public:
    // This view takes no focus, shows no scroll bars and makes no selection of its own. Its
    // position, column widths and vertical scrolling are driven by the grid, and its mouse, wheel
    // and menu events are handed back to it.
    explicit TDBGridEhFrozenView(TDBGridEh *grid) : QTableView(grid), m_grid(grid)
    {
        setHorizontalHeader(new TitleHeader(grid, this));
        setFocusPolicy(Qt::NoFocus);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        verticalHeader()->hide();
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        setItemDelegate(new GridDelegate(grid));
        setWordWrap(false);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // The grid takes the focus because this view never does, and DrawState asks the grid for
        // it. The base press then moves the shared current index, and with it the data set, so
        // that OnMouseDown already finds the clicked record current.
        m_grid->setFocus(Qt::MouseFocusReason);
        QTableView::mousePressEvent(event);
        m_grid->fireMouseDown(event, viewport()->mapTo(m_grid, event->position().toPoint()));
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        QTableView::mouseDoubleClickEvent(event);
        m_grid->fireDblClick(viewport()->mapTo(m_grid, event->position().toPoint()));
    }
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        // The event is built anew because its local position must be in the grid's coordinates.
        // The grid's contextMenuEvent then decides about the menu, and accepting the original here
        // keeps it from being passed on to the parent a second time.
        QContextMenuEvent e(event->reason(), m_grid->mapFromGlobal(event->globalPos()), event->globalPos(),
                            event->modifiers());
        QApplication::sendEvent(m_grid, &e);
        event->accept();
    }
    // Only the grid scrolls; this view follows through the linked vertical scroll bars.
    void wheelEvent(QWheelEvent *event) override { QApplication::sendEvent(m_grid->viewport(), event); }
    void paintEvent(QPaintEvent *event) override
    {
        {
            // The inner block ends the scope and the table's own painting before a second painter
            // is opened on the viewport for the divider.
            TDBGridEh::PaintScope scope(m_grid);
            QTableView::paintEvent(event);
        }
        // A divider at the right edge: with the grid scrolled sideways, the columns passing under
        // the frozen ones would otherwise run into their texts.
        QPainter p(viewport());
        p.setPen(QPen(TDBGridEh::FrozenDividerColor(), 1));
        const int x = viewport()->width() - 1;
        p.drawLine(x, 0, x, viewport()->height());
    }
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override
    {
        // The grid scrolls; this view only repaints.
        Q_UNUSED(current);
        Q_UNUSED(previous);
        viewport()->update();
    }

private:
    TDBGridEh *m_grid;
};

// ---------------------------------------------------------------------------------------------
// TDBGridEh

TDBGridEh::TDBGridEh(QWidget *parent) : QTableView(parent), m_model(new TDBGridEhModel(this))
{
    // The order counts: the model must be set before the frozen view takes over the selection
    // model, and setOptions comes last because it uses m_frozen.
    setHorizontalHeader(new TitleHeader(this, this));
    setVerticalHeader(new IndicatorHeader(this, this));
    setModel(m_model);
    setItemDelegate(new GridDelegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    horizontalHeader()->setMinimumSectionSize(4);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setMinimumSectionSize(4);
    setRowHeight(fontMetrics().height() + 5);

    m_frozen = new TDBGridEhFrozenView(this);
    m_frozen->setModel(m_model);
    // With one selection model both views have the same current cell, so a click in either moves
    // the record. It must come after both setModel calls, since setModel gives a view a fresh
    // selection model.
    m_frozen->setSelectionModel(selectionModel());
    m_frozen->hide();
    // The viewport and the frozen view are siblings inside the grid, and the frozen view has to
    // lie on top.
    viewport()->stackUnder(m_frozen);

    // A title click is a title click: it must not make the top row current as a column selection would.
    for (QTableView *v : {static_cast<QTableView *>(this), static_cast<QTableView *>(m_frozen)}) {
        disconnect(v->horizontalHeader(), SIGNAL(sectionPressed(int)), v, SLOT(selectColumn(int)));
        disconnect(v->horizontalHeader(), SIGNAL(sectionEntered(int)), v, SLOT(_q_selectColumn(int)));
    }
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGridEh::sectionClicked);
    connect(m_frozen->horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGridEh::sectionClicked);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &TDBGridEh::sectionResized);
    connect(m_frozen->horizontalHeader(), &QHeaderView::sectionResized, this, &TDBGridEh::sectionResized);
    // The two scroll bars drive each other without looping, because setValue emits valueChanged
    // only when the value really changes.
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, m_frozen->verticalScrollBar(), &QAbstractSlider::setValue);
    connect(m_frozen->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(), &QAbstractSlider::setValue);
    setOptions(m_options);
}

TDBGridEh::~TDBGridEh()
{
    // QObject would drop these connections only in its own destructor, after the grid's part of
    // the object is gone.
    for (const auto &c : std::as_const(m_dsConns))
        disconnect(c);
    // Columns are children; keep them from calling back while the view goes.
    for (TColumnEh *c : std::as_const(m_columns))
        c->m_grid = nullptr;
}

void TDBGridEh::setDataSource(TDataSource *ds)
{
    if (m_dataSource == ds)
        return;
    if (m_dataSource)
        disconnect(m_dataSource, nullptr, this, nullptr);
    m_dataSource = ds;
    if (ds)
        connect(ds, &TDataSource::dataSetChanged, this, &TDBGridEh::attachDataSet);
    // Runs for a null source too, which leaves the grid without a data set and without a current
    // row.
    attachDataSet();
}

TADODataSet *TDBGridEh::DataSet() const
{
    return m_dataSource ? m_dataSource->DataSet() : nullptr;
}

bool TDBGridEh::DataSetOpen() const
{
    TADODataSet *ds = DataSet();
    return ds && ds->active();
}

// Runs when the source is replaced and when the source reports another data set. The connections
// are kept in m_dsConns so that exactly those to the previous data set are cut, and the grid is
// then rebuilt from whatever DataSet() returns now.
void TDBGridEh::attachDataSet()
{
    for (const auto &c : std::as_const(m_dsConns))
        disconnect(c);
    m_dsConns.clear();
    m_dataSet = DataSet();
    if (m_dataSet) {
        m_dsConns << connect(m_dataSet, &TADODataSet::dataReset, this, &TDBGridEh::dataSetReset);
        m_dsConns << connect(m_dataSet, &TADODataSet::currentChanged, this, &TDBGridEh::dataSetMoved);
        // Queued, so that the reset runs from the event loop after the data set's destructor has
        // finished, and not in the middle of it.
        m_dsConns << connect(m_dataSet, &QObject::destroyed, this, [this]() { QMetaObject::invokeMethod(this, &TDBGridEh::dataSetReset, Qt::QueuedConnection); });
    }
    dataSetReset();
}

// Rebuilds the model, then the sections, then the current cell. The sections come before
// dataSetMoved because that asks which columns are hidden. m_syncing covers the model reset, so
// that a change of the current index during it is not written back to the data set as a move.
void TDBGridEh::dataSetReset()
{
    m_syncing = true;
    m_model->reset();
    m_syncing = false;
    applySections();
    TADODataSet *ds = DataSet();
    dataSetMoved(ds && ds->active() ? ds->recNo() : 0);
}

// Brings the grid's current cell to the data set's record. The return on m_syncing breaks the
// circle in which a click moves the data set and its signal comes back here.
void TDBGridEh::dataSetMoved(int recNo)
{
    if (m_syncing)
        return;
    m_syncing = true;
    int col = currentIndex().column();
    // The current column is kept when it can still be shown. With none (-1), one past the end or a
    // hidden one, the first visible column is taken; if all are hidden there is no current cell.
    if (col < 0 || col >= ColumnCount() || isColumnHidden(col)) {
        col = -1;
        for (int i = 0; i < ColumnCount(); ++i)
            if (m_columns.at(i)->Visible()) {
                col = i;
                break;
            }
    }
    // Record numbers start at 1 and model rows at 0, so record 5 is row 4. Record 0 gives an
    // invalid index, which clears the current cell. NoUpdate moves the current index without
    // selecting anything.
    const QModelIndex idx = recNo > 0 && col >= 0 ? m_model->index(recNo - 1, col) : QModelIndex();
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    m_syncing = false;
    Invalidate();
}

void TDBGridEh::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    // The other direction: a move made in the grid by mouse or keys is passed to the data set.
    // Moving sideways within a row leaves the data set alone, and so does a row that is already
    // its current record.
    if (!m_syncing && current.isValid() && current.row() != previous.row()) {
        if (TADODataSet *ds = DataSet(); ds && ds->active() && ds->recNo() != current.row() + 1) {
            // Set around the call because the data set answers with signals that would otherwise
            // set the current cell again from inside this handler.
            m_syncing = true;
            ds->setRecNo(current.row() + 1);
            m_syncing = false;
        }
    }
    // The row highlight and the indicator concern whole rows, more than the two cells the base
    // class repaints.
    if (current.row() != previous.row())
        Invalidate();
}

void TDBGridEh::Invalidate()
{
    viewport()->update();
    if (m_frozen->isVisible())
        m_frozen->viewport()->update();
    verticalHeader()->viewport()->update();
}

// The grid keeps the column and the caller gets a pointer to set it up. Each call rebuilds the
// model, so adding several columns is best enclosed in BeginUpdate and EndUpdate.
TColumnEh *TDBGridEh::AddColumn()
{
    auto *c = new TColumnEh(this);
    m_columns.append(c);
    rebuildColumns();
    return c;
}

void TDBGridEh::RemoveColumn(TColumnEh *column)
{
    // Null and columns that are not in this grid's list are ignored.
    if (!column || !m_columns.removeOne(column))
        return;
    // The column is already out of the list, and without its grid it cannot call back while it is
    // being deleted. Pointers the caller still holds are invalid afterwards.
    column->m_grid = nullptr;
    delete column;
    rebuildColumns();
}

QList<TColumnEh *> TDBGridEh::VisibleColumns() const
{
    QList<TColumnEh *> list;
    for (TColumnEh *c : m_columns)
        if (c->Visible())
            list << c;
    return list;
}

// Counts visible columns only: with columns A, B (hidden) and C, number 1 is C. A number below 0
// or past the last visible column gives null.
TColumnEh *TDBGridEh::VisibleColumn(int dataCol) const
{
    if (dataCol < 0)
        return nullptr;
    int n = 0;
    for (TColumnEh *c : m_columns)
        if (c->Visible() && n++ == dataCol)
            return c;
    return nullptr;
}

// Calls nest; rebuilding and section changes wait for the matching outermost EndUpdate.
void TDBGridEh::BeginUpdate()
{
    ++m_updateLock;
}

void TDBGridEh::EndUpdate()
{
    // An EndUpdate without a BeginUpdate is ignored, so the lock never goes below 0. A postponed
    // rebuild applies the sections as well; without one, only widths and visibility are brought up
    // to date.
    if (m_updateLock > 0 && --m_updateLock == 0) {
        if (m_rebuildPending)
            rebuildColumns();
        else
            applySections();
    }
}

// A structural change goes through the model reset in rebuildColumns. Any other change needs only
// the sections and a repaint.
void TDBGridEh::columnChanged(TColumnEh *, bool structural)
{
    if (structural) {
        rebuildColumns();
        return;
    }
    if (m_updateLock > 0)
        return;
    applySections();
    horizontalHeader()->viewport()->update();
    m_frozen->horizontalHeader()->viewport()->update();
    Invalidate();
}

void TDBGridEh::rebuildColumns()
{
    if (m_updateLock > 0) {
        // Remembered for EndUpdate, so that any number of changes under the lock costs one model
        // reset.
        m_rebuildPending = true;
        return;
    }
    m_rebuildPending = false;
    dataSetReset();
}

void TDBGridEh::applySections()
{
    if (m_updateLock > 0)
        return;
    // While this is set, sectionResized ignores the signals caused by the resizing below;
    // otherwise widths set by the program would be taken for the user's.
    m_applying = true;
    const int frozen = qBound(0, m_frozenCols, int(m_columns.size()));
    for (int i = 0; i < m_columns.size() && i < m_model->columnCount(); ++i) {
        TColumnEh *c = m_columns.at(i);
        setColumnHidden(i, !c->Visible());
        horizontalHeader()->resizeSection(i, c->Width());
        // The frozen columns stay in the grid itself too, underneath the overlay, so both views
        // keep the same column numbers. The overlay hides all columns but the first m_frozenCols.
        m_frozen->setColumnHidden(i, !(i < frozen && c->Visible()));
        m_frozen->horizontalHeader()->resizeSection(i, c->Width());
    }
    m_applying = false;
    // Fitting starts from the plain widths just set, and the frozen view's width depends on the
    // fitted result, so this order is fixed.
    applyAutoFit();
    updateFrozenGeometry();
}

// Shares the space left by the fixed columns among the visible auto-fit ones, in proportion to
// their own widths. Those stored widths are not changed, so repeated resizing does not pile up
// rounding errors.
void TDBGridEh::applyAutoFit()
{
    if (!m_autoFitColWidths || m_columns.isEmpty())
        return;
    int fixed = 0, base = 0;
    for (TColumnEh *c : std::as_const(m_columns)) {
        if (!c->Visible())
            continue;
        if (c->AutoFitColWidth())
            base += qMax(1, c->Width());
        else
            fixed += c->Width();
    }
    const int room = viewport()->width() - fixed;
    // When the fixed columns leave no room, or no visible column takes part, the sections stay as
    // they are.
    if (base <= 0 || room <= 0)
        return;
    m_applying = true;
    for (int i = 0; i < m_columns.size() && i < m_model->columnCount(); ++i) {
        TColumnEh *c = m_columns.at(i);
        if (!c->Visible() || !c->AutoFitColWidth())
            continue;
        // With a viewport of 900 and fixed columns of 100, room is 800; columns of 100 and 300
        // give a base of 400 and become 200 and 600. The product is formed in 64 bits so that it
        // cannot overflow, and the division rounds down, so a few pixels may stay free.
        const int w = c->BoundWidth(int(qint64(qMax(1, c->Width())) * room / base));
        horizontalHeader()->resizeSection(i, w);
        m_frozen->horizontalHeader()->resizeSection(i, w);
    }
    m_applying = false;
}

void TDBGridEh::sectionResized(int logical, int, int newSize)
{
    // Beyond this point the change is a drag in one of the two headers, not one of the grid's own
    // resizes.
    if (m_applying)
        return;
    TColumnEh *c = Column(logical);
    if (!c)
        return;
    const int w = c->BoundWidth(newSize);
    // Written straight to the field, so the column does not report the change back to the grid.
    // From now on this is the width that applySections and applyAutoFit start from.
    c->m_width = w;
    // Both headers must end at the same width, and correcting them emits sectionResized again,
    // which the flag stops.
    m_applying = true;
    if (horizontalHeader()->sectionSize(logical) != w)
        horizontalHeader()->resizeSection(logical, w);
    if (m_frozen->horizontalHeader()->sectionSize(logical) != w)
        m_frozen->horizontalHeader()->resizeSection(logical, w);
    m_applying = false;
    updateFrozenGeometry();
}

void TDBGridEh::updateFrozenGeometry()
{
    const int frozen = qBound(0, m_frozenCols, int(m_columns.size()));
    int width = 0;
    // The widths are read from the grid's own sections, so fitted and dragged widths are included.
    for (int i = 0; i < frozen; ++i)
        if (!isColumnHidden(i))
            width += columnWidth(i);
    if (frozen == 0 || width == 0) {
        m_frozen->hide();
        return;
    }
    const bool titles = m_options.testFlag(dgTitles);
    m_frozen->horizontalHeader()->setVisible(titles);
    if (titles)
        m_frozen->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
    const QRect vp = viewport()->geometry();
    // With titles shown the overlay starts at the top of the header, so that its own header covers
    // the grid's; otherwise it starts at the first row.
    const int top = titles ? horizontalHeader()->geometry().top() : vp.top();
    // bottom() is the last pixel inside, hence the + 1: with the top at 1 and the bottom at 220
    // the height is 220. The width never exceeds the viewport's, however many columns are frozen.
    m_frozen->setGeometry(vp.left(), top, qMin(width, vp.width()), vp.bottom() - top + 1);
    m_frozen->verticalScrollBar()->setValue(verticalScrollBar()->value());
    m_frozen->show();
    m_frozen->raise();
}

void TDBGridEh::updateGeometries()
{
    QTableView::updateGeometries();
    // The constructor calls base class methods that can lead here before the frozen view is
    // created.
    if (m_frozen)
        updateFrozenGeometry();
}

void TDBGridEh::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    // The columns are fitted first, since the overlay's width is summed from their sections.
    applyAutoFit();
    updateFrozenGeometry();
}

QModelIndex TDBGridEh::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    QModelIndex current = QTableView::moveCursor(cursorAction, modifiers);
    const int frozen = qBound(0, m_frozenCols, int(m_columns.size()));
    // The base class knows nothing of the overlay and counts a cell beneath it as visible, so
    // moving left could end on a covered column.
    if (m_frozen->isVisible() && cursorAction == MoveLeft && current.column() >= frozen) {
        const int frozenWidth = m_frozen->width();
        const int x = visualRect(current).topLeft().x();
        // With a frozen width of 100, a target cell at x = 30 scrolls the bar back by 70, which
        // puts the cell right beside the frozen columns.
        if (x < frozenWidth)
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() + x - frozenWidth);
    }
    return current;
}

void TDBGridEh::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    const int frozen = qBound(0, m_frozenCols, int(m_columns.size()));
    if (index.column() < frozen) {
        // A frozen column never scrolls sideways; the row still has to come into view.
        const int h = horizontalScrollBar()->value();
        QTableView::scrollTo(index, hint);
        horizontalScrollBar()->setValue(h);
        return;
    }
    QTableView::scrollTo(index, hint);
    if (m_frozen->isVisible()) {
        // The same correction as in moveCursor, for every other way a cell is brought into view.
        const int x = visualRect(index).left();
        if (x < m_frozen->width())
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() + x - m_frozen->width());
    }
}

void TDBGridEh::setOptions(TDBGridOptions options)
{
    m_options = options;
    horizontalHeader()->setVisible(options.testFlag(dgTitles));
    verticalHeader()->setVisible(options.testFlag(dgIndicator));
    horizontalHeader()->setSectionResizeMode(options.testFlag(dgColumnResize) ? QHeaderView::Interactive : QHeaderView::Fixed);
    m_frozen->horizontalHeader()->setSectionResizeMode(options.testFlag(dgColumnResize) ? QHeaderView::Interactive
                                                                                        : QHeaderView::Fixed);
    // QTableView has one switch for lines in both directions, so either option turns on both.
    const bool lines = options.testFlag(dgColLines) || options.testFlag(dgRowLines);
    setShowGrid(lines);
    m_frozen->setShowGrid(lines);
    setTabKeyNavigation(options.testFlag(dgTabs));
    updateFrozenGeometry();
}

void TDBGridEh::setOptionsEh(TDBGridEhOptions options)
{
    m_optionsEh = options;
    Invalidate();
}

void TDBGridEh::setFrozenCols(int n)
{
    // Kept as given and limited to the number of columns where it is used, so it can be set before
    // the columns are added.
    m_frozenCols = n;
    applySections();
}

void TDBGridEh::setFlat(bool flat)
{
    m_flat = flat;
    setFrameShape(flat ? QFrame::NoFrame : QFrame::StyledPanel);
}

void TDBGridEh::setTitleButtons(bool on)
{
    // Decides only about OnTitleBtnClick; OnTitleClick is called for a title either way.
    m_titleButtons = on;
}

void TDBGridEh::setAutoFitColWidths(bool on)
{
    m_autoFitColWidths = on;
    // Switching off takes effect here too: applySections puts the columns back to their own
    // widths.
    applySections();
}

int TDBGridEh::RowHeight() const
{
    return verticalHeader()->defaultSectionSize();
}

void TDBGridEh::setRowHeight(int h)
{
    h = qMax(4, h);
    for (QHeaderView *v : {verticalHeader(), m_frozen ? m_frozen->verticalHeader() : nullptr}) {
        if (!v)
            continue;
        // The minimum is only ever lowered, so it never lies above the height asked for.
        v->setMinimumSectionSize(qMin(v->minimumSectionSize(), h));
        v->setDefaultSectionSize(h);
        v->setSectionResizeMode(QHeaderView::Fixed);
    }
}

int TDBGridEh::IndicatorWidth() const
{
    return 12;
}

// Takes a point in the grid's coordinates. The title row and the indicator column count as 0 when
// shown, so with both on, row 4 of the model in the second visible column gives Y = 5 and X = 2;
// with both off it gives Y = 4 and X = 1. A part that hits nothing keeps TGridCoord's initial
// value.
TGridCoord TDBGridEh::MouseCoord(int x, int y) const
{
    TGridCoord c;
    const QRect vp = viewport()->geometry();
    const bool titles = m_options.testFlag(dgTitles) && horizontalHeader()->isVisible();
    const bool indicator = m_options.testFlag(dgIndicator) && verticalHeader()->isVisible();
    // Row.
    if (titles && y >= horizontalHeader()->geometry().top() && y < vp.top()) {
        c.Y = 0;
    } else if (y >= vp.top() && y <= vp.bottom()) {
        const int r = rowAt(y - vp.top());
        if (r >= 0)
            c.Y = r + (titles ? 1 : 0);
    }
    // Column.
    if (indicator && x < vp.left() && x >= verticalHeader()->geometry().left()) {
        c.X = 0;
    } else if (x >= vp.left() && x <= vp.right()) {
        int logical;
        // Over the overlay the frozen view has to be asked, because with the grid scrolled
        // sideways another column lies beneath that point.
        if (m_frozen->isVisible() && x - vp.left() < m_frozen->width())
            logical = m_frozen->columnAt(x - vp.left());
        else
            logical = columnAt(x - vp.left());
        if (logical >= 0) {
            // The logical index counts hidden columns, the coordinate does not, so only the
            // visible columns before this one are counted.
            int dataCol = 0;
            for (int i = 0; i < logical; ++i)
                if (m_columns.at(i)->Visible())
                    ++dataCol;
            c.X = dataCol + (indicator ? 1 : 0);
        }
    }
    return c;
}

// The row counts from 0 and dataCol counts visible columns, without the title row or the
// indicator. The result is in the grid's coordinates, and empty when there is no such column.
QRect TDBGridEh::CellRect(int row, int dataCol) const
{
    TColumnEh *c = VisibleColumn(dataCol);
    if (!c)
        return QRect();
    const int logical = ColumnIndex(c);
    const QModelIndex idx = m_model->index(row, logical);
    const int frozen = qBound(0, m_frozenCols, int(m_columns.size()));
    // A frozen cell is taken from the overlay, since the grid's own copy of it moves with sideways
    // scrolling.
    if (logical < frozen && m_frozen->isVisible()) {
        const QRect r = m_frozen->visualRect(idx);
        return QRect(m_frozen->viewport()->mapTo(this, r.topLeft()), r.size());
    }
    const QRect r = visualRect(idx);
    return QRect(viewport()->mapTo(this, r.topLeft()), r.size());
}

int TDBGridEh::RowCount() const
{
    return m_model->rowCount();
}

int TDBGridEh::CurrentRow() const
{
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.row() : -1;
}

int TDBGridEh::RecNoOfRow(int row) const
{
    // Rows from liveRows() on have no record and give -1, as does a closed data set.
    return DataSetOpen() && row >= 0 && row < m_model->liveRows() ? row + 1 : -1;
}

// Reads the recordset directly and does not move the current record, so it can be called for any
// row while painting. A closed data set, an unknown field or a row outside the recordset gives an
// invalid QVariant.
QVariant TDBGridEh::FieldValueAt(int row, const QString &fieldName) const
{
    TADODataSet *ds = DataSet();
    if (!ds || !ds->active())
        return QVariant();
    const RecordsetPtr rs = ds->recordset();
    const int f = rs->fieldIndex(fieldName);
    if (f < 0 || row < 0 || row >= rs->recordCount())
        return QVariant();
    return rs->valueAt(row, f);
}

TColumnEh *TDBGridEh::SelectedColumn() const
{
    return Column(currentIndex().column());
}

// Serves the headers of both views, which use the same logical numbers.
void TDBGridEh::sectionClicked(int logical)
{
    TColumnEh *c = Column(logical);
    if (!c)
        return;
    if (OnTitleClick)
        OnTitleClick(c);
    if (m_titleButtons && OnTitleBtnClick)
        OnTitleBtnClick(this, logical, c);
}

void TDBGridEh::fireMouseDown(QMouseEvent *event, const QPoint &gridPos)
{
    // Stored before the handler runs, so the last mouse position is already that of this press.
    m_lastMouse = gridPos;
    if (OnMouseDown)
        OnMouseDown(this, event->button(), event->modifiers(), gridPos.x(), gridPos.y());
}

void TDBGridEh::fireDblClick(const QPoint &gridPos)
{
    m_lastMouse = gridPos;
    if (OnDblClick)
        OnDblClick(this);
}

void TDBGridEh::mousePressEvent(QMouseEvent *event)
{
    // The base class comes first: it makes the clicked cell current and thereby moves the data
    // set, so the handler works on the clicked record.
    QTableView::mousePressEvent(event);
    fireMouseDown(event, viewport()->mapTo(this, event->position().toPoint()));
}

void TDBGridEh::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableView::mouseDoubleClickEvent(event);
    fireDblClick(viewport()->mapTo(this, event->position().toPoint()));
}

void TDBGridEh::mouseMoveEvent(QMouseEvent *event)
{
    m_lastMouse = viewport()->mapTo(this, event->position().toPoint());
    // No drag selection: the grid moves the current row on press only.
    if (event->buttons() == Qt::NoButton)
        QTableView::mouseMoveEvent(event);
}

void TDBGridEh::keyPressEvent(QKeyEvent *event)
{
    int key = event->key();
    if (OnKeyDown) {
        OnKeyDown(this, key, event->modifiers());
        // A handler swallows a key by setting it to 0. Any other value it writes has no effect,
        // because the table gets the original event.
        if (key == 0) {
            event->accept();
            return;
        }
    }
    // The menu's shortcuts are tried before the table's own keys, so they work without the menu
    // being open and win over navigation.
    if (m_popupMenu && m_popupMenu->IsShortCut(QKeySequence(event->keyCombination()))) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TDBGridEh::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_popupMenu) {
        QTableView::contextMenuEvent(event);
        return;
    }
    // Context menu events from the frozen view arrive here as well, so one menu serves both.
    m_popupMenu->Popup(event->globalPos(), this);
    event->accept();
}

void TDBGridEh::paintEvent(QPaintEvent *event)
{
    PaintScope scope(this);
    QTableView::paintEvent(event);
}

// With dghRowHighlight every cell of the current row is selected, otherwise only the current cell.
// gdCurrent and gdFocused go to that one cell alone, the latter only while the grid itself has the
// focus.
TGridDrawState TDBGridEh::DrawState(int row, int logicalColumn) const
{
    TGridDrawState state;
    const QModelIndex cur = currentIndex();
    if (cur.isValid() && cur.row() == row) {
        if (m_optionsEh.testFlag(dghRowHighlight) || cur.column() == logicalColumn)
            state |= gdSelected;
        if (cur.column() == logicalColumn) {
            state |= gdCurrent;
            if (hasFocus())
                state |= gdFocused;
        }
    }
    return state;
}

// Needs OnGetRowStyle to be set, which the caller checks. During painting the last row's style is
// kept, so neighbouring cells of a row share one call of the handler. The reference points to
// m_style and holds only until the next call.
const TRowStyleEh &TDBGridEh::rowStyle(int row)
{
    if (m_painting > 0 && m_styleRow == row)
        return m_style;
    m_style = OnGetRowStyle(row);
    // Outside painting nothing is remembered, so the next call asks the handler again and sees
    // changed data.
    m_styleRow = m_painting > 0 ? row : -1;
    return m_style;
}

// Builds a cell's look in layers, later ones overriding earlier ones: palette and selection, then
// the row style, then OnGetCellParams, and the column's own GetColCellParams last. An index
// without a column gets the plain defaults.
TColCellParamsEh TDBGridEh::CellParamsAt(int row, int logicalColumn)
{
    TColCellParamsEh p;
    TColumnEh *col = Column(logicalColumn);
    if (!col)
        return p;
    const TGridDrawState state = DrawState(row, logicalColumn);
    m_drawingRow = row;
    // Puts m_drawingRow back to -1 however the method is left, also when a handler throws.
    struct Reset {
        int &r;
        ~Reset() { r = -1; }
    } reset{m_drawingRow};

    p.Row = row;
    p.Font = font();
    const QPalette &pal = palette();
    // With dghHighlightFocus the highlight disappears while the grid is without the focus; without
    // that option it stays.
    const bool showSelected = state.testFlag(gdSelected) && (hasFocus() || !m_optionsEh.testFlag(dghHighlightFocus));
    p.Background = showSelected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base);
    p.FontColor = showSelected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    if (OnGetRowStyle) {
        const TRowStyleEh &s = rowStyle(row);
        // A colour the handler leaves invalid keeps the one chosen above. A valid one replaces it
        // in the selected row too.
        if (s.Background.isValid())
            p.Background = s.Background;
        if (s.Foreground.isValid())
            p.FontColor = s.Foreground;
        // Ticks from the row style go only to check box columns that are not bound to a field.
        if (col->Checkboxes() && !col->HasField()) {
            p.CheckState = s.Tick;
            p.CheckboxEnabled = s.Tickable;
        }
    }
    if (OnGetCellParams)
        OnGetCellParams(this, col, p.Font, p.FontColor, p.Background, state);
    col->GetColCellParams(row, p);
    return p;
}

// Sorts the grid's data set by one field and makes the title markers agree. Sorting again by the
// marked column turns the direction round. Field names are compared without regard to case.
void SortByField(TDBGridEh *Grid, const QString &FieldName)
{
    if (!Grid || FieldName.isEmpty())
        return;
    auto *src = Grid->property("DataSource").value<TDataSource *>();
    TADODataSet *ds = src ? src->DataSet() : nullptr;
    if (!ds || !ds->active())
        return;
    // Ascending applies when no column has a marker yet.
    QString direction = QStringLiteral(" ASC");
    for (TColumnEh *c : Grid->Columns()) {
        TSortMarkerEh m = c->Title()->SortMarker();
        if (m == TSortMarkerEh::smNoneEh)
            continue;
        if (c->FieldName().compare(FieldName, Qt::CaseInsensitive) == 0)
            m = m == TSortMarkerEh::smUpEh ? TSortMarkerEh::smDownEh : TSortMarkerEh::smUpEh;
        // The direction comes from the last marked column, even if that is another one: with A
        // marked down, sorting by B gives DESC as well, while sorting by A again turns it to ASC.
        direction = m == TSortMarkerEh::smUpEh ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
    }
    ds->setSort(FieldName + direction);
    // The markers are written only after setSort has returned. All other columns lose theirs, so
    // the next call finds just this field marked.
    for (TColumnEh *c : Grid->Columns()) {
        if (c->FieldName().compare(FieldName, Qt::CaseInsensitive) != 0)
            c->Title()->setSortMarker(TSortMarkerEh::smNoneEh);
        else
            c->Title()->setSortMarker(direction == QLatin1String(" DESC") ? TSortMarkerEh::smDownEh : TSortMarkerEh::smUpEh);
    }
}
