// The window's behaviour: the sampling cycle, the detail view and the commands, driven by a scripted
// interface source. Cycles are run by calling them, never by waiting for the timer.
#include "iphelper/IPHelper.h"
#include "tests/support/CaseNames.h"
#include "tests/support/ScriptedInterfaceSource.h"
#include "tests/support/UrlCatcher.h"
#include "ui/window/ClickableLabel.h"
#include "ui/window/MainFormUnit.h"
#include "ui/window/StartedAtText.h"
#include "ui/window/TrafficTabs.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace tarvimo::ui {
namespace {

using tarvimo::testing::Ipv4;
using tarvimo::testing::MakeIfRow;
using tarvimo::testing::RowSpec;
using tarvimo::testing::ScriptedInterfaceSource;
using tarvimo::testing::UrlCatcher;

constexpr std::string_view kDescr[] = {"",
                                       "eth1 - First adapter",
                                       "eth2 - Second adapter",
                                       "eth3 - Third adapter",
                                       "eth4 - Fourth adapter",
                                       "eth5 - Fifth adapter",
                                       "eth6 - Sixth adapter",
                                       "eth7 - Seventh adapter"};

RowSpec Row(std::uint32_t index, std::uint64_t in = 0, std::uint64_t out = 0,
            std::uint64_t speed = 100'000'000) {
    return {.index = index, .in = in, .out = out, .speed = speed, .descr = kDescr[index]};
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

TimePoint Local(QDate date, QTime time) {
    return TimePoint(std::chrono::milliseconds(QDateTime(date, time).toMSecsSinceEpoch()));
}

QString Caption(std::uint8_t lastByte) {
    return Q(FormatIPv4Address(Ipv4(198, 18, 0, lastByte)));
}

// Counts the events of the given types that reach the watched objects.
class EventCounter : public QObject {
public:
    explicit EventCounter(std::set<QEvent::Type> types) : types_(std::move(types)) {}
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (types_.count(event->type()))
            ++count;
        return false;
    }

private:
    std::set<QEvent::Type> types_;
};

class MainFormTest : public ::testing::Test {
protected:
    MainFormTest() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        TMibIPAddrArray addresses;
        for (std::uint8_t i = 1; i <= 7; ++i)
            addresses.push_back({Ipv4(198, 18, 0, i), i});
        source_.addrTable = addresses;
        form_ = std::make_unique<TMainForm>(source_, [token = token_, this] { return now_; });
        // Tests run the cycles themselves.
        form_->Timer()->stop();
    }

    ~MainFormTest() override {
        form_.reset();
        QLocale::setDefault(savedLocale_);
    }

    // A record made the way the cycle makes one, whatever index the records before it hold.
    TTraffic* AddRecord(std::uint32_t index) { return &form_->MakeRecord(MakeIfRow(Row(index))); }

    void Cycle(const std::vector<RowSpec>& rows) {
        TMIBIfArray table;
        for (const RowSpec& row : rows)
            table.push_back(MakeIfRow(row));
        source_.PushTable(std::move(table));
        form_->PollInterfaces();
    }

    const TMainFormControls& C() const { return form_->Controls(); }
    TrafficTabs& Tabs() const { return *C().TrafficTabs; }
    TTraffic* Record(int tab) const { return Tabs().record(tab); }

    std::vector<std::uint32_t> TabIfIndexes() const {
        std::vector<std::uint32_t> indexes;
        for (int i = 0; i < Tabs().count(); ++i)
            indexes.push_back(Record(i)->IfIndex());
        return indexes;
    }

    // The records the window's session holds, which owns them.
    int LiveRecords() const { return form_->Session().Count(); }
    // The window, its usage ledger keeper and every record hold a copy of the window's clock, and with
    // it the token: none is left once all of them are gone.
    long ClockCopies() const { return token_.use_count() - 1; }

