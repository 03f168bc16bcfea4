// The thread-per-connection server and the blocking I/O of a connection, driven over real
// loopback TCP with small handlers of the test's own.

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/TcpServer.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/Wait.h"

using namespace std::chrono_literals;
using ruvo::net::BindError;
using ruvo::net::Connection;
using ruvo::net::IoError;
using ruvo::net::PayloadSink;
using ruvo::net::TcpServer;
using ruvo::test::LoopbackClient;

namespace {

const std::string kBindText = "Could not bind socket. Address and port are already in use.";

using ruvo::test::WaitUntil;

// Records what the server hands to a payload sink.
class RecordingSink final : public PayloadSink {
  public:
    explicit RecordingSink(std::int64_t limit = INT64_MAX) : limit_(limit) {}
    void Reserve(std::int64_t length) override {
        reserved = length;
        if (length > limit_) throw std::runtime_error("no room");
    }
    void Write(const char* data, std::size_t size) override { bytes.append(data, size); }
    std::int64_t reserved = -99;  // -99: Reserve was not called
    std::string bytes;

  private:
    std::int64_t limit_;
};

// What one handler call saw.
struct Call {
    std::int32_t command = 0;
    std::int64_t reserved = -99;
    std::string payload;
    bool completed = false;
    std::string error;
    std::string peer;
};

// A server whose handler the test chooses, with a thread-safe log of the calls.
class Server : public ::testing::Test {
  protected:
    void StartWith(std::function<void(Connection&, Call&)> body) {
        body_ = std::move(body);
        server_ = std::make_unique<TcpServer>([this](Connection& c) {
            Call call;
            try {
                body_(c, call);
            } catch (const std::exception& e) {
                call.error = e.what();
                Record(call);
                throw;
            }
            Record(call);
        });
        server_->SetDefaultPort(0);
        server_->Start();
        ASSERT_TRUE(server_->Active());
        port_ = server_->BoundPort();
        ASSERT_NE(port_, 0);
    }

