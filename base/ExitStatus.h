// The program's exit statuses, the same for every command: scripts tell the failures apart by them.
#pragma once

namespace tarvimo {

// Unscoped, so that a status is also the int that main and the commands return.
enum ExitStatus : int {
    ExitDone = 0,              // done, a --watch interrupted, or the reader of the output went away
    ExitNothingToRead = 1,     // the interface table or the usage history cannot be read (or the window's
                               // module cannot be loaded)
    ExitNotUnderstood = 2,     // a command line that is not understood, or an interface that is not there
    ExitNotWritten = 3,        // the output could not be written
    ExitHistoryOff = 4,        // --record: the usage history is switched off, so there is nothing to keep
    ExitPlanOver = 5,          // --plan: a plan has used its cap
    ExitPlanProjectedOver = 6, // --plan: no plan is over its cap, but one is on its way there
};

} // namespace tarvimo
