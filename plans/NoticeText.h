// The text of a plan's notice as every sender hands it on, made here once for all of them: the desktop's
// notification server over sd-bus (DesktopNotifier, for `tarvimo --record`) or over Qt D-Bus (the
// window), and the journal or the log where there is no server. A plan's name is the user's own text and
// may hold anything: here it loses what could end a line, reach a terminal or be read as markup.
#pragma once

#include "plans/Notices.h"

#include <string>
#include <string_view>

namespace tarvimo::plans {

// `text` as a notification may show it: valid UTF-8 without control characters (each control and each
// invalid sequence becomes U+FFFD), so that nothing from a plan's name can end a line or reach a terminal
// that shows the journal.
std::string NotificationText(std::string_view text);
// NotificationText(text) with & < > as entities: a notification's body, which servers may read as markup.
std::string NotificationMarkup(std::string_view text);

struct NoticeText {
    std::string summary; // NotificationText: servers show the summary as plain text
    std::string body;    // NotificationMarkup: servers may read the body as markup
    std::string line;    // "summary: body" as text, for the journal or a log
};
NoticeText TextOf(const DueNotice& notice);

} // namespace tarvimo::plans
