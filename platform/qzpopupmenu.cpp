// SPDX-License-Identifier: MIT
#include "qzpopupmenu.h"

#include "qzaction.h"

#include <QSignalBlocker>

// ---------------------------------------------------------------------------------------------
// TMenuItem

TMenuItem::TMenuItem(QObject *owner) : QAction(owner)
{
    connect(this, &QAction::triggered, this, [this]() {
        // Qt ticks a checkable item before it reports the click; the handler expects the state
        // the user saw.
        if (isCheckable() && !m_autoCheck) {
            // Keeps this reversal from sending toggled and changed. An unticked item that is
            // clicked is set to true by Qt and back to false here, so the handler reads false.
            QSignalBlocker block(this);
            QAction::setChecked(!isChecked());
        }
        Click();
    });
}

// Parent and children know each other by plain pointers, so both sides are cleared here. Children
// are not deleted; they belong to their QObject owners.
TMenuItem::~TMenuItem()
{
    if (m_parent)
        m_parent->m_items.removeAll(this);
    for (TMenuItem *child : std::as_const(m_items))
        child->m_parent = nullptr;
    // A sub-menu from childMenu has no parent widget, so the item deletes it. The root item's menu
    // is the TPopupMenu that owns the item, and must not be deleted from here.
    if (m_menu && !m_root)
        delete m_menu;
}

void TMenuItem::setCaption(const QString &caption)
{
    // Kept apart from the QAction text, which is empty for a separator, so Caption() still returns
    // "-" and actionChanged can compare it.
    m_caption = caption;
    const bool sep = caption == QLatin1String("-");
    setSeparator(sep);
    setText(sep ? QString() : caption);
}

void TMenuItem::setChecked(bool checked)
{
    // Unchecking an item that was never checkable leaves it plain; checking one makes it checkable
    // first, since Qt shows a tick only then.
    if (checked || isCheckable())
        setCheckable(true);
    QAction::setChecked(checked);
}

void TMenuItem::setAction(TAction *action)
{
    if (m_action == action)
        return;
    // Without this the item would go on reacting to its former action. After unlinking with null,
    // the item keeps the values it last had.
    if (m_actionConn)
        disconnect(m_actionConn);
    m_action = action;
    if (!action)
        return;
    // Linking takes every property over once; afterwards only those still in step follow.
    m_linked.caption = action->Caption();
    m_linked.hint = action->toolTip();
    m_linked.enabled = action->isEnabled();
    m_linked.visible = action->isVisible();
    m_linked.checked = action->isChecked();
    m_linked.shortcut = action->shortcut();
    setCaption(action->Caption());
    setToolTip(action->toolTip());
    setEnabled(action->isEnabled());
    setVisible(action->isVisible());
    if (action->isCheckable())
        setChecked(action->isChecked());
    setShortcut(action->shortcut());
    setIcon(action->icon());
    m_actionConn = connect(action, &QAction::changed, this, [this]() { actionChanged(); });
}

// A property still equal to the value last taken over follows the action. Say the action was
// "Undo" and the item was renamed "Back": the action's change to "Redo" leaves "Back" alone. If
// the action later becomes "Back" too, the next change is followed again.
void TMenuItem::actionChanged()
{
    TAction *a = m_action;
    if (!a)
        return;
    if (m_caption == m_linked.caption)
        setCaption(a->Caption());
    if (toolTip() == m_linked.hint)
        setToolTip(a->toolTip());
    if (isEnabled() == m_linked.enabled)
        setEnabled(a->isEnabled());
    if (isVisible() == m_linked.visible)
        setVisible(a->isVisible());
    if (a->isCheckable() && isChecked() == m_linked.checked)
        setChecked(a->isChecked());
    if (shortcut() == m_linked.shortcut)
        setShortcut(a->shortcut());
    // The icon has no remembered value, so it follows the action each time.
    setIcon(a->icon());
    // Stored last, because the comparisons above need the previous values.
    m_linked.caption = a->Caption();
    m_linked.hint = a->toolTip();
    m_linked.enabled = a->isEnabled();
    m_linked.visible = a->isVisible();
    m_linked.checked = a->isChecked();
    m_linked.shortcut = a->shortcut();
}

// A linked item ignores its own OnClick. Execute runs the action's update and checks that it is
// enabled.
void TMenuItem::Click()
{
    if (m_action) {
        m_action->Execute();
        return;
    }
    if (OnClick)
        OnClick(this);
}

