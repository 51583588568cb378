// SPDX-License-Identifier: MIT
#pragma once
// The shell's embedded database, served by a child process of its own (qzlocald, beside the
// program). POSIX drops every lock a process holds on a file when that process closes any
// descriptor of it; a file dialog that reads the database to learn its type would so break
// the locks of a connection in the shell's process, and another program would then delete the
// write-ahead log under it. The child opens nothing but the database, so its locks hold.
//
// Carries no SQL: the program links this instead of the server (the gateway's opener in
// SetEmbeddedTransportOpener). Calls may come from several threads; they take turns.
#include "BusinessTransport.h"

namespace qz {

std::unique_ptr<IBusinessTransport> OpenLocalServerTransport(const QString &database, QString *error);

} // namespace qz
