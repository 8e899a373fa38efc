// The data plans in the window: the Settings page's editor against a real settings file, the plans'
// view of the History page at the window's fixed size, and the texts the tray shares with it.
#include "tests/support/ScriptedInterfaceSource.h"
#include "ui/history/HistoryPage.h"
#include "ui/settings/PlanDialog.h"
#include "ui/settings/SettingsPage.h"
#include "ui/shared/PlanTexts.h"
#include "ui/window/MainFormUnit.h"

#include "plans/Plans.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tarvimo::ui {
namespace {

using testing::MakeIfRow;
using testing::ScriptedInterfaceSource;

std::string Str(const QString& text) {
    return text.toStdString();
}

void WriteFile(const QString& path, const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << Str(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << Str(path);
    file.write(text);
}

class PlansTest : public ::testing::Test {
protected:
    PlansTest() {
        EXPECT_TRUE(dir_.isValid());
        places_.settingsFile = dir_.filePath(QStringLiteral("config/tarvimo/tarvimo.conf"));
        places_.ledgerPath = dir_.filePath(QStringLiteral("state/tarvimo/usage.sqlite3")).toStdString();
        places_.bootId = "boot-one";
        MIB_IFROW loopback = MakeIfRow({.index = 1, .name = "lo"});
        loopback.dwType = MIB_IF_TYPE_LOOPBACK;
        source_.PushTable(
            {loopback, MakeIfRow({.index = 2, .name = "eth0"}), MakeIfRow({.index = 3, .name = "wlan0"})});
    }

    void Open() {
        form_ = std::make_unique<TMainForm>(source_, TrafficClock{}, nullptr, places_);
        form_->Timer()->stop();
        form_->PollInterfaces();
        form_->Controls().pc->setCurrentWidget(&Page());
    }

    SettingsPage& Page() const { return *form_->Controls().tsSettings; }
    std::vector<plans::Plan> InFile() const { return plans::ReadPlans(Str(places_.settingsFile)).plans; }

    // The editor the button opened, or nullptr; one that closed is gone.
    PlanDialog* Editor() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form_->findChild<PlanDialog*>();
    }

    // Fills the open editor and presses OK.
    void Fill(const QString& name, const QString& cap, int unit, int counts,
              const std::vector<QString>& ticked, int resetDay) {
        PlanDialog* editor = Editor();
        ASSERT_NE(editor, nullptr);
        editor->NameField()->setText(name);
        editor->CapField()->setText(cap);
        editor->UnitBox()->setCurrentIndex(unit);
        editor->CountsBox()->setCurrentIndex(counts);
        for (int row = 0; row < editor->InterfaceList()->count(); ++row) {
            QListWidgetItem* item = editor->InterfaceList()->item(row);
            const bool tick = std::find(ticked.begin(), ticked.end(), item->text()) != ticked.end();
            item->setCheckState(tick ? Qt::Checked : Qt::Unchecked);
        }
        editor->ResetDayBox()->setValue(resetDay);
        editor->Buttons()->button(QDialogButtonBox::Ok)->click();
    }

    void SelectPlan(int row) {
        QTreeWidget* list = Page().PlanList();
        ASSERT_LT(row, list->topLevelItemCount());
        list->setCurrentItem(list->topLevelItem(row));
    }

    QTemporaryDir dir_;
    UsageLedgerKeeper::Places places_;
    ScriptedInterfaceSource source_;
    std::unique_ptr<TMainForm> form_;
};

TEST_F(PlansTest, TheEditorAddsEditsAndRemovesPlansInTheFile) {
    WriteFile(places_.settingsFile, "[History]\nMonthStartsOn=5\n");
    Open();
    // A name that is no markup, with quotes, a separator of the file's and a control character.
    const QString hostile = QStringLiteral("<b>Phone</b> \"hot;spot\", x=1\x01");

    Page().AddPlanButton()->click();
    ASSERT_NE(Editor(), nullptr);
    // The interfaces the window knows, loopback left out.
    ASSERT_EQ(Editor()->InterfaceList()->count(), 2);
    EXPECT_EQ(Str(Editor()->InterfaceList()->item(0)->text()), "eth0");
    Fill(QStringLiteral("Home line"), QStringLiteral("50"), 0, 0, {QStringLiteral("eth0")}, 1);
    EXPECT_EQ(Editor(), nullptr) << "accepted, the editor closes";
    Page().AddPlanButton()->click();
    Fill(hostile, QStringLiteral("2.5"), 1, 1, {QStringLiteral("eth0"), QStringLiteral("wlan0")}, 31);

    std::vector<plans::Plan> plans = InFile();
    ASSERT_EQ(plans.size(), 2U);
    EXPECT_EQ(plans[0].name, "Home line");
    EXPECT_EQ(plans[0].cap, 50000000000ULL);
    EXPECT_EQ(plans[0].unit, plans::CapUnit::GB);
    EXPECT_EQ(plans[0].counts, plans::PlanCounts::ReceivedAndSent);
    EXPECT_EQ(plans[0].interfaces, std::vector<std::string>{"eth0"});
    EXPECT_EQ(plans[0].resetDay, 1);
    EXPECT_EQ(plans[1].name, Str(hostile));
    EXPECT_EQ(plans[1].cap, 2684354560ULL);
    EXPECT_EQ(plans[1].unit, plans::CapUnit::GiB);
    EXPECT_EQ(plans[1].counts, plans::PlanCounts::ReceivedOnly);
    EXPECT_EQ(plans[1].interfaces, (std::vector<std::string>{"eth0", "wlan0"}));
    EXPECT_EQ(plans[1].resetDay, 31);
    // The rest of the file is kept.
    EXPECT_EQ(settings::Settings::Read(Str(places_.settingsFile)).monthStartsOn, 5);

    QTreeWidget* list = Page().PlanList();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(1)->text(0), hostile) << "shown as it is, never as markup";
    EXPECT_EQ(Str(list->topLevelItem(1)->text(1)), "2.5 GiB");
    EXPECT_EQ(Str(list->topLevelItem(1)->text(2)), "31");

