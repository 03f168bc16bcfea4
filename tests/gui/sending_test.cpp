// The sending side: the send switch, the router and one report job, against a raw
// loopback receiver and the project's own print service.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTimer>
#include <set>

#include "SendFixture.h"
#include "platform/net/TcpServer.h"
#include "platform/report/Printers.h"
#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"
#include "platform/ui/SpinEdit.h"
#include "tests/support/Cups.h"

using namespace sendtest;
using ruvo::net::testing::LiveConnectThreads;
namespace cups = ruvo::test::cups;

namespace {

class SendingTest : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        if (HasFatalFailure()) return;
        form->frxReport2->PrepareReport(true);
    }

    ruvo::report::Report& report() { return *form->frxReport2; }

    QByteArray Document(ruvo::report::Report& r) {
        QByteArray doc;
        r.PreviewPages.SaveToStream(doc);
        return doc;
    }

    // One send to the given port on 127.0.0.1.
    void SendTo(const QString& port) {
        form->RzEdit4->setText(port);
        form->SendReportToServer(report());
    }
};

TEST_F(SendingTest, SwitchFollowsTheCheckBox) {
    EXPECT_EQ(SendToServer, 0);
    form->RzCheckBox2->setChecked(true);
    EXPECT_EQ(SendToServer, 1);
    form->RzCheckBox2Click();  // start-up runs it once more for the same change
    EXPECT_EQ(SendToServer, 1);
    form->RzCheckBox2->setChecked(false);
    EXPECT_EQ(SendToServer, 0);
}

// The exact bytes on the wire: command 2, the document's length, the report's copies,
// the document, then the sender's close.
TEST_F(SendingTest, SendsOneReportJobWithTheExactBytes) {
    RawReceiver rx;
    ASSERT_TRUE(rx.ok());
    for (const int copies : {1, 3}) {
        SCOPED_TRACE(copies);
        report().printOptions.Copies = copies;
        const QByteArray doc = Document(report());
        const std::size_t before = rx.Closed().size();
        SendTo(rx.portText());
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(form->ErrorFlag);
        ASSERT_TRUE(rx.WaitClosed(before + 1));
        EXPECT_EQ(rx.Closed().back(),
                  JobBytes(2, static_cast<std::int32_t>(doc.size()), copies, doc));
    }
    EXPECT_EQ(LiveConnectThreads(), 0);
}

TEST_F(SendingTest, RoutePrintSendsOnlyWhileTheSwitchIsOn) {
    RawReceiver rx;
    form->RzEdit4->setText(rx.portText());
    form->RzCheckBox2->setChecked(true);
    EXPECT_EQ(RoutePrint(report()), 0);
    ASSERT_TRUE(rx.WaitClosed(1));
    Job job;
    ASSERT_TRUE(ParseJob(rx.Closed().front(), job));
    EXPECT_EQ(job.command, 2);
    EXPECT_EQ(job.copies, 1);
    EXPECT_EQ(job.payload, Document(report()));
}

// A name is resolved to its IPv4 address (localhost comes from the hosts file).
TEST_F(SendingTest, ResolvesANameToIPv4) {
    RawReceiver rx;
    form->RzEdit1->setText(QStringLiteral("localhost"));
    SendTo(rx.portText());
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(rx.WaitClosed(1));
    EXPECT_EQ(rx.Closed().size(), 1u);
}

// The client speaks IPv4 only: a listener on ::1 is never reached.
TEST_F(SendingTest, IPv6AddressFailsWithTheErrorBox) {
    RawReceiver rx6(AF_INET6);
    if (!rx6.ok()) GTEST_SKIP() << "no IPv6 loopback here";
    form->RzEdit1->setText(QStringLiteral("::1"));
    SendTo(rx6.portText());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(boxes[0].text.isEmpty());
    EXPECT_EQ(boxes[0].icon, ruvo::ui::Icon::Error);
    EXPECT_TRUE(form->ErrorFlag);
    EXPECT_EQ(rx6.SyncProbe(), 0u);
}