    void Record(const Call& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    std::vector<Call> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool WaitForCalls(std::size_t n) {
        return WaitUntil([&] { return Calls().size() >= n; });
    }

    // The job protocol's text job, read with the length rules into a recording sink; any
    // other command word is answered with one line and the connection closed.
    static void JobHandler(Connection& c, Call& call) {
        call.command = c.ReadLongInt();
        call.peer = c.PeerIP().toStdString();
        if (call.command != 1) {
            c.WriteLn("Ready.");
            c.Disconnect();
            call.completed = true;
            return;
        }
        RecordingSink sink(1 << 20);
        try {
            c.ReadStream(sink, c.ReadLongInt());
        } catch (...) {
            call.reserved = sink.reserved;
            call.payload = sink.bytes;
            throw;
        }
        call.reserved = sink.reserved;
        call.payload = sink.bytes;
        call.completed = true;
    }

    void TearDown() override {
        if (server_) server_->Stop();
    }

    std::function<void(Connection&, Call&)> body_;
    std::unique_ptr<TcpServer> server_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

std::string Int(std::int32_t v) {
    return LoopbackClient::BigEndian(v);
}

TEST_F(Server, PayloadLengthRules) {
    StartWith(JobHandler);
    const std::string big(300000, 'x');  // several times the read buffer
    const struct Case {
        const char* what;
        std::string request;  // after the command word 1
        bool halfClose;       // the sender closes its side after the request
        std::int64_t reserved;
        std::string payload;
        bool completed;
    } cases[] = {
        {"N > 0: exactly N", Int(5) + "HELLO", false, 5, "HELLO", true},
        {"0: none", Int(0), false, 0, "", true},
        {"-1 then M >= 0", Int(-1) + Int(3) + "abc", false, 3, "abc", true},
        {"-1 then 0", Int(-1) + Int(0), false, 0, "", true},
        {"-1 then negative: until close", Int(-1) + Int(-1) + "tail\0bytes", true, -99,
         "tail\0bytes", true},
        {"-2: until close", Int(-2) + std::string("any\r\nbytes\0", 11), true, -99,
         std::string("any\r\nbytes\0", 11), true},
        {"INT32_MIN: until close", Int(INT32_MIN) + "z", true, -99, "z", true},
        {"300 travels as 00 00 01 2C", std::string("\0\0\x01\x2C", 4) + std::string(300, 'p'),
         false, 300, std::string(300, 'p'), true},
        {"larger than the buffer", Int(static_cast<int>(big.size())) + big, false,
         static_cast<std::int64_t>(big.size()), big, true},
        {"stops short", Int(1000) + std::string(400, 's'), true, 1000, std::string(400, 's'),
         false},
        {"no room: nothing read", Int((1 << 20) + 1) + "abc", true, (1 << 20) + 1, "", false},
        {"-1 without its second length", Int(-1) + "ab", true, -99, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's connection is over, with all of its calls.
        ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCount() == 0; }));
        const std::size_t before = Calls().size();
        LoopbackClient client(port_);
        client.WriteBytes(Int(1) + c.request);
        if (c.halfClose) client.ShutdownWrite();
        ASSERT_TRUE(WaitForCalls(before + 1));
        const Call call = Calls()[before];
        EXPECT_EQ(call.command, 1);
        EXPECT_EQ(call.reserved, c.reserved);
        EXPECT_EQ(call.payload, c.payload);
        EXPECT_EQ(call.completed, c.completed) << call.error;
    }
}

TEST_F(Server, RequestsBackToBackAreHandledInOrderAndExtraBytesStartTheNext) {
    StartWith(JobHandler);
    LoopbackClient client(port_);
    // Two jobs in one write; the second announces 2 but sends 6: its last 4 bytes are the
    // next command word (7), which is answered and closes the connection.
    client.WriteBytes(Int(1) + Int(3) + "one" + Int(1) + Int(2) + "tw" + Int(7));
    EXPECT_EQ(client.ReadUntilClose().toStdString(), "Ready.\r\n");
    ASSERT_TRUE(WaitForCalls(3));
    const auto calls = Calls();
    EXPECT_EQ(calls[0].payload, "one");
    EXPECT_EQ(calls[1].payload, "tw");
    EXPECT_EQ(calls[2].command, 7);
}

TEST_F(Server, AnOpenConnectionWaitsForAFurtherRequest) {
    StartWith(JobHandler);
    LoopbackClient client(port_);
    client.WriteBytes(Int(1) + Int(1) + "a");
    ASSERT_TRUE(WaitForCalls(1));
    // Nothing was unread when the first call returned, but the connection was open.
    client.WriteBytes(Int(1) + Int(1) + "b");
    ASSERT_TRUE(WaitForCalls(2));
    EXPECT_EQ(Calls()[1].payload, "b");
    // A close while the handler waits for the command word fails that read.
    client.Close();
    ASSERT_TRUE(WaitForCalls(3));
    EXPECT_FALSE(Calls()[2].completed);
    EXPECT_FALSE(Calls()[2].error.empty());
    EXPECT_TRUE(WaitUntil([&] { return server_->ConnectionCount() == 0; }));
}

TEST_F(Server, AClosedSenderAfterAPayloadUntilCloseEndsQuietly) {
    StartWith(JobHandler);
    LoopbackClient client(port_);
    client.WriteBytes(Int(1) + Int(-2) + "abc");
    client.ShutdownWrite();
    EXPECT_EQ(client.ReadUntilClose(), QByteArray());
    ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCount() == 0; }));
    // The close was already known when the handler returned: it is not called again.
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_TRUE(Calls()[0].completed);
}

TEST_F(Server, DisconnectDropsWhatTheSenderAddedAndAnExceptionEndsTheConnection) {
    StartWith([](Connection& c, Call& call) {
        call.command = c.ReadLongInt();
        if (call.command == 9) throw IoError("handler failed");
        c.WriteLn("Ruvo Print Sevice Ready.");
        c.Disconnect();
    });
    {
        LoopbackClient client(port_);
        client.WriteBytes(Int(3));
        EXPECT_EQ(client.ReadUntilClose().toStdString(), "Ruvo Print Sevice Ready.\r\n");
    }
    {
        // Bytes beyond the greeted word arrive together with it: the handler isn't called
        // for them.
        LoopbackClient client(port_);
        client.WriteBytes(Int(0) + Int(1) + Int(0));
        EXPECT_EQ(client.ReadUntilClose().toStdString(), "Ruvo Print Sevice Ready.\r\n");
    }
    {
        LoopbackClient client(port_);
        client.WriteBytes(Int(9) + Int(0) + Int(0));
        EXPECT_EQ(client.ReadUntilClose(), QByteArray());
    }
    ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCount() == 0; }));
    EXPECT_EQ(Calls().size(), 3u);
}

