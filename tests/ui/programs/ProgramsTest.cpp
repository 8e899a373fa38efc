// The Programs page: its rows under every sort, untrusted names as literal text on one line, its fit in
// the window's fixed size, what its note says, and machinery that exists only while the page is in view.
#include "tests/support/CaseNames.h"
#include "tests/support/ScriptedInterfaceSource.h"
#include "ui/history/HistoryPage.h"
#include "ui/programs/ProgramsPage.h"
#include "ui/programs/ProgramsPresenter.h"
#include "ui/settings/SettingsPage.h"
#include "ui/window/AppIdentity.h"
#include "ui/window/MainFormUnit.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvimo::ui {
namespace {

using testing::MakeIfRow;
using testing::ScriptedInterfaceSource;

std::string Str(const QString& text) {
    return text.toStdString();
}

ProgramRow Program(netlink::Owner::Kind kind, std::string name, Octets lastTick, Octets sinceStart) {
    ProgramRow row;
    row.owner.kind = kind;
    row.owner.key = "key:" + name;
    row.owner.name = std::move(name);
    row.owner.uid = 1000;
    row.owner.pid = kind == netlink::Owner::Kind::Process ? 4242 : 0;
    row.owner.detail = kind == netlink::Owner::Kind::App ? "org.example.App.desktop" : "/usr/bin/x --flag";
    row.lastTick = lastTick;
    row.sinceStart = sinceStart;
    row.openSockets = 2;
    return row;
}

ProgramsReading Reading(std::vector<ProgramRow> programs) {
    ProgramsReading reading;
    reading.programs = std::move(programs);
    reading.notAttributedLastTick = Octets{900000, 800000};
    reading.notAttributedSinceStart = Octets{90000000, 80000000};
    reading.reportsClosing = true;
    reading.ticks = 5;
    return reading;
}

// The proxy's row of the program called `name`, -1 when there is none.
int RowOf(const QSortFilterProxyModel& rows, const QString& name) {
    for (int row = 0; row < rows.rowCount(); ++row) {
        if (rows.index(row, ProgramsPage::ProgramColumn).data().toString() == name)
            return row;
    }
    return -1;
}

TEST(ProgramsPageTest, TheRemainderStaysLastUnderEverySort) {
    ProgramsPage page;
    using K = netlink::Owner::Kind;
    // Names on either side of "Not attributed", figures on either side of the remainder's.
    const ProgramsReading known = Reading({
        Program(K::App, "Zeta browser", {5000000, 100}, {500000000, 10000}),
        Program(K::Process, "curl", {10, 7000000}, {1000, 900000000}),
        Program(K::User, "alice", {0, 0}, {1, 1}),
        Program(K::Process, "Nautilus", {1000, 1000}, {85000000, 75000000}),
    });
    ProgramsReading unknown = known;
    unknown.notAttributedLastTick.reset();
    unknown.notAttributedSinceStart.reset();

    QSortFilterProxyModel& rows = *page.Rows();
    for (const ProgramsReading* reading : {&known, static_cast<const ProgramsReading*>(&unknown)}) {
        page.Show(*reading, {});
        ASSERT_EQ(rows.rowCount(), 5);
        for (int column = 0; column < ProgramsPage::ColumnCount; ++column) {
            for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                SCOPED_TRACE(::testing::Message() << "column " << column << ", order " << order
                                                  << (reading == &unknown ? ", remainder unknown" : ""));
                page.Table()->sortByColumn(column, order);
                const int last = rows.rowCount() - 1;
                EXPECT_TRUE(rows.index(last, 0).data(ProgramsPage::kRemainderRole).toBool())
                    << Str(rows.index(last, 0).data().toString());
                for (int row = 0; row + 1 < last; ++row) {
                    const QVariant a = rows.index(row, column).data(ProgramsPage::kSortRole);
                    const QVariant b = rows.index(row + 1, column).data(ProgramsPage::kSortRole);
                    const bool inOrder =
                        column == ProgramsPage::ProgramColumn
                            ? (order == Qt::AscendingOrder
                                   ? a.toString().localeAwareCompare(b.toString()) <= 0
                                   : a.toString().localeAwareCompare(b.toString()) >= 0)
                            : (order == Qt::AscendingOrder ? a.toULongLong() <= b.toULongLong()
                                                           : a.toULongLong() >= b.toULongLong());
                    EXPECT_TRUE(inOrder) << "rows " << row << " and " << row + 1;
                }
            }
        }
    }
    // A reading that no longer has an owner drops its row; the remainder is still last.
    page.Table()->sortByColumn(ProgramsPage::SentColumn, Qt::DescendingOrder);
    ProgramsReading fewer = known;
    fewer.programs.erase(fewer.programs.begin() + 1);
    page.Show(fewer, {});
    ASSERT_EQ(rows.rowCount(), 4);
    EXPECT_EQ(RowOf(rows, QStringLiteral("curl")), -1);
    EXPECT_TRUE(rows.index(3, 0).data(ProgramsPage::kRemainderRole).toBool());
    EXPECT_EQ(Str(rows.index(0, ProgramsPage::ProgramColumn).data().toString()), "Nautilus");
}

