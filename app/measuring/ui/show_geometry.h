#pragma once
// The cell layout of a sensor geometry with each cell's label number written in it, drawn by the
// pressure map's painter with the user's border settings. Redrawn when the size or the display
// settings change.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <memory>

#include "domain/sensor_geometry.h"
#include "domain/tesmar_frame.h"
#include "foundation/clock.h"
#include "foundation/stream.h"
#include "pressure_views/sensor_painter.h"

namespace quantorium {

class DisplaySettingsCubit;
struct DisplaySettingsState;
class SensorPainterCache;

// A frame whose value in each cell's slot (its scanning order number) is the cell's label.
AdjustedTesmarFrame labelFrame(const TesmarSensorGeometry& geometry, DateTime time);

// The display settings' border options, as every live map draws them.
struct MapBorderSettings {
  bool shouldDrawColoredBorder = true;
  double borderWidth = 1;
  double maskBorderWidth = 3;
  std::uint32_t cellBorderColor = 0xFF000000;
};
MapBorderSettings mapBorderSettings(const DisplaySettingsState& display);
void applyBorderSettings(const MapBorderSettings& borders, SensorPainterSettings& settings);

class ShowGeometry : public QWidget {
 public:
  // Without display settings the defaults are used.
  ShowGeometry(TesmarSensorGeometry geometry, std::shared_ptr<DisplaySettingsCubit> displaySettings,
               Clock& clock = Clock::system(), QWidget* parent = nullptr);
  ~ShowGeometry() override;

  SensorPainterCache* map() const { return _map; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void update(const DisplaySettingsState& display);

  TesmarSensorGeometry _geometry;
  std::shared_ptr<DisplaySettingsCubit> _display;
  AdjustedTesmarFrame _frame;
  SensorPainterCache* _map = nullptr;
  Subscription _subscription;
};

}  // namespace quantorium
