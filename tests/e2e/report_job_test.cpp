// Report jobs through the print service of the real form, sent over loopback and printed
// on the CUPS test queues (scripts/cups-test-env.sh); the printed PDFs are read back.
// The printer box names the queues in other letter case than CUPS spells them.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/TcpServer.h"
#include "platform/report/DocumentLimits.h"
#include "platform/report/Printers.h"
#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"
#include "platform/system/ExecutableFolder.h"
#include "platform/ui/MessageBox.h"
#include "server/Servr_Print2_U.h"
#include "tests/support/Cups.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/Wait.h"

using namespace std::chrono_literals;
using ruvo::test::LoopbackClient;
namespace cups = ruvo::test::cups;
namespace report = ruvo::report;

void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

QString TempRoot() {
    return ruvo::test::TempDirTemplate(QStringLiteral("report-job"));
}

using ruvo::test::PumpUntil;

// A prepared-pages document of `pages` pages; page i reads "<title> page <i>". The title
// is the report's name, which becomes the CUPS job's title.
QByteArray Document(const QString& title, int pages) {
    report::PreparedPages doc;
    doc.ReportName = title;
    for (int i = 1; i <= pages; ++i) {
        report::PageModel page = report::PageModel::A4(10);
        report::FontSpec font;
        font.SizePt = 14;
        page.Add(report::ReportObject::MakeMemo(QStringLiteral("Memo"),
                                                QStringLiteral("%1 page %2").arg(title).arg(i),
                                                {0, 0, 190, 20}, font));
        doc.Pages.push_back(page);
    }
    QByteArray bytes;
    doc.SaveToStream(bytes);
    return bytes;
}

// One report job on a connection of its own; the sender closes and reads until the
// service closes (it never answers a job).
QByteArray SendReportJob(std::uint16_t port, const QByteArray& doc, std::int32_t copies,
                         std::int32_t length = -100) {
    LoopbackClient client(port);
    client.WriteInt(2);
    client.WriteInt(length == -100 ? static_cast<std::int32_t>(doc.size()) : length);
    client.WriteInt(copies);
    client.TryWriteBytes(std::string_view(doc.constData(), doc.size()));
    client.ShutdownWrite();
    return client.ReadUntilClose(60s);
}

struct Printed {
    cups::Job job;
    QString text;
    int pages = -1;
};

::testing::AssertionResult ReadBack(const QString& title, Printed& out) {
    const auto job = cups::WaitForJob(title);
    if (!job)
        return ::testing::AssertionFailure()
               << "no finished CUPS job titled " << title.toStdString();
    if (!job->Completed())
        return ::testing::AssertionFailure()
               << "job " << job->id << " ended in state " << job->state;
    out.job = *job;
    const QString pdf = cups::PdfOfJob(*job);
    if (pdf.isEmpty()) return ::testing::AssertionFailure() << "job " << job->id << " left no PDF";
    out.text = cups::PdfText(pdf);
    out.pages = cups::PdfPageCount(pdf);
    return ::testing::AssertionSuccess();
}

// The form with its service on a free loopback port, shown so that jobs are logged.
class ReportJob : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        if (!qEnvironmentVariableIsSet("RUVO_NO_CUPSD_CHILD")) {
            ASSERT_TRUE(cups::EnvironmentReady());
        }
        report::ResetCurrentPrinter();
        ruvo::sys::OverrideExecutableFolder(dir_.path());
        ruvo::ui::SetAnswerer([this](const ruvo::ui::MessageRequest& r) {
            boxes_.push_back(r);
            return ruvo::ui::Button::Ok;
        });
        form_ = std::make_unique<TServer_Print_frm>();
        form_->IdTCPServer1->SetDefaultPort(0);
        form_->IdTCPServer1->Start();
        port_ = form_->IdTCPServer1->BoundPort();
        ASSERT_NE(port_, 0);
        form_->show();
        ASSERT_TRUE(PumpUntil([&] { return form_->VisibleForService(); }));
        form_->ListBox1->clear();
        form_->PrintCount = 0;
    }

    void TearDown() override {
        form_.reset();
        ruvo::sys::OverrideExecutableFolder(QString());
        ruvo::ui::SetAnswerer({});
        report::ResetCurrentPrinter();
    }

    QStringList Log() const {
        QStringList lines;
        for (int i = 0; i < form_->ListBox1->count(); ++i)
            lines << form_->ListBox1->item(i)->text();
        return lines;
    }

    // Sends a job and waits until the service has counted it and logged it.
    void SendAndWaitCounted(const QByteArray& doc, std::int32_t copies) {
        const int before = form_->PrintCount.load();
        EXPECT_TRUE(SendReportJob(port_, doc, copies).isEmpty()) << "a job gets no answer";
        ASSERT_TRUE(PumpUntil([&] { return form_->PrintCount.load() == before + 1; }));
        ASSERT_TRUE(PumpUntil([&] { return form_->ListBox1->count() >= 3 * (before + 1); }));
    }

    QString Base() const { return dir_.path() + QStringLiteral("/rp_127_0_0_1"); }

    QTemporaryDir dir_{TempRoot()};
    std::unique_ptr<TServer_Print_frm> form_;
    std::uint16_t port_ = 0;
    std::vector<ruvo::ui::MessageRequest> boxes_;
};

}  // namespace