TEST(ProgramsPageTest, TheTrayNamesTheBusiestProgramOfTheLastReadingOnly) {
    using K = netlink::Owner::Kind;
    const ProgramsReading quiet = Reading({Program(K::Process, "idle", {0, 0}, {5000000, 5000000})});
    // Most since the start is not most now; sent counts as much as received.
    const ProgramsReading busy = Reading({Program(K::Process, "big before", {10, 10}, {900000000, 1}),
                                          Program(K::App, "uploader", {1000, 125000}, {1, 1}),
                                          Program(K::Process, "downloader", {125000, 0}, {1, 1})});
    const ProgramsReading hostile = Reading({Program(K::Process, "<i>a\nb\x1b</i>", {1, 0}, {1, 0})});
    struct Case {
        const char* label;
        const ProgramsReading* reading;
        const char* line;
    };
    for (const Case& c :
         {Case{"none", nullptr, ""}, Case{"quiet", &quiet, ""},
          Case{"busy", &busy, "Busiest: uploader, 8.00 Kbps received, 1.00 Mbps sent"},
          Case{"hostile", &hostile, "Busiest: <i>a\uFFFDb\uFFFD</i>, 8.00 bps received, 0.00 bps sent"}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Str(BusiestProgramLine(c.reading, {})), c.line);
    }
}

struct HostileName : tarvimo::testing::NamedCase {
    std::string given; // the name as the process gave it
    QString shown;     // what the row must show: the name's characters, literally, on one line
};

class ProgramsHostileTest : public ::testing::TestWithParam<HostileName> {};

