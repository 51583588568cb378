// SPDX-License-Identifier: MIT
#pragma once
// The account-set selector: the account sets the logged-in user has rights on, shown as
// "number_name", read through the gateway (GetUserBookList) when the selector first needs its
// list (showing, opening, a code being set or read, a rights question) or on Refresh().
// The rights come with the list and are answered from memory afterwards: action updating asks
// at every idle moment and must not reach the server.
//
// Single selection: CodeText is the selected number, "" when none. With MultiSelect the list
// has check boxes (a click toggles an entry and keeps the list open) and CodeText joins the
// checked numbers with commas in list order.
//
// EntryID 1 lists only the account sets on which the user may maintain data (rights bit 1),
// EntryID 0 every account set with any right. BookType is kept for the forms ("管理账套+MOM账套"
// means every kind, which is all that GetUserBookList returns).
//
// OnChange (the Qt signal of TqzCustomComboBox) fires on every change of the selection, by the
// user or by code, a check box toggled included.
#include "qzcombo.h"

#include <QHash>
#include <QVector>
#include <cstdint>

class QStandardItemModel;
class QToolButton;

class TqzComboBook : public TqzCustomComboBox {
    Q_OBJECT
    Q_PROPERTY(QString BookType READ BookType WRITE SetBookType)
    Q_PROPERTY(bool MultiSelect READ MultiSelect WRITE SetMultiSelect)
    Q_PROPERTY(bool ShowEditButton READ ShowEditButton WRITE SetShowEditButton)
    Q_PROPERTY(int EntryID READ EntryID WRITE SetEntryID)
public:
    struct Book {
        int id = 0;
        QString name;
        int type = 0;
        uint32_t grant = 0;
    };

    explicit TqzComboBook(QWidget *parent = nullptr);

    QString CodeText() const override;
    // A number selects that account set; with MultiSelect a comma list checks those offered. In
    // single selection a comma list selects the first of its numbers that is offered; anything
    // not offered selects nothing.
    void SetCodeText(const QString &code) override;

    QString BookType() const { return m_bookType; }
    void SetBookType(const QString &type) { m_bookType = type; }
    bool MultiSelect() const { return m_multi; }
    void SetMultiSelect(bool multi);
    bool ShowEditButton() const { return m_showEdit; }
    void SetShowEditButton(bool show);
    int EntryID() const { return m_entryId; }
    void SetEntryID(int entryId);

    // Rights mask of the user on one account set (1 maintain, 2 delete, 4 verify); 0 when the
    // user has none or the set is unknown.
    uint32_t GetBookGrant(int book);
    // Mask on the current selection: the bits held on every selected account set; 0 when none.
    uint32_t SelectionGrant();
    // Name of an account set ("" when unknown).
    QString GetBookName(int book);

    // Reads the list and the rights again (keeps the selection where it still exists).
    // False with *error when the gateway refused; the list is then empty.
    bool Refresh(QString *error = nullptr);
    bool Loaded() const { return m_loaded; }
    QVector<Book> Books() const { return m_books; }
    // Numbers of the checked (MultiSelect) or the selected account set, in list order.
    QList<int> SelectedBooks() const;

    void showPopup() override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void OnEditButtonClick();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void IndexChanged() override;

private:
    void ensureLoaded();
    void rebuild(const QList<int> &keep);
    QString summaryText() const;
    void placeEditButton();

    QStandardItemModel *m_model;
    QToolButton *m_editButton = nullptr;
    QVector<Book> m_books; // every account set the user has a right on
    QHash<int, uint32_t> m_grants;
    QString m_bookType = QStringLiteral("管理账套+MOM账套");
    int m_entryId = 0;
    bool m_multi = false;
    bool m_showEdit = false;
    bool m_loaded = false;
    bool m_rebuilding = false;
    int m_pressedRow = -1; // entry under the press inside the open list
};
