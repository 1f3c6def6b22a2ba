#pragma once
// The failure value of every fallible step of the composite video export, and the two encoder
// quality presets the whole export shares.

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "domain/enum_names.h"
#include "foundation/shared_library.h"

namespace quantorium {

struct VideoExportFailure {
  std::string message;  // shown to the user and logged
  std::optional<int> returnCode;
  std::optional<std::string> command;
  std::optional<std::string> failureStack;
  std::exception_ptr cause;
  std::optional<SharedLibraryFailure> missingLibrary;  // a library the step needed could not be loaded

  // The cause's own text ("what()"), or nothing without a cause.
  std::optional<std::string> causeText() const;
};

// Just the message.
VideoExportFailure videoExportFailure(std::string message);

enum class VideoExportPreset { best, fastest };

template <>
struct EnumNames<VideoExportPreset> {
  static constexpr std::string_view typeName = "VideoExportPreset";
  static constexpr std::array<std::string_view, 2> names = {"best", "fastest"};
};

// nameOf gives "best" or "fastest", toString "VideoExportPreset.best".

}  // namespace quantorium