TEST_P(ProgramsHostileTest, ShowsTheNameLiterallyOnOneLine) {
    const HostileName& c = GetParam();
    ProgramsPage page;
    page.resize(552, 321);
    using K = netlink::Owner::Kind;
    ProgramRow hostile = Program(K::Process, c.given, {1, 1}, {1, 1});
    hostile.owner.detail = c.given + " --arg";
    page.Show(Reading({Program(K::Process, "plain", {2, 2}, {2, 2}), hostile}), {});

    QSortFilterProxyModel& rows = *page.Rows();
    const int row = RowOf(rows, c.shown);
    ASSERT_GE(row, 0) << "no row shows the name as expected";
    const int plain = RowOf(rows, QStringLiteral("plain"));
    ASSERT_GE(plain, 0);

    // The cell asks for the height of one line, as the plain name's does.
    QTableView& table = *page.Table();
    QStyleOptionViewItem option;
    option.initFrom(&table);
    option.font = table.font();
    option.fontMetrics = table.fontMetrics();
    option.decorationSize = table.iconSize();
    option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    const QModelIndex cell = rows.index(row, ProgramsPage::ProgramColumn);
    const QModelIndex plainCell = rows.index(plain, ProgramsPage::ProgramColumn);
    EXPECT_EQ(table.itemDelegate()->sizeHint(option, cell).height(),
              table.itemDelegate()->sizeHint(option, plainCell).height());
    EXPECT_EQ(table.rowHeight(row), table.rowHeight(plain));

    // The tooltip is markup made from plain text: read as the tooltip reads it, it gives the name back.
    QTextDocument tip;
    tip.setHtml(cell.data(Qt::ToolTipRole).toString());
    const QString tipText = tip.toPlainText();
    EXPECT_TRUE(tipText.contains(c.shown.left(100))) << Str(tipText);
    EXPECT_TRUE(tipText.contains(QStringLiteral("PID 4242"))) << Str(tipText);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ProgramsHostileTest,
    ::testing::Values(
        HostileName{"Markup", "<b>bold</b> &amp; <img src=x>",
                    QStringLiteral("<b>bold</b> &amp; <img src=x>")},
        HostileName{"LineBreaks", "two\nlines\r\nthree", QStringLiteral("two\uFFFDlines\uFFFD\uFFFDthree")},
        HostileName{"Escapes", "red\x1b[31m\x7f\x01", QStringLiteral("red\uFFFD[31m\uFFFD\uFFFD")},
        HostileName{"NotUtf8",
                    "a\xff\xfe"
                    "b",
                    QStringLiteral("a\uFFFD\uFFFDb")},
        HostileName{"Separators", "para\u2029line\u2028end", QStringLiteral("para\uFFFDline\uFFFDend")},
        HostileName{"Reordered", "\u202Etxt.exe", QStringLiteral("\uFFFDtxt.exe")},
        HostileName{"Long", std::string(2000, 'w'), QString(480, u'w') + QChar(0x2026)}),
    tarvimo::testing::CaseName());

struct NoteCase : tarvimo::testing::NamedCase {
    bool reportsClosing;
    bool lostClosed;
    bool dumpFailed;
    bool saysClosing; // the sentence of the closing connections that are not reported
    bool saysLost;
    bool saysFailed;
};

class ProgramsNoteTest : public ::testing::TestWithParam<NoteCase> {};

TEST_P(ProgramsNoteTest, SaysWhatTheFiguresLeaveOut) {
    const NoteCase& c = GetParam();
    ProgramsPage page;
    ProgramsReading reading = Reading({});
    reading.reportsClosing = c.reportsClosing;
    reading.lostClosed = c.lostClosed;
    reading.dumpFailed = c.dumpFailed;
    page.Show(reading, {});
    const QString note = page.Note()->text();
    EXPECT_TRUE(note.startsWith(QStringLiteral("TCP only"))) << Str(note);
    EXPECT_TRUE(note.contains(QStringLiteral("UDP"))) << Str(note);
    EXPECT_EQ(note.contains(QStringLiteral("does not tell")), c.saysClosing) << Str(note);
    EXPECT_EQ(note.contains(QStringLiteral("faster than")), c.saysLost) << Str(note);
    EXPECT_EQ(note.contains(QStringLiteral("failed")), c.saysFailed) << Str(note);
    EXPECT_EQ(page.Note()->textFormat(), Qt::PlainText);
}

INSTANTIATE_TEST_SUITE_P(Readings, ProgramsNoteTest,
                         ::testing::Values(NoteCase{"Reported", true, false, false, false, false, false},
                                           NoteCase{"NotReported", false, false, false, true, false, false},
                                           NoteCase{"Lost", true, true, false, false, true, false},
                                           NoteCase{"DumpFailed", true, false, true, false, false, true},
                                           NoteCase{"NotReportedAndFailed", false, false, true, true, false,
                                                    true}),
                         tarvimo::testing::CaseName());

// Counts what the window makes and lets go of.
struct Census {
    int made = 0;
    int gone = 0;
    int dumps = 0;
    bool refuse = false;
};

class CountedSource final : public netlink::SocketSource {
public:
    explicit CountedSource(Census& census) : census_(census) {}
    ~CountedSource() override { ++census_.gone; }
    netlink::SockDiagBatch Dump() override {
        ++census_.dumps;
        netlink::SockDiagBatch batch;
        batch.end = netlink::SockDiagEnd::Done;
        return batch;
    }
    std::vector<netlink::SocketRecord> Closed() override { return {}; }
    bool ReportsClosing() const override { return true; }

private:
    Census& census_;
};

