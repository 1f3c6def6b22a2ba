/*
 * Builds the page of a measurement from the outside in. The wrapper creates the chart and toolbar
 * holders and hands them to the mediator, which swaps one content widget between a loading box, an
 * error text and the loaded page as the chart holder's state changes. Playback frames take the
 * other direction: the mediator turns each new frame into a read request to the chart holder. The
 * free functions work out which devices get a legend column, what it is called and how wide it is.
 * The page must be deleted before the holders are closed.
 */
#include "chart_views/tesmar_chart_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "chart_views/chart_loaded_page.h"
#include "foundation/ascii_case.h"
#include "foundation/detached_task.h"
#include "foundation/formatting.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_charts/tesmar_chart_cubit.h"
#include "pressure_views/chart_load_interaction.h"
#include "pressure_views/chart_load_overlay.h"
#include "pressure_views/tesmar_chart_toolbar_cubit.h"
#include "pressure_views/tesmar_device_palette.h"

namespace quantorium {

namespace {

// Text made up of whitespace alone comes back empty, which the legend name relies on to tell a
// missing part from a present one.
std::string trimmedLower(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string out = text.substr(begin, end - begin);
  out = asciiLower(out);
  return out;
}

std::string lowerHex(std::uint32_t color) {
  // Room for the eight hex digits of a 32-bit value and the terminator. Leading zeros are not
  // written, so 0x0000FF00 gives "ff00".
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%x", color);
  return buffer;
}

// The bottom inset of the totals' card, clear of the controls and the slider.
constexpr double kStatisticsCardInset = 130;

}  // namespace

// Tries the most specific name first. " AB12 " with "Left" gives "ab12_left", and a blank
// chirality leaves "ab12".
std::string configStyleDeviceNameForLegend(const TesmarOfflineDeviceInformation& device) {
  const auto& configuration = device.configuration();
  const auto sku = trimmedLower(configuration.sensorGeometry().identifiers().sensorGeometrySku());
  const auto side = trimmedLower(configuration.sensorGeometry().sensorChirality());
  if (!sku.empty() && !side.empty()) return sku + "_" + side;
  if (!sku.empty()) return sku;
  if (!side.empty()) return side;
  // The last resort is returned as it is stored, neither trimmed nor lower-cased.
  return configuration.hardwareIdentifiers().tesmarId();
}

// "First" means first in the container's own order. The palette is returned by value, so callers
// do not depend on the configuration staying alive.
TesmarColorPalette firstConfigurationPalette(const TesmarConfiguration& configuration) {
  const auto& palettes = configuration.cellGroupToColorPalette();
  return palettes.empty() ? TesmarColorPalette() : palettes.begin()->second;
}

// Two devices get equal text only if the cut-off and the levels, in their order, all match as
// formatted. Devices with the same colours but different cut-offs therefore keep separate legend
// columns.
std::string paletteSignature(const TesmarConfiguration& configuration) {
  std::string out = formatDouble(configuration.pressureCutOffkPa()) + "#";
  const auto palette = firstConfigurationPalette(configuration);
  bool first = true;
  for (const auto& level : palette.levels()) {
    // Puts the bar between levels only; a palette without levels gives just the cut-off and "#".
    if (!first) out += "|";
    first = false;
    out += formatDouble(level.pressure) + "-" + lowerHex(level.color);
  }
  return out;
}

std::vector<TesmarOfflineDeviceInformation> legendDevices(const TesmarChartLoaded& chart) {
  std::vector<TesmarOfflineDeviceInformation> out;
  std::vector<std::string> seen;
  for (const auto& device : tesmarDeviceOrder(chart.tesmarDeviceToResults)) {
    // Tested before the signature, so a device without levels neither gets a column nor marks a
    // signature as seen.
    if (firstConfigurationPalette(device.configuration()).levels().empty()) continue;
    const auto signature = paletteSignature(device.configuration());
    // The first device of a signature stands for all later ones: devices with signatures A, B, A
    // give the first two.
    if (std::find(seen.begin(), seen.end(), signature) != seen.end()) continue;
    seen.push_back(signature);
    out.push_back(device);
  }
  return out;
}

double legendWidth(std::size_t columns) {
  // Needed because columns is unsigned: 0 - 1 would wrap to a huge number in the gap term below.
  if (columns == 0) return 0;
  // Three columns take 100 px plus two gaps of 8, which makes 116.
  return static_cast<double>(columns) * (100.0 / 3.0) + static_cast<double>(columns - 1) * 8;
}

// ---------------------------------------------------------------------------------------------

TesmarChartMediator::TesmarChartMediator(TesmarUiData uiData, TesmarUiSettings uiSettings,
                                         TesmarChartPageParameters parameters,
                                         std::shared_ptr<TesmarChartCubit> chartCubit,
                                         std::shared_ptr<TesmarChartToolbarCubit> toolbar,
                                         std::shared_ptr<PlaybackBloc> playback, Clock& clock, QWidget* parent)
    : QWidget(parent), _uiData(std::move(uiData)), _uiSettings(std::move(uiSettings)),
      _parameters(std::move(parameters)), _chartCubit(std::move(chartCubit)), _toolbar(std::move(toolbar)),
      _playback(std::move(playback)), _clock(clock) {
  setObjectName("tesmarChartMediator");
  // One scope is shared by all three overlays and surrounds them in the widget tree.
  auto* scope = new ChartLoadInteractionScope(this, clock);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scope);
  // Stays for the mediator's whole life; show() only exchanges the widget inside it, so the
  // overlays around it never have to be rebuilt.
  _content = new QWidget;
  auto* contentLayout = new QVBoxLayout(_content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  // Innermost first: each overlay takes the one inside it as its child.
  _statisticsOverlay =
      new ChartLoadOverlay(_content, &_chartCubit->statisticsLoadController(), kStatisticsCardInset, scope, clock);
  _preparationOverlay = new ChartLoadOverlay(_statisticsOverlay, &_chartCubit->preparationLoadController(), 0, scope, clock);
  _navigationOverlay = new ChartLoadOverlay(_preparationOverlay, &_chartCubit->navigationLoadController(), 0, scope, clock);
  auto* scopeLayout = new QVBoxLayout(scope);
  scopeLayout->setContentsMargins(0, 0, 0, 0);
  scopeLayout->addWidget(_navigationOverlay);

  _playbackStates = _playback->stream().listen([this](const PlaybackState& state) { onPlayback(state); });
  // Takes the current frame as the starting point, so that a state repeating it does not ask for a
  // read.
  _frame = _playback->state().frameNumber;
  _chartStates = _chartCubit->stream().listen([this](const TesmarChartState& state) { onChartState(state); });
  // Shows the present state at once, so that a chart loaded before this point does not wait for
  // the next change.
  onChartState(_chartCubit->state());
}

TesmarChartMediator::~TesmarChartMediator() {
  // Both callbacks capture this, so they are ended before any member goes.
  _chartStates.cancel();
  _playbackStates.cancel();
}

// At most one of the two pointers is set at a time, and neither while the loading box shows.
bool TesmarChartMediator::showsLoadingBox() const { return !_loaded && !_error; }

// The one place where the content changes. The caller must already have set or cleared _loaded and
// _error, as only _current is handled here.
void TesmarChartMediator::show(QWidget* content) {
  if (_current == content) return;
  // Deletion waits for the event loop, so a widget whose own code led to this change is not
  // destroyed underneath it. Hiding it takes it off the screen until then.
  if (_current) _current->deleteLater();
  if (_current) _current->hide();
  _current = content;
  if (content) {
    _content->layout()->addWidget(content);
    content->show();
  }
}

void TesmarChartMediator::onChartState(const TesmarChartState& state) {
  if (const auto* loaded = std::get_if<TesmarChartLoaded>(&state)) {
    // The playback starts its clock and readies its videos once per page.
    if (!_initialized) {
      // Stays set through later loading and error states, so a measurement that loads again does
      // not start the playback a second time.
      _initialized = true;
      ++_initializations;
      _playback->add(playback::Initialize{*loaded});
    }
    auto chart = std::make_shared<const TesmarChartLoaded>(*loaded);
    // An existing page takes the new chart in place and so is not rebuilt with each chunk; only
    // the first loaded state, or one after loading or an error, creates a page.
    if (_loaded) {
      _loaded->setChart(std::move(chart));
    } else {
      _error = nullptr;
      _loaded = new ChartLoadedPage(std::move(chart), _uiData, _uiSettings, _parameters, _chartCubit, _toolbar,
                                    _playback, _clock);
      show(_loaded);
    }
    return;
  }
  // Clears the pointer only. The page is still _current, and show() below hides it and deletes it.
  _loaded = nullptr;
  if (std::holds_alternative<TesmarChartError>(state)) {
    // A repeated error keeps the text already shown.
    if (_error) return;
    _error = new QLabel(kChartLoadErrorText);
    _error->setObjectName("chartLoadError");
    _error->setAlignment(Qt::AlignCenter);
    show(_error);
  } else {
    _error = nullptr;
    auto* box = new QWidget;
    box->setObjectName("chartLoadingBox");
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    show(box);
  }
}

void TesmarChartMediator::onPlayback(const PlaybackState& state) {
  // Playback states that change something other than the frame cause no read.
  if (state.frameNumber == _frame) return;
  _frame = state.frameNumber;
  const auto* loaded = std::get_if<TesmarChartLoaded>(&_chartCubit->state());
  // The loaded chart's own window size counts once there is one; until then the settings supply
  // it, 2000 frames by default.
  const std::int64_t window = loaded ? loaded->numberOfFramesToBeShown : _uiSettings.framesToShow;
  ++_frameReadRequests;
  // The holder keeps its read alive; the task ends on its own.
  runDetached(_chartCubit->updateOnReadMeasurement(_frame, window));
}

void TesmarChartMediator::setUiSettings(TesmarUiSettings uiSettings) {
  // Kept even without a page, because the page built at the next loaded state starts from this
  // copy.
  _uiSettings = std::move(uiSettings);
  if (_loaded) _loaded->setUiSettings(_uiSettings);
}

void TesmarChartMediator::setParameters(TesmarChartPageParameters parameters) {
  // Like the settings, these wait here for a page that does not exist yet.
  _parameters = std::move(parameters);
  if (_loaded) _loaded->setParameters(_parameters);
}

// ---------------------------------------------------------------------------------------------

QString TesmarChartWrapper::keyFor(const TesmarUiData& uiData) {
  return uiData.videoControllers.empty() ? QStringLiteral("TesmarChartWrapper_false")
                                         : QStringLiteral("TesmarChartWrapper_true");
}

TesmarChartWrapper::TesmarChartWrapper(TesmarUiData uiData, TesmarUiSettings uiSettings,
                                       TesmarChartPageParameters parameters, std::shared_ptr<PlaybackBloc> playback,
                                       QWidget* parent, Clock& clock)
    : QWidget(parent) {
  // Needs the video list, so it runs before uiData is moved into the mediator below. The same
  // holds for the options copied from it.
  setObjectName(keyFor(uiData));
  TesmarChartOptions options;
  options.file = uiData.file;
  options.fractionDigitsArea = uiSettings.fractionDigitsArea;
  options.fractionDigitsForce = uiSettings.fractionDigitsForce;
  options.fractionDigitsPressure = uiSettings.fractionDigitsPressure;
  options.smoothedPressureColors = uiSettings.smoothedPressureColors;
  options.tesmarIoMagician = uiData.tesmarIoMagician;
  options.turns = uiData.turns;
  options.maxDisplayDuration = uiSettings.maxDisplayDuration;
  options.preparationMemoryBudgetBytes = uiSettings.preparationMemoryBudgetBytes;
  options.showAllOnOpen = uiSettings.showAllOnOpen;
  options.pressureHysteresisFilter = uiSettings.pressureHysteresisFilter;
  options.storage = uiData.storage;
  // The wrapper keeps its own pointers to both holders besides those it gives the mediator, as the
  // destructor has to close them once the page is gone.
  _chartCubit = TesmarChartCubit::initialize(std::move(options));
  _toolbar = std::make_shared<TesmarChartToolbarCubitHydrated>(uiData.store);
  _mediator = new TesmarChartMediator(std::move(uiData), std::move(uiSettings), std::move(parameters), _chartCubit,
                                      _toolbar, std::move(playback), clock, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_mediator);
}

// The mediator is a child widget, but the QWidget base would delete it only after this body has
// run, when the holders are already closed. It is therefore deleted by hand.
TesmarChartWrapper::~TesmarChartWrapper() {
  // The page first (it listens to both holders), then the holders; closing the chart holder
  // cancels its running reads.
  delete _mediator;
  _chartCubit->close();
  _toolbar->close();
}

// Goes to the mediator only; the options given to the chart holder in the constructor are not
// built again here.
void TesmarChartWrapper::setUiSettings(TesmarUiSettings uiSettings) { _mediator->setUiSettings(std::move(uiSettings)); }

void TesmarChartWrapper::setParameters(TesmarChartPageParameters parameters) {
  _mediator->setParameters(std::move(parameters));
}

}  // namespace quantorium
