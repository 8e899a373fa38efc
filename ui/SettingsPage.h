// The Settings page: the tray, starting at login, the usage history's switch and the day its months
// start on. A view only: SettingsPresenter decides what it shows.
#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QSpinBox;

namespace tarvimo::ui {

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);

    QCheckBox* ShowInTrayBox() const { return showInTray_; }
    QLabel* TrayStateText() const { return trayState_; }
    QCheckBox* StartAtLoginBox() const { return startAtLogin_; }
    QCheckBox* KeepUsageBox() const { return keepUsage_; }
    QSpinBox* MonthStartsOnBox() const { return monthStartsOn_; }
    // The last change that could not be saved, in plain words; empty when the last one was.
    QLabel* StatusLine() const { return status_; }

    // A plain-text note under the tray's box, hidden while empty.
    void ShowTrayNote(const QString& text);
    void ShowStatus(const QString& text);

signals:
    // The user changed a setting; the page shows the change until the presenter says otherwise.
    void showInTrayToggled(bool on);
    void startAtLoginToggled(bool on);
    void keepUsageToggled(bool on);
    void monthStartsOnChanged(int day);

private:
    QCheckBox* showInTray_ = nullptr;
    QLabel* trayState_ = nullptr;
    QCheckBox* startAtLogin_ = nullptr;
    QCheckBox* keepUsage_ = nullptr;
    QSpinBox* monthStartsOn_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace tarvimo::ui
