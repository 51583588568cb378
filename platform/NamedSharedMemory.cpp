// SPDX-License-Identifier: MIT
#include "NamedSharedMemory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
[[noreturn]] void raiseLastError(const QString &what)
{
    // Read before any other call, since later system calls may overwrite the thread's last error.
    const DWORD code = GetLastError();
    wchar_t *buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    // When the system has no text for the code, the number itself serves as the message.
    QString text = buffer ? QString::fromWCharArray(buffer).trimmed() : QString::number(code);
    // FormatMessageW allocated this buffer, so it must be released with LocalFree, and before the
    // throw leaves the function.
    if (buffer)
        LocalFree(buffer);
    throw NamedSharedMemoryError(int(code), QStringLiteral("%1: %2").arg(what, text));
}
#else
[[noreturn]] void raiseErrno(int code, const QString &what)
{
    throw NamedSharedMemoryError(code, QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(code))));
}

// POSIX names for shared memory start with a slash. openOrCreate refuses names that contain one,
// so this is the only slash in the paths it opens.
QByteArray posixName(const QString &name)
{
    return "/" + name.toUtf8();
}
#endif

} // namespace

NamedSharedMemory::~NamedSharedMemory()
{
    close();
}

#ifdef _WIN32

void NamedSharedMemory::openOrCreate(const QString &name, std::size_t size)
{
    // Any earlier block is released first. The members are set only after the mapping succeeds, so
    // a failure leaves the object closed.
    close();
    const std::wstring wname = name.toStdWString();
    bool created = false;
    HANDLE handle = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wname.c_str());
    if (!handle) {
        handle = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(size), wname.c_str());
        if (!handle)
            raiseLastError(QStringLiteral("无法创建共享内存 %1").arg(name));
        // Another process may create the block between the two calls. CreateFileMappingW then
        // succeeds with a handle to that block and reports ERROR_ALREADY_EXISTS, so this object
        // does not count as the creator.
        created = GetLastError() != ERROR_ALREADY_EXISTS;
    }
    void *view = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (!view) {
        // CloseHandle may change the last error, so the mapping's code is kept and put back for
        // raiseLastError to read.
        const DWORD code = GetLastError();
        CloseHandle(handle);
        SetLastError(code);
        raiseLastError(QStringLiteral("无法映射共享内存 %1").arg(name));
    }
    m_handle = handle;
    m_view = view;
    m_size = size;
    m_name = name;
    m_created = created;
}

// Each resource is tested and then cleared, so closing twice, or closing an object never opened,
// does nothing.
void NamedSharedMemory::close()
{
    if (m_view)
        UnmapViewOfFile(m_view);
    if (m_handle)
        CloseHandle(m_handle);
    m_view = nullptr;
    m_handle = nullptr;
    m_size = 0;
    m_created = false;
}

// Windows has no name to unlink: the mapping goes with its last handle and view.
bool NamedSharedMemory::remove(const QString &)
{
    return false;
}

#else

void NamedSharedMemory::openOrCreate(const QString &name, std::size_t size)
{
    close();
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        raiseErrno(EINVAL, QStringLiteral("共享内存名称无效 %1").arg(name));
    const QByteArray path = posixName(name);
    bool created = true;
    // O_EXCL makes creation atomic: of several processes starting together exactly one succeeds,
    // and the others get EEXIST and open the existing block below.
    int fd = shm_open(path.constData(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = shm_open(path.constData(), O_RDWR, 0);
    }
    if (fd < 0)
        raiseErrno(errno, QStringLiteral("无法打开共享内存 %1").arg(name));

    // A new object has length 0; an existing one may still be 0 when its creator has not sized
    // it yet. Growing fills with zeros, and touching pages past the end would fault.
    struct stat st {};
    // Only a block that is too short is resized: with size 4096, a length of 0 grows to 4096,
    // while 8192 stays, so another process's larger mapping is not cut.
    if (fstat(fd, &st) != 0 || (std::size_t(st.st_size) < size && ftruncate(fd, off_t(size)) != 0)) {
        const int code = errno;
        ::close(fd);
        // Only a name made by this call is taken back; an existing block may be in use by others.
        if (created)
            shm_unlink(path.constData());
        raiseErrno(code, QStringLiteral("无法设置共享内存大小 %1").arg(name));
    }
    void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Saved at once because the close below may change errno. The value has meaning only when mmap
    // failed.
    const int mapError = errno;
    ::close(fd); // the mapping keeps the object alive
    if (view == MAP_FAILED) {
        if (created)
            shm_unlink(path.constData());
        raiseErrno(mapError, QStringLiteral("无法映射共享内存 %1").arg(name));
    }
    m_view = view;
    m_size = size;
    m_name = name;
    m_created = created;
}

void NamedSharedMemory::close()
{
    if (m_view) {
        // The length must be the one that was mapped, so m_size is cleared only afterwards.
        munmap(m_view, m_size);
        // m_name is not cleared by close, and m_removeOnClose also stays set for a later opening.
        if (m_removeOnClose)
            shm_unlink(posixName(m_name).constData());
    }
    m_view = nullptr;
    m_size = 0;
    m_created = false;
}

bool NamedSharedMemory::remove(const QString &name)
{
    // Any failure gives false, not just a missing name. Existing mappings stay usable, but a later
    // open of the name no longer finds this block.
    return shm_unlink(posixName(name).constData()) == 0;
}

#endif
