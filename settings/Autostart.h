// "Start at login": the program's entry in the desktop's autostart folders, read and written without Qt.
//
// The desktop starts at login the entries in $XDG_CONFIG_HOME/autostart and in each
// $XDG_CONFIG_DIRS/autostart; an entry in the user's folder stands in for a system one of the same file
// name, and the first of the system folders wins among them. An entry starts nothing when it says
// Hidden=true or X-GNOME-Autostart-enabled=false, or when it is no entry at all: a file the desktop cannot
// load (not a regular file, not UTF-8, a NUL byte, no [Desktop Entry] group, too large).
//
// OnlyShowIn and NotShowIn choose the desktops an entry starts on. They are the user's choice, kept as
// written: an entry that starts on some desktop counts as on, whichever desktop reads it.
#pragma once

#include "Settings.h"

#include <string>
#include <vector>

namespace tarvimo::settings {

enum class AutostartState {
    Off,            // no entry starts the program
    On,             // an entry starts it
    DisabledByUser, // the user's own entry for the program says it must not start
};

// The entry's file name, the desktop id's: io.github.tarvimo.Tarvimo.desktop.
std::string AutostartFileName();
// The entry the program writes where it has none: Exec=tarvimo --tray.
std::string AutostartEntryText();

// What the entries in `configHome`/autostart and `configDirs`/autostart say. Reads only.
AutostartState ReadAutostart(const std::string& configHome, const std::vector<std::string>& configDirs = {});

// Makes the program start at login or not, writing in `configHome`/autostart only what that takes:
// - on: where the user's entry disables it, it is enabled again (Hidden=false, X-GNOME-Autostart-enabled=
//   true) with its other lines kept; where no entry starts it, ours is written; an entry that already
//   starts it stays as it is;
// - off: the user's entry that starts it is removed, or, where a system entry would then start it, made
//   Hidden=true; an entry that disables it stays as it is.
// The autostart folder is made (mode 0700) when missing; the entry is replaced in one step, and a symbolic
// link in its place is replaced or removed, never written through. Returns false with the reason in
// `error` when that could not be done; the entries are then as they were.
bool WriteAutostart(const std::string& configHome, const std::vector<std::string>& configDirs, bool on,
                    std::string& error);

} // namespace tarvimo::settings
