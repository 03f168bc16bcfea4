// The prepared-pages document: saving and loading. The format is described for people who
// write such documents by hand in docs/prepared-pages.md; keep the two in step.

#include <QBuffer>
#include <QImageReader>
#include <QLocale>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/report/DocumentLimits.h"
#include "platform/report/EnumNames.h"
#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"

namespace ruvo::report {
namespace {

constexpr auto kRoot = "preparedreport";

// What the memory count of the loader charges must be at least what the model holds.
static_assert(sizeof(ReportObject) <= limits::kObjectCost);
static_assert(sizeof(PageModel) <= limits::kPageCost);
constexpr auto kFormatVersion = "1";

// ---------------------------------------------------------------- writing

QString Number(double v) {
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QString ColorText(const QColor& c) {
    if (!c.isValid()) return QStringLiteral("none");
    return c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb);
}

QString Bool(bool b) {
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

// XML 1.0 cannot carry most control characters, not even as character references; they
// are left out rather than producing a document that no reader accepts.
QString XmlSafe(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) continue;
        if (u == 0xFFFE || u == 0xFFFF) continue;
        if (c.isHighSurrogate()) {
            if (i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                out += c;
                out += text.at(++i);
            }
            continue;
        }
        if (c.isLowSurrogate()) continue;
        out += c;
    }
    return out;
}

class Writer {
  public:
    explicit Writer(QIODevice* device) : x_(device) {
        x_.setAutoFormatting(true);
        x_.setAutoFormattingIndent(1);
    }

    void Document(const QString& reportName, const std::vector<PageModel>& pages) {
        x_.writeStartDocument();
        x_.writeStartElement(QString::fromLatin1(kRoot));
        x_.writeAttribute(QStringLiteral("version"), QString::fromLatin1(kFormatVersion));
        x_.writeAttribute(QStringLiteral("name"), XmlSafe(reportName));
        for (const PageModel& page : pages) Page(page);
        x_.writeEndElement();
        x_.writeEndDocument();
    }

