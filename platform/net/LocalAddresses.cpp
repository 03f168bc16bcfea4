#include "platform/net/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <QDeadlineTimer>
#include <QNetworkInterface>
#include <QSet>
#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>

namespace ruvo::net {
namespace {

std::atomic<InterfaceLister> g_lister{nullptr};

// Addresses whose preferred lifetime has run out: they still answer but are not offered
// for new connections. The C library's listing doesn't tell; Qt's does (and says nothing
// when it fails, which then only means nothing is left out).
QSet<QString> NoLongerPreferred() {
    QSet<QString> result;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.isLifetimeKnown() && entry.preferredLifetime().hasExpired())
                result.insert(entry.ip().toString());
        }
    }
    return result;
}

}  // namespace

void SetInterfaceListerForTests(InterfaceLister lister) {
    g_lister.store(lister);
}

QStringList LocalIPv4Addresses() {
    // Unlike QNetworkInterface, which answers a failure with an empty list, getifaddrs
    // reports it.
    const InterfaceLister lister = g_lister.load();
    ifaddrs* list = nullptr;
    if ((lister ? lister(&list) : ::getifaddrs(&list)) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "The network adapters can't be listed");
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);

    QSet<QString> skipped;
    bool skippedRead = false;
    QStringList result;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        const in_addr ip = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
        const std::uint32_t host = ntohl(ip.s_addr);
        // Loopback, unspecified, multicast and broadcast are no unicast addresses of ours.
        if ((host >> 24) == 127 || host == 0 || (host >> 28) == 0xE || host == 0xFFFFFFFFu)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, &ip, text, sizeof text)) continue;
        const QString address = QString::fromLatin1(text);
        if (!skippedRead) {
            skipped = NoLongerPreferred();
            skippedRead = true;
        }
        if (skipped.contains(address)) continue;
        result.append(address);
    }
    return result;
}

}  // namespace ruvo::net
