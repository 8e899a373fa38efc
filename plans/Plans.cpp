#include "Plans.h"

#include "base/Ascii.h"
#include "base/Files.h"
#include "settings/Settings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>
#include <utility>

namespace tarvimo::plans {

// The settings file is read and written as settings/ does for its other sections.
using settings::IniText;
using settings::IsSpace;
using settings::kLargestSettingsFile;
using settings::RewriteSettingsFile;
using settings::Trimmed;

namespace {

constexpr std::string_view kName = "Name";
constexpr std::string_view kCap = "Cap";
constexpr std::string_view kCounts = "Counts";
constexpr std::string_view kInterfaces = "Interfaces";
constexpr std::string_view kResetDay = "ResetDay";
constexpr std::string_view kReceivedAndSent = "received+sent";
constexpr std::string_view kReceived = "received";
// Longer caps are no one's by hand, and would only make the arithmetic below long.
constexpr std::size_t kLongestCap = 64;

std::uint64_t UnitOctets(CapUnit unit) {
    return unit == CapUnit::GB ? 1'000'000'000ULL : 1ULL << 30;
}

// The plan's number when `section` names one ("Plan3"), else nothing.
std::optional<std::uint64_t> PlanNumber(std::string_view section) {
    constexpr std::string_view kPrefix = "Plan";
    if (section.size() <= kPrefix.size() || section.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    const std::string_view digits = section.substr(kPrefix.size());
    std::uint64_t number = 0;
    const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (problem != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && IsSpace(text[at]))
            ++at;
        const std::size_t start = at;
        while (at < text.size() && !IsSpace(text[at]))
            ++at;
        if (at > start)
            words.emplace_back(text.substr(start, at - start));
    }
    return words;
}

// The plan in `section`, or why it is none.
std::optional<Plan> ReadPlan(const IniText& ini, const std::string& section, std::string& problem) {
    Plan plan;
    const std::optional<std::string> name = ini.Value(section, kName);
    if (!name || name->empty()) {
        problem = "the name is missing (a name with a comma goes in quotes)";
        return std::nullopt;
    }
    plan.name = *name;
    const std::optional<std::string> cap = ini.Value(section, kCap);
    if (!cap) {
        problem = "the cap is missing";
        return std::nullopt;
    }
    const std::optional<std::uint64_t> octets = ParseCap(*cap, plan.unit);
    if (!octets) {
        problem = "the cap \"" + *cap + "\" is not a number of GB or GiB";
        return std::nullopt;
    }
    plan.cap = *octets;
    if (const std::optional<std::string> counts = ini.Value(section, kCounts)) {
        const std::string_view text = Trimmed(*counts);
        if (EqualsNoCase(text, kReceived))
            plan.counts = PlanCounts::ReceivedOnly;
        else if (!EqualsNoCase(text, kReceivedAndSent)) {
            problem = "Counts is \"" + *counts + "\", not received+sent or received";
            return std::nullopt;
        }
    }
    if (const std::optional<std::string> interfaces = ini.Value(section, kInterfaces))
        plan.interfaces = Words(*interfaces);
    if (const std::optional<std::string> day = ini.Value(section, kResetDay)) {
        std::string_view text = Trimmed(*day);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), plan.resetDay);
        if (error != std::errc() || end != text.data() + text.size()) {
            problem = "the reset day \"" + *day + "\" is not a day of the month";
            return std::nullopt;
        }
    }
    problem = PlanProblem(plan);
    if (!problem.empty())
        return std::nullopt;
    return plan;
}

struct PlanSection {
    std::uint64_t number = 0;
    std::string section;
};

// The plan sections of `ini` in the order of their numbers.
std::vector<PlanSection> PlanSections(const IniText& ini) {
    std::vector<PlanSection> sections;
    for (std::string& section : ini.Sections())
        if (const std::optional<std::uint64_t> number = PlanNumber(section))
            sections.push_back({*number, std::move(section)});
    std::stable_sort(sections.begin(), sections.end(),
                     [](const PlanSection& a, const PlanSection& b) { return a.number < b.number; });
    return sections;
}

