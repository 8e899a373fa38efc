// The Settings page in the window: each box shows what the settings file, the desktop's autostart entries
// and the usage ledger hold, a change is saved where it belongs, the page's usage box and the History
// page's are one switch, and a change that cannot be saved is put back and said, while the window goes
// on counting.
#include "ui/settings/SettingsPage.h"
#include "tests/support/ScriptedInterfaceSource.h"
#include "ui/history/HistoryPage.h"
#include "ui/settings/SettingsPresenter.h"
#include "ui/window/MainFormUnit.h"

#include "settings/Autostart.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvimo::ui {
namespace {

using testing::ScriptedInterfaceSource;

// The test's own XDG_CONFIG_HOME and XDG_CONFIG_DIRS while it lives, which the window's autostart
// entries are read from.
class ConfigFolders {
public:
    explicit ConfigFolders(const QTemporaryDir& dir)
        : home_(dir.filePath(QStringLiteral("config"))), system_(dir.filePath(QStringLiteral("xdg"))),
          savedHome_(qgetenv("XDG_CONFIG_HOME")), savedDirs_(qgetenv("XDG_CONFIG_DIRS")),
          hadDirs_(qEnvironmentVariableIsSet("XDG_CONFIG_DIRS")) {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(system_));
    }
    ~ConfigFolders() {
        qputenv("XDG_CONFIG_HOME", savedHome_);
        if (hadDirs_)
            qputenv("XDG_CONFIG_DIRS", savedDirs_);
        else
            qunsetenv("XDG_CONFIG_DIRS");
    }
    ConfigFolders(const ConfigFolders&) = delete;
    ConfigFolders& operator=(const ConfigFolders&) = delete;

    const QString& Home() const { return home_; }
    std::string HomePath() const { return home_.toStdString(); }
    std::vector<std::string> SystemPaths() const { return {system_.toStdString()}; }

private:
    QString home_;
    QString system_;
    QByteArray savedHome_;
    QByteArray savedDirs_;
    bool hadDirs_;
};

