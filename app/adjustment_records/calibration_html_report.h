#pragma once
// The calibration report of one device (optionally with its adjustment check) as one
// self-contained HTML document with inline SVG figures, and the page that joins the documents of
// every device of a mask session. The document is streamed in a worker to a temporary file beside
// its target, flushed and renamed, so a failed write leaves an earlier report whole.
//
//   CalibrationHtmlReportInput input{.subtitle = "TM-1", .calibrationReport = report,
//                                    .savedConfigurationName = "device_0.tesmarconfig"};
//   auto file = co_await AutomaticCalibrationHtmlReportWriter::write(std::move(input), folder);

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adjustment_records/automatic_calibration_report.h"
#include "domain/insertion_ordered_map.h"
#include "foundation/formatting.h"
#include "foundation/result.h"

namespace quantorium {

// Link text → path relative to the report's folder.
using MeasurementFileLinks = InsertionOrderedMap<std::string, std::string>;
using ReportsByDevice = InsertionOrderedMap<std::string, std::shared_ptr<const AutomaticCalibrationReport>>;

struct CalibrationHtmlReportInput {
  // With rows, the title names the adjustment and its verification tables follow.
  std::shared_ptr<const AutomaticCalibrationReport> adjustmentReport;
  std::optional<std::string> baseConfigurationName;  // "Not specified" when absent
  std::string subtitle;
  MeasurementFileLinks measurementFiles;
  std::vector<std::string> identificationLines;
  // Never absent for write(); an empty one with only the geometry name stands for none.
  std::shared_ptr<const AutomaticCalibrationReport> calibrationReport;
  // Its base name without extension names the report file.
  std::string savedConfigurationName;
  // False when the run wrote no configuration (it checked the one the device carries): the
  // report then names none as saved.
  bool configurationWritten = true;
  std::vector<std::string> generatedFileNames;
};

// Appends text to a buffer and hands full chunks to a sink, so a document of any size costs one
// chunk of memory. With a prefix, every `id="` becomes `id="<prefix>` and every `href="#`
// becomes `href="#<prefix>` (a pattern split across appends included).
class HtmlStream {
 public:
  using Sink = std::function<void(std::string_view)>;
  // Without a sink, everything stays in the buffer (text()).
  explicit HtmlStream(Sink sink = {}, std::string prefix = {});

  HtmlStream& operator<<(std::string_view text);
  HtmlStream& operator<<(char c) { return *this << std::string_view(&c, 1); }
  // Passes on everything held back.
  void finish();
  const std::string& text() const { return _out; }

 private:
  void drain(bool all);

  Sink _sink;
  std::string _prefix;
  std::string _pending;  // not yet rewritten (prefix mode)
  std::string _out;
};

class AutomaticCalibrationHtmlReportWriter {
 public:
  // Writes <folder>/<stem>_automatic_calibration_report.html; completes with the file, or with
  // the file system's reason.
  static QCoro::Task<Result<std::string, std::filesystem::path>> write(CalibrationHtmlReportInput input,
                                                                       std::filesystem::path folder,
                                                                       SystemTime generatedAt = std::chrono::system_clock::now());

  struct SessionInput {
    ReportsByDevice adjustmentReports;
    ReportsByDevice calibrationReports;
    // Its order is the order of the articles.
    InsertionOrderedMap<std::string, std::string> configurationFileNames;
    std::vector<std::string> identificationLines;
    InsertionOrderedMap<std::string, MeasurementFileLinks> measurementFiles;
  };
  // Writes <folder>/session_report.html, one article per device; a session without devices is a
  // failure.
  static QCoro::Task<Result<std::string, std::filesystem::path>> writeSession(
      SessionInput input, std::filesystem::path folder, SystemTime generatedAt = std::chrono::system_clock::now());

  static std::string reportFileName(const std::string& savedConfigurationName);
  // The base names of the given files, each once, then the report's own name.
  static std::vector<std::string> generatedFiles(const CalibrationHtmlReportInput& input);

  // The whole document, for the given list of generated files.
  static void buildHtml(HtmlStream& out, const CalibrationHtmlReportInput& input,
                        const std::vector<std::string>& generatedFiles, SystemTime generatedAt);
  static std::string buildHtml(const CalibrationHtmlReportInput& input, const std::vector<std::string>& generatedFiles,
                               SystemTime generatedAt);
  static Result<std::string, std::string> buildSession(const SessionInput& input, SystemTime generatedAt);

  // The figures.
  static void buildCellMap(HtmlStream& out, const AutomaticCalibrationCellMap& map, std::string_view description,
                           std::string_view title);
  static void buildCalibrationCurveSection(HtmlStream& out, const std::vector<AutomaticCalibrationCurvePoint>& curve,
                                           bool allAreas, const std::vector<AutomaticCalibrationPassCurve>& passCurves,
                                           const std::vector<std::vector<double>>& pressureLevelSets);
  static std::string heatColor(double value, double scale);
  static std::string divergingHeatColor(double deviation, double scale);
  static std::vector<double> buildTicks(double lowest, double highest);
  static std::string pressureTickLabel(double pressureKpa);

  // Text forms shared by the document and its figures.
  static std::string number(double value);  // two decimals, ties away from zero
  static std::string escapeText(std::string_view text);
  static std::string escapeAttribute(std::string_view text);
  static std::string encodeUriComponent(std::string_view text);
  static std::string encodeUriPath(std::string_view text);
};

}  // namespace quantorium
