#include "video_export/video_export_failure.h"

#include <stdexcept>

namespace quantorium {

std::optional<std::string> VideoExportFailure::causeText() const {
  if (!cause) return std::nullopt;
  try {
    std::rethrow_exception(cause);
  } catch (const std::exception& error) {
    return std::string(error.what());
  } catch (...) {
    return std::string("unknown error");
  }
}

VideoExportFailure videoExportFailure(std::string message) {
  VideoExportFailure failure;
  failure.message = std::move(message);
  return failure;
}

}  // namespace quantorium
