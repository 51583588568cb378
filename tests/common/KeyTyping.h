// SPDX-License-Identifier: MIT
#pragma once
// Typing as the keyboard does: one whole character per key event, in any script (a character
// outside the basic plane goes as its surrogate pair in one event).
#include <QString>
#include <QTest>
#include <QWidget>

namespace qztest {

inline void typeText(QWidget *w, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString ch = text.at(i);
        if (text.at(i).isHighSurrogate() && i + 1 < text.size())
            ch += text.at(++i);
        QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, ch, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, ch, Qt::NoModifier);
    }
}

} // namespace qztest
