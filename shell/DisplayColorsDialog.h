// SPDX-License-Identifier: MIT
#pragma once
// 显示颜色设置: the four grid colours of the shared display block.
#include "DisplayColors.h"

#include <QDialog>

// Holds a working copy of the colours beside one button for each; the same index, 0 to Count - 1,
// picks a colour and its button.
class QPushButton;

class DisplayColorsDialog : public QDialog {
    Q_OBJECT
public:
    explicit DisplayColorsDialog(const DisplayColors &colors, QWidget *parent = nullptr);

    DisplayColors colors() const { return m_colors; }
    void setColor(int index, uint32_t color);
    // Unlike setColor(), this does not check the index.
    QPushButton *colorButton(int index) const { return m_buttons[index]; }
    QPushButton *btnDefaults() const { return m_btnDefaults; }

private:
    void pickColor(int index);
    void showColor(int index);

    DisplayColors m_colors;
    QPushButton *m_buttons[DisplayColors::Count] = {};
    QPushButton *m_btnDefaults = nullptr;
};
