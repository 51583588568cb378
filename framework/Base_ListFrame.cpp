// SPDX-License-Identifier: MIT
#include "Base_ListFrame.h"

#include "QzWorkflow.h"
#include "Variants.h"
#include "qzPubUtils.h"
#include "qzmsgbox.h"
#include "qzrecorddata.h"
#include "qzstrutils.h"
#include "ui_Base_ListFrame.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMdiSubWindow>

namespace {

// Field names of the two columns that SetShowSerialNO and SetMultiSelect add to the grid. Title
// clicks, mouse presses and cell drawing recognise these columns by comparing FieldName with the
// constants, so a data field must not carry either name.
const QString kSerialNO = QStringLiteral("_SerialNO");
const QString kSelect = QStringLiteral("_Select");

// The frame's own grid hooks, recognisable by type so that a setter removes only its own.
struct TitleClickHook {
    TBaseListFrame *frame;
    void operator()(TColumnEh *column) const { frame->GridTitleClick(column); }
};
struct MouseDownHook {
    TBaseListFrame *frame;
    void operator()(TDBGridEh *grid, Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) const
    {
        frame->GridMouseDown(grid, b, s, x, y);
    }
};
struct TitleBtnHook {
    TBaseListFrame *frame;
    void operator()(TDBGridEh *grid, int col, TColumnEh *column) const { frame->GridTitleBtnClick(grid, col, column); }
};
struct PopupHook {
    TBaseListFrame *frame;
    void operator()(QObject *sender) const { frame->GridPopupMenuPopup(sender); }
};

template <class Hook, class F>
bool isHookOf(const F &f, const TBaseListFrame *frame)
{
    // target() gives null when the stored function is empty or holds a callable of another type.
    // Assigning a lambda that calls the same method would therefore not be recognised, and the
    // setter would leave it installed. The second test leaves the hook of another frame alone.
    const Hook *h = f.template target<Hook>();
    return h && h->frame == frame;
}

// Items of a delimited text: separated by the delimiter and by blanks (space and control
// characters); blanks around separators are skipped; an item in double quotes is taken whole.
QStringList splitDelimited(const QString &text, QChar delimiter)
{
    QStringList items;
    const int n = int(text.size());
    auto blank = [&](int i) { return i < n && text.at(i).unicode() >= 1 && text.at(i).unicode() <= 32; };
    int p = 0;
    while (blank(p))
        ++p;
    while (p < n) {
        QString item;
        // A quote counts only as the first character of an item. With ';' as delimiter, "a b";c
        // gives the items a b and c, while x="a b" is cut at the blank into x="a and b".
        if (text.at(p) == u'"') {
            ++p;
            while (p < n) {
                if (text.at(p) == u'"') {
                    if (p + 1 < n && text.at(p + 1) == u'"') { // "" stands for one quote
                        item += u'"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text.at(p++);
            }
        } else {
            const int start = p;
            while (p < n && text.at(p).unicode() > 32 && text.at(p) != delimiter)
                ++p;
            item = text.mid(start, p - start);
        }
        items << item;
        while (blank(p))
            ++p;
        if (p < n && text.at(p) == delimiter) {
            // A delimiter that ends the text still announces an item: "a;" gives "a" and an empty
            // string. In the middle, "a;;b" gives "a", an empty string and "b", because the scan
            // at 'b' is preceded by one that starts and ends on the second ';'.
            if (p + 1 >= n)
                items << QString();
            do
                ++p;
            while (blank(p));
        }
    }
    return items;
}

QString asciiUpper(const QString &s)
{
    // Changes just the letters a to z, whose codes lie 32 above their capitals. Other scripts pass
    // unchanged and the text keeps its length.
    QString r = s;
    for (QChar &c : r)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    return r;
}

// TRUE/FALSE or a number (0 false); anything else leaves the setting.
bool specBool(const QString &value, bool current)
{
    // Expects text already in capitals, which ApplyColumnSpec provides. Any non-zero number counts
    // as true, so "0.5" is true and "0" is false, while "YES" returns the current setting.
    if (value == QLatin1String("TRUE"))
        return true;
    if (value == QLatin1String("FALSE"))
        return false;
    bool ok = false;
    const double d = QLocale::c().toDouble(value, &ok);
    return ok ? d != 0 : current;
}

bool specInt(const QString &value, int *out)
{
    // On failure *out keeps its old value, so the caller has to test the result before using the
    // number. "30" succeeds and "30.5" fails.
    bool ok = false;
    const int v = value.toInt(&ok, 10);
    if (ok)
        *out = v;
    return ok;
}

// Restores what a refresh or a walk suspended, also when it ends with an exception.
struct SuspendGuard {
    // A QPointer becomes null when the data set is deleted, so a refresh handler that destroys the
    // old data set does not leave the destructor calling into freed memory.
    QPointer<TADODataSet> ds;
    bool cursor = false;
    ~SuspendGuard()
    {
        if (ds)
            ds->enableControls();
        // Override cursors form a stack in Qt, so each one set needs exactly one restore. The flag
        // is raised after the cursor has been set, which keeps the two balanced.
        if (cursor)
            QGuiApplication::restoreOverrideCursor();
    }
};

QVector<int> keyIndexes(const Recordset &rs, const QStringList &names)
{
    // Resolves the names once, so that walks over many rows read by index. The result keeps the
    // order of the names, and a missing field throws instead of being skipped, since a shorter key
    // would match the wrong rows.
    QVector<int> idx;
    idx.reserve(names.size());
    for (const QString &n : names) {
        const int f = rs.fieldIndex(n);
        if (f < 0)
            throw RecordsetError(QStringLiteral("数据集中没有字段“%1”").arg(n));
        idx << f;
    }
    return idx;
}

QVariant nodeAt(const Recordset &rs, int row, const QVector<int> &idx)
{
    // One key field gives the bare value, several give a variant array in key order. GetRowNodeID
    // builds the same shapes, and the two must stay alike because ids from both end up in
    // SelectedNodes and are looked up there.
    if (idx.size() == 1)
        return rs.valueAt(row, idx.first());
    QVariantList list;
    list.reserve(idx.size());
    for (int f : idx)
        list << rs.valueAt(row, f);
    return VarArrayOf(list);
}

TBaseListFrame::TFindHandler &findHandlerRef()
{
    // A function-local static is created at first use, so the handler can be set before the first
    // frame exists. There is one handler for every frame in the process.
    static TBaseListFrame::TFindHandler handler;
    return handler;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TBaseListFrame::TBaseListFrame(QWidget *AOwner) : QWidget(AOwner), ui(std::make_unique<Ui::TBaseListFrame>())
{
    // Has to come first: the grid and the popup menu are created here, and the lines below
    // configure them through the pointers taken from ui.
    ui->setupUi(this);
    DBGridEh1 = ui->DBGridEh1;
    PopupMenu1 = ui->PopupMenu1;
    dsData = new TDataSource(this);
    dsData->setObjectName(QStringLiteral("dsData"));
    ActionList1 = new TActionList(this);
    ActionList1->setObjectName(QStringLiteral("ActionList1"));
    ImageList = new TImageList(this, 36, 34);
    ImageList->setObjectName(QStringLiteral("ImageList"));

    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(13);
    setFont(f);
    DBGridEh1->setFont(f);
    DBGridEh1->horizontalHeader()->setFont(f);
    // The row height is derived from the metrics of the font chosen above, plus 5 pixels. Changing
    // the font without repeating this leaves rows of the old height.
    DBGridEh1->setRowHeight(QFontMetrics(f).height() + 5);
    setAttribute(Qt::WA_AlwaysShowToolTips);

    DBGridEh1->setDataSource(dsData);
    DBGridEh1->setFlat(true);
    DBGridEh1->setReadOnly(true);
    DBGridEh1->setOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs | dgConfirmDelete
                          | dgCancelOnExit);
    DBGridEh1->setOptionsEh(dghFixed3D | dghHighlightFocus | dghClearSelection | dghRowHighlight);
    DBGridEh1->setPopupMenu(PopupMenu1);
    DBGridEh1->OnDblClick = [this](QObject *s) { GridListDblClick(s); };
    DBGridEh1->OnGetRowStyle = [this](int row) { return GridRowStyle(row); };
    DBGridEh1->OnGetCellParams = [this](TDBGridEh *g, TColumnEh *c, QFont &fo, QColor &fc, QColor &bg,
                                        TGridDrawState st) { DBGridEh1GetCellParams(g, c, fo, fc, bg, st); };
    DBGridEh1->OnKeyDown = [this](TDBGridEh *g, int &k, Qt::KeyboardModifiers s) { DBGridEh1KeyDown(g, k, s); };

    // The menu items take their action pointers by value, so the actions have to exist before the
    // menu is built.
    createActions();
    createPopupMenu();

    LookFields.clear();
    SelectAnchor = -1;
    m_verifyEnabled = false;
    // Verification starts off but with one mode already set. SetVerifyEnabled refuses to switch on
    // with an empty set, and SetVerifyModes is ignored while verification is off, so this is the
    // set the first switch-on works with.
    m_verifyModes = vmUnVerify;
    // An action without a hint of its own shows its caption as the hint.
    for (TAction *a : {acAdd, acOpen, acEdit, acDel, acUndo, acVerify, acUnVerify, acRefresh, acFind, acClose})
        if (a->Hint().isEmpty() && !a->Caption().isEmpty())
            a->setHint(a->Caption());
}

TBaseListFrame::~TBaseListFrame()
{
    // The hooks are cleared while the grid still exists: child widgets are destroyed by the
    // QWidget destructor, which runs after this body. Clearing the pointer as well keeps RowTicked
    // and its like from reaching the deleted list.
    delete SelectedNodes;
    SelectedNodes = nullptr;
    // The grid outlives nothing of ours: drop the hooks that point back here.
    DBGridEh1->OnDblClick = nullptr;
    DBGridEh1->OnGetRowStyle = nullptr;
    DBGridEh1->OnGetCellParams = nullptr;
    DBGridEh1->OnKeyDown = nullptr;
    DBGridEh1->OnMouseDown = nullptr;
    DBGridEh1->OnTitleClick = nullptr;
    DBGridEh1->OnTitleBtnClick = nullptr;
    PopupMenu1->OnPopup = nullptr;
}

void TBaseListFrame::createActions()
{
    // One row of the action table. A null execute leaves OnExecute empty, as for acFind, whose
    // handler is installed and removed by SetFindEnabled. With selectUpdate the enabled state
    // follows acSelectUpdate, which looks at the rows and the ticks.
    struct Def {
        TAction **action;
        const char *name;
        QString caption;
        int image;
        QList<QKeySequence> keys;
        bool enabled, visible;
        void (TBaseListFrame::*execute)(QObject *);
        bool selectUpdate;
    };
    const Def defs[] = {
        {&acAdd, "acAdd", QStringLiteral("新建"), 15, {QKeySequence(Qt::Key_Insert)}, true, true, &TBaseListFrame::acAddExecute, false},
        {&acOpen, "acOpen", QStringLiteral("查看"), 17, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}, true, false,
         &TBaseListFrame::acOpenExecute, true},
        {&acEdit, "acEdit", QStringLiteral("编辑"), 8, {}, true, true, &TBaseListFrame::acEditExecute, true},
        {&acDel, "acDel", QStringLiteral("删除"), 0, {QKeySequence(Qt::Key_Delete)}, true, true, &TBaseListFrame::acDelExecute, true},
        {&acUndo, "acUndo", QStringLiteral("撤销"), 0, {}, false, false, &TBaseListFrame::acUndoExecute, false},
        {&acVerify, "acVerify", QStringLiteral("复核"), 1, {}, false, false, &TBaseListFrame::acVerifyExecute, false},
        {&acUnVerify, "acUnVerify", QStringLiteral("取消复核"), 2, {}, false, false, &TBaseListFrame::acUnVerifyExecute, false},
        {&acRefresh, "acRefresh", QStringLiteral("刷新"), 20, {QKeySequence(Qt::Key_F5)}, true, true, &TBaseListFrame::acRefreshExecute, false},
        {&acFind, "acFind", QStringLiteral("查找"), 17, {QKeySequence(Qt::CTRL | Qt::Key_F)}, true, true, nullptr, false},
        {&acClose, "acClose", QStringLiteral("关闭"), 3, {}, true, true, &TBaseListFrame::acCloseExecute, false},
    };
    for (const Def &d : defs) {
        auto *a = new TAction(this);
        a->setObjectName(QString::fromLatin1(d.name));
        a->setCaption(d.caption);
        a->setImageIndex(d.image);
        a->setShortcuts(d.keys);
        // The frame's keys act anywhere in its window; SetZOrder decides between frames.
        a->setShortcutContext(Qt::WindowShortcut);
        a->setEnabled(d.enabled);
        a->setVisible(d.visible);
        // The method pointer is copied into the lambda because the table is local to this function
        // and gone when the action fires.
        if (d.execute)
            a->OnExecute = [this, fn = d.execute](QObject *s) { (this->*fn)(s); };
        if (d.selectUpdate)
            a->OnUpdate = [this](QObject *s) { acSelectUpdate(s); };
        a->setActionList(ActionList1);
        addAction(a);
        *d.action = a;
    }
    // Searching needs rows but no ticks, so acFind gets its own update handler instead of the
    // table's selectUpdate.
    acFind->OnUpdate = [this](QObject *s) { acFindUpdate(s); };
    SetFindEnabled(true);
}

void TBaseListFrame::createPopupMenu()
{
    TMenuItem *root = PopupMenu1->Items();
    // Creates an item, appends it and stores its pointer through slot, so the order of the calls
    // below is the order in the menu. An item without an action gets a plain caption, and "-"
    // makes it a separator.
    auto item = [&](TMenuItem **slot, const char *name, TAction *action, const QString &caption = QString()) {
        auto *i = new TMenuItem(PopupMenu1);
        i->setObjectName(QString::fromLatin1(name));
        if (action)
            i->setAction(action);
        else
            i->setCaption(caption);
        root->Add(i);
        *slot = i;
    };
    item(&NacOpen, "NacOpen", acOpen);
    item(&NacVerify, "NacVerify", acVerify);
    item(&Nac_Sep1, "Nac_Sep1", nullptr, QStringLiteral("-"));
    item(&NacAdd, "NacAdd", acAdd);
    item(&NacEdit, "NacEdit", acEdit);
    item(&NacDel, "NacDel", acDel);
    item(&NacUndo, "NacUndo", acUndo);
    item(&Nac_SepCheck, "Nac_SepCheck", nullptr, QStringLiteral("-"));
    item(&NacUnVerify, "NacUnVerify", acUnVerify);
    item(&Nac_Sep2, "Nac_Sep2", nullptr, QStringLiteral("-"));
    item(&NacRefresh, "NacRefresh", acRefresh);
    item(&NacFind, "NacFind", acFind);
    // Separates the open and verify items from the editing ones. It stays hidden until
    // SetOnOpenNode installs a handler, like acOpen itself.
    Nac_Sep1->setVisible(false);
    // F2 is given to the menu item because acEdit has no shortcut in the action table. The caption
    // on the next line likewise replaces the action's text in the menu, so both have to follow the
    // setAction made when the items were created.
    NacEdit->setShortCut(QKeySequence(Qt::Key_F2));
    NacUndo->setCaption(QStringLiteral("撤回"));
    PopupMenu1->setDefaultItem(NacOpen);
}

// ---------------------------------------------------------------------------------------------
// Properties

void TBaseListFrame::SetOnOpenNode(const TEditNodeEvent &handler)
{
    // The handler is stored before the test, so an empty one replaces the old. Visibility is
    // changed in one direction: an empty handler leaves the action shown, and acOpenExecute then
    // returns at its first test.
    m_onOpenNode = handler;
    if (handler) {
        acOpen->setVisible(true);
        Nac_Sep1->setVisible(true);
        PopupMenu1->setDefaultItem(NacOpen);
    }
}

void TBaseListFrame::SetLookField(const QString &value)
{
    // Normalises the key list to names joined by ';' and splits it into LookFields. " ID,CODE|" is
    // trimmed to "ID,CODE|", becomes "ID;CODE;" and then "ID;CODE", giving the two names ID and
    // CODE.
    if (value == m_lookField)
        return;
    QString v = value.trimmed();
    m_lookField = v;
    // An empty value clears the text but leaves the old names in LookFields. Code that asks
    // whether the list has a key must therefore test m_lookField, as the methods below do.
    if (v.isEmpty())
        return;
    v.replace(u',', u';').replace(u'|', u';');
    if (v.startsWith(u';'))
        v.remove(0, 1);
    if (v.endsWith(u';'))
        v.chop(1);
    m_lookField = v;
    LookFields.clear();
    for (const QString &name : splitDelimited(v, u';'))
        LookFields << name;
}

void TBaseListFrame::SetSortEnabled(bool value)
{
    if (value == m_sortEnabled)
        return;
    m_sortEnabled = value;
    DBGridEh1->setTitleButtons(value);
    if (value)
        DBGridEh1->OnTitleBtnClick = TitleBtnHook{this};
    else
        DBGridEh1->OnTitleBtnClick = nullptr;
}

void TBaseListFrame::SetColVisibility(bool value)
{
    if (value == m_colVisibility)
        return;
    m_colVisibility = value;
    TPopupMenu *menu = DBGridEh1->PopupMenu();
    if (value) {
        // Without the type test a second switch-on would save the frame's own hook as
        // SavedOnPopup, and GridPopupMenuPopup would then call itself without end.
        if (menu && !isHookOf<PopupHook>(menu->OnPopup, this)) {
            SavedOnPopup = menu->OnPopup;
            menu->OnPopup = PopupHook{this};
        }
        return;
    }
    if (!menu)
        return;
    // While sorting is enabled the hook stays in place. That is harmless to the menu: with
    // m_colVisibility false, GridPopupMenuPopup passes the event to the saved handler and returns.
    if (!m_sortEnabled && isHookOf<PopupHook>(menu->OnPopup, this))
        menu->OnPopup = SavedOnPopup;
    // The submenu and the separator before it are hidden, not deleted. GridPopupMenuPopup finds
    // them by caption and shows them again when the setting returns.
    if (TMenuItem *show = menu->Items()->Find(QStringLiteral("显示"))) {
        const int idx = show->MenuIndex();
        if (idx > 0 && show->Parent()->Item(idx - 1)->Caption() == QLatin1String("-"))
            show->Parent()->Item(idx - 1)->setVisible(false);
        show->setVisible(false);
    }
}

void TBaseListFrame::SetShowSerialNO(bool value)
{
    if (value == m_showSerialNO)
        return;
    m_showSerialNO = value;
    // Adding or removing a column restarts range selection: the next Shift+click sets a new anchor
    // instead of ticking a range.
    SelectAnchor = -1;
    if (value) {
        TColumnEh *c = FindColumn(kSerialNO, true);
        ApplyColumnSpec(c, QStringLiteral("Width=30;Title=序号;Index=0"));
        c->setMinWidth(30);
        c->setMaxWidth(30);
        // The new column goes in front, so the frozen count grows by one to keep the same data
        // columns frozen: 2 becomes 3. Removing the column takes the one back.
        if (DBGridEh1->FrozenCols() >= 0)
            DBGridEh1->setFrozenCols(DBGridEh1->FrozenCols() + 1);
        DBGridEh1->setOptions(DBGridEh1->Options() & ~TDBGridOptions(dgIndicator));
        c->setAlignment(Qt::AlignCenter);
        // The row's record number as the grid counts it, blank where it counts none.
        c->OnGetCellParams = [this](TColumnEh *, bool, TColCellParamsEh &p) {
            const int n = DBGridEh1->RecNoOfRow(p.Row);
            p.Text = n == -1 ? QString() : QString::number(n);
        };
        DBGridEh1->setTitleButtons(false);
        DBGridEh1->OnTitleBtnClick = nullptr;
    } else {
        for (TColumnEh *c : DBGridEh1->Columns())
            if (c->FieldName() == kSerialNO) {
                // The loop has to end right after the removal, because the list it walks has just
                // changed.
                DBGridEh1->RemoveColumn(c);
                break;
            }
        if (DBGridEh1->FrozenCols() > 0)
            DBGridEh1->setFrozenCols(DBGridEh1->FrozenCols() - 1);
    }
}

void TBaseListFrame::SetFindEnabled(bool value)
{
    // No early return for an unchanged value, since createActions relies on this call to install
    // the handler the first time. An empty OnExecute also makes acFindUpdate disable the action.
    m_findEnabled = value;
    if (value)
        acFind->OnExecute = [this](QObject *s) { acFindExecute(s); };
    else
        acFind->OnExecute = nullptr;
}

void TBaseListFrame::SetMultiSelect(bool value)
{
    if (value == MultiSelect())
        return;
    SelectAnchor = -1;
    if (value) {
        // SelectedNodes has to exist before the hooks are installed and the current row is ticked,
        // since those paths use the list without a further test.
        SelectedNodes = new TVariantList();
        int pos = 0;
        for (TColumnEh *c : DBGridEh1->Columns())
            if (c->FieldName().compare(kSerialNO, Qt::CaseInsensitive) == 0) {
                // The tick column goes directly behind the serial number: with that at index 0 it
                // gets index 1, and without one it comes first.
                pos = c->Index() + 1;
                break;
            }
        TColumnEh *c = FindColumn(kSelect, true);
        // Its boxes show the row style's tick (GridRowStyle).
        ApplyColumnSpec(c, QStringLiteral("Width=30;Title=选择;Checkbox=true;Index=%1").arg(pos));
        DBGridEh1->OnTitleClick = TitleClickHook{this};
        DBGridEh1->OnMouseDown = MouseDownHook{this};
        if (DBGridEh1->FrozenCols() >= 0)
            DBGridEh1->setFrozenCols(DBGridEh1->FrozenCols() + 1);
        // The current row starts out ticked, if it has a key and OnCanSelect does not refuse it,
        // so actions that need a tick have one at once.
        const QVariant id = GetCurrentNodeID();
        if (!VarIsNull(id) && CanSelectNode(id))
            SelectedNodes->Add(id);
    } else {
        delete SelectedNodes;
        SelectedNodes = nullptr;
        if (isHookOf<TitleClickHook>(DBGridEh1->OnTitleClick, this))
            DBGridEh1->OnTitleClick = nullptr;
        if (isHookOf<MouseDownHook>(DBGridEh1->OnMouseDown, this))
            DBGridEh1->OnMouseDown = nullptr;
        for (TColumnEh *c : DBGridEh1->Columns())
            if (c->FieldName() == kSelect) {
                DBGridEh1->RemoveColumn(c);
                break;
            }
        if (DBGridEh1->FrozenCols() > 0)
            DBGridEh1->setFrozenCols(DBGridEh1->FrozenCols() - 1);
    }
    DBGridEh1->Invalidate();
}

void TBaseListFrame::SetVerifyEnabled(bool value)
{
    if (value == m_verifyEnabled)
        return;
    // With no verify mode set the request counts as off. Since the setting is compared again after
    // this, such a request changes nothing when verification is already off.
    const bool now = value && m_verifyModes != TVerifyModes();
    if (now == m_verifyEnabled)
        return;
    m_verifyEnabled = now;
    if (now) {
        auto posOf = [this](const QString &field) {
            for (TColumnEh *c : DBGridEh1->Columns())
                if (c->FieldName().compare(field, Qt::CaseInsensitive) == 0)
                    return c->Index() + 1;
            return 0;
        };
        // The state column goes behind the frame's own columns. With the serial number at 0 and
        // ticks at 1 it gets index 2; without ticks it follows the serial number, and without
        // either it comes first.
        const int p = MultiSelect() ? posOf(kSelect) : (m_showSerialNO ? posOf(kSerialNO) : 0);
        DBGridEh1->BeginUpdate();
        TColumnEh *st = FindColumn(QStringLiteral("state"), true);
        ApplyColumnSpec(st, QStringLiteral("Width=30;Title=状态;align=center;Index=%1").arg(p));
        {
            // Two parallel lists: the number at position i is the stored state and the name at
            // position i its text. They are filled in one loop so that they cannot drift apart.
            QStringList keys, names;
            for (const int state : qz::workflow::AllStates) {
                keys << QString::number(state);
                names << qz::workflow::stateName(state);
            }
            st->setKeyList(keys);
            st->setPickList(names);
        }
        // The given width holds two Latin letters, not "未复核": wide enough for the longest text
        // in the grid's font, never below the given width.
        {
            const QFontMetrics fm(DBGridEh1->font());
            int longest = 0;
            for (const QString &t : st->PickList())
                longest = qMax(longest, fm.horizontalAdvance(t));
            st->setWidth(qMax(st->Width(), longest + 10));
        }
        QStringList codes, texts;
        FillDictionary(QStringLiteral("用户列表"), &codes, &texts);
        TColumnEh *llr = FindColumn(QStringLiteral("VC_LLR"), true);
        ApplyColumnSpec(llr, QStringLiteral("Width=60;Title=修改人"));
        llr->setKeyList(codes);
        llr->setPickList(texts);
        TColumnEh *fhr = FindColumn(QStringLiteral("VC_FHR"), true);
        ApplyColumnSpec(fhr, QStringLiteral("Width=60;Title=复核人"));
        fhr->setKeyList(codes);
        fhr->setPickList(texts);
        DBGridEh1->EndUpdate();
        // Three columns are added, but only the state column is given an Index at the front, so
        // the frozen count grows by one and not by three.
        if (DBGridEh1->FrozenCols() >= 0)
            DBGridEh1->setFrozenCols(DBGridEh1->FrozenCols() + 1);
    } else {
        DBGridEh1->BeginUpdate();
        for (const QString &name : {QStringLiteral("state"), QStringLiteral("VC_LLR"), QStringLiteral("VC_FHR")})
            if (TColumnEh *c = FindColumn(name, false))
                DBGridEh1->RemoveColumn(c);
        DBGridEh1->EndUpdate();
        if (DBGridEh1->FrozenCols() > 0)
            DBGridEh1->setFrozenCols(DBGridEh1->FrozenCols() - 1);
    }
    acVerify->setVisible(now);
    acUndo->setVisible(now && m_verifyModes.testFlag(vmUndo));
    acUnVerify->setVisible(now && m_verifyModes.testFlag(vmUnVerify));
}

void TBaseListFrame::SetVerifyModes(TVerifyModes value)
{
    // Has an effect only while verification is on. An empty set goes through
    // SetVerifyEnabled(false), which removes the columns and hides the three actions; otherwise
    // only the undo and unverify actions follow the modes, and acVerify stays visible.
    if (!m_verifyEnabled || value == m_verifyModes)
        return;
    m_verifyModes = value;
    if (value == TVerifyModes()) {
        SetVerifyEnabled(false);
        return;
    }
    acUndo->setVisible(value.testFlag(vmUndo));
    acUnVerify->setVisible(value.testFlag(vmUnVerify));
}

// ---------------------------------------------------------------------------------------------
// Columns

TColumnEh *TBaseListFrame::FindColumn(const QString &FieldName, bool Create)
{
    // Returns the first column whose field name matches regardless of case, so Create adds a
    // column only when none is there. A new one shows its field name as title until a spec gives
    // another.
    for (TColumnEh *c : DBGridEh1->Columns())
        if (c->FieldName().compare(FieldName, Qt::CaseInsensitive) == 0)
            return c;
    if (!Create)
        return nullptr;
    TColumnEh *c = DBGridEh1->AddColumn();
    c->setFieldName(FieldName);
    c->Title()->setCaption(FieldName);
    c->Title()->setAlignment(Qt::AlignCenter);
    return c;
}

void TBaseListFrame::ApplyColumnSpec(TColumnEh *Column, const QString &Spec)
{
    if (!Column || Spec.isEmpty())
        return;
    // The whole spec is put in capitals, values included, so keywords match in any case but Latin
    // letters in a title appear as capitals too.
    const QString text = asciiUpper(Spec);
    // A comma separates items only when the spec holds no semicolon. "Width=30;Title=a,b"
    // therefore keeps its comma and sets the title "A,B".
    const QChar delimiter = text.contains(u';') ? QChar(u';') : QChar(u',');
    TDBGridEh *grid = Column->Grid();
    if (grid)
        grid->BeginUpdate();
    // Ends the update from a destructor, so the grid is released on every way out of the function,
    // exceptions included.
    struct End {
        TDBGridEh *g;
        ~End()
        {
            if (g)
                g->EndUpdate();
        }
    } end{grid};
    // Blanks separate items as well: "Title=Unit price" yields "TITLE=UNIT" and "PRICE", and the
    // second is dropped for want of '='. A title with a blank needs the whole item in double
    // quotes, as in "Title=Unit price" with the quotes written in the spec.
    for (const QString &item : splitDelimited(text, delimiter)) {
        const int eq = item.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = item.left(eq).trimmed();
        const QString value = item.mid(eq + 1).trimmed();
        if (value.isEmpty())
            continue;
        int n = 0;
        if (key == QLatin1String("WIDTH")) {
            if (specInt(value, &n))
                Column->setWidth(n);
        } else if (key == QLatin1String("TITLE")) {
            Column->Title()->setCaption(value);
        } else if (key == QLatin1String("ALIGNMENT") || key == QLatin1String("ALIGN")) {
            if (value.contains(QLatin1String("LEFT")))
                Column->setAlignment(Qt::AlignLeft);
            else if (value.contains(QLatin1String("RIGHT")))
                Column->setAlignment(Qt::AlignRight);
            else if (value.contains(QLatin1String("CENTER")))
                Column->setAlignment(Qt::AlignHCenter);
        } else if (key == QLatin1String("WORDWRAP")) {
            Column->setWordWrap(specBool(value, Column->WordWrap()));
        } else if (key == QLatin1String("CHECKBOX") || key == QLatin1String("CHECKBOXS")) {
            Column->setCheckboxes(specBool(value, Column->Checkboxes()));
        } else if (key == QLatin1String("AUTOWIDTH")) {
            Column->setAutoFitColWidth(specBool(value, Column->AutoFitColWidth()));
        } else if (key == QLatin1String("INDEX")) {
            // An index outside the existing columns is ignored and the column stays where it is.
            // The index counts the column itself, so with 4 columns the highest accepted value is
            // 3.
            if (specInt(value, &n) && grid && n >= 0 && n < grid->ColumnCount())
                Column->setIndex(n);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Keys

TADODataSet *TBaseListFrame::DataSet() const
{
    return dsData->DataSet();
}

bool TBaseListFrame::DataSetHasRows() const
{
    TADODataSet *ds = DataSet();
    return ds && ds->active() && !ds->isEmpty();
}

QVariant TBaseListFrame::GetRowNodeID(TADODataSet *DataSet, const RecordsetPtr &Recordset) const
{
    // Reads from the given recordset row when there is one, else from the data set's current row.
    // DataSet must not be null in the second case, as it is used without a test.
    auto value = [&](const QString &name) {
        return Recordset ? TADORecordData::GetFieldValue(Recordset, name) : DataSet->fieldValue(name);
    };
    if (LookFields.size() == 1)
        return value(LookFields.first());
    QVariantList list;
    list.reserve(LookFields.size());
    for (const QString &name : LookFields)
        list << value(name);
    return VarArrayOf(list);
}

QVariant TBaseListFrame::RowNodeID(int row) const
{
    TADODataSet *ds = DataSet();
    if (!ds || !ds->active() || m_lookField.isEmpty() || LookFields.isEmpty())
        return QVariant();
    const Recordset &rs = *ds->recordset();
    // Rows count from 0 here while the data set's record numbers count from 1. A row outside the
    // range gives a null id, which callers take as no row; a missing key field throws from
    // keyIndexes.
    if (row < 0 || row >= rs.recordCount())
        return QVariant();
    return nodeAt(rs, row, keyIndexes(rs, LookFields));
}

QVariant TBaseListFrame::GetCurrentNodeID() const
{
    if (!DataSetHasRows() || m_lookField.isEmpty())
        return QVariant();
    // While the grid draws a row, that row counts as the current one, so code asking for the
    // current id during painting gets the id of the drawn row and not of the cursor's.
    const int drawing = DBGridEh1->DrawingRow();
    if (drawing >= 0)
        return RowNodeID(drawing);
    TADODataSet *ds = DataSet();
    if (!KeysFromRecordset)
        return GetRowNodeID(ds);
    // Stored values read straight from the recordset at the data set's position (in its
    // filtered and sorted order), so the data set's own cursor does not move.
    return RowNodeID(ds->recNo() - 1);
}

void TBaseListFrame::recomputeKeysFromRecordset()
{
    KeysFromRecordset = false;
    TADODataSet *ds = DataSet();
    if (!ds || !ds->active())
        return;
    const RecordsetPtr rs = ds->recordset();
    if (!m_lookField.isEmpty()) {
        // One key field is enough to switch to stored values: a decimal with more than 4 places,
        // or a field of another type that is hidden. The flag depends on the data set's fields, so
        // RefreshData works it out anew after each load.
        for (const QString &name : std::as_const(LookFields)) {
            const FieldDef &def = ds->fieldDef(name); // a missing key field is an error of the list
            if (def.type == FieldType::Decimal) {
                if (def.scale > 4) {
                    KeysFromRecordset = true;
                    return;
                }
            } else if (def.hidden) {
                KeysFromRecordset = true;
                return;
            }
        }
        return;
    }
    // Without a key the first field is judged, because RefreshData will make that field the key a
    // few steps later.
    if (rs->fieldCount() > 0) {
        const FieldDef &def = rs->field(0);
        KeysFromRecordset = def.type == FieldType::Decimal && def.scale > 4;
    }
}

// ---------------------------------------------------------------------------------------------
// Refresh

void TBaseListFrame::RefreshData(const QVariant &NodeIDArg)
{
    if (!OnRefresh)
        return;
    TADODataSet *DS = DataSet();
    SuspendGuard guard;
    if (DS && DS->active()) {
        DS->disableControls();
        guard.ds = DS; // the data set suspended here is the one resumed, whatever OnRefresh returns
    }
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    guard.cursor = true;

    QVariant NodeID = NodeIDArg;
    int R = -1;
    // Without a given id the current row's id is remembered, and R stays -1, so a row that has
    // vanished has no fallback position. With a given id the record number is kept as well, for
    // the case that the id is no longer found. Both have to be read before OnRefresh replaces the
    // rows.
    if (VarIsNull(NodeID))
        NodeID = GetCurrentNodeID();
    else
        R = DS && DS->active() ? DS->recNo() : -1;

    if (m_sortEnabled && DS) {
        // The sort text is saved because loading may bring a new or reordered data set; it is then
        // set on whatever data set OnRefresh left in DS.
        const QString sortText = DS->active() ? DS->sort() : QString();
        OnRefresh(DS);
        if (!sortText.isEmpty() && DS && DS->active())
            DS->setSort(sortText);
    } else {
        OnRefresh(DS);
    }
    if (DS != dsData->DataSet())
        dsData->setDataSet(DS);
    if (!m_filterText.isEmpty()) {
        // The text is cleared before the signal, so that a listener asking for the filter finds it
        // already gone.
        m_filterText.clear();
        Q_EMIT FilterChanged();
    }
    // Comes before PruneSelection, whose calls to OnCanSelect may ask the frame for the current id
    // and so depend on KeysFromRecordset.
    if (DS && DS->active())
        recomputeKeysFromRecordset();
    // Has to run before the row is located, because it may move the data set's cursor while asking
    // OnCanSelect about each row.
    PruneSelection();
    if (DS && DS->active()) {
        if (m_lookField.isEmpty()) {
            if (DS->fieldCount() > 0)
                SetLookField(DS->fieldNames().first());
        } else if (!VarIsNull(NodeID) && !DS->isEmpty()) {
            if (!DS->locate(LookFields.join(u';'), NodeID, true) && R > 0) {
                // After deleting record 5 of 5, locate fails and R is 5 with 4 records left, so
                // the cursor goes to record 4. With no records left R becomes 0 and the cursor is
                // not moved.
                R = qMin(R, DS->recordCount());
                if (R > 0)
                    DS->setRecNo(R);
            }
        }
    }
}

bool TBaseListFrame::CanSelectNode(const QVariant &NodeID) const
{
    // A node may be ticked unless the handler says otherwise: it receives the flag already true
    // and changes it to refuse.
    bool can = true;
    if (OnCanSelect)
        OnCanSelect(NodeID, can);
    return can;
}

void TBaseListFrame::PruneSelection()
{
    if (!SelectedNodes)
        return;
    TADODataSet *ds = DataSet();
    // Without an open data set or a key the ticks can no longer be matched to rows, so they are
    // dropped altogether.
    if (!ds || !ds->active() || m_lookField.isEmpty()) {
        SelectedNodes->Clear();
        return;
    }
    if (SelectedNodes->Count() == 0)
        return;
    // The ticked keys looked up in one walk over the rows (no index over every row for a few
    // ticks).
    const QVector<QVariant> items = SelectedNodes->items();
    const QVector<int> rows = ds->recordset()->findKeys(LookFields, items, true);
    QVector<bool> keep(items.size(), false);
    bool all = true;
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        const int row = rows.at(i);
        if (row >= 0) {
            if (OnCanSelect) {
                // findKeys answers with rows from 0, or a negative value for a key that is gone;
                // record numbers start at 1, hence the added one.
                ds->setRecNo(row + 1); // the handler may look at the row
                keep[i] = CanSelectNode(items.at(i));
            } else {
                keep[i] = true;
            }
        }
        all = all && keep.at(i);
    }
    if (all)
        return;
    QVector<QVariant> kept;
    kept.reserve(items.size());
    // The remaining ticks are collected in their old order, which matters because the open, edit
    // and delete actions take the first entry.
    for (int i = 0; i < items.size(); ++i)
        if (keep.at(i))
            kept.append(items.at(i));
    SelectedNodes->Clear();
    SelectedNodes->AddAll(std::move(kept));
}

void TBaseListFrame::SetZOrder(bool TopMost)
{
    raise();
    if (!TopMost)
        return;
    if (isVisible() && isEnabled())
        DBGridEh1->setFocus(Qt::OtherFocusReason);
    // The frame at the front owns the window-wide keys; the others answer only with the focus.
    if (QWidget *w = window(); w && w != this) {
        // Qt treats the same key on two enabled window-wide actions as ambiguous and triggers
        // neither. Narrowing the other frames' actions before widening this frame's own leaves one
        // taker for each key outside the focused frame.
        for (TBaseListFrame *f : w->findChildren<TBaseListFrame *>())
            if (f != this)
                for (const QPointer<TAction> &a : f->ActionList1->Actions())
                    if (a)
                        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    for (const QPointer<TAction> &a : ActionList1->Actions())
        if (a)
            a->setShortcutContext(Qt::WindowShortcut);
}

// ---------------------------------------------------------------------------------------------
// Actions

void TBaseListFrame::acAddExecute(QObject *)
{
    if (!OnAddNode)
        return;
    QVariant NodeID;
    // The handler fills NodeID with the new row's key, and RefreshData then puts the cursor on it.
    // If it leaves the id null, the refresh stays with the row that was current. NodesChanged is
    // sent last, so listeners see the reloaded rows.
    if (OnAddNode(NodeID)) {
        RefreshData(NodeID);
        Q_EMIT NodesChanged();
    }
}

void TBaseListFrame::acOpenExecute(QObject *)
{
    if (!m_onOpenNode)
        return;
    // With nothing ticked this falls back to the current row even in multi-select mode.
    // acEditExecute does the same, while deleting and verifying go through firstTickedOrCurrent,
    // which does not.
    const QVariant id = MultiSelect() && SelectedNodes->Count() > 0 ? SelectedNodes->Get(0) : GetCurrentNodeID();
    if (!VarIsNull(id))
        m_onOpenNode(id);
}

void TBaseListFrame::acEditExecute(QObject *)
{
    if (!OnEditNode)
        return;
    const QVariant id = MultiSelect() && SelectedNodes->Count() > 0 ? SelectedNodes->Get(0) : GetCurrentNodeID();
    if (!VarIsNull(id) && OnEditNode(id)) {
        RefreshData(id);
        Q_EMIT NodesChanged();
    }
}

static QVariant firstTickedOrCurrent(const TBaseListFrame *f)
{
    // In multi-select mode an empty tick list gives a null id and the caller does nothing.
    // Deleting or verifying thus cannot hit a row that merely has the cursor.
    if (f->MultiSelect())
        return f->SelectedNodes->Count() > 0 ? f->SelectedNodes->Get(0) : QVariant();
    return f->GetCurrentNodeID();
}

void TBaseListFrame::acDelExecute(QObject *)
{
    if (!OnDelNode)
        return;
    const QVariant id = firstTickedOrCurrent(this);
    if (!VarIsNull(id) && OnDelNode(id)) {
        // The deleted id is passed on purpose: locate will not find it, and RefreshData then uses
        // the old record number, which leaves the cursor near the gap.
        RefreshData(id);
        Q_EMIT NodesChanged();
    }
}

void TBaseListFrame::acVerifyExecute(QObject *)
{
    if (!OnVerifyNode)
        return;
    const QVariant id = firstTickedOrCurrent(this);
    if (!VarIsNull(id) && OnVerifyNode(id)) {
        RefreshData(id);
        Q_EMIT NodesChanged();
    }
}

void TBaseListFrame::acUndoExecute(QObject *)
{
    if (!OnUndoNode)
        return;
    const QVariant id = firstTickedOrCurrent(this);
    if (!VarIsNull(id) && OnUndoNode(id)) {
        RefreshData(id);
        Q_EMIT NodesChanged();
    }
}

void TBaseListFrame::acUnVerifyExecute(QObject *)
{
    if (!OnUnVerifyNode)
        return;
    const QVariant id = firstTickedOrCurrent(this);
    if (!VarIsNull(id) && OnUnVerifyNode(id)) {
        RefreshData(id);
        Q_EMIT NodesChanged();
    }
}

void TBaseListFrame::acRefreshExecute(QObject *)
{
    // Reading the rows again ends a filter: the user is told before it goes, not after.
    if (!m_filterText.isEmpty()
        && qzMsgBox(m_filterText + QStringLiteral("。\n刷新将重新读取并显示全部记录（查找会保留本次的条件，可再次筛选）。确定刷新吗？"),
                    QStringLiteral("刷新"), QZ_MB_OKCANCEL | QZ_MB_ICONQUESTION)
               != QZ_IDOK)
        return;
    RefreshList();
}

void TBaseListFrame::acCloseExecute(QObject *)
{
    // The nearest form around the frame: a window, or the sub-window of a multi-document area.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        // Looks at the parent of w, so w is the form inside the sub-window. This has to be tested
        // on the way up, because a sub-window is not a window of its own to Qt, and walking on
        // would reach and close the main window.
        if (auto *sub = qobject_cast<QMdiSubWindow *>(w->parentWidget())) {
            sub->close();
            return;
        }
        if (w->isWindow()) {
            w->close();
            return;
        }
    }
}

void TBaseListFrame::acFindExecute(QObject *)
{
    // An empty std::function tests false, so the command does nothing until SetFindHandler has
    // been called.
    if (const TFindHandler &h = FindHandler())
        h(this);
}

void TBaseListFrame::SetFindHandler(TFindHandler handler)
{
    findHandlerRef() = std::move(handler);
}

const TBaseListFrame::TFindHandler &TBaseListFrame::FindHandler()
{
    return findHandlerRef();
}

void TBaseListFrame::acSelectUpdate(QObject *Sender)
{
    auto *a = qobject_cast<TAction *>(Sender);
    if (!a)
        return;
    // In multi-select mode the action needs at least one tick. With rows present and nothing
    // ticked it is disabled, although the cursor stands on a row.
    a->setEnabled(DataSetHasRows() && bool(a->OnExecute) && (!MultiSelect() || SelectedNodes->Count() > 0));
}

void TBaseListFrame::acFindUpdate(QObject *)
{
    acFind->setEnabled(DataSetHasRows() && bool(acFind->OnExecute));
}

void TBaseListFrame::executeItem(TMenuItem *item, TAction *fallback)
{
    // The item's action comes first, then its own OnClick, and the fallback runs only when the
    // item has neither. Exactly one of them is run.
    if (item->Action())
        item->Action()->Execute();
    else if (item->OnClick)
        item->OnClick(item);
    else if (fallback)
        fallback->Execute();
}

void TBaseListFrame::GridListDblClick(QObject *)
{
    const QPoint p = DBGridEh1->LastMousePos();
    const TGridCoord c = DBGridEh1->MouseCoord(p.x(), p.y());
    // With titles shown, cell row 0 is the title line and data starts at 1. A double click on a
    // title, or outside the cells where the coordinate is negative, opens nothing.
    const int firstDataRow = DBGridEh1->Options().testFlag(dgTitles) ? 1 : 0;
    if (c.Y < firstDataRow)
        return;
    if (PopupMenu1->DefaultItem() == NacEdit)
        executeItem(NacEdit, acEdit);
    if (PopupMenu1->DefaultItem() == NacOpen)
        executeItem(NacOpen, acOpen);
}

// ---------------------------------------------------------------------------------------------
// Multi-selection

void TBaseListFrame::toggleNode(const QVariant &NodeID)
{
    // Relies on SelectedNodes being there; GridMouseDown, which calls this, has tested MultiSelect
    // first.
    const int i = SelectedNodes->IndexOf(NodeID);
    if (i >= 0)
        SelectedNodes->Delete(i);
    else
        SelectedNodes->Add(NodeID);
}

// Ticks the visible rows [first, first + count) straight from their typed keys, when the key
// fields hold whole numbers and no handler must see each NodeID: no variant per row.
static bool tickWholeKeys(TVariantList &ticks, const Recordset &rs, const QVector<int> &idx, int first, int count)
{
    const int w = int(idx.size());
    quint32 wide = 0;
    for (int i = 0; i < w; ++i) {
        // Each key field must be Integer or BigInt. BigInt fields set their bit in wide, so the
        // types Integer, BigInt give 1 << 1 = 2. A BigInt from the 33rd field on has no bit left
        // and falls into the refusal.
        const FieldType t = rs.field(idx.at(i)).type;
        if (t == FieldType::BigInt && i < 32)
            wide |= 1u << i;
        else if (t != FieldType::Integer)
            return false;
    }
    // Room for count rows of w numbers: 3 rows with 2 key fields need 6. The count must not be
    // negative. Up to AddKeys the ticks are untouched, so after false the caller can take the
    // slower way without removing anything.
    std::vector<qint64> values(size_t(count) * size_t(w));
    std::vector<quint32> nulls(static_cast<size_t>(count));
    if (!rs.wholeKeysAt(idx, first, count, values.data(), nulls.data()))
        return false;
    ticks.AddKeys(w, std::move(values), std::move(nulls), wide);
    return true;
}

QVector<QVariant> TBaseListFrame::tickableNodes() const
{
    TADODataSet *ds = DataSet();
    if (!ds || !ds->active() || m_lookField.isEmpty())
        return {};
    // Read in display order straight from the rows: the data set does not move.
    const Recordset &rs = *ds->recordset();
    const int n = rs.recordCount();
    const QVector<int> idx = keyIndexes(rs, LookFields);
    QVector<QVariant> ids;
    ids.reserve(n);
    for (int row = 0; row < n; ++row) {
        QVariant id = nodeAt(rs, row, idx);
        if (CanSelectNode(id))
            ids.append(std::move(id));
    }
    return ids;
}

bool TBaseListFrame::AllTickableTicked() const
{
    if (!SelectedNodes || SelectedNodes->Count() == 0)
        return false;
    const QVector<QVariant> ids = tickableNodes();
    // With fewer ticks than tickable rows the answer is no, which spares looking up the single
    // ids.
    if (SelectedNodes->Count() < ids.size())
        return false;
    for (const QVariant &id : ids)
        if (!SelectedNodes->Contains(id))
            return false;
    return true;
}

void TBaseListFrame::tickAll()
{
    SelectedNodes->Clear();
    TADODataSet *ds = DataSet();
    // The fast way hands over numbers without asking about each row, so it is open only when no
    // OnCanSelect handler is set. In the other cases tickableNodes asks for every id.
    if (!OnCanSelect && ds && ds->active() && !m_lookField.isEmpty()) {
        const Recordset &rs = *ds->recordset();
        if (tickWholeKeys(*SelectedNodes, rs, keyIndexes(rs, LookFields), 0, rs.recordCount()))
            return;
    }
    QVector<QVariant> ids = tickableNodes();
    SelectedNodes->AddAll(std::move(ids));
}

void TBaseListFrame::tickRange(int fromRecNo, int toRecNo)
{
    TADODataSet *ds = DataSet();
    if (!ds || !ds->active() || m_lookField.isEmpty())
        return;
    const Recordset &rs = *ds->recordset();
    // Record numbers count from 1 and may come in either order. From 7 to 3 with 5 records gives
    // lo = 3 and hi = 5, hence first row 2 and 3 rows. The limits are needed because the anchor
    // may date from before rows went away.
    const int lo = qMax(1, qMin(fromRecNo, toRecNo));
    const int hi = qMin(rs.recordCount(), qMax(fromRecNo, toRecNo));
    if (lo > hi)
        return;
    const QVector<int> idx = keyIndexes(rs, LookFields);
    if (!OnCanSelect && tickWholeKeys(*SelectedNodes, rs, idx, lo - 1, hi - lo + 1))
        return;
    QVector<QVariant> ids;
    ids.reserve(hi - lo + 1);
    for (int r = lo; r <= hi; ++r) {
        QVariant id = nodeAt(rs, r - 1, idx);
        if (CanSelectNode(id))
            ids.append(std::move(id));
    }
    SelectedNodes->AddAll(std::move(ids));
}

void TBaseListFrame::GridTitleClick(TColumnEh *Column)
{
    if (!MultiSelect() || !Column || Column->FieldName() != kSelect)
        return;
    // A range cannot start from a row chosen before the ticks were changed as a whole.
    SelectAnchor = -1;
    // Ticks every row that may be ticked; only when all of them already are, unticks them all
    // (turning 多选 on ticks the current row, and the first click on the title means "all").
    if (AllTickableTicked())
        SelectedNodes->Clear();
    else
        tickAll();
    DBGridEh1->Invalidate();
}

void TBaseListFrame::GridMouseDown(TDBGridEh *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    if (!DataSetHasRows() || !MultiSelect())
        return;
    const TGridCoord c = Sender->MouseCoord(X, Y);
    const bool indicator = Sender->Options().testFlag(dgIndicator);
    const bool titles = Sender->Options().testFlag(dgTitles);
    // Leaves out clicks beside the cells, on the row indicator and on the titles, so the ticks
    // change for data cells only.
    if (c.X < 0 || (indicator && c.X == 0) || c.Y < (titles ? 1 : 0))
        return;
    // The indicator takes cell column 0 when shown, so cell 1 is then visible column 0.
    TColumnEh *col = Sender->VisibleColumn(indicator ? c.X - 1 : c.X);
    TADODataSet *ds = DataSet();
    // The data set's current record is taken for the clicked row, here and in GetCurrentNodeID
    // below. The hook therefore depends on the cursor having reached that row before it is called.
    const int R = ds->recNo();
    const bool selectCol = col && col->FieldName() == kSelect;
    const Qt::KeyboardModifiers mods = Shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool ctrlOnly = Button == Qt::LeftButton && mods == Qt::ControlModifier;
    // A press in the tick column toggles the row with any button and leaves the anchor alone. Ctrl
    // with the left button toggles in any column and also makes the row the new anchor.
    if (selectCol || ctrlOnly) {
        if (!selectCol)
            SelectAnchor = R;
        const QVariant id = GetCurrentNodeID();
        if (!VarIsNull(id) && CanSelectNode(id))
            toggleNode(id);
        Sender->Invalidate();
        return;
    }
    if (Button == Qt::LeftButton && (Shift & Qt::ShiftModifier)) {
        // The first Shift+click without an anchor only sets it. Later ones replace the ticks by
        // the range from the anchor, which stays put: with anchor 3, a click on 6 ticks 3 to 6,
        // and a following one on 1 ticks 1 to 3.
        if (SelectAnchor < 0) {
            SelectAnchor = R;
            return;
        }
        SelectedNodes->Clear();
        tickRange(SelectAnchor, R);
        Sender->Invalidate();
        return;
    }
    // Another button drops the anchor but keeps the ticks, so the context menu acts on the rows
    // already chosen.
    if (Button != Qt::LeftButton) {
        SelectAnchor = -1;
        return;
    }
    // A plain click makes the row the anchor even when it may not be ticked. The ticks then stay
    // as they were, because the clearing below happens only for a tickable row.
    SelectAnchor = R;
    const QVariant id = GetCurrentNodeID();
    if (!VarIsNull(id) && CanSelectNode(id)) {
        if (m_multiSelectEx) {
            toggleNode(id);
        } else {
            SelectedNodes->Clear();
            SelectedNodes->Add(id);
        }
    }
    Sender->Invalidate();
}

void TBaseListFrame::SelectColumnGetCellParams(TColumnEh *, bool, TColCellParamsEh &Params)
{
    if (!MultiSelect())
        return;
    Params.CheckState = RowTicked(Params.Row) ? Qt::Checked : Qt::Unchecked;
}

bool TBaseListFrame::RowTicked(int row) const
{
    // The order matters: the list is touched only in multi-select mode, and with no ticks the
    // row's key is not built at all, which counts because this runs for the rows being drawn.
    return MultiSelect() && SelectedNodes->Count() > 0 && SelectedNodes->Contains(RowNodeID(row));
}

// ---------------------------------------------------------------------------------------------
// Cell display

TRowStyleEh TBaseListFrame::GridRowStyle(int row) const
{
    TRowStyleEh s;
    TADODataSet *ds = DataSet();
    const bool open = ds && ds->active();
    const bool ticked = RowTicked(row);
    // In multi-select mode the highlight means ticked and ignores the cursor; otherwise it marks
    // the current row, provided there are rows.
    const bool highlighted = MultiSelect() ? ticked : row == DBGridEh1->CurrentRow() && row >= 0 && DataSetHasRows();
    s.Background = RowColor();
    // The highlight wins over the striping, which colours records 2, 4, 6 and so on. A record
    // number of -1 leaves -1 when divided by 2, so an uncounted row keeps the plain colour.
    if (highlighted)
        s.Background = SelectedRowColor();
    else if (open && DBGridEh1->RecNoOfRow(row) % 2 == 0)
        s.Background = AltRowColor();
    s.Foreground = Qt::black;
    if (m_verifyEnabled && open) {
        const int f = ds->recordset()->fieldIndex(QStringLiteral("state"));
        if (f >= 0 && row >= 0 && row < ds->recordCount()) {
            const QVariant v = ds->recordset()->valueAt(row, f);
            // A row without a state counts as unverified, so it is coloured by the same rule as a
            // row that says so.
            const int st = VarIsNull(v) ? qz::workflow::StateUnverified : v.toInt();
            if (qz::workflow::isShownPending(st))
                s.Foreground = PendingFontColor();
        }
    }
    // A row that may not be ticked shows an unticked, disabled box.
    s.Tickable = !MultiSelect() || !OnCanSelect || CanSelectNode(RowNodeID(row));
    s.Tick = s.Tickable && ticked ? Qt::Checked : Qt::Unchecked;
    return s;
}

void TBaseListFrame::DBGridEh1GetCellParams(TDBGridEh *Sender, TColumnEh *Column, QFont &AFont, QColor &,
                                            QColor &, TGridDrawState State)
{
    // The colours are the row style's; only the number of a highlighted row is set apart.
    if (!Column || Column->FieldName() != kSerialNO)
        return;
    // Uses the same rule as the row highlight, so the bold number and the coloured row go together
    // in multi-select mode. The row being drawn is asked for, not the cursor's.
    const bool highlighted = MultiSelect() ? RowTicked(Sender->DrawingRow()) : State.testFlag(gdSelected) && DataSetHasRows();
    if (highlighted)
        AFont.setBold(true);
}

void TBaseListFrame::DBGridEh1KeyDown(TDBGridEh *Sender, int &Key, Qt::KeyboardModifiers Shift)
{
    // Ctrl+C copies the cell; some senders hand the character's code ('c') instead of the key.
    if (!(Shift & Qt::ControlModifier) || (Key != Qt::Key_C && Key != int(u'c')))
        return;
    TColumnEh *col = Sender->SelectedColumn();
    const int row = Sender->CurrentRow();
    if (!col || !col->HasField() || row < 0)
        return;
    QGuiApplication::clipboard()->setText(col->DisplayTextAt(row));
}

// ---------------------------------------------------------------------------------------------
// Sorting and the column menu

void TBaseListFrame::GridTitleBtnClick(TDBGridEh *Sender, int, TColumnEh *Column)
{
    if (!Column || !Column->HasField())
        return;
    // The id has to be taken before sorting, since the same record number may hold another row
    // afterwards. Locating it again keeps the cursor on the user's row.
    const QVariant id = GetCurrentNodeID();
    SortByField(Sender, Column->FieldName());
    if (!VarIsNull(id))
        if (TADODataSet *ds = DataSet())
            ds->locate(LookFields.join(u';'), id, true);
}

void TBaseListFrame::GridPopupMenuPopup(QObject *Sender)
{
    // Runs before the visibility test, because the hook can remain installed while column
    // visibility is off and the menu's earlier handler still has to be served.
    if (SavedOnPopup)
        SavedOnPopup(Sender);
    if (!m_colVisibility)
        return;
    TMenuItem *show = MenuItemByPath(PopupMenu1, QStringLiteral("显示"), true, nullptr);
    if (!show)
        return;
    // Switched off and on again: the submenu was hidden, bring it back.
    show->setVisible(true);
    // The separator is looked for directly before the submenu and reused when found, so opening
    // the menu again does not add another. As first item the submenu needs none.
    const int idx = show->MenuIndex();
    if (idx > 0) {
        TMenuItem *before = show->Parent()->Item(idx - 1);
        if (before->Caption() == QLatin1String("-")) {
            before->setVisible(true);
        } else {
            auto *sep = new TMenuItem(PopupMenu1);
            sep->setCaption(QStringLiteral("-"));
            show->Parent()->Insert(idx, sep);
        }
    }
    const QList<TColumnEh *> &cols = DBGridEh1->Columns();
    for (int i = 0; i < cols.size(); ++i) {
        TMenuItem *item = MenuItemByPath(PopupMenu1, QStringLiteral("显示|") + cols.at(i)->Title()->Caption(), true,
                                         [this](QObject *s) { ColumnVisibleClick(s); });
        if (!item)
            continue;
        // The tag is the column's present index. It is renewed at each opening because adding,
        // removing or moving a column shifts the indexes and ColumnVisibleClick finds its column
        // by this number.
        item->setTag(i);
        item->setChecked(cols.at(i)->Visible());
    }
}

void TBaseListFrame::ColumnVisibleClick(QObject *Sender)
{
    auto *item = qobject_cast<TMenuItem *>(Sender);
    if (!item || item->Tag() < 0)
        return;
    TPopupMenu *menu = item->Owner();
    auto *grid = menu ? qobject_cast<TDBGridEh *>(menu->PopupComponent()) : nullptr;
    // The tag may be out of date if columns were removed since the menu opened, so it is checked
    // against the present count.
    if (!grid || grid->ColumnCount() <= item->Tag())
        return;
    TColumnEh *col = grid->Column(item->Tag());
    if (item->Checked()) {
        bool otherVisible = false;
        for (TColumnEh *c : grid->Columns())
            if (c != col && c->Visible()) {
                otherVisible = true;
                break;
            }
        if (!otherVisible)
            return; // the last visible column stays
    }
    // The check mark shows the visibility from when the menu opened, so the opposite is applied.
    // The mark itself is renewed at the next opening.
    col->setVisible(!item->Checked());
}

TMenuItem *MenuItemByPath(TPopupMenu *Menu, const QString &Path, bool Create, const TMenuItem::TNotifyEvent &Handler)
{
    const QString path = Path.trimmed();
    if (path.isEmpty() || !Menu)
        return nullptr;
    TMenuItem *item = Menu->Items();
    // Goes down one level per part: "显示|ID" finds or creates 显示 and then ID beneath it. An empty
    // part gives null, but items created for the parts before it remain in the menu.
    for (const QString &part : StrToArray(path, QStringLiteral("|"))) {
        if (part.isEmpty())
            return nullptr;
        TMenuItem *child = item->Find(part);
        if (!child) {
            if (!Create)
                return nullptr;
            child = new TMenuItem(Menu);
            child->setCaption(part);
            item->Add(child);
        }
        item = child;
    }
    // The handler is set on the last item also when that already existed, so an empty one removes
    // the earlier handler. Items passed on the way keep theirs.
    item->OnClick = Handler;
    return item;
}
