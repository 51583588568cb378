// SPDX-License-Identifier: MIT
#include "qzComboBoxValueEn.h"

#include "TADODataSet.h"
#include "qzcombo.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScopeGuard>

// ---------------------------------------------------------------- TqzComboBoxValueW

TqzComboBoxValueW::TqzComboBoxValueW(QWidget *parent) : QComboBox(parent)
{
    // The filter goes on the combo, its list view and the view's viewport because Qt delivers keys
    // and mouse events to whichever of them has the focus or the pointer.
    setMaxVisibleItems(16);
    SetStyle(csDropDown);
    installEventFilter(this);
    view()->installEventFilter(this);
    view()->viewport()->installEventFilter(this);
    // Qt emits activated only for a choice made by the user, so a setCurrentIndex() from code
    // raises neither OnClick nor OnChange through here.
    connect(this, &QComboBox::activated, this, [this] {
        Click();
        Change();
    });
}

TqzComboBoxValueW::~TqzComboBoxValueW() = default;

void TqzComboBoxValueW::SetStyle(TComboBoxStyle style)
{
    m_style = style;
    const bool editable = style == csDropDown || style == csSimple;
    // A change between two editable styles, such as csDropDown to csSimple, keeps the existing
    // edit part and its connections.
    if (editable != isEditable() || (editable && !lineEdit())) {
        setEditable(editable);
        if (editable) {
            setInsertPolicy(QComboBox::NoInsert);
            // setEditable(true) creates a new line edit, so the event filter, the textEdited
            // connection and the read-only state have to be applied to it again.
            installPartFilters();
            connect(lineEdit(), &QLineEdit::textEdited, this, [this] { Change(); });
            lineEdit()->setReadOnly(m_readOnly);
        }
    }
}

void TqzComboBoxValueW::installPartFilters()
{
    if (QLineEdit *le = lineEdit())
        le->installEventFilter(this);
}

bool TqzComboBoxValueW::LoadItems(const QString &) { return true; }

// An item without a code stands for itself: its text is returned when the code is missing or
// empty. GetValue() has no such fallback and returns the stored code as it is.
QString TqzComboBoxValueW::ItemValue(int index) const
{
    if (index < 0)
        return QString();
    if (index < m_values.size() && !m_values.at(index).isEmpty())
        return m_values.at(index);
    if (index < count())
        return itemText(index);
    return QString();
}

QString TqzComboBoxValueW::GetValue() const
{
    int index = -1;
    // The list styles have no typed text, so the current index alone decides.
    if (m_style == csDropDownList || m_style == csOwnerDrawFixed || m_style == csOwnerDrawVariable) {
        index = currentIndex();
    } else {
        const QString text = currentText();
        if (!text.isEmpty()) {
            const int ci = currentIndex();
            // The current row is tried before the text search so that duplicates keep their own
            // code: with two items "A" coded 1 and 2 and the second one current, the result is 2,
            // where findText() would stop at the first. Text typed over a selected row no longer
            // equals that row and is looked up instead.
            if (ci >= 0 && itemText(ci) == text)
                index = ci;
            else
                index = findText(text, Qt::MatchFixedString); // exact, ignoring case
        }
    }
    if (index < 0 || index >= m_values.size())
        return QString();
    return m_values.at(index);
}

void TqzComboBoxValueW::SetValue(const QString &code)
{
    // While SettingValue is set, Change() and Click() return at once, so selecting a row here
    // cannot start another round. The old state is restored rather than cleared, which keeps an
    // outer call's guard in force.
    const bool was = SettingValue;
    SettingValue = true;
    auto restore = qScopeGuard([&] { SettingValue = was; });
    const int ci = currentIndex();
    if (ci >= 0 && ItemValue(ci) == code)
        return;
    int ni = -1;
    for (int i = 0; i < count(); ++i) {
        if (ItemValue(i) == code) {
            ni = i;
            break;
        }
    }
    // Reached with equal indexes only when both are -1: an unknown code with nothing selected
    // leaves the typed text in place and emits nothing.
    if (ni == ci)
        return;
    setCurrentIndex(ni);
    if (ni < 0 && lineEdit())
        lineEdit()->clear();
    // Emitted with SettingValue still set, so a Change() or Click() that a handler causes is
    // ignored.
    Q_EMIT OnChange();
}

void TqzComboBoxValueW::SetValues(const QStringList &values)
{
    m_values = values;
    ValuesChange();
}

