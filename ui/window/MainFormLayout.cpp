#include "MainFormLayout.h"

#include "Accessibility.h"
#include "PageLayouts.h"
#include "WindowFilters.h"
#include "WindowStyles.h"
#include "ui/history/HistoryPage.h"
#include "ui/programs/ProgramsPage.h"
#include "ui/settings/SettingsPage.h"
#include "ui/shared/Fonts.h"
#include "ui/shared/Palette.h"
#include "ui/shared/WidgetHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <iterator>

namespace tarvimo::ui {
namespace {

constexpr int kWindowFontPixels = 11; // text height 13, which every place and size assumes

QPushButton* AddButton(QWidget* parent, const char* name, const QString& caption, const QRect& place) {
    auto* button = Named(new QPushButton(caption, parent), name);
    button->setGeometry(place);
    return button;
}

void BuildBottomPanel(TMainFormControls& c) {
    QWidget* panel = c.pnlBottom;
    // Created in their tab order.
    c.ExitButton = AddButton(panel, "ExitButton", QStringLiteral("Exit"), QRect(487, 8, 76, 31));
    // A focused button takes Enter itself; Exit is the window's default. Exit has no auto-default,
    // which would drop its default state whenever it lost the focus.
    c.ExitButton->setDefault(true);
    c.UnFreezeButton = AddButton(panel, "UnFreezeButton", QStringLiteral("Unfreeze"), QRect(80, 6, 65, 35));
    c.FreezeButton = AddButton(panel, "FreezeButton", QStringLiteral("Freeze"), QRect(8, 6, 65, 35));
    c.ClearCountersButton =
        AddButton(panel, "ClearCountersButton", QStringLiteral("Clear counters"), QRect(152, 6, 89, 35));
    c.RemoveInactiveButton =
        AddButton(panel, "RemoveInactiveButton", QStringLiteral("Remove"), QRect(244, 6, 65, 35));
    c.cbOnTop = Named(new QCheckBox(QStringLiteral("Stay On Top"), panel), "cbOnTop");
    c.cbOnTop->setGeometry(315, 4, 86, 37);

    for (QPushButton* button :
         {c.UnFreezeButton, c.FreezeButton, c.ClearCountersButton, c.RemoveInactiveButton})
        button->setAutoDefault(true);

    QWidget* order[] = {c.ExitButton,          c.UnFreezeButton,       c.FreezeButton,
                        c.ClearCountersButton, c.RemoveInactiveButton, c.cbOnTop};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);

    auto* keeper = new EdgeKeeper(c.pnlBottom);
    keeper->Keep(c.ExitButton, EdgeKeeper::Hold::Right);
}

} // namespace

TMainFormControls BuildMainFormControls(QWidget* form) {
    RegisterResources();
    RegisterSubstitutes();
    InstallAccessibleInterfaces();

    QFont windowFont = QApplication::font();
    windowFont.setPixelSize(kWindowFontPixels);
    form->setFont(windowFont);
    form->setFixedSize(kFormSize);
    FillWith(form, clGreen);

    TMainFormControls c;

    // pnlMain takes the rest of the window above pnlBottom; hiding pnlBottom lets it grow.
    c.pnlMain = Named(new Panel(form), "pnlMain");
    c.pnlMain->setFrameStyle(QFrame::NoFrame);
    c.pnlMain->setGeometry(0, 0, 570, 359);
    c.pnlBottom = Named(new Panel(form), "pnlBottom");
    c.pnlBottom->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    c.pnlBottom->setLineWidth(1);
    c.pnlBottom->setGeometry(0, 359, 570, 46);
    c.pnlBottom->setFixedHeight(46);
    FillWithBevelled(c.pnlBottom, clMedGray);

    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    formLayout->addWidget(c.pnlMain, 1);
    formLayout->addWidget(c.pnlBottom);

    c.pc = Named(new QTabWidget(c.pnlMain), "pc");
    // Owned by pnlMain after pc, so it outlives the page control.
    auto* pageStyle = new PageAreaStyle;
    pageStyle->setParent(c.pnlMain);
    c.pc->setStyle(pageStyle);
    c.pc->setTabPosition(QTabWidget::North);
    c.pc->setGeometry(5, 5, 560, 349);
    // The page control has the button face of the desktop, not the window's green.
    SetColor(c.pc, QPalette::Window, ButtonFace());
    auto* mainLayout = new QVBoxLayout(c.pnlMain);
    mainLayout->setContentsMargins(5, 5, 5, 5);
    mainLayout->setSpacing(0);
    mainLayout->addWidget(c.pc);

    c.tsAbout = Named(new QWidget(c.pc), "tsAbout");
    c.pc->addTab(c.tsAbout, QStringLiteral("About..."));
    c.tsTraffic = Named(new QWidget(c.pc), "tsTraffic");
    c.pc->addTab(c.tsTraffic, QStringLiteral("Traffic monitor"));
    c.tsHistory = Named(new HistoryPage(c.pc), "tsHistory");
    c.pc->addTab(c.tsHistory, QStringLiteral("History"));
    c.tsPrograms = Named(new ProgramsPage(c.pc), "tsPrograms");
    c.pc->addTab(c.tsPrograms, QStringLiteral("Programs"));
    c.tsSettings = Named(new SettingsPage(c.pc), "tsSettings");
    c.pc->addTab(c.tsSettings, QStringLiteral("Settings"));

    BuildAboutPage(c);
    BuildDetailView(c);
    c.pc->setCurrentWidget(c.tsTraffic);

    BuildBottomPanel(c);
    return c;
}

} // namespace tarvimo::ui
