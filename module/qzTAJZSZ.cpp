// SPDX-License-Identifier: MIT
// The module's exports and its load and unload.
#include "qzTAJZSZ.h"

#include "NamedSharedMemory.h"
#include "qzPubUtils.h"
#include "qzTAJZ_Container.h"
#include "qzTAJZ_Edit.h"
#include "qzTAJZ_History.h"
#include "qzTAJZ_List.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <cstdio>
#include <stdexcept>

namespace {

// Loading maps the host's shared display settings (named from the host's process id, the
// counterpart of its application handle); unloading unmaps them.
struct ModuleLifetime {
    ModuleLifetime()
    {
        try {
            OpenSharedDisplaySettings(int32_t(QCoreApplication::applicationPid()));
        } catch (const NamedSharedMemoryError &e) {
            // An exception cannot leave a library's start-up here: the grid falls back to the
            // palette's colours and says why.
            std::fprintf(stderr, "qzTAJZSZ: 无法打开共享显示设置：%s\n", e.message().toLocal8Bit().constData());
        }
    }
    ~ModuleLifetime() { CloseSharedDisplaySettings(); }
};
const ModuleLifetime moduleLifetime;

} // namespace

extern "C" {

Q_DECL_EXPORT QWidget *QZ_STDCALL TAJZSZ(const char16_t *caption, int32_t reserved, int32_t *slot)
{
    Q_UNUSED(reserved);
    if (slot)
        *slot = 0;
    // A private copy of the caller's text; not read further.
    const QString copy = caption ? QString::fromUtf16(caption) : QString();
    Q_UNUSED(copy);
    return new TFrmTAJZ_Container(nullptr);
}

Q_DECL_EXPORT QWidget *QZ_STDCALL SHOW_TAJZSZ(QWidget *parent, int32_t funcCode, TGetParamCode code, void *object)
{
    return ShowTAJZListFrame(parent, funcCode, code, object);
}

Q_DECL_EXPORT bool QZ_STDCALL dbsx(int32_t reserved1, QVariant key, int32_t reserved2, int32_t reserved3)
{
    Q_UNUSED(reserved1);
    Q_UNUSED(reserved2);
    Q_UNUSED(reserved3);
    const QVariant copy = key;
    const QVariantList list = copy.toList();
    if (copy.metaType().id() != QMetaType::QVariantList || list.size() < 2)
        throw std::invalid_argument("复核记录的键应是数组 [账套, 编号, ...]");
    return OpenVerifyDialog(QVariant(list));
}

Q_DECL_EXPORT bool QZ_STDCALL SHOW_TAJZSZ_HISTORY(int32_t book, int32_t bh)
{
    if (book <= 0 || bh <= 0)
        throw std::invalid_argument("变更历史需要账套和编号");
    return OpenHistoryDialog(nullptr, book, bh);
}
}
