/*
 * Builds a tabbed settings dialog for a uEye camera and keeps it in step with the device. The
 * coroutines refresh, set and applyImageFormat call the platform, store the returned maps in
 * _properties and _statistics, and finish with render, which redraws the widgets from that state.
 * User input travels the other way: property controls report drags through setPending and commit
 * through set, while the image-size fields collect raw text in _edited until it is applied. The
 * shared _busy flag keeps these three operations from overlapping: each returns at once if it is
 * set, and clears it before its last render.
 */
#include "camera/ui/ueye_properties_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "camera/oculane/camera_properties_ueye.h"
#include "camera/oculane/vistrel.h"
#include "foundation/detached_task.h"

namespace quantorium {

using oculane::CameraPropertiesUeye;
using oculane::Vistrel;

namespace {

// render puts every map entry whose id is not listed here on the first tab. An id that has a place
// on another tab must be in this set, otherwise two tabs would build a control for it and compete
// for the same slot in _controls.
const std::set<std::string> kOtherTabIds = {"ueyeTriggerMode", "ueyeShutterMode", "ueyeGpioOverlay", "ueyeWidth",
                                            "ueyeHeight",      "ueyeOffsetX",     "ueyeOffsetY",     "ueyeColorMode"};
// The order gives the rows of the image-size form. The form is shown when the camera reports all
// four ids.
const std::vector<std::string> kSizeIds = {"ueyeWidth", "ueyeHeight", "ueyeOffsetX", "ueyeOffsetY"};

// Null means either that the id is absent or that its value is not a map. The pointer is borrowed
// from the map, so it must not be used after that map has been replaced.
const EncodableMap* entryOf(const EncodableMap& map, std::string_view id) {
  const auto* value = map.find(id);
  return value ? value->asMap() : nullptr;
}

// The fallback covers a missing key as well as a value that is not a whole number.
std::int64_t intOf(const EncodableMap& entry, std::string_view key, std::int64_t fallback = 0) {
  const auto* value = entry.find(key);
  return value ? value->asWholeNumber().value_or(fallback) : fallback;
}

double realOf(const EncodableMap& entry, std::string_view key, double fallback) {
  const auto* value = entry.find(key);
  return value ? value->asNumber().value_or(fallback) : fallback;
}

// A missing or non-boolean value counts as false, because an empty optional does not compare equal
// to true.
bool boolOf(const EncodableMap& entry, std::string_view key) {
  const auto* value = entry.find(key);
  return value && value->asBool() == true;
}

QString textOf(const EncodableMap& entry, std::string_view key) {
  const auto* value = entry.find(key);
  return value && value->asString() ? QString::fromStdString(*value->asString()) : QString();
}

// Gives one list type for the forms in which a list may be held: a generic list is copied, a typed
// 32- or 64-bit integer array is converted item by item, and anything else yields an empty list.
std::vector<EncodableValue> listOf(const EncodableMap& entry, std::string_view key) {
  const auto* value = entry.find(key);
  if (!value) return {};
  if (const auto* list = value->asList()) return *list;
  std::vector<EncodableValue> items;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::vector<std::int32_t>> || std::is_same_v<V, std::vector<std::int64_t>>) {
          for (auto n : v) items.push_back(EncodableValue::integer(n));
        }
      },
      value->variant());
  return items;
}

// An explicit null counts as no choices and leads to a slider. An empty list still counts as
// choices and leads to an empty combo box.
bool hasChoices(const EncodableMap& entry) {
  const auto* value = entry.find("choices");
  return value && !value->isNull();
}

// Accepts text that is one whole integer after trimming. "12px" fails because parsing must reach
// the end, and a number too large for 64 bits fails through the error code.
std::optional<std::int64_t> parseInteger(const QString& text) {
  const std::string trimmed = text.trimmed().toStdString();
  if (trimmed.empty()) return std::nullopt;
  std::int64_t value = 0;
  // std::from_chars does not accept a leading plus sign, so it is skipped by hand.
  const char* first = trimmed.data() + (trimmed[0] == '+' ? 1 : 0);
  const char* last = trimmed.data() + trimmed.size();
  auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

QString valueText(const EncodableMap* map, std::string_view key) {
  const auto* value = map ? map->find(key) : nullptr;
  return value ? QString::fromStdString(value->toString()) : QStringLiteral("null");
}

QLabel* note(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

void setErrorColour(QLabel* label) {
  auto palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x20));
  label->setPalette(palette);
}


