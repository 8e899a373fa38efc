// The interface tab strip on its own: its list, its selection with the veto, scrolling, clicks,
// tooltips, and that it never frees the records it points to.
#include "ui/window/TrafficTabs.h"
#include "tests/support/ScriptedInterfaceSource.h"
#include "traffic/TrafficSession.h"
#include "traffic/TrafficUnit.h"
#include "ui/window/InterfaceListModel.h"

#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarvimo::ui {
namespace {

using tarvimo::testing::MakeIfRow;
using tarvimo::testing::ScriptedInterfaceSource;

// Every call of the change signal, with the selection the strip held while it was raised.
struct ChangeLog {
    struct Call {
        int newTab;
        int tabIndexDuringCall;
        bool allowedOnEntry;
    };
    std::vector<Call> calls;
    bool allow = true;

    void Attach(TrafficTabs& strip) {
        QObject::connect(&strip, &TrafficTabs::changing, &strip,
                         [this, &strip](int newTab, bool* allowChange) {
                             calls.push_back({newTab, strip.TabIndex(), *allowChange});
                             *allowChange = allow;
                         });
    }
};

class TrafficTabsTest : public ::testing::Test {
protected:
    TrafficTabsTest() {
        strip_.resize(552, 21);
        log_.Attach(strip_);
    }

    // Records owned here, as the window owns them; the strip only points at them.
    TTraffic* MakeRecord(std::uint32_t ifIndex) {
        records_.push_back(
            std::make_unique<TTraffic>(MakeIfRow({.index = ifIndex}), TTrafficNotify{}, source_));
        return records_.back().get();
    }

    // Tabs "a0", "a1", ... each with a record of interface index 100 + i.
    void AddTabs(int n) {
        for (int i = 0; i < n; ++i) {
            const int ifIndex = 100 + strip_.count();
            strip_.addTab(QStringLiteral("a%1").arg(strip_.count()),
                          MakeRecord(static_cast<std::uint32_t>(ifIndex)));
        }
    }

    // Selects `index` without leaving a trace in the log.
    void Preselect(int index) {
        strip_.setTabIndex(index);
        ASSERT_EQ(strip_.TabIndex(), index);
        log_.calls.clear();
    }

    std::vector<std::uint32_t> IfIndexes() const {
        std::vector<std::uint32_t> result;
        for (int i = 0; i < strip_.count(); ++i)
            result.push_back(strip_.record(i)->IfIndex());
        return result;
    }

