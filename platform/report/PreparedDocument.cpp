// The prepared-pages document: saving and loading. The format is described for people who
// write such documents by hand in docs/prepared-pages.md; keep the two in step.

#include <QBuffer>
#include <QImageReader>
#include <QLocale>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/report/DocumentLimits.h"
#include "platform/report/EnumNames.h"
#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"

namespace ruvo::report {
namespace {

using namespace Qt::StringLiterals;

// The root element's name is written by Writer::Document and checked by Reader::Read, where any
// other root name is refused.
constexpr auto kRoot = "preparedreport";

// What the memory count of the loader charges must be at least what the model holds.
static_assert(sizeof(ReportObject) <= limits::kObjectCost);
static_assert(sizeof(PageModel) <= limits::kPageCost);
// Written as the root's version attribute.
constexpr auto kFormatVersion = "1";

// ---------------------------------------------------------------- writing

QString Number(double v) {
    // Uses the shortest text that converts back to the same double, so a saved value is read back
    // unchanged: 0.1 goes out as "0.1", not as seventeen digits. Very large or very small values
    // may come out with an exponent, which Reader::Num hands to Qt's conversion because
    // PlainDecimal refuses it.
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// An invalid colour goes out as "none", and Reader::Color turns that back into an invalid QColor.
QString ColorText(const QColor& c) {
    if (!c.isValid()) return QStringLiteral("none");
    // Opaque colours take the seven-character form "#rrggbb". Any other alpha takes the
    // nine-character "#aarrggbb" with alpha first. Both are forms that Reader's HexColor parses
    // directly.
    return c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb);
}

// Reader::Flag accepts these two, and also "true" and "false" in any letter case.
QString Bool(bool b) {
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

// XML 1.0 cannot carry most control characters, not even as character references; they
// are left out rather than producing a document that no reader accepts.
QString XmlSafe(const QString& text) {
    // Reserving the input's size is enough, because characters are only dropped and never added.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        // Tab, line feed and carriage return are the only characters below 0x20 that are kept.
        if (u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) continue;
        if (u == 0xFFFE || u == 0xFFFF) continue;
        // A surrogate pair is copied as a unit, and i skips over the low half. A high surrogate
        // with no low one after it is dropped.
        if (c.isHighSurrogate()) {
            if (i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                out += c;
                out += text.at(++i);
            }
            continue;
        }
        // A low surrogate reached here has no high one before it, so it is dropped.
        if (c.isLowSurrogate()) continue;
        out += c;
    }
    return out;
}

// Writes the pages as XML. Each element's attributes go out in the same order that Reader asks for
// them, so for a document written here, Reader::Value finds each attribute on its first probe.
// Every attribute is written even when its value is empty.
class Writer {
  public:
    // Auto-formatting puts line breaks and one-space indents between elements.
    explicit Writer(QIODevice* device) : x_(device) {
        x_.setAutoFormatting(true);
        x_.setAutoFormattingIndent(1);
    }

    // The XML declaration written here is the one that Reader::RequireDeclaration and the
    // StartDocument check require.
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
        // Example: "a\rb\r" splits into "a", "b" and "". It is written as a, a &#13; reference, b,
        // and another reference. The empty last part writes no characters.
        const QStringList parts = XmlSafe(text).split(u'\r');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0) x_.writeEntityReference(QStringLiteral("#13"));
            if (!parts[i].isEmpty()) x_.writeCharacters(parts[i]);
        }
    }

    // Every attribute value, numbers included, goes through XmlSafe.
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
        // Each object becomes a child element named after its kind.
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

    // The prefix is "pen" or "frame". Together with the suffixes it gives the names in Reader's
    // kPen and kFramePen.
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
        // With no sides set, this writes an empty value. Reader::Words reads that back as no bits.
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
        // The element name comes from names::Kind. Reader parses names with the same table and
        // skips elements whose names it doesn't know.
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
                // Each line becomes its own <p>, read back one line per element by ReadMemoLines.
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
                // The HTML goes out as escaped character content, not as child elements, so
                // Reader::Text collects it whole.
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
                // The image file is written as base64 character content, which needs no escaping.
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

