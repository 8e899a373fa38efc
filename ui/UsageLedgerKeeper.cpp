#include "UsageLedgerKeeper.h"

#include <QSettings>

#include <utility>

namespace tarvimo::ui {

namespace {

const QString KeepUsageKey = QStringLiteral("History/KeepUsage");
const QString MonthStartsOnKey = QStringLiteral("History/MonthStartsOn");

} // namespace

UsageLedgerKeeper::Places UsageLedgerKeeper::FromEnvironment() {
    Places places;
    const std::string config = ledger::XdgBaseDirectory("XDG_CONFIG_HOME", ".config");
    if (!config.empty())
        places.SettingsFile = QString::fromStdString(config) + QStringLiteral("/tarvimo/tarvimo.conf");
    places.LedgerPath = ledger::UsageLedgerPath();
    places.BootId = ledger::ReadBootId();
    return places;
}

UsageLedgerKeeper::UsageLedgerKeeper(Places places, TrafficClock clock, ledger::RecorderOptions options)
    : Places_(std::move(places)), Clock_(std::move(clock)), Options_(options) {
    if (Places_.SettingsFile.isEmpty())
        return;
    const QSettings settings(Places_.SettingsFile, QSettings::IniFormat);
    bool isNumber = false;
    const int day = settings.value(MonthStartsOnKey, ledger::kDefaultMonthStartDay).toInt(&isNumber);
    MonthStartDay_ = isNumber ? ledger::ClampMonthStartDay(day) : ledger::kDefaultMonthStartDay;
    // A hand-written "yes" or "1" means on as well; anything unreadable means off.
    if (settings.value(KeepUsageKey, false).toBool() && !Places_.LedgerPath.empty())
        Recorder_ =
            std::make_unique<ledger::UsageRecorder>(Places_.LedgerPath, Places_.BootId, Clock_, Options_);
}

UsageLedgerKeeper::~UsageLedgerKeeper() = default;

bool UsageLedgerKeeper::SetOn(bool on, QString& error) {
    if (on == IsOn())
        return true;
    if (Places_.SettingsFile.isEmpty() || Places_.LedgerPath.empty()) {
        error =
            QStringLiteral("There is no place for settings: neither XDG_CONFIG_HOME, XDG_STATE_HOME nor HOME "
                           "is set.");
        return false;
    }
    QSettings settings(Places_.SettingsFile, QSettings::IniFormat);
    settings.setValue(KeepUsageKey, on);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        error =
            QStringLiteral("The setting could not be saved in ") + Places_.SettingsFile + QStringLiteral(".");
        return false;
    }
    if (on) {
        Recorder_ =
            std::make_unique<ledger::UsageRecorder>(Places_.LedgerPath, Places_.BootId, Clock_, Options_);
    } else {
        Recorder_->Flush();
        Recorder_.reset();
    }
    return true;
}

void UsageLedgerKeeper::Cycle(const TMIBIfArray& rows) {
    if (Recorder_)
        Recorder_->Cycle(rows);
}

void UsageLedgerKeeper::Flush() {
    if (Recorder_)
        Recorder_->Flush();
}

QString UsageLedgerKeeper::StateText() const {
    if (!Recorder_)
        return QStringLiteral("Off: nothing is recorded and no file is written.");
    return QString::fromStdString(Recorder_->Status().Text);
}

std::optional<ledger::UsageReport> UsageLedgerKeeper::Report(const std::string& name) const {
    if (!Recorder_)
        return std::nullopt;
    return Recorder_->Report(name, MonthStartDay_);
}

} // namespace tarvimo::ui
