/*
 * Builds a failure from a bare message, and puts a failure's stored exception into words when it
 * has one.
 */
#include "video_export/video_export_failure.h"

#include <stdexcept>

#include "foundation/exception_text.h"

namespace quantorium {

std::optional<std::string> VideoExportFailure::causeText() const {
  if (!cause) return std::nullopt;
  return exceptionText(cause);
}

VideoExportFailure videoExportFailure(std::string message) {
  VideoExportFailure failure;
  failure.message = std::move(message);
  return failure;
}

}  // namespace quantorium
