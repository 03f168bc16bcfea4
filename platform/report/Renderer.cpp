#include "platform/report/Renderer.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QImageReader>
#include <QLinearGradient>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QUrl>
#include <QVariant>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/report/Barcode.h"
#include "platform/report/DocumentLimits.h"
#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"

namespace ruvo::report {
namespace {

constexpr double kMmPerInch = 25.4;

// Millimetres on the page to device pixels; objects are placed from the margins' corner.
struct Mapper {
    double sx;
    double sy;
    double ox;
    double oy;

    QPointF Point(double xMm, double yMm) const { return {ox + xMm * sx, oy + yMm * sy}; }
    QRectF Rect(const ReportObject& o) const {
        return QRectF(Point(o.Left, o.Top), QSizeF(o.Width * sx, o.Height * sy)).normalized();
    }
    double Length(double mm) const { return mm * (sx + sy) / 2; }
};

QFont MakeFont(const FontSpec& spec) {
    QFont font(spec.Family);
    font.setPointSizeF(spec.SizePt > 0 ? spec.SizePt : 1);
    font.setBold(spec.Bold);
    font.setItalic(spec.Italic);
    font.setUnderline(spec.Underline);
    font.setStrikeOut(spec.StrikeOut);
    return font;
}

QPen MakePen(const PenSpec& spec, const Mapper& m) {
    if (spec.WidthMm <= 0 || !spec.Color.isValid()) return QPen(Qt::NoPen);
    QPen pen(spec.Color, m.Length(spec.WidthMm));
    switch (spec.Style) {
        case PenStyle::Solid:
            pen.setStyle(Qt::SolidLine);
            break;
        case PenStyle::Dash:
            pen.setStyle(Qt::DashLine);
            break;
        case PenStyle::Dot:
            pen.setStyle(Qt::DotLine);
            break;
        case PenStyle::DashDot:
            pen.setStyle(Qt::DashDotLine);
            break;
    }
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

QBrush MakeBrush(const FillSpec& fill, const QRectF& r) {
    switch (fill.Kind) {
        case FillKind::None:
            return Qt::NoBrush;
        case FillKind::Solid:
            return fill.Color.isValid() ? QBrush(fill.Color) : QBrush(Qt::NoBrush);
        case FillKind::LinearGradient: {
            // Across the box along the angle: the first colour where the box begins in
            // that direction, the second where it ends.
            const double a = qDegreesToRadians(fill.AngleDeg);
            const QPointF d(std::cos(a), std::sin(a));
            const double half = std::abs(r.width() / 2 * d.x()) + std::abs(r.height() / 2 * d.y());
            QLinearGradient g(r.center() - d * half, r.center() + d * half);
            g.setColorAt(0, fill.Color);
            g.setColorAt(1, fill.Color2);
            return QBrush(g);
        }
    }
    return Qt::NoBrush;
}

void DrawBackground(QPainter& p, const FillSpec& fill, const QRectF& r) {
    if (fill.Kind == FillKind::None) return;
    p.fillRect(r, MakeBrush(fill, r));
}

void DrawFrame(QPainter& p, const FrameSpec& frame, const QRectF& r, const Mapper& m) {
    if (!frame.Any()) return;
    const QPen pen = MakePen(frame.Pen, m);
    if (pen.style() == Qt::NoPen) return;
    p.save();
    p.setPen(pen);
    // The sides in one call: a PDF gets them as one path, stroked once, not four.
    QLineF lines[4];
    int n = 0;
    if (frame.Left) lines[n++] = QLineF(r.topLeft(), r.bottomLeft());
    if (frame.Top) lines[n++] = QLineF(r.topLeft(), r.topRight());
    if (frame.Right) lines[n++] = QLineF(r.topRight(), r.bottomRight());
    if (frame.Bottom) lines[n++] = QLineF(r.bottomLeft(), r.bottomRight());
    p.drawLines(lines, n);
    p.restore();
}

Qt::LayoutDirection DirectionOf(TextDirection d, const QString& paragraph) {
    switch (d) {
        case TextDirection::LeftToRight:
            return Qt::LeftToRight;
        case TextDirection::RightToLeft:
            return Qt::RightToLeft;
        case TextDirection::Auto:
            break;
    }
    return paragraph.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

Qt::Alignment HorizontalOf(HAlign a) {
    switch (a) {
        case HAlign::Left:
            return Qt::AlignLeft;
        case HAlign::Center:
            return Qt::AlignHCenter;
        case HAlign::Right:
            return Qt::AlignRight;
        case HAlign::Justify:
            return Qt::AlignJustify;
    }
    return Qt::AlignLeft;
}

// Qt's line breaking looks for the end of the current unbreakable run (a word) at every
// line, so one long run wrapped "anywhere" in a narrow box costs time in the square of its
// length. A zero-width space (a break opportunity that shapes and draws as nothing) after
// every `limit` characters of such a run bounds that look-ahead. Lines inside the run still
// break where it fills the box, except for one shorter line at each inserted break; runs
// up to `limit` characters, which is every ordinary word, are left as they are.
QString BreakLongRuns(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    QString out;
    qsizetype copied = 0;
    qsizetype runStart = 0;
    for (qsizetype runEnd = breaks.toNextBoundary(); runEnd >= 0;
         runEnd = breaks.toNextBoundary()) {
        if (runEnd - runStart > limit) {
            characters.setPosition(runStart);
            qsizetype inRun = 0;
            for (qsizetype at = characters.toNextBoundary(); at >= 0 && at < runEnd;
                 at = characters.toNextBoundary()) {
                // Never beside a blank: blanks at a line's end hang, and a break among
                // them would start lines of nothing but blanks.
                if (++inRun < limit || text.at(at - 1).isSpace() || text.at(at).isSpace()) continue;
                inRun = 0;
                if (out.isEmpty()) out.reserve(text.size() + text.size() / limit + 1);
                out.append(QStringView(text).mid(copied, at - copied));
                out.append(QChar(0x200B));
                copied = at;
            }
        }
        runStart = runEnd;
    }
    if (copied == 0) return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

void DrawMemo(QPainter& p, const ReportObject& o, const QRectF& r, const Mapper& m) {
    DrawBackground(p, o.Fill, r);
    p.save();
    p.setClipRect(r, Qt::IntersectClip);
    const QFont font = MakeFont(o.Font);
    // About eight lines of the box per inserted break, and never fewer than 64 characters.
    const double averageWidth = QFontMetricsF(font, p.device()).averageCharWidth();
    const double perLine = averageWidth > 0 ? r.width() / averageWidth : 0;
    const qsizetype runLimit =
        static_cast<qsizetype>(std::clamp(8 * std::ceil(perLine), 64.0, 4096.0));
    // Text below a top-aligned box is never seen: its lines are not laid out.
    const bool stopBelowBox = o.VertAlign == VAlign::Top;
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    double height = 0;
    for (QString paragraph : o.Memo) {
        if (stopBelowBox && height >= r.height()) break;
        paragraph.replace(u'\n', QChar::LineSeparator);
        if (o.WordWrap) paragraph = BreakLongRuns(paragraph, runLimit);
        auto layout = std::make_unique<QTextLayout>(paragraph, font, p.device());
        QTextOption option;
        option.setWrapMode(o.WordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                      : QTextOption::NoWrap);
        option.setTextDirection(DirectionOf(o.Direction, paragraph));
        // Left and right are the box's own edges whatever the text's direction.
        option.setAlignment(HorizontalOf(o.HorzAlign) | Qt::AlignAbsolute);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(r.width());
            line.setPosition(QPointF(0, height));
            height += line.height();
            if (stopBelowBox && height >= r.height()) break;
        }
        layout->endLayout();
        layouts.push_back(std::move(layout));
    }
    double top = r.top();
    if (o.VertAlign == VAlign::Center) top += (r.height() - height) / 2;
    if (o.VertAlign == VAlign::Bottom) top += r.height() - height;
    p.setPen(o.Font.Color.isValid() ? o.Font.Color : QColor(0, 0, 0));
    // Lines wholly outside the box are not drawn at all.
    for (const auto& layout : layouts) layout->draw(&p, QPointF(r.left(), top), {}, r);
    p.restore();
    DrawFrame(p, o.Frame, r, m);
}

// A rich text never reaches outside itself: images and style sheets that it names by
// address (a file of this machine, a web address) are not loaded. Qt's image handler
// reads a local file by itself when the document has no resource under the image's
// name, so every image name gets an empty picture of its own before any layout.
class ClosedTextDocument final : public QTextDocument {
  public:
    void AddEmptyImagesFor(const QTextDocument& source) {
        QImage nothing(1, 1, QImage::Format_ARGB32);
        nothing.fill(Qt::transparent);
        for (QTextBlock block = source.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (!format.isImageFormat()) continue;
                const QString name = format.toImageFormat().name();
                addResource(QTextDocument::ImageResource, QUrl(name), nothing);
                if (name.startsWith(QLatin1String(":/")))
                    addResource(QTextDocument::ImageResource, QUrl(QLatin1String("qrc") + name),
                                nothing);
            }
        }
    }

  protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

void DrawRichText(QPainter& p, const ReportObject& o, const QRectF& r, const Mapper& m) {
    // Qt lays out nested tables recursively: text too deep for that is never laid out.
    if (limits::CheckRichText(o.Html)) return;
    DrawBackground(p, o.Fill, r);
    const QFont font = MakeFont(o.Font);
    // Read into a document that is never laid out, then copied into one that already has
    // its width. A document given its width after its content lays it out bit by bit and
    // leaves the rest to a timer, which a connection thread (no QThread) can't start;
    // content added to a document that has its width is laid out whole, at once. The root
    // frame (margins, the body's background) is taken over before the width is set.
    ClosedTextDocument source;
    source.setDefaultFont(font);
    source.setDocumentMargin(0);
    source.setHtml(o.Html);
    ClosedTextDocument doc;
    doc.AddEmptyImagesFor(source);
    doc.documentLayout()->setPaintDevice(p.device());
    doc.setDefaultFont(font);
    doc.rootFrame()->setFrameFormat(source.rootFrame()->frameFormat());
    doc.setTextWidth(r.width());
    QTextCursor(&doc).insertFragment(QTextDocumentFragment(&source));
    p.save();
    p.translate(r.topLeft());
    const QRectF box(0, 0, r.width(), r.height());
    p.setClipRect(box, Qt::IntersectClip);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text,
                             o.Font.Color.isValid() ? o.Font.Color : QColor(0, 0, 0));
    context.clip = box;
    doc.documentLayout()->draw(&p, context);
    p.restore();
    DrawFrame(p, o.Frame, r, m);
}

void DrawLine(QPainter& p, const ReportObject& o, const Mapper& m) {
    const QPen pen = MakePen(o.Pen, m);
    if (pen.style() == Qt::NoPen) return;
    p.save();
    p.setPen(pen);
    p.drawLine(m.Point(o.Left, o.Top), m.Point(o.Left + o.Width, o.Top + o.Height));
    p.restore();
}

void DrawShape(QPainter& p, const ReportObject& o, const QRectF& r, const Mapper& m) {
    p.save();
    p.setPen(MakePen(o.Pen, m));
    p.setBrush(MakeBrush(o.Fill, r));
    switch (o.Shape) {
        case ShapeKind::Rectangle:
            p.drawRect(r);
            break;
        case ShapeKind::RoundRectangle: {
            const double radius = m.Length(o.CornerRadiusMm);
            p.drawRoundedRect(r, radius, radius);
            break;
        }
        case ShapeKind::Ellipse:
            p.drawEllipse(r);
            break;
    }
    p.restore();
}

// Only the named format's decoder: Qt's reader otherwise tries every decoder it has when
// the named one can't read the bytes.
QImage Decode(const QByteArray& file, const char* format) {
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

void DrawPicture(QPainter& p, const ReportObject& o, const QRectF& r) {
    // A picture is a PNG or a JPEG file, whichever it says it is or else the other: no
    // other decoder Qt may have (SVG, GIF, ...) is ever given the bytes.
    const bool saysJpeg =
        o.ImageFormat == QLatin1String("jpeg") || o.ImageFormat == QLatin1String("jpg");
    QImage image = Decode(o.ImageData, saysJpeg ? "jpeg" : "png");
    if (image.isNull()) image = Decode(o.ImageData, saysJpeg ? "png" : "jpeg");
    if (image.isNull()) return;
    QRectF target = r;
    if (o.KeepAspectRatio && image.width() > 0 && image.height() > 0) {
        const QSizeF size = QSizeF(image.size()).scaled(r.size(), Qt::KeepAspectRatio);
        target = QRectF(QPointF(r.left() + (r.width() - size.width()) / 2,
                                r.top() + (r.height() - size.height()) / 2),
                        size);
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(target, image);
    p.restore();
}

}  // namespace

void RenderPage(QPainter& painter, const PageModel& page, double dpiX, double dpiY) {
    const Mapper m{dpiX / kMmPerInch, dpiY / kMmPerInch, page.LeftMargin * dpiX / kMmPerInch,
                   page.TopMargin * dpiY / kMmPerInch};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (const ReportObject& o : page.Objects) {
        const QRectF r = m.Rect(o);
        switch (o.Kind) {
            case ObjectKind::Memo:
                DrawMemo(painter, o, r, m);
                break;
            case ObjectKind::RichText:
                DrawRichText(painter, o, r, m);
                break;
            case ObjectKind::Line:
                DrawLine(painter, o, m);
                break;
            case ObjectKind::Shape:
                DrawShape(painter, o, r, m);
                break;
            case ObjectKind::Picture:
                DrawPicture(painter, o, r);
                break;
            case ObjectKind::Barcode:
                DrawBarcode(painter, o, r, nullptr);
                break;
        }
    }
    painter.restore();
}

QImage RenderPageImage(const PageModel& page, double dpi) {
    const int w = std::max(1, qRound(page.PageWidthMm() * dpi / kMmPerInch));
    const int h = std::max(1, qRound(page.PageHeightMm() * dpi / kMmPerInch));
    QImage image(w, h, QImage::Format_RGB32);
    const int dotsPerMeter = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::white);
    QPainter painter(&image);
    RenderPage(painter, page, dpi, dpi);
    painter.end();
    return image;
}

QPageLayout PaperLayout(const PageModel& page) {
    const QPageSize size(QSizeF(page.PaperWidth, page.PaperHeight), QPageSize::Millimeter,
                         QString(), QPageSize::FuzzyMatch);
    const auto orientation = page.Orientation == PageOrientation::Landscape ? QPageLayout::Landscape
                                                                            : QPageLayout::Portrait;
    return QPageLayout(size, orientation, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

PdfResult RenderPdf(const PreparedPages& pages, int from, int to, QIODevice& out, int resolution,
                    const QString& title) {
    QPdfWriter writer(&out);
    writer.setResolution(resolution);
    writer.setTitle(title);
    writer.setPageLayout(PaperLayout(pages.Pages[from - 1]));
    QPainter painter;
    if (!painter.begin(&writer)) return PdfResult::NotStarted;
    for (int i = from; i <= to; ++i) {
        const PageModel& page = pages.Pages[i - 1];
        if (i > from) {
            writer.setPageLayout(PaperLayout(page));
            writer.newPage();
        }
        RenderPage(painter, page, writer.logicalDpiX(), writer.logicalDpiY());
    }
    return painter.end() ? PdfResult::Written : PdfResult::NotFinished;
}

}  // namespace ruvo::report