// QSlider works with int, so 64-bit camera values are limited to that range instead of wrapping
// around.
int toSlider(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// Uses the shortest digits that read back to the same double, and keeps a decimal part so that 30
// appears as "30.0" while 29.97 stays "29.97".
QString shortestDecimal(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return QString::number(value);
  std::string text(buffer, end);
  // The letters in the search set keep ".0" off exponent forms such as 1e+30, and off "inf" and
  // "nan", which both contain an n.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return QString::fromStdString(text);
}

// Checks one size field against the camera's limits, then checks both size-plus-offset sums. The
// sums are tested whichever id is asked for, so an oversized width and offset X is reported under
// every field that passes its own check. An empty result means no error, and is also what an id
// without an entry gets.
std::optional<QString> ueyeImageSizeError(const EncodableMap& properties, const std::map<std::string, QString>& edited,
                                          const std::string& id) {
  const auto* entry = entryOf(properties, id);
  if (!entry) return std::nullopt;
  // Text typed by the user takes precedence over the camera's value, so the fields are validated
  // together as they would be sent.
  auto textFor = [&](const std::string& of) -> QString {
    if (auto it = edited.find(of); it != edited.end()) return it->second;
    const auto* e = entryOf(properties, of);
    return e ? QString::number(intOf(*e, "value")) : QString();
  };
  const auto min = intOf(*entry, "min");
  const auto max = intOf(*entry, "max");
  // At least 1, so the remainder below cannot divide by zero.
  const auto step = std::max<std::int64_t>(1, intOf(*entry, "step", 1));
  auto value = parseInteger(textFor(id));
  // Multiples count from zero, not from min. With step 4, 640 passes, while 642 leaves a remainder
  // of 2 and is refused.
  if (!value || *value < min || *value > max || *value % step != 0) {
    return QStringLiteral("Use %1–%2 in multiples of %3.").arg(min).arg(max).arg(step);
  }
  // The maximum of the size entry serves as the limit for size plus offset: with a maximum of
  // 1280, width 1200 and offset 100 give 1300 and fail. If either text does not parse, the sum is
  // skipped, since that field reports its own error.
  auto sumExceeds = [&](const char* sizeId, const char* offsetId) {
    const auto* sizeEntry = entryOf(properties, sizeId);
    auto size = parseInteger(textFor(sizeId));
    auto offset = parseInteger(textFor(offsetId));
    return sizeEntry && size && offset && *size + *offset > intOf(*sizeEntry, "max");
  };
  if (sumExceeds("ueyeWidth", "ueyeOffsetX")) return QStringLiteral("Width + offset X exceeds the sensor area.");
  if (sumExceeds("ueyeHeight", "ueyeOffsetY")) return QStringLiteral("Height + offset Y exceeds the sensor area.");
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

UeyePropertyControl::UeyePropertyControl(UeyePropertiesDialog& dialog, std::string id, const EncodableMap& entry, QWidget* parent)
    : QWidget(parent), _dialog(dialog), _id(std::move(id)), _entry(entry) {
  // The constructor settles the structure of the control from kind, choices and auto support.
  // Values, ranges and enabled states arrive later through update, so a new control needs an
  // update call before it shows the camera's state.
  setObjectName(QString::fromStdString(_id));
  _kind = textOf(entry, "kind").toStdString();
  _hasChoices = hasChoices(entry);
  _supportsAuto = boolOf(entry, "supportsAuto");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 4);
  if (_kind == "boolean") {
    _switch = new QCheckBox(textOf(entry, "label"), this);
    layout->addWidget(_switch);
    _subtitle = note({}, this);
    layout->addWidget(_subtitle);
    // clicked is emitted for user action and not for setChecked, so update can change the box
    // without sending a command back to the camera. The same holds for the activated signal of the
    // combo box below.
    connect(_switch, &QCheckBox::clicked, this, [this](bool on) { runDetached(_dialog.set(_id, on ? 1 : 0, false)); });
  } else {
    auto* row = new QHBoxLayout();
    _label = new QLabel(this);
    row->addWidget(_label, 1);
    if (_supportsAuto) {
      row->addWidget(new QLabel(QStringLiteral("Auto"), this));
      _autoBox = new QCheckBox(this);
      _autoBox->setObjectName("auto");
      row->addWidget(_autoBox);
      // Switching auto on or off resends the value on display, because set needs a value along
      // with the flag.
      connect(_autoBox, &QCheckBox::clicked, this, [this](bool on) { runDetached(_dialog.set(_id, _shown, on)); });
    }
    layout->addLayout(row);
    if (_hasChoices) {
      _choices = new QComboBox(this);
      const auto choices = listOf(entry, "choices");
      const auto labels = listOf(entry, "choiceLabels");
      for (std::size_t i = 0; i < choices.size(); ++i) {
        const auto choice = choices[i].asWholeNumber().value_or(0);
        // Without a string label at the same index the number itself is shown, so a choice of 24
        // becomes "24 MHz".
        QString text = i < labels.size() && labels[i].asString() ? QString::fromStdString(*labels[i].asString())
                                                                 : QString::number(choice) + QStringLiteral(" MHz");
        _choices->addItem(text, QVariant::fromValue<qlonglong>(choice));
      }
      layout->addWidget(_choices);
      connect(_choices, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) runDetached(_dialog.set(_id, _choices->itemData(index).toLongLong(), false));
      });
    } else {
      _slider = new QSlider(Qt::Horizontal, this);
      layout->addWidget(_slider);
      // Dragging changes the pending value and sends nothing to the camera; the command goes out
      // on release. The limits are read from _entry at the time of the move, so they follow the
      // latest update.
      connect(_slider, &QSlider::sliderMoved, this, [this](int position) {
        const auto min = intOf(_entry, "min");
        const auto max = intOf(_entry, "max");
        const auto step = std::max<std::int64_t>(1, intOf(_entry, "step", 1));
        // Snaps the position to the nearest step counted from min. With min 10 and step 4,
        // position 17 gives 7 / 4 = 1.75, rounded to 2, and so the value 18.
        const auto n = std::llround(static_cast<double>(position - min) / static_cast<double>(step));
        // The last step may overshoot max, hence the clamp. Its upper bound is at least min
        // because std::clamp requires ordered bounds.
        _dialog.setPending(_id, std::clamp<std::int64_t>(min + step * n, min, std::max(min, max)));
      });
      connect(_slider, &QSlider::sliderReleased, this, [this] {
        // Pressing and releasing without moving leaves no pending value, so the value on display
        // is sent.
        auto pending = _dialog._pending.find(_id);
        runDetached(_dialog.set(_id, pending != _dialog._pending.end() ? pending->second : _shown, false));
      });
    }
    _locked = note(QStringLiteral("Stop recording to change this setting."), this);
    layout->addWidget(_locked);
    if (_id == "ueyeTriggerMode") layout->addWidget(note(QStringLiteral("External trigger waits for a signal on the trigger input."), this));
    if (_id == "ueyeShutterMode") layout->addWidget(note(QStringLiteral("Global start requires an enabled external trigger."), this));
  }
}

