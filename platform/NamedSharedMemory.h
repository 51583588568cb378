// SPDX-License-Identifier: MIT
#pragma once
// Named shared memory: a block that several processes open by name.
//
// POSIX: shm_open/mmap ("/<name>"); Windows: CreateFileMapping/MapViewOfFile on the paging file.
// Not QSharedMemory, which needs a key file on Unix and leaves System V segments behind.
#include <QString>
#include <cstddef>
#include <stdexcept>

// An operating-system error with its code (errno, or GetLastError on Windows).
class NamedSharedMemoryError : public std::runtime_error {
public:
    NamedSharedMemoryError(int code, const QString &message)
        : std::runtime_error(message.toStdString()), m_code(code), m_message(message) {}
    int code() const { return m_code; }
    QString message() const { return m_message; }
private:
    int m_code;
    QString m_message;
};

class NamedSharedMemory {
public:
    NamedSharedMemory() = default;
    ~NamedSharedMemory(); // close()
    NamedSharedMemory(const NamedSharedMemory &) = delete;
    NamedSharedMemory &operator=(const NamedSharedMemory &) = delete;

    // Opens the block of that name, or creates it (zero-filled, readable and writable by this
    // user only) when there is none, and maps `size` bytes. An existing block shorter than
    // `size` is grown. Raises NamedSharedMemoryError with the OS error; the object stays closed.
    void openOrCreate(const QString &name, std::size_t size);
    // Unmaps and closes. With removeOnClose, a POSIX block's name is removed too (processes that
    // have it mapped keep their view), as a Windows mapping goes when its last handle closes.
    void close();

    bool isOpen() const { return m_view != nullptr; }
    void *data() const { return m_view; }
    std::size_t size() const { return m_size; }
    QString name() const { return m_name; }
    // True when openOrCreate made the block (no one had created it before).
    bool created() const { return m_created; }

    void setRemoveOnClose(bool on) { m_removeOnClose = on; }
    bool removeOnClose() const { return m_removeOnClose; }

    // Removes a block's name (POSIX); false when there was none. No-op on Windows.
    static bool remove(const QString &name);

private:
    void *m_view = nullptr;
    std::size_t m_size = 0;
    QString m_name;
    bool m_created = false;
    bool m_removeOnClose = false;
#ifdef _WIN32
    void *m_handle = nullptr;
#endif
};
