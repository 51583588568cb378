// SPDX-License-Identifier: MIT
#include "qzPubUtils.h"

#include "Dllinterface.h"
#include "NamedSharedMemory.h"
#include "QzExport.h"
#include "Variants.h"
#include "qzdateutils.h"
#include "qziniutils.h"
#include "qzmsgbox.h"
#include "qzcolors.h"
#include "qzxmloperate.h"
#include "QzWorkflow.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>
#include <atomic>

namespace {

// Unmapped by its destructor when the module goes.
NamedSharedMemory &sharedBlock()
{
    static NamedSharedMemory block;
    return block;
}

// The host may write the mapped block at any moment, so the cell is loaded in one piece; relaxed
// order is enough because each colour stands alone. The caller must have checked that the block is
// open, and the offset must be a multiple of four, as 256, 260, 268 and 308 are.
uint32_t readColor(std::size_t offset)
{
    auto *cell = reinterpret_cast<uint32_t *>(static_cast<char *>(sharedBlock().data()) + offset);
    return std::atomic_ref<uint32_t>(*cell).load(std::memory_order_relaxed);
}

QColor blockColor(std::size_t offset, QPalette::ColorRole fallback)
{
    if (!sharedBlock().isOpen())
        return QApplication::palette().color(fallback);
    return TColorToQColor(readColor(offset));
}

using FillDictionaryToItemsFunc = int32_t(QZ_STDCALL *)(const char *, QStringList *, QStringList *);
using GetDatabaseDateFunc = double(QZ_STDCALL *)();
using SkinDialogFormFunc = void(QZ_STDCALL *)(QWidget *, int32_t);

} // namespace

void OpenSharedDisplaySettings(int32_t handle)
{
    NamedSharedMemory &block = sharedBlock();
    // An open block stays whatever handle is passed; moving to another handle needs
    // CloseSharedDisplaySettings first.
    if (block.isOpen())
        return;
    block.openOrCreate(QStringLiteral("GlobalMemoryVariantOf%1").arg(handle), sizeof(SharedDisplaySettings));
    // A block made here because the host had none goes with us.
    block.setRemoveOnClose(block.created());
}

void CloseSharedDisplaySettings()
{
    sharedBlock().close();
}

const volatile SharedDisplaySettings *SharedDisplaySettingsView()
{
    return static_cast<const volatile SharedDisplaySettings *>(sharedBlock().data());
}

bool SharedDisplaySettingsOpen()
{
    return sharedBlock().isOpen();
}

QColor RowColor() { return blockColor(offsetof(SharedDisplaySettings, RowColor), QPalette::Base); }
QColor AltRowColor() { return blockColor(offsetof(SharedDisplaySettings, AltRowColor), QPalette::AlternateBase); }
QColor SelectedRowColor() { return blockColor(offsetof(SharedDisplaySettings, SelectedRowColor), QPalette::Highlight); }

QColor PendingFontColor()
{
    if (!sharedBlock().isOpen())
        return QColor(Qt::blue);
    return TColorToQColor(readColor(offsetof(SharedDisplaySettings, PendingFontColor)));
}

int ReadSysParam(int32_t fundId, const QString &name, const QString &defaultValue, QString &value)
{
    // Set before anything can fail, so every return leaves a usable value; only a first cell
    // actually read replaces it.
    value = defaultValue;
    // The attribute values go through the XML writer so that no parameter name or default can
    // change the shape of the text.
    TXMLOperator param(QStringLiteral("<Param/>"));
    param.SetElement(QString(), {QStringLiteral("FundID"), QStringLiteral("Param"), QStringLiteral("Default"), QStringLiteral("Desc")},
                     {fundId, name.toUpper(), defaultValue, QString()});
    QVariant result;
    QString error;
    const int rc = BussinessMethod(qz::workflow::SysParamMethod, param.XML(), result, error);
    // callThroughGateway puts a text into error for each failure, so a negative code also brings
    // up the message box, for GetSysParam's callers too.
    if (rc < 0) {
        if (!error.isEmpty())
            qzMsgBox(error, QStringLiteral("获取参数"), 48);
        return rc;
    }
    // The text still shares its buffer with the one BussinessMethod kept, so a large answer is
    // parsed from its original bytes. Blank text gives a null recordset, and the default stays.
    const RecordsetPtr rs = XmlToRecordSet(result.toString());
    if (rs && rs->recordCount() > 0 && rs->fieldCount() > 0)
        value = VarToStr(rs->valueAt(0, 0));
    return rc;
}

