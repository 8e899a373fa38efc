#include "traffic/ProgramTraffic.h"

namespace tarvimo {

Octets WireOctets(const netlink::SocketRecord&) {
    return {};
}

Octets PayloadOctets(const netlink::SocketRecord&) {
    return {};
}

std::optional<Octets> InterfaceOctets::Next(const TMIBIfArray&) {
    return std::nullopt;
}

ProgramTraffic::ProgramTraffic(netlink::SocketSource& sockets, netlink::SocketOwners& owners)
    : sockets_(sockets), owners_(owners) {}

const ProgramsReading& ProgramTraffic::Tick(std::optional<Octets>) {
    ++reading_.ticks;
    return reading_;
}

} // namespace tarvimo
