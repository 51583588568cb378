// SPDX-License-Identifier: MIT
#pragma once
// The data grid: columns bound to the fields of a data set, shown through a table model over the
// data set's visible rows. Rows have one fixed height, so a list of any length costs only the
// rows on screen. The grid follows the data set's current record and a click moves it.
#include "GridColumn.h"
#include "GridModel.h"
#include "TADODataSet.h"
#include "qzpopupmenu.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QTableView>
#include <functional>

class TDBGridEhFrozenView;

// A data set holder between data sets and the controls that show them.
class TDataSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(TADODataSet *DataSet READ DataSet WRITE setDataSet NOTIFY dataSetChanged)
public:
    explicit TDataSource(QObject *owner = nullptr) : QObject(owner) {}
    TADODataSet *DataSet() const { return m_dataSet; }
    void setDataSet(TADODataSet *dataSet)
    {
        if (m_dataSet == dataSet)
            return;
        m_dataSet = dataSet;
        Q_EMIT dataSetChanged();
    }
Q_SIGNALS:
    void dataSetChanged();
private:
    QPointer<TADODataSet> m_dataSet;
};

enum TGridDrawStateFlag { gdSelected = 0x1, gdFocused = 0x2, gdFixed = 0x4, gdCurrent = 0x8 };
Q_DECLARE_FLAGS(TGridDrawState, TGridDrawStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TGridDrawState)

enum TDBGridOption {
    dgTitles = 0x1, dgIndicator = 0x2, dgColumnResize = 0x4, dgColLines = 0x8, dgRowLines = 0x10,
    dgTabs = 0x20, dgConfirmDelete = 0x40, dgCancelOnExit = 0x80, dgRowSelect = 0x100,
};
Q_DECLARE_FLAGS(TDBGridOptions, TDBGridOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDBGridOptions)

enum TDBGridEhOption { dghFixed3D = 0x1, dghHighlightFocus = 0x2, dghClearSelection = 0x4, dghRowHighlight = 0x8 };
Q_DECLARE_FLAGS(TDBGridEhOptions, TDBGridEhOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDBGridEhOptions)

// A cell in grid coordinates: X the column (0 = indicator while shown), Y the row (0 = titles
// while shown); -1 outside.
struct TGridCoord {
    int X = -1;
    int Y = -1;
};

class TDBGridEh : public QTableView {
    Q_OBJECT
    Q_PROPERTY(TDataSource *DataSource READ DataSource WRITE setDataSource)
    Q_PROPERTY(int FrozenCols READ FrozenCols WRITE setFrozenCols)
    Q_PROPERTY(bool Flat READ Flat WRITE setFlat)
    Q_PROPERTY(bool TitleButtons READ TitleButtons WRITE setTitleButtons)
    Q_PROPERTY(bool AutoFitColWidths READ AutoFitColWidths WRITE setAutoFitColWidths)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE setReadOnly)
