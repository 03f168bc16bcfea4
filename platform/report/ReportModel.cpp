/*
 * Builds report objects and pages. Each Make* factory starts from a default ReportObject and sets
 * Kind, Name, the bounds and only the fields that kind reads, so every other field keeps its
 * default. PageModel::A4 gives a portrait A4 sheet with equal margins, the width and height
 * accessors swap the paper's sides for landscape, and Add appends an object.
 */
#include "platform/report/ReportModel.h"

#include <QRegularExpression>
#include <utility>

namespace ruvo::report {

// The QRectF's four values are copied as they are, e.g. {7, 11, 65, 10} gives Left 7, Top 11,
// Width 65, Height 10.
void ReportObject::SetBoundsMm(const QRectF& mm) {
    Left = mm.left();
    Top = mm.top();
    Width = mm.width();
    Height = mm.height();
}

ReportObject ReportObject::MakeMemo(const QString& name, const QString& text, const QRectF& mm,
                                    const FontSpec& font) {
    ReportObject o;
    o.Kind = ObjectKind::Memo;
    o.Name = name;
    o.SetBoundsMm(mm);
    // Compiled once. Because empty parts are kept, "a\r\nb" gives ["a", "b"], "a\n" gives ["a",
    // ""] and empty text gives one empty line; a lone "\r" stays inside its line.
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    o.Memo = text.split(lineBreak);
    o.Font = font;
    return o;
}

ReportObject ReportObject::MakeRichText(const QString& name, const QString& html, const QRectF& mm,
                                        const FontSpec& font) {
    ReportObject o;
    o.Kind = ObjectKind::RichText;
    o.Name = name;
    o.SetBoundsMm(mm);
    o.Html = html;
    o.Font = font;
    return o;
}

// Width and Height are the end's offsets from the start, so {0, 0, 50, 0} is a 50 mm horizontal
// line.
ReportObject ReportObject::MakeLine(const QString& name, const QRectF& mm, const PenSpec& pen) {
    ReportObject o;
    o.Kind = ObjectKind::Line;
    o.Name = name;
    o.SetBoundsMm(mm);
    o.Pen = pen;
    return o;
}

ReportObject ReportObject::MakeShape(const QString& name, ShapeKind shape, const QRectF& mm,
                                     const PenSpec& pen, const FillSpec& fill) {
    ReportObject o;
    o.Kind = ObjectKind::Shape;
    o.Name = name;
    o.SetBoundsMm(mm);
    o.Shape = shape;
    o.Pen = pen;
    o.Fill = fill;
    return o;
}

// The bytes and the format name are stored as given, without checking that they agree.
ReportObject ReportObject::MakePicture(const QString& name, const QByteArray& imageFile,
                                       const QString& format, const QRectF& mm) {
    ReportObject o;
    o.Kind = ObjectKind::Picture;
    o.Name = name;
    o.SetBoundsMm(mm);
    o.ImageData = imageFile;
    o.ImageFormat = format;
    return o;
}

ReportObject ReportObject::MakeBarcode(const QString& name, BarcodeType type, const QString& data,
                                       const QRectF& mm) {
    ReportObject o;
    o.Kind = ObjectKind::Barcode;
    o.Name = name;
    o.SetBoundsMm(mm);
    o.Barcode = type;
    o.Data = data;
    return o;
}

// Orientation keeps its Portrait default.
PageModel PageModel::A4(double marginMm) {
    PageModel page;
    page.PaperWidth = 210;
    page.PaperHeight = 297;
    page.LeftMargin = page.TopMargin = page.RightMargin = page.BottomMargin = marginMm;
    return page;
}

double PageModel::PageWidthMm() const {
    // For A4 in landscape, PageWidthMm is 297 and PageHeightMm is 210.
    return Orientation == PageOrientation::Landscape ? PaperHeight : PaperWidth;
}

double PageModel::PageHeightMm() const {
    return Orientation == PageOrientation::Landscape ? PaperWidth : PaperHeight;
}

// The returned reference lives in Objects and is invalidated when a later Add makes the vector
// reallocate.
ReportObject& PageModel::Add(ReportObject object) {
    Objects.push_back(std::move(object));
    return Objects.back();
}

}  // namespace ruvo::report
