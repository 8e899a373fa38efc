#include "PlanDialog.h"

#include "ui/shared/WidgetHelpers.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tarvimo::ui {

namespace {

constexpr int kNameRole = Qt::UserRole;

// A caption for `field`, whose mnemonic moves to it; the field is named for screen readers after it.
QLabel* Caption(const QString& text, QWidget* field, QWidget* parent) {
    QLabel* label = PlainLabel(text, parent);
    label->setBuddy(field);
    field->setAccessibleName(QString(text).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
    return label;
}

} // namespace

PlanDialog::PlanDialog(const plans::Plan& plan, const std::vector<std::string>& interfaces,
                       std::vector<std::string> otherNames, QWidget* parent)
    : QDialog(parent), original_(plan), otherNames_(std::move(otherNames)) {
    setObjectName(QStringLiteral("PlanDialog"));
    setWindowTitle(plan.name.empty() ? QStringLiteral("New plan") : QStringLiteral("Edit plan"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    name_ = Named(new QLineEdit(this), "edPlanName");
    name_->setText(QString::fromStdString(plan.name));
    shownName_ = name_->text();
    form->addRow(Caption(QStringLiteral("&Name:"), name_, this), name_);
    AddCapRows(form, plan);
    counts_ = Named(new QComboBox(this), "cbPlanCounts");
    counts_->addItems({QStringLiteral("Received and sent"), QStringLiteral("Received only")});
    counts_->setCurrentIndex(plan.counts == plans::PlanCounts::ReceivedOnly ? 1 : 0);
    form->addRow(Caption(QStringLiteral("C&ounts:"), counts_, this), counts_);
    AddInterfaceList(form, plan, interfaces);
    AddResetDayRow(form, plan);
    layout->addLayout(form);

    problem_ = Named(PlainLabel(QString(), this), "lblPlanProblem");
    problem_->setWordWrap(true);
    problem_->hide();
    layout->addWidget(problem_);

    buttons_ =
        Named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "PlanButtons");
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The cap's number with its unit beside it, and the note on the units under them.
void PlanDialog::AddCapRows(QFormLayout* form, const plans::Plan& plan) {
    auto* capRow = new QHBoxLayout;
    cap_ = Named(new QLineEdit(this), "edPlanCap");
    unit_ = Named(new QComboBox(this), "cbPlanUnit");
    unit_->addItems({QStringLiteral("GB"), QStringLiteral("GiB")});
    unit_->setAccessibleName(QStringLiteral("Unit of the cap"));
    unit_->setCurrentIndex(plan.unit == plans::CapUnit::GiB ? 1 : 0);
    if (plan.cap > 0) {
        // The cap as the file has it, less its unit, which the box beside it shows.
        const std::string text = plans::CapText(plan.cap, plan.unit);
        cap_->setText(QString::fromStdString(text.substr(0, text.find(' '))));
    }
    capRow->addWidget(cap_, 1);
    capRow->addWidget(unit_);
    form->addRow(Caption(QStringLiteral("&Cap:"), cap_, this), capRow);
    auto* units = Named(
        PlainLabel(QStringLiteral("GB = 10\u2079 bytes, as plans are sold; GiB = 2\u00b3\u2070 bytes"), this),
        "lblPlanUnits");
    form->addRow(QString(), units);
}

// A box to tick for each interface the window knows and each the plan names, those it names ticked.
void PlanDialog::AddInterfaceList(QFormLayout* form, const plans::Plan& plan,
                                  const std::vector<std::string>& interfaces) {
    interfaces_ = Named(new QListWidget(this), "lbPlanInterfaces");
    interfaces_->setFixedHeight(interfaces_->fontMetrics().height() * 4 + 12);
    std::vector<std::string> offered = interfaces;
    for (const std::string& name : plan.interfaces)
        if (std::find(offered.begin(), offered.end(), name) == offered.end())
            offered.push_back(name);
    for (const std::string& name : offered) {
        const bool present = std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end();
        QString text = QString::fromStdString(name);
        if (!present)
            text += QStringLiteral(" (not present now)");
        auto* item = new QListWidgetItem(text, interfaces_);
        item->setData(kNameRole, QByteArray::fromStdString(name));
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        const bool named =
            std::find(plan.interfaces.begin(), plan.interfaces.end(), name) != plan.interfaces.end();
        item->setCheckState(named ? Qt::Checked : Qt::Unchecked);
    }
    form->addRow(Caption(QStringLiteral("&Interfaces:"), interfaces_, this), interfaces_);
}

void PlanDialog::AddResetDayRow(QFormLayout* form, const plans::Plan& plan) {
    resetDay_ = Named(new QSpinBox(this), "sePlanResetDay");
    resetDay_->setRange(1, 31);
    resetDay_->setValue(std::clamp(plan.resetDay, 1, 31));
    resetDay_->setToolTip(QStringLiteral("A shorter month resets on its last day."));
    auto* dayRow = new QHBoxLayout;
    dayRow->addWidget(resetDay_);
    dayRow->addStretch(1);
    form->addRow(Caption(QStringLiteral("&Resets on day:"), resetDay_, this), dayRow);
}

bool PlanDialog::Read(plans::Plan& plan, QString& problem) const {
    plan = original_;
    // A name the field cannot hold as it is (bytes that are not UTF-8) stays as it was unless it is edited.
    plan.name = name_->text() == shownName_ ? original_.name : name_->text().toStdString();
    if (plan.name.empty()) {
        problem = QStringLiteral("The plan needs a name.");
        return false;
    }
    if (std::find(otherNames_.begin(), otherNames_.end(), plan.name) != otherNames_.end()) {
        problem = QStringLiteral("Another plan has this name.");
        return false;
    }
    plans::CapUnit unit = unit_->currentIndex() == 1 ? plans::CapUnit::GiB : plans::CapUnit::GB;
    const std::string capText =
        cap_->text().trimmed().toStdString() + (unit == plans::CapUnit::GiB ? " GiB" : " GB");
    const std::optional<std::uint64_t> cap = plans::ParseCap(capText, unit);
    if (!cap || *cap == 0) {
        problem = QStringLiteral("The cap must be a number above 0, such as 50 or 2.5.");
        return false;
    }
    plan.cap = *cap;
    plan.unit = unit;
    plan.counts =
        counts_->currentIndex() == 1 ? plans::PlanCounts::ReceivedOnly : plans::PlanCounts::ReceivedAndSent;
    plan.interfaces.clear();
    for (int row = 0; row < interfaces_->count(); ++row) {
        const QListWidgetItem* item = interfaces_->item(row);
        if (item->checkState() == Qt::Checked)
            plan.interfaces.push_back(item->data(kNameRole).toByteArray().toStdString());
    }
    if (plan.interfaces.empty()) {
        problem = QStringLiteral("Tick the interfaces the plan is for.");
        return false;
    }
    plan.resetDay = resetDay_->value();
    if (const std::string why = plans::PlanProblem(plan); !why.empty()) {
        problem = QString::fromStdString(why);
        problem[0] = problem[0].toUpper();
        problem += QLatin1Char('.');
        return false;
    }
    return true;
}

void PlanDialog::done(int result) {
    if (result == QDialog::Accepted) {
        QString problem;
        if (!Read(result_, problem)) {
            problem_->setText(problem);
            problem_->show();
            return;
        }
    }
    QDialog::done(result);
}

} // namespace tarvimo::ui
