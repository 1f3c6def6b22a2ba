/*
 * Builds label-value lines that stay readable in a narrow card. `addLine` makes one widget per
 * property, shortens a long value and gives the widget a layout that chooses between one row and
 * two by the width it gets. The base class keeps the labels and buttons by row, and the derived
 * class decides which properties appear and in what order. The values are fixed at construction,
 * so new properties need a new widget.
 */
#include "hub/ui/device_property_lines.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "hub/ui/item_list_layout.h"
#include "texts/app_localizations.h"
#include "widgets/size_texts.h"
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
  // The layout works by position: the label must be added first, as item 0, and the value second,
  // as item 1.
  LabelValueLineLayout(QWidget* parent, QWidget* label, QWidget* value) : ItemListLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    addWidget(label);
    addWidget(value);
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  // With a label of 80 by 16 and a value of 100 by 20, one row needs 80 + 6 + 100 = 186. A width
  // of 186 gives a height of 20, and 185 gives two rows, 36 high.
  int heightForWidth(int width) const override {
    return oneRow(width) ? rowHeight() : label().height() + value().height();
  }
  // One row is the preferred form; the two-row form is only asked for through the minimum size and
  // the height for a width.
  QSize sizeHint() const override { return {label().width() + kLabelValueGap + value().width(), rowHeight()}; }
  // As narrow as the wider of the two, on two rows.
  QSize minimumSize() const override {
    return {std::max(label().width(), value().width()), label().height() + value().height()};
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    const QSize name = label();
    // The same test as in heightForWidth, so that the form drawn is the one the height was
    // reserved for.
    if (oneRow(rect.width())) {
      const int height = rowHeight();
      _items[0]->setGeometry(QRect(rect.x(), rect.y(), name.width(), height));
      const int valueX = rect.x() + name.width() + kLabelValueGap;
      // QRect::right() is one less than the real edge, hence the + 1. In a row 200 wide with a
      // label of 80, the value starts at 86 and gets 114, all the rest, so its right alignment
      // puts it at the end of the row.
      _items[1]->setGeometry(QRect(valueX, rect.y(), rect.right() + 1 - valueX, height));
    } else {
      // A label wider than the whole line is held to the line's width, so it does not reach beyond
      // it.
      _items[0]->setGeometry(QRect(rect.x(), rect.y(), std::min(name.width(), rect.width()), name.height()));
      _items[1]->setGeometry(QRect(rect.x(), rect.y() + name.height(), rect.width(), value().height()));
    }
  }

 private:
  // With the item absent an invalid size comes back instead of a null item being followed, so
  // sizes can be asked for before both widgets are added.
  QSize label() const { return _items.value(0) ? _items[0]->sizeHint() : QSize(); }
  QSize value() const { return _items.value(1) ? _items[1]->sizeHint() : QSize(); }
  int rowHeight() const { return std::max(label().height(), value().height()); }
  bool oneRow(int width) const { return label().width() + kLabelValueGap + value().width() <= width; }
};

}  // namespace

QString sdFreeTotalText(const SdCardSpace& space) {
  // A card that reports more used than total space shows 0 free instead of a negative size.
  const auto free = std::max<std::int64_t>(0, space.totalSpace - space.usedSpace);
  return text(formatSize(free)) + " / " + text(formatSize(space.totalSpace));
}

QString managementConfigurationName(const std::optional<DeviceInformationEntry>& information) {
  if (!information || information->configurationFile.empty()) return {};
  // Only the file name counts, not its folder. Every occurrence of the suffix is removed, in this
  // exact case: "a.tesmarconfig.tesmarconfig" gives "a". A file named just ".tesmarconfig" gives
  // an empty name.
  return text(information->configurationFile.filename().string()).remove(".tesmarconfig");
}

