#pragma once
// A CommandRunner with canned outcomes per program: an output with its exit code, or a failure
// (a program that does not start). Every call is recorded with its arguments. Answers are handed out
// as copies: a co_return of a stored value would move it away.

#include <map>
#include <string>
#include <vector>

#include "network_check/command_runner.h"

namespace quantorium::testing {

class FakeCommandRunner final : public CommandRunner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> arguments;
  };

  void answer(const std::string& program, int exitCode, std::string out, std::string err = {}) {
    _outcomes.insert_or_assign(program, CommandOutcome(Success(CommandOutput{exitCode, std::move(out), std::move(err)})));
  }
  // Different answers for the same program by its last argument.
  void answerFor(const std::string& program, const std::string& lastArgument, int exitCode, std::string out) {
    _outcomes.insert_or_assign(program + "|" + lastArgument,
                               CommandOutcome(Success(CommandOutput{exitCode, std::move(out), {}})));
  }
  void refuse(const std::string& program) {
    _outcomes.insert_or_assign(program, CommandOutcome(Failure(CommandFailure{CommandFailureKind::notStarted, program,
                                                                              "No such file or directory"})));
  }

  QCoro::Task<CommandOutcome> run(std::string program, std::vector<std::string> arguments,
                                  std::chrono::milliseconds) override {
    calls.push_back({program, arguments});
    if (!arguments.empty()) {
      const auto keyed = _outcomes.find(program + "|" + arguments.back());
      if (keyed != _outcomes.end()) co_return CommandOutcome(keyed->second);
    }
    const auto found = _outcomes.find(program);
    if (found != _outcomes.end()) co_return CommandOutcome(found->second);
    co_return Failure(CommandFailure{CommandFailureKind::notStarted, program, "not installed"});
  }

  std::vector<Call> calls;

 private:
  std::map<std::string, CommandOutcome> _outcomes;
};

}  // namespace quantorium::testing
