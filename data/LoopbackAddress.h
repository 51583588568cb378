// SPDX-License-Identifier: MIT
#pragma once
// Which host names stand for this machine: the server allows plain http only on them, and the
// client connects to a server over plain http only on them, by the same rule.

#include <QString>

namespace qz {

// Literal loopback addresses (127.0.0.0/8, ::1) and "localhost".
bool IsLoopbackAddress(const QString &host);

} // namespace qz