// Tells renderTab whether this widget can be kept for a new entry. It compares what the
// constructor built from: kind, auto support, choices and their labels. The current value and the
// range may differ, since update applies those.
bool UeyePropertyControl::fits(const EncodableMap& entry) const {
  return textOf(entry, "kind").toStdString() == _kind && hasChoices(entry) == _hasChoices &&
         boolOf(entry, "supportsAuto") == _supportsAuto && listOf(entry, "choices") == listOf(_entry, "choices") &&
         listOf(entry, "choiceLabels") == listOf(_entry, "choiceLabels");
}

void UeyePropertyControl::update(const EncodableMap& entry, std::int64_t shown, bool enabled, bool busy, const EncodableMap* statistics) {
  // A copy is kept because the slider handlers run later and read min, max and step from it.
  _entry = entry;
  _shown = shown;
  _updating = true;
  if (_switch) {
    _switch->setChecked(shown != 0);
    _switch->setEnabled(enabled);
    // A missing statistics map, a missing key and a null value all read as "unavailable", so an
    // unknown pin state is not shown as 0.
    auto gpio = [&](const char* key) {
      const auto* v = statistics ? statistics->find(key) : nullptr;
      return v && !v->isNull() ? QString::fromStdString(v->toString()) : QStringLiteral("unavailable");
    };
    _subtitle->setText(QStringLiteral("Left: GPIO1; right: GPIO2. Black = 0; green = 1.\nGPIO1: ") + gpio("gpio1") +
                       QStringLiteral("; GPIO2: ") + gpio("gpio2"));
  } else {
    QString label = textOf(entry, "label");
    if (_kind != "enum") {
      // The camera's integers are divided by scale for display: 12500 with scale 1000 reads
      // "12.500", while a scale of 1 gives no decimals. A zero scale leaves the value undivided.
      const double scale = realOf(entry, "scale", 1.0);
      const double shownScaled = scale != 0 ? static_cast<double>(shown) / scale : static_cast<double>(shown);
      label += QStringLiteral(": ") + QString::number(shownScaled, 'f', scale == 1.0 ? 0 : 3);
    }
    _label->setText(label);
    if (_autoBox) {
      _autoBox->setChecked(boolOf(entry, "auto"));
      // This depends on busy and not on enabled, because enabled is false while auto is on. Tying
      // the box to it would leave no way to turn auto off again.
      _autoBox->setEnabled(!busy);
    }
    if (_choices) {
      // If no choice matches the value, the index stays -1 and the box shows no selection.
      int index = -1;
      for (int i = 0; i < _choices->count(); ++i) {
        if (_choices->itemData(i).toLongLong() == shown) index = i;
      }
      _choices->setCurrentIndex(index);
      _choices->setEnabled(enabled);
    }
    if (_slider) {
      const auto min = intOf(entry, "min");
      const auto max = intOf(entry, "max");
      // The upper bound is raised to min when max is lower, which gives an empty range at min.
      _slider->setRange(toSlider(min), toSlider(std::max(min, max)));
      // Each drag step triggers a render. Setting the value then would pull the handle to the
      // snapped position under the user's mouse.
      if (!_slider->isSliderDown()) _slider->setValue(toSlider(shown));
      _slider->setEnabled(enabled);
    }
    _locked->setVisible(boolOf(entry, "locked"));
  }
  _updating = false;
}

