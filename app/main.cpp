// tarvimo: the window, or the interface table's figures and the usage history on standard output. The
// commands that need no window (the table of commands/Commands.h) are run here, by a program that does not
// load Qt: a status bar that starts one every second, or keeps one running, pays for the figures alone. The
// window lives in a module of its own, loaded only when it is wanted.
#include "base/ExitStatus.h"
#include "commands/Arguments.h"
#include "commands/Commands.h"
#include "commands/Output.h"
#include "ui/WindowMain.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace {

// The window's module, found from where this program itself is: the same relative place as in the build
// tree, whatever the prefix it was installed into. Nothing from the environment chooses the file that is
// loaded.
std::optional<std::string> WindowModulePath(std::string& error) {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        error = length < 0 ? std::strerror(errno) : "the program's own path is too long";
        return std::nullopt;
    }
    path.resize(static_cast<std::size_t>(length));
    path.resize(path.rfind('/') + 1);
    return path + TARVIMO_WINDOW_MODULE;
}

// Whether a window can be shown at all. Without a display Qt would end the program with an abort and a
// message about reinstalling it; a session over ssh or a service deserves a plain answer instead. A
// platform named in QT_QPA_PLATFORM other than X11 or Wayland (offscreen, vnc) is taken at its word.
bool DisplayFound() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform != nullptr && platform[0] != '\0') {
        const std::string_view named(platform);
        if (named.find("xcb") == std::string_view::npos && named.find("wayland") == std::string_view::npos)
            return true;
    }
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("WAYLAND_SOCKET"))
        return true;
    // Wayland's client library falls back to the first socket of the user's runtime folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && runtime[0] == '/' &&
           access((std::string(runtime) + "/wayland-0").c_str(), F_OK) == 0;
}

int RunWindow(const tarvimo::commands::Arguments& arguments, char* program) {
    std::string error;
    const std::optional<std::string> path = WindowModulePath(error);
    if (!path) {
        std::fprintf(stderr, "tarvimo: cannot find the window's module: %s\n", error.c_str());
        return tarvimo::kExitNothingToRead;
    }
    // Never closed: the window's libraries stay until the process ends, as linked ones would.
    void* module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "tarvimo: cannot load the window: %s\n", dlerror());
        return tarvimo::kExitNothingToRead;
    }
    const auto windowMain = reinterpret_cast<TarvimoWindowMain>(dlsym(module, kWindowMainSymbol));
    if (windowMain == nullptr) {
        std::fprintf(stderr, "tarvimo: %s is not the window's module\n", path->c_str());
        return tarvimo::kExitNothingToRead;
    }
    return windowMain(arguments, program);
}

} // namespace

int main(int argc, char** argv) {
    using tarvimo::commands::Command;
    const std::variant<tarvimo::commands::Arguments, std::string> parsed =
        tarvimo::commands::ParseArguments(argc, argv);
    if (const std::string* problem = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "tarvimo: %s\nTry 'tarvimo --help' for more.\n", problem->c_str());
        return tarvimo::kExitNotUnderstood;
    }
    const tarvimo::commands::Arguments& arguments = std::get<tarvimo::commands::Arguments>(parsed);
    // The commands on standard output: no display, and no Qt loaded.
    if (const tarvimo::commands::CommandRow* row = tarvimo::commands::FindCommand(arguments.command)) {
        tarvimo::commands::FdOutput out(STDOUT_FILENO);
        tarvimo::commands::CommandEnvironment environment{out, tarvimo::commands::WriteError};
        return row->run(arguments, environment);
    }
    if (!DisplayFound()) {
        std::fputs("tarvimo: no display was found (neither DISPLAY nor WAYLAND_DISPLAY is set), so the "
                   "window cannot open.\nWithout a display, tarvimo --snapshot, --watch and --usage print "
                   "the figures, and tarvimo --record keeps the usage history; see tarvimo --help.\n",
                   stderr);
        return tarvimo::kExitNothingToRead;
    }
    char programName[] = "tarvimo";
    char* program = argc > 0 && argv[0] != nullptr ? argv[0] : programName;
    return RunWindow(arguments, program);
}
