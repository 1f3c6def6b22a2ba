/*
 * Builds an adjustment table per device from the captured levels, puts it into a configuration and
 * hands control to what follows. finishAdjustmentTables sets the order: the devices one after
 * another, then the reports and measurement files, then the follow-up. The steps pass their
 * outcome through the flow state, where a failed device shows as an error or a missing
 * configuration that later steps check. Trouble with a report or a measurement file is logged and
 * does not hold back the follow-up.
 */
#include "adjustment_flow/adjustment_table_finishing.h"

#include <QUuid>

#include <algorithm>
#include <set>

#include "adjustment_flow/adjustment_flow_lists.h"
#include "adjustment_flow/calibration_curve_cells.h"
#include "adjustment_records/adjustment_table_builder.h"
#include "adjustment_records/automatic_calibration_analysis.h"
#include "core/file_kinds.h"
#include "domain/device_status.h"
#include "foundation/stack_trace.h"
#include "recording/tesmar_measurement_serializer.h"

namespace quantorium {

using adjustment_lists::replaced;

namespace {

std::string newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

TesmarColorPalette defaultColorPalette() {
  return TesmarColorPalette({{20.0, 0xFF000000},
                             {40.0, 0xFF0000FF},
                             {60.0, 0xFF00FFFF},
                             {100.0, 0xFF00FF00},
                             {150.0, 0xFFFFFF00},
                             {220.0, 0xFFFF0000},
                             {300.0, 0xFFFF00FF}});
}

// Cells that share a group yield one palette: emplace leaves an existing entry as it is.
CellGroupPalettes defaultCellGroupPalettes(const TesmarSensorGeometry& geometry) {
  CellGroupPalettes palettes;
  for (const auto& cell : geometry.allCells()) palettes.emplace(cell.groupId(), defaultColorPalette());
  return palettes;
}

}  // namespace

// Without a picked configuration the result starts from default palettes and the new table alone.
// With one, its palettes are kept and the new table is merged into its table. The device's
// geometry must be present in the state, since it is dereferenced unchecked here;
// finishDeviceTable tests it beforehand.
TesmarConfiguration AdjustmentTableFinishing::newConfiguration(std::size_t i, const AdjustmentTable& table,
                                                         const TesmarSettings& settings) const {
  const auto& picked = state().userSelectedConfigurations()[i];
  const TesmarSensorGeometry& geometry = *state().geometries()[i];
  const auto identifiers = device(i).properties().hardwareIdentifiersFromProperties();
  if (!picked) {
    return TesmarConfiguration(identifiers, settings, defaultCellGroupPalettes(geometry), table, geometry,
                               state().pressureCutOff(), state().pressureResolution());
  }
  // During a mask session the geometry comes from the flow state, otherwise from the picked
  // configuration.
  return TesmarConfiguration(identifiers, settings, picked->cellGroupToColorPalette(),
                             mergeAdjustmentTables(picked->adjustmentTable(), table),
                             state().maskSession() ? geometry : picked->sensorGeometry(), state().pressureCutOff(),
                             state().pressureResolution());
}

QCoro::Task<> AdjustmentTableFinishing::finishAdjustmentTables() {
  // Held first: the guard below is released after it.
  const auto alive = holdFlow();
  // The last captured level sends its own finish: a second one meanwhile would complete the stage twice.
  if (_finishing) co_return;
  _finishing = true;
  // Clears the flag on each way out, early returns and exceptions included. The follow-up is
  // awaited in this same coroutine, so a finish requested while a calibration started from here is
  // still running returns at once.
  struct Finished {
    bool& flag;
    ~Finished() { flag = false; }
  } finishing{_finishing};
  // Local copies, because finishDeviceTable takes both by reference and suspends; a state
  // published meanwhile must not pull them away.
  const auto finished = state().finishedReferencePoints();
  const auto settings = state().settings();
  // A mask pass needs each required level measured, compared by exact value: required 0, 50, 100
  // with finished 0, 100 lacks 50 and stops before a device is touched.
  if (state().maskSession()) {
    const auto& required = state().currentRequiredReferencePoints();
    const std::vector<double> measured = finished.value_or(std::vector<double>{});
    const bool all = std::all_of(required.begin(), required.end(), [&measured](double p) {
      return std::find(measured.begin(), measured.end(), p) != measured.end();
    });
    if (!all) {
      setError(0, FlowErrorKind::measureAllReferencePressures);
      co_return;
    }
  }
  if (!finished || !settings) {
    setError(0, FlowErrorKind::internalError);
    co_return;
  }
  for (std::size_t i = 0; i < state().devices().size(); ++i) co_await finishDeviceTable(i, *finished, *settings);
  // The configurations are already published at this point, so an exception here costs report data
  // or files but not the tables, and the follow-up still runs.
  try {
    co_await prepareAdjustmentArtifacts();
  } catch (const std::exception& e) {
    zelvoLog()->error("Could not prepare adjustment measurement and report data: " + std::string(e.what()),
                      {.error = e.what(), .stackTrace = StackTrace::current()});
  }
  co_await afterAdjustmentTables();
}

// One device's table from its captured levels, checked against the mask's cells, as its configuration.
QCoro::Task<> AdjustmentTableFinishing::finishDeviceTable(std::size_t i, const std::vector<double>& finished,
                                                   const TesmarSettings& settings) {
  const auto alive = holdFlow();
  // Nothing was measured for this device in the mask pass, so it takes over its picked
  // configuration unchanged. If none was picked the entry is empty, and afterAdjustmentTables then
  // counts the stage as not succeeded.
  if (state().maskSession() && hasNoSelectedCells(i)) {
    publish(state().withConfigurations(replaced(state().configurations(), i, state().userSelectedConfigurations()[i])));
    co_return;
  }
  // A device that failed to start has no builder: it keeps its error and gets no configuration.
  if (!state().geometries()[i] || !state().adjustmentTableBuilders()[i]) {
    if (!state().errors()[i]) setError(i, FlowErrorKind::internalError);
    co_return;
  }
  // The error does not end the work: the build below is still tried with the levels there are.
  if (finished.size() < 2) setError(i, FlowErrorKind::notEnoughReferencePoints);
  // Held before the waits: a table start meanwhile replaces the builder in the state.
  const auto builder = state().adjustmentTableBuilders()[i];
  const auto device = sharedDevice(i);
  // A failed stop or reset is logged and passed over, since the table is built from what the
  // builder has gathered, not from the device.
  if ((co_await device->stopMeasurement()).isFailure()) zelvoLog()->warning("Could not stop measurement");
  if ((co_await resetMeasurementSettingsToDefault(device)).isFailure()) {
    zelvoLog()->warning("Could not reset measurement settings");
  }
  const auto built = builder->build();
  if (built.isFailure()) {
    const auto missing = built.failure();
    // A failure that carries details names the cell without a zero level, so cell 17 puts "17"
    // into the error. A failure without details becomes the general build error.
    const FlowError error = missing ? FlowError(FlowErrorKind::missingZeroLevel, {std::to_string(missing->cell.cellId)})
                                    : FlowError(FlowErrorKind::couldNotBuildTable);
    zelvoLog()->warning(englishFlowErrorText(error));
    setError(i, error);
    co_return;
  }
  const AdjustmentTable& table = built.value();
  // Two conditions must hold in a mask pass: each selected cell appears in the table, and each
  // table cell has at least as many levels as were finished. With three finished levels, a cell
  // with two fails the device, as does selecting cells 4 and 5 when the table has just 4. A
  // missing cell selection counts as not covered.
  if (state().maskSession()) {
    std::set<int> ids;
    bool enoughLevels = true;
    for (const auto& cell : table.adjustmentCells()) {
      ids.insert(cell.cellId());
      if (cell.levels().size() < finished.size()) enoughLevels = false;
    }
    const auto& cells = state().selectedCells()[i];
    const bool covered = cells && std::all_of(cells->begin(), cells->end(), [&ids](int c) { return ids.contains(c); });
    if (!covered || !enoughLevels) {
      setError(i, FlowErrorKind::incompleteMaskData);
      co_return;
    }
  }
  // Reached after the checks above, so a device that fails one of them has no new configuration
  // published.
  publish(state().withConfigurations(replaced(state().configurations(), i,
                                              std::optional<TesmarConfiguration>(newConfiguration(i, table, settings)))));
}

// The mask stage's end, or what follows the tables: the calibration or the release.
QCoro::Task<> AdjustmentTableFinishing::afterAdjustmentTables() {
  const auto alive = holdFlow();
  if (state().maskSession()) {
    const auto& errors = state().errors();
    const auto& configurations = state().configurations();
    // One device with an error or without a configuration makes the whole stage unsuccessful.
    const bool succeeded = std::none_of(errors.begin(), errors.end(), [](const auto& e) { return e.has_value(); }) &&
                           std::all_of(configurations.begin(), configurations.end(), [](const auto& c) { return c.has_value(); });
    // Reports the adjustment half as done, even when the session's operation also covers
    // calibration. The errors and configurations were evaluated before this wait, as the
    // references to them may not outlive a state change.
    co_await _next.masks.completeMaskStage(AdjustmentMaskOperation::adjustment, succeeded);
    if (isClosed()) co_return;
    // Read again after the wait, because completing the stage can change or end the session.
    // Calibration goes on in the same pass if the session is still running, covers both operations
    // and has no unsaved checkpoint.
    const auto& session = state().maskSession();
    if (!succeeded || !session || session->phase() != AdjustmentMaskPhase::running ||
        session->operation() != AdjustmentMaskOperation::adjustmentAndCalibration || _next.masks.hasUnsavedCheckpoint()) {
      co_return;
    }
    // Comes before either kind of calibration, automatic or manual.
    _next.masks.prepareMaskCalibration();
    if (_next.automated.calibrationFollows()) {
      co_await _next.calibration.run(CalibrationMode::automatic);
    } else {
      co_await _next.calibrationOnly.startManualCalibration();
    }
    co_return;
  }
  // Outside a mask session, a device without a configuration makes calibrationFollows false, so
  // the pressure is released instead.
  if (_next.automated.calibrationFollows()) {
    co_await _next.calibration.run(CalibrationMode::automatic);
  } else {
    (void)co_await _next.pressure.releaseExternalPressureAfterAdjustment();
  }
}

// Fills the report and file entries for devices that have both a configuration and captures. A
// skipped device keeps the entries it had.
QCoro::Task<> AdjustmentTableFinishing::prepareAdjustmentArtifacts() {
  const auto alive = holdFlow();
  _results.sizeTo(state().devices().size());
  for (std::size_t i = 0; i < state().devices().size(); ++i) {
    // Configuration and captures are copied because the file writing below suspends; the geometry
    // reference points into the local copy and so stays valid.
    const auto configuration = state().configurations()[i];
    const auto captures = _results.capturedLevels[i];
    if (!configuration || captures.empty() || (state().maskSession() && hasNoSelectedCells(i))) continue;
    const TesmarSensorGeometry& geometry = configuration->sensorGeometry();
    std::vector<std::vector<AdjustedTesmarFrame>> levelFrames;
    std::vector<AutomaticCalibrationReportRow> rows;
    std::size_t top = 0;
    for (std::size_t c = 0; c < captures.size(); ++c) {
      std::vector<AdjustedTesmarFrame> adjusted;
      adjusted.reserve(captures[c].frames->size());
      for (const auto& frame : *captures[c].frames) adjusted.push_back(_adjuster.adjustSingleFrame(frame, *configuration));
      rows.push_back(buildAutomaticCalibrationRow("Adjustment", adjusted, geometry, captures[c].appliedPressureKpa,
                                                  captures[c].manometerStandardDeviationKpa,
                                                  captures[c].targetPressureKpa));
      // Finds the level with the highest applied pressure, whatever the capture order: 0.1, 100.2,
      // 50.1 gives index 1. On a tie the earlier capture stays. The index also fits levelFrames,
      // which grows by one entry per capture.
      if (captures[c].appliedPressureKpa > captures[top].appliedPressureKpa) top = c;
      levelFrames.push_back(std::move(adjusted));
    }
    std::vector<double> levels = state().currentRequiredReferencePoints();
    // Without required points, the captured targets stand in for the report's level list.
    if (levels.empty()) {
      for (const auto& capture : captures) levels.push_back(capture.targetPressureKpa);
    }
    AutomaticCalibrationReport report;
    report.geometryName = automaticCalibrationGeometryName(*configuration);
    report.cycles.push_back(buildAutomaticCalibrationCycleReport(1, levelFrames, rows, geometry, levelFrames[top],
                                                                 configuration->pressureResolutionkPa()));
    report.calibrationCurve = automaticCalibrationCurveFor(state(), *configuration);
    report.pressureLevelSets = {levels};
    // Stored before the file is written, so a device whose file fails still has its report.
    _results.reports[i] = std::make_shared<const AutomaticCalibrationReport>(std::move(report));
    _results.measurementFiles[i] = co_await writeAdjustmentMeasurement(*configuration, i, captures);
  }
}

// Joins the captures' frames into one recording and gives its path, or nothing when there are no
// frames or the file can't be created or written. The parameters are taken by value so that they
// last across the wait.
QCoro::Task<std::optional<std::filesystem::path>> AdjustmentTableFinishing::writeAdjustmentMeasurement(
    TesmarConfiguration configuration, std::size_t index, std::vector<AdjustmentLevelCapture> captures) {
  std::vector<TesmarFrame> frames;
  for (const auto& capture : captures) frames.insert(frames.end(), capture.frames->begin(), capture.frames->end());
  if (frames.empty()) co_return std::nullopt;
  // Levels may have been captured in a different order from the one they are listed in, and the
  // header takes its start and end from the first and last frame. Frames with equal times keep
  // their capture order.
  std::stable_sort(frames.begin(), frames.end(), [](const TesmarFrame& a, const TesmarFrame& b) {
    return a.dateTime().microsecondsSinceEpoch() < b.dateTime().microsecondsSinceEpoch();
  });
  // Renumbers from 0 in time order, as the joined windows bring their own frame numbers along.
  for (std::size_t n = 0; n < frames.size(); ++n) frames[n] = frames[n].withFrameNumber(static_cast<std::int64_t>(n));
  const std::string name = device(index).name();
  auto created = TesmarKind::calibrationCapture(newUuid()).createFile(*_fileStorage);
  if (created.isFailure()) {
    zelvoLog()->warning("Could not serialize adjustment frames for " + name);
    co_return std::nullopt;
  }
  // Registered before the writing starts, so a file whose writing fails is registered as well.
  _captureFiles.made(created.value());
  const DateTime start = frames.front().dateTime();
  const DateTime end = frames.back().dateTime();
  // The duration is whole milliseconds from microseconds: 2500900 becomes 2500. It spans first to
  // last frame, so gaps between the capture windows count too.
  const TesmarMeasurementMainHeader header(
      start, end, (end.microsecondsSinceEpoch() - start.microsecondsSinceEpoch()) / 1000,
      std::string("Adjustment measurement windows"), {});
  const auto rate = static_cast<std::int64_t>(automaticCalibrationCaptureSampleRateInHz(device(index)));
  PartialTesmarMeasurementSensorHeader sensorHeader(TesmarOfflineDeviceInformation(configuration), hzToDuration(rate),
                                                    TesmarMeasurementZeroMatrix{});
  // The writer takes a stream that ends by itself: it is fed once the writer listens.
  auto controller = std::make_shared<StreamController<TesmarFrame>>();
  std::vector<TesmarDeviceInput> input;
  input.push_back({sensorHeader, controller->stream()});
  auto serializer = TesmarMeasurementSerializer::create(_clock);
  std::shared_ptr<const TesmarMask> mask = state().maskSession() ? state().maskSession()->mask() : nullptr;
  // The task is started here and awaited after the feeding. Awaiting it at once would wait for a
  // stream that nobody has closed yet.
  auto writing = serializer->writeMeasurementToFile(std::move(input), created.value(), newUuid(), header, mask);
  for (const auto& frame : frames) controller->add(frame);
  controller->close();
  auto written = co_await std::move(writing);
  if (written.isFailure()) {
    zelvoLog()->warning("Could not serialize adjustment frames for " + name);
    co_return std::nullopt;
  }
  co_return written.value();
}

}  // namespace quantorium
