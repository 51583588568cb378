// SPDX-License-Identifier: MIT
// Draws the settings window's tool images: a strip of 21 images of 36 x 34 (TOOLBAR.png, by image
// index: 0 delete, 1 verify, 2 withdraw, 3 close, 4 send back, 5 history of a setting, 6 history
// of a period, 8 edit, 9 export, 15 new, 17 view, 19 print, 20 refresh; the others stay empty) and the navigation tree's 4 images of 20 x 20 (TREEVIEW.png:
// 1 group, 2 function, 3 function selected). Run once; the PNGs beside it are what the module ships.
//   g++ -std=c++20 -fPIC make_container_icons.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/mki
//   QT_QPA_PLATFORM=offscreen /tmp/mki TOOLBAR.png TREEVIEW.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

// The size of one toolbar cell. The toolbar drawing functions use coordinates inside it, from 0,0
// at the top left, and main moves the painter to the right cell before it calls them.
const int W = 36, H = 34;

// The page covers x 9 to 28 and y 4 to 30, with its top right corner cut from (22, 4) to (28, 10);
// the two lines at the end draw the fold. The pen and brush stay set on return, so callers choose
// their own before drawing on.
void sheet(QPainter &p, const QColor &fill, const QColor &edge)
{
    QPainterPath page;
    page.moveTo(9, 4);
    page.lineTo(22, 4);
    page.lineTo(28, 10);
    page.lineTo(28, 30);
    page.lineTo(9, 30);
    page.closeSubpath();
    p.setPen(QPen(edge, 1.2));
    p.setBrush(fill);
    p.drawPath(page);
    p.drawLine(QPointF(22, 4), QPointF(22, 10));
    p.drawLine(QPointF(22, 10), QPointF(28, 10));
}

// Both ends count, in steps of 4: from 13 to 25 gives four lines, at 13, 17, 21 and 25. The x
// range of 12 to 25 stays inside the page of sheet().
void lines(QPainter &p, int from, int to)
{
    p.setPen(QPen(QColor(150, 160, 175), 1.2));
    for (int y = from; y <= to; y += 4)
        p.drawLine(QPointF(12, y), QPointF(25, y));
}

