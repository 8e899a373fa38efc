// The window's controls: names, kinds, places, fonts and colours, the layout that follows the bottom
// panel, and the detail view that takes no input.
#include "ui/window/MainFormLayout.h"
#include "tests/support/ShownControls.h"
#include "ui/history/HistoryPage.h"
#include "ui/programs/ProgramsPage.h"
#include "ui/settings/SettingsPage.h"
#include "ui/window/ClickableLabel.h"
#include "ui/window/TrafficTabs.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tarvimo::ui {
namespace {

std::string Str(const QString& text) {
    return text.toStdString();
}
std::string Str(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

class LayoutTest : public tarvimo::testing::ShownControls {
protected:
    void SetUp() override {
        ShownControls::SetUp();
        if (HasFatalFailure())
            return;
        Settle();
    }

    // Layouts and resizes travel as posted events.
    static void Settle() {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    void ShowPage(QWidget* page) {
        c_.pc->setCurrentWidget(page);
        Settle();
    }

    QWidget* Named(const char* name) const { return form_->findChild<QWidget*>(QString::fromLatin1(name)); }

    static QLabel* CaptionOf(const QLineEdit* field) {
        return field->parentWidget()->findChild<QLabel*>(field->objectName() + QStringLiteral("Label"),
                                                         Qt::FindDirectChildrenOnly);
    }

    std::vector<QLineEdit*> Fields() const {
        return {c_.ledAdapterDescription, c_.ledMACAddress, c_.ledSpeed,    c_.ledStartedAt, c_.ledActiveFor,
                c_.ledOctInSec,           c_.ledPeakINSec,  c_.ledAvgINSec, c_.ledTotalIN,   c_.ledOctOUTSec,
                c_.ledPeakOUTSec,         c_.ledAvgOUTSec,  c_.ledTotalOUT};
    }
};

// What a control shows as its caption: its text, title, tab text, or its caption label's text.
QString CaptionText(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(widget))
        return group->title();
    if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
        const auto* label = field->parentWidget()->findChild<QLabel*>(
            field->objectName() + QStringLiteral("Label"), Qt::FindDirectChildrenOnly);
        return label != nullptr ? label->text() : QStringLiteral("<no caption label>");
    }
    return {};
}

TEST_F(LayoutTest, EveryControlHasItsNameKindParentAndCaption) {
    struct Row {
        const char* name;
        QWidget* widget;
        const char* kind;
        const char* parent;
        QString caption;
    };
    const Row rows[] = {
        {"pnlMain", c_.pnlMain, "tarvimo::ui::Panel", "form", {}},
        {"pnlBottom", c_.pnlBottom, "tarvimo::ui::Panel", "form", {}},
        {"pc", c_.pc, "QTabWidget", "pnlMain", {}},
        {"Panel3", c_.Panel3, "tarvimo::ui::Panel", "tsAbout", {}},
        {"ProductName", c_.ProductName, "QLabel", "Panel3",
         QStringLiteral("About: wie schnell ist die WIFI oder LAN Verbindung")},
        {"ProgramIcon", c_.ProgramIcon, "tarvimo::ui::ClickableLabel", "Panel3", {}},
        {"Label3", c_.Label3, "QLabel", "Panel3",
         QStringLiteral(
             "Tarvimo is a network analytic tool that examines local area network usage and provides "
             "a display of upload and download statistics. The main puropse of the application is "
             "monitoring (and counting) the IP traffic between your local area network (LAN) and "
             "Internet.")},
        {"StaticText1", c_.StaticText1, "tarvimo::ui::LinkLabel", "Panel3",
         QStringLiteral("geändert noch 2015 test ")},
        {"TrafficTabs", c_.TrafficTabs, "tarvimo::ui::TrafficTabs", "tsTraffic", {}},
        {"GroupBox", c_.GroupBox, "QGroupBox", "tsTraffic", {}},
        {"ledAdapterDescription", c_.ledAdapterDescription, "QLineEdit", "GroupBox",
         QStringLiteral("Adapter description")},
        {"ledMACAddress", c_.ledMACAddress, "QLineEdit", "GroupBox", QStringLiteral("MAC Address")},
        {"ledSpeed", c_.ledSpeed, "QLineEdit", "GroupBox", QStringLiteral("Speed")},
        {"gbTime", c_.gbTime, "QGroupBox", "GroupBox", QStringLiteral("From last reset:")},
        {"gbIN", c_.gbIN, "QGroupBox", "GroupBox", QStringLiteral("IN (download)")},
        {"gbOUT", c_.gbOUT, "QGroupBox", "GroupBox", QStringLiteral("OUT (upload)")},
        {"StatusText", c_.StatusText, "QLabel", "GroupBox", QStringLiteral("StatusText")},
        {"ledStartedAt", c_.ledStartedAt, "QLineEdit", "gbTime", QStringLiteral("Started at")},
        {"ledActiveFor", c_.ledActiveFor, "QLineEdit", "gbTime", QStringLiteral("Duration")},
        {"ledOctInSec", c_.ledOctInSec, "QLineEdit", "gbIN", QStringLiteral("Traffic / second")},
        {"ledPeakINSec", c_.ledPeakINSec, "QLineEdit", "gbIN", QStringLiteral("Peak / second")},
        {"ledAvgINSec", c_.ledAvgINSec, "QLineEdit", "gbIN", QStringLiteral("Average / second")},
        {"ledTotalIN", c_.ledTotalIN, "QLineEdit", "gbIN", QStringLiteral("TOTAL")},
        {"ledOctOUTSec", c_.ledOctOUTSec, "QLineEdit", "gbOUT", QStringLiteral("Traffic / second")},
        {"ledPeakOUTSec", c_.ledPeakOUTSec, "QLineEdit", "gbOUT", QStringLiteral("Peak / second")},
        {"ledAvgOUTSec", c_.ledAvgOUTSec, "QLineEdit", "gbOUT", QStringLiteral("Average / second")},
        {"ledTotalOUT", c_.ledTotalOUT, "QLineEdit", "gbOUT", QStringLiteral("TOTAL")},
        {"FreezeButton", c_.FreezeButton, "QPushButton", "pnlBottom", QStringLiteral("Freeze")},
        {"UnFreezeButton", c_.UnFreezeButton, "QPushButton", "pnlBottom", QStringLiteral("Unfreeze")},
        {"ClearCountersButton", c_.ClearCountersButton, "QPushButton", "pnlBottom",
         QStringLiteral("Clear counters")},
        {"RemoveInactiveButton", c_.RemoveInactiveButton, "QPushButton", "pnlBottom",
         QStringLiteral("Remove")},
        {"cbOnTop", c_.cbOnTop, "QCheckBox", "pnlBottom", QStringLiteral("Stay On Top")},
        {"ExitButton", c_.ExitButton, "QPushButton", "pnlBottom", QStringLiteral("Exit")},
        {"cbShowInTray", c_.tsSettings->ShowInTrayBox(), "QCheckBox", "tsSettings",
         QStringLiteral("Show in the tray")},
        {"lblTrayState", c_.tsSettings->TrayStateText(), "QLabel", "tsSettings", {}},
        {"cbStartAtLogin", c_.tsSettings->StartAtLoginBox(), "QCheckBox", "tsSettings",
         QStringLiteral("Start at login")},
        {"cbKeepUsageSettings", c_.tsSettings->KeepUsageBox(), "QCheckBox", "tsSettings",
         QStringLiteral("Keep a usage history on this computer")},
        {"seMonthStartsOn", c_.tsSettings->MonthStartsOnBox(), "QSpinBox", "tsSettings", {}},
        {"lblSettingsStatus", c_.tsSettings->StatusLine(), "QLabel", "tsSettings", {}},
    };
    form_->setObjectName(QStringLiteral("form"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.widget, nullptr);
        EXPECT_EQ(form_->findChildren<QWidget*>(QString::fromLatin1(row.name)).size(), 1);
        EXPECT_EQ(Named(row.name), row.widget);
        EXPECT_STREQ(row.widget->metaObject()->className(), row.kind);
        EXPECT_EQ(Str(row.widget->parentWidget()->objectName()), row.parent);
        EXPECT_EQ(Str(CaptionText(row.widget)), Str(row.caption));
    }

    // The pages belong to the page control, About first, Settings last.
    ASSERT_EQ(c_.pc->count(), 5);
    EXPECT_EQ(c_.pc->widget(0), c_.tsAbout);
    EXPECT_EQ(c_.pc->widget(1), c_.tsTraffic);
    EXPECT_EQ(c_.pc->widget(2), c_.tsHistory);
    EXPECT_EQ(c_.pc->widget(3), c_.tsPrograms);
    EXPECT_EQ(c_.pc->widget(4), c_.tsSettings);
    EXPECT_EQ(Str(c_.pc->tabText(0)), "About...");
    EXPECT_EQ(Str(c_.pc->tabText(1)), "Traffic monitor");
    EXPECT_EQ(Str(c_.pc->tabText(2)), "History");
    EXPECT_EQ(Str(c_.pc->tabText(3)), "Programs");
    EXPECT_EQ(Str(c_.pc->tabText(4)), "Settings");
    EXPECT_EQ(Named("tsAbout"), c_.tsAbout);
    EXPECT_EQ(Named("tsTraffic"), c_.tsTraffic);
    EXPECT_EQ(Named("tsHistory"), c_.tsHistory);
    EXPECT_EQ(Named("tsPrograms"), c_.tsPrograms);
    EXPECT_EQ(Named("tsSettings"), c_.tsSettings);

    // Clearing the view walks GroupBox's direct children: its only edit fields are these three.
    std::vector<QString> directFields;
    for (const QLineEdit* field : c_.GroupBox->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
        directFields.push_back(field->objectName());
    std::sort(directFields.begin(), directFields.end());
    EXPECT_EQ(directFields,
              (std::vector<QString>{QStringLiteral("ledAdapterDescription"), QStringLiteral("ledMACAddress"),
                                    QStringLiteral("ledSpeed")}));
}

TEST_F(LayoutTest, StoredStateBeforeTheWindowsOwnSetUp) {
    EXPECT_EQ(c_.pc->currentWidget(), c_.tsTraffic);
    EXPECT_TRUE(c_.pnlBottom->isVisible());
    ASSERT_EQ(c_.TrafficTabs->count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c_.TrafficTabs->caption(i), QString::number(i + 1));
        EXPECT_EQ(c_.TrafficTabs->record(i), nullptr);
    }
    EXPECT_EQ(c_.TrafficTabs->TabIndex(), 0);
    for (const QLineEdit* field : Fields()) {
        SCOPED_TRACE(Str(field->objectName()));
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_TRUE(field->isReadOnly());
        EXPECT_TRUE(field->isEnabled());
    }
    for (const QPushButton* button : {c_.FreezeButton, c_.UnFreezeButton, c_.ClearCountersButton,
                                      c_.RemoveInactiveButton, c_.ExitButton}) {
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(button->isEnabled());
    }
    EXPECT_FALSE(c_.cbOnTop->isChecked());
    // Enabled in Qt's sense: a disabled parent would grey the figures.
    EXPECT_TRUE(c_.GroupBox->isEnabled());

    const QPixmap picture = c_.ProgramIcon->pixmap();
    ASSERT_FALSE(picture.isNull()) << "the About picture is not in the resources";
    EXPECT_EQ(picture.size(), QSize(203, 156));
    EXPECT_EQ(c_.ProgramIcon->size(), picture.size());
    EXPECT_FALSE(QPixmap(QStringLiteral(":/tarvimo-32.png")).isNull());
}

struct Place {
    const char* name;
    QRect rect; // in the parent's client area
};

void ExpectPlaces(QWidget* form, std::initializer_list<Place> places) {
    for (const Place& place : places) {
        const auto* widget = form->findChild<QWidget*>(QString::fromLatin1(place.name));
        ASSERT_NE(widget, nullptr) << place.name;
        EXPECT_EQ(Str(widget->geometry()), Str(place.rect)) << place.name;
    }
}

TEST_F(LayoutTest, ControlsSitAtTheirPlaces) {
    EXPECT_EQ(form_->size(), QSize(570, 405));
    ExpectPlaces(form_.get(), {
                                  {"pnlMain", {0, 0, 570, 359}},
                                  {"pnlBottom", {0, 359, 570, 46}},
                                  {"pc", {5, 5, 560, 349}},
                                  {"GroupBox", {0, 0, 552, 300}},
                                  {"TrafficTabs", {0, 300, 552, 21}},
                                  {"ledAdapterDescription", {8, 32, 351, 19}},
                                  {"ledMACAddress", {365, 32, 103, 19}},
                                  {"ledSpeed", {472, 32, 73, 19}},
                                  {"gbTime", {8, 60, 457, 61}},
                                  {"gbIN", {8, 124, 457, 61}},
                                  {"gbOUT", {8, 188, 457, 61}},
                                  {"StatusText", {2, 281, 548, 17}},
                                  {"ledStartedAt", {8, 32, 141, 19}},
                                  {"ledActiveFor", {156, 32, 113, 19}},
                                  {"ledOctInSec", {8, 32, 85, 19}},
                                  {"ledPeakINSec", {96, 32, 85, 19}},
                                  {"ledAvgINSec", {184, 32, 85, 19}},
                                  {"ledTotalIN", {276, 32, 65, 19}},
                                  {"ledTotalOUT", {276, 32, 65, 19}},
                                  {"FreezeButton", {8, 6, 65, 35}},
                                  {"UnFreezeButton", {80, 6, 65, 35}},
                                  {"ClearCountersButton", {152, 6, 89, 35}},
                                  {"RemoveInactiveButton", {244, 6, 65, 35}},
                                  {"cbOnTop", {315, 4, 86, 37}},
                                  {"ExitButton", {487, 8, 76, 31}},
                              });
    EXPECT_EQ(c_.tsTraffic->size(), QSize(552, 321));

    ShowPage(c_.tsAbout);
    EXPECT_EQ(c_.tsAbout->size(), QSize(552, 321));
    ExpectPlaces(form_.get(), {
                                  {"Panel3", {0, 0, 552, 321}},
                                  {"ProductName", {35, 16, 480, 16}},
                                  {"ProgramIcon", {143, 46, 203, 156}},
                                  {"Label3", {71, 223, 444, 73}},
                                  {"StaticText1", {2, 302, 548, 17}},
                              });
}

// The window switches the bottom panel with the page; the layout must follow in either order.
TEST_F(LayoutTest, LayoutFollowsTheBottomPanel) {
    struct State {
        bool bottomShown;
        QRect pnlMain, pc;
        QSize page;
        QRect staticText1, trafficTabs, groupBox, statusText;
    };
    const State hidden{false,
                       {0, 0, 570, 405},
                       {5, 5, 560, 395},
                       {552, 367},
                       {2, 348, 548, 17},
                       {0, 346, 552, 21},
                       {0, 0, 552, 346},
                       {2, 327, 548, 17}};
    const State shown{true,
                      {0, 0, 570, 359},
                      {5, 5, 560, 349},
                      {552, 321},
                      {2, 302, 548, 17},
                      {0, 300, 552, 21},
                      {0, 0, 552, 300},
                      {2, 281, 548, 17}};

    for (const State& state : {hidden, shown, hidden, shown}) {
        c_.pnlBottom->setVisible(state.bottomShown);
        for (QWidget* page : {c_.tsAbout, c_.tsTraffic}) {
            ShowPage(page);
            SCOPED_TRACE(Str(page->objectName()) + (state.bottomShown ? " with" : " without") +
                         " bottom panel");
            EXPECT_EQ(Str(c_.pnlMain->geometry()), Str(state.pnlMain));
            EXPECT_EQ(Str(c_.pc->geometry()), Str(state.pc));
            EXPECT_EQ(page->size(), state.page);
            if (page == c_.tsAbout) {
                EXPECT_EQ(c_.Panel3->size(), state.page);
                EXPECT_EQ(Str(c_.StaticText1->geometry()), Str(state.staticText1));
            } else {
                EXPECT_EQ(Str(c_.TrafficTabs->geometry()), Str(state.trafficTabs));
                EXPECT_EQ(Str(c_.GroupBox->geometry()), Str(state.groupBox));
                EXPECT_EQ(Str(c_.StatusText->geometry()), Str(state.statusText));
            }
            // Nothing is anchored to a bottom edge but the docked controls.
            EXPECT_EQ(Str(c_.ProductName->geometry()), Str(QRect(35, 16, 480, 16)));
            EXPECT_EQ(Str(c_.Label3->geometry()), Str(QRect(71, 223, 444, 73)));
            EXPECT_EQ(Str(c_.ledSpeed->geometry()), Str(QRect(472, 32, 73, 19)));
            EXPECT_EQ(Str(c_.gbOUT->geometry()), Str(QRect(8, 188, 457, 61)));
        }
    }
}

TEST_F(LayoutTest, FigureGroupsReadPerSecondPeakAverageTotal) {
    const std::vector<QString> captions{QStringLiteral("Traffic / second"), QStringLiteral("Peak / second"),
                                        QStringLiteral("Average / second"), QStringLiteral("TOTAL")};
    struct Group {
        QGroupBox* group;
        QList<QLineEdit*> leftToRight;
    };
    const Group groups[] = {
        {c_.gbIN, {c_.ledOctInSec, c_.ledPeakINSec, c_.ledAvgINSec, c_.ledTotalIN}},
        {c_.gbOUT, {c_.ledOctOUTSec, c_.ledPeakOUTSec, c_.ledAvgOUTSec, c_.ledTotalOUT}},
    };
    for (const Group& g : groups) {
        SCOPED_TRACE(Str(g.group->objectName()));
        QList<QLineEdit*> fields = g.group->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly);
        std::sort(fields.begin(), fields.end(),
                  [](const QLineEdit* a, const QLineEdit* b) { return a->x() < b->x(); });
        EXPECT_EQ(fields, g.leftToRight);
        std::vector<QString> shown;
        for (const QLineEdit* field : fields)
            shown.push_back(CaptionText(field));
        EXPECT_EQ(shown, captions);
    }
}