// The plans of `ini`, and the sections that hold none. `plansSections` gets the sections a writer
// replaces: those of the plans, and those that repeat an earlier plan's name, which are shadowed by it
// and would come to life once it went; `brokenNumbers` the numbers of the others, which stay.
PlansRead ReadIni(const IniText& ini, std::vector<std::string>* plansSections = nullptr,
                  std::set<std::uint64_t>* brokenNumbers = nullptr) {
    PlansRead read;
    for (const PlanSection& section : PlanSections(ini)) {
        std::string problem;
        std::optional<Plan> plan = ReadPlan(ini, section.section, problem);
        if (plan && std::any_of(read.plans.begin(), read.plans.end(),
                                [&](const Plan& other) { return other.name == plan->name; })) {
            read.problems.push_back("[" + section.section + "]: a plan before it has the same name");
            if (plansSections != nullptr)
                plansSections->push_back(section.section);
            continue;
        }
        if (!plan) {
            read.problems.push_back("[" + section.section + "]: " + problem);
            if (brokenNumbers != nullptr)
                brokenNumbers->insert(section.number);
            continue;
        }
        read.plans.push_back(std::move(*plan));
        if (plansSections != nullptr)
            plansSections->push_back(section.section);
    }
    return read;
}

// Decimal digits times a factor, as digits.
std::string TimesDigits(const std::string& digits, std::uint64_t factor) {
    std::string product(digits.size() + 20, '0');
    std::uint64_t carry = 0;
    std::size_t out = product.size();
    for (std::size_t i = digits.size(); i-- > 0;) {
        const std::uint64_t value = static_cast<std::uint64_t>(digits[i] - '0') * factor + carry;
        product[--out] = static_cast<char>('0' + value % 10);
        carry = value / 10;
    }
    while (carry > 0) {
        product[--out] = static_cast<char>('0' + carry % 10);
        carry /= 10;
    }
    return product;
}

} // namespace

std::string PlanProblem(const Plan& plan) {
    if (plan.name.empty())
        return "the plan needs a name";
    if (plan.cap == 0)
        return "the cap must be more than 0";
    if (plan.interfaces.empty())
        return "the plan needs at least one interface";
    for (const std::string& name : plan.interfaces)
        if (name.empty() || std::any_of(name.begin(), name.end(), IsSpace))
            return "\"" + name + "\" is no interface name";
    if (plan.resetDay < 1 || plan.resetDay > 31)
        return "the reset day must be from 1 to 31";
    return {};
}

std::string CapText(std::uint64_t cap, CapUnit unit) {
    const std::uint64_t size = UnitOctets(unit);
    const std::string whole = std::to_string(cap / size);
    std::string fraction;
    // Each step is exact: the unit is 10^9 or 2^30, whose fractions end within 9 or 30 digits.
    for (std::uint64_t rest = cap % size; rest != 0; rest %= size) {
        rest *= 10;
        fraction += static_cast<char>('0' + rest / size);
    }
    const std::string suffix = unit == CapUnit::GB ? " GB" : " GiB";
    // The fewest digits that read back as the same octets: 1.1 GiB is 1,181,116,006.4 octets, kept as
    // 1,181,116,006, and is shown as the user wrote it rather than as 1.0999999996... GiB.
    for (std::size_t digits = 0; digits < fraction.size(); ++digits) {
        std::string shorter = whole + "." + fraction.substr(0, digits);
        if (digits == 0)
            shorter.pop_back();
        for (int step = 0; step < 2; ++step) {
            CapUnit read = unit;
            if (ParseCap(shorter + suffix, read) == cap)
                return shorter + suffix;
            // The same digits one up in their last place, carried leftwards.
            std::size_t at = shorter.size();
            while (at > 0) {
                --at;
                if (shorter[at] == '.')
                    continue;
                if (shorter[at] != '9') {
                    ++shorter[at];
                    break;
                }
                shorter[at] = '0';
                if (at == 0)
                    shorter.insert(shorter.begin(), '1');
            }
        }
    }
    return whole + (fraction.empty() ? "" : "." + fraction) + suffix;
}

