// SPDX-License-Identifier: MIT
#pragma once
// QR codes (libqrencode) as images, for dialogs that show one to a phone's camera: the second
// factor's enrolment shows its otpauth:// URI so.
#include <QImage>
#include <QString>

// Modules of white around the symbol, as readers need.
inline constexpr int kQrQuietZoneModules = 4;
// Largest scale QrCodeImage draws (a version-40 symbol is then 11840 pixels wide).
inline constexpr int kQrMaxScale = 64;

// The QR code of text (UTF-8, error correction level M, the smallest version that holds it):
// black modules on white, each scale x scale pixels, with the quiet zone, so the image is
// (17 + 4 * version + 2 * kQrQuietZoneModules) * scale pixels square. A null image for an empty
// text, one with a NUL character, one too long for any QR version, or a scale outside 1 to
// kQrMaxScale.
QImage QrCodeImage(const QString &text, int scale = 4);
