#pragma once
// Runs an outside program with an argument list, never through a shell, and gives its exit code
// and both streams; a program that cannot start or overruns its limit is a failure with its kind.
// Tests replace the runner with canned outcomes.
//
// Thread contract: the UI thread; the run itself does not block it.

#include <QCoro/QCoroTask>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace quantorium {

struct CommandOutput {
  int exitCode = 0;
  std::string standardOutput;
  std::string standardError;
};

enum class CommandFailureKind { notStarted, timedOut, crashed };

struct CommandFailure {
  CommandFailureKind kind = CommandFailureKind::notStarted;
  std::string program;
  std::string detail;
  // "<program> could not be started (<detail>)" and the like, for a report line.
  std::string describe() const;
};

using CommandOutcome = Result<CommandFailure, CommandOutput>;

class CommandRunner {
 public:
  static constexpr std::chrono::milliseconds kDefaultLimit{60'000};
  virtual ~CommandRunner() = default;
  virtual QCoro::Task<CommandOutcome> run(std::string program, std::vector<std::string> arguments,
                                          std::chrono::milliseconds limit = kDefaultLimit) = 0;
};

// QProcess; the output is decoded from the system's 8-bit encoding into UTF-8.
class ProcessCommandRunner final : public CommandRunner {
 public:
  QCoro::Task<CommandOutcome> run(std::string program, std::vector<std::string> arguments,
                                  std::chrono::milliseconds limit = kDefaultLimit) override;
};

}  // namespace quantorium
