#include "platform/report/Printers.h"

#include <cups/cups.h>

#include <mutex>

#include "platform/report/Printing.h"

namespace ruvo::report {
namespace {

// The current printer has a lock of its own, held only for a moment, so that reading it
// never waits for a print.
std::mutex g_stateMutex;
QString g_current;

// A queue's name, an instance's as "queue/instance" (the way Qt's printer support names it).
QString DestinationName(const cups_dest_t& dest) {
    QString name = QString::fromLocal8Bit(dest.name);
    if (dest.instance) name += u'/' + QString::fromLocal8Bit(dest.instance);
    return name;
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
    return detail::ReadDestinations().Names;
}

std::optional<QString> FindPrinter(const QString& name) {
    return Find(InstalledPrinters(), name);
}

QString CurrentPrinter() {
    const detail::Destinations installed = detail::ReadDestinations();
    std::lock_guard lock(g_stateMutex);
    if (installed.Names.isEmpty()) return {};
    return CurrentLocked(installed.Names, installed.Default);
}

void ResetCurrentPrinter() {
    std::lock_guard lock(g_stateMutex);
    g_current.clear();
}

QString NoPrinterMessage() {
    return QStringLiteral("No printer is installed. Nothing was printed.");
}

namespace detail {

// One request, where Qt's printer support makes one for the names and another for the
// default. libcups keeps its connection and state per thread, so prints on several
// connection threads ask at once.
Destinations ReadDestinations() {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    Destinations out;
    out.Names.reserve(count);
    for (int i = 0; i < count; ++i) {
        out.Names.append(DestinationName(dests[i]));
        if (dests[i].is_default && out.Default.isEmpty()) out.Default = out.Names.last();
    }
    cupsFreeDests(count, dests);
    return out;
}

// Qt itself would quietly print an unknown name on the default printer, so the name is
// never handed to Qt before it has been found here.
QString ResolvePrinter(const Destinations& installed, const QString& name) {
    std::lock_guard lock(g_stateMutex);
    if (auto found = Find(installed.Names, name)) {
        g_current = *found;
        return *found;
    }
    return CurrentLocked(installed.Names, installed.Default);
}

}  // namespace detail
}  // namespace ruvo::report
