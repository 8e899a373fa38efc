#include "LedgerPath.h"

namespace tarvimo::usage {

std::string UsageLedgerPath(const EnvironmentLookup& getenv) {
    const std::string base = XdgBaseDirectory("XDG_STATE_HOME", ".local/state", getenv);
    return base.empty() ? std::string() : base + "/tarvimo/usage.sqlite3";
}

} // namespace tarvimo::usage
