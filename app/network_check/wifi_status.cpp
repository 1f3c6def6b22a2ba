/*
 * Finds out which Wi-Fi network the computer is on and shows it as a small label with an icon. A
 * reader runs the platform's tool and hands its output to a parser, which yields a status. The
 * state holder asks the reader on a timer and on request, publishes each status, and the widget
 * turns it into text, tooltip, icon and cursor. Overlapping requests share two flags and a list of
 * waiters, which together keep one reading running at a time.
 */
#include "network_check/wifi_status.h"
#include "network_check/wifi_listings.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QString>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

namespace {

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// A blank name counts as disconnected, so a connected status made here carries a trimmed,
// non-empty name.
WifiStatus connectedOrNot(std::optional<std::string> name) {
  if (!name || trimmed(*name).empty()) return {WifiStatusKind::disconnected, std::nullopt};
  return {WifiStatusKind::connected, trimmed(*name)};
}

}  // namespace

std::optional<std::string> WifiStatus::ssid() const {
  if (kind != WifiStatusKind::connected || !rawSsid) return std::nullopt;
  const auto name = QString::fromStdString(*rawSsid).trimmed();
  // The placeholder is compared in lower case, so "<Redacted>" is dropped as well. The status
  // stays connected, and the widget then says that the name is unavailable.
  if (name.isEmpty() || name.toLower() == "<redacted>") return std::nullopt;
  return name.toStdString();
}

std::string textOf(const WifiStatus& status) {
  // Indexed by the enum value, so the order here must follow WifiStatusKind exactly, and a new
  // kind needs its entry at the same position.
  static constexpr const char* names[] = {"loading",     "connected",          "disconnected",           "unavailable",
                                "permissionRequired", "locationServicesDisabled", "unsupported"};
  return std::string("WifiStatus(") + names[static_cast<int>(status.kind)] + ")";
}

WifiStatus parseNetshWifiInterfaces(const std::string& output) {
  // The multiline option lets ^ match at every line, and only blanks may precede SSID, which rules
  // out BSSID lines. After the colon only spaces and tabs are skipped: \s would run past the line
  // end of an empty name and capture the next line instead.
  static const QRegularExpression ssidLine(R"(^\s*SSID\s*:[ \t]*(.*)$)", QRegularExpression::MultilineOption);
  const auto match = ssidLine.match(QString::fromStdString(output));
  if (!match.hasMatch()) return {WifiStatusKind::disconnected, std::nullopt};
  return connectedOrNot(match.captured(1).toStdString());
}

std::vector<std::string> splitNmcliTerse(const std::string& line) {
  // Starts with one field, so an empty line gives a single empty string rather than none.
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // The escaped character is taken literally and skipped by the loop, so "yes:Cafe\:Bar" gives
    // "yes" and "Cafe:Bar". A backslash at the very end of the line has nothing to escape and is
    // kept.
    if (c == '\\' && i + 1 < line.size()) {
      fields.back() += line[++i];
    } else if (c == ':') {
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  return fields;
}

WifiStatus parseNmcliWifiList(const std::string& output) {
  std::size_t start = 0;
  while (start <= output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const auto fields = splitNmcliTerse(output.substr(start, end - start));
    // The first active line decides, even when its name is blank, in which case the answer is
    // disconnected.
    if (fields.size() >= 2 && fields[0] == "yes") return connectedOrNot(fields[1]);
    start = end + 1;
  }
  return {WifiStatusKind::disconnected, std::nullopt};
}

WifiTool platformWifiTool() {
#ifdef Q_OS_WIN
  return WifiTool::netsh;
#else
  return WifiTool::nmcli;
#endif
}

// Yields connected, disconnected or unavailable only; the permission kinds have to come from
// another reader. Unavailable means the tool gave no usable answer, as opposed to an answer
// without a network.
QCoro::Task<WifiStatus> DesktopWifiStatusReader::read() {
  const bool netsh = _tool == WifiTool::netsh;
  auto outcome = netsh ? co_await _runner->run("netsh", {"wlan", "show", "interfaces"})
                       // No rescan: the list NetworkManager holds is enough for the name.
                       : co_await _runner->run("nmcli", {"-t", "-f", "ACTIVE,SSID", "device", "wifi", "list", "--rescan", "no"});
  if (outcome.isFailure()) {
    // A computer without the tool would log this every 15 s: the first time is enough.
    const bool missing = outcome.failure()->kind == CommandFailureKind::notStarted;
    // The exchange returns the old flag and sets it, so a missing tool is logged once per reader.
    // Other failures stop at the first test: they are logged each time and leave the flag alone.
    if (!missing || !std::exchange(_reportedMissingTool, true)) {
      zelvoLog()->error("Reading the Wi-Fi status failed: " + outcome.failure()->describe());
    }
    co_return WifiStatus{WifiStatusKind::unavailable, std::nullopt};
  }
  const auto& output = outcome.value();
  if (output.exitCode != 0) co_return WifiStatus{WifiStatusKind::unavailable, std::nullopt};
  co_return netsh ? parseNetshWifiInterfaces(output.standardOutput) : parseNmcliWifiList(output.standardOutput);
}

std::shared_ptr<WifiStatusCubit> WifiStatusCubit::create(std::shared_ptr<WifiStatusReader> reader, Clock& clock) {
  // The constructor is private, which rules out make_shared. The shared pointer must exist before
  // refresh() runs, because that calls shared_from_this().
  std::shared_ptr<WifiStatusCubit> cubit(new WifiStatusCubit(std::move(reader)));
  // The timer belongs to the object its callback refreshes. A strong pointer in the callback would
  // form a cycle and keep the object alive for good.
  std::weak_ptr<WifiStatusCubit> weak = cubit;
  cubit->_timer = clock.periodic(kPeriod, [weak] {
    if (auto alive = weak.lock()) runDetached(alive->refresh());
  });
  runDetached(cubit->refresh());
  return cubit;
}

QCoro::Task<> WifiStatusCubit::refresh() {
  if (isClosed()) co_return;
  auto self = shared_from_this();
  _refreshRequested = true;
  Completer<bool> done;
  // Queued before a reading starts, since a reading that ends without suspending completes just
  // the waiters it finds in the list.
  _waiting.push_back(done);
  // While a reading runs, the flag set above is enough: three calls during one reading lead to a
  // single further reading, and all three end after it.
  if (!_reading) runDetached(readStatus());
  (void)co_await done.outcome();
}

QCoro::Task<> WifiStatusCubit::readStatus() {
  auto self = shared_from_this();
  _reading = true;
  do {
    // Cleared before the await, so that a call arriving during the read sets it again and causes
    // another round.
    _refreshRequested = false;
    ++_readings;
    // The value that is published if the reader throws.
    WifiStatus status{WifiStatusKind::unavailable, std::nullopt};
    try {
      status = co_await _reader->read();
    } catch (const std::exception& error) {
      zelvoLog()->error(std::string("Reading the Wi-Fi status failed: ") + error.what(),
                        {.stackTrace = StackTrace::current()});
    }
    emit(status);
  } while (_refreshRequested && !isClosed());
  // Reset before the waiters are told, so that one of them may call refresh() and start a new
  // reading. Swapping the list out first keeps such a call from changing the vector being walked.
  // Waiters are completed even when the object was closed meanwhile.
  _reading = false;
  for (auto& waiter : std::exchange(_waiting, {})) waiter.complete(true);
}

void WifiStatusCubit::openLocationSettings() {
  try {
    _reader->openLocationSettings();
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("Opening the location settings failed: ") + error.what(),
                      {.stackTrace = StackTrace::current()});
  }
}

