/*
 * Asks what to do about a peak that is too high for the scale and turns the answer into options
 * for the next attempt. The dialog's buttons either store a choice and accept, or reject and leave
 * the choice empty; askLegacyPressureOption waits for that and reads the choice while the dialog
 * still exists. The choice must be set before accept(), because the waiting coroutine takes it as
 * soon as the dialog is answered.
 */
#include "legacy_export/entry/legacy_pressure_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "widgets/dialog_answer.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// Suggests the divider that belongs to the recommended resolution: 1.25 kPa gives 10 / 1.25 = 8.
// Rounding removes the floating-point remainder of the division. Without a recommendation the
// field starts empty.
QString prefilledDivider(const LegacyPressureRange& refusal) {
  const auto resolution = refusal.recommendedResolutionKPa();
  if (!resolution) return {};
  return QString::number(std::lround(10.0 / *resolution));
}

}  // namespace

LegacyPressureDialog::LegacyPressureDialog(const LegacyPressureRange& refusal, const LegacyExportOptions& failed, QWidget* parent)
    : QDialog(parent) {
  const AppLocalizations& texts = uiTexts(parent);
  setObjectName(kLegacyPressureDialogName);
  setWindowTitle(texts.saveFileAs());
  auto* layout = new QVBoxLayout(this);

  // A divider below 1 describes no scale, so the range is written as 0 and rangeKPa() isn't asked.
  // Divider 4 gives 625.00.
  const QString range = refusal.pressureDivider < 1 ? QStringLiteral("0") : QString::number(refusal.rangeKPa(), 'f', 2);
  _message = new QLabel(texts.legacyPressureRangeExceeded(QString::fromStdString(refusal.device),
                                                          QString::number(refusal.peakPressureKPa, 'f', 2), range,
                                                          texts.legacyPressureExportOnly()),
                        this);
  _message->setObjectName("message");
  _message->setWordWrap(true);
  _message->setFixedWidth(520);
  layout->addWidget(_message);
  layout->addSpacing(16);

  auto* caption = new QLabel(texts.legacyPressureDivider(), this);
  _divider = new QLineEdit(prefilledDivider(refusal), this);
  _divider->setObjectName("dividerField");
  _divider->setAccessibleName(texts.legacyPressureDivider());
  _divider->setInputMethodHints(Qt::ImhDigitsOnly);
  caption->setBuddy(_divider);
  layout->addWidget(caption);
  layout->addWidget(_divider);
  _error = new QLabel(texts.legacyPressureInvalidDivider(), this);
  _error->setObjectName("dividerError");
  _error->setStyleSheet("color: #b3261e;");
  _error->hide();
  layout->addWidget(_error);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  _cancel = new QPushButton(texts.cancel(), this);
  _cancel->setObjectName("cancelButton");
  _cancel->setAutoDefault(false);
  _clipping = new QPushButton(texts.legacyPressureContinueClipping(), this);
  _clipping->setObjectName("clippingButton");
  _clipping->setAutoDefault(false);
  // Without a divider from the configuration clipping cannot help: the export needs one of at least 1.
  _clipping->setEnabled(refusal.pressureDivider > 0);
  _retry = new QPushButton(texts.legacyPressureRetry(), this);
  _retry->setObjectName("retryButton");
  _retry->setDefault(true);
  buttons->addWidget(_cancel);
  buttons->addWidget(_clipping);
  buttons->addWidget(_retry);
  layout->addLayout(buttons);

  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The refused divider is kept as it was given. None stays none, so the devices' own dividers
  // apply again, this time with clipped peaks.
  connect(_clipping, &QPushButton::clicked, this, [this, divider = failed.pressureDivider] {
    _choice = LegacyExportOptions{divider, true};
    accept();
  });
  connect(_retry, &QPushButton::clicked, this, [this] { retry(); });
  connect(_divider, &QLineEdit::returnPressed, this, [this] { retry(); });
  // textEdited reacts to typing and not to setText, so the error disappears with the user's first
  // correction.
  connect(_divider, &QLineEdit::textEdited, _error, &QWidget::hide);
}

// " 8 " gives 8. An empty text, "2.5", "0", "-3" and a number too large for an int give none.
std::optional<int> LegacyPressureDialog::parseDivider(const QString& text) {
  bool ok = false;
  const int divider = text.trimmed().toInt(&ok);
  if (!ok || divider < 1) return std::nullopt;
  return divider;
}

void LegacyPressureDialog::retry() {
  const auto divider = parseDivider(_divider->text());
  if (!divider) {
    _error->show();
    return;
  }
  // Clipping stays off, so the new divider is checked like the first one. If the peak is still too
  // high, the dialog comes back.
  _choice = LegacyExportOptions{*divider, false};
  accept();
}

QCoro::Task<std::optional<LegacyExportOptions>> askLegacyPressureOption(QPointer<QWidget> context, LegacyPressureRange refusal,
                                                                       LegacyExportOptions failed) {
  if (!context) co_return std::nullopt;
  // The window owns the dialog and can take it down during the wait; the QPointer then turns null,
  // and that counts as a cancel.
  QPointer<LegacyPressureDialog> dialog = new LegacyPressureDialog(refusal, failed, context->window());
  dialog->setWindowModality(Qt::WindowModal);
  const auto answer = co_await answerOf(dialog.data());
  // The dialog is released only after the event loop runs again, so its choice is still there.
  if (!answer || *answer != QDialog::Accepted || !dialog) co_return std::nullopt;
  co_return dialog->choice();
}

}  // namespace quantorium
