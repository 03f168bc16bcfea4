#pragma once

// The signals that ask a process to end (SIGTERM from a service manager or kill, SIGINT
// from Ctrl+C, SIGHUP when the terminal goes) turned into a call on the thread of the event
// loop, so that the program can end its own orderly way instead of at once.
//
// The handlers only write the signal's number into a pipe; a QSocketNotifier on the pipe
// hands it to the event loop. The first of these signals is reported once; any later one,
// while the program is still ending, ends the process at once, as the signal would have by
// default.
//
//   ruvo::sys::CatchTerminationSignals();  // early: from now on nothing is lost
//   ... start-up ...
//   ruvo::sys::TerminationWatcher watcher([&](int) { orderlyExit(); });
//   app.exec();

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace ruvo::sys {

// Installs the handlers, once per process. A signal that arrives before a watcher exists
// waits in the pipe and is reported as soon as the watcher's event loop runs. Returns false
// when the pipe or a handler can't be set up (the signals then keep their default action).
bool CatchTerminationSignals();

class TerminationWatcher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationWatcher)

  public:
    // Made on the thread whose event loop is to run `onSignal`, after
    // CatchTerminationSignals(). `onSignal` gets the first signal's number, once.
    explicit TerminationWatcher(std::function<void(int)> onSignal, QObject* parent = nullptr);
    ~TerminationWatcher() override;

  private:
    void Drain();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    bool reported_ = false;
};

}  // namespace ruvo::sys
