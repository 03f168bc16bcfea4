#include "platform/net/LocalAddresses.h"

#include <QDeadlineTimer>
#include <QNetworkInterface>

namespace ruvo::net {

QStringList LocalIPv4Addresses() {
    QStringList result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)) continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol) continue;
            if (ip.isLoopback() || ip.isMulticast() || ip.isBroadcast() || ip.isNull()) continue;
            // A deprecated address still answers but is not offered for new connections.
            if (entry.isLifetimeKnown() && entry.preferredLifetime().hasExpired()) continue;
            result.append(ip.toString());
        }
    }
    return result;
}

}  // namespace ruvo::net
