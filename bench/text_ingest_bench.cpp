// Load generator for text jobs over loopback, driven by bench/text_ingest.sh.
//
//   text_ingest_bench free-port
//       prints a TCP port that is free right now
//   text_ingest_bench one PORT BYTES
//       one text job of BYTES payload bytes (header: command word 1, length BYTES), then the
//       sender's close; timed from connect until the receiver has closed too. Works against
//       the print server and against a plain socket reader alike (which stores the header
//       as well). Prints "bytes seconds MB/s" (MB = 10^6 bytes).
//   text_ingest_bench many PORT JOBS SENDERS SIZE DIR
//       JOBS text jobs of SIZE bytes from SENDERS parallel senders, one connection per job,
//       each waiting for the receiver's close. Every job comes from a loopback address of
//       its own (127.S.J/200.J%200+1), so each is stored under a name of its own and all of
//       them can be checked in DIR afterwards. Prints "jobs seconds jobs/s failures resets
//       skipped" and exits non-zero unless every job was taken and every file is exact.
//   text_ingest_bench many-fifo PORT JOBS SENDERS SIZE FIFO [LIMIT]
//       The same jobs to a receiver that writes every byte it gets into the named pipe FIFO
//       (p910nd -f FIFO, one connection after the other). The pipe is drained here and cut
//       into requests again; exits non-zero unless every job arrived exactly once, whole.
//       No job is begun after LIMIT seconds (120) and no call waits longer than 10 s, so a
//       receiver that stalls ends the run instead of hanging it.
//   text_ingest_bench file-receiver DIR
//       The fair baseline of the many-jobs runs: the least work that stores each text job
//       as a file of its own. One thread listens on 127.0.0.1 (listen queue 15) and takes
//       one connection after the other: the header, then the payload of the announced
//       length straight into DIR/rp_<sender's address with "_">_txt0.tmp (created or
//       emptied, no locking, no other index), then it closes the file and the connection.
//       A connection that sends nothing for 10 s is dropped. Prints "PORT p" and serves
//       until it is killed.
//
// A connection that ends in a reset instead of the receiver's close counts as a lost job
// on the sender's side: the sender can't know whether it was taken.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "bench/BenchSocket.h"

namespace {

using bench::BigEndian;
using bench::Connect;
using bench::SendAll;

using Clock = std::chrono::steady_clock;

// Reads until the receiver closes. False when the connection ended in a reset or an
// error instead (the receiver never took the job, or dropped it).
bool DrainUntilClose(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return n == 0;
    }
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        return 1;
    }
    std::printf("%u\n", ntohs(a.sin_port));
    ::close(fd);
    return 0;
}

int SendOne(std::uint16_t port, long long bytes) {
    if (bytes < 0 || bytes > INT32_MAX) return 2;
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
    const auto start = Clock::now();
    const int fd = Connect(port, {});
    if (fd < 0) {
        std::perror("connect");
        return 1;
    }
    const std::string header = BigEndian(1) + BigEndian(static_cast<std::int32_t>(bytes));
    bool ok = SendAll(fd, header.data(), header.size());
    for (long long left = bytes; ok && left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(left, chunk.size()));
        ok = SendAll(fd, chunk.data(), n);
        left -= static_cast<long long>(n);
    }
    ::shutdown(fd, SHUT_WR);
    ok = DrainUntilClose(fd) && ok;
    ::close(fd);
    const double seconds = Seconds(start);
    if (!ok) {
        std::fprintf(stderr, "the receiver closed before taking everything\n");
        return 1;
    }
    std::printf("%lld %.3f %.1f\n", bytes, seconds, static_cast<double>(bytes) / seconds / 1e6);
    return 0;
}

std::string Address(int sender, int job) {
    return "127." + std::to_string(sender + 1) + "." + std::to_string(job / 200) + "." +
           std::to_string(job % 200 + 1);
}

std::string Payload(int sender, int job, int size) {
    std::string p = "sender " + std::to_string(sender) + " job " + std::to_string(job) + " ";
    while (static_cast<int>(p.size()) < size) p += static_cast<char>('A' + p.size() % 26);
    p.resize(static_cast<std::size_t>(size));
    return p;
}