// Every caption label sits 3 pixels above its field from its left edge, shows its whole text and keeps
// clear of the next caption in its row; no other caption of the window is clipped either.
TEST_F(LayoutTest, CaptionsFitWithoutClippingOrOverlap) {
    for (QLineEdit* field : Fields()) {
        SCOPED_TRACE(Str(field->objectName()));
        const QLabel* label = CaptionOf(field);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->buddy(), field);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->x(), field->x());
        EXPECT_EQ(label->geometry().bottom() + 1 + 3, field->y());
        EXPECT_EQ(label->height(), 13);
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width());
        EXPECT_EQ(label->font().pixelSize(), form_->font().pixelSize());
        for (const QLabel* other : field->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            if (other != label && other->y() == label->y()) {
                EXPECT_FALSE(label->geometry().adjusted(0, 0, 2, 0).intersects(other->geometry()))
                    << "runs into " << Str(other->objectName());
            }
        }
    }

    for (const QAbstractButton* button : form_->findChildren<QAbstractButton*>()) {
        if (button->parentWidget() != c_.pnlBottom)
            continue;
        SCOPED_TRACE(Str(button->objectName()));
        const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->text()),
                  button->width() - 2 * frame);
        EXPECT_LE(QFontMetrics(button->font()).height(), button->height() - 2 * frame);
    }
    const QStyle* style = c_.cbOnTop->style();
    EXPECT_LE(style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, c_.cbOnTop) +
                  style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, c_.cbOnTop) +
                  QFontMetrics(c_.cbOnTop->font()).horizontalAdvance(c_.cbOnTop->text()),
              c_.cbOnTop->width());
    for (const QGroupBox* group : {c_.gbTime, c_.gbIN, c_.gbOUT})
        EXPECT_LE(QFontMetrics(group->font()).horizontalAdvance(group->title()), group->width() / 2);
    EXPECT_LE(QFontMetrics(c_.ProductName->font()).horizontalAdvance(c_.ProductName->text()),
              c_.ProductName->width());
    EXPECT_LE(QFontMetrics(c_.ProductName->font()).height(), c_.ProductName->height() + 2);
    EXPECT_LE(QFontMetrics(c_.StaticText1->font()).horizontalAdvance(c_.StaticText1->text()),
              c_.StaticText1->contentsRect().width());
    EXPECT_LE(c_.Label3->heightForWidth(c_.Label3->width()), c_.Label3->height());
    for (int i = 0; i < c_.pc->count(); ++i)
        EXPECT_LE(QFontMetrics(c_.pc->font()).horizontalAdvance(c_.pc->tabText(i)),
                  c_.pc->tabBar()->tabRect(i).width());
}

