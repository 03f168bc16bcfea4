// The report engine printing on the real CUPS test queues (scripts/cups-test-env.sh):
// the printer looked up ignoring letter case, the process-wide current printer, copies,
// the print dialog's seam, simultaneous prints, every object kind on paper, and no cupsd
// at all (in a child process pointed at a scheduler that is not there).

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <thread>

#include "platform/report/Printers.h"
#include "platform/report/Printing.h"
#include "platform/report/Renderer.h"
#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ReportPrintDialog.h"
#include "tests/support/Cups.h"

using namespace ruvo::report;
namespace cups = ruvo::test::cups;

void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// A prepared report of `pages` pages; page i carries the text "<title> page <i>".
void Fill(Report& report, const QString& title, int pages) {
    report.Name = title;
    report.TemplatePages.clear();
    for (int i = 1; i <= pages; ++i) {
        PageModel page = PageModel::A4(10);
        FontSpec font;
        font.SizePt = 14;
        page.Add(ReportObject::MakeMemo(QStringLiteral("Memo%1").arg(i),
                                        QStringLiteral("%1 page %2").arg(title).arg(i),
                                        {0, 0, 190, 20}, font));
        report.TemplatePages.push_back(page);
    }
    report.PrepareReport();
    report.printOptions.ShowDialog = false;
}

struct Printed {
    cups::Job job;
    QString pdf;
    QString text;
    int pages = -1;
};

// Waits for the job of that title and reads its PDF back.
::testing::AssertionResult ReadBack(const QString& title, Printed& out) {
    const auto job = cups::WaitForJob(title);
    if (!job)
        return ::testing::AssertionFailure()
               << "no finished CUPS job titled " << title.toStdString();
    if (!job->Completed())
        return ::testing::AssertionFailure()
               << "job " << job->id << " ended in state " << job->state;
    out.job = *job;
    out.pdf = cups::PdfOfJob(*job);
    if (out.pdf.isEmpty())
        return ::testing::AssertionFailure()
               << "job " << job->id << " on " << job->queue.toStdString() << " left no PDF";
    out.text = cups::PdfText(out.pdf);
    out.pages = cups::PdfPageCount(out.pdf);
    return ::testing::AssertionSuccess();
}

// A one-page PDF with that text, for handing to CUPS directly.
void WriteOnePagePdf(QBuffer& pdf, const QString& text) {
    pdf.open(QIODevice::ReadWrite);
    QPdfWriter writer(&pdf);
    QPainter painter(&writer);
    painter.drawText(100, 100, text);
}

class EnginePrint : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(cups::EnvironmentReady());
        // As the program's window does when it is made.
        ruvo::ui::InstallReportDialogs();
        ResetCurrentPrinter();
        SetReportPrintDialogAnswerer({});
    }
    void TearDown() override {
        SetReportPrintDialogAnswerer({});
        ResetCurrentPrinter();
    }
};

}  // namespace

TEST_F(EnginePrint, StartsOnTheCupsDefaultPrinter) {
    EXPECT_TRUE(InstalledPrinters().contains(cups::kPdfQueue));
    EXPECT_EQ(CurrentPrinter(), cups::kPdfQueue);
    EXPECT_EQ(FindPrinter(QStringLiteral("rUVOpDF2")), std::optional<QString>(cups::kPdf2Queue));
    EXPECT_EQ(FindPrinter(QStringLiteral(" RuvoPdf2")), std::nullopt);
}

