// SPDX-License-Identifier: MIT
#pragma once
// Grid colours of the shared display block: the host writes them, the modules' grids read them.
#include <QColor>
#include <QString>
#include <cstdint>

class SharedDisplayBlock;

struct DisplayColors {
    // Colour values of the class library (0x00BBGGRR).
    uint32_t rowColor = 0;
    uint32_t altRowColor = 0;
    uint32_t selectedRowColor = 0;
    uint32_t pendingFontColor = 0;

    static constexpr int Count = 4;
    uint32_t &at(int index);
    uint32_t at(int index) const;
    static QString caption(int index);  // 行颜色, 交替行颜色, 选中行颜色, 待复核字体颜色
    static QString iniKey(int index);

    // The host's usual colours: those the block writer puts in a new block (opens the
    // process's block when it is not open yet).
    static DisplayColors defaults();
    // From the shell's ini file (section "Display"); defaults for missing or bad values.
    static DisplayColors load(const QString &iniFile);
    bool save(const QString &iniFile) const;

    bool operator==(const DisplayColors &) const = default;
};

// The process's block, created at start-up before any module loads (a module maps it on load
// and would otherwise make a zero-filled one of its own). Raises NamedSharedMemoryError.
SharedDisplayBlock &shellDisplayBlock();
// Creates the block with the default colours when it is not open yet.
void ensureDisplayBlock();
// Creates the block and writes the colours saved in the ini file.
void startDisplayBlock(const QString &iniFile);
void writeDisplayColors(const DisplayColors &colors);
DisplayColors readDisplayColors();
