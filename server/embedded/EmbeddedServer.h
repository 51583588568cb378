// SPDX-License-Identifier: MIT
#pragma once
// The business methods in this process, on a database: the gateway's embedded transport. The
// gateway carries no SQL of its own; a program that links the server hands this opener to it
// (SetEmbeddedTransportOpener in Dllinterface.h).
#include "BusinessTransport.h"

#include <functional>

namespace qz {

// With failureLog, the engine's own words of a database failure (a driver's text,
// a path) go to it and the callers' texts carry ours alone: for a service whose callers are another
// process (qzlocald).
std::unique_ptr<IBusinessTransport> OpenEmbeddedTransport(const QString &database, QString *error);
std::unique_ptr<IBusinessTransport> OpenEmbeddedTransport(const QString &database, QString *error,
                                                          std::function<void(const QString &)> failureLog);

} // namespace qz