// The printer box names a queue in other letter case: the job prints there, readable,
// with pages x copies pages; copies 0 and -3 print one. Each job is counted and logged.
TEST_F(ReportJob, PrintsOnTheQueueTheBoxNamesWithItsCopies) {
    struct Case {
        QString box;
        QString queue;
        std::int32_t copies;
        int wantCopies;
    };
    const Case cases[] = {
        {QStringLiteral("ruvopdf2"), cups::kPdf2Queue, 1, 1},
        {QStringLiteral("RUVOPDF2"), cups::kPdf2Queue, 3, 3},
        {QStringLiteral("ruvoPDF"), cups::kPdfQueue, 0, 1},
        {QStringLiteral("RuvoPdf2"), cups::kPdf2Queue, -3, 1},
    };
    int jobs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box.toStdString() + " copies " + std::to_string(c.copies));
        form_->RzEdit2->setText(c.box);
        const QString title = cups::UniqueTitle(QStringLiteral("job-copies"));
        const QByteArray doc = Document(title, 2);
        SendAndWaitCounted(doc, c.copies);
        ++jobs;
        EXPECT_EQ(form_->RzLabel8->text(), QString::number(jobs));
        const QStringList log = Log();
        ASSERT_EQ(log.size(), 3 * jobs);
        EXPECT_EQ(log.mid(3 * (jobs - 1)), (QStringList{QStringLiteral("Size=%1").arg(doc.size()),
                                                        QStringLiteral("127.0.0.1"), Base()}));
        Printed out;
        ASSERT_TRUE(ReadBack(title, out));
        EXPECT_EQ(out.job.queue, c.queue);
        EXPECT_EQ(out.pages, 2 * c.wantCopies);
        EXPECT_EQ(out.text.count(title + QStringLiteral(" page 1")), c.wantCopies)
            << out.text.toStdString();
        EXPECT_EQ(out.text.count(title + QStringLiteral(" page 2")), c.wantCopies);
        EXPECT_EQ(cups::JobCopies(out.job.id), c.wantCopies);
    }
    EXPECT_TRUE(boxes_.empty());
}

// An empty box prints on the current printer, at first the CUPS default; a name with a
// leading blank is no printer's name and prints there too; after a job that named a queue,
// an empty box prints on that queue, not on the default.
TEST_F(ReportJob, EmptyBoxOrLeadingBlankPrintsOnTheCurrentPrinter) {
    struct Step {
        QString box;
        QString wantQueue;
    };
    const Step steps[] = {
        {QString(), cups::kPdfQueue},
        {QStringLiteral(" ruvopdf2"), cups::kPdfQueue},
        {QStringLiteral("RUVOPDF2"), cups::kPdf2Queue},
        {QString(), cups::kPdf2Queue},
        {QStringLiteral(" RuvoPdf"), cups::kPdf2Queue},
        {QStringLiteral("ruvopdf"), cups::kPdfQueue},
        {QString(), cups::kPdfQueue},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("box \"" + s.box.toStdString() + "\"");
        form_->RzEdit2->setText(s.box);
        const QString title = cups::UniqueTitle(QStringLiteral("job-current"));
        SendAndWaitCounted(Document(title, 1), 1);
        Printed out;
        ASSERT_TRUE(ReadBack(title, out));
        EXPECT_EQ(out.job.queue, s.wantQueue);
        EXPECT_TRUE(out.text.contains(title + QStringLiteral(" page 1")));
    }
}

