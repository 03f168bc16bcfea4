// The print service: the request handler of IdTCPServer1 and the text-job files.
//
// IdTCPServer1Execute runs on the connection's own thread. It never touches a widget and
// never waits for the main thread: the counter is an atomic, and the label and log updates
// are posted to the window's thread, so a stop that joins connection threads from the main
// thread always ends.

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

#include "modules/Prin_client_obj_u.h"
#include "platform/net/TcpServer.h"
#include "platform/report/DocumentLimits.h"
#include "platform/system/ExclusiveFile.h"
#include "platform/system/ExecutableFolder.h"
#include "platform/ui/MessageBox.h"
#include "server/Servr_Print2_U.h"

namespace {

constexpr std::int32_t kTextJob = 1;
constexpr std::int32_t kReportJob = 2;
constexpr const char* kGreeting = "Ruvo Print Sevice Ready.";
constexpr int kLogLimit = 1000;
// Lines that the rule above never clears ("Error For Print") would otherwise pile up for
// every connection that closes early; past this many the oldest go.
constexpr int kLogCap = 10000;
constexpr int kTempFileCount = 10;

// A report job's payload, held whole in memory. Room for it and for the model loaded from
// it is promised before a byte of it is read: Linux hands out address space for any
// reserve, so the machine's available memory is asked instead. A payload read until the
// sender closes has its promise raised as it grows, and fails when no more can be had.
class BufferSink final : public ruvo::net::PayloadSink {
  public:
    explicit BufferSink(ruvo::report::MemoryPromise& promise) : promise_(promise) {}

    void Reserve(std::int64_t length) override {
        if (!promise_.Cover(length))
            throw std::runtime_error("No memory for the announced length.");
        covered_ = length;
        try {
            buffer.reserve(static_cast<qsizetype>(length));
        } catch (const std::bad_alloc&) {
            throw std::runtime_error("No memory for the announced length.");
        }
    }
    void Write(const char* data, std::size_t size) override {
        const std::int64_t total = buffer.size() + static_cast<std::int64_t>(size);
        if (total > covered_) {
            const std::int64_t ahead = std::max({total, 2 * covered_, kStep});
            if (promise_.Cover(ahead))
                covered_ = ahead;
            else if (promise_.Cover(total))
                covered_ = total;
            else
                throw std::runtime_error("No memory for the payload.");
        }
        buffer.append(data, static_cast<qsizetype>(size));
    }
    QByteArray buffer;

  private:
    static constexpr std::int64_t kStep = 1024 * 1024;
    ruvo::report::MemoryPromise& promise_;
    std::int64_t covered_ = 0;
};

// A text job's payload, straight into its file. A known length is checked against the
// free room of the file system but not reserved, so a sender that announces much and
// sends nothing holds no disk space.
class FileSink final : public ruvo::net::PayloadSink {
  public:
    explicit FileSink(ruvo::sys::ExclusiveFile& file) : file_(file) {}
    void Reserve(std::int64_t length) override {
        if (!file_.HasRoomFor(length))
            throw std::runtime_error("No room for the announced length.");
    }
    void Write(const char* data, std::size_t size) override { file_.Write(data, size); }

  private:
    ruvo::sys::ExclusiveFile& file_;
};

void DropOldestBeyondCap(QListWidget* log) {
    while (log->count() > kLogCap) delete log->takeItem(0);
}

}  // namespace

std::unique_ptr<ruvo::sys::ExclusiveFile> CreateTempFile(QByteArray& name, bool showMessage) {
    for (int index = 0; index < kTempFileCount; ++index) {
        try {
            const QByteArray attempt = name + QByteArray::number(index) + ".tmp";
            if (auto file = ruvo::sys::ExclusiveFile::Create(attempt)) {
                name = attempt;
                return file;
            }
        } catch (...) {
            // A failed attempt costs one index and nothing else.
        }
    }
    if (showMessage) {
        ruvo::ui::MessageRequest request;
        request.caption = QApplication::applicationName();
        request.text = QStringLiteral("Can't Create Tmp file. ") + u'\n' +
                       QFile::decodeName(name + QByteArray::number(kTempFileCount - 1) + ".tmp");
        request.icon = ruvo::ui::Icon::None;
        ruvo::ui::Show(request);
    }
    return nullptr;
}

