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
#include <deque>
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

// How long a thread that has served its connection waits for the next one before it ends.
// Back-to-back jobs then reuse threads instead of creating one each; a quiet server soon
// holds no more threads than before.
constexpr std::chrono::milliseconds kLinger = std::chrono::seconds(1);

// How much a thread lowers its own priority once it serves a connection on a server that
// has more connections being served than processors. The thread watching the listeners then
// gets a processor ahead of the crowd and keeps the listen queue short: a queue left full
// drops the handshakes of new connections, and the kernel's SYN cookies that stand in for
// them make it reset some of those connections, jobs and all.
constexpr int kBusyNice = 10;

}  // namespace

// One thread of the server. It serves one connection at a time, each to its end; between
// connections it waits a moment for the next, or, as the leader, watches the listeners.
struct Worker {
    std::thread thread;
    // Under the server's connection mutex:
    bool finished = false;  // the thread is done and may be joined
    // The socket being served, -1 between connections. It is closed only by this thread,
    // after taking it out of here under the mutex, so a stop never shuts down a descriptor
    // number that was already handed on.
    int fd = -1;
    // Its priority lowered, for good (only the thread itself reads or writes it).
    bool yielding = false;

    // What an idle worker is woken for, set by whoever took it off the idle list: to lead,
    // to serve a connection, or (neither) to end. Under its own mutex.
    std::mutex slotMutex;
    std::condition_variable woken;
    bool ready = false;
    bool lead = false;
    int handedFd = -1;
    QString handedPeer;

    // Its watch of the listeners (an epoll), made when it first leads; poll() alone where
    // none can be made.
    sys::UniqueFd watch;
    bool pollOnly = false;

    // The connection's read buffer, kept from one connection to the next.
    std::unique_ptr<char[]> buffer;
};

struct TcpServer::Impl {
    explicit Impl(Handler h) : handler(std::move(h)) {}

    Handler handler;
    std::uint16_t defaultPort = 8082;
    std::atomic<bool> active{false};
    std::atomic<bool> stopping{false};
    std::atomic<std::uint16_t> boundPort4{0};
    std::atomic<std::uint16_t> boundPort6{0};

    std::mutex control;    // Start and Stop
    sys::UniqueFd wakeFd;  // an eventfd that ends the leader's watch when the server stops
    std::vector<sys::UniqueFd> listeners;

    // Threads called leaders watch the listeners and accept. On a quiet server (no
    // connection being served or waiting) the accepting leader serves the connection
    // itself when an idle thread can take the watch over or another leader keeps it: no
    // hand-over, which is what one sender's jobs one after the other wait for. A thread
    // that ends a connection on a quiet server becomes a second leader, and since a new
    // connection wakes the leader that watched first, it goes to the thread that has been
    // serving, whose processor is still awake; the other one ends after the linger.
    // Otherwise a lone leader stays at accepting everything that is pending and queues each
    // connection for the spawner, which hands it to an idle thread or starts one for it. So
    // under load the listen queue is emptied at the pace of accept(), never of a thread's
    // wake-up or creation, and the leader shares no lock with the serving threads but the
    // brief one of the hand-over: a burst of connects doesn't overflow the queue.

    // Connections: every thread but the spawner's, and the sockets they serve. Stop sets
    // `stopping` under it, so a connection is either registered here before the stop (and
    // shut down by it) or closed by the thread that would have served it.
    mutable std::mutex mutex;
    std::list<std::unique_ptr<Worker>> workers;
    std::atomic<std::size_t> serving{0};  // registered connections
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());

    // Hand-over: idle threads (the latest last), accepted connections waiting for a thread,
    // the spawner's wake-up.
    std::mutex handoff;
    std::vector<Worker*> idle;
    std::size_t leaders = 0;  // threads given the watch of the listeners
    std::deque<std::pair<int, QString>> pending;
    bool reap = false;  // a thread has ended
    std::condition_variable spawnerWake;
    std::thread spawner;

    // Returns the listening socket, empty when the system has no such address family, or
    // throws BindError.
    sys::UniqueFd OpenListener(int family);
    // The leader's watch ended on an error: no connection can be taken any more, and the
    // server doesn't claim to be active.
    void Fail(const char* what, int error);
    void StartWorker(bool lead, int fd, QString peer);
    void WorkerMain(Worker* self, bool lead, int fd, QString peer);
    // Watches the listeners until a connection is this thread's to serve or the server
    // stops (false).
    bool Lead(Worker* self, int& fd, QString& peer);
    // Waits up to the linger for a listener to become readable (marked in `readable`) or
    // for the stop.
    enum class WatchResult { Woken, Quiet, Failed };
    WatchResult Watch(Worker* self, std::vector<bool>& readable);
    // Gives an idle worker (taken off the list under `handoff`) its work and wakes it.
    static void Wake(Worker* worker, bool lead, int fd, QString peer);
    // Waits up to the linger for work; false when none came (or the server stops).
    bool WaitForWork(Worker* self, bool& lead, int& fd, QString& peer);
    // The first accepted connection waiting for a thread (under `handoff`), or one still
    // in a listen queue; false when there is none.
    bool TakePending(int& fd, QString& peer);
    bool AcceptWaiting(int& fd, QString& peer);
    // Takes a connection for this thread; false (the socket closed) once the server stops.
    bool Register(Worker* self, int fd);
    // Lowers this thread's priority, once, when more connections are being served than
    // there are processors (see kBusyNice).
    void YieldWhenBusy(Worker* self);
    void Serve(Worker* self, QString peer);
    void SpawnLoop();
    void ReapFinished();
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

