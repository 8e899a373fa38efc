#include "Arguments.h"

#include "base/TextOut.h"

#include <string_view>
#include <utility>
#include <vector>

namespace tarvimo::cli {

namespace {

struct CommandWord {
    std::string_view word;
    Command command;
};

constexpr CommandWord kCommandWords[] = {
    {"--help", Command::Help},   {"--version", Command::Version}, {"--snapshot", Command::Snapshot},
    {"--watch", Command::Watch}, {"--usage", Command::Usage},     {"--record", Command::Record},
    {"--plan", Command::Plan},   {"--metrics", Command::Metrics}, {"--programs", Command::Programs},
};

constexpr std::string_view kJson = "--json";
constexpr std::string_view kTray = "--tray";
constexpr std::string_view kInterval = "--interval";

// The values of the options that take one, as given.
struct Values {
    std::optional<std::string> interface;
    std::optional<std::string> name;
    std::optional<std::string> metricsFile;
    std::optional<std::string> interval;
};

// An option with a value of its own, taken as it stands, even one that looks like an option: an interface
// name may start with a dash, and so may a plan's name or a file's.
struct ValueOption {
    std::string_view word;
    std::string_view needs; // what the message says is missing
    std::optional<std::string> Values::*value;
};

constexpr ValueOption kValueOptions[] = {
    {"--interface", "the name of an interface", &Values::interface},
    {"--name", "the name of a plan", &Values::name},
    {"--metrics-file", "the path of a file", &Values::metricsFile},
    {kInterval, "a number of seconds", &Values::interval},
};

// Whole seconds, digits alone: no sign, no space, no fraction, no unit.
std::optional<std::uint32_t> Seconds(std::string_view text) {
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    std::uint32_t seconds = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        seconds = seconds * 10 + static_cast<std::uint32_t>(digit - '0');
    }
    if (seconds < 1 || seconds > kLongestInterval)
        return std::nullopt;
    return seconds;
}

std::string_view WordOf(Command command) {
    for (const CommandWord& known : kCommandWords) {
        if (known.command == command)
            return known.word;
    }
    return {};
}

// Whether `command` takes `option`: those without output of their own take none.
bool Takes(Command command, std::string_view option) {
    switch (command) {
    case Command::Snapshot:
    case Command::Watch:
    case Command::Usage:
        return option == kJson || option == "--interface";
    case Command::Plan:
        return option == kJson || option == "--name";
    case Command::Metrics:
    case Command::Record:
        return option == "--metrics-file";
    case Command::Programs:
        return option == kJson || option == kInterval;
    default:
        return false;
    }
}

} // namespace

std::variant<Arguments, std::string> ParseArguments(int argc, const char* const* argv) {
    Arguments arguments;
    Values values;
    bool commandSeen = false;
    // Known only once the command is: whatever it takes or refuses may stand before it.
    std::optional<std::string_view> unknown;
    std::vector<std::string_view> options; // in the order they came
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const CommandWord* word = nullptr;
        for (const CommandWord& known : kCommandWords) {
            if (argument == known.word)
                word = &known;
        }
        const ValueOption* valueOption = nullptr;
        for (const ValueOption& known : kValueOptions) {
            if (argument == known.word ||
                (argument.size() > known.word.size() && argument.starts_with(known.word) &&
                 argument[known.word.size()] == '='))
                valueOption = &known;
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
            options.push_back(kJson);
        } else if (argument == kTray) {
            arguments.tray = true;
        } else if (valueOption != nullptr) {
            std::optional<std::string>& value = values.*(valueOption->value);
            if (value)
                return std::string(valueOption->word).append(" is given more than once");
            if (argument.size() > valueOption->word.size())
                value = std::string(argument.substr(valueOption->word.size() + 1));
            else if (i + 1 < argc)
                value = argv[++i];
            if (!value || value->empty())
                return std::string(valueOption->word).append(" needs ").append(valueOption->needs);
            options.push_back(valueOption->word);
        } else if (!unknown) {
            unknown = argument;
        }
    }
    arguments.interface = std::move(values.interface);
    arguments.name = std::move(values.name);
    arguments.metricsFile = std::move(values.metricsFile);
    // Where the metrics go is enough to ask for them.
    if (arguments.command == Command::Window && arguments.metricsFile)
        arguments.command = Command::Metrics;
    if (arguments.command == Command::Window)
        return arguments;
    if (unknown)
        return std::string("unknown argument ").append(TerminalQuoted(*unknown));
    if (arguments.tray)
        return std::string(WordOf(arguments.command)).append(" takes no ").append(kTray);
    for (const std::string_view option : options) {
        if (!Takes(arguments.command, option))
            return std::string(WordOf(arguments.command)).append(" takes no ").append(option);
    }
    if (values.interval) {
        const std::optional<std::uint32_t> seconds = Seconds(*values.interval);
        if (!seconds) {
            return std::string(kInterval)
                .append(" takes whole seconds from 1 to ")
                .append(std::to_string(kLongestInterval))
                .append(", not ")
                .append(TerminalQuoted(*values.interval));
        }
        arguments.interval = *seconds;
    }
    return arguments;
}

} // namespace tarvimo::cli
