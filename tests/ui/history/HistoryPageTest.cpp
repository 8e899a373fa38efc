// The History page in the window: the graph follows the current record and takes frozen seconds as
// gaps, the picker follows the tabs, and the usage ledger writes nothing until the box is ticked, then
// counts every octet, across a restart of the window too; figures that include traffic from while
// Tarvimo was closed say so.
#include "ui/history/HistoryPage.h"
#include "tests/support/ScriptedInterfaceSource.h"
#include "ui/history/HistoryGraph.h"
#include "ui/window/MainFormUnit.h"
#include "ui/window/TrafficTabs.h"

#include "usage/UsageRecorder.h"
#include "usage/UsageReport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo::ui {
namespace {

using testing::MakeIfRow;
using testing::RowSpec;
using testing::ScriptedInterfaceSource;

class HistoryPageTest : public ::testing::Test {
protected:
    HistoryPageTest() {
        EXPECT_TRUE(dir_.isValid());
        places_.settingsFile = dir_.filePath(QStringLiteral("config/tarvimo/tarvimo.conf"));
        places_.ledgerPath = dir_.filePath(QStringLiteral("state/tarvimo/usage.sqlite3")).toStdString();
        places_.bootId = "boot-one";
        Open();
    }

    void Open() {
        form_ = std::make_unique<TMainForm>(
            source_, [this] { return now_; }, nullptr, places_);
        form_->Timer()->stop();
    }

    // The table the next reading gets, a second after the last.
    void Push(const std::vector<RowSpec>& rows) {
        TMIBIfArray table;
        for (const RowSpec& row : rows)
            table.push_back(MakeIfRow(row));
        source_.PushTable(std::move(table));
        now_ += std::chrono::seconds(1);
    }

    // One sampling cycle, one second after the last.
    void Cycle(const std::vector<RowSpec>& rows) {
        Push(rows);
        form_->PollInterfaces();
    }

