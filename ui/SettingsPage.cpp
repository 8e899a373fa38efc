#include "SettingsPage.h"

#include "WidgetHelpers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

namespace tarvimo::ui {

namespace {

// Notes sit under the box they belong to, in line with its text.
QLabel* Note(const char* name, QCheckBox* box, QWidget* parent) {
    QLabel* note = Named(PlainLabel(QString(), parent), name);
    note->setWordWrap(true);
    note->setIndent(box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                    box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box));
    note->hide();
    return note;
}

} // namespace

SettingsPage::SettingsPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    showInTray_ = Named(new QCheckBox(QStringLiteral("Show in the tray"), this), "cbShowInTray");
    layout->addWidget(showInTray_);
    trayState_ = Note("lblTrayState", showInTray_, this);
    layout->addWidget(trayState_);

    startAtLogin_ = Named(new QCheckBox(QStringLiteral("Start at login"), this), "cbStartAtLogin");
    layout->addWidget(startAtLogin_);

    keepUsage_ = Named(new QCheckBox(QStringLiteral("Keep a usage history on this computer"), this),
                       "cbKeepUsageSettings");
    layout->addWidget(keepUsage_);

    auto* monthRow = new QHBoxLayout;
    auto* monthLabel = Named(PlainLabel(QStringLiteral("&Month starts on day"), this), "lblMonthStartsOn");
    monthStartsOn_ = Named(new QSpinBox(this), "seMonthStartsOn");
    monthStartsOn_->setRange(1, 31);
    // A typed day counts once it is complete (Enter or leaving the box), not at each digit.
    monthStartsOn_->setKeyboardTracking(false);
    monthStartsOn_->setAccessibleName(QStringLiteral("Month starts on day"));
    monthLabel->setBuddy(monthStartsOn_);
    monthRow->addWidget(monthLabel);
    monthRow->addWidget(monthStartsOn_);
    monthRow->addStretch(1);
    layout->addLayout(monthRow);

    layout->addStretch(1);
    status_ = Named(PlainLabel(QString(), this), "lblSettingsStatus");
    status_->setWordWrap(true);
    status_->hide();
    layout->addWidget(status_);

    connect(showInTray_, &QCheckBox::toggled, this, &SettingsPage::showInTrayToggled);
    connect(startAtLogin_, &QCheckBox::toggled, this, &SettingsPage::startAtLoginToggled);
    connect(keepUsage_, &QCheckBox::toggled, this, &SettingsPage::keepUsageToggled);
    connect(monthStartsOn_, &QSpinBox::valueChanged, this, &SettingsPage::monthStartsOnChanged);
}

void SettingsPage::ShowTrayNote(const QString& text) {
    if (trayState_->text() != text)
        trayState_->setText(text);
    trayState_->setVisible(!text.isEmpty());
}

void SettingsPage::ShowStatus(const QString& text) {
    if (status_->text() != text)
        status_->setText(text);
    status_->setVisible(!text.isEmpty());
}

} // namespace tarvimo::ui
