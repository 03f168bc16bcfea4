/*
 * Paints small antialiased pictures in code on a transparent 16-pixel square and pairs each with a
 * lightened grey copy for the disabled look. GlyphIcon does this for any Glyph on demand.
 * ImageList keeps three of them as consecutive normal and greyed pairs. Icon rebuilds an icon from
 * such a pair by index. Image throws on an index outside the list.
 */
#include "platform/ui/ImageList.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <stdexcept>
#include <string>

namespace ruvo::ui {
namespace {

// Every Draw function works in this 16 by 16 coordinate space; the .5 offsets put one-pixel pens
// on pixel centres so antialiased edges stay sharp.
constexpr int kSize = 16;

QPixmap Blank() {
    QPixmap pm(kSize, kSize);
    // A new QPixmap's contents are undefined, so it is cleared to transparent before anything is
    // drawn.
    pm.fill(Qt::transparent);
    return pm;
}

void DrawPrinter(QPainter& p) {
    // Paper going in at the top.
    p.setPen(QColor(0x60, 0x60, 0x60));
    p.setBrush(Qt::white);
    // Drawing order sets the layering: the body, drawn next, covers the lower edge of this sheet.
    p.drawRect(QRectF(4.5, 0.5, 7, 5));
    p.setPen(QColor(0x90, 0x90, 0xa0));
    p.drawLine(QPointF(5.5, 2.5), QPointF(10.5, 2.5));
    // The body.
    QLinearGradient body(0, 5, 0, 12);
    body.setColorAt(0, QColor(0xd8, 0xd8, 0xdc));
    body.setColorAt(1, QColor(0x80, 0x80, 0x88));
    p.setPen(QColor(0x40, 0x40, 0x48));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(0.5, 5.5, 15, 7), 1.5, 1.5);
    // Paper coming out.
    p.setBrush(Qt::white);
    p.setPen(QColor(0x60, 0x60, 0x60));
    // The outgoing sheet spans y 10.5 to 15.5 and so overlaps the body's bottom edge at 12.5,
    // which it covers by being drawn after it.
    p.drawRect(QRectF(3.5, 10.5, 9, 5));
    p.setPen(QColor(0x30, 0x30, 0x30));
    p.drawLine(QPointF(5, 12.5), QPointF(11, 12.5));
    p.drawLine(QPointF(5, 14.5), QPointF(9, 14.5));
    // The power light.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0xc0, 0x20));
    // Drawn last with no pen, so the light sits on top of the body, from x 12 to 14 and y 7 to 9.
    p.drawRect(QRectF(12, 7, 2, 2));
}

void DrawExit(QPainter& p) {
    // The door frame and the open door.
    p.setPen(QColor(0x50, 0x30, 0x10));
    p.setBrush(QColor(0x30, 0x20, 0x10));
    p.drawRect(QRectF(7.5, 0.5, 8, 15));
    QPolygonF door;
    door << QPointF(8, 1) << QPointF(13, 2.5) << QPointF(13, 15.5) << QPointF(8, 15.5);
    p.setBrush(QColor(0xc0, 0x80, 0x40));
    // The door polygon covers the frame from x 8 to 13, leaving the frame's right strip up to 15.5
    // showing.
    p.drawPolygon(door);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xe0, 0x40));
    p.drawEllipse(QRectF(11, 8, 1.6, 1.6));
    // The arrow pointing into the door.
    QPolygonF arrow;
    arrow << QPointF(0.5, 6.5) << QPointF(5.5, 6.5) << QPointF(5.5, 3.5) << QPointF(10.5, 8)
          << QPointF(5.5, 12.5) << QPointF(5.5, 9.5) << QPointF(0.5, 9.5);
    p.setPen(QPen(QColor(0x10, 0x60, 0x10), 1));
    p.setBrush(QColor(0x30, 0xb0, 0x30));
    p.drawPolygon(arrow);
}