// A text with a colon never goes to the name service. The box says what is wrong with it:
// an IPv6 address can't be reached over IPv4, anything else (an address with a port
// after it) is no address or name at all.
TEST_F(SendingTest, HostWithAColonIsRefusedWithWhatIsWrongWithIt) {
    struct Case {
        const char* host;
        const char* message;
    };
    const Case cases[] = {
        {"127.0.0.1:8082", "127.0.0.1:8082 is not an IPv4 address or host name."},
        {"localhost:8082", "localhost:8082 is not an IPv4 address or host name."},
        {"::1", "IPv6 address ::1 can't be reached over IPv4."},
        {"fe80::1%lo", "IPv6 address fe80::1%lo can't be reached over IPv4."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        boxes.clear();
        form->ErrorFlag = false;
        form->RzEdit1->setText(QString::fromUtf8(c.host));
        SendTo(QStringLiteral("8082"));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(boxes[0].icon, ruvo::ui::Icon::Error);
        EXPECT_TRUE(form->ErrorFlag);
    }
    EXPECT_EQ(LiveConnectThreads(), 0);
}

// Port box and address box as the client gets them. The connect is stopped before it
// reaches the network, so ports like 8082 are safe to name.
TEST_F(SendingTest, PortAndHostTextAsTheClientGetsThem) {
    struct Case {
        const char* host;
        const char* port;
        const char* wantHost;
        std::uint16_t wantPort;
    };
    const Case cases[] = {
        {"127.0.0.1", "9100", "127.0.0.1", 9100},     {"127.0.0.1", "", "127.0.0.1", 8082},
        {"127.0.0.1", "abc", "127.0.0.1", 8082},      {"127.0.0.1", "9100 ", "127.0.0.1", 8082},
        {"127.0.0.1", " 9100", "127.0.0.1", 9100},    {"127.0.0.1", "-1", "127.0.0.1", 65535},
        {"127.0.0.1", "70000", "127.0.0.1", 4464},    {"127.0.0.1", "$23FC", "127.0.0.1", 9212},
        {" 127.0.0.1 ", "9100", " 127.0.0.1 ", 9100},  // untrimmed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + "|" + c.port);
        ConnectSpy spy(ConnectSpy::Mode::Stop);
        boxes.clear();
        form->ErrorFlag = false;
        form->RzEdit1->setText(QString::fromUtf8(c.host));
        SendTo(QString::fromUtf8(c.port));
        const auto seen = spy.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].host, c.wantHost);
        EXPECT_EQ(seen[0].port, c.wantPort);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, QString::fromUtf8(ConnectSpy::kStopMessage) + u'.');
        EXPECT_TRUE(form->ErrorFlag);
    }
}

// An empty host and a port that comes out as 0 fail at once, with an empty error box,
// before anything goes on the network.
TEST_F(SendingTest, EmptyHostOrPortZeroFailsAtOnceWithAnEmptyBox) {
    RawReceiver rx;
    struct Case {
        QString host;
        QString port;
    };
    const Case cases[] = {
        {QString(), rx.portText()},
        {QStringLiteral("127.0.0.1"), QStringLiteral("0")},
        {QStringLiteral("127.0.0.1"), QStringLiteral("65536")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.host + u'|' + c.port).toStdString());
        ConnectSpy spy;
        boxes.clear();
        form->ErrorFlag = false;
        form->RzEdit1->setText(c.host);
        SendTo(c.port);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.isEmpty());
        EXPECT_EQ(boxes[0].icon, ruvo::ui::Icon::Error);
        EXPECT_TRUE(form->ErrorFlag);
        EXPECT_TRUE(spy.seen().empty());
    }
    EXPECT_EQ(rx.SyncProbe(), 0u);
    EXPECT_EQ(LiveConnectThreads(), 0);
}

TEST_F(SendingTest, RefusedConnectShowsTheMessageAndSetsTheFlag) {
    RefusingPort closed;
    SendTo(closed.portText());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(form->ErrorFlag);
    EXPECT_EQ(LiveConnectThreads(), 0);
}

