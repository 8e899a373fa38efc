#include "PlanTexts.h"

#include <algorithm>

namespace tarvimo::ui {

QString PlanAmount(std::uint64_t octets, plans::CapUnit unit, const NumberSeparators& separators) {
    const bool binary = unit == plans::CapUnit::GiB;
    const double value = static_cast<double>(octets) / (binary ? 1073741824.0 : 1e9);
    const int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
    QString number = QString::number(value, 'f', decimals);
    if (decimals > 0) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    number.replace(QLatin1Char('.'), QString::fromStdString(separators.decimal));
    return number + (binary ? QStringLiteral(" GiB") : QStringLiteral(" GB"));
}

QString UsedOfCap(const plans::PlanStatus& status, const NumberSeparators& separators) {
    const plans::CapUnit unit = status.plan.unit;
    QString used = PlanAmount(status.figures.used, unit, separators);
    used.chop(unit == plans::CapUnit::GiB ? 4 : 3);
    return used + QStringLiteral(" of ") + PlanAmount(status.plan.cap, unit, separators);
}

QString DaysLeftText(int days) {
    return days == 1 ? QStringLiteral("1 day left") : QStringLiteral("%1 days left").arg(days);
}

QString PlanLine(const plans::PlanStatus& status, const NumberSeparators& separators) {
    return QString::fromStdString(status.plan.name) + QStringLiteral(": ") + UsedOfCap(status, separators) +
           QStringLiteral(", ") + DaysLeftText(status.figures.daysLeft);
}

int UsedPermille(std::uint64_t used, std::uint64_t cap) {
    if (cap == 0 || used >= cap)
        return 1000;
    // In long double: a cap near 2^64 octets times 1000 does not fit 64 bits.
    return std::clamp(static_cast<int>(static_cast<long double>(used) * 1000 / cap), 0, 1000);
}

} // namespace tarvimo::ui
