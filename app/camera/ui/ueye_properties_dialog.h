#pragma once
// The properties dialog of a uEye camera, built from the property map the plug-in answers: four
// tabs (sensor settings, synchronisation and ports, image size, colour modes), refreshed every
// second while nothing is being sent, each change sent at once ("set", or "configureFormat" for
// the image format) and every value the camera took reported to the caller with its flags.

#include <QCoro/QCoroTask>
#include <QDialog>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "camera/oculane/camera_platform.h"
#include "core/standard_message_codec.h"
#include "foundation/clock.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

class QAbstractButton;
class QFrame;
class QVBoxLayout;

namespace quantorium {

// Shared by the camera dialogs: a horizontal rule, and the bottom row whose Close (like the title's
// close icon) accepts the dialog.
QFrame* cameraDialogDivider(QWidget* parent);
void addCameraDialogCloseRow(QDialog& dialog, QVBoxLayout& layout, QAbstractButton* closeIcon);

using UeyePropertyChanged = std::function<void(const std::string& id, std::int64_t value, std::int64_t flags)>;

// The message of one image-size field ("ueyeWidth", "ueyeHeight", "ueyeOffsetX", "ueyeOffsetY"),
// each field's number being its edited text or else the camera's value; nothing when valid.
std::optional<QString> ueyeImageSizeError(const EncodableMap& properties, const std::map<std::string, QString>& edited,
                                          const std::string& id);

// The shortest decimal form of a real with at least one decimal: 30.0, 29.97.
QString shortestDecimal(double value);

class UeyePropertyControl;

class UeyePropertiesDialog : public QDialog {
 public:
  static constexpr const char* kObjectName = "ueyePropertiesDialog";
  static constexpr auto kRefreshPeriod = std::chrono::seconds(1);

  // `captureSettings` (may be null) is shown at the top and owned by the dialog.
  UeyePropertiesDialog(std::shared_ptr<oculane::CameraPlatform> platform, std::string deviceId, QWidget* captureSettings,
                       UeyePropertyChanged onChanged, Clock& clock, QWidget* parent = nullptr);
  ~UeyePropertiesDialog() override;

  QTabWidget* tabs() const { return _tabs; }
  bool isBusy() const { return _busy; }
  const std::optional<QString>& errorText() const { return _error; }
  // The control of a property id, or null.
  UeyePropertyControl* control(const std::string& id) const;
  QLineEdit* sizeField(const std::string& id) const;
  QLabel* sizeFieldError(const std::string& id) const;
  QPushButton* applyImageSizeButton() const { return _applySize; }

  // Sends one change: "set" with the flags 1 when automatic, else 2; the colour mode goes through
  // the image format instead. Dropped while busy.
  QCoro::Task<> set(std::string id, std::int64_t value, bool automatic);
  // The edited image size (nothing when it is invalid), or just a colour mode.
  QCoro::Task<> applyImageFormat(std::optional<std::int64_t> colorMode = std::nullopt);

  // Called by the controls while a slider is dragged.
  void setPending(const std::string& id, std::int64_t value);

 private:
  friend class UeyePropertyControl;
  QCoro::Task<> refresh();
  void render();
  void renderTab(int tab, const std::vector<std::string>& ids, const QString& note, bool withStatistics);
  void renderImageSize();
  std::int64_t shownValue(const std::string& id, const EncodableMap& entry) const;

  std::shared_ptr<oculane::CameraPlatform> _platform;
  std::string _deviceId;
  UeyePropertyChanged _onChanged;
  Clock& _clock;
  Timer _refreshTimer;
  bool _busy = false;
  std::map<std::string, std::int64_t> _pending;
  std::map<std::string, QString> _edited;
  std::optional<EncodableMap> _properties;
  std::optional<EncodableMap> _statistics;
  std::optional<QString> _error;

  QTabWidget* _tabs = nullptr;
  QProgressBar* _progress = nullptr;
  QLabel* _errorLabel = nullptr;
  QLabel* _statisticsError = nullptr;
  QLabel* _quickSyncMissing = nullptr;
  std::map<int, QVBoxLayout*> _tabLayouts;
  std::map<int, std::vector<std::string>> _tabIds;
  std::map<std::string, UeyePropertyControl*> _controls;
  std::map<int, QLabel*> _statisticsLines;
  QWidget* _sizeForm = nullptr;
  QLabel* _sizeUnsupported = nullptr;
  std::map<std::string, QLineEdit*> _sizeFields;
  std::map<std::string, QLabel*> _sizeHelp;
  std::map<std::string, QLabel*> _sizeErrors;
  std::map<std::string, QLabel*> _sizeLabels;
  QLabel* _fpsLine = nullptr;
  QLabel* _sizeLocked = nullptr;
  QPushButton* _applySize = nullptr;
};

// One property of the map: a switch ("boolean"), a drop-down (with "choices") or a slider, with
// its Auto box and notes. Updated in place on every refresh so that a drag survives it.
class UeyePropertyControl : public QWidget {
 public:
  UeyePropertyControl(UeyePropertiesDialog& dialog, std::string id, const EncodableMap& entry, QWidget* parent);

  // Whether the entry still has the shape this control was built for.
  bool fits(const EncodableMap& entry) const;
  void update(const EncodableMap& entry, std::int64_t shown, bool enabled, bool busy, const EncodableMap* statistics);

  QLabel* label() const { return _label; }
  QSlider* slider() const { return _slider; }
  QComboBox* choices() const { return _choices; }
  QCheckBox* autoBox() const { return _autoBox; }
  QCheckBox* switchBox() const { return _switch; }
  QLabel* lockedNote() const { return _locked; }

 private:
  UeyePropertiesDialog& _dialog;
  std::string _id;
  std::string _kind;
  bool _hasChoices = false;
  bool _supportsAuto = false;
  EncodableMap _entry;
  std::int64_t _shown = 0;
  bool _updating = false;
  QLabel* _label = nullptr;
  QLabel* _subtitle = nullptr;
  QSlider* _slider = nullptr;
  QComboBox* _choices = nullptr;
  QCheckBox* _autoBox = nullptr;
  QCheckBox* _switch = nullptr;
  QLabel* _locked = nullptr;
};

}  // namespace quantorium