    // Every file below the test's own settings and state folders.
    QStringList Files() const {
        QStringList files;
        QDirIterator it(dir_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

    usage::Amount LedgerTotal(const std::string& name) const {
        usage::LedgerView view = usage::OpenLedgerView(places_.ledgerPath);
        EXPECT_NE(view.store, nullptr) << view.status.text;
        if (!view.store)
            return {};
        return usage::ReadReport(*view.store, name, now_, 1).total;
    }

    HistoryPage& Page() const { return *form_->Controls().tsHistory; }

    QTemporaryDir dir_;
    UsageLedgerKeeper::Places places_;
    ScriptedInterfaceSource source_;
    TimePoint now_ = std::chrono::system_clock::now();
    std::unique_ptr<TMainForm> form_;
};

TEST_F(HistoryPageTest, FrozenSecondsAreGapsAndTheGraphShowsTheCurrentRecord) {
    Cycle({{.index = 1, .in = 1000, .out = 100}, {.index = 2}});
    Cycle({{.index = 1, .in = 3000, .out = 300}, {.index = 2}});
    form_->Controls().TrafficTabs->setTabIndex(0);
    form_->Controls().pc->setCurrentWidget(&Page());
    EXPECT_EQ(Page().Graph()->History(), &form_->Session().EntryAt(0)->history);
    EXPECT_EQ(Page().InterfacePicker()->currentIndex(), 0);

    form_->Controls().FreezeButton->click();
    Cycle({{.index = 1, .in = 5000, .out = 500}, {.index = 2}});
    Cycle({{.index = 1, .in = 7000, .out = 700}, {.index = 2}});
    form_->Controls().UnFreezeButton->click();
    Cycle({{.index = 1, .in = 9000, .out = 900}, {.index = 2}});
    Cycle({{.index = 1, .in = 9500, .out = 950}, {.index = 2}});

    const std::vector<HistoryPoint> points =
        form_->Session().EntryAt(0)->history.Points(HistoryRange::TenMinutes);
    ASSERT_GE(points.size(), 5u);
    const auto last = [&](std::size_t age) {
        return points[points.size() - 1 - age];
    };
    EXPECT_FALSE(last(0).gap);
    EXPECT_EQ(last(0).rxBps, 500u * 8);
    EXPECT_EQ(last(0).txBps, 50u * 8);
    EXPECT_TRUE(last(1).gap) << "the first second after Unfreeze spans the frozen ones";
    EXPECT_TRUE(last(2).gap);
    EXPECT_TRUE(last(3).gap);
    EXPECT_FALSE(last(4).gap);
    EXPECT_EQ(last(4).rxBps, 2000u * 8);
}

TEST_F(HistoryPageTest, ThePickerFollowsTheTabsAndPickingThereSelectsTheTab) {
    source_.addrTable = TMibIPAddrArray{{tarvimo::testing::Ipv4(198, 18, 0, 5), 2}};
    Cycle({{.index = 1, .descr = "eth0 - wired"}, {.index = 2, .descr = "wlan0 - radio"}, {.index = 3}});
    form_->Controls().pc->setCurrentWidget(&Page());
    QComboBox* picker = Page().InterfacePicker();
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("eth0 - wired"));
    // The tab's caption pads each part of the address to line up; a line of text needs no padding.
    EXPECT_EQ(picker->itemText(1), QStringLiteral("wlan0 - radio (198.18.0.5)"));
    EXPECT_EQ(picker->currentIndex(), 2); // the newest record was selected last

    emit picker->activated(1);
    EXPECT_EQ(form_->Controls().TrafficTabs->TabIndex(), 1);
    EXPECT_EQ(form_->CurrentTraffic(), form_->Session().At(1));
    EXPECT_EQ(Page().Graph()->History(), &form_->Session().EntryAt(1)->history);

    // A removed interface leaves the picker with it, and the graph never holds a freed history.
    Cycle({{.index = 1}, {.index = 3}});
    form_->Controls().RemoveInactiveButton->click();
    EXPECT_EQ(picker->count(), 2);
    EXPECT_EQ(form_->Session().Count(), 2);
    const TrafficHistory* shown = Page().Graph()->History();
    EXPECT_TRUE(shown == nullptr || shown == &form_->Session().EntryAt(0)->history ||
                shown == &form_->Session().EntryAt(1)->history);
}

TEST_F(HistoryPageTest, NothingIsWrittenUntilTheBoxIsTicked) {
    EXPECT_FALSE(Page().KeepUsageBox()->isChecked());
    for (int i = 0; i < 5; ++i)
        Cycle({{.index = 1, .in = 1000u * i, .name = "eth0"}});
    form_->Controls().pc->setCurrentWidget(&Page());
    Page().Views()->setCurrentIndex(1);
    form_.reset();
    EXPECT_TRUE(Files().isEmpty()) << Files().join(QLatin1Char(' ')).toStdString();
}

TEST_F(HistoryPageTest, TheLedgerCountsEveryOctetFromTheTickAcrossARestartOfTheWindow) {
    Cycle({{.index = 4, .in = 10'000, .out = 500, .name = "eth0"}});
    Page().KeepUsageBox()->setChecked(true);
    const QSettings settings(places_.settingsFile, QSettings::IniFormat);
    EXPECT_TRUE(settings.value(QStringLiteral("History/KeepUsage")).toBool());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(places_.ledgerPath)));

    // Counting starts from the counters of the first cycle after the tick.
    Cycle({{.index = 4, .in = 11'000, .out = 600, .name = "eth0"}});
    Cycle({{.index = 4, .in = 15'000, .out = 700, .name = "eth0"}});
    // Closing takes a last reading and writes what is pending: what passed since the last cycle is in.
    Push({{.index = 4, .in = 16'000, .out = 750, .name = "eth0"}});
    form_.reset();
    EXPECT_EQ(LedgerTotal("eth0"), (usage::Amount{5'000, 150}));

    // Traffic while the window was closed is credited when it opens again in the same boot.
    Open();
    EXPECT_TRUE(Page().KeepUsageBox()->isChecked());
    Cycle({{.index = 4, .in = 20'000, .out = 900, .name = "eth0"}});
    Cycle({{.index = 4, .in = 20'500, .out = 950, .name = "eth0"}});

    form_->Controls().pc->setCurrentWidget(&Page());
    Page().Views()->setCurrentIndex(1);
    const QString total = Page().SummaryTable()->item(0, 0)->text();
    EXPECT_FALSE(total.isEmpty());

    Page().KeepUsageBox()->setChecked(false); // switching off writes what is pending, and stops
    Cycle({{.index = 4, .in = 90'000, .out = 9'000, .name = "eth0"}});
    form_.reset();
    EXPECT_EQ(LedgerTotal("eth0"), (usage::Amount{9'500, 350}));
    const QSettings after(places_.settingsFile, QSettings::IniFormat);
    EXPECT_FALSE(after.value(QStringLiteral("History/KeepUsage")).toBool());

    // Ticked again in the same boot: counting starts at the tick, and the time it was off stays out.
    Open();
    EXPECT_FALSE(Page().KeepUsageBox()->isChecked());
    Cycle({{.index = 4, .in = 95'000, .out = 9'500, .name = "eth0"}});
    Page().KeepUsageBox()->setChecked(true);
    Cycle({{.index = 4, .in = 100'000, .out = 10'000, .name = "eth0"}});
    Cycle({{.index = 4, .in = 100'300, .out = 10'030, .name = "eth0"}});
    form_.reset();
    EXPECT_EQ(LedgerTotal("eth0"), (usage::Amount{9'800, 380}));
}

// A report of three days in UTC: Monday the 14th includes what passed from Saturday 18:02 to Monday
// 08:15, and `more` further spans credited to today, of an hour or, `longest`, of a week and
// 1,024.00 TB each (the longest texts).
usage::UsageReport ReportWithSpans(int more = 0, bool longest = false) {
    const auto at = [](int day, int hour, int minute) {
        return std::int64_t{1'796'083'200} + (day - 1) * 86'400 + hour * 3600 + minute * 60; // 2026-12-01 UTC
    };
    std::vector<usage::SlotUsage> usage{{"eth0", at(13, 23, 45), 5, 0},
                                        {"eth0", at(14, 8, 15), 1'000'007, 2'000}};
    std::vector<usage::ClosedSpan> spans{
        {"eth0", at(12, 18, 2), at(14, 8, 15), at(14, 8, 15), 1'000'000, 2'000}};
    for (int i = 0; i < more; ++i) {
        const std::uint64_t octets =
            longest ? (std::uint64_t{1} << 50) - (std::uint64_t{1} << 30) : 3'000'000;
        usage.push_back({"eth0", at(15, 1 + i, 0), octets, 0});
        spans.push_back(
            {"eth0", longest ? at(7, i, 30) : at(15, i, 30), at(15, 1 + i, 0), at(15, 1 + i, 0), octets, 0});
    }
    return usage::BuildReport("eth0", usage, spans, {}, usage.front().slot,
                              std::chrono::system_clock::from_time_t(at(15, 12, 0)), 1);
}

class ClosedSpansShown : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            savedZone_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (savedZone_)
            ::setenv("TZ", savedZone_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    static QString RowLabel(const QTableWidget* table, int row) { return table->item(row, 0)->text(); }
    // A tooltip's text as it reads.
    static QString Tip(const QTableWidgetItem* item) {
        QTextDocument document;
        document.setHtml(item->toolTip());
        return document.toPlainText();
    }

    std::optional<std::string> savedZone_;
};

TEST_F(ClosedSpansShown, TheFiguresThatIncludeASpanAreMarkedAndTheNoteSaysWhatItWas) {
    HistoryPage page;
    page.ShowUsage(ReportWithSpans(), {});
    const QString sentence =
        QStringLiteral("Includes 978.52 KB that passed while Tarvimo was closed, Sat 18:02 to Mon 08:15.");

    // Only the days since the ledger began, newest first; the 14th is marked and tells what it holds.
    QTableWidget* periods = page.PeriodTable();
    ASSERT_EQ(periods->rowCount(), 3);
    EXPECT_FALSE(RowLabel(periods, 0).endsWith(QLatin1Char('*'))) << RowLabel(periods, 0).toStdString();
    EXPECT_TRUE(RowLabel(periods, 1).endsWith(QStringLiteral(" *"))) << RowLabel(periods, 1).toStdString();
    EXPECT_FALSE(RowLabel(periods, 2).endsWith(QLatin1Char('*')));
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(Tip(periods->item(1, column)), sentence) << column;
    EXPECT_TRUE(periods->item(0, 3)->toolTip().isEmpty());

    const auto header = [&](int row) {
        return page.SummaryTable()->model()->headerData(row, Qt::Vertical).toString();
    };
    EXPECT_EQ(header(0), QStringLiteral("Today"));
    EXPECT_EQ(header(1), QStringLiteral("Yesterday *"));
    EXPECT_EQ(header(2), QStringLiteral("This month *"));
    EXPECT_EQ(header(3), QStringLiteral("Last month"));
    EXPECT_EQ(Tip(page.SummaryTable()->item(1, 0)), sentence);
    EXPECT_EQ(Tip(page.SummaryTable()->item(2, 2)), sentence);

    const QLabel* note = page.ClosedNote();
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), QStringLiteral("* ") + sentence);

    page.PeriodPicker()->setCurrentIndex(1);
    ASSERT_EQ(periods->rowCount(), 1);
    EXPECT_TRUE(RowLabel(periods, 0).endsWith(QStringLiteral(" *")));

    // Nothing to show: no mark and no note are left behind.
    page.ShowUsage(std::nullopt, {});
    EXPECT_EQ(header(2), QStringLiteral("This month"));
    EXPECT_TRUE(page.SummaryTable()->item(2, 0)->toolTip().isEmpty());
    EXPECT_TRUE(note->isHidden());
    EXPECT_EQ(periods->rowCount(), 0);
}

TEST_F(ClosedSpansShown, TheNoteNamesTheNewestAndCountsTheRest) {
    HistoryPage page;
    page.ShowUsage(ReportWithSpans(4), {});
    const QStringList lines = page.ClosedNote()->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << page.ClosedNote()->text().toStdString();
    EXPECT_EQ(
        lines[0],
        QStringLiteral("* Includes 2.86 MB that passed while Tarvimo was closed, Tue 03:30 to Tue 04:00."));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("And 3 more"))) << lines[2].toStdString();
    // Today's row holds four of them, and its tooltip names each.
    EXPECT_EQ(Tip(page.SummaryTable()->item(0, 2)).count(QStringLiteral("Includes")), 4);
}

// Both views as they reach the screen, saved for a look: every control of the page lies inside it, at
// the window's fixed size.
TEST_F(HistoryPageTest, BothViewsFitThePage) {
    Page().KeepUsageBox()->setChecked(true);
    for (int i = 0; i < 120; ++i) {
        const std::uint64_t burst = (i / 20) % 2 == 0 ? 40'000u * static_cast<std::uint64_t>(i % 20) : 500u;
        Cycle({{.index = 1,
                .in = 1'000'000u * static_cast<std::uint64_t>(i) + burst,
                .out = 20'000u * static_cast<std::uint64_t>(i),
                .descr = "eth0 - Intel Corporation Ethernet Connection I219-V",
                .name = "eth0"}});
    }
    form_->show();
    form_->Controls().pc->setCurrentWidget(&Page());
    for (const int view : {0, 1}) {
        Page().Views()->setCurrentIndex(view);
        Cycle({{.index = 1, .in = 130'000'000, .out = 2'500'000, .name = "eth0"}});
        QApplication::processEvents();
        const QRect page = Page().rect();
        for (const QWidget* child : Page().findChildren<QWidget*>()) {
            if (!child->isVisibleTo(&Page()))
                continue;
            const QRect inPage(child->mapTo(&Page(), QPoint(0, 0)), child->size());
            EXPECT_TRUE(page.contains(inPage))
                << child->objectName().toStdString() << " of " << child->metaObject()->className();
        }
        form_->grab().save(view == 0 ? QStringLiteral("history-graph.png")
                                     : QStringLiteral("history-usage.png"));
    }

    // With the note of traffic while closed at its longest: two spans with dates and the line of the rest.
    Page().ShowUsage(ReportWithSpans(4, true), {});
    // and the longest state the ledger can be in.
    Page().ShowLedgerState(QStringLiteral(
        "The lock file of the usage history was removed while Tarvimo ran, and another running Tarvimo keeps "
        "the history now. This one shows it but does not add to it, so nothing is counted twice."));
    QApplication::processEvents();
    const QLabel* note = Page().ClosedNote();
    ASSERT_TRUE(note->isVisibleTo(&Page()));
    EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "the note is cut off";
    const QRect noteInPage(note->mapTo(&Page(), QPoint(0, 0)), note->size());
    EXPECT_TRUE(Page().rect().contains(noteInPage));
    EXPECT_LE(noteInPage.bottom(),
              Page().PeriodTable()->mapTo(&Page(), QPoint(0, 0)).y() + Page().PeriodTable()->height());
    form_->grab().save(QStringLiteral("history-usage-closed.png"));
}

} // namespace
} // namespace tarvimo::ui
