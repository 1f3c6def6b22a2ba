#pragma once
// The owner of worker threads whose work outlived their WorkerThread: its destructor's grace ran
// out, or it was left to finishInBackground(). Each is freed once it has ended; at the owner's end
// the ones still running get a last bounded wait, so a database finishing its writes ends before
// the process's exit handlers take down the libraries it still uses. One still running after that
// is left to the process's end rather than destroyed while it runs.
//
// An owner is in effect on the thread that makes it for as long as it lives, and on every worker
// made there (and on theirs): those hand their threads over to it. The runner makes one first and
// ends it last; a test that counts what it left running makes its own. Owners made on one thread
// end in the reverse order.
//
//   StrandedWorkers stranded;
//   ...  // workers made from here on, here or on them, hand their threads to `stranded`
//   waitForStrandedWorkers(stranded, std::chrono::seconds(10));
//
// Thread contract: made and ended on one thread; running() and the wait from any.

#include <chrono>
#include <memory>

namespace quantorium {

namespace detail {
class StrandedThreads;
}  // namespace detail

class StrandedWorkers {
 public:
  StrandedWorkers();
  ~StrandedWorkers();
  StrandedWorkers(const StrandedWorkers&) = delete;
  StrandedWorkers& operator=(const StrandedWorkers&) = delete;

  // Threads handed over and still running. Those that have ended are freed by this call.
  int running() const;

 private:
  friend bool waitForStrandedWorkers(StrandedWorkers& workers, std::chrono::milliseconds timeout);

  std::shared_ptr<detail::StrandedThreads> _threads;
  std::weak_ptr<detail::StrandedThreads> _former;  // in effect before this one, back at its end
};

// Waits up to timeout for every thread handed over to `workers`; true when none is left. The runner
// calls it after the event loop has ended, before returning from main.
bool waitForStrandedWorkers(StrandedWorkers& workers, std::chrono::milliseconds timeout);

// An owner on the heap, for a main that links no room (the tests').
std::shared_ptr<StrandedWorkers> makeStrandedWorkers();

}  // namespace quantorium