// ---------------------------------------------------------------------------------------------

UeyePropertiesDialog::UeyePropertiesDialog(std::shared_ptr<oculane::CameraPlatform> platform, std::string deviceId, QWidget* captureSettings,
                                           UeyePropertyChanged onChanged, Clock& clock, QWidget* parent)
    : QDialog(parent), _platform(std::move(platform)), _deviceId(std::move(deviceId)), _onChanged(std::move(onChanged)), _clock(clock) {
  setObjectName(kObjectName);
  setWindowTitle(QStringLiteral("IDS uEye camera settings"));
  resize(568, 820);
  auto* layout = new QVBoxLayout(this);
  auto* header = new QHBoxLayout();
  auto* title = new QLabel(QStringLiteral("IDS uEye camera settings"), this);
  QFont titleFont = title->font();
  titleFont.setPointSize(titleFont.pointSize() + 4);
  title->setFont(titleFont);
  header->addWidget(title, 1);
  auto* closeIcon = new QToolButton(this);
  closeIcon->setObjectName("closeIcon");
  closeIcon->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  closeIcon->setToolTip(QStringLiteral("Close"));
  header->addWidget(closeIcon);
  layout->addLayout(header);
  layout->addWidget(cameraDialogDivider(this));
  if (captureSettings) {
    // Reparenting makes the dialog the owner, so the passed widget is destroyed along with it.
    captureSettings->setParent(this);
    layout->addWidget(captureSettings);
  }
  auto* id = new QLabel(QString::fromStdString(_deviceId), this);
  id->setObjectName("deviceId");
  id->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(id);
  _progress = new QProgressBar(this);
  // A range of 0 to 0 makes the bar an indeterminate busy indicator.
  _progress->setRange(0, 0);
  layout->addWidget(_progress);
  _errorLabel = note({}, this);
  _errorLabel->setObjectName("error");
  setErrorColour(_errorLabel);
  layout->addWidget(_errorLabel);
  _statisticsError = note({}, this);
  _statisticsError->setObjectName("statisticsError");
  setErrorColour(_statisticsError);
  layout->addWidget(_statisticsError);

  _tabs = new QTabWidget(this);
  const char* titles[] = {"Sensor settings", "Synchronization and ports", "Image size", "Color modes"};
  for (int tab = 0; tab < 4; ++tab) {
    auto* scroll = new QScrollArea(_tabs);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* tabLayout = new QVBoxLayout(content);
    // The stretch keeps the contents at the top. renderTab removes and re-adds it on the tabs it
    // builds; on the image-size tab it stays, so widgets there are inserted ahead of it by index.
    tabLayout->addStretch();
    scroll->setWidget(content);
    _tabLayouts[tab] = tabLayout;
    _tabs->addTab(scroll, QString::fromLatin1(titles[tab]));
  }
  layout->addWidget(_tabs, 1);

  // The image-size form, shown once the camera offers all four entries.
  auto* sizeLayout = _tabLayouts[2];
  _sizeUnsupported = note(QStringLiteral("Image size controls are not supported by this camera."), this);
  _sizeUnsupported->setObjectName("imageSizeUnsupported");
  sizeLayout->insertWidget(0, _sizeUnsupported);
  _sizeForm = new QWidget(this);
  auto* form = new QVBoxLayout(_sizeForm);
  for (const auto& sizeId : kSizeIds) {
    auto* label = new QLabel(_sizeForm);
    form->addWidget(label);
    auto* field = new QLineEdit(_sizeForm);
    field->setObjectName(QString::fromStdString(sizeId));
    form->addWidget(field);
    auto* help = note({}, _sizeForm);
    form->addWidget(help);
    auto* error = note({}, _sizeForm);
    error->setObjectName(QString::fromStdString(sizeId + "Error"));
    setErrorColour(error);
    form->addWidget(error);
    _sizeLabels[sizeId] = label;
    _sizeFields[sizeId] = field;
    _sizeHelp[sizeId] = help;
    _sizeErrors[sizeId] = error;
    // textEdited is emitted for typing and not for setText, so values written by renderImageSize
    // are not mistaken for user edits.
    connect(field, &QLineEdit::textEdited, this, [this, sizeId](const QString& text) {
      _edited[sizeId] = text;
      render();
    });
  }
  form->addWidget(note(QStringLiteral("SDK limits and increments depend on the camera. Changing AOI can change the FPS and exposure ranges. "
                                      "MP4/H.264 requires even width and height."),
                       _sizeForm));
  _fpsLine = note({}, _sizeForm);
  _fpsLine->setObjectName("fps");
  form->addWidget(_fpsLine);
  form->addWidget(note(QStringLiteral("MP4 encoder resolution/FPS limits are checked when recording starts."), _sizeForm));
  _applySize = new QPushButton(QStringLiteral("Apply image size"), _sizeForm);
  _applySize->setObjectName("applyImageSize");
  form->addWidget(_applySize, 0, Qt::AlignLeft);
  _sizeLocked = note(QStringLiteral("Stop recording to change image size or pixel format."), _sizeForm);
  _sizeLocked->setObjectName("imageSizeLocked");
  form->addWidget(_sizeLocked);
  sizeLayout->insertWidget(1, _sizeForm);
  connect(_applySize, &QPushButton::clicked, this, [this] { runDetached(applyImageFormat()); });

  layout->addWidget(note(QStringLiteral("Video frame rates above 121 Hz require Intel Quick Sync."), this));
  _quickSyncMissing = note(QStringLiteral("Intel Quick Sync is unavailable. Video is limited to 121 Hz."), this);
  _quickSyncMissing->setObjectName("quickSyncUnavailable");
  layout->addWidget(_quickSyncMissing);
  addCameraDialogCloseRow(*this, *layout, closeIcon);
  // Ends polling when the dialog is closed, even if the object lives on.
  connect(this, &QDialog::finished, this, [this] { _refreshTimer.cancel(); });

  // Drawn once before any data exists, which shows the progress bar. The first refresh then fills
  // the tabs without waiting for the first timer period.
  render();
  runDetached(refresh());
  _refreshTimer = _clock.periodic(kRefreshPeriod, [this] {
    // A tick that falls into a running operation is dropped, not queued; the next tick tries
    // again.
    if (!_busy) runDetached(refresh());
  });
}

