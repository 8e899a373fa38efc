// The ledger's promise, tried from outside: each row is a sequence of what the world can do to the
// recorder (quit, be killed, lose its file, its lock or its log, meet a damaged file, a full disk, a stepped
// clock, a second copy, renames, new devices, a reboot, counters that wrap), and every row ends in the same
// check: after one more write interval, without asking for a write, the ledger holds exactly what the
// counters moved while the history was on.
#include "tests/support/FaultyVfs.h"
#include "tests/support/LedgerTestSupport.h"

#include "../support/CaseNames.h"
#include "usage/MoveAside.h"

#include <sqlite3.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvimo::usage {
namespace {

using namespace std::chrono_literals;
using testing::FaultyVfs;
using testing::ManualClock;
using testing::Row;
using testing::TempDir;

struct Device {
    std::string name;
    std::uint32_t index = 0;
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
};

// The kernel's interfaces, the clocks, the setting and the running programs.
class World {
public:
    World() : vfs_("faulty-" + std::to_string(::getpid()) + "-" + std::to_string(++made_)) {
        devices_.push_back({"lo", 1, 5000, 5000});
        devices_.push_back({"eth0", 2, 1'000'000, 200'000});
        devices_.push_back({"wlan0", 3, 70'000, 9'000});
    }

    // Octets that must be in the ledger: what the counters moved while the history was on, less what
    // a removed ledger file took with it.
    std::uint64_t expected = 0;
    bool on = false;
    std::vector<std::string> notes;

    Device& Named(const std::string& name) {
        for (Device& device : devices_)
            if (device.name == name)
                return device;
        throw std::runtime_error("no device " + name);
    }

    void Start(const std::string& program, CountingStart start) {
        RecorderOptions options;
        options.vfs = vfs_.Name();
        options.monotonic = clock_.MonotonicFunction();
        options.bootTime = bootTime_;
        options.start = start;
        options.moveAside = [this](const std::string& path, TimePoint now) {
            return moveAsideFails_ ? std::string() : MoveAside(path, now);
        };
        programs_[program] = std::make_unique<UsageRecorder>(path_, boot_, clock_.Function(), options);
    }
    UsageRecorder& Program(const std::string& name) {
        const auto found = programs_.find(name);
        if (found == programs_.end())
            throw std::runtime_error("no program " + name);
        return *found->second;
    }
    void End(const std::string& program) { programs_.erase(program); }
    // Gone as SIGKILL ends a program: what its connection held and had not put in a file is lost.
    void Killed(const std::string& program) {
        vfs_.Dying(true);
        programs_.erase(program);
        vfs_.Dying(false);
    }

    void Traffic(const std::string& name, std::uint64_t rx, std::uint64_t tx) {
        Device& device = Named(name);
        device.rx += rx;
        device.tx += tx;
        if (on)
            expected += rx + tx;
    }
    void Rename(const std::string& from, const std::string& to) { Named(from).name = to; }
    void Recreate(const std::string& name) {
        Device& device = Named(name);
        device = {name, nextIndex_++, 0, 0};
    }
    void Reboot() {
        boot_ = "boot-" + std::to_string(++boots_);
        bootTime_ = std::chrono::system_clock::to_time_t(clock_.now);
        for (Device& device : devices_)
            device = {device.name, nextIndex_++, 0, 0};
    }
    void Wrap32() {
        width_ = CounterWidth::Bits32;
        for (Device& device : devices_)
            device.rx = device.tx = 0xFFFF'FF00u;
    }

    // One second for every running program.
    void Tick(int seconds = 1) {
        for (int i = 0; i < seconds; ++i) {
            clock_.Advance(1s);
            TMIBIfArray rows;
            const std::uint64_t mask = width_ == CounterWidth::Bits32 ? 0xFFFF'FFFFu : ~0ULL;
            for (const Device& device : devices_)
                rows.push_back(Row(device.name, device.index, device.rx & mask, device.tx & mask));
            for (auto& [name, program] : programs_)
                program->Cycle(rows, width_);
        }
    }
    void StepWall(std::chrono::seconds by) { clock_.now += by; }

    void DeleteLedger() {
        expected -= Held(path_);
        ::unlink(path_.c_str());
    }
    void DeleteLock() { ::unlink((path_ + ".lock").c_str()); }
    // The log beside the ledger removed: what it holds is in no file but the one the writer has open.
    void DeleteLog() { ::unlink((path_ + "-wal").c_str()); }
    FaultyVfs& Vfs() { return vfs_; }
    void MoveAsideFails(bool fails) { moveAsideFails_ = fails; }

    // Everything the ledger and the damaged files moved aside from it hold, in octets.
    std::uint64_t Held() const {
        std::uint64_t held = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
            const std::string name = entry.path().filename().string();
            if (name == "usage.sqlite3" ||
                (name.rfind("usage.sqlite3.corrupt-", 0) == 0 && name.find("-wal") == std::string::npos &&
                 name.find("-shm") == std::string::npos))
                held += Held(entry.path().string());
        }
        return held;
    }
    // Slots written with nothing in them: a clock step must not leave a trail of empty ones.
    std::size_t EmptySlots() const {
        std::size_t empty = 0;
        for (const auto& [name, slots] : testing::StoredSlots(path_))
            for (const auto& [slot, amount] : slots)
                empty += amount.Total() == 0;
        return empty;
    }
    std::string Statuses() const {
        std::string text;
        for (const auto& [name, program] : programs_)
            text += name + ": " + program->Status().text + "\n";
        return text;
    }

private:
    static std::uint64_t Held(const std::string& path) {
        LedgerView view = OpenLedgerView(path);
        if (view.store == nullptr)
            return 0;
        const InterfaceTotal total = view.store->Total("");
        return total.rx + total.tx;
    }

    static inline int made_ = 0;
    TempDir dir_;
    std::string path_ = dir_ / "usage.sqlite3";
    ManualClock clock_;
    std::string boot_ = "boot-0";
    int boots_ = 0;
    std::int64_t bootTime_ = std::chrono::system_clock::to_time_t(clock_.now) - 3600;
    std::vector<Device> devices_;
    std::uint32_t nextIndex_ = 10;
    CounterWidth width_ = CounterWidth::Bits64;
    FaultyVfs vfs_;
    bool moveAsideFails_ = false;
    std::map<std::string, std::unique_ptr<UsageRecorder>> programs_;
};

using Event = std::function<void(World&)>;

// The history switched on by the user in program `p`: counting starts at its first cycle.
Event SwitchOn(const std::string& p) {
    return [p](World& w) {
        w.Start(p, CountingStart::SwitchedOn);
        w.Tick();
        w.on = true;
    };
}
// Program `p` started with the history on.
Event Start(const std::string& p) {
    return [p](World& w) {
        w.Start(p, CountingStart::Resume);
    };
}
// Quits cleanly, with a last write.
Event Quit(const std::string& p) {
    return [p](World& w) {
        w.Program(p).Flush();
        w.End(p);
    };
}
Event Kill(const std::string& p) {
    return [p](World& w) {
        w.Killed(p);
    };
}
Event SwitchOff(const std::string& p) {
    return [p](World& w) {
        w.Program(p).EndCounting();
        w.End(p);
        w.on = false;
    };
}
Event Traffic(const std::string& name, std::uint64_t rx, std::uint64_t tx) {
    return [=](World& w) {
        w.Traffic(name, rx, tx);
    };
}
// Traffic on eth0 every second for `seconds`.
Event Busy(int seconds) {
    return [seconds](World& w) {
        for (int i = 0; i < seconds; ++i) {
            w.Traffic("eth0", 1500, 40);
            w.Tick();
        }
    };
}
Event Tick(int seconds = 1) {
    return [seconds](World& w) {
        w.Tick(seconds);
    };
}
Event StepWall(std::chrono::seconds by) {
    return [by](World& w) {
        w.StepWall(by);
    };
}
Event Rename(const std::string& from, const std::string& to) {
    return [=](World& w) {
        w.Rename(from, to);
    };
}
Event Recreate(const std::string& name) {
    return [name](World& w) {
        w.Recreate(name);
    };
}
Event Reboot() {
    return [](World& w) {
        w.Reboot();
    };
}
Event Wrap32() {
    return [](World& w) {
        w.Wrap32();
    };
}
Event DeleteLedger() {
    return [](World& w) {
        w.DeleteLedger();
    };
}
Event DeleteLock() {
    return [](World& w) {
        w.DeleteLock();
    };
}
Event DeleteLog() {
    return [](World& w) {
        w.DeleteLog();
    };
}
Event FailWrites(int code, int count = 1) {
    return [=](World& w) {
        w.Vfs().FailWrites(code, count);
    };
}
Event FailOpens(int code, int count = 1) {
    return [=](World& w) {
        w.Vfs().FailOpens(code, count);
    };
}
Event Heal() {
    return [](World& w) {
        w.Vfs().Heal();
        w.MoveAsideFails(false);
    };
}
Event MoveAsideFails() {
    return [](World& w) {
        w.MoveAsideFails(true);
    };
}

struct EventCase : tarvimo::testing::NamedCase {
    std::vector<Event> events;
};

class LedgerEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(LedgerEvents, EndWithEveryOctetCountedOnceWhileTheHistoryWasOn) {
    World world;
    for (const Event& event : GetParam().events)
        event(world);
    // One more write interval with no traffic: the cadence alone must bring everything to the file.
    world.Tick(61);
    EXPECT_EQ(world.Held(), world.expected) << world.Statuses();
    EXPECT_EQ(world.EmptySlots(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LedgerEvents,
    ::testing::Values(
        EventCase{{"SwitchedOnBusyQuitsTrafficWhileClosedRestarts"},
                  {SwitchOn("a"), Busy(90), Quit("a"), Traffic("eth0", 70'000, 500), Start("a"), Busy(5)}},
        EventCase{{"KilledBeforeItsFirstIntervalThreeTimesWithTrafficBetween"},
                  {SwitchOn("a"), Busy(10), Kill("a"), Traffic("eth0", 9000, 9000), Start("a"), Busy(10),
                   Kill("a"), Traffic("wlan0", 100, 100), Start("a"), Busy(10), Kill("a"),
                   Traffic("eth0", 1, 1), Start("a")}},
        EventCase{{"WriteFailsAsDamagedAndTheFreshStartFails"},
                  {SwitchOn("a"), Busy(30), FailWrites(SQLITE_CORRUPT), FailOpens(SQLITE_CANTOPEN, 3),
                   Busy(61), Busy(30), Heal(), Busy(70)}},
        EventCase{{"WriteFailsAsDamagedAndTheMoveAsideFails"},
                  {SwitchOn("a"), Busy(30), FailWrites(SQLITE_CORRUPT), MoveAsideFails(), Busy(61), Heal(),
                   Busy(70)}},
        EventCase{{"DamagedFreshStartFailsASecondProgramWaitsToTakeOver"},
                  {SwitchOn("a"), Start("b"), Busy(30), FailWrites(SQLITE_CORRUPT),
                   FailOpens(SQLITE_CANTOPEN, 3), Busy(61), Busy(61), Heal(), Busy(70), Quit("a"), Busy(70)}},
        EventCase{{"DamagedMoveAsideFailsTheFirstQuitsAndTheSecondTakesOver"},
                  {SwitchOn("a"), Start("b"), Busy(30), FailWrites(SQLITE_CORRUPT), MoveAsideFails(),
                   Busy(61), Heal(), Quit("a"), Busy(70)}},
        EventCase{{"AFullDiskForTwoMinutes"},
                  {SwitchOn("a"), Busy(10), FailWrites(SQLITE_FULL, 2), Busy(130), Heal(), Busy(10)}},
        EventCase{{"ClockBackOneMinute"}, {SwitchOn("a"), Busy(30), StepWall(-1min), Busy(30)}},
        EventCase{{"ClockBackTwoHours"}, {SwitchOn("a"), Busy(30), StepWall(-2h), Busy(30)}},
        EventCase{{"ClockBackTwoHoursThenKilled"},
                  {SwitchOn("a"), Busy(30), StepWall(-2h), Busy(70), Kill("a"), Start("a")}},
        EventCase{{"ClockForwardTwoHours"}, {SwitchOn("a"), Busy(30), StepWall(2h), Busy(30)}},
        EventCase{{"SwitchedOffAndOnAgain"},
                  {SwitchOn("a"), Busy(30), SwitchOff("a"), Traffic("eth0", 5'000'000'000, 9), Tick(3),
                   SwitchOn("a"), Busy(30)}},
        EventCase{{"SwitchedOffTrafficThenStartedWithTheSettingOn"},
                  {SwitchOn("a"), Busy(30), SwitchOff("a"), Traffic("eth0", 5'000'000, 9), Tick(3),
                   Start("a"), Tick(), [](World& w) { w.on = true; }, Busy(30)}},
        EventCase{{"RenamedAwayAndBackWhileRunning"},
                  {SwitchOn("a"), Busy(70), Rename("eth0", "wan0"), Traffic("wan0", 100, 0), Tick(70),
                   Rename("wan0", "eth0"), Busy(10)}},
        EventCase{{"RenamedAwayAndBackWhileClosed"},
                  {SwitchOn("a"), Busy(70), Quit("a"), Rename("eth0", "br0"), Traffic("br0", 100, 0),
                   Start("a"), [](World& w) { w.Traffic("br0", 50, 0); }, Tick(70), Quit("a"),
                   Rename("br0", "eth0"), Traffic("eth0", 25, 0), Start("a"), Busy(10)}},
        EventCase{{"RenamedToANameAnotherDeviceHad"},
                  {SwitchOn("a"), Busy(10), Rename("wlan0", "wlan1"), Rename("eth0", "wlan0"),
                   Traffic("wlan0", 300, 3), Tick(2), Quit("a"), Traffic("wlan1", 10, 10), Start("a"),
                   Tick(3)}},
        EventCase{{"TheLedgerFileRemovedWhileRunning"},
                  {SwitchOn("a"), Busy(70), Busy(20), DeleteLedger(), Busy(70)}},
        EventCase{
            {"TheLedgerFileRemovedWhileASecondProgramReadsIt"},
            {SwitchOn("a"), Start("b"), Busy(70), Busy(20), DeleteLedger(), Busy(70), Quit("a"), Busy(70)}},
        EventCase{{"TheLogRemovedWhileRunningThenKilled"},
                  {SwitchOn("a"), Busy(70), Busy(20), DeleteLog(), Busy(70), Busy(30), Kill("a"),
                   Traffic("eth0", 3000, 30), Start("a"), Busy(10)}},
        EventCase{{"TheLogRemovedWhileRunningThenQuit"},
                  {SwitchOn("a"), Busy(70), DeleteLog(), Busy(70), Quit("a"), Start("a"), Busy(10)}},
        EventCase{
            {"TheLogRemovedWhileASecondProgramReadsItThenKilled"},
            {SwitchOn("a"), Start("b"), Busy(70), DeleteLog(), Busy(70), Kill("a"), Busy(70), Quit("b")}},
        EventCase{{"TheLogRemovedTwiceAndKilledBeforeTheNextWrite"},
                  {SwitchOn("a"), Busy(70), DeleteLog(), Busy(70), DeleteLog(), Busy(30), Kill("a"),
                   Start("a"), Busy(10)}},
        EventCase{
            {"TheLockRemovedAndASecondProgramStarted"},
            {SwitchOn("a"), Busy(70), Busy(20), DeleteLock(), Start("b"), Busy(70), Quit("a"), Busy(70)}},
        EventCase{
            {"TheLockRemovedASecondProgramCameAndWent"},
            {SwitchOn("a"), Busy(70), Busy(20), DeleteLock(), Start("b"), Busy(5), Quit("b"), Busy(70)}},
        EventCase{{"AnInterfaceRecreatedUnderTheSameNameWhileRunning"},
                  {SwitchOn("a"), Busy(30), Recreate("eth0"), Traffic("eth0", 700, 70), Busy(30)}},
        EventCase{{"AnInterfaceRecreatedUnderTheSameNameWhileClosed"},
                  {SwitchOn("a"), Busy(30), Quit("a"), Recreate("eth0"), Traffic("eth0", 700, 70), Start("a"),
                   Busy(30)}},
        EventCase{{"Rebooted"},
                  {SwitchOn("a"), Busy(30), Quit("a"), Reboot(), Busy(5), Start("a"), Busy(30)}},
        EventCase{{"CountersOf32BitsWrap"},
                  {Wrap32(), SwitchOn("a"), Tick(), Busy(30), Traffic("eth0", 500, 500), Tick(), Quit("a"),
                   Traffic("eth0", 700, 700), Start("a"), Busy(5)}}),
    tarvimo::testing::CaseName());

} // namespace
} // namespace tarvimo::usage
