// SPDX-License-Identifier: MIT
#pragma once
// The host's side of the shared display settings: the block "GlobalMemoryVariantOf<pid>" that
// the host creates at start and in which it writes the grid colours its modules read.
#include "NamedSharedMemory.h"
#include <QString>
#include <cstdint>

namespace SharedDisplayLayout {
constexpr std::size_t Size = 352;
constexpr std::size_t RowColor = 256;
constexpr std::size_t AltRowColor = 260;
constexpr std::size_t SelectedRowColor = 268;
constexpr std::size_t PendingFontColor = 308;
}

// "GlobalMemoryVariantOf" + the handle in decimal (the process id stands for the application
// window handle).
QString SharedDisplayBlockName(qint64 handle);

class SharedDisplayBlock {
public:
    SharedDisplayBlock() = default;
    ~SharedDisplayBlock(); // closes; the name goes with the host

    // Opens or creates the block of this process (or of `handle`); raises NamedSharedMemoryError.
    void create();
    void create(qint64 handle);
    void close();
    bool isOpen() const { return m_memory.isOpen(); }
    QString name() const { return m_memory.name(); }

    // Colour values of the class library (0x00BBGGRR or a system colour constant).
    void setColors(uint32_t rowColor, uint32_t altRowColor, uint32_t selectedRowColor, uint32_t pendingFontColor);
    // The host's usual grid colours: white rows, pale alternate rows, a light selection, blue
    // text for rows waiting for verification.
    void writeDefaultColors();
    void writeColor(std::size_t offset, uint32_t value);
    uint32_t readColor(std::size_t offset) const;

private:
    NamedSharedMemory m_memory;
};