  private:
    // Text content. A reader turns a raw carriage return into a line feed, so it goes
    // out as a character reference and comes back as it was.
    void Text(const QString& text) {
        const QStringList parts = XmlSafe(text).split(u'\r');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0) x_.writeEntityReference(QStringLiteral("#13"));
            if (!parts[i].isEmpty()) x_.writeCharacters(parts[i]);
        }
    }

    void Attr(const char* name, const QString& value) {
        x_.writeAttribute(QString::fromLatin1(name), XmlSafe(value));
    }

    void Page(const PageModel& page) {
        x_.writeStartElement(QStringLiteral("page"));
        Attr("name", page.Name);
        Attr("width", Number(page.PaperWidth));
        Attr("height", Number(page.PaperHeight));
        Attr("orientation", names::Orientation.Name(page.Orientation));
        Attr("margin-left", Number(page.LeftMargin));
        Attr("margin-top", Number(page.TopMargin));
        Attr("margin-right", Number(page.RightMargin));
        Attr("margin-bottom", Number(page.BottomMargin));
        for (const ReportObject& o : page.Objects) Object(o);
        x_.writeEndElement();
    }

    void Font(const FontSpec& f) {
        Attr("font-family", f.Family);
        Attr("font-size", Number(f.SizePt));
        QStringList style;
        if (f.Bold) style << QStringLiteral("bold");
        if (f.Italic) style << QStringLiteral("italic");
        if (f.Underline) style << QStringLiteral("underline");
        if (f.StrikeOut) style << QStringLiteral("strikeout");
        Attr("font-style", style.join(u' '));
        Attr("color", ColorText(f.Color));
    }

    void Pen(const char* prefix, const PenSpec& p) {
        const QByteArray pre(prefix);
        Attr((pre + "-color").constData(), ColorText(p.Color));
        Attr((pre + "-width").constData(), Number(p.WidthMm));
        Attr((pre + "-style").constData(), names::Pen.Name(p.Style));
    }

    void Frame(const FrameSpec& f) {
        QStringList sides;
        if (f.Left) sides << QStringLiteral("left");
        if (f.Top) sides << QStringLiteral("top");
        if (f.Right) sides << QStringLiteral("right");
        if (f.Bottom) sides << QStringLiteral("bottom");
        Attr("frame", sides.join(u' '));
        Pen("frame", f.Pen);
    }

    void Fill(const FillSpec& f) {
        Attr("fill", names::Fill.Name(f.Kind));
        Attr("fill-color", ColorText(f.Color));
        Attr("fill-color2", ColorText(f.Color2));
        Attr("fill-angle", Number(f.AngleDeg));
    }

    void Object(const ReportObject& o) {
        x_.writeStartElement(names::Kind.Name(o.Kind));
        Attr("name", o.Name);
        Attr("left", Number(o.Left));
        Attr("top", Number(o.Top));
        Attr("width", Number(o.Width));
        Attr("height", Number(o.Height));
        switch (o.Kind) {
            case ObjectKind::Memo:
                Font(o.Font);
                Attr("halign", names::HorzAlign.Name(o.HorzAlign));
                Attr("valign", names::VertAlign.Name(o.VertAlign));
                Attr("wordwrap", Bool(o.WordWrap));
                Attr("direction", names::Direction.Name(o.Direction));
                Frame(o.Frame);
                Fill(o.Fill);
                for (const QString& line : o.Memo) {
                    x_.writeStartElement(QStringLiteral("p"));
                    Text(line);
                    x_.writeEndElement();
                }
                break;
            case ObjectKind::RichText:
                Font(o.Font);
                Frame(o.Frame);
                Fill(o.Fill);
                Text(o.Html);
                break;
            case ObjectKind::Line:
                Pen("pen", o.Pen);
                break;
            case ObjectKind::Shape:
                Attr("shape", names::Shape.Name(o.Shape));
                Attr("corner", Number(o.CornerRadiusMm));
                Pen("pen", o.Pen);
                Fill(o.Fill);
                break;
            case ObjectKind::Picture:
                Attr("format", o.ImageFormat);
                Attr("keep-aspect", Bool(o.KeepAspectRatio));
                x_.writeCharacters(QString::fromLatin1(o.ImageData.toBase64()));
                break;
            case ObjectKind::Barcode:
                Attr("type", names::Barcode.Name(o.Barcode));
                Attr("show-text", Bool(o.ShowText));
                Font(o.Font);
                Text(o.Data);
                break;
        }
        x_.writeEndElement();
    }

    QXmlStreamWriter x_;
};

// ---------------------------------------------------------------- reading

class Reader {
  public:
    explicit Reader(const QByteArray& bytes)
        : bytes_(bytes), allowance_(limits::ModelAllowance(bytes.size())), x_(bytes) {}

    void Read(QString& reportName, std::vector<PageModel>& pages) {
        RequireDeclaration();
        // Shapes that Qt's reader takes more than linear time for are refused before it
        // sees them.
        if (const auto why = limits::ScanXmlShape(bytes_)) Fail(*why);
        bool rootSeen = false;
        while (!x_.atEnd()) {
            switch (x_.readNext()) {
                case QXmlStreamReader::StartDocument:
                    if (x_.documentVersion().isEmpty()) Fail(QStringLiteral("no XML declaration"));
                    if (!x_.documentEncoding().isEmpty() &&
                        x_.documentEncoding().compare(QLatin1String("UTF-8"),
                                                      Qt::CaseInsensitive) != 0)
                        Fail(QStringLiteral("the encoding is not UTF-8"));
                    break;
                case QXmlStreamReader::DTD:
                    // No document of ours needs a DTD, and a DTD is where entity bombs
                    // and references to outside files live.
                    Fail(QStringLiteral("a document type declaration is not allowed"));
                case QXmlStreamReader::EntityReference:
                    Fail(QStringLiteral("entity references are not allowed"));
                case QXmlStreamReader::StartElement:
                    if (rootSeen) Fail(QStringLiteral("more than one root element"));
                    if (x_.name() != QLatin1String(kRoot))
                        Fail(QStringLiteral("the root element is not <preparedreport>"));
                    rootSeen = true;
                    reportName = Attr("name").value_or(QString());
                    Charge(reportName.size() * 2);
                    ReadRoot(pages);
                    break;
                default:
                    break;
            }
        }
        if (x_.hasError()) Fail(x_.errorString());
        if (!rootSeen) Fail(QStringLiteral("no <preparedreport> element"));
    }

