// Arbitrary bytes as a settings file, and one change to it: a value set or a section removed, as the
// settings and the plans write them. What is set must read back as the same bytes, from the text in
// memory and from that text read again; every other value, and the text of a file left unchanged,
// must stay as it was.
//
// One input: a byte that says what is done (its low bit: set or remove; the rest: which key), a byte
// for the section, a byte for the value's length, the value, and then the file's text.
#include "settings/Settings.h"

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

void Check(const std::uint8_t* data, std::size_t size) {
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