// A document the engine refuses fails the job: nothing printed, counted or logged, no
// answer, the connection closed.
TEST_F(ReportJob, RefusedDocumentsFailTheJob) {
    const QString title = cups::UniqueTitle(QStringLiteral("job-refused"));
    const QByteArray good = Document(title, 1);
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const struct {
        const char* what;
        QByteArray doc;
    } cases[] = {
        {"empty", QByteArray()},
        {"no XML declaration", good.mid(good.indexOf("<preparedreport"))},
        {"wrong root", QByteArray(good).replace("preparedreport", "report")},
        {"malformed", good.left(good.size() / 2)},
        {"entity bomb", head +
                            "<!DOCTYPE preparedreport [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                            "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                            "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d "
                            "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                            "<preparedreport name=\"" +
                            title.toUtf8() +
                            "\"><page><memo><p>&d;&d;&d;</p></memo></page></preparedreport>"},
    };
    form_->RzEdit2->setText(cups::kPdfQueue);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(SendReportJob(port_, c.doc, 1).isEmpty());
        // The connection closed after the handler gave up; anything it posted is queued.
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QCoreApplication::processEvents();
        EXPECT_EQ(form_->PrintCount.load(), 0);
        EXPECT_TRUE(Log().isEmpty()) << Log().join(u'|').toStdString();
    }
    // A good job afterwards still prints: the refusals left the service well.
    SendAndWaitCounted(good, 1);
    Printed out;
    ASSERT_TRUE(ReadBack(title, out));
    EXPECT_EQ(cups::JobsWithTitle(title).size(), 1u) << "the refused documents printed nothing";
}

// Two servers in one process (two forms), each with its own printer box, get jobs at the
// same moment: every job prints on its own server's queue, whole.
TEST_F(ReportJob, JobsAtOnceToTwoQueuesEachPrintOnTheirOwn) {
    auto second = std::make_unique<TServer_Print_frm>();
    second->IdTCPServer1->SetDefaultPort(0);
    second->IdTCPServer1->Start();
    const std::uint16_t port2 = second->IdTCPServer1->BoundPort();
    ASSERT_NE(port2, 0);
    form_->RzEdit2->setText(QStringLiteral("ruvopdf"));
    second->RzEdit2->setText(QStringLiteral("RUVOPDF2"));

    constexpr int kEach = 3;
    QStringList titles1, titles2;
    for (int i = 0; i < kEach; ++i) {
        titles1 << cups::UniqueTitle(QStringLiteral("job-at-once-a"));
        titles2 << cups::UniqueTitle(QStringLiteral("job-at-once-b"));
    }
    std::vector<std::thread> senders;
    for (int i = 0; i < kEach; ++i) {
        senders.emplace_back([&, i] { SendReportJob(port_, Document(titles1[i], 3), 2); });
        senders.emplace_back([&, i] { SendReportJob(port2, Document(titles2[i], 3), 1); });
    }
    for (auto& t : senders) t.join();
    ASSERT_TRUE(PumpUntil(
        [&] { return form_->PrintCount.load() == kEach && second->PrintCount.load() == kEach; }));
    for (int i = 0; i < kEach; ++i) {
        Printed a, b;
        ASSERT_TRUE(ReadBack(titles1[i], a));
        ASSERT_TRUE(ReadBack(titles2[i], b));
        EXPECT_EQ(a.job.queue, cups::kPdfQueue);
        EXPECT_EQ(b.job.queue, cups::kPdf2Queue);
        EXPECT_EQ(a.pages, 6);
        EXPECT_EQ(b.pages, 3);
        EXPECT_EQ(a.text.count(titles1[i] + QStringLiteral(" page 3")), 2);
        EXPECT_EQ(b.text.count(titles2[i] + QStringLiteral(" page 3")), 1);
    }
    second.reset();
}

