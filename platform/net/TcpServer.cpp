#include "platform/net/TcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/Log.h"
#include "platform/net/SocketConnection.h"
#include "platform/system/Descriptor.h"

namespace ruvo::net {
namespace {

constexpr int kBacklog = 15;
constexpr const char* kBindFailure = "Could not bind socket. Address and port are already in use.";

QString AddressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return QString::fromLatin1(text);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text))
            return QString::fromLatin1(text);
    }
    return {};
}

void SetOption(int fd, int level, int name, const char* what) {
    const int on = 1;
    if (::setsockopt(fd, level, name, &on, sizeof on) != 0)
        qCDebug(lcNet) << "Could not set" << what << "on a listener:" << std::strerror(errno);
}

// How long a thread that has served its connection waits for the next one before it ends
// (the last one waiting stays). Back-to-back jobs then reuse threads instead of creating
// one each; a quiet server soon holds no more threads than before.
constexpr int kLingerMs = 1000;

// How much a thread lowers its own priority once it serves a connection on a server that
// has more connections being served than processors. The thread watching the listeners then
// gets a processor ahead of the crowd and keeps the listen queue short: a queue left full
// drops the handshakes of new connections, and the kernel's SYN cookies that stand in for
// them make it reset some of those connections, jobs and all.
constexpr int kBusyNice = 10;

}  // namespace

// One thread of the server. It serves one connection at a time, each to its end; between
// connections it waits in the kernel for the listeners itself.
struct Worker {
    std::thread thread;
    // The socket being served, -1 between connections; under the server's connection
    // mutex. It is closed only by this thread, after taking it out of here under the mutex,
    // so a stop never shuts down a descriptor number that was already handed on.
    int fd = -1;
    // Its priority lowered, for good (only the thread itself reads or writes it).
    bool yielding = false;
    // The connection's read buffer, kept from one connection to the next.
    std::unique_ptr<char[]> buffer;
};

struct TcpServer::Impl {
    explicit Impl(Handler h) : handler(std::move(h)) {}

    Handler handler;
    std::uint16_t defaultPort = 8082;
    std::atomic<bool> active{false};
    std::atomic<bool> stopping{false};
    // The listeners failed: the threads leave their wait, the server is no longer active.
    std::atomic<bool> failed{false};
    std::atomic<std::uint16_t> boundPort4{0};
    std::atomic<std::uint16_t> boundPort6{0};

    std::mutex control;  // Start and Stop
    // Readable once the server stops or its listeners failed: every waiting thread leaves.
    sys::UniqueFd wakeFd;
    std::vector<sys::UniqueFd> listeners;

    // Every thread that isn't serving a connection waits in the kernel for the listeners,
    // each in an epoll instance of its own that holds them exclusively, so a connection
    // wakes one of them, which accepts it and serves it itself: no thread hands a
    // connection to another. The thread that takes the last one waiting off the wait starts
    // another before it serves, and takes at once whatever else the listen queue holds, each
    // on a thread started for it: under load the queue is emptied at the pace of accept()
    // and thread creation, and a thread that has served its connection takes the next
    // waiting one without sleeping. A thread that waited the linger in vain ends, unless it
    // is the last one waiting.