TEST_F(Server, ListensOnIpv4AndIpv6AndGivesThePeersAddress) {
    StartWith(JobHandler);
    const std::uint16_t port6 = server_->BoundPort(true);
    {
        LoopbackClient client(port_, false, "127.0.0.9");
        client.WriteBytes(Int(0));
        client.ReadUntilClose();
    }
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(Calls()[0].peer, "127.0.0.9");
    if (port6 == 0) GTEST_SKIP() << "no IPv6 on this system";
    {
        LoopbackClient client(port6, true);
        client.WriteBytes(Int(0));
        client.ReadUntilClose();
    }
    ASSERT_TRUE(WaitForCalls(2));
    EXPECT_EQ(Calls()[1].peer, "::1");
}

TEST(TcpServerBind, AnOccupiedPortFailsAndLeavesNothingListening) {
    // Occupy only the IPv6 side of a port that is free on IPv4, so the IPv4 binding
    // succeeds first and must be given up again.
    int holder = -1;
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 50 && holder < 0; ++attempt) {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        socklen_t length = sizeof v4;
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&v4), sizeof v4), 0);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&v4), &length);
        port = ntohs(v4.sin_port);

        holder = ::socket(AF_INET6, SOCK_STREAM, 0);
        if (holder < 0) {
            ::close(probe);
            GTEST_SKIP() << "no IPv6 on this system";
        }
        const int on = 1;
        ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_any;
        v6.sin6_port = htons(port);
        if (::bind(holder, reinterpret_cast<sockaddr*>(&v6), sizeof v6) != 0 ||
            ::listen(holder, 1) != 0) {
            ::close(holder);
            holder = -1;
        }
        ::close(probe);
    }
    ASSERT_GE(holder, 0);

    TcpServer server([](Connection&) {});
    server.SetDefaultPort(port);
    try {
        server.Start();
        FAIL() << "Start succeeded on an occupied port";
    } catch (const BindError& e) {
        EXPECT_EQ(e.what(), kBindText);
    }
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.BoundPort(), 0);
    EXPECT_THROW(LoopbackClient(port, false, {}, 2s), std::runtime_error);  // refused
    ::close(holder);

    // The same server object starts again after the failure. The freed port could be taken
    // by a parallel test meanwhile, so let the system choose one.
    server.SetDefaultPort(0);
    server.Start();
    EXPECT_TRUE(server.Active());
    EXPECT_NE(server.BoundPort(), 0);
    server.Stop();
    EXPECT_FALSE(server.Active());
}

TEST_F(Server, StopClosesIdleAndMidTransferConnectionsAndJoinsEveryThread) {
    StartWith(JobHandler);
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<LoopbackClient>(port_));
    auto known = std::make_unique<LoopbackClient>(port_);
    known->WriteBytes(Int(1) + Int(1000) + std::string(400, 'k'));
    auto untilClose = std::make_unique<LoopbackClient>(port_);
    untilClose->WriteBytes(Int(1) + Int(-2) + "partial");
    ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCount() == 22; }));

    server_->Stop();
    EXPECT_FALSE(server_->Active());
    EXPECT_EQ(server_->ConnectionCount(), 0u);
    // Every handler ended in a failed read; the stop is never taken for the sender's close.
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 22u);
    for (const Call& call : calls) EXPECT_FALSE(call.completed) << call.payload;
    for (auto& c : clients) EXPECT_TRUE(c->WaitForClose(10s));
    EXPECT_TRUE(known->WaitForClose(10s));
    EXPECT_TRUE(untilClose->WaitForClose(10s));
    EXPECT_THROW(LoopbackClient(port_, false, {}, 2s), std::runtime_error);

    // And it starts again.
    server_->Start();
    LoopbackClient again(server_->BoundPort());
    again.WriteBytes(Int(5));
    EXPECT_EQ(again.ReadUntilClose().toStdString(), "Ready.\r\n");
}

