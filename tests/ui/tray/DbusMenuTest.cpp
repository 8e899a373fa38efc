// The tray item's menu (com.canonical.dbusmenu) over a private session bus, called the ways the panels
// call it: xfce4-panel sends its clicks with EventGroup, GNOME's AppIndicator extension asks for the
// layout with two property names and then keeps only the properties it is sent, Plasma's importer copies
// the properties of ItemsPropertiesUpdated. Every call must answer, within a second, and every change of
// a property must reach the panel, a property back at its default too. And the item's tooltip, which
// one panel shows only the title of.
#include "tests/support/PrivateBus.h"
#include "tests/support/ScriptedInterfaceSource.h"
#include "ui/tray/TrayController.h"
#include "ui/window/MainFormUnit.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A click as a panel's library sends it in EventGroup: (isvu).
namespace tarvimo::ui::paneltest {
struct PanelEvent {
    int id = 0;
    QString what;
    QDBusVariant data;
    uint timestamp = 0;
};
using PanelEvents = QList<PanelEvent>;

inline QDBusArgument& operator<<(QDBusArgument& argument, const PanelEvent& event) {
    argument.beginStructure();
    argument << event.id << event.what << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, PanelEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.what >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}
} // namespace tarvimo::ui::paneltest

Q_DECLARE_METATYPE(tarvimo::ui::paneltest::PanelEvent)

namespace tarvimo::ui {
namespace {

using paneltest::PanelEvent;
using paneltest::PanelEvents;
using testing::CallOver;
using testing::MakeIfRow;
using testing::PrivateBus;
using testing::ScriptedInterfaceSource;

const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// The parts one after another. Built with +=: GCC 12 at -O3 warns falsely (-Wrestrict) on "text" + string.
template <typename... Parts> std::string Cat(const Parts&... parts) {
    std::string text;
    ((text += parts), ...);
    return text;
}

// What a value is on the wire and what it holds: "s:Quit", "b:false", "i:-1", "ay:", "aas:".
std::string Typed(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        const QString signature = argument.currentSignature();
        std::string held;
        if (signature == QLatin1String("aas")) {
            QList<QStringList> lists;
            argument >> lists;
            for (const QStringList& list : lists)
                held += Cat("[", list.join(QLatin1Char(',')).toStdString(), "]");
        }
        return Cat(signature.toStdString(), ":", held);
    }
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? "b:true" : "b:false";
    case QMetaType::Int:
        return Cat("i:", std::to_string(value.toInt()));
    case QMetaType::UInt:
        return Cat("u:", std::to_string(value.toUInt()));
    case QMetaType::QString:
        return Cat("s:", value.toString().toStdString());
    case QMetaType::QByteArray:
        return Cat("ay:", value.toByteArray().toHex().toStdString());
    case QMetaType::QStringList:
        return Cat("as:", value.toStringList().join(QLatin1Char(',')).toStdString());
    default:
        return Cat("?", value.metaType().name(), ":", value.toString().toStdString());
    }
}

std::string Plain(const QVariant& value) {
    const std::string typed = Typed(value);
    return typed.substr(typed.find(':') + 1);
}

// a{sv} as "{enabled=false,label=Freeze}", "" when empty.
std::string Properties(const QVariantMap& properties) {
    if (properties.isEmpty())
        return {};
    std::string text = "{";
    for (auto it = properties.begin(); it != properties.end(); ++it)
        text += Cat(it == properties.begin() ? "" : ",", it.key().toStdString(), "=", Plain(it.value()));
    return text + "}";
}

// Adds `word` to `text`, a space between.
void AppendWord(std::string& text, const std::string& word) {
    if (!text.empty())
        text += ' ';
    text += word;
}

