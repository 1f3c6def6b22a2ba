#include "mask_editor/mask_file_saving.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>
#include <vector>

#include "core/file_kinds.h"
#include "foundation/completer.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "mask_model/mask_sides.h"
#include "tesmar_files/mask_file.h"
#include "widgets/dialog_answer.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr std::string_view kMaskExtension = ".tesmarmask";

QCoro::Task<MaskSaveDecision> askToSave(QWidget* context, QString question, QString declineLabel) {
  if (!context) co_return MaskSaveDecision::cancel;
  const auto& texts = uiTexts(context);
  auto* dialog = new QDialog(context);
  dialog->setObjectName(kMaskSaveQuestionDialog);
  dialog->setWindowTitle(texts.mask());
  auto* layout = new QVBoxLayout(dialog);
  auto* title = new QLabel(texts.mask(), dialog);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  layout->addWidget(new QLabel(question, dialog));
  auto* buttons = new QDialogButtonBox(dialog);
  auto* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName(kMaskSaveCancelButton);
  cancel->setFlat(true);
  auto* decline = buttons->addButton(declineLabel, QDialogButtonBox::DestructiveRole);
  decline->setObjectName(kMaskSaveDeclineButton);
  decline->setFlat(true);
  auto* save = buttons->addButton(texts.save(), QDialogButtonBox::AcceptRole);
  save->setObjectName(kMaskSaveSaveButton);
  save->setDefault(true);
  constexpr int kDecline = 2;
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(decline, &QPushButton::clicked, dialog, [dialog] { dialog->done(kDecline); });
  QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
  layout->addWidget(buttons);
  const auto result = co_await answerOf(dialog);
  if (!result) co_return MaskSaveDecision::cancel;
  if (*result == QDialog::Accepted) co_return MaskSaveDecision::save;
  if (*result == kDecline) co_return MaskSaveDecision::dontSave;
  co_return MaskSaveDecision::cancel;
}

QCoro::Task<std::optional<QString>> askMaskFilename(QWidget* context, std::filesystem::path draft) {
  const auto& texts = uiTexts(context);
  std::string base = draft.filename().string();
  if (base.ends_with(kMaskExtension)) base.resize(base.size() - kMaskExtension.size());
  auto* dialog = new QDialog(context);
  dialog->setObjectName(kMaskFilenameDialog);
  dialog->setWindowTitle(texts.saveFileAs());
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel(texts.saveFileAs(), dialog));
  layout->addWidget(new QLabel(texts.filenameLabel(), dialog));
  auto* field = new QLineEdit(QString::fromStdString(base), dialog);
  field->setObjectName(kMaskFilenameField);
  layout->addWidget(field);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName(kMaskSaveCancelButton);
  cancel->setFlat(true);
  auto* save = buttons->addButton(texts.save(), QDialogButtonBox::AcceptRole);
  save->setObjectName(kMaskSaveSaveButton);
  // Enter in the field does nothing special: no button is the default one.
  save->setAutoDefault(false);
  cancel->setAutoDefault(false);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
  layout->addWidget(buttons);
  field->setFocus();
  QPointer<QLineEdit> typed(field);
  const auto result = co_await answerOf(dialog);
  // The dialog is released only after this turn of the event loop, so the field still reads.
  if (!result || *result != QDialog::Accepted || !typed) co_return std::nullopt;
  co_return typed->text().trimmed();
}

QCoro::Task<bool> existsOnDisk(std::filesystem::path path) {
  co_return co_await runInWorker("mask-file-check", [path](const CancellationToken&) {
    std::error_code error;
    return std::filesystem::exists(path, error);
  });
}

void showError(const QPointer<QWidget>& page) {
  if (!page) return;
  if (auto* messenger = SnackBarMessenger::of(page)) messenger->showSnackBar(uiTexts(page).error());
}

}  // namespace

std::string defaultMaskFileName(const TesmarMask& mask, SystemTime now) {
  std::vector<std::string> ids;
  for (const auto& area : mask.areas()) {
    for (const auto& part : area.areasForDevices()) ids.push_back(trimmedText(part.deviceId()));
  }
  return TesmarMaskKind::draft(ids, now).name();
}

std::filesystem::path draftMaskFile(const FileStorageRepository& storage, const TesmarMask& mask,
                                    const std::optional<std::filesystem::path>& file) {
  if (file) return *file;
  return TesmarMaskKind(defaultMaskFileName(mask)).path(storage);
}

QCoro::Task<MaskSaveDecision> askToSaveMask(QWidget* context) {
  if (!context) co_return MaskSaveDecision::cancel;
  const auto& texts = uiTexts(context);
  co_return co_await askToSave(context, texts.saveMaskChangesToMaskFile(), texts.dontSaveMaskFile());
}

QCoro::Task<MaskSaveDecision> askToSaveMeasurementMask(QWidget* context) {
  if (!context) co_return MaskSaveDecision::cancel;
  const auto& texts = uiTexts(context);
  co_return co_await askToSave(context, texts.saveMaskChangesToMeasurementFile(), texts.dontSaveToMeasurement());
}

QCoro::Task<std::optional<std::filesystem::path>> saveMaskFile(QWidget* context, FileStorageRepository storage,
                                                               std::shared_ptr<const TesmarMask> mask,
                                                               std::optional<std::filesystem::path> file) {
  QPointer<QWidget> page(context);
  if (!page || !mask) co_return std::nullopt;
  const bool fileExists = file && co_await existsOnDisk(*file);
  if (!page) co_return std::nullopt;
  std::filesystem::path target;
  if (fileExists) {
    target = *file;
  } else {
    const auto answer = co_await askMaskFilename(page, draftMaskFile(storage, *mask, file));
    if (!page || !answer || answer->isEmpty()) co_return std::nullopt;
    // The typed name becomes a file name only through the mask file kind: one safe component in
    // the mask folder, with the mask extension.
    target = TesmarMaskKind(answer->toStdString()).path(storage);
    const bool taken = co_await existsOnDisk(target);
    if (!page) co_return std::nullopt;
    if (taken) {
      zelvoLog()->warning("Mask file not saved: " + target.string() + " already exists");
      showError(page);
      co_return std::nullopt;
    }
  }
  const auto written = co_await TesmarMaskSerializer().serializeTesmarMask(target, *mask);
  if (written.isFailure()) {
    zelvoLog()->error("Failed to write mask file " + target.string());
    showError(page);
    co_return std::nullopt;
  }
  co_return target;
}

}  // namespace quantorium
