// Arbitrary bytes as a settings file, and one change to it: a value set or a section removed, as the
// settings write them, or the data plans written in the place of the file's. What is set must read back
// as the same bytes (the plans as the same plans), from the text in memory and from that text read
// again; every other value, and the text of a file left unchanged, must stay as it was.
//
// One input, its first byte's high bit clear: that byte says what is done (its low bit: set or remove;
// the rest: which key), a byte for the section, a byte for the value's length, the value, and then the
// file's text. With the high bit set: a byte for the number of plans (up to 3), each plan as a byte for
// its name's length and the name, eight bytes of cap, a byte of unit and counts, a byte of reset day and a
// byte for its interfaces' length and their names between spaces; then the file's text.
#include "plans/Plans.h"
#include "settings/Settings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvimo::fuzz {
namespace {

using settings::IniText;

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// The sections and keys the program writes, and a few of a user's own.
constexpr std::string_view kSections[] = {"History", "Tray", "Plan1", "Plan2", "General", "Mine"};
constexpr std::string_view kKeys[] = {"KeepUsage", "MonthStartsOn", "ShowInTray", "Name", "Cap",
                                      "Counts",    "Interfaces",    "ResetDay",   "x"};

using Values = std::map<std::pair<std::string, std::string>, std::optional<std::string>>;

// Every known key's value in the known sections and in those the text holds.
Values ValuesOf(const IniText& ini) {
    std::vector<std::string> sections(std::begin(kSections), std::end(kSections));
    for (std::string& section : ini.Sections())
        sections.push_back(std::move(section));
    Values values;
    for (const std::string& section : sections)
        for (const std::string_view key : kKeys)
            values[{section, std::string(key)}] = ini.Value(section, key);
    return values;
}

// Whether the reader could take `section` for a plan's: Plan and digits.
bool PlanLike(std::string_view section) {
    return section.size() > 4 && section.substr(0, 4) == "Plan" &&
           section.substr(4).find_first_not_of("0123456789") == std::string_view::npos;
}

// Takes `count` bytes off the front of the input; false when there are not that many.
bool Take(const std::uint8_t*& data, std::size_t& size, std::size_t count, std::string& out) {
    if (size < count)
        return false;
    out.assign(reinterpret_cast<const char*>(data), count);
    data += count;
    size -= count;
    return true;
}

void CheckPlans(const std::uint8_t* data, std::size_t size) {
    std::string field;
    if (!Take(data, size, 1, field))
        return;
    const std::size_t count = static_cast<std::uint8_t>(field[0]) % 4;
    std::vector<plans::Plan> written;
    for (std::size_t i = 0; i < count; ++i) {
        plans::Plan plan;
        if (!Take(data, size, 1, field) ||
            !Take(data, size, static_cast<std::uint8_t>(field[0]), plan.name) || !Take(data, size, 8, field))
            return;
        for (const char c : field)
            plan.cap = plan.cap << 8 | static_cast<std::uint8_t>(c);
        if (!Take(data, size, 2, field))
            return;
        plan.unit = (field[0] & 1) != 0 ? plans::CapUnit::GiB : plans::CapUnit::GB;
        plan.counts =
            (field[0] & 2) != 0 ? plans::PlanCounts::ReceivedOnly : plans::PlanCounts::ReceivedAndSent;
        plan.resetDay = 1 + static_cast<std::uint8_t>(field[1]) % 31;
        std::string interfaces;
        if (!Take(data, size, 1, field) || !Take(data, size, static_cast<std::uint8_t>(field[0]), interfaces))
            return;
        for (std::size_t at = 0; at <= interfaces.size();) {
            const std::size_t end = std::min(interfaces.find(' ', at), interfaces.size());
            if (end > at)
                plan.interfaces.push_back(interfaces.substr(at, end - at));
            at = end + 1;
        }
        // Only plans the writer takes: it refuses the others before it writes.
        if (!plans::PlanProblem(plan).empty())
            return;
        for (const plans::Plan& other : written)
            if (other.name == plan.name)
                return;
        written.push_back(std::move(plan));
    }
    const std::string text(reinterpret_cast<const char*>(data), size);

    IniText ini(text);
    const Values before = ValuesOf(ini);
    plans::SetPlans(ini, written);
    const IniText again(ini.Text());
    Require(plans::ReadPlans(ini).plans == written);
    Require(plans::ReadPlans(again).plans == written);
    for (const auto& [where, was] : before)
        if (!PlanLike(where.first))
            Require(again.Value(where.first, where.second) == was);
}

void Check(const std::uint8_t* data, std::size_t size) {
    if (size >= 1 && (data[0] & 0x80) != 0)
        return CheckPlans(data + 1, size - 1);
    if (size < 3)
        return;
    const bool remove = (data[0] & 1) != 0;
    const std::string_view key = kKeys[(data[0] >> 1) % std::size(kKeys)];
    const std::string section(kSections[data[1] % std::size(kSections)]);
    const std::size_t length = std::min<std::size_t>(data[2], size - 3);
    const std::string value(reinterpret_cast<const char*>(data) + 3, length);
    const std::string text(reinterpret_cast<const char*>(data) + 3 + length, size - 3 - length);

    IniText ini(text);
    Require(ini.Text() == text);
    const Values before = ValuesOf(ini);

    if (remove)
        ini.RemoveSection(section);
    else
        ini.Set(section, key, IniText::Escaped(value));
    const IniText again(ini.Text());
    Require(again.Text() == ini.Text());

    if (!remove) {
        Require(ini.Value(section, key) == value);
        Require(again.Value(section, key) == value);
    }
    for (const auto& [where, was] : before) {
        if (where.first == section && (remove || where.second == key)) {
            if (remove)
                Require(!again.Value(where.first, where.second));
            continue;
        }
        Require(again.Value(where.first, where.second) == was);
    }
}

} // namespace
} // namespace tarvimo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvimo::fuzz::Check(data, size);
    return 0;
}