    // Connections: every thread, and the sockets they serve. Stop sets `stopping` under it,
    // so a connection is either registered here before the stop (and shut down by it) or
    // closed by the thread that would have served it.
    mutable std::mutex mutex;
    // In the order of their start: a thread that starts another stores its handle before
    // it can end, so a stop that joins them in this order finds every handle stored.
    std::list<std::unique_ptr<Worker>> workers;
    std::condition_variable handleStored;
    // The thread that ended last, joined by the next one that ends (or by the stop).
    Worker* lastEnded = nullptr;
    std::atomic<std::size_t> serving{0};  // registered connections
    std::atomic<int> waiting{0};          // threads waiting for the listeners
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());

    // Returns the listening socket, empty when the system has no such address family, or
    // throws BindError.
    sys::UniqueFd OpenListener(int family);
    // Starts a thread that serves the connection fd (or waits for one, -1); false when none
    // could be started (the connection closed).
    bool StartWorker(int fd, QString peer);
    void WorkerMain(Worker* self, int fd, QString peer);
    sys::UniqueFd WatchListeners();
    // Waits for a connection and accepts it; false when the thread is to end.
    bool Accept(int epoll, int& fd, QString& peer);
    // One connection from a listen queue that has one, or -1.
    int AcceptOne(int listener, QString& peer, int& error);
    // A connection waiting in a listen queue, without waiting for one.
    bool TakeQueued(int& fd, QString& peer);
    // The thread that took the last waiting one off the wait: one to wait instead, and one
    // for each connection still queued.
    void Replenish();
    // The listeners failed: no connection can be taken any more.
    void Fail(const char* what, int error);
    // Takes a connection for this thread; false (the socket closed) once the server stops.
    bool Register(Worker* self, int fd);
    // Lowers this thread's priority, once, when more connections are being served than
    // there are processors (see kBusyNice).
    void YieldWhenBusy(Worker* self);
    void Serve(Worker* self, QString peer);
    void Finish(Worker* self);
    void StopLocked();
};

sys::UniqueFd TcpServer::Impl::OpenListener(int family) {
    sys::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        if (family == AF_INET6 && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) return {};
        throw BindError(std::string("Could not create socket: ") + std::strerror(errno));
    }
    SetOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, "SO_REUSEADDR");

    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        // IPv4 has its own socket, so this one takes IPv6 only.
        SetOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, "IPV6_V6ONLY");
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_any;
        v6.sin6_port = htons(defaultPort);
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_ANY);
        v4.sin_port = htons(defaultPort);
        length = sizeof v4;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        // A system whose IPv6 is switched off has no :: to bind.
        if (family == AF_INET6 && errno == EADDRNOTAVAIL) return {};
        throw BindError(kBindFailure);
    }
    if (::listen(fd.get(), kBacklog) != 0) throw BindError(kBindFailure);
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
        const std::uint16_t port = family == AF_INET6
                                       ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
        (family == AF_INET6 ? boundPort6 : boundPort4).store(port);
    }
    return fd;
}

sys::UniqueFd TcpServer::Impl::WatchListeners() {
    sys::UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll) return {};
    for (std::size_t i = 0; i <= listeners.size(); ++i) {
        epoll_event event{};
        // The wake-up reaches every thread; a connection only one.
        event.events = i < listeners.size() ? EPOLLIN | EPOLLEXCLUSIVE : EPOLLIN;
        event.data.fd = i < listeners.size() ? listeners[i].get() : wakeFd.get();
        if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, event.data.fd, &event) != 0) return {};
    }
    return epoll;
}

int TcpServer::Impl::AcceptOne(int listener, QString& peer, int& error) {
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd =
            ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            peer = AddressText(address);
            error = 0;
            return fd;
        }
        error = errno;
        // A connection that went away before it was taken, or the network's own errors on
        // it, which the accept reports: the next one is another connection.
        if (error == EINTR || error == ECONNABORTED || error == EPROTO || error == EPERM ||
            error == ENETDOWN || error == ENOPROTOOPT || error == EHOSTDOWN || error == ENONET ||
            error == EHOSTUNREACH || error == EOPNOTSUPP || error == ENETUNREACH)
            continue;
        return -1;
    }
}

void TcpServer::Impl::Fail(const char* what, int error) {
    qCDebug(lcNet) << "The service stops accepting connections:" << what << std::strerror(error);
    failed.store(true);
    active.store(false);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd.get(), &one, sizeof one);
}