// A plain decimal (a sign, digits, at most one point; no exponent) whose digits make an
// integer of at most 2^53 with at most 22 of them after the point: that integer and the
// power of ten are both exact doubles, so one division rounds as a full conversion does.
// Anything else is left to Qt's conversion.
std::optional<double> PlainDecimal(QStringView text) {
    // Every power here up to 1e22 is an exact double, because 5^22 is below 2^53. This is what
    // makes the single division correctly rounded.
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Once the accumulated digits pass 2^53, the integer may no longer be exact as a double.
    constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
    qsizetype i = 0;
    bool negative = false;
    // A leading sign is consumed and i moves past it. A lone "-" leaves count at zero and is
    // refused below.
    if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+')) negative = text[i++] == u'-';
    std::uint64_t digits = 0;
    int count = 0;
    int afterPoint = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9') {
            digits = digits * 10 + (c - u'0');
            // Checking after every digit keeps digits at most 2^53 before the next multiply. Since
            // 2^53 * 10 + 9 is far below 2^64, the multiply never wraps.
            if (digits > kExact) return std::nullopt;
            ++count;
            if (point) ++afterPoint;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    // This refuses text with no digits at all (such as "", "." or "+"), and text with 23 or more
    // digits after the point.
    if (count == 0 || afterPoint >= static_cast<int>(std::size(kPowersOfTen))) return std::nullopt;
    // Example: "-12.50" gives digits 1250 and afterPoint 2. That is 1250 / 1e2 = 12.5, negated to
    // -12.5. The text "-0" gives negative zero.
    const double v = static_cast<double>(digits) / kPowersOfTen[afterPoint];
    return negative ? -v : v;
}

// Reads a prepared-pages document into a report name and pages, throwing ReportError from Fail on
// the first thing it refuses. Besides XML errors, it enforces counts and memory charges that grow
// with the size of the input.
class Reader {
  public:
    // The memory allowance is fixed by the document's byte size before anything is read.
    explicit Reader(const QByteArray& bytes)
        : bytes_(bytes), allowance_(limits::ModelAllowance(bytes.size())), x_(bytes) {}

    // The outer loop reads only the prolog and the root. ReadRoot consumes everything inside the
    // root, so after it returns, only trailing tokens remain.
    void Read(QString& reportName, std::vector<PageModel>& pages) {
        RequireDeclaration();
        // Shapes that Qt's reader takes more than linear time for are refused before it
        // sees them.
        if (const auto why = limits::ScanXmlShape(bytes_)) Fail(*why);
        bool rootSeen = false;
        while (!x_.atEnd()) {
            switch (x_.readNext()) {
                case QXmlStreamReader::StartDocument:
                    // An empty documentVersion means the reader found no XML declaration.
                    // RequireDeclaration has already checked the raw bytes for one.
                    if (x_.documentVersion().isEmpty()) Fail(QStringLiteral("no XML declaration"));
                    // An encoding left unnamed in the declaration is accepted, as is UTF-8 in any
                    // letter case.
                    if (!x_.documentEncoding().isEmpty() &&
                        x_.documentEncoding().compare(QLatin1String("UTF-8"),
                                                      Qt::CaseInsensitive) != 0)
                        Fail(QStringLiteral("the encoding is not UTF-8"));
                    break;
                case QXmlStreamReader::DTD:
                    // No document of ours needs a DTD, and a DTD is where entity bombs
                    // and references to outside files live.
                    Fail(QStringLiteral("a document type declaration is not allowed"));
                // Fail never returns, so none of the failing cases falls through to the next.
                case QXmlStreamReader::EntityReference:
                    Fail(QStringLiteral("entity references are not allowed"));
                case QXmlStreamReader::StartElement:
                    // This is checked before Qt's reader reports a second root itself, so the
                    // message names the cause.
                    if (rootSeen) Fail(QStringLiteral("more than one root element"));
                    if (x_.name() != QLatin1String(kRoot))
                        Fail(QStringLiteral("the root element is not <preparedreport>"));
                    rootSeen = true;
                    TakeAttributes();
                    // A missing name reads as empty. The name is charged at two bytes per UTF-16
                    // unit, as every string charged below is.
                    reportName = Attr("name"_L1).value_or(QString());
                    Charge(reportName.size() * 2);
                    ReadRoot(pages);
                    break;
                default:
                    break;
            }
        }
        // Qt's own parse errors surface here, with the reader's position added by Fail.
        if (x_.hasError()) Fail(x_.errorString());
        // Reaching here without a root means the document held only a prolog, comments or
        // whitespace.
        if (!rootSeen) Fail(QStringLiteral("no <preparedreport> element"));
    }

