// The machine's addresses: the list of its own IPv4 addresses, the double-click that
// copies one into the sending side's address box, and the public-address query against a
// loopback HTTP stub (the public service is never contacted).

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QHostAddress>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/HttpClient.h"
#include "platform/net/LocalAddresses.h"
#include "platform/system/ExecutableFolder.h"
#include "platform/ui/MessageBox.h"
#include "server/Servr_Print2_U.h"

namespace {

using namespace std::chrono_literals;
using ruvo::ui::Button;
using ruvo::ui::MessageRequest;

const QString kNoInternet = QStringLiteral("عدم ارتباط با اینترنت ");

// A minimal HTTP server on 127.0.0.1 in a thread of its own: it answers the n-th request
// with the n-th canned answer (an empty answer closes the connection without a word) and
// keeps every request's head. Each answer closes its connection; "%ORIGIN%" in an answer
// stands for the stub's own origin. Every wait is bounded.
class HttpStub {
  public:
    explicit HttpStub(std::vector<QByteArray> answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 8) != 0)
            throw std::runtime_error("stub: can't listen");
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HttpStub() {
        stop_ = true;
        thread_.join();
    }

    QString Origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    std::vector<QByteArray> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // While held, the stub keeps its answer back until Release() (or its deadline).
    void HoldAnswers() { held_ = true; }
    void Release() { held_ = false; }
    bool AnsweredLate() const { return late_; }

  private:
    void Serve() {
        std::size_t next = 0;
        while (!stop_ && next < answers_.size()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            QByteArray head;
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!head.contains("\r\n\r\n") && std::chrono::steady_clock::now() < deadline) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 50) <= 0) continue;
                char buf[4096];
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, n);
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(head);
            }
            while (held_ && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            if (held_) late_ = true;
            QByteArray answer = answers_[next++];
            answer.replace("%ORIGIN%", Origin().toLatin1());
            for (qsizetype sent = 0; sent < answer.size();) {
                const ssize_t n =
                    ::send(c, answer.constData() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += n;
            }
            ::shutdown(c, SHUT_WR);
            // Let the client read to the end before the socket goes.
            pollfd q{c, POLLIN, 0};
            for (int i = 0; i < 100 && ::poll(&q, 1, 50) > 0; ++i) {
                char buf[512];
                if (::recv(c, buf, sizeof buf, 0) <= 0) break;
            }
            ::close(c);
        }
        // Out of answers: later attempts (a client's retry) are refused, never left waiting.
        ::close(fd_);
    }

    std::vector<QByteArray> answers_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false}, held_{false}, late_{false};
    mutable std::mutex mutex_;
    std::vector<QByteArray> requests_;
};

QByteArray Answer(const QByteArray& status, const QByteArray& headers, const QByteArray& body) {
    return "HTTP/1.1 " + status + "\r\n" + headers +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// A loopback port on which nothing listens.
std::uint16_t ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The machine's IPv4 addresses as the C library lists them, independent of Qt.
QStringList SystemIPv4Addresses() {
    QStringList out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                    sizeof text);
        out << QString::fromLatin1(text);
    }
    ::freeifaddrs(list);
    return out;
}

QStringList Lines(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

QString TempBase() {
    const QString base = qEnvironmentVariable("RUVO_TEST_TMP", QDir::tempPath());
    QDir().mkpath(base);
    return base;
}

class AddressesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::make_unique<QTemporaryDir>(TempBase() + QStringLiteral("/addresses-XXXXXX"));
        ASSERT_TRUE(dir_->isValid());
        ruvo::sys::OverrideExecutableFolder(dir_->path());
        ruvo::ui::SetAnswerer([this](const MessageRequest& r) {
            boxes.push_back(r);
            return Button::Ok;
        });
        form = std::make_unique<TServer_Print_frm>();
        form->RzEdit1->setText(QStringLiteral("127.0.0.1"));
        ASSERT_NE(form->IdHTTP1, nullptr);
        // Never the public service: every query goes to a loopback port.
        form->IdHTTP1->SetOriginOverride(
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort())));
    }
    void TearDown() override {
        form.reset();
        ruvo::ui::SetAnswerer({});
        ruvo::sys::OverrideExecutableFolder(QString());
    }

    void DoubleClickList(int row) {
        QWidget* viewport = form->ListBox2->viewport();
        const QPoint at = row >= 0
                              ? form->ListBox2->visualItemRect(form->ListBox2->item(row)).center()
                              : QPoint(viewport->width() - 5, viewport->height() - 5);
        // As the window system delivers it: a click, then the second press as a double-click.
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
    }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TServer_Print_frm> form;
    std::vector<MessageRequest> boxes;
};