// The queue is named in other letter case; the PDF holds every page once per copy, and
// CUPS got the copies as the job's copy count.
TEST_F(EnginePrint, PrintsOnTheNamedQueueWithItsCopies) {
    struct Case {
        QString printer;
        QString queue;
        int copies;
        int wantCopies;
    };
    const Case cases[] = {
        {QStringLiteral("ruvopdf2"), cups::kPdf2Queue, 1, 1},
        {QStringLiteral("RUVOPDF"), cups::kPdfQueue, 3, 3},
        {QStringLiteral("RuvoPDF2"), cups::kPdf2Queue, 0, 1},
        {QStringLiteral("ruvoPdf"), cups::kPdfQueue, -3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer.toStdString() + " copies " + std::to_string(c.copies));
        Report report;
        const QString title = cups::UniqueTitle(QStringLiteral("copies"));
        Fill(report, title, 2);
        report.printOptions.Printer = c.printer;
        report.printOptions.Copies = c.copies;
        EXPECT_TRUE(report.Print());
        EXPECT_EQ(report.printOptions.Copies, c.copies) << "the report's own options stay";
        Printed out;
        ASSERT_TRUE(ReadBack(title, out));
        EXPECT_EQ(out.job.queue, c.queue);
        EXPECT_EQ(out.pages, 2 * c.wantCopies);
        EXPECT_EQ(out.text.count(title + QStringLiteral(" page 1")), c.wantCopies)
            << out.text.toStdString();
        EXPECT_EQ(out.text.count(title + QStringLiteral(" page 2")), c.wantCopies);
        EXPECT_EQ(cups::JobCopies(out.job.id), c.wantCopies);
    }
}

// A found name becomes current for every later print; names not found (empty, blanks
// around, unknown, the preset Persian name) print on the current printer and leave it.
TEST_F(EnginePrint, AFoundPrinterStaysCurrentAndOtherNamesPrintThere) {
    cups::QueueLock fileQueue(cups::kFileQueue);
    ASSERT_TRUE(fileQueue.Held());
    struct Step {
        QString printer;
        QString wantQueue;
    };
    const Step steps[] = {
        {QString(), cups::kPdfQueue},  // at first the CUPS default
        {QStringLiteral("RUVOPDF2"), cups::kPdf2Queue},
        {QString(), cups::kPdf2Queue},
        {QStringLiteral(" RuvoPdf"), cups::kPdf2Queue},
        {QStringLiteral("RuvoPdf "), cups::kPdf2Queue},
        {QStringLiteral("NoSuchPrinter"), cups::kPdf2Queue},
        {QStringLiteral("پيش فرض"), cups::kPdf2Queue},
        {QStringLiteral("ruvofile"), cups::kFileQueue},
        {QString(), cups::kFileQueue},
        {QStringLiteral("RuvoPdf"), cups::kPdfQueue},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("printer \"" + s.printer.toStdString() + "\"");
        Report report;
        const QString title = cups::UniqueTitle(QStringLiteral("current"));
        Fill(report, title, 1);
        report.printOptions.Printer = s.printer;
        if (s.wantQueue == cups::kFileQueue)
            QFile::remove(cups::OutputFolder(cups::kFileQueue) + QStringLiteral("/out.pdf"));
        ASSERT_TRUE(report.Print());
        EXPECT_EQ(CurrentPrinter(), s.wantQueue);
        Printed out;
        ASSERT_TRUE(ReadBack(title, out));
        EXPECT_EQ(out.job.queue, s.wantQueue);
        EXPECT_TRUE(out.text.contains(title + QStringLiteral(" page 1"))) << out.text.toStdString();
        EXPECT_EQ(out.pages, 1);
    }
}

// ---- what the printer refuses ----

// Copies beyond what CUPS takes (its MaxCopies, 9999 by default): the print raises and
// nothing prints.
TEST_F(EnginePrint, CopiesBeyondThePrintersLimitRaise) {
    for (const int copies : {10000, 2147483647}) {
        SCOPED_TRACE(copies);
        Report report;
        const QString title = cups::UniqueTitle(QStringLiteral("too-many"));
        Fill(report, title, 1);
        report.printOptions.Printer = cups::kPdfQueue;
        report.printOptions.Copies = copies;
        EXPECT_THROW(report.Print(), ReportError);
        for (const cups::Job& j : cups::JobsWithTitle(title))
            EXPECT_TRUE(j.state == 7 || j.state == 8) << "job " << j.id << " state " << j.state;
    }
}

