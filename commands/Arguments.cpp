#include "Arguments.h"

#include "Commands.h"
#include "base/TextOut.h"

#include <string_view>
#include <utility>
#include <vector>

namespace tarvimo::commands {

namespace {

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

// Whether `command` takes `option`: those without output of their own take none.
bool Takes(const CommandRow& command, std::string_view option) {
    for (const std::string_view taken : command.options) {
        if (taken == option)
            return true;
    }
    return false;
}

} // namespace

std::variant<Arguments, std::string> ParseArguments(int argc, const char* const* argv) {
    Arguments arguments;
    const CommandRow* command = nullptr;
    // Known only once the command is: whatever it takes or refuses may stand before it.
    std::optional<std::string_view> unknown;
    std::vector<std::string_view> options; // in the order they came
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // -h as well, as most programs take it; the other short forms are not ours to guess.
        const CommandRow* word = argument == kShortHelp ? FindCommand(Command::Help) : FindCommand(argument);
        // An option with a value of its own takes it as it stands, even one that looks like an option: an
        // interface name may start with a dash, and so may a plan's name or a file's.
        const OptionRow* option = nullptr;
        for (const OptionRow& known : OptionTable()) {
            if (argument == known.word ||
                (known.value != nullptr && argument.size() > known.word.size() &&
                 argument.starts_with(known.word) && argument[known.word.size()] == '='))
                option = &known;
        }
        if (word != nullptr) {
            if (command != nullptr) {
                return std::string(command->word)
                    .append(" and ")
                    .append(word->word)
                    .append(" are two commands; give one");
            }
            command = word;
            arguments.command = word->command;
        } else if (argument == kTrayOption) {
            arguments.tray = true;
        } else if (option != nullptr && option->flag != nullptr) {
            arguments.*(option->flag) = true;
            options.push_back(option->word);
        } else if (option != nullptr) {
            std::optional<std::string>& value = arguments.*(option->value);
            if (value)
                return std::string(option->word).append(" is given more than once");
            if (argument.size() > option->word.size())
                value = std::string(argument.substr(option->word.size() + 1));
            else if (i + 1 < argc)
                value = argv[++i];
            if (!value || value->empty())
                return std::string(option->word).append(" needs ").append(option->needs);
            options.push_back(option->word);
        } else if (!unknown) {
            unknown = argument;
        }
    }
    // Where the metrics go is enough to ask for them.
    if (command == nullptr && arguments.metricsFile) {
        command = FindCommand(Command::Metrics);
        arguments.command = Command::Metrics;
    }
    // A word the program does not know is a mistyped command or option as often as not (--snapshto): the
    // window does not open in its place. The window takes --tray alone.
    if (unknown)
        return std::string("unknown argument ").append(TerminalQuoted(*unknown));
    if (command == nullptr) {
        if (!options.empty())
            return std::string("the window takes no ").append(options.front());
        return arguments;
    }
    if (arguments.tray)
        return std::string(command->word).append(" takes no ").append(kTrayOption);
    for (const std::string_view option : options) {
        if (!Takes(*command, option))
            return std::string(command->word).append(" takes no ").append(option);
    }
    if (arguments.intervalGiven) {
        const std::optional<std::uint32_t> seconds = Seconds(*arguments.intervalGiven);
        if (!seconds) {
            return std::string("--interval")
                .append(" takes whole seconds from 1 to ")
                .append(std::to_string(kLongestInterval))
                .append(", not ")
                .append(TerminalQuoted(*arguments.intervalGiven));
        }
        arguments.interval = *seconds;
    }
    return arguments;
}

} // namespace tarvimo::commands
