// SPDX-License-Identifier: MIT
#pragma once
// Filter expressions of a recordset: parsed once, then evaluated per stored row. Internal.
#include "RecordsetStore_p.h"

#include <memory>

namespace qzdata {

class FilterExpr {
public:
    virtual ~FilterExpr() = default;
    virtual bool eval(const Store &store, int row) const = 0;
    // Evaluates the rows [0, rows) at once: out[r] = eval(r) for every row whose care[r] is set
    // (every row when care is null); out[r] of the other rows is left unspecified. Cheap
    // comparisons run over the whole column in one loop, costly ones only where care is set.
    virtual void evalRows(const Store &store, int rows, quint8 *out, const quint8 *care) const = 0;
    // About what a row's test costs (a numeric compare is 1): AND and OR test their cheaper
    // operands first.
    virtual int cost() const = 0;
};

// Parses a filter text against the store's fields; raises RecordsetError with a clear text for
// malformed input or an unknown field. Empty (or blank) text gives null: no filter.
std::shared_ptr<const FilterExpr> parseFilter(const QString &text, const Store &store);

// LIKE match: % any run of characters, _ one character. Both sides must already be case folded.
bool likeMatch(QStringView text, QStringView pattern);

} // namespace qzdata