TEST_F(LayoutTest, FontsAreTheWindowFontOrTheRequestedOnes) {
    const QFont windowFont = form_->font();
    EXPECT_EQ(windowFont.pixelSize(), 11);
    EXPECT_EQ(QFontMetrics(windowFont).height(), 13);
    EXPECT_EQ(windowFont.family(), QApplication::font().family());

    struct Row {
        QWidget* widget;
        QString family; // empty: the window font
        int pixels;
        bool bold;
    };
    const QString msSans = QStringLiteral("MS Sans Serif");
    const QString tahoma = QStringLiteral("Tahoma");
    std::vector<Row> rows{
        {c_.TrafficTabs, msSans, 11, false},
        {c_.ProductName, tahoma, 13, true},
        {c_.StaticText1, tahoma, 11, false},
        {c_.ledAdapterDescription, {}, 11, false},
        {c_.ledMACAddress, {}, 11, false},
        {c_.StatusText, {}, 11, false},
        {c_.Label3, {}, 11, false},
        {c_.ExitButton, {}, 11, false},
        {c_.cbOnTop, {}, 11, false},
        {c_.gbIN, {}, 11, false},
        {c_.pc, {}, 11, false},
    };
    // The figures share one face, narrower than the window's where the machine has one, at the size of
    // the face the fields were drawn for.
    const QString figures = c_.ledSpeed->font().family();
    for (QLineEdit* figure :
         {c_.ledSpeed, c_.ledStartedAt, c_.ledActiveFor, c_.ledOctInSec, c_.ledPeakINSec, c_.ledAvgINSec,
          c_.ledTotalIN, c_.ledOctOUTSec, c_.ledPeakOUTSec, c_.ledAvgOUTSec, c_.ledTotalOUT})
        rows.push_back({figure, figures, 11, false});

    const QStringList installed = QFontDatabase::families();
    for (const Row& row : rows) {
        SCOPED_TRACE(Str(row.widget->objectName()));
        const QFont font = row.widget->font();
        EXPECT_EQ(Str(font.family()), Str(row.family.isEmpty() ? windowFont.family() : row.family));
        EXPECT_EQ(font.pixelSize(), row.pixels);
        EXPECT_EQ(font.bold(), row.bold);
        // A family the system lacks resolves to one it has, at the same size.
        const QFontInfo used(font);
        EXPECT_TRUE(installed.contains(used.family())) << Str(used.family());
        EXPECT_EQ(used.pixelSize(), row.pixels);
    }
}

