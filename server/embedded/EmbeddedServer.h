#pragma once
// The business methods in this process, on a database: the gateway's embedded transport. The
// gateway carries no SQL of its own; a program that links the server hands this opener to it
// (SetEmbeddedTransportOpener in Dllinterface.h).
#include "BusinessTransport.h"

namespace qz {

std::unique_ptr<IBusinessTransport> OpenEmbeddedTransport(const QString &database, QString *error);

} // namespace qz