// How the jobs of a run went.
struct Outcome {
    std::atomic<int> failures{0};  // no connection, or the receiver closed before taking it
    std::atomic<int> resets{0};    // sent, then the connection was reset instead of closed
    std::atomic<int> skipped{0};   // never sent: the time limit had passed
    double seconds = 0;
    bool Clean() const { return failures == 0 && resets == 0 && skipped == 0; }
};

// Sends every job, one connection each, and waits for the receiver's close of each. With a
// time limit, no job is begun after it and no call waits longer than 10 s, so a receiver
// that stalls can't hold the run forever.
void SendAllJobs(std::uint16_t port, int jobs, int senders, int size, Outcome& outcome,
                 double limitSeconds = 0) {
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            for (int j = 0; s + j * senders < jobs; ++j) {
                if (limitSeconds > 0 && Seconds(start) > limitSeconds) {
                    ++outcome.skipped;
                    continue;
                }
                const std::string request = BigEndian(1) + BigEndian(size) + Payload(s, j, size);
                const int fd = Connect(port, Address(s, j), limitSeconds > 0);
                if (fd < 0 || !SendAll(fd, request.data(), request.size())) {
                    ++outcome.failures;
                    if (fd >= 0) ::close(fd);
                    continue;
                }
                ::shutdown(fd, SHUT_WR);
                if (!DrainUntilClose(fd)) ++outcome.resets;
                ::close(fd);
            }
        });
    }
    for (auto& t : threads) t.join();
    outcome.seconds = Seconds(start);
}

// "jobs seconds jobs/s failures resets skipped", the figures of a run.
void PrintOutcome(int jobs, const Outcome& o) {
    std::printf("%d %.3f %.1f %d %d %d\n", jobs, o.seconds, jobs / o.seconds, o.failures.load(),
                o.resets.load(), o.skipped.load());
}

int SendMany(std::uint16_t port, int jobs, int senders, int size, const std::string& dir) {
    Outcome outcome;
    SendAllJobs(port, jobs, senders, size, outcome);

    int missing = 0;
    for (int s = 0; s < senders; ++s) {
        for (int j = 0; s + j * senders < jobs; ++j) {
            std::string name = Address(s, j);
            for (char& c : name) {
                if (c == '.') c = '_';
            }
            std::ifstream in(dir + "/rp_" + name + "_txt0.tmp", std::ios::binary);
            if (!in.is_open()) {
                ++missing;
                continue;
            }
            const std::string content((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
            if (content != Payload(s, j, size)) ++missing;
        }
    }
    PrintOutcome(jobs, outcome);
    if (!outcome.Clean() || missing) {
        std::fprintf(stderr, "%d sends failed, %d reset, %d files missing or wrong\n",
                     outcome.failures.load(), outcome.resets.load(), missing);
        return 1;
    }
    return 0;
}

// The receiver writes each connection's bytes into the pipe, one connection after the
// other, so the pipe carries whole requests back to back.
int SendManyThroughFifo(std::uint16_t port, int jobs, int senders, int size,
                        const std::string& fifo, double limitSeconds) {
    // Open for reading and writing: the receiver's open never waits, and the pipe never
    // reads as closed between its connections.
    const int in = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (in < 0) {
        std::perror("open fifo");
        return 2;
    }
    const std::size_t request = 8 + static_cast<std::size_t>(size);
    const std::size_t expected = request * static_cast<std::size_t>(jobs);
    std::atomic<std::size_t> received{0};
    std::atomic<bool> giveUp{false};
    std::map<std::string, int> seen;  // payload -> times
    int malformed = 0;
    std::thread reader([&] {
        std::string pending;
        char buffer[64 * 1024];
        while (received.load() < expected) {
            pollfd p{in, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                if (giveUp.load()) return;
                continue;
            }
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n <= 0) continue;
            received += static_cast<std::size_t>(n);
            pending.append(buffer, static_cast<std::size_t>(n));
            while (pending.size() >= request) {
                if (pending.compare(0, 8, BigEndian(1) + BigEndian(size)) != 0) ++malformed;
                ++seen[pending.substr(8, static_cast<std::size_t>(size))];
                pending.erase(0, request);
            }
        }
    });
    Outcome outcome;
    SendAllJobs(port, jobs, senders, size, outcome, limitSeconds);
    // The receiver has closed every connection, so its writes are done; what is still in
    // the pipe is read within moments.
    // Until every byte is in, or nothing more came for two seconds.
    auto quiet = Clock::now();
    for (std::size_t last = received.load(); received.load() < expected;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (received.load() != last) {
            last = received.load();
            quiet = Clock::now();
        } else if (Seconds(quiet) > 2) {
            break;
        }
    }
    giveUp = true;
    reader.join();
    ::close(in);

    int missing = 0;
    int doubled = 0;
    for (int s = 0; s < senders; ++s) {
        for (int j = 0; s + j * senders < jobs; ++j) {
            const auto it = seen.find(Payload(s, j, size));
            if (it == seen.end()) {
                ++missing;
            } else if (it->second > 1) {
                ++doubled;
            }
        }
    }
    PrintOutcome(jobs, outcome);
    if (!outcome.Clean() || missing || doubled || malformed || received.load() != expected) {
        std::fprintf(stderr,
                     "%d sends failed, %d reset, %d not begun within %.0f s; %d jobs missing, "
                     "%d more than once, %d malformed, %zu of %zu bytes\n",
                     outcome.failures.load(), outcome.resets.load(), outcome.skipped.load(),
                     limitSeconds, missing, doubled, malformed, received.load(), expected);
        return 1;
    }
    return 0;
}

// Reads exactly `size` bytes from a buffered socket; false at the close or an error.
struct Reader {
    int fd;
    char buffer[64 * 1024];
    std::size_t begin = 0, end = 0;
    bool Fill() {
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            begin = 0;
            end = static_cast<std::size_t>(n);
            return true;
        }
    }
    // Hands every piece of the next `size` bytes to `take`.
    template <typename Take>
    bool Read(std::size_t size, Take take) {
        while (size > 0) {
            if (begin == end && !Fill()) return false;
            const std::size_t n = std::min(size, end - begin);
            take(buffer + begin, n);
            begin += n;
            size -= n;
        }
        return true;
    }
};