TEST_F(AddressesTest, CreationListsTheMachinesIPv4AddressesWithoutLoopback) {
    const QStringList listed = Lines(form->ListBox2);
    for (const QString& line : listed) {
        SCOPED_TRACE(line.toStdString());
        QHostAddress address;
        ASSERT_TRUE(address.setAddress(line));
        EXPECT_EQ(address.protocol(), QAbstractSocket::IPv4Protocol);
        EXPECT_FALSE(address.isLoopback());
    }
    QStringList expected = SystemIPv4Addresses();
    QStringList got = listed;
    expected.sort();
    got.sort();
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AddressesTest, MyIPRefillsTheListFromScratch) {
    form->ListBox2->clear();
    form->ListBox2->addItems({QStringLiteral("10.9.9.9"), QStringLiteral("stale line")});
    form->RzBitBtn6Click();
    form->RzBitBtn6Click();
    EXPECT_EQ(Lines(form->ListBox2), ruvo::net::LocalIPv4Addresses());
}

TEST_F(AddressesTest, DoubleClickCopiesTheSelectedLineUnchanged) {
    form->ListBox2->clear();
    form->ListBox2->addItems({QStringLiteral("10.1.2.3"), QStringLiteral(" 10.4.5.6 ")});
    form->ListBox2->setCurrentRow(1);
    DoubleClickList(1);
    EXPECT_EQ(form->RzEdit1->text(), QStringLiteral(" 10.4.5.6 "));
    DoubleClickList(0);
    EXPECT_EQ(form->RzEdit1->text(), QStringLiteral("10.1.2.3"));
    EXPECT_TRUE(boxes.empty());
}

// As in the list box of the platform the window was designed on, a click in the empty
// space below the lines keeps the selection, and a double-click there copies the selected
// line.
TEST_F(AddressesTest, ClicksBelowTheLinesKeepTheSelection) {
    form->ListBox2->clear();
    form->ListBox2->addItems({QStringLiteral("10.1.2.3")});
    QWidget* viewport = form->ListBox2->viewport();
    const QPoint below(viewport->width() - 5, viewport->height() - 5);
    ASSERT_FALSE(form->ListBox2->indexAt(below).isValid());
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier,
                      form->ListBox2->visualItemRect(form->ListBox2->item(0)).center());
    ASSERT_TRUE(form->ListBox2->item(0)->isSelected());

    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, below);
    EXPECT_TRUE(form->ListBox2->item(0)->isSelected());
    EXPECT_EQ(form->ListBox2->currentRow(), 0);

    form->RzEdit1->setText(QStringLiteral("127.0.0.9"));
    DoubleClickList(-1);
    EXPECT_EQ(form->RzEdit1->text(), QStringLiteral("10.1.2.3"));
    EXPECT_TRUE(form->ListBox2->item(0)->isSelected());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AddressesTest, DoubleClickWithNothingSelectedShowsTheIndexError) {
    struct Case {
        const char* name;
        QStringList lines;
    };
    for (const Case& c :
         {Case{"empty list", {}}, Case{"nothing selected", {QStringLiteral("10.1.2.3")}}}) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        form->ListBox2->clear();
        form->ListBox2->addItems(c.lines);
        form->ListBox2->clearSelection();
        form->ListBox2->setCurrentRow(-1);
        form->RzEdit1->setText(QStringLiteral("127.0.0.9"));
        DoubleClickList(-1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, QStringLiteral("List index out of bounds (-1)"));
        EXPECT_EQ(boxes[0].icon, ruvo::ui::Icon::Error);
        EXPECT_EQ(boxes[0].buttons, std::vector<Button>{Button::Ok});
        EXPECT_EQ(form->RzEdit1->text(), QStringLiteral("127.0.0.9"));
    }
}

// The system's adapter listing fails (as getifaddrs does when the kernel can't answer).
int FailingLister(ifaddrs** /*list*/) {
    errno = ENOBUFS;
    return -1;
}

// A failed listing at the form's creation is shown in the standard error box; the form is
// created all the same, with an empty list.
TEST_F(AddressesTest, AFailedListingAtCreationIsShownAndTheFormMadeAllTheSame) {
    form.reset();
    boxes.clear();
    ruvo::net::SetInterfaceListerForTests(&FailingLister);
    form = std::make_unique<TServer_Print_frm>();
    ruvo::net::SetInterfaceListerForTests(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, ruvo::ui::Icon::Error);
    EXPECT_EQ(boxes[0].buttons, std::vector<Button>{Button::Ok});
    EXPECT_TRUE(boxes[0].text.contains(QString::fromLocal8Bit(std::strerror(ENOBUFS))))
        << boxes[0].text.toStdString();
    EXPECT_EQ(form->ListBox2->count(), 0);
    EXPECT_NE(form->IdHTTP1, nullptr);
}