TcpServer::Impl::WatchResult TcpServer::Impl::Watch(Worker* self, std::vector<bool>& readable) {
    if (!self->watch && !self->pollOnly) {
        // The thread's own watch, kept while it lives: the listeners are in it as exclusive
        // sources, so a new connection wakes one waiting watcher instead of all of them, and
        // always the one whose watch was made first. On a quiet server that is the thread
        // that served the last job, whose processor is still awake: waking a thread that
        // slept on a processor of its own costs more than the job.
        sys::UniqueFd watch(::epoll_create1(EPOLL_CLOEXEC));
        bool made = static_cast<bool>(watch);
        for (std::size_t i = 0; made && i <= listeners.size(); ++i) {
            epoll_event event{};
            event.events = i < listeners.size() ? EPOLLIN | EPOLLEXCLUSIVE : EPOLLIN;
            event.data.u64 = i;
            const int fd = i < listeners.size() ? listeners[i].get() : wakeFd.get();
            made = ::epoll_ctl(watch.get(), EPOLL_CTL_ADD, fd, &event) == 0;
        }
        if (made) {
            self->watch = std::move(watch);
        } else {
            qCDebug(lcNet) << "A service thread watches the listeners without epoll:"
                           << std::strerror(errno);
            self->pollOnly = true;
        }
    }
    readable.assign(listeners.size(), false);
    int n;
    if (self->watch) {
        epoll_event events[4];
        n = ::epoll_wait(self->watch.get(), events, 4, static_cast<int>(kLinger.count()));
        for (int k = 0; k < n; ++k) {
            if (events[k].data.u64 < listeners.size()) readable[events[k].data.u64] = true;
        }
    } else {
        std::vector<pollfd> fds;
        for (const auto& l : listeners) fds.push_back({l.get(), POLLIN, 0});
        fds.push_back({wakeFd.get(), POLLIN, 0});
        n = ::poll(fds.data(), fds.size(), static_cast<int>(kLinger.count()));
        for (std::size_t i = 0; n > 0 && i < listeners.size(); ++i)
            readable[i] = fds[i].revents != 0;
    }
    if (n < 0) return errno == EINTR ? WatchResult::Woken : WatchResult::Failed;
    return n == 0 ? WatchResult::Quiet : WatchResult::Woken;
}

bool TcpServer::Impl::Lead(Worker* self, int& fd, QString& peer) {
    std::vector<bool> readable;
    for (;;) {
        if (stopping.load()) return false;
        const WatchResult watched = Watch(self, readable);
        if (watched == WatchResult::Failed) {
            if (!stopping.load()) Fail("watch", errno);
            return false;
        }
        if (stopping.load()) return false;
        if (watched == WatchResult::Quiet) {
            // A quiet server needs one watcher only; the one that stays looks at the
            // listeners once anyway, so nothing waits on a wake-up that went astray.
            {
                std::lock_guard lock(handoff);
                if (leaders > 1) {
                    --leaders;
                    return false;
                }
            }
            readable.assign(listeners.size(), true);
        }
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            // A listener that broke shows it by an error or hang-up, which the accept
            // then reports.
            if (!readable[i]) continue;
            // Everything pending, at once (the listener doesn't block).
            for (;;) {
                sockaddr_storage address{};
                socklen_t length = sizeof address;
                const int accepted =
                    ::accept4(listeners[i].get(), reinterpret_cast<sockaddr*>(&address), &length,
                              SOCK_CLOEXEC);
                if (accepted < 0) {
                    const int error = errno;
                    // A connection that went away before it was taken, or the network's own
                    // errors on it, which the accept reports: the next one is another.
                    if (error == EINTR || error == ECONNABORTED || error == EPROTO ||
                        error == EPERM || error == ENETDOWN || error == ENOPROTOOPT ||
                        error == EHOSTDOWN || error == ENONET || error == EHOSTUNREACH ||
                        error == EOPNOTSUPP || error == ENETUNREACH)
                        continue;
                    if (error == EAGAIN || error == EWOULDBLOCK) break;
                    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                        // Out of descriptors: the pending connection stays queued; wait a
                        // moment (or for the stop) instead of spinning on it.
                        pollfd wake{wakeFd.get(), POLLIN, 0};
                        ::poll(&wake, 1, 50);
                        break;
                    }
                    if (stopping.load()) return false;
                    Fail("accept", error);
                    return false;
                }
                QString text = AddressText(address);
                std::unique_lock lock(handoff);
                if (leaders > 1) {
                    // Another thread watches too: this one serves, nobody is woken.
                    --leaders;
                    fd = accepted;
                    peer = std::move(text);
                    return true;
                }
                // The next leader must be one that hasn't lowered its priority.
                const auto nextLeader =
                    serving.load() == 0 && pending.empty()
                        ? std::find_if(idle.rbegin(), idle.rend(),
                                       [](const Worker* w) { return !w->yielding; })
                        : idle.rend();
                if (nextLeader != idle.rend()) {
                    Worker* next = *nextLeader;
                    idle.erase(std::next(nextLeader).base());
                    lock.unlock();
                    Wake(next, true, -1, {});
                    fd = accepted;
                    peer = std::move(text);
                    return true;
                }
                // Waking a thread costs the waker more than the accept itself (and the woken
                // thread may take the waker's processor): the spawner does it, the leader
                // goes on accepting.
                pending.emplace_back(accepted, std::move(text));
                lock.unlock();
                spawnerWake.notify_one();
            }
        }
    }
}

