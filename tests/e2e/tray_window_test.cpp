// The program on a private X display with trayer as the notification area: it starts
// hidden with only its tray icon, a left click on the icon shows the window "Ruvo Print
// Server" (a screenshot of it is saved in the build folder), the window's hide button
// hides it, the menu entry k1 shows it again where it was, and N2 ends the program.
// Without a notification area the window shows at start, centred, and its exit question
// has an empty title. No ordinary start, with a display or without, writes to stderr.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>

#include "tests/e2e/XSession.h"
#include "tests/gui/SettingsFixture.h"

namespace {

using namespace std::chrono_literals;

// Whether a notification area has taken the system tray selection of screen 0.
bool NotificationAreaPresent(const QString& display);

constexpr int kHideButtonX = 319 + 175 + 59;  // RzBitBtn2's centre in the window
constexpr int kHideButtonY = 57 + 20;
constexpr int kExitButtonX = 319 + 175 + 59;  // RzBitBtn7's centre in the window
constexpr int kExitButtonY = 100 + 20;

class TrayWindowTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (HasFailure() && process_) {
            std::cerr << "program output:\n"
                      << process_->readAllStandardOutput().toStdString()
                      << process_->readAllStandardError().toStdString() << std::endl;
        }
    }

    // The program's tray icon: its visible window that is not the main window.
    QString TrayIcon(qint64 pid) const {
        for (const QString& id : x.VisibleWindows(pid)) {
            const auto g = x.WindowGeometry(id);
            if (g.width > 0 && g.width <= 64 && g.height <= 64) return id;
        }
        return {};
    }

    // A visible window of the program that is neither the icon nor the main window: the
    // tray menu.
    QString Menu(qint64 pid) const {
        const QString icon = TrayIcon(pid), main = x.MainWindow(pid);
        for (const QString& id : x.VisibleWindows(pid))
            if (id != icon && id != main) return id;
        return {};
    }

    void OpenMenuAndPick(qint64 pid, const QStringList& keys) {
        const auto icon = x.WindowGeometry(TrayIcon(pid));
        // A click that comes while the program still winds up an earlier menu is taken as
        // the click that closes it; the operator would simply click again.
        bool open = false;
        for (int attempt = 0; attempt < 5 && !open; ++attempt) {
            x.ClickAt(icon.x + icon.width / 2, icon.y + icon.height / 2, 3);
            open = xtest::WaitUntil([&] { return !Menu(pid).isEmpty(); }, 3s);
        }
        ASSERT_TRUE(open) << "the tray menu did not open";
        x.Run(QStringLiteral("xdotool"),
              QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")} +
                  keys);
    }

    // What the program has written to stderr so far (it runs with separate channels).
    std::string Stderr() {
        process_->waitForReadyRead(100);  // takes in what waits in both pipes
        return process_->readAllStandardError().toStdString();
    }

    xtest::XServer x;
    xtest::Program program{x};
    QProcess* process_ = nullptr;
};

