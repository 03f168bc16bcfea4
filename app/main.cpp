// The print server's entry point: the guard against a second instance, the application
// object, the style, the main form and the message loop. Every failure that reaches this
// point is shown in the standard error box, and the program ends with exit code 0.

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QLoggingCategory>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "app/InstanceQuestion.h"
#include "platform/system/InstanceGuard.h"
#include "platform/system/TerminationSignals.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/NotificationArea.h"
#include "platform/ui/Style.h"
#include "server/Servr_Print2_U.h"

namespace {

// ruvo.app: what start-up was refused and went on without. Debug messages only, off unless
// switched on (QT_LOGGING_RULES="ruvo.app.debug=true").
Q_LOGGING_CATEGORY(lcApp, "ruvo.app", QtWarningMsg)

// Whether a box can be seen and answered at all: the offscreen and minimal platforms
// (no graphical session) show nothing to anyone.
bool CanAskOperator() {
    const QString platform = QGuiApplication::platformName();
    return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

// Every connection of the print service holds a descriptor, and connections are not
// limited: the soft limit of open files that desktops hand down (often 1024) would cap them,
// so it is raised as far as the hard limit allows.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        qCDebug(lcApp, "open-file limit not raised: %s", std::strerror(errno));
}

// Returns when the message loop has ended; whatever it ended with, the exit code is 0.
void Run(std::optional<QApplication>& app, int& argc, char** argv) {
    // The guard is held until the process ends, by this instance too when it was let
    // through.
    QString failure;
    const auto guard =
        ruvo::sys::InstanceGuard::Acquire(QStringLiteral("Ruvo_PrintServer"), &failure);
    if (guard != ruvo::sys::InstanceGuard::Result::Alone) {
        // A box needs the application object; nothing else is set up before the answer.
        app.emplace(argc, argv);
        // Unless this instance may run, the process ends here, without any clean-up.
        if (!ruvo::app::MayRunBesideOthers(guard, CanAskOperator(), failure)) ::_exit(0);
    }
    if (!app) app.emplace(argc, argv);

    QApplication::setApplicationName(QStringLiteral("Ruvo Print Server"));
    // The window is hidden, not closed, for most of the program's life, and boxes are
    // shown while it is hidden: only complete exit ends the message loop.
    QApplication::setQuitOnLastWindowClosed(false);
    ruvo::ui::TrySetStyle(QStringLiteral("Silver"), true);

    // From here on a request to end the process (a service manager's SIGTERM, Ctrl+C, a
    // hang-up) is not lost, even during the form's construction: once the message loop runs,
    // it takes the road of the tray's complete exit, which stops the service after the jobs
    // it has received whole.
    ruvo::sys::CatchTerminationSignals();
    TServer_Print_frm form;
    ruvo::sys::TerminationWatcher termination(
        [&form](int) { ruvo::ui::RunGuarded([&form] { form.N2Click(); }, &form); });
    // Without a notification area the window is the only way in: it starts visible.
    if (!ruvo::ui::NotificationAreaAvailable()) form.k1Click();
    QApplication::exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    // The style sheets are compiled into a static library: this pulls them in.
    Q_INIT_RESOURCE(resources);
    RaiseOpenFileLimit();
    std::optional<QApplication> app;
    try {
        Run(app, argc, argv);
    } catch (const std::exception& e) {
        if (!app) app.emplace(argc, argv);
        ruvo::ui::ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        if (!app) app.emplace(argc, argv);
        ruvo::ui::ShowException(QString());
    }
    return 0;
}
