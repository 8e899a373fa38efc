#include "SettingsSnapshot.h"

#include <QFile>

#include <utility>

namespace tarvimo::ui {

SettingsContents ReadSettingsFile(const std::string& path) {
    return {settings::Settings::Read(path), plans::ReadPlans(path)};
}

SettingsSnapshot::SettingsSnapshot(QString path, SettingsReader read)
    : path_(std::move(path)), read_(read ? std::move(read) : SettingsReader(ReadSettingsFile)) {}

FileMark SettingsSnapshot::Mark() const {
    if (path_.isEmpty())
        return {};
    return MarkOf(QFile::encodeName(path_).toStdString());
}

bool SettingsSnapshot::Refresh() {
    const FileMark mark = Mark();
    if (readMark_ == mark)
        return false;
    readMark_ = mark;
    contents_ = mark.exists ? read_(path_.toStdString()) : SettingsContents{};
    ++reads_;
    return true;
}

} // namespace tarvimo::ui
