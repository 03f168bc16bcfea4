#pragma once

#include <QImage>
#include <QPageLayout>
#include <QString>

class QIODevice;
class QPainter;

namespace ruvo::report {

struct PageModel;
class PreparedPages;

// Draws one prepared page. The painter's origin is the paper's top-left corner and its
// unit one device pixel; dpiX/dpiY are the device's pixels per inch (a printer's
// resolution), so that every millimetre of the page lands where the page says.
void RenderPage(QPainter& painter, const PageModel& page, double dpiX, double dpiY);

// The page drawn on white into an image of the given resolution, for previews and for
// comparing a printed page with what the engine meant to print.
QImage RenderPageImage(const PageModel& page, double dpi);

// The sheet a page is printed on: its paper and orientation, no margins.
QPageLayout PaperLayout(const PageModel& page);

enum class PdfResult { Written, NotStarted, NotFinished };

// Pages from to to (counted from 1, both drawn) as the PDF a print hands to the printer, each
// on a sheet of its own paper at the given resolution, written to out.
PdfResult RenderPdf(const PreparedPages& pages, int from, int to, QIODevice& out, int resolution,
                    const QString& title = QString());

}  // namespace ruvo::report
