#include "camera/ui/camera_tile.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

#include "camera/camera_settings_cubit.h"
#include "camera/oculane/vistrel.h"
#include "camera/oculane/windows_oculane.h"
#include "camera/ui/camera_capture_settings.h"
#include "domain/enum_names.h"
#include "foundation/detached_task.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

constexpr ResolutionPreset kAllPresets[] = {ResolutionPreset::low,      ResolutionPreset::medium,    ResolutionPreset::high,
                                            ResolutionPreset::veryHigh, ResolutionPreset::ultraHigh, ResolutionPreset::max};

void setTextColour(QWidget* widget, const QColor& colour) {
  auto palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget->setPalette(palette);
}

}  // namespace

void CameraFrames::provide(QObject* at, CameraFrames* frames) { provideInTree(at, frames); }

CameraFrames* CameraFrames::of(const QObject* place) { return findInTree<CameraFrames>(place); }

void CameraFrames::publish(std::int64_t textureId, QImage frame) {
  _frames[textureId] = std::move(frame);
  _updates.add(textureId);
}

void CameraFrames::forget(std::int64_t textureId) { _frames.erase(textureId); }

QImage CameraFrames::latest(std::int64_t textureId) const {
  auto it = _frames.find(textureId);
  return it != _frames.end() ? it->second : QImage();
}

QString cameraStreamStatusText(const AppLocalizations& texts, PreviewSize size, const std::optional<CameraStreamStatus>& status) {
  QString text = QString::number(static_cast<qint64>(size.width)) + QStringLiteral("×") + QString::number(static_cast<qint64>(size.height)) +
                 QStringLiteral(" • ");
  const bool hasRate = status && (status->fpsNumerator > 0 || status->fps > 0);
  text += hasRate ? cameraFpsText(texts, status->fps) : texts.cameraFpsUnavailable();
  if (status && !status->subtype.empty()) text += QStringLiteral(" • ") + QString::fromStdString(status->subtype);
  return text;
}

// ---------------------------------------------------------------------------------------------

InitializedPreview::InitializedPreview(std::shared_ptr<oculane::InitializedCamera> camera, QWidget* parent)
    : QWidget(parent), _camera(std::move(camera)) {
  setObjectName("initializedPreview");
  follow();
}

void InitializedPreview::setCamera(std::shared_ptr<oculane::InitializedCamera> camera) {
  if (camera == _camera) return;
  auto old = std::move(_camera);
  _camera = std::move(camera);
  follow();
  // Only a uEye camera's dispose runs once however often it is asked for; a plug-in camera number
  // released twice may already belong to a new preview, so those are left to their owner.
  if (std::dynamic_pointer_cast<oculane::InitializedCameraUeye>(old)) {
    runDetached([](std::shared_ptr<oculane::InitializedCamera> ending) -> QCoro::Task<> {
      try {
        co_await ending->dispose();
      } catch (...) {
      }
    }(std::move(old)));
  }
  update();
}

void InitializedPreview::follow() {
  _ueyeSize.reset();
  _size = Subscription();
  _frames = Subscription();
  _listening = false;
  if (!_camera) return;
  QPointer<InitializedPreview> self(this);
  listenToFrames();
  if (auto ueye = std::dynamic_pointer_cast<oculane::InitializedCameraUeye>(_camera)) {
    _ueyeSize = ueye->imageSize();
    _size = ueye->imageSizeStream().listen([self](const PreviewSize& size) {
      if (!self) return;
      self->_ueyeSize = size;
      self->update();
    });
  }
}

void InitializedPreview::listenToFrames() {
  if (_listening || !_camera) return;
  auto* frames = CameraFrames::of(this);
  if (!frames) return;
  const auto texture = _camera->textureId();
  QPointer<InitializedPreview> self(this);
  _frames = frames->updates().listen([self, texture](std::int64_t id) {
    if (self && id == texture) self->update();
  });
  _listening = true;
}

PreviewSize InitializedPreview::pixelSize() const {
  if (_ueyeSize) return *_ueyeSize;
  return _camera ? _camera->size() : PreviewSize{};
}

