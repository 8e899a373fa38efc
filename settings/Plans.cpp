#include "Plans.h"

namespace tarvimo::settings {

// Placeholders until the plans are read and written.
PlansRead ReadPlans(const std::string&) {
    return {};
}
bool WritePlans(const std::string&, const std::vector<Plan>&, std::string& error) {
    error = "plans cannot be written yet";
    return false;
}
std::string PlanProblem(const Plan&) {
    return {};
}
std::string CapText(std::uint64_t cap, CapUnit unit) {
    return std::to_string(cap / (unit == CapUnit::GB ? 1000000000ULL : 1073741824ULL)) +
           (unit == CapUnit::GB ? " GB" : " GiB");
}
std::optional<std::uint64_t> ParseCap(std::string_view, CapUnit&) {
    return std::nullopt;
}

} // namespace tarvimo::settings
