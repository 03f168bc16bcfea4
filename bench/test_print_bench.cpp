// Benchmark: one test-print run of N (500 by default) from one process's form to a print
// server in a second process on loopback.
//
//   build/bin/test_print_bench [count] [--printer NAME]
//
// The second process is this program again with --serve: the same main form the program
// builds, its print service started on a free loopback port. It prints each job on the
// CUPS queue NAME when given; without it, it runs as on a machine without printers (the
// job is counted either way). It reports its count and peak memory on request. Prints wall time of
// the run, the time until the server had counted every job, the jobs sent and counted, and the peak
// resident memory of both processes.

#include <sys/resource.h>
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/net/TcpServer.h"
#include "platform/report/Report.h"
#include "platform/system/ExecutableFolder.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SpinEdit.h"
#include "server/Servr_Print2_U.h"

namespace {

long PeakRssKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // kilobytes on Linux
}

std::atomic<int> g_boxes{0};

void AnswerBoxesQuietly() {
    ruvo::ui::SetAnswerer([](const ruvo::ui::MessageRequest& r) {
        ++g_boxes;
        std::cerr << "box: " << r.text.toStdString() << '\n';
        return ruvo::ui::Button::Ok;
    });
}

// Server side: "PORT n" once listening; each line on stdin is answered with
// "COUNT n RSS kb BOXES b"; the end of stdin ends the process.
int Serve(const QString& folder, const QString& printer) {
    ruvo::sys::OverrideExecutableFolder(folder);
    AnswerBoxesQuietly();
    TServer_Print_frm form;
    form.RzEdit2->setText(printer);
    form.IdTCPServer1->SetDefaultPort(0);
    form.IdTCPServer1->Start();
    std::cout << "PORT " << form.IdTCPServer1->BoundPort() << std::endl;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            input.setEnabled(false);
            QApplication::quit();
            return;
        }
        std::cout << "COUNT " << form.PrintCount.load() << " RSS " << PeakRssKb() << " BOXES "
                  << g_boxes.load() << std::endl;
    });
    const int rc = QApplication::exec();
    form.IdTCPServer1->Stop();
    return rc;
}

struct ServerReport {
    int count = -1;
    long rssKb = 0;
    int boxes = 0;
};

bool AskServer(QProcess& server, ServerReport& report) {
    server.write("?\n");
    server.waitForBytesWritten(5000);
    while (server.waitForReadyRead(10000) || server.canReadLine()) {
        while (server.canReadLine()) {
            const QList<QByteArray> parts = server.readLine().trimmed().split(' ');
            if (parts.size() == 6 && parts[0] == "COUNT") {
                report.count = parts[1].toInt();
                report.rssKb = parts[3].toLong();
                report.boxes = parts[5].toInt();
                return true;
            }
        }
    }
    return false;
}

int Run(int count, const QString& printer) {
    QString base = QDir::tempPath();
    QTemporaryDir senderDir(base + QStringLiteral("/ruvo-bench-send-XXXXXX"));
    QTemporaryDir serverDir(base + QStringLiteral("/ruvo-bench-serve-XXXXXX"));
    if (!senderDir.isValid() || !serverDir.isValid()) {
        std::cerr << "no temporary folder\n";
        return 2;
    }

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (printer.isEmpty()) {
        // No printer named: the server runs as on a machine without printers (its CUPS
        // client points at a socket where no cupsd listens), so the figures are those of
        // the protocol and the service and nothing floods a real queue. Every job is still
        // counted; the engine's "no printer" box is answered and counted.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CUPS_SERVER"),
                   serverDir.filePath(QStringLiteral("no-cupsd.sock")));
        server.setProcessEnvironment(env);
    }
    QStringList args{QStringLiteral("--serve"), serverDir.path()};
    if (!printer.isEmpty()) args << QStringLiteral("--printer") << printer;
    server.start(QCoreApplication::applicationFilePath(), args);
    if (!server.waitForStarted(10000) || !server.waitForReadyRead(20000)) {
        std::cerr << "the server process did not start\n";
        return 2;
    }
    const QByteArray first = server.readLine().trimmed();
    if (!first.startsWith("PORT ")) {
        std::cerr << "unexpected server line: " << first.toStdString() << '\n';
        return 2;
    }
    const QString port = QString::fromLatin1(first.mid(5));

    ruvo::sys::OverrideExecutableFolder(senderDir.path());
    AnswerBoxesQuietly();
    TServer_Print_frm form;
    // Loopback only, before anything is sent.
    form.RzEdit1->setText(QStringLiteral("127.0.0.1"));
    form.RzEdit4->setText(port);
    form.RzCheckBox2->setChecked(true);
    form.RzSpinEdit1->setValue(count);
    // The report's name is the print job's title: the bench's prints are easy to tell apart.
    form.frxReport2->Name = QStringLiteral("bench-test-print");

    QElapsedTimer clock;
    clock.start();
    form.RzBitBtn4Click();
    const qint64 runMs = clock.elapsed();
    const int sendBoxes = g_boxes.load();

    // Wait for the server's count: at most two minutes, and no more than 10 s without
    // progress.
    ServerReport report;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    int lastCount = -1;
    while (clock.elapsed() < 120000 && sinceProgress.elapsed() < 10000) {
        if (!AskServer(server, report)) break;
        if (report.count >= count) break;
        if (report.count != lastCount) {
            lastCount = report.count;
            sinceProgress.restart();
        }
        QThread::msleep(50);
    }
    const qint64 countedMs = clock.elapsed();
    AskServer(server, report);
    server.closeWriteChannel();
    server.waitForFinished(30000);

    std::cout << "test print run of " << count << " to a print server on loopback\n"
              << "  run wall time:          " << runMs << " ms ("
              << (count > 0 ? static_cast<double>(runMs) / count : 0.0) << " ms per job)\n"
              << "  all counted after:      " << countedMs << " ms\n"
              << "  error boxes (sender):   " << sendBoxes << '\n'
              << "  sender ErrorFlag:       " << (form.ErrorFlag ? "set" : "clear") << '\n'
              << "  jobs counted by server: " << report.count << '\n'
              << "  boxes on the server:    " << report.boxes << '\n'
              << "  peak RSS sender:        " << PeakRssKb() << " kB\n"
              << "  peak RSS server:        " << report.rssKb << " kB\n"
              << "  server printer:         "
              << (printer.isEmpty() ? std::string("none (no cupsd reachable)")
                                    : printer.toStdString())
              << std::endl;
    return report.count == count && sendBoxes == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ruvo Print Server"));
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList args = QApplication::arguments();
    QString printer;
    const qsizetype p = args.indexOf(QStringLiteral("--printer"));
    if (p >= 0 && p + 1 < args.size()) printer = args.at(p + 1);
    if (args.size() >= 3 && args.at(1) == QStringLiteral("--serve"))
        return Serve(args.at(2), printer);

    int count = 500;
    if (args.size() >= 2 && !args.at(1).startsWith(QStringLiteral("--")))
        count = args.at(1).toInt();
    if (count < 1 || count > 500) {
        std::cerr << "count must be 1..500\n";
        return 2;
    }
    return Run(count, printer);
}