// A layout (ia{sv}av) as "3{children-display=submenu}[100 1000]".
std::string Layout(const QDBusArgument& argument) {
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    std::string children;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        AppendWord(children, Layout(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return std::to_string(id) + Properties(properties) + (children.empty() ? "" : "[" + children + "]");
}

// a(ia{sv}) as "2{label=Unfreeze} 6{enabled=false}".
std::string ItemProperties(const QVariant& value) {
    const QDBusArgument argument = value.value<QDBusArgument>();
    std::string text;
    argument.beginArray();
    while (!argument.atEnd()) {
        int id = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> id >> properties;
        argument.endStructure();
        AppendWord(text, std::to_string(id) + Properties(properties));
    }
    argument.endArray();
    return text;
}

// a(ias) as "2:enabled,label".
std::string ItemKeys(const QVariant& value) {
    const QDBusArgument argument = value.value<QDBusArgument>();
    std::string text;
    argument.beginArray();
    while (!argument.atEnd()) {
        int id = 0;
        QStringList names;
        argument.beginStructure();
        argument >> id >> names;
        argument.endStructure();
        std::string keys = std::to_string(id);
        keys += ':';
        keys += names.join(QLatin1Char(',')).toStdString();
        AppendWord(text, keys);
    }
    argument.endArray();
    return text;
}

std::string Ids(const QVariant& value) {
    std::string text;
    for (const int id : qdbus_cast<QList<int>>(value))
        AppendWord(text, std::to_string(id));
    return text;
}

// The menu's signals as a panel gets them, one line each.
class SignalLog : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> lines;
    unsigned revision = 0; // of the last LayoutUpdated

public slots:
    void Got(const QDBusMessage& message) {
        const QVariantList arguments = message.arguments();
        if (message.member() == QLatin1String("ItemsPropertiesUpdated")) {
            lines.push_back("updated [" + ItemProperties(arguments.value(0)) + "] removed [" +
                            ItemKeys(arguments.value(1)) + "]");
        } else if (message.member() == QLatin1String("LayoutUpdated")) {
            revision = arguments.value(0).toUInt();
            lines.push_back("layout of " + std::to_string(arguments.value(1).toInt()));
        } else {
            lines.push_back(message.member().toStdString());
        }
    }
};

// The tray's menu in small: a disabled item, a submenu of radio items, a checkmark, a separator.
std::vector<TrayMenuItem> SampleMenu() {
    TrayMenuItem freeze = MenuItem(2, QStringLiteral("Freeze"));
    freeze.enabled = false;
    TrayMenuItem interfaces = MenuItem(3, QStringLiteral("Interface"));
    interfaces.children = {MenuItem(100, QStringLiteral("All"), TrayMenuItem::Toggle::Radio, true),
                           MenuItem(1000, QStringLiteral("eth0"), TrayMenuItem::Toggle::Radio)};
    TrayMenuItem separator;
    separator.id = 5;
    separator.separator = true;
    return {MenuItem(1, QStringLiteral("Show window")),
            freeze,
            interfaces,
            MenuItem(4, QStringLiteral("Start at login"), TrayMenuItem::Toggle::Checkmark),
            separator,
            MenuItem(6, QStringLiteral("Quit"))};
}

// The item `id` of `menu`, two levels deep.
TrayMenuItem& At(std::vector<TrayMenuItem>& menu, int id) {
    for (TrayMenuItem& item : menu) {
        if (item.id == id)
            return item;
        for (TrayMenuItem& child : item.children) {
            if (child.id == id)
                return child;
        }
    }
    throw std::out_of_range("no item " + std::to_string(id));
}

class DbusMenuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = new PrivateBus; }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }

    DbusMenuTest() : client_(QDBusConnection::connectToBus(bus_->address, NextClientName())) {}

    ~DbusMenuTest() override {
        const QString name = client_.name();
        client_ = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
    }

    void SetUp() override {
        qDBusRegisterMetaType<PanelEvent>();
        qDBusRegisterMetaType<PanelEvents>();
        ASSERT_TRUE(client_.isConnected());
        QString error;
        ASSERT_TRUE(item_.Publish(error)) << error.toStdString();
        item_.SetMenu(SampleMenu());
        for (const char* name : {"ItemsPropertiesUpdated", "LayoutUpdated", "ItemActivationRequested"}) {
            ASSERT_TRUE(client_.connect(item_.ServiceName(), kMenuPath, kMenuInterface, QLatin1String(name),
                                        &log_, SLOT(Got(QDBusMessage))));
        }
    }

    QDBusMessage Call(const QString& method, const QVariantList& arguments = {},
                      const QString& interface = kMenuInterface) {
        return CallOver(client_, item_.ServiceName(), kMenuPath, interface, method, arguments);
    }

    // The layout's revision, as GetLayout says it.
    unsigned Revision() {
        return Call(QStringLiteral("GetLayout"), {0, 0, QStringList()}).arguments().value(0).toUInt();
    }

    // Whatever the item sent before now has arrived: the bus keeps one sender's messages in order.
    void Settle() {
        Call(QStringLiteral("Ping"), {}, QStringLiteral("org.freedesktop.DBus.Peer"));
        QCoreApplication::processEvents();
    }

    static QString NextClientName() {
        static int clients = 0;
        return QStringLiteral("panel%1").arg(++clients);
    }

    static PrivateBus* bus_;
    QDBusConnection client_;
    StatusNotifierItem item_{QStringLiteral("io.github.tarvimo.Test"), QStringLiteral("Test")};
    SignalLog log_;
};

