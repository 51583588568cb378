// SPDX-License-Identifier: MIT
#pragma once
// Case folding of UTF-16 units for the data layer's compares, without making a folded copy of a
// text. Internal.
//
// A unit outside the surrogates folds as QChar::toCaseFolded folds it, which is also what
// QString::toCaseFolded and the case-insensitive QStringView::compare do with it. Surrogates
// are left to those functions themselves: a caller that meets one takes the QString path.
#include <QtGlobal>

namespace qzdata {

struct FoldPages {
    // 256 units per page; null where no unit of the page changes.
    const char16_t *page[256];
    // One bit per unit that another unit folds to.
    quint64 target[1024];
};

const FoldPages &foldPages();

inline bool isSurrogateUnit(char16_t u)
{
    return (u & 0xF800) == 0xD800;
}

// The folded unit of a unit that is not a surrogate.
inline char16_t foldUnit(const FoldPages &f, char16_t u)
{
    const char16_t *p = f.page[u >> 8];
    return p ? p[u & 0xFF] : u;
}

// A unit that only itself folds to, and itself unchanged: a folded text holds it exactly where
// the text does (a surrogate, whose folding is QString's, and U+FFFD, which QString may put in
// the place of a lone surrogate, excluded).
inline bool isCaselessUnit(const FoldPages &f, char16_t u)
{
    return !isSurrogateUnit(u) && u != 0xFFFD && foldUnit(f, u) == u && !((f.target[u >> 6] >> (u & 63)) & 1u);
}

} // namespace qzdata
