/*
 * Lays out a device's name, the identification lines and a two-column grid of properties. Most
 * values are written once in the constructor from the inputs; the battery and the identification
 * are rewritten later by callbacks. Those callbacks capture the panel itself, so their
 * subscriptions are kept as members and end with it. Rows are found again in two ways, by position
 * in `_rows` and by object name, so both the order and the keys matter.
 */
#include "hub/ui/device_properties_panel.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "texts/app_localizations.h"
#include "widgets/size_texts.h"
#include "widgets/smart_marquee.h"
#include "widgets/ui_texts.h"

namespace quantorium {

QString firstWord(const QString& text) {
  // A text that starts with a space gives an empty word; "SD free" gives "SD".
  const auto space = text.indexOf(QLatin1Char(' '));
  return space < 0 ? text : text.left(space);
}

QString batteryText(const std::optional<Battery>& battery, const QString& unavailable) {
  if (!battery || battery->levelState == BatteryLevelState::dataNotReady) return {};
  if (battery->levelState == BatteryLevelState::available) {
    // A battery that is available but gives no percentage shows as empty, not as unavailable; a
    // level of 80 shows as "80%".
    return battery->levelPercent ? QString::number(*battery->levelPercent) + QStringLiteral("%") : QString();
  }
  return unavailable;
}

namespace {

// The label shrinks in steps of 1 down to 8 points until it fits its half of the row.
class ShrinkingLabel final : public QLabel {
 public:
  ShrinkingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // The width hint is ignored so that a long label cannot widen its column; it has to shrink
    // instead.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // The search starts from the parent's font and not from the label's own, which may already be
    // reduced. This lets the label grow back when the row gets wider.
    QFont shown = parentWidget() ? parentWidget()->font() : font();
    const qreal full = shown.pointSizeF();
    for (qreal size = full; size >= 8; size -= 1) {
      shown.setPointSizeF(size);
      // The second condition ends the search at the last size not below 8, even if the text is
      // still too wide. From 9.5 the sizes tried are 9.5 and 8.5, as 7.5 would be too small. A
      // parent font already below 8 is used as it is.
      if (QFontMetrics(shown).horizontalAdvance(text()) <= width() || size - 1 < 8) break;
    }
    // Setting an equal font again would only cause needless layout work during a resize.
    if (shown != font()) setFont(shown);
  }
};

}  // namespace