PrivateBus* DbusMenuTest::bus_ = nullptr;

::testing::AssertionResult Answered(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ReplyMessage)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << reply.errorName().toStdString() << ": " << reply.errorMessage().toStdString();
}

// An error that the item sent, not one that the bus made up because no answer came.
::testing::AssertionResult Refused(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage &&
        reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NoReply"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "answered " << reply.type() << " " << reply.errorName().toStdString();
}

TEST_F(DbusMenuTest, IntrospectionListsEveryMethodSignalAndProperty) {
    const QDBusMessage reply =
        Call(QStringLiteral("Introspect"), {}, QStringLiteral("org.freedesktop.DBus.Introspectable"));
    ASSERT_TRUE(Answered(reply));
    // Each member as "method Name(in)(out)", "signal Name(args)", "property Name type".
    std::vector<std::string> members;
    QXmlStreamReader xml(reply.arguments().value(0).toString());
    bool inMenu = false;
    std::string current;
    std::string in;
    std::string out;
    while (!xml.atEnd()) {
        xml.readNext();
        const auto name = xml.name();
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.isStartElement() && name == u"interface") {
            inMenu = attributes.value(QLatin1String("name")) == kMenuInterface;
        } else if (!inMenu) {
            continue;
        } else if (xml.isStartElement() && (name == u"method" || name == u"signal")) {
            current = name.toString().toStdString() + " " +
                      attributes.value(QLatin1String("name")).toString().toStdString();
            in.clear();
            out.clear();
        } else if (xml.isStartElement() && name == u"arg") {
            (attributes.value(QLatin1String("direction")) == u"out" ? out : in) +=
                attributes.value(QLatin1String("type")).toString().toStdString();
        } else if (xml.isEndElement() && name == u"method") {
            members.push_back(current + "(" + in + ")(" + out + ")");
        } else if (xml.isEndElement() && name == u"signal") {
            members.push_back(current + "(" + in + out + ")");
        } else if (xml.isStartElement() && name == u"property") {
            members.push_back("property " + attributes.value(QLatin1String("name")).toString().toStdString() +
                              " " + attributes.value(QLatin1String("type")).toString().toStdString());
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{
                           "method AboutToShow(i)(b)",
                           "method AboutToShowGroup(ai)(aiai)",
                           "method Event(isvu)()",
                           "method EventGroup(a(isvu))(ai)",
                           "method GetGroupProperties(aias)(a(ia{sv}))",
                           "method GetLayout(iias)(u(ia{sv}av))",
                           "method GetProperty(is)(v)",
                           "property IconThemePath as",
                           "property Status s",
                           "property TextDirection s",
                           "property Version u",
                           "signal ItemActivationRequested(iu)",
                           "signal ItemsPropertiesUpdated(a(ia{sv})a(ias))",
                           "signal LayoutUpdated(ui)",
                       }));
}

// The menu's own properties, as Properties.Get gives them.
TEST_F(DbusMenuTest, TheMenusPropertiesAreThere) {
    const struct {
        const char* name;
        std::string value;
    } cases[] = {
        {"Version", "u:3"},
        {"TextDirection", "s:ltr"},
        {"Status", "s:normal"},
        {"IconThemePath", "as:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QDBusMessage reply = Call(QStringLiteral("Get"), {kMenuInterface, QLatin1String(c.name)},
                                        QStringLiteral("org.freedesktop.DBus.Properties"));
        ASSERT_TRUE(Answered(reply));
        EXPECT_EQ(Typed(reply.arguments().value(0).value<QDBusVariant>().variant()), c.value);
    }
}

