// The report engine's renderer, drawn into images at 254 dpi (10 pixels per millimetre):
// positions in millimetres, text wrapped and clipped to its box, right-to-left text,
// and every kind of object, bar codes read back with zbarimg.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/report/Renderer.h"
#include "platform/report/ReportModel.h"

using namespace ruvo::report;

namespace {

// At 254 dots per inch and 25.4 mm per inch, one millimetre is exactly 10 pixels, so every
// expectation below turns millimetres into pixels by multiplying by 10.
constexpr double kDpi = 254;  // 10 px per mm

// A pixel is ink when its gray level is below 200 of 255, so white and faint antialiasing count as
// background. Saturated colours count as ink: pure red grays to about 87 and dark blue (0, 0, 128)
// to about 20.
bool Ink(QRgb c) {
    return qGray(c) < 200;
}

// Bounding box of the dark pixels inside `within` (device pixels); null when none.
QRect InkBounds(const QImage& img, QRect within = {}) {
    // An empty `within` means the whole image. The intersection keeps the scan inside the image,
    // so constScanLine and line[x] never read past its rows or columns.
    if (within.isNull()) within = img.rect();
    within &= img.rect();
    // The extremes start past any real pixel, so the first ink pixel sets all four. x1 stays -1
    // only when no ink was found, which is what the return tests.
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = within.top(); y <= within.bottom(); ++y) {
        // Each pixel of the row is read as one 32-bit QRgb, so the image must be in a 32-bit
        // format.
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = within.left(); x <= within.right(); ++x) {
            if (!Ink(line[x])) continue;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
    }
    // A QRect built from two corner points includes both of them, so its width is x1 - x0 + 1.
    // That is why callers compare right() + 1 with an exclusive edge.
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// Counts the pixels in the part of `within` that lies on the image for which pred holds. It goes
// through pixelColor, so unlike InkBounds it does not depend on the image format.
int CountPixels(const QImage& img, const QRect& within, const std::function<bool(QColor)>& pred) {
    int n = 0;
    const QRect r = within & img.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += pred(img.pixelColor(x, y)) ? 1 : 0;
    return n;
}

// An object's box on the image: margins plus position, 10 px per mm.
QRect BoxPx(const PageModel& page, const ReportObject& o) {
    // Each edge and size is rounded on its own. For example, a 10 mm margin plus Left 20 mm gives
    // x = (10 + 20) * 10 = 300 px.
    return QRect(qRound((page.LeftMargin + o.Left) * 10), qRound((page.TopMargin + o.Top) * 10),
                 qRound(o.Width * 10), qRound(o.Height * 10));
}

// Every page is drawn at kDpi, so an A4 sheet of 210 x 297 mm becomes a 2100 x 2970 px image.
QImage Render(const PageModel& page) {
    return RenderPageImage(page, kDpi);
}

// Only the size is set; every other FontSpec member keeps its default.
FontSpec Font(double pt) {
    FontSpec f;
    f.SizePt = pt;
    return f;
}

// Encodes the image as PNG bytes in memory, the form MakePicture takes as picture data.
QByteArray Png(const QImage& img) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// What zbarimg reads in a part of the image, one symbol per line.
QStringList ReadBarcodes(const QImage& img, const QRect& part) {
    // The directory and the file inside it are removed when the function returns, which is only
    // after zbarimg has finished or timed out.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    // zbarimg wants a quiet zone around the symbol.
    QImage framed(part.width() + 200, part.height() + 200, QImage::Format_RGB32);
    // The copied part is drawn 100 px (10 mm) from each edge of a white image that is 200 px
    // larger each way.
    framed.fill(Qt::white);
    // The temporary QPainter is destroyed at the end of this statement, which ends painting before
    // the image is saved on the next line.
    QPainter(&framed).drawImage(100, 100, img.copy(part));
    framed.save(file);
    QProcess p;
    // --raw prints only the decoded data of each symbol, and -q drops zbarimg's status messages,
    // so the output is just the symbols.
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    // On a timeout the message itself is returned as the list, so the comparison in the test fails
    // showing that text.
    if (!p.waitForFinished(30000)) return {QStringLiteral("zbarimg did not finish")};
    // SkipEmptyParts drops the empty piece after the final newline. When nothing is read, the
    // result is an empty list.
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// A solid black rectangle with a pen of width 0, which draws nothing (as the line test checks).
// The ink therefore comes from the fill alone, and its bounds are exactly the box.
ReportObject Box(double l, double t, double w, double h) {
    return ReportObject::MakeShape(QStringLiteral("Box"), ShapeKind::Rectangle, {l, t, w, h},
                                   PenSpec{QColor(0, 0, 0), 0, PenStyle::Solid},
                                   FillSpec{FillKind::Solid, QColor(0, 0, 0), QColor(0, 0, 0), 0});
}

}  // namespace

// ---- positions ----

TEST(Renderer, ObjectsLandWhereTheirMillimetresSay) {
    // Paper size and margins are in millimetres. boxMm is measured from the margins, and imageSize
    // is the expected size of the whole image in pixels.
    struct Case {
        const char* what;
        double paperW, paperH;
        PageOrientation orientation;
        double marginLeft, marginTop;
        QRectF boxMm;
        QSize imageSize;
    };
    const Case cases[] = {
        {"A4 portrait, 10 mm margins",
         210,
         297,
         PageOrientation::Portrait,
         10,
         10,
         {20, 30, 50, 40},
         {2100, 2970}},
        {"A4 without margins",
         210,
         297,
         PageOrientation::Portrait,
         0,
         0,
         {0, 0, 10, 10},
         {2100, 2970}},
        {"A5 landscape, uneven margins",
         148,
         210,
         PageOrientation::Landscape,
         5,
         12.5,
         {150, 100, 50, 30},
         {2100, 1480}},
        {"fractions of a millimetre",
         210,
         297,
         PageOrientation::Portrait,
         10.2,
         7.3,
         {0.4, 0.6, 3.3, 1.1},
         {2100, 2970}},
    };
    // Each case builds its own page with a single box, so InkBounds of the whole image is that
    // box.
    for (const Case& c : cases) {
        PageModel page;
        page.PaperWidth = c.paperW;
        page.PaperHeight = c.paperH;
        page.Orientation = c.orientation;
        page.LeftMargin = c.marginLeft;
        page.TopMargin = c.marginTop;
        page.Add(Box(c.boxMm.x(), c.boxMm.y(), c.boxMm.width(), c.boxMm.height()));
        const QImage img = Render(page);
        // The landscape A5 case shows orientation swapping the paper's sides: 148 x 210 mm becomes
        // a 2100 x 1480 px image.
        EXPECT_EQ(img.size(), c.imageSize) << c.what;
        const QRect ink = InkBounds(img);
        // Worked case "fractions of a millimetre": left is (10.2 + 0.4) * 10 = 106 px and top is
        // (7.3 + 0.6) * 10 = 79 px, in a box 33 x 11 px. The right and bottom of QRectF are
        // exclusive edges.
        const QRectF want((c.marginLeft + c.boxMm.x()) * 10, (c.marginTop + c.boxMm.y()) * 10,
                          c.boxMm.width() * 10, c.boxMm.height() * 10);
        // Edges within one pixel (a tenth of a millimetre) of where they belong.
        EXPECT_NEAR(ink.left(), want.left(), 1) << c.what;
        EXPECT_NEAR(ink.top(), want.top(), 1) << c.what;
        EXPECT_NEAR(ink.right() + 1, want.right(), 1) << c.what;
        EXPECT_NEAR(ink.bottom() + 1, want.bottom(), 1) << c.what;
    }
}

// PageModel::A4(10) has a 10 mm margin, as the expected left of 100 px for a line at Left 0 shows.
TEST(Renderer, LinesRunFromTheirCornerAndPensHaveTheirWidth) {
    PageModel page = PageModel::A4(10);
    // The horizontal line lies at 10 + 45 = 55 mm, that is 550 px. A 0.6 mm pen is 6 px centred on
    // it, so it spans 547 to 553.
    page.Add(ReportObject::MakeLine(QStringLiteral("H"), {0, 45, 190, 0},
                                    PenSpec{QColor(0, 0, 0), 0.6, PenStyle::Solid}));
    // A negative height runs the line upward from its corner: from y 160 mm to 110 mm in page
    // terms (1600 down to 1100 px). It sits at x 1100 px, and a 1 mm pen makes it 10 px wide (1095
    // to 1105).
    page.Add(ReportObject::MakeLine(QStringLiteral("V"), {100, 150, 0, -50},
                                    PenSpec{QColor(0, 0, 0), 1, PenStyle::Solid}));
    page.Add(ReportObject::MakeLine(QStringLiteral("None"), {0, 200, 100, 0},
                                    PenSpec{QColor(0, 0, 0), 0, PenStyle::Solid}));
    const QImage img = Render(page);
    // The strip from 500 to 600 px holds only line H, so V and the zero-width line cannot affect
    // its bounds.
    const QRect h = InkBounds(img, QRect(0, 500, 2100, 100));
    EXPECT_NEAR(h.left(), 100, 1);
    EXPECT_NEAR(h.right() + 1, 2000, 1);
    EXPECT_NEAR(h.top(), 547, 1);
    EXPECT_NEAR(h.bottom() + 1, 553, 1);
    // The strip from 1000 to 1700 px holds only line V.
    const QRect v = InkBounds(img, QRect(0, 1000, 2100, 700));
    EXPECT_NEAR(v.left(), 1095, 1);
    EXPECT_NEAR(v.right() + 1, 1105, 1);
    EXPECT_NEAR(v.top(), 1100, 1);
    EXPECT_NEAR(v.bottom() + 1, 1600, 1);
    EXPECT_TRUE(InkBounds(img, QRect(0, 2000, 2100, 200)).isNull())
        << "a pen of width 0 draws nothing";
}

// ---- text ----

TEST(Renderer, TextWrapsInsideItsBoxAndIsClippedToIt) {
    // The text is 27 characters repeated 20 times, 540 characters in all, far more than one 40 mm
    // line can hold.
    const QString words = QStringLiteral("lorem ipsum dolor sit amet ").repeated(20);
    struct Case {
        const char* what;
        QString text;
        bool wrap;
        double pt;
        // These are the bounds on the number of text lines counted from the ink's height.
        int minLines;
        int maxLines;
    };
    const Case cases[] = {
        {"wrapped", words, true, 12, 5, 100},
        {"not wrapped", words, false, 12, 1, 1},
        {"one long word is broken", QStringLiteral("W").repeated(80), true, 12, 2, 100},
        {"too big for the box", QStringLiteral("WWW\nWWW\nWWW"), true, 60, 1, 100},
    };
    for (const Case& c : cases) {
        PageModel page = PageModel::A4(10);
        ReportObject memo =
            ReportObject::MakeMemo(QStringLiteral("M"), c.text, {10, 10, 40, 30}, Font(c.pt));
        memo.WordWrap = c.wrap;
        page.Add(memo);
        const QImage img = Render(page);
        const QRect box = BoxPx(page, memo);
        const QRect all = InkBounds(img);
        ASSERT_FALSE(all.isNull()) << c.what;
        // QRect::contains with a rectangle requires every ink pixel to lie inside the box, the
        // frame included.
        EXPECT_TRUE(box.contains(all)) << c.what << ": ink outside the box";
        // Lines of text: each line is about 1.15 times the font's size high.
        const double linePx = c.pt / 72.0 * kDpi * 1.15;
        // Adding 0.3 lets a single line whose ink is shorter than a full line still count as one.
        // For example, 30 px of ink gives 30 / 48.7 + 0.3 ≈ 0.92, which rounds to 1.
        const int lines = qRound(all.height() / linePx + 0.3);
        EXPECT_GE(lines, c.minLines) << c.what;
        EXPECT_LE(lines, c.maxLines) << c.what;
    }
}

TEST(Renderer, TextAlignsToTheEdgesOfItsBox) {
    struct Case {
        HAlign h;
        VAlign v;
    };
    const Case cases[] = {{HAlign::Left, VAlign::Top},
                          {HAlign::Right, VAlign::Bottom},
                          {HAlign::Center, VAlign::Center}};
    for (const Case& c : cases) {
        PageModel page = PageModel::A4(10);
        ReportObject memo = ReportObject::MakeMemo(QStringLiteral("M"), QStringLiteral("Hi"),
                                                   {10, 10, 100, 50}, Font(14));
        memo.HorzAlign = c.h;
        memo.VertAlign = c.v;
        page.Add(memo);
        const QImage img = Render(page);
        const QRect box = BoxPx(page, memo);
        const QRect ink = InkBounds(img);
        // These are the gaps between the ink and the box on each side. Both right() and bottom()
        // are inclusive on both rectangles, so the gaps are measured the same way.
        const int left = ink.left() - box.left();
        const int right = box.right() - ink.right();
        const int top = ink.top() - box.top();
        const int bottom = box.bottom() - ink.bottom();
        // The tolerances are 20 px (2 mm) across and 30 px (3 mm) down. For Center, the two gaps
        // must be equal within that tolerance rather than small.
        switch (c.h) {
            case HAlign::Left:
                EXPECT_LT(left, 20);
                break;
            case HAlign::Right:
                EXPECT_LT(right, 20);
                break;
            default:
                EXPECT_NEAR(left, right, 20);
        }
        switch (c.v) {
            case VAlign::Top:
                EXPECT_LT(top, 30);
                break;
            case VAlign::Bottom:
                EXPECT_LT(bottom, 30);
                break;
            default:
                EXPECT_NEAR(top, bottom, 30);
        }
    }
}

// "ABC سلام" in a paragraph running right to left shows the Persian word on the left,
// the Latin one on the right; left to right, the other way round. So the left end of the
// line looks like "ABC" drawn alone only when the paragraph runs left to right. (Columns
// are compared, not pixels: a Persian font in the line may lower its baseline.)
TEST(Renderer, PersianParagraphsRunRightToLeft) {
    // The page has no margin and the memo sits at the origin, so copying the first 1500 x 300 px
    // takes exactly the memo's box.
    auto render = [](const QString& text, TextDirection dir) {
        PageModel page = PageModel::A4(0);
        ReportObject memo =
            ReportObject::MakeMemo(QStringLiteral("M"), text, {0, 0, 150, 30}, Font(20));
        memo.Direction = dir;
        page.Add(memo);
        return Render(page).copy(0, 0, 1500, 300);
    };
    // Counts the ink in each column over the full height, so a line that only moves up or down
    // gives the same counts.
    auto columns = [](const QImage& img, const QRect& span) {
        std::vector<int> counts;
        for (int x = span.left(); x <= span.right(); ++x) {
            int n = 0;
            for (int y = 0; y < img.height(); ++y) n += Ink(img.pixel(x, y)) ? 1 : 0;
            counts.push_back(n);
        }
        return counts;
    };
    // Two images differ when the summed column differences exceed a tenth of b's ink in the span.
    // For example, with 2000 ink pixels in b, more than 200 differing pixels count as different.
    auto differs = [&](const QImage& a, const QImage& b, const QRect& span) {
        const auto ca = columns(a, span);
        const auto cb = columns(b, span);
        int diff = 0;
        int total = 0;
        for (size_t i = 0; i < ca.size(); ++i) {
            diff += std::abs(ca[i] - cb[i]);
            total += cb[i];
        }
        return diff > total / 10;
    };
    const QImage latinAlone = render(QStringLiteral("ABC"), TextDirection::LeftToRight);
    // `abc` is where "ABC" lands when drawn alone. Only these columns are compared in the other
    // renders.
    const QRect abc = InkBounds(latinAlone);
    ASSERT_FALSE(abc.isNull());
    EXPECT_FALSE(
        differs(render(QStringLiteral("ABC سلام"), TextDirection::LeftToRight), latinAlone, abc));
    EXPECT_TRUE(
        differs(render(QStringLiteral("ABC سلام"), TextDirection::RightToLeft), latinAlone, abc))
        << "a right-to-left paragraph begins on the right";
    // Auto follows the first strong character: "سلام ABC" runs right to left and shows
    // ABC on the left; "ABC سلام" runs left to right and shows ABC on the left too.
    EXPECT_FALSE(differs(render(QStringLiteral("سلام ABC"), TextDirection::Auto), latinAlone, abc));
    EXPECT_FALSE(differs(render(QStringLiteral("ABC سلام"), TextDirection::Auto), latinAlone, abc));
    // Forced left to right, "سلام ABC" puts the Persian word first, on the left, where "ABC" would
    // be alone.
    EXPECT_TRUE(
        differs(render(QStringLiteral("سلام ABC"), TextDirection::LeftToRight), latinAlone, abc));
}

TEST(Renderer, PersianLettersAreJoined) {
    auto render = [](const QString& text) {
        PageModel page = PageModel::A4(0);
        page.Add(ReportObject::MakeMemo(QStringLiteral("M"), text, {0, 0, 150, 20}, Font(24)));
        // The crop is the memo's own 150 x 20 mm box on a page without a margin.
        return Render(page).copy(0, 0, 1500, 200);
    };
    const QChar zwnj(0x200C);  // keeps letters from joining
    const QImage joined = render(QStringLiteral("سلام"));
    // The same four letters with a joiner-breaking character between each pair.
    const QImage apart = render(QStringLiteral("س") + zwnj + QStringLiteral("ل") + zwnj +
                                QStringLiteral("ا") + zwnj + QStringLiteral("م"));
    ASSERT_FALSE(InkBounds(joined).isNull());
    EXPECT_NE(joined, apart);
    // The test expects the joined word to take less width than the same letters kept apart.
    EXPECT_LT(InkBounds(joined).width(), InkBounds(apart).width());
}

TEST(Renderer, FrameAndFillOfATextBox) {
    PageModel page = PageModel::A4(10);
    // The memo has no text, so every non-white pixel comes from the frame or the fill.
    ReportObject memo = ReportObject::MakeMemo(QStringLiteral("M"), QString(), {10, 10, 50, 20});
    // The third flag is false, and the test expects edges on the left, top and bottom but none on
    // the right. The 0.5 mm pen is 5 px wide.
    memo.Frame = FrameSpec{true, true, false, true, PenSpec{QColor(0, 0, 0), 0.5, PenStyle::Solid}};
    memo.Fill = FillSpec{FillKind::Solid, QColor(0, 0, 255), QColor(), 0};
    page.Add(memo);
    const QImage img = Render(page);
    const QRect box = BoxPx(page, memo);
    EXPECT_EQ(img.pixelColor(box.center()), QColor(0, 0, 255));
    EXPECT_EQ(img.pixelColor(box.left(), box.center().y()), QColor(0, 0, 0));
    EXPECT_EQ(img.pixelColor(box.center().x(), box.top()), QColor(0, 0, 0));
    EXPECT_EQ(img.pixelColor(box.center().x(), box.bottom()), QColor(0, 0, 0));
    // One pixel inside the box's right edge should show the blue fill, since no right edge is
    // drawn there.
    EXPECT_NE(img.pixelColor(box.right() - 1, box.center().y()), QColor(0, 0, 0))
        << "no right edge asked for";
}

// ---- every kind of object ----

class EveryKind : public ::testing::Test {
  protected:
    // gtest builds a new fixture for each TEST_F, so each test below gets this page drawn afresh
    // in the constructor.
    EveryKind() : page(PageModel::A4(10)) {
        // An 8 x 4 px image in pure red. The picture test finds it by its exact colour.
        QImage stamp(8, 4, QImage::Format_RGB32);
        stamp.fill(QColor(255, 0, 0));
        page.Add(ReportObject::MakeMemo(QStringLiteral("Memo"), QStringLiteral("Memo text"),
                                        {0, 0, 80, 10}, Font(14)));
        page.Add(ReportObject::MakeRichText(QStringLiteral("Rich"),
                                            QStringLiteral("<p><b>Bold</b> and <i>italic</i></p>"),
                                            {100, 0, 80, 10}, Font(14)));
        page.Add(ReportObject::MakeLine(QStringLiteral("Line"), {0, 15, 190, 0}));
        page.Add(ReportObject::MakeShape(
            QStringLiteral("Gradient"), ShapeKind::Rectangle, {0, 20, 60, 30}, PenSpec{},
            FillSpec{FillKind::LinearGradient, QColor(255, 255, 255), QColor(0, 0, 255), 0}));
        // An 8 mm corner radius leaves the pixel 3 px in from the corner outside the green fill.
        ReportObject round = ReportObject::MakeShape(
            QStringLiteral("Round"), ShapeKind::RoundRectangle, {70, 20, 50, 30}, PenSpec{},
            FillSpec{FillKind::Solid, QColor(0, 128, 0), QColor(), 0});
        round.CornerRadiusMm = 8;
        page.Add(round);
        // A pen of width 0 draws no outline, so the ellipse's bounding box stays white outside its
        // fill.
        page.Add(
            ReportObject::MakeShape(QStringLiteral("Ellipse"), ShapeKind::Ellipse,
                                    {130, 20, 40, 30}, PenSpec{QColor(0, 0, 0), 0, PenStyle::Solid},
                                    FillSpec{FillKind::Solid, QColor(200, 0, 200), QColor(), 0}));
        page.Add(ReportObject::MakePicture(QStringLiteral("Picture"), Png(stamp),
                                           QStringLiteral("png"), {0, 60, 40, 40}));
        page.Add(ReportObject::MakeBarcode(QStringLiteral("Code128"), BarcodeType::Code128,
                                           QStringLiteral("RUVO-0042"), {0, 110, 80, 25}));
        // Twelve digits are given. What reads back has a thirteenth, the EAN-13 check digit.
        page.Add(ReportObject::MakeBarcode(QStringLiteral("Ean13"), BarcodeType::Ean13,
                                           QStringLiteral("590123412345"), {90, 110, 50, 30}));
        page.Add(ReportObject::MakeBarcode(QStringLiteral("QR"), BarcodeType::QrCode,
                                           QStringLiteral("Ruvo سلام"), {150, 110, 40, 40}));
        // Letters cannot be encoded in EAN-13. The first test expects this object to leave its box
        // blank.
        page.Add(ReportObject::MakeBarcode(QStringLiteral("BadEan"), BarcodeType::Ean13,
                                           QStringLiteral("not digits"), {0, 160, 50, 30}));
        image = Render(page);
    }
    // Returns the pixel box of the first object with this name, or a null QRect when no object has
    // it.
    QRect Px(const QString& name) const {
        for (const ReportObject& o : page.Objects)
            if (o.Name == name) return BoxPx(page, o);
        return {};
    }
    PageModel page;
    QImage image;
};

TEST_F(EveryKind, EachObjectDrawsInsideItsBoxOnly) {
    QRegion boxes;
    for (const ReportObject& o : page.Objects) {
        // The box is grown by 3 px (0.3 mm) on every side.
        const QRect box = BoxPx(page, o).adjusted(-3, -3, 3, 3);  // pens straddle the edge
        boxes += box;
        if (o.Name == QLatin1String("BadEan")) {
            EXPECT_TRUE(InkBounds(image, box).isNull())
                << "data that cannot be encoded draws nothing";
            continue;
        }
        // This fails only when the box has neither ink nor any non-white pixel. A light object
        // such as the gradient's white end still passes through the second count.
        EXPECT_FALSE(InkBounds(image, box).isNull() &&
                     CountPixels(image, box, [](QColor c) { return c != QColor(255, 255, 255); }) ==
                         0)
            << o.Name.toStdString() << " drew nothing";
    }
    int outside = 0;
    // Every second pixel in each direction is sampled, a quarter of the image. Any non-white
    // sample outside all the grown boxes counts.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (image.pixel(x, y) != qRgb(255, 255, 255) && !boxes.contains(QPoint(x, y)))
                ++outside;
    EXPECT_EQ(outside, 0);
}

TEST_F(EveryKind, FillsAndPicturesHaveTheirColours) {
    const QRect g = Px(QStringLiteral("Gradient"));
    // The sample is taken 10 px (1 mm) in from each end, along the middle row of the gradient.
    const QColor start = image.pixelColor(g.left() + 10, g.center().y());
    const QColor end = image.pixelColor(g.right() - 10, g.center().y());
    // Red plus blue above 480 requires both channels close to 255, which is near white rather than
    // a blend toward blue.
    EXPECT_GT(start.blue() + start.red(), 480) << "white where the gradient begins";
    EXPECT_LT(end.red(), 40) << "blue where it ends";
    EXPECT_GT(end.blue(), 200);

    const QRect r = Px(QStringLiteral("Round"));
    EXPECT_EQ(image.pixelColor(r.center()), QColor(0, 128, 0));
    EXPECT_NE(image.pixelColor(r.left() + 3, r.top() + 3), QColor(0, 128, 0)) << "rounded corner";

    const QRect e = Px(QStringLiteral("Ellipse"));
    EXPECT_EQ(image.pixelColor(e.center()), QColor(200, 0, 200));
    // The corner of an ellipse's bounding box lies outside the ellipse, so the page stays white
    // there.
    EXPECT_EQ(image.pixelColor(e.left() + 5, e.top() + 5), QColor(255, 255, 255));

    // An 8 x 4 picture in a 40 x 40 mm box keeps its proportions: 40 x 20 mm, centred.
    const QRect p = Px(QStringLiteral("Picture"));
    // This is the bounding box of the exact red pixels, measured inside the picture's box.
    const QRect red = [&] {
        QImage mask = image.copy(p);
        int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
        for (int y = 0; y < mask.height(); ++y)
            for (int x = 0; x < mask.width(); ++x)
                if (mask.pixelColor(x, y) == QColor(255, 0, 0)) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x),
                    y1 = std::max(y1, y);
                }
        return QRect(QPoint(x0, y0), QPoint(x1, y1));
    }();
    // The box is 400 x 400 px. A 2:1 image fills the width of 400 px with a height of 200 px,
    // leaving (400 - 200) / 2 = 100 px above.
    EXPECT_NEAR(red.width(), 400, 2);
    EXPECT_NEAR(red.height(), 200, 2);
    EXPECT_NEAR(red.top(), 100, 2);
}

