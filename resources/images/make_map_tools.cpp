// SPDX-License-Identifier: MIT
// Draws the dialog header's tool icon (48 x 47): a wrench over a screwdriver on a transparent
// ground. Run once; the PNG beside it is what the module ships.
//   g++ -std=c++20 -fPIC make_map_tools.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/mk
//   QT_QPA_PLATFORM=offscreen /tmp/mk MAP_TOOLS.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QImage img(48, 47, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    // Screwdriver: yellow handle, steel shaft, lower left to upper right.
    p.save();
    p.translate(24, 23.5);
    p.rotate(45);
    p.setPen(QPen(QColor(90, 90, 96), 1));
    p.setBrush(QColor(176, 180, 188));
    p.drawRect(QRectF(-2, -20, 4, 20));
    p.setBrush(QColor(240, 190, 40));
    p.setPen(QPen(QColor(150, 100, 10), 1));
    p.drawRoundedRect(QRectF(-4.5, 0, 9, 19), 3, 3);
    p.setPen(QPen(QColor(200, 150, 20), 1));
    p.drawLine(QPointF(-1.5, 3), QPointF(-1.5, 16));
    p.drawLine(QPointF(1.5, 3), QPointF(1.5, 16));
    p.restore();

    // Wrench: steel body with an open jaw, upper left to lower right.
    p.save();
    p.translate(24, 23.5);
    p.rotate(-45);
    QPainterPath body;
    body.addRoundedRect(QRectF(-3.5, -12, 7, 30), 3, 3);
    QPainterPath head;
    head.addEllipse(QPointF(0, -14), 8.5, 8.5);
    QPainterPath jaw;
    jaw.addRect(QRectF(-3, -24, 6, 11));
    const QPainterPath wrench = body.united(head).subtracted(jaw);
    QLinearGradient g(-8, 0, 8, 0);
    g.setColorAt(0, QColor(220, 224, 230));
    g.setColorAt(0.5, QColor(160, 166, 176));
    g.setColorAt(1, QColor(110, 116, 126));
    p.setBrush(g);
    p.setPen(QPen(QColor(60, 64, 72), 1.2));
    p.drawPath(wrench);
    p.setBrush(QColor(70, 74, 82));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(0, 14), 1.6, 1.6);
    p.restore();
    p.end();
    return img.save(QString::fromLocal8Bit(argc > 1 ? argv[1] : "MAP_TOOLS.png")) ? 0 : 1;
}