// While the connect waits, the window goes on handling its events: a posted key press
// reaches the count box and a timer fires, both before the send returns.
TEST_F(SendingTest, WindowHandlesEventsWhileTheConnectWaits) {
    RawReceiver rx;
    ConnectSpy spy;
    spy.HoldPort(rx.port());
    bool sending = false;
    int valueSeenDuringSend = 0;
    bool timerRanDuringSend = false;
    QCoreApplication::postEvent(form->RzSpinEdit1,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier));
    QTimer::singleShot(300, form.get(), [&] {
        timerRanDuringSend = sending;
        valueSeenDuringSend = form->RzSpinEdit1->value();
        spy.Release();
    });
    sending = true;
    SendTo(rx.portText());
    sending = false;
    EXPECT_TRUE(timerRanDuringSend);
    EXPECT_EQ(valueSeenDuringSend, 2);
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(rx.WaitClosed(1));
    Job job;
    EXPECT_TRUE(ParseJob(rx.Closed().front(), job));
}

// A connect nobody answers is given up at the wait's limit (shortened here) with a
// time-out, and its thread has ended by the time the send returns.
TEST_F(SendingTest, ConnectThatNeverEndsTimesOutWithoutLeakingItsThread) {
    RawReceiver rx;
    ConnectSpy spy;
    spy.HoldPort(rx.port());
    ruvo::net::testing::SetConnectWaitLimit(400ms);
    SendTo(rx.portText());
    EXPECT_TRUE(spy.sawAbandon());
    EXPECT_EQ(spy.returned(), 1);
    EXPECT_EQ(LiveConnectThreads(), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("timed out"), Qt::CaseInsensitive))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(form->ErrorFlag);
    EXPECT_EQ(rx.SyncProbe(), 0u);
}

// A send started from an event during another's wait runs to its end inside it; the
// waiting send keeps the destination it had fixed before it connected.
TEST_F(SendingTest, SendDuringAnotherSendsWaitKeepsEachDestination) {
    RawReceiver first;
    RawReceiver second;
    ConnectSpy spy;
    spy.HoldPort(first.port());
    bool nestedDone = false;
    std::size_t secondHadBeforeRelease = 0;
    QTimer::singleShot(200, form.get(), [&] {
        form->RzEdit4->setText(second.portText());
        form->SendReportToServer(report());
        nestedDone = true;
        secondHadBeforeRelease = second.WaitClosed(1) ? second.Closed().size() : 0;
        spy.Release();
    });
    SendTo(first.portText());
    EXPECT_TRUE(nestedDone);
    EXPECT_EQ(secondHadBeforeRelease, 1u);
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(first.WaitClosed(1));
    const QByteArray doc = Document(report());
    EXPECT_EQ(first.Closed().front(), JobBytes(2, static_cast<std::int32_t>(doc.size()), 1, doc));
    EXPECT_EQ(second.Closed().front(), first.Closed().front());
    EXPECT_EQ(first.SyncProbe(), 1u);
    EXPECT_EQ(second.SyncProbe(), 1u);
}

// ---- destination objects: a report's own "IP" and "Port" memo objects ----

struct Named {
    QString name;
    QStringList lines;
};

// A prepared one-page report holding memo objects with exactly these lines.
std::unique_ptr<ruvo::report::Report> ReportWith(const std::vector<Named>& objects) {
    auto r = std::make_unique<ruvo::report::Report>();
    ruvo::report::PageModel page = ruvo::report::PageModel::A4(10);
    page.Add(ruvo::report::ReportObject::MakeMemo(QStringLiteral("Body"), QStringLiteral("body"),
                                                  {0, 0, 50, 10}));
    for (const Named& o : objects) {
        ruvo::report::ReportObject memo =
            ruvo::report::ReportObject::MakeMemo(o.name, QString(), {0, 20, 50, 10});
        memo.Memo = o.lines;
        page.Add(memo);
    }
    r->TemplatePages.push_back(page);
    r->PrepareReport(true);
    return r;
}