void TcpServer::Impl::Fail(const char* what, int error) {
    qCDebug(lcNet) << "The service stops accepting connections:" << what << std::strerror(error);
    active.store(false);
}

void TcpServer::Impl::Wake(Worker* worker, bool lead, int fd, QString peer) {
    {
        std::lock_guard lock(worker->slotMutex);
        worker->ready = true;
        worker->lead = lead;
        worker->handedFd = fd;
        worker->handedPeer = std::move(peer);
    }
    worker->woken.notify_one();
}

bool TcpServer::Impl::TakePending(int& fd, QString& peer) {
    if (pending.empty()) return false;
    fd = pending.front().first;
    peer = std::move(pending.front().second);
    pending.pop_front();
    return true;
}

bool TcpServer::Impl::AcceptWaiting(int& fd, QString& peer) {
    // The listeners stay open until every thread has been joined.
    for (const auto& l : listeners) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int accepted;
        do {
            accepted =
                ::accept4(l.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        } while (accepted < 0 && (errno == EINTR || errno == ECONNABORTED));
        if (accepted >= 0) {
            fd = accepted;
            peer = AddressText(address);
            return true;
        }
    }
    return false;
}

bool TcpServer::Impl::WaitForWork(Worker* self, bool& lead, int& fd, QString& peer) {
    {
        std::lock_guard lock(handoff);
        if (stopping.load()) return false;
        if (TakePending(fd, peer)) return true;
    }
    // A connection already waiting in the listen queue is taken at once by the thread that
    // is running anyway: under load, the queue is then emptied as fast as connections end,
    // not only as fast as the leader gets a processor among all the busy threads, and the
    // connection needs no wake-up of another thread.
    // (On a quiet server the leader is there for the next one.)
    if (serving.load() > 0 && AcceptWaiting(fd, peer)) return true;
    {
        std::lock_guard lock(handoff);
        if (stopping.load()) return false;
        if (TakePending(fd, peer)) return true;
        // On a quiet server one more watcher lets the next connection wake this thread,
        // which has just run.
        if (serving.load() == 0 && leaders == 1 && !self->yielding) {
            ++leaders;
            lead = true;
            return true;
        }
        idle.push_back(self);
    }
    std::unique_lock slot(self->slotMutex);
    if (!self->woken.wait_for(slot, kLinger, [self] { return self->ready; })) {
        slot.unlock();
        {
            std::lock_guard lock(handoff);
            const auto it = std::find(idle.begin(), idle.end(), self);
            if (it != idle.end()) {
                idle.erase(it);
                return false;  // nothing came
            }
        }
        // Taken off the list meanwhile: the work is on its way.
        slot.lock();
        self->woken.wait(slot, [self] { return self->ready; });
    }
    self->ready = false;
    lead = self->lead;
    fd = self->handedFd;
    peer = std::move(self->handedPeer);
    self->handedFd = -1;
    return lead || fd >= 0;  // neither: the server stops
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

void TcpServer::Impl::WorkerMain(Worker* self, bool lead, int fd, QString peer) {
    // A thread started for a connection has it registered already.
    bool registered = fd >= 0;
    for (;;) {
        if (lead && !Lead(self, fd, peer)) break;
        if (fd >= 0 && (registered || Register(self, fd))) {
            // One that took its connection as the leader may lead again: it keeps its priority.
            if (!lead) YieldWhenBusy(self);
            Serve(self, std::move(peer));
        }
        lead = registered = false;
        fd = -1;
        if (!WaitForWork(self, lead, fd, peer)) break;
    }
    {
        std::lock_guard lock(mutex);
        self->finished = true;
    }
    {
        std::lock_guard lock(handoff);
        reap = true;
    }
    spawnerWake.notify_one();
}

void TcpServer::Impl::StartWorker(bool lead, int fd, QString peer) {
    auto worker = std::make_unique<Worker>();
    Worker* raw = worker.get();
    {
        std::lock_guard lock(mutex);
        if (fd >= 0) {
            if (stopping.load()) {
                // The stop's shutdown has passed: this connection is closed, not served.
                ::close(fd);
                return;
            }
            raw->fd = fd;
            ++serving;
        }
        workers.push_back(std::move(worker));
    }
    std::thread thread;
    try {
        thread = std::thread(&Impl::WorkerMain, this, raw, lead, fd, std::move(peer));
    } catch (const std::exception& e) {
        // No thread to serve it: the connection is refused by closing it.
        qCDebug(lcNet) << "Could not start a service thread:" << e.what()
                       << (fd >= 0 ? "(its connection closed)" : "");
        std::lock_guard lock(mutex);
        if (raw->fd >= 0) {
            ::close(raw->fd);
            --serving;
        }
        raw->fd = -1;
        raw->finished = true;
        if (lead) throw;
        return;
    }
    std::lock_guard lock(mutex);
    raw->thread = std::move(thread);
}

void TcpServer::Impl::ReapFinished() {
    std::list<std::unique_ptr<Worker>> done;
    {
        std::lock_guard lock(mutex);
        for (auto it = workers.begin(); it != workers.end();) {
            auto next = std::next(it);
            // One that ended before its thread object was stored waits for the stop.
            if ((*it)->finished && (*it)->thread.joinable()) done.splice(done.end(), workers, it);
            it = next;
        }
    }
    for (auto& w : done) w->thread.join();
}

void TcpServer::Impl::SpawnLoop() {
    std::unique_lock lock(handoff);
    for (;;) {
        spawnerWake.wait(lock, [this] { return stopping.load() || reap || !pending.empty(); });
        if (stopping.load()) return;
        if (reap) {
            // Threads that ended, joined outside the lock.
            reap = false;
            lock.unlock();
            ReapFinished();
            lock.lock();
            continue;
        }
        auto [fd, peer] = std::move(pending.front());
        pending.pop_front();
        if (!idle.empty()) {
            // A thread went idle after the leader queued the connection.
            Worker* next = idle.back();
            idle.pop_back();
            lock.unlock();
            Wake(next, false, fd, std::move(peer));
        } else {
            lock.unlock();
            StartWorker(false, fd, std::move(peer));
        }
        lock.lock();
    }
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
    std::vector<Worker*> waiting;
    {
        std::lock_guard lock(handoff);
        waiting.swap(idle);
    }
    for (Worker* w : waiting) Wake(w, false, -1, {});
    spawnerWake.notify_one();
    if (wakeFd) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd.get(), &one, sizeof one);
    }
    // No new connection from here on (the leader may still be leaving its watch).
    for (auto& l : listeners) ::shutdown(l.get(), SHUT_RDWR);
    if (spawner.joinable()) spawner.join();

    // The spawner is gone and every other thread sees the stop, so no thread is added.
    std::list<std::unique_ptr<Worker>> all;
    {
        std::lock_guard lock(mutex);
        all.swap(workers);
    }
    for (auto& w : all) {
        if (w->thread.joinable()) w->thread.join();
    }
    // Accepted but never given a thread: closed like every other connection.
    for (auto& entry : pending) sys::UniqueFd(entry.first).reset();
    pending.clear();
    idle.clear();
    leaders = 0;
    reap = false;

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
    // What is left of a run whose watch ended on an error.
    if (d.wakeFd) d.StopLocked();
    d.stopping.store(false);
    d.wakeFd.reset(::eventfd(0, EFD_CLOEXEC));
    if (!d.wakeFd) throw BindError(std::string("Could not start: ") + std::strerror(errno));
    try {
        for (const int family : {AF_INET, AF_INET6}) {
            if (auto fd = d.OpenListener(family)) d.listeners.push_back(std::move(fd));
        }
        d.spawner = std::thread(&Impl::SpawnLoop, &d);
        d.leaders = 1;
        d.StartWorker(true, -1, {});
    } catch (...) {
        d.StopLocked();
        throw;
    }
    d.active.store(true);
}

void TcpServer::Stop() {
    std::lock_guard lock(impl_->control);
    if (!impl_->wakeFd) {
        std::lock_guard lock(impl_->mutex);
        if (impl_->workers.empty()) return;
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
    return impl_->serving.load();
}

}  // namespace ruvo::net