// On My IP, a failed listing leaves the handler for the default handler's box: the list is
// left empty, the query is not sent and the answer box keeps its text.
TEST_F(AddressesTest, AFailedListingOnMyIPReachesTheDefaultHandlerAndSendsNoQuery) {
    HttpStub stub({Answer("200 OK", "", "must not be asked")});
    form->IdHTTP1->SetOriginOverride(QUrl(stub.Origin()));
    form->ListBox2->clear();
    form->ListBox2->addItems({QStringLiteral("10.9.9.9")});
    form->RzMemo2->setPlainText(QStringLiteral("earlier answer"));
    boxes.clear();
    ruvo::net::SetInterfaceListerForTests(&FailingLister);
    form->RzBitBtn6->click();
    ruvo::net::SetInterfaceListerForTests(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, ruvo::ui::Icon::Error);
    EXPECT_TRUE(boxes[0].text.contains(QString::fromLocal8Bit(std::strerror(ENOBUFS))))
        << boxes[0].text.toStdString();
    EXPECT_EQ(form->ListBox2->count(), 0);
    EXPECT_EQ(form->RzMemo2->toPlainText(), QStringLiteral("earlier answer"));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(stub.Requests().empty());

    // The listing back, My IP works again.
    form->RzBitBtn6->click();
    EXPECT_EQ(form->RzMemo2->toPlainText(), QStringLiteral("must not be asked"));
    EXPECT_EQ(Lines(form->ListBox2), SystemIPv4Addresses());
    EXPECT_EQ(boxes.size(), 1u);
}

struct QueryCase {
    const char* name;
    QByteArray answer;  // empty: the stub closes without answering; "refused": no listener
    QString shown;
};