  private:
    [[noreturn]] void Fail(QString why) const {
        if (why.endsWith(u'.')) why.chop(1);
        QString where;
        if (x_.characterOffset() > 0)
            where =
                QStringLiteral(" (line %1, column %2)").arg(x_.lineNumber()).arg(x_.columnNumber());
        throw ReportError(QStringLiteral("The prepared-pages document is refused: %1%2.")
                              .arg(why, where)
                              .toStdString());
    }

    void RequireDeclaration() const {
        if (bytes_.isEmpty()) Fail(QStringLiteral("it is empty"));
        QByteArrayView view(bytes_);
        if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        if (!view.startsWith("<?xml") || view.size() < 6 || !blank(view.at(5)))
            Fail(QStringLiteral("it does not begin with an XML declaration"));
    }

    // Children that this reader does not know are skipped: a newer sender's document
    // still prints what it can.
    void ReadRoot(std::vector<PageModel>& pages) {
        while (NextChild()) {
            if (x_.name() == QLatin1String("page")) {
                if (pages.size() >= static_cast<std::size_t>(limits::kPages))
                    Fail(QStringLiteral("it has more than %1 pages").arg(limits::kPages));
                if (static_cast<std::int64_t>(pages.size()) >= limits::PageAllowance(bytes_.size()))
                    Fail(QStringLiteral("it has more than %1 pages and one per %2 bytes of "
                                        "the document")
                             .arg(limits::kFreePages)
                             .arg(limits::kBytesPerPage));
                Charge(limits::kPageCost);
                pages.push_back(ReadPage());
            } else {
                x_.skipCurrentElement();
            }
        }
    }

    // Counts memory that the model will hold; a document whose model would cost more
    // than its allowance is refused.
    void Charge(std::int64_t bytes) {
        charged_ += bytes;
        if (charged_ > allowance_)
            Fail(QStringLiteral("its objects would need more than %1 times its size in memory")
                     .arg(limits::kModelFactor));
    }

    void CheckLength(qsizetype length, qsizetype limit, const char* what) const {
        if (length > limit)
            Fail(QStringLiteral("%1 is longer than %2 characters")
                     .arg(QLatin1String(what))
                     .arg(limit));
    }

    // Advances to the next child element of the current element; false at its end.
    bool NextChild() {
        while (!x_.atEnd()) {
            switch (x_.readNext()) {
                case QXmlStreamReader::StartElement:
                    return true;
                case QXmlStreamReader::EndElement:
                    return false;
                case QXmlStreamReader::DTD:
                    Fail(QStringLiteral("a document type declaration is not allowed"));
                case QXmlStreamReader::EntityReference:
                    Fail(QStringLiteral("entity references are not allowed"));
                default:
                    break;
            }
        }
        if (x_.hasError()) Fail(x_.errorString());
        return false;
    }

    // The element's text, child elements skipped; refused beyond `limit` characters.
    QString Text(qsizetype limit, const char* what) {
        QString text;
        while (!x_.atEnd()) {
            switch (x_.readNext()) {
                case QXmlStreamReader::Characters:
                    CheckLength(text.size() + x_.text().size(), limit, what);
                    text += x_.text();
                    break;
                case QXmlStreamReader::StartElement:
                    x_.skipCurrentElement();
                    break;
                case QXmlStreamReader::EndElement:
                    return text;
                case QXmlStreamReader::EntityReference:
                    Fail(QStringLiteral("entity references are not allowed"));
                default:
                    break;
            }
        }
        if (x_.hasError()) Fail(x_.errorString());
        return text;
    }

    std::optional<QString> Attr(const char* name) const {
        const QXmlStreamAttributes attrs = x_.attributes();
        const QLatin1String key(name);
        if (!attrs.hasAttribute(key)) return std::nullopt;
        const QStringView value = attrs.value(key);
        CheckLength(value.size(), limits::kTextLength, name);
        return value.toString();
    }

