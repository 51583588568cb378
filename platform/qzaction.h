// SPDX-License-Identifier: MIT
#pragma once
// Actions with execute and update handlers, action lists, image lists and the idle updater.
//
// An action is a QAction, so tool buttons (QToolButton::setDefaultAction) and menus
// (QMenu::addAction) show its caption, icon, hint, enabled and visible state. OnUpdate handlers
// run when the event loop is about to wait, at most every UpdateInterval ms and right after input.
#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>

class TActionList;

// Icons of one size addressed by position (ImageIndex).
class TImageList : public QObject {
    Q_OBJECT
public:
    explicit TImageList(QObject *owner = nullptr, int width = 16, int height = 16);

    int Width() const { return m_size.width(); }
    int Height() const { return m_size.height(); }
    QSize Size() const { return m_size; }
    int Count() const { return int(m_icons.size()); }

    int Add(const QIcon &icon);
    int Add(const QPixmap &pixmap);
    // Cuts a strip of images Width() wide (a tool bitmap) into icons; returns how many were added.
    int AddStrip(const QPixmap &strip);
    void Clear();
    QIcon Icon(int index) const; // a null icon out of range

Q_SIGNALS:
    void changed();

private:
    QSize m_size;
    QList<QIcon> m_icons;
};

class TAction : public QAction {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE setHint)
    Q_PROPERTY(QKeySequence ShortCut READ ShortCut WRITE setShortCut)
    Q_PROPERTY(bool Visible READ Visible WRITE setVisible)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE setImageIndex)
    Q_PROPERTY(int Tag READ Tag WRITE setTag)
public:
    using TNotifyEvent = std::function<void(QObject *Sender)>;

    explicit TAction(QObject *owner = nullptr);
    ~TAction() override;

    // Handlers receive the action as Sender.
    TNotifyEvent OnExecute;
    TNotifyEvent OnUpdate;

    QString Caption() const { return text(); }
    void setCaption(const QString &caption) { setText(caption); }
    // The hint up to "|" is the tool tip, after it the status text ("打印|打印预览").
    QString Hint() const { return m_hint; }
    void setHint(const QString &hint);
    QKeySequence ShortCut() const { return shortcut(); }
    void setShortCut(const QKeySequence &key) { setShortcut(key); }
    bool Visible() const { return isVisible(); }
    // Qt reads a hidden action as disabled; Enabled is the action's own setting, hidden or not.
    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int ImageIndex() const { return m_imageIndex; }
    void setImageIndex(int index);
    int Tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    TActionList *ActionList() const { return m_list; }
    void setActionList(TActionList *list);

    // Runs OnExecute; false when there is none. Triggering the QAction (click, shortcut) does the same.
    bool Execute();
    // Runs OnUpdate; false when there is none (the action then keeps its state).
    bool Update();

private:
    friend class TActionList;
    void applyImage();

    QString m_hint;
    bool m_enabled = true;
    int m_imageIndex = -1;
    int m_tag = 0;
    QPointer<TActionList> m_list;
};

class TActionList : public QObject {
    Q_OBJECT
public:
    explicit TActionList(QObject *owner = nullptr);
    ~TActionList() override;

    void Add(TAction *action);
    void Remove(TAction *action);
    int Count() const { return int(m_actions.size()); }
    TAction *Action(int index) const { return m_actions.value(index); }
    const QList<QPointer<TAction>> &Actions() const { return m_actions; }

    TImageList *Images() const { return m_images; }
    void setImages(TImageList *images);

    // Runs OnUpdate of every action; the idle updater does this for lists whose owner widget is visible.
    void UpdateActions();

    // Every live action list, in creation order.
    static QList<TActionList *> AllLists();

private:
    friend class TAction;
    QList<QPointer<TAction>> m_actions;
    QPointer<TImageList> m_images;
};

// The application's idle updating of actions. Installed by the first TActionList.
class TActionUpdater : public QObject {
    Q_OBJECT
public:
    static TActionUpdater *instance();
    // Least time between two idle updates, in milliseconds (default 100).
    static void setUpdateInterval(int ms);
    static int updateInterval();
    // Runs every visible list's updates now.
    static void updateAll();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TActionUpdater();
    void aboutToBlock();

    struct Private;
    Private *d;
};
