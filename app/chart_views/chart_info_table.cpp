/*
 * Fills a grid with one row per device and rewrites the value texts as playback moves. A new
 * configuration runs rebuild(), which throws the widgets away and, given a chart, ends in
 * showValues(); a new playback frame runs showValues() alone. Both depend on the order kept in
 * _devices: device k sits in grid row k + 1, below the header, and its value labels are found
 * again by that position. The name label carries k as a property, from which the event filter
 * knows whose configuration to open.
 */
#include "chart_views/chart_info_table.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "chart_views/chart_frame_lookup.h"
#include "chart_views/chart_pictures.h"
#include "chart_views/configuration_viewer.h"
#include "foundation/formatting.h"
#include "pressure_views/tesmar_device_palette.h"
#include "widgets/fitted_label.h"
#include "widgets/page_navigator.h"

namespace quantorium {

namespace {

constexpr std::uint32_t kFallbackColors[] = {0xFF1976D2, 0xFFD32F2F, 0xFFFBC02D, 0xFFFB8C00, 0xFF388E3C,
                                              0xFF00897B, 0xFF303F9F, 0xFFFFC107, 0xFF7B1FA2, 0xFF455A64};

// A 12 px dot with a 1 px white border.
class ColorDot : public QWidget {
 public:
  // The widget is 2 px larger than the circle, which leaves the outer half of the white pen room
  // inside it.
  explicit ColorDot(std::uint32_t color) : _color(color) { setFixedSize(14, 14); }
  std::uint32_t color() const { return _color; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(QColor::fromRgba(_color));
    p.drawEllipse(QRectF(1, 1, 12, 12));
  }

