#pragma once
// The force charts' reader over the force file front end. Its blocking calls run the front end on
// the calling worker's own event loop.

#include <memory>

#include "force_charts/force_chart_file_reader.h"
#include "force_files/ombrilex_io_magician.h"

namespace quantorium {

class OmbrilexChartFileReader final : public ForceChartFileReader {
 public:
  // Frames read at once while the notes of a file are gathered.
  static constexpr std::int64_t kNotesPartFrames = 20'000;

  OmbrilexChartFileReader() : _magician(OmbrilexIoMagician::create()) {}

  QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurement>> partialMeasurementByFrameTime(
      std::filesystem::path file, std::chrono::microseconds start, std::chrono::microseconds end) override;
  QCoro::Task<Result<MeasurementIoMagicianFailure, ForceMeasurementLength>> measurementLengthInformation(
      std::filesystem::path file) override;
  QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurementReport>> getMeasurementReport(
      std::filesystem::path file) override;
  QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurementReport>> appendMetadataToFile(
      std::filesystem::path file, std::map<std::int64_t, std::string> notes, std::string comment) override;
  Result<MeasurementIoMagicianFailure, OmbrilexMeasurement> readMeasurementFromFile(
      const std::filesystem::path& file, const std::function<void(double percent)>& progress) override;
  Result<MeasurementIoMagicianFailure, std::pair<std::map<std::int64_t, std::string>, std::string>> readNotesAndComment(
      const std::filesystem::path& file, const std::function<void(double percent)>& progress) override;

  void invalidateCache(const std::filesystem::path& file) { _magician->invalidateCache(file.string()); }

 private:
  std::shared_ptr<OmbrilexIoMagician> _magician;
};

ForceChartFileReaderFactory ombrilexChartFileReaders();

}  // namespace quantorium
