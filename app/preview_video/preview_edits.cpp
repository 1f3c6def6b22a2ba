/*
 * Swaps one device's header inside a part of a measurement, and runs the dialogs that choose the
 * device and take a new note. Both transforms build a replacement from the chosen header, then go
 * through the part's sensor data and put it in where the device id matches, handing the frames on
 * unchanged. They keep no state between calls. The dialogs are coroutines that suspend until
 * answered; the device choice and the note are read afterwards through guarded pointers.
 */
#include "preview_video/preview_edits.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "texts/localizations.h"
#include "widgets/dialog_answer.h"
#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

// The header chosen in the dialog, with the new configuration and no cumulative results: every
// part of the rewrite gets the same key.
TesmarMeasurementSensorHeader replacedHeader(const TesmarMeasurementSensorHeader& header, TesmarConfiguration configuration) {
  // Zero matrix, sample period and frame count come from the header that was chosen, not from the
  // part being rewritten.
  return TesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(std::move(configuration)), header.zeroMatrix(),
                                       header.samplePeriod(), header.frameCount(), std::nullopt);
}

TesmarMeasurement withDeviceHeader(const TesmarMeasurementSensorHeader& chosen, const TesmarMeasurementSensorHeader& replacement,
                                   const TesmarMeasurement& part) {
  // Matching is by id alone, so the other header fields needn't agree. The id comes from the
  // chosen header, as the replacement carries a new configuration. In a part without this device
  // each entry is copied as it is.
  const auto id = chosen.offlineInformation().tesmarId();
  TesmarMeasurement::SensorData data;
  for (const auto& [header, frames] : part.sensorData()) {
    if (header.offlineInformation().tesmarId() == id) {
      data.emplace_back(replacement, frames);
    } else {
      data.emplace_back(header, frames);
    }
  }
  return part.withSensorData(std::move(data));
}

QString deviceLabel(const TesmarMeasurementSensorHeader& header) {
  return QString::fromStdString(header.offlineInformation().tesmarId());
}

}  // namespace

TesmarMeasurement transformPalette(const TesmarMeasurementSensorHeader& header, const TesmarConfiguration& configuration,
                                   const TesmarMeasurement& part) {
  // Starts from the device's own configuration, so whatever else differs in the one passed in has
  // no effect.
  const auto updated = header.offlineInformation()
                           .configuration()
                           .withCellGroupToColorPalette(configuration.cellGroupToColorPalette())
                           .withPressureCutOffkPa(configuration.pressureCutOffkPa())
                           .withPressureResolutionkPa(configuration.pressureResolutionkPa());
  return withDeviceHeader(header, replacedHeader(header, updated), part);
}

TesmarMeasurement transformSensorGeometry(const TesmarMeasurementSensorHeader& header,
                                          const TesmarConfiguration& configuration, const TesmarMeasurement& part) {
  return withDeviceHeader(header, replacedHeader(header, configuration), part);
}

QCoro::Task<std::optional<TesmarMeasurementSensorHeader>> chooseDeviceToEdit(QWidget* context, QString title,
                                                                             RawTesmarMeasurementInformation info) {
  const auto& texts = uiTexts(context);
  // The combo box gets its rows in this order and isn't sorted, so a row number is also the index
  // of its header here. Sorting one without the other would edit the wrong device.
  std::vector<TesmarMeasurementSensorHeader> headers;
  for (const auto& [header, lastFrame] : info.deviceToLastFrameNumber) headers.push_back(header);
  auto* dialog = new QDialog(context);
  dialog->setWindowTitle(QString(title).replace('\n', ' '));
  auto* column = new QVBoxLayout(dialog);
  auto* buttons = new QDialogButtonBox(dialog);
  if (headers.empty()) {
    dialog->setObjectName(kNoDeviceDialog);
    column->addWidget(new QLabel(texts.error(), dialog));
    QObject::connect(buttons->addButton(texts.ok(), QDialogButtonBox::AcceptRole), &QPushButton::clicked, dialog,
                     &QDialog::reject);
    column->addWidget(buttons);
    // The answer is not used: with no device to edit, closing the message in whatever way gives
    // none.
    co_await answerOf(dialog);
    co_return std::nullopt;
  }
  dialog->setObjectName(kChooseDeviceDialog);
  auto* list = new QComboBox(dialog);
  list->setObjectName(kChooseDeviceList);
  list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (const auto& header : headers) list->addItem(deviceLabel(header));
  column->addWidget(list);
  QObject::connect(buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole), &QPushButton::clicked, dialog,
                   &QDialog::reject);
  auto* edit = buttons->addButton(texts.edit(), QDialogButtonBox::AcceptRole);
  edit->setObjectName("preview-choose-device-edit");
  QObject::connect(edit, &QPushButton::clicked, dialog, &QDialog::accept);
  column->addWidget(buttons);
  // Turns null if the combo box is deleted while the coroutine waits, which then counts as
  // cancelled.
  QPointer<QComboBox> choice = list;
  const auto answer = co_await answerOf(dialog);
  if (answer != QDialog::Accepted || !choice) co_return std::nullopt;
  const int index = choice->currentIndex();
  // currentIndex is -1 when nothing is selected, and the cast below would turn that into a huge
  // index.
  if (index < 0 || index >= int(headers.size())) co_return std::nullopt;
  co_return headers[std::size_t(index)];
}

QCoro::Task<std::optional<QString>> promptNote(QWidget* context, QString current) {
  const auto& texts = uiTexts(context);
  auto* dialog = new QDialog(context);
  dialog->setObjectName(kEditNoteDialog);
  dialog->setWindowTitle(texts.editNote());
  auto* column = new QVBoxLayout(dialog);
  auto* field = new QPlainTextEdit(current, dialog);
  field->setObjectName(kEditNoteField);
  // Up to five lines show; more scroll.
  const int line = field->fontMetrics().lineSpacing();
  // Five text lines plus the margin and the frame, each twice for top and bottom: with a line of
  // 16, a margin of 4 and a frame of 1 that is 80 + 8 + 2 = 90 pixels.
  field->setFixedHeight(line * 5 + 2 * int(field->document()->documentMargin()) + 2 * field->frameWidth());
  field->setMinimumWidth(360);
  column->addWidget(field);
  auto* buttons = new QDialogButtonBox(dialog);
  QObject::connect(buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole), &QPushButton::clicked, dialog,
                   &QDialog::reject);
  auto* save = buttons->addButton(texts.save(), QDialogButtonBox::AcceptRole);
  save->setObjectName("preview-edit-note-save");
  QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
  column->addWidget(buttons);
  QPointer<QPlainTextEdit> typed = field;
  const auto answer = co_await answerOf(dialog);
  if (answer != QDialog::Accepted || !typed) co_return std::nullopt;
  // A cleared note comes back as an empty string, which callers must keep apart from none, the
  // answer for a cancelled dialog.
  co_return typed->toPlainText();
}

}  // namespace quantorium