    ScriptedInterfaceSource source_;
    std::vector<std::unique_ptr<TTraffic>> records_;
    TrafficTabs strip_;
    ChangeLog log_;
};

std::vector<QToolButton*> ScrollButtons(const TrafficTabs& strip) {
    auto buttons = strip.findChildren<QToolButton*>();
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return {buttons.begin(), buttons.end()};
}

// The tab is drawn whole: in the strip and clear of the scroll buttons.
bool FullyShown(const TrafficTabs& strip, int index) {
    const QRect tab = strip.tabRect(index);
    if (tab.isNull() || tab.left() < 0)
        return false;
    int right = strip.width();
    for (QToolButton* button : ScrollButtons(strip)) {
        if (button->isVisibleTo(&strip))
            right = std::min(right, button->x());
    }
    return tab.right() < right;
}

TEST_F(TrafficTabsTest, AppendingKeepsOrderAndSelectionAndRaisesNothing) {
    TTraffic* first = MakeRecord(7);
    TTraffic* second = MakeRecord(3);
    strip_.addTab(QStringLiteral("198.18.0.1"), first, QStringLiteral("eth0"));
    strip_.addTab(QString(), second);

    EXPECT_EQ(strip_.count(), 2);
    EXPECT_EQ(strip_.record(0), first);
    EXPECT_EQ(strip_.record(1), second);
    EXPECT_EQ(strip_.caption(0), QStringLiteral("198.18.0.1"));
    EXPECT_EQ(strip_.caption(1), QString());
    EXPECT_EQ(strip_.toolTip(0), QStringLiteral("eth0"));
    EXPECT_EQ(strip_.TabIndex(), -1);

    strip_.setTabIndex(0);
    log_.calls.clear();
    strip_.addTab(QStringLiteral("198.18.0.3"), MakeRecord(9));
    EXPECT_EQ(strip_.count(), 3);
    EXPECT_EQ(strip_.TabIndex(), 0);
    EXPECT_TRUE(log_.calls.empty());

    for (int outside : {-1, 3, 1000}) {
        EXPECT_EQ(strip_.record(outside), nullptr) << outside;
        EXPECT_TRUE(strip_.caption(outside).isEmpty()) << outside;
        EXPECT_TRUE(strip_.toolTip(outside).isEmpty()) << outside;
    }
}

TEST_F(TrafficTabsTest, SettingTabIndexAsksFirstWhileTheOldIndexHolds) {
    struct Case {
        int from;
        int to;
        bool asks;
        int expected;
    };
    const Case cases[] = {
        {-1, -1, false, -1}, // the present value
        {1, 1, false, 1},    // the present value
        {-1, 0, true, 0},    // the first selection
        {0, 2, true, 2},     //
        {2, 0, true, 0},     //
        {1, -1, true, -1},   // none
        {1, 3, false, 1},    // past the end
        {1, -2, false, 1},   // below none
    };
    AddTabs(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
        Preselect(c.from);
        strip_.setTabIndex(c.to);
        EXPECT_EQ(strip_.TabIndex(), c.expected);
        if (c.asks) {
            ASSERT_EQ(log_.calls.size(), 1u);
            EXPECT_EQ(log_.calls[0].newTab, c.to);
            EXPECT_EQ(log_.calls[0].tabIndexDuringCall, c.from);
            EXPECT_TRUE(log_.calls[0].allowedOnEntry);
        } else {
            EXPECT_TRUE(log_.calls.empty());
        }
    }
}

TEST_F(TrafficTabsTest, VetoKeepsTheSelectionForEveryWayOfSelecting) {
    AddTabs(3);
    Preselect(1);
    strip_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip_));
    log_.allow = false;

    strip_.setTabIndex(2);
    strip_.setTabIndex(-1);
    strip_.selectNext(true);
    strip_.selectNext(false);
    QTest::mouseClick(&strip_, Qt::LeftButton, {}, strip_.tabRect(0).center());

    EXPECT_EQ(strip_.TabIndex(), 1);
    ASSERT_EQ(log_.calls.size(), 5u);
    const int asked[] = {2, -1, 2, 0, 0};
    for (std::size_t i = 0; i < log_.calls.size(); ++i) {
        EXPECT_EQ(log_.calls[i].newTab, asked[i]) << i;
        EXPECT_EQ(log_.calls[i].tabIndexDuringCall, 1) << i;
    }
}

TEST_F(TrafficTabsTest, ASlotThatEmptiesTheStripLeavesNoDanglingSelection) {
    AddTabs(3);
    QObject::connect(&strip_, &TrafficTabs::changing, &strip_, [this](int, bool*) { strip_.clear(); });
    strip_.setTabIndex(2);
    EXPECT_EQ(strip_.count(), 0);
    EXPECT_EQ(strip_.TabIndex(), -1);
}

TEST_F(TrafficTabsTest, EmptyingDropsEveryTabWithoutAsking) {
    AddTabs(3);
    Preselect(2);
    strip_.clear();
    EXPECT_EQ(strip_.count(), 0);
    EXPECT_EQ(strip_.TabIndex(), -1);
    EXPECT_EQ(strip_.record(0), nullptr);
    EXPECT_TRUE(log_.calls.empty());

    strip_.clear();
    EXPECT_EQ(strip_.TabIndex(), -1);
    AddTabs(1);
    EXPECT_EQ(strip_.count(), 1);
    EXPECT_EQ(strip_.TabIndex(), -1);
}