TEST_F(LayoutTest, ColoursAreSetWhereTheyShow) {
    const QColor green(0, 128, 0), medGray(160, 160, 164), olive(128, 128, 0), cream(255, 251, 240);
    const QColor red(255, 0, 0), blue(0, 0, 255), maroon(128, 0, 0);
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    const QColor windowText = QApplication::palette().color(QPalette::WindowText);

    struct Fill {
        QWidget* widget;
        QColor colour;
    };
    for (const Fill& fill :
         {Fill{form_.get(), green}, Fill{c_.pnlBottom, medGray}, Fill{c_.Panel3, medGray},
          Fill{c_.GroupBox, olive}, Fill{c_.gbIN, buttonFace}, Fill{c_.StatusText, cream}}) {
        SCOPED_TRACE(Str(fill.widget->objectName()));
        EXPECT_TRUE(fill.widget->autoFillBackground());
        EXPECT_EQ(fill.widget->palette().color(QPalette::Window), fill.colour);
    }
    EXPECT_EQ(c_.gbTime->palette().color(QPalette::Window), olive);
    EXPECT_EQ(c_.gbOUT->palette().color(QPalette::Window), olive);
    EXPECT_EQ(c_.ProductName->palette().color(QPalette::WindowText), maroon);
    EXPECT_EQ(c_.StaticText1->palette().color(QPalette::WindowText), blue);

    struct Text {
        std::vector<QLineEdit*> fields;
        QColor colour;
    };
    const Text texts[] = {
        {{c_.ledOctInSec, c_.ledPeakINSec, c_.ledAvgINSec, c_.ledTotalIN}, red},
        {{c_.ledOctOUTSec, c_.ledPeakOUTSec, c_.ledAvgOUTSec, c_.ledTotalOUT}, blue},
        {{c_.ledStartedAt, c_.ledActiveFor}, green},
        {{c_.ledSpeed}, windowText},
    };
    for (const Text& text : texts)
        for (const QLineEdit* field : text.fields)
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                SCOPED_TRACE(Str(field->objectName()));
                EXPECT_EQ(field->palette().color(group, QPalette::Text), text.colour);
            }
    for (const QLineEdit* field : Fields())
        EXPECT_EQ(field->palette().color(QPalette::Base), cream) << Str(field->objectName());

    // What reaches the screen: the figures keep their colour on their cream ground, over the olive
    // area, which a greyed (disabled) area would not.
    c_.ledOctInSec->setText(QStringLiteral("888888"));
    c_.ledOctOUTSec->setText(QStringLiteral("888888"));
    Settle();
    const QImage shot = form_->grab().toImage();
    const auto at = [&](QWidget* widget, QPoint local) {
        return Str(shot.pixelColor(widget->mapTo(form_.get(), local)).name());
    };
    EXPECT_EQ(at(c_.GroupBox, QPoint(540, 100)), Str(olive.name()));
    EXPECT_EQ(at(c_.gbOUT, QPoint(400, 40)), Str(olive.name()));
    EXPECT_EQ(at(c_.gbIN, QPoint(400, 40)), Str(buttonFace.name()));
    EXPECT_EQ(at(c_.pnlBottom, QPoint(420, 23)), Str(medGray.name()));
    EXPECT_EQ(at(form_.get(), QPoint(2, 2)), Str(green.name()));
    EXPECT_EQ(at(c_.ledOctInSec, QPoint(80, 9)), Str(cream.name()));
    EXPECT_EQ(at(c_.StatusText, QPoint(540, 8)), Str(cream.name()));
    // Anti-aliased glyphs blend into the ground; count the pixels clearly of the text's hue.
    const auto countOfHue = [&](QWidget* widget, int channel) {
        int count = 0;
        const QRect area(widget->mapTo(form_.get(), QPoint(0, 0)), widget->size());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel = shot.pixelColor(x, y);
                const int rgb[] = {pixel.red(), pixel.green(), pixel.blue()};
                const int others = std::max(rgb[(channel + 1) % 3], rgb[(channel + 2) % 3]);
                count += rgb[channel] - others > 100 ? 1 : 0;
            }
        return count;
    };
    EXPECT_GT(countOfHue(c_.ledOctInSec, 0), 20);
    EXPECT_GT(countOfHue(c_.ledOctOUTSec, 2), 20);
}

