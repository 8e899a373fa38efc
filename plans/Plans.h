// Data plans, kept in tarvimo.conf one section per plan, readable and writable by hand:
//
//     [Plan1]
//     Name=Home line
//     Cap=50 GB            ; decimal GB (10^9 octets), or GiB (2^30); a fraction like 2.5 GB is fine
//     Counts=received+sent ; or: received
//     Interfaces=eth0 wlan0
//     ResetDay=1           ; 1 to 31; a shorter month's last day stands for 29 to 31
//
// Sections named Plan followed by a number are plans, in the order of their numbers. Values are read and
// written as the rest of the file (QSettings' IniFormat): a name with quotes, commas, semicolons or
// control characters is written quoted and escaped, and reads back the same bytes.
#pragma once

#include "settings/Settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvimo::plans {

enum class CapUnit { GB, GiB };
enum class PlanCounts { ReceivedAndSent, ReceivedOnly };

struct Plan {
    std::string name;           // shown as it is; unique among the plans
    std::uint64_t cap = 0;      // octets
    CapUnit unit = CapUnit::GB; // how the cap is entered and shown
    PlanCounts counts = PlanCounts::ReceivedAndSent;
    std::vector<std::string> interfaces; // one or more interface names
    int resetDay = 1;                    // 1 to 31
    bool operator==(const Plan&) const = default;
};

struct PlansRead {
    std::vector<Plan> plans;
    // One line for each section that is not a plan that can be used ("[Plan3]: the cap is missing"); the
    // section is left in the file as it is. Or the one line why the file could not be read.
    std::vector<std::string> problems;
};

// The plans in the file at `path`; none when it is missing or unreadable (with its Problem).
PlansRead ReadPlans(const std::string& path);

// Replaces every plan section in the file at `path` with `plans` (as [Plan1], [Plan2]...), and with them
// the sections that repeat a plan's name, keeping the rest of the file, in one step, as the other writers
// do. False with the reason in `error` when a plan
// is not valid (PlanProblem) or the file could not be read or written; the file is then as it was.
bool WritePlans(const std::string& path, const std::vector<Plan>& plans, std::string& error);

// The same on the file's text: the plans it holds, and `plans` put in the place of its plan sections.
PlansRead ReadPlans(const settings::IniText& ini);
void SetPlans(settings::IniText& ini, const std::vector<Plan>& plans);

// Why `plan` cannot be kept ("the cap must be more than 0"), or "" when it can.
std::string PlanProblem(const Plan& plan);

// "50 GB", "2.5 GiB", "0.001 GB": the cap in its unit, in the fewest digits that ParseCap reads back as
// the same octets.
std::string CapText(std::uint64_t cap, CapUnit unit);
// Reads "50 GB", "2.5GiB", "50" (GB): the octets, rounded to the octet, and the unit; nothing for a text
// that is not a cap (negative, no digits, an unknown unit, more than 2^64 octets).
std::optional<std::uint64_t> ParseCap(std::string_view text, CapUnit& unit);

} // namespace tarvimo::plans
