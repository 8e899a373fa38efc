// The program's command line: one grammar for every command, the window's included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarvimo::commands {

// What the program is asked to do: the window when no command word is given.
enum class Command { Window, Help, Version, Snapshot, Watch, Usage, Record, Plan, Metrics, Programs };

struct Arguments {
    Command command = Command::Window;
    bool json = false;
    std::optional<std::string> interface;
    std::optional<std::string> name;          // --plan: one plan
    std::optional<std::string> metricsFile;   // --metrics, --record: the metrics written to this file
    bool tray = false;                        // the window starts hidden in the tray
    std::uint32_t interval = 1;               // --programs: whole seconds between readings, 1 to 3600
    std::optional<std::string> intervalGiven; // --interval as given, read into `interval`
};

inline constexpr std::uint32_t kLongestInterval = 3600;
inline constexpr std::string_view kShortHelp = "-h";

// Reads the command line with the words and options of the commands' table (Commands.h); argv[0] is the
// program. The first word that names a command decides it, and a
// second one is an error. Options go before or after it. --interface, --name, --metrics-file and
// --interval take their value as --interface=NAME or as the next argument, whatever that looks like, and
// may each be given once; --interval is whole seconds from 1 to kLongestInterval, checked only where the
// command takes it. --metrics-file without a command word is the --metrics command. A command takes only its
// own options and the window --tray alone; an argument that is neither a command, an option nor an
// option's value is an error. -h is --help.
// Returns the arguments, or the one-line reason they are not understood.
std::variant<Arguments, std::string> ParseArguments(int argc, const char* const* argv);

} // namespace tarvimo::commands
