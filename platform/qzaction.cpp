// SPDX-License-Identifier: MIT
#include "qzaction.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>

// ---------------------------------------------------------------------------------------------
// TImageList

TImageList::TImageList(QObject *owner, int width, int height) : QObject(owner), m_size(width, height) {}

// The index returned is the new icon's position, so the first icon gets 0. Action lists hear
// changed before the caller gets the index.
int TImageList::Add(const QIcon &icon)
{
    m_icons.append(icon);
    Q_EMIT changed();
    return int(m_icons.size()) - 1;
}

int TImageList::Add(const QPixmap &pixmap)
{
    return Add(QIcon(pixmap));
}

// Width() is checked first because it is the divisor below. Columns left over at the right are
// dropped: a strip 100 wide with Width() 16 gives 6 icons and loses 4 columns. A strip taller than
// Height() is cut at the bottom, a lower one keeps its height.
int TImageList::AddStrip(const QPixmap &strip)
{
    if (strip.isNull() || m_size.width() <= 0)
        return 0;
    const int n = strip.width() / m_size.width();
    for (int i = 0; i < n; ++i)
        m_icons.append(QIcon(strip.copy(i * m_size.width(), 0, m_size.width(), qMin(strip.height(), m_size.height()))));
    // One signal for the whole strip, so the actions reload their icons once and not per image.
    if (n > 0)
        Q_EMIT changed();
    return n;
}

// Indexes held by actions are now out of range, so on changed they take a null icon and lose their
// picture.
void TImageList::Clear()
{
    m_icons.clear();
    Q_EMIT changed();
}

QIcon TImageList::Icon(int index) const
{
    return index >= 0 && index < m_icons.size() ? m_icons.at(index) : QIcon();
}

// ---------------------------------------------------------------------------------------------
// TAction

TAction::TAction(QObject *owner) : QAction(owner)
{
    // Shortcuts belong to the frame or form the action is added to, not to the whole window,
    // so that two frames on one form do not fight over a key.
    setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(this, &QAction::triggered, this, [this]() { Execute(); });
    // A change made through QAction itself is taken over while it can be read.
    connect(this, &QAction::changed, this, [this]() {
        // Qt reports a hidden action as disabled. Without this test, hiding an enabled action
        // would store false in m_enabled, and Execute would refuse to run it.
        if (isVisible())
            m_enabled = isEnabled();
    });
    TActionUpdater::instance();
}

// QAction::setEnabled is not virtual, so a call through a QAction pointer skips this method and
// reaches m_enabled through the changed handler, which ignores hidden actions. Storing the value
// here covers the hidden case.
void TAction::setEnabled(bool enabled)
{
    m_enabled = enabled;
    QAction::setEnabled(enabled);
}

TAction::~TAction()
{
    // This must happen here: once the QObject part is destroyed, guarded pointers to the action
    // are null and no longer match it.
    if (m_list)
        m_list->m_actions.removeAll(QPointer<TAction>(this));
}

