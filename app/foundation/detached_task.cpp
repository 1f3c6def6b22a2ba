/*
 * Turns the exception a detached task ended with into one line on zelvoLog, at debug level for a
 * cancellation and as an error otherwise, with the source file and line that started it.
 */
#include "foundation/detached_task.h"

#include <filesystem>
#include <string>

#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

void detail::reportDetachedFailure(std::exception_ptr error, const std::source_location& where) {
  const std::string place = std::filesystem::path(where.file_name()).filename().string() + ":" + std::to_string(where.line());
  // Stays the reason when what was thrown is no std::exception.
  std::string reason = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const WorkCancelled&) {
    // Cancelled work ended as asked; nothing failed.
    zelvoLog()->debug("A task started at " + place + " was cancelled");
    return;
  } catch (const std::exception& exception) {
    reason = exception.what();
  } catch (...) {
  }
  zelvoLog()->error("A task started at " + place + " failed: " + reason);
}

}  // namespace quantorium
