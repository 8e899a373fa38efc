// `tarvimo --usage` as a function: the JSON document read back by a JSON parser, the table, the exit
// statuses, and that reading the ledger makes or changes no file.
#include "tests/commands/CommandSeams.h"
#include "tests/support/LedgerTestSupport.h"

#include "commands/UsageCommand.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace tarvimo::usage {
namespace {

using namespace tarvimo::commands;

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::Row;
using testing::TempDir;
using testing::Utc;

using tarvimo::testing::Printed;

Printed RunCommand(const UsageOptions& options) {
    return tarvimo::testing::RunCaptured(RunUsage, options);
}

class UsageCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        clock_.now = Utc(2026, 12, 16, 9, 0);
    }
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
    }

    // eth0 receives 2^53 + 1 octets (beyond what a double holds exactly) today and 5 on 1 November;
    // a hostile name sends 3.
    std::unique_ptr<UsageRecorder> Record() {
        auto recorder = std::make_unique<UsageRecorder>(path_, "boot", clock_.Function());
        const TimePoint today = clock_.now;
        clock_.now = Utc(2026, 11, 1, 12);
        recorder->Cycle({Row("eth0", 2, 0, 0), Row(hostile_, 3, 0, 0)});
        recorder->Cycle({Row("eth0", 2, 5, 0), Row(hostile_, 3, 0, 3)});
        clock_.now = today;
        recorder->Cycle({Row("eth0", 2, 5 + kBig, 0), Row(hostile_, 3, 0, 3)});
        EXPECT_TRUE(recorder->Flush());
        return recorder;
    }

    UsageOptions Options() const {
        UsageOptions options;
        options.ledgerPath = path_;
        options.now = clock_.now;
        return options;
    }

    static constexpr std::uint64_t kBig = (std::uint64_t{1} << 53) + 1;
    const std::string hostile_ = "x\x1b]0;\xff\"";
    TempDir dir_;
    std::string path_ = dir_ / "usage.sqlite3";
    ManualClock clock_;
};

