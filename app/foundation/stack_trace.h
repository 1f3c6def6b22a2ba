#pragma once
// The call stack at a point, as text frames; attached to log records at warning and above.

#include <string>
#include <vector>

namespace quantorium {

class StackTrace {
 public:
  StackTrace() = default;
  explicit StackTrace(std::vector<std::string> frames) : _frames(std::move(frames)) {}

  // The caller's stack; `skip` drops that many innermost frames besides this function's own.
  static StackTrace current(int skip = 0);
  // The frames of return addresses captured elsewhere (backtrace() in a signal handler).
  static StackTrace ofAddresses(void* const* addresses, int count);

  const std::vector<std::string>& frames() const { return _frames; }
  bool empty() const { return _frames.empty(); }

  // One frame per line: "#0      function (module)". At most maxFrames lines when given (>= 0).
  std::string toString(int maxFrames = -1) const;

  bool operator==(const StackTrace&) const = default;

 private:
  std::vector<std::string> _frames;
};

}  // namespace quantorium
