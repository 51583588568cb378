// SPDX-License-Identifier: MIT
#include "SharedDisplayBlock.h"

#include <QCoreApplication>
#include <atomic>

// Publishes grid colours in a named memory block whose name ends in a handle, by default the
// process id, so a reader that knows the handle can find it. One of the create calls must come
// first: until the block is open, writes are dropped and reads give 0. setColors passes its values
// through writeColor, which checks the offset and stores one aligned 32-bit value at a time.
QString SharedDisplayBlockName(qint64 handle)
{
    return QStringLiteral("GlobalMemoryVariantOf%1").arg(handle);
}

SharedDisplayBlock::~SharedDisplayBlock()
{
    close();
}

void SharedDisplayBlock::create()
{
    create(QCoreApplication::applicationPid());
}

void SharedDisplayBlock::create(qint64 handle)
{
    m_memory.setRemoveOnClose(true);
    m_memory.openOrCreate(SharedDisplayBlockName(handle), SharedDisplayLayout::Size);
}

void SharedDisplayBlock::close()
{
    m_memory.close();
}

void SharedDisplayBlock::writeColor(std::size_t offset, uint32_t value)
{
    // In a block of 352 bytes the last offset accepted is 348; 350 is not a multiple of 4 and 352
    // leaves no room, so both are dropped without an error.
    if (!m_memory.isOpen() || offset % 4 != 0 || offset + 4 > m_memory.size())
        return;
    // Readers take whole aligned 32-bit values without a lock.
    auto *cell = reinterpret_cast<uint32_t *>(static_cast<char *>(m_memory.data()) + offset);
    // Relaxed order keeps one value whole but sets no order between values: a reader may see a new
    // row colour beside an old font colour.
    std::atomic_ref<uint32_t>(*cell).store(value, std::memory_order_relaxed);
}

uint32_t SharedDisplayBlock::readColor(std::size_t offset) const
{
    // 0 is also the value of black, so the result alone does not tell a refused offset from a
    // stored black.
    if (!m_memory.isOpen() || offset % 4 != 0 || offset + 4 > m_memory.size())
        return 0;
    auto *cell = reinterpret_cast<uint32_t *>(static_cast<char *>(m_memory.data()) + offset);
    return std::atomic_ref<uint32_t>(*cell).load(std::memory_order_relaxed);
}

void SharedDisplayBlock::setColors(uint32_t rowColor, uint32_t altRowColor, uint32_t selectedRowColor,
                                   uint32_t pendingFontColor)
{
    writeColor(SharedDisplayLayout::RowColor, rowColor);
    writeColor(SharedDisplayLayout::AltRowColor, altRowColor);
    writeColor(SharedDisplayLayout::SelectedRowColor, selectedRowColor);
    writeColor(SharedDisplayLayout::PendingFontColor, pendingFontColor);
}

void SharedDisplayBlock::writeDefaultColors()
{
    // 0x00BBGGRR. Pending rows in red, as the settings window's legend shows them.
    setColors(0x00FFFFFF, 0x00F7F2EE, 0x00F0D9C6, 0x000000FF);
}