QRect InitializedPreview::pictureRect() const {
  const auto size = pixelSize();
  if (size.width <= 0 || size.height <= 0) return {};
  const double scale = std::min(width() / size.width, height() / size.height);
  const int w = static_cast<int>(std::lround(size.width * scale));
  const int h = static_cast<int>(std::lround(size.height * scale));
  return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

void InitializedPreview::paintEvent(QPaintEvent*) {
  listenToFrames();
  auto* frames = CameraFrames::of(this);
  if (!_camera || !frames) return;
  const auto frame = frames->latest(_camera->textureId());
  if (frame.isNull()) return;
  QPainter painter(this);
  painter.setClipRect(rect());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(pictureRect(), frame);
}

// ---------------------------------------------------------------------------------------------

CameraTile::CameraTile(CameraTileInputs inputs, std::shared_ptr<CameraDevicesCubit> devices, CameraSettingsCubit& settings, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _devices(std::move(devices)), _settings(settings) {
  const auto& texts = uiTexts(parent);
  setObjectName(QString::fromStdString("camera_tile_" + _inputs.cameraInfo->id()));
  setAutoFillBackground(true);
  auto tint = palette();
  tint.setColor(QPalette::Window, tint.color(QPalette::Window).darker(104));
  setPalette(tint);
  setMinimumHeight(200);
  resize(260, kHeight);

  auto* layout = new QVBoxLayout(this);
  auto* header = new QHBoxLayout();
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MediaPlay).pixmap(16, 16));
  header->addWidget(icon);
  _name = new QLabel(this);
  _name->setObjectName("cameraName");
  _name->setAlignment(Qt::AlignCenter);
  header->addWidget(_name, 1);
  layout->addLayout(header);

  auto* area = new QWidget(this);
  area->setObjectName("previewArea");
  area->setAutoFillBackground(true);
  auto black = area->palette();
  black.setColor(QPalette::Window, Qt::black);
  area->setPalette(black);
  _previewStack = new QStackedLayout(area);
  _inactive = new QLabel(texts.inactive(), area);
  _inactive->setAlignment(Qt::AlignCenter);
  setTextColour(_inactive, Qt::white);
  _previewStack->addWidget(_inactive);
  _previewMessage = new QLabel(area);
  _previewMessage->setAlignment(Qt::AlignCenter);
  _previewMessage->setWordWrap(true);
  setTextColour(_previewMessage, Qt::white);
  _previewStack->addWidget(_previewMessage);
  _preview = new InitializedPreview(nullptr, area);
  _previewStack->addWidget(_preview);
  layout->addWidget(area, 1);

  _resolutionRow = new QWidget(this);
  auto* row = new QHBoxLayout(_resolutionRow);
  row->setContentsMargins(0, 0, 0, 0);
  _resolutionLabel = new QLabel(texts.cameraResolutionLabel(), _resolutionRow);
  row->addWidget(_resolutionLabel);
  _resolution = new QComboBox(_resolutionRow);
  _resolution->setObjectName("resolution");
  QFont small = _resolution->font();
  small.setPointSize(11);
  _resolution->setFont(small);
  row->addWidget(_resolution);
  _status = new QLabel(_resolutionRow);
  _status->setObjectName("streamStatus");
  _status->setToolTip(texts.cameraStreamStatusTooltip());
  setTextColour(_status, palette().color(QPalette::PlaceholderText));
  row->addWidget(_status, 1);
  layout->addWidget(_resolutionRow);
  _hint = new QLabel(QStringLiteral("Changing resolution will restart preview"), this);
  setTextColour(_hint, Qt::gray);
  layout->addWidget(_hint);

  _edit = new QPushButton(texts.editProperties(), this);
  _edit->setObjectName("editProperties");
  layout->addWidget(_edit);
  _deactivate = new QPushButton(texts.deactivate(), this);
  _deactivate->setObjectName("deactivate");
  _deactivate->setFlat(true);
  setTextColour(_deactivate, QColor(0xb0, 0x00, 0x20));
  layout->addWidget(_deactivate);
  _activate = new QPushButton(texts.activate(), this);
  _activate->setObjectName(QString::fromStdString("activate_" + _inputs.cameraInfo->id()));
  layout->addWidget(_activate);

  connect(_activate, &QPushButton::clicked, this, [this] {
    if (_inputs.onActivate) _inputs.onActivate();
  });
  connect(_deactivate, &QPushButton::clicked, this, [this] {
    if (_inputs.onDeactivate) _inputs.onDeactivate();
  });
  connect(_edit, &QPushButton::clicked, this, [this] {
    if (_inputs.onEditProperties) _inputs.onEditProperties();
  });
  connect(_resolution, &QComboBox::activated, this, [this](int index) { onResolutionChosen(index); });
  setInputs(_inputs);
}

std::shared_ptr<WrapperCameraController> CameraTile::wrapper() const {
  return std::dynamic_pointer_cast<WrapperCameraController>(_inputs.cameraInfo->camera());
}

std::shared_ptr<oculane::CameraControllerWindows> CameraTile::windowsController() const {
  auto w = wrapper();
  return w ? std::dynamic_pointer_cast<oculane::CameraControllerWindows>(w->controller()) : nullptr;
}

void CameraTile::setInputs(CameraTileInputs inputs) {
  const bool cameraChanged = !_inputs.cameraInfo || !inputs.cameraInfo || _inputs.cameraInfo->camera() != inputs.cameraInfo->camera();
  const bool loadingChanged = _inputs.isLoading != inputs.isLoading;
  _inputs = std::move(inputs);
  if (cameraChanged || loadingChanged || !_statusAsked) {
    _statusAsked = false;
    _streamStatus.reset();
    ++_statusGeneration;
  }
  _sizeSubscription = Subscription();
  if (auto w = wrapper()) {
    QPointer<CameraTile> self(this);
    _sizeSubscription = w->previewSizeStream().listen([self](const std::optional<PreviewSize>&) {
      if (self) self->renderStreamStatus();
    });
  }
  render();
}

