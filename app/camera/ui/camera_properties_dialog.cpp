/*
 * Builds the dialog for a camera's adjustable properties and runs every exchange with the camera
 * as a coroutine, so the window stays responsive. Each slider reads its range and value when
 * constructed, then shows an error, a loading row or the controls; a user change is written to the
 * camera first and reported to the caller's callback only if the write succeeded. Sections group
 * sliders into tabs and replace them after restoring defaults, which makes them read the camera
 * again. Because a widget can be destroyed while a coroutine is suspended, the coroutines work on
 * copies of the data and reach the widget through a QPointer checked after the wait.
 */
#include "camera/ui/camera_properties_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedLayout>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <cmath>

#include "camera/oculane/vistrel.h"
#include "camera/ui/ueye_properties_dialog.h"
#include "domain/enum_names.h"
#include "foundation/detached_task.h"

namespace quantorium {

using oculane::CameraControlProperty;
using oculane::CameraPropertiesWindows;
using oculane::CameraPropertyRange;
using oculane::PropertyFlags;
using oculane::VideoProcAmpProperty;

namespace {

// The enumerator's number is the index into its name table, so the enum must count up from zero in
// the table's order. The result is also the name passed to the change callback, so a changed table
// entry changes the key the caller receives.
std::string nameOf(const CameraPropertyId& property) {
  return std::visit([](auto p) { return std::string(EnumNames<decltype(p)>::names[static_cast<std::size_t>(p)]); }, property);
}

// Platform and id are taken by value because the coroutine suspends: the copies live in its frame
// and keep the platform alive even if the calling slider is gone.
QCoro::Task<CameraPropertyRange> readRange(std::shared_ptr<oculane::CameraPlatform> platform, std::string deviceId, CameraPropertyId property) {
  if (const auto* control = std::get_if<CameraControlProperty>(&property)) {
    co_return co_await CameraPropertiesWindows::getCameraControlRange(*platform, std::move(deviceId), *control);
  }
  co_return co_await CameraPropertiesWindows::getVideoProcAmpRange(*platform, std::move(deviceId), std::get<VideoProcAmpProperty>(property));
}

QCoro::Task<oculane::CameraPropertyValue> readValue(std::shared_ptr<oculane::CameraPlatform> platform, std::string deviceId,
                                                    CameraPropertyId property) {
  if (const auto* control = std::get_if<CameraControlProperty>(&property)) {
    co_return co_await CameraPropertiesWindows::getCameraControl(*platform, std::move(deviceId), *control);
  }
  co_return co_await CameraPropertiesWindows::getVideoProcAmp(*platform, std::move(deviceId), std::get<VideoProcAmpProperty>(property));
}

QCoro::Task<> writeValue(std::shared_ptr<oculane::CameraPlatform> platform, std::string deviceId, CameraPropertyId property, std::int64_t value,
                         std::int64_t flags) {
  // Only 1 means automatic; 2, and any other number, writes the value in manual mode.
  PropertyFlags mode{flags == 1};
  if (const auto* control = std::get_if<CameraControlProperty>(&property)) {
    co_await CameraPropertiesWindows::setCameraControl(*platform, std::move(deviceId), *control, value, mode);
  } else {
    co_await CameraPropertiesWindows::setVideoProcAmp(*platform, std::move(deviceId), std::get<VideoProcAmpProperty>(property), value, mode);
  }
}


QFont pointFont(const QWidget* widget, int points) {
  QFont font = widget->font();
  font.setPointSize(points);
  return font;
}

}  // namespace

QString cameraDisplayNameFromDeviceId(const QString& deviceId) {
  const auto cut = deviceId.indexOf(QStringLiteral(" <"));
  // Neither a missing " <" (index -1) nor one at the very start (index 0) gives a usable name, so
  // both fall through to the length rule. "Cam A <usb1>" becomes "Cam A".
  if (cut > 0) return deviceId.left(cut).trimmed();
  if (deviceId.size() <= 40) return deviceId;
  return deviceId.left(40) + QStringLiteral("…");
}

int cameraSliderDivisions(const CameraPropertyRange& range) {
  if (range.min >= range.max) return 0;
  // A step of zero or less counts as 1, which avoids dividing by zero.
  const double step = range.step > 0 ? static_cast<double>(range.step) : 1.0;
  const auto divisions = std::llround(static_cast<double>(range.max - range.min) / step);
  // Limited before narrowing to int, so a huge range cannot overflow. Range -10 to 10 with step 5
  // gives 4 divisions; 0 to 255 with step 1 gives 255, cut to 200; 0 to 3 with step 10 rounds to 0
  // and is raised to 1, leaving just the two ends.
  return static_cast<int>(std::clamp<long long>(divisions, 1, 200));
}

// ---------------------------------------------------------------------------------------------

CameraPropertySlider::CameraPropertySlider(std::shared_ptr<oculane::CameraPlatform> platform, std::string deviceId, CameraPropertyId property,
                                           CameraPropertyChanged onChanged, QWidget* parent)
    : QWidget(parent),
      _platform(std::move(platform)),
      _deviceId(std::move(deviceId)), _property(property), _name(nameOf(property)), _onChanged(std::move(onChanged)) {
  setObjectName(QString::fromStdString("property_" + _name));
  // The order in which the pages are added matters: render() picks them by number, 0 for the
  // error, 1 for loading and 2 for the controls.
  _stack = new QStackedLayout(this);

  _errorLabel = new QLabel(QString::fromStdString(_name + ": not supported"), this);
  _errorLabel->setFont(pointFont(this, 12));
  auto errorPalette = _errorLabel->palette();
  errorPalette.setColor(QPalette::WindowText, Qt::gray);
  _errorLabel->setPalette(errorPalette);
  _stack->addWidget(_errorLabel);

  auto* loading = new QWidget(this);
  auto* loadingRow = new QHBoxLayout(loading);
  loadingRow->addWidget(new QLabel(QString::fromStdString(_name), loading));
  auto* spinner = new QProgressBar(loading);
  // An empty range turns the bar into a busy indicator with no percentage.
  spinner->setRange(0, 0);
  spinner->setMaximumWidth(60);
  loadingRow->addWidget(spinner);
  loadingRow->addStretch();
  _stack->addWidget(loading);

  auto* row = new QWidget(this);
  auto* rowLayout = new QHBoxLayout(row);
  auto* label = new QLabel(QString::fromStdString(_name), row);
  label->setFixedWidth(100);
  label->setFont(pointFont(this, 13));
  rowLayout->addWidget(label);
  _slider = new QSlider(Qt::Horizontal, row);
  rowLayout->addWidget(_slider, 1);
  _valueLabel = new QLabel(row);
  _valueLabel->setFixedWidth(44);
  _valueLabel->setFont(pointFont(this, 12));
  rowLayout->addWidget(_valueLabel);
  _autoBox = new QCheckBox(QStringLiteral("Auto"), row);
  _autoBox->setFont(pointFont(this, 11));
  rowLayout->addWidget(_autoBox);
  _stack->addWidget(row);

  // valueChanged fires for changes made by code as well as by the user. Without the _rendering
  // check, showing a loaded value would send it straight back to the camera.
  connect(_slider, &QSlider::valueChanged, this, [this](int position) {
    if (!_rendering) onSliderMoved(position);
  });
  // clicked fires only on user action, so the setChecked call in render() sends nothing and needs
  // no such guard.
  connect(_autoBox, &QCheckBox::clicked, this, [this](bool checked) { onAutoToggled(checked); });
  render();
  load();
}

void CameraPropertySlider::load() {
  // The lambda captures nothing on purpose: it is destroyed when load() returns, while the
  // coroutine may still be suspended, and captures would go with it. Parameters are copied into
  // the coroutine frame instead.
  auto flow = [](QPointer<CameraPropertySlider> self, std::shared_ptr<oculane::CameraPlatform> platform, std::string deviceId,
                 CameraPropertyId property) -> QCoro::Task<> {
    std::optional<CameraPropertyRange> range;
    std::optional<oculane::CameraPropertyValue> value;
    QString error;
    try {
      range = co_await readRange(platform, deviceId, property);
      value = co_await readValue(platform, deviceId, property);
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
    } catch (...) {
      error = QStringLiteral("unknown error");
    }
    // The slider may have been deleted during the reads, for example by a rebuild of its section.
    if (!self) co_return;
    if (range && value) {
      self->_range = range;
      self->_value = value->value;
      self->_flags = value->flags;
      // Bit 1 of the capability flags marks automatic mode: 3 shows the Auto box, 2 hides it.
      self->_supportsAuto = (range->capsFlags & 1) != 0;
      // A successful reload must clear an earlier error, since render() tests the error before
      // anything else.
      self->_error.reset();
    } else {
      self->_error = error;
    }
    self->render();
  };
  runDetached(flow(QPointer<CameraPropertySlider>(this), _platform, _deviceId, _property));
}

void CameraPropertySlider::render() {
  if (_error) {
    _stack->setCurrentIndex(0);
    return;
  }
  if (!_range || !_value) {
    _stack->setCurrentIndex(1);
    return;
  }
  _stack->setCurrentIndex(2);
  _rendering = true;
  const auto& range = *_range;
  // std::clamp needs its lower bound not above the upper one, so an inverted range is collapsed to
  // its minimum here. Only the slider uses the clamped number; the label shows the value as the
  // camera reported it.
  const auto shown = std::clamp(*_value, range.min, std::max(range.min, range.max));
  const int divisions = cameraSliderDivisions(range);
  if (divisions > 0) {
    _slider->setRange(0, divisions);
    _slider->setTickInterval(1);
    // Scales the value to a slider position. With 0 to 255 and 200 divisions, value 128 gives
    // 100.39 and so position 100.
    _slider->setValue(static_cast<int>(std::llround(static_cast<double>(shown - range.min) * divisions / static_cast<double>(range.max - range.min))));
  } else {
    _slider->setRange(0, 0);
    _slider->setValue(0);
  }
  // While the camera controls the property itself, the slider is locked; the Auto box must be
  // cleared first.
  _slider->setEnabled(_flags != 1);
  _valueLabel->setText(QString::number(*_value));
  _autoBox->setVisible(_supportsAuto);
  _autoBox->setChecked(_flags == 1);
  _rendering = false;
}

void CameraPropertySlider::onSliderMoved(int position) {
  if (!_range) return;
  const auto& range = *_range;
  const int divisions = cameraSliderDivisions(range);
  // The inverse of the scaling in render(). For -10 to 10 with 4 divisions, position 3 gives -10 +
  // 3 * 20 / 4 = 5. With no divisions the minimum is the only value, and the division is skipped.
  const double reported = divisions > 0 ? static_cast<double>(range.min) + static_cast<double>(position) * static_cast<double>(range.max - range.min) / divisions
                                        : static_cast<double>(range.min);
  _value = std::llround(reported);
  _valueLabel->setText(QString::number(*_value));
  runDetached(send(*_value, 2));
}

void CameraPropertySlider::onAutoToggled(bool checked) {
  if (!_value) return;
  // The new mode is shown at once, before the camera has answered; if the write fails, send()
  // reloads and the display returns to what the camera reports. The current value goes along with
  // the mode.
  _flags = checked ? 1 : 2;
  render();
  runDetached(send(*_value, _flags));
}

QCoro::Task<> CameraPropertySlider::send(std::int64_t value, std::int64_t flags) {
  // Every position starts its own set; a change the camera took is reported even when the dialog
  // has closed meanwhile.
  QPointer<CameraPropertySlider> self(this);
  // Copied before the first suspension, because the members vanish if the slider is destroyed
  // during the write.
  auto platform = _platform;
  auto deviceId = _deviceId;
  auto property = _property;
  auto name = _name;
  auto onChanged = _onChanged;
  bool sent = false;
  try {
    co_await writeValue(platform, deviceId, property, value, flags);
    sent = true;
  } catch (...) {
  }
  if (sent) {
    // May run after the slider is gone, so the callback must not depend on the dialog still
    // existing.
    if (onChanged) onChanged(name, value, flags);
    co_return;
  }
  // The camera refused the change, so its real range, value and mode are read again to replace
  // what the controls show.
  if (self) self->load();
}

// ---------------------------------------------------------------------------------------------

CameraPropertySection::CameraPropertySection(std::shared_ptr<oculane::CameraPlatform> platform, std::string deviceId,
                                             std::vector<CameraPropertyId> properties, CameraPropertyChanged onChanged,
                                             QWidget* parent)
    : QWidget(parent),
      _platform(std::move(platform)),
      _deviceId(std::move(deviceId)), _properties(std::move(properties)), _onChanged(std::move(onChanged)) {
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  top->addStretch();
  auto* restore = new QPushButton(QStringLiteral("Restore defaults"), this);
  restore->setObjectName("restoreDefaults");
  restore->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  top->addWidget(restore);
  layout->addLayout(top);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  layout->addWidget(scroll, 1);
  _content = new QWidget(scroll);
  _list = new QVBoxLayout(_content);
  // The trailing stretch keeps the sliders packed at the top; build() inserts them ahead of it.
  _list->addStretch();
  scroll->setWidget(_content);
  connect(restore, &QPushButton::clicked, this, [this] { runDetached(restoreDefaults()); });
  build();
}

std::vector<CameraPropertySlider*> CameraPropertySection::sliders() const {
  std::vector<CameraPropertySlider*> found;
  for (int i = 0; i < _list->count(); ++i) {
    // The stretch item has no widget, so the cast yields null and it is skipped.
    if (auto* slider = dynamic_cast<CameraPropertySlider*>(_list->itemAt(i)->widget())) found.push_back(slider);
  }
  return found;
}

void CameraPropertySection::build() {
  // sliders() returns its own vector, so the layout can change during the loop. Taking each slider
  // out of the layout right away keeps it out of later sliders() results, although its deletion
  // waits for the event loop.
  for (auto* old : sliders()) {
    _list->removeWidget(old);
    old->deleteLater();
  }
  int at = 0;
  for (const auto& property : _properties) {
    auto* slider = new CameraPropertySlider(_platform, _deviceId, property, _onChanged, _content);
    // The suffix tells apart sliders built before and after a restore: "-0" at first, "-1" after
    // the first one.
    slider->setProperty("generationKey", QString::fromStdString(nameOf(property) + "-" + std::to_string(_generation)));
    _list->insertWidget(at++, slider);
  }
}

QCoro::Task<> CameraPropertySection::restoreDefaults() {
  QPointer<CameraPropertySection> self(this);
  auto platform = _platform;
  auto deviceId = _deviceId;
  auto properties = _properties;
  for (const auto& property : properties) {
    // One try per property, so an unsupported one does not stop the rest. If its range cannot be
    // read, there is no default and nothing is written.
    try {
      auto range = co_await readRange(platform, deviceId, property);
      co_await writeValue(platform, deviceId, property, range.defaultValue, 2);
    } catch (...) {
    }
  }
  // Closing the dialog does not interrupt the loop above; only the rebuild is skipped.
  if (!self) co_return;
  ++self->_generation;
  self->build();
}

// ---------------------------------------------------------------------------------------------

CameraPropertiesDialog::CameraPropertiesDialog(std::shared_ptr<oculane::CameraPlatform> platform, std::string deviceId, QWidget* captureSettings,
                                               CameraPropertyChanged onCameraControlChanged,
                                               CameraPropertyChanged onVideoProcAmpChanged, QWidget* parent)
    : QDialog(parent) {
  setObjectName(kObjectName);
  resize(520, 880);
  const QString id = QString::fromStdString(deviceId);
  setWindowTitle(QStringLiteral("Camera: ") + cameraDisplayNameFromDeviceId(id));
  auto* layout = new QVBoxLayout(this);

  auto* header = new QHBoxLayout();
  auto* titles = new QVBoxLayout();
  auto* title = new QLabel(this);
  title->setObjectName("title");
  QFont titleFont = title->font();
  titleFont.setPointSize(titleFont.pointSize() + 4);
  title->setFont(titleFont);
  // A label does not shorten its own text, so the title is cut to 440 pixels here; the full id
  // stays readable and selectable below it.
  title->setText(title->fontMetrics().elidedText(QStringLiteral("Camera: ") + cameraDisplayNameFromDeviceId(id), Qt::ElideRight, 440));
  titles->addWidget(title);
  auto* idLabel = new QLabel(id, this);
  idLabel->setObjectName("deviceId");
  idLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  idLabel->setWordWrap(true);
  idLabel->setFont(pointFont(this, 11));
  // Caps a long wrapped id at about four lines so it cannot push the tabs down.
  idLabel->setMaximumHeight(idLabel->fontMetrics().lineSpacing() * 4 + 4);
  auto muted = idLabel->palette();
  muted.setColor(QPalette::WindowText, muted.color(QPalette::PlaceholderText));
  idLabel->setPalette(muted);
  titles->addWidget(idLabel);
  header->addLayout(titles, 1);
  auto* closeIcon = new QToolButton(this);
  closeIcon->setObjectName("closeIcon");
  closeIcon->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  closeIcon->setToolTip(QStringLiteral("Close"));
  header->addWidget(closeIcon, 0, Qt::AlignTop);
  layout->addLayout(header);
  layout->addWidget(cameraDialogDivider(this));
  if (captureSettings) {
    // Reparenting passes ownership to the dialog, which deletes the widget with itself.
    captureSettings->setParent(this);
    layout->addWidget(captureSettings);
  }

  auto* tabs = new QTabWidget(this);
  tabs->setObjectName("tabs");
  // Each section receives its own callback, so the caller can tell camera-control changes from
  // image changes without looking at the name.
  _physical = new CameraPropertySection(platform, deviceId,
                                        {CameraControlProperty::zoom, CameraControlProperty::pan, CameraControlProperty::tilt,
                                         CameraControlProperty::focus, CameraControlProperty::exposure, CameraControlProperty::iris},
                                        std::move(onCameraControlChanged), tabs);
  _image = new CameraPropertySection(platform, deviceId,
                                     {VideoProcAmpProperty::brightness, VideoProcAmpProperty::contrast,
                                      VideoProcAmpProperty::whiteBalance, VideoProcAmpProperty::gain,
                                      VideoProcAmpProperty::saturation, VideoProcAmpProperty::sharpness,
                                      VideoProcAmpProperty::gamma, VideoProcAmpProperty::backlightCompensation},
                                     std::move(onVideoProcAmpChanged), tabs);
  tabs->addTab(_physical, QStringLiteral("Physical"));
  tabs->addTab(_image, QStringLiteral("Image"));
  layout->addWidget(tabs, 1);
  layout->addWidget(cameraDialogDivider(this));
  addCameraDialogCloseRow(*this, *layout, closeIcon);
}

QCoro::Task<> showCameraPropertiesDialog(oculane::CameraPlatform& platform, QWidget* context, QWidget* captureSettings,
                                         std::string deviceId,
                                         CameraPropertyChanged onCameraControlChanged, CameraPropertyChanged onVideoProcAmpChanged,
                                         Clock& clock) {
  QPointer<QDialog> dialog;
  // Without a context the dialog becomes a top-level window with no parent.
  QWidget* parent = context ? context->window() : nullptr;
  if (oculane::Vistrel::isDevice(deviceId)) {
    // shared_from_this requires that a shared_ptr already owns the platform. The dialog then
    // shares that ownership, so the reference parameter is not needed after this point.
    dialog = new UeyePropertiesDialog(platform.shared_from_this(), deviceId, captureSettings,
                                      std::move(onCameraControlChanged), clock, parent);
  } else {
    dialog = new CameraPropertiesDialog(platform.shared_from_this(), deviceId, captureSettings, std::move(onCameraControlChanged), std::move(onVideoProcAmpChanged), parent);
  }
  // The dialog must outlive its closing, because the code after the wait deletes it itself.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->setModal(true);
  // open() returns at once instead of running a nested event loop; the coroutine waits for
  // finished instead.
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The parent window may have destroyed the dialog already, in which case the QPointer is null.
  // Deletion is deferred because the dialog may still be in the middle of emitting finished.
  if (dialog) dialog->deleteLater();
}

}  // namespace quantorium
