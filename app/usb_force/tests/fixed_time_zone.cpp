// The recordings' local times and the dump folders' days are read in one fixed zone, whatever the
// machine's, so a test's expected day and hour never depend on where it runs.

#include <cstdlib>
#include <ctime>

namespace {
const bool kFixedTimeZone = [] {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  return true;
}();
}  // namespace