QString GetSysParam(int32_t fundId, const QString &name, const QString &defaultValue)
{
    QString value;
    ReadSysParam(fundId, name, defaultValue, value);
    return value;
}

int FillDictionary(const QString &name, QStringList *codes, QStringList *texts)
{
    // The null variant is not a Bool, which leaves the code prefix to the dictionary's name.
    return FillDictionary(name, codes, texts, QVariant(), false);
}

int FillDictionary(const QString &name, QStringList *codes, QStringList *texts, const QVariant &showCodes, bool addAll)
{
    auto fill = reinterpret_cast<FillDictionaryToItemsFunc>(GetLibProcAddress("qzCommon.dll", "FillDictionaryToItems"));
    if (!fill)
        return 0;
    // The sibling fills lists of our own; the caller's lists may already hold entries, and the
    // code prefix must go on the new ones only.
    QStringList newCodes, newTexts;
    const QByteArray utf8Name = name.toUtf8();
    int n = fill(utf8Name.constData(), &newCodes, &newTexts);
    if (n <= 0)
        return 0;
    // Bounds the loop by what was really delivered: a count of 5 with 5 codes and 4 texts gives 4
    // entries.
    n = std::min<int>(n, int(std::min(newCodes.size(), newTexts.size())));

    bool withCodes;
    // Only a variant of type Bool decides here; an integer 1 falls through to the name test like a
    // null one. With codes, code 01 and text A become 01_A.
    if (showCodes.typeId() == QMetaType::Bool)
        withCodes = showCodes.toBool();
    else
        withCodes = name == QStringLiteral("用户账套") || name == QStringLiteral("基金账套") || name == QStringLiteral("管理账套");
    for (int i = 0; i < n; ++i) {
        if (codes)
            codes->append(newCodes[i]);
        if (texts)
            texts->append(withCodes ? newCodes[i] + QLatin1Char('_') + newTexts[i] : newTexts[i]);
    }
    // Goes in front of whatever the caller's lists already hold, not just the new entries. The
    // return value leaves it out: 3 entries add 4 rows and return 3.
    if (addAll && n > 1) {
        if (codes)
            codes->insert(0, QStringLiteral("0"));
        if (texts)
            texts->insert(0, QStringLiteral("<全部>"));
    }
    return n;
}

QDateTime DatabaseDate()
{
    auto get = reinterpret_cast<GetDatabaseDateFunc>(GetLibProcAddress("qzCommon.dll", "GetDatabaseDate"));
    if (!get)
        return QDateTime::currentDateTime();
    const QDateTime dt = qzOleToDateTime(get());
    // A value that converts to no valid date falls back to the local clock as well.
    return dt.isValid() ? dt : QDateTime::currentDateTime();
}

QDateTime AccountDateOf(const QDateTime &databaseDate, int step)
{
    // Whole days of (date + step), truncated toward zero as the OLE value is.
    const double ole = qzDateTimeToOle(databaseDate) + step;
    // 45000.75 (18:00) with step -1 gives 44999.75, cut to 44999: midnight of the day before.
    return qzOleToDateTime(qzOleTrunc(ole));
}

QDateTime GetAccountDate()
{
    int step = 0;
    ReadIniValue(IniFilename(), QStringLiteral("SysInfo"), QStringLiteral("AccountDateStep"), step);
    return AccountDateOf(DatabaseDate(), step);
}

void SkinDialog(QWidget *form, int32_t option)
{
    if (!form || !SharedDisplaySettingsOpen())
        return;
    // A missing library or routine leaves the dialog unskinned and is no error.
    auto skin = reinterpret_cast<SkinDialogFormFunc>(GetLibProcAddress("qzSkin.dll", "SkinDialogForm"));
    if (skin)
        skin(form, option);
}
