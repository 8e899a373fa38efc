#include "UsageLedgerKeeper.h"

#include "settings/Settings.h"

#include <utility>

namespace tarvimo::ui {

UsageLedgerKeeper::Places UsageLedgerKeeper::FromEnvironment() {
    Places places;
    places.SettingsFile = QString::fromStdString(settings::SettingsPath());
    places.LedgerPath = ledger::UsageLedgerPath();
    places.BootId = settings::ReadBootId();
    return places;
}

UsageLedgerKeeper::UsageLedgerKeeper(Places places, TrafficClock clock, ledger::RecorderOptions options)
    : places_(std::move(places)), clock_(std::move(clock)), options_(options) {
    if (places_.SettingsFile.isEmpty())
        return;
    const settings::Settings read = settings::Settings::Read(places_.SettingsFile.toStdString());
    monthStartDay_ = read.MonthStartsOn;
    if (read.KeepUsage && !places_.LedgerPath.empty())
        recorder_ =
            std::make_unique<ledger::UsageRecorder>(places_.LedgerPath, places_.BootId, clock_, options_);
}

UsageLedgerKeeper::~UsageLedgerKeeper() = default;

namespace {

QString NoPlaceText() {
    return QStringLiteral("There is no place for settings: neither XDG_CONFIG_HOME, XDG_STATE_HOME nor HOME "
                          "is set.");
}

QString NotSavedText(const std::string& reason) {
    return QStringLiteral("The setting could not be saved: ") + QString::fromStdString(reason) +
           QStringLiteral(".");
}

} // namespace

bool UsageLedgerKeeper::SetOn(bool on, QString& error) {
    if (on == IsOn())
        return true;
    if (places_.SettingsFile.isEmpty() || places_.LedgerPath.empty()) {
        error = NoPlaceText();
        return false;
    }
    std::string reason;
    if (!settings::WriteKeepUsage(places_.SettingsFile.toStdString(), on, reason)) {
        error = NotSavedText(reason);
        return false;
    }
    if (on) {
        // Counting starts now: nothing from before, nor from when it was last off, is credited.
        ledger::RecorderOptions switchedOn = options_;
        switchedOn.Start = ledger::CountingStart::SwitchedOn;
        recorder_ =
            std::make_unique<ledger::UsageRecorder>(places_.LedgerPath, places_.BootId, clock_, switchedOn);
    } else {
        recorder_->EndCounting();
        recorder_.reset();
    }
    return true;
}

bool UsageLedgerKeeper::SetMonthStartDay(int day, QString& error) {
    if (day == monthStartDay_)
        return true;
    if (places_.SettingsFile.isEmpty()) {
        error = NoPlaceText();
        return false;
    }
    std::string reason;
    if (!settings::WriteMonthStartsOn(places_.SettingsFile.toStdString(), day, reason)) {
        error = NotSavedText(reason);
        return false;
    }
    monthStartDay_ = day;
    return true;
}

void UsageLedgerKeeper::Cycle(const TMIBIfArray& rows, CounterWidth width) {
    if (recorder_)
        recorder_->Cycle(rows, width);
}

void UsageLedgerKeeper::Flush() {
    if (recorder_)
        recorder_->Flush();
}

QString UsageLedgerKeeper::StateText() const {
    if (!recorder_)
        return QStringLiteral("Off: nothing is recorded and no file is written.");
    return QString::fromStdString(recorder_->Status().Text);
}

std::optional<ledger::UsageReport> UsageLedgerKeeper::Report(const std::string& name) const {
    if (!recorder_)
        return std::nullopt;
    return recorder_->Report(name, monthStartDay_);
}

} // namespace tarvimo::ui
