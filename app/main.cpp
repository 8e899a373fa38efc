// tarvimo: the window, or the interface table's figures and the usage history on standard output. The
// commands that need no window (the table of commands/Commands.h) are run here, by a program that does not
// load Qt: a status bar that starts one every second, or keeps one running, pays for the figures alone. The
// window lives in a module of its own, loaded only when it is wanted.
#include "base/ExitStatus.h"
#include "base/TextOut.h"
#include "commands/Arguments.h"
#include "commands/Commands.h"
#include "commands/Output.h"
#include "ui/WindowMain.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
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

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Whether an X server takes a connection at DISPLAY, or nullopt when the X library cannot be loaded (then
// Qt could not use it either, and is left to say so). Loaded here rather than linked, so that the commands
// without a window never map it.
std::optional<bool> XServerAnswers() {
    void* library = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return std::nullopt;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(dlsym(library, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(dlsym(library, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "xcb_disconnect"));
    if (connect == nullptr || hasError == nullptr || disconnect == nullptr)
        return std::nullopt;
    // A failed connection is an object too, which only xcb_disconnect frees.
    void* connection = connect(nullptr, nullptr);
    const bool answers = hasError(connection) == 0;
    disconnect(connection);
    return answers;
}

// Whether a Wayland compositor takes a connection where WAYLAND_SOCKET, WAYLAND_DISPLAY or the runtime
// folder's wayland-0 says; nullopt as above.
std::optional<bool> CompositorAnswers() {
    void* library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return std::nullopt;
    using Connect = void* (*)(const char*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(dlsym(library, "wl_display_connect"));
    const auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "wl_display_disconnect"));
    if (connect == nullptr || disconnect == nullptr)
        return std::nullopt;
    // WAYLAND_SOCKET is a descriptor handed over once: connecting here would use it up for Qt.
    if (Set("WAYLAND_SOCKET"))
        return true;
    void* display = connect(nullptr);
    if (display == nullptr)
        return false;
    disconnect(display);
    return true;
}

enum class Display {
    Opens,    // a display answered, or a platform is named that needs none of ours
    NotFound, // neither DISPLAY nor WAYLAND_DISPLAY is set, nor is there a compositor's socket to fall back
              // on
    Refused,  // what is named does not answer
};

// Whether a window can be shown at all. Qt ends the program with an abort and a message about reinstalling
// it when its platform cannot connect; a session over ssh, a service or a stale DISPLAY deserves a plain
// answer instead, so the display is tried here first, before the window's module is loaded. A platform
// named in QT_QPA_PLATFORM other than X11 or Wayland (offscreen, vnc) is taken at its word. When nothing is
// named and only one of the two answers, Qt is told to take that one: its own choice may be the other.
Display OpenDisplay() {
    bool wantX = Set("DISPLAY");
    // Wayland's client library falls back to the first socket of the user's runtime folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    bool wantWayland = Set("WAYLAND_DISPLAY") || Set("WAYLAND_SOCKET") ||
                       (runtime != nullptr && runtime[0] == '/' &&
                        access((std::string(runtime) + "/wayland-0").c_str(), F_OK) == 0);
    const bool anyDisplay = wantX || wantWayland;
    const bool named = Set("QT_QPA_PLATFORM");
    if (named) {
        // A list of platforms to try in turn, each with its options after a colon.
        bool namesX = false;
        bool namesWayland = false;
        std::string_view list = std::getenv("QT_QPA_PLATFORM");
        while (!list.empty()) {
            const std::size_t end = std::min(list.find(';'), list.size());
            std::string_view platform = list.substr(0, end);
            platform = platform.substr(0, std::min(platform.find(':'), platform.size()));
            list.remove_prefix(std::min(end + 1, list.size()));
            if (platform == "xcb")
                namesX = true;
            else if (platform.starts_with("wayland"))
                namesWayland = true;
            else if (!platform.empty())
                return Display::Opens;
        }
        if (!namesX && !namesWayland)
            return Display::Opens;
        wantX = wantX && namesX;
        wantWayland = wantWayland && namesWayland;
    }
    if (!anyDisplay)
        return Display::NotFound;
    const std::optional<bool> wayland = wantWayland ? CompositorAnswers() : std::optional(false);
    const std::optional<bool> x = wantX ? XServerAnswers() : std::optional(false);
    if (wayland.value_or(true) || x.value_or(true)) {
        if (!named && wayland == true && x == false)
            setenv("QT_QPA_PLATFORM", "wayland", 1);
        else if (!named && x == true && wayland == false)
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        return Display::Opens;
    }
    return Display::Refused;
}

// What the commands without a window offer instead of it.
constexpr char kWithoutDisplay[] =
    "Without a display, tarvimo --snapshot, --watch and --usage print the figures, --plan, --programs and "
    "--metrics the plans, the programs and the metrics, and tarvimo --record keeps the usage history; see "
    "tarvimo --help.\n";

int RunWindow(const tarvimo::commands::Arguments& arguments, char* program) {
    std::string error;
    const std::optional<std::string> path = WindowModulePath(error);
    if (!path) {
        std::fprintf(stderr, "tarvimo: cannot find the window's module: %s\n", error.c_str());
        return tarvimo::ExitNothingToRead;
    }
    // Never closed: the window's libraries stay until the process ends, as linked ones would.
    void* module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "tarvimo: cannot load the window: %s\n", dlerror());
        return tarvimo::ExitNothingToRead;
    }
    const auto windowMain = reinterpret_cast<TarvimoWindowMain>(dlsym(module, kWindowMainSymbol));
    if (windowMain == nullptr) {
        std::fprintf(stderr, "tarvimo: %s is not the window's module\n", path->c_str());
        return tarvimo::ExitNothingToRead;
    }
    return windowMain(arguments, program);
}

} // namespace

