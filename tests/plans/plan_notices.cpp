// The plans' side of the notification test, done by the program's own code so that the script compares
// what reached the notification server with what the ledger says:
//   plan_notices write CONF NAME CAP INTERFACE   one plan in CONF (the rest of the file kept)
//   plan_notices holds CONF LEDGER               each notice that holds now, one JSON document a line:
//                                                plan, kind, and summary and body as a notification
//                                                shows them (DesktopNotifier's plain text)
#include "base/TextOut.h"
#include "plans/DesktopNotifier.h"
#include "plans/NoticeText.h"
#include "plans/Notices.h"
#include "plans/PlanStatus.h"
#include "plans/Plans.h"
#include "usage/UsageRecorder.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

int Write(const std::string& conf, const std::string& name, const std::string& cap,
          const std::string& interface) {
    tarvimo::plans::Plan plan;
    plan.name = name;
    const auto octets = tarvimo::plans::ParseCap(cap, plan.unit);
    if (!octets) {
        std::fprintf(stderr, "plan_notices: not a cap: %s\n", cap.c_str());
        return 2;
    }
    plan.cap = *octets;
    plan.interfaces = {interface};
    std::string error;
    if (!tarvimo::plans::WritePlans(conf, {plan}, error)) {
        std::fprintf(stderr, "plan_notices: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int Holds(const std::string& conf, const std::string& ledger) {
    using namespace tarvimo::usage;
    using namespace tarvimo::plans;
    LedgerView view = OpenLedgerView(ledger);
    if (!view.store) {
        std::fprintf(stderr, "plan_notices: %s\n", view.status.text.c_str());
        return 1;
    }
    for (const tarvimo::plans::Plan& plan : tarvimo::plans::ReadPlans(conf).plans) {
        const PlanStatus status = ReadPlanStatus(*view.store, plan, std::chrono::system_clock::now());
        for (const PlanNotice kind : NoticesThatHold(status)) {
            const DueNotice notice = NoticeFor(status, kind, {});
            std::string line;
            tarvimo::JsonWriter(line)
                .BeginObject()
                .Key("plan")
                .String(notice.plan)
                .Key("kind")
                .Number(static_cast<std::int64_t>(notice.kind))
                .Key("summary")
                .String(NotificationText(notice.summary))
                .Key("body")
                .String(NotificationText(notice.body))
                .EndObject();
            std::printf("%s\n", line.c_str());
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 6)
        return Write(argv[2], argv[3], argv[4], argv[5]);
    if (mode == "holds" && argc == 4)
        return Holds(argv[2], argv[3]);
    std::fputs("usage: plan_notices write CONF NAME CAP INTERFACE | holds CONF LEDGER\n", stderr);
    return 2;
}
