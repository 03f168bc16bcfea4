#pragma once

// The print service as connection threads run it: the request handler's work and the
// text-job files. A connection thread reaches the window only through what this file
// declares: the counter, the error flag, a mirror of what the window shows, and a callback
// that posts a note to the window's thread. It is given no form and no widget, so a
// handler can't touch one even by mistake.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ruvo::net {
class Connection;
}
namespace ruvo::sys {
class ExclusiveFile;
}

// Creates the first free file among name + "0".."9" + ".tmp", exclusively. On success
// name becomes the file's full name; on failure name is unchanged and null is returned
// (with the message box "Can't Create Tmp file. " when showMessage is set).
std::unique_ptr<ruvo::sys::ExclusiveFile> CreateTempFile(QByteArray& name, bool showMessage);
// Called after each stored text job; does nothing.
void TextFileHook(const char* fileName, int a, int b);

namespace ruvo::service {

// What the window shows that connection threads read: whether it is shown, and the text of
// the server printer box. The window's thread writes both; any thread reads them, the text
// always whole.
class WindowMirror final {
  public:
    void SetVisible(bool visible) { visible_.store(visible); }
    bool Visible() const { return visible_.load(); }
    void SetPrinterName(const QString& name);
    QString PrinterName() const;

  private:
    std::atomic<bool> visible_{false};
    mutable std::mutex mutex_;
    QString printerName_;
};

// What a request tells the window, taken there on its own thread.
struct Note {
    enum class Kind {
        ErrorForPrint,  // the header couldn't be read
        Job,            // a request that was not greeted: its length, sender and name
    };
    Kind kind = Kind::Job;
    std::int32_t length = 0;
    QString peer;
    QString name;
};

class PrintService final {
  public:
    // Hands a note to the window's thread and returns at once; never waits for it.
    using Post = std::function<void(Note)>;

    PrintService(std::atomic<std::int32_t>& printCount, std::atomic<bool>& errorFlag,
                 const WindowMirror& window, Post post);
    PrintService(const PrintService&) = delete;
    PrintService& operator=(const PrintService&) = delete;

    // One request on the connection, on the connection's own thread. A failure that ends
    // the request leaves as an exception, which ends the connection.
    void Execute(ruvo::net::Connection& AContext);

  private:
    void Handle(ruvo::net::Connection& AContext);

    std::atomic<std::int32_t>& printCount_;
    std::atomic<bool>& errorFlag_;
    const WindowMirror& window_;
    Post post_;
};

}  // namespace ruvo::service
