// SPDX-License-Identifier: MIT
// QR code images: the symbol's version from the QR capacity tables (error correction level M),
// the quiet zone, every module drawn as libqrencode made it, and texts no symbol holds.
#include "qzqrcode.h"

#include <QTest>
#include <qrencode.h>

namespace {

// Whether the scale x scale pixels of module (mx, my), counted from the image's corner, are all
// of one colour, and which.
bool moduleBlack(const QImage &image, int scale, int mx, int my, bool *uniform)
{
    // The top-left pixel sets the reference and the others are only compared as black or not
    // black, so two different light colours would still count as uniform.
    const bool black = image.pixelColor(mx * scale, my * scale) == Qt::black;
    *uniform = true;
    for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx)
            if ((image.pixelColor(mx * scale + dx, my * scale + dy) == Qt::black) != black) *uniform = false;
    return black;
}

} // namespace

class TestQrCode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs sizeOfTheVersion once for each row here. The rows sit in pairs on both sides of
    // a capacity limit where they can, so an off-by-one in choosing the version shows up.
    void sizeOfTheVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("scale");
        // Capacities at level M: 20 alphanumerics in version 1; 101 digits in 3; 106 bytes in
        // 6; 2331 bytes in 40.
        QTest::newRow("alphanumeric, version 1") << QStringLiteral("HELLO WORLD") << 1 << 1;
        // 101 digits fit version 3 only when packed as numbers; stored one byte each they would
        // need a larger version.
        QTest::newRow("101 digits") << QString(101, QLatin1Char('7')) << 3 << 3;
        QTest::newRow("102 digits") << QString(102, QLatin1Char('7')) << 4 << 3;
        QTest::newRow("106 bytes") << QString(106, QLatin1Char('a')) << 6 << 4;
        QTest::newRow("107 bytes") << QString(107, QLatin1Char('a')) << 7 << 4;
        // U+57FA takes three bytes in UTF-8, so 35 of them make 105 bytes and fit the 106 of
        // version 6, while 36 make 108 and need version 7.
        QTest::newRow("Chinese: 3 bytes each") << QString(35, QChar(0x57FA)) << 6 << 2;
        QTest::newRow("36 of them") << QString(36, QChar(0x57FA)) << 7 << 2;
        QTest::newRow("the largest") << QString(2331, QLatin1Char('a')) << 40 << 1;
    }

    void sizeOfTheVersion()
    {
        QFETCH(QString, text);
        QFETCH(int, version);
        QFETCH(int, scale);
        const QImage image = QrCodeImage(text, scale);
        QVERIFY(!image.isNull());
        // A symbol of version v has 17 + 4v modules a side: 21 for version 1, 177 for version 40.
        // The quiet zone is added on both sides.
        const int modules = 17 + 4 * version + 2 * kQrQuietZoneModules;
        QCOMPARE(image.width(), modules * scale);
        QCOMPARE(image.height(), modules * scale);
    }

    void modulesAsTheLibraryMadeThem()
    {
        const QString uri = QStringLiteral("otpauth://totp/%E5%9F%BA%E9%87%91:%E7%94%A8%E6%88%B71001"
                                           "?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=x&digits=6");
        constexpr int scale = 3;
        const QImage image = QrCodeImage(uri, scale);
        QVERIFY(!image.isNull());
        // Version 0 lets the library pick the smallest that fits, and the final 1 keeps letter
        // case. The level, mode and case setting must match what QrCodeImage uses, or the modules
        // compared below would differ. The caller owns the result.
        QRcode *code = QRcode_encodeString(uri.toUtf8().constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
        QVERIFY(code);
        const int w = code->width;
        const int q = kQrQuietZoneModules;
        QCOMPARE(image.width(), (w + 2 * q) * scale);
        // Differences are counted instead of checked inside the loops, so the code can be freed
        // before any of these three results can end the test.
        int mismatches = 0, mixed = 0, blackInQuietZone = 0;
        for (int my = 0; my < w + 2 * q; ++my) {
            for (int mx = 0; mx < w + 2 * q; ++mx) {
                bool uniform = true;
                const bool black = moduleBlack(image, scale, mx, my, &uniform);
                mixed += uniform ? 0 : 1;
                const bool inSymbol = mx >= q && my >= q && mx < q + w && my < q + w;
                // The library's data is row by row, w bytes a row, without a quiet zone, so image
                // module (q + 2, q + 1) is data[w + 2]. Only the lowest bit of a byte means black;
                // the other bits describe the module's role.
                if (!inSymbol)
                    blackInQuietZone += black ? 1 : 0;
                else if (black != bool(code->data[(my - q) * w + (mx - q)] & 1))
                    ++mismatches;
            }
        }
        // Freed before the comparisons, because a failing QCOMPARE returns from the function at
        // once.
        QRcode_free(code);
        QCOMPARE(mismatches, 0);
        QCOMPARE(mixed, 0);
        QCOMPARE(blackInQuietZone, 0);
        // The finder pattern's corner: black, after four white modules.
        bool uniform = false;
        QVERIFY(moduleBlack(image, scale, q, q, &uniform));
        QVERIFY(!moduleBlack(image, scale, q - 1, q, &uniform));
    }

    void noSymbol_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("scale");
        QTest::newRow("2332 bytes") << QString(2332, QLatin1Char('a')) << 4;
        // 778 characters of three bytes are 2334 bytes, three over the 2331 that version 40 holds;
        // 777 would fill it exactly.
        QTest::newRow("778 Chinese characters") << QString(778, QChar(0x57FA)) << 4;
        QTest::newRow("a megabyte") << QString(1 << 20, QLatin1Char('7')) << 4;
        QTest::newRow("empty") << QString() << 4;
        // The NUL sits in the middle: handed on as a C string, the text would end there and a
        // symbol for just "ab" would come out.
        QTest::newRow("a NUL") << QStringLiteral("ab") + QChar(0) + QStringLiteral("cd") << 4;
        QTest::newRow("scale 0") << QStringLiteral("HELLO") << 0;
        // One past the limit, so the bound itself is not tested as refused here.
        QTest::newRow("scale too large") << QStringLiteral("HELLO") << kQrMaxScale + 1;
    }

    void noSymbol()
    {
        QFETCH(QString, text);
        QFETCH(int, scale);
        QVERIFY(QrCodeImage(text, scale).isNull());
    }
};

QTEST_GUILESS_MAIN(TestQrCode)
#include "tst_qrcode.moc"
