// SPDX-License-Identifier: MIT
#pragma once
// OpenSSL's queued errors as one text, for the log and the start-up refusals.
#include <QString>
#include <QStringList>
#include <openssl/err.h>

namespace qz::serverd {

inline QString openSslError()
{
    QStringList parts;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        parts << QString::fromLatin1(buf);
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace qz::serverd
