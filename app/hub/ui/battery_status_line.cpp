/*
 * Shows one device's battery entry as a row of title, value, issue icon and spinner, and
 * separately a coloured label for readiness. The line looks up its device in the shared battery
 * state once while it is built and again on each new state, and redraws only when its own entry
 * differs from the one shown. The ready label follows nothing: its text and colour are fixed at
 * construction, so a change needs a new label.
 */
#include "hub/ui/battery_status_line.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QStyle>

#include "hub/ui/battery_status_texts.h"
#include "texts/app_localizations.h"
#include "widgets/fitted_label.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

std::optional<DeviceBatteryIssueState> entryOf(const BatteryIssueState& state, const std::string& id) {
  const auto found = state.devices.find(id);
  if (found == state.devices.end()) return std::nullopt;
  return found->second;
}

}  // namespace

BatteryStatusLine::BatteryStatusLine(StateHolder<BatteryIssueState>& batteries, std::string deviceId, QWidget* parent)
    : QWidget(parent), _deviceId(std::move(deviceId)) {
  setObjectName("batteryStatusLine");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(uiTexts(parent).battery() + ":");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  // The value takes the rest of the row and ends in an ellipsis where it is too long for it.
  _value = new FittedLabel;
  _value->setObjectName("batteryStatusValue");
  _value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(_value, 1);
  _icon = new QLabel;
  _icon->setObjectName("batteryIssueIcon");
  layout->addWidget(_icon);
  _spinner = new QProgressBar;
  _spinner->setObjectName("batterySpinner");
  // An empty range makes QProgressBar a busy indicator without a percentage.
  _spinner->setRange(0, 0);
  _spinner->setFixedWidth(24);
  _spinner->setTextVisible(false);
  layout->addWidget(_spinner);
  // present() touches the value, icon and spinner, so it can run only once all three exist.
  present(entryOf(batteries.state(), _deviceId));
  _states = batteries.stream().listen([this](const BatteryIssueState& state) {
    auto entry = entryOf(state, _deviceId);
    // The state covers all devices, so a change to another one's entry leaves this row alone.
    if (entry != _shown) present(entry);
  });
}

// The callback captures this, so the subscription is let go before anything else of the line is
// torn down.
BatteryStatusLine::~BatteryStatusLine() { _states = {}; }

void BatteryStatusLine::present(const std::optional<DeviceBatteryIssueState>& entry) {
  _shown = entry;
  // An issue outranks the wait: an entry that awaits data but already has an issue shows label and
  // icon, not the spinner. Without an entry all three widgets are hidden.
  const bool awaiting = entry && entry->awaitingData && !entry->issue;
  _spinner->setVisible(awaiting);
  _value->setVisible(entry && !awaiting);
  _icon->setVisible(entry && entry->issue);
  if (!entry || awaiting) return;
  const AppLocalizations& texts = uiTexts(this);
  _value->setFullText(batteryStatusLabel(texts, *entry));
  // The icon is hidden at this point, so its old picture and tooltip may stay as they are.
  if (!entry->issue) return;
  const bool error = severity(*entry->issue) == BatteryIssueSeverity::error;
  _icon->setProperty("severity", error ? "error" : "warning");
  _icon->setPixmap(style()
                       ->standardIcon(error ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxWarning)
                       .pixmap(16, 16));
  _icon->setToolTip(batteryIssueMessage(texts, *entry->issue, entry->name.value_or("")));
}

ReadyLabel::ReadyLabel(bool hasConfiguration, bool isMeasuring, QWidget* parent)
    : QLabel(readyLabelText(uiTexts(parent), hasConfiguration, isMeasuring), parent),
      _ready(hasConfiguration && !isMeasuring) {
  setObjectName("readyLabel");
  setAlignment(Qt::AlignCenter);
  // Tertiary (ready) and error colours of the dark theme.
  setStyleSheet(_ready ? "QLabel { background: #7dd3c0; color: #00382f; }"
                       : "QLabel { background: #ffb4ab; color: #690005; }");
}

}  // namespace quantorium