TEST_F(TrayWindowTest, ShownFromTheTrayHiddenAndLeftThroughItsMenu) {
    ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
    ASSERT_TRUE(program.Ok());
    // trayer now and then starts without claiming the notification area on a busy machine;
    // a fresh one is given another chance, and then two more on a fresh X server (once all
    // three on one server failed alike).
    const QStringList trayerArgs{
        QStringLiteral("--edge"),  QStringLiteral("top"),           QStringLiteral("--align"),
        QStringLiteral("right"),   QStringLiteral("--widthtype"),   QStringLiteral("pixel"),
        QStringLiteral("--width"), QStringLiteral("120"),           QStringLiteral("--height"),
        QStringLiteral("24"),      QStringLiteral("--transparent"), QStringLiteral("false"),
        QStringLiteral("--tint"),  QStringLiteral("0xc0c0c0")};
    bool area = false;
    QString trayerOutput;
    for (int attempt = 0; attempt < 4 && !area; ++attempt) {
        if (attempt == 2) {
            x.Restart();
            ASSERT_TRUE(x.Ok()) << "Xvfb did not start again";
        }
        QProcess* trayer = x.StartHelper(QStringLiteral("trayer"), trayerArgs);
        area = xtest::WaitUntil([&] { return NotificationAreaPresent(x.Display()); }, 15s);
        if (!area) {
            trayer->waitForFinished(0);
            trayerOutput +=
                QStringLiteral("\n[attempt %1 on %2: Xvfb %3, trayer %4] ")
                    .arg(attempt + 1)
                    .arg(x.Display(),
                         x.Running() ? QStringLiteral("running") : QStringLiteral("ended"),
                         trayer->state() == QProcess::Running
                             ? QStringLiteral("running")
                             : QStringLiteral("ended with %1").arg(trayer->exitCode()));
            trayerOutput += QString::fromLocal8Bit(trayer->readAll());
            trayer->kill();
            trayer->waitForFinished(5000);
        }
    }
    ASSERT_TRUE(area) << "trayer did not take the notification area: "
                      << trayerOutput.toStdString();

    process_ = program.Start(QProcess::SeparateChannels);
    const qint64 pid = process_->processId();
    QString icon;
    ASSERT_TRUE(xtest::WaitUntil([&] { return !(icon = TrayIcon(pid)).isEmpty(); }))
        << "no tray icon appeared";
    // Hidden at start: only the icon shows.
    EXPECT_TRUE(x.MainWindow(pid).isEmpty());
    EXPECT_EQ(Stderr(), "");

    // A left click on the icon shows the window.
    const auto iconAt = x.WindowGeometry(icon);
    x.ClickAt(iconAt.x + iconAt.width / 2, iconAt.y + iconAt.height / 2);
    QString window;
    ASSERT_TRUE(xtest::WaitUntil([&] { return !(window = x.MainWindow(pid)).isEmpty(); }))
        << "the window did not appear";
    const auto shown = x.WindowGeometry(window);
    EXPECT_EQ(x.Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}).trimmed(),
              QStringLiteral("Ruvo Print Server"));

    const QString shot = QStringLiteral(RUVO_BINARY_DIR) + QStringLiteral("/tray_window.png");
    ASSERT_TRUE(x.Screenshot(shot));
    const QImage image(shot);
    EXPECT_EQ(image.size(), QSize(1024, 768));

    // The hide button hides it; the icon stays.
    x.ClickAt(shown.x + kHideButtonX, shown.y + kHideButtonY);
    EXPECT_TRUE(xtest::WaitUntil([&] { return x.MainWindow(pid).isEmpty(); }))
        << "the window did not hide";
    EXPECT_FALSE(TrayIcon(pid).isEmpty());
    EXPECT_EQ(process_->state(), QProcess::Running);

    // k1 shows it again, where it was.
    OpenMenuAndPick(pid, {QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_TRUE(xtest::WaitUntil([&] { return !(window = x.MainWindow(pid)).isEmpty(); }))
        << "k1 did not show the window";
    const auto again = x.WindowGeometry(window);
    EXPECT_EQ(again.x, shown.x);
    EXPECT_EQ(again.y, shown.y);

    // N2 ends the program at once, without a question.
    OpenMenuAndPick(pid,
                    {QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_TRUE(xtest::Program::Ended(process_)) << "N2 did not end the program";
    EXPECT_EQ(process_->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_->exitCode(), 0);
}

// Without a notification area the window is the way in: it shows at start, the whole of
// it in the middle of the screen. The exit question's title is empty (Qt would name an
// untitled window after the application); Yes ends the program. Nothing goes to stderr.
TEST_F(TrayWindowTest, WithoutNotificationAreaTheWindowShowsAndItsExitQuestionHasNoTitle) {
    ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
    ASSERT_TRUE(program.Ok());
    process_ = program.Start(QProcess::SeparateChannels);
    const qint64 pid = process_->processId();
    QString window;
    ASSERT_TRUE(xtest::WaitUntil([&] { return !(window = x.MainWindow(pid)).isEmpty(); }))
        << "the window did not appear";
    // Xvfb has no window manager: the window is its whole frame.
    const auto shown = x.WindowGeometry(window);
    EXPECT_LE(std::abs(shown.x + shown.width / 2 - 1024 / 2), 1);
    EXPECT_LE(std::abs(shown.y + shown.height / 2 - 768 / 2), 1);
    const QString shot = QStringLiteral(RUVO_BINARY_DIR) + QStringLiteral("/styled_window.png");
    ASSERT_TRUE(x.Screenshot(shot));

    x.ClickAt(shown.x + kExitButtonX, shown.y + kExitButtonY);
    QString question;
    ASSERT_TRUE(xtest::WaitUntil([&] {
        for (const QString& id : x.VisibleWindows(pid))
            if (id != window) question = id;
        return !question.isEmpty();
    })) << "the exit question did not appear";
    ASSERT_TRUE(
        x.Screenshot(QStringLiteral(RUVO_BINARY_DIR) + QStringLiteral("/exit_question.png")));
    const QString names =
        x.Run(QStringLiteral("xprop"), {QStringLiteral("-id"), question,
                                        QStringLiteral("_NET_WM_NAME"), QStringLiteral("WM_NAME")});
    EXPECT_EQ(names.split(u'\n', Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("_NET_WM_NAME(UTF8_STRING) = "),
                           QStringLiteral("WM_NAME(STRING) = ")}))
        << names.toStdString();

    // Yes is the default button.
    x.PressKeys(question, {QStringLiteral("Return")});
    ASSERT_TRUE(xtest::Program::Ended(process_)) << "Yes did not end the program";
    EXPECT_EQ(process_->exitCode(), 0);
    EXPECT_EQ(process_->readAllStandardError().toStdString(), "");
}

// A start without a graphical session (as scripts/run.sh makes it): no tray icon is handed
// to a notification area that can't exist, and the window is not raised on a platform
// without a stacking order, so neither complains on stderr.
TEST_F(TrayWindowTest, HeadlessStartWritesNothingToStderr) {
    ASSERT_TRUE(program.Ok());
    const std::uint16_t port = settingstest::FreePort();
    ASSERT_NE(port, 0);
    const QString settings = program.Folder() + QStringLiteral("/prn_srv_set1");
    settingstest::Sqlite(
        settings, QString::fromUtf8(settingstest::kSchema) +
                      QStringLiteral("INSERT INTO srv_seting VALUES (%1, '', 1);").arg(port));
    process_ = program.Start(QProcess::SeparateChannels, xtest::Program::Display::Headless);
    // Serving means the window is built; its first showing follows at once.
    ASSERT_TRUE(xtest::WaitUntil([&] { return settingstest::Listening(port); }))
        << "the service did not start";
    std::string err;
    xtest::WaitUntil(
        [&] {
            err += Stderr();
            return !err.empty();
        },
        1s);
    EXPECT_EQ(err, "");
    EXPECT_EQ(process_->state(), QProcess::Running);
}

}  // namespace

// Xlib last: its macros (None, Bool, Status, ...) would clash with the code above.
#include <X11/Xlib.h>

namespace {

bool NotificationAreaPresent(const QString& display) {
    ::Display* d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d) return false;
    const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    const bool present = XGetSelectionOwner(d, selection) != 0;
    XCloseDisplay(d);
    return present;
}

}  // namespace