bool TcpServer::Impl::Accept(int epoll, int& fd, QString& peer) {
    ++waiting;
    for (;;) {
        if (stopping.load() || failed.load()) break;
        epoll_event events[4];
        const int n = ::epoll_wait(epoll, events, 4, kLingerMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!stopping.load()) Fail("epoll_wait", errno);
            break;
        }
        if (n == 0) {
            // Nothing came: the thread ends, unless no other one would be left waiting.
            int count = waiting.load();
            while (count > 1) {
                if (waiting.compare_exchange_weak(count, count - 1)) return false;
            }
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == wakeFd.get()) break;
            int error = 0;
            fd = AcceptOne(events[i].data.fd, peer, error);
            if (fd >= 0) {
                if (waiting.fetch_sub(1) == 1) Replenish();
                return true;
            }
            if (stopping.load()) break;
            if (error == EAGAIN || error == EWOULDBLOCK) continue;  // another thread took it
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // Out of descriptors or memory: the connection stays queued; wait a moment
                // (or for the stop) instead of spinning on it.
                pollfd wake{wakeFd.get(), POLLIN, 0};
                ::poll(&wake, 1, 50);
                continue;
            }
            Fail("accept", error);
            break;
        }
    }
    --waiting;
    return false;
}

bool TcpServer::Impl::TakeQueued(int& fd, QString& peer) {
    for (const auto& listener : listeners) {
        int error = 0;
        fd = AcceptOne(listener.get(), peer, error);
        if (fd >= 0) return true;
    }
    return false;
}

void TcpServer::Impl::Replenish() {
    StartWorker(-1, {});
    for (const auto& listener : listeners) {
        for (;;) {
            QString peer;
            int error = 0;
            const int fd = AcceptOne(listener.get(), peer, error);
            if (fd < 0) break;
            StartWorker(fd, std::move(peer));
        }
    }
}

bool TcpServer::Impl::Register(Worker* self, int fd) {
    {
        std::lock_guard lock(mutex);
        if (!stopping.load()) {
            self->fd = fd;
            ++serving;
            return true;
        }
    }
    // Accepted before the stop, never served: closed like every other connection.
    ::close(fd);
    return false;
}

void TcpServer::Impl::YieldWhenBusy(Worker* self) {
    if (self->yielding || serving.load() <= processors) return;
    self->yielding = true;
    const auto tid = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0) ::setpriority(PRIO_PROCESS, tid, std::min(nice + kBusyNice, 19));
}

void TcpServer::Impl::Serve(Worker* self, QString peer) {
    if (!self->buffer) {
        self->buffer =
            std::make_unique_for_overwrite<char[]>(detail::SocketConnection::kBufferSize);
    }
    {
        detail::SocketConnection connection(self->fd, std::move(peer), stopping,
                                            self->buffer.get());
        try {
            do {
                handler(connection);
            } while (connection.MoreToRead());
        } catch (...) {
            // A failure that leaves the handler ends the connection, silently.
        }
    }
    sys::UniqueFd fd;
    {
        std::lock_guard lock(mutex);
        fd.reset(std::exchange(self->fd, -1));
        --serving;
    }
}

void TcpServer::Impl::WorkerMain(Worker* self, int fd, QString peer) {
    // A thread started for a connection has it registered already.
    bool registered = fd >= 0;
    const sys::UniqueFd epoll = WatchListeners();
    if (!epoll)
        qCDebug(lcNet) << "A service thread can't watch the listeners:" << std::strerror(errno);
    for (;;) {
        if (fd < 0 && self->yielding) {
            // A thread that lowered its priority takes what the listen queue holds at once,
            // but leaves the watch to threads that haven't: they take new connections
            // ahead of the crowd.
            if (!TakeQueued(fd, peer) && waiting.load() > 0) break;
        }
        if (fd < 0 && (!epoll || !Accept(epoll.get(), fd, peer))) break;
        if (registered || Register(self, fd)) {
            YieldWhenBusy(self);
            Serve(self, std::move(peer));
        }
        registered = false;
        fd = -1;
    }
    Finish(self);
}

void TcpServer::Impl::Finish(Worker* self) {
    std::unique_ptr<Worker> previous;
    {
        std::unique_lock lock(mutex);
        // A thread that ends at once may be faster than the one that started it: its handle
        // must be stored before the next one to end can join it.
        handleStored.wait(lock, [self] { return self->thread.joinable(); });
        // Once the server stops, the stop joins every thread.
        if (stopping.load()) return;
        if (lastEnded) {
            const auto it = std::find_if(workers.begin(), workers.end(),
                                         [this](const auto& w) { return w.get() == lastEnded; });
            previous = std::move(*it);
            workers.erase(it);
        }
        lastEnded = self;
    }
    if (previous) previous->thread.join();
}