TEST_F(EveryKind, BarCodesReadBack) {
    // Each code is cut out by its own box and decoded separately.
    EXPECT_EQ(ReadBarcodes(image, Px(QStringLiteral("Code128"))),
              QStringList{QStringLiteral("RUVO-0042")});
    EXPECT_EQ(ReadBarcodes(image, Px(QStringLiteral("Ean13"))),
              QStringList{QStringLiteral("5901234123457")});
    EXPECT_EQ(ReadBarcodes(image, Px(QStringLiteral("QR"))),
              QStringList{QStringLiteral("Ruvo سلام")});
}

TEST(Renderer, RichTextLoadsNothingFromOutside) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("red.png"));
    // A red image that would show on the page if either reference in the rich text were loaded.
    QImage red(20, 20, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(file));
    PageModel page = PageModel::A4(10);
    page.Add(ReportObject::MakeRichText(
        QStringLiteral("R"),
        QStringLiteral(
            "<p>x<img src=\"%1\" width=\"100\" height=\"100\"><img src=\"file://%1\"></p>")
            .arg(file),
        {0, 0, 100, 50}));
    const QImage img = Render(page);
    EXPECT_EQ(CountPixels(img, img.rect(), [](QColor c) { return c == QColor(255, 0, 0); }), 0);
}

