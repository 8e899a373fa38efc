// A data plan's notices: which hold, their words, where they go, and when they are claimed. A notice is
// claimed from the ledger's writer, which marks it sent in the file first, so that it goes at most once per
// plan and billing cycle whichever face sends it and however often the program restarts.
#pragma once

#include "plans/PlanStatus.h"
#include "plans/Plans.h"
#include "traffic/DisplayTexts.h"
#include "usage/UsageRecorder.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo::plans {

// The warnings a plan gives, each at most once per billing cycle. The values are kept in the ledger
// (the store's table of notices sent).
enum class PlanNotice : int { Used80 = 80, Used90 = 90, Used100 = 100, ProjectedOver = 1 };

// Every notice whose condition holds for `status` (whether or not it was sent), in the order above.
std::vector<PlanNotice> NoticesThatHold(const PlanStatus& status);

// A notice ready for the desktop: Summary a few words ("Home line: 80% of the plan used"), Body what to do
// ("Home line: 41.2 of 50 GB used, 9 days left; at this rate 58 GB by the 1st."). Plain text: the
// plan's name is shown as it is, and a sender escapes it for where it goes.
struct DueNotice {
    std::string plan;
    std::int64_t cycleStart = 0;
    PlanNotice kind = PlanNotice::Used80;
    std::string summary;
    std::string body;
};
DueNotice NoticeFor(const PlanStatus& status, PlanNotice kind, const NumberSeparators& separators);

// Where a due notice goes: the desktop's notification server, or the journal where there is none. Each
// face of the program that writes the ledger has one.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Whether anything is there to take a notice now (a notification server's bus, a journal); a notice
    // is claimed only then, so that one that could go nowhere comes again.
    virtual bool CanDeliver() { return true; }
    // False when it could not be delivered anywhere; the notice is not sent again.
    virtual bool Send(const DueNotice& notice) = 0;
};

// While `recorder` is the ledger's writer: the notices that hold now and that no program has sent in
// their plan's cycle, each marked sent in the ledger before it is returned. Nothing otherwise, or when the
// mark cannot be written. Of the thresholds crossed since the last claim only the highest is told.
std::vector<DueNotice> ClaimNotices(usage::UsageRecorder& recorder, const std::vector<Plan>& plans,
                                    const NumberSeparators& separators);

// The due notices claimed and handed to `notifier`, when it can deliver them now; when it cannot, none
// is claimed, and they come again at the next call. The notices that went nowhere are returned, for the
// caller to say so: those left unclaimed and those the notifier failed after all.
std::vector<DueNotice> SendNotices(usage::UsageRecorder& recorder, const std::vector<Plan>& plans,
                                   const NumberSeparators& separators, Notifier& notifier);

// When every face claims notices: at the first cycle, and after that once an interval (a minute) on a
// monotonic clock, so that a wall clock set back or forward neither floods nor silences them.
class NoticeCadence {
public:
    static constexpr std::chrono::milliseconds kInterval{60000};
    // steady_clock when `monotonic` is empty.
    explicit NoticeCadence(usage::MonotonicClock monotonic = {},
                           std::chrono::milliseconds interval = kInterval);
    // True at the first call and then once `interval` has passed since the last true; the caller claims.
    bool Due();
    // The next call is due at once (a new notifier, say).
    void Restart();

private:
    usage::MonotonicClock monotonic_;
    std::chrono::milliseconds interval_;
    std::optional<std::chrono::steady_clock::time_point> next_;
};

} // namespace tarvimo::plans