class NobodyOwns final : public netlink::SocketOwners {
public:
    netlink::Owner Resolve(const netlink::SocketRecord& socket) override {
        netlink::Owner owner;
        owner.uid = socket.uid;
        owner.key = "user";
        return owner;
    }
};

ProgramsFactory CountingFactory(Census& census) {
    return [&census] {
        if (census.refuse)
            throw std::runtime_error("Permission denied");
        ProgramsMachinery machinery;
        machinery.sockets = std::make_unique<CountedSource>(census);
        machinery.owners = std::make_unique<NobodyOwns>();
        ++census.made;
        return machinery;
    };
}

class ProgramsWindowTest : public ::testing::Test {
protected:
    ProgramsWindowTest() {
        EXPECT_TRUE(dir_.isValid());
        places_.settingsFile = dir_.filePath(QStringLiteral("tarvimo.conf"));
        places_.ledgerPath = dir_.filePath(QStringLiteral("usage.sqlite3")).toStdString();
        places_.bootId = "boot";
        MIB_IFROW loopback = MakeIfRow({.index = 1, .name = "lo"});
        loopback.dwType = MIB_IF_TYPE_LOOPBACK;
        source_.PushTable({loopback, MakeIfRow({.index = 2, .in = 1000, .out = 100, .name = "eth0"})});
        form_ =
            std::make_unique<TMainForm>(source_, TrafficClock{}, nullptr, places_, CountingFactory(census_));
        form_->Timer()->stop();
        form_->PollInterfaces();
    }

    void ShowPage(QWidget* page) { form_->Controls().pc->setCurrentWidget(page); }

    QTemporaryDir dir_;
    UsageLedgerKeeper::Places places_;
    ScriptedInterfaceSource source_;
    Census census_;
    std::unique_ptr<TMainForm> form_;
};

TEST_F(ProgramsWindowTest, TheMachineryLivesOnlyWhileThePageIsInView) {
    const TMainFormControls& c = form_->Controls();
    // Not shown yet: the page being current starts nothing.
    ShowPage(c.tsPrograms);
    form_->PollInterfaces();
    EXPECT_EQ(census_.made, 0);
    EXPECT_FALSE(form_->Programs().Running());

    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    EXPECT_EQ(census_.made, 1);
    form_->PollInterfaces();
    form_->PollInterfaces();
    ASSERT_NE(form_->Programs().Reading(), nullptr);
    EXPECT_EQ(form_->Programs().Reading()->ticks, 2U);

    // Every other page lets it go; each return starts the figures anew.
    for (QWidget* other : {static_cast<QWidget*>(c.tsTraffic), static_cast<QWidget*>(c.tsHistory),
                           static_cast<QWidget*>(c.tsSettings), c.tsAbout}) {
        const int made = census_.made;
        ShowPage(other);
        EXPECT_EQ(census_.gone, made) << Str(other->objectName());
        const int dumps = census_.dumps;
        form_->PollInterfaces();
        EXPECT_EQ(census_.dumps, dumps) << "read while " << Str(other->objectName()) << " is shown";
        EXPECT_FALSE(form_->Programs().Running());
        ShowPage(c.tsPrograms);
        EXPECT_EQ(census_.made, made + 1);
        form_->PollInterfaces();
        EXPECT_EQ(form_->Programs().Reading()->ticks, 1U);
    }

    // A hidden window, as in the tray, shows no page: nothing runs until it is shown again.
    form_->hide();
    EXPECT_EQ(census_.gone, census_.made);
    form_->PollInterfaces();
    EXPECT_FALSE(form_->Programs().Running());
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    EXPECT_TRUE(form_->Programs().Running());

    form_.reset();
    EXPECT_EQ(census_.gone, census_.made);
}

