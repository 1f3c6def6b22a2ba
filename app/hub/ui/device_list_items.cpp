/*
 * Turns one state of a device's cubit into the widget that stands for it in the list. A failure
 * carried by the state is reported first, then the state's kind picks an available, a stale or a
 * connected view. The Connect button of an item starts a detached coroutine that shares ownership
 * of the cubit, so the attempt does not depend on the item that started it. The items hold no
 * device state of their own: they show the values they were built with, and a new state needs a
 * new item.
 */
#include "hub/ui/device_list_items.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "hub/ui/device_power_actions.h"
#include "link/discovery/scan.h"
#include "texts/app_localizations.h"
#include "widgets/fitted_label.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr int kItemHeight = 500;


// The fill has to be switched on, since a child widget does not paint its own background by
// default. The shade is taken once, 10 % brighter than the window colour the item has at that
// moment.
void styleItem(QFrame* item) {
  item->setFixedHeight(kItemHeight);
  item->setAutoFillBackground(true);
  QPalette palette = item->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Window).lighter(110));
  item->setPalette(palette);
}

// A failed connect is told by the devices page once the device turns stale or drops back, so the
// result is not shown twice; an exception from the device only reaches the log.
QCoro::Task<> connectDevice(std::shared_ptr<TesmarDeviceCubit> cubit) {
  // The cubit is a by-value parameter, so the coroutine frame keeps it alive until the attempt
  // ends. The click handler does not await this task, so the exception is handled here.
  try {
    auto running = cubit->connect();
    (void)co_await std::move(running);
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Connecting the device failed: ") + error.what());
  }
}

}  // namespace

// The label is created without a parent: a layout it is added to takes ownership, and otherwise
// the caller must. `name` becomes the object name.
FittedLabel* shrinkingDeviceLine(const QString& text, const char* name) {
  auto* line = new FittedLabel(text);
  line->setObjectName(name);
  line->setAlignment(Qt::AlignCenter);
  line->setPointSizes(14, 12);
  return line;
}

AvailableDeviceItem::AvailableDeviceItem(const QString& hostName, const QString& id, const QString& ip,
                                         std::function<void()> connect, QWidget* parent)
    : QFrame(parent) {
  setObjectName("availableDeviceItem");
  styleItem(this);
  const AppLocalizations& texts = uiTexts(parent);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch();
  // Without a host name the address takes the first line, and so appears twice in the item.
  layout->addWidget(shrinkingDeviceLine(hostName.isEmpty() ? ip : hostName, "hostLine"));
  // A device found at a listed address has no id of its own until it connects: its address names it.
  if (isProvisionalId(id.toStdString())) {
    // Wrapped, not cut: the port is what tells two devices at one address apart.
    auto* line = new QLabel(texts.deviceAtAddress(QString::fromStdString(provisionalAddressOf(id.toStdString()))));
    line->setObjectName("idLine");
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    QFont font = line->font();
    font.setPointSizeF(12);
    line->setFont(font);
    layout->addWidget(line);
  } else {
    layout->addWidget(shrinkingDeviceLine(id, "idLine"));
  }
  layout->addWidget(shrinkingDeviceLine(ip, "ipLine"));
  layout->addStretch();
  _connect = new QPushButton(texts.connect());
  _connect->setObjectName("connectButton");
  // The action is tested before the next line moves it away; after the move its state could no
  // longer be relied on.
  _connect->setEnabled(static_cast<bool>(connect));
  if (connect) QObject::connect(_connect, &QPushButton::clicked, this, std::move(connect));
  layout->addWidget(_connect);
}

// Both actions must be callable: unlike the available item, this one connects them without a test,
// and calling an empty std::function throws.
StaleDeviceItem::StaleDeviceItem(const QString& ip, const QString& id, std::function<void()> connect,
                                 std::function<void()> forget, QWidget* parent)
    : QFrame(parent) {
  setObjectName("staleDeviceItem");
  // The id is not shown in this item, so the property is the only place where it can be read back.
  setProperty("deviceId", id);
  styleItem(this);
  const AppLocalizations& texts = uiTexts(parent);
  auto* layout = new QVBoxLayout(this);
  auto* badge = new QLabel(texts.deviceLost());
  badge->setObjectName("deviceLostBadge");
  badge->setAlignment(Qt::AlignCenter);
  badge->setStyleSheet("QLabel { background: rgba(211, 47, 47, 128); color: white; font-weight: bold; }");
  layout->addWidget(badge);
  layout->addStretch();
  layout->addWidget(shrinkingDeviceLine(ip, "ipLine"));
  layout->addStretch();
  auto* forgetButton = new QPushButton(texts.forgetDevice());
  forgetButton->setObjectName("forgetButton");
  forgetButton->setFlat(true);
  QObject::connect(forgetButton, &QPushButton::clicked, this, std::move(forget));
  layout->addWidget(forgetButton);
  auto* connectButton = new QPushButton(texts.connect());
  connectButton->setObjectName("connectButton");
  QObject::connect(connectButton, &QPushButton::clicked, this, std::move(connect));
  layout->addWidget(connectButton);
}

void reportDeviceStateFailure(QWidget* context, const TesmarDeviceState& state) {
  const auto& failure = state.failure();
  if (!failure) return;
  // The per-device holder keeps the failed action; say so instead of leaving the user guessing.
  const Result<SensorControllerFailure> failed = Failure(SensorControllerFailure(failure->message));
  // `failed` is a failure in every case, so the returned success flag carries nothing and is
  // dropped. An empty message is replaced by the "unknown error" text in there.
  reportDeviceCommandResult(context, QString::fromStdString(failure->action), failed);
}

// Each call reports the state's failure again, so build one item per state change.
QWidget* tesmarDeviceListItem(QWidget* context, TesmarDeviceCubit& cubit, const TesmarDeviceState& state,
                              const DeviceListActions& actions) {
  reportDeviceStateFailure(context, state);
  const auto ip = QString::fromStdString(state.ip());
  const auto id = QString::fromStdString(state.id());
  const auto& device = state.device();
  const auto host = device && device->hostname() ? QString::fromStdString(*device->hostname()) : QString();
  // The cubit must already be owned by a shared_ptr, otherwise shared_from_this throws.
  auto holder = cubit.shared_from_this();
  auto connect = [holder] { runDetached(connectDevice(holder)); };
  switch (state.kind()) {
    case TesmarDeviceStateKind::available: return new AvailableDeviceItem(host, id, ip, connect, context);
    // The empty action is what disables the button while a connection is being made.
    case TesmarDeviceStateKind::connecting: return new AvailableDeviceItem(host, id, ip, {}, context);
    case TesmarDeviceStateKind::stale: {
      // The callback and the id are copied, because `actions` and `state` are references that may
      // be gone by the time of the click.
      auto forget = [forget = actions.forget, deviceId = state.id()] {
        if (forget) forget(deviceId);
      };
      return new StaleDeviceItem(ip, id, connect, forget, context);
    }
    case TesmarDeviceStateKind::connected: break;
  }
  if (actions.connected) return actions.connected(context, cubit, state);
  // Without a view for connected devices a single line is returned, with no parent even though
  // `context` is given; it falls back to the id when the state has no connected device.
  return shrinkingDeviceLine(QString::fromStdString(state.connectedDevice() ? state.connectedDevice()->name() : state.id()),
                             "connectedDeviceName");
}

}  // namespace quantorium