// GetProperty answers for every property of every item: its value, or its default when it has none.
TEST_F(DbusMenuTest, EveryPropertyOfEveryItemHasAValue) {
    const std::map<std::string, std::string> defaults = {
        {"type", "s:standard"},      {"label", "s:"},
        {"enabled", "b:true"},       {"visible", "b:true"},
        {"icon-name", "s:"},         {"icon-data", "ay:"},
        {"shortcut", "aas:"},        {"toggle-type", "s:"},
        {"toggle-state", "i:-1"},    {"children-display", "s:"},
        {"disposition", "s:normal"},
    };
    const std::map<int, std::map<std::string, std::string>> values = {
        {0, {{"children-display", "s:submenu"}}},
        {1, {{"label", "s:Show window"}}},
        {2, {{"label", "s:Freeze"}, {"enabled", "b:false"}}},
        {3, {{"label", "s:Interface"}, {"children-display", "s:submenu"}}},
        {100, {{"label", "s:All"}, {"toggle-type", "s:radio"}, {"toggle-state", "i:1"}}},
        {1000, {{"label", "s:eth0"}, {"toggle-type", "s:radio"}, {"toggle-state", "i:0"}}},
        {4, {{"label", "s:Start at login"}, {"toggle-type", "s:checkmark"}, {"toggle-state", "i:0"}}},
        {5, {{"type", "s:separator"}}},
        {6, {{"label", "s:Quit"}}},
    };
    for (const auto& [id, own] : values) {
        for (const auto& [name, fallback] : defaults) {
            SCOPED_TRACE(std::to_string(id) + " " + name);
            const QDBusMessage reply =
                Call(QStringLiteral("GetProperty"), {id, QString::fromStdString(name)});
            ASSERT_TRUE(Answered(reply));
            const auto value = own.find(name);
            EXPECT_EQ(Typed(reply.arguments().value(0).value<QDBusVariant>().variant()),
                      value == own.end() ? fallback : value->second);
        }
    }
}

// What a panel names that the menu does not have gets an error at once, never silence.
TEST_F(DbusMenuTest, UnknownItemsAndPropertiesGetAnError) {
    const QVariant data = QVariant::fromValue(QDBusVariant(0));
    const struct {
        const char* name;
        QString method;
        QVariantList arguments;
    } cases[] = {
        {"GetPropertyOfNoItem", QStringLiteral("GetProperty"), {99, QStringLiteral("label")}},
        {"GetPropertyNoOneHas", QStringLiteral("GetProperty"), {2, QStringLiteral("colour")}},
        {"GetLayoutUnderNoItem", QStringLiteral("GetLayout"), {99, -1, QStringList()}},
        {"GetGroupPropertiesOfNoItem",
         QStringLiteral("GetGroupProperties"),
         {QVariant::fromValue(QList<int>{99}), QStringList()}},
        {"EventOnNoItem", QStringLiteral("Event"), {99, QStringLiteral("clicked"), data, 0u}},
        {"AboutToShowNoItem", QStringLiteral("AboutToShow"), {99}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Refused(Call(c.method, c.arguments)));
    }
}

