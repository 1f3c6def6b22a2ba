#pragma once
// The texts and published status of the chart loads. A ChartLoadController carries the status of
// one kind of load (range reads, a background preparation, the totals) to the overlay that shows
// it; every begin() starts a new generation, so the reports, failure and finish of a superseded
// load change nothing.
//
//   const int id = controller.begin(ChartLoadText::of(ChartLoadMessage::loadingMeasurement), cancelLoad);
//   controller.report(id, 0.5, ChartLoadText::of(ChartLoadMessage::readingFrames));
//   controller.finish(id);
//
// Thread contract: texts are plain values for any thread; a controller lives on the UI thread.

#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/enum_names.h"
#include "foundation/stream.h"

namespace quantorium {

class VisualizationLocalizations;

enum class ChartLoadMessage {
  loadingMeasurement,
  loadingMeasurementRange,
  loadingRange,
  waitingForRange,
  readingFrames,
  preparingChart,
  readingMetadata,
  readingNotes,
  preparingLoad,
  readingLoad,
  buildingScaleLevels,
  preparingMeasurement,
  calculatingStatistics,
  statisticsReady,
  calculatingMasks,
  remainingMasks,
  maskScaleLevels,
  maskCancelledRetry,
  frameNotLoaded,
  unableToLoadRange,
  readFailed,
  noFrames,
  notEnoughMemory,
  maskGeometry,
  maskMemory,
  cancel,
  back,
  percentage,
  timeSeconds,
  timeMinutes,
  timeHours,
  deviceEnded,
};

template <>
struct EnumNames<ChartLoadMessage> {
  static constexpr std::string_view typeName = "ChartLoadMessage";
  static constexpr std::array<std::string_view, 32> names = {
      "loadingMeasurement", "loadingMeasurementRange", "loadingRange", "waitingForRange", "readingFrames",
      "preparingChart", "readingMetadata", "readingNotes", "preparingLoad", "readingLoad", "buildingScaleLevels",
      "preparingMeasurement", "calculatingStatistics", "statisticsReady", "calculatingMasks", "remainingMasks",
      "maskScaleLevels", "maskCancelledRetry", "frameNotLoaded", "unableToLoadRange", "readFailed", "noFrames",
      "notEnoughMemory", "maskGeometry", "maskMemory", "cancel", "back", "percentage", "timeSeconds", "timeMinutes",
      "timeHours", "deviceEnded"};
};

// A localisable load text: a message with its arguments, or a literal shown as it is.
class ChartLoadText {
 public:
  static ChartLoadText of(ChartLoadMessage message) { return ChartLoadText(message); }
  static ChartLoadText literal(std::string text);
  // loadingRange, waitingForRange.
  static ChartLoadText withRange(ChartLoadMessage message, std::string range);
  // unableToLoadRange; without a cause the reason is readFailed.
  static ChartLoadText unableToLoad(std::string range, std::optional<ChartLoadText> cause);
  static ChartLoadText percent(int percent);

  // A ChartLoadText of an error: a ChartLoadFailure gives its text, a std::string a literal, any
  // other error readFailed.
  static ChartLoadText from(const std::exception_ptr& error);

  const std::optional<ChartLoadMessage>& message() const { return _message; }
  const std::optional<std::string>& literalText() const { return _literal; }
  const std::string& range() const { return _range; }
  const ChartLoadText* cause() const { return _cause.get(); }

  // The text in the table's language; a literal without a message is shown unchanged.
  QString localize(const VisualizationLocalizations& texts) const;
  // The English text.
  std::string toString() const;

  friend bool operator==(const ChartLoadText& a, const ChartLoadText& b);

 private:
  explicit ChartLoadText(std::optional<ChartLoadMessage> message) : _message(message) {}

  std::optional<ChartLoadMessage> _message;
  std::optional<std::string> _literal;
  std::string _range;
  std::shared_ptr<const ChartLoadText> _cause;
  int _percent = 0;
};

// The English table that serves text forms and failure messages built without a locale.
const VisualizationLocalizations& englishVisualizationTexts();

// The text in the language installed at `place` (Localizations), or in English where none is.
QString chartLoadLocalizedText(const QObject* place, const ChartLoadText& text);

// The error a job throws to show a load text.
class ChartLoadFailure : public std::exception {
 public:
  explicit ChartLoadFailure(ChartLoadText text);
  const ChartLoadText& text() const { return _text; }
  // The English text.
  const std::string& message() const { return _message; }
  const char* what() const noexcept override { return _message.c_str(); }

 private:
  ChartLoadText _text;
  std::string _message;
};

// The one error of every cancelled load; callers swallow it without showing or logging it.
class ChartLoadCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "ChartLoadCancelled"; }
};

bool isChartLoadCancelled(const std::exception_ptr& error);

// A load's status; every change is a new object.
struct ChartLoadStatus {
  ChartLoadText text;
  std::optional<double> progress;  // 0 .. 1; none while no fraction is known
  bool initial = false;             // the load opens its view: cancelling leaves the view
  bool background = false;          // the view behind it is usable
  bool failed = false;              // the text says why the load failed
};

class ChartLoadController {
 public:
  using StatusPtr = std::shared_ptr<const ChartLoadStatus>;

  ChartLoadController() = default;
  ChartLoadController(const ChartLoadController&) = delete;
  ChartLoadController& operator=(const ChartLoadController&) = delete;
  ~ChartLoadController() { dispose(); }

  // Null while there is nothing to show.
  const StatusPtr& status() const { return _status; }
  // Every change of status(), with the new one.
  Stream<StatusPtr> changes() const { return _changes.stream(); }
  int generation() const { return _generation; }
  bool isDisposed() const { return _disposed; }

  // Starts a load and returns its id; the cancel callback runs on cancel() (the user's Cancel).
  int begin(ChartLoadText text, std::function<void()> cancelCallback, bool background = false, bool initial = false);
  // Progress of the load `id`; nothing once it has ended. The fraction is clamped to 0 .. 1.
  void report(int id, std::optional<double> fraction, ChartLoadText text);
  // Shows the failure in the foreground until the next begin() or cancel().
  void fail(int id, const std::exception_ptr& error);
  void fail(int id, ChartLoadText text);
  void finish(int id);
  // The first results are shown; the rest goes on behind them.
  void continueInBackground(int id);
  // The user's cancel (or Back): clears the status and calls the current load's cancel callback once.
  void cancel();
  // Cancels, then publishes nothing any more; begin() still counts generations.
  void dispose();

 private:
  bool current(int id) const { return !_disposed && id == _generation; }
  void publish(StatusPtr status);

  StatusPtr _status;
  StreamController<StatusPtr> _changes;
  int _generation = 0;
  std::function<void()> _cancelCallback;
  bool _disposed = false;
};

// The title of a time axis over `range`: timeSeconds up to 59 whole seconds, timeMinutes up to
// 3599, timeHours beyond, as `localize` gives it.
QString timeAxisTitleForDuration(std::chrono::microseconds range,
                                 const std::function<QString(const ChartLoadText&)>& localize);

}  // namespace quantorium
