#include "SettingsPage.h"

#include "ui/shared/WidgetHelpers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTreeWidget>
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
    AddSwitches(layout);
    layout->addLayout(AddMonthRow());
    AddPlans(layout);
    layout->addStretch(1);
    status_ = Named(PlainLabel(QString(), this), "lblSettingsStatus");
    status_->setWordWrap(true);
    status_->hide();
    layout->addWidget(status_);
    Connect();
    EnablePlanButtons();
}

// The tray with its note, starting at login and the usage history.
void SettingsPage::AddSwitches(QVBoxLayout* layout) {
    showInTray_ = Named(new QCheckBox(QStringLiteral("Show in the tray"), this), "cbShowInTray");
    layout->addWidget(showInTray_);
    trayState_ = Note("lblTrayState", showInTray_, this);
    layout->addWidget(trayState_);

    startAtLogin_ = Named(new QCheckBox(QStringLiteral("Start at login"), this), "cbStartAtLogin");
    layout->addWidget(startAtLogin_);

    keepUsage_ = Named(new QCheckBox(QStringLiteral("Keep a usage history on this computer"), this),
                       "cbKeepUsageSettings");
    layout->addWidget(keepUsage_);
}

QHBoxLayout* SettingsPage::AddMonthRow() {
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
    return monthRow;
}

// The plans' caption, their list with its buttons beside it, and the note on the units of their caps.
void SettingsPage::AddPlans(QVBoxLayout* layout) {
    auto* plansLabel = Named(PlainLabel(QStringLiteral("Data &plans:"), this), "lblPlans");
    layout->addWidget(plansLabel);
    auto* plansRow = new QHBoxLayout;
    AddPlanList();
    plansLabel->setBuddy(plans_);
    plansRow->addWidget(plans_, 1);
    QVBoxLayout* planButtons = AddPlanButtons();
    plansRow->addLayout(planButtons);
    // As tall as the buttons beside it: three plans show without scrolling.
    plans_->setFixedHeight(3 * addPlan_->sizeHint().height() + 2 * planButtons->spacing());
    layout->addLayout(plansRow);
    capUnits_ = Named(
        PlainLabel(QStringLiteral("GB = 10\u2079 bytes, as plans are sold; GiB = 2\u00b3\u2070 bytes"), this),
        "lblCapUnits");
    layout->addWidget(capUnits_);
}

void SettingsPage::AddPlanList() {
    plans_ = Named(new QTreeWidget(this), "lvPlans");
    plans_->setColumnCount(3);
    plans_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Cap"), QStringLiteral("Resets on day")});
    plans_->setRootIsDecorated(false);
    plans_->setUniformRowHeights(true);
    plans_->setAllColumnsShowFocus(true);
    plans_->setSelectionMode(QAbstractItemView::SingleSelection);
    plans_->setTextElideMode(Qt::ElideRight);
    plans_->header()->setStretchLastSection(false);
    plans_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    plans_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    plans_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    plans_->setAccessibleName(QStringLiteral("Data plans"));
}

QVBoxLayout* SettingsPage::AddPlanButtons() {
    auto* planButtons = new QVBoxLayout;
    planButtons->setSpacing(4);
    addPlan_ = Named(new QPushButton(QStringLiteral("&Add..."), this), "btnAddPlan");
    addPlan_->setAccessibleName(QStringLiteral("Add a plan"));
    editPlan_ = Named(new QPushButton(QStringLiteral("&Edit..."), this), "btnEditPlan");
    editPlan_->setAccessibleName(QStringLiteral("Edit the plan"));
    removePlan_ = Named(new QPushButton(QStringLiteral("&Remove"), this), "btnRemovePlan");
    removePlan_->setAccessibleName(QStringLiteral("Remove the plan"));
    for (QPushButton* button : {addPlan_, editPlan_, removePlan_})
        planButtons->addWidget(button);
    planButtons->addStretch(1);
    return planButtons;
}

void SettingsPage::Connect() {
    connect(showInTray_, &QCheckBox::toggled, this, &SettingsPage::showInTrayToggled);
    connect(startAtLogin_, &QCheckBox::toggled, this, &SettingsPage::startAtLoginToggled);
    connect(keepUsage_, &QCheckBox::toggled, this, &SettingsPage::keepUsageToggled);
    connect(monthStartsOn_, &QSpinBox::valueChanged, this, &SettingsPage::monthStartsOnChanged);
    connect(addPlan_, &QPushButton::clicked, this, &SettingsPage::addPlanClicked);
    connect(editPlan_, &QPushButton::clicked, this, [this] {
        if (SelectedPlan() >= 0)
            emit editPlanClicked(SelectedPlan());
    });
    connect(removePlan_, &QPushButton::clicked, this, [this] {
        if (SelectedPlan() >= 0)
            emit removePlanClicked(SelectedPlan());
    });
    connect(plans_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { emit editPlanClicked(plans_->indexOfTopLevelItem(item)); });
    connect(plans_, &QTreeWidget::itemSelectionChanged, this, &SettingsPage::EnablePlanButtons);
}

void SettingsPage::ShowPlans(const std::vector<plans::Plan>& plans, const QString& problems) {
    const int selected = SelectedPlan();
    const int count = static_cast<int>(plans.size());
    while (plans_->topLevelItemCount() > count)
        delete plans_->takeTopLevelItem(plans_->topLevelItemCount() - 1);
    for (int row = 0; row < count; ++row) {
        const plans::Plan& plan = plans[static_cast<std::size_t>(row)];
        QTreeWidgetItem* item = plans_->topLevelItem(row);
        if (!item) {
            item = new QTreeWidgetItem(plans_);
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        }
        const QString name = QString::fromStdString(plan.name);
        item->setText(0, name);
        // The whole name where the column cuts it short.
        item->setToolTip(0, Qt::convertFromPlainText(name));
        item->setText(1, QString::fromStdString(plans::CapText(plan.cap, plan.unit)));
        item->setText(2, QString::number(plan.resetDay));
    }
    if (selected >= 0 && selected < count)
        plans_->setCurrentItem(plans_->topLevelItem(selected));
    plans_->setToolTip(problems.isEmpty() ? QString() : Qt::convertFromPlainText(problems));
    EnablePlanButtons();
}

int SettingsPage::SelectedPlan() const {
    const QList<QTreeWidgetItem*> selected = plans_->selectedItems();
    return selected.isEmpty() ? -1 : plans_->indexOfTopLevelItem(selected.front());
}

void SettingsPage::EnablePlanButtons() {
    const bool any = SelectedPlan() >= 0;
    editPlan_->setEnabled(any);
    removePlan_->setEnabled(any);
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
