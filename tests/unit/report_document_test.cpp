// The report engine's model and its prepared-pages document: saving and loading round
// trip, refused documents, skipped unknown elements, finding objects, preparation.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "platform/report/DocumentLimits.h"
#include "platform/report/Renderer.h"
#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"

using namespace ruvo::report;

// Readable failure messages for texts.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Encodes a solid w by h image as PNG bytes in memory, so the tests get real picture data without
// touching a file; the QBuffer writes straight into the returned array.
QByteArray Png(QColor color, int w = 6, int h = 3) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// Two pages holding every kind of object, with values off the defaults and texts that
// XML must escape.
PreparedPages EveryKind() {
    PreparedPages pages;
    // The name attribute must escape the quote, ampersand and angle brackets, and it must give
    // back the right-to-left letters unchanged.
    pages.ReportName = QStringLiteral("Quotes \" & <angles> 'apos' گزارش");

    PageModel first = PageModel::A4(10);
    first.Name = QStringLiteral("Page1");
    FontSpec font;
    font.Family = QStringLiteral("DejaVu Serif");
    // The size comes from PixelsToPoints rather than a literal, so whatever number that conversion
    // yields must still come back bit for bit.
    font.SizePt = FontSpec::PixelsToPoints(29);
    font.Bold = font.Underline = true;
    font.Color = QColor(0x12, 0x34, 0x56);
    // The text mixes markup characters, blanks at line ends, an empty line, tabs, a literal CDATA
    // terminator and a character outside the Basic Multilingual Plane, which QString holds as a
    // surrogate pair. Each line must load back unchanged.
    ReportObject memo = ReportObject::MakeMemo(
        QStringLiteral("Memo1"),
        QStringLiteral("first <line> & \"quoted\"\n  leading and trailing blanks  \n\n\ttab\there\n"
                       "]]> and ]]&gt; literally\nسلام دنیا 123\nemoji 😀 outside the BMP"),
        {7.25, 11, 65.5, 10}, font);
    // A bare carriage return inside a line has to survive, though XML's line-end handling turns a
    // raw one into a line feed on reading.
    memo.Memo << QStringLiteral("carriage\rreturn inside a line");
    memo.HorzAlign = HAlign::Justify;
    memo.VertAlign = VAlign::Bottom;
    memo.WordWrap = false;
    memo.Direction = TextDirection::RightToLeft;
    // Some frame sides are on and others off, with a pen unlike the default, so each side's flag
    // and the pen must round-trip separately.
    memo.Frame =
        FrameSpec{true, false, true, true, PenSpec{QColor(255, 0, 0), 0.5, PenStyle::DashDot}};
    // A translucent first colour checks that alpha is kept. A second colour on a solid fill checks
    // that it is kept even where the kind does not draw it.
    memo.Fill = FillSpec{FillKind::Solid, QColor(255, 255, 0, 128), QColor(1, 2, 3), 0};
    first.Add(memo);
    // An object with empty text: whatever line list MakeMemo builds from a null string must load
    // back equal.
    first.Add(ReportObject::MakeMemo(QStringLiteral("Empty"), QString(), {0, 0, 1, 1}));
    ReportObject rich = ReportObject::MakeRichText(
        QStringLiteral("Rich"), QStringLiteral("<p>Some <b>bold</b> &amp; <i>italic</i></p>"),
        {1, 2, 3, 4}, font);
    // A non-integral fourth value checks that fractional numbers in the fill survive.
    rich.Fill = FillSpec{FillKind::LinearGradient, QColor(0, 0, 255), QColor(0, 255, 0), 33.3};
    first.Add(rich);
    first.Add(ReportObject::MakeLine(QStringLiteral("Rule"), {0, 45, 190, 0},
                                     PenSpec{QColor(0x33, 0x66, 0x99), 0.1, PenStyle::Dot}));
    // A line may run up and left: negative width and height must round-trip as they are and must
    // not be refused.
    first.Add(ReportObject::MakeLine(QStringLiteral("Up"), {5, 5, -3, -4}));
    ReportObject round = ReportObject::MakeShape(
        QStringLiteral("Round"), ShapeKind::RoundRectangle, {0, 50, 60, 30},
        PenSpec{QColor(0, 0, 0), 0, PenStyle::Solid},
        FillSpec{FillKind::LinearGradient, QColor(255, 255, 255), QColor(0x99, 0xcc, 0xff), 90});
    // 3.125 is exact in binary; the margins on the second page cover values that are not.
    round.CornerRadiusMm = 3.125;
    first.Add(round);
    first.Add(
        ReportObject::MakeShape(QStringLiteral("Ellipse"), ShapeKind::Ellipse, {70, 50, 30, 30}));
    // Real PNG bytes, with KeepAspectRatio away from its default, so both the base64 content and
    // the flag are exercised.
    ReportObject pic = ReportObject::MakePicture(QStringLiteral("Stamp"), Png(Qt::red),
                                                 QStringLiteral("png"), {0, 125, 20, 10});
    pic.KeepAspectRatio = false;
    first.Add(pic);
    // The data holds & and <, which must be escaped as element text. ShowText is turned off so a
    // non-default flag is saved.
    ReportObject qr = ReportObject::MakeBarcode(
        QStringLiteral("QR"), BarcodeType::QrCode,
        QStringLiteral("https://example.invalid/?a=1&b=<2>"), {150, 90, 30, 30});
    qr.ShowText = false;
    first.Add(qr);
    first.Add(ReportObject::MakeBarcode(QStringLiteral("Ean"), BarcodeType::Ean13,
                                        QStringLiteral("590123412345"), {90, 90, 50, 25}));
    pages.Pages.push_back(first);

    PageModel second;
    // An attribute's tab, carriage return and line feed become spaces on reading unless they were
    // written as character references, so this name checks that the writer does so.
    second.Name = QStringLiteral("صفحه ۲ with\r\nbreaks\tand tab");
    // Paper size and orientation are separate fields here; the round trip must keep both exactly
    // as set, with no swapping of width and height.
    second.PaperWidth = 148;
    second.PaperHeight = 210;
    second.Orientation = PageOrientation::Landscape;
    second.LeftMargin = 0;
    second.TopMargin = 2.5;
    // A zero margin and a thousandth check that small values are neither dropped nor rounded away.
    second.RightMargin = 1e-3;
    second.BottomMargin = 0.1 + 0.2;  // not exactly 0.3: the shortest exact form must keep it
    second.Add(ReportObject::MakeBarcode(QStringLiteral("Code"), BarcodeType::Code128,
                                         QStringLiteral("RUVO-0042"), {0, 0, 80, 20}));
    pages.Pages.push_back(second);
    return pages;
}

// Serialises into a fresh array; any ReportError from the writer reaches the test.
QByteArray Save(const PreparedPages& pages) {
    QByteArray bytes;
    pages.SaveToStream(bytes);
    return bytes;
}

// Loads into a fresh PreparedPages, so the result holds only what the bytes describe; a refused
// document throws ReportError out of here.
PreparedPages Load(const QByteArray& bytes) {
    PreparedPages pages;
    pages.LoadFromStream(bytes);
    return pages;
}

// Accepted documents in these tests begin with exactly this declaration. The refused cases show
// that a blank or comment before it, or leaving it out, is refused; a UTF-8 byte-order mark before
// it is accepted.
const char* const kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Wraps one page's content in a root named R, so each case writes only the objects it is about.
QByteArray Doc(const QByteArray& pageContent) {
    return QByteArray(kHead) + "<preparedreport name=\"R\"><page>" + pageContent +
           "</page></preparedreport>";
}

}  // namespace

// ---- saving and loading ----

TEST(PreparedDocument, SavesUtf8XmlWithDeclarationAndRoot) {
    // The document is built by EveryKind, so the escaping checked here is that of real writer
    // output.
    const QByteArray bytes = Save(EveryKind());
    EXPECT_TRUE(bytes.startsWith(kHead)) << bytes.left(60).toStdString();
    // The root carries version 1 before the name. Inside double quotes the quote, ampersand and
    // angle brackets become entities, while the apostrophe stays literal.
    EXPECT_TRUE(bytes.contains(
        "<preparedreport version=\"1\" name=\"Quotes &quot; &amp; &lt;angles&gt; 'apos' "
        "\xda\xaf\xd8\xb2\xd8\xa7\xd8\xb1\xd8\xb4\">"));
    // Each memo line is written as its own p element, and non-ASCII text appears as itself in the
    // decoded document.
    EXPECT_TRUE(QString::fromUtf8(bytes).contains(QStringLiteral("<p>سلام دنیا 123</p>")));
}

TEST(PreparedDocument, RoundTripsEveryKindExactly) {
    const PreparedPages original = EveryKind();
    // The comparison is with the model built in memory, not with a second load, so anything the
    // writer drops shows up as a difference.
    const QByteArray saved = Save(original);
    const PreparedPages loaded = Load(saved);

    EXPECT_EQ(loaded.ReportName, original.ReportName);
    ASSERT_EQ(loaded.Pages.size(), original.Pages.size());
    for (size_t p = 0; p < original.Pages.size(); ++p) {
        const PageModel& a = original.Pages[p];
        const PageModel& b = loaded.Pages[p];
        ASSERT_EQ(b.Objects.size(), a.Objects.size()) << "page " << p;
        for (size_t i = 0; i < a.Objects.size(); ++i) {
            // Whole-object equality first, then the memo lines alone, so a text mismatch prints
            // the lines that differ.
            EXPECT_TRUE(a.Objects[i] == b.Objects[i])
                << "page " << p << " object " << a.Objects[i].Name.toStdString();
            EXPECT_EQ(b.Objects[i].Memo, a.Objects[i].Memo) << a.Objects[i].Name.toStdString();
        }
        EXPECT_TRUE(a == b) << "page " << p;
    }
    // Writing must be deterministic and reading must keep everything the writer emits; otherwise
    // the second save would differ from the first.
    EXPECT_EQ(Save(loaded), saved) << "saving the loaded document gives the same bytes";
}

