// Notices of plans whose names are hostile (controls, markup, invalid UTF-8), and the summary and body a
// notification server must receive for each. Every face that sends notices (`tarvimo --record` over
// sd-bus, the window over Qt D-Bus) runs this one table against a server of its test's own, so that both
// send alike.
#pragma once

#include "plans/Notices.h"
#include "tests/support/CaseNames.h"

#include <string>
#include <vector>

namespace tarvimo::testing {

struct HostileNoticeCase : NamedCase {
    std::string plan;
    std::string summary; // as the server receives it: plain text
    std::string body;    // as the server receives it: markup, with the name's & < > as entities
};

// The notice as NoticeFor words it, with the plan's name in both lines.
inline plans::DueNotice HostileNotice(const HostileNoticeCase& c) {
    plans::DueNotice notice;
    notice.plan = c.plan;
    notice.kind = plans::PlanNotice::Used80;
    notice.summary = c.plan + ": 80% of the data plan used";
    notice.body = c.plan + ": 41.2 of 50 GB used, 9 days left.";
    return notice;
}

#define TARVIMO_FFFD "\xEF\xBF\xBD"

inline std::vector<HostileNoticeCase> HostileNoticeCases() {
    const auto summary = [](const std::string& name) {
        return name + ": 80% of the data plan used";
    };
    const auto body = [](const std::string& name) {
        return name + ": 41.2 of 50 GB used, 9 days left.";
    };
    return {
        {{"Plain"}, "Home line", summary("Home line"), body("Home line")},
        // Kept as it is: letters of any script, and what is markup only in the body.
        {{"Utf8"},
         "Kotiv\xC3\xA4yl\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x93\xB6",
         summary("Kotiv\xC3\xA4yl\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x93\xB6"),
         body("Kotiv\xC3\xA4yl\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x93\xB6")},
        {{"Markup"},
         "<b>Phone</b> & \"co\" &amp;",
         summary("<b>Phone</b> & \"co\" &amp;"),
         body("&lt;b&gt;Phone&lt;/b&gt; &amp; \"co\" &amp;amp;")},
        // What could end a line, ring, or reach a terminal that shows the log: each one U+FFFD.
        {{"Controls"},
         "Home\nline\r\t\x1b[2J\x07",
         summary("Home" TARVIMO_FFFD "line" TARVIMO_FFFD TARVIMO_FFFD TARVIMO_FFFD "[2J" TARVIMO_FFFD),
         body("Home" TARVIMO_FFFD "line" TARVIMO_FFFD TARVIMO_FFFD TARVIMO_FFFD "[2J" TARVIMO_FFFD)},
        {{"C1AndSeparators"},
         "a\xC2\x85"
         "b\xC2\x9B"
         "c\xE2\x80\xA8"
         "d\xE2\x80\xA9"
         "e\x7F",
         summary("a" TARVIMO_FFFD "b" TARVIMO_FFFD "c" TARVIMO_FFFD "d" TARVIMO_FFFD "e" TARVIMO_FFFD),
         body("a" TARVIMO_FFFD "b" TARVIMO_FFFD "c" TARVIMO_FFFD "d" TARVIMO_FFFD "e" TARVIMO_FFFD)},
        // Each invalid sequence (the longest prefix that looked valid, or one byte) is one U+FFFD.
        {{"InvalidUtf8"},
         "a\xFF"
         "b\xE2\x82"
         "c\xC0\xAF"
         "d\xF4\x90",
         summary("a" TARVIMO_FFFD "b" TARVIMO_FFFD "c" TARVIMO_FFFD TARVIMO_FFFD
                 "d" TARVIMO_FFFD TARVIMO_FFFD),
         body("a" TARVIMO_FFFD "b" TARVIMO_FFFD "c" TARVIMO_FFFD TARVIMO_FFFD "d" TARVIMO_FFFD TARVIMO_FFFD)},
        {{"AllAtOnce"},
         "<i>\x1b]0;x\x07</i>\xC3",
         summary("<i>" TARVIMO_FFFD "]0;x" TARVIMO_FFFD "</i>" TARVIMO_FFFD),
         body("&lt;i&gt;" TARVIMO_FFFD "]0;x" TARVIMO_FFFD "&lt;/i&gt;" TARVIMO_FFFD)},
    };
}

#undef TARVIMO_FFFD

} // namespace tarvimo::testing
