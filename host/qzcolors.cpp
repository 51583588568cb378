// SPDX-License-Identifier: MIT
#include "qzcolors.h"

#include <QApplication>
#include <QPalette>

// Converts colour values of the class library to QColor and back. A plain value keeps red in its
// low byte, so 0x00F0D9C6 becomes red 198, green 217, blue 240. With the top bit set, the low byte
// is an index looked up in the application palette at the time of the call. The way back gives
// plain values or clNone, so a system colour does not survive a round trip as an index.
QColor TColorToQColor(uint32_t color)
{
    // Tested first because neither has the top bit set: further down clNone would come out as
    // white and clDefault as black.
    if (color == clNone || color == clDefault)
        return QColor();
    if (color & 0x80000000u) {
        const QPalette pal = QApplication::palette();
        // Only the low byte chooses: clBtnFace, 0x8000000F, is index 15. An index without a case,
        // such as 25, gets the window colour.
        switch (color & 0xFF) {
        case 0: return pal.color(QPalette::Button);           // scroll bar
        case 1: return pal.color(QPalette::Window);           // desktop
        case 2: return pal.color(QPalette::Highlight);        // active caption
        case 3: return pal.color(QPalette::Mid);              // inactive caption
        case 4: return pal.color(QPalette::Base);             // menu
        case 5: return pal.color(QPalette::Base);             // window
        case 6: return pal.color(QPalette::Shadow);           // window frame
        case 7: return pal.color(QPalette::WindowText);       // menu text
        case 8: return pal.color(QPalette::Text);             // window text
        case 9: return pal.color(QPalette::HighlightedText);  // caption text
        case 10: case 11: return pal.color(QPalette::Button); // borders
        case 12: return pal.color(QPalette::Dark);            // application workspace
        case 13: return pal.color(QPalette::Highlight);
        case 14: return pal.color(QPalette::HighlightedText);
        case 15: return pal.color(QPalette::Button);          // button face
        case 16: return pal.color(QPalette::Dark);            // button shadow
        case 17: return pal.color(QPalette::Disabled, QPalette::Text); // grey text
        case 18: return pal.color(QPalette::ButtonText);
        case 19: return pal.color(QPalette::Disabled, QPalette::WindowText);
        case 20: return pal.color(QPalette::Light);           // button highlight
        case 21: return pal.color(QPalette::Shadow);          // 3D dark shadow
        case 22: return pal.color(QPalette::Midlight);        // 3D light
        case 23: return pal.color(QPalette::ToolTipText);
        case 24: return pal.color(QPalette::ToolTipBase);
        case 26: return pal.color(QPalette::Link);            // hot light
        case 29: return pal.color(QPalette::Highlight);       // menu highlight
        case 30: return pal.color(QPalette::Window);          // menu bar
        default: return pal.color(QPalette::Window);
        }
    }
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

uint32_t QColorToTColor(const QColor &color)
{
    // An invalid colour becomes clNone, so clDefault comes back from a round trip as clNone.
    if (!color.isValid())
        return clNone;
    // Alpha is dropped; pure red gives 0x000000FF.
    return uint32_t(color.red()) | (uint32_t(color.green()) << 8) | (uint32_t(color.blue()) << 16);
}