TEST_F(Server, StopFinishesAJobWhosePayloadHasArrived) {
    std::promise<void> printing;
    std::promise<void> mayFinish;
    auto mayFinishFuture = mayFinish.get_future().share();
    std::atomic<bool> sawInactive{false};
    StartWith([&](Connection& c, Call& call) {
        call.command = c.ReadLongInt();
        RecordingSink sink;
        c.ReadStream(sink, c.ReadLongInt());
        call.payload = sink.bytes;
        printing.set_value();
        mayFinishFuture.wait();  // slow work that doesn't touch the socket
        sawInactive = !server_->Active();
        call.completed = true;
    });
    LoopbackClient client(port_);
    client.WriteBytes(Int(1) + Int(4) + "done");
    ASSERT_EQ(printing.get_future().wait_for(10s), std::future_status::ready);

    auto stopped = std::async(std::launch::async, [&] { server_->Stop(); });
    ASSERT_TRUE(WaitUntil([&] { return !server_->Active(); }));
    // Stop waits for the job (it can't be past it: the job is blocked until we let go).
    EXPECT_NE(stopped.wait_for(0ms), std::future_status::ready);
    mayFinish.set_value();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(sawInactive);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_TRUE(Calls()[0].completed);
    EXPECT_EQ(Calls()[0].payload, "done");
}

// A payload read until the sender's close is whole once that close has arrived: a stop
// that comes after it (the handler not having read it yet) still finishes the job, with
// every byte. Without the close, the same stop fails it, keeping the bytes that came.
TEST_F(Server, AStopAfterTheSendersCloseFinishesAPayloadUntilTheClose) {
    std::promise<void> headerRead;
    std::promise<void> mayRead;
    auto mayReadFuture = mayRead.get_future().share();
    StartWith([&](Connection& c, Call& call) {
        call.command = c.ReadLongInt();
        const std::int32_t length = c.ReadLongInt();
        headerRead.set_value();
        mayReadFuture.wait();  // the stop comes meanwhile
        RecordingSink sink;
        try {
            c.ReadStream(sink, length);
        } catch (...) {
            call.payload = sink.bytes;
            throw;
        }
        call.payload = sink.bytes;
        call.completed = true;
    });
    const std::string payload(50000, 'c');
    LoopbackClient client(port_);
    client.WriteBytes(Int(1) + Int(-2) + payload);
    client.ShutdownWrite();
    ASSERT_EQ(headerRead.get_future().wait_for(10s), std::future_status::ready);
    // Every byte and the close have reached the server's side.
    ASSERT_TRUE(WaitUntil([&] {
        int unacknowledged = -1;
        ::ioctl(client.Handle(), SIOCOUTQ, &unacknowledged);
        return unacknowledged == 0;
    }));

    auto stopped = std::async(std::launch::async, [&] { server_->Stop(); });
    ASSERT_TRUE(WaitUntil([&] { return !server_->Active(); }));
    mayRead.set_value();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_TRUE(Calls()[0].completed) << Calls()[0].error;
    EXPECT_EQ(Calls()[0].payload.size(), payload.size());
}

TEST_F(Server, AStopBeforeTheSendersCloseFailsAPayloadUntilTheClose) {
    std::promise<void> headerRead;
    std::promise<void> mayRead;
    auto mayReadFuture = mayRead.get_future().share();
    StartWith([&](Connection& c, Call& call) {
        call.command = c.ReadLongInt();
        const std::int32_t length = c.ReadLongInt();
        headerRead.set_value();
        mayReadFuture.wait();
        RecordingSink sink;
        try {
            c.ReadStream(sink, length);
        } catch (...) {
            call.payload = sink.bytes;
            throw;
        }
        call.completed = true;
    });
    LoopbackClient client(port_);
    client.WriteBytes(Int(1) + Int(-2) + "arrived");
    ASSERT_EQ(headerRead.get_future().wait_for(10s), std::future_status::ready);

    auto stopped = std::async(std::launch::async, [&] { server_->Stop(); });
    ASSERT_TRUE(WaitUntil([&] { return !server_->Active(); }));
    mayRead.set_value();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_FALSE(Calls()[0].completed);
    EXPECT_EQ(Calls()[0].payload, "arrived");  // the bytes that came are kept all the same
    EXPECT_TRUE(client.WaitForClose(10s));
}