    // Edited, the hostile plan keeps its name byte for byte.
    SelectPlan(1);
    Page().EditPlanButton()->click();
    ASSERT_NE(Editor(), nullptr);
    EXPECT_EQ(Editor()->NameField()->text(), hostile);
    EXPECT_EQ(Str(Editor()->CapField()->text()), "2.5");
    EXPECT_EQ(Editor()->UnitBox()->currentIndex(), 1);
    Editor()->ResetDayBox()->setValue(15);
    Editor()->Buttons()->button(QDialogButtonBox::Ok)->click();
    plans = InFile();
    ASSERT_EQ(plans.size(), 2U);
    EXPECT_EQ(plans[1].name, Str(hostile));
    EXPECT_EQ(plans[1].resetDay, 15);
    EXPECT_EQ(plans[1].cap, 2684354560ULL);

    // Cancelled, nothing changes.
    SelectPlan(0);
    Page().EditPlanButton()->click();
    Editor()->CapField()->setText(QStringLiteral("7"));
    Editor()->Buttons()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(InFile(), plans);

    SelectPlan(0);
    Page().RemovePlanButton()->click();
    plans = InFile();
    ASSERT_EQ(plans.size(), 1U);
    EXPECT_EQ(plans[0].name, Str(hostile));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), hostile);
    EXPECT_TRUE(Page().StatusLine()->isHidden());

    // Opened again, the window reads what it wrote.
    form_.reset();
    Open();
    ASSERT_EQ(Page().PlanList()->topLevelItemCount(), 1);
    EXPECT_EQ(Page().PlanList()->topLevelItem(0)->text(0), hostile);
}

