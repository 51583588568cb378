#pragma once
// What other parts read of the administration's settings and log.
#include "internal/SqlSession.h"

#include <QString>

namespace qz::business {

// The administration log's action for a system parameter (its target: the parameter's name).
inline const QString kAdminParamAction = QStringLiteral("系统参数");

// The work of new password hashes the system parameter QZ_PBKDF2_ITERATIONS sets (0 unset).
int configuredIterations(Db &db);

} // namespace qz::business
