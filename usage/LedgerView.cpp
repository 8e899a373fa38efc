#include "LedgerView.h"

#include <sys/stat.h>

namespace tarvimo::usage {

LedgerView OpenLedgerView(const std::string& path) {
    LedgerView view;
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        view.status = {LedgerState::Missing, false, false,
                       "No usage history has been kept on this computer yet."};
        return view;
    }
    try {
        view.store = UsageStore::OpenForReading(path);
        view.status = {LedgerState::Recording, false, true,
                       "The usage history in " + path + " is shown as it is."};
        if (view.store->SchemaVersion() > UsageStore::kSchemaVersion)
            view.status = {
                LedgerState::NewerVersion, false, true,
                "The usage history in " + path +
                    " was written by a newer version of Tarvimo. It is shown as it is and left untouched."};
    } catch (const sqlite::Error& error) {
        view.store.reset();
        view.status = {LedgerState::Unreadable, false, false,
                       "The usage history in " + path + " cannot be read (" + error.what() + ")."};
    }
    return view;
}

} // namespace tarvimo::usage
