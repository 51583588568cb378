// SPDX-License-Identifier: MIT
#pragma once
// Colour values of the class library (0x00BBGGRR, or 0x80000000 | a system colour index) and
// their QColor.
#include <QColor>
#include <cstdint>

// Colour value of the class library (0x00BBGGRR, or 0x80000000 | system colour index) as a
// QColor; system colours come from the application palette. clNone and clDefault give an
// invalid QColor.
QColor TColorToQColor(uint32_t color);
// 0x00BBGGRR of an RGB colour.
uint32_t QColorToTColor(const QColor &color);

// Common values of the class library.
constexpr uint32_t clBlack = 0x000000, clRed = 0x0000FF, clBlue = 0xFF0000, clWhite = 0xFFFFFF;
constexpr uint32_t clWindow = 0x80000005, clWindowText = 0x80000008, clBtnFace = 0x8000000F,
                   clHighlight = 0x8000000D, clHighlightText = 0x8000000E, clGrayText = 0x80000011;
constexpr uint32_t clNone = 0x1FFFFFFF, clDefault = 0x20000000;