// A name that is not UTF-8 cannot be held by the editor's field as it is: unless it is edited, it is
// written back byte for byte.
TEST_F(PlansTest, ANameOfBytesThatAreNoTextIsKeptWhenThePlanIsEdited) {
    plans::Plan plan;
    plan.name = "Home \xff\xfe line";
    plan.cap = 50000000000ULL;
    plan.interfaces = {"eth0"};
    std::string error;
    QDir().mkpath(QFileInfo(places_.settingsFile).path());
    ASSERT_TRUE(plans::WritePlans(Str(places_.settingsFile), {plan}, error)) << error;
    Open();
    SelectPlan(0);
    Page().EditPlanButton()->click();
    ASSERT_NE(Editor(), nullptr);
    Editor()->ResetDayBox()->setValue(20);
    Editor()->Buttons()->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(InFile().size(), 1U);
    EXPECT_EQ(InFile()[0].name, plan.name);
    EXPECT_EQ(InFile()[0].resetDay, 20);
}

TEST_F(PlansTest, ThePlansAreReadAgainWhenTheFileChanges) {
    Open();
    EXPECT_EQ(Page().PlanList()->topLevelItemCount(), 0);
    WriteFile(places_.settingsFile, "[Plan1]\nName=Home line\nCap=50 GB\nInterfaces=eth0\nResetDay=1\n"
                                    "[Plan2]\nName=Hotspot\nInterfaces=wlan0\n");
    form_->PollInterfaces();
    ASSERT_EQ(Page().PlanList()->topLevelItemCount(), 1);
    EXPECT_EQ(Str(Page().PlanList()->topLevelItem(0)->text(0)), "Home line");
    // The section that is no plan is left in the file, and said where the plans are.
    EXPECT_TRUE(Page().PlanList()->toolTip().contains(QStringLiteral("Plan2")))
        << Str(Page().PlanList()->toolTip());
}