DeviceProperties::DeviceProperties(DevicePropertiesInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
  setObjectName("deviceProperties");
  const AppLocalizations& texts = uiTexts(parent ? parent : this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  _name = new QLabel(QString::fromStdString(_inputs.properties.name), this);
  _name->setObjectName("value_name");
  _name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont title = _name->font();
  title.setPointSizeF(title.pointSizeF() * 1.15);
  title.setWeight(QFont::Medium);
  _name->setFont(title);
  layout->addWidget(_name);
  _identification = new QLabel(this);
  _identification->setObjectName("identification");
  layout->addWidget(_identification);
  _grid = new QGridLayout();
  _grid->setColumnStretch(0, 1);
  _grid->setColumnStretch(1, 1);
  layout->addLayout(_grid);
  layout->addStretch(1);

  const auto& p = _inputs.properties;
  const QString sd = firstWord(texts.sdFreeTotal());
  // A used space above the total counts as no free space: a total of 32 with 40 used gives 0, not
  // -8.
  const auto freeBytes = std::max<std::int64_t>(0, p.sdCardInfo.totalSpace - p.sdCardInfo.usedSpace);
  const auto activeCells = std::count(p.mask.begin(), p.mask.end(), true);
  struct Row {
    const char* key;
    QString label;
    QString value;
  };
  // The order here is the order on screen, and the battery and the configuration are picked by
  // their index further down.
  const Row values[] = {
      {"ip", texts.ip(), QString::fromStdString(_inputs.ipAddress)},
      {"firmwareVersion", texts.firmwareVersion(), QString::fromStdString(p.firmwareVersion.toString())},
      {"hardwareVersion", texts.hardwareVersion(), QString::fromStdString(p.hardwareVersion.toString())},
      // The suffixes are the same in every language.
      {"sdFree", sd + QStringLiteral(" (Free)"), QString::fromStdString(formatSize(freeBytes))},
      {"sdTotal", sd + QStringLiteral(" (Total)"), QString::fromStdString(formatSize(p.sdCardInfo.totalSpace))},
      {"activeCells", texts.selectActiveCells(), QString::number(activeCells)},
      {"battery", texts.battery(), QString()},
      {"configuration", texts.configuration(),
       _inputs.configurationName.empty() ? QStringLiteral("-") : QString::fromStdString(_inputs.configurationName)},
  };
  for (const auto& row : values) {
    auto* l = new ShrinkingLabel(row.label + QStringLiteral(":"), this);
    auto* v = new SmartMarquee(row.value, this);
    v->setObjectName(QStringLiteral("value_") + QLatin1String(row.key));
    // The number of rows stored so far is the next free grid row, so the grid and `_rows` share
    // one index.
    const int at = static_cast<int>(_rows.size());
    _grid->addWidget(l, at, 0);
    _grid->addWidget(v, at, 1);
    _rows.emplace_back(l, v);
  }
  // Indices 6 and 7 are the battery and the configuration in the table above; a row added or moved
  // before them must change these numbers too.
  _battery = _rows[6].second;
  auto* configuration = _rows[7].second;
  QFont bold = configuration->font();
  bold.setBold(true);
  configuration->setFont(bold);
  configuration->setStyleSheet(QStringLiteral("color: #FFC107"));

  if (_inputs.device) {
    const QString unavailable = texts.unavailable();
    // The battery row was created empty and stays so until a report arrives.
    _subscriptions.push_back(_inputs.device->batteryStream().listen(
        [this, unavailable](const Battery& battery) { _battery->setText(batteryText(battery, unavailable)); }));
  }
  if (_inputs.identification.onChange) {
    _subscriptions.push_back(_inputs.identification.onChange([this] { updateIdentification(); }));
  }
  // The first fill does not wait for a change, and it also sets the gap when there are no lines.
  updateIdentification();
}

// The callbacks write to labels of this panel, so they are dropped before the other members and
// the child widgets are destroyed.
DeviceProperties::~DeviceProperties() { _subscriptions.clear(); }

void DeviceProperties::updateIdentification() {
  QStringList lines;
  if (_inputs.identification.lines) {
    for (const auto& [label, value] : _inputs.identification.lines()) lines << label + QStringLiteral(": ") + value;
  }
  const QString text = lines.join(QLatin1Char('\n'));
  // The measuring state changes often; only a change of the lines touches the layout.
  if (_identificationShown && text == _identification->text()) return;
  // The label starts with an empty text, so without this flag a first update with no lines would
  // look unchanged and the gap would never be set.
  _identificationShown = true;
  _identification->setText(text);
  // With no line, only a gap of 8 stands between the name and the rows.
  _identification->setContentsMargins(0, lines.empty() ? 0 : 4, 0, lines.empty() ? 0 : 8);
  if (lines.empty()) {
    _identification->setFixedHeight(8);
  } else {
    // A fixed height sets both the minimum and the maximum, so both have to be released before
    // lines can show again.
    _identification->setMinimumHeight(0);
    _identification->setMaximumHeight(QWIDGETSIZE_MAX);
  }
}

std::vector<std::pair<QString, QString>> DeviceProperties::rows() const {
  std::vector<std::pair<QString, QString>> out;
  // The labels come back as shown, with their colon.
  for (const auto& [l, v] : _rows) out.emplace_back(l->text(), v->text());
  return out;
}

QString DeviceProperties::identificationText() const { return _identification->text(); }

QString DeviceProperties::value(const QString& key) const {
  // The name is a plain QLabel, which the search for a SmartMarquee below is not meant to cover.
  if (key == QStringLiteral("name")) return _name->text();
  auto* shown = findChild<SmartMarquee*>(QStringLiteral("value_") + key);
  return shown ? shown->text() : QString();
}

}  // namespace quantorium