// A QR code is drawn from its modules, row by row: large ones and ones in colour read back
// exactly, and keep square modules centred in a box of another shape.
TEST(Renderer, QrCodesOfEverySizeReadBack) {
    // The ink colour of a QR code is set through the object's Font.Color.
    struct Case {
        const char* what;
        QString data;
        QRectF boxMm;
        QColor ink;
    };
    const Case cases[] = {
        {"short, in a wide box", QStringLiteral("R-1"), {0, 0, 120, 30}, QColor(0, 0, 0)},
        {"1000 digits", QString(1000, u'7'), {0, 0, 150, 150}, QColor(0, 0, 0)},
        {"400 Persian letters, dark blue",
         QString(400, QChar(0x0633)),
         {0, 0, 180, 180},
         QColor(0, 0, 128)},
    };
    for (const Case& c : cases) {
        PageModel page = PageModel::A4(10);
        ReportObject qr =
            ReportObject::MakeBarcode(QStringLiteral("QR"), BarcodeType::QrCode, c.data, c.boxMm);
        qr.Font.Color = c.ink;
        page.Add(qr);
        const QImage img = Render(page);
        const QRect box = BoxPx(page, page.Objects.front());
        // The full data must come back as one symbol, including 1000 characters and non-Latin
        // text.
        EXPECT_EQ(ReadBarcodes(img, box), QStringList{c.data}) << c.what;
        const QRect ink = InkBounds(img, box);
        // The symbol is square and centred within 2 px. In the 1200 x 300 px box of the first
        // case, it can be at most 300 px on a side.
        EXPECT_NEAR(ink.width(), ink.height(), 2) << c.what;
        EXPECT_NEAR(ink.center().x(), box.center().x(), 2) << c.what;
        EXPECT_NEAR(ink.center().y(), box.center().y(), 2) << c.what;
    }
}

