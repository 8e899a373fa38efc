// Interface names and descriptions are whatever the kernel was told: text for a JSON document or a
// terminal goes through these first.
#pragma once

#include "traffic/TrafficUnit.h"

#include <string>
#include <string_view>

namespace tarvimo::ledger {

// `text` as a JSON string, quotes included: control characters as \u00XX, invalid UTF-8 as U+FFFD.
std::string JsonQuoted(std::string_view text);

// `text` with nothing a terminal would act on: control characters (C0, DEL, C1) as \xNN, invalid
// UTF-8 bytes as \xNN, and a backslash doubled so that the result reads back unambiguously.
std::string TerminalSafe(std::string_view text);

// The separators of the C library's current numeric locale (after setlocale(LC_ALL, "")).
NumberSeparators SeparatorsFromCLocale();

} // namespace tarvimo::ledger
