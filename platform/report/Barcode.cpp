/*
 * Draws a report object's barcode into a rectangle using the zint library. DrawBarcode creates a
 * zint symbol, which SymbolDeleter frees on every return. It sets the symbology, input mode and
 * text display from the object, then encodes the object's data as UTF-8. QR codes are drawn from
 * their module grid by DrawMatrix. Other types are drawn from zint's scaled vector output of
 * rectangles, circles and strings. On an encode failure it copies zint's error text into error
 * when that is given, and returns false.
 */
#include "platform/report/Barcode.h"

#include <zint.h>

#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/report/ReportModel.h"

namespace ruvo::report {
namespace {

// Lets unique_ptr release the symbol through ZBarcode_Delete, so the early returns in DrawBarcode
// leak nothing.
struct SymbolDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

// A value the switch does not list falls through to Code 128.
int Symbology(BarcodeType type) {
    switch (type) {
        case BarcodeType::Code128:
            return BARCODE_CODE128;
        case BarcodeType::Ean13:
            return BARCODE_EANX;
        case BarcodeType::QrCode:
            return BARCODE_QRCODE;
    }
    return BARCODE_CODE128;
}

// Each row is packed eight modules per byte, least significant bit first: column 10 is bit 2 of
// byte 1.
bool ModuleIsSet(const zint_symbol& s, int row, int column) {
    return (s.encoded_data[row][column >> 3] >> (column & 7)) & 1;
}

// A matrix symbol straight from its modules, each row's runs of dark modules as one
// rectangle, all filled at once. zint's own drawing of a symbol merges its rectangles by
// comparing each with every other, which for a large QR code costs far more than the code.
void DrawMatrix(QPainter& painter, const zint_symbol& s, const QRectF& rect, const QColor& ink) {
    // Modules stay square. For a 25×25 code in a 200×100 rectangle, side is min(8, 4) = 4, so the
    // 100-wide symbol is offset 50 from the left and 0 from the top.
    const double side = std::min(rect.width() / s.width, rect.height() / s.rows);
    const QPointF origin(rect.left() + (rect.width() - s.width * side) / 2,
                         rect.top() + (rect.height() - s.rows * side) / 2);
    std::vector<QRectF> runs;
    for (int row = 0; row < s.rows; ++row) {
        // The column advances inside the body, either past one light module or past a whole dark
        // run.
        for (int column = 0; column < s.width;) {
            if (!ModuleIsSet(s, row, column)) {
                ++column;
                continue;
            }
            const int start = column;
            while (column < s.width && ModuleIsSet(s, row, column)) ++column;
            // Dark modules 3 to 6 of a row become one rectangle starting at 3·side with a width of
            // 4·side.
            runs.emplace_back(origin.x() + start * side, origin.y() + row * side,
                              (column - start) * side, side);
        }
    }
    painter.save();
    // With antialiasing off, the edges of touching runs and rows are not blended.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    // All runs go to the painter in one call.
    painter.drawRects(runs.data(), static_cast<int>(runs.size()));
    painter.restore();
}

}  // namespace

bool DrawBarcode(QPainter& painter, const ReportObject& object, const QRectF& rect,
                 QString* error) {
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol) {
        if (error) *error = QStringLiteral("out of memory");
        return false;
    }
    symbol->symbology = Symbology(object.Barcode);
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = object.ShowText ? 1 : 0;
    const QByteArray data = object.Data.toUtf8();
    // An invalid font colour falls back to black ink.
    const QColor ink = object.Font.Color.isValid() ? object.Font.Color : QColor(0, 0, 0);
    if (object.Barcode == BarcodeType::QrCode) {
        const int rc =
            ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                            static_cast<int>(data.size()));
        // rc values below ZINT_ERROR are warnings. A symbol with no rows or columns still counts
        // as a failure.
        if (rc >= ZINT_ERROR || symbol->width <= 0 || symbol->rows <= 0) {
            if (error) *error = QString::fromLatin1(symbol->errtxt);
            return false;
        }
        DrawMatrix(painter, *symbol, rect, ink);
        return true;
    }
    const int rc = ZBarcode_Encode_and_Buffer_Vector(
        symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()),
        static_cast<int>(data.size()), 0);
    if (rc >= ZINT_ERROR || !symbol->vector || symbol->vector->width <= 0 ||
        symbol->vector->height <= 0) {
        if (error) *error = QString::fromLatin1(symbol->errtxt);
        return false;
    }
    const zint_vector* v = symbol->vector;
    // Unlike the matrix path, the two axes scale separately, so bars stretch to fill the whole
    // rectangle.
    const double sx = rect.width() / v->width;
    const double sy = rect.height() / v->height;
    const QPointF origin(rect.left() + (rect.width() - v->width * sx) / 2,
                         rect.top() + (rect.height() - v->height * sy) / 2);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const zint_vector_rect* r = v->rectangles; r; r = r->next)
        painter.fillRect(
            QRectF(origin.x() + r->x * sx, origin.y() + r->y * sy, r->width * sx, r->height * sy),
            ink);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    // Circles use the same separate scales, so they become ellipses when sx and sy differ.
    for (const zint_vector_circle* c = v->circles; c; c = c->next)
        painter.drawEllipse(QPointF(origin.x() + c->x * sx, origin.y() + c->y * sy),
                            c->diameter * sx / 2, c->diameter * sy / 2);

    // The human-readable text: zint gives its baseline, size and width in its own units.
    const double dpi = painter.device() ? painter.device()->logicalDpiY() : 96.0;
    painter.setPen(ink);
    for (const zint_vector_string* s = v->strings; s; s = s->next) {
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(s->text), s->length);
        QFont font(object.Font.Family);
        // The size is in zint units, scaled vertically and then converted from device pixels to
        // points. For example, 20 px at 96 dpi gives 15 pt, with 0.1 pt as the floor.
        double px = s->fsize * sy;
        font.setPointSizeF(std::max(0.1, px * 72.0 / dpi));
        QFontMetricsF fm(font, painter.device());
        const double room = s->width * sx;
        // Text wider than zint's scaled width shrinks in proportion. A 120-wide string in 100 of
        // room gets px multiplied by 100/120, and the metrics are rebuilt.
        if (room > 0 && fm.horizontalAdvance(text) > room) {
            px *= room / fm.horizontalAdvance(text);
            font.setPointSizeF(std::max(0.1, px * 72.0 / dpi));
            fm = QFontMetricsF(font, painter.device());
        }
        const double w = fm.horizontalAdvance(text);
        double x = origin.x() + s->x * sx;
        // Any other halign keeps x as the text's left end.
        if (s->halign == 0)
            x -= w / 2;  // centred on x
        else if (s->halign == 2)
            x -= w;  // ends at x
        painter.setFont(font);
        // The y passed here is the baseline that zint supplies.
        painter.drawText(QPointF(x, origin.y() + s->y * sy), text);
    }
    painter.restore();
    return true;
}

}  // namespace ruvo::report
