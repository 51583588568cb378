// SPDX-License-Identifier: MIT
#pragma once
// Pop-up menus with items that follow an action, a default item, sub-menus and captions looked
// up by path.
//
// An item linked to an action takes over the action's caption, hint, shortcut, icon, enabled,
// visible and checked state; a property that the item was given a different value of (NacUndo's
// own caption "撤回") stays the item's own until the two agree again.
#include "qzaction.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <functional>

class TPopupMenu;

class TMenuItem : public QAction {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(int Tag READ Tag WRITE setTag)
    Q_PROPERTY(bool Checked READ Checked WRITE setChecked)
public:
    using TNotifyEvent = std::function<void(QObject *Sender)>;

    explicit TMenuItem(QObject *owner = nullptr);
    ~TMenuItem() override;

    // "-" makes the item a separator.
    QString Caption() const { return m_caption; }
    void setCaption(const QString &caption);
    int Tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    bool Checked() const { return isChecked(); }
    void setChecked(bool checked);
    QKeySequence ShortCut() const { return shortcut(); }
    void setShortCut(const QKeySequence &key) { setShortcut(key); }
    bool Visible() const { return isVisible(); }
    bool Enabled() const { return isEnabled(); }
    // Default: the click ticks nothing, the handler decides (Checked is the state before the click).
    bool AutoCheck() const { return m_autoCheck; }
    void setAutoCheck(bool on) { m_autoCheck = on; }

    TNotifyEvent OnClick;

    TAction *Action() const { return m_action; }
    void setAction(TAction *action);

    // Runs the action when there is one, else OnClick.
    void Click();

    // Children, in order.
    int Count() const { return int(m_items.size()); }
    TMenuItem *Item(int index) const { return m_items.value(index); }
    void Add(TMenuItem *item);
    void Insert(int index, TMenuItem *item);
    void Remove(TMenuItem *item);
    int IndexOf(const TMenuItem *item) const { return int(m_items.indexOf(const_cast<TMenuItem *>(item))); }
    // The child whose caption matches, ignoring "&" and case.
    TMenuItem *Find(const QString &caption) const;
    TMenuItem *Parent() const { return m_parent; }
    int MenuIndex() const { return m_parent ? m_parent->IndexOf(this) : -1; }
    // The pop-up menu this item belongs to (through its parents).
    TPopupMenu *Owner() const;
    // The menu's default item is this one.
    bool Default() const;

private:
    friend class TPopupMenu;
    QMenu *childMenu(); // the menu the children are shown in (created on demand)
    void actionChanged();

    QString m_caption;
    int m_tag = 0;
    bool m_autoCheck = false;
    QPointer<TAction> m_action;
    QMetaObject::Connection m_actionConn;
    // The action's values as last taken over, to tell linked properties from the item's own.
    struct Linked {
        QString caption, hint;
        bool enabled = true, visible = true, checked = false;
        QKeySequence shortcut;
    } m_linked;
    QList<TMenuItem *> m_items;
    TMenuItem *m_parent = nullptr;
    QMenu *m_menu = nullptr;     // children's menu
    TPopupMenu *m_root = nullptr; // set on the root item of a pop-up menu
};

class TPopupMenu : public QMenu {
    Q_OBJECT
public:
    explicit TPopupMenu(QWidget *owner = nullptr);
    ~TPopupMenu() override;

    // The root item; its children are the menu's items.
    TMenuItem *Items() const { return m_root; }

    // Called each time the menu is about to open, with the menu as Sender.
    TMenuItem::TNotifyEvent OnPopup;

    // The control the menu was last opened for.
    QWidget *PopupComponent() const { return m_component; }
    void setPopupComponent(QWidget *w) { m_component = w; }
    void Popup(const QPoint &globalPos, QWidget *component);

    TMenuItem *DefaultItem() const;
    void setDefaultItem(TMenuItem *item);

    // Clicks the visible, enabled item with this shortcut; false when there is none.
    bool IsShortCut(const QKeySequence &key);

private:
    TMenuItem *m_root;
    QPointer<QWidget> m_component;
};
