#include "measuring/live/device_properties_panel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QPushButton>
#include <QToolButton>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "hub/ui/battery_status_line.h"
#include "measuring/live/live_measurement.h"
#include "measuring/ui/smart_marquee.h"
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

QString managementConfigurationName(const std::optional<MeasuringDeviceInformation>& information) {
  if (!information || !information->configurationFilePath) return {};
  QString name = QString::fromStdString(information->configurationFilePath->filename().string());
  return name.remove(QStringLiteral(".tesmarconfig"));
}

namespace {

void showWholeValue(QWidget* parent, const QString& label, const QString& value) {
  auto* dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("propertyValueDialog"));
  dialog->setWindowTitle(label);
  auto* layout = new QVBoxLayout(dialog);
  auto* text = new QLabel(value, dialog);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* ok = buttons->addButton(uiTexts(parent).ok(), QDialogButtonBox::AcceptRole);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  layout->addWidget(buttons);
  dialog->open();
}

}  // namespace

DeviceManagementProperties::DeviceManagementProperties(DeviceManagementPropertiesInputs inputs, QWidget* parent)
    : QWidget(parent) {
  const auto& texts = uiTexts(this);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);
  const auto& p = inputs.properties;
  const auto freeBytes = p.sdCardInfo.totalSpace - p.sdCardInfo.usedSpace;
  QFont bold = font();
  bold.setBold(true);
  const auto addRow = [&](const QString& label, QWidget* value) {
    auto* line = new QHBoxLayout();
    auto* l = new QLabel(label + QStringLiteral(":"), this);
    l->setFont(bold);
    l->setText(l->fontMetrics().elidedText(l->text(), Qt::ElideRight, 200));
    line->addWidget(l, 5);
    line->addWidget(value, 5);
    layout->addLayout(line);
    _rows.emplace_back(l, value);
  };
  const auto plainRow = [&](const QString& label, const QString& value) {
    auto* box = new QWidget(this);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->addStretch();
    auto* v = new QLabel(box);
    v->setObjectName(QStringLiteral("value"));
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(v);
    QAbstractButton* more = nullptr;
    if (value.size() > kManagementValueWhole) {
      v->setText(value.left(kManagementValueShown));
      auto* button = new QToolButton(box);
      button->setText(QStringLiteral("⋯"));
      button->setFixedSize(32, 32);
      button->setIconSize(QSize(20, 20));
      connect(button, &QToolButton::clicked, this, [this, label, value] { showWholeValue(this, label, value); });
      line->addWidget(button);
      more = button;
    } else {
      v->setText(value);
    }
    addRow(label, box);
    _more.push_back(more);
  };
  plainRow(texts.ip(), QString::fromStdString(inputs.ipAddress));
  plainRow(texts.firmwareVersion(), QString::fromStdString(p.firmwareVersion.toString()));
  plainRow(texts.sdFreeTotal(), QString::fromStdString(formatSize(freeBytes)) + QStringLiteral(" / ") +
                                    QString::fromStdString(formatSize(p.sdCardInfo.totalSpace)));
  const QString configuration = managementConfigurationName(inputs.information);
  _configured = inputs.information.has_value() && !configuration.isEmpty();
  auto* marquee = new SmartMarquee(_configured ? configuration : texts.notSet(), this);
  marquee->setObjectName(QStringLiteral("value"));
  if (_configured) {
    marquee->setFont(bold);
    marquee->setStyleSheet(QStringLiteral("color: #FFC107"));
  }
  addRow(texts.configuration(), marquee);
  _more.push_back(nullptr);
  if (inputs.batteries && inputs.device) layout->addWidget(new BatteryStatusLine(*inputs.batteries, inputs.device->id(), this));
}

std::vector<std::pair<QString, QString>> DeviceManagementProperties::rows() const {
  std::vector<std::pair<QString, QString>> out;
  for (const auto& [label, value] : _rows) {
    QString text;
    if (auto* marquee = dynamic_cast<SmartMarquee*>(value)) {
      text = marquee->text();
    } else if (auto* l = value->findChild<QLabel*>(QStringLiteral("value"))) {
      text = l->text();
    }
    out.emplace_back(label->text(), text);
  }
  return out;
}

QAbstractButton* DeviceManagementProperties::moreButton(int row) const {
  return row >= 0 && row < static_cast<int>(_more.size()) ? _more[static_cast<std::size_t>(row)] : nullptr;
}

}  // namespace quantorium