QMenu *TMenuItem::childMenu()
{
    // Made only when a first child arrives, so an item without children stays an ordinary click.
    // The root item has its menu from the start, which puts its children straight into the pop-up.
    if (!m_menu) {
        m_menu = new QMenu();
        m_menu->setTitle(text());
        setMenu(m_menu);
    }
    return m_menu;
}

void TMenuItem::Add(TMenuItem *item)
{
    Insert(Count(), item);
}

void TMenuItem::Insert(int index, TMenuItem *item)
{
    if (!item || item == this)
        return;
    // Taken out before the index is bounded, since leaving this same item shortens the list. With
    // A, B, C, Insert(3, A) leaves two items, the index becomes 2 and A goes last.
    if (item->m_parent)
        item->m_parent->Remove(item);
    index = qBound(0, index, Count());
    QMenu *menu = childMenu();
    // Read before m_items changes; afterwards this position holds the new item itself. Null
    // appends to the menu.
    QAction *before = index < Count() ? m_items.at(index) : nullptr;
    m_items.insert(index, item);
    item->m_parent = this;
    menu->insertAction(before, item);
}

void TMenuItem::Remove(TMenuItem *item)
{
    if (!item || item->m_parent != this)
        return;
    m_items.removeAll(item);
    item->m_parent = nullptr;
    if (m_menu)
        m_menu->removeAction(item);
}

static QString plainCaption(const QString &caption)
{
    QString s = caption;
    s.remove(u'&');
    return s;
}

// Looks at direct children only and returns the first match in order.
TMenuItem *TMenuItem::Find(const QString &caption) const
{
    const QString wanted = plainCaption(caption);
    for (TMenuItem *item : m_items)
        if (plainCaption(item->Caption()).compare(wanted, Qt::CaseInsensitive) == 0)
            return item;
    return nullptr;
}

TPopupMenu *TMenuItem::Owner() const
{
    const TMenuItem *i = this;
    while (i->m_parent)
        i = i->m_parent;
    // Null when the topmost item is not the root of a pop-up menu.
    return i->m_root;
}

bool TMenuItem::Default() const
{
    if (m_parent && m_parent->m_menu)
        return m_parent->m_menu->defaultAction() == this;
    return false;
}

// ---------------------------------------------------------------------------------------------
// TPopupMenu

TPopupMenu::TPopupMenu(QWidget *owner) : QMenu(owner), m_root(new TMenuItem(this))
{
    m_root->m_root = this;
    m_root->m_menu = this;
    connect(this, &QMenu::aboutToShow, this, [this]() {
        if (OnPopup)
            OnPopup(this);
    });
}

TPopupMenu::~TPopupMenu()
{
    // The root item is a child object and is destroyed after this body, when its menu pointer
    // would no longer be usable.
    m_root->m_menu = nullptr;
}

void TPopupMenu::Popup(const QPoint &globalPos, QWidget *component)
{
    // Set before popup(), which emits aboutToShow, so OnPopup can already read PopupComponent().
    m_component = component;
    popup(globalPos);
}

TMenuItem *TPopupMenu::DefaultItem() const
{
    return qobject_cast<TMenuItem *>(defaultAction());
}

void TPopupMenu::setDefaultItem(TMenuItem *item)
{
    setDefaultAction(item);
}

// Searches depth first. A hidden item is passed over with its whole sub-menu; a disabled one is
// still found.
static TMenuItem *findShortCut(TMenuItem *parent, const QKeySequence &key)
{
    for (int i = 0; i < parent->Count(); ++i) {
        TMenuItem *item = parent->Item(i);
        if (!item->isVisible())
            continue;
        if (!item->shortcut().isEmpty() && item->shortcut() == key)
            return item;
        if (TMenuItem *found = findShortCut(item, key))
            return found;
    }
    return nullptr;
}

bool TPopupMenu::IsShortCut(const QKeySequence &key)
{
    TMenuItem *item = findShortCut(m_root, key);
    if (!item)
        return false;
    // Like a click: the item's action decides through its own update whether it may run.
    if (TAction *a = item->Action())
        a->Update();
    // A disabled item still uses up the key: the result is true though nothing runs. If it is
    // enabled, Click makes the action update a second time.
    if (!item->isEnabled())
        return true;
    item->Click();
    return true;
}