// A refusal leaves a trace under ruvo.report once that category's debug messages are on,
// and none by default.
TEST_F(EnginePrint, ARefusedPrintIsToldUnderItsCategoryWhenSwitchedOn) {
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& m) {
            if (qstrcmp(context.category, "ruvo.report") == 0) messages << m;
        });
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "switched on" : "by default");
        QLoggingCategory::setFilterRules(on ? QStringLiteral("ruvo.report.debug=true") : QString());
        messages.clear();
        Report report;
        Fill(report, cups::UniqueTitle(QStringLiteral("refusal-told")), 1);
        report.printOptions.Printer = cups::kPdfQueue;
        report.printOptions.Copies = 10000;
        EXPECT_THROW(report.Print(), ReportError);
        if (on) {
            ASSERT_EQ(messages.size(), 1) << messages.join(u'\n').toStdString();
            EXPECT_TRUE(messages[0].contains(cups::kPdfQueue)) << messages[0].toStdString();
        } else {
            EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
        }
    }
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
}

// A title longer than a CUPS job name may be (255 bytes of UTF-8) is cut to the longest
// start that fits between two characters, whatever their length in bytes.
TEST_F(EnginePrint, ALongTitleIsCutBetweenCharacters) {
    struct Case {
        const char* what;
        QString tail;  // after a start padded to 250 bytes
        int wantBytes;
    };
    const Case cases[] = {
        {"ascii", QString(100, u'a'), 255},
        {"two-byte letters", QStringLiteral("گزارش").repeated(20), 254},
        {"four-byte characters", QStringLiteral("\U0001F5A8").repeated(5), 254},
        {"three then four bytes", QStringLiteral("\u20AC\u20AC\U0001F5A8"), 253},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString start = cups::UniqueTitle(QStringLiteral("long-title"));
        start += QString(250 - start.size(), u'-');
        Report report;
        Fill(report, start + c.tail, 1);
        report.printOptions.Printer = cups::kPdf2Queue;
        ASSERT_TRUE(report.Print());
        QString want;
        for (int i = 0; i < (start + c.tail).size(); ++i) {
            const QString next = (start + c.tail).left(i + 1);
            if (next.toUtf8().size() > 255) break;
            if (!next.at(i).isHighSurrogate()) want = next;
        }
        ASSERT_EQ(want.toUtf8().size(), c.wantBytes);
        Printed out;
        ASSERT_TRUE(ReadBack(want, out));
        EXPECT_EQ(out.job.title, want);
        EXPECT_EQ(out.pages, 1);
    }
}

// The queue a print goes to can stop or vanish between the lookup of the name and the
// job. A stopped queue would keep the job and print it whenever it is started again, so
// both are failures, and nothing is left behind to print later.
TEST_F(EnginePrint, AQueueStoppedOrGoneBeforeTheJobRaises) {
    const QString queue = QStringLiteral("RuvoGone%1").arg(QCoreApplication::applicationPid());
    const auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        const bool ok = p.waitForFinished(60000) && p.exitCode() == 0;
        if (!ok)
            ADD_FAILURE() << program.toStdString() << ": "
                          << p.readAllStandardError().toStdString();
        return ok;
    };
    ASSERT_TRUE(run(QStringLiteral("lpadmin"),
                    {QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
                     QStringLiteral("file:///dev/null"), QStringLiteral("-P"),
                     QStringLiteral("/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd")}));
    QBuffer pdf;
    WriteOnePagePdf(pdf, QStringLiteral("gone"));
    detail::CupsJobOptions options;
    options.Media = QStringLiteral("A4");
    const QString stopped = cups::UniqueTitle(QStringLiteral("stopped"));
    ASSERT_TRUE(run(QStringLiteral("cupsdisable"), {queue}));
    EXPECT_THROW(detail::SubmitPdfJob(queue, stopped, options, pdf), ReportError);
    ASSERT_TRUE(run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue}));
    const QString gone = cups::UniqueTitle(QStringLiteral("gone"));
    EXPECT_THROW(detail::SubmitPdfJob(queue, gone, options, pdf), ReportError);
    for (const QString& title : {stopped, gone})
        for (const cups::Job& j : cups::JobsWithTitle(title))
            EXPECT_TRUE(j.state == 7 || j.state == 8) << "job " << j.id << " state " << j.state;
}

