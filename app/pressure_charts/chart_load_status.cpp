/*
 * Describes the progress of a chart load in translatable texts and publishes it to listeners. A
 * ChartLoadText keeps a message and its parameters and becomes words only in localize, so one
 * status can be shown in different languages. ChartLoadController hands out an id in begin, and
 * report, continueInBackground, fail and finish act only while that id is current. A new begin or
 * a cancel moves `_generation` on, which keeps late calls of an earlier load from changing the
 * picture. Each change replaces `_status` with a new immutable snapshot and sends it through
 * `_changes`.
 */
#include "pressure_charts/chart_load_status.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "texts/visualization_localizations.h"

namespace quantorium {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Without a message, localize returns these words unchanged in every language.
ChartLoadText ChartLoadText::literal(std::string text) {
  ChartLoadText made(std::nullopt);
  made._literal = std::move(text);
  return made;
}

ChartLoadText ChartLoadText::withRange(ChartLoadMessage message, std::string range) {
  ChartLoadText made(message);
  made._range = std::move(range);
  return made;
}

// The cause sits behind a shared pointer because a text cannot contain another of its own type by
// value; copies share it, and const keeps it fixed. Without a cause, localize puts the general
// read failure in its place.
ChartLoadText ChartLoadText::unableToLoad(std::string range, std::optional<ChartLoadText> cause) {
  ChartLoadText made = withRange(ChartLoadMessage::unableToLoadRange, std::move(range));
  if (cause) made._cause = std::make_shared<const ChartLoadText>(std::move(*cause));
  return made;
}

ChartLoadText ChartLoadText::percent(int percent) {
  ChartLoadText made(ChartLoadMessage::percentage);
  made._percent = percent;
  return made;
}

// ChartLoadFailure and a thrown std::string keep their own text; any other exception,
// std::exception included, becomes readFailed and its what() is not shown. The null check comes
// first because rethrowing a null exception_ptr is undefined.
ChartLoadText ChartLoadText::from(const std::exception_ptr& error) {
  if (!error) return of(ChartLoadMessage::readFailed);
  try {
    std::rethrow_exception(error);
  } catch (const ChartLoadFailure& failure) {
    return failure.text();
  } catch (const std::string& text) {
    return literal(text);
  } catch (...) {
    return of(ChartLoadMessage::readFailed);
  }
}

QString ChartLoadText::localize(const VisualizationLocalizations& texts) const {
  if (!_message) return q(_literal.value_or(""));
  switch (*_message) {
    case ChartLoadMessage::loadingMeasurement: return texts.chartLoadingMeasurement();
    case ChartLoadMessage::loadingMeasurementRange: return texts.chartLoadingMeasurementRange();
    case ChartLoadMessage::loadingRange: return texts.chartLoadingRange(q(_range));
    case ChartLoadMessage::waitingForRange: return texts.chartWaitingForRange(q(_range));
    case ChartLoadMessage::readingFrames: return texts.chartReadingFrames();
    case ChartLoadMessage::preparingChart: return texts.chartPreparingChart();
    case ChartLoadMessage::readingMetadata: return texts.chartReadingMetadata();
    case ChartLoadMessage::readingNotes: return texts.chartReadingNotes();
    case ChartLoadMessage::preparingLoad: return texts.chartPreparingLoad();
    case ChartLoadMessage::readingLoad: return texts.chartReadingLoad();
    case ChartLoadMessage::buildingScaleLevels: return texts.chartBuildingScaleLevels();
    case ChartLoadMessage::preparingMeasurement: return texts.chartPreparingMeasurement();
    case ChartLoadMessage::calculatingStatistics: return texts.chartCalculatingStatistics();
    case ChartLoadMessage::statisticsReady: return texts.chartStatisticsReady();
    case ChartLoadMessage::calculatingMasks: return texts.chartCalculatingMasks();
    case ChartLoadMessage::remainingMasks: return texts.chartRemainingMasks();
    case ChartLoadMessage::maskScaleLevels: return texts.chartMaskScaleLevels();
    case ChartLoadMessage::maskCancelledRetry: return texts.chartMaskCancelledRetry();
    case ChartLoadMessage::frameNotLoaded: return texts.chartFrameNotLoaded();
    case ChartLoadMessage::unableToLoadRange:
      // The cause is localized with the same texts, so nested causes come out in one language.
      return texts.chartUnableToLoadRange(q(_range), _cause ? _cause->localize(texts) : texts.chartReadFailed());
    case ChartLoadMessage::readFailed: return texts.chartReadFailed();
    case ChartLoadMessage::noFrames: return texts.chartNoFrames();
    case ChartLoadMessage::notEnoughMemory: return texts.chartNotEnoughMemory();
    case ChartLoadMessage::maskGeometry: return texts.chartMaskGeometry();
    case ChartLoadMessage::maskMemory: return texts.chartMaskMemory();
    case ChartLoadMessage::cancel: return texts.chartCancel();
    case ChartLoadMessage::back: return texts.chartBack();
    case ChartLoadMessage::percentage: return texts.chartLoadPercent(_percent);
    case ChartLoadMessage::timeSeconds: return texts.chartTimeSeconds();
    case ChartLoadMessage::timeMinutes: return texts.chartTimeMinutes();
    case ChartLoadMessage::timeHours: return texts.chartTimeHours();
    case ChartLoadMessage::deviceEnded: return texts.chartDeviceEnded();
  }
  // Reached only by a value without a case. With no default above, a compiler's switch warnings
  // can point to a message that was added but not handled.
  return texts.chartReadFailed();
}

// English whatever language the page uses; ChartLoadFailure builds its `_message` from this.
std::string ChartLoadText::toString() const { return localize(englishVisualizationTexts()).toStdString(); }

bool operator==(const ChartLoadText& a, const ChartLoadText& b) {
  // Causes are compared by content, so two texts built separately can be equal. The pointer test
  // settles shared and absent causes first; one absent cause makes them differ.
  const bool sameCause = a._cause == b._cause || (a._cause && b._cause && *a._cause == *b._cause);
  return a._message == b._message && a._literal == b._literal && a._range == b._range && a._percent == b._percent &&
         sameCause;
}

const VisualizationLocalizations& englishVisualizationTexts() {
  // Built on the first call and kept until the program ends, so the returned reference may be
  // held.
  static const auto english = lookupVisualizationLocalizations(Locale{"en", "", ""});
  return *english;
}

QString chartLoadLocalizedText(const QObject* place, const ChartLoadText& text) {
  const auto* texts = place ? VisualizationLocalizations::of(place) : nullptr;
  return text.localize(texts ? *texts : englishVisualizationTexts());
}

// `_message` is rendered from `_text`, not from the moved parameter, so `_text` must be declared
// before it in the class.
ChartLoadFailure::ChartLoadFailure(ChartLoadText text) : _text(std::move(text)), _message(_text.toString()) {}

bool isChartLoadCancelled(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ChartLoadCancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

int ChartLoadController::begin(ChartLoadText text, std::function<void()> cancelCallback, bool background,
                               bool initial) {
  // Replaces the callback of an earlier load without calling it; only cancel calls one.
  _cancelCallback = std::move(cancelCallback);
  // Taken before listeners hear of it: a listener that cancels at once makes this id stale.
  const int id = ++_generation;
  if (!_disposed) {
    publish(std::make_shared<const ChartLoadStatus>(ChartLoadStatus{std::move(text), std::nullopt, initial, background, false}));
  }
  return id;
}

void ChartLoadController::report(int id, std::optional<double> fraction, ChartLoadText text) {
  // After finish the id has not moved on, but `_status` is null, so a late report cannot bring the
  // display back.
  if (!current(id) || !_status) return;
  // 1.2 becomes 1.0, while an absent fraction stays absent: progress unknown.
  if (fraction) fraction = std::clamp(*fraction, 0.0, 1.0);
  publish(std::make_shared<const ChartLoadStatus>(
      ChartLoadStatus{std::move(text), fraction, _status->initial, _status->background, false}));
}

void ChartLoadController::fail(int id, const std::exception_ptr& error) { fail(id, ChartLoadText::from(error)); }

void ChartLoadController::fail(int id, ChartLoadText text) {
  if (!current(id)) return;
  // Unlike report, a failure is also published when there is no status, then with `initial` false.
  // It always clears `background`, even for a load that had moved there.
  const bool initial = _status && _status->initial;
  publish(std::make_shared<const ChartLoadStatus>(ChartLoadStatus{std::move(text), std::nullopt, initial, false, true}));
}

void ChartLoadController::finish(int id) {
  if (!current(id)) return;
  // Dropped so that a cancel after the end does not call into finished work.
  _cancelCallback = nullptr;
  publish(nullptr);
}

void ChartLoadController::continueInBackground(int id) {
  if (!current(id) || !_status) return;
  // Progress carries over, so a load at 0.4 goes on from 0.4, no longer as an initial one.
  publish(std::make_shared<const ChartLoadStatus>(ChartLoadStatus{
      ChartLoadText::of(ChartLoadMessage::remainingMasks), _status->progress, false, true, false}));
}

void ChartLoadController::cancel() {
  // The callback is taken out and the id retired before anyone is told, so a listener that cancels
  // again cannot run it twice. It runs last, when anything it reports under the old id is already
  // stale.
  auto callback = std::exchange(_cancelCallback, nullptr);
  ++_generation;
  if (!_disposed) publish(nullptr);
  if (callback) callback();
}

void ChartLoadController::dispose() {
  if (_disposed) return;
  // Must come before `_disposed` is set, or cancel would not publish the final null status to
  // listeners before the stream closes.
  cancel();
  _disposed = true;
  _changes.close();
}

void ChartLoadController::publish(StatusPtr status) {
  // Only a null after a null is held back; equal statuses are sent again. `_status` is set before
  // the sending, so listeners find the new value in place.
  const bool unchanged = !status && !_status;
  _status = std::move(status);
  if (!unchanged) _changes.add(_status);
}

QString timeAxisTitleForDuration(std::chrono::microseconds range,
                                 const std::function<QString(const ChartLoadText&)>& localize) {
  // Whole seconds, rounded down: 59.9 s still gives seconds, 60 s minutes, 3599.9 s minutes and
  // 3600 s hours.
  const auto seconds = range.count() / 1'000'000;
  const auto message = seconds > 3599 ? ChartLoadMessage::timeHours
                       : seconds > 59 ? ChartLoadMessage::timeMinutes
                                      : ChartLoadMessage::timeSeconds;
  return localize(ChartLoadText::of(message));
}

}  // namespace quantorium
