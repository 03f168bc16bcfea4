#include "platform/report/Printers.h"

#include <QPrinterInfo>
#include <mutex>

#include "platform/report/Printing.h"

namespace ruvo::report {
namespace {

// The current printer has a lock of its own, held only for a moment, so that reading it
// never waits for a print.
std::mutex g_stateMutex;
std::mutex g_listMutex;
QString g_current;

QStringList ListPrinters() {
    // Qt's printer-support plugin is loaded on first use without a lock of its own.
    std::lock_guard lock(g_listMutex);
    return QPrinterInfo::availablePrinterNames();
}

QString DefaultPrinter() {
    std::lock_guard lock(g_listMutex);
    return QPrinterInfo::defaultPrinterName();
}

std::optional<QString> Find(const QStringList& installed, const QString& name) {
    for (const QString& p : installed)
        if (p.compare(name, Qt::CaseInsensitive) == 0) return p;
    return std::nullopt;
}

// g_stateMutex held. The current printer, set to the CUPS default the first time (and
// again should the current one have been removed meanwhile).
QString CurrentLocked(const QStringList& installed, const QString& cupsDefault) {
    if (!g_current.isEmpty() && installed.contains(g_current)) return g_current;
    g_current = installed.contains(cupsDefault) ? cupsDefault : installed.value(0);
    return g_current;
}

}  // namespace

QStringList InstalledPrinters() {
    return ListPrinters();
}

std::optional<QString> FindPrinter(const QString& name) {
    return Find(ListPrinters(), name);
}

QString CurrentPrinter() {
    const QStringList installed = ListPrinters();
    const QString cupsDefault = DefaultPrinter();
    std::lock_guard lock(g_stateMutex);
    if (installed.isEmpty()) return {};
    return CurrentLocked(installed, cupsDefault);
}

void ResetCurrentPrinter() {
    std::lock_guard lock(g_stateMutex);
    g_current.clear();
}

QString NoPrinterMessage() {
    return QStringLiteral("No printer is installed. Nothing was printed.");
}

namespace detail {

// Qt itself would quietly print an unknown name on the default printer, so the name is
// never handed to Qt before it has been found here.
QString ResolvePrinter(const QStringList& installed, const QString& name) {
    const QString cupsDefault = DefaultPrinter();
    std::lock_guard lock(g_stateMutex);
    if (auto found = Find(installed, name)) {
        g_current = *found;
        return *found;
    }
    return CurrentLocked(installed, cupsDefault);
}

}  // namespace detail
}  // namespace ruvo::report