// A plan that cannot be kept stays in the editor, which says why.
TEST_F(PlansTest, TheEditorKeepsAPlanThatCannotBeKept) {
    WriteFile(places_.settingsFile, "[Plan1]\nName=Home line\nCap=50 GB\nInterfaces=eth0\n");
    Open();
    struct Case {
        const char* name;
        QString planName;
        QString cap;
        std::vector<QString> ticked;
        const char* said;
    };
    const Case cases[] = {
        {"no name", QString(), QStringLiteral("5"), {QStringLiteral("eth0")}, "name"},
        {"a name taken", QStringLiteral("Home line"), QStringLiteral("5"), {QStringLiteral("eth0")}, "name"},
        {"a cap that is no number",
         QStringLiteral("Phone"),
         QStringLiteral("lots"),
         {QStringLiteral("eth0")},
         "cap"},
        {"a cap of nothing", QStringLiteral("Phone"), QStringLiteral("0"), {QStringLiteral("eth0")}, "cap"},
        {"no interface", QStringLiteral("Phone"), QStringLiteral("5"), {}, "interface"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page().AddPlanButton()->click();
        Fill(c.planName, c.cap, 0, 0, c.ticked, 1);
        ASSERT_NE(Editor(), nullptr);
        EXPECT_FALSE(Editor()->ProblemLine()->isHidden());
        EXPECT_TRUE(Editor()->ProblemLine()->text().contains(QLatin1String(c.said)))
            << Str(Editor()->ProblemLine()->text());
        Editor()->Buttons()->button(QDialogButtonBox::Cancel)->click();
        ASSERT_EQ(Editor(), nullptr);
        EXPECT_EQ(InFile().size(), 1U);
    }
}

TEST_F(PlansTest, AnInterfaceNamedInThePlanButAbsentIsOfferedAndKept) {
    WriteFile(places_.settingsFile, "[Plan1]\nName=Phone\nCap=10 GB\nInterfaces=usb0 wlan0\n");
    Open();
    SelectPlan(0);
    Page().EditPlanButton()->click();
    ASSERT_NE(Editor(), nullptr);
    QListWidget* interfaces = Editor()->InterfaceList();
    ASSERT_EQ(interfaces->count(), 3);
    EXPECT_EQ(interfaces->item(0)->checkState(), Qt::Unchecked); // eth0
    EXPECT_EQ(interfaces->item(1)->checkState(), Qt::Checked);   // wlan0
    EXPECT_EQ(Str(interfaces->item(2)->text()), "usb0 (not present now)");
    EXPECT_EQ(interfaces->item(2)->checkState(), Qt::Checked);
    interfaces->item(0)->setCheckState(Qt::Checked);
    Editor()->Buttons()->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(InFile().size(), 1U);
    EXPECT_EQ(InFile()[0].interfaces, (std::vector<std::string>{"eth0", "wlan0", "usb0"}));
}

// Root writes through a read-only folder: what is in the way here is a file where a folder must be.
TEST_F(PlansTest, ASaveThatFailsPutsTheListBackAndSaysWhy) {
    const QString inTheWay = QFileInfo(places_.settingsFile).path();
    WriteFile(inTheWay, "in the way\n");
    Open();
    Page().AddPlanButton()->click();
    Fill(QStringLiteral("Home line"), QStringLiteral("50"), 0, 0, {QStringLiteral("eth0")}, 1);
    EXPECT_EQ(Page().PlanList()->topLevelItemCount(), 0);
    EXPECT_FALSE(Page().StatusLine()->isHidden());
    EXPECT_TRUE(Page().StatusLine()->text().contains(inTheWay)) << Str(Page().StatusLine()->text());
    EXPECT_FALSE(form_->SettingsFile().Plans().size() > 0);

    // Once the way is clear, the same plan is saved and the line is cleared.
    ASSERT_TRUE(QFile::remove(inTheWay));
    Page().AddPlanButton()->click();
    Fill(QStringLiteral("Home line"), QStringLiteral("50"), 0, 0, {QStringLiteral("eth0")}, 1);
    EXPECT_EQ(Page().PlanList()->topLevelItemCount(), 1);
    EXPECT_TRUE(Page().StatusLine()->isHidden());
}

class CollectingNotifier : public plans::Notifier {
public:
    bool Send(const plans::DueNotice& notice) override {
        sent.push_back(notice);
        return true;
    }
    std::vector<plans::DueNotice> sent;
};

std::vector<plans::PlanNotice> Kinds(const std::vector<plans::DueNotice>& notices) {
    std::vector<plans::PlanNotice> kinds;
    for (const plans::DueNotice& notice : notices)
        kinds.push_back(notice.kind);
    return kinds;
}

// The keeper claims the notices at its first cycle and once a minute after, and sends each once; a
// keeper beside the ledger's writer sends none.
TEST_F(PlansTest, NoticesGoAtTheFirstCycleAndOnceAMinute) {
    WriteFile(places_.settingsFile, "[History]\nKeepUsage=true\n"
                                    "[Plan1]\nName=Tiny\nCap=0.001 GB\nInterfaces=eth0\nResetDay=1\n");
    TimePoint now = std::chrono::system_clock::now();
    const TrafficClock clock = [&now] {
        return now;
    };
    // The cadence keeps to the monotonic clock, which here moves with the wall clock's seconds.
    usage::RecorderOptions options;
    options.monotonic = [&now] {
        return std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(now.time_since_epoch()));
    };
    const auto rows = [](std::uint64_t in) {
        TMIBIfArray table;
        table.push_back(MakeIfRow({.index = 2, .in = in, .name = "eth0"}));
        return table;
    };
    {
        // Another run counted 85 % of the cap and sent nothing.
        SettingsSnapshot settings(places_.settingsFile);
        UsageLedgerKeeper before(places_, settings, clock);
        before.Cycle(rows(0), CounterWidth::Bits64);
        now += std::chrono::seconds(1);
        before.Cycle(rows(850000), CounterWidth::Bits64);
        before.Flush();
    }
    CollectingNotifier notifier;
    SettingsSnapshot keeperSettings(places_.settingsFile);
    UsageLedgerKeeper keeper(places_, keeperSettings, clock, options);
    keeper.SetNotifier(&notifier, {});
    SettingsSnapshot besideSettings(places_.settingsFile);
    UsageLedgerKeeper beside(places_, besideSettings, clock, options);
    CollectingNotifier besideNotifier;
    beside.SetNotifier(&besideNotifier, {});

    std::uint64_t in = 0;
    now += std::chrono::seconds(1);
    keeper.Cycle(rows(in), CounterWidth::Bits64);
    beside.Cycle(rows(in), CounterWidth::Bits64);
    EXPECT_EQ(Kinds(notifier.sent), std::vector<plans::PlanNotice>{plans::PlanNotice::Used80})
        << "at the first cycle";
    // Over the cap within the minute: said at the minute, not before.
    for (int second = 1; second < 60; ++second) {
        now += std::chrono::seconds(1);
        in += 5000;
        keeper.Cycle(rows(in), CounterWidth::Bits64);
        beside.Cycle(rows(in), CounterWidth::Bits64);
        ASSERT_EQ(notifier.sent.size(), 1U) << second;
    }
    now += std::chrono::seconds(1);
    keeper.Cycle(rows(in), CounterWidth::Bits64);
    const std::vector<plans::PlanNotice> kinds = Kinds(notifier.sent);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), plans::PlanNotice::Used100), kinds.end());
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), plans::PlanNotice::Used80), 1);
    // Another minute: each was sent once.
    const std::size_t sent = notifier.sent.size();
    for (int second = 0; second < 60; ++second) {
        now += std::chrono::seconds(1);
        keeper.Cycle(rows(in), CounterWidth::Bits64);
    }
    EXPECT_EQ(notifier.sent.size(), sent);
    EXPECT_EQ(notifier.sent.front().plan, "Tiny");
    EXPECT_TRUE(besideNotifier.sent.empty()) << "only the ledger's writer sends";
}

