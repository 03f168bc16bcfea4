#pragma once

#include <QStringList>

struct ifaddrs;

namespace ruvo::net {

// The machine's own IPv4 unicast addresses in dotted-decimal form, in the order the system
// reports its network interfaces and their addresses. Loopback interfaces and addresses,
// interfaces that are down, and addresses that are no longer preferred are left out, and
// so is every IPv6 address. Throws std::system_error, with the system's reason, when the
// system can't list its adapters.
QStringList LocalIPv4Addresses();

// Test seam: the call that lists the adapters (getifaddrs, whose list freeifaddrs frees);
// null puts getifaddrs back. A replacement that fails sets errno and returns -1.
using InterfaceLister = int (*)(ifaddrs** list);
void SetInterfaceListerForTests(InterfaceLister lister);

}  // namespace ruvo::net