// GetLayout gives as many levels as asked (-1: all) and only the properties named (none named: all that
// differ from their default); GetGroupProperties likewise, for the items named (none named: every item).
TEST_F(DbusMenuTest, LayoutAndGroupPropertiesGiveWhatIsAskedFor) {
    const QStringList gnome = {QStringLiteral("type"), QStringLiteral("children-display")};
    const struct {
        const char* name;
        int parent;
        int depth;
        QStringList names;
        std::string layout;
    } layouts[] = {
        {"AllAsGnomeAsks", 0, -1, gnome,
         "0{children-display=submenu}[1 2 3{children-display=submenu}[100 1000] 4 5{type=separator} 6]"},
        {"RootAlone", 0, 0, gnome, "0{children-display=submenu}"},
        {"OneLevel", 0, 1, {QStringLiteral("enabled")}, "0[1 2{enabled=false} 3 4 5 6]"},
        {"Submenu",
         3,
         -1,
         {QStringLiteral("label"), QStringLiteral("toggle-state")},
         "3{label=Interface}[100{label=All,toggle-state=1} 1000{label=eth0,toggle-state=0}]"},
        {"EveryPropertySent", 2, 0, {}, "2{enabled=false,label=Freeze}"},
    };
    for (const auto& c : layouts) {
        SCOPED_TRACE(c.name);
        const QDBusMessage reply = Call(QStringLiteral("GetLayout"), {c.parent, c.depth, c.names});
        ASSERT_TRUE(Answered(reply));
        EXPECT_EQ(Layout(reply.arguments().value(1).value<QDBusArgument>()), c.layout);
    }

    const struct {
        const char* name;
        QList<int> ids;
        QStringList names;
        std::string properties;
    } groups[] = {
        {"Named", {2, 6}, {}, "2{enabled=false,label=Freeze} 6{label=Quit}"},
        {"OneGoneMeanwhile", {99, 5}, {}, "5{type=separator}"},
        {"Every",
         {},
         {QStringLiteral("type"), QStringLiteral("enabled")},
         "0 1 2{enabled=false} 3 100 1000 4 5{type=separator} 6"},
    };
    for (const auto& c : groups) {
        SCOPED_TRACE(c.name);
        const QDBusMessage reply =
            Call(QStringLiteral("GetGroupProperties"), {QVariant::fromValue(c.ids), c.names});
        ASSERT_TRUE(Answered(reply));
        EXPECT_EQ(ItemProperties(reply.arguments().value(0)), c.properties);
    }
}