namespace {

void showWholeValue(QWidget* parent, const QString& label, const QString& value) {
  auto* dialog = new QDialog(parent);
  // The dialog is opened without waiting and no pointer to it is kept, so it has to delete itself
  // when closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName("propertyValueDialog");
  dialog->setWindowTitle(label);
  auto* layout = new QVBoxLayout(dialog);
  auto* whole = new QLabel(value, dialog);
  whole->setWordWrap(true);
  whole->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(whole);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* ok = buttons->addButton(uiTexts(parent).ok(), QDialogButtonBox::AcceptRole);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  layout->addWidget(buttons);
  dialog->open();
}

}  // namespace

DevicePropertyLines::DevicePropertyLines(QWidget* parent) : QWidget(parent) {
  _lines = new QVBoxLayout(this);
  _lines->setContentsMargins(0, 0, 0, 0);
  _lines->setSpacing(kLineSpacing);
}

// Null for an unknown key. For a shortened line the label holds only the start of the value, not
// the whole of it.
QLabel* DevicePropertyLines::value(const QString& key) const { return findChild<QLabel*>("value_" + key); }

QLabel* DevicePropertyLines::addLine(const QString& key, const QString& label, const QString& value) {
  auto* line = new QWidget(this);
  line->setObjectName("line_" + key);
  auto* name = new QLabel(label + ":", line);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  // A value of exactly 30 characters is still shown whole; one of 31 is cut to its first 16.
  const bool shortened = value.size() > kManagementValueWhole;
  // The value has no parent yet: it goes into the box with the button when shortened, else
  // straight into the line.
  auto* shown = new QLabel(shortened ? value.left(kManagementValueShown) : value);
  shown->setObjectName("value_" + key);
  shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QAbstractButton* more = nullptr;
  if (shortened) {
    // The start of the value and a button that opens it whole, together in the value's place.
    auto* box = new QWidget(line);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    shown->setParent(box);
    row->addWidget(shown);
    auto* button = new QToolButton(box);
    button->setObjectName("more_" + key);
    button->setText(QString::fromUtf8("\u22EF"));
    button->setFixedSize(32, 32);
    button->setIconSize(QSize(20, 20));
    // The handler keeps its own copy of the full value, as the label no longer has it.
    connect(button, &QToolButton::clicked, this, [this, label, value] { showWholeValue(this, label, value); });
    row->addWidget(button);
    more = button;
    // Constructing the layout with `line` installs it there, and the line then owns it.
    new LabelValueLineLayout(line, name, box);
  } else {
    shown->setParent(line);
    new LabelValueLineLayout(line, name, shown);
  }
  _lines->addWidget(line);
  _rows.emplace_back(name, shown);
  // A null is stored for a line without a button, so that `_more` and `_rows` keep the same index
  // for the same line.
  _more.push_back(more);
  return shown;
}

std::vector<std::pair<QString, QString>> DevicePropertyLines::rows() const {
  std::vector<std::pair<QString, QString>> out;
  for (const auto& [name, shown] : _rows) out.emplace_back(name->text(), shown->text());
  return out;
}

QAbstractButton* DevicePropertyLines::moreButton(int row) const {
  // A row outside the range, negative ones included, gives null just as a line without a button
  // does.
  return row >= 0 && row < static_cast<int>(_more.size()) ? _more[static_cast<std::size_t>(row)] : nullptr;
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
  const QString name = managementConfigurationName(information);
  // The name is tested as well as the entry, because an entry can exist without a configuration
  // file; the line then reads as not set.
  _configurationSet = information.has_value() && !name.isEmpty();
  auto* value = addLine("configuration", texts.configuration(), _configurationSet ? name : texts.notSet());
  // The flag is also put on the label as a property, so it can be read there without comparing
  // translated text.
  value->setProperty("set", _configurationSet);
  if (_configurationSet) {
    QFont bold = value->font();
    bold.setBold(true);
    value->setFont(bold);
    value->setStyleSheet("QLabel { color: #FFC107; }");
  }
  // The battery line is optional. Once added it belongs to this widget, but as it does not pass
  // through `addLine` it is absent from `rows()` and `moreButton()`.
  if (batteryLine) _lines->addWidget(batteryLine);
  // The stretch takes the spare height, so the lines stay together at the top.
  _lines->addStretch(1);
}

}  // namespace quantorium
