#pragma once
// The capture section of a camera's properties dialog: the wide-stream choice (cameras that have
// one) and the camera delay, each stored at once in the camera settings.

#include <QCoro/QCoroTask>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/stream.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace quantorium {

class AppLocalizations;
class CameraSettingsCubit;

// Delays are multiplied into microseconds later; an hour either way is more than any camera lags.
inline constexpr std::int64_t kMaxCameraDelayMs = 60LL * 60 * 1000;

// The trimmed text as an optional sign and digits, read as a 64-bit integer and clamped to
// ±kMaxCameraDelayMs; nothing for any other text (empty, fractions, units, beyond 64 bits).
std::optional<std::int64_t> parseCameraDelay(const QString& text);

// "30 fps" for 29.97; the unavailable form without a rate (or a rate that is not a number).
QString cameraFpsText(const AppLocalizations& texts, std::optional<double> fps);

class CameraCaptureSettings : public QWidget {
 public:
  using WideChanged = std::function<QCoro::Task<bool>(bool wide)>;

  // `wide` absent: the camera has no wide choice and no Wide row is shown. The cubit outlives the
  // section.
  CameraCaptureSettings(std::string cameraId, CameraSettingsCubit& settings, std::optional<bool> wide, bool canChooseWide,
                        bool isRecording, WideChanged onWideChanged, QWidget* parent = nullptr);

  QCheckBox* wideBox() const { return _wideBox; }
  QLineEdit* delayField() const { return _delayField; }
  QLabel* delayError() const { return _delayError; }

 private:
  void render();
  void onDelayEdited(const QString& text);
  void onWideToggled(bool wide);

  std::string _cameraId;
  CameraSettingsCubit& _settings;
  std::optional<bool> _wide;
  bool _canChooseWide;
  bool _isRecording;
  bool _busy = false;
  WideChanged _onWideChanged;
  QCheckBox* _wideBox = nullptr;
  QLineEdit* _delayField = nullptr;
  QLabel* _delayError = nullptr;
  Subscription _subscription;
};

// The video synchronisation section of the settings page: two switches and their help.
class VideoSynchronizationSettingsCubit;
class VideoSynchronizationSettings : public QWidget {
 public:
  explicit VideoSynchronizationSettings(VideoSynchronizationSettingsCubit& cubit, QWidget* parent = nullptr);

  QCheckBox* startSwitch() const { return _start; }
  QCheckBox* stopSwitch() const { return _stop; }

 private:
  void render();

  VideoSynchronizationSettingsCubit& _cubit;
  QCheckBox* _start = nullptr;
  QCheckBox* _stop = nullptr;
  Subscription _subscription;
};

}  // namespace quantorium
