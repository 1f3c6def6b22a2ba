#pragma once
// The properties dialog of a camera: for an operating-system camera its camera-control and
// video-processing properties as sliders with an automatic switch, each change sent to the camera
// at once and reported to the caller (which stores it); for a uEye camera the uEye dialog.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "camera/oculane/camera_platform.h"
#include "camera/oculane/camera_properties_windows.h"
#include "foundation/clock.h"

class QCheckBox;
class QLabel;
class QSlider;
class QStackedLayout;
class QVBoxLayout;

namespace quantorium {

// Called with the property's name, the value and the flags (1 automatic, 2 manual).
using CameraPropertyChanged = std::function<void(const std::string& name, std::int64_t value, std::int64_t flags)>;

// The short name in the dialog's title: the part before " <" (not at the start), else the id,
// cut to 40 characters and "…".
QString cameraDisplayNameFromDeviceId(const QString& deviceId);

// Slider divisions for a range: (max − min) / step, at least 1 and at most 200; none (0) when the
// range holds one value.
int cameraSliderDivisions(const oculane::CameraPropertyRange& range);

using CameraPropertyId = std::variant<oculane::CameraControlProperty, oculane::VideoProcAmpProperty>;

// One property: it loads its range and value, then shows a slider, the value and, where the camera
// can run it automatically, an Auto box.
class CameraPropertySlider : public QWidget {
 public:
  CameraPropertySlider(std::shared_ptr<oculane::CameraPlatform> platform, std::string deviceId, CameraPropertyId property,
                       CameraPropertyChanged onChanged, QWidget* parent = nullptr);

  QSlider* slider() const { return _slider; }
  QCheckBox* autoBox() const { return _autoBox; }
  QLabel* valueLabel() const { return _valueLabel; }
  QLabel* errorLabel() const { return _errorLabel; }
  bool isLoaded() const { return _range && _value; }
  const std::string& name() const { return _name; }

 private:
  void load();
  void render();
  void onSliderMoved(int position);
  void onAutoToggled(bool checked);
  QCoro::Task<> send(std::int64_t value, std::int64_t flags);

  std::shared_ptr<oculane::CameraPlatform> _platform;
  std::string _deviceId;
  CameraPropertyId _property;
  std::string _name;
  CameraPropertyChanged _onChanged;
  std::optional<oculane::CameraPropertyRange> _range;
  std::optional<std::int64_t> _value;
  std::int64_t _flags = 0;
  bool _supportsAuto = false;
  std::optional<QString> _error;
  bool _rendering = false;

  QStackedLayout* _stack = nullptr;
  QLabel* _errorLabel = nullptr;
  QSlider* _slider = nullptr;
  QLabel* _valueLabel = nullptr;
  QCheckBox* _autoBox = nullptr;
};

// One tab: "Restore defaults" and a slider per property.
class CameraPropertySection : public QWidget {
 public:
  CameraPropertySection(std::shared_ptr<oculane::CameraPlatform> platform, std::string deviceId, std::vector<CameraPropertyId> properties,
                        CameraPropertyChanged onChanged, QWidget* parent = nullptr);

  std::vector<CameraPropertySlider*> sliders() const;
  int generation() const { return _generation; }
  // Sets every property to its default in manual mode, one after another, ignoring failures, then
  // builds the sliders anew. The stored values are left as they were.
  QCoro::Task<> restoreDefaults();

 private:
  void build();

  std::shared_ptr<oculane::CameraPlatform> _platform;
  std::string _deviceId;
  std::vector<CameraPropertyId> _properties;
  CameraPropertyChanged _onChanged;
  int _generation = 0;
  QVBoxLayout* _list = nullptr;
  QWidget* _content = nullptr;
};

class CameraPropertiesDialog : public QDialog {
 public:
  static constexpr const char* kObjectName = "cameraPropertiesDialog";

  // `captureSettings` (may be null) is shown at the top and owned by the dialog.
  CameraPropertiesDialog(std::shared_ptr<oculane::CameraPlatform> platform, std::string deviceId, QWidget* captureSettings,
                         CameraPropertyChanged onCameraControlChanged, CameraPropertyChanged onVideoProcAmpChanged,
                         QWidget* parent = nullptr);

  CameraPropertySection* physicalSection() const { return _physical; }
  CameraPropertySection* imageSection() const { return _image; }

 private:
  CameraPropertySection* _physical = nullptr;
  CameraPropertySection* _image = nullptr;
};

// Shows the camera's dialog modally (the uEye dialog for a uEye id, with the camera-control
// callback as its only one) and completes when it has closed. The clock drives the uEye refresh.
QCoro::Task<> showCameraPropertiesDialog(oculane::CameraPlatform& platform, QWidget* context, QWidget* captureSettings,
                                         std::string deviceId,
                                         CameraPropertyChanged onCameraControlChanged, CameraPropertyChanged onVideoProcAmpChanged,
                                         Clock& clock = Clock::system());

}  // namespace quantorium