// The object "Port" wins over the second line of "IP", which wins over the port box; the
// first line of "IP" wins over the address box. Lines lose codes up to 32 at both ends.
// The connect is stopped before the network, so no address here is ever contacted.
TEST_F(SendingTest, DestinationObjectsOfTheReportWin) {
    struct Case {
        const char* what;
        std::vector<Named> objects;
        std::string wantHost;
        std::uint16_t wantPort;
    };
    const QString nbsp(QChar(0x00A0));
    const Case cases[] = {
        {"no objects", {}, "127.0.0.2", 9000},
        {"IP with host and port", {{"IP", {" 127.0.0.3 ", "\t9100 "}}}, "127.0.0.3", 9100},
        {"Port over IP's port",
         {{"IP", {" 127.0.0.3 ", " 9100 "}}, {"Port", {"9200"}}},
         "127.0.0.3",
         9200},
        {"IP's port not a number", {{"IP", {"127.0.0.3", "abc"}}}, "127.0.0.3", 8082},
        {"IP without lines", {{"IP", {}}}, "127.0.0.2", 9000},
        {"ip, one line", {{"ip", {"127.0.0.3"}}}, "127.0.0.3", 9000},
        {"PORT alone", {{"PORT", {" 9300\r", "9400"}}}, "127.0.0.2", 9300},
        {"Port without lines", {{"Port", {}}}, "127.0.0.2", 9000},
        {"control characters trimmed",
         {{"IP", {QChar(0x01) + QStringLiteral("127.0.0.3") + QChar(0x1F)}}},
         "127.0.0.3",
         9000},
        {"no-break space kept",
         {{"IP", {QStringLiteral("127.0.0.3") + nbsp}}},
         (QStringLiteral("127.0.0.3") + nbsp).toStdString(),
         9000},
        {"Port object's blank first line", {{"Port", {" ", "9100"}}}, "127.0.0.2", 8082},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectSpy spy(ConnectSpy::Mode::Stop);
        boxes.clear();
        form->ErrorFlag = false;
        form->RzEdit1->setText(QStringLiteral("127.0.0.2"));
        form->RzEdit4->setText(QStringLiteral("9000"));
        form->SendReportToServer(*ReportWith(c.objects));
        const auto seen = spy.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].host, c.wantHost);
        EXPECT_EQ(seen[0].port, c.wantPort);
        EXPECT_TRUE(form->ErrorFlag);
    }
}

