// The program's commands, one row each: the word that asks for it, the options it takes, its lines of the
// help and the function that runs it. The grammar (Arguments) and --help read them from here; the program
// looks up the row of the command it was given and runs it.
#pragma once

#include "commands/Arguments.h"
#include "commands/Output.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvimo::commands {

struct CommandRow {
    Command command;
    std::string_view word;                     // "--snapshot"
    std::span<const std::string_view> options; // the options it takes, by their word
    std::string_view synopsis; // its line of the usage, after "tarvimo "; "" when another row's line has it
    std::string_view help;     // its lines of --help, each ending with a newline
    int (*run)(const Arguments& arguments, CommandEnvironment& environment);
};

// An option that some command takes. One with a value takes it as --word=VALUE or as the next argument,
// whatever that looks like; a flag stands alone.
struct OptionRow {
    std::string_view word;
    bool Arguments::*flag;                        // where a flag is kept; null for an option with a value
    std::optional<std::string> Arguments::*value; // where its value is kept, as given
    std::string_view needs;                       // what the message says is missing when the value is
    std::string_view help;                        // its lines of --help
};

// Every command in the order of the help; the window, which has no word, is not among them.
std::span<const CommandRow> CommandTable();
// Every option the commands take, in the order of the help; --tray, the window's, is not among them.
std::span<const OptionRow> OptionTable();

// The row of `command`; none for the window.
const CommandRow* FindCommand(Command command);
// The row whose word is `word`; none when no command has it.
const CommandRow* FindCommand(std::string_view word);

// The window's one option, which every command refuses.
inline constexpr std::string_view kTrayOption = "--tray";

// The usage lines: the window's and each command's synopsis.
std::string UsageText();
// The whole of --help: the usage lines first.
std::string HelpText();

} // namespace tarvimo::commands