TEST_F(Server, ManyConnectionsAtOnceEachGetAThread) {
    std::atomic<int> inside{0};
    std::promise<void> release;
    auto released = release.get_future().share();
    StartWith([&](Connection& c, Call& call) {
        call.command = c.ReadLongInt();
        ++inside;
        released.wait();
        c.WriteLn(std::to_string(call.command));
        c.Disconnect();
    });
    constexpr int kClients = 100;  // far beyond the listen backlog of 15
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(port_));
        clients.back()->WriteInt(i);
    }
    // Every handler runs at the same time: none waits for another to end.
    ASSERT_TRUE(WaitUntil([&] { return inside.load() == kClients; }));
    EXPECT_EQ(server_->ConnectionCount(), static_cast<std::size_t>(kClients));
    release.set_value();
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(clients[i]->ReadUntilClose().toStdString(), std::to_string(i) + "\r\n");
    }
}

// The threads of this process, as the system counts them.
std::size_t ProcessThreads() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        static_cast<void>(entry);
        ++n;
    }
    return n;
}

TEST_F(Server, ThreadsThatServedAConnectionServeLaterOnesEachAloneAndTheStopJoinsThem) {
    const std::size_t threadsBefore = ProcessThreads();
    std::mutex threadsMutex;
    std::set<std::thread::id> inside;
    std::atomic<int> overlaps{0};
    std::atomic<int> held{0};
    std::promise<void> release;
    auto released = release.get_future().share();
    StartWith([&](Connection& c, Call& call) {
        call.command = c.ReadLongInt();
        {
            std::lock_guard lock(threadsMutex);
            if (!inside.insert(std::this_thread::get_id()).second) ++overlaps;
        }
        if (call.command == 2) {
            ++held;
            released.wait();
        }
        {
            std::lock_guard lock(threadsMutex);
            inside.erase(std::this_thread::get_id());
        }
        c.WriteLn(std::to_string(call.command));
        c.Disconnect();
    });
    // One connection after the other, then many held at once beside more one after the
    // other: the threads left from the first ones serve later ones, never two at a time.
    for (int i = 0; i < 20; ++i) {
        LoopbackClient client(port_);
        client.WriteInt(1);
        EXPECT_EQ(client.ReadUntilClose().toStdString(), "1\r\n");
    }
    std::vector<std::unique_ptr<LoopbackClient>> heldClients;
    for (int i = 0; i < 30; ++i) {
        heldClients.push_back(std::make_unique<LoopbackClient>(port_));
        heldClients.back()->WriteInt(2);
    }
    ASSERT_TRUE(WaitUntil([&] { return held.load() == 30; }));
    for (int i = 0; i < 20; ++i) {
        LoopbackClient client(port_);
        client.WriteInt(1);
        EXPECT_EQ(client.ReadUntilClose().toStdString(), "1\r\n");
    }
    release.set_value();
    for (auto& client : heldClients) EXPECT_EQ(client->ReadUntilClose().toStdString(), "2\r\n");
    EXPECT_EQ(overlaps.load(), 0);
    // A handler's call is logged after the close its client has seen.
    EXPECT_TRUE(WaitForCalls(70));
    EXPECT_EQ(Calls().size(), 70u);

    // Threads waiting for a next connection end with the stop, at once.
    server_->Stop();
    EXPECT_EQ(server_->ConnectionCount(), 0u);
    EXPECT_EQ(ProcessThreads(), threadsBefore);
}