TEST_F(TrafficTabsTest, DeletingKeepsTheIndexWhileBelowTheCountAndNeverAsks) {
    struct Case {
        int tabs;
        int selected;
        int removed;
        int expected;
        std::vector<std::uint32_t> remaining;
    };
    const Case cases[] = {
        {3, 1, 0, 1, {101, 102}},       // the index stays; it now names the following tab
        {3, 1, 2, 1, {100, 101}},       //
        {3, 1, 1, 1, {100, 102}},       // the selected one: the next tab slides under the index
        {3, 2, 2, 1, {100, 101}},       // the last and selected: the new last is selected
        {3, 2, 0, 1, {101, 102}},       // 2 is no longer below the count
        {2, 0, 0, 0, {101}},            //
        {1, 0, 0, -1, {}},              // nothing left
        {3, -1, 1, -1, {100, 102}},     // no selection stays none
        {3, 1, 3, 1, {100, 101, 102}},  // past the end: nothing happens
        {3, 1, -1, 1, {100, 101, 102}}, //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.tabs << " tabs, selected " << c.selected << ", removing " << c.removed);
        strip_.clear();
        AddTabs(c.tabs);
        Preselect(c.selected);
        strip_.removeTab(c.removed);
        EXPECT_EQ(strip_.TabIndex(), c.expected);
        EXPECT_EQ(IfIndexes(), c.remaining);
        EXPECT_TRUE(log_.calls.empty());
    }
}

TEST_F(TrafficTabsTest, SteppingWrapsBothWaysAndNeedsTwoTabs) {
    struct Case {
        int tabs;
        int from;
        bool forward;
        int expected;
    };
    const Case cases[] = {
        {3, 0, true, 1},   //
        {3, 2, true, 0},   // after the last: the first
        {3, 1, false, 0},  //
        {3, 0, false, 2},  // before the first: the last
        {2, 0, false, 1},  //
        {3, -1, true, 0},  // from none
        {3, -1, false, 2}, //
        {1, 0, true, 0},   // a single tab: nothing
        {1, 0, false, 0},  //
        {1, -1, true, -1}, //
        {0, -1, true, -1}, //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.tabs << " tabs, from " << c.from << (c.forward ? " forward" : " back"));
        strip_.clear();
        AddTabs(c.tabs);
        Preselect(c.from);
        strip_.selectNext(c.forward);
        EXPECT_EQ(strip_.TabIndex(), c.expected);
        if (c.expected != c.from) {
            ASSERT_EQ(log_.calls.size(), 1u);
            EXPECT_EQ(log_.calls[0].newTab, c.expected);
            EXPECT_EQ(log_.calls[0].tabIndexDuringCall, c.from);
        } else {
            EXPECT_TRUE(log_.calls.empty());
        }
    }
}

TEST_F(TrafficTabsTest, LeftClickOnATabSelectsIt) {
    strip_.addTab(QStringLiteral("198.19.100.200"), MakeRecord(1));
    strip_.addTab(QString(), MakeRecord(2)); // no address: still a tab to click
    strip_.addTab(QStringLiteral("198.18.1.1"), MakeRecord(3));
    strip_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip_));

    const QRect empty = strip_.tabRect(1);
    ASSERT_FALSE(empty.isNull());
    EXPECT_GE(empty.width(), 16);

    QTest::mouseClick(&strip_, Qt::LeftButton, {}, empty.center());
    EXPECT_EQ(strip_.TabIndex(), 1);
    QTest::mouseClick(&strip_, Qt::LeftButton, {}, strip_.tabRect(2).center());
    EXPECT_EQ(strip_.TabIndex(), 2);
    ASSERT_EQ(log_.calls.size(), 2u);
    EXPECT_EQ(log_.calls[1].newTab, 2);
    EXPECT_EQ(log_.calls[1].tabIndexDuringCall, 1);

    log_.calls.clear();
    QTest::mouseClick(&strip_, Qt::LeftButton, {}, strip_.tabRect(2).center()); // already selected
    QTest::mouseClick(&strip_, Qt::RightButton, {}, strip_.tabRect(0).center());
    QTest::mouseClick(&strip_, Qt::LeftButton, {}, QPoint(strip_.width() - 2, 5)); // right of the tabs
    QTest::mouseClick(&strip_, Qt::LeftButton, {}, QPoint(strip_.tabRect(0).center().x(), 20)); // below
    EXPECT_EQ(strip_.TabIndex(), 2);
    EXPECT_TRUE(log_.calls.empty());
}

