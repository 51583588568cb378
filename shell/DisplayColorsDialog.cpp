// SPDX-License-Identifier: MIT
#include "DisplayColorsDialog.h"

#include "qzmsgbox.h"
#include "qzcolors.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

// Edits a private copy of the four grid colours and writes neither the block nor the ini file. A
// click goes through pickColor() to setColor(), which changes the copy and has showColor() redraw
// the button; restoring the defaults takes the same path for all four. Cancelling does not undo
// the copy, so a caller has to look at the dialog's result before using colors().
DisplayColorsDialog::DisplayColorsDialog(const DisplayColors &colors, QWidget *parent)
    : QDialog(parent), m_colors(colors)
{
    setWindowTitle(QStringLiteral("显示颜色设置"));
    setObjectName(QStringLiteral("DisplayColorsDialog"));
    auto *form = new QFormLayout;
    for (int i = 0; i < DisplayColors::Count; ++i) {
        m_buttons[i] = new QPushButton(this);
        m_buttons[i]->setObjectName(QStringLiteral("btn") + DisplayColors::iniKey(i));
        m_buttons[i]->setMinimumWidth(140);
        connect(m_buttons[i], &QPushButton::clicked, this, [this, i] { pickColor(i); });
        form->addRow(DisplayColors::caption(i) + QStringLiteral("："), m_buttons[i]);
        showColor(i);
    }
    auto *buttons = new QDialogButtonBox(this);
    m_btnDefaults = buttons->addButton(QStringLiteral("恢复默认"), QDialogButtonBox::ResetRole);
    m_btnDefaults->setObjectName(QStringLiteral("btnDefaults"));
    QPushButton *ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A button with ResetRole neither accepts nor rejects, so it needs its own connection and the
    // dialog stays open.
    connect(m_btnDefaults, &QPushButton::clicked, this, [this] {
        const DisplayColors d = DisplayColors::defaults();
        for (int i = 0; i < DisplayColors::Count; ++i)
            setColor(i, d.at(i));
    });

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void DisplayColorsDialog::setColor(int index, uint32_t color)
{
    // DisplayColors::at() takes an unknown index for the pending font colour; without this check,
    // index 7 would overwrite that one.
    if (index < 0 || index >= DisplayColors::Count)
        return;
    m_colors.at(index) = color;
    showColor(index);
}

void DisplayColorsDialog::pickColor(int index)
{
    const QColor chosen = QColorDialog::getColor(TColorToQColor(m_colors.at(index)), this,
                                                 DisplayColors::caption(index));
    // A cancelled picker returns an invalid colour, which leaves the old one in place.
    if (chosen.isValid())
        setColor(index, QColorToTColor(chosen));
}

void DisplayColorsDialog::showColor(int index)
{
    const QColor c = TColorToQColor(m_colors.at(index));
    QPixmap swatch(32, 16);
    swatch.fill(c.isValid() ? c : Qt::transparent);
    {
        QPainter p(&swatch);
        p.setPen(Qt::gray);
        // A one-pixel outline reaches one pixel past the rectangle's size, so 32 x 16 is cut to 31
        // x 15 to keep the right and bottom edges visible.
        p.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    }
    m_buttons[index]->setIcon(QIcon(swatch));
    m_buttons[index]->setIconSize(swatch.size());
    m_buttons[index]->setText(c.isValid() ? c.name().toUpper() : QStringLiteral("默认"));
}
