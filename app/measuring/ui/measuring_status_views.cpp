/*
 * Shows an error box whose button runs the confirmed reset, and a scrollable strip of connected
 * devices that exists only while the measure tab is selected. The list builds or deletes that
 * content as the tab selection changes. The strip gets its data through callbacks gathered from
 * the views: configuration lookup, zero labels, identification lines and, where there is a camera
 * holder, the camera cards.
 */
#include "measuring/ui/measuring_status_views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <array>

#include "camera/ui/connected_camera_card.h"
#include "foundation/detached_task.h"
#include "foundation/persisted_state_store.h"
#include "measuring/ui/measurement_identification_slots.h"
#include "measuring/ui/measuring_reset.h"
#include "measuring/ui/warning_on_page.h"
#include "measuring/ui/zero_label.h"
#include "widgets/ui_texts.h"

namespace quantorium {

ErrorAlert::ErrorAlert(MeasuringViews views, QWidget* parent) : QWidget(parent), _views(std::move(views)) {
  setObjectName("errorAlert");
  const auto& texts = uiTexts(this);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  auto* message = new QLabel(texts.unrecoverableErrorOccurred());
  message->setWordWrap(true);
  column->addWidget(message);
  column->addSpacing(12);
  _reset = new QPushButton(texts.reset());
  _reset->setObjectName("reset");
  _reset->setFlat(true);
  column->addWidget(_reset, 0, Qt::AlignLeft);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new WarningOnPage(WarningLevel::error, content), 0, Qt::AlignCenter);
  // The reset works on its own copy of the views and watches the alert through a QPointer, so if
  // the alert is deleted while the question is open, the task ends without resetting.
  connect(_reset, &QPushButton::clicked, this, [this] { runDetached(resetMeasurementBlocsContext(this, _views)); });
}

namespace {

// The strip's view of the configuration in use per device.
class MeasuringConfigurationsLookup final : public DeviceInformationLookup {
 public:
  // The configurations may be null: every device then has no entry, and onChange returns an empty
  // subscription.
  explicit MeasuringConfigurationsLookup(std::shared_ptr<MeasuringDeviceConfigurations> configurations)
      : _configurations(std::move(configurations)) {}

  std::optional<DeviceInformationEntry> entryOf(const std::string& deviceId) const override {
    if (!_configurations || !_configurations->hasEntry(deviceId)) return std::nullopt;
    const auto entry = _configurations->currentEntry(deviceId);
    DeviceInformationEntry found;
    // A restored device passes hasEntry but has no current entry, so it yields an entry with
    // hasConfiguration false, whereas an unknown device yields none at all.
    found.hasConfiguration = entry && entry->configuration.has_value();
    if (entry && entry->configurationFilePath) found.configurationFile = *entry->configurationFilePath;
    return found;
  }
  Subscription onChange(std::function<void()> changed) const override {
    if (!_configurations) return {};
    return _configurations->changes().listen([changed = std::move(changed)](int) { changed(); });
  }

 private:
  std::shared_ptr<MeasuringDeviceConfigurations> _configurations;
};

}  // namespace

ComingIdentification comingIdentification(const MeasuringViews& views) {
  // Both callbacks capture weak pointers, so keeping the result does not keep the holders alive.
  // The lines are read afresh on each call and come back empty once either holder is gone.
  std::weak_ptr<TesmarMeasuringBloc> measuring = views.measuring;
  std::weak_ptr<MeasurementIdentificationCubit> settings = views.identificationSettings;
  ComingIdentification coming;
  coming.lines = [measuring, settings] {
    std::vector<std::pair<QString, QString>> lines;
    const auto heldMeasuring = measuring.lock();
    const auto heldSettings = settings.lock();
    if (!heldMeasuring || !heldSettings) return lines;
    for (const auto& [name, value] :
         identificationEntries(heldSettings->state().slots, heldMeasuring->state().measurementIdentification())) {
      lines.emplace_back(QString::fromStdString(name), QString::fromStdString(value));
    }
    return lines;
  };
  coming.onChange = [measuring, settings](std::function<void()> changed) {
    // Either holder may change the lines: the slot settings or the identification set for the
    // coming measurement.
    auto both = std::make_shared<std::array<Subscription, 2>>();
    if (const auto held = settings.lock()) {
      (*both)[0] = held->stream().listen([changed](const MeasurementIdentificationSettingsState&) { changed(); });
    }
    if (const auto held = measuring.lock()) {
      (*both)[1] = held->stream().listen([changed](const TesmarMeasuringState&) { changed(); });
    }
    // The callback owns the array, so both listeners stay registered until this one subscription
    // ends, which empties both slots. A slot whose holder was already gone is simply empty.
    return Subscription([both] {
      (*both)[0] = {};
      (*both)[1] = {};
    });
  };
  return coming;
}