// The document of docs/prepared-pages.md, written by hand, prints through the service.
TEST_F(ReportJob, TheHandWrittenExamplePrints) {
    QFile file(QStringLiteral(RUVO_SOURCE_DIR "/docs/prepared-pages.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    const auto m = QRegularExpression(QStringLiteral("```xml\\n(.*?)```"),
                                      QRegularExpression::DotMatchesEverythingOption)
                       .match(text);
    ASSERT_TRUE(m.hasMatch());
    const QString title = cups::UniqueTitle(QStringLiteral("job-by-hand"));
    QString doc = m.captured(1);
    doc.replace(QStringLiteral("name=\"Delivery note\""), QStringLiteral("name=\"%1\"").arg(title));
    form_->RzEdit2->setText(QStringLiteral("RUVOPDF2"));
    SendAndWaitCounted(doc.toUtf8(), 1);
    Printed out;
    ASSERT_TRUE(ReadBack(title, out));
    EXPECT_EQ(out.pages, 1);
    EXPECT_TRUE(out.text.contains(QStringLiteral("Delivery note"))) << out.text.toStdString();
    EXPECT_TRUE(out.text.contains(QStringLiteral("12 Harbour Road")));
}

// ---- hostile documents and memory ----

namespace {

QByteArray Times(const QByteArray& part, int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
}

// A document titled `title` whose first page holds `content` after a memo with the title.
QByteArray HostileDoc(const QString& title, const QByteArray& content,
                      const QByteArray& pageAttributes = {}) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preparedreport name=\"" + title.toUtf8() +
           "\"><page" + pageAttributes + "><memo width=\"190\" height=\"10\"><p>" + title.toUtf8() +
           " first</p></memo>" + content + "</page></preparedreport>";
}

QByteArray Escaped(const QString& html) {
    return html.toHtmlEscaped().toUtf8();
}

QByteArray NestedTables(int depth) {
    return "<richtext top=\"20\" width=\"180\" height=\"100\">" +
           Escaped(QStringLiteral("<table border=\"1\"><tr><td>").repeated(depth) +
                   QStringLiteral("innermost") +
                   QStringLiteral("</td></tr></table>").repeated(depth)) +
           "</richtext>";
}

// A rich text holding a table of 10 rows of 5 cells.
QByteArray RichTable() {
    QString table = QStringLiteral("<table border=\"1\">");
    for (int r = 0; r < 10; ++r) {
        table += QStringLiteral("<tr>");
        for (int c = 0; c < 5; ++c) table += QStringLiteral("<td>Item %1</td>").arg(r * 5 + c);
        table += QStringLiteral("</tr>");
    }
    return "<richtext top=\"20\" width=\"180\" height=\"100\">" +
           Escaped(table + QStringLiteral("</table>")) + "</richtext>";
}

const QByteArray kTinyRich = "<richtext width=\"10\" height=\"10\">x</richtext>";

QByteArray PngSaying(quint32 w, quint32 h) {
    // A 1 x 1 PNG whose header (checked by its CRC) claims w x h pixels.
    QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/"
        "pLvAAAAAElFTkSuQmCC");
    const auto put = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put(16, w);
    put(20, h);
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 12; i < 29; ++i) {
        crc ^= static_cast<quint8>(png[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put(29, ~crc);
    return png;
}

// Waits until the service has handled what it was sent; anything it posted is queued.
void Settle() {
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QCoreApplication::processEvents();
}

// The machine's available memory as the service sees it, for one test.
class FakeAvailable {
  public:
    explicit FakeAvailable(std::int64_t bytes) {
        report::MemoryPromise::SetAvailableForTest([bytes] { return bytes; });
    }
    ~FakeAvailable() { report::MemoryPromise::SetAvailableForTest({}); }
    FakeAvailable(const FakeAvailable&) = delete;
    FakeAvailable& operator=(const FakeAvailable&) = delete;
};

constexpr std::int64_t kMiB = 1024 * 1024;

}  // namespace

// Each hostile shape is refused like any document that can't be loaded (no answer, the
// connection closed, nothing printed, counted or logged), or printed whole.
TEST_F(ReportJob, HostileDocumentsAreRefusedOrPrinted) {
    struct Case {
        const char* what;
        std::function<QByteArray(const QString& title)> make;
        int wantPages;  // 0: refused
    };
    const Case cases[] = {
        {"100000 attributes on one element",
         [](const QString& t) {
             QByteArray attrs;
             for (int i = 0; i < 100000; ++i) attrs += " a" + QByteArray::number(i) + "=\"1\"";
             return HostileDoc(t, "<memo" + attrs + "/>");
         },
         0},
        {"33 namespace declarations",
         [](const QString& t) {
             QByteArray ns;
             for (int i = 0; i < 33; ++i) ns += "<e xmlns:p" + QByteArray::number(i) + "=\"u\">";
             return HostileDoc(t, ns + Times("</e>", 33));
         },
         0},
        {"elements 300 deep",
         [](const QString& t) { return HostileDoc(t, Times("<e>", 300) + Times("</e>", 300)); }, 0},
        {"rich text tables 3000 deep",
         [](const QString& t) { return HostileDoc(t, NestedTables(3000)); }, 0},
        {"rich text tables 5 deep", [](const QString& t) { return HostileDoc(t, NestedTables(5)); },
         0},
        {"1100 blank pages in a small document",
         [](const QString& t) {
             QByteArray doc = HostileDoc(t, {});
             return doc.replace("</preparedreport>", Times("<page/>", 1099) + "</preparedreport>");
         },
         0},
        {"two QR codes of 8000 digits in a small document",
         [](const QString& t) {
             return HostileDoc(
                 t, Times("<barcode type=\"qr\">" + QByteArray(8000, '7') + "</barcode>", 2));
         },
         0},
        {"10001 pages",
         [](const QString& t) {
             QByteArray doc = HostileDoc(t, {});
             return doc.replace("</preparedreport>", Times("<page/>", 10000) + "</preparedreport>");
         },
         0},
        {"10001 objects on a page",
         [](const QString& t) { return HostileDoc(t, Times("<line/>", 10000)); }, 0},
        {"200000 bare lines",
         [](const QString& t) {
             QByteArray doc = HostileDoc(t, {});
             return doc.replace(
                 "</preparedreport>",
                 Times("<page>" + Times("<line/>", 10000) + "</page>", 20) + "</preparedreport>");
         },
         0},
        {"memo of 262145 characters",
         [](const QString& t) {
             return HostileDoc(t, "<memo><p>" + QByteArray(262145, 'w') + "</p></memo>");
         },
         0},
        {"bar code data of 8001 characters",
         [](const QString& t) {
             return HostileDoc(t, "<barcode>" + QByteArray(8001, '7') + "</barcode>");
         },
         0},
        {"picture of 100000 x 100000 pixels",
         [](const QString& t) {
             return HostileDoc(t,
                               "<picture>" + PngSaying(100000, 100000).toBase64() + "</picture>");
         },
         0},
        {"a letter under 262143 combining marks",
         [](const QString& t) {
             return HostileDoc(
                 t, "<memo><p>a" + QString(262143, QChar(0x0301)).toUtf8() + "</p></memo>");
         },
         0},
        {"page 1e300 mm wide",
         [](const QString& t) { return HostileDoc(t, {}, " width=\"1e300\""); }, 0},
        {"font of 1e6 points",
         [](const QString& t) { return HostileDoc(t, "<memo font-size=\"1e6\"><p>x</p></memo>"); },
         0},
        {"6000 tiny rich texts, beyond the rich-text weight",
         [](const QString& t) { return HostileDoc(t, Times(kTinyRich, 6000)); }, 0},
        // Within the limits: printed.
        {"rich text tables 4 deep", [](const QString& t) { return HostileDoc(t, NestedTables(4)); },
         1},
        {"1000 pages with a line each",
         [](const QString& t) {
             QByteArray doc = HostileDoc(t, {});
             return doc.replace(
                 "</preparedreport>",
                 Times("<page><line width=\"1\"/></page>", 999) + "</preparedreport>");
         },
         1000},
        {"50 pages, each a rich text holding a table of 10 x 5 cells",
         [](const QString& t) {
             QByteArray doc = HostileDoc(t, RichTable());
             return doc.replace("</preparedreport>", Times("<page>" + RichTable() + "</page>", 49) +
                                                         "</preparedreport>");
         },
         50},
        {"2000 tiny rich texts, within the rich-text weight",
         [](const QString& t) { return HostileDoc(t, Times(kTinyRich, 2000)); }, 1},
        {"10000 objects on a page",
         [](const QString& t) { return HostileDoc(t, Times("<line width=\"1\"/>", 9999)); }, 1},
        {"memo of 262144 characters in words",
         [](const QString& t) {
             return HostileDoc(t, "<memo top=\"20\" width=\"100\" height=\"100\"><p>" +
                                      Times("word ", 262144 / 5) + QByteArray(262144 % 5, 'x') +
                                      "</p></memo>");
         },
         1},
        {"picture that says 5000 x 5000 pixels",
         [](const QString& t) {
             return HostileDoc(t, "<picture>" + PngSaying(5000, 5000).toBase64() + "</picture>");
         },
         1},
        {"bar code data of 8000 characters",
         [](const QString& t) {
             return HostileDoc(t, "<barcode type=\"qr\" width=\"50\" height=\"50\">" +
                                      QByteArray(8000, '7') + "</barcode>");
         },
         1},
    };
    form_->RzEdit2->setText(cups::kPdf2Queue);
    int counted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString title = cups::UniqueTitle(QStringLiteral("job-hostile"));
        const QByteArray doc = c.make(title);
        if (c.wantPages == 0) {
            EXPECT_TRUE(SendReportJob(port_, doc, 1).isEmpty());
            Settle();
            EXPECT_EQ(form_->PrintCount.load(), counted);
            EXPECT_EQ(Log().size(), 3 * counted) << Log().join(u'|').toStdString();
            EXPECT_TRUE(cups::JobsWithTitle(title).empty());
        } else {
            SendAndWaitCounted(doc, 1);
            ++counted;
            Printed out;
            ASSERT_TRUE(ReadBack(title, out));
            EXPECT_EQ(out.pages, c.wantPages);
            EXPECT_TRUE(out.text.contains(title + QStringLiteral(" first")))
                << out.text.toStdString();
        }
        EXPECT_EQ(report::MemoryPromise::Outstanding(), 0) << "every promise given back";
    }
}