 private:
  std::uint32_t _color;
};

// The area header: its text, which gives way first when the table is narrower than its cells, and
// a 12 px info icon that explains the loaded area.
QWidget* loadedAreaHeader(FittedLabel* text) {
  auto* cell = new QWidget;
  auto* row = new QHBoxLayout(cell);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  // The text must go in before the icon: both are QLabels, and cellLabel() takes the first one it
  // finds in the cell.
  row->addWidget(text, 1);
  auto* icon = new QLabel;
  icon->setObjectName("loadedAreaInfo");
  icon->setPixmap(cell->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(12, 12));
  icon->setFixedSize(12, 12);
  icon->setToolTip("Loaded area only considers zones that are loaded above threshold");
  row->addWidget(icon);
  return cell;
}

}  // namespace

std::string chartInfoForceHeader(ForcePictureDisplayOptions option) {
  return option == ForcePictureDisplayOptions::maxPressurePictures ? "Maximum force" : "Total force";
}

// All four texts come from one results frame, except the maximum force. With total forces that is
// the frame shown at the playback position; a stored picture of the chosen option takes its place
// where the device has one.
std::array<std::string, 4> chartInfoValueTexts(const TesmarChartLoaded& chart, const TesmarOfflineDeviceInformation& device,
                                               std::int64_t frameNumber, MeanPressureMode meanPressureMode) {
  const auto& shared = chart.sharedState;
  std::optional<TesmarResultsForFrame> frame;
  if (chart.forcePictureOption == ForcePictureDisplayOptions::totalForces) {
    if (const auto* results = chart.resultsOf(device)) {
      if (const auto* r = chartResultsShownAt(*results, frameNumber, chart.lineFramesPerFrameOf(device))) frame = *r;
    }
  }
  const TesmarDevicePictures* pictures = picturesFor(chart, chart.forcePictureOption);
  if (pictures) {
    if (const auto* picture = devicePicture(*pictures, device); picture && !picture->empty()) {
      frame = tesmarResultsFrame(picture->front(), device.configuration().sensorGeometry());
    }
  }
  // Nothing to show for this device, such as a playback position outside its loaded frames: the
  // units stay, with a dash for the number.
  if (!frame) return {"- N", "- kPa", "- kPa", "- cm²"};
  std::string force = "- N";
  // The maximum force is read from the device's totals, not from the picture. Without totals this
  // text alone stays "- N" while the other three are filled.
  if (chart.forcePictureOption == ForcePictureDisplayOptions::maxPressurePictures) {
    if (const auto* totals = chart.totalResult ? chart.totalResult->find(device) : nullptr) {
      force = formatFixed(totals->cumulativeResult.maximumForceN(), shared.fractionDigitsForce) + " N";
    }
  } else {
    force = formatFixed(frame->forceN(), shared.fractionDigitsForce) + " N";
  }
  const double mean = meanPressureMode == MeanPressureMode::allCells ? frame->meanPressureAllCellskPa()
                                                                     : frame->meanPressureLoadedCellskPa();
  // The area arrives in mm² and is shown in cm²: 1250 mm² becomes 12.5 before rounding to the
  // digits set.
  return {force, formatFixed(frame->pressurekPa(), shared.fractionDigitsPressure) + " kPa",
          formatFixed(mean, shared.fractionDigitsPressure) + " kPa",
          formatFixed(frame->areaSqMm() / 100.0, shared.fractionDigitsArea) + " cm²"};
}

ChartInfoTable::ChartInfoTable(Config config, std::shared_ptr<PlaybackBloc> playback, QWidget* parent)
    : QWidget(parent), _config(std::move(config)), _playback(std::move(playback)) {
  _grid = new QGridLayout(this);
  _grid->setContentsMargins(8, 6, 8, 6);
  _grid->setHorizontalSpacing(12);
  if (_playback) {
    // Taken from the current state, not awaited from the stream, so that the rebuild() below
    // already shows the right frame.
    _frame = _playback->state().frameNumber;
    _playbackStates = _playback->stream().listen([this](const PlaybackState& state) {
      // Playback also reports states with an unchanged frame; those would only set the same texts
      // again.
      if (state.frameNumber == _frame) return;
      _frame = state.frameNumber;
      showValues();
    });
  }
  rebuild();
}

void ChartInfoTable::setConfig(Config config) {
  _config = std::move(config);
  rebuild();
}

// The single area colour wins over the device palette, and the palette over the fallback list. The
// modulus is the length of that list, so row 12 takes the entry at index 2.
std::uint32_t ChartInfoTable::deviceColor(const TesmarOfflineDeviceInformation& device, std::size_t row) const {
  if (_config.singleAreaColor) return *_config.singleAreaColor;
  if (_config.chart) {
    for (const auto& [key, color] : createTesmarDevicePalette(_config.chart->tesmarDeviceToResults, _config.swapLeftRightColors)) {
      if (key == device) return color;
    }
  }
  return kFallbackColors[row % 10];
}

int ChartInfoTable::rowCount() const { return static_cast<int>(_devices.size()) + 1; }

// Most cells are the label itself; the loaded area header wraps its label in a widget, hence the
// search among the children. Empty cells and the colour dot give null.
QLabel* ChartInfoTable::cellLabel(int row, int column) const {
  auto* item = _grid->itemAtPosition(row, column);
  if (!item || !item->widget()) return nullptr;
  if (auto* label = qobject_cast<QLabel*>(item->widget())) return label;
  return item->widget()->findChild<QLabel*>();
}

QString ChartInfoTable::cellText(int row, int column) const {
  auto* label = cellLabel(row, column);
  if (!label) return {};
  if (auto* fitted = dynamic_cast<FittedLabel*>(label)) return fitted->fullText();
  return label->text();
}

FittedLabel* ChartInfoTable::nameLabel(int deviceRow) const {
  return dynamic_cast<FittedLabel*>(cellLabel(deviceRow + 1, 2));
}

void ChartInfoTable::rebuild() {
  // takeAt() only detaches the item from the grid, so the widget and the item each have to be
  // deleted here.
  while (auto* item = _grid->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // Cleared before the early return, so that without a chart rowCount() is 1 and no row of the
  // last chart can still be opened.
  _devices.clear();
  if (!_config.chart) return;
  const auto& chart = *_config.chart;
  // Hands back the same pointer type it was given, as loadedAreaHeader() needs a FittedLabel and
  // not just a QLabel.
  const auto bold = [](auto* label) {
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
  };
  const auto header = [this, &bold](int column, const QString& text) {
    _grid->addWidget(bold(new QLabel(text)), 0, column);
  };
  header(0, "#");
  header(2, "Name");
  header(3, QString::fromStdString(chartInfoForceHeader(chart.forcePictureOption)));
  header(4, "Peak pressure");
  header(5, "Mean pressure");
  _grid->addWidget(loadedAreaHeader(bold(new FittedLabel("Loaded area"))), 0, 6);
  _devices = tesmarDeviceOrder(chart.tesmarDeviceToResults);
  for (std::size_t k = 0; k < _devices.size(); ++k) {
    const auto& device = _devices[k];
    const int row = static_cast<int>(k) + 1;
    _grid->addWidget(new QLabel(QString::number(row)), row, 0);
    _grid->addWidget(new ColorDot(deviceColor(device, k)), row, 1);
    const std::string name = _config.deviceNameForLegend ? _config.deviceNameForLegend(device) : device.name();
    // The name takes the width the other columns leave and ends in an ellipsis where it is cut;
    // it asks for no more, so the values keep their whole width.
    auto* nameLabel = new FittedLabel(QString::fromStdString(name));
    nameLabel->setObjectName(QString("deviceName%1").arg(k));
    nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont font = nameLabel->font();
    font.setUnderline(true);
    nameLabel->setFont(font);
    // A role, not a style sheet: a style sheet would stop the label following the page's font.
    nameLabel->setForegroundRole(QPalette::Highlight);
    nameLabel->setToolTip(QString::fromStdString(name) + "\nOpen configuration");
    nameLabel->setCursor(Qt::PointingHandCursor);
    nameLabel->setProperty("deviceRow", static_cast<int>(k));
    nameLabel->installEventFilter(this);
    _grid->addWidget(nameLabel, row, 2);
    // Left empty in columns 3 to 6, in the order of the texts from chartInfoValueTexts();
    // showValues() fills them.
    for (int c = 0; c < 4; ++c) _grid->addWidget(new QLabel, row, 3 + c);
  }
  _grid->setColumnStretch(2, 1);
  showValues();
}

void ChartInfoTable::showValues() {
  // A new frame changes only the value texts: the rows and their widgets stay.
  if (!_config.chart) return;
  for (std::size_t k = 0; k < _devices.size(); ++k) {
    const auto texts = chartInfoValueTexts(*_config.chart, _devices[k], _frame, _config.meanPressureMode);
    for (int c = 0; c < 4; ++c) {
      auto* item = _grid->itemAtPosition(static_cast<int>(k) + 1, 3 + c);
      if (auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr) {
        label->setText(QString::fromStdString(texts[static_cast<std::size_t>(c)]));
      }
    }
  }
}

bool ChartInfoTable::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    // The property is set on the name labels alone, so other watched objects fall through to the
    // base class.
    const QVariant row = watched->property("deviceRow");
    if (row.isValid()) {
      openConfiguration(static_cast<std::size_t>(row.toInt()));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ChartInfoTable::openConfiguration(std::size_t deviceRow) {
  if (deviceRow >= _devices.size() || !_config.navigator) return;
  const auto& device = _devices[deviceRow];
  const std::string name = _config.deviceNameForLegend ? _config.deviceNameForLegend(device) : device.name();
  // The conditional yields a temporary function object, not a reference to the member; binding it
  // to a const reference keeps it alive until the method returns.
  const auto& build = _config.configurationPage ? _config.configurationPage : ConfigurationPageBuilder(configurationViewerPage);
  // A builder may return null, in which case no page is opened.
  if (QWidget* page = build(name, device.configuration())) _config.navigator->push(page);
}

}  // namespace quantorium