// The drawn pages go to CUPS without passing through the temporary folder: a print still
// prints when nothing can be made there (a full /tmp is common on a machine up for months).
TEST_F(EnginePrint, PrintsWithoutTheTemporaryFolder) {
    // A file where the folder should be: nothing can be made in it, not even by root.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notAFolder = dir.filePath(QStringLiteral("tmp"));
    {
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QByteArray saved = qgetenv("TMPDIR");
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(notAFolder));
    Report report;
    const QString title = cups::UniqueTitle(QStringLiteral("no-tmp"));
    Fill(report, title, 3);
    report.printOptions.Printer = cups::kPdfQueue;
    bool printed = false;
    EXPECT_NO_THROW(printed = report.Print());
    if (hadTmp)
        qputenv("TMPDIR", saved);
    else
        qunsetenv("TMPDIR");
    ASSERT_TRUE(printed);
    Printed out;
    ASSERT_TRUE(ReadBack(title, out));
    EXPECT_EQ(out.pages, 3);
    EXPECT_EQ(out.text.count(title + QStringLiteral(" page 3")), 1) << out.text.toStdString();
}

// A document whose drawing did not finish is never handed over: its job is cancelled
// with what was sent of it, and nothing prints, however whole the bytes sent look.
TEST_F(EnginePrint, ADocumentCutShortIsNotHandedOver) {
    QBuffer pdf;
    WriteOnePagePdf(pdf, QStringLiteral("cut short"));
    detail::CupsJobOptions options;
    options.Media = QStringLiteral("A4");
    const QString title = cups::UniqueTitle(QStringLiteral("cut-short"));
    EXPECT_THROW(detail::SubmitPdfJob(cups::kPdfQueue, title, options, pdf, [] { return false; }),
                 ReportError);
    const auto job = cups::WaitForJob(title, std::chrono::seconds(10));
    ASSERT_TRUE(job.has_value()) << "the job was left waiting";
    EXPECT_TRUE(job->state == 7 || job->state == 8) << "job " << job->id << " state " << job->state;
    EXPECT_TRUE(cups::PdfOfJob(*job).isEmpty());
}

// ---- long words ----

// One word of 200,000 letters without a break point in a narrow box: it prints, broken
// inside the box's width; the box shows its start (top) or its end (bottom).
TEST_F(EnginePrint, ALongWordInANarrowBoxPrints) {
    const QString word = QStringLiteral("Wordstart") + QString(200000, u'm') + u'Z';
    for (const VAlign align : {VAlign::Top, VAlign::Bottom}) {
        SCOPED_TRACE(align == VAlign::Top ? "top" : "bottom");
        Report report;
        report.Name = cups::UniqueTitle(QStringLiteral("long-word"));
        PageModel page = PageModel::A4(10);
        FontSpec font;
        font.SizePt = 10;
        ReportObject memo =
            ReportObject::MakeMemo(QStringLiteral("Word"), word, {20, 20, 30, 60}, font);
        memo.VertAlign = align;
        page.Add(memo);
        report.TemplatePages = {page};
        report.PrepareReport();
        report.printOptions.ShowDialog = false;
        report.printOptions.Printer = cups::kPdfQueue;
        ASSERT_TRUE(report.Print());
        Printed out;
        ASSERT_TRUE(ReadBack(report.Name, out));
        EXPECT_EQ(out.pages, 1);
        const QStringList lines = out.text.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_GT(lines.size(), 3) << out.text.left(2000).toStdString();
        if (align == VAlign::Top) {
            EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Wordstart")))
                << lines.first().toStdString();
        } else {
            EXPECT_TRUE(out.text.contains(u'Z')) << out.text.right(2000).toStdString();
        }
        // The text is broken inside the box: no line holds more than fits in 30 mm.
        for (const QString& line : lines) EXPECT_LT(line.size(), 40) << line.left(80).toStdString();
    }
}

