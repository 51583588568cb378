#pragma once
// The module's exports, as the host calls them (resolved by name with QLibrary).
#include "QzExport.h"
#include <QString>
#include <QVariant>
#include <cstdint>

class QWidget;

// Method pointer of the list's parameter provider: two words, code then object, so that a host
// written in any language can pass one. The code receives the object first.
using TGetParamCode = bool (*)(void *object, QString &param);
struct TGetParamEvent {
    TGetParamCode Code = nullptr;
    void *Data = nullptr;
    explicit operator bool() const { return Code != nullptr; }
    bool operator()(QString &param) const { return Code && Code(Data, param); }
};

// Frame factory signature of SHOW_TAJZSZ (the settings window's navigation tree stores it).
using TShowFrameFunc = QWidget *(QZ_STDCALL *)(QWidget *parent, int32_t funcCode, TGetParamCode code, void *object);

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

using TAJZSZFunc = QWidget *(QZ_STDCALL *)(const char16_t *, int32_t, int32_t *);
using DbsxFunc = bool(QZ_STDCALL *)(int32_t, QVariant, int32_t, int32_t);
using ShowHistoryFunc = bool(QZ_STDCALL *)(int32_t, int32_t);
