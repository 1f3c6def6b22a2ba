#pragma once
// Which files go when the user discards a finished live measurement.

#include "domain/enum_names.h"

namespace quantorium {

enum class DeleteOption {
  none,
  // The raw recordings the devices wrote on their SD cards for this measurement.
  rawFiles,
  // The measurement file the computer wrote from the live stream.
  streamFiles,
  both,
};

template <>
struct EnumNames<DeleteOption> {
  static constexpr std::string_view typeName = "DeleteOption";
  static constexpr std::array<std::string_view, 4> names = {"none", "rawFiles", "streamFiles", "both"};
};

}  // namespace quantorium
