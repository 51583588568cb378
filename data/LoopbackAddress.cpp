// SPDX-License-Identifier: MIT
#include "LoopbackAddress.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace qz {

// Compares the text with the one accepted name, then parses it as IPv4, then IPv6, without any
// name lookup, so other host names give false.
bool IsLoopbackAddress(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray h = host.toLatin1();
    in_addr v4{};
    // In host byte order the first octet is on top: 0x7F000001 >> 24 is 127.
    if (inet_pton(AF_INET, h.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.constData(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

} // namespace qz