int FileReceiver(const std::string& dir) {
    std::uint16_t port = 0;
    const int listener = bench::Listen(port);
    if (listener < 0) {
        std::perror("file-receiver");
        return 1;
    }
    std::printf("PORT %u\n", port);
    std::fflush(stdout);
    auto reader = std::make_unique<Reader>();
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int fd =
            ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::perror("accept");
            return 1;
        }
        // A connection whose sender never sends (one that gave up while the listen queue
        // was full) must not hold the receiver: it is dropped after 10 s.
        const timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        std::replace(std::begin(text), std::end(text), '.', '_');
        const std::string name = dir + "/rp_" + text + "_txt0.tmp";
        reader->fd = fd;
        reader->begin = reader->end = 0;
        unsigned char header[8];
        std::size_t at = 0;
        if (reader->Read(8, [&](const char* p, std::size_t n) {
                std::memcpy(header + at, p, n);
                at += n;
            })) {
            const std::uint32_t size = (std::uint32_t{header[4]} << 24) |
                                       (std::uint32_t{header[5]} << 16) |
                                       (std::uint32_t{header[6]} << 8) | header[7];
            const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (file >= 0) {
                reader->Read(size, [&](const char* p, std::size_t n) {
                    while (n > 0) {
                        const ssize_t w = ::write(file, p, n);
                        if (w <= 0) return;
                        p += w;
                        n -= static_cast<std::size_t>(w);
                    }
                });
                ::close(file);
            }
        }
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "free-port") return FreePort();
    if (mode == "file-receiver" && argc == 3) return FileReceiver(argv[2]);
    if (mode == "one" && argc == 4) {
        return SendOne(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoll(argv[3]));
    }
    if (mode == "many" && argc == 7) {
        return SendMany(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]),
                        std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
    }
    if (mode == "many-fifo" && (argc == 7 || argc == 8)) {
        return SendManyThroughFifo(static_cast<std::uint16_t>(std::atoi(argv[2])),
                                   std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                                   argv[6], argc == 8 ? std::atof(argv[7]) : 120.0);
    }
    std::fprintf(
        stderr,
        "usage: %s free-port | one PORT BYTES |"
        " many PORT JOBS SENDERS SIZE DIR | many-fifo PORT JOBS SENDERS SIZE FIFO [LIMIT] |"
        " file-receiver DIR\n",
        argv[0]);
    return 2;
}
