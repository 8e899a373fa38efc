// When this boot began, which a span of time while no Tarvimo counted begins at the earliest.
#pragma once

#include <cstdint>
#include <string>

namespace tarvimo::usage {

// When this boot began, in Unix time ("btime" of /proc/stat); 0 when it cannot be read.
std::int64_t ReadBootTime(const std::string& path = "/proc/stat");

} // namespace tarvimo::usage