// Only the first bar splits: "A|B|C" gives the tool tip "A" and the status text "B|C". Without a
// bar both get the whole hint.
void TAction::setHint(const QString &hint)
{
    m_hint = hint;
    const int bar = hint.indexOf(u'|');
    setToolTip(bar < 0 ? hint : hint.left(bar));
    setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

void TAction::setImageIndex(int index)
{
    m_imageIndex = index;
    applyImage();
}

// Without a list or images the action keeps the icon it has, so one set directly survives. With
// images, index -1 clears it.
void TAction::applyImage()
{
    if (m_list && m_list->Images())
        setIcon(m_list->Images()->Icon(m_imageIndex));
}

// m_list is not set here: Remove and Add keep the pointer and the list's contents in step.
void TAction::setActionList(TActionList *list)
{
    if (m_list == list)
        return;
    if (m_list)
        m_list->Remove(this);
    if (list)
        list->Add(this);
}

bool TAction::Execute()
{
    // A shortcut or click may come before the idle update has caught up with the state.
    Update();
    // m_enabled is read after Update, so an OnUpdate handler can still stop the very click that
    // led here. Being hidden does not stop the action.
    if (!m_enabled || !OnExecute)
        return false;
    OnExecute(this);
    return true;
}

bool TAction::Update()
{
    if (!OnUpdate)
        return false;
    OnUpdate(this);
    return true;
}

// ---------------------------------------------------------------------------------------------
// TActionList

namespace {
QList<TActionList *> &allLists()
{
    static QList<TActionList *> lists;
    return lists;
}
} // namespace

TActionList::TActionList(QObject *owner) : QObject(owner)
{
    allLists().append(this);
    TActionUpdater::instance();
}

TActionList::~TActionList()
{
    // updateAll looks lists up here before it touches them, so a destroyed list has to be gone
    // from it.
    allLists().removeAll(this);
    for (const QPointer<TAction> &a : std::as_const(m_actions))
        if (a)
            a->m_list = nullptr;
}

void TActionList::Add(TAction *action)
{
    if (!action || m_actions.contains(QPointer<TAction>(action)))
        return;
    // An action is in one list at most, so it leaves the old one first. m_list must be set before
    // applyImage, which finds the images through it.
    if (action->m_list && action->m_list != this)
        action->m_list->Remove(action);
    m_actions.append(action);
    action->m_list = this;
    action->applyImage();
}

void TActionList::Remove(TAction *action)
{
    m_actions.removeAll(QPointer<TAction>(action));
    if (action && action->m_list == this)
        action->m_list = nullptr;
}

void TActionList::setImages(TImageList *images)
{
    // Otherwise the former image list would go on triggering reloads here.
    if (m_images)
        disconnect(m_images, nullptr, this, nullptr);
    m_images = images;
    auto apply = [this]() {
        for (const QPointer<TAction> &a : std::as_const(m_actions))
            if (a)
                a->applyImage();
    };
    if (images)
        connect(images, &TImageList::changed, this, apply);
    // With null images this changes nothing, and the actions keep their last icons.
    apply();
}

void TActionList::UpdateActions()
{
    // A handler may delete actions or the list itself; walk a copy of guarded pointers.
    const QList<QPointer<TAction>> actions = m_actions;
    for (const QPointer<TAction> &a : actions)
        if (a)
            a->Update();
}

QList<TActionList *> TActionList::AllLists()
{
    return allLists();
}

// ---------------------------------------------------------------------------------------------
// TActionUpdater

struct TActionUpdater::Private {
    QElapsedTimer sinceUpdate;
    QTimer pending;
    // Starts true so that the first wait of the event loop updates at once, whatever the interval.
    bool inputSeen = true;
    bool updating = false;
    bool hooked = false;
    int interval = 100;
};

TActionUpdater::TActionUpdater() : d(new Private)
{
    d->pending.setSingleShot(true);
    connect(&d->pending, &QTimer::timeout, this, [this]() { updateAll(); });
}

// Returns null until an application object exists. The updater is the application's child and dies
// with it; the guarded pointer then turns null.
TActionUpdater *TActionUpdater::instance()
{
    static QPointer<TActionUpdater> self;
    QCoreApplication *app = QCoreApplication::instance();
    if (!self && app) {
        self = new TActionUpdater();
        self->setParent(app);
    }
    // Hooking is separate from creation, so a later call tries again if there was no event
    // dispatcher yet.
    if (self && !self->d->hooked) {
        if (QAbstractEventDispatcher *disp = QAbstractEventDispatcher::instance(app->thread())) {
            connect(disp, &QAbstractEventDispatcher::aboutToBlock, self.data(), [s = self.data()]() { s->aboutToBlock(); });
            app->installEventFilter(self);
            self->d->hooked = true;
            self->d->sinceUpdate.start();
        }
    }
    return self;
}

void TActionUpdater::setUpdateInterval(int ms)
{
    if (TActionUpdater *u = instance())
        u->d->interval = qMax(0, ms);
}

int TActionUpdater::updateInterval()
{
    TActionUpdater *u = instance();
    return u ? u->d->interval : 100;
}

// The nearest widget among the list's ancestors decides. A list with no widget above it counts as
// visible.
static bool ownerVisible(const TActionList *list)
{
    for (QObject *o = list->parent(); o; o = o->parent())
        if (auto *w = qobject_cast<QWidget *>(o))
            return w->isVisible();
    return true;
}

void TActionUpdater::updateAll()
{
    TActionUpdater *u = instance();
    if (u) {
        // A handler may run its own event loop or call updateAll; the flag keeps such a pass from
        // starting inside this one.
        if (u->d->updating)
            return;
        u->d->updating = true;
        // Cleared before the handlers run, so input that arrives during them counts for the next
        // pass.
        u->d->inputSeen = false;
        u->d->pending.stop();
    }
    // Ends the pass on every way out. The clock restarts after the handlers, so their own running
    // time is not part of the interval.
    struct Done {
        TActionUpdater *u;
        ~Done()
        {
            if (u) {
                u->d->updating = false;
                u->d->sinceUpdate.restart();
            }
        }
    } done{u};
    const QList<TActionList *> lists = allLists();
    for (TActionList *l : lists) {
        if (!allLists().contains(l)) // freed by an earlier handler
            continue;
        if (ownerVisible(l))
            l->UpdateActions();
    }
}

void TActionUpdater::aboutToBlock()
{
    if (d->updating)
        return;
    // With an interval of 100 and 30 ms elapsed, no input means a wake-up in 70 ms; after input
    // the update runs now.
    const qint64 elapsed = d->sinceUpdate.isValid() ? d->sinceUpdate.elapsed() : d->interval;
    if (d->inputSeen || elapsed >= d->interval) {
        updateAll();
        return;
    }
    // Not due yet: wake up once when it is, so the state settles even if nothing else happens.
    if (!d->pending.isActive())
        d->pending.start(int(d->interval - elapsed));
}

bool TActionUpdater::eventFilter(QObject *watched, QEvent *event)
{
    // Mouse moves are not in the list, so hovering alone does not force an update. Events are only
    // noted here and go on to their receiver.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
        d->inputSeen = true;
        // The loop may never block while events keep coming (a busy machine, a caller that
        // spins processEvents): the state still settles within the interval after input.
        if (!d->pending.isActive() && !d->updating)
            d->pending.start(d->interval);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