void WriteFile(const QString& path, const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SettingsPageTest : public ::testing::Test {
protected:
    SettingsPageTest() {
        EXPECT_TRUE(dir_.isValid());
        places_.settingsFile = SettingsFile();
        places_.ledgerPath = dir_.filePath(QStringLiteral("state/tarvimo/usage.sqlite3")).toStdString();
        places_.bootId = "boot-one";
    }

    QString SettingsFile() const { return folders_.Home() + QStringLiteral("/tarvimo/tarvimo.conf"); }
    QString EntryFile() const {
        return folders_.Home() + QStringLiteral("/autostart/") +
               QString::fromStdString(settings::AutostartFileName());
    }

    // The timer runs, as in the program: only a failure of the program stops it.
    void Open() { form_ = std::make_unique<TMainForm>(source_, TrafficClock{}, nullptr, places_); }

    SettingsPage& Page() const { return *form_->Controls().tsSettings; }
    settings::AutostartState Autostart() const {
        return settings::ReadAutostart(folders_.HomePath(), folders_.SystemPaths());
    }

    QTemporaryDir dir_;
    ConfigFolders folders_{dir_};
    UsageLedgerKeeper::Places places_;
    ScriptedInterfaceSource source_;
    std::unique_ptr<TMainForm> form_;
};

TEST_F(SettingsPageTest, TheBoxesShowTheFileAndTheAutostartEntryAtStart) {
    struct Case {
        const char* name;
        QByteArray settings; // nothing: no file
        QByteArray entry;    // nothing: no entry of the user's
        bool showInTray;
        bool keepUsage;
        int monthStartsOn;
        bool startAtLogin;
        bool disabledNoted;
    };
    const QByteArray ours = QByteArray::fromStdString(settings::AutostartEntryText());
    const Case cases[] = {
        {"nothing written", {}, {}, false, false, 1, false, false},
        {"everything on", "[History]\nKeepUsage=true\nMonthStartsOn=15\n[Tray]\nShowInTray=true\n", ours,
         true, true, 15, true, false},
        {"tray alone", "[Tray]\nShowInTray=yes\n", {}, true, false, 1, false, false},
        {"started, then turned off in the desktop", "[History]\nMonthStartsOn=31\n", ours + "Hidden=true\n",
         false, false, 31, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(SettingsFile());
        QFile::remove(EntryFile());
        if (!c.settings.isNull())
            WriteFile(SettingsFile(), c.settings);
        if (!c.entry.isNull())
            WriteFile(EntryFile(), c.entry);
        Open();
        EXPECT_EQ(Page().ShowInTrayBox()->isChecked(), c.showInTray);
        EXPECT_EQ(form_->ShowInTray(), c.showInTray);
        EXPECT_EQ(Page().KeepUsageBox()->isChecked(), c.keepUsage);
        EXPECT_EQ(form_->Controls().tsHistory->KeepUsageBox()->isChecked(), c.keepUsage);
        EXPECT_EQ(Page().MonthStartsOnBox()->value(), c.monthStartsOn);
        EXPECT_EQ(Page().StartAtLoginBox()->isChecked(), c.startAtLogin);
        EXPECT_EQ(Page().StartAtLoginBox()->toolTip().contains(QStringLiteral("Turned off")), c.disabledNoted)
            << Page().StartAtLoginBox()->toolTip().toStdString();
        EXPECT_TRUE(Page().StatusLine()->isHidden());
        form_.reset();
    }
}

TEST_F(SettingsPageTest, EachBoxSavesWhereItsSettingLives) {
    Open();
    QSignalSpy trayChanges(form_.get(), &TMainForm::showInTrayChanged);
    const auto read = [this](const char* key) {
        return QSettings(SettingsFile(), QSettings::IniFormat).value(QLatin1String(key));
    };
    struct Case {
        const char* name;
        QCheckBox* box;
        std::function<bool()> saved;
    };
    const Case cases[] = {
        {"tray", Page().ShowInTrayBox(),
         [&] {
             return read("Tray/ShowInTray").toBool();
         }},
        {"autostart", Page().StartAtLoginBox(),
         [&] {
             return Autostart() == settings::AutostartState::On;
         }},
        {"usage history", Page().KeepUsageBox(),
         [&] {
             return read("History/KeepUsage").toBool();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool on : {true, false}) {
            c.box->setChecked(on);
            EXPECT_EQ(c.box->isChecked(), on);
            EXPECT_EQ(c.saved(), on);
        }
    }
    ASSERT_EQ(trayChanges.size(), 2);
    EXPECT_EQ(trayChanges.at(0).at(0).toBool(), true);
    EXPECT_EQ(trayChanges.at(1).at(0).toBool(), false);
    EXPECT_FALSE(form_->ShowInTray());
    // Turning it off again removes only the entry that was written.
    EXPECT_FALSE(QFile::exists(EntryFile()));
    EXPECT_TRUE(form_->Timer()->isActive());
}

TEST_F(SettingsPageTest, StartAtLoginIsReadAgainWhenThePageIsShown) {
    Open();
    EXPECT_FALSE(Page().StartAtLoginBox()->isChecked());
    // The user turns it on elsewhere, then off in the desktop's own settings.
    WriteFile(EntryFile(), QByteArray::fromStdString(settings::AutostartEntryText()));
    form_->Controls().pc->setCurrentWidget(&Page());
    EXPECT_TRUE(Page().StartAtLoginBox()->isChecked());
    form_->Controls().pc->setCurrentWidget(form_->Controls().tsTraffic);
    WriteFile(EntryFile(), QByteArray::fromStdString(settings::AutostartEntryText()) + "Hidden=true\n");
    form_->Controls().pc->setCurrentWidget(&Page());
    EXPECT_FALSE(Page().StartAtLoginBox()->isChecked());
    EXPECT_FALSE(Page().StartAtLoginBox()->toolTip().isEmpty());

    // Ticked, the entry disabled by the user starts the program again.
    Page().StartAtLoginBox()->setChecked(true);
    EXPECT_EQ(Autostart(), settings::AutostartState::On);
    EXPECT_TRUE(Page().StartAtLoginBox()->toolTip().isEmpty());
}

TEST_F(SettingsPageTest, TheTwoUsageBoxesAreOneSwitch) {
    Open();
    QCheckBox* here = Page().KeepUsageBox();
    QCheckBox* there = form_->Controls().tsHistory->KeepUsageBox();
    QSignalSpy fromHere(&Page(), &SettingsPage::keepUsageToggled);
    QSignalSpy fromThere(form_->Controls().tsHistory, &HistoryPage::keepUsageToggled);

    here->setChecked(true);
    EXPECT_TRUE(there->isChecked());
    EXPECT_TRUE(form_->Ledger().IsOn());
    there->setChecked(false);
    EXPECT_FALSE(here->isChecked());
    EXPECT_FALSE(form_->Ledger().IsOn());
    there->setChecked(true);
    EXPECT_TRUE(here->isChecked());
    // Each box spoke once for each of its own changes: following the other raised nothing.
    EXPECT_EQ(fromHere.size(), 1);
    EXPECT_EQ(fromThere.size(), 2);
}

// Root writes through a read-only folder: what is in the way here is a file where a folder must be.
TEST_F(SettingsPageTest, AChangeThatCannotBeSavedIsPutBackAndSaid) {
    struct Case {
        const char* name;
        QString inTheWay;
        std::function<void(SettingsPage&)> change;
        std::function<bool(SettingsPage&)> asBefore;
    };
    const QString settingsFolder = folders_.Home() + QStringLiteral("/tarvimo");
    const Case cases[] = {
        {"tray", settingsFolder, [](SettingsPage& page) { page.ShowInTrayBox()->setChecked(true); },
         [](SettingsPage& page) {
             return !page.ShowInTrayBox()->isChecked();
         }},
        {"autostart", folders_.Home() + QStringLiteral("/autostart"),
         [](SettingsPage& page) { page.StartAtLoginBox()->setChecked(true); },
         [](SettingsPage& page) {
             return !page.StartAtLoginBox()->isChecked();
         }},
        {"usage history", settingsFolder, [](SettingsPage& page) { page.KeepUsageBox()->setChecked(true); },
         [](SettingsPage& page) {
             return !page.KeepUsageBox()->isChecked();
         }},
        {"month start", settingsFolder, [](SettingsPage& page) { page.MonthStartsOnBox()->setValue(20); },
         [](SettingsPage& page) {
             return page.MonthStartsOnBox()->value() == 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(c.inTheWay, "in the way\n");
        Open();
        QSignalSpy trayChanges(form_.get(), &TMainForm::showInTrayChanged);
        c.change(Page());
        EXPECT_TRUE(c.asBefore(Page()));
        EXPECT_FALSE(Page().StatusLine()->isHidden());
        EXPECT_TRUE(Page().StatusLine()->text().contains(c.inTheWay))
            << Page().StatusLine()->text().toStdString();
        EXPECT_TRUE(form_->Timer()->isActive()) << "a setting not saved is no failure of the program";
        EXPECT_FALSE(form_->ShowInTray());
        EXPECT_FALSE(form_->Ledger().IsOn());
        EXPECT_EQ(form_->Ledger().MonthStartDay(), 1);
        EXPECT_EQ(trayChanges.size(), 0);
        EXPECT_EQ(ReadFile(c.inTheWay), "in the way\n");

        // Once the way is clear, the same change is saved and the line is cleared.
        ASSERT_TRUE(QFile::remove(c.inTheWay));
        c.change(Page()); // the box is as before, so this is a change again
        EXPECT_FALSE(c.asBefore(Page()));
        EXPECT_TRUE(Page().StatusLine()->isHidden());
        form_.reset();
        QDir(c.inTheWay).removeRecursively();
        QDir(settingsFolder).removeRecursively();
    }
}

TEST_F(SettingsPageTest, TheMonthStartReachesTheLedgerAndTheFile) {
    WriteFile(SettingsFile(), "[History]\nKeepUsage=true\n");
    Open();
    Page().MonthStartsOnBox()->setValue(15);
    EXPECT_EQ(form_->Ledger().MonthStartDay(), 15);
    EXPECT_EQ(QSettings(SettingsFile(), QSettings::IniFormat)
                  .value(QStringLiteral("History/MonthStartsOn"))
                  .toInt(),
              15);
    EXPECT_TRUE(form_->Ledger().IsOn());
    form_.reset();

    Open();
    EXPECT_EQ(form_->Ledger().MonthStartDay(), 15);
    EXPECT_EQ(Page().MonthStartsOnBox()->value(), 15);
}

TEST_F(SettingsPageTest, TheTrayNoteSaysWhatClosingTheWindowDoes) {
    struct Case {
        const char* name;
        std::optional<bool> available;
        bool showInTray;
        const char* note; // nullptr: no note
    };
    const Case cases[] = {
        {"not known yet", std::nullopt, true, nullptr},
        {"no tray, box off", false, false, "No tray was found on this desktop: closing the window quits."},
        {"no tray, box on", false, true, "No tray was found on this desktop: closing the window quits."},
        {"a tray, box off", true, false, nullptr},
        {"a tray, box on", true, true, "Closing the window hides it in the tray; Exit quits."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(SettingsFile());
        Open();
        if (c.available)
            form_->SettingsView().ShowTrayAvailability(*c.available);
        // Without a tray the box still takes the wish, and it is stored.
        Page().ShowInTrayBox()->setChecked(c.showInTray);
        EXPECT_EQ(form_->ShowInTray(), c.showInTray);
        EXPECT_EQ(Page().ShowInTrayBox()->isEnabled(), true);
        if (c.note) {
            EXPECT_FALSE(Page().TrayStateText()->isHidden());
            EXPECT_EQ(Page().TrayStateText()->text().toStdString(), c.note);
        } else {
            EXPECT_TRUE(Page().TrayStateText()->isHidden());
        }
        form_.reset();
    }
}

// The page on the window's fixed size: every text shows whole, with the longest notes it can carry.
TEST_F(SettingsPageTest, EveryTextFitsThePage) {
    WriteFile(SettingsFile(), "[Plan1]\nName=Home line\nCap=1000.5 GB\nInterfaces=eth0\nResetDay=31\n"
                              "[Plan2]\nName=Phone hotspot of the whole family and friends\nCap=0.25 GiB\n"
                              "Interfaces=wlan0\nResetDay=15\n");
    Open();
    form_->Timer()->stop(); // the scripted source has no tables to read
    form_->SettingsView().ShowTrayAvailability(false);
    form_->SettingsView().ShowStatus(QStringLiteral(
        "Starting at login could not be changed: cannot make the folder /home/someone/.config/autostart."));
    form_->Controls().pc->setCurrentWidget(&Page());
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();

    const QRect area = Page().rect();
    for (QCheckBox* box : {Page().ShowInTrayBox(), Page().StartAtLoginBox(), Page().KeepUsageBox()}) {
        SCOPED_TRACE(box->objectName().toStdString());
        EXPECT_TRUE(box->isVisible());
        const QStyle* style = box->style();
        EXPECT_LE(style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                      style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) +
                      box->fontMetrics().horizontalAdvance(box->text()),
                  box->width());
        EXPECT_TRUE(area.contains(box->geometry()));
    }
    for (QLabel* label : Page().findChildren<QLabel*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_TRUE(label->isVisible());
        EXPECT_TRUE(area.contains(label->geometry()));
        if (label->wordWrap())
            EXPECT_LE(label->heightForWidth(label->width()), label->height());
        else // a caption's mnemonic shows as the underline of its letter, not as an ampersand
            EXPECT_LE(label->fontMetrics().horizontalAdvance(QString(label->text()).remove(QLatin1Char('&'))),
                      label->contentsRect().width());
    }
    // The plans' caps and days show whole; a long name is cut short with its whole text in the tooltip.
    QTreeWidget* plans = Page().PlanList();
    ASSERT_EQ(plans->topLevelItemCount(), 2);
    EXPECT_TRUE(area.contains(plans->geometry()));
    for (int row = 0; row < plans->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = plans->topLevelItem(row);
        SCOPED_TRACE(item->text(0).toStdString());
        EXPECT_TRUE(plans->viewport()->rect().contains(plans->visualItemRect(item)));
        for (const int column : {1, 2})
            EXPECT_LE(plans->fontMetrics().horizontalAdvance(item->text(column)) + 6,
                      plans->columnWidth(column));
        EXPECT_FALSE(item->toolTip(0).isEmpty());
    }
    for (QPushButton* button : {Page().AddPlanButton(), Page().EditPlanButton(), Page().RemovePlanButton()}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_TRUE(
            area.contains(button->geometry().translated(button->parentWidget()->mapTo(&Page(), QPoint()))));
        EXPECT_GE(button->width(), button->sizeHint().width());
    }
    QSpinBox* day = Page().MonthStartsOnBox();
    EXPECT_TRUE(area.contains(day->geometry()));
    EXPECT_GE(day->width(), day->sizeHint().width());
    // Nothing on the page covers anything else.
    const QList<QWidget*> shown = Page().findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const QWidget* one : shown) {
        for (const QWidget* other : shown) {
            if (one != other && one->isVisible() && other->isVisible()) {
                EXPECT_FALSE(one->geometry().intersects(other->geometry()))
                    << one->objectName().toStdString() << " and " << other->objectName().toStdString();
            }
        }
    }

    const QString shot = QDir::current().filePath(QStringLiteral("settings-page.png"));
    EXPECT_TRUE(form_->grab().save(shot)) << shot.toStdString();
}

// The settings file is read once as the window starts, and again only once it changed: the usage
// ledger's keeper, the Settings page and the History page all go by what was read.
TEST_F(SettingsPageTest, TheSettingsFileIsReadOnceForEachChange) {
    WriteFile(SettingsFile(), "[History]\nMonthStartsOn=15\n[Tray]\nShowInTray=true\n"
                              "[Plan1]\nName=Home\nCap=50 GB\nInterfaces=eth0\nResetDay=1\n");
    int reads = 0;
    places_.readSettings = [&reads](const std::string& path) {
        ++reads;
        return ReadSettingsFile(path);
    };
    Open();
    EXPECT_EQ(reads, 1) << "as the window started";
    EXPECT_TRUE(form_->ShowInTray());
    EXPECT_EQ(form_->Ledger().MonthStartDay(), 15);

    const TMainFormControls& c = form_->Controls();
    // Each page in view in turn, and a cycle with each.
    const auto lookEverywhere = [&] {
        for (QWidget* page : {static_cast<QWidget*>(c.tsHistory), static_cast<QWidget*>(c.tsSettings),
                              c.tsTraffic, static_cast<QWidget*>(c.tsSettings)}) {
            c.pc->setCurrentWidget(page);
            form_->TimerTimer();
        }
    };
    lookEverywhere();
    EXPECT_EQ(reads, 1) << "the file is as it was";
    EXPECT_EQ(Page().PlanList()->topLevelItemCount(), 1);

    // Changed by hand while the window runs: it is read when it is next looked at, once.
    WriteFile(SettingsFile(), "[History]\nMonthStartsOn=15\n[Tray]\nShowInTray=true\n"
                              "[Plan1]\nName=Home\nCap=50 GB\nInterfaces=eth0\nResetDay=1\n"
                              "[Plan2]\nName=Phone\nCap=5 GB\nInterfaces=wwan0\nResetDay=9\n");
    lookEverywhere();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(Page().PlanList()->topLevelItemCount(), 2);
}

} // namespace
} // namespace tarvimo::ui