TEST_F(LayoutTest, DetailViewTakesNoFocusOrMouseInput) {
    QList<QWidget*> detail = c_.GroupBox->findChildren<QWidget*>();
    detail.push_back(c_.GroupBox);
    for (const QWidget* widget : detail)
        EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus) << Str(widget->objectName());

    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    c_.ExitButton->setFocus();

    // Clicks, double clicks, the wheel and the context menu reach no field.
    for (QLineEdit* field : Fields()) {
        SCOPED_TRACE(Str(field->objectName()));
        field->setText(QStringLiteral("some text here"));
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(10, 9));
        QTest::mouseDClick(field, Qt::LeftButton, {}, QPoint(10, 9));
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 9), field->mapToGlobal(QPoint(10, 9)));
        QApplication::sendEvent(field, &menu);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_FALSE(field->hasFocus());
        EXPECT_FALSE(field->hasSelectedText());
        EXPECT_EQ(QApplication::focusWidget(), c_.ExitButton);
    }

    // Tabbing all the way round never enters the detail view.
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_FALSE(c_.GroupBox->isAncestorOf(focused)) << Str(focused->objectName());
    }

    // Tooltips still show, for the description's full text.
    c_.ledAdapterDescription->setToolTip(QStringLiteral("eth0 - a long description"));
    const QPoint inside(20, 9);
    QHelpEvent help(QEvent::ToolTip, inside, c_.ledAdapterDescription->mapToGlobal(inside));
    QApplication::sendEvent(c_.ledAdapterDescription, &help);
    EXPECT_EQ(Str(QToolTip::text()), "eth0 - a long description");
    QToolTip::hideText();
}