TEST_F(AddressesTest, PublicAddressQueryShowsTheWholeBodyOrTheFailureText) {
    QByteArray longBody;
    for (int i = 1; i <= 60; ++i) longBody += "{\"line\": " + QByteArray::number(i) + "}\n";
    const QByteArray persian = QStringLiteral("{\"city\":\"تهران\"}").toUtf8();
    const std::vector<QueryCase> cases = {
        {"200, long body",
         Answer("200 OK", "Content-Type: application/json; charset=utf-8\r\n", longBody),
         QString::fromUtf8(longBody)},
        {"200, empty body", Answer("200 OK", "Content-Type: application/json\r\n", ""), QString()},
        {"200, UTF-8 named",
         Answer("200 OK", "Content-Type: application/json; charset=utf-8\r\n", persian),
         QStringLiteral("{\"city\":\"تهران\"}")},
        {"200, no charset: a character per byte",
         Answer("200 OK", "Content-Type: application/json\r\n", "{\"a\":\"\xe9\"}"),
         QStringLiteral("{\"a\":\"\u00e9\"}")},
        {"200, XML declaration decides",
         Answer("200 OK", "Content-Type: text/xml\r\n",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ip>\xd8\xaa</ip>"),
         QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ip>\u062a</ip>")},
        {"200, body that does not decode",
         Answer("200 OK", "Content-Type: application/json; charset=utf-8\r\n", "\xff\xfe\xc3"),
         kNoInternet},
        {"201 is success too", Answer("201 Created", "", "made"), QStringLiteral("made")},
        {"302 is not followed", Answer("302 Found", "Location: %ORIGIN%/elsewhere\r\n", "moved"),
         kNoInternet},
        {"500", Answer("500 Internal Server Error", "", "oops"), kNoInternet},
        {"chunked body",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4\r\nabcd\r\n3;ext=1\r\nefg\r\n0\r\nX-Trailer: t\r\n\r\n",
         QStringLiteral("abcdefg")},
        {"no length: the body runs to the close", "HTTP/1.0 200 OK\r\n\r\nto the end",
         QStringLiteral("to the end")},
        {"an interim 100 before the answer",
         "HTTP/1.1 100 Continue\r\n\r\n" + Answer("200 OK", "", "after 100"),
         QStringLiteral("after 100")},
        {"body shorter than its length",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc", kNoInternet},
        {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc",
         kNoInternet},
        {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n\r\n", kNoInternet},
        {"closed without an answer", QByteArray(), kNoInternet},
        {"connection refused", "refused", kNoInternet},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<HttpStub> stub;
        if (c.answer == "refused") {
            form->IdHTTP1->SetOriginOverride(
                QUrl(QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort())));
        } else {
            // A second answer is there for a redirect that would be followed; a connection
            // closed without a word is closed so again when the client tries once more.
            const QByteArray second =
                c.answer.isEmpty() ? QByteArray() : Answer("200 OK", "", "followed");
            stub = std::make_unique<HttpStub>(std::vector<QByteArray>{c.answer, second});
            form->IdHTTP1->SetOriginOverride(QUrl(stub->Origin()));
        }
        // An earlier answer, scrolled to its end, must not stay.
        form->RzMemo2->setPlainText(QStringLiteral("earlier\nanswer\nof\nseveral\nlines"));
        form->RzMemo2->moveCursor(QTextCursor::End);

        form->RzBitBtn6Click();

        EXPECT_EQ(form->RzMemo2->toPlainText(), c.shown);
        EXPECT_EQ(form->RzMemo2->textCursor().position(), 0);
        EXPECT_EQ(form->RzMemo2->verticalScrollBar()->value(), 0);
        if (stub) {
            const auto requests = stub->Requests();
            ASSERT_GE(requests.size(), 1u);
            for (const QByteArray& r : requests) EXPECT_FALSE(r.startsWith("GET /elsewhere"));
            EXPECT_TRUE(requests[0].startsWith("GET /json HTTP/1.1\r\n"))
                << requests[0].toStdString();
        }
    }
    EXPECT_TRUE(boxes.empty());
}

// The request's header lines, sorted; its request line apart.
QStringList HeaderLines(const QByteArray& head, QString& requestLine) {
    QStringList lines = QString::fromLatin1(head).split(QStringLiteral("\r\n"));
    requestLine = lines.isEmpty() ? QString() : lines.takeFirst();
    lines.removeAll(QString());  // the blank line that ends the head
    lines.sort();
    return lines;
}

// Exactly the client's own headers go out: the Host, its User-Agent and Accept, no
// compressed answers, and from the second query on the cookie the service has set. Nothing
// of a browser's or a cache's (no Accept-Language, no Cache-Control, no Pragma).
TEST_F(AddressesTest, RequestCarriesExactlyTheClientsHeadersAndKeepsCookies) {
    HttpStub stub({Answer("200 OK", "Set-Cookie: sid=abc123; Path=/\r\n", "first"),
                   Answer("200 OK", "", "second")});
    form->IdHTTP1->SetOriginOverride(QUrl(stub.Origin()));
    form->RzBitBtn6Click();
    EXPECT_EQ(form->RzMemo2->toPlainText(), QStringLiteral("first"));
    form->RzBitBtn6Click();
    EXPECT_EQ(form->RzMemo2->toPlainText(), QStringLiteral("second"));

    const auto requests = stub.Requests();
    ASSERT_EQ(requests.size(), 2u);
    QStringList expected = {
        QStringLiteral("Host: ") + QUrl(stub.Origin()).authority(),
        QStringLiteral("User-Agent: Mozilla/3.0 (compatible; Indy Library)"),
        QStringLiteral("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"),
        QStringLiteral("Accept-Encoding: identity"),
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        QStringList want = expected;
        if (i == 1) want << QStringLiteral("Cookie: sid=abc123");
        want.sort();
        QString requestLine;
        EXPECT_EQ(HeaderLines(requests[i], requestLine), want) << requests[i].toStdString();
        EXPECT_EQ(requestLine, QStringLiteral("GET /json HTTP/1.1"));
    }
}

// The window keeps handling its events while the query waits: the stub answers only once
// an event of the window's thread has run.
TEST_F(AddressesTest, WindowStaysResponsiveWhileTheQueryWaits) {
    HttpStub stub({Answer("200 OK", "", "in time")});
    stub.HoldAnswers();
    form->IdHTTP1->SetOriginOverride(QUrl(stub.Origin()));
    bool ticked = false;
    QTimer::singleShot(20, form.get(), [&] {
        ticked = true;
        stub.Release();
    });
    form->RzBitBtn6Click();
    EXPECT_TRUE(ticked);
    EXPECT_FALSE(stub.AnsweredLate());
    EXPECT_EQ(form->RzMemo2->toPlainText(), QStringLiteral("in time"));
}

// Connecting is given up after the connect time-out. A listener whose accept queue is full
// and that never accepts drops new connection attempts, so a connect hangs.
TEST(HttpClientTest, ConnectAttemptIsGivenUpAfterTheTimeOut) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(f);
    }

    ruvo::net::HttpClient client;
    client.SetConnectTimeout(300);
    EXPECT_THROW(client.Get(QStringLiteral("http://127.0.0.1:%1/json").arg(ntohs(addr.sin_port))),
                 ruvo::net::HttpError);
    EXPECT_FALSE(client.Busy());
    EXPECT_EQ(client.ConnectTimeout(), 300);
    EXPECT_EQ(ruvo::net::HttpClient().ConnectTimeout(), 120000);
    for (int f : fillers) ::close(f);
    ::close(listener);
}

}  // namespace
