// The texts of a data plan's figures that the window and the tray share: amounts in the unit the plan
// is sold in, so that they read the same as the cap beside them.
#pragma once

#include "plans/Notices.h"
#include "plans/PlanStatus.h"
#include "plans/Plans.h"
#include "traffic/DisplayTexts.h"

#include <QString>

#include <cstdint>

namespace tarvimo::ui {

// "41.2 GB", "0.95 GiB", "120 GB": two decimals under 10, one under 100, none above, trailing zeros
// dropped.
QString PlanAmount(std::uint64_t octets, plans::CapUnit unit, const NumberSeparators& separators);
// "41.2 of 50 GB"
QString UsedOfCap(const plans::PlanStatus& status, const NumberSeparators& separators);
// "1 day left", "9 days left"
QString DaysLeftText(int days);
// The tray's line: "Home line: 41.2 of 50 GB, 9 days left".
QString PlanLine(const plans::PlanStatus& status, const NumberSeparators& separators);
// The share of the cap used, in thousandths, at most 1000: what a bar shows.
int UsedPermille(std::uint64_t used, std::uint64_t cap);

} // namespace tarvimo::ui
