#pragma once

// A private X display for end-to-end tests that drive the program's real windows: Xvfb on a
// free display number, the program copied into a folder of its own and started there
// under the xcb platform, and the xdotool and ImageMagick commands that look at windows,
// press keys and take screenshots. Every wait is bounded.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>
#include "tests/support/Wait.h"

namespace xtest {

using namespace std::chrono_literals;

using ruvo::test::WaitUntil;

inline QString TempBase() {
    const QString base = qEnvironmentVariable("RUVO_TEST_TMP", QDir::tempPath());
    QDir().mkpath(base);
    return base;
}

// Xvfb on the first free display; it tells its number on its standard output.
class XServer {
  public:
    XServer() { Start(); }
    ~XServer() { StopAll(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // A fresh server in place of this one, on the first free display, its helpers ended:
    // for a test whose helper found this one unusable. Programs started later use it.
    void Restart() {
        StopAll();
        display_.clear();
        Start();
    }

    bool Ok() const { return !display_.isEmpty(); }
    const QString& Display() const { return display_; }
    bool Running() {
        xvfb_.waitForFinished(0);  // notices an end without an event loop
        return xvfb_.state() == QProcess::Running;
    }

    // The environment of a program on this display.
    QProcessEnvironment Env() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("SESSION_MANAGER"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    // Starts a helper program on this display (a notification area); it ends with the server.
    QProcess* StartHelper(const QString& program, const QStringList& args) {
        helpers_.push_back(std::make_unique<QProcess>());
        QProcess* p = helpers_.back().get();
        p->setProcessEnvironment(Env());
        p->setProgram(program);
        p->setArguments(args);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start();
        p->waitForStarted(10000);
        return p;
    }

    // Runs a command on this display and returns its standard output (empty on failure).
    QString Run(const QString& program, const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(Env());
        p.start(program, args);
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished(5000);
            return {};
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }

    // Visible (mapped) windows of a process, optionally with a name matching the pattern.
    std::vector<QString> VisibleWindows(qint64 pid, const QString& namePattern = QString()) const {
        // --all: every condition must hold (xdotool takes any one by default).
        QStringList args = {QStringLiteral("search"), QStringLiteral("--all"),
                            QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                            QString::number(pid)};
        if (!namePattern.isEmpty()) args << QStringLiteral("--name") << namePattern;
        std::vector<QString> ids;
        for (const QString& line :
             Run(QStringLiteral("xdotool"), args).split(u'\n', Qt::SkipEmptyParts))
            ids.push_back(line.trimmed());
        return ids;
    }

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry WindowGeometry(const QString& id) const {
        const QString out = Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"),
                                                            QStringLiteral("--shell"), id});
        Geometry g;
        for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
            const QString key = line.section(u'=', 0, 0), value = line.section(u'=', 1);
            if (key == QStringLiteral("X")) g.x = value.toInt();
            if (key == QStringLiteral("Y")) g.y = value.toInt();
            if (key == QStringLiteral("WIDTH")) g.width = value.toInt();
            if (key == QStringLiteral("HEIGHT")) g.height = value.toInt();
        }
        return g;
    }

    // The program's main window: visible, named "Ruvo Print Server", 636 x 375.
    QString MainWindow(qint64 pid) const {
        for (const QString& id : VisibleWindows(pid, QStringLiteral("^Ruvo Print Server$"))) {
            const Geometry g = WindowGeometry(id);
            if (g.width == 636 && g.height == 375) return id;
        }
        return {};
    }

    // The question box "Warning" of a process, when shown.
    QString QuestionWindow(qint64 pid) const {
        const auto ids = VisibleWindows(pid, QStringLiteral("^Warning$"));
        return ids.empty() ? QString() : ids.front();
    }

    // Gives the window the keyboard and presses the keys (XTEST, as a user would).
    void PressKeys(const QString& window, const QStringList& keys) const {
        Run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), window});
        Run(QStringLiteral("xdotool"),
            QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} +
                keys);
    }

    void ClickAt(int x, int y, int button = 1) const {
        Run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
             QStringLiteral("click"), QString::number(button)});
    }

    bool Screenshot(const QString& file) const {
        QFile::remove(file);
        Run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
        return QFile::exists(file);
    }

  private:
    void Start() {
        xvfb_.setProgram(QStringLiteral("Xvfb"));
        xvfb_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                            QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        xvfb_.setProcessChannelMode(QProcess::SeparateChannels);
        xvfb_.start();
        if (!xvfb_.waitForStarted(10000)) return;
        QByteArray out;
        WaitUntil([&] {
            xvfb_.waitForReadyRead(100);
            out += xvfb_.readAllStandardOutput();
            return out.contains('\n') || xvfb_.state() != QProcess::Running;
        });
        const QByteArray number = out.trimmed();
        if (!number.isEmpty()) display_ = QStringLiteral(":") + QString::fromLatin1(number);
    }
    void StopAll() {
        for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) Stop(**it);
        helpers_.clear();
        Stop(xvfb_);
    }
    static void Stop(QProcess& p) {
        if (p.state() == QProcess::NotRunning) return;
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }

    QProcess xvfb_;
    QString display_;
    std::vector<std::unique_ptr<QProcess>> helpers_;
};

// The program copied into a folder of its own (its settings live beside it), started on
// the given display with its own runtime folder, so only instances of the same test see
// each other's guard.
class Program {
  public:
    explicit Program(const XServer& x) : x_(x) {
        dir_ = std::make_unique<QTemporaryDir>(TempBase() + QStringLiteral("/x-program-XXXXXX"));
        runtime_ =
            std::make_unique<QTemporaryDir>(TempBase() + QStringLiteral("/x-runtime-XXXXXX"));
        QFile::setPermissions(runtime_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner);
        exe_ = dir_->filePath(QStringLiteral("ruvo-print-server"));
        copied_ = QFile::copy(QStringLiteral(RUVO_EXECUTABLE), exe_);
        QFile::setPermissions(exe_, QFile::permissions(exe_) | QFileDevice::ExeOwner);
    }
    ~Program() {
        for (auto& p : instances_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Ok() const { return copied_ && dir_->isValid() && runtime_->isValid(); }

    // The folder of the copy, where its settings file lives.
    QString Folder() const { return dir_->path(); }

    enum class Display { X, Headless };

    // Starts one more instance; returns it (owned here). Headless: on the offscreen platform,
    // without a display, as a start outside a graphical session.
    QProcess* Start(QProcess::ProcessChannelMode channels = QProcess::MergedChannels,
                    Display display = Display::X) {
        instances_.push_back(std::make_unique<QProcess>());
        QProcess* p = instances_.back().get();
        QProcessEnvironment env = x_.Env();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_->path());
        if (display == Display::Headless) {
            env.remove(QStringLiteral("DISPLAY"));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(TempBase());
        p->setProgram(exe_);
        p->setProcessChannelMode(channels);
        p->start();
        p->waitForStarted(10000);
        return p;
    }

    static bool Ended(QProcess* p, std::chrono::milliseconds limit = 20s) {
        return p->state() == QProcess::NotRunning ||
               p->waitForFinished(static_cast<int>(limit.count()));
    }

  private:
    const XServer& x_;
    std::unique_ptr<QTemporaryDir> dir_, runtime_;
    QString exe_;
    bool copied_ = false;
    std::vector<std::unique_ptr<QProcess>> instances_;
};

}  // namespace xtest
