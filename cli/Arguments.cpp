#include "Arguments.h"

#include "traffic/TextOut.h"

#include <string_view>

namespace tarvimo::cli {

namespace {

struct CommandWord {
    std::string_view word;
    Command command;
};

constexpr CommandWord kCommandWords[] = {
    {"--help", Command::Help},   {"--version", Command::Version}, {"--snapshot", Command::Snapshot},
    {"--watch", Command::Watch}, {"--usage", Command::Usage},     {"--record", Command::Record},
};

constexpr std::string_view kJson = "--json";
constexpr std::string_view kInterface = "--interface";
constexpr std::string_view kTray = "--tray";

std::string_view WordOf(Command command) {
    for (const CommandWord& known : kCommandWords) {
        if (known.command == command)
            return known.word;
    }
    return {};
}

// Whether `command` takes --json and --interface: those without output of their own take neither.
bool TakesOptions(Command command) {
    return command == Command::Snapshot || command == Command::Watch || command == Command::Usage;
}

} // namespace

std::variant<Arguments, std::string> ParseArguments(int argc, const char* const* argv) {
    Arguments arguments;
    bool commandSeen = false;
    // Known only once the command is: whatever it takes or refuses may stand before it.
    std::optional<std::string_view> unknown;
    std::optional<std::string_view> notTaken;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const CommandWord* word = nullptr;
        for (const CommandWord& known : kCommandWords) {
            if (argument == known.word)
                word = &known;
        }
        if (word != nullptr) {
            if (commandSeen) {
                return std::string(WordOf(arguments.command))
                    .append(" and ")
                    .append(word->word)
                    .append(" are two commands; give one");
            }
            commandSeen = true;
            arguments.command = word->command;
        } else if (argument == kJson) {
            arguments.json = true;
            notTaken = notTaken.value_or(kJson);
        } else if (argument == kTray) {
            arguments.tray = true;
        } else if (argument == kInterface || argument.starts_with("--interface=")) {
            if (arguments.interface)
                return std::string("--interface is given more than once");
            // The name is taken as it stands, even one that looks like an option: a name may start with
            // a dash.
            if (argument.size() > kInterface.size())
                arguments.interface = std::string(argument.substr(kInterface.size() + 1));
            else if (i + 1 < argc)
                arguments.interface = argv[++i];
            if (!arguments.interface || arguments.interface->empty())
                return std::string("--interface needs the name of an interface");
            notTaken = notTaken.value_or(kInterface);
        } else if (!unknown) {
            unknown = argument;
        }
    }
    if (arguments.command == Command::Window)
        return arguments;
    if (unknown)
        return std::string("unknown argument ").append(TerminalQuoted(*unknown));
    if (arguments.tray)
        return std::string(WordOf(arguments.command)).append(" takes no ").append(kTray);
    if (notTaken && !TakesOptions(arguments.command))
        return std::string(WordOf(arguments.command)).append(" takes no ").append(*notTaken);
    return arguments;
}

} // namespace tarvimo::cli