// A known length for which the machine has no room, payload and model together, fails the
// job before a payload byte is read: the service closes at once, nothing is counted.
TEST_F(ReportJob, NoRoomForTheAnnouncedLengthClosesBeforeThePayload) {
    const FakeAvailable available(64 * kMiB);
    const struct {
        const char* what;
        std::vector<std::int32_t> header;
    } cases[] = {
        {"20 MiB", {2, 20 * 1024 * 1024, 1}},
        {"-1 then 20 MiB", {2, -1, 1, 20 * 1024 * 1024}},
        {"the largest length", {2, 0x7FFFFFFF, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackClient client(port_);
        for (std::int32_t v : c.header) client.WriteInt(v);
        EXPECT_TRUE(client.WaitForClose(10s)) << "the service still waits for the payload";
        Settle();
        EXPECT_EQ(form_->PrintCount.load(), 0);
        EXPECT_TRUE(Log().isEmpty());
    }
    EXPECT_EQ(report::MemoryPromise::Outstanding(), 0);
}

// Jobs at once can't each count on the same free memory: while one job's payload is on its
// way, a second that would need the same room is refused; once the first is printed its
// promise is given back and the next job prints.
TEST_F(ReportJob, JobsAtOnceShareTheAvailableMemory) {
    const QString first = cups::UniqueTitle(QStringLiteral("job-room-a"));
    const QString second = cups::UniqueTitle(QStringLiteral("job-room-b"));
    const QString third = cups::UniqueTitle(QStringLiteral("job-room-c"));
    const QByteArray docA = Document(first, 1);
    const QByteArray docB = Document(second, 1);
    const std::int64_t need = docA.size() + report::limits::ModelAllowance(docA.size());
    const FakeAvailable available(need + need / 2);
    form_->RzEdit2->setText(cups::kPdfQueue);

    LoopbackClient a(port_);
    a.WriteInt(2);
    a.WriteInt(static_cast<std::int32_t>(docA.size()));
    a.WriteInt(1);
    a.WriteBytes(docA.left(docA.size() / 2));
    ASSERT_TRUE(PumpUntil([] { return report::MemoryPromise::Outstanding() > 0; }, 10s));

    LoopbackClient b(port_);
    b.WriteInt(2);
    b.WriteInt(static_cast<std::int32_t>(docB.size()));
    b.WriteInt(1);
    EXPECT_TRUE(b.WaitForClose(10s)) << "the second job was given the same room";

    a.WriteBytes(docA.mid(docA.size() / 2));
    a.ShutdownWrite();
    EXPECT_TRUE(a.ReadUntilClose(60s).isEmpty());
    ASSERT_TRUE(PumpUntil([&] { return form_->PrintCount.load() == 1; }));
    ASSERT_TRUE(PumpUntil([] { return report::MemoryPromise::Outstanding() == 0; }, 10s));

    SendAndWaitCounted(Document(third, 1), 1);
    Printed outA, outC;
    ASSERT_TRUE(ReadBack(first, outA));
    ASSERT_TRUE(ReadBack(third, outC));
    EXPECT_TRUE(cups::JobsWithTitle(second).empty());
    EXPECT_EQ(form_->PrintCount.load(), 2);
}

// A payload read until the sender closes has no length to check first: its promise grows
// with it, and the job fails when the machine can give no more.
TEST_F(ReportJob, PayloadUntilCloseFailsWhenItOutgrowsTheAvailableMemory) {
    const FakeAvailable available(12 * kMiB);
    LoopbackClient client(port_);
    client.WriteInt(2);
    client.WriteInt(-5);
    client.WriteInt(1);
    const std::string chunk(64 * 1024, 'x');
    bool refused = false;
    for (int i = 0; i < 64 && !refused; ++i) refused = !client.TryWriteBytes(chunk);
    EXPECT_TRUE(client.WaitForClose(10s)) << "4 MiB were taken with room for less than 1";
    Settle();
    EXPECT_EQ(form_->PrintCount.load(), 0);
    EXPECT_TRUE(Log().isEmpty());
    EXPECT_EQ(report::MemoryPromise::Outstanding(), 0);
}

// ---- no cupsd ----

// The child's half, run with CUPS_SERVER at a socket where nothing listens: the job is
// counted and logged though nothing could print, the engine's error box reaches the main
// thread, and the connection thread never waited for it.
TEST_F(ReportJob, DISABLED_NoCupsdChild) {
    ASSERT_TRUE(report::InstalledPrinters().isEmpty());
    form_->RzEdit2->setText(QStringLiteral("RuvoPdf"));
    const QByteArray doc = Document(qEnvironmentVariable("RUVO_NO_CUPSD_TITLE"), 1);
    // The main thread handles no events while the job is sent and the connection closes:
    // the handler must finish without it.
    EXPECT_TRUE(SendReportJob(port_, doc, 1).isEmpty());
    EXPECT_EQ(form_->PrintCount.load(), 1);
    ASSERT_TRUE(PumpUntil([&] { return form_->ListBox1->count() == 3 && !boxes_.empty(); }, 20s));
    EXPECT_EQ(Log(), (QStringList{QStringLiteral("Size=%1").arg(doc.size()),
                                  QStringLiteral("127.0.0.1"), Base()}));
    EXPECT_EQ(form_->RzLabel8->text(), QStringLiteral("1"));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].icon, ruvo::ui::Icon::Error);
    EXPECT_EQ(boxes_[0].text, ruvo::ui::StandardErrorText(report::NoPrinterMessage()));
}