// The cross is drawn after the page and its lines, so it lies on top. Its centre is (23, 23), low
// and to the right, which leaves the fold visible.
void drawDelete(QPainter &p)
{
    sheet(p, QColor(250, 250, 250), QColor(110, 110, 120));
    lines(p, 13, 25);
    p.setPen(QPen(QColor(210, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(17, 17), QPointF(29, 29));
    p.drawLine(QPointF(29, 17), QPointF(17, 29));
}

void drawVerify(QPainter &p)
{
    sheet(p, QColor(250, 250, 250), QColor(110, 110, 120));
    lines(p, 13, 21);
    p.setPen(QPen(QColor(20, 150, 40), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(13, 21);
    tick.lineTo(19, 28);
    tick.lineTo(31, 13);
    // The brush from sheet() is still set, and drawPath would fill the open tick as if it were a
    // closed shape.
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
}

// The curve starts at the upper left, bulges to the right and ends at the bottom. The head has no
// outline and the curve's own blue, so the two read as one arrow.
void drawUndo(QPainter &p)
{
    p.setPen(QPen(QColor(30, 90, 190), 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath arc;
    arc.moveTo(10, 14);
    arc.cubicTo(QPointF(16, 6), QPointF(30, 8), QPointF(28, 20));
    arc.cubicTo(QPointF(27, 26), QPointF(22, 28), QPointF(17, 28));
    p.drawPath(arc);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 90, 190));
    QPolygonF head;
    head << QPointF(5, 9) << QPointF(15, 20) << QPointF(6, 21);
    p.drawPolygon(head);
}

void drawClose(QPainter &p)
{
    p.setPen(QPen(QColor(120, 80, 40), 1.2));
    p.setBrush(QColor(190, 140, 80));
    p.drawRect(QRectF(8, 4, 15, 26));
    // The small circle near the right edge serves as a knob on the brown panel. The red arrow
    // starts at x 22, just inside the panel, and points out of it to the right.
    p.setBrush(QColor(240, 210, 120));
    p.drawEllipse(QPointF(20, 18), 1.5, 1.5);
    p.setPen(QPen(QColor(200, 40, 40), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(22, 17), QPointF(32, 17));
    QPainterPath head;
    head.moveTo(28, 12);
    head.lineTo(33, 17);
    head.lineTo(28, 22);
    // Keeps the arrow head an open angle; the knob's yellow would fill it otherwise.
    p.setBrush(Qt::NoBrush);
    p.drawPath(head);
}

void drawEdit(QPainter &p)
{
    sheet(p, QColor(250, 250, 250), QColor(110, 110, 120));
    lines(p, 13, 25);
    // The move and turn apply to the pencil alone, so they are undone at the end.
    p.save();
    p.translate(22, 20);
    // Positive angles turn clockwise on screen, so the pencil, drawn upright around (0, 0), ends
    // with its tip at the lower left: (0, 11) lands at about (14, 28) in the cell.
    p.rotate(45);
    p.setPen(QPen(QColor(120, 80, 20), 1));
    p.setBrush(QColor(245, 180, 40));
    p.drawRect(QRectF(-3, -13, 6, 18));
    p.setBrush(QColor(240, 200, 160));
    QPolygonF tip;
    tip << QPointF(-3, 5) << QPointF(3, 5) << QPointF(0, 11);
    p.drawPolygon(tip);
    p.setBrush(QColor(230, 120, 140));
    p.drawRect(QRectF(-3, -16, 6, 3));
    p.restore();
}

void drawExport(QPainter &p)
{
    p.setPen(QPen(QColor(20, 110, 50), 1.2));
    p.setBrush(QColor(240, 250, 240));
    p.drawRect(QRectF(12, 5, 19, 24));
    p.setPen(QPen(QColor(120, 180, 130), 1));
    // Gives rows at 11, 17 and 23. The limit leaves out 29, which is the table's bottom edge.
    for (int y = 11; y < 29; y += 6)
        p.drawLine(QPointF(12, y), QPointF(31, y));
    p.drawLine(QPointF(21, 5), QPointF(21, 29));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 120, 60));
    // Drawn after the grid so that it covers the grid's left part; the white cross then goes on
    // top.
    p.drawRoundedRect(QRectF(4, 10, 15, 15), 2, 2);
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 14), QPointF(15, 21));
    p.drawLine(QPointF(15, 14), QPointF(8, 21));
}

void drawNew(QPainter &p)
{
    sheet(p, QColor(255, 255, 250), QColor(110, 110, 120));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 150, 40));
    // The disc reaches x 32.5 and y 31.5, inside the cell. The plus has arms of 4 and round caps
    // of 1.3, which leaves a green rim around it.
    p.drawEllipse(QPointF(25, 24), 7.5, 7.5);
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(25, 20), QPointF(25, 28));
    p.drawLine(QPointF(21, 24), QPointF(29, 24));
}

void drawView(QPainter &p)
{
    sheet(p, QColor(250, 250, 250), QColor(110, 110, 120));
    lines(p, 13, 25);
    p.setPen(QPen(QColor(60, 60, 70), 2.5));
    // Partly transparent, so the text lines show through the lens.
    p.setBrush(QColor(200, 230, 255, 200));
    p.drawEllipse(QPointF(20, 18), 6.5, 6.5);
    p.setPen(QPen(QColor(60, 60, 70), 4, Qt::SolidLine, Qt::RoundCap));
    // The handle starts about 7.1 from the lens centre, just beyond the radius of 6.5, so it meets
    // the ring without crossing the glass.
    p.drawLine(QPointF(25, 23), QPointF(31, 29));
}