void WifiStatusCubit::close() {
  // Stops further periodic readings. One already running is not interrupted, but starts no further
  // round once closed.
  _timer.cancel();
  Cubit::close();
}

WifiNameDisplay::WifiNameDisplay(std::shared_ptr<WifiStatusReader> reader, Clock& clock, QWidget* parent)
    : QWidget(parent) {
  setObjectName("wifiNameDisplay");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(4);
  _icon = new QLabel(this);
  _label = new QLabel(this);
  _label->setObjectName("wifiName");
  QFont small = _label->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  _label->setFont(small);
  row->addWidget(_icon);
  row->addWidget(_label);
  _cubit = WifiStatusCubit::create(std::move(reader), clock);
  _states = _cubit->stream().listen([this](const WifiStatus& status) { show(status); });
  // Creating the state holder already started a reading, which may have published before the
  // listener was attached; showing the current state covers that.
  show(_cubit->state());
  // Passing this widget as the context ends the connection when the widget is destroyed.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) runDetached(_cubit->refresh());
  });
}

WifiNameDisplay::~WifiNameDisplay() {
  // The listener holds a bare pointer to this widget, so it goes before anything else is torn
  // down.
  _states.cancel();
  _cubit->close();
}

void WifiNameDisplay::mouseReleaseEvent(QMouseEvent* event) {
  if (_clickable && event->button() == Qt::LeftButton) _cubit->openLocationSettings();
  QWidget::mouseReleaseEvent(event);
}

void WifiNameDisplay::show(const WifiStatus& status) {
  const bool empty = status.kind == WifiStatusKind::loading || status.kind == WifiStatusKind::unsupported;
  setVisible(!empty);
  if (empty) {
    setFixedSize(0, 0);
    return;
  }
  // Undoes the fixed zero size of the empty state, which set both the minimum and the maximum;
  // without this the widget would stay invisible once a name arrives.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  QString label;
  QString tip;
  // Reset on each status, so a click does nothing unless the current status asks for one.
  _clickable = false;
  switch (status.kind) {
    case WifiStatusKind::connected:
      if (const auto name = status.ssid()) {
        label = tip = QString::fromStdString(*name);
      } else {
        label = "Wi-Fi name unavailable";
        tip = "Connected to Wi-Fi, but the network name is unavailable. On macOS, Location Services permission is "
              "required to show it.";
      }
      break;
    case WifiStatusKind::disconnected:
      label = "No WiFi";
      tip = "Wi-Fi is disconnected.";
      break;
    case WifiStatusKind::permissionRequired:
      label = "Allow Wi-Fi name";
      tip = "macOS requires Location Services permission to show the Wi-Fi name. Click to allow Quantorium in System "
            "Settings.";
      _clickable = true;
      break;
    case WifiStatusKind::locationServicesDisabled:
      label = "Enable Location Services";
      tip = "macOS requires Location Services to show the Wi-Fi name. Click to enable Location Services in System "
            "Settings.";
      _clickable = true;
      break;
    // Reached for unavailable; loading and unsupported returned above.
    default:
      label = tip = "Wi-Fi name unavailable";
      break;
  }
  const bool off = status.kind == WifiStatusKind::disconnected;
  const auto icon = QIcon::fromTheme(off ? "network-wireless-offline" : "network-wireless");
  _icon->setPixmap(icon.pixmap(16, 16));
  // A theme without this icon gives a null one, and the label is then hidden rather than left as a
  // gap.
  _icon->setVisible(!icon.isNull());
  _label->setText(label);
  setToolTip(tip);
  setCursor(_clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

}  // namespace quantorium