bool TcpServer::Impl::StartWorker(int fd, QString peer) {
    sys::UniqueFd connection(fd);
    auto worker = std::make_unique<Worker>();
    Worker* raw = worker.get();
    {
        std::lock_guard lock(mutex);
        // Once the stop's shutdown has passed, the connection is closed, not served.
        if (stopping.load()) return false;
        if (connection) {
            raw->fd = connection.release();
            ++serving;
        }
        workers.push_back(std::move(worker));
    }
    std::thread thread;
    try {
        thread = std::thread(&Impl::WorkerMain, this, raw, raw->fd, std::move(peer));
    } catch (const std::exception& e) {
        // No thread to serve it: the connection is refused by closing it.
        qCDebug(lcNet) << "Could not start a service thread:" << e.what()
                       << (fd >= 0 ? "(its connection closed)" : "");
        std::lock_guard lock(mutex);
        if (raw->fd >= 0) {
            connection.reset(raw->fd);
            --serving;
        }
        workers.remove_if([raw](const auto& w) { return w.get() == raw; });
        return false;
    }
    {
        std::lock_guard lock(mutex);
        raw->thread = std::move(thread);
    }
    handleStored.notify_all();
    return true;
}

void TcpServer::Impl::StopLocked() {
    active.store(false);
    {
        // Every connection that has a thread is shut down; its thread ends the request
        // and then itself. Any other is closed by whoever holds it.
        std::lock_guard lock(mutex);
        stopping.store(true);
        for (auto& w : workers) {
            if (w->fd >= 0) ::shutdown(w->fd, SHUT_RDWR);
        }
    }
    if (wakeFd) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd.get(), &one, sizeof one);
    }
    // No new connection from here on (a thread may still be leaving its wait).
    for (auto& l : listeners) ::shutdown(l.get(), SHUT_RDWR);

    // Every thread sees the stop, so none is added; they are joined in the order of their
    // start (see `workers`).
    std::list<std::unique_ptr<Worker>> all;
    {
        std::lock_guard lock(mutex);
        all.swap(workers);
        lastEnded = nullptr;
    }
    for (auto& w : all) {
        if (w->thread.joinable()) w->thread.join();
    }
    waiting.store(0);
    failed.store(false);
    listeners.clear();
    boundPort4.store(0);
    boundPort6.store(0);
    wakeFd.reset();
}

TcpServer::TcpServer(Handler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {}

TcpServer::~TcpServer() {
    Stop();
}

void TcpServer::SetDefaultPort(std::uint16_t port) {
    std::lock_guard lock(impl_->control);
    impl_->defaultPort = port;
}

std::uint16_t TcpServer::DefaultPort() const {
    std::lock_guard lock(impl_->control);
    return impl_->defaultPort;
}

void TcpServer::Start() {
    std::lock_guard lock(impl_->control);
    Impl& d = *impl_;
    if (d.active.load()) return;
    // What is left of a run whose listeners failed.
    if (d.wakeFd) d.StopLocked();
    d.stopping.store(false);
    d.wakeFd.reset(::eventfd(0, EFD_CLOEXEC));
    if (!d.wakeFd) throw BindError(std::string("Could not start: ") + std::strerror(errno));
    try {
        for (const int family : {AF_INET, AF_INET6}) {
            if (auto fd = d.OpenListener(family)) d.listeners.push_back(std::move(fd));
        }
        if (!d.StartWorker(-1, {})) throw BindError("Could not start a service thread.");
    } catch (...) {
        d.StopLocked();
        throw;
    }
    d.active.store(true);
}

void TcpServer::Stop() {
    std::lock_guard lock(impl_->control);
    if (!impl_->wakeFd) return;  // stopped
    impl_->StopLocked();
}

bool TcpServer::Active() const {
    return impl_->active.load();
}

std::uint16_t TcpServer::BoundPort(bool ipv6) const {
    return ipv6 ? impl_->boundPort6.load() : impl_->boundPort4.load();
}

std::size_t TcpServer::ConnectionCount() const {
    return impl_->serving.load();
}

}  // namespace ruvo::net
