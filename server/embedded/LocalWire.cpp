#include "LocalWire.h"

#include <QIODevice>
#include <QtEndian>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace qz::localwire {

namespace {

void setUp(QDataStream &stream)
{
    // Little-endian: on this machine QString's UTF-16 is copied as it is, never byte-swapped.
    stream.setByteOrder(QDataStream::LittleEndian);
    stream.setVersion(QDataStream::Qt_6_4);
}

enum class Got { All, End, Error };

// End: the peer closed the stream; *got says how much came before.
Got readAll(int fd, char *data, qsizetype size, qsizetype *got)
{
    *got = 0;
    while (*got < size) {
        const ssize_t n = ::recv(fd, data + *got, size_t(size - *got), 0);
        if (n > 0)
            *got += n;
        else if (n == 0)
            return Got::End;
        else if (errno != EINTR)
            return Got::Error;
    }
    return Got::All;
}

} // namespace

FrameWriter::FrameWriter() : m_stream(&m_bytes, QIODevice::WriteOnly)
{
    setUp(m_stream);
    m_stream << quint32(0); // the length, filled in by frame()
}

QByteArray &FrameWriter::frame()
{
    const qsizetype body = m_bytes.size() - 4;
    if (body > qsizetype(kMaxFrame) || m_stream.status() != QDataStream::Ok) {
        m_bytes.clear();
        return m_bytes;
    }
    qToLittleEndian<quint32>(quint32(body), m_bytes.data());
    return m_bytes;
}

void setUpReader(QDataStream &stream)
{
    setUp(stream);
}

bool sendFrame(int fd, const QByteArray &frame)
{
    qsizetype sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = ::send(fd, frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
        if (n >= 0)
            sent += n;
        else if (errno != EINTR)
            return false;
    }
    return !frame.isEmpty();
}

ReadResult readFrame(int fd, QByteArray *body)
{
    char head[4];
    qsizetype got = 0;
    const Got h = readAll(fd, head, 4, &got);
    if (h != Got::All)
        return h == Got::End && got == 0 ? ReadResult::End : ReadResult::Broken;
    const quint32 size = qFromLittleEndian<quint32>(head);
    if (size > kMaxFrame)
        return ReadResult::Broken;
    *body = QByteArray(qsizetype(size), Qt::Uninitialized);
    return readAll(fd, body->data(), size, &got) == Got::All ? ReadResult::Frame : ReadResult::Broken;
}

} // namespace qz::localwire
