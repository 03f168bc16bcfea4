// The print service's request handler and the text-job files, on connection threads.
//
// A handler never touches a widget and never waits for the window's thread: the counter
// and the error flag are atomics, the window's visibility and printer box are read from
// their mirror, and what the window shows of a request is posted to it as a note, so a stop
// that joins connection threads from the window's thread always ends.

#include "server/service/PrintService.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "modules/Prin_client_obj_u.h"
#include "platform/net/TcpServer.h"
#include "platform/report/DocumentLimits.h"
#include "platform/system/ExclusiveFile.h"
#include "platform/system/ExecutableFolder.h"
#include "platform/ui/MessageBox.h"
#include "server/service/Log.h"

namespace {

constexpr std::int32_t kTextJob = 1;
constexpr std::int32_t kReportJob = 2;
constexpr const char* kGreeting = "Ruvo Print Sevice Ready.";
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

const char* Reason(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of no standard type";
    }
}

}  // namespace

std::unique_ptr<ruvo::sys::ExclusiveFile> CreateTempFile(QByteArray& name, bool showMessage) {
    for (int index = 0; index < kTempFileCount; ++index) {
        const QByteArray attempt = name + QByteArray::number(index) + ".tmp";
        try {
            if (auto file = ruvo::sys::ExclusiveFile::Create(attempt)) {
                name = attempt;
                return file;
            }
        } catch (...) {
            // A failed attempt costs one index and nothing else.
            qCDebug(ruvo::service::lcService, "text-job file %s: %s", attempt.constData(),
                    Reason(std::current_exception()));
        }
    }
    qCDebug(ruvo::service::lcService,
            "no text-job file could be created: %s0.tmp to %d.tmp are in use or not writable",
            name.constData(), kTempFileCount - 1);
    if (showMessage) {
        ruvo::ui::MessageRequest request;
        request.caption = QCoreApplication::applicationName();
        request.text = QStringLiteral("Can't Create Tmp file. ") + u'\n' +
                       QFile::decodeName(name + QByteArray::number(kTempFileCount - 1) + ".tmp");
        request.icon = ruvo::ui::Icon::None;
        ruvo::ui::Show(request);
    }
    return nullptr;
}

void TextFileHook(const char* /*fileName*/, int /*a*/, int /*b*/) {}

namespace ruvo::service {

void WindowMirror::SetPrinterName(const QString& name) {
    std::lock_guard lock(mutex_);
    printerName_ = name;
}

QString WindowMirror::PrinterName() const {
    std::lock_guard lock(mutex_);
    return printerName_;
}

PrintService::PrintService(std::atomic<std::int32_t>& printCount, std::atomic<bool>& errorFlag,
                           const WindowMirror& window, Post post)
    : printCount_(printCount), errorFlag_(errorFlag), window_(window), post_(std::move(post)) {}

void PrintService::Execute(ruvo::net::Connection& AContext) {
    try {
        Handle(AContext);
    } catch (...) {
        // The connection ends here, and neither the window nor the sender is told.
        qCDebug(lcService, "request ended the connection: %s", Reason(std::current_exception()));
        throw;
    }
}

void PrintService::Handle(ruvo::net::Connection& AContext) {
    // The file-name base starts with the executable's folder.
    QByteArray name = QFile::encodeName(ruvo::sys::ExecutableFolder() + QStringLiteral("/rp_"));
    std::int32_t command = 0;
    std::int32_t length = 0;
    QString peer;
    bool greeted = false;

    // The header: an unreadable one is told in the window and answered with the greeting.
    try {
        command = AContext.ReadLongInt();
        peer = AContext.PeerIP();
        name += QFile::encodeName(QString(peer).replace(u'.', u'_'));
    } catch (...) {
        qCDebug(lcService, "request header unreadable: %s", Reason(std::current_exception()));
        command = 0;
        errorFlag_ = true;
        if (window_.Visible()) post_(Note{Note::Kind::ErrorForPrint, 0, {}, {}});
    }

    if (command == kTextJob) {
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
            ++printCount_;
        }
    } else if (command == kReportJob) {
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
        const QString printer = window_.PrinterName();
        if (!printer.isEmpty()) module->frxReport1->printOptions.Printer = printer;
        module->frxReport1->printOptions.Copies = copies;
        module->frxReport1->Print();
        ++printCount_;
        module.reset();
    } else {
        // Any other command word, an unreadable header's included, is greeted.
        AContext.WriteLn(kGreeting);
        AContext.Disconnect();
        greeted = true;
    }

    // What the window shows of the request, only while it is shown.
    if (!greeted && window_.Visible()) {
        post_(Note{Note::Kind::Job, length, peer, QFile::decodeName(name)});
    }
}

}  // namespace ruvo::service
