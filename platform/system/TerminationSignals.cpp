#include "platform/system/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/system/Log.h"

namespace ruvo::sys {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
std::atomic<int> g_first{0};  // the first signal caught, 0 before any
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

extern "C" void OnTerminationSignal(int signal) {
    if (g_first.exchange(signal) != 0) {
        // The program is ending already and is asked again: end now, as by default. The
        // signal is blocked while its handler runs, so it is delivered on return.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

bool Install() {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = &OnTerminationSignal;
    ::sigemptyset(&action.sa_mask);
    // Blocking calls of other threads go on after the handler instead of failing.
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) return false;
    }
    return true;
}

}  // namespace

bool CatchTerminationSignals() {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        installed = Install();
        if (!installed)
            qCDebug(lcSystem, "termination signals not caught: %s", std::strerror(errno));
    });
    return installed;
}

TerminationWatcher::TerminationWatcher(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (g_pipe[0] < 0) return;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationWatcher::Drain);
}

TerminationWatcher::~TerminationWatcher() = default;

void TerminationWatcher::Drain() {
    unsigned char bytes[16];
    int signal = 0;
    ssize_t n;
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0 && signal == 0) signal = bytes[0];
    }
    if (signal == 0 || reported_) return;
    reported_ = true;
    if (onSignal_) onSignal_(signal);
}

}  // namespace ruvo::sys
