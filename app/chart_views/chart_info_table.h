#pragma once
// The legend table under the stacked charts: one row per device with its number, series colour,
// name (which opens its sensor configuration) and its force, peak pressure, mean pressure and
// loaded area, at the playback frame or of the picture chosen beside the charts.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <array>

#include "foundation/stream.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_charts/tesmar_chart_state.h"

class QGridLayout;
class QLabel;

namespace quantorium {

class FittedLabel;
class PageNavigator;

// The four value texts of a device row: force, peak pressure, mean pressure, loaded area.
std::array<std::string, 4> chartInfoValueTexts(const TesmarChartLoaded& chart, const TesmarOfflineDeviceInformation& device,
                                               std::int64_t frameNumber, MeanPressureMode meanPressureMode);
// "Maximum force" for the maximum-pressure pictures, else "Total force".
std::string chartInfoForceHeader(ForcePictureDisplayOptions option);

class ChartInfoTable : public QWidget {
 public:
  // Opens a device's configuration as a new page (its title, its configuration); by default
  // configurationViewerPage.
  using ConfigurationPageBuilder = std::function<QWidget*(const std::string& name, const TesmarConfiguration&)>;

  struct Config {
    std::shared_ptr<const TesmarChartLoaded> chart;
    bool swapLeftRightColors = false;
    std::function<std::string(const TesmarOfflineDeviceInformation&)> deviceNameForLegend;
    std::optional<std::uint32_t> singleAreaColor;
    MeanPressureMode meanPressureMode = MeanPressureMode::allCells;
    PageNavigator* navigator = nullptr;
    ConfigurationPageBuilder configurationPage;
  };

  // Follows the playback frame of `playback` (may be null: frame 0).
  ChartInfoTable(Config config, std::shared_ptr<PlaybackBloc> playback, QWidget* parent = nullptr);

  void setConfig(Config config);
  // The colour of row `row`'s device.
  std::uint32_t deviceColor(const TesmarOfflineDeviceInformation& device, std::size_t row) const;
  // The text label at (row, column) of the grid, the header being row 0, and its whole text.
  QLabel* cellLabel(int row, int column) const;
  QString cellText(int row, int column) const;
  int rowCount() const;
  FittedLabel* nameLabel(int deviceRow) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showValues();
  void rebuild();
  void openConfiguration(std::size_t deviceRow);

  Config _config;
  std::shared_ptr<PlaybackBloc> _playback;
  std::int64_t _frame = 0;
  std::vector<TesmarOfflineDeviceInformation> _devices;
  QGridLayout* _grid;
  Subscription _playbackStates;
};

}  // namespace quantorium