// ---- the print dialog (local road) ----

TEST_F(EnginePrint, CancellingTheDialogPrintsNothing) {
    Report report;
    const QString title = cups::UniqueTitle(QStringLiteral("cancel"));
    Fill(report, title, 1);
    report.printOptions.ShowDialog = true;
    QStringList asked;
    SetReportPrintDialogAnswerer([&](const QString& current) -> std::optional<DialogChoice> {
        asked << current;
        return std::nullopt;
    });
    EXPECT_FALSE(report.Print());
    EXPECT_EQ(asked, QStringList{cups::kPdfQueue});
    // Print() hands its job to CUPS before it returns; none was made.
    EXPECT_TRUE(cups::JobsWithTitle(title).empty());
    EXPECT_EQ(CurrentPrinter(), cups::kPdfQueue);
}

// The printer chosen in the dialog stays current; its copies and pages hold for that print.
TEST_F(EnginePrint, TheDialogsPrinterStaysAndItsOtherChoicesDoNot) {
    Report report;
    const QString title = cups::UniqueTitle(QStringLiteral("dialog"));
    Fill(report, title, 3);
    report.printOptions.ShowDialog = true;
    report.printOptions.Copies = 1;
    SetReportPrintDialogAnswerer([](const QString&) -> std::optional<DialogChoice> {
        return DialogChoice{QStringLiteral("ruvopdf2"), 2, 2, 3};
    });
    ASSERT_TRUE(report.Print());
    Printed out;
    ASSERT_TRUE(ReadBack(title, out));
    EXPECT_EQ(out.job.queue, cups::kPdf2Queue);
    EXPECT_EQ(out.pages, 4) << "pages 2 and 3, twice";
    EXPECT_FALSE(out.text.contains(title + QStringLiteral(" page 1")));
    EXPECT_EQ(out.text.count(title + QStringLiteral(" page 3")), 2);
    EXPECT_EQ(CurrentPrinter(), cups::kPdf2Queue);
    EXPECT_EQ(report.printOptions.Copies, 1);

    // The next print without a dialog: the dialog's printer, the report's own copies and
    // every page.
    Report next;
    const QString title2 = cups::UniqueTitle(QStringLiteral("after-dialog"));
    Fill(next, title2, 3);
    ASSERT_TRUE(next.Print());
    Printed out2;
    ASSERT_TRUE(ReadBack(title2, out2));
    EXPECT_EQ(out2.job.queue, cups::kPdf2Queue);
    EXPECT_EQ(out2.pages, 3);

    // The dialog opens on the current printer.
    QString offered;
    SetReportPrintDialogAnswerer([&](const QString& current) -> std::optional<DialogChoice> {
        offered = current;
        return std::nullopt;
    });
    report.Print();
    EXPECT_EQ(offered, cups::kPdf2Queue);
}

// The real dialog (no answerer): it opens on the current printer; accepting it prints
// there, rejecting it prints nothing. A timer plays the operator; another one closes any
// dialog left open, so the test can't hang.
TEST_F(EnginePrint, TheRealDialogOpensOnTheCurrentPrinter) {
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accepted" : "rejected");
        Report report;
        const QString title = cups::UniqueTitle(QStringLiteral("real-dialog"));
        Fill(report, title, 1);
        report.printOptions.ShowDialog = true;
        report.printOptions.Printer = QStringLiteral("RUVOPDF2");
        QString offered;
        QTimer operatorTimer;
        operatorTimer.setInterval(50);
        QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            offered = dialog->printer()->printerName();
            accept ? dialog->accept() : dialog->reject();
        });
        operatorTimer.start();
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });
        guard.start(60000);
        EXPECT_EQ(report.Print(), accept);
        operatorTimer.stop();
        EXPECT_EQ(offered, cups::kPdf2Queue);
        if (accept) {
            Printed out;
            ASSERT_TRUE(ReadBack(title, out));
            EXPECT_EQ(out.job.queue, cups::kPdf2Queue);
        } else {
            EXPECT_TRUE(cups::JobsWithTitle(title).empty());
        }
    }
}