TEST_F(TrafficTabsTest, WhereNeighboursOverlapTheSelectedTabTakesTheClick) {
    AddTabs(3);
    Preselect(1);
    strip_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip_));
    // Both tabs cover the top row between the left corner of tab 1 and the right corner of tab 0.
    const QPoint overlap(strip_.tabRect(1).left() + 1, 1);
    ASSERT_LT(overlap.x(), strip_.tabRect(0).right());
    EXPECT_EQ(strip_.tabAt(overlap), 1);
    Preselect(0);
    EXPECT_EQ(strip_.tabAt(overlap), 0);
    Preselect(2);
    EXPECT_NE(strip_.tabAt(overlap), 2);
}

TEST_F(TrafficTabsTest, ThousandsOfTabsScrollTheSelectedOneIntoView) {
    constexpr int kTabs = 3000;
    for (int i = 0; i < kTabs; ++i)
        strip_.addTab(QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250), nullptr);
    strip_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip_));

    const auto buttons = ScrollButtons(strip_);
    ASSERT_EQ(buttons.size(), 2u);
    QToolButton* left = buttons[0];
    QToolButton* right = buttons[1];
    EXPECT_TRUE(left->isVisible());
    EXPECT_TRUE(right->isVisible());
    EXPECT_GE(left->x(), strip_.width() / 2);
    EXPECT_FALSE(left->isEnabled());
    EXPECT_TRUE(right->isEnabled());
    EXPECT_TRUE(FullyShown(strip_, 0));
    EXPECT_TRUE(strip_.tabRect(kTabs - 1).isNull());

    for (int target : {kTabs - 1, 0, 1500, 1499, 1800, 1, kTabs - 2}) {
        SCOPED_TRACE(target);
        strip_.setTabIndex(target);
        EXPECT_EQ(strip_.TabIndex(), target);
        EXPECT_TRUE(FullyShown(strip_, target));
        QTest::mouseClick(&strip_, Qt::LeftButton, {}, strip_.tabRect(target).center());
        EXPECT_EQ(strip_.TabIndex(), target) << "the tab in view is the one hit";
    }

    strip_.setTabIndex(kTabs - 1);
    EXPECT_TRUE(left->isEnabled());
    EXPECT_FALSE(right->isEnabled());

    // The arrows move the row by one tab.
    strip_.setTabIndex(0);
    const QRect home = strip_.tabRect(0);
    QTest::mouseClick(right, Qt::LeftButton);
    EXPECT_TRUE(strip_.tabRect(0).isNull());
    EXPECT_EQ(strip_.tabRect(1).left(), home.left());
    EXPECT_TRUE(left->isEnabled());
    QTest::mouseClick(left, Qt::LeftButton);
    EXPECT_EQ(strip_.tabRect(0), home);
    EXPECT_EQ(strip_.TabIndex(), 0);

    strip_.clear();
    EXPECT_FALSE(left->isVisible());
    EXPECT_FALSE(right->isVisible());
}

