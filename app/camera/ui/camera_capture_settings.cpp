/*
 * Builds two settings sections whose controls write to a cubit as soon as the user changes them.
 * Both listen to their cubit's stream and set their check boxes from its state again, so changes
 * made elsewhere show up too. The delay goes straight into the settings once its text is valid.
 * The wide choice first runs an asynchronous callback and is stored only if that reports success;
 * until then the box is locked.
 */
#include "camera/ui/camera_capture_settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "camera/camera_settings_cubit.h"
#include "camera/video_synchronization_settings_cubit.h"
#include "foundation/detached_task.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// Takes the theme's placeholder colour for the text, so the help stays fainter than the labels in
// any palette.
QLabel* helpLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  auto palette = label->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  label->setPalette(palette);
  return label;
}

}  // namespace

std::optional<std::int64_t> parseCameraDelay(const QString& text) {
  const std::string trimmed = text.trimmed().toStdString();
  std::size_t digits = 0;
  if (!trimmed.empty() && (trimmed[0] == '+' || trimmed[0] == '-')) digits = 1;
  // Nothing is left after the optional sign, so an empty text, "+" and "-" end here. This also
  // makes the later look at the first character valid.
  if (digits == trimmed.size()) return std::nullopt;
  for (std::size_t i = digits; i < trimmed.size(); ++i) {
    if (trimmed[i] < '0' || trimmed[i] > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  // from_chars reads a minus sign but rejects a plus, so a plus is skipped.
  const char* first = trimmed.data() + (trimmed[0] == '+' ? 1 : 0);
  const char* last = trimmed.data() + trimmed.size();
  auto [end, error] = std::from_chars(first, last, value);
  // Digits alone can still exceed 64 bits, which from_chars reports as an error. A smaller excess
  // is clamped: "9999999" gives 3600000.
  if (error != std::errc() || end != last) return std::nullopt;
  return std::clamp(value, -kMaxCameraDelayMs, kMaxCameraDelayMs);
}

QString cameraFpsText(const AppLocalizations& texts, std::optional<double> fps) {
  // llround has no meaningful result for NaN or an infinity, so they must be caught first.
  if (!fps || !std::isfinite(*fps)) return texts.cameraFpsUnavailable();
  return texts.cameraFps(static_cast<qint64>(std::llround(*fps)));
}

CameraCaptureSettings::CameraCaptureSettings(std::string cameraId, CameraSettingsCubit& settings, std::optional<bool> wide,
                                             bool canChooseWide, bool isRecording, WideChanged onWideChanged, QWidget* parent)
    : QWidget(parent),
      _cameraId(std::move(cameraId)),
      _settings(settings),
      _wide(wide),
      _canChooseWide(canChooseWide),
      _isRecording(isRecording),
      _onWideChanged(std::move(onWideChanged)) {
  const auto& texts = uiTexts(parent);
  auto* layout = new QVBoxLayout(this);
  if (_wide) {
    _wideBox = new QCheckBox(QStringLiteral("Wide"), this);
    _wideBox->setObjectName("camera_wide");
    layout->addWidget(_wideBox);
    layout->addWidget(helpLabel(texts.cameraWideDescription(), this));
    // clicked comes from the user alone. render() calls setChecked, which does not emit it, so
    // showing a state cannot start a change.
    connect(_wideBox, &QCheckBox::clicked, this, [this](bool checked) { onWideToggled(checked); });
  }
  layout->addWidget(new QLabel(texts.cameraDelayLabel(), this));
  _delayField = new QLineEdit(this);
  _delayField->setObjectName("camera_delay_ms");
  _delayField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  const auto entry = _settings.getSettings(_cameraId);
  _delayField->setText(QString::number(entry ? entry->delayMs : 0));
  layout->addWidget(_delayField);
  _delayError = new QLabel(texts.cameraDelayInvalid(), this);
  _delayError->setObjectName("camera_delay_invalid");
  auto errorPalette = _delayError->palette();
  errorPalette.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x20));
  _delayError->setPalette(errorPalette);
  _delayError->setVisible(false);
  layout->addWidget(_delayError);
  auto* help = helpLabel(texts.cameraDelayHelp(), this);
  help->setMaximumHeight(help->fontMetrics().lineSpacing() * 3 + 4);
  layout->addWidget(help);
  // textEdited is not emitted by setText, so the correction in onDelayEdited does not call it
  // again.
  connect(_delayField, &QLineEdit::textEdited, this, [this](const QString& text) { onDelayEdited(text); });

  _subscription = _settings.stream().listen([this](const CameraSettingsState&) { render(); });
  render();
}

