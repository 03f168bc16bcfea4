#pragma once

#include <QImage>

class QPainter;

namespace ruvo::report {

struct PageModel;

// Draws one prepared page. The painter's origin is the paper's top-left corner and its
// unit one device pixel; dpiX/dpiY are the device's pixels per inch (a printer's
// resolution), so that every millimetre of the page lands where the page says.
void RenderPage(QPainter& painter, const PageModel& page, double dpiX, double dpiY);

// The page drawn on white into an image of the given resolution, for previews and for
// comparing a printed page with what the engine meant to print.
QImage RenderPageImage(const PageModel& page, double dpi);

}  // namespace ruvo::report
