// What the disabled stay-on-top box tells each desktop's users: why the program cannot, and the key
// that opens that desktop's window menu, never another desktop's (Alt+Space opens KRunner on Plasma).
#include "ui/window/Windowing.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvimo::ui {
namespace {

TEST(OnTopHintTest, EachDesktopGetsItsOwnWindowMenuKey) {
    struct Case {
        const char* desktop; // XDG_CURRENT_DESKTOP
        const char* key;     // the window menu's key the hint names; "" for none
        const char* choice;  // what to choose there; "" for nothing named
    };
    const Case cases[] = {
        {"KDE", "Alt+F3", "Keep Above Others"},
        {"kde", "Alt+F3", "Keep Above Others"},
        {"GNOME", "Alt+Space", "Always on Top"},
        {"ubuntu:GNOME", "Alt+Space", "Always on Top"},
        {"GNOME-Classic:GNOME", "Alt+Space", "Always on Top"},
        {"XFCE", "Alt+Space", "Always on Top"},
        {"sway", "", ""},
        {"LXQt", "", ""},
        {"", "", ""},
        {"::", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        const std::string hint = OnTopByDesktopHint(QString::fromUtf8(c.desktop)).toStdString();
        EXPECT_NE(hint.find("Wayland"), std::string::npos) << hint; // why the box is off
        if (*c.key == '\0') {
            EXPECT_EQ(hint.find("Alt+"), std::string::npos) << hint;
        } else {
            EXPECT_NE(hint.find(c.key), std::string::npos) << hint;
            // One key, the desktop's own.
            EXPECT_EQ(hint.find("Alt+"), hint.rfind("Alt+")) << hint;
        }
        EXPECT_NE(hint.find(c.choice), std::string::npos) << hint;
    }
}

} // namespace
} // namespace tarvimo::ui