    void ShowWindow() {
        form_->show();
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

private:
    QLocale savedLocale_;
    std::shared_ptr<int> token_ = std::make_shared<int>(0);

protected:
    TimePoint now_ = Local(QDate(2015, 3, 5), QTime(14, 7, 9));
    ScriptedInterfaceSource source_;
    std::unique_ptr<TMainForm> form_;
};

// --- Start and the timer -----------------------------------------------------------------------

TEST_F(MainFormTest, OpensEmptyWithTheTimerRunningAndNoCycleYet) {
    ScriptedInterfaceSource fresh;
    TMainForm window(fresh);
    const TMainFormControls& controls = window.Controls();

    EXPECT_EQ(window.objectName(), u"MainForm"_s);
    EXPECT_EQ(window.windowTitle(), u"Tarvimo"_s);
    EXPECT_EQ(window.minimumSize(), QSize(570, 405));
    EXPECT_EQ(window.maximumSize(), QSize(570, 405));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    EXPECT_EQ(window.findChild<QTimer*>(u"Timer"_s), window.Timer());
    EXPECT_TRUE(window.Timer()->isActive());
    EXPECT_EQ(window.Timer()->interval(), 1000);
    EXPECT_EQ(fresh.ifReads, 0);

    // The tabs and the status caption the window is built with never reach the screen.
    EXPECT_EQ(controls.TrafficTabs->count(), 0);
    EXPECT_EQ(controls.TrafficTabs->TabIndex(), -1);
    EXPECT_EQ(controls.StatusText->text(), QString());
    EXPECT_EQ(window.CurrentTraffic(), nullptr);
    EXPECT_FALSE(controls.pnlBottom->isHidden());
    for (QPushButton* button : {controls.FreezeButton, controls.UnFreezeButton, controls.ClearCountersButton,
                                controls.RemoveInactiveButton}) {
        EXPECT_FALSE(button->isHidden()) << button->objectName().toStdString();
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    }
}

TEST_F(MainFormTest, ATickRunsOneCycleAndRestartsTheTimer) {
    source_.PushTable({MakeIfRow(Row(1))});
    form_->TimerTimer();

    EXPECT_EQ(source_.ifReads, 1);
    EXPECT_EQ(Tabs().count(), 1);
    EXPECT_TRUE(form_->Timer()->isActive());
    EXPECT_EQ(form_->Timer()->interval(), 1000);
}

// --- The sampling cycle --------------------------------------------------------------------------

TEST_F(MainFormTest, FirstCycleMakesOneTabPerRowEachShownAsItComesAndTheLastSelected) {
    QSignalSpy shown(C().ledAdapterDescription, &QLineEdit::textChanged);

    Cycle({Row(1, 100, 200), Row(2, 300, 400), Row(3, 500, 600)});

    ASSERT_EQ(Tabs().count(), 3);
    EXPECT_EQ(TabIfIndexes(), (std::vector<std::uint32_t>{1, 2, 3}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Tabs().caption(i), Caption(static_cast<std::uint8_t>(i + 1)));
        EXPECT_EQ(Tabs().toolTip(i), Q(kDescr[i + 1]));
    }
    ASSERT_EQ(shown.count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(shown.at(i).at(0).toString(), Q(kDescr[i + 1]));

    EXPECT_EQ(Tabs().TabIndex(), 2);
    EXPECT_EQ(form_->CurrentTraffic(), Record(2));
    // The row's counters are the new record's baselines, so it starts at zero.
    for (QLineEdit* field : {C().ledOctInSec, C().ledPeakINSec, C().ledAvgINSec, C().ledTotalIN,
                             C().ledOctOUTSec, C().ledPeakOUTSec, C().ledAvgOUTSec, C().ledTotalOUT})
        EXPECT_EQ(field->text(), u"0.00 B"_s) << field->objectName().toStdString();
    EXPECT_EQ(C().ledActiveFor->text(), u"00:00:00"_s);
    EXPECT_EQ(C().StatusText->text(), u"Connected, Running"_s);
    EXPECT_TRUE(form_->updatesEnabled());
}

TEST_F(MainFormTest, AnInterfaceThatAppearsLaterIsAppendedAndTakesTheView) {
    Cycle({Row(1), Row(2)});
    Tabs().setTabIndex(0);
    ASSERT_EQ(form_->CurrentTraffic(), Record(0));

    Cycle({Row(1, 500), Row(2), Row(3)});

    EXPECT_EQ(TabIfIndexes(), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(Tabs().TabIndex(), 2);
    EXPECT_EQ(form_->CurrentTraffic(), Record(2));
    EXPECT_EQ(C().ledAdapterDescription->text(), Q(kDescr[3]));
    EXPECT_EQ(Record(0)->RxLast(), 500u);
}

TEST_F(MainFormTest, AnInterfaceThatDisappearsIsDisconnectedAndKeepsItsTab) {
    Cycle({Row(1), Row(2, 1000)});
    Cycle({Row(1), Row(2, 1700)});
    Cycle({Row(1)});

    ASSERT_EQ(Tabs().count(), 2);
    EXPECT_TRUE(Record(0)->IsConnected());
    EXPECT_TRUE(Record(0)->IsRunning());
    EXPECT_FALSE(Record(1)->IsConnected());
    EXPECT_FALSE(Record(1)->IsRunning());
    EXPECT_EQ(Record(1)->RxSum(), 700u);
    EXPECT_EQ(C().StatusText->text(), u"NOT connected, NOT running"_s);
}

TEST_F(MainFormTest, AnInterfaceThatReturnsWithItsIndexIsMatchedButStaysDisconnected) {
    Cycle({Row(2, 1000)});
    Cycle({Row(2, 1500)});
    TTraffic* record = Record(0);
    Cycle({});
    ASSERT_FALSE(record->IsConnected());

    Cycle({Row(2, 9000)});

    EXPECT_EQ(Tabs().count(), 1);
    EXPECT_EQ(Record(0), record);
    EXPECT_FALSE(record->IsConnected());
    EXPECT_FALSE(record->IsRunning());
    EXPECT_EQ(record->SampleTicks(), 2u);
    EXPECT_EQ(record->RxSum(), 500u);
}

TEST_F(MainFormTest, AnInterfaceThatReturnsWithANewIndexGetsANewTab) {
    Cycle({Row(1), Row(2)});
    Cycle({Row(1)});

    Cycle({Row(1), Row(7)});

    EXPECT_EQ(TabIfIndexes(), (std::vector<std::uint32_t>{1, 2, 7}));
    EXPECT_FALSE(Record(1)->IsConnected());
    EXPECT_TRUE(Record(2)->IsConnected());
    EXPECT_EQ(form_->CurrentTraffic(), Record(2));
}

TEST_F(MainFormTest, AnEmptySnapshotDisconnectsEveryRecordAndStillRefreshes) {
    Cycle({Row(1), Row(2)});
    ASSERT_EQ(C().StatusText->text(), u"Connected, Running"_s);

    Cycle({});

    EXPECT_EQ(Tabs().count(), 2);
    EXPECT_FALSE(Record(0)->IsConnected());
    EXPECT_FALSE(Record(1)->IsConnected());
    EXPECT_EQ(C().StatusText->text(), u"NOT connected, NOT running"_s);
    EXPECT_FALSE(C().RemoveInactiveButton->isHidden());
}

TEST_F(MainFormTest, AFailedReadChangesNoRecordButStillRefreshes) {
    Cycle({Row(1, 100), Row(2)});
    Cycle({Row(1, 300), Row(2)});
    // Freezing refreshes nothing, so the status line shows the freeze only after the next refresh.
    C().FreezeButton->click();
    ASSERT_EQ(C().StatusText->text(), u"Connected, Running"_s);

    source_.PushFailure();
    form_->PollInterfaces();

    ASSERT_EQ(Tabs().count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(Record(i)->IsConnected());
        EXPECT_EQ(Record(i)->SampleTicks(), 1u);
    }
    EXPECT_EQ(Record(0)->RxSum(), 200u);
    EXPECT_EQ(C().StatusText->text(), u"Connected, NOT running"_s);
}

TEST_F(MainFormTest, TwoRowsWithOneIndexFeedOneRecord) {
    Cycle({Row(4, 100), Row(4, 300)});

    ASSERT_EQ(Tabs().count(), 1);
    EXPECT_EQ(Record(0)->SampleTicks(), 1u);
    EXPECT_EQ(Record(0)->RxLast(), 200u);

    Cycle({Row(4, 350), Row(4, 450)});

    EXPECT_EQ(Tabs().count(), 1);
    EXPECT_EQ(Record(0)->SampleTicks(), 3u);
    EXPECT_EQ(Record(0)->RxSum(), 350u);
    EXPECT_TRUE(Record(0)->IsConnected());
}

TEST_F(MainFormTest, ACycleReadsTheAddressTableOnceHoweverManyRecordsItMakes) {
    Cycle({Row(1), Row(2), Row(3), Row(4)});
    EXPECT_EQ(source_.addrReads, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Tabs().caption(i), Caption(static_cast<std::uint8_t>(i + 1)));

    // A cycle that makes no record reads no address; one that does reads the table as it is then.
    Cycle({Row(1), Row(2), Row(3), Row(4)});
    EXPECT_EQ(source_.addrReads, 1);
    source_.addrTable = TMibIPAddrArray{{Ipv4(198, 18, 0, 50), 5}, {Ipv4(198, 18, 0, 60), 6}};
    Cycle({Row(1), Row(2), Row(3), Row(4), Row(5), Row(6)});
    EXPECT_EQ(source_.addrReads, 2);
    EXPECT_EQ(Tabs().caption(4), Caption(50));
    EXPECT_EQ(Tabs().caption(5), Caption(60));

    // A failed read gives every record of that cycle an empty caption, and is not tried again in it.
    source_.addrTable = std::nullopt;
    Cycle({Row(1), Row(2), Row(3), Row(4), Row(5), Row(6), Row(7), {.index = 8}});
    EXPECT_EQ(source_.addrReads, 3);
    EXPECT_EQ(Tabs().caption(6), QString());
    EXPECT_EQ(Tabs().caption(7), QString());
}

struct IndexCase : tarvimo::testing::NamedCase {
    std::vector<std::uint32_t> indexes; // of the records, in list order
    int removed;                        // the tab removed
    // For each index, the list position (before the removal) of the record found for it; -1 for none.
    std::vector<std::pair<std::uint32_t, int>> found;
};

class MainFormIndexTest : public MainFormTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(MainFormIndexTest, TheFirstRecordWithAnIndexInListOrderIsFoundAfterARemove) {
    const IndexCase& p = GetParam();
    std::vector<TTraffic*> records;
    for (const std::uint32_t index : p.indexes)
        records.push_back(AddRecord(index));
    Cycle({}); // every record disconnected, so any can be removed
    Tabs().setTabIndex(p.removed);
    C().RemoveInactiveButton->click();
    ASSERT_EQ(Tabs().count(), static_cast<int>(p.indexes.size()) - 1);

    std::vector<RowSpec> rows;
    for (const auto& [index, position] : p.found) {
        TTraffic* found = form_->FindByIfIndex(index);
        ASSERT_EQ(found, position < 0 ? nullptr : records[static_cast<std::size_t>(position)]) << index;
        for (int i = 0; i < Tabs().count(); ++i) {
            if (Record(i)->IfIndex() == index) {
                EXPECT_EQ(Record(i)->SeenThisCycle, Record(i) == found) << index << " at " << i;
            }
        }
        rows.push_back(Row(index));
    }

    // The cycle goes by the same rule: only the first record with the index is sampled.
    const int before = Tabs().count();
    Cycle(rows);
    int created = 0;
    for (const auto& [index, position] : p.found) {
        if (position < 0) {
            ++created;
            continue;
        }
        for (int i = 0; i < before; ++i) {
            if (Record(i)->IfIndex() == index) {
                const bool first = Record(i) == records[static_cast<std::size_t>(position)];
                EXPECT_EQ(Record(i)->SampleTicks(), first ? 1u : 0u) << index << " at " << i;
            }
        }
    }
    EXPECT_EQ(Tabs().count(), before + created);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, MainFormIndexTest,
    ::testing::Values(IndexCase{"TheFirstOfThreeWithOneIndex", {1, 2, 1, 1}, 0, {{1, 2}, {2, 1}}},
                      IndexCase{"ALaterOneWithTheSameIndex", {1, 2, 1, 1}, 2, {{1, 0}, {2, 1}}},
                      IndexCase{"TheLastOfItsIndexInTheMiddle", {1, 2, 1}, 1, {{1, 0}, {2, -1}}},
                      IndexCase{"TheFirstOfTwoTabs", {1, 1}, 0, {{1, 1}}},
                      IndexCase{"TheSecondOfTwoTabs", {3, 3}, 1, {{3, 0}}},
                      // The view is emptied, and every record with it.
                      IndexCase{"TheOnlyTab", {1}, 0, {{1, -1}}}),
    tarvimo::testing::CaseName());

TEST_F(MainFormTest, ForgetAllRecordsFreesEveryRecordAndTheNextCycleMakesThemAnew) {
    Cycle({Row(1), Row(2)});
    Cycle({Row(1, 100), Row(2)});

    form_->ForgetAllRecords();

    EXPECT_EQ(LiveRecords(), 0);
    EXPECT_EQ(form_->FindByIfIndex(1), nullptr);
    Cycle({Row(1, 500), Row(2)});
    EXPECT_EQ(TabIfIndexes(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(Record(0)->SampleTicks(), 0u);
    EXPECT_EQ(Record(0)->RxPrevOctets(), 500u);
}

// --- The detail view ------------------------------------------------------------------------------

constexpr std::string_view kIntelDescr = "enp3s0 - Intel Corporation Ethernet Connection I219-V";
// At namespace scope, so that the list's array outlives every RowSpec that refers to it.
const std::initializer_list<std::uint8_t> kIntelMac = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};

RowSpec IntelRow(std::uint64_t in, std::uint64_t out) {
    return {.index = 2, .in = in, .out = out, .speed = 1'000'000'000, .descr = kIntelDescr, .mac = kIntelMac};
}

enum class RecordState { Running, Frozen, Disconnected };

struct ViewCase : tarvimo::testing::NamedCase {
    RecordState state;
    const char* status;
    const char* duration;
    bool connectedButtons; // Freeze, Unfreeze and Clear counters visible, Remove hidden
    bool freezeEnabled;
};

class MainFormViewTest : public MainFormTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(MainFormViewTest, ShowsTheFiguresAndOffersTheButtonsOfTheRecordsState) {
    const ViewCase& p = GetParam();
    Cycle({IntelRow(1000, 5000)});
    Cycle({IntelRow(3048, 6536)});
    Cycle({IntelRow(3148, 6536)});
    switch (p.state) {
    case RecordState::Running:
        break;
    case RecordState::Frozen:
        C().FreezeButton->click();
        Cycle({IntelRow(3900, 7000)});
        break;
    case RecordState::Disconnected:
        Cycle({});
        break;
    }

    // A frozen or disconnected record keeps the figures of its last running sample.
    const std::pair<QLineEdit*, QString> fields[] = {
        {C().ledAdapterDescription, Q(kIntelDescr)},
        {C().ledMACAddress, u"00-1B-21-3C-4D-5E"_s},
        {C().ledSpeed, u"1.00 Gbps"_s},
        {C().ledOctInSec, u"100.00 B"_s},
        {C().ledPeakINSec, u"2.00 KB"_s},
        {C().ledAvgINSec, u"1.05 KB"_s},
        {C().ledTotalIN, u"2.10 KB"_s},
        {C().ledOctOUTSec, u"0.00 B"_s},
        {C().ledPeakOUTSec, u"1.50 KB"_s},
        {C().ledAvgOUTSec, u"1.50 KB"_s},
        {C().ledTotalOUT, u"1.50 KB"_s},
        {C().ledStartedAt, StartedAtText(now_)},
        {C().ledActiveFor, QString::fromLatin1(p.duration)},
    };
    for (const auto& [field, text] : fields)
        EXPECT_EQ(field->text(), text) << field->objectName().toStdString();
    EXPECT_EQ(C().StatusText->text(), QString::fromLatin1(p.status));

    EXPECT_EQ(!C().FreezeButton->isHidden(), p.connectedButtons);
    EXPECT_EQ(!C().UnFreezeButton->isHidden(), p.connectedButtons);
    EXPECT_EQ(!C().ClearCountersButton->isHidden(), p.connectedButtons);
    EXPECT_EQ(!C().RemoveInactiveButton->isHidden(), !p.connectedButtons);
    EXPECT_EQ(C().FreezeButton->isEnabled(), p.freezeEnabled);
    EXPECT_EQ(C().UnFreezeButton->isEnabled(), !p.freezeEnabled);
}

INSTANTIATE_TEST_SUITE_P(States, MainFormViewTest,
                         ::testing::Values(ViewCase{"Running", RecordState::Running, "Connected, Running",
                                                    "00:00:02", true, true},
                                           ViewCase{"Frozen", RecordState::Frozen, "Connected, NOT running",
                                                    "00:00:03", true, false},
                                           ViewCase{"Disconnected", RecordState::Disconnected,
                                                    "NOT connected, NOT running", "00:00:02", false, false}),
                         tarvimo::testing::CaseName());

TEST_F(MainFormTest, ASpeedTheKernelDoesNotKnowShowsUnknown) {
    Cycle({Row(1, 0, 0, 0)});
    EXPECT_EQ(C().ledSpeed->text(), u"unknown"_s);

    Cycle({Row(1, 0, 0, 0), Row(2, 0, 0, 10'000'000'000)});
    EXPECT_EQ(C().ledSpeed->text(), u"10.00 Gbps"_s);
}

struct SeparatorCase : tarvimo::testing::NamedCase {
    QLocale locale;
    QString octets;
    QString speed;
};

class MainFormSeparatorTest : public MainFormTest, public ::testing::WithParamInterface<SeparatorCase> {};

TEST_P(MainFormSeparatorTest, TheLocalesSeparatorsReachTheFields) {
    QLocale::setDefault(GetParam().locale);
    Cycle({Row(1, 0, 0, 1500)});
    Cycle({Row(1, 1023, 0, 1500)});

    EXPECT_EQ(C().ledOctInSec->text(), GetParam().octets);
    EXPECT_EQ(C().ledSpeed->text(), GetParam().speed);
}

INSTANTIATE_TEST_SUITE_P(Locales, MainFormSeparatorTest,
                         ::testing::Values(SeparatorCase{"English",
                                                         QLocale(QLocale::English, QLocale::UnitedStates),
                                                         u"1,023.00 B"_s, u"1.50 Kbps"_s},
                                           SeparatorCase{"German", QLocale(QLocale::German, QLocale::Germany),
                                                         u"1.023,00 B"_s, u"1,50 Kbps"_s},
                                           // A separator of several bytes in UTF-8 (U+202F).
                                           SeparatorCase{"French", QLocale(QLocale::French, QLocale::France),
                                                         u"1\u202F023,00 B"_s, u"1,50 Kbps"_s}),
                         tarvimo::testing::CaseName());

TEST_F(MainFormTest, ARefreshRewritesOnlyWhatChanged) {
    Cycle({IntelRow(1000, 5000)});
    Cycle({IntelRow(3048, 6536)});

    std::vector<std::pair<QLineEdit*, std::unique_ptr<QSignalSpy>>> spies;
    for (QLineEdit* field : form_->findChildren<QLineEdit*>())
        spies.emplace_back(field, std::make_unique<QSignalSpy>(field, &QLineEdit::textChanged));
    EventCounter buttonChanges(
        {QEvent::Show, QEvent::Hide, QEvent::ShowToParent, QEvent::HideToParent, QEvent::EnabledChange});
    for (QPushButton* button :
         {C().FreezeButton, C().UnFreezeButton, C().ClearCountersButton, C().RemoveInactiveButton})
        button->installEventFilter(&buttonChanges);

    form_->ShowCurrent();

    for (const auto& [field, spy] : spies)
        EXPECT_EQ(spy->count(), 0) << field->objectName().toStdString();
    EXPECT_EQ(buttonChanges.count, 0);

    // A frozen record's next cycle moves only its duration.
    C().FreezeButton->click();
    const int buttonEventsOfFreeze = buttonChanges.count;
    Cycle({IntelRow(9000, 9000)});
    for (const auto& [field, spy] : spies)
        EXPECT_EQ(spy->count(), field == C().ledActiveFor ? 1 : 0) << field->objectName().toStdString();
    EXPECT_EQ(buttonChanges.count, buttonEventsOfFreeze);
}

TEST_F(MainFormTest, AViewEmptiedByRemoveShowsEveryTextAgainForTheSameInterface) {
    Cycle({IntelRow(1000, 5000)});
    Cycle({});
    C().RemoveInactiveButton->click();
    ASSERT_EQ(C().ledAdapterDescription->text(), QString());

    Cycle({IntelRow(1000, 5000)});

    EXPECT_EQ(C().ledAdapterDescription->text(), Q(kIntelDescr));
    EXPECT_EQ(C().ledMACAddress->text(), u"00-1B-21-3C-4D-5E"_s);
    EXPECT_EQ(C().ledSpeed->text(), u"1.00 Gbps"_s);
    EXPECT_EQ(C().ledStartedAt->text(), StartedAtText(now_));
    EXPECT_EQ(C().StatusText->text(), u"Connected, Running"_s);
}

TEST_F(MainFormTest, AChangeOfLocaleRewritesTheTextsAtTheNextRefresh) {
    Cycle({Row(1, 0, 0, 1500)});
    Cycle({Row(1, 1023, 0, 1500)});
    ASSERT_EQ(C().ledOctInSec->text(), u"1,023.00 B"_s);

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    form_->ShowCurrent();

    EXPECT_EQ(C().ledOctInSec->text(), u"1.023,00 B"_s);
    EXPECT_EQ(C().ledTotalIN->text(), u"1.023,00 B"_s);
    EXPECT_EQ(C().ledSpeed->text(), u"1,50 Kbps"_s);
    EXPECT_EQ(C().ledStartedAt->text(), u"05.03.15 14:07:09"_s);
}

TEST_F(MainFormTest, ChoosingAnotherTabReplacesTheWholeView) {
    Cycle({Row(1), Row(2)});
    Cycle({Row(1, 500, 0), Row(2, 0, 700)});
    C().FreezeButton->click(); // freezes the second, which is shown
    ShowWindow();

    QTest::mouseClick(&Tabs(), Qt::LeftButton, {}, Tabs().tabRect(0).center());

    EXPECT_EQ(Tabs().TabIndex(), 0);
    EXPECT_EQ(form_->CurrentTraffic(), Record(0));
    EXPECT_EQ(C().ledAdapterDescription->text(), Q(kDescr[1]));
    EXPECT_EQ(C().ledOctInSec->text(), u"500.00 B"_s);
    EXPECT_EQ(C().ledOctOUTSec->text(), u"0.00 B"_s);
    EXPECT_TRUE(C().FreezeButton->isEnabled());
    EXPECT_FALSE(C().UnFreezeButton->isEnabled());

    Tabs().setTabIndex(1);

    EXPECT_EQ(C().ledOctOUTSec->text(), u"700.00 B"_s);
    EXPECT_FALSE(C().FreezeButton->isEnabled());
    EXPECT_TRUE(C().UnFreezeButton->isEnabled());
}

// --- Commands ---------------------------------------------------------------------------------------

TEST_F(MainFormTest, FreezeAndUnfreezeSetTheButtonsAtOnceAndTheStatusAtTheNextRefresh) {
    Cycle({Row(1)});

    C().FreezeButton->click();
    EXPECT_FALSE(form_->CurrentTraffic()->IsRunning());
    EXPECT_FALSE(C().FreezeButton->isEnabled());
    EXPECT_TRUE(C().UnFreezeButton->isEnabled());
    EXPECT_EQ(C().StatusText->text(), u"Connected, Running"_s);
    Cycle({Row(1)});
    EXPECT_EQ(C().StatusText->text(), u"Connected, NOT running"_s);

    C().UnFreezeButton->click();
    EXPECT_TRUE(form_->CurrentTraffic()->IsRunning());
    EXPECT_TRUE(C().FreezeButton->isEnabled());
    EXPECT_FALSE(C().UnFreezeButton->isEnabled());
    Cycle({Row(1)});
    EXPECT_EQ(C().StatusText->text(), u"Connected, Running"_s);

    for (QPushButton* button : {C().FreezeButton, C().UnFreezeButton, C().ClearCountersButton})
        EXPECT_FALSE(button->isHidden());
}

TEST_F(MainFormTest, ClearCountersShowsTheClearedFiguresAtOnce) {
    Cycle({IntelRow(1000, 5000)});
    Cycle({IntelRow(3048, 6536)});
    now_ += std::chrono::hours(2);

    C().ClearCountersButton->click();

    // The averages are cleared with the totals: a cleared record never shows an old average.
    for (QLineEdit* field : {C().ledOctInSec, C().ledPeakINSec, C().ledAvgINSec, C().ledTotalIN,
                             C().ledOctOUTSec, C().ledPeakOUTSec, C().ledAvgOUTSec, C().ledTotalOUT})
        EXPECT_EQ(field->text(), u"0.00 B"_s) << field->objectName().toStdString();
    EXPECT_EQ(C().ledActiveFor->text(), u"00:00:00"_s);
    EXPECT_EQ(C().ledStartedAt->text(), StartedAtText(now_));
    EXPECT_EQ(C().StatusText->text(), u"Connected, Running"_s);
}

struct RemoveCase {
    int tabs;
    int removed;         // the tab of the disconnected record that is removed
    std::uint32_t shown; // interface shown afterwards, 0 for none
    std::vector<std::uint32_t> remaining;
};

void PrintTo(const RemoveCase& p, std::ostream* os) {
    *os << p.tabs << " tabs, removing tab " << p.removed;
}

class MainFormRemoveTest : public MainFormTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(MainFormRemoveTest, RemovingADisconnectedRecordSelectsAndShowsTheRightNeighbour) {
    const RemoveCase& p = GetParam();
    std::vector<RowSpec> all;
    std::vector<RowSpec> present;
    for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(p.tabs); ++i) {
        all.push_back(Row(i));
        if (i != static_cast<std::uint32_t>(p.removed) + 1)
            present.push_back(Row(i, i * 1000));
    }
    Cycle(all);
    Cycle(present);
    Tabs().setTabIndex(p.removed);
    ASSERT_FALSE(form_->CurrentTraffic()->IsConnected());
    ASSERT_FALSE(C().RemoveInactiveButton->isHidden());
    const int before = LiveRecords();

    C().RemoveInactiveButton->click();

    EXPECT_EQ(LiveRecords(), before - 1);
    EXPECT_EQ(TabIfIndexes(), p.remaining);
    if (p.shown == 0) {
        EXPECT_EQ(form_->CurrentTraffic(), nullptr);
        EXPECT_EQ(Tabs().TabIndex(), -1);
        EXPECT_EQ(C().ledAdapterDescription->text(), QString());
        EXPECT_EQ(C().StatusText->text(), QString());
        return;
    }
    ASSERT_NE(form_->CurrentTraffic(), nullptr);
    EXPECT_EQ(form_->CurrentTraffic()->IfIndex(), p.shown);
    EXPECT_EQ(Record(Tabs().TabIndex()), form_->CurrentTraffic());
    EXPECT_EQ(C().ledAdapterDescription->text(), Q(kDescr[p.shown]));
    EXPECT_EQ(C().ledTotalIN->text(), Q(FormatBytes(p.shown * 1000)));
    EXPECT_EQ(C().StatusText->text(), u"Connected, Running"_s);
    EXPECT_TRUE(C().RemoveInactiveButton->isHidden());
    EXPECT_FALSE(C().FreezeButton->isHidden());
}

INSTANTIATE_TEST_SUITE_P(Positions, MainFormRemoveTest,
                         ::testing::Values(RemoveCase{1, 0, 0, {}},
                                           // Two tabs: the interface left keeps its record and is shown.
                                           RemoveCase{2, 0, 2, {2}}, RemoveCase{2, 1, 1, {1}},
                                           // The first of three or more: the last is selected.
                                           RemoveCase{3, 0, 3, {2, 3}},
                                           // A middle one: the tab just before it.
                                           RemoveCase{4, 1, 1, {1, 3, 4}}, RemoveCase{4, 2, 2, {1, 2, 4}},
                                           // The last: two places before it.
                                           RemoveCase{3, 2, 1, {1, 2}}, RemoveCase{4, 3, 2, {1, 2, 3}}));

TEST_F(MainFormTest, RemovingTheOnlyTabEmptiesTheViewAndTheNextCycleStartsAfresh) {
    Cycle({Row(1, 0)});
    Cycle({Row(1, 1000)});
    Cycle({});

    C().RemoveInactiveButton->click();

    EXPECT_EQ(Tabs().count(), 0);
    EXPECT_EQ(LiveRecords(), 0);
    EXPECT_EQ(C().ledAdapterDescription->text(), QString());
    EXPECT_EQ(C().ledMACAddress->text(), QString());
    EXPECT_EQ(C().ledSpeed->text(), QString());
    EXPECT_EQ(C().StatusText->text(), QString());
    // The figures inside the groups and the buttons keep what they last showed.
    EXPECT_EQ(C().ledOctInSec->text(), u"1,000.00 B"_s);
    EXPECT_FALSE(C().RemoveInactiveButton->isHidden());
    EXPECT_TRUE(C().FreezeButton->isHidden());

    Cycle({Row(1, 5000), Row(2)});

    EXPECT_EQ(TabIfIndexes(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(Tabs().TabIndex(), 1);
    EXPECT_EQ(Record(0)->RxSum(), 0u);
    EXPECT_EQ(C().ledOctInSec->text(), u"0.00 B"_s);
}

TEST_F(MainFormTest, RemoveOnAConnectedRecordOnlyRefreshes) {
    Cycle({Row(1), Row(2)});
    C().FreezeButton->click();

    form_->RemoveInactiveButtonClick();

    EXPECT_EQ(Tabs().count(), 2);
    EXPECT_EQ(form_->CurrentTraffic(), Record(1));
    EXPECT_EQ(C().StatusText->text(), u"Connected, NOT running"_s);
}

TEST_F(MainFormTest, CommandsWithoutACurrentRecordDoNothing) {
    for (QPushButton* button :
         {C().FreezeButton, C().UnFreezeButton, C().ClearCountersButton, C().RemoveInactiveButton}) {
        button->click();
        EXPECT_FALSE(button->isHidden()) << button->objectName().toStdString();
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    }
    EXPECT_EQ(Tabs().count(), 0);
    EXPECT_EQ(form_->CurrentTraffic(), nullptr);
    EXPECT_TRUE(form_->findChildren<QMessageBox*>().isEmpty());
}

TEST_F(MainFormTest, TheBottomPanelShowsOnlyWithTheTrafficPage) {
    C().pc->setCurrentWidget(C().tsAbout);
    EXPECT_TRUE(C().pnlBottom->isHidden());

    C().pc->setCurrentWidget(C().tsTraffic);
    EXPECT_FALSE(C().pnlBottom->isHidden());
}

struct HintCase : tarvimo::testing::NamedCase {
    int widthOverClient; // the text's width less the field's client width, when `fixed` is null
    const char* fixed;   // a given text
    bool shown;
};

// A text that `metrics` draws exactly `width` pixels wide, or an empty text when none was found.
QString TextOfWidth(const QFontMetrics& metrics, int width) {
    for (const char16_t wide : {u'W', u'm', u'e'}) {
        for (const char16_t narrow : {u'i', u'l', u'.', u'1', u'f'}) {
            for (int n = 0;; ++n) {
                const QString body = u"eth9 - "_s + QString(n, QChar(wide));
                if (metrics.horizontalAdvance(body) > width)
                    break;
                for (int k = 0;; ++k) {
                    const QString text = body + QString(k, QChar(narrow));
                    const int advance = metrics.horizontalAdvance(text);
                    if (advance == width)
                        return text;
                    if (advance > width)
                        break;
                }
            }
        }
    }
    return {};
}

class MainFormHintTest : public MainFormTest, public ::testing::WithParamInterface<HintCase> {};

TEST_P(MainFormHintTest, TheHintShowsTheWholeDescriptionOnlyWhenItDoesNotFit) {
    const HintCase& p = GetParam();
    QLineEdit* field = C().ledAdapterDescription;
    ASSERT_EQ(field->width(), 351);
    const int clientWidth = 349;
    QString text = QString::fromUtf8(p.fixed);
    if (!p.fixed) {
        text = TextOfWidth(QFontMetrics(form_->font()), clientWidth + p.widthOverClient);
        ASSERT_FALSE(text.isEmpty()) << "no text of that width in the window's font";
    }
    // Another description first, so that the field's text really changes.
    Cycle({Row(1)});
    const std::string descr = text.toStdString();

    Cycle({Row(1), {.index = 2, .descr = descr}});

    EXPECT_EQ(field->text(), text);
    EXPECT_EQ(form_->AdapterDescriptionHint(), text);
    EXPECT_EQ(form_->AdapterDescriptionHintShown(), p.shown);
    EXPECT_EQ(field->toolTip(), p.shown ? Qt::convertFromPlainText(text) : QString());
    // A field too narrow for its text shows the text's start.
    EXPECT_EQ(field->cursorPosition(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, MainFormHintTest,
    ::testing::Values(
        HintCase{"OnePixelWider", 1, nullptr, true}, HintCase{"ExactlyAsWide", 0, nullptr, false},
        HintCase{"Narrower", 0, "lo - loopback", false}, HintCase{"Empty", 0, "", false},
        HintCase{"LongMarkupStaysText", 0,
                 "<b>x</b> <img src=\"a.png\"> <b>x</b> <b>x</b> <b>x</b> <b>x</b> <b>x</b> <b>x</b> "
                 "<b>x</b> <b>x</b> <b>x</b> <b>x</b> <b>x</b> <b>x</b> <b>x</b>",
                 true}),
    tarvimo::testing::CaseName());

TEST_F(MainFormTest, TheHintIsThatOfTheLastDescriptionACycleShows) {
    const std::string wide = "eth9 - " + std::string(100, 'W');
    const RowSpec wideRow{.index = 1, .descr = wide};

    Cycle({wideRow, Row(2)});
    EXPECT_EQ(form_->AdapterDescriptionHint(), Q(kDescr[2]));
    EXPECT_FALSE(form_->AdapterDescriptionHintShown());
    EXPECT_EQ(C().ledAdapterDescription->toolTip(), QString());

    Cycle({wideRow, Row(2), {.index = 3, .descr = wide}});
    EXPECT_EQ(form_->AdapterDescriptionHint(), Q(wide));
    EXPECT_TRUE(form_->AdapterDescriptionHintShown());
    EXPECT_EQ(C().ledAdapterDescription->toolTip(), Qt::convertFromPlainText(Q(wide)));
}

TEST_F(MainFormTest, StayOnTopTogglesTheFlagInPlace) {
    ShowWindow();
    QWindow* handle = form_->windowHandle();
    const QRect geometry = form_->geometry();
    QSignalSpy visibility(handle, &QWindow::visibleChanged);

    C().cbOnTop->click();

    EXPECT_TRUE(handle->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(form_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(handle->flags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(form_->windowHandle(), handle);
    EXPECT_EQ(form_->geometry(), geometry);
    EXPECT_TRUE(form_->isVisible());

    C().cbOnTop->click();

    EXPECT_FALSE(handle->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(form_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(form_->geometry(), geometry);
    EXPECT_EQ(visibility.count(), 0);
}

TEST_F(MainFormTest, StayOnTopBeforeTheWindowIsShownGoesIntoItsFlags) {
    C().cbOnTop->click();
    EXPECT_TRUE(form_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(form_->isVisible());

    ShowWindow();
    EXPECT_TRUE(form_->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
}

enum class Focus { CheckBox, PageTabs, ExitButton, FreezeButton };

struct EnterCase : tarvimo::testing::NamedCase {
    Focus focus;
    bool aboutPage;
    Qt::Key key;
    bool closes;
    bool freezes;
};

class MainFormEnterTest : public MainFormTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(MainFormEnterTest, EnterEndsTheProgramLikeExit) {
    const EnterCase& p = GetParam();
    Cycle({Row(1)});
    ShowWindow();
    if (p.aboutPage)
        C().pc->setCurrentWidget(C().tsAbout);
    QWidget* target = nullptr;
    switch (p.focus) {
    case Focus::CheckBox:
        target = C().cbOnTop;
        break;
    case Focus::PageTabs:
        target = C().pc->tabBar();
        break;
    case Focus::ExitButton:
        target = C().ExitButton;
        break;
    case Focus::FreezeButton:
        target = C().FreezeButton;
        break;
    }
    target->setFocus();
    ASSERT_EQ(form_->focusWidget(), target);

    QTest::keyClick(target, p.key);

    EXPECT_EQ(form_->isVisible(), !p.closes);
    EXPECT_EQ(form_->CurrentTraffic()->IsRunning(), !p.freezes);
}

INSTANTIATE_TEST_SUITE_P(
    Focus, MainFormEnterTest,
    ::testing::Values(EnterCase{"CheckBox", Focus::CheckBox, false, Qt::Key_Return, true, false},
                      EnterCase{"CheckBoxKeypad", Focus::CheckBox, false, Qt::Key_Enter, true, false},
                      EnterCase{"PageTabs", Focus::PageTabs, false, Qt::Key_Return, true, false},
                      EnterCase{"ExitButton", Focus::ExitButton, false, Qt::Key_Return, true, false},
                      // A focused push button takes the click itself.
                      EnterCase{"FreezeButton", Focus::FreezeButton, false, Qt::Key_Return, false, true},
                      EnterCase{"AboutPage", Focus::PageTabs, true, Qt::Key_Return, false, false}),
    tarvimo::testing::CaseName());

TEST_F(MainFormTest, TheExitButtonClosesTheWindow) {
    ShowWindow();
    C().ExitButton->click();
    EXPECT_FALSE(form_->isVisible());
}

TEST_F(MainFormTest, TheMailLinkOpensAMailToTheProjectsAddress) {
    UrlCatcher catcher(u"mailto"_s);
    ShowWindow();
    C().pc->setCurrentWidget(C().tsAbout);

    QTest::mouseClick(C().StaticText1, Qt::LeftButton);

    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(catcher.urls[0], QUrl(u"mailto:tarvimo@example.org"_s));
}

// --- Failures and tear-down ---------------------------------------------------------------------

TEST_F(MainFormTest, ACycleThatThrowsIsReportedAndStopsTheTimerForGood) {
    Cycle({Row(1, 100)});
    Cycle({Row(1, 300)});
    source_.PushThrow();
    form_->Timer()->start();

    form_->TimerTimer();

    const QList<QMessageBox*> boxes = form_->findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    QMessageBox* box = boxes.front();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->windowTitle(), u"Tarvimo"_s);
    EXPECT_EQ(box->text(), u"scripted failure of the interface table"_s);
    EXPECT_FALSE(form_->Timer()->isActive());

    // The window and its commands go on working on what the records had reached.
    EXPECT_EQ(C().ledOctInSec->text(), u"200.00 B"_s);
    C().FreezeButton->click();
    EXPECT_TRUE(C().UnFreezeButton->isEnabled());
    C().ClearCountersButton->click();
    EXPECT_EQ(C().ledOctInSec->text(), u"0.00 B"_s);
    EXPECT_FALSE(form_->Timer()->isActive());
    box->close();
}

TEST_F(MainFormTest, ACycleThatFailsAfterShowingANewRecordLeavesItsHintAndPaintingOn) {
    ScriptedInterfaceSource machine;
    machine.addrTable = source_.addrTable;
    int stamps = 0;
    // The second record cannot read its start time, so the cycle fails after showing the first.
    TMainForm window(machine, [&] {
        if (++stamps == 2)
            throw std::runtime_error("no clock");
        return now_;
    });
    window.Timer()->stop();
    const std::string wide = "eth9 - " + std::string(100, 'W');
    machine.PushTable({MakeIfRow({.index = 1, .descr = wide}), MakeIfRow(Row(2))});

    window.TimerTimer();

    const TMainFormControls& controls = window.Controls();
    EXPECT_FALSE(window.Timer()->isActive());
    EXPECT_EQ(controls.TrafficTabs->count(), 1);
    EXPECT_EQ(controls.ledAdapterDescription->text(), Q(wide));
    EXPECT_TRUE(window.AdapterDescriptionHintShown());
    EXPECT_EQ(controls.ledAdapterDescription->toolTip(), Qt::convertFromPlainText(Q(wide)));
    EXPECT_TRUE(window.updatesEnabled());
    for (QMessageBox* box : window.findChildren<QMessageBox*>())
        box->close();
}

// A window whose view fails on demand: showing the record of one interface index, or working out the
// description's hint.
class FailingForm : public TMainForm {
public:
    using TMainForm::TMainForm;

    std::uint32_t failShowing = 0; // 0: none
    bool failHint = false;

    void ShowCurrent() override {
        if (failShowing != 0 && CurrentTraffic() && CurrentTraffic()->IfIndex() == failShowing)
            throw std::runtime_error("cannot show the record");
        TMainForm::ShowCurrent();
    }
    void ledAdapterDescriptionChange() override {
        if (failHint)
            throw std::runtime_error("cannot work out the hint");
        TMainForm::ledAdapterDescriptionChange();
    }
};

class ViewFailureTest : public MainFormTest {
protected:
    ViewFailureTest() {
        window_ = std::make_unique<FailingForm>(machine_, [this] { return now_; });
        window_->Timer()->stop();
        machine_.addrTable = source_.addrTable;
        machine_.PushTable({MakeIfRow(Row(1, 100))});
        window_->TimerTimer();
        machine_.PushTable({MakeIfRow(Row(1, 300))});
        window_->TimerTimer();
    }
    ~ViewFailureTest() override {
        for (QMessageBox* box : window_->findChildren<QMessageBox*>())
            box->close();
    }

    const TMainFormControls& Wc() const { return window_->Controls(); }
    QStringList Reports() const {
        QStringList texts;
        for (const QMessageBox* box : window_->findChildren<QMessageBox*>())
            texts.push_back(box->text());
        return texts;
    }

    ScriptedInterfaceSource machine_;
    std::unique_ptr<FailingForm> window_;
};

// A new interface whose record cannot be shown: the cycle fails, and the records, the selection and the
// view are as they were before, with the commands acting on the record shown.
TEST_F(ViewFailureTest, AFailureWhileANewRecordIsShownLeavesTheRecordsAndTheViewAsTheyWere) {
    window_->failShowing = 2;
    machine_.PushTable({MakeIfRow(Row(1, 700)), MakeIfRow(Row(2))});
    window_->Timer()->start();
    window_->TimerTimer();

    EXPECT_EQ(Reports(), QStringList{u"cannot show the record"_s});
    EXPECT_FALSE(window_->Timer()->isActive());
    const TrafficTabs& tabs = *Wc().TrafficTabs;
    ASSERT_EQ(tabs.count(), 1);
    EXPECT_EQ(tabs.TabIndex(), 0);
    ASSERT_EQ(window_->CurrentTraffic(), tabs.record(0));
    EXPECT_EQ(Wc().ledAdapterDescription->text(), Q(kDescr[1]));
    EXPECT_EQ(Wc().ledTotalIN->text(), u"600.00 B"_s) << "the view shows the record as it stands";
    EXPECT_TRUE(window_->updatesEnabled());

    Wc().FreezeButton->click();
    EXPECT_FALSE(tabs.record(0)->IsRunning());
    EXPECT_TRUE(Wc().UnFreezeButton->isEnabled());
    Wc().ClearCountersButton->click();
    EXPECT_EQ(Wc().ledTotalIN->text(), u"0.00 B"_s);
    EXPECT_EQ(Reports().size(), 1);
}

// The failure leaves the cycle without unwinding through the strip's signal: every receiver of the
// change still hears of it.
TEST_F(ViewFailureTest, AFailureInTheStripsChangeDuringACycleDoesNotCrossTheSignal) {
    std::vector<int> heard;
    QObject::connect(Wc().TrafficTabs, &TrafficTabs::changing, window_.get(),
                     [&](int newTab, bool*) { heard.push_back(newTab); });
    window_->failShowing = 2;
    machine_.PushTable({MakeIfRow(Row(1, 700)), MakeIfRow(Row(2))});
    window_->TimerTimer();

    EXPECT_EQ(heard, std::vector<int>{1});
    EXPECT_EQ(Reports(), QStringList{u"cannot show the record"_s});
}

// A failing hint is reported where it happens; it neither crosses the field's signal nor stops the rest
// of the view from being written.
TEST_F(ViewFailureTest, AFailureInTheDescriptionsChangeDoesNotCrossTheSignal) {
    machine_.PushTable({MakeIfRow(Row(1, 300)), MakeIfRow(Row(2, 0, 0, 10'000'000))});
    window_->TimerTimer();
    ASSERT_EQ(Wc().TrafficTabs->TabIndex(), 1);
    int heard = 0;
    QObject::connect(Wc().ledAdapterDescription, &QLineEdit::textChanged, window_.get(), [&] { ++heard; });
    window_->failHint = true;

    Wc().TrafficTabs->setTabIndex(0);

    EXPECT_EQ(heard, 1);
    EXPECT_EQ(Reports(), QStringList{u"cannot work out the hint"_s});
    EXPECT_EQ(window_->CurrentTraffic(), Wc().TrafficTabs->record(0));
    EXPECT_EQ(Wc().ledAdapterDescription->text(), Q(kDescr[1]));
    EXPECT_EQ(Wc().ledSpeed->text(), u"100.00 Mbps"_s) << "the view went on after the failure";
    EXPECT_EQ(Wc().ledTotalIN->text(), u"200.00 B"_s);
}

// A failure in a command follows the rule of one in a cycle: reported, and the timer stopped for good,
// so that the next tick, already due, does not start it again.
TEST_F(ViewFailureTest, AFailureInAHandlerStopsTheTimerForGood) {
    machine_.PushTable({MakeIfRow(Row(1, 300)), MakeIfRow(Row(2))});
    window_->TimerTimer();
    ASSERT_TRUE(window_->Timer()->isActive());
    window_->failHint = true;

    Wc().TrafficTabs->setTabIndex(0);

    EXPECT_EQ(Reports(), QStringList{u"cannot work out the hint"_s});
    EXPECT_FALSE(window_->Timer()->isActive());
    window_->TimerTimer();
    EXPECT_FALSE(window_->Timer()->isActive());
    EXPECT_EQ(Reports().size(), 1);
}

// A source whose table takes a while to read, and which notes when each read began and ended.
class SlowSource : public ScriptedInterfaceSource {
public:
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> began, ended;

    bool ReadIfTable(TMIBIfArray& rows) override {
        began.push_back(Clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const bool read = ScriptedInterfaceSource::ReadIfTable(rows);
        ended.push_back(Clock::now());
        return read;
    }
};

// The timer counts its second from the end of the cycle and never fires early: a coarse timer may
// start the next cycle up to 5 % sooner.
TEST_F(MainFormTest, ACycleStartsNoSoonerThanASecondAfterTheLastOneEnded) {
    SlowSource slow;
    slow.PushTable({MakeIfRow(Row(1))});
    TMainForm window(slow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow.began.size() >= 4; }, 8000));
    window.Timer()->stop();
    for (std::size_t k = 1; k < slow.began.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_GE(slow.began[k] - slow.ended[k - 1], std::chrono::milliseconds(1000));
    }
}

TEST_F(MainFormTest, FormDestroyReleasesEveryRecordAndStopsTheTimer) {
    Cycle({Row(1), Row(2), Row(3)});
    Cycle({Row(1), Row(3)});
    ASSERT_EQ(LiveRecords(), 3);
    form_->Timer()->start();

    form_->FormDestroy();

    EXPECT_EQ(LiveRecords(), 0);
    EXPECT_EQ(Tabs().count(), 0);
    EXPECT_EQ(form_->CurrentTraffic(), nullptr);
    EXPECT_FALSE(form_->Timer()->isActive());
    // The destructor's own pass finds nothing left to release (a second release would show in the
    // sanitizer build).
    form_.reset();
}

TEST_F(MainFormTest, DestroyingTheWindowReleasesItsRecords) {
    Cycle({Row(1), Row(2)});
    ASSERT_EQ(LiveRecords(), 2);

    form_.reset();

    EXPECT_EQ(ClockCopies(), 0);
}

// --- Texts of the start time ---------------------------------------------------------------------

struct ZoneCase {
    QString format;
    QString expected;
};

TEST(MainFormStartedAtTest, TheTimeZoneIsDroppedFromTheLongTimeFormat) {
    const ZoneCase cases[] = {
        {u"HH:mm:ss t"_s, u"HH:mm:ss"_s},
        {u"h:mm:ss AP t"_s, u"h:mm:ss AP"_s},
        {u"h:mm:ss\u202FAP tttt"_s, u"h:mm:ss\u202FAP"_s},
        {u"tttt HH:mm:ss"_s, u"HH:mm:ss"_s},
        {u"HH:mm:ss (t)"_s, u"HH:mm:ss"_s},
        {u"APh:mm:ss [t]"_s, u"APh:mm:ss"_s},
        {u"h:mm:ss AP, t"_s, u"h:mm:ss AP"_s},
        {u"H 'h' mm 'min' ss 's' t"_s, u"H 'h' mm 'min' ss 's'"_s},
        {u"'time' HH 'o''clock' mm t"_s, u"'time' HH 'o''clock' mm"_s},
        {u"HH:mm:ss"_s, u"HH:mm:ss"_s},
    };
    for (const ZoneCase& zone : cases)
        EXPECT_EQ(WithoutTimeZone(zone.format), zone.expected) << zone.format.toStdString();
}

TEST(MainFormStartedAtTest, DateAloneAtMidnightElseDateAndLongTime) {
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    const QDate day(2015, 3, 5);
    struct Case {
        QLocale locale;
        QTime time;
        QString expected;
    };
    const Case cases[] = {
        {german, QTime(14, 7, 9), u"05.03.15 14:07:09"_s},   {german, QTime(0, 0), u"05.03.15"_s},
        {german, QTime(0, 0, 0, 999), u"05.03.15"_s},        {german, QTime(0, 0, 1), u"05.03.15 00:00:01"_s},
        {american, QTime(14, 7, 9), u"3/5/15 2:07:09 PM"_s},
    };
    for (const Case& test : cases)
        EXPECT_EQ(StartedAtText(Local(day, test.time), test.locale), test.expected)
            << test.time.toString().toStdString();
}

// --- Pictures for a person to look at -----------------------------------------------------------

TEST_F(MainFormTest, ScreenshotsOfBothPages) {
    source_.addrTable = TMibIPAddrArray{{Ipv4(127, 0, 0, 1), 1}, {Ipv4(198, 19, 1, 23), 2}};
    const RowSpec lo{.index = 1, .in = 5000, .out = 5000, .descr = "lo - loopback", .mac = {}};
    Cycle({lo, IntelRow(1'000'000, 200'000)});
    Cycle({lo, IntelRow(1'000'000 + 1'536'000, 200'000 + 48'000)});
    Cycle({lo, IntelRow(1'000'000 + 2'036'000, 200'000 + 60'000)});
    Cycle({lo, IntelRow(1'000'000 + 5'100'000, 200'000 + 130'000)});
    ShowWindow();

    const QString trafficPath = QDir::current().filePath(u"mainform-traffic.png"_s);
    const QImage traffic = form_->grab().toImage();
    C().pc->setCurrentWidget(C().tsAbout);
    // The layout follows the hidden bottom panel on its next pass, which the event loop runs.
    QCoreApplication::processEvents();
    const QString aboutPath = QDir::current().filePath(u"mainform-about.png"_s);
    const QImage about = form_->grab().toImage();

    EXPECT_EQ(traffic.size(), QSize(570, 405));
    EXPECT_EQ(about.size(), QSize(570, 405));
    EXPECT_TRUE(traffic.save(trafficPath)) << trafficPath.toStdString();
    EXPECT_TRUE(about.save(aboutPath)) << aboutPath.toStdString();
}

} // namespace
} // namespace tarvimo::ui