// An "IP" object whose first line is blank leaves an empty host: an empty box at once.
TEST_F(SendingTest, BlankFirstLineOfIPFailsAtOnceWithAnEmptyBox) {
    RawReceiver rx;
    ConnectSpy spy;
    form->RzEdit4->setText(rx.portText());
    form->SendReportToServer(*ReportWith({{"IP", {" \t ", rx.portText()}}}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.isEmpty());
    EXPECT_TRUE(form->ErrorFlag);
    EXPECT_TRUE(spy.seen().empty());
    EXPECT_EQ(rx.SyncProbe(), 0u);
}

// Over a real socket: the report's "IP" object sends the job past boxes that point at a
// port that refuses.
TEST_F(SendingTest, IPObjectRoutesTheJobOverLoopback) {
    RawReceiver rx;
    RefusingPort closed;
    form->RzEdit4->setText(closed.portText());
    auto r = ReportWith({{"IP", {"127.0.0.1", rx.portText()}}});
    r->printOptions.Copies = 2;
    form->SendReportToServer(*r);
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(rx.WaitClosed(1));
    const QByteArray doc = Document(*r);
    EXPECT_EQ(rx.Closed().front(), JobBytes(2, static_cast<std::int32_t>(doc.size()), 2, doc));
}

// ---- a failure while the error box is open ----

// The sockets this process holds open, by inode.
std::set<QString> OpenSockets() {
    std::set<QString> out;
    const QString folder = QStringLiteral("/proc/self/fd/");
    for (const QString& fd : QDir(folder).entryList(QDir::AllEntries | QDir::System)) {
        char link[128] = {};
        const ssize_t n =
            ::readlink((folder + fd).toLocal8Bit().constData(), link, sizeof link - 1);
        if (n > 8 && std::strncmp(link, "socket:[", 8) == 0)
            out.insert(QString::fromLatin1(link, static_cast<qsizetype>(n)));
    }
    return out;
}

// Accepts one connection, reads the job's three integers and then resets the connection
// (a print server that dies mid-job). Its receive buffer is small, so a job much larger
// than the sender's socket buffer is still being written when the reset comes.
class ResettingReceiver {
  public:
    ResettingReceiver() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              ::listen(listen_, 4) == 0;
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~ResettingReceiver() {
        thread_.join();
        ::close(listen_);
    }
    bool ok() const { return ok_; }
    QString portText() const { return QString::number(port_); }
    bool reset() const { return reset_; }
    QByteArray header() const {
        std::lock_guard lock(mutex_);
        return header_;
    }

  private:
    void Run() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        pollfd p{listen_, POLLIN, 0};
        while (::poll(&p, 1, 50) <= 0)
            if (std::chrono::steady_clock::now() >= deadline) return;
        const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        QByteArray got;
        while (got.size() < 12 && std::chrono::steady_clock::now() < deadline) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 50) <= 0) continue;
            char buf[12];
            const ssize_t n = ::recv(c, buf, static_cast<std::size_t>(12 - got.size()), 0);
            if (n <= 0) break;
            got.append(buf, n);
        }
        {
            std::lock_guard lock(mutex_);
            header_ = got;
        }
        const linger hard{1, 0};  // close with a reset, not a FIN
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        // Marked before the close: the sender may see the reset and look at this flag
        // before this thread runs again.
        reset_ = true;
        ::close(c);
    }

    int listen_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> reset_{false};
    mutable std::mutex mutex_;
    QByteArray header_;
};

// The error box is shown before anything else happens: while it is open the flag is not
// set yet and the send still holds its connection; once it is closed the flag is set and
// the connection released. Both for a connect that is refused and for a connection that
// the server resets in the middle of the job.
TEST_F(SendingTest, FlagIsSetAndTheConnectionReleasedOnlyAfterTheErrorBox) {
    // A job far larger than the socket buffers, so that the reset finds it being written.
    QStringList lines;
    const QString line(100, u'x');
    for (int i = 0; i < 80000; ++i) lines << line;
    auto big = ReportWith({{"Body8M", lines}});
    ASSERT_GT(Document(*big).size(), 8 * 1024 * 1024);

    struct Case {
        const char* name;
        bool connects;
    };
    for (const Case& c : {Case{"refused", false}, Case{"reset in the middle of the job", true}}) {
        SCOPED_TRACE(c.name);
        RefusingPort refusing;
        std::unique_ptr<ResettingReceiver> receiver;
        if (c.connects) {
            receiver = std::make_unique<ResettingReceiver>();
            ASSERT_TRUE(receiver->ok());
        }
        form->ErrorFlag = false;
        form->RzEdit4->setText(c.connects ? receiver->portText() : refusing.portText());
        const std::set<QString> before = OpenSockets();

        int shown = 0;
        bool flagWhileOpen = true;
        std::size_t newSocketsWhileOpen = 0;
        ruvo::ui::SetAnswerer([&](const ruvo::ui::MessageRequest& r) {
            ++shown;
            EXPECT_EQ(r.icon, ruvo::ui::Icon::Error);
            flagWhileOpen = form->ErrorFlag;
            for (const QString& s : OpenSockets()) newSocketsWhileOpen += before.count(s) ? 0 : 1;
            return ruvo::ui::Button::Ok;
        });
        form->SendReportToServer(*big);
        ruvo::ui::SetAnswerer({});

        EXPECT_EQ(shown, 1);
        EXPECT_FALSE(flagWhileOpen);
        EXPECT_TRUE(form->ErrorFlag);
        // The sending socket: still there while the box was open, gone afterwards.
        EXPECT_EQ(newSocketsWhileOpen, c.connects ? 1u : 0u);
        std::size_t newSocketsAfter = 0;
        for (const QString& s : OpenSockets()) newSocketsAfter += before.count(s) ? 0 : 1;
        EXPECT_EQ(newSocketsAfter, 0u);
        if (receiver) {
            // The failure came after the connect: the server had the job's head.
            EXPECT_TRUE(receiver->reset());
            Job head;
            ParseJob(receiver->header(), head);
            EXPECT_EQ(head.command, 2);
            EXPECT_EQ(head.length, Document(*big).size());
        }
    }
    EXPECT_EQ(LiveConnectThreads(), 0);
}