void TextFileHook(const char* /*fileName*/, int /*a*/, int /*b*/) {}

void TServer_Print_frm::IdTCPServer1Execute(ruvo::net::Connection& AContext) {
    // 1. The file-name base starts with the executable's folder.
    QByteArray name = QFile::encodeName(ruvo::sys::ExecutableFolder() + QStringLiteral("/rp_"));
    std::int32_t command = 0;
    std::int32_t length = 0;
    QString peer;
    bool greeted = false;

    // 2. Header.
    try {
        command = AContext.ReadLongInt();
        peer = AContext.PeerIP();
        name += QFile::encodeName(QString(peer).replace(u'.', u'_'));
    } catch (...) {
        command = 0;
        ErrorFlag = true;
        if (VisibleForService()) PostErrorForPrint();
    }

    // 3. Dispatch.
    if (command == kTextJob) {
        // 4. Text job.
        length = AContext.ReadLongInt();
        name += "_txt";
        std::unique_ptr<ruvo::sys::ExclusiveFile> file = CreateTempFile(name, false);
        if (!file) {
            AContext.Disconnect();
        } else {
            FileSink sink(*file);
            AContext.ReadStream(sink, length);
            file->Close();
            file.reset();
            TextFileHook(name.constData(), 0, -1);
            ++PrintCount;
        }
    } else if (command == kReportJob) {
        // 5. Report job.
        length = AContext.ReadLongInt();
        const std::int32_t copies = AContext.ReadLongInt();
        // Memory promised to the payload and its model, given back after the module (and
        // the pages it holds) is freed, on every road out.
        ruvo::report::MemoryPromise promise;
        // Owned here, freed on every road out. The application object can't be its Qt
        // parent: it lives on the main thread and this is a connection thread.
        auto module = std::make_unique<TDataModule_Print_Obj>(nullptr);
        {
            BufferSink payload(promise);
            AContext.ReadStream(payload, length);
            module->frxReport1->PreviewPages.LoadFromStream(payload.buffer);
        }
        const QString printer = PrinterBoxText();
        if (!printer.isEmpty()) module->frxReport1->printOptions.Printer = printer;
        module->frxReport1->printOptions.Copies = copies;
        module->frxReport1->Print();
        ++PrintCount;
        module.reset();
    } else {
        // 6. Greeting.
        AContext.WriteLn(kGreeting);
        AContext.Disconnect();
        greeted = true;
    }

    // 7. Log, only while the window is shown.
    if (!greeted && VisibleForService()) {
        PostJobLog(PrintCount.load(), length, peer, QFile::decodeName(name));
    }
}

void TServer_Print_frm::PostJobLog(std::int32_t /*count*/, std::int32_t length, const QString& peer,
                                   const QString& name) {
    QMetaObject::invokeMethod(
        this,
        [this, length, peer, name] {
            // The live count, not the one at the job's end: jobs of other connections may
            // have been counted (or the count reset) since, and the label must not go back.
            RzLabel8->setText(QString::number(PrintCount.load()));
            if (ListBox1->count() > kLogLimit) ListBox1->clear();
            ListBox1->addItems({QStringLiteral("Size=") + QString::number(length), peer, name});
            DropOldestBeyondCap(ListBox1);
        },
        Qt::QueuedConnection);
}

void TServer_Print_frm::PostErrorForPrint() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            ListBox1->addItem(QStringLiteral("Error For Print"));
            DropOldestBeyondCap(ListBox1);
        },
        Qt::QueuedConnection);
}