TEST_F(Server, JobsOneAfterAnotherGoToTheThreadThatServedTheLastAndAQuietServerEndsTheRest) {
    std::mutex servedMutex;
    std::vector<std::thread::id> servedBy;
    StartWith([&](Connection& c, Call& call) {
        call.command = c.ReadLongInt();
        {
            std::lock_guard lock(servedMutex);
            servedBy.push_back(std::this_thread::get_id());
        }
        c.WriteLn(std::to_string(call.command));
        c.Disconnect();
    });
    const std::size_t threadsAtStart = ProcessThreads();
    // One sender's jobs, each after the last one's close and a pause like a sender's: a
    // thread that sleeps between them is woken on its processor for each, which may cost
    // more than the job, so the one that just served takes the next.
    constexpr int kJobs = 15;  // well within a second, the linger of a waiting thread
    for (int i = 0; i < kJobs; ++i) {
        LoopbackClient client(port_);
        client.WriteInt(i);
        EXPECT_EQ(client.ReadUntilClose().toStdString(), std::to_string(i) + "\r\n");
        std::this_thread::sleep_for(40ms);
    }
    {
        std::lock_guard lock(servedMutex);
        ASSERT_EQ(servedBy.size(), static_cast<std::size_t>(kJobs));
        // The first job finds no thread waiting for one yet.
        for (int i = 2; i < kJobs; ++i) EXPECT_EQ(servedBy[i], servedBy[1]) << "job " << i;
    }
    // Quiet again, the server soon holds no more threads than right after its start.
    EXPECT_TRUE(WaitUntil([&] { return ProcessThreads() == threadsAtStart; }, 10s));
    EXPECT_EQ(ProcessThreads(), threadsAtStart);
}

// The listening sockets of this process on the port.
std::vector<int> ListeningSockets(std::uint16_t port) {
    std::vector<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
            continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        const std::uint16_t bound =
            address.ss_family == AF_INET6
                ? ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port)
                : ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
        if (bound == port) fds.push_back(fd);
    }
    return fds;
}

TEST_F(Server, AListenerThatFailsEndsTheServiceWhichNoLongerClaimsToBeActive) {
    const std::size_t threadsBefore = ProcessThreads();
    std::promise<void> release;
    auto released = release.get_future().share();
    StartWith([&](Connection& c, Call& call) {
        call.command = c.ReadLongInt();
        released.wait();
        c.WriteLn(std::to_string(call.command));
        c.Disconnect();
    });
    LoopbackClient held(port_);
    held.WriteInt(7);
    ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCount() == 1; }));

    // Shut down under the server, the listener makes every accept fail.
    const auto listening = ListeningSockets(port_);
    ASSERT_FALSE(listening.empty());
    ASSERT_EQ(::shutdown(listening.front(), SHUT_RDWR), 0);
    ASSERT_TRUE(WaitUntil([&] { return !server_->Active(); }));

    // A connection being served is served to its end; the stop still joins every thread.
    release.set_value();
    EXPECT_EQ(held.ReadUntilClose().toStdString(), "7\r\n");
    server_->Stop();
    EXPECT_FALSE(server_->Active());
    EXPECT_EQ(server_->ConnectionCount(), 0u);
    EXPECT_EQ(ProcessThreads(), threadsBefore);
    // And it starts again.
    server_->Start();
    EXPECT_TRUE(server_->Active());
}

TEST_F(Server, AWriteToAVanishedPeerFailsWithoutSigpipe) {
    std::promise<void> peerGone;
    auto peerGoneFuture = peerGone.get_future().share();
    StartWith([&](Connection& c, Call& call) {
        call.command = c.ReadLongInt();
        peerGoneFuture.wait();
        // The first write may still be taken by the kernel; a later one meets the reset.
        for (int i = 0; i < 100; ++i) c.WriteLn(std::string(1000, 'w'));
        call.completed = true;
    });
    // With the default action a SIGPIPE would end this test program.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    {
        LoopbackClient client(port_);
        client.WriteInt(0);
        ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCount() == 1; }));
        const linger reset{1, 0};  // close with a reset
        ::setsockopt(client.Handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    peerGone.set_value();
    ASSERT_TRUE(WaitForCalls(1));
    std::signal(SIGPIPE, previous);
    EXPECT_FALSE(Calls()[0].completed);
    EXPECT_FALSE(Calls()[0].error.empty());
}

}  // namespace
