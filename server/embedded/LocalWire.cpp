// SPDX-License-Identifier: MIT
#include "LocalWire.h"

#include <QIODevice>
#include <QtEndian>

#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace qz::localwire {

namespace {

enum class Got { All, End, Error };

// End: the peer closed the stream; *got says how much came before.
Got readAll(int fd, char *data, qsizetype size, qsizetype *got)
{
    *got = 0;
    // A stream socket may hand over fewer bytes than asked for, so this goes on until size is
    // reached; a size of 0 gives All without touching the socket.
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

// m_stream writes into m_bytes by pointer, so m_bytes must stay declared first in the class, to be
// built before the stream and destroyed after it.
HeadWriter::HeadWriter() : m_stream(&m_bytes, QIODevice::WriteOnly)
{
    setUpStream(m_stream);
}

void setUpStream(QDataStream &stream)
{
    stream.setByteOrder(QDataStream::LittleEndian);
    stream.setVersion(QDataStream::Qt_6_4);
}

void writeLoginRequest(QDataStream &out, const LoginRequest &r)
{
    out << qint32(r.userId) << r.password << r.code << r.newPassword << r.unlock;
}

// Fields come in the order writeLoginRequest puts them. A short head is not reported here: the
// caller has to check the stream's status.
void readLoginRequest(QDataStream &in, LoginRequest *r)
{
    qint32 id = -1;
    in >> id >> r->password >> r->code >> r->newPassword >> r->unlock;
    r->userId = id;
}

void writeLoginReply(QDataStream &out, const LoginReply &r)
{
    out << qint32(r.step) << qint32(r.rc) << r.error << r.userName << r.enrolSecret << r.enrolUri << r.lastLogin
        << r.lastAddress << qint32(r.failedSince) << qint32(r.idleMinutes) << r.demo;
}

void readLoginReply(QDataStream &in, LoginReply *r)
{
    qint32 step = LoginReply::Refused, rc = LoginRefused, failed = 0, idle = 0;
    in >> step >> rc >> r->error >> r->userName >> r->enrolSecret >> r->enrolUri >> r->lastLogin >> r->lastAddress
        >> failed >> idle >> r->demo;
    // A number outside Done to Refused is no valid step, so it is taken as a refusal and not as a
    // log-in.
    r->step = step >= LoginReply::Done && step <= LoginReply::Refused ? LoginReply::Step(step) : LoginReply::Refused;
    r->rc = rc;
    r->failedSince = failed;
    r->idleMinutes = idle;
}

bool sendFrame(int fd, const QByteArray &head, const QString &text)
{
    const qsizetype textBytes = text.size() * qsizetype(sizeof(char16_t));
    if (head.size() > qsizetype(kMaxPart) || textBytes > qsizetype(kMaxPart))
        return false;
    // A head of 5 bytes and a text of 3 characters give the sizes 5 and 6 and a frame of 8 + 5 + 6
    // = 19 bytes.
    char sizes[8];
    qToLittleEndian<quint32>(quint32(head.size()), sizes);
    qToLittleEndian<quint32>(quint32(textBytes), sizes + 4);
    iovec parts[3] = {{sizes, sizeof sizes},
                      {const_cast<char *>(head.constData()), size_t(head.size())},
                      {const_cast<QChar *>(text.constData()), size_t(textBytes)}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = 3;
    while (msg.msg_iovlen > 0) {
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // What was sent is dropped from the front of the parts.
        while (msg.msg_iovlen > 0 && size_t(n) >= msg.msg_iov->iov_len) {
            // With a head of 10 bytes and n = 12, the 8 size bytes go first and leave n = 4; the
            // head then starts 4 bytes later with 6 to send. An empty part has length 0 and is
            // dropped too, so the loop also ends for a frame without text.
            n -= ssize_t(msg.msg_iov->iov_len);
            ++msg.msg_iov;
            --msg.msg_iovlen;
        }
        if (msg.msg_iovlen > 0) {
            msg.msg_iov->iov_base = static_cast<char *>(msg.msg_iov->iov_base) + n;
            msg.msg_iov->iov_len -= size_t(n);
        }
    }
    return true;
}

ReadResult readFrame(int fd, QByteArray *head, QString *text)
{
    char sizes[8];
    qsizetype got = 0;
    const Got s = readAll(fd, sizes, sizeof sizes, &got);
    // Only a close before the first size byte is a clean end; 3 bytes and then a close is Broken.
    if (s != Got::All)
        return s == Got::End && got == 0 ? ReadResult::End : ReadResult::Broken;
    // The sizes are checked before memory is taken for them, and an odd text size is no whole
    // number of UTF-16 units.
    const quint32 headBytes = qFromLittleEndian<quint32>(sizes);
    const quint32 textBytes = qFromLittleEndian<quint32>(sizes + 4);
    if (headBytes > kMaxPart || textBytes > kMaxPart || textBytes % sizeof(char16_t))
        return ReadResult::Broken;
    *head = QByteArray(qsizetype(headBytes), Qt::Uninitialized);
    if (readAll(fd, head->data(), headBytes, &got) != Got::All)
        return ReadResult::Broken;
    *text = textBytes ? QString(qsizetype(textBytes / sizeof(char16_t)), Qt::Uninitialized) : QString();
    if (textBytes && readAll(fd, reinterpret_cast<char *>(text->data()), textBytes, &got) != Got::All)
        return ReadResult::Broken;
    return ReadResult::Frame;
}

} // namespace qz::localwire
