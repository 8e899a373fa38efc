// A damaged ledger is kept, renamed, beside the fresh one that takes its place.
#pragma once

#include "traffic/TrafficUnit.h"

#include <string>

namespace tarvimo::usage {

// Moves the damaged ledger at `path`, with its -wal and -shm, to PATH.corrupt-YYYYMMDDTHHMMSS (UTC, made
// unique with a suffix when taken). Returns the new name of the ledger, "" when it could not be moved.
std::string MoveAside(const std::string& path, TimePoint now);

} // namespace tarvimo::usage