// Back to front: the body covers the lower edge of the upper paper, and the printed page is laid
// over the body. Another order would hide the overlaps that give depth.
void drawPrint(QPainter &p)
{
    p.setPen(QPen(QColor(110, 110, 120), 1.2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(11, 4, 14, 10));
    p.setBrush(QColor(150, 155, 165));
    p.drawRoundedRect(QRectF(5, 13, 26, 12), 2, 2);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(10, 21, 16, 10));
    p.setPen(QPen(QColor(150, 160, 175), 1));
    p.drawLine(QPointF(13, 25), QPointF(23, 25));
    p.drawLine(QPointF(13, 28), QPointF(23, 28));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 200, 80));
    p.drawEllipse(QPointF(27, 17), 1.3, 1.3);
}

void drawRefresh(QPainter &p)
{
    const QColor c(20, 130, 60);
    p.setPen(QPen(c, 3.5, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    const QRectF r(8, 6, 20, 20);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from the right. The arcs run
    // from 30 to 170 and from 210 to 350 degrees, leaving gaps of 40 degrees on the left and
    // right.
    p.drawArc(r, 30 * 16, 140 * 16);
    p.drawArc(r, 210 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPolygonF a;
    // This head sits on the arc end at 30 degrees, about (26.7, 11). The other is the same
    // triangle turned half round the centre (18, 16): (27, 4) becomes (9, 28).
    a << QPointF(27, 4) << QPointF(31, 14) << QPointF(21, 12);
    QPolygonF b;
    b << QPointF(9, 28) << QPointF(5, 18) << QPointF(15, 20);
    p.drawPolygon(a);
    p.drawPolygon(b);
}

// Coordinates are taken from r, because the tree's images are placed by rectangle and not by
// moving the painter. In a cell of 20 the folder is 16 wide and 12 high, with the tab at its upper
// left.
void drawFolder(QPainter &p, const QRectF &r)
{
    p.setPen(QPen(QColor(170, 120, 20), 1));
    p.setBrush(QColor(250, 210, 90));
    QPainterPath f;
    f.moveTo(r.left() + 2, r.top() + 5);
    f.lineTo(r.left() + 8, r.top() + 5);
    f.lineTo(r.left() + 10, r.top() + 7);
    f.lineTo(r.right() - 2, r.top() + 7);
    f.lineTo(r.right() - 2, r.bottom() - 3);
    f.lineTo(r.left() + 2, r.bottom() - 3);
    f.closeSubpath();
    p.drawPath(f);
}

void drawLeaf(QPainter &p, const QRectF &r, bool selected)
{
    p.setPen(QPen(QColor(90, 100, 120), 1));
    p.setBrush(selected ? QColor(190, 220, 255) : Qt::white);
    // Leaves a page of 12 by 16 in a cell of 20 by 20.
    p.drawRect(r.adjusted(4, 2, -4, -2));
    p.setPen(QPen(selected ? QColor(30, 90, 190) : QColor(150, 160, 175), 1));
    // Three lines, at 6, 9 and 12; the next step, 15, is past the limit.
    for (int y = 6; y <= 14; y += 3)
        p.drawLine(QPointF(r.left() + 7, r.top() + y), QPointF(r.right() - 7, r.top() + y));
}


// A sheet handed back: a red arrow pointing left out of the page.
void drawSendBack(QPainter &p)
{
    sheet(p, QColor(250, 250, 250), QColor(110, 110, 120));
    lines(p, 13, 25);
    const QColor c(200, 50, 30);
    p.setPen(QPen(c, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 22), QPointF(27, 22));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPolygonF head;
    // The tip at x 3 lies outside the page, whose left edge is at 9. The head reaches back to x 12
    // and so covers the start of the shaft at 10.
    head << QPointF(3, 22) << QPointF(12, 15) << QPointF(12, 29);
    p.drawPolygon(head);
}

void clockFace(QPainter &p, const QPointF &centre, double radius)
{
    p.setPen(QPen(QColor(40, 80, 150), 2));
    p.setBrush(QColor(235, 245, 255));
    p.drawEllipse(centre, radius, radius);
    p.setPen(QPen(QColor(40, 80, 150), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre, centre + QPointF(0, -radius * 0.65));
    p.drawLine(centre, centre + QPointF(radius * 0.5, 0));
}

// A sheet with a clock: the changes of one setting.
void drawHistory(QPainter &p)
{
    sheet(p, QColor(250, 250, 250), QColor(110, 110, 120));
    lines(p, 13, 25);
    clockFace(p, QPointF(24, 23), 8);
}

// A clock over a calendar: the changes of a period.
void drawPeriodHistory(QPainter &p)
{
    p.setPen(QPen(QColor(110, 110, 120), 1.2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5, 7, 22, 21));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 60, 50));
    // Inset by 0.6, half the frame's pen width, so the red band does not paint over the outline.
    p.drawRect(QRectF(5.6, 7.6, 20.8, 5));
    p.setBrush(QColor(150, 160, 175));
    // Three rows (15, 19, 23) by three columns (8, 13, 18) of day marks. The clock is drawn
    // afterwards and hides some at the lower right.
    for (int y = 15; y <= 24; y += 4)
        for (int x = 8; x <= 22; x += 5)
            p.drawRect(QRectF(x, y, 3, 2));
    clockFace(p, QPointF(25, 23), 7.5);
}

} // namespace

int main(int argc, char **argv)
{
    // Created before the paths are read, since it removes Qt's own options from argc and argv.
    QGuiApplication app(argc, argv);
    using Draw = void (*)(QPainter &);
    // Starts all null, so an index without a function below is skipped in the loop and its cell
    // stays transparent. The indexes are positions in the finished strip; moving one moves the
    // image for whoever looks it up by number.
    Draw draws[21] = {};
    draws[0] = drawDelete;
    draws[1] = drawVerify;
    draws[2] = drawUndo;
    draws[3] = drawClose;
    draws[4] = drawSendBack;
    draws[5] = drawHistory;
    draws[6] = drawPeriodHistory;
    draws[8] = drawEdit;
    draws[9] = drawExport;
    draws[15] = drawNew;
    draws[17] = drawView;
    draws[19] = drawPrint;
    draws[20] = drawRefresh;
    QImage strip(W * 21, H, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be filled before painting.
    strip.fill(Qt::transparent);
    {
        // The block ends the painter before the image is saved.
        QPainter p(&strip);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 21; ++i) {
            if (!draws[i])
                continue;
            // Each image starts from the same painter state; restore drops its pen, brush, shift
            // and clip. Image 8, for example, starts at x 288. The clip is set after the shift, so
            // it is in cell coordinates and keeps strokes out of the neighbours.
            p.save();
            p.translate(i * W, 0);
            p.setClipRect(0, 0, W, H);
            draws[i](p);
            p.restore();
        }
    }
    QImage tree(20 * 4, 20, QImage::Format_ARGB32);
    tree.fill(Qt::transparent);
    {
        QPainter p(&tree);
        p.setRenderHint(QPainter::Antialiasing);
        // Cells 1 to 3 start at x 20, 40 and 60; cell 0 stays transparent.
        drawFolder(p, QRectF(20, 0, 20, 20));
        drawLeaf(p, QRectF(40, 0, 20, 20), false);
        drawLeaf(p, QRectF(60, 0, 20, 20), true);
    }
    // If the first image cannot be saved, the second is not tried, and the exit code is 1.
    const bool ok = strip.save(QString::fromLocal8Bit(argc > 1 ? argv[1] : "TOOLBAR.png"))
        && tree.save(QString::fromLocal8Bit(argc > 2 ? argv[2] : "TREEVIEW.png"));
    return ok ? 0 : 1;
}
