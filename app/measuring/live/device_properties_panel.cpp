#include "measuring/live/device_properties_panel.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "measuring/live/live_measurement.h"
#include "widgets/size_texts.h"
#include "widgets/ui_texts.h"

namespace quantorium {

QString firstWord(const QString& text) {
  const auto space = text.indexOf(QLatin1Char(' '));
  return space < 0 ? text : text.left(space);
}

QString batteryText(const std::optional<Battery>& battery, const QString& unavailable) {
  if (!battery || battery->levelState == BatteryLevelState::dataNotReady) return {};
  if (battery->levelState == BatteryLevelState::available) {
    return battery->levelPercent ? QString::number(*battery->levelPercent) + QStringLiteral("%") : QString();
  }
  return unavailable;
}

DeviceProperties::DeviceProperties(MeasuringViews views, DevicePropertiesInputs inputs, QWidget* parent)
    : QWidget(parent), _views(std::move(views)), _inputs(std::move(inputs)) {
  const auto& texts = uiTexts(this);
  auto* layout = new QVBoxLayout(this);
  auto* name = new QLabel(QString::fromStdString(_inputs.properties.name), this);
  QFont title = name->font();
  title.setPointSizeF(title.pointSizeF() * 1.15);
  title.setWeight(QFont::Medium);
  name->setFont(title);
  layout->addWidget(name);
  _identification = new QLabel(this);
  _identification->setObjectName(QStringLiteral("identification"));
  layout->addWidget(_identification);
  _grid = new QGridLayout();
  layout->addLayout(_grid);

  const auto& p = _inputs.properties;
  const QString sd = firstWord(texts.sdFreeTotal());
  const auto freeBytes = p.sdCardInfo.totalSpace - p.sdCardInfo.usedSpace;
  const auto activeCells = std::count(p.mask.begin(), p.mask.end(), true);
  const std::vector<std::pair<QString, QString>> values = {
      {texts.ip(), QString::fromStdString(_inputs.ipAddress)},
      {texts.firmwareVersion(), QString::fromStdString(p.firmwareVersion.toString())},
      {texts.hardwareVersion(), QString::fromStdString(p.hardwareVersion.toString())},
      {sd + QStringLiteral(" (Free)"), QString::fromStdString(formatSize(freeBytes))},
      {sd + QStringLiteral(" (Total)"), QString::fromStdString(formatSize(p.sdCardInfo.totalSpace))},
      {texts.selectActiveCells(), QString::number(activeCells)},
      {texts.battery(), QString()},
      {texts.configuration(),
       _inputs.configurationName.empty() ? QStringLiteral("-") : QString::fromStdString(_inputs.configurationName)},
  };
  for (const auto& [label, value] : values) {
    auto* l = new QLabel(label + QStringLiteral(":"), this);
    auto* v = new QLabel(value, this);
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const int row = static_cast<int>(_rows.size());
    _grid->addWidget(l, row, 0);
    _grid->addWidget(v, row, 1);
    _rows.emplace_back(l, v);
  }
  _battery = _rows[6].second;
  auto* configuration = _rows[7].second;
  QFont bold = configuration->font();
  bold.setBold(true);
  configuration->setFont(bold);
  configuration->setStyleSheet(QStringLiteral("color: #FFC107"));

  if (_inputs.device) {
    const QString unavailable = texts.unavailable();
    _subscriptions.push_back(_inputs.device->batteryStream().listen(
        [this, unavailable](const Battery& battery) { _battery->setText(batteryText(battery, unavailable)); }));
  }
  if (_views.identificationSettings) {
    _subscriptions.push_back(_views.identificationSettings->stream().listen(
        [this](const MeasurementIdentificationSettingsState&) { updateIdentification(); }));
  }
  if (_views.measuring) {
    _subscriptions.push_back(_views.measuring->stream().listen([this](const TesmarMeasuringState&) { updateIdentification(); }));
  }
  updateIdentification();
}

DeviceProperties::~DeviceProperties() { _subscriptions.clear(); }

void DeviceProperties::updateIdentification() {
  std::vector<std::string> lines;
  if (_views.identificationSettings && _views.measuring) {
    lines = identificationLines(_views.identificationSettings->state().slots, _views.measuring->state().measurementIdentification());
  }
  std::string joined;
  for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  _identification->setText(QString::fromStdString(joined));
  // With no line, only a gap of 8 stands between the name and the rows.
  _identification->setContentsMargins(0, lines.empty() ? 0 : 4, 0, lines.empty() ? 0 : 8);
  if (lines.empty()) {
    _identification->setFixedHeight(8);
  } else {
    _identification->setMinimumHeight(0);
    _identification->setMaximumHeight(QWIDGETSIZE_MAX);
  }
}

std::vector<std::pair<QString, QString>> DeviceProperties::rows() const {
  std::vector<std::pair<QString, QString>> out;
  for (const auto& [l, v] : _rows) out.emplace_back(l->text(), v->text());
  return out;
}

QString DeviceProperties::identificationText() const { return _identification->text(); }

}  // namespace quantorium
