// The "Started at" text of the detail view: a date and time in the user's locale, without a time zone.
#pragma once

#include "traffic/TrafficUnit.h"

#include <QLocale>
#include <QString>

namespace tarvimo::ui {

// A time format without its time-zone pieces ("t", "tttt"), the blanks around them and the brackets or
// comma that set them off; quoted literals are kept as they stand.
QString WithoutTimeZone(const QString& timeFormat);

// The "Started at" text: the locale's short date, then, unless the time in whole seconds is midnight,
// a blank and the locale's long time without its time zone. `stamp` is shown in local time.
QString StartedAtText(TimePoint stamp, const QLocale& locale = QLocale());
// The same with the long time format already stripped by WithoutTimeZone.
QString StartedAtText(TimePoint stamp, const QLocale& locale, const QString& timeFormat);

} // namespace tarvimo::ui
