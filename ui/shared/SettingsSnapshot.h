// The settings file as the window last read it: the settings' values and the data plans. The usage
// ledger's keeper, the Settings page and the History page share one, which reads the file again only
// when it changed (its size, time or inode).
#pragma once

#include "base/Files.h"
#include "plans/Plans.h"
#include "settings/Settings.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo::ui {

// What the settings file holds: the settings' values and the data plans.
struct SettingsContents {
    settings::Settings values;
    plans::PlansRead plans;
};
// Reads the settings file at `path`.
using SettingsReader = std::function<SettingsContents(const std::string& path)>;
// The file's own reader: a missing or unreadable file gives the defaults and no plans.
SettingsContents ReadSettingsFile(const std::string& path);

class SettingsSnapshot {
public:
    // The file at `path` ("" when there is no place for it: the defaults, never read), read through
    // `read` (empty: ReadSettingsFile). Reads nothing yet.
    explicit SettingsSnapshot(QString path, SettingsReader read = {});

    SettingsSnapshot(const SettingsSnapshot&) = delete;
    SettingsSnapshot& operator=(const SettingsSnapshot&) = delete;

    const QString& Path() const { return path_; }
    // Reads the file when it changed since it was last read, or never was. Returns whether it did.
    bool Refresh();

    const settings::Settings& Values() const { return contents_.values; }
    const std::vector<plans::Plan>& Plans() const { return contents_.plans.plans; }
    // What was wrong with the plan sections that were left as they are, one line each.
    const std::vector<std::string>& PlanProblems() const { return contents_.plans.problems; }
    // Moves each time the file is read.
    int Reads() const { return reads_; }

private:
    FileMark Mark() const;

    QString path_;
    SettingsReader read_;
    SettingsContents contents_;
    std::optional<FileMark> readMark_; // the file when it was last read
    int reads_ = 0;
};

} // namespace tarvimo::ui