// With three items and one code, two empty codes are added first, so the new code lands at index 3
// beside the new item.
void TqzComboBoxValueW::AddItemValue(const QString &text, const QString &code)
{
    // Pair by position even when Values was shorter.
    while (m_values.size() < count())
        m_values << QString();
    addItem(text);
    m_values << code;
    ValuesChange();
}

QStringList TqzComboBoxValueW::Items() const
{
    QStringList r;
    for (int i = 0; i < count(); ++i)
        r << itemText(i);
    return r;
}

void TqzComboBoxValueW::Clear()
{
    clear();
    if (lineEdit())
        lineEdit()->clear();
    m_values.clear();
}

void TqzComboBoxValueW::ValuesChange()
{
    if (UpdatingValues)
        return;
    // SetValue() can emit OnChange, and a handler that alters the values again would come back
    // here; the flag ends that recursion.
    UpdatingValues = true;
    auto restore = qScopeGuard([&] { UpdatingValues = false; });
    SetValue(GetValue());
}

void TqzComboBoxValueW::SetItemIndex(int index)
{
    // An index outside the items clears the selection: with three items, 3 and -1 both give -1. An
    // empty combo therefore accepts SetItemIndex(0).
    setCurrentIndex(index >= 0 && index < count() ? index : -1);
}

void TqzComboBoxValueW::Change()
{
    if (SettingValue || UpdatingValues)
        return;
    // OnChange goes out before the value is set, so a handler sees the new text first. Nothing is
    // set while no row is current, which is the usual state during typing.
    Q_EMIT OnChange();
    if (currentIndex() >= 0)
        SetValue(ItemValue(currentIndex()));
}

void TqzComboBoxValueW::Click()
{
    if (SettingValue)
        return;
    Q_EMIT OnClick();
    if (currentIndex() >= 0)
        SetValue(ItemValue(currentIndex()));
}

void TqzComboBoxValueW::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    if (QLineEdit *le = lineEdit())
        le->setReadOnly(readOnly);
    // An open list would still let the user pick a row.
    if (readOnly)
        hidePopup();
    update();
}

QColor TqzComboBoxValueW::Color() const { return palette().color(QPalette::Base); }

void TqzComboBoxValueW::SetColor(const QColor &color)
{
    QPalette p = palette();
    // Styles paint the edit part from Base and usually a non-editable combo from Button, so both
    // get the colour; Color() reads back Base.
    p.setColor(QPalette::Base, color);
    p.setColor(QPalette::Button, color);
    setPalette(p);
}

void TqzComboBoxValueW::showPopup()
{
    if (m_readOnly)
        return;
    // Only an empty list is loaded, and only once, until search() sets the flag again.
    if (ReloadOnDropDown && count() == 0) {
        LoadItems(QString());
        ReloadOnDropDown = false;
    }
    Q_EMIT OnDropDown();
    int w = width();
    if (m_dropDownAutoWidth) {
        // The widest item plus 10 pixels of room wins over the combo's own width: for a combo of
        // 120 and a longest text of 190 the list gets 200.
        const QFontMetrics fm(font());
        for (int i = 0; i < count(); ++i)
            w = qMax(w, fm.horizontalAdvance(itemText(i)) + 10);
        view()->setMinimumWidth(w);
    } else {
        // Removes the minimum that an earlier opening with automatic width left on the view.
        view()->setMinimumWidth(0);
    }
    m_droppedWidth = w;
    QComboBox::showPopup();
}

bool TqzComboBoxValueW::eventFilter(QObject *watched, QEvent *event)
{
    if (m_readOnly && qzReadOnlyComboBlocks(this, watched, event))
        return true;
    return QComboBox::eventFilter(watched, event);
}

void TqzComboBoxValueW::keyPressEvent(QKeyEvent *event)
{
    if (m_readOnly && qzReadOnlyComboBlocks(this, this, event))
        return;
    QComboBox::keyPressEvent(event);
}

void TqzComboBoxValueW::mousePressEvent(QMouseEvent *event)
{
    // Only the left button opens the list; the other buttons still reach QComboBox.
    if (m_readOnly && event->button() == Qt::LeftButton)
        return;
    QComboBox::mousePressEvent(event);
}

void TqzComboBoxValueW::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_readOnly && event->button() == Qt::LeftButton)
        return;
    QComboBox::mouseDoubleClickEvent(event);
}

void TqzComboBoxValueW::wheelEvent(QWheelEvent *event)
{
    // The wheel changes the current item without opening the list, so blocking the popup alone
    // would not keep the value fixed.
    if (m_readOnly)
        return;
    QComboBox::wheelEvent(event);
}

// ---------------------------------------------------------------- TqzComboBoxValueEn

