// Desktop ids from systemd unit names: the scopes and services launchers make, escapes in the id, and the
// units of no application.
#include "iphelper/linux/procfs/UnitNames.h"

#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvimo::netlink {
namespace {

using testing::CaseName;
using testing::NamedCase;

struct UnitCase : NamedCase {
    const char* unit;
    std::optional<std::string> id;
};

class DesktopIdOfUnitTest : public ::testing::TestWithParam<UnitCase> {};

TEST_P(DesktopIdOfUnitTest, ReadsTheIdOrNone) {
    EXPECT_EQ(DesktopIdOfUnit(GetParam().unit), GetParam().id) << GetParam().unit;
}

INSTANTIATE_TEST_SUITE_P(
    Units, DesktopIdOfUnitTest,
    ::testing::Values(
        UnitCase{{"ScopeOfTheIdAlone"}, "app-firefox-1234.scope", "firefox"},
        UnitCase{{"ScopeWithLauncher"}, "app-gnome-org.gnome.Terminal-5678.scope", "org.gnome.Terminal"},
        UnitCase{{"ScopeOfFlatpak"}, "app-flatpak-org.mozilla.firefox-42.scope", "org.mozilla.firefox"},
        UnitCase{{"ScopeWithLauncherAndPlainId"}, "app-gnome-firefox-1234.scope", "firefox"},
        UnitCase{{"ScopeWithHexRandom"}, "app-org.kde.dolphin-0f3a9c.scope", "org.kde.dolphin"},
        // An escaped '-' belongs to the id: it is read after the name is split at the plain ones.
        UnitCase{{"EscapedDashInId"}, "app-gnome-org.example.my\\x2dapp-99.scope", "org.example.my-app"},
        UnitCase{{"EscapedDashWithoutLauncher"}, "app-my\\x2dapp-99.scope", "my-app"},
        UnitCase{{"EscapedUpperHex"}, "app-a\\x2Db-7.scope", "a-b"},
        // A launcher that left the id's dashes bare: launcher first, random last, the rest is the id.
        UnitCase{{"BareDashesInId"}, "app-gnome-google-chrome-1234.scope", "google-chrome"},
        UnitCase{{"ServiceInstance"}, "app-org.kde.konsole@12ab.service", "org.kde.konsole"},
        UnitCase{
            {"ServiceInstanceWithLauncher"}, "app-gnome-org.gnome.Nautilus@3.service", "org.gnome.Nautilus"},
        UnitCase{{"ServiceSingleton"}, "app-org.gnome.Evolution.service", "org.gnome.Evolution"},
        UnitCase{
            {"ServiceSingletonWithLauncher"}, "app-gnome-org.gnome.Evolution.service", "org.gnome.Evolution"},
        // An escaped '/' or '.' is still read: the desktop entry's lookup refuses such an id, not this.
        UnitCase{{"EscapedSlashKept"}, "app-\\x2e\\x2e\\x2fsecret-1.scope", "../secret"},
        UnitCase{{"BackslashWithoutHex"}, "app-a\\xzz-1.scope", "a\\xzz"},
        UnitCase{{"EscapedNul"}, "app-a\\x00b-1.scope", std::nullopt},
        UnitCase{{"SessionScope"}, "session-2.scope", std::nullopt},
        UnitCase{{"UserManager"}, "user@1000.service", std::nullopt},
        UnitCase{{"EmptyScope"}, "app-.scope", std::nullopt},
        UnitCase{{"ScopeWithoutRandom"}, "app-x.scope", std::nullopt},
        UnitCase{{"ScopeWithEmptyRandom"}, "app-firefox-.scope", std::nullopt},
        UnitCase{{"ScopeWithDottedRandom"}, "app-gnome-org.gnome.Terminal.scope", std::nullopt},
        UnitCase{{"ScopeWithEmptyId"}, "app-gnome--12.scope", std::nullopt},
        UnitCase{{"ScopeWithEmptyLauncher"}, "app--firefox-12.scope", std::nullopt},
        UnitCase{{"ScopeWithAt"}, "app-firefox-1@2.scope", std::nullopt},
        UnitCase{{"ServiceTemplate"}, "app-org.kde.konsole@.service", std::nullopt},
        UnitCase{{"ServiceTwoAts"}, "app-a@b@c.service", std::nullopt},
        UnitCase{{"ServiceEmptyId"}, "app-@1.service", std::nullopt},
        UnitCase{{"AppSlice"}, "app.slice", std::nullopt},
        UnitCase{{"AppPrefixedSlice"}, "app-firefox-1234.slice", std::nullopt},
        UnitCase{{"NoPrefix"}, "firefox-1234.scope", std::nullopt}, UnitCase{{"Empty"}, "", std::nullopt}),
    CaseName());

} // namespace
} // namespace tarvimo::netlink
