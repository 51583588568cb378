// SPDX-License-Identifier: MIT
#include "qzqrcode.h"

#include <qrencode.h>

#include <memory>

namespace {

// More than the largest symbol holds in any mode (7089 digits): refused before the library
// reads it.
constexpr qsizetype kMaxTextBytes = 7089;

struct QrFree {
    void operator()(QRcode *c) const { QRcode_free(c); }
};

} // namespace

QImage QrCodeImage(const QString &text, int scale)
{
    if (text.isEmpty() || scale < 1 || scale > kQrMaxScale || text.contains(QChar(0))) return {};
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > kMaxTextBytes) return {};
    const std::unique_ptr<QRcode, QrFree> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code || code->width <= 0) return {};
    const int w = code->width;
    const int side = (w + 2 * kQrQuietZoneModules) * scale;
    QImage image(side, side, QImage::Format_Mono);
    if (image.isNull()) return {};
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    for (int y = 0; y < w; ++y) {
        for (int x = 0; x < w; ++x) {
            // The lowest bit of a module is its colour; the others say what part of the symbol it is.
            if (!(code->data[y * w + x] & 1)) continue;
            const int px = (x + kQrQuietZoneModules) * scale;
            const int py = (y + kQrQuietZoneModules) * scale;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    image.setPixel(px + dx, py + dy, 1);
        }
    }
    return image;
}