    // A number within [low, high].
    double Num(const char* name, double fallback, double low = -limits::kLengthMaxMm,
               double high = limits::kLengthMaxMm) const {
        const auto text = Attr(name);
        if (!text) return fallback;
        bool ok = false;
        const double v = text->trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v))
            Fail(QStringLiteral("%1=\"%2\" is not a number").arg(QLatin1String(name), *text));
        if (v < low || v > high)
            Fail(QStringLiteral("%1=\"%2\" is not between %3 and %4")
                     .arg(QLatin1String(name), *text, Number(low), Number(high)));
        return v;
    }

    bool Flag(const char* name, bool fallback) const {
        const auto text = Attr(name);
        if (!text) return fallback;
        const QString t = text->trimmed().toLower();
        if (t == QLatin1String("1") || t == QLatin1String("true")) return true;
        if (t == QLatin1String("0") || t == QLatin1String("false")) return false;
        Fail(QStringLiteral("%1=\"%2\" is not 1 or 0").arg(QLatin1String(name), *text));
    }

    QColor Color(const char* name, const QColor& fallback) const {
        const auto text = Attr(name);
        if (!text) return fallback;
        const QString t = text->trimmed();
        if (t.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) return QColor();
        QColor c(t);
        if (!c.isValid())
            Fail(QStringLiteral("%1=\"%2\" is not a colour").arg(QLatin1String(name), *text));
        return c;
    }

    template <typename E, std::size_t N>
    E Enum(const char* name, const names::Table<E, N>& table, E fallback) const {
        const auto text = Attr(name);
        if (!text) return fallback;
        const auto v = table.Parse(text->trimmed());
        if (!v)
            Fail(QStringLiteral("%1=\"%2\" is not one of %3")
                     .arg(QLatin1String(name), *text, table.List()));
        return *v;
    }

    // A list of words from a fixed set, e.g. font-style="bold italic".
    QStringList Words(const char* name, const QStringList& allowed) const {
        const auto text = Attr(name);
        if (!text) return {};
        const QStringList words = text->split(u' ', Qt::SkipEmptyParts);
        for (const QString& w : words)
            if (!allowed.contains(w))
                Fail(QStringLiteral("%1=\"%2\": \"%3\" is not one of %4")
                         .arg(QLatin1String(name), *text, w, allowed.join(QStringLiteral(", "))));
        return words;
    }

    PageModel ReadPage() {
        PageModel page;
        page.Name = Attr("name").value_or(QString());
        Charge(page.Name.size() * 2);
        page.PaperWidth = Num("width", page.PaperWidth, limits::kPaperMinMm, limits::kPaperMaxMm);
        page.PaperHeight =
            Num("height", page.PaperHeight, limits::kPaperMinMm, limits::kPaperMaxMm);
        page.Orientation = Enum("orientation", names::Orientation, page.Orientation);
        page.LeftMargin = Num("margin-left", page.LeftMargin);
        page.TopMargin = Num("margin-top", page.TopMargin);
        page.RightMargin = Num("margin-right", page.RightMargin);
        page.BottomMargin = Num("margin-bottom", page.BottomMargin);
        while (NextChild()) {
            const auto kind = names::Kind.Parse(x_.name().toString());
            if (!kind) {
                x_.skipCurrentElement();
                continue;
            }
            if (page.Objects.size() >= static_cast<std::size_t>(limits::kObjectsPerPage))
                Fail(
                    QStringLiteral("a page has more than %1 objects").arg(limits::kObjectsPerPage));
            Charge(limits::kObjectCost);
            page.Objects.push_back(ReadObject(*kind));
        }
        // The room the vector grew into beyond its objects is given back page by page.
        page.Objects.shrink_to_fit();
        return page;
    }

    FontSpec ReadFont() {
        FontSpec f;
        if (auto family = Attr("font-family")) {
            f.Family = std::move(*family);
            Charge(f.Family.size() * 2);
        }
        f.SizePt = Num("font-size", f.SizePt, -limits::kFontMaxPt, limits::kFontMaxPt);
        const QStringList style =
            Words("font-style", {QStringLiteral("bold"), QStringLiteral("italic"),
                                 QStringLiteral("underline"), QStringLiteral("strikeout")});
        f.Bold = style.contains(QLatin1String("bold"));
        f.Italic = style.contains(QLatin1String("italic"));
        f.Underline = style.contains(QLatin1String("underline"));
        f.StrikeOut = style.contains(QLatin1String("strikeout"));
        f.Color = Color("color", f.Color);
        return f;
    }

    PenSpec ReadPen(const char* prefix) const {
        const QByteArray pre(prefix);
        PenSpec p;
        p.Color = Color((pre + "-color").constData(), p.Color);
        p.WidthMm = Num((pre + "-width").constData(), p.WidthMm);
        p.Style = Enum((pre + "-style").constData(), names::Pen, p.Style);
        return p;
    }

    FrameSpec ReadFrame() const {
        FrameSpec f;
        const QStringList sides =
            Words("frame", {QStringLiteral("left"), QStringLiteral("top"), QStringLiteral("right"),
                            QStringLiteral("bottom")});
        f.Left = sides.contains(QLatin1String("left"));
        f.Top = sides.contains(QLatin1String("top"));
        f.Right = sides.contains(QLatin1String("right"));
        f.Bottom = sides.contains(QLatin1String("bottom"));
        f.Pen = ReadPen("frame");
        return f;
    }

    FillSpec ReadFill() const {
        FillSpec f;
        f.Kind = Enum("fill", names::Fill, f.Kind);
        f.Color = Color("fill-color", f.Color);
        f.Color2 = Color("fill-color2", f.Color2);
        f.AngleDeg = Num("fill-angle", f.AngleDeg);
        return f;
    }

    ReportObject ReadObject(ObjectKind kind) {
        ReportObject o;
        o.Kind = kind;
        o.Name = Attr("name").value_or(QString());
        Charge(o.Name.size() * 2);
        o.Left = Num("left", 0);
        o.Top = Num("top", 0);
        o.Width = Num("width", 0);
        o.Height = Num("height", 0);
        switch (kind) {
            case ObjectKind::Memo:
                o.Font = ReadFont();
                o.HorzAlign = Enum("halign", names::HorzAlign, o.HorzAlign);
                o.VertAlign = Enum("valign", names::VertAlign, o.VertAlign);
                o.WordWrap = Flag("wordwrap", o.WordWrap);
                o.Direction = Enum("direction", names::Direction, o.Direction);
                o.Frame = ReadFrame();
                o.Fill = ReadFill();
                ReadMemoLines(o.Memo);
                break;
            case ObjectKind::RichText: {
                o.Font = ReadFont();
                o.Frame = ReadFrame();
                o.Fill = ReadFill();
                o.Html = Text(limits::kTextLength, "a rich text");
                std::int64_t weight = 0;
                if (const auto why = limits::CheckRichText(o.Html, &weight)) Fail(*why);
                richTextWeight_ += weight;
                if (richTextWeight_ > limits::RichTextAllowance(bytes_.size()))
                    Fail(QStringLiteral("its rich texts weigh more than %1 and %2 per byte of "
                                        "the document")
                             .arg(limits::kRichTextFreeWeight)
                             .arg(limits::kRichTextWeightPerByte));
                if (const auto why = limits::CheckMarks(o.Html)) Fail(*why);
                Charge(o.Html.size() * 2);
                break;
            }
            case ObjectKind::Line:
                o.Pen = ReadPen("pen");
                x_.skipCurrentElement();
                break;
            case ObjectKind::Shape:
                o.Shape = Enum("shape", names::Shape, o.Shape);
                o.CornerRadiusMm = Num("corner", o.CornerRadiusMm);
                o.Pen = ReadPen("pen");
                o.Fill = ReadFill();
                x_.skipCurrentElement();
                break;
            case ObjectKind::Picture: {
                o.ImageFormat = Attr("format").value_or(o.ImageFormat).trimmed().toLower();
                if (o.ImageFormat == QLatin1String("jpg")) o.ImageFormat = QStringLiteral("jpeg");
                if (o.ImageFormat != QLatin1String("png") && o.ImageFormat != QLatin1String("jpeg"))
                    Fail(QStringLiteral("format=\"%1\" is not png or jpeg").arg(o.ImageFormat));
                o.KeepAspectRatio = Flag("keep-aspect", o.KeepAspectRatio);
                o.ImageData = ReadPicture(o.ImageFormat);
                Charge(o.ImageData.size());
                break;
            }
            case ObjectKind::Barcode:
                o.Barcode = Enum("type", names::Barcode, o.Barcode);
                o.ShowText = Flag("show-text", o.ShowText);
                o.Font = ReadFont();
                o.Data = Text(limits::kBarcodeLength, "a bar code's data");
                Charge(o.Data.size() * 2);
                barcodeBytes_ += o.Data.toUtf8().size();
                if (barcodeBytes_ > limits::BarcodeAllowance(bytes_.size()))
                    Fail(QStringLiteral("its bar codes' data is longer than %1 bytes and one "
                                        "per %2 bytes of the document")
                             .arg(limits::kBarcodeLength)
                             .arg(limits::kBytesPerBarcodeByte));
                break;
        }
        return o;
    }

    // A memo's lines; the characters of all of them count as one text.
    void ReadMemoLines(QStringList& lines) {
        qsizetype length = 0;
        while (NextChild()) {
            if (x_.name() != QLatin1String("p")) {
                x_.skipCurrentElement();
                continue;
            }
            // The breaks between lines count as characters: an empty line costs the
            // renderer a line's layout as well.
            const qsizetype lineBreak = lines.isEmpty() ? 0 : 1;
            CheckLength(length + lineBreak, limits::kTextLength, "a memo's text");
            QString line = Text(limits::kTextLength - length - lineBreak, "a memo's text");
            if (const auto why = limits::CheckMarks(line)) Fail(*why);
            length += lineBreak + line.size();
            Charge(limits::kLineCost + line.size() * 2);
            lines << std::move(line);
        }
    }

    // The picture's file from its base64 text; a picture of more pixels than the limit,
    // by what its header says, is refused. One that can't be decoded prints as nothing.
    QByteArray ReadPicture(const QString& format) {
        // Four base64 characters carry three bytes; line breaks and blanks may come between.
        QByteArray base64 =
            Text(limits::kPictureBytes / 3 * 4 * 2, "a picture's base64 text").toLatin1();
        base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        auto decoded =
            QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) Fail(QStringLiteral("a picture's data is not base64"));
        QByteArray file = std::move(*decoded);
        if (file.size() > limits::kPictureBytes)
            Fail(QStringLiteral("a picture's file is larger than %1 bytes")
                     .arg(limits::kPictureBytes));
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format.toLatin1());
        reader.setAutoDetectImageFormat(false);
        QSize size = reader.size();
        if (!size.isValid()) {
            // The renderer falls back to the other format a picture may have (a JPEG file
            // said to be a PNG); so does this. No other decoder ever sees the bytes.
            buffer.seek(0);
            QImageReader other(&buffer, format == QLatin1String("png") ? "jpeg" : "png");
            other.setAutoDetectImageFormat(false);
            size = other.size();
        }
        if (size.isValid()) {
            const std::int64_t pixels = std::int64_t{size.width()} * size.height();
            if (pixels > limits::kPicturePixels)
                Fail(QStringLiteral("a picture has more than %1 pixels")
                         .arg(limits::kPicturePixels));
            pixels_ += pixels;
            if (pixels_ > limits::kPicturePixels + limits::kPicturePixelsPerByte * bytes_.size())
                Fail(QStringLiteral("its pictures have more than %1 pixels and %2 per byte of "
                                    "the document")
                         .arg(limits::kPicturePixels)
                         .arg(limits::kPicturePixelsPerByte));
        }
        buffer.close();
        return file;
    }

    const QByteArray& bytes_;
    const std::int64_t allowance_;
    std::int64_t charged_ = 0;
    std::int64_t pixels_ = 0;
    std::int64_t barcodeBytes_ = 0;
    std::int64_t richTextWeight_ = 0;
    QXmlStreamReader x_;
};

}  // namespace

void PreparedPages::SaveToStream(QByteArray& stream) const {
    stream.clear();
    QBuffer buffer(&stream);
    buffer.open(QIODevice::WriteOnly);
    Writer(&buffer).Document(ReportName, Pages);
}

void PreparedPages::LoadFromStream(const QByteArray& stream) {
    QString name;
    std::vector<PageModel> pages;
    Reader(stream).Read(name, pages);
    // Only a document read whole replaces the pages.
    ReportName = std::move(name);
    Pages = std::move(pages);
}

}  // namespace ruvo::report
