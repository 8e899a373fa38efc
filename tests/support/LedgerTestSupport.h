// What the ledger tests share: a directory of their own, interface rows, a clock set by hand, and a
// look at what a ledger file holds.
#pragma once

#include "usage/UsageRecorder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace tarvimo::usage {

inline void PrintTo(const Amount& amount, std::ostream* out) {
    *out << "{rx " << amount.rx << ", tx " << amount.tx << "}";
}

namespace testing {

// A fresh directory under the temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() /
                               ("tarvimo-ledger-" + std::to_string(getpid()) + "-XXXXXX"))
                                  .string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // The names of the files in it.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.insert(entry.path().filename().string());
        return names;
    }

private:
    std::string path_;
};

inline MIB_IFROW Row(const std::string& name, std::uint32_t index, std::uint64_t rx, std::uint64_t tx) {
    MIB_IFROW row;
    const std::size_t length = std::min(name.size(), sizeof row.szName - 1);
    name.copy(row.szName, length);
    row.szName[length] = '\0';
    row.dwIndex = index;
    row.dwInOctets = rx;
    row.dwOutOctets = tx;
    row.dwPhysAddrLen = 6;
    row.bPhysAddr[0] = 0x02;
    row.bPhysAddr[5] = static_cast<std::uint8_t>(index);
    return row;
}

// The instant of a UTC date and time.
// Local time is `zone` while it lives; TZ as it was after.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    std::optional<std::string> saved_;
};

inline TimePoint Utc(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return std::chrono::system_clock::from_time_t(timegm(&fields));
}

inline std::int64_t UtcHour(int year, int month, int day, int hour) {
    return std::chrono::system_clock::to_time_t(Utc(year, month, day, hour));
}

// The wall clock, which may be stepped, and the monotonic one, which only goes on.
struct ManualClock {
    TimePoint now = Utc(2026, 12, 16, 7, 15);
    std::chrono::steady_clock::time_point mono{std::chrono::hours(1000)};
    TrafficClock Function() {
        return [this] {
            return now;
        };
    }
    MonotonicClock MonotonicFunction() {
        return [this] {
            return mono;
        };
    }
    void Advance(std::chrono::seconds by) {
        now += by;
        mono += by;
    }
    // Both clocks forward to the wall time `to`; the monotonic one never goes back.
    void Set(TimePoint to) {
        if (to > now)
            mono += std::chrono::duration_cast<std::chrono::steady_clock::duration>(to - now);
        now = to;
    }
};

// The slot of a UTC date and time.
inline std::int64_t UtcSlot(int year, int month, int day, int hour, int minute) {
    return std::chrono::system_clock::to_time_t(Utc(year, month, day, hour, minute));
}

// Every hour the ledger at `path` holds: by interface name, then UTC hour.
inline std::map<std::string, std::map<std::int64_t, Amount>> StoredSlots(const std::string& path) {
    LedgerView view = OpenLedgerView(path);
    std::map<std::string, std::map<std::int64_t, Amount>> hours;
    if (view.store == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << view.status.text;
        return hours;
    }
    for (const SlotUsage& hour : view.store->Slots("", INT64_MIN, INT64_MAX))
        hours[hour.name][hour.slot] += Amount{hour.rx, hour.tx};
    return hours;
}

inline Amount StoredTotal(const std::string& path, const std::string& name) {
    Amount total;
    const auto hours = StoredSlots(path);
    const auto found = hours.find(name);
    if (found == hours.end())
        return total;
    for (const auto& [hour, amount] : found->second)
        total += amount;
    return total;
}

inline std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace testing
} // namespace tarvimo::usage
