#pragma once

// Pages and objects of a report. The same types describe a report's design (its template
// pages) and its prepared pages, which travel in the prepared-pages document
// (docs/prepared-pages.md).
//
// Units: every length and position is in millimetres; font sizes are in points.
// An object's Left/Top are measured from the top-left corner of the page's printable
// area, that is inside the page's margins.
//
// Building a page by hand, e.g. a test report:
//
//     using namespace ruvo::report;
//     PageModel page = PageModel::A4(10);  // A4 portrait, 10 mm margins on all sides
//     page.Name = "Page1";
//     FontSpec font;
//     font.Family = "Arial";
//     font.SizePt = FontSpec::PixelsToPoints(29);  // 29 px at 96 dpi = 21.75 pt
//     font.Color = QColor(0, 0, 0);
//     page.Add(ReportObject::MakeMemo("Memo1", "Test Print Ruvo", {7, 11, 65, 10}, font));
//     page.Add(ReportObject::MakeMemo("Date", "[Date]", {74, 11, 64, 9}, font));
//     report.TemplatePages.push_back(page);
//     report.PrepareReport();  // "[Date]" and "[Time]" take the preparation's date and time
//
// The QRectF of the Make* helpers is {left, top, width, height} in millimetres.

#include <QByteArray>
#include <QColor>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <vector>

namespace ruvo::report {

enum class ObjectKind { Memo, RichText, Line, Shape, Picture, Barcode };
enum class HAlign { Left, Center, Right, Justify };  // physical edges, also for right-to-left text
enum class VAlign { Top, Center, Bottom };
// Auto: a paragraph whose first strong character is right to left (Persian, Arabic,
// Hebrew) runs right to left, any other left to right.
enum class TextDirection { Auto, LeftToRight, RightToLeft };
enum class PenStyle { Solid, Dash, Dot, DashDot };
enum class ShapeKind { Rectangle, RoundRectangle, Ellipse };
enum class FillKind { None, Solid, LinearGradient };
enum class BarcodeType { Code128, Ean13, QrCode };
enum class PageOrientation { Portrait, Landscape };

struct FontSpec {
    QString Family = QStringLiteral("Arial");
    double SizePt = 10;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    QColor Color = QColor(0, 0, 0);

    // A character height given in pixels at 96 pixels per inch, as points.
    static constexpr double PixelsToPoints(double pixelsAt96Dpi) {
        return pixelsAt96Dpi * 72.0 / 96.0;
    }

    bool operator==(const FontSpec&) const = default;
};

struct PenSpec {
    QColor Color = QColor(0, 0, 0);
    double WidthMm = 0.26;  // 0 draws no line
    PenStyle Style = PenStyle::Solid;

    bool operator==(const PenSpec&) const = default;
};

// The lines drawn along a text object's edges.
struct FrameSpec {
    bool Left = false;
    bool Top = false;
    bool Right = false;
    bool Bottom = false;
    PenSpec Pen;

    bool Any() const { return Left || Top || Right || Bottom; }
    bool operator==(const FrameSpec&) const = default;
};

struct FillSpec {
    FillKind Kind = FillKind::None;
    QColor Color = QColor(255, 255, 255);   // the solid colour, or the gradient's start
    QColor Color2 = QColor(255, 255, 255);  // the gradient's end
    double AngleDeg = 0;  // gradient direction: 0 runs left to right, 90 top to bottom

    bool operator==(const FillSpec&) const = default;
};

// One object on a page. The fields that matter depend on Kind:
//   Memo      Memo (the lines), Font, HorzAlign, VertAlign, WordWrap, Direction, Frame, Fill
//   RichText  Html, Font (the text's default font and colour), Frame, Fill
//   Line      Pen; drawn from (Left, Top) to (Left + Width, Top + Height)
//   Shape     Shape, CornerRadiusMm (round rectangle), Pen, Fill
//   Picture   ImageData (PNG or JPEG file bytes), ImageFormat ("png" or "jpeg"), KeepAspectRatio
//   Barcode   Barcode, Data, ShowText, Font (the bars' colour, the human-readable text's family)
struct ReportObject {
    ObjectKind Kind = ObjectKind::Memo;
    QString Name;
    double Left = 0;
    double Top = 0;
    double Width = 0;
    double Height = 0;

    QStringList Memo;
    QString Html;
    QString Data;
    FontSpec Font;
    HAlign HorzAlign = HAlign::Left;
    VAlign VertAlign = VAlign::Top;
    bool WordWrap = true;
    TextDirection Direction = TextDirection::Auto;
    FrameSpec Frame;
    FillSpec Fill;
    PenSpec Pen;
    ShapeKind Shape = ShapeKind::Rectangle;
    double CornerRadiusMm = 0;
    QByteArray ImageData;
    QString ImageFormat = QStringLiteral("png");
    bool KeepAspectRatio = true;
    BarcodeType Barcode = BarcodeType::Code128;
    bool ShowText = true;

    QRectF BoundsMm() const { return {Left, Top, Width, Height}; }
    void SetBoundsMm(const QRectF& mm);

    // The text with its lines split at line feeds (a CR LF pair counts as one break).
    static ReportObject MakeMemo(const QString& name, const QString& text, const QRectF& mm,
                                 const FontSpec& font = {});
    static ReportObject MakeRichText(const QString& name, const QString& html, const QRectF& mm,
                                     const FontSpec& font = {});
    static ReportObject MakeLine(const QString& name, const QRectF& mm, const PenSpec& pen = {});
    static ReportObject MakeShape(const QString& name, ShapeKind shape, const QRectF& mm,
                                  const PenSpec& pen = {}, const FillSpec& fill = {});
    static ReportObject MakePicture(const QString& name, const QByteArray& imageFile,
                                    const QString& format, const QRectF& mm);
    static ReportObject MakeBarcode(const QString& name, BarcodeType type, const QString& data,
                                    const QRectF& mm);

    bool operator==(const ReportObject&) const = default;
};

struct PageModel {
    QString Name;
    // The sheet's size held upright (A4 is 210 x 297); Landscape turns it a quarter, so
    // the printed page is then PaperHeight wide and PaperWidth tall.
    double PaperWidth = 210;
    double PaperHeight = 297;
    PageOrientation Orientation = PageOrientation::Portrait;
    double LeftMargin = 10;
    double TopMargin = 10;
    double RightMargin = 10;
    double BottomMargin = 10;
    std::vector<ReportObject> Objects;

    static PageModel A4(double marginMm = 10);

    // The page as printed, after the orientation.
    double PageWidthMm() const;
    double PageHeightMm() const;

    ReportObject& Add(ReportObject object);

    bool operator==(const PageModel&) const = default;
};

}  // namespace ruvo::report
