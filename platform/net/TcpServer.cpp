#include "platform/net/TcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/SocketConnection.h"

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

struct Listener {
    int fd = -1;
    bool ipv6 = false;
    std::thread thread;
};

// One accepted connection. Its socket is closed only by its own thread, under the server's
// mutex, so a stop never shuts down a descriptor number that was already handed on.
struct ConnectionRecord {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> finished{false};
};

void CloseAll(std::vector<std::unique_ptr<Listener>>& listeners) {
    for (auto& l : listeners) {
        if (l->fd >= 0) ::close(l->fd);
    }
    listeners.clear();
}

}  // namespace

struct TcpServer::Impl {
    explicit Impl(Handler h) : handler(std::move(h)) {}

    Handler handler;
    std::uint16_t defaultPort = 8082;
    std::atomic<bool> active{false};
    std::atomic<bool> stopping{false};
    std::atomic<std::uint16_t> boundPort4{0};
    std::atomic<std::uint16_t> boundPort6{0};

    std::mutex control;  // Start and Stop
    int wakeFd = -1;     // an eventfd that ends the accept loops
    std::vector<std::unique_ptr<Listener>> listeners;

    mutable std::mutex mutex;  // connections
    std::list<std::unique_ptr<ConnectionRecord>> connections;

    // Accepted sockets waiting for their thread. Accepting only queues them, so the
    // listen queue is emptied at the pace of accept() rather than of thread creation,
    // and a burst of connects doesn't overflow it.
    std::mutex acceptedMutex;
    std::condition_variable acceptedReady;
    std::deque<std::pair<int, QString>> accepted;
    // Written and read under acceptedMutex; atomic as well so that a checker that can't see
    // the condition variable's hand-over of the mutex has nothing to report.
    std::atomic<bool> spawnerDone{false};
    std::thread spawner;

    // Returns the listening socket, -1 when the system has no such address family, or
    // throws BindError.
    int OpenListener(int family);
    void AcceptLoop(Listener* listener);
    void SpawnLoop();
    void Spawn(int fd, QString peer);
    void RunConnection(ConnectionRecord* record, int fd, QString peer);
    void ReapFinished();
    void StopLocked();
};

int TcpServer::Impl::OpenListener(int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (family == AF_INET6 && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) return -1;
        throw BindError(std::string("Could not create socket: ") + std::strerror(errno));
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        // IPv4 has its own socket, so this one takes IPv6 only.
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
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
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        const int error = errno;
        ::close(fd);
        // A system whose IPv6 is switched off has no :: to bind.
        if (family == AF_INET6 && error == EADDRNOTAVAIL) return -1;
        throw BindError(kBindFailure);
    }
    if (::listen(fd, kBacklog) != 0) {
        ::close(fd);
        throw BindError(kBindFailure);
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
        const std::uint16_t port = family == AF_INET6
                                       ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
        (family == AF_INET6 ? boundPort6 : boundPort4).store(port);
    }
    return fd;
}