TEST(PreparedDocument, EmptyReportRoundTrips) {
    PreparedPages none;
    // With no pages the document is just declaration and root, and loading it must give zero pages
    // rather than a refusal.
    const QByteArray saved = Save(none);
    const PreparedPages loaded = Load(saved);
    EXPECT_EQ(loaded.Count(), 0);
    EXPECT_EQ(Save(loaded), saved);
}

TEST(PreparedDocument, CharactersXmlCannotCarryAreLeftOutSoTheDocumentStillLoads) {
    PreparedPages pages;
    PageModel page;
    // BEL and NUL cannot appear in XML 1.0 at all, not even as character references. They are
    // dropped on saving, and the rest of the line stays in place.
    page.Add(ReportObject::MakeMemo(
        QStringLiteral("M"), QStringLiteral("bell\x07 nul") + QChar(0) + QStringLiteral("end"),
        {0, 0, 10, 10}));
    pages.Pages.push_back(page);
    const PreparedPages loaded = Load(Save(pages));
    ASSERT_EQ(loaded.Pages.at(0).Objects.size(), 1u);
    EXPECT_EQ(loaded.Pages[0].Objects[0].Memo, QStringList{QStringLiteral("bell nulend")});
}

TEST(PreparedDocument, LoadingReplacesEarlierPages) {
    PreparedPages pages = EveryKind();
    // Loading replaces both the report name and the pages; nothing from EveryKind's two pages is
    // kept or appended.
    pages.LoadFromStream(Doc("<memo name=\"Only\"><p>x</p></memo>"));
    EXPECT_EQ(pages.ReportName, QStringLiteral("R"));
    ASSERT_EQ(pages.Count(), 1);
    ASSERT_EQ(pages.Pages[0].Objects.size(), 1u);
    EXPECT_EQ(pages.Pages[0].Objects[0].Name, QStringLiteral("Only"));
}

// ---- refused documents ----

struct Refused {
    // Names the case in failure messages and, through the generator below, in the test's own name.
    const char* what;
    QByteArray bytes;
};

class RefusedDocument : public ::testing::TestWithParam<Refused> {};

// Starts from a full document so a partial load would be visible. The saved bytes before and after
// must match, so a refused document has to leave the earlier pages fully in place.
TEST_P(RefusedDocument, ThrowsAndKeepsThePagesItHad) {
    PreparedPages pages = EveryKind();
    const QByteArray before = Save(pages);
    EXPECT_THROW(pages.LoadFromStream(GetParam().bytes), ReportError) << GetParam().what;
    EXPECT_EQ(Save(pages), before) << "a refused document must not change the pages";
}

// Each entity repeats the one before 30 times, so one &f; stands for 30^5 = 24,300,000 copies of
// a's text, and the document uses it five times. A reader that expanded it would need gigabytes.
const QByteArray kBillionLaughs =
    QByteArray(kHead) +
    "<!DOCTYPE preparedreport [\n"
    " <!ENTITY a "
    "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
    " <!ENTITY b "
    "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"
    "\">\n"
    " <!ENTITY c "
    "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"
    "\">\n"
    " <!ENTITY d "
    "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"
    "\">\n"
    " <!ENTITY e "
    "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"
    "\">\n"
    " <!ENTITY f "
    "\"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;"
    "\">\n"
    "]>\n"
    "<preparedreport name=\"&f;\"><page><memo><p>&f;&f;&f;&f;</p></memo></page></preparedreport>";