// EventGroup, as xfce4-panel sends clicks: each click on an item that can be clicked reaches the program;
// the ids it does not know come back, and an error when it knows none.
TEST_F(DbusMenuTest, EventGroupClicksAndReturnsTheIdsNotFound) {
    std::vector<int> clicked;
    QObject::connect(&item_, &StatusNotifierItem::menuClicked, [&](int id) { clicked.push_back(id); });
    const auto event = [](int id, const char* what) {
        return PanelEvent{id, QLatin1String(what), QDBusVariant(0), 0};
    };
    const struct {
        const char* name;
        PanelEvents events;
        bool refused;
        std::string notFound;
        std::vector<int> clicked;
    } cases[] = {
        {"Quit", {event(6, "clicked")}, false, "", {6}},
        {"OneUnknown", {event(99, "clicked"), event(1, "clicked")}, false, "99", {1}},
        {"AllUnknown", {event(98, "clicked"), event(99, "clicked")}, true, "", {}},
        {"NotClicks", {event(3, "opened"), event(1, "hovered"), event(3, "closed")}, false, "", {}},
        // The disabled Freeze, the separator and the submenu do nothing.
        {"NothingToRun", {event(2, "clicked"), event(5, "clicked"), event(3, "clicked")}, false, "", {}},
        {"InSubmenu", {event(1000, "clicked")}, false, "", {1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clicked.clear();
        QDBusMessage call = QDBusMessage::createMethodCall(item_.ServiceName(), kMenuPath, kMenuInterface,
                                                           QStringLiteral("EventGroup"));
        call.setArguments({QVariant::fromValue(c.events)});
        const QDBusMessage reply = client_.call(call, QDBus::BlockWithGui, 1000);
        if (c.refused) {
            EXPECT_TRUE(Refused(reply));
        } else {
            ASSERT_TRUE(Answered(reply));
            EXPECT_EQ(Ids(reply.arguments().value(0)), c.notFound);
        }
        // The clicks are queued after the answer.
        Settle();
        QCoreApplication::processEvents();
        EXPECT_EQ(clicked, c.clicked);
    }
}

// Each change of the menu reaches the panel: the properties that changed, those gone back to their
// default, and the layout when items come or go.
TEST_F(DbusMenuTest, ChangesAreSignalled) {
    using Change = void (*)(std::vector<TrayMenuItem>&);
    const struct {
        const char* name;
        Change change;
        std::vector<std::string> lines;
        bool relayout;
    } cases[] = {
        {"Unchanged", [](auto&) {}, {}, false},
        {"EnabledAgain", [](auto& m) { At(m, 2).enabled = true; }, {"updated [] removed [2:enabled]"}, false},
        {"Disabled",
         [](auto& m) { At(m, 6).enabled = false; },
         {"updated [6{enabled=false}] removed []"},
         false},
        {"Relabelled",
         [](auto& m) { At(m, 2).label = QStringLiteral("Unfreeze"); },
         {"updated [2{label=Unfreeze}] removed []"},
         false},
        {"RadioMoved",
         [](auto& m) {
             At(m, 100).checked = false;
             At(m, 1000).checked = true;
         },
         {"updated [100{toggle-state=0} 1000{toggle-state=1}] removed []"},
         false},
        {"InterfaceCame",
         [](auto& m) {
             At(m, 3).children.push_back(
                 MenuItem(1001, QStringLiteral("wlan0"), TrayMenuItem::Toggle::Radio));
         },
         {"layout of 3"},
         true},
        {"ItemWent", [](auto& m) { m.erase(m.begin() + 3); }, {"layout of 0"}, true},
        {"SubmenuEmptied",
         [](auto& m) { At(m, 3).children.clear(); },
         {"updated [] removed [3:children-display]", "layout of 3"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        item_.SetMenu(SampleMenu());
        Settle();
        log_.lines.clear();
        const unsigned revision = Revision();
        std::vector<TrayMenuItem> menu = SampleMenu();
        c.change(menu);
        item_.SetMenu(menu);
        Settle();
        EXPECT_EQ(log_.lines, c.lines);
        if (c.relayout) {
            EXPECT_GT(log_.revision, revision);
            const QDBusMessage reply = Call(QStringLiteral("GetLayout"), {0, 0, QStringList()});
            ASSERT_TRUE(Answered(reply));
            EXPECT_EQ(reply.arguments().value(0).toUInt(), log_.revision);
        }
    }
}

// AboutToShow lets the program bring the menu up to date, and says whether it did.
TEST_F(DbusMenuTest, AboutToShowSaysWhetherTheMenuChanged) {
    bool change = true;
    QObject::connect(&item_, &StatusNotifierItem::menuAboutToShow, [&] {
        if (!change)
            return;
        std::vector<TrayMenuItem> menu = SampleMenu();
        menu[1].enabled = true;
        item_.SetMenu(menu);
    });
    QDBusMessage reply = Call(QStringLiteral("AboutToShow"), {0});
    ASSERT_TRUE(Answered(reply));
    EXPECT_TRUE(reply.arguments().value(0).toBool());
    Settle();
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"updated [] removed [2:enabled]"}));

    reply = Call(QStringLiteral("AboutToShow"), {3});
    ASSERT_TRUE(Answered(reply));
    EXPECT_FALSE(reply.arguments().value(0).toBool());

    change = false;
    reply = Call(QStringLiteral("AboutToShowGroup"), {QVariant::fromValue(QList<int>{0, 3, 99})});
    ASSERT_TRUE(Answered(reply));
    EXPECT_EQ(Ids(reply.arguments().value(0)), "");
    EXPECT_EQ(Ids(reply.arguments().value(1)), "99");
}

// The tray's own menu: Freeze, greyed while there is nothing to freeze, is enabled for the panel once
// interfaces come, and freezes them when clicked with EventGroup.
TEST_F(DbusMenuTest, FreezeIsEnabledForThePanelAndFreezesWhenClicked) {
    item_.Withdraw(); // the tray's own item takes the menu's path
    QTemporaryDir dir;
    UsageLedgerKeeper::Places places;
    places.settingsFile = dir.filePath(QStringLiteral("config/tarvimo/tarvimo.conf"));
    places.ledgerPath = dir.filePath(QStringLiteral("state/tarvimo/usage.sqlite3")).toStdString();
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", dir.filePath(QStringLiteral("xdg")).toUtf8());
    ScriptedInterfaceSource source;
    TimePoint now = std::chrono::system_clock::now();
    TMainForm form(
        source, [&] { return now; }, nullptr, places);
    form.Timer()->stop();
    TrayController tray(form);
    tray.SetWanted(true);
    ASSERT_TRUE(tray.Item().Published());
    SignalLog log;
    for (const char* name : {"ItemsPropertiesUpdated", "LayoutUpdated"}) {
        ASSERT_TRUE(client_.connect(tray.Item().ServiceName(), kMenuPath, kMenuInterface, QLatin1String(name),
                                    &log, SLOT(Got(QDBusMessage))));
    }
    const auto call = [&](const QString& method, const QVariantList& arguments) {
        return CallOver(client_, tray.Item().ServiceName(), kMenuPath, kMenuInterface, method, arguments);
    };
    const auto enabled = [&] {
        const QDBusMessage reply =
            call(QStringLiteral("GetProperty"), {int(TrayController::FreezeItem), QStringLiteral("enabled")});
        return reply.type() == QDBusMessage::ReplyMessage
                   ? Typed(reply.arguments().value(0).value<QDBusVariant>().variant())
                   : reply.errorName().toStdString();
    };
    EXPECT_EQ(enabled(), "b:false");

    // A first cycle with an interface: there is something to freeze.
    MIB_IFROW row = MakeIfRow({.index = 2, .in = 0, .out = 0, .name = "eth0"});
    row.dwType = MIB_IF_TYPE_ETHERNET;
    row.dwOperStatus = MIB_IF_OPER_STATUS_OPERATIONAL;
    source.PushTable({row});
    now += std::chrono::seconds(1);
    form.PollInterfaces();
    tray.Refresh();
    CallOver(client_, tray.Item().ServiceName(), kMenuPath, QStringLiteral("org.freedesktop.DBus.Peer"),
             QStringLiteral("Ping"), {});
    QCoreApplication::processEvents();
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "updated [] removed [" + std::to_string(TrayController::FreezeItem) + ":enabled]"),
              log.lines.end())
        << ::testing::PrintToString(log.lines);
    EXPECT_EQ(enabled(), "b:true");

    const PanelEvents events = {{TrayController::FreezeItem, QStringLiteral("clicked"), QDBusVariant(0), 0}};
    ASSERT_TRUE(Answered(call(QStringLiteral("EventGroup"), {QVariant::fromValue(events)})));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return ShownRates(form.Session(), {}).link == TrayLink::Frozen; }, 5000));
    const QDBusMessage label =
        call(QStringLiteral("GetProperty"), {int(TrayController::FreezeItem), QStringLiteral("label")});
    ASSERT_TRUE(Answered(label));
    EXPECT_EQ(Typed(label.arguments().value(0).value<QDBusVariant>().variant()), "s:Unfreeze");
    tray.SetWanted(false);
}