TEST(ReportJobNoCupsd, CountedLoggedNothingPrintedNoHang) {
    ASSERT_TRUE(cups::EnvironmentReady());
    const QString title = cups::UniqueTitle(QStringLiteral("job-no-cupsd"));
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CUPS_SERVER"), dir.filePath(QStringLiteral("no-cupsd.sock")));
    env.insert(QStringLiteral("RUVO_NO_CUPSD_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("RUVO_NO_CUPSD_TITLE"), title);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ReportJob.DISABLED_NoCupsdChild"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(180000)) << "the child hung";
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    EXPECT_TRUE(cups::JobsWithTitle(title).empty()) << "nothing reached the real scheduler";
}

// ---- what the printer refuses ----

namespace {

// Whether nothing of that title printed or is left to print: CUPS holds no job of it, or
// only jobs that ended without printing (canceled, aborted).
::testing::AssertionResult NothingPrinted(const QString& title) {
    for (const cups::Job& j : cups::JobsWithTitle(title))
        if (j.state != 7 && j.state != 8)
            return ::testing::AssertionFailure() << "job " << j.id << " in state " << j.state;
    return ::testing::AssertionSuccess();
}

bool RunTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A queue of the test's own, made like RuvoFile (file: device, Generic PDF driver) but
// printing into nothing, and deleted again at the end, so that stopping it touches no queue
// the other tests share.
class OwnQueue final {
  public:
    explicit OwnQueue(const QString& name) : name_(name) {
        made_ = RunTool(QStringLiteral("lpadmin"),
                        {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                         QStringLiteral("file:///dev/null"), QStringLiteral("-P"),
                         QStringLiteral("/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd"),
                         QStringLiteral("-o"), QStringLiteral("PageSize=A4"), QStringLiteral("-o"),
                         QStringLiteral("printer-error-policy=abort-job")});
    }
    ~OwnQueue() {
        if (made_) RunTool(QStringLiteral("lpadmin"), {QStringLiteral("-x"), name_});
    }
    OwnQueue(const OwnQueue&) = delete;
    OwnQueue& operator=(const OwnQueue&) = delete;
    bool Made() const { return made_; }

  private:
    QString name_;
    bool made_ = false;
};

}  // namespace

// A job CUPS refuses (copies beyond its limit, a stopped queue, a queue that accepts no
// jobs) is a failed job: nothing counted or logged, the connection closed, nothing printed
// then or later. A good job afterwards prints: the refusals left the service well.
TEST_F(ReportJob, JobsThePrinterRefusesAreNotCounted) {
    const QString ownName =
        QStringLiteral("RuvoRefusing%1").arg(QCoreApplication::applicationPid());
    OwnQueue own(ownName);
    ASSERT_TRUE(own.Made());
    struct Case {
        const char* what;
        QString box;
        std::int32_t copies;
        QString command;  // run on the own queue before the job
    };
    const Case cases[] = {
        {"copies 10000", cups::kPdfQueue, 10000, {}},
        {"copies 2147483647", cups::kPdfQueue, 2147483647, {}},
        {"stopped queue", ownName, 1, QStringLiteral("cupsdisable")},
        {"queue accepting no jobs", ownName, 1, QStringLiteral("cupsreject")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.command.isEmpty()) {
            ASSERT_TRUE(RunTool(QStringLiteral("cupsenable"), {ownName}));
            ASSERT_TRUE(RunTool(QStringLiteral("cupsaccept"), {ownName}));
            ASSERT_TRUE(RunTool(c.command, {ownName}));
        }
        form_->RzEdit2->setText(c.box);
        const QString title = cups::UniqueTitle(QStringLiteral("job-refused-print"));
        EXPECT_TRUE(SendReportJob(port_, Document(title, 1), c.copies).isEmpty());
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QCoreApplication::processEvents();
        EXPECT_EQ(form_->PrintCount.load(), 0);
        EXPECT_TRUE(Log().isEmpty()) << Log().join(u'|').toStdString();
        EXPECT_TRUE(NothingPrinted(title));
    }
    // Enabled again, the own queue takes jobs; nothing held from the refusals prints then.
    ASSERT_TRUE(RunTool(QStringLiteral("cupsenable"), {ownName}));
    ASSERT_TRUE(RunTool(QStringLiteral("cupsaccept"), {ownName}));
    form_->RzEdit2->setText(cups::kPdfQueue);
    const QString title = cups::UniqueTitle(QStringLiteral("job-after-refusals"));
    SendAndWaitCounted(Document(title, 1), 2);
    Printed out;
    ASSERT_TRUE(ReadBack(title, out));
    EXPECT_EQ(out.pages, 2);
    EXPECT_TRUE(cups::WaitUntilIdle(ownName, 10s));
}

// A report name longer than a CUPS job name may be (255 bytes of UTF-8) prints, under the
// longest start of the name that fits, cut between two characters; the job is counted.
TEST_F(ReportJob, AVeryLongReportNamePrintsUnderItsStart) {
    QString start = cups::UniqueTitle(QStringLiteral("job-long-name"));
    QString name;
    QString expected;
    // The 255th byte falls inside a two-byte letter, so the cut must step back one byte.
    do {
        start += u'x';
        name = start + u' ';
        while (name.size() < 1000) name += QStringLiteral("گزارش ");
        expected.clear();
        for (const QChar ch : name) {
            if ((expected + ch).toUtf8().size() > 255) break;
            expected += ch;
        }
    } while (expected.toUtf8().size() != 254);
    form_->RzEdit2->setText(cups::kPdf2Queue);
    SendAndWaitCounted(Document(name, 1), 1);
    Printed out;
    ASSERT_TRUE(ReadBack(expected, out));
    EXPECT_EQ(out.job.queue, cups::kPdf2Queue);
    EXPECT_EQ(out.pages, 1);
    EXPECT_TRUE(out.text.contains(start)) << out.text.toStdString();
}

namespace {

// Qt's warnings while it is installed (every thread), in place of stderr.
class QtMessages final {
  public:
    QtMessages() {
        std::lock_guard lock(mutex_);
        messages_.clear();
        previous_ = qInstallMessageHandler(&QtMessages::Handle);
    }
    ~QtMessages() { qInstallMessageHandler(previous_); }
    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;
    static QStringList Taken() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

  private:
    static void Handle(QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard lock(mutex_);
        messages_ << text;
    }
    static inline std::mutex mutex_;
    static inline QStringList messages_;
    QtMessageHandler previous_ = nullptr;
};

}  // namespace

// A rich-text job prints without Qt saying anything: its layout runs on the connection's
// thread, which is no QThread and has no event loop for timers.
TEST_F(ReportJob, ARichTextJobPrintsWithoutWarnings) {
    const QString title = cups::UniqueTitle(QStringLiteral("job-rich"));
    report::PreparedPages doc;
    doc.ReportName = title;
    report::PageModel page = report::PageModel::A4(10);
    QString html = QStringLiteral(
                       "<p><b>%1</b> rich</p><table border=1><tr><td>cell</td>"
                       "<td>other</td></tr></table>")
                       .arg(title);
    for (int i = 0; i < 200; ++i) html += QStringLiteral("<p>Line %1 of the rich text</p>").arg(i);
    page.Add(report::ReportObject::MakeRichText(QStringLiteral("Rich"), html, {0, 0, 190, 250}));
    doc.Pages.push_back(page);
    QByteArray bytes;
    doc.SaveToStream(bytes);
    form_->RzEdit2->setText(cups::kPdfQueue);
    QStringList messages;
    {
        QtMessages capture;
        SendAndWaitCounted(bytes, 1);
        messages = QtMessages::Taken();
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
    Printed out;
    ASSERT_TRUE(ReadBack(title, out));
    EXPECT_TRUE(out.text.contains(title)) << out.text.toStdString();
    EXPECT_TRUE(out.text.contains(QStringLiteral("Line 19 of the rich text")));
}
