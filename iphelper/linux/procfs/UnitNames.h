// Which desktop application a systemd unit stands for, from the unit's name alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvimo::netlink {

// The desktop id an application's scope or service unit names, from the unit's name as systemd's desktop
// conventions make it ("app-firefox-1234.scope", "app-gnome-org.gnome.Terminal-5678.scope",
// "app-flatpak-org.mozilla.firefox-42.scope", "\x2d" for a '-' in the id); none for other units.
std::optional<std::string> DesktopIdOfUnit(std::string_view unit);

} // namespace tarvimo::netlink