TEST_F(UsageCommand, JsonReadsBackExactlyInLocalDaysAndMonths) {
    Record().reset();
    UsageOptions options = Options();
    options.json = true;
    const Printed output = RunCommand(options);
    ASSERT_EQ(output.status, kUsageShown) << output.err;
    EXPECT_EQ(output.err, "");

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(output.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << output.out;
    const QJsonArray interfaces = document.object().value(QStringLiteral("interfaces")).toArray();
    ASSERT_EQ(interfaces.size(), 2);

    const QJsonObject eth0 = interfaces[0].toObject();
    EXPECT_EQ(eth0.value(QStringLiteral("name")).toString(), QStringLiteral("eth0"));
    const QJsonArray days = eth0.value(QStringLiteral("days")).toArray();
    ASSERT_EQ(days.size(), 31);
    EXPECT_EQ(days.last().toObject().value(QStringLiteral("date")).toString(), QStringLiteral("2026-12-16"));
    EXPECT_EQ(days.last().toObject().value(QStringLiteral("rx")).toInteger(), static_cast<qint64>(kBig));
    EXPECT_EQ(days.last().toObject().value(QStringLiteral("tx")).toInteger(), 0);
    // The history began on 1 November: its month is the first shown.
    const QJsonArray months = eth0.value(QStringLiteral("months")).toArray();
    ASSERT_EQ(months.size(), 2);
    EXPECT_EQ(months[0].toObject().value(QStringLiteral("month")).toString(), QStringLiteral("2026-11"));
    EXPECT_EQ(months[0].toObject().value(QStringLiteral("rx")).toInteger(), 5);
    const QJsonObject total = eth0.value(QStringLiteral("total")).toObject();
    EXPECT_EQ(total.value(QStringLiteral("rx")).toInteger(), static_cast<qint64>(kBig + 5));

    // The name arrives as it was, less the byte that is no UTF-8.
    const QJsonObject other = interfaces[1].toObject();
    EXPECT_EQ(other.value(QStringLiteral("name")).toString(), QString::fromUtf8("x\x1b]0;\xef\xbf\xbd\""));
    EXPECT_EQ(other.value(QStringLiteral("total")).toObject().value(QStringLiteral("tx")).toInteger(), 3);

    // Months by the start day: on the 1st of November, with the 2nd as start day, it is October's.
    options.monthStartDay = 2;
    const QJsonDocument byStartDay =
        QJsonDocument::fromJson(QByteArray::fromStdString(RunCommand(options).out));
    const QJsonArray shifted = byStartDay.object()[QStringLiteral("interfaces")]
                                   .toArray()[0]
                                   .toObject()[QStringLiteral("months")]
                                   .toArray();
    ASSERT_EQ(shifted.size(), 3);
    EXPECT_EQ(shifted[0].toObject().value(QStringLiteral("month")).toString(), QStringLiteral("2026-10"));
    EXPECT_EQ(shifted[0].toObject().value(QStringLiteral("rx")).toInteger(), 5);
}

TEST_F(UsageCommand, TheTableShowsOneInterfaceWithTheLocaleSeparatorsAndNoEscapeSequences) {
    Record().reset();
    UsageOptions options = Options();
    options.separators = {".", ","};
    options.interface = hostile_;
    Printed output = RunCommand(options);
    ASSERT_EQ(output.status, kUsageShown) << output.err;
    EXPECT_NE(output.out.find("Interface x\\x1b]0;\\xff\"\n"), std::string::npos) << output.out;
    EXPECT_EQ(output.out.find('\x1b'), std::string::npos);
    EXPECT_NE(output.out.find("3,00 B"), std::string::npos) << output.out;
    EXPECT_EQ(output.out.find("eth0"), std::string::npos);

    options.interface = "eth0";
    output = RunCommand(options);
    EXPECT_NE(output.out.find("8,00 PB"), std::string::npos) << output.out; // 2^53 + 1 octets

    // A locale's separators reach the terminal escaped too, and the columns stay in line.
    options.separators = {"\x1b[2J", "\x1b"};
    output = RunCommand(options);
    EXPECT_EQ(output.out.find('\x1b'), std::string::npos) << output.out;
    EXPECT_NE(output.out.find("8\\x1b00 PB"), std::string::npos) << output.out;
}

TEST_F(UsageCommand, SaysWhatIsMissingWithItsOwnExitStatus) {
    Printed output = RunCommand(Options());
    EXPECT_EQ(output.status, kUsageNoLedger);
    EXPECT_NE(output.err.find("there is no usage history at " + path_), std::string::npos) << output.err;
    EXPECT_EQ(output.out, "");
    EXPECT_TRUE(dir_.Files().empty()) << "made a file";

    Record().reset();
    UsageOptions options = Options();
    options.interface = "wlan9";
    output = RunCommand(options);
    EXPECT_EQ(output.status, kUsageNoInterface);
    EXPECT_NE(output.err.find("wlan9"), std::string::npos);
    EXPECT_EQ(output.out, "");
}

TEST_F(UsageCommand, ReadingMakesAndChangesNoFileWhetherTheWriterRunsOrNot) {
    for (const bool writerRunning : {false, true}) {
        SCOPED_TRACE(writerRunning ? "while the writer runs" : "after the writer quit");
        std::unique_ptr<UsageRecorder> writer = Record();
        if (!writerRunning)
            writer.reset();
        const std::set<std::string> files = dir_.Files();
        const std::string bytes = testing::FileBytes(path_);
        UsageOptions options = Options();
        options.json = true;
        const Printed output = RunCommand(options);
        EXPECT_EQ(output.status, kUsageShown) << output.err;
        EXPECT_NE(output.out.find("\"total\":{\"rx\":"), std::string::npos);
        EXPECT_EQ(dir_.Files(), files);
        EXPECT_EQ(testing::FileBytes(path_), bytes);
        writer.reset();
        for (const std::string& name : dir_.Files())
            std::filesystem::remove(dir_ / name);
    }
}

// A ledger written through the store alone: eth0 began on 14 December; on Monday the 14th at 08:11 a
// Tarvimo started again and credited 2^53 + 1 octets received and 7 sent since Saturday 18:02.
class UsageSinceTheStart : public UsageCommand {
protected:
    void SetUp() override {
        UsageCommand::SetUp();
        const auto store = UsageStore::OpenForWriting(path_);
        WriteBatch batch;
        batch.slotUsage = {{"eth0", Time(2026, 12, 12, 18, 0), 40, 0},
                           {"eth0", Time(2026, 12, 14, 8, 0), kBig + 5, 7},
                           {"eth0", Time(2026, 12, 16, 8, 45), 1, 1}};
        batch.spans = {{"eth0", Time(2026, 12, 12, 18, 2), Time(2026, 12, 14, 8, 11),
                        Time(2026, 12, 14, 8, 0), kBig, 7}};
        store->Write(batch);
    }

    static std::int64_t Time(int year, int month, int day, int hour, int minute) {
        return std::chrono::system_clock::to_time_t(Utc(year, month, day, hour, minute));
    }
};

TEST_F(UsageSinceTheStart, JsonHasOnlyTheDaysSinceAndTheSpansExactly) {
    UsageOptions options = Options();
    options.json = true;
    const Printed output = RunCommand(options);
    ASSERT_EQ(output.status, kUsageShown) << output.err;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(output.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << output.out;
    const QJsonObject eth0 = document.object()[QStringLiteral("interfaces")].toArray()[0].toObject();

    const QJsonArray days = eth0[QStringLiteral("days")].toArray();
    ASSERT_EQ(days.size(), 5) << output.out;
    EXPECT_EQ(days[0].toObject()[QStringLiteral("date")].toString(), QStringLiteral("2026-12-12"));
    // A day that is shown was recorded: nothing passed on the 13th.
    EXPECT_EQ(days[1].toObject()[QStringLiteral("rx")].toInteger(), 0);
    EXPECT_EQ(eth0[QStringLiteral("months")].toArray().size(), 1);

    const QJsonArray spans = eth0[QStringLiteral("closed_spans")].toArray();
    ASSERT_EQ(spans.size(), 1) << output.out;
    const QJsonObject span = spans[0].toObject();
    EXPECT_EQ(span[QStringLiteral("from")].toInteger(), Time(2026, 12, 12, 18, 2));
    EXPECT_EQ(span[QStringLiteral("to")].toInteger(), Time(2026, 12, 14, 8, 11));
    EXPECT_EQ(span[QStringLiteral("credited_date")].toString(), QStringLiteral("2026-12-14"));
    EXPECT_EQ(span[QStringLiteral("credited_month")].toString(), QStringLiteral("2026-12"));
    EXPECT_EQ(span[QStringLiteral("rx")].toInteger(), static_cast<qint64>(kBig));
    EXPECT_EQ(span[QStringLiteral("tx")].toInteger(), 7);
}

TEST_F(UsageSinceTheStart, TheTableMarksTheFiguresThatIncludeASpanAndSaysWhatItWas) {
    const Printed output = RunCommand(Options());
    ASSERT_EQ(output.status, kUsageShown) << output.err;
    const auto line = [&](const std::string& start) {
        const std::size_t at = output.out.find("\n  " + start);
        return at == std::string::npos ? std::string()
                                       : output.out.substr(at + 1, output.out.find('\n', at + 1) - at - 1);
    };
    EXPECT_NE(output.out.find("Days since the history began"), std::string::npos) << output.out;
    EXPECT_EQ(output.out.find("2026-12-11"), std::string::npos) << output.out;
    EXPECT_EQ(output.out.find("2026-11"), std::string::npos) << output.out;
    for (const char* marked : {"2026-12-14", "This month", "2026-12 "})
        EXPECT_TRUE(line(marked).ends_with(" [1]")) << marked << ": " << line(marked);
    for (const char* plain : {"Today", "2026-12-13", "2026-12-16", "Last month"})
        EXPECT_TRUE(line(plain).ends_with(" B")) << plain << ": " << line(plain);
    EXPECT_EQ(line("[1]"),
              "  [1] includes 8.00 PB that passed while Tarvimo was closed, Sat 18:02 to Mon 08:11")
        << output.out;
}

} // namespace
} // namespace tarvimo::usage
