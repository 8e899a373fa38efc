// A data plan's editor: its name, cap and unit, what counts, its interfaces and the day it resets. It
// accepts only a plan that can be kept; the window saves it.
#pragma once

#include "plans/Plans.h"

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;

namespace tarvimo::ui {

class PlanDialog : public QDialog {
    Q_OBJECT
public:
    // Edits `plan` (a new one when its name is empty). `interfaces` are the ones the window knows, offered
    // with those the plan names; `otherNames` the names the other plans already have.
    PlanDialog(const plans::Plan& plan, const std::vector<std::string>& interfaces,
               std::vector<std::string> otherNames, QWidget* parent = nullptr);

    // The plan as the dialog was accepted with.
    const plans::Plan& Result() const { return result_; }

    QLineEdit* NameField() const { return name_; }
    QLineEdit* CapField() const { return cap_; }
    QComboBox* UnitBox() const { return unit_; }
    QComboBox* CountsBox() const { return counts_; }
    QListWidget* InterfaceList() const { return interfaces_; }
    QSpinBox* ResetDayBox() const { return resetDay_; }
    // Why the plan cannot be kept yet; hidden while there is nothing to say.
    QLabel* ProblemLine() const { return problem_; }
    QDialogButtonBox* Buttons() const { return buttons_; }

    void done(int result) override;

private:
    // The rows of the form, made by the constructor in their tab order.
    void AddCapRows(QFormLayout* form, const plans::Plan& plan);
    void AddInterfaceList(QFormLayout* form, const plans::Plan& plan,
                          const std::vector<std::string>& interfaces);
    void AddResetDayRow(QFormLayout* form, const plans::Plan& plan);

    // The plan the fields make, or "" in `problem` with why not.
    bool Read(plans::Plan& plan, QString& problem) const;

    plans::Plan original_;
    QString shownName_; // the original name as the field shows it
    std::vector<std::string> otherNames_;
    plans::Plan result_;
    QLineEdit* name_ = nullptr;
    QLineEdit* cap_ = nullptr;
    QComboBox* unit_ = nullptr;
    QComboBox* counts_ = nullptr;
    QListWidget* interfaces_ = nullptr;
    QSpinBox* resetDay_ = nullptr;
    QLabel* problem_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

} // namespace tarvimo::ui
