#include "MoveAside.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tarvimo::usage {

std::string MoveAside(const std::string& path, TimePoint now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
    std::string aside = path + ".corrupt-" + stamp;
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n)
        aside = path + ".corrupt-" + stamp + "-" + std::to_string(n);
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return {};
    for (const char* suffix : {"-wal", "-shm"})
        if (::access((path + suffix).c_str(), F_OK) == 0)
            // A log left beside the fresh ledger would be applied to it; the aside copy keeps it.
            static_cast<void>(::rename((path + suffix).c_str(), (aside + suffix).c_str()));
    return aside;
}

} // namespace tarvimo::usage