// ---- prints from several threads at once ----

TEST_F(EnginePrint, SimultaneousPrintsEachLandOnTheirOwnQueue) {
    constexpr int kPrints = 8;
    QStringList titles;
    for (int i = 0; i < kPrints; ++i)
        titles << cups::UniqueTitle(QStringLiteral("parallel%1").arg(i));
    std::atomic<int> printed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kPrints; ++i) {
        threads.emplace_back([&, i] {
            Report report;
            Fill(report, titles[i], 2);
            report.printOptions.Printer =
                i % 2 ? QStringLiteral("RUVOPDF2") : QStringLiteral("ruvopdf");
            report.printOptions.Copies = 1 + i % 3;
            if (report.Print()) ++printed;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(printed.load(), kPrints);
    for (int i = 0; i < kPrints; ++i) {
        Printed out;
        ASSERT_TRUE(ReadBack(titles[i], out));
        EXPECT_EQ(out.job.queue, i % 2 ? cups::kPdf2Queue : cups::kPdfQueue) << i;
        EXPECT_EQ(out.pages, 2 * (1 + i % 3)) << i;
        EXPECT_TRUE(out.text.contains(titles[i] + QStringLiteral(" page 2"))) << i;
        for (int j = 0; j < kPrints; ++j) {
            if (j != i) {
                EXPECT_FALSE(out.text.contains(titles[j]))
                    << "prints mixed: " << i << " holds " << j;
            }
        }
    }
}

// ---- what lands on paper ----

namespace {

QImage Rasterize(const QString& pdf, int dpi, int page = 1) {
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    QProcess p;
    p.start(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
             QString::number(page), QStringLiteral("-l"), QString::number(page),
             QStringLiteral("-singlefile"), QStringLiteral("-png"), pdf, prefix});
    if (!p.waitForFinished(60000)) return {};
    return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

QStringList ReadBarcodes(const QImage& img) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("page.png"));
    img.save(file);
    QProcess p;
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    if (!p.waitForFinished(60000)) return {};
    QStringList found =
        QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    found.sort();
    return found;
}

QRect DarkBounds(const QImage& img) {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x),
                y1 = std::max(y1, y);
            }
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// Mean difference of grey levels of two images over a region, 0 to 255.
double MeanDifference(const QImage& a, const QImage& b, const QRect& region) {
    const QRect r = region & a.rect() & b.rect();
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return r.isEmpty() ? 255 : sum / (r.width() * r.height());
}

}  // namespace