int main(int argc, char** argv) {
    using tarvimo::commands::Command;
    const std::variant<tarvimo::commands::Arguments, std::string> parsed =
        tarvimo::commands::ParseArguments(argc, argv);
    if (const std::string* problem = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "tarvimo: %s\n%sTry 'tarvimo --help' for more.\n", problem->c_str(),
                     tarvimo::commands::UsageText().c_str());
        return tarvimo::ExitNotUnderstood;
    }
    const tarvimo::commands::Arguments& arguments = std::get<tarvimo::commands::Arguments>(parsed);
    // The commands on standard output: no display, and no Qt loaded.
    if (const tarvimo::commands::CommandRow* row = tarvimo::commands::FindCommand(arguments.command)) {
        tarvimo::commands::FdOutput out(STDOUT_FILENO);
        tarvimo::commands::CommandEnvironment environment{out, tarvimo::commands::WriteError};
        return row->run(arguments, environment);
    }
    switch (OpenDisplay()) {
    case Display::Opens:
        break;
    case Display::NotFound:
        std::fprintf(stderr,
                     "tarvimo: no display was found (neither DISPLAY nor WAYLAND_DISPLAY is set), so the "
                     "window cannot open.\n%s",
                     kWithoutDisplay);
        return tarvimo::ExitNothingToRead;
    case Display::Refused: {
        const auto shown = [](const char* name) {
            const char* value = std::getenv(name);
            return value != nullptr && value[0] != '\0' ? tarvimo::TerminalQuoted(value)
                                                        : std::string("not set");
        };
        std::fprintf(stderr,
                     "tarvimo: the display could not be opened (DISPLAY %s, WAYLAND_DISPLAY %s, "
                     "QT_QPA_PLATFORM %s: nothing answers there), so the window cannot open.\n%s",
                     shown("DISPLAY").c_str(), shown("WAYLAND_DISPLAY").c_str(),
                     shown("QT_QPA_PLATFORM").c_str(), kWithoutDisplay);
        return tarvimo::ExitNothingToRead;
    }
    }
    char programName[] = "tarvimo";
    char* program = argc > 0 && argv[0] != nullptr ? argv[0] : programName;
    return RunWindow(arguments, program);
}
