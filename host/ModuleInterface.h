// SPDX-License-Identifier: MIT
#pragma once
// What the host and a module agree on: the interface of a module window, the list's parameter
// provider and the signatures of the module's exports (resolved by name with QLibrary). The
// host calls these; the module implements them.
#include "QzExport.h"
#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>

class QWidget;

// The host's interface of module windows. After the three basic operations of components the
// host calls two of its own: the first answers 0, the second rebuilds the navigation tree.
class IModuleWindow {
public:
    virtual ~IModuleWindow() = default;
    virtual int32_t GetModuleInfo() = 0;
    virtual void BuildNavigationTree() = 0;
};
#define IModuleWindow_iid "{49ABFB68-728E-467A-95FF-FA0C042DD4B4}"
Q_DECLARE_INTERFACE(IModuleWindow, IModuleWindow_iid)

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

// The exports TAJZSZ, dbsx and SHOW_TAJZSZ_HISTORY as the host resolves them.
using TAJZSZFunc = QWidget *(QZ_STDCALL *)(const char16_t *, int32_t, int32_t *);
using DbsxFunc = bool(QZ_STDCALL *)(int32_t, QVariant, int32_t, int32_t);
using ShowHistoryFunc = bool(QZ_STDCALL *)(int32_t, int32_t);