void DrawHammer(QPainter& p) {
    // The handle, corner to corner.
    p.setPen(QPen(QColor(0x60, 0x38, 0x10), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(13.5, 14.5), QPointF(5.5, 6.5));
    p.setPen(QPen(QColor(0xd0, 0x90, 0x50), 1, Qt::SolidLine, Qt::RoundCap));
    // A thin line over the thick one, offset half a pixel, gives the handle a highlight.
    p.drawLine(QPointF(13, 13.5), QPointF(6, 6.5));
    // The head, across the handle's end.
    p.save();
    p.translate(5, 5);
    // After a 45-degree turn the rectangle's long side runs across the handle, whose line also
    // rises at 45 degrees.
    p.rotate(45);
    QLinearGradient steel(0, -2.5, 0, 2.5);
    steel.setColorAt(0, QColor(0xe0, 0xe0, 0xe8));
    steel.setColorAt(1, QColor(0x50, 0x50, 0x58));
    p.setPen(QColor(0x20, 0x20, 0x28));
    p.setBrush(steel);
    p.drawRect(QRectF(-2.5, -6, 5, 11));
    p.restore();
}

void DrawFloppy(QPainter& p) {
    QPainterPath shell;
    // The top-right corner is cut from (13.5, 0.5) to (15.5, 2.5), and the path is closed back to
    // the start.
    shell.moveTo(0.5, 0.5);
    shell.lineTo(13.5, 0.5);
    shell.lineTo(15.5, 2.5);
    shell.lineTo(15.5, 15.5);
    shell.lineTo(0.5, 15.5);
    shell.closeSubpath();
    p.setPen(QColor(0x10, 0x20, 0x60));
    p.setBrush(QColor(0x30, 0x50, 0xb0));
    p.drawPath(shell);
    p.setBrush(QColor(0xc8, 0xc8, 0xd0));  // metal shutter
    p.drawRect(QRectF(3.5, 0.5, 8, 5));
    p.setBrush(QColor(0x30, 0x50, 0xb0));
    // A small rectangle in the shell's colour, drawn inside the shutter.
    p.drawRect(QRectF(8.5, 1.5, 2, 3));
    p.setBrush(Qt::white);  // label
    p.drawRect(QRectF(2.5, 8.5, 11, 7));
    p.setPen(QColor(0xc0, 0x40, 0x40));
    p.drawLine(QPointF(4, 10.5), QPointF(12, 10.5));
    p.drawLine(QPointF(4, 12.5), QPointF(12, 12.5));
}

void DrawGlobe(QPainter& p) {
    // The gradient's centre sits up and left of the disc's centre (8, 8), and its radius of 10
    // reaches past the rim.
    QRadialGradient sea(QPointF(6, 5), 10);
    sea.setColorAt(0, QColor(0x90, 0xc8, 0xff));
    sea.setColorAt(1, QColor(0x10, 0x50, 0xb0));
    p.setPen(QColor(0x08, 0x30, 0x70));
    p.setBrush(sea);
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0xa0, 0x30));
    QPolygonF land1;
    land1 << QPointF(3, 4) << QPointF(7, 2.5) << QPointF(8, 5) << QPointF(6, 8) << QPointF(4, 9)
          << QPointF(2.5, 7);
    p.drawPolygon(land1);
    QPolygonF land2;
    land2 << QPointF(9, 8) << QPointF(13, 7) << QPointF(13.5, 10) << QPointF(11, 13.5)
          << QPointF(9.5, 11);
    p.drawPolygon(land2);
    p.setPen(QPen(QColor(255, 255, 255, 110), 0.8));
    p.setBrush(Qt::NoBrush);
    // A narrow ellipse around x = 8 and a line at y = 8 draw a meridian and the equator over the
    // land.
    p.drawEllipse(QRectF(4.5, 0.8, 7, 14.4));
    p.drawLine(QPointF(1, 8), QPointF(15, 8));
}

void DrawEraser(QPainter& p) {
    p.save();
    // The two rectangles meet at x = -1 in the turned space, so both halves tilt together by 35
    // degrees.
    p.translate(8, 8);
    p.rotate(-35);
    p.setPen(QColor(0x50, 0x30, 0x40));
    p.setBrush(QColor(0xf0, 0x90, 0xb0));
    p.drawRect(QRectF(-1, -3.5, 8, 7));
    p.setBrush(QColor(0x40, 0x70, 0xd0));
    p.drawRect(QRectF(-7.5, -3.5, 6.5, 7));
    p.restore();
    p.setPen(QColor(0x90, 0x90, 0x90));
    p.drawLine(QPointF(1, 15.5), QPointF(8, 15.5));
}

