#pragma once
// The frames the shell and its local database service (qzlocald) exchange over their socket:
// a 32-bit little-endian length, then that many bytes written by a QDataStream. Each request
// gets exactly one answer, in order.
#include <QByteArray>
#include <QDataStream>

namespace qz::localwire {

// Far above any list a user asks for; a frame claiming more is a broken peer, not a big answer.
constexpr quint32 kMaxFrame = 1u << 30;

enum Request : quint8 {
    Open = 1,  // database -> rc, error
    Login = 2, // userId, password -> rc, error, userName
    Call = 3,  // method, param -> rc, resultXml, error
};

// A frame being written: the stream fills the body, frame() puts the length in front.
class FrameWriter {
public:
    FrameWriter();
    QDataStream &stream() { return m_stream; }
    // The whole frame; empty when the body is larger than kMaxFrame.
    QByteArray &frame();

private:
    QByteArray m_bytes;
    QDataStream m_stream;
};

// A received body, read by the same stream settings as it was written.
void setUpReader(QDataStream &stream);

// Writes all of it to the socket; false when the peer is gone (no SIGPIPE).
bool sendFrame(int fd, const QByteArray &frame);

enum class ReadResult { Frame, End, Broken };
// Reads one frame's body into *body. End: the peer closed before a frame began; Broken: it
// closed in the middle, the socket failed, or the length was out of bounds.
ReadResult readFrame(int fd, QByteArray *body);

} // namespace qz::localwire
