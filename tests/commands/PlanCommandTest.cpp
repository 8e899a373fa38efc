// `tarvimo --plan` as a function, on a real ledger file and plans in a real settings file: the exit status
// of each mix of plans, the JSON document read back by a JSON parser, the table, and what is missing.
#include "tests/commands/CommandSeams.h"
#include "tests/support/LedgerTestSupport.h"

#include "../support/CaseNames.h"

#include "commands/PlanCommand.h"
#include "plans/Plans.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo::usage {
namespace {

using namespace tarvimo::plans;

using namespace tarvimo::commands;

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::Row;
using testing::TempDir;
using testing::Utc;

using tarvimo::testing::Printed;

Printed RunCommand(const PlanOptions& options) {
    return tarvimo::testing::RunCaptured(RunPlan, options);
}

constexpr std::uint64_t kGB = 1000000000;
// What eth0 counts in December's cycle, received and sent: 6 GB and an octet on the 2nd, 2 GB on the
// 15th, the last week's.
constexpr std::uint64_t kUsed = 8 * kGB + 1;

plans::Plan MakePlan(std::string name, std::uint64_t cap) {
    plans::Plan plan;
    plan.name = std::move(name);
    plan.cap = cap;
    plan.interfaces = {"eth0"};
    return plan;
}

// On the 16th at 9:00, halfway through the cycle: at the cycle's rate about 16 GB by the 1st, at the
// week's about 12.5 GB.
const plans::Plan kUnder = MakePlan("Home line", 50 * kGB);
const plans::Plan kProjectedOver = MakePlan("Phone", 10 * kGB);
const plans::Plan kOver = MakePlan("Travel", 5 * kGB);

// A quote, a backslash, an escape sequence, a bell, a new line and a byte that is no UTF-8.
const std::string kHostile = "Home \"line\"\\\x1b]0;x\x07\n\xff";

class PlanCommandTest : public ::testing::Test {
protected:
    void SetUp() override { clock_.now = Utc(2026, 12, 16, 9, 0); }

    void RecordUsage() {
        UsageRecorder recorder(ledgerPath_, "boot", clock_.Function());
        const TimePoint now = clock_.now;
        clock_.now = Utc(2026, 11, 20, 12);
        recorder.Cycle({Row("eth0", 2, 0, 0), Row("wlan0", 3, 0, 0)});
        clock_.now = Utc(2026, 12, 2, 12);
        recorder.Cycle({Row("eth0", 2, 6 * kGB + 1, 0), Row("wlan0", 3, 0, 70 * kGB)});
        clock_.now = Utc(2026, 12, 15, 12);
        recorder.Cycle({Row("eth0", 2, 7 * kGB + 1, kGB), Row("wlan0", 3, 0, 70 * kGB)});
        clock_.now = now;
        ASSERT_TRUE(recorder.Flush()) << recorder.Status().text;
    }

    void WritePlans(const std::vector<plans::Plan>& plans) {
        std::string error;
        ASSERT_TRUE(plans::WritePlans(settingsPath_, plans, error)) << error;
    }

    PlanOptions Options() const {
        PlanOptions options;
        options.ledgerPath = ledgerPath_;
        options.settingsPath = settingsPath_;
        options.now = clock_.now;
        return options;
    }