  private:
    // Takes why by value so a trailing period can be chopped, since the message adds its own.
    [[noreturn]] void Fail(QString why) const {
        if (why.endsWith(u'.')) why.chop(1);
        QString where;
        // No position is given while the reader has consumed nothing, as when RequireDeclaration
        // fails before any parsing.
        if (x_.characterOffset() > 0)
            where =
                QStringLiteral(" (line %1, column %2)").arg(x_.lineNumber()).arg(x_.columnNumber());
        throw ReportError(QStringLiteral("The prepared-pages document is refused: %1%2.")
                              .arg(why, where)
                              .toStdString());
    }

    // Checks the raw bytes, so that a document lacking a declaration is refused before Qt's reader
    // (which would accept one without it) runs.
    void RequireDeclaration() const {
        if (bytes_.isEmpty()) Fail(QStringLiteral("it is empty"));
        QByteArrayView view(bytes_);
        // A leading UTF-8 byte order mark is allowed before the declaration.
        if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        // "<?xml" must be followed by a blank. Example: "<?xml-stylesheet ...?>" is refused
        // because index 5 holds '-'. A view of exactly "<?xml" is refused by the size check before
        // at(5) is reached.
        if (!view.startsWith("<?xml") || view.size() < 6 || !blank(view.at(5)))
            Fail(QStringLiteral("it does not begin with an XML declaration"));
    }

    // Children that this reader does not know are skipped: a newer sender's document
    // still prints what it can.
    void ReadRoot(std::vector<PageModel>& pages) {
        // NextChild returns false at the root's end tag, so this loop ends with the root consumed.
        while (NextChild()) {
            if (x_.name() == QLatin1String("page")) {
                // There are two page limits: a fixed count, and one that grows with the document's
                // size through PageAllowance.
                if (pages.size() >= static_cast<std::size_t>(limits::kPages))
                    Fail(QStringLiteral("it has more than %1 pages").arg(limits::kPages));
                if (static_cast<std::int64_t>(pages.size()) >= limits::PageAllowance(bytes_.size()))
                    Fail(QStringLiteral("it has more than %1 pages and one per %2 bytes of "
                                        "the document")
                             .arg(limits::kFreePages)
                             .arg(limits::kBytesPerPage));
                // The page is charged before it is read, so an oversize page fails before its
                // objects are built.
                Charge(limits::kPageCost);
                pages.push_back(ReadPage());
            } else {
                SkipElement();
            }
        }
    }

    // Counts memory that the model will hold; a document whose model would cost more
    // than its allowance is refused.
    void Charge(std::int64_t bytes) {
        // charged_ is a running total for the whole document, shared by every string, page,
        // object, line, picture and rich text.
        charged_ += bytes;
        if (charged_ > allowance_)
            Fail(QStringLiteral("its objects would need more than %1 times its size in memory")
                     .arg(limits::kModelFactor));
    }

    // A length equal to the limit is accepted.
    void CheckLength(qsizetype length, qsizetype limit, QLatin1StringView what) const {
        if (length > limit)
            Fail(QStringLiteral("%1 is longer than %2 characters").arg(what).arg(limit));
    }

