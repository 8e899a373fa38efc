#include "iphelper/linux/ProcessOwners.h"

#include <string>
#include <unistd.h>
#include <utility>

namespace tarvimo::netlink {

std::optional<std::string> DesktopIdOfUnit(std::string_view) {
    return std::nullopt;
}

namespace {

OwnerPlaces OwnPlaces() {
    OwnerPlaces places;
    places.uid = getuid();
    return places;
}

} // namespace

ProcessOwners::ProcessOwners() : ProcessOwners(OwnPlaces()) {}

ProcessOwners::ProcessOwners(OwnerPlaces places) : places_(std::move(places)) {}

void ProcessOwners::BeginTick() {}

Owner ProcessOwners::Resolve(const SocketRecord& socket) {
    Owner owner;
    owner.kind = Owner::Kind::User;
    owner.uid = socket.uid;
    owner.key = "user:" + std::to_string(socket.uid);
    owner.name = std::to_string(socket.uid);
    return owner;
}

} // namespace tarvimo::netlink