// The tooltip's title carries the rates: LXQt's panel shows the title alone. Plasma, xfce4-panel and
// waybar show the text under it, with every figure in full.
TEST_F(DbusMenuTest, TheToolTipsTitleCarriesTheRates) {
    const QString text = QStringLiteral("All interfaces but loopback\nReceived: 1.00 Mbps\nSent: 10.00 Kbps");
    const struct {
        const char* name;
        QString label;
        std::string title;
    } cases[] = {
        {"Rates", QStringLiteral("↓1.0M ↑10K"), "Test ↓1.0M ↑10K"},
        {"Disconnected", QStringLiteral("↓– ↑–"), "Test ↓– ↑–"},
        {"NoLabel", QString(), "Test"},
    };
    SignalLog log;
    ASSERT_TRUE(client_.connect(item_.ServiceName(), QStringLiteral("/StatusNotifierItem"),
                                QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("NewToolTip"),
                                &log, SLOT(Got(QDBusMessage))));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        item_.SetContent({QStringLiteral("Test"), text, QStringLiteral("↓8.0K ↑8.0K"), {}, {}});
        Settle();
        log.lines.clear();
        // Only the label changes: the tooltip changes with it.
        item_.SetContent({QStringLiteral("Test"), text, c.label, {}, {}});
        const QDBusMessage reply =
            CallOver(client_, item_.ServiceName(), QStringLiteral("/StatusNotifierItem"),
                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                     {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip")});
        ASSERT_TRUE(Answered(reply));
        const QDBusArgument toolTip =
            reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
        QString iconName;
        QString title;
        QString shown;
        toolTip.beginStructure();
        toolTip >> iconName;
        toolTip.beginArray();
        while (!toolTip.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray data;
            toolTip.beginStructure();
            toolTip >> width >> height >> data;
            toolTip.endStructure();
        }
        toolTip.endArray();
        toolTip >> title >> shown;
        toolTip.endStructure();
        EXPECT_EQ(title.toStdString(), c.title);
        EXPECT_EQ(shown, text);
        Settle();
        EXPECT_EQ(log.lines, std::vector<std::string>{"NewToolTip"});
    }
}

} // namespace
} // namespace tarvimo::ui

#include "DbusMenuTest.moc"
