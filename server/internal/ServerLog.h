#pragma once
#include <QDateTime>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qz::serverd {

// The log of the server: who called which method, how long it took, the return code. Never a
// password, a token or a parameter's values.
class ServerLog {
public:
    ~ServerLog()
    {
        if (m_file && m_file != stderr)
            std::fclose(m_file);
    }
    bool open(const QString &path, QString *error)
    {
        if (path.isEmpty())
            return true;
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        FILE *f = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
        if (!f) {
            if (fd >= 0)
                ::close(fd);
            *error = QStringLiteral("日志文件 %1 无法写入：%2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        m_file = f;
        return true;
    }
    // One line whatever the message holds: a driver's text may span several.
    void write(const char *level, const QString &message)
    {
        QByteArray text = message.toUtf8();
        for (char &c : text) {
            if (c == '\n' || c == '\r' || c == '\t')
                c = ' ';
        }
        const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + level + ' '
                                + text + '\n';
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fwrite(line.constData(), 1, size_t(line.size()), m_file);
        std::fflush(m_file);
    }

private:
    std::mutex m_mutex;
    FILE *m_file = stderr;
};

} // namespace qz::serverd