public:
    using TNotifyEvent = std::function<void(QObject *Sender)>;
    using TGetCellParamsEvent = std::function<void(TDBGridEh *Sender, TColumnEh *Column, QFont &AFont,
                                                   QColor &FontColor, QColor &Background, TGridDrawState State)>;
    using TDrawColumnCellEvent = std::function<void(TDBGridEh *Sender, QPainter *Canvas, const QRect &Rect, int DataCol,
                                                    TColumnEh *Column, TGridDrawState State)>;
    using TKeyEvent = std::function<void(TDBGridEh *Sender, int &Key, Qt::KeyboardModifiers Shift)>;
    using TMouseEvent = std::function<void(TDBGridEh *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                                           int X, int Y)>;
    using TTitleClickEvent = std::function<void(TColumnEh *Column)>;
    using TTitleBtnClickEvent = std::function<void(TDBGridEh *Sender, int ACol, TColumnEh *Column)>;
    using TGetRowStyleEvent = std::function<TRowStyleEh(int Row)>;

    explicit TDBGridEh(QWidget *parent = nullptr);
    ~TDBGridEh() override;

    TDataSource *DataSource() const { return m_dataSource; }
    void setDataSource(TDataSource *ds);
    TADODataSet *DataSet() const;
    bool DataSetOpen() const; // assigned and open

    // Columns, in grid order.
    int ColumnCount() const { return int(m_columns.size()); }
    TColumnEh *Column(int index) const { return m_columns.value(index); }
    const QList<TColumnEh *> &Columns() const { return m_columns; }
    TColumnEh *AddColumn();
    void RemoveColumn(TColumnEh *column); // deletes it
    int ColumnIndex(const TColumnEh *column) const { return int(m_columns.indexOf(const_cast<TColumnEh *>(column))); }
    // Visible columns, in order (the data columns of grid coordinates).
    QList<TColumnEh *> VisibleColumns() const;
    TColumnEh *VisibleColumn(int dataCol) const;
    // Batches column changes: one rebuild at the end.
    void BeginUpdate();
    void EndUpdate();

    TDBGridOptions Options() const { return m_options; }
    void setOptions(TDBGridOptions options);
    TDBGridEhOptions OptionsEh() const { return m_optionsEh; }
    void setOptionsEh(TDBGridEhOptions options);
    int FrozenCols() const { return m_frozenCols; }
    // The line drawn at the right edge of the frozen columns.
    static QColor FrozenDividerColor() { return QColor(96, 96, 96); }
    void setFrozenCols(int n);
    bool Flat() const { return m_flat; }
    void setFlat(bool flat);
    bool TitleButtons() const { return m_titleButtons; }
    void setTitleButtons(bool on);
    bool AutoFitColWidths() const { return m_autoFitColWidths; }
    void setAutoFitColWidths(bool on);
    bool ReadOnly() const { return m_readOnly; }
    void setReadOnly(bool on) { m_readOnly = on; }
    int RowHeight() const;
    void setRowHeight(int h);
    int IndicatorWidth() const;

    TPopupMenu *PopupMenu() const { return m_popupMenu; }
    void setPopupMenu(TPopupMenu *menu) { m_popupMenu = menu; }

    // Hooks. A cell is worked out from the grid's colours, then OnGetRowStyle (the row's colours and
    // tick), then OnGetCellParams, then the column's own cell parameters; OnDrawColumnCell draws over
    // the cell once it is painted from its roles.
    TGetRowStyleEvent OnGetRowStyle;
    TGetCellParamsEvent OnGetCellParams;
    TDrawColumnCellEvent OnDrawColumnCell;
    TNotifyEvent OnDblClick;
    TKeyEvent OnKeyDown;
    TMouseEvent OnMouseDown;
    TTitleClickEvent OnTitleClick;
    TTitleBtnClickEvent OnTitleBtnClick; // while TitleButtons is on

    // Grid coordinates of a point of this widget.
    TGridCoord MouseCoord(int x, int y) const;
    // The last mouse position over the grid, in this widget's coordinates.
    QPoint LastMousePos() const { return m_lastMouse; }
    // The rectangle of a data cell (0-based visible row, data column) in this widget's coordinates.
    QRect CellRect(int row, int dataCol) const;

    // Rows.
    int RowCount() const;
    int CurrentRow() const; // 0-based, -1 when none
    int RecNoOfRow(int row) const; // record number shown for a row, -1 when there is none
    // The row whose cell is being worked out (-1 otherwise): row-dependent hooks read it.
    int DrawingRow() const { return m_drawingRow; }
    QVariant FieldValueAt(int row, const QString &fieldName) const;
    // The current column (its data column), -1 when none.
    TColumnEh *SelectedColumn() const;

    // Repaints the rows on screen.
    void Invalidate();

    // What a cell (0-based visible row, logical column) shows, as its model roles answer it.
    TColCellParamsEh CellParamsAt(int row, int logicalColumn);
    // How a cell stands to the current row and the focus.
    TGridDrawState DrawState(int row, int logicalColumn) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void updateGeometries() override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void paintEvent(QPaintEvent *event) override;

private:
    friend class TColumnEh;
    friend class TColumnTitleEh;
    friend class TDBGridEhFrozenView;
    void columnChanged(TColumnEh *column, bool structural);
    void rebuildColumns();
    void applySections();
    void applyAutoFit();
    void updateFrozenGeometry();
    void attachDataSet();
    void dataSetReset();
    void dataSetMoved(int recNo);
    void sectionClicked(int logical);
    void sectionResized(int logical, int oldSize, int newSize);
    void fireMouseDown(QMouseEvent *event, const QPoint &gridPos);
    void fireDblClick(const QPoint &gridPos);
    const TRowStyleEh &rowStyle(int row);
    // While a view paints, every cell of a row shares one row style.
    struct PaintScope {
        explicit PaintScope(TDBGridEh *g) : grid(g)
        {
            ++grid->m_painting;
            grid->m_styleRow = -1;
        }
        ~PaintScope()
        {
            --grid->m_painting;
            grid->m_styleRow = -1;
        }
        TDBGridEh *grid;
    };

    TDBGridEhModel *m_model;
    TDBGridEhFrozenView *m_frozen = nullptr;
    QPointer<TDataSource> m_dataSource;
    QPointer<TADODataSet> m_dataSet;
    QList<QMetaObject::Connection> m_dsConns;
    QList<TColumnEh *> m_columns;
    QPointer<TPopupMenu> m_popupMenu;
    TDBGridOptions m_options = TDBGridOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs);
    TDBGridEhOptions m_optionsEh;
    int m_frozenCols = 0;
    bool m_flat = false;
    bool m_titleButtons = false;
    bool m_autoFitColWidths = false;
    bool m_readOnly = true;
    int m_updateLock = 0;
    bool m_rebuildPending = false;
    bool m_syncing = false;
    bool m_applying = false;
    int m_drawingRow = -1;
    int m_painting = 0;
    int m_styleRow = -1;
    TRowStyleEh m_style;
    QPoint m_lastMouse;
};

// Sorts the grid's data set by a field, reversing the direction when the field is the sorted one,
// and shows the direction on the field's title (the lists' title click).
void SortByField(TDBGridEh *Grid, const QString &FieldName);