namespace {

ConnectedDevicesParts stripParts(const MeasuringViews& views) {
  ConnectedDevicesParts parts;
  parts.information = std::make_shared<MeasuringConfigurationsLookup>(views.deviceConfigurations);
  parts.zeroLabel = [](ZeroingState state, QWidget* parent) -> QWidget* { return new ZeroLabel(state, parent); };
  parts.identification = comingIdentification(views);
  parts.platform = views.platform;
  // Without a camera holder both camera callbacks stay unset. Otherwise they share ownership of
  // it, so it lives as long as the parts do.
  if (auto cameras = views.cameras) {
    parts.cameraCards = [cameras](QWidget* parent) {
      std::vector<std::pair<std::string, QWidget*>> cards;
      for (const auto& info : cameras->state().cameraInfos()) {
        // Cards follow the order of the camera list and skip unselected ones: of three cameras
        // with the second unselected, the first and third get cards, each keyed by its camera's
        // id.
        if (info->isSelected) cards.emplace_back(info->id(), new ConnectedCameraCard(info, cameras, parent));
      }
      return cards;
    };
    parts.onCamerasChanged = [cameras](std::function<void()> changed) {
      return cameras->stream().listen([changed = std::move(changed)](const CameraState&) { changed(); });
    };
  }
  return parts;
}

}  // namespace

// The order is read from the _views member because the parameter has been moved from by then; this
// relies on _views being declared before _order.
MeasurementIdleOverviewList::MeasurementIdleOverviewList(MeasuringViews views, QWidget* parent)
    : QWidget(parent), _views(std::move(views)), _order(_views.devicesOrder) {
  setObjectName("measurementIdleOverviewList");
  if (!_order) _order = std::make_shared<DevicesOrderCubit>(DevicesOrderState{}, std::make_shared<InMemoryPersistedStateStore>());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (_views.tab) _subscriptions.push_back(_views.tab->stream().listen([this](bool) { follow(); }));
  follow();
}

// The content is deleted by hand because QWidget removes its children only after this class's
// members, _order among them, have been destroyed.
MeasurementIdleOverviewList::~MeasurementIdleOverviewList() {
  // The strip holds references to the holders kept here.
  delete _content;
  _subscriptions.clear();
}

int MeasurementIdleOverviewList::deviceCardCount() const { return _strip ? static_cast<int>(_strip->shownKeys().size()) : 0; }

void MeasurementIdleOverviewList::follow() {
  const bool shown = !_views.tab || _views.tab->state();
  // Nothing to do when the content already matches the selection. Without this check a repeated
  // "selected" would build a second strip next to the first.
  if (shown == (_content != nullptr)) return;
  if (!shown) {
    // The strip sits inside the content and is deleted with it, so both pointers are cleared;
    // deviceCardCount() then returns 0 instead of reading a deleted strip.
    delete _content;
    _content = nullptr;
    _strip = nullptr;
    return;
  }
  auto* scroll = new QScrollArea;
  scroll->setObjectName("connectedDevicesOverview");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(8, 8, 8, 8);
  auto* heading = new QLabel(uiTexts(this).connectedDevices());
  QFont title = heading->font();
  title.setPointSizeF(title.pointSizeF() * 1.2);
  title.setWeight(QFont::Medium);
  heading->setFont(title);
  column->addWidget(heading, 0, Qt::AlignLeft);
  column->addSpacing(16);
  _strip = new ConnectedDevices(*_views.devices, *_order, stripParts(_views), inner);
  column->addWidget(_strip);
  column->addStretch();
  scroll->setWidget(inner);
  _content = scroll;
  layout()->addWidget(_content);
}

}  // namespace quantorium
