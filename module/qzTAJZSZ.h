// SPDX-License-Identifier: MIT
#pragma once
// The module's exports; their signatures as the host resolves them are in ModuleInterface.h.
#include "ModuleInterface.h"
#include "QzExport.h"
#include <QString>
#include <QVariant>
#include <cstdint>

extern "C" {
// Creates the settings window, owned by the application object, not shown. Stores 0 through
// slot (when not null) first.
Q_DECL_EXPORT QWidget *QZ_STDCALL TAJZSZ(const char16_t *caption, int32_t reserved, int32_t *slot);
// Creates the settings list frame inside parent, with the given parameter provider.
Q_DECL_EXPORT QWidget *QZ_STDCALL SHOW_TAJZSZ(QWidget *parent, int32_t funcCode, TGetParamCode code, void *object);
// Opens one pending record in the verify dialog; true when it was closed with OK.
// key: [account-set number, L_BH, ...] as a 0-based variant list.
Q_DECL_EXPORT bool QZ_STDCALL dbsx(int32_t reserved1, QVariant key, int32_t reserved2, int32_t reserved3);
// Shows the change history of one setting (account-set number, L_BH) modally; false when it
// could not be read (the server's text was shown).
Q_DECL_EXPORT bool QZ_STDCALL SHOW_TAJZSZ_HISTORY(int32_t book, int32_t bh);
}
