// The entry of the window's module: the program looks it up by this name once it has loaded the module.
#pragma once

#include "commands/Arguments.h"

extern "C" {

// Runs the window; returns the exit status. `arguments` is the command line as the
// program read it (the module is built from the same tree, so it takes the program's own type), `program`
// the program's name as it was started.
__attribute__((visibility("default"))) int tarvimo_window_main(const tarvimo::commands::Arguments& arguments,
                                                               char* program);

// Its type, for the lookup.
using TarvimoWindowMain = int (*)(const tarvimo::commands::Arguments&, char*);
}

inline constexpr char kWindowMainSymbol[] = "tarvimo_window_main";
