#pragma once

#include <QRectF>
#include <QString>

class QPainter;

namespace ruvo::report {

struct ReportObject;

// Draws a bar code object (zint) into rect, given in device pixels: linear codes are
// stretched to the box, a QR code keeps its square modules and is centred. Returns false
// with zint's message when the data cannot be encoded; nothing is drawn then.
bool DrawBarcode(QPainter& painter, const ReportObject& object, const QRectF& rect, QString* error);

}  // namespace ruvo::report
