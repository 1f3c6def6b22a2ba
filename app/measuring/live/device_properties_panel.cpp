/*
 * Builds the property rows of a connected device's card and lets its owner read them back. The
 * constructor fills two parallel lists, the label and value widgets of a row and its button for
 * the whole value, so a row number means the same in both. Values that are too long are cut when
 * the row is built, and the button opens a dialog with the full text.
 */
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
#include "widgets/smart_marquee.h"
#include "widgets/size_texts.h"
#include "widgets/ui_texts.h"

namespace quantorium {

// Every ".tesmarconfig" in the file name is removed, not just a trailing one, and the match is
// case-sensitive: "left.tesmarconfig" gives "left". A file named just ".tesmarconfig" gives an
// empty name, which the constructor shows as not set.
QString managementConfigurationName(const std::optional<MeasuringDeviceInformation>& information) {
  if (!information || !information->configurationFilePath) return {};
  QString name = QString::fromStdString(information->configurationFilePath->filename().string());
  return name.remove(QStringLiteral(".tesmarconfig"));
}

namespace {

// open() returns at once, so the dialog lives on the heap and deletes itself when closed, taking
// its child widgets along.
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
    // The bold font has to be set before this, because the label is measured with its own metrics
    // to fit 200 pixels. rows() later returns this shortened text, colon included if it still
    // fits.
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
    // 30 characters still show whole; 31 show the first 16 plus the button.
    if (value.size() > kManagementValueWhole) {
      v->setText(value.left(kManagementValueShown));
      auto* button = new QToolButton(box);
      button->setText(QStringLiteral("⋯"));
      button->setFixedSize(32, 32);
      button->setIconSize(QSize(20, 20));
      // The label and value are captured by copy, since the click comes long after the
      // constructor's arguments are gone.
      connect(button, &QToolButton::clicked, this, [this, label, value] { showWholeValue(this, label, value); });
      line->addWidget(button);
      more = button;
    } else {
      v->setText(value);
    }
    addRow(label, box);
    // Pushed for rows without a button too, as null, to keep _more in step with _rows.
    _more.push_back(more);
  };
  plainRow(texts.ip(), QString::fromStdString(inputs.ipAddress));
  plainRow(texts.firmwareVersion(), QString::fromStdString(p.firmwareVersion.toString()));
  plainRow(texts.sdFreeTotal(), QString::fromStdString(formatSize(freeBytes)) + QStringLiteral(" / ") +
                                    QString::fromStdString(formatSize(p.sdCardInfo.totalSpace)));
  const QString configuration = managementConfigurationName(inputs.information);
  // An information without a usable file name counts as not configured, so the marquee then shows
  // the "not set" text without highlighting.
  _configured = inputs.information.has_value() && !configuration.isEmpty();
  auto* marquee = new SmartMarquee(_configured ? configuration : texts.notSet(), this);
  marquee->setObjectName(QStringLiteral("value"));
  if (_configured) {
    marquee->setFont(bold);
    marquee->setStyleSheet(QStringLiteral("color: #FFC107"));
  }
  addRow(texts.configuration(), marquee);
  // addRow() alone leaves _more one entry short, so this row adds its null itself.
  _more.push_back(nullptr);
  // The battery line goes straight into the layout and is no part of rows() or moreButton().
  if (inputs.batteries && inputs.device) layout->addWidget(new BatteryStatusLine(*inputs.batteries, inputs.device->id(), this));
}

std::vector<std::pair<QString, QString>> DeviceManagementProperties::rows() const {
  std::vector<std::pair<QString, QString>> out;
  for (const auto& [label, value] : _rows) {
    QString text;
    // The configuration row's value widget is the marquee itself; the other rows wrap a label that
    // is found by its object name "value", so that name must stay as the constructor sets it.
    if (auto* marquee = dynamic_cast<SmartMarquee*>(value)) {
      text = marquee->text();
    } else if (auto* l = value->findChild<QLabel*>(QStringLiteral("value"))) {
      text = l->text();
    }
    out.emplace_back(label->text(), text);
  }
  return out;
}

// Null both for a row shown whole and for a number out of range.
QAbstractButton* DeviceManagementProperties::moreButton(int row) const {
  return row >= 0 && row < static_cast<int>(_more.size()) ? _more[static_cast<std::size_t>(row)] : nullptr;
}

}  // namespace quantorium
