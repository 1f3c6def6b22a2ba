#pragma once
// The end of a program: work that outlived its worker (a database's last writes and checkpoint)
// must end before the process's exit handlers take down the libraries it still uses.

#include <chrono>

namespace quantorium {

// Waits up to timeout for every worker thread left running by finishInBackground(); true when
// none is left. Call it after the event loop has ended, before returning from main.
bool waitForStrandedWorkers(std::chrono::milliseconds timeout);

}  // namespace quantorium
