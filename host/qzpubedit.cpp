// SPDX-License-Identifier: MIT
#include "qzpubedit.h"

#include "Dllinterface.h"
#include "QzWorkflow.h"
#include "Recordset.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStylePainter>
#include <QToolButton>

// Keeps the account sets fetched by Refresh in m_books and m_grants and lets rebuild fill the
// model from them, so changing the entry filter or the selection mode of a loaded list needs no
// further gateway call. The model holds the selection: the current index, or the check states when
// m_multi is set. SelectedBooks reads it back, and SelectionGrant builds on that. Methods that
// depend on the list call ensureLoaded first.
TqzComboBook::TqzComboBook(QWidget *parent) : TqzCustomComboBox(parent), m_model(new QStandardItemModel(this))
{
    setModel(m_model);
    // Mouse events inside the open list go to the view's viewport, not to the view or the combo,
    // so eventFilter has to watch that widget.
    view()->viewport()->installEventFilter(this);
}

void TqzComboBook::ensureLoaded()
{
    // While the gateway is closed m_loaded stays false, so a later call tries again.
    if (!m_loaded && GatewayIsOpen())
        Refresh();
}

bool TqzComboBook::Refresh(QString *error)
{
    // Taken first because the selection lives in the model, which rebuild clears.
    const QList<int> keep = SelectedBooks();
    m_books.clear();
    m_grants.clear();
    QVariant result;
    QString err;
    const int rc = BussinessMethod(qz::workflow::UserBookListMethod, QString(), result, err);
    // Set on failure too, so that ensureLoaded does not repeat a refused call at every question;
    // after that only Refresh asks again. It also comes before rebuild, whose OnChange may run
    // handlers that lead back to ensureLoaded.
    m_loaded = true;
    if (rc >= 0) {
        const RecordsetPtr rs = XmlToRecordSet(result.toString());
        if (rs) {
            const int fId = rs->fieldIndex(QStringLiteral("l_id"));
            const int fName = rs->fieldIndex(QStringLiteral("vc_name"));
            const int fType = rs->fieldIndex(QStringLiteral("l_type"));
            const int fGrant = rs->fieldIndex(QStringLiteral("l_grant"));
            // Without the number column no row is usable and the list stays empty; a missing name,
            // type or rights column just leaves "" or 0.
            if (fId >= 0) {
                for (int r = 0; r < rs->recordCount(); ++r) {
                    Book b;
                    b.id = rs->valueAt(r, fId).toInt();
                    b.name = fName >= 0 ? rs->valueAt(r, fName).toString() : QString();
                    b.type = fType >= 0 ? rs->valueAt(r, fType).toInt() : 0;
                    b.grant = fGrant >= 0 ? rs->valueAt(r, fGrant).toUInt() : 0;
                    m_books.append(b);
                    m_grants.insert(b.id, b.grant);
                }
            }
        }
    } else if (error) {
        *error = err;
    }
    rebuild(keep);
    return rc >= 0;
}