// A black box printed at a known place: on the paper it sits exactly there (to a tenth of
// a millimetre). A landscape page comes out the way printers print landscape: on the
// upright sheet, turned a quarter anticlockwise, so its x runs up the sheet from the
// bottom edge and its y runs from the left edge.
TEST_F(EnginePrint, PositionsOnPaperAreExactInMillimetres) {
    struct Case {
        const char* what;
        PageOrientation orientation;
        QRectF boxMm;      // on the page, from the margins' corner
        QRectF onSheetMm;  // on the upright A4 sheet, from its top-left corner
    };
    const Case cases[] = {
        {"portrait", PageOrientation::Portrait, {20, 30, 50, 40}, {30, 40, 50, 40}},
        // page x 210..240 mm and y 110..130 mm (margins included) of a 297 mm wide page
        {"landscape", PageOrientation::Landscape, {200, 100, 30, 20}, {110, 297 - 240, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Report report;
        report.Name = cups::UniqueTitle(QStringLiteral("position"));
        PageModel page = PageModel::A4(10);
        page.Orientation = c.orientation;
        page.Add(ReportObject::MakeShape(QStringLiteral("Box"), ShapeKind::Rectangle, c.boxMm,
                                         PenSpec{QColor(0, 0, 0), 0, PenStyle::Solid},
                                         FillSpec{FillKind::Solid, QColor(0, 0, 0), QColor(), 0}));
        report.TemplatePages = {page};
        report.PrepareReport();
        report.printOptions.ShowDialog = false;
        report.printOptions.Printer = cups::kPdf2Queue;
        ASSERT_TRUE(report.Print());
        Printed out;
        ASSERT_TRUE(ReadBack(report.Name, out));
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {out.pdf});
        ASSERT_TRUE(info.waitForFinished(30000));
        EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput())
                        .contains(QStringLiteral("595 x 842 pts (A4)")));
        const QImage img = Rasterize(out.pdf, 254);  // 10 px per mm
        const QRect ink = DarkBounds(img);
        EXPECT_NEAR(ink.left(), c.onSheetMm.left() * 10, 2);
        EXPECT_NEAR(ink.top(), c.onSheetMm.top() * 10, 2);
        EXPECT_NEAR(ink.right() + 1, c.onSheetMm.right() * 10, 2);
        EXPECT_NEAR(ink.bottom() + 1, c.onSheetMm.bottom() * 10, 2);
    }
}

// The engine's own drawing of a page, as a PDF written here without CUPS, at the
// printer's resolution (1200 dpi), so that both sides go through the same rasteriser.
QString ReferencePdf(const PageModel& page, const QString& file) {
    QPdfWriter writer(file);
    writer.setResolution(1200);
    writer.setPageLayout(
        QPageLayout(QPageSize(QSizeF(page.PaperWidth, page.PaperHeight), QPageSize::Millimeter),
                    page.Orientation == PageOrientation::Landscape ? QPageLayout::Landscape
                                                                   : QPageLayout::Portrait,
                    QMarginsF(0, 0, 0, 0)));
    QPainter painter(&writer);
    RenderPage(painter, page, writer.logicalDpiX(), writer.logicalDpiY());
    painter.end();
    return file;
}

