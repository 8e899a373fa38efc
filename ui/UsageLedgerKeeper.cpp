#include "UsageLedgerKeeper.h"

#include "settings/Settings.h"

#include <QFile>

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
    ReadPlansAgain(true);
}

UsageLedgerKeeper::~UsageLedgerKeeper() = default;

namespace {

// Notices are claimed at the first cycle and after every this many.
constexpr int kNoticeCycles = 60;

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
    if (!recorder_)
        return;
    recorder_->Cycle(rows, width);
    if (notifier_ && cyclesUntilNotices_-- <= 0) {
        cyclesUntilNotices_ = kNoticeCycles - 1;
        ReadPlansAgain();
        SendDueNotices();
    }
}

FileMark UsageLedgerKeeper::MarkOfSettingsFile() const {
    if (places_.SettingsFile.isEmpty())
        return {};
    return MarkOf(QFile::encodeName(places_.SettingsFile).toStdString());
}

void UsageLedgerKeeper::ReadPlansAgain(bool force) {
    const FileMark mark = MarkOfSettingsFile();
    if (!force && plansRead_ == mark)
        return;
    plansRead_ = mark;
    settings::PlansRead read;
    if (mark.Exists)
        read = settings::ReadPlans(places_.SettingsFile.toStdString());
    plans_ = std::move(read.Plans);
    planProblems_ = std::move(read.Problems);
    ++plansReadCount_;
}

bool UsageLedgerKeeper::SetPlans(const std::vector<settings::Plan>& plans, QString& error) {
    if (places_.SettingsFile.isEmpty()) {
        error = NoPlaceText();
        return false;
    }
    std::string reason;
    if (!settings::WritePlans(places_.SettingsFile.toStdString(), plans, reason)) {
        error = QStringLiteral("The plans could not be saved: ") + QString::fromStdString(reason) +
                QStringLiteral(".");
        return false;
    }
    ReadPlansAgain(true);
    return true;
}

std::optional<std::vector<ledger::PlanStatus>> UsageLedgerKeeper::PlanFigures() const {
    if (!recorder_)
        return std::nullopt;
    return recorder_->Plans(plans_);
}

void UsageLedgerKeeper::SetNotifier(ledger::Notifier* notifier, NumberSeparators separators) {
    notifier_ = notifier;
    separators_ = std::move(separators);
    cyclesUntilNotices_ = 0;
}

void UsageLedgerKeeper::SendDueNotices() {
    if (!recorder_ || !notifier_ || plans_.empty())
        return;
    for (const ledger::DueNotice& notice : recorder_->ClaimNotices(plans_, separators_))
        notifier_->Send(notice);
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