TEST(PlanTextsTest, AmountsReadInThePlansUnit) {
    struct Case {
        std::uint64_t octets;
        plans::CapUnit unit;
        const char* decimal;
        const char* text;
    };
    const Case cases[] = {
        {41200000000ULL, plans::CapUnit::GB, ".", "41.2 GB"},
        {50000000000ULL, plans::CapUnit::GB, ".", "50 GB"},
        {120000000000ULL, plans::CapUnit::GB, ".", "120 GB"},
        {950000000ULL, plans::CapUnit::GB, ".", "0.95 GB"},
        {1073741824ULL * 5 / 2, plans::CapUnit::GiB, ",", "2,5 GiB"},
        {0, plans::CapUnit::GB, ".", "0 GB"},
        // Just under a step rounds up into it without a zero left over.
        {99960000000ULL, plans::CapUnit::GB, ".", "100 GB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(PlanAmount(c.octets, c.unit, {",", c.decimal})), c.text) << c.octets;

    plans::PlanStatus status;
    status.plan.name = "Home line";
    status.plan.cap = 50000000000ULL;
    status.figures.used = 41200000000ULL;
    status.figures.daysLeft = 9;
    EXPECT_EQ(Str(PlanLine(status, {})), "Home line: 41.2 of 50 GB, 9 days left");
    status.figures.daysLeft = 1;
    EXPECT_EQ(Str(PlanLine(status, {})), "Home line: 41.2 of 50 GB, 1 day left");

    EXPECT_EQ(UsedPermille(41200000000ULL, 50000000000ULL), 824);
    EXPECT_EQ(UsedPermille(60, 50), 1000);
    EXPECT_EQ(UsedPermille(~0ULL - 1, ~0ULL), 999) << "no overflow near 2^64";
}

// Two plans near their caps, one with gaps in its history, on the window's fixed size: every text shows
// whole.
TEST_F(PlansTest, ThePlansViewFitsTheWindowWithTwoPlansNearTheCap) {
    Open();
    HistoryPage& page = *form_->Controls().tsHistory;
    form_->Controls().pc->setCurrentWidget(&page);
    page.Views()->setCurrentWidget(page.PlansArea());
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));

    const auto near = [](const char* name, plans::CapUnit unit, std::uint64_t cap, bool gaps) {
        plans::PlanStatus status;
        status.plan.name = name;
        status.plan.cap = cap;
        status.plan.unit = unit;
        status.cycle = usage::BillingCycleAt(std::chrono::system_clock::now(), 28);
        status.usage.gaps = gaps;
        status.figures.cap = cap;
        status.figures.used = cap / 1000 * 987;
        status.figures.remaining = cap - status.figures.used;
        status.figures.daysLeft = 28;
        status.figures.dailyAllowance = status.figures.remaining / 28;
        if (!gaps) {
            status.figures.atCycleRate = cap / 100 * 312;
            status.figures.atWeekRate = cap / 100 * 299;
        }
        return status;
    };
    const std::vector<plans::PlanStatus> plans = {
        near("Home line of the whole family, the flat upstairs and the garden office, shared with the "
             "neighbours",
             plans::CapUnit::GB, 1000000000000ULL, false),
        near("Phone hotspot", plans::CapUnit::GiB, 1073741824ULL * 888, true)};
    for (const NumberSeparators& separators : {NumberSeparators{}, NumberSeparators{".", ","}}) {
        page.ShowPlans(plans, plans.size(), separators);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();

        EXPECT_TRUE(page.PlansNote()->isHidden());
        ASSERT_EQ(page.PlanPanels().size(), 2U);
        const QRect view = page.PlansArea()->viewport()->rect();
        for (PlanPanel* panel : page.PlanPanels()) {
            SCOPED_TRACE(Str(panel->NameText()->text()));
            for (QLabel* label : panel->findChildren<QLabel*>()) {
                if (!label->isVisible())
                    continue;
                SCOPED_TRACE(Str(label->text()));
                const QRect where(label->mapTo(page.PlansArea()->viewport(), QPoint()), label->size());
                EXPECT_TRUE(view.contains(where)) << "outside the view, which would have to scroll";
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                          label->contentsRect().width());
            }
            QProgressBar* bar = panel->Bar();
            EXPECT_GE(bar->value(), 980);
            EXPECT_LE(bar->fontMetrics().horizontalAdvance(bar->text()), bar->width() - 8)
                << Str(bar->text());
            const bool gaps = panel == page.PlanPanels()[1];
            EXPECT_EQ(panel->GapsNote()->isVisible(), gaps);
            EXPECT_EQ(panel->AtCycleRate()->isVisible(), !gaps);
            EXPECT_EQ(panel->AtWeekRate()->isVisible(), !gaps);
        }
        EXPECT_EQ(Str(page.PlanPanels()[0]->AtCycleRate()->text()), "3120 GB");
        EXPECT_EQ(Str(page.PlanPanels()[0]->Remaining()->text()), "13 GB");
        EXPECT_EQ(Str(page.PlanPanels()[0]->Bar()->text()), "987 of 1000 GB (98%)");
        EXPECT_EQ(Str(page.PlanPanels()[1]->Bar()->text()), "876 of 888 GiB (98%)");
    }
    const QString shot = QDir::current().filePath(QStringLiteral("plans-view.png"));
    EXPECT_TRUE(form_->grab().save(shot)) << Str(shot);

    // Without plans, or without the history, the view says so instead.
    page.ShowPlans(std::nullopt, 2, {});
    EXPECT_EQ(page.PlanPanels().size(), 0U);
    EXPECT_FALSE(page.PlansNote()->isHidden());
    page.ShowPlans(std::vector<plans::PlanStatus>{}, 0, {});
    EXPECT_TRUE(page.PlansNote()->text().contains(QStringLiteral("Settings")));
}

} // namespace
} // namespace tarvimo::ui