void CameraTile::render() {
  _rendering = true;
  const auto& info = *_inputs.cameraInfo;
  _name->setText(_name->fontMetrics().elidedText(QString::fromStdString(info.name()), Qt::ElideRight, std::max(80, width() - 60)));
  const bool active = info.isSelected && _inputs.isPageActive;
  const bool showPreview = info.isSelected && !_inputs.isLoading && _inputs.isPageActive;
  if (showPreview) {
    auto preview = _inputs.cameraInfo->preview();
    if (preview.camera) {
      _preview->setCamera(preview.camera);
      _previewStack->setCurrentWidget(_preview);
    } else if (auto error = preview.errorText()) {
      _previewMessage->setText(QString::fromStdString(*error));
      _previewStack->setCurrentWidget(_previewMessage);
    } else {
      _previewMessage->setText(QStringLiteral("…"));
      _previewStack->setCurrentWidget(_previewMessage);
      // Shown as soon as the shared initialisation ends.
      if (preview.initialization) {
        QPointer<CameraTile> self(this);
        const int generation = _statusGeneration;
        runDetached([](QPointer<CameraTile> self, std::shared_ptr<CameraInitialization> init, int generation) -> QCoro::Task<> {
          try {
            co_await init->wait();
          } catch (...) {
          }
          if (self && self->_statusGeneration == generation) self->render();
        }(self, preview.initialization, generation));
      }
    }
  } else {
    _previewStack->setCurrentWidget(_inactive);
  }

  auto controller = windowsController();
  _resolutionRow->setVisible(false);
  _hint->setVisible(controller && info.isInitialized());
  if (controller) {
    std::vector<ResolutionPreset> presets = _inputs.supportedPresets.value_or(std::vector<ResolutionPreset>(std::begin(kAllPresets), std::end(kAllPresets)));
    _resolution->clear();
    if (!presets.empty()) {
      int selected = -1;
      for (std::size_t i = 0; i < presets.size(); ++i) {
        _resolution->addItem(QString::fromUtf8(nameOf(presets[i]).data(), static_cast<int>(nameOf(presets[i]).size())), static_cast<int>(presets[i]));
        if (presets[i] == controller->resolutionPreset) selected = static_cast<int>(i);
      }
      _resolution->setCurrentIndex(selected);
      auto w = wrapper();
      _resolution->setEnabled(!_inputs.isLoading && !(w && w->isRecording()));
      _resolutionRow->setVisible(true);
      _status->setVisible(w != nullptr);
      renderStreamStatus();
    }
  }
  _edit->setVisible(active);
  _deactivate->setVisible(active);
  _activate->setVisible(!active);
  _rendering = false;
}

void CameraTile::renderStreamStatus() {
  auto w = wrapper();
  if (!w || !windowsController()) return;
  auto size = w->shownPreviewSize();
  if (!size) size = w->previewSize();
  if (!size) {
    _status->clear();
    return;
  }
  _status->setText(cameraStreamStatusText(uiTexts(this), *size, _streamStatus));
  if (_statusAsked) return;
  _statusAsked = true;
  QPointer<CameraTile> self(this);
  runDetached([](QPointer<CameraTile> self, std::shared_ptr<WrapperCameraController> camera, int generation) -> QCoro::Task<> {
    std::optional<CameraStreamStatus> status;
    try {
      status = co_await camera->getCurrentStreamStatus();
    } catch (...) {
    }
    if (!self || self->_statusGeneration != generation) co_return;
    self->_streamStatus = status;
    self->renderStreamStatus();
  }(self, w, _statusGeneration));
}

void CameraTile::onResolutionChosen(int index) {
  if (_rendering || index < 0) return;
  const auto preset = static_cast<ResolutionPreset>(_resolution->itemData(index).toInt());
  const auto cameraId = _inputs.cameraInfo->id();
  const int cameraIndex = _inputs.cameraInfo->index;
  auto devices = _devices;
  QPointer<CameraTile> self(this);
  runDetached([](QPointer<CameraTile> self, std::shared_ptr<CameraDevicesCubit> devices, CameraSettingsCubit* settings, int cameraIndex,
     std::string cameraId, ResolutionPreset preset) -> QCoro::Task<> {
    bool restarted = false;
    try {
      restarted = co_await devices->restartCameraPreview(cameraIndex, preset);
    } catch (...) {
    }
    if (restarted && self) settings->setResolution(cameraId, preset);
    if (self) self->render();
  }(self, devices, &_settings, cameraIndex, cameraId, preset));
}

}  // namespace quantorium
