// SPDX-License-Identifier: MIT
#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qz::serverd {

// True when fd is the stream that systemd connected to the journal (JOURNAL_STREAM names its
// device and inode): a file or terminal that inherited the variable is not.
inline bool isJournalStream(int fd)
{
    const char *env = std::getenv("JOURNAL_STREAM");
    if (!env || !*env)
        return false;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(env, "%llu:%llu", &dev, &ino) != 2)
        return false;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (unsigned long long)st.st_dev == dev && (unsigned long long)st.st_ino == ino;
}

// One event, one line: a driver's text may span several, and a tab or a carriage return would
// make the line read differently elsewhere.
inline QByteArray foldedLine(const QString &message)
{
    QByteArray text = message.toUtf8();
    for (char &c : text) {
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    }
    return text;
}

// sd-daemon's prefix for a level: journald files the line at that priority (journalctl -p).
inline const char *journalPrefix(const char *level)
{
    if (!std::strcmp(level, "ERROR"))
        return "<3>"; // SD_ERR
    if (!std::strcmp(level, "WARN"))
        return "<4>"; // SD_WARNING
    if (!std::strcmp(level, "INFO"))
        return "<6>"; // SD_INFO
    return "<5>";     // SD_NOTICE
}

// "2027-01-02T08:20:26.517+08:00": local time with its offset, so that lines of machines in
// other zones (or of a zone change) still sort and compare.
inline QByteArray isoTimestamp()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toUtf8();
}

// The log of the server: who called which method, how long it took, the return code. Never a
// password, a token or a parameter's values. To the journal (standard error under systemd)
// each line carries its priority and no time, which journald adds; to a file or a terminal
// the time in ISO 8601 with the zone, then the level.
class ServerLog {
public:
    ~ServerLog()
    {
        if (m_file && m_file != stderr)
            std::fclose(m_file);
    }
    bool open(const QString &path, QString *error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_path = path;
        if (path.isEmpty()) {
            m_journal = isJournalStream(STDERR_FILENO);
            return true;
        }
        FILE *f = openFile(path, error);
        if (!f)
            return false;
        m_file = f;
        m_journal = false;
        return true;
    }
    // SIGHUP after logrotate moved the file: the next lines go to a new file of that name. On
    // failure the old file stays in use, so no line is lost.
    bool reopen(QString *error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_path.isEmpty())
            return true;
        FILE *f = openFile(m_path, error);
        if (!f)
            return false;
        if (m_file && m_file != stderr)
            std::fclose(m_file);
        m_file = f;
        return true;
    }
    bool toJournal() const { return m_journal; }
    static QByteArray format(const char *level, const QString &message, bool journal)
    {
        if (journal)
            return journalPrefix(level) + foldedLine(message) + '\n';
        return isoTimestamp() + ' ' + level + ' ' + foldedLine(message) + '\n';
    }
    void write(const char *level, const QString &message)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const QByteArray line = format(level, message, m_journal);
        std::fwrite(line.constData(), 1, size_t(line.size()), m_file);
        std::fflush(m_file);
    }

private:
    static FILE *openFile(const QString &path, QString *error)
    {
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        FILE *f = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
        if (!f) {
            const int e = errno;
            if (fd >= 0)
                ::close(fd);
            *error = QStringLiteral("日志文件 %1 无法写入：%2").arg(path, QString::fromLocal8Bit(std::strerror(e)));
            return nullptr;
        }
        return f;
    }

    std::mutex m_mutex;
    FILE *m_file = stderr;
    QString m_path;
    bool m_journal = isJournalStream(STDERR_FILENO);
};

} // namespace qz::serverd
