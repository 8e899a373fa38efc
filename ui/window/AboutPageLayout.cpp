#include "PageLayouts.h"

#include "Accessibility.h"
#include "ClickableLabel.h"
#include "WindowFilters.h"
#include "ui/shared/Fonts.h"
#include "ui/shared/Palette.h"
#include "ui/shared/WidgetHelpers.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace tarvimo::ui {

void BuildAboutPage(TMainFormControls& c) {
    c.Panel3 = Named(new Panel(c.tsAbout), "Panel3");
    c.Panel3->setGeometry(0, 0, 552, 321);
    // Lowered outer and raised inner bevel of one pixel each: a groove.
    c.Panel3->setFrameStyle(QFrame::Box | QFrame::Sunken);
    c.Panel3->setLineWidth(1);
    c.Panel3->setMidLineWidth(0);
    FillWithBevelled(c.Panel3, clMedGray);
    auto* pageLayout = new QVBoxLayout(c.tsAbout);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(c.Panel3);

    auto* keeper = new EdgeKeeper(c.Panel3);

    c.ProductName =
        Named(PlainLabel(QStringLiteral("About: wie schnell ist die WIFI oder LAN Verbindung"), c.Panel3),
              "ProductName");
    c.ProductName->setGeometry(35, 16, 480, 16);
    c.ProductName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    c.ProductName->setFont(RequestedFont(QStringLiteral("Tahoma"), 13, true));
    SetColor(c.ProductName, QPalette::WindowText, clMaroon);
    keeper->Keep(c.ProductName, EdgeKeeper::Hold::LeftAndRight);

    c.ProgramIcon = Named(new ClickableLabel(c.Panel3), "ProgramIcon");
    const QPixmap picture(QStringLiteral(":/about.jpg"));
    c.ProgramIcon->setPixmap(picture);
    c.ProgramIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    c.ProgramIcon->setGeometry(QRect(QPoint(143, 46), picture.isNull() ? QSize(203, 156) : picture.size()));
    c.ProgramIcon->setAccessibleName(QStringLiteral("Tarvimo"));
    c.ProgramIcon->setAccessibleDescription(QStringLiteral("The program's picture"));
    keeper->Keep(c.ProgramIcon, EdgeKeeper::Hold::LeftAndRight);

    c.Label3 =
        Named(PlainLabel(QStringLiteral("Tarvimo is a network analytic tool that examines local area network "
                                        "usage and provides a display of upload and download statistics. The "
                                        "main puropse of the application is monitoring (and counting) the IP "
                                        "traffic between your local area network (LAN) and Internet."),
                         c.Panel3),
              "Label3");
    c.Label3->setGeometry(71, 223, 444, 73);
    c.Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    c.Label3->setWordWrap(true);
    keeper->Keep(c.Label3, EdgeKeeper::Hold::LeftAndRight);

    c.StaticText1 = Named(new LinkLabel(c.Panel3), "StaticText1");
    c.StaticText1->setTextFormat(Qt::PlainText);
    c.StaticText1->setText(QStringLiteral("geändert noch 2015 test "));
    c.StaticText1->setGeometry(2, 302, 548, 17);
    c.StaticText1->setAlignment(Qt::AlignCenter);
    c.StaticText1->setFont(RequestedFont(QStringLiteral("Tahoma"), 11));
    SetColor(c.StaticText1, QPalette::WindowText, clBlue);
    c.StaticText1->setCursor(Qt::PointingHandCursor);
    c.StaticText1->setToolTip(QStringLiteral("Send an email to "));
    c.StaticText1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    c.StaticText1->setLineWidth(1);
    keeper->Keep(c.StaticText1, EdgeKeeper::Hold::Bottom);
}

} // namespace tarvimo::ui
