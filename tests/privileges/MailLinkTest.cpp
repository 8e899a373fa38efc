// The About page's mail link is made of the program's fixed address alone: no text the system supplies,
// such as an adapter description made to look like the rest of a mail link, can add a subject, a copy
// or another address to it.
#include "tests/support/ScriptedInterfaceSource.h"
#include "tests/support/UrlCatcher.h"
#include "ui/window/ClickableLabel.h"
#include "ui/window/MainFormUnit.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvimo::ui {
namespace {

using tarvimo::testing::MakeIfRow;
using tarvimo::testing::ScriptedInterfaceSource;
using tarvimo::testing::UrlCatcher;

TEST(MailLink, NothingTheSystemSuppliesReachesTheLink) {
    const std::string descriptions[] = {
        "eth0?subject=Invoice",
        "eth0&cc=attacker@example.net",
        "eth0?subject=x&cc=attacker@example.net&bcc=other@example.net&body=y",
        "mailto:attacker@example.net",
        "eth0\r\nBcc: attacker@example.net",
        "%3Fsubject%3Dx%26cc%3Dattacker%40example.net",
        "<a href=\"mailto:attacker@example.net\">x</a>",
    };
    const QUrl expected(QStringLiteral("mailto:") + QLatin1String(kContactMailAddress));
    UrlCatcher catcher(QStringLiteral("mailto"));
    ScriptedInterfaceSource source;
    TMainForm form(source);
    form.Timer()->stop();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Controls().pc->setCurrentWidget(form.Controls().tsAbout);

    TMIBIfArray table;
    for (const std::string& descr : descriptions) {
        SCOPED_TRACE(descr);
        // Each new interface becomes the current record.
        table.push_back(MakeIfRow({.index = std::uint32_t(table.size() + 1), .descr = descr, .name = descr}));
        source.PushTable(table);
        form.PollInterfaces();
        ASSERT_NE(form.CurrentTraffic(), nullptr);
        ASSERT_EQ(form.CurrentTraffic()->AdapterDescr(), descr);
        catcher.urls.clear();

        QTest::mouseClick(form.Controls().StaticText1, Qt::LeftButton);

        ASSERT_EQ(catcher.urls.size(), 1u);
        EXPECT_EQ(catcher.urls[0], expected);
        EXPECT_EQ(catcher.urls[0].toString(QUrl::FullyEncoded).toStdString(),
                  std::string("mailto:") + kContactMailAddress);
        EXPECT_FALSE(catcher.urls[0].hasQuery());
    }
}

// Keyboard and screen reader users reach the link with Tab and open the same fixed link as a click.
TEST(MailLink, TheKeyboardAndScreenReadersOpenTheSameLink) {
    const QUrl expected(QStringLiteral("mailto:") + QLatin1String(kContactMailAddress));
    UrlCatcher catcher(QStringLiteral("mailto"));
    ScriptedInterfaceSource source;
    TMainForm form(source);
    form.Timer()->stop();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.Controls().pc->setCurrentWidget(form.Controls().tsAbout);
    LinkLabel* link = form.Controls().StaticText1;

    // From the page control's tabs, Tab goes on to the link.
    form.Controls().pc->setFocus(Qt::TabFocusReason);
    QWidget* focused = QApplication::focusWidget();
    for (int i = 0; i < 5 && focused != link; ++i) {
        QTest::keyClick(focused, Qt::Key_Tab);
        focused = QApplication::focusWidget();
    }
    ASSERT_EQ(focused, link);

    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Press press : {Press{Qt::Key_Return, Qt::NoModifier}, Press{Qt::Key_Enter, Qt::KeypadModifier},
                              Press{Qt::Key_Space, Qt::NoModifier}}) {
        SCOPED_TRACE(press.key);
        catcher.urls.clear();
        QTest::keyClick(link, press.key, press.modifiers);
        ASSERT_EQ(catcher.urls.size(), 1u);
        EXPECT_EQ(catcher.urls[0], expected);
    }
    // Other keys leave it alone.
    catcher.urls.clear();
    QTest::keyClick(link, Qt::Key_A);
    QTest::keyClick(link, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(catcher.urls.empty());

    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(link);
    ASSERT_NE(node->actionInterface(), nullptr);
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(catcher.urls[0], expected);
}

} // namespace
} // namespace tarvimo::ui
