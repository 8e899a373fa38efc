// Interface names and descriptions that look like markup, are not UTF-8 or fill their fields: the
// window shows each as its literal characters and interprets none of it.
#include "iphelper/IPHLPAPI.h"
#include "iphelper/IPHelper.h"
#include "iphelper/linux/DeviceInfo.h"
#include "iphelper/linux/LinuxInterfaceSource.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ScriptedInterfaceSource.h"
#include "ui/window/MainFormLayout.h"
#include "ui/window/MainFormUnit.h"
#include "ui/window/TrafficTabs.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

using namespace Qt::StringLiterals;

namespace tarvimo::ui {
namespace {

using tarvimo::testing::EnterNamespace;
using tarvimo::testing::Ipv4;
using tarvimo::testing::NamespaceGuard;
using tarvimo::testing::ScriptedInterfaceSource;
using tarvimo::testing::Shell;

struct HostileCase {
    const char* label;
    std::string name;   // the kernel's name: at most 15 bytes
    std::string descr;  // what the source puts after the name, cut by the source to fit the row
    QString shownDescr; // the description as the window must show it
    friend std::ostream& operator<<(std::ostream& os, const HostileCase& c) { return os << c.label; }
};

MIB_IFROW HostileRow(const HostileCase& c) {
    MIB_IFROW row;
    row.dwIndex = 1;
    row.dwSpeed = 1'000'000'000;
    std::memcpy(row.szName, c.name.data(), c.name.size());
    netlink::SetDescription(row, c.descr);
    return row;
}

// 300 bytes of a three-byte character: the row holds 255 bytes, which would cut the 86th in two.
const std::string kEuros = [] {
    std::string text = "eth0 - ";
    while (text.size() < 300)
        text += "\u20AC";
    return text;
}();

const QString kEurosShown = [] {
    QString text = u"eth0 - "_s;
    // 7 bytes of prefix, then whole characters up to 255 bytes.
    text += QString((255 - 7) / 3, QChar(0x20AC));
    return text;
}();

const HostileCase kCases[] = {
    {"bold markup", "<b>x", "<b>x - <i>veth</i>", u"<b>x - <i>veth</i>"_s},
    {"image markup", "<img src=x>", "<img src=x> - <a href=\"y\">&amp;</a>",
     u"<img src=x> - <a href=\"y\">&amp;</a>"_s},
    {"bytes that are not UTF-8", "eth\xff\xfe", "eth\xff\xfe - \xc3(\x80<b>",
     u"eth\uFFFD\uFFFD - \uFFFD(\uFFFD<b>"_s},
    {"the full 15-byte name", "abcdefghijklmno", "abcdefghijklmno - veth", u"abcdefghijklmno - veth"_s},
    {"a description over 256 bytes", "eth0", kEuros, kEurosShown},
};

class HostileText : public ::testing::TestWithParam<HostileCase> {
protected:
    HostileText() {
        source_.addrTable = TMibIPAddrArray{{Ipv4(198, 18, 0, 1), 1}};
        source_.PushTable({HostileRow(GetParam())});
        form_ = std::make_unique<TMainForm>(source_);
        form_->Timer()->stop();
    }

    ScriptedInterfaceSource source_;
    std::unique_ptr<TMainForm> form_;
};

TEST_P(HostileText, ShowsTheLiteralCharactersAndInterpretsNothing) {
    const HostileCase& c = GetParam();
    form_->resize(form_->sizeHint());
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    form_->PollInterfaces();

    const TMainFormControls& controls = form_->Controls();
    TrafficTabs* tabs = controls.TrafficTabs;
    ASSERT_EQ(tabs->count(), 1);
    tabs->setTabIndex(0);
    EXPECT_EQ(tabs->caption(0), QString::fromStdString(FormatIPv4Address(Ipv4(198, 18, 0, 1))));
    EXPECT_EQ(tabs->toolTip(0), c.shownDescr);
    EXPECT_EQ(controls.ledAdapterDescription->text(), c.shownDescr);

    // The tooltip the strip shows goes through Qt::convertFromPlainText: markup in it is escaped.
    const QRect tab = tabs->tabRect(0);
    ASSERT_FALSE(tab.isNull());
    QHelpEvent help(QEvent::ToolTip, tab.center(), tabs->mapToGlobal(tab.center()));
    QApplication::sendEvent(tabs, &help);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), Qt::convertFromPlainText(c.shownDescr));
    QToolTip::hideText();

