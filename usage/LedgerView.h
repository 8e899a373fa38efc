// What the ledger's state is, in plain words for the page, and a read-only view of the ledger for a
// program that does not write it.
#pragma once

#include "UsageStore.h"

#include <memory>
#include <string>

namespace tarvimo::usage {

enum class LedgerState {
    Recording,      // counting and writing
    RecordingFresh, // the file was damaged: moved aside, and a new one is written
    Retrying,       // the last write failed (a full disk, say); its amounts are kept and written later
    OtherWriter,    // another running program writes it; shown, not written
    NewerVersion,   // written by a newer version; left untouched, shown when it can be read
    CannotWrite,    // the file or its directory cannot be written; shown as it is, tried again later
    Unreadable,     // cannot be opened at all; tried again later
    Missing,        // (read-only views) there is no ledger yet
};

struct LedgerStatus {
    LedgerState state = LedgerState::Missing;
    bool writing = false;  // this program adds to the ledger
    bool readable = false; // Report() can show what it holds
    std::string text;      // what is wrong and what was done, in plain words, for the page
};

// A read-only view of the ledger at `path`, for a program that does not write it (the command line):
// never makes or changes a file. The store is null when the status is not Readable.
struct LedgerView {
    LedgerStatus status;
    std::unique_ptr<UsageStore> store;
};
LedgerView OpenLedgerView(const std::string& path);

} // namespace tarvimo::usage