// A UTF-16 declaration, binary and other raw inputs are built with fromRawData and an explicit
// length, because a C string would end at their first NUL byte. The xml-stylesheet case starts
// with "<?xml" but is a processing instruction, not a declaration.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedDocument,
    ::testing::Values(
        Refused{"empty", QByteArray()}, Refused{"blanks only", QByteArray("   \n")},
        Refused{"no declaration", QByteArray("<preparedreport><page/></preparedreport>")},
        Refused{"blank before the declaration", QByteArray(" ") + kHead + "<preparedreport/>"},
        Refused{"comment before the declaration",
                QByteArray("<!-- x -->") + kHead + "<preparedreport/>"},
        Refused{"a processing instruction that only looks like one",
                QByteArray("<?xml-stylesheet href=\"a\"?><preparedreport/>")},
        Refused{"another root", QByteArray(kHead) + "<report name=\"R\"><page/></report>"},
        Refused{"root in other letter case", QByteArray(kHead) + "<PreparedReport/>"},
        Refused{"declaration only", QByteArray(kHead)},
        Refused{"unclosed root", QByteArray(kHead) + "<preparedreport><page>"},
        Refused{"mismatched tags", Doc("<memo><p>x</memo></p>")},
        Refused{"bad attribute quoting", QByteArray(kHead) + "<preparedreport name=R/>"},
        Refused{"two roots", QByteArray(kHead) + "<preparedreport/><preparedreport/>"},
        Refused{"text after the root", QByteArray(kHead) + "<preparedreport/>garbage"},
        Refused{"entity bomb", kBillionLaughs},
        Refused{"external entity",
                QByteArray(kHead) +
                    "<!DOCTYPE preparedreport [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                    "<preparedreport name=\"&x;\"/>"},
        Refused{"any DOCTYPE", QByteArray(kHead) + "<!DOCTYPE preparedreport><preparedreport/>"},
        Refused{"undeclared entity", Doc("<memo><p>&nbsp;</p></memo>")},
        Refused{"encoding other than UTF-8",
                QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><preparedreport/>")},
        Refused{"UTF-16", QByteArray::fromRawData("\xff\xfe<\0?\0x\0m\0l\0", 12)},
        Refused{"invalid UTF-8", QByteArray(kHead) + "<preparedreport name=\"\xc3\x28\"/>"},
        Refused{"binary", QByteArray::fromRawData("\x00\x01\x02\xff\xfe", 5)},
        Refused{"a number that is not one", Doc("<memo left=\"12mm\"/>")},
        Refused{"infinity", Doc("<shape width=\"inf\"/>")},
        Refused{"not a number", Doc("<line height=\"nan\"/>")},
        Refused{"unknown keyword", Doc("<memo halign=\"middle\"/>")},
        Refused{"keyword in other case", Doc("<shape shape=\"Ellipse\"/>")},
        Refused{"unknown font style", Doc("<memo font-style=\"bold heavy\"/>")},
        Refused{"not a colour", Doc("<memo color=\"#12345\"/>")},
        Refused{"bad flag", Doc("<memo wordwrap=\"yes\"/>")},
        Refused{"picture not base64", Doc("<picture>not base64!</picture>")},
        Refused{"picture format", Doc("<picture format=\"gif\">AAAA</picture>")}),
    [](const ::testing::TestParamInfo<Refused>& info) {
        // Test parameter names may hold only letters, digits and underscores, so every other
        // character in the description becomes an underscore.
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(PreparedDocument, RefusalSaysWhy) {
    try {
        // A well-formed document with the wrong root; the message must name the root that was
        // expected.
        Load(QByteArray(kHead) + "<report/>");
        FAIL() << "no error";
    } catch (const ReportError& e) {
        EXPECT_NE(std::string(e.what()).find("preparedreport"), std::string::npos) << e.what();
    }
}

// ---- what a reader tolerates ----

TEST(PreparedDocument, UnknownElementsAndAttributesAreSkipped) {
    // Every tolerated extra at once: a byte-order mark, comments before and after the root,
    // unknown attributes, unknown elements at the root, page and memo levels, a processing
    // instruction, and CDATA both directly in a memo and inside a line.
    const QByteArray doc =
        QByteArray("\xEF\xBB\xBF") + kHead +
        "<!-- a comment --><preparedreport name=\"R\" future=\"1\">\n"
        " <outline><item>skipped</item></outline>\n"
        " <page name=\"P\" colour-profile=\"x\">\n"
        "  <memo name=\"A\"><p>one</p><hint><p>not a line</p></hint><p>two</p></memo>\n"
        "  <chart3d name=\"Chart\" left=\"oops\"><series><point x=\"1\"/></series>text</chart3d>\n"
        "  <?vendor-data skip me?>\n"
        "  <line name=\"B\" pen-width=\"1\" sparkle=\"yes\"/>\n"
        "  <memo name=\"C\"><![CDATA[ignored text]]><p><![CDATA[<cdata> & more]]></p></memo>\n"
        " </page>\n"
        " <page/>\n"
        "</preparedreport>\n<!-- after -->\n";
    const PreparedPages pages = Load(doc);
    // The empty page element still counts as a page.
    ASSERT_EQ(pages.Count(), 2);
    const auto& objects = pages.Pages[0].Objects;
    // The unknown chart3d element is skipped as a whole, so its bad left value is never read and
    // nothing is refused.
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0].Name, QStringLiteral("A"));
    // The p inside the unknown hint element is not taken as a memo line, and the CDATA sitting
    // directly in memo C is not a line either.
    EXPECT_EQ(objects[0].Memo, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_EQ(objects[1].Kind, ObjectKind::Line);
    EXPECT_DOUBLE_EQ(objects[1].Pen.WidthMm, 1);
    // CDATA inside a line is read as literal text, angle bracket and ampersand included.
    EXPECT_EQ(objects[2].Memo, QStringList{QStringLiteral("<cdata> & more")});
}

TEST(PreparedDocument, LeftOutAttributesTakeTheirDefaults) {
    // Attributes are left out everywhere, on the page as well as on the objects, so every value
    // here comes from a default.
    const PreparedPages pages =
        Load(Doc("<memo><p>x</p></memo><shape/><picture/><barcode>12</barcode>"));
    const PageModel& page = pages.Pages.at(0);
    EXPECT_EQ(page.PaperWidth, 210);
    EXPECT_EQ(page.PaperHeight, 297);
    EXPECT_EQ(page.Orientation, PageOrientation::Portrait);
    EXPECT_EQ(page.LeftMargin, 10);
    EXPECT_EQ(page.BottomMargin, 10);
    ASSERT_EQ(page.Objects.size(), 4u);
    // A default ReportObject with only its text set is what a bare memo must load as, so the
    // reader's defaults and the model's must agree field for field.
    ReportObject memo;  // the model's own defaults
    memo.Memo = QStringList{QStringLiteral("x")};
    EXPECT_TRUE(page.Objects[0] == memo);
    EXPECT_EQ(page.Objects[1].Shape, ShapeKind::Rectangle);
    EXPECT_EQ(page.Objects[1].Fill.Kind, FillKind::None);
    EXPECT_EQ(page.Objects[2].ImageFormat, QStringLiteral("png"));
    EXPECT_TRUE(page.Objects[2].ImageData.isEmpty());
    EXPECT_EQ(page.Objects[3].Barcode, BarcodeType::Code128);
    EXPECT_EQ(page.Objects[3].Data, QStringLiteral("12"));
}

TEST(PreparedDocument, ReadsWhatPeopleWriteByHand) {
    // Blanks around numbers, an exponent, a colour name, a three-digit hex colour, a false flag,
    // frame words with extra blanks, an upper-case picture format and base64 broken over indented
    // lines are all accepted.
    const PreparedPages pages =
        Load(Doc("<memo left=\" 1.5 \" top=\"2e1\" color=\"red\" fill=\"solid\" "
                 "fill-color=\"#0f0\" wordwrap=\"false\" "
                 "frame=\"  top   left \"><p>a&#10;b</p></memo>"
                 "<picture format=\"JPG\">\n  aGVs\n  bG8=\n</picture>"));
    const ReportObject& memo = pages.Pages.at(0).Objects.at(0);
    EXPECT_DOUBLE_EQ(memo.Left, 1.5);
    EXPECT_DOUBLE_EQ(memo.Top, 20);
    EXPECT_EQ(memo.Font.Color, QColor(255, 0, 0));
    EXPECT_EQ(memo.Fill.Color, QColor(0, 255, 0));
    EXPECT_FALSE(memo.WordWrap);
    EXPECT_TRUE(memo.Frame.Top && memo.Frame.Left && !memo.Frame.Right && !memo.Frame.Bottom);
    // A character reference for a line feed inside one p stays inside that line: one entry holding
    // a newline, not two lines.
    EXPECT_EQ(memo.Memo, QStringList{QStringLiteral("a\nb")});
    const ReportObject& pic = pages.Pages.at(0).Objects.at(1);
    // The format is stored in its lower-case canonical name, so JPG reads as jpeg.
    EXPECT_EQ(pic.ImageFormat, QStringLiteral("jpeg"));
    // The blanks and line breaks between the base64 groups are skipped before decoding.
    EXPECT_EQ(pic.ImageData, QByteArray("hello"));
}

// ---- attribute values at their edges ----

namespace {

// How a value is read: the memo that `<memo ATTRIBUTES/>` loads as, or the refusal.
struct ValueCase {
    // Written verbatim between "<memo " and "/>"; the text may carry character references and
    // several attributes.
    QByteArray attributes;
    std::function<void(ReportObject&)> want;  // what differs from a bare memo; null: refused
};

// Each case is loaded as a single memo. With no want the load must throw. Otherwise the whole
// object is compared with a default memo changed by want, so an attribute that also altered
// another field fails.
void CheckValues(const std::vector<ValueCase>& cases) {
    for (const ValueCase& c : cases) {
        const QByteArray doc = Doc("<memo " + c.attributes + "/>");
        if (!c.want) {
            EXPECT_THROW(Load(doc), ReportError) << c.attributes.toStdString();
            continue;
        }
        // A refusal where a value was expected becomes one failure for that case, and the loop
        // goes on to the rest.
        try {
            const ReportObject got = Load(doc).Pages.at(0).Objects.at(0);
            ReportObject want;
            c.want(want);
            EXPECT_TRUE(got == want) << c.attributes.toStdString();
        } catch (const ReportError& e) {
            ADD_FAILURE() << c.attributes.toStdString() << ": " << e.what();
        }
    }
}

// Builds the expectation for cases that only move the memo's left edge.
std::function<void(ReportObject&)> Left(double v) {
    return [v](ReportObject& o) { o.Left = v; };
}

// Builds the expectation for cases that only set the font colour.
std::function<void(ReportObject&)> FontColor(QColor c) {
    return [c](ReportObject& o) { o.Font.Color = c; };
}

}  // namespace

TEST(PreparedDocument, NumbersAtTheirEdges) {
    // An empty function marks a case that must be refused.
    const std::function<void(ReportObject&)> refused;
    // Positions must lie between -10000 and 10000 and font sizes between -1000 and 1000, limits
    // included. Only a sign, decimal digits, a point and an exponent are read; hex, commas,
    // grouping, units, infinities, NaN, non-ASCII digits and an embedded NUL are refused.
    CheckValues({
        {"left=\"1.5\"", Left(1.5)},
        {"left=\"  1.5  \"", Left(1.5)},
        {"left=\"&#9;&#10;7&#13;\"", Left(7)},
        {"left=\"&#160;3&#x2003;\"", Left(3)},  // no-break and em space are blanks too
        {"left=\"+1\"", Left(1)},
        {"left=\".5\"", Left(0.5)},
        {"left=\"5.\"", Left(5)},
        {"left=\"-.25\"", Left(-0.25)},
        {"left=\"007\"", Left(7)},
        {"left=\"1e2\"", Left(100)},
        {"left=\"1E2\"", Left(100)},
        {"left=\"1e+2\"", Left(100)},
        {"left=\"25e-1\"", Left(2.5)},
        {"left=\"0.1\"", Left(0.1)},
        {"left=\"10000\"", Left(10000)},
        {"left=\"-1e4\"", Left(-10000)},
        {"left=\"10000.000001\"", refused},
        {"left=\"-10000.5\"", refused},
        {"font-size=\"1000\"", [](ReportObject& o) { o.Font.SizePt = 1000; }},
        {"font-size=\"1000.1\"", refused},
        {"left=\"\"", refused},
        {"left=\"   \"", refused},
        {"left=\"12mm\"", refused},
        {"left=\"1,5\"", refused},
        {"left=\"1 000\"", refused},
        {"left=\"0x10\"", refused},
        {"left=\"--1\"", refused},
        {"left=\"+-1\"", refused},
        {"left=\"1e\"", refused},
        {"left=\"e2\"", refused},
        {"left=\".\"", refused},
        {"left=\"inf\"", refused},
        {"left=\"-inf\"", refused},
        {"left=\"Infinity\"", refused},
        {"left=\"nan\"", refused},
        {"left=\"NaN\"", refused},
        {"left=\"1e400\"", refused},
        {"left=\"1e-400\"", refused},            // too small to be held, as too large
        {"left=\"\xdb\xb1\xdb\xb2\"", refused},  // Persian digits
        {"left=\"1&#0;\"", refused},
    });
}

// Numbers of every shape near the ones writers write, each read as QString::toDouble reads
// it with the blanks around it trimmed: the same ones refused, the others to the last bit.
TEST(PreparedDocument, NumbersAreReadAsQtReadsThem) {
    // A fixed seed makes the 3000 generated values the same on every run, so a failure can be
    // repeated.
    std::mt19937 random(14);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto digits = [&](int n) {
        QByteArray d;
        for (int i = 0; i < n; ++i) d += static_cast<char>('0' + pick(10));
        return d;
    };
    // Repeated empty entries weight the choice, so most values have no blank, sign, exponent or
    // junk, and the rarer forms still come up often.
    const char* const blanks[] = {"", "", "", " ", "&#9;", "&#160;"};
    const char* const signs[] = {"", "", "", "-", "+", "--"};
    const char* const exponents[] = {"", "", "", "", "e2", "E-3", "e+0", "e", "e-400", "e308"};
    const char* const junk[] = {"", "", "", "", "", "", "", "x", ",", " ", "."};
    for (int n = 0; n < 3000; ++n) {
        QByteArray text = QByteArray(signs[pick(6)]);
        // A third of the time the integer part has up to 19 digits, otherwise up to 4, and 0
        // digits is possible, as in ".5".
        const int intDigits = pick(3) == 0 ? pick(20) : pick(5);
        // A quarter of values get up to 19 leading zeros, which must not change the number read.
        text += pick(4) == 0 ? QByteArray(pick(20), '0') + digits(intDigits) : digits(intDigits);
        // Two thirds get a fractional part, occasionally of up to 29 digits, so rounding on the
        // last bit is exercised.
        if (pick(3) != 0) text += "." + digits(pick(3) == 0 ? pick(30) : pick(8));
        text += exponents[pick(10)];
        text += junk[pick(11)];
        const QByteArray value = blanks[pick(6)] + text + blanks[pick(6)];

        // Only the two references the generator can emit are undone, giving the text the XML
        // reader hands over for the attribute.
        QString unescaped = QString::fromLatin1(value);
        unescaped.replace(QStringLiteral("&#9;"), QStringLiteral("\t"));
        unescaped.replace(QStringLiteral("&#160;"), QString(QChar(0xA0)));
        bool ok = false;
        const double want = unescaped.trimmed().toDouble(&ok);
        // Qt's answer counts only if it is finite and within the position limit of 10000 either
        // way; the reader must refuse exactly the rest.
        const bool accepted = ok && std::isfinite(want) && std::abs(want) <= 10000;

        try {
            // A shape is used here; NumbersAtTheirEdges reads the same attribute on a memo.
            const double got =
                Load(Doc("<shape left=\"" + value + "\"/>")).Pages[0].Objects[0].Left;
            EXPECT_TRUE(accepted) << value.toStdString() << " read as " << got;
            // Compares the bits, not the values, so -0.0 against 0.0 and any last-bit rounding
            // difference fail, where EXPECT_EQ on doubles would let them through.
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                << value.toStdString() << ": " << got << ", not " << want;
        } catch (const ReportError&) {
            EXPECT_FALSE(accepted) << value.toStdString() << " refused, not " << want;
        }
    }
}

TEST(PreparedDocument, ColoursAtTheirEdges) {
    const std::function<void(ReportObject&)> refused;
    // Colours accept #rgb, #rrggbb and #aarrggbb with alpha first, the 9 and 12 digit forms Qt
    // reads, colour names in any case with blanks around them, and none for no colour. Other digit
    // counts, non-hex characters and a missing # are refused.
    CheckValues({
        {"color=\"#123456\"", FontColor(QColor(0x12, 0x34, 0x56))},
        {"color=\"#ABCDEF\"", FontColor(QColor(0xab, 0xcd, 0xef))},
        {"color=\"#aBcDe9\"", FontColor(QColor(0xab, 0xcd, 0xe9))},
        {"color=\"#80123456\"", FontColor(QColor(0x12, 0x34, 0x56, 0x80))},
        {"color=\"#00fFfFfF\"", FontColor(QColor(0xff, 0xff, 0xff, 0))},
        {"color=\"#FF000000\"", FontColor(QColor(0, 0, 0))},
        {"color=\"#123\"", FontColor(QColor(0x11, 0x22, 0x33))},
        {"color=\"#FfF\"", FontColor(QColor(0xff, 0xff, 0xff))},
        // Twelve and sixteen bits a channel, as Qt reads them.
        {"color=\"#123456789\"", FontColor(QColor(QStringLiteral("#123456789")))},
        {"color=\"#123456789abc\"", FontColor(QColor(QStringLiteral("#123456789abc")))},
        {"color=\" #123456 \"", FontColor(QColor(0x12, 0x34, 0x56))},
        {"color=\"&#160;#123456&#9;\"", FontColor(QColor(0x12, 0x34, 0x56))},
        {"color=\"red\"", FontColor(QColor(255, 0, 0))},
        {"color=\"Red\"", FontColor(QColor(255, 0, 0))},
        {"color=\" dark blue \"", FontColor(QColor(0, 0, 0x8b))},
        {"color=\"transparent\"", FontColor(QColor(0, 0, 0, 0))},
        {"color=\"none\"", FontColor(QColor())},
        {"color=\"NONE\"", FontColor(QColor())},
        {"color=\" None \"", FontColor(QColor())},
        {"fill-color=\"#0000ff\" fill-color2=\"none\" frame-color=\"#fedcba98\"",
         [](ReportObject& o) {
             o.Fill.Color = QColor(0, 0, 255);
             o.Fill.Color2 = QColor();
             // #fedcba98 carries alpha first: fe is alpha, and dc, ba, 98 are red, green and blue.
             o.Frame.Pen.Color = QColor(0xdc, 0xba, 0x98, 0xfe);
         }},
        {"color=\"\"", refused},
        {"color=\" \"", refused},
        {"color=\"#\"", refused},
        {"color=\"#12\"", refused},
        {"color=\"#1234\"", refused},
        {"color=\"#12345\"", refused},
        {"color=\"#1234567\"", refused},
        {"color=\"#12345g\"", refused},
        {"color=\"#12 456\"", refused},
        {"color=\"#+12345\"", refused},
        {"color=\"#-12345\"", refused},
        {"color=\"# 123456\"", refused},
        {"color=\"123456\"", refused},
        {"color=\"#\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\"", refused},  // Arabic digits
        {"color=\"rgb(1,2,3)\"", refused},
        {"color=\"nonee\"", refused},
        {"color=\"reddish\"", refused},
    });
}

TEST(PreparedDocument, KeywordsFlagsAndWordsAtTheirEdges) {
    const std::function<void(ReportObject&)> refused;
    // Keywords are trimmed but must match in lower case. Flags take true or false in any ASCII
    // case, or 1 and 0. Word lists are split on spaces only, with repeats allowed. A namespaced
    // attribute is ignored even with a bad value, and a repeated attribute refuses the document.
    CheckValues({
        {"halign=\" center \"", [](ReportObject& o) { o.HorzAlign = HAlign::Center; }},
        {"halign=\"&#9;right&#10;\"", [](ReportObject& o) { o.HorzAlign = HAlign::Right; }},
        {"direction=\"rtl\" valign=\"bottom\"",
         [](ReportObject& o) {
             o.Direction = TextDirection::RightToLeft;
             o.VertAlign = VAlign::Bottom;
         }},
        {"frame-style=\"dashdot\"", [](ReportObject& o) { o.Frame.Pen.Style = PenStyle::DashDot; }},
        {"fill=\"gradient\"", [](ReportObject& o) { o.Fill.Kind = FillKind::LinearGradient; }},
        {"halign=\"Center\"", refused},
        {"halign=\"\"", refused},
        {"halign=\"centre\"", refused},
        {"halign=\"center center\"", refused},
        {"frame-style=\"dash dot\"", refused},
        {"wordwrap=\"TRUE\"", [](ReportObject& o) { o.WordWrap = true; }},
        {"wordwrap=\" 0 \"", [](ReportObject& o) { o.WordWrap = false; }},
        {"wordwrap=\"False\"", [](ReportObject& o) { o.WordWrap = false; }},
        {"wordwrap=\"&#9;fAlSe\"", [](ReportObject& o) { o.WordWrap = false; }},
        {"wordwrap=\"yes\"", refused},
        {"wordwrap=\"\"", refused},
        {"wordwrap=\"01\"", refused},
        {"wordwrap=\"2\"", refused},
        {"wordwrap=\"fal\xc5\xbf"
         "e\"",
         refused},  // long s: only a case fold away from s
        {"font-style=\"bold bold\"", [](ReportObject& o) { o.Font.Bold = true; }},
        {"font-style=\"  italic   underline \"",
         [](ReportObject& o) { o.Font.Italic = o.Font.Underline = true; }},
        {"font-style=\"strikeout\"", [](ReportObject& o) { o.Font.StrikeOut = true; }},
        {"font-style=\"\"", [](ReportObject&) {}},
        {"font-style=\"   \"", [](ReportObject&) {}},
        {"font-style=\"Bold\"", refused},
        {"font-style=\"bold&#9;italic\"", refused},
        {"font-style=\"bold,italic\"", refused},
        {"font-style=\"bold heavy\"", refused},
        {"frame=\"left left top\"", [](ReportObject& o) { o.Frame.Left = o.Frame.Top = true; }},
        {"frame=\"right bottom top left\"",
         [](ReportObject& o) {
             o.Frame.Left = o.Frame.Top = o.Frame.Right = o.Frame.Bottom = true;
         }},
        {"frame=\"all\"", refused},
        {"frame=\"left&#160;top\"", refused},
        // Only the attribute of that very name counts: not one of another namespace.
        {"xmlns:x=\"urn:x\" x:left=\"5\" x:halign=\"oops\"", [](ReportObject&) {}},
        {"left=\"1\" left=\"2\"", refused},
    });
}

// Each refusal names the attribute with its raw value, untrimmed and quoted, and says which rule
// failed: not a number, out of range, not a colour, not a keyword, not a flag, or too long. For
// word lists it also names the bad word.
TEST(PreparedDocument, RefusalNamesTheAttributeAndItsValue) {
    struct Case {
        QByteArray content;  // of the page
        QString why;
    };
    const Case cases[] = {
        {"<memo left=\"12mm\"/>", QStringLiteral("left=\"12mm\" is not a number")},
        {"<memo left=\" 2e4 \"/>",
         QStringLiteral("left=\" 2e4 \" is not between -10000 and 10000")},
        {"<memo font-size=\"-1001\"/>",
         QStringLiteral("font-size=\"-1001\" is not between -1000 and 1000")},
        {"<memo frame-width=\"x\"/>", QStringLiteral("frame-width=\"x\" is not a number")},
        {"<memo color=\"#12345\"/>", QStringLiteral("color=\"#12345\" is not a colour")},
        {"<shape fill-color2=\" nope \"/>",
         QStringLiteral("fill-color2=\" nope \" is not a colour")},
        {"<memo halign=\"middle\"/>",
         QStringLiteral("halign=\"middle\" is not one of left, center, right, justify")},
        {"<line pen-style=\"wavy\"/>",
         QStringLiteral("pen-style=\"wavy\" is not one of solid, dash, dot, dashdot")},
        {"<memo font-style=\"bold heavy\"/>",
         QStringLiteral("font-style=\"bold heavy\": \"heavy\" is not one of bold, italic, "
                        "underline, strikeout")},
        {"<memo frame=\" left x \"/>",
         QStringLiteral("frame=\" left x \": \"x\" is not one of left, top, right, bottom")},
        {"<memo wordwrap=\"yes\"/>", QStringLiteral("wordwrap=\"yes\" is not 1 or 0")},
        {"<memo font-family=\"" + QByteArray(262145, 'f') + "\"/>",
         QStringLiteral("font-family is longer than 262144 characters")},
        // The first attribute the reader asks for, not the first in the document.
        {"<memo color=\"bad\" top=\"y\" left=\"x\"/>",
         QStringLiteral("left=\"x\" is not a number")},
    };
    for (const Case& c : cases) {
        try {
            Load(Doc(c.content));
            ADD_FAILURE() << "no error for " << c.why.toStdString();
        } catch (const ReportError& e) {
            const QString text = QString::fromStdString(e.what());
            // The whole message must match from start to end, position included; escape keeps the
            // case's quotes and brackets literal inside the pattern.
            const QRegularExpression want(
                QStringLiteral("^The prepared-pages document is refused: %1 \\(line \\d+, "
                               "column \\d+\\)\\.$")
                    .arg(QRegularExpression::escape(c.why)));
            EXPECT_TRUE(want.match(text).hasMatch()) << text.toStdString();
        }
    }
    try {
        // Page width has its own range, 1 to 3000 mm, unlike the ±10000 of object positions.
        Load(QByteArray(kHead) + "<preparedreport><page width=\"0.5\"/></preparedreport>");
        ADD_FAILURE() << "no error for a page 0.5 mm wide";
    } catch (const ReportError& e) {
        EXPECT_NE(std::string(e.what()).find("width=\"0.5\" is not between 1 and 3000"),
                  std::string::npos)
            << e.what();
    }
}

// The example in docs/prepared-pages.md is what people copy: it must load as documented.
TEST(PreparedDocument, TheDocumentedExampleLoads) {
    // RUVO_SOURCE_DIR must be defined at build time, so the test reads the copy of the
    // documentation that sits in the source tree.
    QFile file(QStringLiteral(RUVO_SOURCE_DIR "/docs/prepared-pages.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The non-greedy match takes the first xml fenced block only, up to its closing fence.
    const auto m = QRegularExpression(QStringLiteral("```xml\n(.*?)```"),
                                      QRegularExpression::DotMatchesEverythingOption)
                       .match(text);
    ASSERT_TRUE(m.hasMatch());
    const PreparedPages pages = Load(m.captured(1).toUtf8());
    EXPECT_EQ(pages.ReportName, QStringLiteral("Delivery note"));
    ASSERT_EQ(pages.Count(), 1);
    QStringList names;
    for (const ReportObject& o : pages.Pages[0].Objects) names << o.Name;
    EXPECT_EQ(names, (QStringList{"Title", "Address", "Persian", "Rule", "Box", "Dot", "Notes",
                                  "Code", "Article", "Link", "Stamp"}));
    // Index 6 is Notes in the order checked above, and index 10 is Stamp.
    const ReportObject& notes = pages.Pages[0].Objects[6];
    EXPECT_EQ(notes.Kind, ObjectKind::RichText);
    EXPECT_TRUE(notes.Html.contains(QStringLiteral("<b>care</b>")));
    const ReportObject& stamp = pages.Pages[0].Objects[10];
    EXPECT_FALSE(QImage::fromData(stamp.ImageData, "PNG").isNull());
}

// ---- the report: finding objects, preparation ----

class ReportTest : public ::testing::Test {
  protected:
    // Two template pages. IP and ip sit on different pages to show that the first match wins
    // across pages. Stamp repeats [Date] and adds [date] and [Other] to show which bracketed words
    // are expanded. Rich puts [Time] inside HTML.
    ReportTest() {
        PageModel one;
        one.Add(ReportObject::MakeMemo(QStringLiteral("Memo1"), QStringLiteral("Test Print Ruvo"),
                                       {7, 11, 65, 10}));
        one.Add(ReportObject::MakeMemo(QStringLiteral("IP"), QStringLiteral("10.0.0.7\n9100"),
                                       {0, 0, 1, 1}));
        PageModel two;
        two.Add(
            ReportObject::MakeMemo(QStringLiteral("ip"), QStringLiteral("second"), {0, 0, 1, 1}));
        two.Add(
            ReportObject::MakeMemo(QStringLiteral("Σίγμα"), QStringLiteral("greek"), {0, 0, 1, 1}));
        two.Add(ReportObject::MakeMemo(
            QStringLiteral("Stamp"),
            QStringLiteral("Printed [Date] at [Time]; again [Date]. [date] [Other]"),
            {0, 0, 1, 1}));
        two.Add(ReportObject::MakeRichText(QStringLiteral("Rich"), QStringLiteral("<b>[Time]</b>"),
                                           {0, 0, 1, 1}));
        report.Name = QStringLiteral("Test");
        report.TemplatePages = {one, two};
    }
    Report report;
};

TEST_F(ReportTest, FindObjectFoldsOnlyAsciiLettersAndTakesTheFirst) {
    struct Case {
        QString name;
        QString wantFirstLine;  // empty: none
    };
    // Only ASCII letters are compared without case. Greek capitals do not match, blanks are not
    // trimmed, and an empty name finds nothing.
    const Case cases[] = {
        {QStringLiteral("IP"), QStringLiteral("10.0.0.7")},
        {QStringLiteral("ip"), QStringLiteral("10.0.0.7")},  // the first of both, on page one
        {QStringLiteral("iP"), QStringLiteral("10.0.0.7")},
        {QStringLiteral("MEMO1"), QStringLiteral("Test Print Ruvo")},
        {QStringLiteral("Σίγμα"), QStringLiteral("greek")},
        {QStringLiteral("ΣΊΓΜΑ"), QString()},  // Greek letters are not folded
        {QStringLiteral("σίγμα"), QString()},
        {QStringLiteral(" IP"), QString()},
        {QStringLiteral("IP "), QString()},
        {QStringLiteral("Port"), QString()},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        // Returns a pointer into the report's template pages, or null when nothing matches.
        ReportObject* o = report.FindObject(c.name);
        if (c.wantFirstLine.isEmpty()) {
            EXPECT_EQ(o, nullptr) << c.name.toStdString();
        } else {
            ASSERT_NE(o, nullptr) << c.name.toStdString();
            EXPECT_EQ(o->Memo.value(0), c.wantFirstLine) << c.name.toStdString();
        }
    }
}

TEST_F(ReportTest, FindObjectSearchesTheDesignNotThePreparedPages) {
    // The prepared pages hold a Port object, but FindObject looks only at the template pages, so
    // it finds none.
    report.PreviewPages.LoadFromStream(Doc("<memo name=\"Port\"><p>9200</p></memo>"));
    EXPECT_EQ(report.FindObject(QStringLiteral("Port")), nullptr);
}

TEST_F(ReportTest, PreparationExpandsDateAndTimeOfItsStart) {
    // The two readings bracket the moment of preparation, each with one millisecond of slack.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    ASSERT_TRUE(report.PrepareReport());
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
    ASSERT_TRUE(report.PreparedAt >= before && report.PreparedAt <= after);

    const QString date = FormatDate(report.PreparedAt.date());
    const QString time = FormatTime(report.PreparedAt.time());
    EXPECT_FALSE(date.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(time).hasMatch())
        << time.toStdString();

    ASSERT_EQ(report.PreviewPages.Count(), 2);
    EXPECT_EQ(report.PreviewPages.ReportName, QStringLiteral("Test"));
    const auto& objects = report.PreviewPages.Pages[1].Objects;
    // Both [Date] occurrences are replaced by the same date. The lower-case [date] and the unknown
    // [Other] are left as written.
    EXPECT_EQ(objects[2].Memo.value(0),
              QStringLiteral("Printed %1 at %2; again %1. [date] [Other]").arg(date, time));
    EXPECT_EQ(objects[3].Html, QStringLiteral("<b>%1</b>").arg(time));
    // The design keeps its expressions for the next preparation.
    EXPECT_TRUE(report.TemplatePages[1].Objects[2].Memo.value(0).startsWith(
        QStringLiteral("Printed [Date]")));
}

TEST_F(ReportTest, PreparationClearsOrAppends) {
    // With clearing on, a second preparation replaces the first, so two template pages give two
    // prepared pages.
    report.PrepareReport(true);
    report.PrepareReport(true);
    EXPECT_EQ(report.PreviewPages.Count(), 2);
    // Without clearing, the two new pages are appended to the two already there: 4.
    report.PrepareReport(false);
    EXPECT_EQ(report.PreviewPages.Count(), 4);
}

TEST_F(ReportTest, PreparedPagesSurviveTheTripThroughADocument) {
    report.PrepareReport();
    QByteArray doc;
    // Saving the freshly prepared pages gives the expanded date and time as plain text, so the
    // receiver needs no template to read them.
    report.PreviewPages.SaveToStream(doc);
    Report receiver;
    receiver.PreviewPages.LoadFromStream(doc);
    EXPECT_EQ(receiver.PreviewPages.ReportName, QStringLiteral("Test"));
    ASSERT_EQ(receiver.PreviewPages.Count(), 2);
    // A separate Report receives the pages, so nothing is shared with the sender but the bytes.
    EXPECT_TRUE(receiver.PreviewPages.Pages[1] == report.PreviewPages.Pages[1]);
}

// ---- hostile documents: every limit of docs/prepared-pages.md, just within and beyond ----

namespace {

// Reserves the full size first, since some cases repeat a part hundreds of thousands of times.
QByteArray Times(const QByteArray& part, int n) {
    QByteArray out;
    out.reserve(part.size() * n);
    for (int i = 0; i < n; ++i) out += part;
    return out;
}

QByteArray Root(const QByteArray& content) {
    return QByteArray(kHead) + "<preparedreport name=\"R\">" + content + "</preparedreport>";
}

// The HTML is escaped into the element's text, so the reader gets it back as rich text and not as
// XML elements.
QByteArray RichDoc(const QString& html) {
    return Doc("<richtext width=\"100\" height=\"50\">" + html.toHtmlEscaped().toUtf8() +
               "</richtext>");
}

// Opens depth times, puts one x inside, then closes depth times in reverse, so the nesting is
// exactly depth.
QString Nested(const QString& open, const QString& close, int depth) {
    return open.repeated(depth) + QStringLiteral("x") + close.repeated(depth);
}

// A PNG that says it is w x h pixels (its header is whole and checked; its pixels are not
// there, so it could never be drawn).
QByteArray PngClaiming(quint32 w, quint32 h) {
    // Starts from a real 1 by 1 PNG, so the signature and the IHDR chunk are in their standard
    // places.
    QByteArray png = Png(Qt::red, 1, 1);
    // Writes a 32-bit value big-endian, as PNG stores its numbers.
    const auto put = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    // Bytes 16 to 23 are the IHDR width and height, after the 8-byte signature and the chunk's
    // length and type.
    put(16, w);
    put(20, h);
    // The chunk's CRC-32 covers its type and data, bytes 12 to 28; changing the size without it
    // would make the header fail its check.
    quint32 crc = 0xFFFFFFFFu;  // over the chunk's type and data
    for (int i = 12; i < 29; ++i) {
        crc ^= static_cast<quint8>(png[i]);
        // The standard reflected CRC-32 polynomial, one bit at a time; 0u - (crc & 1u) is all ones
        // when the low bit is set and zero otherwise.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The CRC follows the 13 data bytes, at 29, stored inverted as PNG requires.
    put(29, ~crc);
    return png;
}

// The file is base64 text inside the element, as the writer stores pictures.
QByteArray PictureDoc(const QByteArray& file) {
    return Doc("<picture width=\"10\" height=\"10\">" + file.toBase64() + "</picture>");
}

// Distinct names a0, a1 and so on, each with value 1, so only the attribute count can trip a
// limit, never a repeated name.
QByteArray Attributes(int n) {
    QByteArray attrs;
    for (int i = 0; i < n; ++i) attrs += " a" + QByteArray::number(i) + "=\"1\"";
    return attrs;
}

// 500 A4 pages, each a table of 50 rows by 6 columns of framed memos and its rules, as the
// engine's own writer writes them.
// 50 pages, each a rich text holding a table of 10 rows of 5 cells.
QByteArray RichReport() {
    // The table is escaped into the rich text element, so the loader reads it as HTML text.
    QString table = QStringLiteral("<table border=\"1\">");
    for (int r = 0; r < 10; ++r) {
        table += QStringLiteral("<tr>");
        for (int c = 0; c < 5; ++c) table += QStringLiteral("<td>Item %1</td>").arg(r * 5 + c);
        table += QStringLiteral("</tr>");
    }
    table += QStringLiteral("</table>");
    return Root(Times("<page><richtext width=\"180\" height=\"100\">" +
                          table.toHtmlEscaped().toUtf8() + "</richtext></page>",
                      50));
}

// A mailing: 500 pages, each a rich-text letter of 2,000 characters.
QByteArray RichLetters() {
    // 41 characters repeated 49 times make 2009 characters of body, plus the greeting, the closing
    // and the tags.
    const QString letter =
        QStringLiteral("<p>Dear reader,</p><p>") +
        QStringLiteral("Lorem ipsum dolor sit amet, consectetur. ").repeated(49) +
        QStringLiteral("</p><p><b>Yours</b></p>");
    return Root(Times("<page><richtext width=\"180\" height=\"250\">" +
                          letter.toHtmlEscaped().toUtf8() + "</richtext></page>",
                      500));
}

// One rich text as small as the element allows; the weight comment in the list below gives it a
// weight of 1006.
const QByteArray kTinyRich = "<richtext width=\"10\" height=\"10\">x</richtext>";

// 500 A4 pages of 300 framed memos and 50 rules each, 175,000 objects in all, written by
// PreparedPages itself, so the limits must admit what the engine produces.
QByteArray DenseReport() {
    PreparedPages pages;
    pages.ReportName = QStringLiteral("Dense");
    FontSpec font;
    font.SizePt = 8;
    for (int p = 0; p < 500; ++p) {
        PageModel page = PageModel::A4(10);
        page.Name = QStringLiteral("Page%1").arg(p + 1);
        for (int r = 0; r < 50; ++r) {
            for (int c = 0; c < 6; ++c) {
                ReportObject m =
                    ReportObject::MakeMemo(QStringLiteral("Cell%1_%2").arg(r).arg(c),
                                           QStringLiteral("%1.%2 item").arg(p * 50 + r).arg(c),
                                           {c * 31.0, r * 5.5, 31, 5.5}, font);
                // All four sides framed with the default pen, the way a table's cells are.
                m.Frame = FrameSpec{true, true, true, true, PenSpec{}};
                page.Add(m);
            }
            page.Add(ReportObject::MakeLine(QStringLiteral("Rule%1").arg(r), {0, r * 5.5, 186, 0}));
        }
        pages.Pages.push_back(page);
    }
    return Save(pages);
}

struct Hostile {
    const char* what;
    std::function<QByteArray()> make;
    // Greater than or equal to zero is the page count the load must give.
    int wantPages;  // -1: refused
};

// Prints just the description in gtest's messages, instead of the bytes of the struct.
void PrintTo(const Hostile& c, std::ostream* os) {
    *os << c.what;
}

class HostileDocument : public ::testing::TestWithParam<Hostile> {};

// The document is built inside the test, so the large ones live only while their case runs.
TEST_P(HostileDocument, IsRefusedOrLoadsWithinItsLimit) {
    const Hostile& c = GetParam();
    const QByteArray bytes = c.make();
    PreparedPages pages;
    // A refused load leaves the fresh pages empty, the same rule RefusedDocument checks for pages
    // that already held content.
    if (c.wantPages < 0) {
        EXPECT_THROW(pages.LoadFromStream(bytes), ReportError);
        EXPECT_EQ(pages.Count(), 0);
    } else {
        ASSERT_NO_THROW(pages.LoadFromStream(bytes));
        EXPECT_EQ(pages.Count(), c.wantPages);
    }
}

// Opens a table, a row and a cell; kTableEnd closes them in reverse, so each Nested level adds one
// table.
const QString kTable = QStringLiteral("<table border=\"1\"><tr><td>");
const QString kTableEnd = QStringLiteral("</td></tr></table>");

// Most limits are shown as a refused case beside the largest accepted one. Doc already opens
// preparedreport and page, so 254 nested e elements make 256 levels, the deepest accepted, and 255
// make 257. An unknown element with 65 attributes is refused, so attributes are counted before the
// element is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileDocument,
    ::testing::Values(
        // Shapes Qt's XML reader is slow for.
        Hostile{"100000 attributes on one element",
                [] { return Doc("<memo" + Attributes(100000) + "/>"); }, -1},
        Hostile{"65 attributes", [] { return Doc("<memo" + Attributes(65) + "/>"); }, -1},
        Hostile{"64 attributes", [] { return Doc("<memo" + Attributes(64) + "/>"); }, 1},
        Hostile{"65 attributes on an unknown element",
                [] { return Doc("<future" + Attributes(65) + "/>"); }, -1},
        Hostile{"long element name", [] { return Doc("<" + QByteArray(257, 'x') + "/>"); }, -1},
        Hostile{"element name at the limit", [] { return Doc("<" + QByteArray(256, 'x') + "/>"); },
                1},
        Hostile{"long attribute name",
                [] { return Doc("<memo " + QByteArray(257, 'x') + "=\"1\"/>"); }, -1},
        Hostile{"33 namespace declarations",
                [] {
                    // Each nested element declares a new prefix, so 33 are in scope at the
                    // innermost one.
                    QByteArray ns;
                    for (int i = 0; i < 33; ++i)
                        ns += "<e xmlns:p" + QByteArray::number(i) + "=\"urn:x\">";
                    return Doc(ns + Times("</e>", 33));
                },
                -1},
        Hostile{"elements 257 deep", [] { return Doc(Times("<e>", 255) + Times("</e>", 255)); },
                -1},
        Hostile{"elements 256 deep", [] { return Doc(Times("<e>", 254) + Times("</e>", 254)); }, 1},
        // Rich text deep enough to overflow a stack or take exponential time in layout.
        Hostile{"rich text tables 3000 deep",
                [] { return RichDoc(Nested(kTable, kTableEnd, 3000)); }, -1},
        Hostile{"rich text tables 5 deep", [] { return RichDoc(Nested(kTable, kTableEnd, 5)); },
                -1},
        Hostile{"rich text tables 4 deep", [] { return RichDoc(Nested(kTable, kTableEnd, 4)); }, 1},
        Hostile{"rich text tables never closed",
                [] { return RichDoc(QStringLiteral("<table><tr><td>").repeated(5)); }, -1},
        Hostile{"rich text tables in upper case",
                [] { return RichDoc(Nested(kTable.toUpper(), kTableEnd.toUpper(), 5)); }, -1},
        Hostile{"rich text lists 5 deep",
                [] {
                    // Lists count toward rich-text nesting as tables do: five lists deep is
                    // refused like five tables.
                    return RichDoc(
                        Nested(QStringLiteral("<ul><li>"), QStringLiteral("</li></ul>"), 5));
                },
                -1},
        Hostile{"rich text tables and lists 5 deep",
                [] {
                    // Three rounds of a table holding an ordered list nest six containers, beyond
                    // the four tables that the cases above accept.
                    return RichDoc(Nested(kTable + QStringLiteral("<ol><li>"),
                                          QStringLiteral("</li></ol>") + kTableEnd, 3));
                },
                -1},
        Hostile{"rich text 8 tables side by side, each 4 deep",
                [] { return RichDoc(Nested(kTable, kTableEnd, 4).repeated(8)); }, 1},
        Hostile{"rich text table name by entity",
                [] { return RichDoc(Nested(QStringLiteral("<t&#97;ble><tr><td>"), kTableEnd, 5)); },
                -1},
        Hostile{"rich text spans 101 deep",
                [] {
                    // Spans are counted too: 101 nested spans refuse the document.
                    return RichDoc(
                        Nested(QStringLiteral("<span>"), QStringLiteral("</span>"), 101));
                },
                -1},
        Hostile{"rich text: a long letter of unclosed paragraphs and breaks",
                [] {
                    // A new p closes the open one and br holds nothing, so 2000 unclosed
                    // paragraphs never nest and the letter loads.
                    return RichDoc(
                        QStringLiteral("<p>Dear reader,<br>line<br>line").repeated(2000));
                },
                1},
        Hostile{
            "rich text: a table of 2000 cells with unclosed cells and rows",
            [] {
                // Each tr and td closes the one before it, as in Qt, so 200 rows of 10 cells give
                // 2000 cells, a weight of 1,000,000, well under the 4,000,000 allowed at no cost
                // in size.
                return RichDoc(
                    QStringLiteral("<table>") +
                    (QStringLiteral("<tr>") + QStringLiteral("<td>c").repeated(10)).repeated(200) +
                    QStringLiteral("</table>"));
            },
            1},
        // Too many of something.
        Hostile{"10001 pages", [] { return Root(Times("<page/>", 10001)); }, -1},
        Hostile{"10000 pages of 256 bytes",
                [] { return Root(Times("<page name=\"" + QByteArray(241, 'p') + "\"/>", 10000)); },
                10000},
        Hostile{"1100 blank pages", [] { return Root(Times("<page/>", 1100)); }, -1},
        Hostile{"1000 blank pages", [] { return Root(Times("<page/>", 1000)); }, 1000},
        Hostile{"2000 pages in under 256000 bytes",
                [] { return Root(Times("<page name=\"" + QByteArray(100, 'p') + "\"/>", 2000)); },
                -1},
        Hostile{"10001 objects on a page", [] { return Doc(Times("<line/>", 10001)); }, -1},
        Hostile{"10000 objects on a page", [] { return Doc(Times("<line/>", 10000)); }, 1},
        Hostile{"200000 bare lines over 20 pages",
                [] { return Root(Times("<page>" + Times("<line/>", 10000) + "</page>", 20)); }, -1},
        Hostile{"500 pages of dense tables", DenseReport, 500},
        // Rich texts by their weight: 4,000,000 and 6 per byte of the document; a tiny one
        // weighs 1006, a cell 500.
        Hostile{"50 pages, each a rich text holding a table of 10 x 5 cells", RichReport, 50},
        Hostile{"500 pages, each a rich-text letter of 2000 characters", RichLetters, 500},
        Hostile{"2000 tiny rich texts", [] { return Doc(Times(kTinyRich, 2000)); }, 1},
        Hostile{"6000 tiny rich texts", [] { return Doc(Times(kTinyRich, 6000)); }, -1},
        Hostile{"6000 tiny rich texts in a document of 430 KB",
                [] {
                    // 6000 tiny rich texts weigh 6,036,000. Alone, their roughly 270,000 bytes
                    // allow 4,000,000 + 6 x 270,000 = 5,620,000, too little. The 150,000-byte name
                    // raises the size to about 420,000 bytes and the allowance to about 6,520,000,
                    // so the page loads.
                    return Doc(Times(kTinyRich, 6000) + "<line name=\"" + QByteArray(150'000, 'p') +
                               "\"/>");
                },
                1},
        Hostile{
            "rich text: a table of 10000 cells",
            [] {
                // 10000 cells at 500 each weigh 5,000,000. The escaped document is about 120,000
                // bytes, allowing 4,000,000 + 720,000 = 4,720,000, so it is refused.
                return RichDoc(
                    QStringLiteral("<table>") +
                    (QStringLiteral("<tr>") + QStringLiteral("<td>c").repeated(10)).repeated(1000) +
                    QStringLiteral("</table>"));
            },
            -1},
        // Too long.
        Hostile{"memo text of 262145 characters",
                [] { return Doc("<memo><p>" + QByteArray(262145, 'w') + "</p></memo>"); }, -1},
        Hostile{"memo text of 262144 characters",
                [] { return Doc("<memo><p>" + QByteArray(262144, 'w') + "</p></memo>"); }, 1},
        Hostile{"memo text over the limit in many lines",
                [] {
                    // The limit counts the memo's whole text, not one line: 263 lines of 1000
                    // characters come to 263,000 characters, over 262,144. Breaks count too, so
                    // 262,146 empty lines join into 262,145 breaks, one over.
                    return Doc("<memo>" + Times("<p>" + QByteArray(1000, 'w') + "</p>", 263) +
                               "</memo>");
                },
                -1},
        Hostile{"memo of 262146 empty lines (262145 breaks)",
                [] { return Doc("<memo>" + Times("<p/>", 262146) + "</memo>"); }, -1},
        Hostile{"memo of 262145 empty lines",
                [] { return Doc("<memo>" + Times("<p/>", 262145) + "</memo>"); }, 1},
        Hostile{
            "memo: a letter under 31 combining marks",
            [] { return Doc("<memo><p>a" + QString(31, QChar(0x0301)).toUtf8() + "</p></memo>"); },
            -1},
        Hostile{"memo: a letter under 30 combining marks, many times",
                [] {
                    // The limit is on marks under one letter, not on marks in total: 1000 letters
                    // with 30 each, 30,000 marks, still load.
                    return Doc("<memo><p>" +
                               Times("a" + QString(30, QChar(0x0301)).toUtf8(), 1000) +
                               "</p></memo>");
                },
                1},
        Hostile{"memo: 31 combining marks beyond the basic plane, in a later line",
                [] {
                    // The bad letter is in the second line and its marks lie outside the Basic
                    // Multilingual Plane, so the check must read every line and take surrogate
                    // pairs as marks.
                    return Doc(
                        "<memo><p>x</p><p>a" +
                        QString::fromUcs4(std::u32string(31, U'\U0001D167').data(), 31).toUtf8() +
                        "</p></memo>");
                },
                -1},
        Hostile{"memo: Persian with its marks",
                [] { return Doc(QStringLiteral("<memo><p>سَلامٌ عَلَیکُم</p></memo>").toUtf8()); }, 1},
        Hostile{"rich text: a letter under a million combining marks",
                [] { return RichDoc(QStringLiteral("a") + QString(200000, QChar(0x0301))); }, -1},
        Hostile{"rich text over the limit", [] { return RichDoc(QString(262145, u'r')); }, -1},
        Hostile{"name over the limit",
                [] { return Doc("<line name=\"" + QByteArray(262145, 'n') + "\"/>"); }, -1},
        Hostile{"bar code data of 8001 characters",
                [] { return Doc("<barcode type=\"qr\">" + QByteArray(8001, '7') + "</barcode>"); },
                -1},
        Hostile{"bar code data of 8000 characters",
                [] { return Doc("<barcode type=\"qr\">" + QByteArray(8000, '7') + "</barcode>"); },
                1},
        Hostile{"bar codes of 8000 characters each, in a small document",
                [] {
                    // Bar code data has 8000 bytes free per document plus one byte per 16 of its
                    // size. Two codes of 8000 bytes are 16,000 bytes, and this small document adds
                    // only about 1000 to the allowance.
                    return Doc(
                        Times("<barcode type=\"qr\">" + QByteArray(8000, '7') + "</barcode>", 2));
                },
                -1},
        Hostile{"bar codes' data at one byte per 16 of the document",
                [] {
                    // 20 codes of 2000 bytes in UTF-8, 32000 bytes beyond the free 8000:
                    // 512000 bytes of document.
                    return Doc(
                        Times("<barcode type=\"qr\">" + QByteArray(2000, '7') + "</barcode>", 20) +
                        Times("<memo><p>" + QByteArray(94280, 'x') + "</p></memo>", 5));
                },
                1},
        Hostile{"bar codes' data over one byte per 16 of the document, counted in UTF-8",
                [] {
                    // 1000 Persian letters are 2000 bytes.
                    const QByteArray persian = QString(1000, QChar(0x0633)).toUtf8();
                    // Forty thousand bytes of UTF-8 need 512,000 bytes of document, and this one
                    // has about 440,000. Counted as characters, the same codes would be 20,000,
                    // within the allowance, so only UTF-8 counting refuses it.
                    return Doc(Times("<barcode type=\"qr\">" + persian + "</barcode>", 20) +
                               Times("<memo><p>" + QByteArray(100000, 'x') + "</p></memo>", 4));
                },
                -1},
        // Too big.
        Hostile{"picture of 100000 x 100000 pixels",
                [] { return PictureDoc(PngClaiming(100000, 100000)); }, -1},
        Hostile{"picture of 5001 x 5000 pixels", [] { return PictureDoc(PngClaiming(5001, 5000)); },
                -1},
        Hostile{"picture of 5000 x 5000 pixels", [] { return PictureDoc(PngClaiming(5000, 5000)); },
                1},
        Hostile{"two pictures of 5000 x 5000 pixels in a small document",
                [] {
                    // Pictures have 25 million pixels free per document, 5000 x 5000, plus 32 per
                    // byte of document; two such pictures are 50 million, far over for a document
                    // this small.
                    const QByteArray picture = "<picture width=\"10\" height=\"10\">" +
                                               PngClaiming(5000, 5000).toBase64() + "</picture>";
                    // The same picture twice, so only the total pixel count tells this case apart
                    // from the single one that loads.
                    return Doc(picture + picture);
                },
                -1},
        Hostile{"pictures of 1000 x 1000 pixels, 32 pixels per byte of the document",
                [] {
                    // Thirty pictures of a million pixels each are 5 million over the free 25
                    // million, which needs 5,000,000 / 32 = 156,250 bytes; the 160,000-byte memo
                    // alone covers that.
                    const QByteArray picture = "<picture width=\"10\" height=\"10\">" +
                                               PngClaiming(1000, 1000).toBase64() + "</picture>";
                    // 30 of them, 5 million pixels more than the free 25 million: 160 KB.
                    return Doc(Times(picture, 30) + "<memo><p>" + QByteArray(160000, 'x') +
                               "</p></memo>");
                },
                1},
        Hostile{"pictures of 1000 x 1000 pixels, over 32 pixels per byte",
                [] {
                    const QByteArray picture = "<picture width=\"10\" height=\"10\">" +
                                               PngClaiming(1000, 1000).toBase64() + "</picture>";
                    // With a 140,000-byte memo, and the pictures adding only a few kilobytes, the
                    // document stays under 156,250 bytes, so it is refused.
                    return Doc(Times(picture, 30) + "<memo><p>" + QByteArray(140000, 'x') +
                               "</p></memo>");
                },
                -1},
        Hostile{"page 3001 mm wide", [] { return Root("<page width=\"3001\"/>"); }, -1},
        Hostile{"page 0 mm high", [] { return Root("<page height=\"0\"/>"); }, -1},
        Hostile{"page -210 mm wide", [] { return Root("<page width=\"-210\"/>"); }, -1},
        Hostile{"page of 1e300 mm", [] { return Root("<page width=\"1e300\"/>"); }, -1},
        Hostile{
            "page of 3000 x 1 mm",
            [] { return Root("<page width=\"3000\" height=\"1\" orientation=\"landscape\"/>"); },
            1},
        Hostile{"object 1e9 mm to the left", [] { return Doc("<memo left=\"-1e9\"/>"); }, -1},
        Hostile{"object 10 m wide", [] { return Doc("<shape width=\"10000\"/>"); }, 1},
        Hostile{"margin of 1e7 mm", [] { return Root("<page margin-top=\"1e7\"/>"); }, -1},
        Hostile{"pen 1e5 mm wide", [] { return Doc("<line pen-width=\"100000\"/>"); }, -1},
        Hostile{"corner of 1e12 mm",
                [] { return Doc("<shape shape=\"roundrect\" corner=\"1e12\"/>"); }, -1},
        Hostile{"font of 1e6 points", [] { return Doc("<memo font-size=\"1000000\"/>"); }, -1},
        Hostile{"font of 1000 points", [] { return Doc("<memo font-size=\"1000\"/>"); }, 1}),
    [](const ::testing::TestParamInfo<Hostile>& info) {
        // Same mapping as for the refused documents: anything but letters and digits becomes an
        // underscore.
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// The rich-text check that the renderer asks too.
TEST(PreparedDocument, RichTextCheckCountsWhatQtWouldHaveOpen) {
    namespace lim = ruvo::report::limits;
    // One piece of HTML, and whether CheckRichText must refuse it.
    struct Case {
        QString html;
        bool refused;
    };
    // The cases count tables the way Qt's parser would have them open. A stray end tag cannot
    // lower the count, tags are matched in any case even with quotes around the name, and
    // comments, quoted attribute values and self-closed tables add nothing. The first repeated
    // case leaves tables open after each of its 20 rounds, so they pile up; the second closes all
    // four each round and stays at four.
    const Case cases[] = {
        {Nested(kTable, kTableEnd, lim::kRichTextNesting), false},
        {Nested(kTable, kTableEnd, lim::kRichTextNesting + 1), true},
        // Closing an outer cell closes the tables inside it, as in Qt.
        {(kTable.repeated(4) + QStringLiteral("</td></tr></table>")).repeated(20), true},
        {(kTable.repeated(4) + QStringLiteral("</table></table></table></table>")).repeated(20),
         false},
        // An end tag that closes nothing is ignored; it does not open room for more.
        {QStringLiteral("</table>").repeated(50) +
             Nested(kTable, kTableEnd, lim::kRichTextNesting + 1),
         true},
        // Comments, quoted attribute values and unknown markup hide no tables...
        {QStringLiteral("<!-- <table><table><table><table><table><table><table><table><table> "
                        "-->x"),
         false},
        {QStringLiteral("<p title=\"<table><table><table><table><table><table><table><table>"
                        "<table>\">x</p>"),
         false},
        // ...but a quote that is not an attribute's value hides nothing.
        {QStringLiteral("<p x\">") + Nested(kTable, kTableEnd, lim::kRichTextNesting + 1), true},
        {QStringLiteral("<TaBlE ><Tr><tD>").repeated(lim::kRichTextNesting + 1), true},
        {QStringLiteral("<table/>").repeated(100), false},
        {QStringLiteral("<\"table\">").repeated(lim::kRichTextNesting + 1), true},
    };
    // A refusal shows as a value in the returned optional; only the first 200 characters of the
    // HTML go into the failure message.
    for (const Case& c : cases)
        EXPECT_EQ(lim::CheckRichText(c.html).has_value(), c.refused)
            << c.html.left(200).toStdString();
}

}  // namespace

// A page built in code never went through the loader: the renderer asks the same check, and
// rich text too deep to lay out safely is drawn as nothing (3000 deep overflowed the stack).
TEST(PreparedDocument, RendererSkipsRichTextTooDeepToLayOut) {
    // A depth, and whether anything should appear on the page at that depth.
    struct Case {
        int depth;
        bool drawn;
    };
    // Four tables deep is drawn; five, and the 3000 that once overflowed the stack, give a blank
    // page instead of a refused document.
    for (const Case c : {Case{4, true}, Case{5, false}, Case{3000, false}}) {
        // No margins, so the object's position on the page is not shifted by them.
        PageModel page = PageModel::A4(0);
        page.Add(ReportObject::MakeRichText(
            QStringLiteral("Deep"),
            QStringLiteral("<table border=\"2\" cellpadding=\"2\"><tr><td>").repeated(c.depth) +
                QStringLiteral("x") + QStringLiteral("</td></tr></table>").repeated(c.depth),
            {10, 10, 150, 100}));
        // The page goes straight to the renderer without ever being saved or loaded, so the
        // rich-text check that runs here is the renderer's own.
        const QImage image = RenderPageImage(page, 50);
        bool inked = false;
        // Any pixel that is not pure white counts as ink, whether it comes from the table borders
        // or the x; the scan stops at the first one.
        for (int y = 0; y < image.height() && !inked; ++y)
            for (int x = 0; x < image.width() && !inked; ++x)
                inked = image.pixel(x, y) != qRgb(255, 255, 255);
        EXPECT_EQ(inked, c.drawn) << c.depth << " deep";
    }
}
