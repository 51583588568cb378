// SPDX-License-Identifier: MIT
#include "DisplayColors.h"

#include "SharedDisplayBlock.h"

#include <QSettings>

// Keeps the four grid colours in step between a DisplayColors value, the "Display" section of an
// ini file and the process's shared block. at(), caption() and iniKey() share one index order, so
// load() and save() can loop over the colours. ensureDisplayBlock() comes before the block is
// used: it creates the block, has the default colours written and captures them, and
// startDisplayBlock() then puts the saved colours over them.
uint32_t &DisplayColors::at(int index)
{
    switch (index) {
    case 0: return rowColor;
    case 1: return altRowColor;
    case 2: return selectedRowColor;
    default: return pendingFontColor;
    }
}

// The cast lets both overloads share one switch; the colour is returned by value, so nothing is
// written through it.
uint32_t DisplayColors::at(int index) const
{
    return const_cast<DisplayColors *>(this)->at(index);
}

QString DisplayColors::caption(int index)
{
    switch (index) {
    case 0: return QStringLiteral("行颜色");
    case 1: return QStringLiteral("交替行颜色");
    case 2: return QStringLiteral("选中行颜色");
    default: return QStringLiteral("待复核字体颜色");
    }
}

QString DisplayColors::iniKey(int index)
{
    switch (index) {
    case 0: return QStringLiteral("RowColor");
    case 1: return QStringLiteral("AltRowColor");
    case 2: return QStringLiteral("SelectedRowColor");
    default: return QStringLiteral("PendingFontColor");
    }
}

namespace {
DisplayColors &capturedDefaults()
{
    static DisplayColors values;
    return values;
}
} // namespace

DisplayColors DisplayColors::defaults()
{
    ensureDisplayBlock();
    return capturedDefaults();
}

DisplayColors DisplayColors::load(const QString &iniFile)
{
    DisplayColors c = defaults();
    QSettings ini(iniFile, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Display"));
    for (int i = 0; i < Count; ++i) {
        bool ok = false;
        // Base 0 takes the notation from the prefix: "0x00FF8000" and "16744448" give the same
        // colour. A missing key reads as empty text, ok turns false and the default stays.
        const qulonglong v = ini.value(iniKey(i)).toString().trimmed().toULongLong(&ok, 0);
        // RGB only: the pickers never store system colours, and a hand-edited file may be wrong.
        if (ok && v <= 0x00FFFFFF)
            c.at(i) = uint32_t(v);
    }
    return c;
}

bool DisplayColors::save(const QString &iniFile) const
{
    QSettings ini(iniFile, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Display"));
    for (int i = 0; i < Count; ++i)
        ini.setValue(iniKey(i), QString::asprintf("0x%08X", unsigned(at(i))));
    ini.endGroup();
    // Writes to disk now, so that status() on the next line can report a failed write.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

SharedDisplayBlock &shellDisplayBlock()
{
    static SharedDisplayBlock block;
    return block;
}

void ensureDisplayBlock()
{
    SharedDisplayBlock &block = shellDisplayBlock();
    if (block.isOpen())
        return;
    block.create();
    block.writeDefaultColors();
    // Has to be read before saved colours go into the block; afterwards the defaults could no
    // longer be told from it.
    capturedDefaults() = readDisplayColors();
}

void startDisplayBlock(const QString &iniFile)
{
    ensureDisplayBlock();
    writeDisplayColors(DisplayColors::load(iniFile));
}

void writeDisplayColors(const DisplayColors &colors)
{
    shellDisplayBlock().setColors(colors.rowColor, colors.altRowColor, colors.selectedRowColor,
                                  colors.pendingFontColor);
}

DisplayColors readDisplayColors()
{
    const SharedDisplayBlock &block = shellDisplayBlock();
    DisplayColors c;
    c.rowColor = block.readColor(SharedDisplayLayout::RowColor);
    c.altRowColor = block.readColor(SharedDisplayLayout::AltRowColor);
    c.selectedRowColor = block.readColor(SharedDisplayLayout::SelectedRowColor);
    c.pendingFontColor = block.readColor(SharedDisplayLayout::PendingFontColor);
    return c;
}
