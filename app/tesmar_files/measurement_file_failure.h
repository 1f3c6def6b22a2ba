#pragma once
// The failure kind of every reader, writer and front end of measurement files. Most failures of the
// writer and of the structure scan carry no kind at all (an empty Failure) and log their cause.

#include <array>
#include <string_view>

#include "domain/enum_names.h"

namespace quantorium {

enum class MeasurementIoMagicianFailure {
  noMeasurementsFound,
  fileOpenFailure,
  unknownFailure,
  drevixBodyIsNull,
  forcesAndImuHaveDifferentLengths,
  headerIsBroken,
  chunkSizeAndFrameCountDesync,
  chunkStartEndFrameNumberOutOfSync,
  noRanges,
  noMeasurementReport,
  unreadableConfigFile,
  emptyFile,
  magicNumberMismatch,
};

template <>
struct EnumNames<MeasurementIoMagicianFailure> {
  static constexpr std::string_view typeName = "MeasurementIoMagicianFailure";
  static constexpr std::array<std::string_view, 13> names{
      "noMeasurementsFound",
      "fileOpenFailure",
      "unknownFailure",
      "drevixBodyIsNull",
      "forcesAndImuHaveDifferentLengths",
      "headerIsBroken",
      "chunkSizeAndFrameCountDesync",
      "chunkStartEndFrameNumberOutOfSync",
      "noRanges",
      "noMeasurementReport",
      "unreadableConfigFile",
      "emptyFile",
      "magicNumberMismatch",
  };
};

// Whether rewriting the chunks of the file can repair it (the archive's auto recovery asks this).
constexpr bool canBeAutoRecovered(MeasurementIoMagicianFailure failure) {
  return failure == MeasurementIoMagicianFailure::chunkSizeAndFrameCountDesync ||
         failure == MeasurementIoMagicianFailure::chunkStartEndFrameNumberOutOfSync;
}

}  // namespace quantorium