TEST_F(TrafficTabsTest, RemovingTabsAtTheEndLeavesNoGapBehindTheRow) {
    for (int i = 0; i < 60; ++i)
        strip_.addTab(QStringLiteral("10.0.0.%1").arg(i), nullptr);
    strip_.setTabIndex(59);
    ASSERT_TRUE(FullyShown(strip_, 59));
    const QRect lastBefore = strip_.tabRect(59);
    strip_.removeTab(59);
    // The row slides right so that the new last tab ends where the old one did, or near it.
    EXPECT_EQ(strip_.TabIndex(), 58);
    EXPECT_TRUE(FullyShown(strip_, 58));
    EXPECT_GT(strip_.tabRect(58).right(), lastBefore.left());

    while (strip_.count() > 3)
        strip_.removeTab(strip_.count() - 1);
    EXPECT_TRUE(FullyShown(strip_, 0));
    EXPECT_TRUE(ScrollButtons(strip_)[0]->isHidden());
}

TEST_F(TrafficTabsTest, AFontChangeMeasuresTheTabsAgain) {
    strip_.addTab(QStringLiteral("198.19.100.200"), nullptr);
    strip_.addTab(QStringLiteral("198.18.0.1"), nullptr);
    const int before = strip_.tabRect(0).width();
    QFont larger = strip_.font();
    larger.setPixelSize(24);
    strip_.setFont(larger);
    EXPECT_GT(strip_.tabRect(0).width(), before + 20);
    EXPECT_GT(strip_.tabRect(1).left(), strip_.tabRect(0).left() + before)
        << "the second tab follows the first";
}

TEST_F(TrafficTabsTest, ATabsTooltipIsItsTextShownAsPlainText) {
    strip_.addTab(QStringLiteral("<b>x</b>"), nullptr, QStringLiteral("<b>x</b> & <img src=y>"));
    strip_.addTab(QStringLiteral("198.18.0.2"), nullptr);
    strip_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip_));

    const auto hover = [this](QPoint pos) {
        QHelpEvent help(QEvent::ToolTip, pos, strip_.mapToGlobal(pos));
        QApplication::sendEvent(&strip_, &help);
    };
    hover(strip_.tabRect(0).center());
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), Qt::convertFromPlainText(QStringLiteral("<b>x</b> & <img src=y>")));
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&amp;")));
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;img")));

    // Qt lets a tooltip fade out after a short delay.
    const auto hidden = [] {
        return QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000);
    };
    hover(strip_.tabRect(1).center()); // a tab without a tooltip
    EXPECT_TRUE(hidden());
    hover(strip_.tabRect(0).center());
    ASSERT_TRUE(QToolTip::isVisible());
    hover(QPoint(strip_.width() - 2, 5)); // no tab there
    EXPECT_TRUE(hidden());
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST_F(TrafficTabsTest, ChangingNothingRepaintsNothing) {
    AddTabs(3);
    Preselect(1);
    strip_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip_));
    PaintCounter counter;
    strip_.installEventFilter(&counter);
    QCoreApplication::processEvents();
    counter.paints = 0;

    strip_.setTabIndex(1);
    strip_.removeTab(7);
    strip_.selectNext(true);
    log_.allow = false;
    strip_.selectNext(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1) << "only the one real change of selection repaints";
}

TEST_F(TrafficTabsTest, TheStripNeverFreesItsRecords) {
    ScriptedInterfaceSource records;
    // Records on the stack: the strip freeing one would crash or trip the sanitizer.
    TTraffic a(MakeIfRow({.index = 1}), {}, records);
    TTraffic b(MakeIfRow({.index = 2}), {}, records);
    TTraffic c(MakeIfRow({.index = 3}), {}, records);
    {
        TrafficTabs own;
        own.addTab(QStringLiteral("a"), &a);
        own.addTab(QStringLiteral("b"), &b);
        own.addTab(QStringLiteral("c"), &c);
        own.setTabIndex(0);
        own.removeTab(0);
        EXPECT_EQ(own.record(0), &b);
        own.clear();
        own.addTab(QStringLiteral("c"), &c);
    } // destroyed with a tab still holding c
    EXPECT_EQ(a.IfIndex(), 1u);
    EXPECT_EQ(b.IfIndex(), 2u);
    EXPECT_EQ(c.IfIndex(), 3u);
}

