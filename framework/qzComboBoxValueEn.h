// SPDX-License-Identifier: MIT
#pragma once
// The module's value combo boxes.
//
// TqzComboBoxValueW: texts in the items, codes in Values at the same positions (by position
// only; Values may be shorter). Programs read and write Value (the code). It can be read-only
// without being disabled (event filters on the combo, its line edit and its list drop what
// would change it) and can widen its list to the longest text.
//
// TqzComboBoxValueEn: a type-ahead combo whose items come from a data set, one per row (the key
// field's text is the code, the list fields' texts the display text). In database mode the owner
// supplies a fresh recordset for each search through OnDBQuery; in local mode the combo filters
// its own rows on the list fields.
//
// Notifications are Qt signals: OnChange (the user edited or chose, or SetValue changed the
// selection), OnClick (the user chose an entry) and OnDropDown (the list is about to open).
#include "Recordset.h"

#include <QComboBox>
#include <QStringList>
#include <functional>

class TADODataSet;

class TqzComboBoxValueW : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QString Value READ Value WRITE setValueProperty)
    Q_PROPERTY(QStringList Values READ Values WRITE SetValues)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool DropDownAutoWidth READ DropDownAutoWidth WRITE SetDropDownAutoWidth)
    Q_PROPERTY(TComboBoxStyle Style READ Style WRITE SetStyle)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
    Q_PROPERTY(int DropDownCount READ maxVisibleItems WRITE setMaxVisibleItems)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QFont Font READ Font WRITE SetFont)
public:
    enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };
    Q_ENUM(TComboBoxStyle)

    explicit TqzComboBoxValueW(QWidget *parent = nullptr);
    ~TqzComboBoxValueW() override;

    QString Value() const { return GetValue(); }
    void setValueProperty(const QString &code) { SetValue(code); }

    // Reloads the list for a search text; here nothing to do.
    virtual bool LoadItems(const QString &searchText);
    // Code of item i: its Values entry when not empty, else its text, else "".
    virtual QString ItemValue(int index) const;
    // Code of the selected item ("" when none, or when its Values entry is missing or empty).
    virtual QString GetValue() const;
    // Selects by code (exact); an unknown code clears the selection. OnChange fires once when
    // the selection changed.
    virtual void SetValue(const QString &code);

    QStringList Values() const { return m_values; }
    // Copies the list; the selection then follows the new codes.
    void SetValues(const QStringList &values);
    void AddItemValue(const QString &text, const QString &code);
    QStringList Items() const;
    // Empties the items, the text and Values.
    void Clear();

    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    bool DropDownAutoWidth() const { return m_dropDownAutoWidth; }
    void SetDropDownAutoWidth(bool on) { m_dropDownAutoWidth = on; }
    TComboBoxStyle Style() const { return m_style; }
    void SetStyle(TComboBoxStyle style);
    bool AutoDropDown() const { return m_autoDropDown; }
    void SetAutoDropDown(bool on) { m_autoDropDown = on; }
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index);
    QColor Color() const;
    void SetColor(const QColor &color);
    QFont Font() const { return font(); }
    void SetFont(const QFont &f) { setFont(f); }

    // Width the list got at its last opening (never narrower than the control).
    int DroppedWidth() const { return m_droppedWidth; }

    void showPopup() override;

Q_SIGNALS:
    void OnChange();
    void OnClick();
    void OnDropDown();

protected:
    // The change notification of user edits and choices.
    virtual void Change();
    virtual void Click();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void ValuesChange();
    void installPartFilters();

    QStringList m_values;
    bool SettingValue = false;
    bool UpdatingValues = false;
    bool ReloadOnDropDown = false;

private:
    bool m_readOnly = false;
    bool m_dropDownAutoWidth = false;
    bool m_autoDropDown = false;
    TComboBoxStyle m_style = csDropDown;
    int m_droppedWidth = 0;
};

// mode 0: text the user typed or pasted; mode 1: a code being set. The handler leaves an open
// recordset (possibly empty) holding the key field and the list fields.
using TDBQueryEvent = std::function<void(const QString &text, int mode, RecordsetPtr &recordset)>;

class TqzComboBoxValueEn : public TqzComboBoxValueW {
    Q_OBJECT
    Q_PROPERTY(bool ConnecttDBQuery READ ConnecttDBQuery WRITE SetConnecttDBQuery)
    Q_PROPERTY(int ViewRecordCount READ ViewRecordCount WRITE SetViewRecordCount)
public:
    explicit TqzComboBoxValueEn(QWidget *parent = nullptr);
    ~TqzComboBoxValueEn() override;

    bool LoadItems(const QString &searchText) override;
    void SetValue(const QString &code) override;
    // Rebuilds the items from DataSet (at most ViewRecordCount, at least one when rows exist).
    void FillItems();
    // Selects the first row of DataSet with that code, adding it at the top when not listed.
    void LocateValue(const QString &code);

    TADODataSet *DataSet() const { return m_dataSet; }
    QString KeyField() const { return m_keyField; }
    void SetKeyField(const QString &field) { m_keyField = field; }
    QStringList ListFields() const { return m_listFields; }
    void SetListFields(const QStringList &fields) { m_listFields = fields; }
    // Local mode: the rows to offer; they are put into DataSet.
    RecordsetPtr LocalSource() const { return m_localSource; }
    void SetLocalSource(const RecordsetPtr &rows);
    bool ConnecttDBQuery() const { return m_connectDBQuery; }
    void SetConnecttDBQuery(bool on) { m_connectDBQuery = on; }
    int ViewRecordCount() const { return m_viewRecordCount; }
    void SetViewRecordCount(int n) { m_viewRecordCount = n; }
    TDBQueryEvent OnDBQuery;

    // The display text of DataSet's current row.
    QString RowText() const;
    // The local filter for a search text (empty: none). Quotes are doubled; % and _ of the text
    // would be wildcards there, so the rows are then also matched literally in FillItems.
    QString BuildFilter(const QString &searchText) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleKey(QKeyEvent *event);
    void search(int caret, bool query);
    void afterEdit(bool paste);
    void queryFor(const QString &text, int mode);
    bool rowMatchesLiteral() const;

    TADODataSet *m_dataSet;
    QString m_keyField;
    QStringList m_listFields;
    RecordsetPtr m_localSource;
    bool m_connectDBQuery = true;
    int m_viewRecordCount = 100;
    QString m_literal; // search text matched literally (holds % or _)
    enum class PendingEdit { None, Paste, Cut, Other } m_pending = PendingEdit::None;
};