void CameraCaptureSettings::render() {
  // Without a wide choice there is no box, and the delay field is deliberately not refreshed from
  // the settings here.
  if (!_wideBox) return;
  bool ticked = *_wide;
  // The stored choice counts only where the user may choose; otherwise the value given at
  // construction is shown.
  if (_canChooseWide) {
    if (auto entry = _settings.getSettings(_cameraId)) ticked = entry->wide;
  }
  _wideBox->setChecked(ticked);
  _wideBox->setEnabled(_canChooseWide && !_isRecording && !_busy);
}

void CameraCaptureSettings::onDelayEdited(const QString& text) {
  auto delay = parseCameraDelay(text);
  _delayError->setVisible(!delay);
  // The last valid delay stays stored while the text is unfinished, for instance after typing just
  // "-".
  if (!delay) return;
  // A value beyond the limit is shown as what is stored.
  if (QString::number(*delay) != text.trimmed() && (*delay == kMaxCameraDelayMs || *delay == -kMaxCameraDelayMs)) {
    // Other spellings stay as typed: "007" stores 7 without rewriting the field under the cursor.
    _delayField->setText(QString::number(*delay));
  }
  _settings.updateCaptureSettings(_cameraId, std::nullopt, *delay);
}

void CameraCaptureSettings::onWideToggled(bool wide) {
  // The click has already flipped the box, so render() puts it back to the stored state.
  if (!_onWideChanged || _busy) {
    render();
    return;
  }
  _busy = true;
  render();
  // Captures nothing and takes its values as parameters, which live in the coroutine frame. The
  // copied callback, with whatever it captured, thus stays alive while it is suspended.
  auto flow = [](QPointer<CameraCaptureSettings> self, WideChanged change, bool wide) -> QCoro::Task<> {
    bool changed = false;
    try {
      changed = co_await change(wide);
    } catch (...) {
      // A callback that throws counts as a refusal, so the box is released again and shows the old
      // choice.
      changed = false;
    }
    // The dialog may have been closed during the wait; members must not be touched before this
    // check.
    if (!self) co_return;
    if (changed) self->_settings.updateCaptureSettings(self->_cameraId, wide);
    self->_busy = false;
    self->render();
  };
  runDetached(flow(QPointer<CameraCaptureSettings>(this), _onWideChanged, wide));
}

VideoSynchronizationSettings::VideoSynchronizationSettings(VideoSynchronizationSettingsCubit& cubit, QWidget* parent)
    : QWidget(parent), _cubit(cubit) {
  const auto& texts = uiTexts(parent);
  auto* layout = new QVBoxLayout(this);
  _start = new QCheckBox(texts.automaticVideoSyncStart(), this);
  _start->setObjectName("automatic_video_sync_start");
  layout->addWidget(_start);
  layout->addWidget(helpLabel(texts.automaticVideoSyncStartHelp(), this));
  _stop = new QCheckBox(texts.automaticVideoSyncStop(), this);
  _stop->setObjectName("automatic_video_sync_stop");
  layout->addWidget(_stop);
  layout->addWidget(helpLabel(texts.automaticVideoSyncStopHelp(), this));
  layout->addWidget(helpLabel(texts.manualVideoSyncHelp(), this));
  connect(_start, &QCheckBox::clicked, this, [this](bool on) { _cubit.setAutomaticStart(on); });
  connect(_stop, &QCheckBox::clicked, this, [this](bool on) { _cubit.setAutomaticStop(on); });
  _subscription = _cubit.stream().listen([this](const VideoSynchronizationOptions&) { render(); });
  render();
}

void VideoSynchronizationSettings::render() {
  // setChecked does not emit clicked, so this does not write back to the cubit.
  _start->setChecked(_cubit.state().automaticStart);
  _stop->setChecked(_cubit.state().automaticStop);
}

}  // namespace quantorium
