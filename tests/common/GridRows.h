// SPDX-License-Identifier: MIT
#pragma once
// The grid row that shows a setting's key in a given state, or -1.

#include "TDBGridEh.h"

#include <QString>

inline int gridRowOfKey(TDBGridEh *g, int book, int id, int state)
{
    for (int r = 0; r < g->RowCount(); ++r)
        if (g->FieldValueAt(r, QStringLiteral("L_ZTBH")).toInt() == book
            && g->FieldValueAt(r, QStringLiteral("L_BH")).toInt() == id
            && g->FieldValueAt(r, QStringLiteral("state")).toInt() == state)
            return r;
    return -1;
}
