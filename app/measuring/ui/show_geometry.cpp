/*
 * Draws a sensor geometry as a map in which each cell's value is its label. The label frame is
 * built once, in the constructor; update() combines it with the border settings, creating the map
 * on the first call and giving it new inputs on later ones. Changes of the display settings and of
 * the widget's size are passed on to that same map.
 */
#include "measuring/ui/show_geometry.h"

#include <algorithm>

#include "pressure_views/sensor_painter_cache.h"
#include "settings/display_settings_cubit.h"

namespace quantorium {

AdjustedTesmarFrame labelFrame(const TesmarSensorGeometry& geometry, DateTime time) {
  // The painter reads a cell's value from its scanning order slot; the geometry's list order may
  // differ from it, so each label goes into its own cell's slot.
  std::size_t slots = 0;
  // Sizes the frame by the highest scanning number, not by the cell count: cells numbered 0 and 2
  // need 3 slots. With labels 5 and 7 the values become 5, 0, 7. Cells with a negative number have
  // no slot and are skipped in both loops.
  for (const auto& cell : geometry.allCells()) {
    if (cell.scanningOrderNumber() >= 0) slots = std::max(slots, static_cast<std::size_t>(cell.scanningOrderNumber()) + 1);
  }
  AdjustedTesmarFrame::Pressures values(slots, 0);
  for (const auto& cell : geometry.allCells()) {
    if (cell.scanningOrderNumber() >= 0) values[static_cast<std::size_t>(cell.scanningOrderNumber())] = cell.label();
  }
  return AdjustedTesmarFrame(TesmarFrame(time, TesmarFrame::RawValues{}, 0), std::move(values));
}

MapBorderSettings mapBorderSettings(const DisplaySettingsState& display) {
  return {display.shouldDrawColoredBorder, display.borderWidth, display.maskBorderWidth,
          static_cast<std::uint32_t>(display.cellBorderColorArgb)};
}

void applyBorderSettings(const MapBorderSettings& borders, SensorPainterSettings& settings) {
  settings.shouldDrawColoredBorder = borders.shouldDrawColoredBorder;
  settings.borderWidth = borders.borderWidth;
  settings.maskBorderWidth = borders.maskBorderWidth;
  settings.borderColor = borders.cellBorderColor;
}

// The frame is computed from the _geometry member, as the parameter has already been moved from,
// so _geometry must be declared before _frame.
ShowGeometry::ShowGeometry(TesmarSensorGeometry geometry, std::shared_ptr<DisplaySettingsCubit> displaySettings,
                           Clock& clock, QWidget* parent)
    : QWidget(parent),
      _geometry(std::move(geometry)),
      _display(std::move(displaySettings)),
      _frame(labelFrame(_geometry, DateTime::local(std::chrono::duration_cast<std::chrono::microseconds>(
                                                       clock.now().time_since_epoch())
                                                       .count()))) {
  // Without a display settings holder this is the only call, and the map keeps the default
  // borders.
  update(_display ? _display->state() : DisplaySettingsState{});
  if (_display) _subscription = _display->stream().listen([this](const DisplaySettingsState& s) { update(s); });
}

// The listener captures this, so it is cancelled before the members it uses are destroyed.
ShowGeometry::~ShowGeometry() { _subscription.cancel(); }

void ShowGeometry::update(const DisplaySettingsState& display) {
  SensorPainterSettings settings;
  settings.drawBorder = true;
  settings.showValues = true;
  applyBorderSettings(mapBorderSettings(display), settings);
  SensorPainterCacheInputs inputs{_geometry, _frame, TesmarColorPalette(), std::move(settings)};
  if (!_map) {
    _map = new SensorPainterCache(std::move(inputs), this);
    _map->setGeometry(rect());
  } else {
    _map->setInputs(std::move(inputs));
  }
}

void ShowGeometry::resizeEvent(QResizeEvent*) {
  if (_map) _map->setGeometry(rect());
}

}  // namespace quantorium
