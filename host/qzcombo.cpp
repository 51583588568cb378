// SPDX-License-Identifier: MIT
#include "qzcombo.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

// Gives a combo box a read-only state in which its text can still be selected and copied but its
// entry cannot be changed by hand. qzReadOnlyComboBlocks judges one event and returns true to
// swallow it. The class asks it in eventFilter, for the line edit and the list view, and in
// keyPressEvent, for keys sent to the combo itself; wheel, mouse and popup handlers test
// m_readOnly directly. Code can still change the entry through SetCodeText.
bool qzReadOnlyComboBlocks(QComboBox *combo, QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // The line edit keeps its mouse (selecting text to copy); the combo itself never opens.
        if (watched != combo)
            return false;
        const auto *me = static_cast<QMouseEvent *>(event);
        // Other buttons pass, so a right click can still open a context menu.
        return me->button() == Qt::LeftButton;
    }
    case QEvent::Wheel:
        return true;
    case QEvent::KeyPress: {
        const auto *ke = static_cast<QKeyEvent *>(event);
        const int key = ke->key();
        const Qt::KeyboardModifiers mods = ke->modifiers() & ~Qt::KeypadModifier;
        // Stands before the switch because a bare F4 opens the list and is blocked there, while
        // Alt+F4 must still close the window. Alt+Down, which also opens the list, is blocked
        // here.
        if (mods & Qt::AltModifier)
            return key != Qt::Key_F4;
        // The keys let through here move the focus or reach the dialog's buttons; blocking them
        // would trap the user in the field.
        switch (key) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
            return false;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
            // Caret movement in the edit part; in a drop-down list they would change the entry.
            return combo->lineEdit() == nullptr;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_F4:
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            return true;
        default:
            break;
        }
        if (ke->matches(QKeySequence::Copy) || ke->matches(QKeySequence::SelectAll))
            return false;
        // Decided before the text test, because Ctrl with a letter may carry a control character
        // as its text and would then be blocked. Other Ctrl shortcuts pass.
        if (mods & Qt::ControlModifier)
            return ke->matches(QKeySequence::Paste) || ke->matches(QKeySequence::Cut)
                || ke->matches(QKeySequence::Undo) || ke->matches(QKeySequence::Redo);
        // A key that types something would edit the text or jump to an entry; one without text,
        // such as F5, passes.
        return !ke->text().isEmpty();
    }
    default:
        return false;
    }
}

TqzCustomComboBox::TqzCustomComboBox(QWidget *parent) : QComboBox(parent)
{
    setMaxVisibleItems(16);
    connect(this, &QComboBox::currentIndexChanged, this, [this] { IndexChanged(); });
    installFilters();
}

void TqzCustomComboBox::installFilters()
{
    // There is a line edit only while the combo is editable. Calling this again is harmless: Qt
    // keeps one entry per filter object.
    if (QLineEdit *le = lineEdit())
        le->installEventFilter(this);
    view()->installEventFilter(this);
}

QString TqzCustomComboBox::CodeText() const
{
    const int i = currentIndex();
    // An empty result means either no current entry or an entry without data.
    return i < 0 ? QString() : itemData(i).toString();
}

void TqzCustomComboBox::SetCodeText(const QString &code)
{
    // Codes are compared as text, so an entry holding the number 7 matches "7". The first of
    // several equal codes wins, and an unknown code leaves no entry selected.
    int found = -1;
    for (int i = 0; i < count(); ++i) {
        if (itemData(i).toString() == code) {
            found = i;
            break;
        }
    }
    setCurrentIndex(found);
}

void TqzCustomComboBox::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    // The combo may have become editable since the constructor ran, so its present line edit needs
    // the filter too.
    installFilters();
    if (QLineEdit *le = lineEdit())
        le->setReadOnly(readOnly);
    // showPopup only stops new popups; a list already open would still let the user choose.
    if (readOnly)
        hidePopup();
    update();
}

QColor TqzCustomComboBox::Color() const { return palette().color(QPalette::Base); }

void TqzCustomComboBox::SetColor(const QColor &color)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    // A drop-down list paints its face with the button colour.
    p.setColor(QPalette::Button, color);
    setPalette(p);
}

void TqzCustomComboBox::showPopup()
{
    if (m_readOnly)
        return;
    QComboBox::showPopup();
}

bool TqzCustomComboBox::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true ends the event here, before the watched object sees it.
    if (m_readOnly && qzReadOnlyComboBlocks(this, watched, event))
        return true;
    return QComboBox::eventFilter(watched, event);
}

void TqzCustomComboBox::wheelEvent(QWheelEvent *event)
{
    if (m_readOnly)
        return;
    QComboBox::wheelEvent(event);
}

void TqzCustomComboBox::keyPressEvent(QKeyEvent *event)
{
    // Keys sent to the combo itself do not pass through its own event filter, so they are checked
    // here with the combo as the watched object.
    if (m_readOnly && qzReadOnlyComboBlocks(this, this, event)) {
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void TqzCustomComboBox::mousePressEvent(QMouseEvent *event)
{
    if (m_readOnly && event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QComboBox::mousePressEvent(event);
}

void TqzCustomComboBox::paintEvent(QPaintEvent *event)
{
    if (!m_readOnly) {
        QComboBox::paintEvent(event);
        return;
    }
    // The style's face and arrow would say the field can be changed: paint a plain field in the
    // form's read-only colour (the Color the dialog gave it), with the current text.
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Mid));
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so it is
    // shrunk to keep the right and bottom edges visible.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    // An editable combo's line edit is a child widget that paints the text itself; drawing it here
    // too would double it.
    if (!isEditable()) {
        const QRect text = r.adjusted(4, 0, -4, 0);
        p.setPen(palette().color(QPalette::Text));
        p.drawText(text, int(Qt::AlignLeft | Qt::AlignVCenter),
                   fontMetrics().elidedText(currentText(), Qt::ElideRight, text.width()));
    }
}
