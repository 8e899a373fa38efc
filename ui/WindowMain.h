// The entry of the window's module: the program looks it up by this name once it has loaded the module.
#pragma once

extern "C" {

// Runs the window, or answers --usage; returns the exit status. `argv` is the program's own command line.
__attribute__((visibility("default"))) int tarvimo_window_main(int argc, char** argv);

// Its type, for the lookup.
using TarvimoWindowMain = int (*)(int, char**);
}

inline constexpr char kWindowMainSymbol[] = "tarvimo_window_main";