// The documented example (docs/prepared-pages.md), which has every kind of object:
// printed, its text reads back, its bar codes scan, and each object's box on the paper
// looks like the engine's own drawing of it.
TEST_F(EnginePrint, EveryKindOfObjectPrintsAsDrawn) {
    QFile file(QStringLiteral(RUVO_SOURCE_DIR "/docs/prepared-pages.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto m = QRegularExpression(QStringLiteral("```xml\n(.*?)```"),
                                      QRegularExpression::DotMatchesEverythingOption)
                       .match(QString::fromUtf8(file.readAll()));
    ASSERT_TRUE(m.hasMatch());
    Report report;
    report.PreviewPages.LoadFromStream(m.captured(1).toUtf8());
    const QString title = cups::UniqueTitle(QStringLiteral("every-kind"));
    report.PreviewPages.ReportName = title;
    report.printOptions.ShowDialog = false;
    report.printOptions.Printer = cups::kPdfQueue;
    ASSERT_TRUE(report.Print());
    Printed out;
    ASSERT_TRUE(ReadBack(title, out));
    EXPECT_EQ(out.pages, 1);
    for (const char* text : {"Delivery note", "Ruvo Trading", "12 Harbour Road",
                             "Handle with care.", "Fragile", "RUVO-0042"})
        EXPECT_TRUE(out.text.contains(QString::fromUtf8(text))) << text << " not in:\n"
                                                                << out.text.toStdString();

    const QImage printed = Rasterize(out.pdf, 200);
    ASSERT_FALSE(printed.isNull());
    EXPECT_EQ(ReadBarcodes(printed),
              (QStringList{QStringLiteral("5901234123457"), QStringLiteral("RUVO-0042"),
                           QStringLiteral("RUVO-0042")}));

    const PageModel& page = report.PreviewPages.Pages.at(0);
    QTemporaryDir dir;
    const QImage drawn =
        Rasterize(ReferencePdf(page, dir.filePath(QStringLiteral("reference.pdf"))), 200);
    ASSERT_EQ(printed.size(), drawn.size());
    QImage blank(drawn.size(), QImage::Format_RGB32);
    blank.fill(Qt::white);
    for (const ReportObject& o : page.Objects) {
        const double s = 200 / 25.4;
        const QRectF mm(page.LeftMargin + o.Left, page.TopMargin + o.Top, o.Width, o.Height);
        const QRect box = QRectF(mm.left() * s, mm.top() * s, mm.width() * s, mm.height() * s)
                              .normalized()
                              .toAlignedRect()
                              .adjusted(-4, -4, 4, 4);
        // The printed page went through CUPS's filters and was drawn again, so edges may
        // differ a little; a misplaced, missing or wrongly coloured object differs by
        // about as much as it has ink.
        const double difference = MeanDifference(printed, drawn, box);
        const double ink = MeanDifference(drawn, blank, box);
        EXPECT_GT(ink, 1) << o.Name.toStdString() << " drew nothing";
        EXPECT_LT(difference, ink / 5) << o.Name.toStdString();
    }
    EXPECT_LT(MeanDifference(printed, drawn, printed.rect()), 0.5) << "and nothing anywhere else";
}

// ---- no printer at all ----

// The child's half: run with CUPS_SERVER pointing at a socket where no scheduler listens.
// Print() called on a connection thread returns at once without printing; the engine's
// error box is posted to the main thread and shown there, not awaited by the caller. On
// the main thread the box is shown at once.
TEST(NoScheduler, DISABLED_Child) {
    ASSERT_TRUE(qEnvironmentVariableIsSet("CUPS_SERVER"));
    EXPECT_TRUE(InstalledPrinters().isEmpty());
    ruvo::ui::InstallReportDialogs();
    std::vector<ruvo::ui::MessageRequest> boxes;
    ruvo::ui::SetAnswerer([&](const ruvo::ui::MessageRequest& r) {
        boxes.push_back(r);
        return ruvo::ui::Button::Ok;
    });
    bool asked = false;
    SetReportPrintDialogAnswerer([&](const QString&) -> std::optional<DialogChoice> {
        asked = true;
        return DialogChoice{QStringLiteral("RuvoPdf"), 1};
    });

    Report report;
    Fill(report, QStringLiteral("no-scheduler"), 1);
    report.printOptions.Printer = QStringLiteral("RuvoPdf");
    bool result = true;
    std::thread connection([&] { result = report.Print(); });
    connection.join();  // the main thread runs no events meanwhile: the print must not wait for it
    EXPECT_FALSE(result);
    EXPECT_TRUE(boxes.empty()) << "the box is shown on the main thread, later";

    // The local road on the main thread shows its box at once, one per print, rather than
    // leaving a pile of boxes to open nested after a long run.
    report.printOptions.ShowDialog = true;
    EXPECT_FALSE(report.Print());
    EXPECT_FALSE(asked) << "no dialog without printers";
    EXPECT_EQ(boxes.size(), 1u);

    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.icon, ruvo::ui::Icon::Error);
        EXPECT_EQ(box.text, ruvo::ui::StandardErrorText(NoPrinterMessage()));
    }
    ruvo::ui::SetAnswerer({});
    SetReportPrintDialogAnswerer({});
}

TEST(NoScheduler, NothingPrintsTheErrorBoxIsPostedAndNobodyWaits) {
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CUPS_SERVER"), dir.filePath(QStringLiteral("no-cupsd.sock")));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=NoScheduler.DISABLED_Child"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(120000)) << "the child hung";
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}
