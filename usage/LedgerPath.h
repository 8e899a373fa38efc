// Where the usage history is kept: one file in the user's state folder.
#pragma once

#include "base/Places.h"

#include <string>

namespace tarvimo::usage {

// $XDG_STATE_HOME/tarvimo/usage.sqlite3, or ~/.local/state/tarvimo/usage.sqlite3 when that is unset or
// not absolute; "" when neither it nor HOME gives a place. `getenv` stands for the environment.
std::string UsageLedgerPath(const EnvironmentLookup& getenv = {});

} // namespace tarvimo::usage
