// SPDX-License-Identifier: MIT
#pragma once
// The frames the shell and its local database service (qzlocald) exchange over their socket:
// two 32-bit little-endian sizes, a head of that many bytes written by a QDataStream, and a text
// of that many bytes of UTF-16 as it lies in memory (both ends run on the same machine). A long
// answer thus goes from one process's string into the other's without a copy on either side.
// Each request gets exactly one answer, in order.
#include "BusinessTransport.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>

namespace qz::localwire {

// Far above any list a user asks for; a frame claiming more is a broken peer, not a big answer.
constexpr quint32 kMaxPart = 1u << 30;

enum Request : quint8 {
    Open = 1,            // head: database -> head: rc, error
    Login = 2,           // head: a LoginRequest -> head: a LoginReply
    Call = 3,            // head: method, param -> head: rc, error; text: the result
    BackgroundCall = 4,  // as Call, no sign of the user's presence
    ChangePassword = 5,  // head: old, new -> head: rc, error
    BeginEnrolment = 6,  // -> head: rc, error, secret, uri
    ConfirmEnrolment = 7, // head: code -> head: rc, error
    IsDemo = 8,          // -> head: demo
};

// A log-in's request and answer in a head.
void writeLoginRequest(QDataStream &out, const LoginRequest &r);
void readLoginRequest(QDataStream &in, LoginRequest *r);
void writeLoginReply(QDataStream &out, const LoginReply &r);
void readLoginReply(QDataStream &in, LoginReply *r);

// A head being written.
class HeadWriter {
public:
    HeadWriter();
    QDataStream &stream() { return m_stream; }
    QByteArray &bytes() { return m_bytes; }

private:
    QByteArray m_bytes;
    QDataStream m_stream;
};

// The stream settings of every head, written or read.
void setUpStream(QDataStream &stream);

// Writes the frame to the socket; false when the peer is gone (no SIGPIPE) or a part is too large.
bool sendFrame(int fd, const QByteArray &head, const QString &text = QString());

enum class ReadResult { Frame, End, Broken };
// Reads one frame. End: the peer closed before a frame began; Broken: it closed in the middle,
// the socket failed, or a size was out of bounds.
ReadResult readFrame(int fd, QByteArray *head, QString *text);

} // namespace qz::localwire
