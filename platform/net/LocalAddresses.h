#pragma once

#include <QStringList>

namespace ruvo::net {

// The machine's own IPv4 unicast addresses in dotted-decimal form, in the order the system
// reports its network interfaces and their addresses. Loopback interfaces and addresses,
// interfaces that are down, and addresses that are no longer preferred are left out, and
// so is every IPv6 address.
QStringList LocalIPv4Addresses();

}  // namespace ruvo::net