TqzComboBoxValueEn::TqzComboBoxValueEn(QWidget *parent)
    : TqzComboBoxValueW(parent), m_dataSet(new TADODataSet(nullptr))
{
    // Our own key handling replaces the platform's completion.
    setCompleter(nullptr);
    setEditText(QString());
    if (QLineEdit *le = lineEdit()) {
        // Drops the plain Change() connection made in SetStyle(); otherwise one edit would call
        // Change() twice.
        disconnect(le, &QLineEdit::textEdited, this, nullptr);
        connect(le, &QLineEdit::textEdited, this, [this] {
            if (ReadOnly() || Style() != csDropDown) {
                Change();
                return;
            }
            // handleKey() notes what kind of key came before this edit. The note is used up here,
            // so an edit that no key press preceded is found as None. Other starts no search,
            // because handleKey() runs its own for the text it inserts or deletes.
            const PendingEdit p = m_pending;
            m_pending = PendingEdit::None;
            // A user edit leaves no list selection behind (it would stand for an old entry).
            const QString t = currentText();
            // Dropping the selection empties the edit part and setEditText() moves the cursor to
            // the end, so text and caret are both saved and put back.
            const int caret = lineEdit()->cursorPosition();
            if (currentIndex() >= 0) {
                setCurrentIndex(-1);
                setEditText(t);
                lineEdit()->setCursorPosition(caret);
            }
            Change();
            if (p == PendingEdit::Paste || p == PendingEdit::Cut)
                afterEdit(p == PendingEdit::Paste);
            else if (p == PendingEdit::None)
                afterEdit(true); // context menu or drop: pasted text
        });
    }
}

TqzComboBoxValueEn::~TqzComboBoxValueEn()
{
    // The data set was created without an owner, so it is released here.
    delete m_dataSet;
}

void TqzComboBoxValueEn::SetLocalSource(const RecordsetPtr &rows)
{
    // The original is kept as well because SetValue() checks it to tell whether there is a local
    // source at all.
    m_localSource = rows;
    // A clone: the combo's filter stays its own.
    m_dataSet->setRecordset(rows ? rows->clone() : RecordsetPtr());
}

QString TqzComboBoxValueEn::RowText() const
{
    QString text;
    for (const QString &f : m_listFields) {
        if (f.isEmpty())
            continue;
        const QString t = m_dataSet->fieldText(f);
        // The separator is added only after some text: "A1" and "Bolt" give "A1 Bolt", while an
        // empty first field gives just "Bolt".
        if (text.isEmpty())
            text = t;
        else
            text += u' ' + t;
    }
    return text;
}

QString TqzComboBoxValueEn::BuildFilter(const QString &searchText) const
{
    if (searchText.isEmpty())
        return QString();
    QString escaped = searchText;
    // A quote is doubled so that it stays inside the filter's string literal. For the fields a and
    // b and the text x the result is (a like '%x%') or (b like '%x%').
    escaped.replace(u'\'', QStringLiteral("''"));
    QString filter;
    for (const QString &f : m_listFields) {
        if (f.isEmpty())
            continue;
        const QString term = f + QStringLiteral(" like '%") + escaped + QStringLiteral("%')");
        filter += filter.isEmpty() ? u'(' + term : QStringLiteral(" or (") + term;
    }
    return filter;
}

