// SPDX-License-Identifier: MIT
#pragma once
// A column of the data grid: the field it shows, its title with the sort marker, width bounds,
// alignment, key and pick lists, check boxes, and the cell-parameter event that may change what
// a cell shows.
#include <QColor>
#include <QFont>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <functional>

class TDBGridEh;
class TColumnEh;

enum class TSortMarkerEh { smNoneEh, smDownEh, smUpEh };

// What a cell shows; filled by the column and changed by the cell-parameter events.
struct TColCellParamsEh {
    int Row = -1; // 0-based visible row
    QString Text;
    QColor Background;
    QFont Font;
    QColor FontColor;
    Qt::Alignment Alignment = Qt::AlignLeft;
    Qt::CheckState CheckState = Qt::Unchecked;
    bool CheckboxEnabled = true;
};

class TColumnTitleEh : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
public:
    explicit TColumnTitleEh(TColumnEh *column);
    QString Caption() const { return m_caption; }
    void setCaption(const QString &caption);
    TSortMarkerEh SortMarker() const { return m_marker; }
    void setSortMarker(TSortMarkerEh marker);
    Qt::Alignment Alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment a);
    TColumnEh *Column() const { return m_column; }
private:
    TColumnEh *m_column;
    QString m_caption;
    TSortMarkerEh m_marker = TSortMarkerEh::smNoneEh;
    Qt::Alignment m_alignment = Qt::AlignCenter;
};

class TColumnEh : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString FieldName READ FieldName WRITE setFieldName)
    Q_PROPERTY(int Width READ Width WRITE setWidth)
    Q_PROPERTY(int Index READ Index WRITE setIndex)
    Q_PROPERTY(bool Visible READ Visible WRITE setVisible)
public:
    using TGetCellEhParamsEvent = std::function<void(TColumnEh *Sender, bool EditMode, TColCellParamsEh &Params)>;

    explicit TColumnEh(TDBGridEh *grid);
    ~TColumnEh() override;

    TDBGridEh *Grid() const { return m_grid; }
    QString FieldName() const { return m_fieldName; }
    void setFieldName(const QString &name);
    TColumnTitleEh *Title() const { return m_title; }

    int Width() const { return m_width; }
    void setWidth(int w); // kept within MinWidth and MaxWidth (0 = no bound)
    int MinWidth() const { return m_minWidth; }
    void setMinWidth(int w);
    int MaxWidth() const { return m_maxWidth; }
    void setMaxWidth(int w);
    // A width kept within this column's bounds.
    int BoundWidth(int w) const;
    Qt::Alignment Alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment a);
    bool WordWrap() const { return m_wordWrap; }
    void setWordWrap(bool on);
    bool Checkboxes() const { return m_checkboxes; }
    void setCheckboxes(bool on);
    bool AutoFitColWidth() const { return m_autoFit; }
    void setAutoFitColWidth(bool on);
    bool Visible() const { return m_visible; }
    void setVisible(bool on);
    // Position among the grid's columns; an out-of-range value is ignored.
    int Index() const;
    void setIndex(int index);

    // Codes in KeyList, their texts at the same positions in PickList: the cell shows the text.
    QStringList KeyList() const { return m_keyList; }
    void setKeyList(const QStringList &keys);
    QStringList PickList() const { return m_pickList; }
    void setPickList(const QStringList &texts);

    TGetCellEhParamsEvent OnGetCellParams;

    // The column's field in the grid's data set, -1 when it has none.
    int FieldIndex() const;
    bool HasField() const { return FieldIndex() >= 0; }
    QVariant FieldValueAt(int row) const; // 0-based visible row; Null without a field
    // The text a value is shown as: the pick-list text of a code, else the value's text.
    QString DisplayTextOf(const QVariant &value) const;
    QString DisplayTextAt(int row) const;
    // Text, alignment and check state of a cell, then this column's OnGetCellParams.
    void GetColCellParams(int row, TColCellParamsEh &params) const;

private:
    friend class TDBGridEh;
    friend class TColumnTitleEh;
    void changed(bool structural = false);

    TDBGridEh *m_grid;
    QString m_fieldName;
    TColumnTitleEh *m_title;
    int m_width = 64;
    int m_minWidth = 0;
    int m_maxWidth = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_wordWrap = false;
    bool m_checkboxes = false;
    bool m_autoFit = false;
    bool m_visible = true;
    QStringList m_keyList;
    QStringList m_pickList;
    mutable QHash<QString, int> m_keyIndex; // code -> position, built on first use
    mutable bool m_keyIndexValid = false;
};
