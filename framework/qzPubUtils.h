// SPDX-License-Identifier: MIT
#pragma once
// Module-wide services: the shared display settings, system parameters, dictionaries, the
// account date and dialog skinning.
#include <QColor>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstddef>
#include <cstdint>

class QWidget;

// The 352-byte block the host writes; colours are 0x00BBGGRR or system colour constants.
#pragma pack(push, 1)
struct SharedDisplaySettings {
    uint8_t reserved0[256];
    uint32_t RowColor;         // 256
    uint32_t AltRowColor;      // 260
    uint8_t reserved1[4];
    uint32_t SelectedRowColor; // 268
    uint8_t reserved2[36];
    uint32_t PendingFontColor; // 308
    uint8_t reserved3[40];
};
#pragma pack(pop)
static_assert(sizeof(SharedDisplaySettings) == 352);
static_assert(offsetof(SharedDisplaySettings, RowColor) == 256);
static_assert(offsetof(SharedDisplaySettings, AltRowColor) == 260);
static_assert(offsetof(SharedDisplaySettings, SelectedRowColor) == 268);
static_assert(offsetof(SharedDisplaySettings, PendingFontColor) == 308);

// Opens (or, when the host has not, creates zero-filled) the block "GlobalMemoryVariantOf%d"
// of the host's application handle. Does nothing when already open. Raises
// NamedSharedMemoryError (NamedSharedMemory.h) with the operating-system error.
void OpenSharedDisplaySettings(int32_t handle);
void CloseSharedDisplaySettings();
// The mapped view; null when the block is not open.
const volatile SharedDisplaySettings *SharedDisplaySettingsView();
bool SharedDisplaySettingsOpen();

// The grid colours. Without the block (never opened) they fall back to the palette's base,
// alternate base, highlight and blue so that a grid stays readable.
QColor RowColor();
QColor AltRowColor();
QColor SelectedRowColor();
QColor PendingFontColor();

// A system parameter of an account set, as text; the default when it cannot be read.
QString GetSysParam(int32_t fundId, const QString &name, const QString &defaultValue);
// The same with the business method's return code (negative = failure, shown under "获取参数").
int ReadSysParam(int32_t fundId, const QString &name, const QString &defaultValue, QString &value);

// Fills codes and texts (either may be null) from the dictionary of qzCommon; returns the number
// of entries, 0 when the sibling routine is missing. showCodes Null: code_text for "用户账套",
// "基金账套" and "管理账套". addAll: "0"/"<全部>" first when there is more than one entry.
int FillDictionary(const QString &name, QStringList *codes, QStringList *texts);
int FillDictionary(const QString &name, QStringList *codes, QStringList *texts, const QVariant &showCodes, bool addAll);

// The database date moved by "SysInfo"/"AccountDateStep" of the host's ini file, at 00:00.
QDateTime GetAccountDate();
// What GetAccountDate makes of a database date-time and a step.
QDateTime AccountDateOf(const QDateTime &databaseDate, int step);
// The server's date-time through qzCommon; the local clock when qzCommon is missing.
QDateTime DatabaseDate();

// The host's skin (qzSkin) on a dialog, when qzSkin is there and the shared block is open.
void SkinDialog(QWidget *form, int32_t option);
