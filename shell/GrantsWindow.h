// SPDX-License-Identifier: MIT
#pragma once
// 权限设置: users by account sets, a tick for each of 维护, 删除 and 复核 on every set and for each
// right on the settings' window (审计 too). A double-click (or the space bar) on a tick sends the
// changed rights as one call; a change made pending shows the value it waits for, in the pending
// colours with the tooltip "待复核", until another system administrator verifies it.
#include "AdminCommon.h"

#include <QHash>
#include <QVector>

class GrantsWindow : public AdminListWindow {
    Q_OBJECT
public:
    explicit GrantsWindow(QWidget *parent = nullptr);

    struct Cell {
        int book = 0; // 0: the window's rights
        int bit = 0;
    };
    // The tick columns' cells, by column; a column that is no tick gives bit 0.
    Cell cellOf(TColumnEh *column) const;
    TColumnEh *columnOf(int book, int bit) const;
    // The mask in force, and the one a pending change waits for (-1: none).
    int grantOf(int user, int book) const;
    int pendingGrantOf(int user, int book) const;
    // The text a tick cell shows: "✓", "", or the pending value ("→✓", "→✗").
    QString cellText(int user, int book, int bit) const;
    QList<int> books() const;

public Q_SLOTS:
    bool refresh() override;
    // Gives or takes one right (after asking); false when refused or not asked for.
    bool toggle(int user, int book, int bit);
    // The current cell of the grid.
    bool toggleCurrent();

protected:
    QString cellTip(int row, TColumnEh *column) const override;

private:
    static qint64 key(int user, int book) { return (qint64(user) << 32) | quint32(book); }
    const qzadmin::Change *pendingChange(int user, int book) const;
    void buildColumns();

    QVector<QPair<int, QString>> m_books;
    QHash<qint64, int> m_grants;
    QHash<TColumnEh *, Cell> m_cells;
    bool m_built = false;
    QLabel *m_hint;
};