std::optional<std::uint64_t> ParseCap(std::string_view text, CapUnit& unit) {
    text = Trimmed(text);
    if (text.size() > kLongestCap)
        return std::nullopt;
    std::size_t at = 0;
    std::string whole;
    std::string fraction;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        whole += text[at++];
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            fraction += text[at++];
    }
    if (whole.empty() && fraction.empty())
        return std::nullopt;
    const std::string_view unitText = Trimmed(text.substr(at));
    CapUnit read = CapUnit::GB;
    if (EqualsNoCase(unitText, "GiB"))
        read = CapUnit::GiB;
    else if (!unitText.empty() && !EqualsNoCase(unitText, "GB"))
        return std::nullopt;

    // (whole.fraction) x unit, exactly, rounded half up to the octet.
    std::string product = TimesDigits(whole + fraction, UnitOctets(read));
    std::string integer = product.substr(0, product.size() - fraction.size());
    const bool roundUp = !fraction.empty() && product[product.size() - fraction.size()] >= '5';
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
    if (integer.empty())
        integer.push_back('0');
    std::uint64_t octets = 0;
    const auto [end, problem] = std::from_chars(integer.data(), integer.data() + integer.size(), octets);
    if (problem != std::errc() || end != integer.data() + integer.size())
        return std::nullopt;
    if (roundUp) {
        if (octets == UINT64_MAX)
            return std::nullopt;
        ++octets;
    }
    unit = read;
    return octets;
}

PlansRead ReadPlans(const IniText& ini) {
    return ReadIni(ini);
}

void SetPlans(IniText& ini, const std::vector<Plan>& plans) {
    std::vector<std::string> old;
    std::set<std::uint64_t> broken;
    ReadIni(ini, &old, &broken);
    for (const std::string& section : old)
        ini.RemoveSection(section);
    // A section that holds no plan is the user's to put right: it stays, and keeps its number.
    std::uint64_t number = 0;
    for (const Plan& plan : plans) {
        do
            ++number;
        while (broken.count(number) != 0);
        const std::string section = "Plan" + std::to_string(number);
        ini.Set(section, kName, IniText::Escaped(plan.name));
        ini.Set(section, kCap, CapText(plan.cap, plan.unit));
        ini.Set(section, kCounts, plan.counts == PlanCounts::ReceivedOnly ? kReceived : kReceivedAndSent);
        std::string interfaces;
        for (const std::string& name : plan.interfaces)
            interfaces += (interfaces.empty() ? "" : " ") + name;
        ini.Set(section, kInterfaces, IniText::Escaped(interfaces));
        ini.Set(section, kResetDay, std::to_string(plan.resetDay));
    }
}

PlansRead ReadPlans(const std::string& path) {
    SmallFile file = ReadSmallFile(path, kLargestSettingsFile);
    if (file.Missing())
        return {};
    if (!file)
        return {{}, {SmallFileProblem(path, file)}};
    return ReadPlans(IniText(std::move(file.text)));
}

bool WritePlans(const std::string& path, const std::vector<Plan>& plans, std::string& error) {
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (const std::string problem = PlanProblem(plans[i]); !problem.empty()) {
            error = (plans[i].name.empty() ? std::string("a plan") : "\"" + plans[i].name + "\"") + ": " +
                    problem;
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (plans[j].name == plans[i].name) {
                error = "two plans are named \"" + plans[i].name + "\"";
                return false;
            }
        }
    }
    return RewriteSettingsFile(
        path, [&](IniText& ini) { SetPlans(ini, plans); }, error);
}

} // namespace tarvimo::plans
