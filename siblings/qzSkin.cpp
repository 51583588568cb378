// SPDX-License-Identifier: MIT
// qzSkin: gives a dialog the host's font and palette.
#include "QzExport.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QWidget>
#include <cstdint>

namespace {

// 宋体 where it is installed, else an installed font for simplified Chinese.
QString dialogFontFamily()
{
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const char *name : {"宋体", "SimSun", "NSimSun", "Noto Sans CJK SC", "Noto Serif CJK SC",
                                 "Source Han Sans SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei"}) {
            const QString f = QString::fromUtf8(name);
            if (families.contains(f, Qt::CaseInsensitive))
                return f;
        }
        const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        return chinese.isEmpty() ? QString() : chinese.first();
    }();
    return family;
}

} // namespace

extern "C" {

// option is reserved for the host's skins; 0 is the standard look.
Q_DECL_EXPORT void QZ_STDCALL SkinDialogForm(QWidget *form, int32_t option)
{
    Q_UNUSED(option);
    if (!form)
        return;
    form->setPalette(QApplication::palette());
    QFont font = form->font();
    const QString family = dialogFontFamily();
    if (!family.isEmpty())
        font.setFamilies({family});
    // A font height of -12: a character height of 12 pixels.
    font.setPixelSize(12);
    form->setFont(font);
}

} // extern "C"