// Saved under the build tree for a person to look at; the window gives the strip this font.
TEST_F(TrafficTabsTest, Screenshots) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    strip_.setFont(font);
    strip_.addTab(QStringLiteral("198.19.10.20"), MakeRecord(1));
    strip_.addTab(QString(), MakeRecord(2));
    strip_.addTab(QStringLiteral("198.18.0.7"), MakeRecord(3));
    strip_.addTab(QStringLiteral("127.0.0.1"), MakeRecord(4));
    strip_.setTabIndex(2);
    EXPECT_TRUE(strip_.grab().save(QDir::current().filePath(QStringLiteral("traffictabs.png"))));

    for (int i = 0; i < 40; ++i)
        strip_.addTab(QStringLiteral("198.18.0.%1").arg(i), nullptr);
    strip_.setTabIndex(20);
    EXPECT_TRUE(strip_.grab().save(QDir::current().filePath(QStringLiteral("traffictabs-scrolling.png"))));
}

// The strip and the History page's picker read one list: a record listed, removed or all of them freed
// is one change that both follow, the selection staying where it was.
TEST(TrafficTabsModelTest, TheStripAndThePickerFollowOneList) {
    ScriptedInterfaceSource source;
    source.addrTable = TMibIPAddrArray{{tarvimo::testing::Ipv4(198, 18, 0, 2), 2}};
    TrafficSession session(source);
    InterfaceListModel list(session);
    TrafficTabs strip;
    QComboBox picker;
    strip.setModel(&list);
    picker.setModel(&list);
    const auto stripRecords = [&] {
        std::vector<TTraffic*> shown;
        for (int i = 0; i < strip.count(); ++i)
            shown.push_back(strip.record(i));
        return shown;
    };

    source.PushTable({MakeIfRow({.index = 1, .descr = "eth1 - one"}),
                      MakeIfRow({.index = 2, .descr = "eth2 - two"}),
                      MakeIfRow({.index = 3, .descr = "eth3 - three"})});
    session.Cycle();
    EXPECT_EQ(strip.count(), 0) << "nothing is listed before the list shows what the session made";
    list.ShowAppended();
    ASSERT_EQ(stripRecords(), (std::vector<TTraffic*>{session.At(0), session.At(1), session.At(2)}));
    EXPECT_EQ(strip.caption(1), QString::fromStdString(session.At(1)->AddrCaption()));
    EXPECT_EQ(strip.toolTip(2), QStringLiteral("eth3 - three"));
    ASSERT_EQ(picker.count(), 3);
    EXPECT_EQ(picker.itemText(1), QStringLiteral("eth2 - two (198.18.0.2)"));
    strip.setTabIndex(2);

    list.Remove(1);

    EXPECT_EQ(session.Count(), 2);
    EXPECT_EQ(stripRecords(), (std::vector<TTraffic*>{session.At(0), session.At(1)}));
    EXPECT_EQ(strip.TabIndex(), 1);
    ASSERT_EQ(picker.count(), 2);
    EXPECT_EQ(picker.itemText(1), QStringLiteral("eth3 - three"));

    source.PushTable({MakeIfRow({.index = 4, .descr = "eth4 - four"})});
    session.Cycle();
    list.ShowAppended();
    EXPECT_EQ(strip.count(), 3);
    EXPECT_EQ(strip.record(2)->IfIndex(), 4u);
    EXPECT_EQ(strip.TabIndex(), 1);
    EXPECT_EQ(picker.count(), 3);

    list.Clear();

    EXPECT_EQ(session.Count(), 0);
    EXPECT_EQ(strip.count(), 0);
    EXPECT_EQ(strip.TabIndex(), -1);
    EXPECT_EQ(picker.count(), 0);
}

} // namespace
} // namespace tarvimo::ui
