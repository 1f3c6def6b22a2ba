#pragma once
// The record of one mask session in a folder of its own: the mask, a copy of every pass's
// measurement files (stage_<p>/), and per save point (stage_<n>/ or final/) the devices'
// configurations, their HTML reports, the session page and session.json. Write-only: nothing reads
// a session folder back. Every file reaches its place whole (written beside it and renamed), and a
// measurement copy, once there, is never replaced.
//
//   AdjustmentMaskSessionStore store(AdjustmentMaskSessionStore::newSessionFolder(configDir));
//   auto saved = co_await store.save(session);   // after every pass, and once finalized

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "adjustment_records/adjustment_mask_session.h"
#include "adjustment_records/calibration_html_report.h"
#include "foundation/result.h"

namespace quantorium {

class AdjustmentMaskSessionStore {
 public:
  explicit AdjustmentMaskSessionStore(std::filesystem::path directory) : _directory(std::move(directory)) {}

  // <configuration folder>/adjustment_sessions/<random UUID>; nothing is created yet.
  static std::filesystem::path newSessionFolder(const std::filesystem::path& configurationFolder);

  const std::filesystem::path& directory() const { return _directory; }

  // Completes when the folder is written; fails with the first error, keeping what was written.
  QCoro::Task<Result<std::string>> save(AdjustmentMaskSession session) const;

  // Link text → the device's copied measurement file of each pass, relative to the folder.
  Result<std::string, MeasurementFileLinks> measurementFileLinks(const AdjustmentMaskSession& session,
                                                                  const std::string& deviceId,
                                                                  const std::filesystem::path& folder) const;
  // Copies the device's measurement files to <target>/<base stem>_measurements/<session id>/;
  // link text → path relative to the target folder.
  QCoro::Task<Result<std::string, MeasurementFileLinks>> exportMeasurementFiles(AdjustmentMaskSession session,
                                                                                std::string deviceId,
                                                                                std::filesystem::path targetFolder,
                                                                                std::string baseName) const;

  // Per mask area whether its adjustment and calibration are complete, then the overlap rule.
  static std::vector<std::string> coverageLines(const AdjustmentMaskSession& session);
  // A pass label made fit for a file name: no reserved or control characters, blanks and commas
  // as one "_", no trailing dots, blanks or "_", at most 80 code points; "scope" when nothing is left.
  static std::string safeFilenamePart(std::string_view text);
  // The session's state as session.json in the save point's folder holds it.
  std::string sessionJson(const AdjustmentMaskSession& session, const std::filesystem::path& savePoint) const;
  // Where the store keeps the pass's measurement file of the device.
  Result<std::string, std::filesystem::path> measurementFile(const AdjustmentMaskSession& session,
                                                             const AdjustmentMaskPass& pass,
                                                             const std::string& deviceId) const;

 private:
  std::filesystem::path _directory;
};

// Copies source to target through "<target>.partial" and a rename; an existing target stays.
QCoro::Task<Result<std::string>> copyMeasurementFile(std::filesystem::path source, std::filesystem::path target);

}  // namespace quantorium