// The timer callback captures this, so it must be cancelled before the object goes away.
UeyePropertiesDialog::~UeyePropertiesDialog() { _refreshTimer.cancel(); }

UeyePropertyControl* UeyePropertiesDialog::control(const std::string& id) const {
  auto it = _controls.find(id);
  return it != _controls.end() ? it->second : nullptr;
}

QLineEdit* UeyePropertiesDialog::sizeField(const std::string& id) const {
  auto it = _sizeFields.find(id);
  return it != _sizeFields.end() ? it->second : nullptr;
}

QLabel* UeyePropertiesDialog::sizeFieldError(const std::string& id) const {
  auto it = _sizeErrors.find(id);
  return it != _sizeErrors.end() ? it->second : nullptr;
}

// Stores a value that has not been sent and redraws, so the label follows the drag. set removes
// the entry once its call has finished.
void UeyePropertiesDialog::setPending(const std::string& id, std::int64_t value) {
  _pending[id] = value;
  render();
}

// A pending value takes precedence over the camera's, and the result is held within the current
// range: pending 900 with a range of 10 to 600 shows 600.
std::int64_t UeyePropertiesDialog::shownValue(const std::string& id, const EncodableMap& entry) const {
  auto pending = _pending.find(id);
  const auto value = pending != _pending.end() ? pending->second : intOf(entry, "value");
  // A missing bound falls back to the value itself. If the bounds then come out reversed, the
  // value is returned unclamped, as std::clamp needs ordered bounds.
  const auto min = intOf(entry, "min", value);
  const auto max = intOf(entry, "max", value);
  return max < min ? value : std::clamp(value, min, max);
}

