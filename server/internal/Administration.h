#pragma once
// What other parts read of the administration's settings and log.
#include "internal/SqlSession.h"

#include <QString>

namespace qz::business {

// The administration log's action for a system parameter (its target: the parameter's name).
inline const QString kAdminParamAction = QStringLiteral("系统参数");

// The memory of new password hashes (KiB) the system parameter QZ_ARGON2_MEMORY_KIB sets (0 unset).
int configuredArgon2MemoryKib(Db &db);

} // namespace qz::business
