// SPDX-License-Identifier: MIT
#pragma once
// A list frame as the settings window sets one up (business-type codes with their texts, the
// NodeID fields, the verification columns), over whatever rows a benchmark hands it.
#include "Base_ListFrame.h"
#include "TADODataSet.h"

#include <QStringList>

#include <initializer_list>
#include <utility>

class BenchFrame : public TBaseListFrame {
public:
    // Each column as {field name, "width=..;title=..;align=.."}.
    explicit BenchFrame(std::initializer_list<std::pair<const char *, const char *>> columns)
    {
        ds = new TADODataSet(this);
        for (const auto &[field, spec] : columns)
            ApplyColumnSpec(FindColumn(QString::fromLatin1(field), true), QString::fromUtf8(spec));
        TColumnEh *yw = FindColumn(QStringLiteral("L_YWLX"), false);
        yw->setKeyList(QStringLiteral("1,2,3,4,10,11").split(u','));
        yw->setPickList(QStringLiteral("申购,赎回,转入,转出,分红,赎回收益").split(u','));
        SetLookField(QStringLiteral("L_ZTBH;L_BH;state"));
        SetVerifyEnabled(true);
        OnRefresh = [this](TADODataSet *&d) {
            ds->setRecordset(rows);
            d = ds;
        };
        resize(900, 600);
    }
    TADODataSet *ds;
    RecordsetPtr rows;
};