void DrawFlag(QPainter& p) {
    p.setPen(QPen(QColor(0x40, 0x30, 0x20), 1.5));
    p.drawLine(QPointF(2, 1), QPointF(2, 15.5));
    // Four columns and three rows of 3.25 give a field 13 wide (2.75 to 15.75) and 9.75 high.
    const qreal left = 2.75, top = 1.5, cell = 3.25;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 4; ++col) {
            // fillRect ignores pen and brush; cells where row plus column is even are black, so
            // the top-left cell is black.
            p.fillRect(QRectF(left + col * cell, top + row * cell, cell, cell),
                       (row + col) % 2 == 0 ? Qt::black : Qt::white);
        }
    }
    p.setPen(QColor(0x30, 0x30, 0x30));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(left, top, 4 * cell, 3 * cell));
}

}  // namespace

QPixmap GlyphPixmap(Glyph glyph) {
    QPixmap pm = Blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // There is no default, so a value outside these cases returns the blank transparent square.
    switch (glyph) {
        case Glyph::Printer:
            DrawPrinter(p);
            break;
        case Glyph::Exit:
            DrawExit(p);
            break;
        case Glyph::Hammer:
            DrawHammer(p);
            break;
        case Glyph::Floppy:
            DrawFloppy(p);
            break;
        case Glyph::Globe:
            DrawGlobe(p);
            break;
        case Glyph::Eraser:
            DrawEraser(p);
            break;
        case Glyph::Flag:
            DrawFlag(p);
            break;
    }
    // The painter must finish before the pixmap is returned, since painting on it is still active
    // until then.
    p.end();
    return pm;
}

QPixmap Greyed(const QPixmap& picture) {
    // Format_ARGB32 makes every scanline an array of QRgb values, which is what the cast below
    // relies on.
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            // Maps grey levels 0 to 255 onto 96 to 255: black gives 96, and white gives 96 + 159 =
            // 255. Alpha is kept, so transparent pixels stay transparent.
            const int grey = 96 + qGray(c) * 5 / 8;  // lightened, as a disabled picture
            line[x] = qRgba(grey, grey, grey, qAlpha(c));
        }
    }
    return QPixmap::fromImage(image);
}

QIcon GlyphIcon(Glyph glyph) {
    const QPixmap normal = GlyphPixmap(glyph);
    QIcon icon;
    icon.addPixmap(normal, QIcon::Normal);
    // The greyed copy is registered for QIcon::Disabled, so a disabled button shows it.
    icon.addPixmap(Greyed(normal), QIcon::Disabled);
    return icon;
}

ImageList::ImageList() {
    // images_ ends with six entries: Printer at 0 and 1, Exit at 2 and 3, Hammer at 4 and 5, each
    // normal picture at an even index with its greyed copy right after.
    for (Glyph g : {Glyph::Printer, Glyph::Exit, Glyph::Hammer}) {
        const QPixmap normal = GlyphPixmap(g);
        images_.push_back(normal);
        images_.push_back(Greyed(normal));
    }
}

const QPixmap& ImageList::Image(int index) const {
    // A bad index throws std::out_of_range naming it, for example "Image index out of bounds
    // (-1)".
    if (index < 0 || index >= Count())
        throw std::out_of_range("Image index out of bounds (" + std::to_string(index) + ")");
    return images_[static_cast<std::size_t>(index)];
}

QIcon ImageList::Icon(int index) const {
    QIcon icon;
    icon.addPixmap(Image(index), QIcon::Normal);
    // The greyed twin follows each picture; a greyed picture is its own.
    icon.addPixmap(Image(index % 2 == 0 ? index + 1 : index), QIcon::Disabled);
    return icon;
}

}  // namespace ruvo::ui
