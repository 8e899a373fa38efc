// A day in minutes: the window runs 86,400 one-second cycles, as fast as they go, on a scripted machine
// whose interfaces move traffic, wrap and restart their counters, vanish and come back, while the user
// changes tabs, freezes, clears and removes at set times of the day. Beside the window the test keeps
// what it should hold: its list of records, each with the reference model fed exactly what the record
// is fed. At every hour and at the end every figure of every record must match its model, and at the end
// the detail view must show each record's texts. The resident size is reported at the start and the end.
#include "tests/support/ScriptedInterfaceSource.h"
#include "tests/support/TrafficModel.h"
#include "ui/window/MainFormUnit.h"
#include "ui/window/StartedAtText.h"
#include "ui/window/TrafficTabs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TARVIMO_DAY_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIMO_DAY_UNDER_ASAN 1
#endif
#endif

namespace tarvimo::ui {
namespace {

using tarvimo::testing::Ipv4;
using tarvimo::testing::MakeIfRow;
using tarvimo::testing::Model;
using tarvimo::testing::SameFields;
using tarvimo::testing::ScriptedInterfaceSource;
using U64 = std::uint64_t;

constexpr int kDay = 86'400;
constexpr int kWarm = 1'000;

// The cycle at a time of the simulated day. Cycle 0 is midnight, when the records are made; cycles 1 to
// kDay sample them.
constexpr int At(int hours, int minutes) {
    return hours * 3600 + minutes * 60;
}

constexpr int kNever = kDay + 1;
const U64 k32 = U64(1) << 32;

// One network interface of the scripted machine.
struct Device {
    std::uint32_t index;
    std::string_view name;
    std::string_view descr;
    std::string_view mac = {}; // as the view writes it; empty for a device without one
    bool counters32 = false;   // the driver keeps 32-bit counters, which wrap
    U64 startIn = 0, startOut = 0;
    U64 peak = 0; // octets a busy second can move
    // In the table from `from` until `gone`, and again from `back` on, made anew with counters from zero.
    int from = 0, gone = kNever, back = kNever;
    std::vector<int> restarts = {}; // cycles at which the driver restarts its counters
    std::vector<U64> speeds = {0};  // bits per second, one for each hour in turn
};

std::vector<Device> Devices() {
    return {
        {.index = 1,
         .name = "lo",
         .descr = "lo - Loopback",
         .startIn = 3'000'000'000,
         .startOut = 3'000'000'000,
         .peak = 1'000'000},
        {.index = 2,
         .name = "eth0",
         .descr = "eth0 - Intel Corporation I211 Gigabit Network Connection",
         .mac = "00-1B-21-3C-4D-5E",
         .counters32 = true,
         .startIn = 4'000'000'000,
         .startOut = 4'200'000'000,
         .peak = 60'000'000,
         .speeds = {1'000'000'000}},
        {.index = 3,
         .name = "wlan0",
         .descr = "wlan0 - Intel Corporation Wi-Fi 6 AX200",
         .mac = "8C-C6-81-0A-0B-0C",
         .startIn = 70'000'000'000,
         .startOut = 9'000'000'000,
         .peak = 3'000'000,
         .restarts = {At(7, 30), At(19, 45)},
         .speeds = {54'000'000, 130'000'000, 300'000'000, 866'700'000, 1'201'000'000}},
        {.index = 4,
         .name = "docker0",
         .descr = "docker0 - Ethernet bridge",
         .mac = "02-42-AC-11-00-01",
         .startIn = 5'000'000'000'000,
         .startOut = 4'000'000'000'000,
         .peak = 500'000,
         .gone = At(9, 0),
         .back = At(10, 30),
         .speeds = {10'000'000'000}},
        {.index = 5,
         .name = "usb0",
         .descr = "usb0 - RNDIS tethering",
         .mac = "0A-00-27-00-00-05",
         .counters32 = true,
         .startIn = 1'000'000,
         .startOut = 200'000,
         .peak = 1'000'000,
         .gone = At(12, 0),
         .speeds = {425'000'000}},
        {.index = 6,
         .name = "tun0",
         .descr = "tun0 - VPN tunnel",
         .counters32 = true,
         .startIn = k32 - 5'000'000,
         .startOut = k32 - 900'000,
         .peak = 200'000,
         .from = At(4, 0)},
        {.index = 7,
         .name = "eth1",
         .descr = "eth1 - USB 10/100 Ethernet",
         .mac = "00-E0-4C-68-00-07",
         .counters32 = true,
         .startIn = 3'900'000'000,
         .startOut = 100'000,
         .peak = 1'000'000,
         .gone = At(14, 0),
         .back = At(16, 0),
         .restarts = {At(20, 0)},
         .speeds = {10'000'000}},
        {.index = 8, .name = "br0", .descr = "br0 - Bridge", .mac = "02-00-00-00-00-08", .peak = 2'000'000},
        // usb0 again, enumerated anew after the phone was plugged back in.
        {.index = 9,
         .name = "usb0",
         .descr = "usb0 - RNDIS tethering",
         .mac = "0A-00-27-00-00-05",
         .counters32 = true,
         .peak = 1'000'000,
         .from = At(12, 5),
         .speeds = {425'000'000}},
    };
}

// The counters of a device, moved one second at a time.
class Kernel {
public:
    explicit Kernel(std::vector<Device> devices) : devices_(std::move(devices)), state_(devices_.size()) {
        for (std::size_t i = 0; i < devices_.size(); ++i)
            state_[i] = {devices_[i].startIn, devices_[i].startOut};
    }

    // The table at `cycle`: the rows of the devices present, by index, as the kernel lists them.
    TMIBIfArray Table(int cycle) {
        TMIBIfArray rows;
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            const Device& d = devices_[i];
            State& s = state_[i];
            const bool present = (d.from <= cycle && cycle < d.gone) || cycle >= d.back;
            if (!present)
                continue;
            if (cycle == d.back) {
                s = {0, 0};
            } else if (std::count(d.restarts.begin(), d.restarts.end(), cycle) != 0) {
                s = {Pick(0, 1000), Pick(0, 1000)};
                ++restarts;
            } else if (cycle > d.from) {
                Move(d, s.in);
                Move(d, s.out);
            }
            const U64 speed = d.speeds[std::size_t(cycle / At(1, 0)) % d.speeds.size()];
            MIB_IFROW row = MakeIfRow({.index = d.index,
                                       .in = s.in,
                                       .out = s.out,
                                       .speed = speed,
                                       .descr = d.descr,
                                       .name = d.name});
            for (std::size_t b = 0; b * 3 < d.mac.size(); ++b)
                row.bPhysAddr[b] = std::uint8_t(std::stoul(std::string(d.mac.substr(b * 3, 2)), nullptr, 16));
            row.dwPhysAddrLen = std::uint32_t((d.mac.size() + 1) / 3);
            rows.push_back(row);
        }
        return rows;
    }

    const Device* Find(std::uint32_t index) const {
        for (const Device& d : devices_)
            if (d.index == index)
                return &d;
        return nullptr;
    }

    int wraps = 0;
    int restarts = 0;

private:
    struct State {
        U64 in = 0, out = 0;
    };

    U64 Pick(U64 lo, U64 hi) { return std::uniform_int_distribution<U64>(lo, hi)(rng_); }

    // Mostly quiet or small seconds, now and then a burst.
    void Move(const Device& d, U64& counter) {
        const int kind = int(Pick(0, 9));
        const U64 step = kind < 3 ? 0 : kind < 9 ? Pick(1, d.peak / 8) : Pick(d.peak / 2, d.peak);
        const U64 next = d.counters32 ? (counter + step) % k32 : counter + step;
        wraps += next < counter ? 1 : 0;
        counter = next;
    }

    std::vector<Device> devices_;
    std::vector<State> state_;
    std::mt19937_64 rng_{20150305};
};

// What the window should hold after each cycle and command: its records in tab order, each with its
// model, and the selected tab.
struct Expected {
    struct Entry {
        std::uint32_t index;
        Model model;
        bool seen = false;
    };
    std::vector<Entry> entries;
    int selected = -1;
    CounterWidth width = CounterWidth::Bits64; // the source's

    int Position(std::uint32_t index) const {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].index == index)
                return int(i);
        return -1;
    }

    void Cycle(const TMIBIfArray& rows, TimePoint now) {
        for (Entry& e : entries)
            if (e.model.connected)
                e.seen = false;
        for (const MIB_IFROW& row : rows) {
            const int found = Position(row.dwIndex);
            if (found >= 0) {
                entries[std::size_t(found)].seen = true;
                entries[std::size_t(found)].model.Sample(row.dwInOctets, row.dwOutOctets, row.dwSpeed);
                continue;
            }
            Entry added{row.dwIndex, {}, true};
            added.model.rx.prev = row.dwInOctets;
            added.model.tx.prev = row.dwOutOctets;
            added.model.speed = row.dwSpeed;
            added.model.width = width;
            added.model.stamp = now;
            entries.push_back(added);
            selected = int(entries.size()) - 1;
        }
        for (Entry& e : entries)
            if (!e.seen)
                e.model.connected = e.model.running = false;
        Refreshed();
    }

    Model& Current() { return entries[std::size_t(selected)].model; }

    // Removes the selected, disconnected record; the tab before it takes the view, and with one tab left
    // that one.
    void Remove() {
        entries.erase(entries.begin() + selected);
        const int n = int(entries.size());
        const int kept = selected < n ? selected : n - 1;
        selected = n >= 2 ? (kept + n - 1) % n : n == 1 ? 0 : -1;
        Refreshed();
    }

    // A refresh with no record current empties the list.
    void Refreshed() {
        if (selected == -1)
            entries.clear();
    }
};

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TimePoint Local(QDate date, QTime time) {
    return TimePoint(std::chrono::milliseconds(QDateTime(date, time).toMSecsSinceEpoch()));
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString Duration(std::uint32_t ticks) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", ticks / 3600, ticks / 60 % 60, ticks % 60);
    return QString::fromLatin1(text);
}

enum class Do { Select, Freeze, Unfreeze, Clear, Remove, AboutPage, TrafficPage };

struct Command {
    int cycle;
    Do what;
    std::uint32_t ifIndex; // the interface whose tab is chosen first; 0 for none
};

const char* Name(Do what) {
    constexpr const char* kNames[] = {"Select", "Freeze", "Unfreeze", "Clear", "Remove", "About", "Traffic"};
    return kNames[int(what)];
}

class DayTest : public ::testing::Test {
protected:
    DayTest() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        source_.addrTable = TMibIPAddrArray{{Ipv4(127, 0, 0, 1), 1},
                                            {Ipv4(198, 18, 8, 2), 6},
                                            {Ipv4(198, 18, 17, 1), 4},
                                            {Ipv4(198, 19, 1, 20), 2},
                                            {Ipv4(198, 19, 1, 21), 3}};
        // eth0 and usb0 keep 32-bit counters: the scripted kernel is a 32-bit one, whose counters wrap.
        source_.countersWidth = CounterWidth::Bits32;
        expected_.width = source_.countersWidth;
        form_ = std::make_unique<TMainForm>(source_, [this] { return now_; });
        // The test runs the ticks itself.
        form_->Timer()->stop();
    }

    ~DayTest() override {
        form_.reset();
        QLocale::setDefault(savedLocale_);
    }

    const TMainFormControls& C() const { return form_->Controls(); }
    TrafficTabs& Tabs() const { return *C().TrafficTabs; }

    // The window's records against what it should hold.
    ::testing::AssertionResult Matches() const {
        if (Tabs().count() != int(expected_.entries.size()))
            return ::testing::AssertionFailure()
                   << Tabs().count() << " tabs, expected " << expected_.entries.size();
        if (Tabs().TabIndex() != expected_.selected)
            return ::testing::AssertionFailure()
                   << "tab " << Tabs().TabIndex() << " selected, expected " << expected_.selected;
        if (form_->CurrentTraffic() != Tabs().record(expected_.selected))
            return ::testing::AssertionFailure() << "the current record is not the selected tab's";
        for (int i = 0; i < Tabs().count(); ++i) {
            const Expected::Entry& e = expected_.entries[std::size_t(i)];
            if (Tabs().record(i)->IfIndex() != e.index)
                return ::testing::AssertionFailure()
                       << "tab " << i << " holds interface " << Tabs().record(i)->IfIndex() << ", expected "
                       << e.index;
            if (auto same = SameFields(*Tabs().record(i), e.model); !same)
                return ::testing::AssertionFailure() << "interface " << e.index << ": " << same.message();
        }
        return ::testing::AssertionSuccess();
    }

    void Choose(std::uint32_t ifIndex) {
        const int tab = expected_.Position(ifIndex);
        ASSERT_GE(tab, 0) << "no tab for interface " << ifIndex;
        Tabs().setTabIndex(tab);
        expected_.selected = tab;
    }

    // Only what the user can reach: the button shows on the traffic page and is enabled.
    void Press(QPushButton* button) {
        ASSERT_TRUE(button->isVisibleTo(form_.get())) << button->objectName().toStdString();
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        button->click();
    }

    void Run(const Command& command) {
        SCOPED_TRACE(std::string(Name(command.what)) + " at cycle " + std::to_string(command.cycle));
        if (command.ifIndex != 0)
            Choose(command.ifIndex);
        switch (command.what) {
        case Do::Select:
            break;
        case Do::Freeze:
            Press(C().FreezeButton);
            expected_.Current().running = false;
            break;
        case Do::Unfreeze:
            Press(C().UnFreezeButton);
            expected_.Current().running = true;
            break;
        case Do::Clear:
            Press(C().ClearCountersButton);
            expected_.Current().Reset(now_);
            break;
        case Do::Remove:
            Press(C().RemoveInactiveButton);
            expected_.Remove();
            break;
        case Do::AboutPage:
            C().pc->setCurrentWidget(C().tsAbout);
            EXPECT_TRUE(C().pnlBottom->isHidden());
            break;
        case Do::TrafficPage:
            C().pc->setCurrentWidget(C().tsTraffic);
            EXPECT_FALSE(C().pnlBottom->isHidden());
            break;
        }
    }

    // The detail view of the current record, every field and button, from its model and its device.
    void ExpectView(const Model& m, const Device& device) const {
        const NumberSeparators separators{",", "."};
        const auto bytes = [&](U64 octets) {
            return Q(FormatBytes(octets, separators));
        };
        const std::pair<QLineEdit*, QString> fields[] = {
            {C().ledAdapterDescription, Q(std::string(device.descr))},
            {C().ledMACAddress,
             device.mac.empty() ? QStringLiteral("00-00-00-00-00-00") : Q(std::string(device.mac))},
            {C().ledSpeed, m.speed == 0 ? QStringLiteral("unknown") : Q(FormatBitRate(m.speed, separators))},
            {C().ledOctInSec, bytes(m.rx.last)},
            {C().ledPeakINSec, bytes(m.rx.max)},
            {C().ledAvgINSec, bytes(m.rx.mean)},
            {C().ledTotalIN, bytes(m.rx.sum)},
            {C().ledOctOUTSec, bytes(m.tx.last)},
            {C().ledPeakOUTSec, bytes(m.tx.max)},
            {C().ledAvgOUTSec, bytes(m.tx.mean)},
            {C().ledTotalOUT, bytes(m.tx.sum)},
            {C().ledStartedAt, StartedAtText(m.stamp)},
            {C().ledActiveFor, Duration(m.ticks)},
        };
        for (const auto& [field, text] : fields)
            EXPECT_EQ(field->text().toStdString(), text.toStdString()) << field->objectName().toStdString();
        const QString status = QString::fromLatin1(m.connected ? "Connected" : "NOT connected") +
                               QString::fromLatin1(m.running ? ", Running" : ", NOT running");
        EXPECT_EQ(C().StatusText->text().toStdString(), status.toStdString());
        EXPECT_EQ(!C().FreezeButton->isHidden(), m.connected);
        EXPECT_EQ(!C().UnFreezeButton->isHidden(), m.connected);
        EXPECT_EQ(!C().ClearCountersButton->isHidden(), m.connected);
        EXPECT_EQ(!C().RemoveInactiveButton->isHidden(), !m.connected);
        if (m.connected) {
            EXPECT_EQ(C().FreezeButton->isEnabled(), m.running);
            EXPECT_EQ(C().UnFreezeButton->isEnabled(), !m.running);
        }
    }

private:
    QLocale savedLocale_;

protected:
    // Midnight: the whole-day record's start shows as the date alone.
    TimePoint now_ = Local(QDate(2015, 3, 5), QTime(0, 0, 0));
    ScriptedInterfaceSource source_;
    std::unique_ptr<TMainForm> form_;
    Expected expected_;
};

TEST_F(DayTest, ADayOfSamplingKeepsEveryFigureExactAndTheMemoryFlat) {
    Kernel kernel(Devices());
    const std::vector<Command> commands = {
        {At(0, 10), Do::Select, 1},
        // eth0's 32-bit counters wrap several times while it is frozen.
        {At(2, 0), Do::Freeze, 2},
        {At(2, 30), Do::Unfreeze, 2},
        {At(3, 0), Do::Clear, 2},
        {At(6, 0), Do::AboutPage, 0},
        {At(6, 20), Do::TrafficPage, 0},
        // Cleared while frozen, and its driver restarts its counters before the thaw.
        {At(7, 0), Do::Freeze, 3},
        {At(7, 10), Do::Clear, 3},
        {At(8, 0), Do::Unfreeze, 3},
        {At(8, 20), Do::Freeze, 8},
        {At(8, 50), Do::Unfreeze, 8},
        {At(9, 15), Do::Clear, 8},
        // eth1 went at 14:00; it comes back at 16:00 with its old index and gets a fresh record.
        {At(14, 10), Do::Remove, 7},
        {At(17, 0), Do::Select, 5},
        // docker0 came back at 10:30 with its index and stays disconnected until it is removed; the next
        // cycle makes it a fresh record.
        {At(22, 0), Do::Remove, 4},
        {At(23, 0), Do::Clear, 6},
    };
    std::mt19937 rng(86400);

    std::vector<Command> script = commands;
    // Every 47 minutes the user looks at another tab.
    for (int cycle = At(0, 47); cycle < kDay; cycle += At(0, 47))
        script.push_back({cycle, Do::Select, 0});
    std::stable_sort(script.begin(), script.end(),
                     [](const Command& a, const Command& b) { return a.cycle < b.cycle; });
    auto next = script.begin();
    bool aboutPage = false;

    long rssStart = 0;
    for (int cycle = 0; cycle <= kDay; ++cycle) {
        if (cycle > 0)
            now_ += std::chrono::seconds(1);
        const TMIBIfArray rows = kernel.Table(cycle);
        source_.PushTable(rows);
        form_->TimerTimer();
        expected_.Cycle(rows, now_);

        for (; next != script.end() && next->cycle == cycle; ++next) {
            Command command = *next;
            if (command.what == Do::Select && command.ifIndex == 0) {
                if (aboutPage || expected_.entries.empty())
                    continue;
                const int tab = std::uniform_int_distribution<int>(0, int(expected_.entries.size()) - 1)(rng);
                command.ifIndex = expected_.entries[std::size_t(tab)].index;
            }
            aboutPage = command.what == Do::AboutPage || (aboutPage && command.what != Do::TrafficPage);
            ASSERT_NO_FATAL_FAILURE(Run(command));
            ASSERT_TRUE(Matches()) << "after " << Name(command.what) << " at cycle " << cycle;
        }
        // What a running program's event loop would do between ticks.
        QCoreApplication::processEvents();

        if (cycle % At(1, 0) == 0) {
            ASSERT_TRUE(Matches()) << "at " << Duration(std::uint32_t(cycle)).toStdString() << " of the day";
        }
        if (cycle == kWarm)
            rssStart = ResidentKilobytes();
    }
    const long rssEnd = ResidentKilobytes();

    ASSERT_TRUE(Matches()) << "at the end of the day";
    EXPECT_TRUE(form_->Timer()->isActive());
    EXPECT_TRUE(form_->findChildren<QMessageBox*>().isEmpty());

    // The day did what it claims: the whole-day record, 64-bit totals past 4 GiB, wraps and restarts.
    const int lo = expected_.Position(1);
    ASSERT_EQ(lo, 0);
    EXPECT_EQ(Tabs().record(lo)->SampleTicks(), std::uint32_t(kDay));
    EXPECT_GT(Tabs().record(lo)->RxSum(), k32);
    EXPECT_GT(Tabs().record(expected_.Position(2))->TxSum(), k32);
    EXPECT_GT(kernel.wraps, 10);
    EXPECT_EQ(kernel.restarts, 3);
    const std::vector<std::uint32_t> indexes = [&] {
        std::vector<std::uint32_t> v;
        for (const Expected::Entry& e : expected_.entries)
            v.push_back(e.index);
        return v;
    }();
    EXPECT_EQ(indexes, (std::vector<std::uint32_t>{1, 2, 3, 5, 8, 6, 9, 7, 4}));

    // Each record in the detail view.
    for (int tab = 0; tab < Tabs().count(); ++tab) {
        const Expected::Entry& e = expected_.entries[std::size_t(tab)];
        SCOPED_TRACE("interface " + std::to_string(e.index));
        Tabs().setTabIndex(tab);
        ASSERT_EQ(form_->CurrentTraffic(), Tabs().record(tab));
        ExpectView(e.model, *kernel.Find(e.index));
    }
    Tabs().setTabIndex(lo);
    EXPECT_EQ(C().ledActiveFor->text().toStdString(), "24:00:00");

    std::printf("day: 1 + %d cycles, %zu records at the end, %d counter wraps, %d restarts, %zu commands; "
                "VmRSS %ld kB after %d cycles, %ld kB at the end\n",
                kDay, expected_.entries.size(), kernel.wraps, kernel.restarts, script.size(), rssStart, kWarm,
                rssEnd);
    RecordProperty("rss_start_kb", std::to_string(rssStart));
    RecordProperty("rss_end_kb", std::to_string(rssEnd));
#ifndef TARVIMO_DAY_UNDER_ASAN
    // Generous: only a leak in every cycle or with every record goes past it. (AddressSanitizer's quarantine
    // holds freed memory, so there the resident size says nothing; its leak check stands in.)
    EXPECT_LT(rssEnd - rssStart, 8 * 1024) << "resident size grew over the day";
#endif
}

} // namespace
} // namespace tarvimo::ui