    // The description field's tooltip, when the text is too wide for it, is the same escaped text.
    if (c.descr.size() >= MAXLEN_IFDESCR) {
        EXPECT_TRUE(form_->AdapterDescriptionHintShown());
    }
    if (form_->AdapterDescriptionHintShown()) {
        EXPECT_EQ(controls.ledAdapterDescription->toolTip(), Qt::convertFromPlainText(c.shownDescr));
    }
    for (const QString& tip :
         {Qt::convertFromPlainText(c.shownDescr), controls.ledAdapterDescription->toolTip()}) {
        EXPECT_FALSE(tip.contains(u"<b>x"_s)) << tip.toStdString();
        EXPECT_FALSE(tip.contains(u"<img"_s)) << tip.toStdString();
    }
    if (c.descr.starts_with("<b>")) {
        EXPECT_TRUE(Qt::convertFromPlainText(c.shownDescr).contains(u"&lt;b&gt;"_s));
    }

    // Whatever label of the window shows any of it shows it as plain text.
    for (const QLabel* label : form_->findChildren<QLabel*>()) {
        if (label->objectName() != u"qtooltip_label"_s && label->text().contains(c.shownDescr.left(4)) &&
            !c.shownDescr.left(4).isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Names, HostileText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.label))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// A veth named like markup, with an alias of markup: the kernel's source hands the name over byte for
// byte, describes the link by its name and kind (the alias is no part of it), and the window shows it
// as it is.
TEST(HostileKernelText, MarkupNameFromTheKernelReachesTheWindowAsItIs) {
    if (geteuid() != 0)
        GTEST_SKIP() << "creating network namespaces needs root";
    // A network namespace of the test's own, removed however the test ends.
    const std::string ns = "tvhostile" + std::to_string(getpid());
    NamespaceGuard guard;
    if (guard.Add(ns).status != 0)
        GTEST_SKIP() << "cannot create a network namespace";
    ASSERT_EQ(Shell("ip -n " + ns + " link add '<b>x' type veth peer name '<i>y'").status, 0);
    ASSERT_EQ(Shell("ip -n " + ns + " link set '<b>x' alias '<i>alias</i> <img src=y>'").status, 0);

    std::unique_ptr<LinuxInterfaceSource> source;
    {
        const EnterNamespace inside(ns);
        ASSERT_TRUE(inside.Entered());
        source = std::make_unique<LinuxInterfaceSource>();
    }

    TMIBIfArray rows;
    ASSERT_TRUE(source->ReadIfTable(rows));
    const MIB_IFROW* markup = nullptr;
    for (const MIB_IFROW& row : rows) {
        if (std::strcmp(row.szName, "<b>x") == 0)
            markup = &row;
    }
    ASSERT_NE(markup, nullptr);
    const std::string descr(reinterpret_cast<const char*>(markup->bDescr), markup->dwDescrLen - 1);
    EXPECT_EQ(descr, "<b>x - veth");

    TMainForm form(*source);
    form.Timer()->stop();
    form.PollInterfaces();
    TrafficTabs* tabs = form.Controls().TrafficTabs;
    bool shown = false;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->toolTip(i) == u"<b>x - veth"_s) {
            shown = true;
            tabs->setTabIndex(i);
            EXPECT_EQ(form.Controls().ledAdapterDescription->text(), u"<b>x - veth"_s);
        }
    }
    EXPECT_TRUE(shown);
}

} // namespace
} // namespace tarvimo::ui
