#include "hub/ui/device_property_lines.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>

#include <algorithm>

#include "texts/app_localizations.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

QString sdFreeTotalText(const SdCardSpace& space) {
  const QLocale locale;
  const auto free = std::max<std::int64_t>(0, space.totalSpace - space.usedSpace);
  return locale.formattedDataSize(free) + " / " + locale.formattedDataSize(space.totalSpace);
}

DevicePropertyLines::DevicePropertyLines(QWidget* parent) : QWidget(parent) {
  _grid = new QGridLayout(this);
  _grid->setContentsMargins(0, 0, 0, 0);
  _grid->setVerticalSpacing(4);
  _grid->setColumnStretch(1, 1);
}

QLabel* DevicePropertyLines::value(const QString& key) const { return findChild<QLabel*>("value_" + key); }

QLabel* DevicePropertyLines::addLine(const QString& key, const QString& label, const QString& value) {
  const int row = _grid->rowCount();
  auto* name = new QLabel(label + ":");
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  _grid->addWidget(name, row, 0);
  auto* shown = new QLabel(value);
  shown->setObjectName("value_" + key);
  shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _grid->addWidget(shown, row, 1);
  return shown;
}

DevicesPagePropertyLines::DevicesPagePropertyLines(const QString& ip, const ConnectedDeviceProperties& properties,
                                                   const std::optional<DeviceInformationEntry>& information,
                                                   QWidget* batteryLine, QWidget* parent)
    : DevicePropertyLines(parent) {
  setObjectName("devicesPagePropertyLines");
  const AppLocalizations& texts = uiTexts(parent);
  addLine("ip", texts.ip(), ip);
  addLine("firmwareVersion", texts.firmwareVersion(), text(properties.firmwareVersion.toString()));
  addLine("sdFreeTotal", texts.sdFreeTotal(), sdFreeTotalText(properties.sdCardInfo));
  QString configuration = texts.notSet();
  if (information && !information->configurationFile.empty()) {
    auto name = information->configurationFile.filename().string();
    constexpr std::string_view kExtension = ".tesmarconfig";
    if (name.ends_with(kExtension)) name.resize(name.size() - kExtension.size());
    configuration = text(name);
    _configurationSet = true;
  }
  auto* value = addLine("configuration", texts.configuration(), configuration);
  value->setProperty("set", _configurationSet);
  // Set or not set at a glance: a known file in the normal colour, "Not set" in the error colour.
  if (!_configurationSet) value->setStyleSheet("QLabel { color: #ffb4ab; }");
  if (batteryLine) _grid->addWidget(batteryLine, _grid->rowCount(), 0, 1, 2);
  _grid->setRowStretch(_grid->rowCount(), 1);
}

MeasurePagePropertyLines::MeasurePagePropertyLines(const QString& ip, const ConnectedDeviceProperties& properties,
                                                   const std::shared_ptr<ConnectedTesmarDevice>& device,
                                                   const QString& configurationName,
                                                   const std::vector<std::pair<QString, QString>>& identification,
                                                   QWidget* parent)
    : DevicePropertyLines(parent) {
  setObjectName("measurePagePropertyLines");
  const AppLocalizations& texts = uiTexts(parent);
  auto* name = new QLabel(text(properties.name));
  name->setObjectName("value_name");
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  _grid->addWidget(name, 0, 0, 1, 2);
  int slot = 0;
  for (const auto& [label, value] : identification) addLine("identification" + QString::number(slot++), label, value);
  addLine("ip", texts.ip(), ip);
  addLine("firmwareVersion", texts.firmwareVersion(), text(properties.firmwareVersion.toString()));
  addLine("hardwareVersion", texts.hardwareVersion(), text(properties.hardwareVersion.toString()));
  addLine("sdFreeTotal", texts.sdFreeTotal(), sdFreeTotalText(properties.sdCardInfo));
  const auto active = std::count(properties.mask.begin(), properties.mask.end(), true);
  addLine("activeCells", texts.selectActiveCells(), QString::number(active));
  auto* battery = addLine("battery", texts.battery(), "-");
  addLine("configuration", texts.configuration(), configurationName.isEmpty() ? QString("-") : configurationName);
  _grid->setRowStretch(_grid->rowCount(), 1);
  if (device) {
    _batteries = device->batteryStream().listen([battery](const Battery& reading) {
      battery->setText(reading.levelPercent ? QString::number(*reading.levelPercent) + "%" : QString("-"));
    });
  }
}

}  // namespace quantorium
