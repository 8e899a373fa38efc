#include "BootTime.h"

#include <exception>
#include <fstream>

namespace tarvimo::usage {

std::int64_t ReadBootTime(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("btime ", 0) == 0) {
            try {
                return std::stoll(line.substr(6));
            } catch (const std::exception&) {
                return 0;
            }
        }
    }
    return 0;
}

} // namespace tarvimo::usage
