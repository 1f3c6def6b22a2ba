#include "hub/ui/device_property_lines.h"

#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>

#include "hub/ui/item_list_layout.h"
#include "texts/app_localizations.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

constexpr int kLabelValueGap = 6;
constexpr int kLineSpacing = 4;

// One property line: the label at the start and its value at the end of one row. Where the width
// cannot hold both, the value takes a row of its own under the label, so that neither is cut.
class LabelValueLineLayout final : public ItemListLayout {
 public:
  LabelValueLineLayout(QWidget* parent, QWidget* label, QWidget* value) : ItemListLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    addWidget(label);
    addWidget(value);
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return oneRow(width) ? rowHeight() : label().height() + value().height();
  }
  QSize sizeHint() const override { return {label().width() + kLabelValueGap + value().width(), rowHeight()}; }
  // As narrow as the wider of the two, on two rows.
  QSize minimumSize() const override {
    return {std::max(label().width(), value().width()), label().height() + value().height()};
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    const QSize name = label();
    if (oneRow(rect.width())) {
      const int height = rowHeight();
      _items[0]->setGeometry(QRect(rect.x(), rect.y(), name.width(), height));
      const int valueX = rect.x() + name.width() + kLabelValueGap;
      _items[1]->setGeometry(QRect(valueX, rect.y(), rect.right() + 1 - valueX, height));
    } else {
      _items[0]->setGeometry(QRect(rect.x(), rect.y(), std::min(name.width(), rect.width()), name.height()));
      _items[1]->setGeometry(QRect(rect.x(), rect.y() + name.height(), rect.width(), value().height()));
    }
  }

 private:
  QSize label() const { return _items.value(0) ? _items[0]->sizeHint() : QSize(); }
  QSize value() const { return _items.value(1) ? _items[1]->sizeHint() : QSize(); }
  int rowHeight() const { return std::max(label().height(), value().height()); }
  bool oneRow(int width) const { return label().width() + kLabelValueGap + value().width() <= width; }
};

}  // namespace

QString sdFreeTotalText(const SdCardSpace& space) {
  const QLocale locale;
  const auto free = std::max<std::int64_t>(0, space.totalSpace - space.usedSpace);
  return locale.formattedDataSize(free) + " / " + locale.formattedDataSize(space.totalSpace);
}

DevicePropertyLines::DevicePropertyLines(QWidget* parent) : QWidget(parent) {
  _lines = new QVBoxLayout(this);
  _lines->setContentsMargins(0, 0, 0, 0);
  _lines->setSpacing(kLineSpacing);
}

QLabel* DevicePropertyLines::value(const QString& key) const { return findChild<QLabel*>("value_" + key); }

QLabel* DevicePropertyLines::addLine(const QString& key, const QString& label, const QString& value) {
  auto* line = new QWidget(this);
  line->setObjectName("line_" + key);
  auto* name = new QLabel(label + ":", line);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  auto* shown = new QLabel(value, line);
  shown->setObjectName("value_" + key);
  shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
  new LabelValueLineLayout(line, name, shown);
  _lines->addWidget(line);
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
  if (batteryLine) _lines->addWidget(batteryLine);
  _lines->addStretch(1);
}

}  // namespace quantorium
