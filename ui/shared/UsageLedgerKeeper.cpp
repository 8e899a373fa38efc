#include "UsageLedgerKeeper.h"

#include "settings/Settings.h"
#include "usage/LedgerPath.h"

#include <utility>

namespace tarvimo::ui {

UsageLedgerKeeper::Places UsageLedgerKeeper::FromEnvironment() {
    Places places;
    places.settingsFile = QString::fromStdString(settings::SettingsPath());
    places.ledgerPath = usage::UsageLedgerPath();
    places.bootId = settings::ReadBootId();
    return places;
}

UsageLedgerKeeper::UsageLedgerKeeper(Places places, SettingsSnapshot& settings, TrafficClock clock,
                                     usage::RecorderOptions options)
    : places_(std::move(places)), settings_(settings), clock_(std::move(clock)), options_(options),
      noticeCadence_(options_.monotonic) {
    settings_.Refresh();
    if (places_.settingsFile.isEmpty())
        return;
    const settings::Settings& read = settings_.Values();
    monthStartDay_ = read.monthStartsOn;
    if (read.keepUsage && !places_.ledgerPath.empty())
        recorder_ =
            std::make_unique<usage::UsageRecorder>(places_.ledgerPath, places_.bootId, clock_, options_);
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
    if (places_.settingsFile.isEmpty() || places_.ledgerPath.empty()) {
        error = NoPlaceText();
        return false;
    }
    std::string reason;
    if (!settings::WriteKeepUsage(places_.settingsFile.toStdString(), on, reason)) {
        error = NotSavedText(reason);
        return false;
    }
    if (on) {
        // Counting starts now: nothing from before, nor from when it was last off, is credited.
        usage::RecorderOptions switchedOn = options_;
        switchedOn.start = usage::CountingStart::SwitchedOn;
        recorder_ =
            std::make_unique<usage::UsageRecorder>(places_.ledgerPath, places_.bootId, clock_, switchedOn);
    } else {
        recorder_->EndCounting();
        recorder_.reset();
    }
    return true;
}

bool UsageLedgerKeeper::SetMonthStartDay(int day, QString& error) {
    if (day == monthStartDay_)
        return true;
    if (places_.settingsFile.isEmpty()) {
        error = NoPlaceText();
        return false;
    }
    std::string reason;
    if (!settings::WriteMonthStartsOn(places_.settingsFile.toStdString(), day, reason)) {
        error = NotSavedText(reason);
        return false;
    }
    monthStartDay_ = day;
    return true;
}

void UsageLedgerKeeper::Cycle(const TMIBIfArray& rows, CounterWidth width) {
    if (!recorder_)
        return;
    recorder_->Cycle(rows, width);
    if (notifier_ && noticeCadence_.Due()) {
        settings_.Refresh();
        SendDueNotices();
    }
}

bool UsageLedgerKeeper::SetPlans(const std::vector<plans::Plan>& plans, QString& error) {
    if (places_.settingsFile.isEmpty()) {
        error = NoPlaceText();
        return false;
    }
    std::string reason;
    if (!plans::WritePlans(places_.settingsFile.toStdString(), plans, reason)) {
        error = QStringLiteral("The plans could not be saved: ") + QString::fromStdString(reason) +
                QStringLiteral(".");
        return false;
    }
    settings_.Refresh();
    return true;
}

std::optional<std::vector<plans::PlanStatus>> UsageLedgerKeeper::PlanFigures() const {
    if (!recorder_)
        return std::nullopt;
    return plans::ReadPlanStatuses(*recorder_, settings_.Plans());
}

void UsageLedgerKeeper::SetNotifier(plans::Notifier* notifier, NumberSeparators separators) {
    notifier_ = notifier;
    separators_ = std::move(separators);
    noticeCadence_.Restart();
}

void UsageLedgerKeeper::SendDueNotices() {
    if (!recorder_ || !notifier_ || settings_.Plans().empty())
        return;
    plans::SendNotices(*recorder_, settings_.Plans(), separators_, *notifier_);
}

void UsageLedgerKeeper::Flush() {
    if (recorder_)
        recorder_->Flush();
}

QString UsageLedgerKeeper::StateText() const {
    if (!recorder_)
        return QStringLiteral("Off: nothing is recorded and no file is written.");
    return QString::fromStdString(recorder_->Status().text);
}

std::optional<usage::UsageReport> UsageLedgerKeeper::Report(const std::string& name) const {
    if (!recorder_)
        return std::nullopt;
    return recorder_->Report(name, monthStartDay_);
}

} // namespace tarvimo::ui
