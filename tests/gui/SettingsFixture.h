#pragma once

// Shared by the server switch and settings tests: the main form constructed in a temporary
// folder that stands for the executable's folder (so the settings file is a real SQLite
// file there), message boxes answered and recorded, the sqlite3 tool to set up and read
// that file, and small loopback probes of which ports listen.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/net/TcpServer.h"
#include "platform/system/ExecutableFolder.h"
#include "platform/ui/MessageBox.h"
#include "server/Servr_Print2_U.h"
#include "tests/support/Wait.h"

namespace settingstest {

using namespace std::chrono_literals;

// Both tables as the program declares them.
inline const char* const kSchema =
    "CREATE TABLE printer (Nam TEXT(40), IP TEXT(20), Port INTEGER, A BOOLEAN);"
    "CREATE TABLE srv_seting (Port INTEGER, Print_Nam TEXT(40), Active BOOLEAN);";

inline const char* const kBindFailure =
    "Could not bind socket. Address and port are already in use.";

using ruvo::test::WaitUntil;

// Runs the sqlite3 tool on a file and returns its output (trimmed); a failure of the tool
// fails the test.
inline QString Sqlite(const QString& file, const QString& sql) {
    QProcess p;
    // Waits for a lock held by the program under test instead of failing at once.
    p.start(QStringLiteral("sqlite3"),
            {QStringLiteral("-batch"), QStringLiteral("-bail"), QStringLiteral("-cmd"),
             QStringLiteral(".timeout 10000"), file, sql});
    const bool finished = p.waitForFinished(30000);
    EXPECT_TRUE(finished) << sql.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString() << " in "
                               << sql.toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Whether the sqlite3 tool runs the statement without an error (its messages dropped).
inline bool SqliteSucceeds(const QString& file, const QString& sql) {
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("sqlite3"),
            {QStringLiteral("-batch"), QStringLiteral("-bail"), QStringLiteral("-cmd"),
             QStringLiteral(".timeout 10000"), file, sql});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline QByteArray ReadFile(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether something accepts connections on the loopback address of that port now.
inline bool Listening(std::uint16_t port, bool ipv6 = false) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc;
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(port);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ::close(fd);
    return rc == 0;
}

inline bool HasIpv6Loopback() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// Holds a port busy: listens on all IPv4 addresses of it.
class PortHolder {
  public:
    explicit PortHolder(std::uint16_t port = 0) {
        ok_ = server_.listen(QHostAddress::AnyIPv4, port);
    }
    bool ok() const { return ok_; }
    std::uint16_t port() const { return server_.serverPort(); }

  private:
    QTcpServer server_;
    bool ok_ = false;
};

// A port that nothing listens on right now, on IPv4 and (where there is IPv6) on IPv6. It is
// taken below the system's range of ephemeral ports (32768 and up), so that no socket bound
// to port 0 meanwhile (another test's server, any outgoing connection) can be given it
// between the test choosing it and the program binding it.
inline std::uint16_t FreePort() {
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> below(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(below(random));
        QTcpServer v4;
        if (!v4.listen(QHostAddress::AnyIPv4, port)) continue;
        QTcpServer v6;
        if (HasIpv6Loopback() && !v6.listen(QHostAddress::AnyIPv6, port)) continue;
        return port;
    }
    ADD_FAILURE() << "no free port";
    return 0;
}

// The form in a temporary folder that stands for the executable's folder.
class FormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.path();
        UseFolder(folder_);
        SendToServer = 0;
        ruvo::ui::SetAnswerer([this](const ruvo::ui::MessageRequest& r) {
            std::lock_guard lock(mutex_);
            boxes_.push_back(r);
            return answer_;
        });
    }

    void TearDown() override {
        form_.reset();
        ruvo::ui::SetAnswerer({});
        ruvo::sys::OverrideExecutableFolder(QString());
        SendToServer = 0;
    }

    void UseFolder(const QString& folder) {
        folder_ = folder;
        file_ = folder + QStringLiteral("/prn_srv_set1");
        ruvo::sys::OverrideExecutableFolder(folder);
    }

    // Writes the settings file with the sqlite3 tool: both tables, then the given rows.
    void WriteSettings(const QString& sql) { Sqlite(file_, QString::fromUtf8(kSchema) + sql); }

    TServer_Print_frm& StartForm() {
        form_ = std::make_unique<TServer_Print_frm>();
        return *form_;
    }

    std::vector<ruvo::ui::MessageRequest> Boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    void ClearBoxes() {
        std::lock_guard lock(mutex_);
        boxes_.clear();
    }

    // The boxes of a form that no settings step reached, as designed.
    void ExpectDesignValues() {
        TServer_Print_frm& f = *form_;
        EXPECT_EQ(f.RzEdit1->text(), "192.168.1.100");
        EXPECT_EQ(f.RzEdit4->text(), "8082");
        EXPECT_EQ(f.RzMemo1->toPlainText(), "");
        EXPECT_EQ(f.RzEdit3->text(), "8082");
        EXPECT_TRUE(f.RzEdit3->isEnabled());
        EXPECT_EQ(f.RzEdit2->text(), "");
        EXPECT_FALSE(f.RzCheckBox1->isChecked());
        EXPECT_FALSE(f.RzCheckBox2->isChecked());
        EXPECT_FALSE(f.IdTCPServer1->Active());
        EXPECT_EQ(SendToServer, 0);
    }

    QTemporaryDir dir_;
    QString folder_;
    QString file_;
    std::unique_ptr<TServer_Print_frm> form_;
    ruvo::ui::Button answer_ = ruvo::ui::Button::Ok;

  private:
    std::mutex mutex_;
    std::vector<ruvo::ui::MessageRequest> boxes_;
};

}  // namespace settingstest