QCoro::Task<> UeyePropertiesDialog::refresh() {
  if (_busy) co_return;
  _busy = true;
  // The dialog can be destroyed while a call is awaited. The guarded pointer detects that, and the
  // copies of the id and platform keep the calls independent of this.
  QPointer<UeyePropertiesDialog> self(this);
  const auto deviceId = _deviceId;
  const auto platform = _platform;
  std::optional<EncodableMap> properties;
  std::optional<EncodableMap> statistics;
  std::optional<QString> error;
  try {
    properties = co_await Vistrel::call(*platform, "properties", deviceId);
    statistics = co_await Vistrel::call(*platform, "statistics", deviceId);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (!self) co_return;
  // Statistics are fetched second, so having them implies that properties arrived too. Both maps
  // are replaced together, and a failure of either call keeps the previous pair.
  if (statistics) {
    _properties = std::move(properties);
    _statistics = std::move(statistics);
  }
  // A successful refresh leaves an earlier error on display; set and applyImageFormat clear it
  // when they start.
  if (error) _error = error;
  _busy = false;
  render();
}

// Sends one property to the camera and takes the returned map as the new state. The id is passed
// by value because the coroutine still needs it after suspending, when the caller's string may be
// gone.
QCoro::Task<> UeyePropertiesDialog::set(std::string id, std::int64_t value, bool automatic) {
  if (_busy) co_return;
  // Color mode belongs to the image format request. This branch comes before _busy is set, since
  // applyImageFormat would otherwise return at once.
  if (id == "ueyeColorMode") {
    co_await applyImageFormat(value);
    co_return;
  }
  QPointer<UeyePropertiesDialog> self(this);
  auto onChanged = _onChanged;
  const auto deviceId = _deviceId;
  const auto platform = _platform;
  _busy = true;
  _error.reset();
  render();
  std::optional<QString> error;
  std::optional<EncodableMap> answer;
  try {
    answer = co_await Vistrel::call(*platform, "set", deviceId,
                                    EncodableMap{{"property", EncodableValue(id)},
                                                 {"value", EncodableValue::integer(value)},
                                                 {"flags", EncodableValue::integer(automatic ? 1 : 2)}});
    if (const auto* entry = entryOf(*answer, id); entry && onChanged) {
      // Reports the value the camera answered with, which may differ from the one requested. The
      // copied callback runs before the check on self, so the change is reported even if the
      // dialog has gone.
      onChanged(id, intOf(*entry, "value"), boolOf(*entry, "auto") ? 1 : 2);
    }
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (!self) co_return;
  if (answer) _properties = std::move(answer);
  if (error) _error = error;
  // Erased after a failure as well, so the control returns to the camera's value.
  _pending.erase(id);
  _busy = false;
  render();
}

// Has two modes: with a color mode it sends that alone, and without one it sends the size fields
// as a group. Both end with fresh properties and statistics.
QCoro::Task<> UeyePropertiesDialog::applyImageFormat(std::optional<std::int64_t> colorMode) {
  if (_busy) co_return;
  if (!colorMode) {
    if (!_properties) co_return;
    for (const auto& id : kSizeIds) {
      // Nothing is sent unless all four entries exist and pass validation. The apply button itself
      // does not check this, so it can be pressed with invalid text.
      if (!entryOf(*_properties, id) || ueyeImageSizeError(*_properties, _edited, id)) co_return;
    }
  }
  QPointer<UeyePropertiesDialog> self(this);
  auto onChanged = _onChanged;
  const auto deviceId = _deviceId;
  const auto platform = _platform;
  _busy = true;
  _error.reset();
  render();
  EncodableMap request;
  if (colorMode) {
    request.set("colorMode", EncodableValue::integer(*colorMode));
  } else {
    // Unedited fields are sent with the camera's current value, so the request describes the whole
    // area. The texts of the four size ids have already been validated above, so they parse here.
    for (const auto& key : CameraPropertiesUeye::kImageFormatKeys) {
      const std::string id = key.propertyId;
      if (id == "ueyeColorMode" || !entryOf(*_properties, id)) continue;
      auto edited = _edited.find(id);
      auto text = edited != _edited.end() ? edited->second : QString::number(intOf(*entryOf(*_properties, id), "value"));
      request.set(key.requestKey, EncodableValue::integer(parseInteger(text).value_or(0)));
    }
  }
  std::optional<QString> error;
  std::optional<EncodableMap> answer;
  std::optional<EncodableMap> statistics;
  try {
    answer = co_await CameraPropertiesUeye::configureImageFormat(*platform, deviceId, std::move(request));
    statistics = co_await Vistrel::call(*platform, "statistics", deviceId);
    for (const auto& key : CameraPropertiesUeye::kImageFormatKeys) {
      if (const auto* entry = entryOf(*answer, key.propertyId); entry && onChanged) onChanged(key.propertyId, intOf(*entry, "value"), 2);
    }
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (!self) co_return;
  // The new state is taken over when both calls succeeded. Typed sizes are dropped after a
  // successful size request; they survive a failure, so they can be corrected, and also a color
  // mode change.
  if (answer && statistics) {
    _properties = std::move(answer);
    _statistics = std::move(statistics);
    if (!colorMode) _edited.clear();
  }
  if (error) _error = error;
  _busy = false;
  render();
}

// Shows one control per id, reusing existing widgets where possible so that a redraw does not
// destroy a slider in mid-drag. Every id must have a map entry in _properties, because the entries
// are dereferenced without a check.
void UeyePropertiesDialog::renderTab(int tab, const std::vector<std::string>& ids, const QString& noteText, bool withStatistics) {
  auto* layout = _tabLayouts[tab];
  auto* content = layout->parentWidget();
  // A tab is rebuilt the first time, when its ids or their order change, or when an entry no
  // longer fits its control.
  bool rebuild = !_tabIds.contains(tab) || _tabIds[tab] != ids;
  for (const auto& id : ids) {
    auto* existing = control(id);
    if (!existing || !existing->fits(*entryOf(*_properties, id))) rebuild = true;
  }
  if (rebuild) {
    while (layout->count() > 0) {
      auto* item = layout->takeAt(0);
      if (auto* w = item->widget()) {
        // The pointer is removed from _controls before the widget goes, so control cannot return a
        // dying one.
        for (auto it = _controls.begin(); it != _controls.end();) {
          it = it->second == w ? _controls.erase(it) : std::next(it);
        }
        // Deletion is deferred because render can run inside a signal handler of this very widget,
        // for example during a slider move.
        w->deleteLater();
      }
      delete item;
    }
    // The old statistics label is among the widgets just discarded, so its stored pointer must go
    // too.
    _statisticsLines.erase(tab);
    for (const auto& id : ids) {
      auto* c = new UeyePropertyControl(*this, id, *entryOf(*_properties, id), content);
      _controls[id] = c;
      layout->addWidget(c);
    }
    if (withStatistics) {
      auto* line = note({}, content);
      line->setObjectName("statistics");
      _statisticsLines[tab] = line;
      layout->addWidget(line);
    }
    if (!noteText.isEmpty()) layout->addWidget(note(noteText, content));
    layout->addStretch();
    for (int i = 0; i < layout->count(); ++i) {
      // Widgets added under an already visible parent start out hidden, so they are shown
      // explicitly.
      if (auto* w = layout->itemAt(i)->widget()) w->show();
    }
    _tabIds[tab] = ids;
  }
  for (const auto& id : ids) {
    const auto& entry = *entryOf(*_properties, id);
    // Requiring min below max also disables a control whose limits are missing, as both then read
    // as 0.
    const bool enabled = !_busy && !boolOf(entry, "auto") && !boolOf(entry, "locked") && intOf(entry, "min") < intOf(entry, "max");
    control(id)->update(entry, shownValue(id, entry), enabled, _busy, _statistics ? &*_statistics : nullptr);
  }
  if (auto line = _statisticsLines.find(tab); line != _statisticsLines.end()) {
    line->second->setVisible(_statistics.has_value());
    if (_statistics) {
      const auto* s = &*_statistics;
      const auto* peak = s->find("queueHighWaterBytes");
      // Bytes to MiB: 5242880 / 1048576 gives 5.0. A missing or non-numeric count shows 0.0.
      const double mib = peak ? peak->asNumber().value_or(0) / 1048576.0 : 0;
      line->second->setText(QStringLiteral("Frames received: ") + valueText(s, "received") + QStringLiteral("; written: ") +
                            valueText(s, "written") + QStringLiteral("; peak recording queue: ") + QString::number(mib, 'f', 1) +
                            QStringLiteral(" MiB"));
    }
  }
}

void UeyePropertiesDialog::renderImageSize() {
  const bool supported = _properties && std::all_of(kSizeIds.begin(), kSizeIds.end(), [&](const std::string& id) {
                           return entryOf(*_properties, id) != nullptr;
                         });
  // Before the first properties arrive, support is unknown and the message stays hidden.
  _sizeUnsupported->setVisible(_properties && !supported);
  _sizeForm->setVisible(supported);
  if (!supported) return;
  bool locked = false;
  // The sizes are sent together, so one locked entry locks the whole form.
  for (const auto& id : kSizeIds) locked = locked || boolOf(*entryOf(*_properties, id), "locked");
  for (const auto& id : kSizeIds) {
    const auto& entry = *entryOf(*_properties, id);
    _sizeLabels[id]->setText(textOf(entry, "label"));
    _sizeHelp[id]->setText(QStringLiteral("%1–%2 px; step %3 px").arg(intOf(entry, "min")).arg(intOf(entry, "max")).arg(intOf(entry, "step", 1)));
    auto* field = _sizeFields[id];
    // Fields the user has not touched follow the camera, while typed text is left alone, even if
    // invalid. Comparing first avoids a needless setText, which would move the cursor.
    if (!_edited.contains(id)) {
      const auto text = QString::number(intOf(entry, "value"));
      if (field->text() != text) field->setText(text);
    }
    field->setEnabled(!_busy && !locked);
    auto error = ueyeImageSizeError(*_properties, _edited, id);
    _sizeErrors[id]->setText(error.value_or(QString()));
    _sizeErrors[id]->setVisible(error.has_value());
  }
  if (const auto* fps = entryOf(*_properties, "ueyeFrameRate")) {
    // Frame rates are held in thousandths, so 29970 is shown as 29.97.
    _fpsLine->setText(QStringLiteral("FPS: ") + shortestDecimal(realOf(*fps, "value", 0) / 1000.0) + QStringLiteral("; available ") +
                      shortestDecimal(realOf(*fps, "min", 0) / 1000.0) + QStringLiteral("–") +
                      shortestDecimal(realOf(*fps, "max", 0) / 1000.0));
    _fpsLine->setVisible(true);
  } else {
    _fpsLine->setVisible(false);
  }
  _applySize->setEnabled(!_busy && !locked && !_edited.empty());
  _sizeLocked->setVisible(locked);
}

// Redraws the whole dialog from the stored state. It makes no calls to the camera, so it can be
// run after any state change.
void UeyePropertiesDialog::render() {
  // Shown until the first properties or the first error arrive; later refreshes do not bring it
  // back.
  _progress->setVisible(!_properties && !_error);
  _errorLabel->setText(_error.value_or(QString()));
  _errorLabel->setVisible(_error.has_value());
  const auto* statisticsError = _statistics ? _statistics->find("error") : nullptr;
  const QString statisticsText =
      statisticsError && statisticsError->asString() ? QString::fromStdString(*statisticsError->asString()) : QString();
  _statisticsError->setText(statisticsText);
  _statisticsError->setVisible(!statisticsText.isEmpty());
  const auto* quickSync = _statistics ? _statistics->find("quickSyncAvailable") : nullptr;
  // The warning needs an explicit false. A missing or non-boolean value keeps it hidden.
  _quickSyncMissing->setVisible(quickSync && quickSync->asBool() == false);
  if (!_properties) return;

  std::vector<std::string> sensor;
  // The controls follow the order of the map's entries, so a changed order makes renderTab rebuild
  // this tab.
  for (const auto& [key, value] : _properties->entries()) {
    if (const auto* id = key.asString(); id && value.asMap() && !kOtherTabIds.contains(*id)) sensor.push_back(*id);
  }
  // Filters out ids the camera does not report, which gives renderTab the entries it relies on
  // while keeping the listed order.
  auto present = [&](std::vector<std::string> ids) {
    std::erase_if(ids, [&](const std::string& id) { return entryOf(*_properties, id) == nullptr; });
    return ids;
  };
  renderTab(0, sensor,
            QStringLiteral("Brightness target controls automatic exposure/gain. Exposure is in milliseconds; gain is the sensor master gain."),
            false);
  renderTab(1, present({"ueyeTriggerMode", "ueyeShutterMode", "ueyeGpioOverlay"}), {}, true);
  renderImageSize();
  renderTab(3, present({"ueyeColorMode"}),
            QStringLiteral("Preview and MP4 use 8-bit converted pixels. 10/12/16-bit precision is not preserved in H.264. RAW is displayed "
                           "as a grayscale sensor mosaic. Only formats accepted by the camera SDK are listed."),
            false);
}

QFrame* cameraDialogDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// Adds the bottom Close button and connects it and the caller's icon to accept. That emits
// finished, the signal on which the uEye dialog stops its refresh timer.
void addCameraDialogCloseRow(QDialog& dialog, QVBoxLayout& layout, QAbstractButton* closeIcon) {
  auto* bottom = new QHBoxLayout();
  bottom->addStretch();
  auto* close = new QPushButton(QStringLiteral("Close"), &dialog);
  close->setObjectName("close");
  bottom->addWidget(close);
  layout.addLayout(bottom);
  QObject::connect(closeIcon, &QAbstractButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
}

}  // namespace quantorium
