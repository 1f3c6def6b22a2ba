/*
 * Runs one external program, awaiting its start and finish, and turns the result into its output
 * or a typed failure. The checks go in order: the program is found, it starts within five seconds,
 * it finishes within `limit`, it did not crash; only then is its output read.
 */
#include "network_check/command_runner.h"

#include <QCoro/QCoroProcess>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <memory>

namespace quantorium {

// The switch returns for each kind it names; the last return serves any other value.
std::string CommandFailure::describe() const {
  switch (kind) {
    case CommandFailureKind::notStarted:
      return program + " could not be started on this computer (" + detail + ")";
    case CommandFailureKind::timedOut:
      return program + " did not finish in time";
    case CommandFailureKind::crashed:
      return program + " ended abnormally (" + detail + ")";
  }
  return program + " failed";
}

QCoro::Task<CommandOutcome> ProcessCommandRunner::run(std::string program, std::vector<std::string> arguments,
                                                      std::chrono::milliseconds limit) {
  // A missing program is known at once; a failed start would otherwise be waited for.
  if (QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty()) {
    co_return Failure(CommandFailure{CommandFailureKind::notStarted, program, "not found on this computer"});
  }
  auto process = std::make_unique<QProcess>();
  QStringList list;
  // Arguments go to the process as a list, with no shell between, so spaces and quotes in one need
  // no escaping.
  for (const auto& argument : arguments) list << QString::fromStdString(argument);
  const bool started =
      co_await qCoro(*process).start(QString::fromStdString(program), list, QIODevice::ReadOnly, std::chrono::seconds(5));
  if (!started) {
    co_return Failure(CommandFailure{CommandFailureKind::notStarted, program, process->errorString().toStdString()});
  }
  const bool finished = co_await qCoro(*process).waitForFinished(limit);
  if (!finished) {
    // Waits up to a second for the killed process to end before its QProcess is destroyed; unlike
    // the waits above, this one blocks the thread.
    process->kill();
    process->waitForFinished(1000);
    co_return Failure(CommandFailure{CommandFailureKind::timedOut, program, {}});
  }
  if (process->exitStatus() == QProcess::CrashExit) {
    co_return Failure(CommandFailure{CommandFailureKind::crashed, program, process->errorString().toStdString()});
  }
  CommandOutput output;
  // A non-zero exit code is still a Success: judging it is left to the caller.
  output.exitCode = process->exitCode();
  output.standardOutput = QString::fromLocal8Bit(process->readAllStandardOutput()).toStdString();
  output.standardError = QString::fromLocal8Bit(process->readAllStandardError()).toStdString();
  co_return Success(std::move(output));
}

}  // namespace quantorium