    // Advances to the next child element of the current element; false at its end.
    bool NextChild() {
        // Advance drops the held attributes first. Text, comments and processing instructions
        // between children fall into the default case and are passed over.
        while (!x_.atEnd()) {
            switch (Advance()) {
                case QXmlStreamReader::StartElement:
                    return true;
                // This end tag belongs to the element whose children are being walked. After it,
                // the reader stands past that element.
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
        // Hitting the end of the input without an error returns false, the same as an end tag.
        if (x_.hasError()) Fail(x_.errorString());
        return false;
    }

    // The element's text, child elements skipped; refused beyond `limit` characters.
    QString Text(qsizetype limit, QLatin1StringView what) {
        // Characters tokens are appended in turn. Qt may split one run of text into several
        // tokens.
        QString text;
        while (!x_.atEnd()) {
            switch (Advance()) {
                case QXmlStreamReader::Characters:
                    // The check runs before appending, so the collected text never grows past
                    // limit.
                    CheckLength(text.size() + x_.text().size(), limit, what);
                    text += x_.text();
                    break;
                // A nested element and everything inside it is skipped, so only the element's own
                // text is kept.
                case QXmlStreamReader::StartElement:
                    SkipElement();
                    break;
                // Returning at this end tag leaves the reader past the element. This is why
                // callers that read text don't call SkipElement afterwards.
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

    // The current element's attributes, taken once for all the lookups that follow. They
    // are let go before the reader moves on: a copy still held then would make it copy
    // its list when it fills it with the next element's.
    void TakeAttributes() {
        // nextAttribute_ is reset so the circular search in Value starts from the first attribute.
        attributes_ = x_.attributes();
        nextAttribute_ = 0;
    }

    QXmlStreamReader::TokenType Advance() {
        // The attributes are dropped before readNext, as the comment on TakeAttributes explains.
        attributes_ = QXmlStreamAttributes();
        return x_.readNext();
    }

    void SkipElement() {
        // The attributes are dropped here too, because skipCurrentElement moves the reader through
        // further elements.
        attributes_ = QXmlStreamAttributes();
        x_.skipCurrentElement();
    }

    // The value of the attribute of that name. A name comes at most once (Qt's reader
    // refuses an element that repeats one), and writers put the attributes in the order
    // this reader asks for them, so the search begins after the last one found.
    std::optional<QStringView> Value(QLatin1StringView name) {
        // With no attributes, count is zero and the loop doesn't run, so the modulo below never
        // divides by zero.
        const qsizetype count = attributes_.size();
        for (qsizetype k = 0; k < count; ++k) {
            // The search wraps around. Example: with attributes [name, width, height] and
            // nextAttribute_ at 1 after "name", a lookup of "width" matches at k = 0. A lookup of
            // "name" after that would wrap round to index 0.
            const qsizetype i = (nextAttribute_ + k) % count;
            const QXmlStreamAttribute& attribute = attributes_.at(i);
            if (attribute.qualifiedName() != name) continue;
            nextAttribute_ = i + 1;
            const QStringView value = attribute.value();
            // Every attribute value, whatever it is read as, is limited to kTextLength characters.
            CheckLength(value.size(), limits::kTextLength, name);
            return value;
        }
        return std::nullopt;
    }

    // Copies the value out of the held attributes into an owned string, which outlives the next
    // Advance.
    std::optional<QString> Attr(QLatin1StringView name) {
        const auto value = Value(name);
        if (!value) return std::nullopt;
        return value->toString();
    }

    // A number within [low, high].
    double Num(QLatin1StringView name, double fallback, double low = -limits::kLengthMaxMm,
               double high = limits::kLengthMaxMm) {
        // When the attribute is missing, the fallback is returned unchecked against low and high.
        const auto text = Value(name);
        if (!text) return fallback;
        const QStringView t = text->trimmed();
        bool ok = true;
        double v;
        if (const auto plain = PlainDecimal(t))
            v = *plain;
        else
            v = t.toDouble(&ok);
        // Qt's conversion can yield infinity for text such as "inf" or an out-of-range exponent.
        // This is refused here the same as unparsable text.
        if (!ok || !std::isfinite(v))
            Fail(QStringLiteral("%1=\"%2\" is not a number").arg(name, *text));
        // Example: with the default range, "1e9" parses as a number but fails here if it lies
        // beyond kLengthMaxMm.
        if (v < low || v > high)
            Fail(QStringLiteral("%1=\"%2\" is not between %3 and %4")
                     .arg(name, *text, Number(low), Number(high)));
        return v;
    }

    bool Flag(QLatin1StringView name, bool fallback) {
        const auto text = Value(name);
        if (!text) return fallback;
        // Of the characters beyond ASCII only two have an ASCII lower case (i and k), in
        // neither word: comparing ASCII letters alone answers as lower-casing the text did.
        const QStringView t = text->trimmed();
        // Surrounding whitespace is ignored. "TRUE" and " True " read as true, while "yes" and "2"
        // are refused.
        if (t == u"1" || LowerAsciiEquals(t, "true"_L1)) return true;
        if (t == u"0" || LowerAsciiEquals(t, "false"_L1)) return false;
        Fail(QStringLiteral("%1=\"%2\" is not 1 or 0").arg(name, *text));
    }

    // lower must already be lower case. Only the text's A–Z are folded before comparing.
    static bool LowerAsciiEquals(QStringView text, QLatin1StringView lower) {
        if (text.size() != lower.size()) return false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            const char16_t l = c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c;
            if (l != lower[i].unicode()) return false;
        }
        return true;
    }

    QColor Color(QLatin1StringView name, const QColor& fallback) {
        const auto text = Value(name);
        if (!text) return fallback;
        const QStringView t = text->trimmed();
        // "none" in any letter case gives an invalid colour, which is how ColorText writes an
        // unset one.
        if (t.compare("none"_L1, Qt::CaseInsensitive) == 0) return QColor();
        if (const auto c = HexColor(t)) return *c;
        // Names such as "red" and the other hex lengths reach here. Anything QColor can't parse is
        // refused.
        const QColor c = QColor::fromString(t);
        if (!c.isValid()) Fail(QStringLiteral("%1=\"%2\" is not a colour").arg(name, *text));
        return c;
    }

    // "#rrggbb" and "#aarrggbb", the forms writers write, read as QColor reads them; the
    // others (names, "#rgb", more bits a channel) are left to QColor.
    static std::optional<QColor> HexColor(QStringView t) {
        // Lengths other than 7 and 9, or a missing '#', go on to QColor.
        if ((t.size() != 7 && t.size() != 9) || t[0] != u'#') return std::nullopt;
        QRgb v = 0;
        for (qsizetype i = 1; i < t.size(); ++i) {
            const char16_t c = t[i].unicode();
            QRgb digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                return std::nullopt;
            // Each digit adds four bits. Example: "#80ff0000" builds 0x80ff0000, which fromRgba
            // reads as alpha 0x80 and red 0xff.
            v = v << 4 | digit;
        }
        // fromRgb makes a 7-character colour opaque whatever the top byte of v holds, so "#rrggbb"
        // gets alpha 255.
        return t.size() == 7 ? QColor::fromRgb(v) : QColor::fromRgba(v);
    }

    template <typename E, std::size_t N>
    E Enum(QLatin1StringView name, const names::Table<E, N>& table, E fallback) {
        const auto text = Value(name);
        if (!text) return fallback;
        // Surrounding whitespace is trimmed before the table's Parse. On failure, the message
        // lists the table's accepted names.
        const auto v = table.Parse(text->trimmed());
        if (!v) Fail(QStringLiteral("%1=\"%2\" is not one of %3").arg(name, *text, table.List()));
        return *v;
    }

    // A list of words from a fixed set, e.g. font-style="bold italic": bit i stands for
    // allowed[i].
    template <std::size_t N>
    unsigned Words(QLatin1StringView name, const std::array<QLatin1StringView, N>& allowed) {
        // The limit of 32 words keeps 1u << index inside an unsigned.
        static_assert(N <= 32);
        const auto text = Value(name);
        if (!text) return 0;
        unsigned found = 0;
        // Runs of spaces give no empty words. A repeated word sets the same bit again, so "bold
        // bold" reads as bold.
        for (const QStringView word : text->tokenize(u' ', Qt::SkipEmptyParts)) {
            const auto at = std::find(allowed.begin(), allowed.end(), word);
            if (at == allowed.end()) {
                QStringList all;
                for (const QLatin1StringView a : allowed) all << a;
                Fail(QStringLiteral("%1=\"%2\": \"%3\" is not one of %4")
                         .arg(name, *text, word, all.join(QStringLiteral(", "))));
            }
            // The bit is the word's index in allowed. Example: "italic bold" gives 2 | 1 = 3.
            found |= 1u << (at - allowed.begin());
        }
        return found;
    }

    PageModel ReadPage() {
        TakeAttributes();
        PageModel page;
        // A page's defaults come from a default-constructed PageModel, which also supplies the
        // fallbacks for missing attributes.
        page.Name = Attr("name"_L1).value_or(QString());
        Charge(page.Name.size() * 2);
        // Paper sizes have their own range. Margins below use the default length range.
        page.PaperWidth =
            Num("width"_L1, page.PaperWidth, limits::kPaperMinMm, limits::kPaperMaxMm);
        page.PaperHeight =
            Num("height"_L1, page.PaperHeight, limits::kPaperMinMm, limits::kPaperMaxMm);
        page.Orientation = Enum("orientation"_L1, names::Orientation, page.Orientation);
        page.LeftMargin = Num("margin-left"_L1, page.LeftMargin);
        page.TopMargin = Num("margin-top"_L1, page.TopMargin);
        page.RightMargin = Num("margin-right"_L1, page.RightMargin);
        page.BottomMargin = Num("margin-bottom"_L1, page.BottomMargin);
        // Each known child element becomes an object, and unknown ones are skipped. The loop ends
        // past the page's end tag.
        while (NextChild()) {
            const auto kind = names::Kind.Parse(x_.name());
            if (!kind) {
                SkipElement();
                continue;
            }
            // The per-page cap is checked before charging, so the refusal names the count rather
            // than memory.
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
        // The order here must match the bit tests below and the order that Writer::Font lists the
        // words in.
        static constexpr std::array kStyles{"bold"_L1, "italic"_L1, "underline"_L1, "strikeout"_L1};
        FontSpec f;
        if (auto family = Attr("font-family"_L1)) {
            f.Family = std::move(*family);
            Charge(f.Family.size() * 2);
        }
        f.SizePt = Num("font-size"_L1, f.SizePt, -limits::kFontMaxPt, limits::kFontMaxPt);
        // A missing font-style gives 0, which clears all four style flags rather than keeping a
        // FontSpec default.
        const unsigned style = Words("font-style"_L1, kStyles);
        f.Bold = style & 1u;
        f.Italic = style & 2u;
        f.Underline = style & 4u;
        f.StrikeOut = style & 8u;
        f.Color = Color("color"_L1, f.Color);
        return f;
    }

    struct PenAttributes {
        QLatin1StringView color, width, style;
    };
    // Built from the prefixes that Writer::Pen is given ("pen" and "frame").
    static constexpr PenAttributes kPen{"pen-color"_L1, "pen-width"_L1, "pen-style"_L1};
    static constexpr PenAttributes kFramePen{"frame-color"_L1, "frame-width"_L1, "frame-style"_L1};

    PenSpec ReadPen(const PenAttributes& names) {
        PenSpec p;
        p.Color = Color(names.color, p.Color);
        p.WidthMm = Num(names.width, p.WidthMm);
        p.Style = Enum(names.style, names::Pen, p.Style);
        return p;
    }

    FrameSpec ReadFrame() {
        static constexpr std::array kSides{"left"_L1, "top"_L1, "right"_L1, "bottom"_L1};
        FrameSpec f;
        // A missing or empty frame attribute gives no sides.
        const unsigned sides = Words("frame"_L1, kSides);
        f.Left = sides & 1u;
        f.Top = sides & 2u;
        f.Right = sides & 4u;
        f.Bottom = sides & 8u;
        f.Pen = ReadPen(kFramePen);
        return f;
    }

    FillSpec ReadFill() {
        FillSpec f;
        f.Kind = Enum("fill"_L1, names::Fill, f.Kind);
        f.Color = Color("fill-color"_L1, f.Color);
        f.Color2 = Color("fill-color2"_L1, f.Color2);
        f.AngleDeg = Num("fill-angle"_L1, f.AngleDeg);
        return f;
    }

    // The order of the lookups here matches the order Writer::Object writes the attributes in.
    ReportObject ReadObject(ObjectKind kind) {
        TakeAttributes();
        ReportObject o;
        o.Kind = kind;
        o.Name = Attr("name"_L1).value_or(QString());
        Charge(o.Name.size() * 2);
        // A missing position or size reads as 0.
        o.Left = Num("left"_L1, 0);
        o.Top = Num("top"_L1, 0);
        o.Width = Num("width"_L1, 0);
        o.Height = Num("height"_L1, 0);
        switch (kind) {
            case ObjectKind::Memo:
                o.Font = ReadFont();
                o.HorzAlign = Enum("halign"_L1, names::HorzAlign, o.HorzAlign);
                o.VertAlign = Enum("valign"_L1, names::VertAlign, o.VertAlign);
                o.WordWrap = Flag("wordwrap"_L1, o.WordWrap);
                o.Direction = Enum("direction"_L1, names::Direction, o.Direction);
                o.Frame = ReadFrame();
                o.Fill = ReadFill();
                ReadMemoLines(o.Memo);
                break;
            case ObjectKind::RichText: {
                o.Font = ReadFont();
                o.Frame = ReadFrame();
                o.Fill = ReadFill();
                // Reading the text moves the reader past this element's end tag.
                o.Html = Text(limits::kTextLength, "a rich text"_L1);
                std::int64_t weight = 0;
                // CheckRichText returns a reason to refuse, or reports the text's weight. Weights
                // are summed over the whole document and held to an allowance that grows with its
                // size.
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
                o.Pen = ReadPen(kPen);
                // Lines and shapes have no content to read, so their element is skipped to move
                // past its end tag.
                SkipElement();
                break;
            case ObjectKind::Shape:
                o.Shape = Enum("shape"_L1, names::Shape, o.Shape);
                o.CornerRadiusMm = Num("corner"_L1, o.CornerRadiusMm);
                o.Pen = ReadPen(kPen);
                o.Fill = ReadFill();
                SkipElement();
                break;
            case ObjectKind::Picture: {
                // A missing format falls back to the object's default, which must still pass the
                // check below. Example: " JPG " becomes "jpg" and then "jpeg".
                o.ImageFormat = Attr("format"_L1).value_or(o.ImageFormat).trimmed().toLower();
                if (o.ImageFormat == QLatin1String("jpg")) o.ImageFormat = QStringLiteral("jpeg");
                if (o.ImageFormat != QLatin1String("png") && o.ImageFormat != QLatin1String("jpeg"))
                    Fail(QStringLiteral("format=\"%1\" is not png or jpeg").arg(o.ImageFormat));
                o.KeepAspectRatio = Flag("keep-aspect"_L1, o.KeepAspectRatio);
                o.ImageData = ReadPicture(o.ImageFormat);
                // A picture is charged by the byte size of its decoded file.
                Charge(o.ImageData.size());
                break;
            }
            case ObjectKind::Barcode:
                o.Barcode = Enum("type"_L1, names::Barcode, o.Barcode);
                o.ShowText = Flag("show-text"_L1, o.ShowText);
                o.Font = ReadFont();
                // Bar-code data has its own length limit. Its UTF-8 byte count is also summed
                // across the document against BarcodeAllowance.
                o.Data = Text(limits::kBarcodeLength, "a bar code's data"_L1);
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
        // length is the running total of characters over all the lines, including the breaks
        // between them.
        qsizetype length = 0;
        while (NextChild()) {
            if (x_.name() != QLatin1String("p")) {
                SkipElement();
                continue;
            }
            // The breaks between lines count as characters: an empty line costs the
            // renderer a line's layout as well.
            const qsizetype lineBreak = lines.isEmpty() ? 0 : 1;
            // Example: after the lines "ab" and "", length is 3. The next line adds a break, so at
            // least 4 must fit, and that line may use the rest of kTextLength.
            CheckLength(length + lineBreak, limits::kTextLength, "a memo's text"_L1);
            // The text limit is whatever is left of the shared budget, so no single line can carry
            // the total over.
            QString line = Text(limits::kTextLength - length - lineBreak, "a memo's text"_L1);
            if (const auto why = limits::CheckMarks(line)) Fail(*why);
            length += lineBreak + line.size();
            // Each line costs kLineCost on top of its characters, so a run of empty lines is still
            // charged.
            Charge(limits::kLineCost + line.size() * 2);
            lines << std::move(line);
        }
    }

    // The picture's file from its base64 text; a picture of more pixels than the limit,
    // by what its header says, is refused. One that can't be decoded prints as nothing.
    QByteArray ReadPicture(const QString& format) {
        // Four base64 characters carry three bytes; line breaks and blanks may come between.
        QByteArray base64 =
            Text(limits::kPictureBytes / 3 * 4 * 2, "a picture's base64 text"_L1).toLatin1();
        // Whitespace is removed before decoding, because the strict decode below refuses it.
        base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        auto decoded =
            QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        // The AbortOnBase64DecodingErrors mode yields no result for characters outside base64,
        // instead of skipping them.
        if (!decoded) Fail(QStringLiteral("a picture's data is not base64"));
        QByteArray file = std::move(*decoded);
        // The text limit above allows about twice the base64 length of the largest file. This
        // check holds the decoded bytes to the file limit itself.
        if (file.size() > limits::kPictureBytes)
            Fail(QStringLiteral("a picture's file is larger than %1 bytes")
                     .arg(limits::kPictureBytes));
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        // Autodetection is turned off, so only the named format's handler reads the header.
        QImageReader reader(&buffer, format.toLatin1());
        reader.setAutoDetectImageFormat(false);
        // size() reads only the header, so the check is made without decoding the pixels.
        QSize size = reader.size();
        if (!size.isValid()) {
            // The renderer falls back to the other format a picture may have (a JPEG file
            // said to be a PNG); so does this. No other decoder ever sees the bytes.
            buffer.seek(0);
            // The first reader has moved the buffer, which is why the seek above comes before the
            // other format reads it from the start.
            QImageReader other(&buffer, format == QLatin1String("png") ? "jpeg" : "png");
            other.setAutoDetectImageFormat(false);
            size = other.size();
        }
        // If neither format gives a size, no pixels are counted and the bytes are kept as they
        // are.
        if (size.isValid()) {
            const std::int64_t pixels = std::int64_t{size.width()} * size.height();
            if (pixels > limits::kPicturePixels)
                Fail(QStringLiteral("a picture has more than %1 pixels")
                         .arg(limits::kPicturePixels));
            pixels_ += pixels;
            // There are two pixel limits: one for each picture, and a running total for the
            // document that grows with its byte size.
            if (pixels_ > limits::kPicturePixels + limits::kPicturePixelsPerByte * bytes_.size())
                Fail(QStringLiteral("its pictures have more than %1 pixels and %2 per byte of "
                                    "the document")
                         .arg(limits::kPicturePixels)
                         .arg(limits::kPicturePixelsPerByte));
        }
        buffer.close();
        return file;
    }

    // A reference to the caller's array: the Reader must not outlive the bytes it was built from.
    const QByteArray& bytes_;
    // The most that charged_ may reach.
    const std::int64_t allowance_;
    std::int64_t charged_ = 0;
    // Running totals across the whole document, each compared to its own allowance as it grows.
    std::int64_t pixels_ = 0;
    std::int64_t barcodeBytes_ = 0;
    std::int64_t richTextWeight_ = 0;
    QXmlStreamReader x_;
    // The current element's attributes, held from TakeAttributes until the reader moves on.
    QXmlStreamAttributes attributes_;
    // The position Value's circular search starts at.
    qsizetype nextAttribute_ = 0;
};

}  // namespace

void PreparedPages::SaveToStream(QByteArray& stream) const {
    // The array is emptied first so that the buffer writes from the start and no earlier bytes
    // remain after the document.
    stream.clear();
    QBuffer buffer(&stream);
    buffer.open(QIODevice::WriteOnly);
    // The Writer is a temporary, so it finishes the whole document before returning.
    Writer(&buffer).Document(ReportName, Pages);
}

void PreparedPages::LoadFromStream(const QByteArray& stream) {
    QString name;
    std::vector<PageModel> pages;
    // The Reader is a temporary and holds a reference to stream only for the length of this call.
    // A refusal throws ReportError before the members below are touched.
    Reader(stream).Read(name, pages);
    // Only a document read whole replaces the pages.
    ReportName = std::move(name);
    Pages = std::move(pages);
}

}  // namespace ruvo::report