bool TqzComboBoxValueEn::rowMatchesLiteral() const
{
    for (const QString &f : m_listFields) {
        if (!f.isEmpty() && m_dataSet->fieldText(f).contains(m_literal, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool TqzComboBoxValueEn::LoadItems(const QString &searchText)
{
    if (!m_dataSet)
        return true;
    m_literal.clear();
    // In query mode the rows were already chosen by OnDBQuery, so neither a filter nor a literal
    // match is applied.
    if (!m_connectDBQuery) {
        QString filter = BuildFilter(searchText);
        // The filter's LIKE reads % and _ as wildcards: let it narrow, then match literally.
        if (!filter.isEmpty() && (searchText.contains(u'%') || searchText.contains(u'_')))
            m_literal = searchText;
        // Filtering is off while the text is exchanged and goes on again with whichever filter was
        // accepted; an empty one lets all rows through. Searching for 50% shows why the literal is
        // needed: LIKE also accepts 501, and rowMatchesLiteral() drops it.
        m_dataSet->setFiltered(false);
        try {
            m_dataSet->setFilter(filter);
        } catch (const RecordsetError &) {
            // A field name the filter syntax cannot take: match every row in code.
            m_dataSet->setFilter(QString());
            m_literal = searchText;
        }
        m_dataSet->setFiltered(true);
    }
    FillItems();
    return true;
}

void TqzComboBoxValueEn::FillItems()
{
    UpdatingValues = true;
    // Rebuilding the list overwrites the edit part, so what the user has typed and the caret are
    // saved first and restored at the end.
    const QString text = currentText();
    const int caret = lineEdit() ? lineEdit()->cursorPosition() : 0;
    setUpdatesEnabled(false);
    auto restore = qScopeGuard([&] {
        UpdatingValues = false;
        setUpdatesEnabled(true);
    });
    clear();
    m_values.clear();
    setCurrentIndex(-1);
    SetValue(QString());
    QStringList items, values;
    if (m_dataSet->active() && !m_dataSet->isEmpty()) {
        for (m_dataSet->first(); !m_dataSet->eof(); m_dataSet->next()) {
            // Skipped rows do not count towards m_viewRecordCount, so the limit applies to the
            // rows shown.
            if (!m_literal.isEmpty() && !rowMatchesLiteral())
                continue;
            values << m_dataSet->fieldText(m_keyField);
            items << RowText();
            if (items.size() >= m_viewRecordCount)
                break;
        }
    }
    addItems(items);
    m_values = values;
    // Qt can make the first row current when items are added to an empty combo; a refill must not
    // select anything.
    setCurrentIndex(-1);
    if (lineEdit()) {
        setEditText(text);
        lineEdit()->setCursorPosition(caret);
    }
}

// Mode 0 asks for rows matching typed text, mode 1 for the row of a code. Callers check OnDBQuery
// first. If the handler sets no recordset, the data set receives a null one.
void TqzComboBoxValueEn::queryFor(const QString &text, int mode)
{
    RecordsetPtr rs;
    OnDBQuery(text, mode, rs);
    m_dataSet->setRecordset(rs);
}

void TqzComboBoxValueEn::SetValue(const QString &code)
{
    // An empty code is ignored here and does not clear the selection.
    if (code.isEmpty() || SettingValue)
        return;
    if (!m_connectDBQuery && (!m_localSource || !m_dataSet->active() || m_dataSet->isEmpty()))
        return;
    const bool was = UpdatingValues;
    // Keeps Change() silent during the look-up; OnChange then comes from
    // TqzComboBoxValueW::SetValue() alone, once the row is selected.
    UpdatingValues = true;
    auto restore = qScopeGuard([&] { UpdatingValues = was; });
    if (m_connectDBQuery && OnDBQuery)
        queryFor(code, 1);
    LocateValue(code);
}

void TqzComboBoxValueEn::LocateValue(const QString &code)
{
    if (!m_dataSet->active())
        return;
    QString text;
    bool found = false;
    for (m_dataSet->first(); !m_dataSet->eof(); m_dataSet->next()) {
        if (m_dataSet->fieldText(m_keyField) == code) {
            text = RowText();
            found = true;
            break;
        }
    }
    if (!found)
        return;
    // The list may hold only the rows of the last search, so the located row is added to it. Text
    // and code both go in at position 0, after padding, so that every later pair shifts together.
    if (!m_values.contains(code, Qt::CaseInsensitive)) {
        while (m_values.size() < count())
            m_values << QString();
        insertItem(0, text);
        m_values.insert(0, code);
    }
    // The base version selects the row; this class's own SetValue() would start the look-up again.
    TqzComboBoxValueW::SetValue(code);
}

bool TqzComboBoxValueEn::eventFilter(QObject *watched, QEvent *event)
{
    // Editable keys are handled before the base filter and before the line edit sees them. A true
    // result from handleKey() consumes the key, so the line edit does not insert the character a
    // second time.
    if (!ReadOnly() && Style() == csDropDown && event->type() == QEvent::KeyPress
        && (watched == this || watched == lineEdit() || watched == view() || watched == view()->viewport())) {
        if (handleKey(static_cast<QKeyEvent *>(event)))
            return true;
    }
    return TqzComboBoxValueW::eventFilter(watched, event);
}

bool TqzComboBoxValueEn::handleKey(QKeyEvent *ke)
{
    QLineEdit *le = lineEdit();
    if (!le)
        return false;
    const bool listOpen = view()->isVisible();
    if (ke->matches(QKeySequence::Paste))
        m_pending = PendingEdit::Paste;
    else if (ke->matches(QKeySequence::Cut))
        m_pending = PendingEdit::Cut;
    else
        m_pending = PendingEdit::Other;

    const int key = ke->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        const int ci = currentIndex();
        if (listOpen && count() > 0 && ci >= 0) {
            hidePopup();
            // search() leaves the first hit current while the edit part still shows the typed
            // text; Enter is what takes over that row. Without an open list or a current row the
            // key is passed on.
            if (itemText(ci) != currentText()) {
                setEditText(itemText(ci));
                TqzComboBoxValueW::SetValue(ci < m_values.size() ? m_values.at(ci) : QString());
                Change();
            }
            return true;
        }
        return false;
    }
    // The key itself goes on, so the focus still moves.
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        if (AutoDropDown() && listOpen)
            hidePopup();
        return false;
    }
    QString text = le->text();
    int caret = le->cursorPosition();
    if (key == Qt::Key_Backspace) {
        // A selection is removed as a whole and the caret goes to its start.
        if (le->hasSelectedText()) {
            caret = le->selectionStart();
            text.remove(caret, le->selectedText().size());
        } else if (!text.isEmpty() && caret > 0) {
            // A whole character: a surrogate pair goes at once.
            int n = 1;
            // QString counts UTF-16 units: after "abc" and one emoji the caret is at 5, two units
            // go and it ends at 3.
            if (caret >= 2 && text.at(caret - 1).isLowSurrogate() && text.at(caret - 2).isHighSurrogate())
                n = 2;
            caret -= n;
            text.remove(caret, n);
        }
        // The index is cleared before the text is written, since clearing it empties the edit
        // part.
        setCurrentIndex(-1);
        setEditText(text);
        le->setCursorPosition(caret);
        Change();
        search(caret, true);
        return true;
    }
    const QString typed = ke->text();
    if (typed.isEmpty())
        return false;
    // Shortcuts (Ctrl+V, Ctrl+C, ...) are for the edit part, whatever text they carry.
    const Qt::KeyboardModifiers mods = ke->modifiers();
    // Ctrl together with Alt is let through because Windows reports AltGr that way, and AltGr
    // types ordinary characters on many keyboards.
    if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier))
        return false;
    const char16_t first = typed.at(0).unicode();
    if (first < 30 || first == 127) // control characters (Enter, Esc, shortcuts, Delete) go on
        return false;
    if (AutoDropDown() && !listOpen)
        showPopup();
    // A single or double quote is consumed without being inserted; the search still runs on the
    // unchanged text.
    if (typed != QLatin1String("'") && typed != QLatin1String("\"")) {
        int start = caret, len = 0;
        if (le->hasSelectedText()) {
            start = le->selectionStart();
            len = int(le->selectedText().size());
        }
        // Typed text replaces the selection: "abcd" with "bc" selected and x typed becomes "axd"
        // with the caret at 2.
        text = text.left(start) + typed + text.mid(start + len);
        caret = start + int(typed.size());
        setEditText(text);
        le->setCursorPosition(caret);
    }
    search(caret, true);
    return true;
}