// ---- the local road: the engine's own print dialog, answered through its seam ----

class LocalRoadTest : public SendingTest {
  protected:
    void SetUp() override {
        SendingTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(cups::EnvironmentReady());
        ruvo::report::ResetCurrentPrinter();
        // The job's title finds this test's own output among the shared queues.
        title = cups::UniqueTitle(QStringLiteral("local-road"));
        report().Name = title;
        report().PrepareReport(true);
        ASSERT_EQ(SendToServer, 0);
    }
    void TearDown() override {
        ruvo::report::SetReportPrintDialogAnswerer({});
        ruvo::report::ResetCurrentPrinter();
        SendingTest::TearDown();
    }
    QString title;
};

TEST_F(LocalRoadTest, CancelledDialogPrintsNothingAndLeavesTheFlag) {
    int asked = 0;
    ruvo::report::SetReportPrintDialogAnswerer([&](const QString&) {
        ++asked;
        return std::optional<ruvo::report::DialogChoice>();
    });
    for (const bool flag : {false, true}) {
        form->ErrorFlag = flag;
        EXPECT_EQ(RoutePrint(report()), 0);
        EXPECT_EQ(form->ErrorFlag, flag);
    }
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(cups::JobsWithTitle(title).empty());
}

// The printer chosen in the dialog stays the engine's current printer; the copies chosen
// there hold for that print only, so a later send carries the report's own copies.
TEST_F(LocalRoadTest, AnsweredDialogPrintsThereAndOnlyThePrinterStays) {
    ruvo::report::SetReportPrintDialogAnswerer([&](const QString&) {
        ruvo::report::DialogChoice choice;
        choice.Printer = cups::kPdf2Queue;
        choice.Copies = 2;
        return std::optional(choice);
    });
    EXPECT_EQ(RoutePrint(report()), 0);
    const auto job = cups::WaitForJob(title);
    ASSERT_TRUE(job.has_value());
    EXPECT_TRUE(job->Completed());
    EXPECT_EQ(job->queue.compare(cups::kPdf2Queue, Qt::CaseInsensitive), 0)
        << job->queue.toStdString();
    const QString pdf = cups::PdfOfJob(*job);
    EXPECT_EQ(cups::PdfPageCount(pdf), 2);  // two copies, as repeated pages
    EXPECT_TRUE(cups::PdfText(pdf).simplified().contains(QStringLiteral("Test Print Ruvo")));
    EXPECT_EQ(report().printOptions.Copies, 1);
    EXPECT_EQ(ruvo::report::CurrentPrinter(), cups::kPdf2Queue);

    QString openedWith;
    ruvo::report::SetReportPrintDialogAnswerer([&](const QString& current) {
        openedWith = current;
        return std::optional<ruvo::report::DialogChoice>();
    });
    RoutePrint(report());
    EXPECT_EQ(openedWith, cups::kPdf2Queue);

    RawReceiver rx;
    form->RzCheckBox2->setChecked(true);
    form->RzEdit4->setText(rx.portText());
    RoutePrint(report());
    ASSERT_TRUE(rx.WaitClosed(1));
    Job sent;
    ASSERT_TRUE(ParseJob(rx.Closed().front(), sent));
    EXPECT_EQ(sent.copies, 1);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