TEST_F(ProgramsWindowTest, MachineryThatCannotBeMadeIsSaidOnThePageAndNotRetriedEachCycle) {
    census_.refuse = true;
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    ShowPage(form_->Controls().tsPrograms);
    form_->PollInterfaces();
    form_->PollInterfaces();
    EXPECT_FALSE(form_->Programs().Running());
    const QString note = form_->Controls().tsPrograms->Note()->text();
    EXPECT_TRUE(note.contains(QStringLiteral("Permission denied"))) << Str(note);
    // The window goes on with its own work.
    form_->Timer()->start();
    EXPECT_TRUE(form_->Timer()->isActive());

    census_.refuse = false;
    ShowPage(form_->Controls().tsTraffic);
    ShowPage(form_->Controls().tsPrograms);
    EXPECT_TRUE(form_->Programs().Running());
    EXPECT_EQ(census_.made, 1);
}

TEST_F(ProgramsWindowTest, ThePageFitsTheWindowWithItsWidestFigures) {
    const TMainFormControls& c = form_->Controls();
    ShowPage(c.tsPrograms);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    ProgramsPage& page = *c.tsPrograms;

    using K = netlink::Owner::Kind;
    const Octets widest{1023ULL << 40, 1023ULL << 40};
    std::vector<ProgramRow> programs;
    for (int i = 0; i < 30; ++i)
        programs.push_back(Program(i % 2 ? K::App : K::Process,
                                   "A program with a name longer than the column " + std::to_string(i),
                                   widest, widest));
    ProgramsReading reading = Reading(std::move(programs));
    reading.reportsClosing = false;
    reading.dumpFailed = true;
    for (const NumberSeparators& separators :
         {NumberSeparators{}, NumberSeparators{".", ","}, NumberSeparators{"\u202F", ","}}) {
        page.Show(reading, separators);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();

        EXPECT_EQ(form_->size(), kFormSize);
        const QRect area = page.rect();
        QTableView& table = *page.Table();
        QLabel& note = *page.Note();
        for (QWidget* part : {static_cast<QWidget*>(&table), static_cast<QWidget*>(&note)}) {
            const QRect where(part->mapTo(&page, QPoint()), part->size());
            EXPECT_TRUE(area.contains(where)) << Str(part->objectName()) << " runs out of the page";
        }
        // The whole note shows: word-wrapped in its width, its lines take no more than its height.
        EXPECT_TRUE(note.wordWrap());
        const QRect needed = note.fontMetrics().boundingRect(QRect(0, 0, note.contentsRect().width(), 1000),
                                                             Qt::TextWordWrap, note.text());
        EXPECT_LE(needed.height(), note.contentsRect().height()) << Str(note.text());

        // Every column in view without scrolling sideways, each figure whole in its cell, and room for
        // the names.
        const QHeaderView& header = *table.horizontalHeader();
        int columns = 0;
        for (int column = 0; column < ProgramsPage::ColumnCount; ++column)
            columns += header.sectionSize(column);
        EXPECT_LE(columns, table.viewport()->width());
        EXPECT_GE(header.sectionSize(ProgramsPage::ProgramColumn), 150);
        const QSortFilterProxyModel& rows = *page.Rows();
        for (int column = ProgramsPage::ReceivedRateColumn; column < ProgramsPage::ColumnCount; ++column) {
            const QString text = rows.index(0, column).data().toString();
            SCOPED_TRACE(Str(text));
            EXPECT_LT(table.fontMetrics().horizontalAdvance(text), header.sectionSize(column) - 6);
            const QString title = rows.headerData(column, Qt::Horizontal).toString();
            EXPECT_LT(header.fontMetrics().horizontalAdvance(title), header.sectionSize(column) - 6);
        }
        // At least a few rows show.
        EXPECT_GE(table.viewport()->height() / table.rowHeight(0), 5);
    }
    const QString shot = QDir::current().filePath(QStringLiteral("programs-page.png"));
    EXPECT_TRUE(form_->grab().save(shot)) << Str(shot);
}

} // namespace
} // namespace tarvimo::ui