void TqzComboBoxValueEn::search(int caret, bool query)
{
    const QString t = currentText();
    // The query has to run before LoadItems(), which in query mode only lists the rows the data
    // set already holds.
    if (query && m_connectDBQuery && OnDBQuery)
        queryFor(t, 0);
    LoadItems(t);
    // Reopen so that the list fits the new count; the search's own opening never reloads the
    // full list (only a later opening by the user does, after an empty result).
    ReloadOnDropDown = false;
    if (view()->isVisible())
        hidePopup();
    if (count() > 0)
        showPopup();
    ReloadOnDropDown = true;
    if (!t.isEmpty() && count() > 0) {
        // The first hit becomes current so that Enter can take it. This writes its text into the
        // edit part, and the setEditText() below brings the typed text back; GetValue() then sees
        // that the two differ and goes by the text.
        setCurrentIndex(0);
        view()->setCurrentIndex(model()->index(0, modelColumn()));
    }
    setEditText(t);
    // setEditText() leaves the cursor at the end, so a caret of 0 means that the caller places it,
    // as afterEdit() does.
    if (caret > 0)
        lineEdit()->setCursorPosition(caret);
}

void TqzComboBoxValueEn::afterEdit(bool paste)
{
    QLineEdit *le = lineEdit();
    // Read before the search, which rewrites the edit part and loses both cursor and selection.
    const int selStart = le->hasSelectedText() ? le->selectionStart() : le->cursorPosition();
    const int selLen = le->hasSelectedText() ? int(le->selectedText().size()) : 0;
    // A paste may query for new rows; a cut passes false and searches the rows already loaded.
    search(0, paste);
    if (selStart > 0) {
        if (selLen > 0)
            le->setSelection(selStart, selLen);
        else
            le->setCursorPosition(selStart);
    }
}