void TqzComboBook::rebuild(const QList<int> &keep)
{
    const QString before = CodeText();
    // Clearing and refilling can move the current index more than once; IndexChanged stays silent
    // until the flag drops.
    m_rebuilding = true;
    m_model->clear();
    for (const Book &b : std::as_const(m_books)) {
        if (m_entryId == 1 && !qz::workflow::hasRight(b.grant, qz::workflow::RightMaintain))
            continue;
        auto *item = new QStandardItem(QStringLiteral("%1_%2").arg(b.id).arg(b.name));
        item->setData(QString::number(b.id), Qt::UserRole);
        if (m_multi) {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setData(keep.contains(b.id) ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
        }
        m_model->appendRow(item);
    }
    // Picks the first row whose number is in keep: with 3 and 5 kept and rows 2, 5, 3, row 1
    // becomes current. Without a match -1 remains, meaning no selection.
    int current = -1;
    if (!m_multi) {
        for (int i = 0; i < m_model->rowCount() && current < 0; ++i)
            if (keep.contains(m_model->item(i)->data(Qt::UserRole).toString().toInt()))
                current = i;
    }
    setCurrentIndex(current);
    m_rebuilding = false;
    update();
    if (CodeText() != before)
        Q_EMIT OnChange();
}

void TqzComboBook::IndexChanged()
{
    // Rebuilding reports once at its end; with check boxes the current entry is no selection.
    if (!m_rebuilding && !m_multi)
        Q_EMIT OnChange();
}

QList<int> TqzComboBook::SelectedBooks() const
{
    QList<int> r;
    if (m_multi) {
        for (int i = 0; i < m_model->rowCount(); ++i) {
            const QStandardItem *it = m_model->item(i);
            if (it->data(Qt::CheckStateRole).toInt() == Qt::Checked)
                r << it->data(Qt::UserRole).toString().toInt();
        }
    } else if (currentIndex() >= 0) {
        r << itemData(currentIndex()).toString().toInt();
    }
    return r;
}

QString TqzComboBook::CodeText() const
{
    if (!m_multi)
        return TqzCustomComboBox::CodeText();
    QStringList parts;
    for (int id : SelectedBooks())
        parts << QString::number(id);
    return parts.join(u',');
}

void TqzComboBook::SetCodeText(const QString &code)
{
    ensureLoaded();
    QList<int> wanted;
    // "3, x,5" gives 3 and 5: parts that are not integers are skipped.
    for (const QString &p : code.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int id = p.trimmed().toInt(&ok);
        if (ok)
            wanted << id;
    }
    if (!m_multi) {
        int found = -1;
        // Tries the numbers in the order written, not in list order: "9,5,3" with only 3 and 5
        // offered selects 5.
        for (int id : std::as_const(wanted)) {
            found = findData(QString::number(id));
            if (found >= 0)
                break;
        }
        setCurrentIndex(found);
        return;
    }
    const QString before = CodeText();
    for (int i = 0; i < m_model->rowCount(); ++i) {
        QStandardItem *it = m_model->item(i);
        it->setData(wanted.contains(it->data(Qt::UserRole).toString().toInt()) ? Qt::Checked : Qt::Unchecked,
                    Qt::CheckStateRole);
    }
    update();
    if (CodeText() != before)
        Q_EMIT OnChange();
}

void TqzComboBook::SetMultiSelect(bool multi)
{
    if (m_multi == multi)
        return;
    // Must be read before m_multi flips, since SelectedBooks uses that flag to choose between
    // check states and the current index.
    const QList<int> keep = SelectedBooks();
    m_multi = multi;
    rebuild(keep);
}

void TqzComboBook::SetEntryID(int entryId)
{
    m_entryId = entryId;
    ensureLoaded();
    // Selected sets that the new filter hides drop out of the selection.
    rebuild(SelectedBooks());
}

void TqzComboBook::SetShowEditButton(bool show)
{
    m_showEdit = show;
    if (show && !m_editButton) {
        m_editButton = new QToolButton(this);
        m_editButton->setText(QStringLiteral("…"));
        m_editButton->setFocusPolicy(Qt::NoFocus);
        m_editButton->setToolTip(QStringLiteral("账套设置"));
        connect(m_editButton, &QToolButton::clicked, this, &TqzComboBook::OnEditButtonClick);
    }
    if (m_editButton) {
        m_editButton->setVisible(show);
        placeEditButton();
    }
}

void TqzComboBook::placeEditButton()
{
    if (!m_editButton)
        return;
    // Two pixels stay free above and below, and 20 on the right for the arrow: in a combo of 200 x
    // 24, h is 20 and the button covers x 160 to 179.
    const int h = height() - 4;
    // Left of the arrow.
    m_editButton->setGeometry(width() - h - 20, 2, h, h);
}

uint32_t TqzComboBook::GetBookGrant(int book)
{
    ensureLoaded();
    // m_grants covers the whole fetched list, so sets hidden by EntryID 1 are answered too.
    return m_grants.value(book, 0);
}

uint32_t TqzComboBook::SelectionGrant()
{
    ensureLoaded();
    const QList<int> sel = SelectedBooks();
    if (sel.isEmpty())
        return 0;
    // All ones leaves the first AND unchanged: grants 7 and 5 give 5, and one unknown number
    // brings the mask to 0. The empty selection returned earlier, or it would get every bit.
    uint32_t mask = 0xFFFFFFFFu;
    for (int id : sel)
        mask &= m_grants.value(id, 0);
    return mask;
}

QString TqzComboBook::GetBookName(int book)
{
    ensureLoaded();
    for (const Book &b : std::as_const(m_books))
        if (b.id == book)
            return b.name;
    return QString();
}

void TqzComboBook::showEvent(QShowEvent *event)
{
    ensureLoaded();
    TqzCustomComboBox::showEvent(event);
}

void TqzComboBook::showPopup()
{
    ensureLoaded();
    // Drops a press left from an earlier opening, so that a lone release matches no row.
    m_pressedRow = -1;
    TqzCustomComboBox::showPopup();
}

QString TqzComboBook::summaryText() const
{
    QStringList parts;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const QStandardItem *it = m_model->item(i);
        if (it->data(Qt::CheckStateRole).toInt() == Qt::Checked)
            parts << it->text();
    }
    return parts.join(QStringLiteral(", "));
}

void TqzComboBook::paintEvent(QPaintEvent *event)
{
    if (!m_multi || ReadOnly()) {
        TqzCustomComboBox::paintEvent(event);
        return;
    }
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // The current entry is no selection here, so the label shows the checked entries' full texts
    // instead.
    opt.currentText = summaryText();
    opt.currentIcon = QIcon();
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    p.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

void TqzComboBook::resizeEvent(QResizeEvent *event)
{
    TqzCustomComboBox::resizeEvent(event);
    placeEditButton();
}

QSize TqzComboBook::sizeHint() const
{
    QSize s = TqzCustomComboBox::sizeHint();
    // Room for the square edit button: a hint of 100 x 24 becomes 124 x 24.
    if (m_showEdit)
        s.rwidth() += s.height();
    return s;
}

bool TqzComboBook::eventFilter(QObject *watched, QEvent *event)
{
    // A click on a checkable entry toggles it and keeps the list open.
    if (m_multi && !ReadOnly() && watched == view()->viewport()
        && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress)) {
        const auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton)
            return true;
        const QModelIndex idx = view()->indexAt(me->position().toPoint());
        if (event->type() == QEvent::MouseButtonPress) {
            m_pressedRow = idx.isValid() ? idx.row() : -1;
        } else {
            // Only a whole click on the entry toggles it: the release of the click that opened the
            // list lands on the entry under the combo and must not check it.
            const int pressed = m_pressedRow;
            m_pressedRow = -1;
            QStandardItem *it = m_model->itemFromIndex(idx);
            // Off the entries both idx.row() and pressed can be -1 and compare equal; the null
            // item is what stops the toggle there.
            if (it && idx.row() == pressed) {
                const bool on = it->data(Qt::CheckStateRole).toInt() == Qt::Checked;
                it->setData(on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
                update();
                Q_EMIT OnChange();
            }
        }
        return true;
    }
    return TqzCustomComboBox::eventFilter(watched, event);
}