    TempDir dir_;
    std::string ledgerPath_ = dir_ / "usage.sqlite3";
    std::string settingsPath_ = dir_ / "tarvimo.conf";
    testing::ZoneGuard zone_{"UTC"};
    ManualClock clock_;
};

struct StatusCase : tarvimo::testing::NamedCase {
    std::vector<plans::Plan> plans;
    std::optional<std::string> only; // --name
    int status;
};

class PlanStatuses : public PlanCommandTest, public ::testing::WithParamInterface<StatusCase> {};

// A script acts on the status alone: over outweighs projected over, whichever plan comes first.
TEST_P(PlanStatuses, TellTheWorstPlan) {
    const StatusCase& c = GetParam();
    RecordUsage();
    WritePlans(c.plans);
    PlanOptions options = Options();
    options.name = c.only;
    for (const bool json : {false, true}) {
        options.json = json;
        const Printed output = RunCommand(options);
        EXPECT_EQ(output.status, c.status) << output.out << output.err;
        EXPECT_EQ(output.err, "");
        EXPECT_FALSE(output.out.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanStatuses,
    ::testing::Values(StatusCase{{"Under"}, {kUnder}, std::nullopt, kPlansUnder},
                      StatusCase{
                          {"ProjectedOver"}, {kUnder, kProjectedOver}, std::nullopt, kPlanProjectedOver},
                      StatusCase{{"OverAfterProjected"}, {kProjectedOver, kOver}, std::nullopt, kPlanOver},
                      StatusCase{{"OverBeforeUnder"}, {kOver, kUnder}, std::nullopt, kPlanOver},
                      StatusCase{{"NamedUnder"}, {kOver, kUnder, kProjectedOver}, "Home line", kPlansUnder},
                      StatusCase{{"NamedProjected"}, {kOver, kProjectedOver}, "Phone", kPlanProjectedOver}),
    tarvimo::testing::CaseName());

TEST_F(PlanCommandTest, JsonReadsBackExactlyWithTheNameAsItWas) {
    RecordUsage();
    plans::Plan plan = kProjectedOver;
    plan.name = kHostile;
    plan.interfaces = {"eth0", "wlan9"};
    plan.unit = plans::CapUnit::GiB;
    plan.cap = std::uint64_t{10} << 30;
    WritePlans({plan, kUnder});
    PlanOptions options = Options();
    options.json = true;
    const Printed output = RunCommand(options);
    ASSERT_EQ(output.status, kPlanProjectedOver) << output.err;

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(output.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << output.out;
    const QJsonArray plans = document.object().value(QStringLiteral("plans")).toArray();
    ASSERT_EQ(plans.size(), 2);
    const QJsonObject first = plans[0].toObject();
    // As it was, less the byte that is no UTF-8.
    EXPECT_EQ(first.value(QStringLiteral("name")).toString().toStdString(),
              "Home \"line\"\\\x1b]0;x\x07\n\xEF\xBF\xBD");
    EXPECT_EQ(first.value(QStringLiteral("unit")).toString(), QStringLiteral("GiB"));
    EXPECT_EQ(first.value(QStringLiteral("interfaces")).toArray().size(), 2);
    EXPECT_EQ(first.value(QStringLiteral("cap")).toInteger(), qint64{10} << 30);
    EXPECT_EQ(first.value(QStringLiteral("used")).toInteger(), static_cast<qint64>(kUsed));
    EXPECT_EQ(first.value(QStringLiteral("remaining")).toInteger(), (qint64{10} << 30) - qint64{kUsed});
    EXPECT_EQ(first.value(QStringLiteral("last_7_days")).toInteger(), qint64{2 * kGB});
    EXPECT_EQ(first.value(QStringLiteral("days_left")).toInteger(), 16);
    EXPECT_EQ(first.value(QStringLiteral("cycle_start")).toInteger(),
              std::chrono::system_clock::to_time_t(Utc(2026, 12, 1, 0)));
    EXPECT_EQ(first.value(QStringLiteral("cycle_end")).toInteger(),
              std::chrono::system_clock::to_time_t(Utc(2027, 1, 1, 0)));
    EXPECT_EQ(first.value(QStringLiteral("cycle_start_date")).toString(), QStringLiteral("2026-12-01"));
    EXPECT_EQ(first.value(QStringLiteral("cycle_last_date")).toString(), QStringLiteral("2026-12-31"));
    EXPECT_GT(first.value(QStringLiteral("projected_at_cycle_rate")).toInteger(), qint64{10} << 30);
    EXPECT_TRUE(first.value(QStringLiteral("projected_at_week_rate")).isDouble());
    EXPECT_EQ(first.value(QStringLiteral("gaps")).toBool(true), false);
    EXPECT_EQ(first.value(QStringLiteral("over")).toBool(true), false);
    EXPECT_EQ(first.value(QStringLiteral("projected_over")).toBool(), true);
    EXPECT_EQ(plans[1].toObject().value(QStringLiteral("projected_over")).toBool(true), false);
}

TEST_F(PlanCommandTest, TheTableShowsTheFiguresInThePlansUnitAndNoEscapeSequence) {
    RecordUsage();
    plans::Plan plan = kProjectedOver;
    plan.name = kHostile;
    WritePlans({plan});
    PlanOptions options = Options();
    options.separators = {".", ","};
    const Printed output = RunCommand(options);
    ASSERT_EQ(output.status, kPlanProjectedOver) << output.err;
    EXPECT_EQ(output.out.find('\x1b'), std::string::npos) << output.out;
    for (const char* line :
         {"Plan 'Home \"line\"\\\\\\x1b]0;x\\x07\\x0a\\xff' (eth0, received and sent)\n", "8,0 GB of 10 GB\n",
          "2,0 GB\n", "16, today included\n", "by 2026-12-31, over the cap\n", "2026-12-01 to 2026-12-31\n"})
        EXPECT_NE(output.out.find(line), std::string::npos) << line << " in\n" << output.out;
}

// The projections are for the cycle's end, and name the same last day as the cycle does, in every zone
// and for a cycle that ends on a shorter month's last day.
TEST_F(PlanCommandTest, TheProjectionsNameTheCyclesLastDay) {
    RecordUsage();
    const struct {
        const char* zone;
        int resetDay;
        const char* cycle;
        const char* lastDay;
    } cases[] = {
        {"UTC", 1, "2026-12-01 to 2026-12-31", "2026-12-31"},
        {"UTC", 15, "2026-12-15 to 2027-01-14", "2027-01-14"},
        {"UTC", 31, "2026-11-30 to 2026-12-30", "2026-12-30"},
        {"America/New_York", 1, "2026-12-01 to 2026-12-31", "2026-12-31"},
        {"America/New_York", 16, "2026-12-16 to 2027-01-15", "2027-01-15"},
        {"Pacific/Auckland", 1, "2026-12-01 to 2026-12-31", "2026-12-31"},
        {"Pacific/Auckland", 16, "2026-12-16 to 2027-01-15", "2027-01-15"},
        {"Asia/Kolkata", 15, "2026-12-15 to 2027-01-14", "2027-01-14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " from the " + std::to_string(c.resetDay));
        const testing::ZoneGuard zone(c.zone);
        plans::Plan plan = kUnder;
        plan.resetDay = c.resetDay;
        WritePlans({plan});
        const Printed output = RunCommand(Options());
        EXPECT_NE(output.out.find(std::string(c.cycle) + "\n"), std::string::npos) << output.out;
        std::size_t projections = 0;
        for (std::size_t at = output.out.find(" by "); at != std::string::npos;
             at = output.out.find(" by ", at + 1)) {
            ++projections;
            EXPECT_EQ(output.out.substr(at + 4, 10), c.lastDay) << output.out;
        }
        EXPECT_GT(projections, 0u) << output.out;
    }
}

// What passed while no Tarvimo ran is credited whole to the restart, and the ledger keeps a note of it
// beside the slot: the plan counts it once, as the history does.
TEST_F(PlanCommandTest, TrafficWhileClosedCountsOnceAsTheHistoryHasIt) {
    {
        UsageRecorder recorder(ledgerPath_, "boot", clock_.Function());
        clock_.now = Utc(2026, 11, 30, 12);
        recorder.Cycle({Row("eth0", 2, 0, 0)});
        clock_.now = Utc(2026, 12, 1, 12);
        recorder.Cycle({Row("eth0", 2, 100, 10)});
        ASSERT_TRUE(recorder.Flush()) << recorder.Status().text;
    }
    clock_.now = Utc(2026, 12, 15, 12);
    {
        UsageRecorder recorder(ledgerPath_, "boot", clock_.Function());
        recorder.Cycle({Row("eth0", 2, 3 * kGB + 100, 10)});
        ASSERT_TRUE(recorder.Flush()) << recorder.Status().text;
    }
    clock_.now = Utc(2026, 12, 16, 9);
    WritePlans({kUnder});
    PlanOptions options = Options();
    options.json = true;
    const Printed output = RunCommand(options);
    ASSERT_EQ(output.status, kPlansUnder) << output.err;
    const QJsonObject plan =
        QJsonDocument::fromJson(QByteArray::fromStdString(output.out))[QStringLiteral("plans")][0].toObject();
    EXPECT_EQ(testing::StoredTotal(ledgerPath_, "eth0"), (Amount{3 * kGB + 100, 10}));
    EXPECT_EQ(plan.value(QStringLiteral("used")).toInteger(), qint64{3 * kGB + 110}) << output.out;
}

TEST_F(PlanCommandTest, SaysWhatIsMissingWithItsOwnExitStatus) {
    // No plans at all: nothing to read, whether or not a name is asked for.
    for (const std::optional<std::string>& name :
         {std::optional<std::string>(), std::optional<std::string>("x")}) {
        PlanOptions options = Options();
        options.name = name;
        const Printed output = RunCommand(options);
        EXPECT_EQ(output.status, kPlanNone);
        EXPECT_NE(output.err.find("no data plan is set"), std::string::npos) << output.err;
        EXPECT_EQ(output.out, "");
    }

    // A plan but no ledger to figure it from; nothing is made.
    WritePlans({kUnder});
    Printed output = RunCommand(Options());
    EXPECT_EQ(output.status, kPlanNone);
    EXPECT_NE(output.err.find("there is no usage history at " + ledgerPath_), std::string::npos)
        << output.err;
    EXPECT_FALSE(std::filesystem::exists(ledgerPath_));

    // A name no plan has, told as the user typed it, made safe.
    RecordUsage();
    PlanOptions options = Options();
    options.name = "home line\x1b";
    output = RunCommand(options);
    EXPECT_EQ(output.status, kPlanNotFound);
    EXPECT_NE(output.err.find("there is no plan named 'home line\\x1b'"), std::string::npos) << output.err;
    EXPECT_EQ(output.out, "");
}

} // namespace
} // namespace tarvimo::usage
