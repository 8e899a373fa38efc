#include "iphelper/linux/procfs/UserNames.h"

#include <cerrno>
#include <cstddef>
#include <pwd.h>
#include <unistd.h>

namespace tarvimo::procfs {

std::optional<std::string> LoginName(std::uint32_t uid) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 1024;
    for (; size <= 1024 * 1024; size *= 2) {
        std::string buffer(size, '\0');
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE)
            continue;
        if (error != 0 || found == nullptr || found->pw_name == nullptr || *found->pw_name == '\0')
            return std::nullopt;
        return std::string(found->pw_name);
    }
    return std::nullopt;
}

} // namespace tarvimo::procfs