TEST_F(LayoutTest, BottomPanelKeyboard) {
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    c_.ExitButton->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), c_.ExitButton);
    const std::vector<QWidget*> expected{c_.UnFreezeButton, c_.FreezeButton, c_.ClearCountersButton,
                                         c_.RemoveInactiveButton, c_.cbOnTop};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(Str(QApplication::focusWidget()->objectName()), Str(next->objectName()));
    }
    // The mail link takes the focus on the About page only; here Tab passes it by.
    for (std::size_t i = 0; i < 2 * expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), c_.StaticText1);
    }

    // Enter clicks the focused button, and Exit stays the default once the focus has moved on.
    EXPECT_TRUE(c_.ExitButton->isDefault());
    for (QPushButton* button : {c_.FreezeButton, c_.UnFreezeButton, c_.ClearCountersButton,
                                c_.RemoveInactiveButton, c_.ExitButton}) {
        SCOPED_TRACE(Str(button->objectName()));
        button->setFocus();
        QSignalSpy clicked(button, &QPushButton::clicked);
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_EQ(clicked.count(), 1);
    }
    c_.cbOnTop->setFocus();
    EXPECT_TRUE(c_.ExitButton->isDefault());
}

// Renders both pages for a person to look at: the traffic page with a few figures, the About page as
// the window shows it, without the bottom panel.
TEST_F(LayoutTest, ScreenshotsOfBothPages) {
    c_.ledAdapterDescription->setText(QStringLiteral("eth0 - Intel Corporation Ethernet Connection I219-LM"));
    c_.ledMACAddress->setText(QStringLiteral("00-1B-21-3A-4F-5C"));
    c_.ledSpeed->setText(QStringLiteral("1 Gbit/s"));
    c_.ledStartedAt->setText(QStringLiteral("12/15/25 13:14:15"));
    c_.ledActiveFor->setText(QStringLiteral("0:01:02:03"));
    c_.ledOctInSec->setText(QStringLiteral("1,234.5 KB"));
    c_.ledPeakINSec->setText(QStringLiteral("12,345.6 KB"));
    c_.ledAvgINSec->setText(QStringLiteral("987.6 KB"));
    c_.ledTotalIN->setText(QStringLiteral("1.23 GB"));
    c_.ledOctOUTSec->setText(QStringLiteral("123.4 KB"));
    c_.ledPeakOUTSec->setText(QStringLiteral("2,345.6 KB"));
    c_.ledAvgOUTSec->setText(QStringLiteral("98.7 KB"));
    c_.ledTotalOUT->setText(QStringLiteral("234.5 MB"));
    c_.StatusText->setText(QStringLiteral("Connected, counting"));
    Settle();
    const QString traffic = QDir::current().filePath(QStringLiteral("layout-traffic.png"));
    EXPECT_TRUE(form_->grab().save(traffic)) << Str(traffic);

    c_.pnlBottom->hide();
    ShowPage(c_.tsAbout);
    const QString about = QDir::current().filePath(QStringLiteral("layout-about.png"));
    EXPECT_TRUE(form_->grab().save(about)) << Str(about);
}

} // namespace
} // namespace tarvimo::ui
