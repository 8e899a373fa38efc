// A user's login name from the password database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvimo::procfs {

// None when the database has no name for `uid` or cannot be read.
std::optional<std::string> LoginName(std::uint32_t uid);

} // namespace tarvimo::procfs