// A picture is a PNG or a JPEG file: bytes in any other format Qt can read are not drawn,
// whatever the picture says it is.
TEST(Renderer, PicturesOfOtherFormatsAreNotDrawn) {
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    // Encodes the red square in a given Qt image format, in memory.
    const auto encoded = [&](const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, format);
        return bytes;
    };
    const QByteArray svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\">"
        "<rect width=\"40\" height=\"40\" fill=\"#ff0000\"/></svg>";
    struct Case {
        const char* what;
        QByteArray file;
        QString format;
        bool drawn;
    };
    // The declared format is ignored. The JPEG declared as PNG and the PNG declared as JPEG are
    // both drawn, while the other formats are not drawn whatever they are declared as.
    const Case cases[] = {
        {"PNG", encoded("PNG"), QStringLiteral("png"), true},
        {"JPEG said to be a PNG", encoded("JPEG"), QStringLiteral("png"), true},
        {"PNG said to be a JPEG", encoded("PNG"), QStringLiteral("jpeg"), true},
        {"BMP", encoded("BMP"), QStringLiteral("png"), false},
        {"PPM", encoded("PPM"), QStringLiteral("jpeg"), false},
        {"SVG", svg, QStringLiteral("png"), false},
        {"GIF", QByteArray::fromBase64("R0lGODlhAQABAIAAAP8AAAAAACwAAAAAAQABAAACAkQBADs="),
         QStringLiteral("png"), false},
    };
    for (const Case& c : cases) {
        PageModel page = PageModel::A4(10);
        page.Add(ReportObject::MakePicture(QStringLiteral("P"), c.file, c.format, {0, 0, 40, 40}));
        const QImage img = Render(page);
        // The loose thresholds accept the slightly shifted red that JPEG compression leaves.
        const int reddish = CountPixels(img, img.rect(), [](QColor p) {
            return p.red() > 200 && p.green() < 60 && p.blue() < 60;
        });
        EXPECT_EQ(reddish > 0, c.drawn) << c.what;
    }
}