void TcpServer::Impl::AcceptLoop(Listener* listener) {
    for (;;) {
        pollfd fds[2] = {{listener->fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (stopping.load() || fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;

        // Everything pending, at once (the listener doesn't block).
        for (;;) {
            sockaddr_storage peer{};
            socklen_t peerLength = sizeof peer;
            const int fd = ::accept4(listener->fd, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                     SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: the pending connection stays queued; wait a
                    // moment (or for the stop) instead of spinning on it.
                    pollfd wake{wakeFd, POLLIN, 0};
                    ::poll(&wake, 1, 50);
                }
                break;
            }
            {
                std::lock_guard lock(acceptedMutex);
                accepted.emplace_back(fd, AddressText(peer));
            }
            acceptedReady.notify_one();
        }
    }
}

void TcpServer::Impl::SpawnLoop() {
    std::unique_lock lock(acceptedMutex);
    for (;;) {
        acceptedReady.wait(lock, [this] { return spawnerDone || !accepted.empty(); });
        if (spawnerDone) return;
        auto [fd, peer] = std::move(accepted.front());
        accepted.pop_front();
        lock.unlock();
        Spawn(fd, std::move(peer));
        lock.lock();
    }
}

void TcpServer::Impl::Spawn(int fd, QString peer) {
    ReapFinished();
    std::lock_guard lock(mutex);
    auto record = std::make_unique<ConnectionRecord>();
    record->fd = fd;
    ConnectionRecord* raw = record.get();
    try {
        raw->thread = std::thread(&Impl::RunConnection, this, raw, fd, std::move(peer));
    } catch (...) {
        // No thread to serve it: the connection is refused by closing it.
        ::close(fd);
        return;
    }
    connections.push_back(std::move(record));
}

void TcpServer::Impl::RunConnection(ConnectionRecord* record, int fd, QString peer) {
    {
        detail::SocketConnection connection(fd, std::move(peer), stopping);
        try {
            do {
                handler(connection);
            } while (connection.MoreToRead());
        } catch (...) {
            // A failure that leaves the handler ends the connection, silently.
        }
    }
    {
        std::lock_guard lock(mutex);
        ::close(record->fd);
        record->fd = -1;
    }
    record->finished.store(true);
}

void TcpServer::Impl::ReapFinished() {
    std::list<std::unique_ptr<ConnectionRecord>> done;
    {
        std::lock_guard lock(mutex);
        for (auto it = connections.begin(); it != connections.end();) {
            auto next = std::next(it);
            if ((*it)->finished.load()) done.splice(done.end(), connections, it);
            it = next;
        }
    }
    for (auto& record : done) record->thread.join();
}

void TcpServer::Impl::StopLocked() {
    active.store(false);
    stopping.store(true);
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
    for (auto& l : listeners) {
        if (l->thread.joinable()) l->thread.join();
    }
    CloseAll(listeners);
    boundPort4.store(0);
    boundPort6.store(0);
    {
        std::lock_guard lock(acceptedMutex);
        spawnerDone = true;
    }
    acceptedReady.notify_one();
    if (spawner.joinable()) spawner.join();
    // Accepted but never given a thread: closed like every other connection.
    for (auto& [fd, peer] : accepted) ::close(fd);
    accepted.clear();

    // No listener is left, so no connection can be added any more.
    std::list<std::unique_ptr<ConnectionRecord>> all;
    {
        std::lock_guard lock(mutex);
        for (auto& record : connections) {
            if (record->fd >= 0) ::shutdown(record->fd, SHUT_RDWR);
        }
        all.swap(connections);
    }
    for (auto& record : all) record->thread.join();

    if (wakeFd >= 0) ::close(wakeFd);
    wakeFd = -1;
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
    d.stopping.store(false);
    d.wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (d.wakeFd < 0) throw BindError(std::string("Could not start: ") + std::strerror(errno));
    try {
        for (const int family : {AF_INET, AF_INET6}) {
            const int fd = d.OpenListener(family);
            if (fd < 0) continue;
            auto listener = std::make_unique<Listener>();
            listener->fd = fd;
            listener->ipv6 = family == AF_INET6;
            d.listeners.push_back(std::move(listener));
        }
        d.spawnerDone = false;
        d.spawner = std::thread(&Impl::SpawnLoop, &d);
        for (auto& l : d.listeners) l->thread = std::thread(&Impl::AcceptLoop, &d, l.get());
    } catch (...) {
        d.StopLocked();
        throw;
    }
    d.active.store(true);
}

void TcpServer::Stop() {
    std::lock_guard lock(impl_->control);
    if (!impl_->active.load() && impl_->listeners.empty() && impl_->wakeFd < 0) {
        std::lock_guard connections(impl_->mutex);
        if (impl_->connections.empty()) return;
    }
    impl_->StopLocked();
}

bool TcpServer::Active() const {
    return impl_->active.load();
}

std::uint16_t TcpServer::BoundPort(bool ipv6) const {
    return ipv6 ? impl_->boundPort6.load() : impl_->boundPort4.load();
}

std::size_t TcpServer::ConnectionCount() const {
    std::lock_guard lock(impl_->mutex);
    std::size_t running = 0;
    for (const auto& record : impl_->connections) {
        if (!record->finished.load()) ++running;
    }
    return running;
}

}  // namespace ruvo::net
