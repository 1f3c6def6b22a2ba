/*
 * Shows the cameras as a two-column grid of draggable tiles and links them to the camera, order
 * and settings state. Each new camera or order state rebuilds the grid; a drop on a tile changes
 * the order, which comes back as such a state. Editing a camera applies its saved properties, then
 * opens its dialog with a capture section that is handed over through a context object.
 * Separately, a mediator carries settings to the cameras and the selection back, and a wrapper
 * hides camera content where there is nothing to show.
 */
#include "camera/ui/camera_devices_column.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "camera/camera_repository.h"
#include "camera/camera_settings_cubit.h"
#include "camera/oculane/vistrel.h"
#include "camera/oculane/windows_oculane.h"
#include "camera/ui/camera_capture_settings.h"
#include "camera/ui/camera_properties_dialog.h"
#include "camera/ui/camera_tile.h"
#include "foundation/detached_task.h"
#include "hub/devices_order_cubit.h"
#include "widgets/platform_capabilities.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

void installCameraPropertiesDialogLauncher(CameraRepository& cameras, Clock& clock) {
  // Holds the clock by reference, so the clock must outlive the repository's hook.
  cameras.hooks().propertiesDialog = [&clock](oculane::CameraPlatform& platform, QObject* context, std::string cameraId,
                                              CameraPropertyChange onCameraControl,
                                              CameraPropertyChange onVideoProcAmp) -> QCoro::Task<> {
    // The context is either a carrier with an anchor and a capture section, or a plain widget that
    // serves as the anchor itself. In the second case the dialog gets no capture section.
    auto* carried = dynamic_cast<CameraPropertiesContext*>(context);
    QWidget* anchor = carried ? carried->anchor() : qobject_cast<QWidget*>(context);
    QWidget* capture = carried ? carried->takeCaptureSettings() : nullptr;
    co_await showCameraPropertiesDialog(platform, anchor, capture, std::move(cameraId), std::move(onCameraControl), std::move(onVideoProcAmp), clock);
  };
}

// ---------------------------------------------------------------------------------------------

CameraTileCell::CameraTileCell(std::string cameraId, CameraTile* tile, DevicesOrderCubit& order, QWidget* parent)
    : QWidget(parent), _cameraId(std::move(cameraId)), _tile(tile), _order(order) {
  setObjectName(QString::fromStdString("camera_tile_" + _cameraId));
  setAcceptDrops(true);
  setCursor(Qt::SizeAllCursor);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(3, 3, 3, 3);
  tile->setParent(this);
  layout->addWidget(tile);
}

void CameraTileCell::mousePressEvent(QMouseEvent* event) {
  // Kept for the move handler, which measures the drag distance from here and also derives the
  // grab point in the drag picture.
  _pressedAt = event->position().toPoint();
  QWidget::mousePressEvent(event);
}

void CameraTileCell::mouseMoveEvent(QMouseEvent* event) {
  // A small movement with the button held is still a click, so the drag starts only past the
  // platform's drag distance.
  if (!(event->buttons() & Qt::LeftButton) ||
      (event->position().toPoint() - _pressedAt).manhattanLength() < QApplication::startDragDistance()) {
    return;
  }
  auto* drag = new QDrag(this);
  auto* mime = new QMimeData();
  // The camera id under the private MIME type is all that a drop needs; the target cell supplies
  // the other id.
  mime->setData(kCameraIdMimeType, QByteArray::fromStdString(_cameraId));
  drag->setMimeData(mime);
  // A raised copy follows the pointer at the grab point; the tile stays faint in its place.
  QPixmap shot = _tile->grab().scaled(260, CameraDevicesColumn::kCellHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPixmap faded(shot.size());
  faded.fill(Qt::transparent);
  {
    QPainter painter(&faded);
    painter.setOpacity(0.85);
    painter.drawPixmap(0, 0, shot);
  }
  drag->setPixmap(faded);
  // Scales the grab point from the cell to the picture: in a cell 520 wide with a picture 260
  // wide, a press at x = 100 becomes 50. The lower bound of 1 avoids a division by zero.
  drag->setHotSpot(QPoint(_pressedAt.x() * shot.width() / std::max(1, width()), _pressedAt.y() * shot.height() / std::max(1, height())));
  setWindowOpacity(0.4);
  _tile->setEnabled(false);
  drag->exec(Qt::MoveAction);
  _tile->setEnabled(true);
}

void CameraTileCell::dragEnterEvent(QDragEnterEvent* event) {
  const auto* mime = event->mimeData();
  // Refuses foreign drags and the cell's own camera, so a tile does not light up as a target for
  // itself.
  if (!mime->hasFormat(kCameraIdMimeType) || mime->data(kCameraIdMimeType).toStdString() == _cameraId) {
    event->ignore();
    return;
  }
  _highlighted = true;
  update();
  event->acceptProposedAction();
}

void CameraTileCell::dragLeaveEvent(QDragLeaveEvent* event) {
  _highlighted = false;
  update();
  QWidget::dragLeaveEvent(event);
}

void CameraTileCell::dropEvent(QDropEvent* event) {
  _highlighted = false;
  update();
  const auto* mime = event->mimeData();
  if (!mime->hasFormat(kCameraIdMimeType)) return;
  const auto dragged = mime->data(kCameraIdMimeType).toStdString();
  // Checked again because reordering a camera onto itself has no meaning.
  if (dragged == _cameraId) return;
  event->acceptProposedAction();
  _order.reorderCamera(dragged, _cameraId);
}

void CameraTileCell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The pen stays 2 wide and merely turns transparent without a highlight. Drawn on a rectangle
  // inset by 1, its whole width fits inside the cell.
  QPen pen(_highlighted ? palette().color(QPalette::Highlight) : QColor(Qt::transparent), 2);
  painter.setPen(pen);
  painter.drawRoundedRect(rect().adjusted(1, 1, -1, -1), 8, 8);
}

// ---------------------------------------------------------------------------------------------

CameraDevicesColumn::CameraDevicesColumn(std::shared_ptr<CameraDevicesCubit> devices, CameraSettingsCubit& settings,
                                         DevicesOrderCubit& order, QWidget* parent)
    : QWidget(parent), _devices(std::move(devices)), _settings(settings), _order(order) {
  setObjectName("cameraDevicesColumn");
  auto* layout = new QVBoxLayout(this);
  _title = new QLabel(uiTexts(parent).cameras(), this);
  _title->setObjectName("camerasTitle");
  QFont font = _title->font();
  font.setPointSize(font.pointSize() + 3);
  _title->setFont(font);
  layout->addWidget(_title);
  _grid = new QGridLayout();
  layout->addLayout(_grid);
  layout->addStretch();
  // Rebuilds even when just the loading flag or the presets change, as tiles receive these values
  // at construction.
  _cameraStates = _devices->stream().listen([this](const CameraState&) { rebuild(); });
  _orderStates = _order.stream().listen([this](const DevicesOrderState&) { rebuild(); });
  rebuild();
}

void CameraDevicesColumn::setPageActive(bool active) {
  // An unchanged value must not pass: a rebuild replaces every tile.
  if (active == _pageActive) return;
  _pageActive = active;
  rebuild();
}

std::vector<CameraTileCell*> CameraDevicesColumn::cells() const { return _cells; }

CameraTile* CameraDevicesColumn::tileOf(const std::string& cameraId) const {
  for (auto* cell : _cells) {
    // Relies on the object name that the cell's constructor sets; the two spellings have to stay
    // the same.
    if (cell->objectName().toStdString() == "camera_tile_" + cameraId) return cell->tile();
  }
  return nullptr;
}

// Discards all cells and creates new ones from the current state, so pointers obtained from
// cells() or tileOf() do not last beyond the next state change.
void CameraDevicesColumn::rebuild() {
  for (auto* cell : _cells) {
    _grid->removeWidget(cell);
    cell->hide();
    // Deferred, because a rebuild may be set off while an event handler of one of these cells is
    // still running. Until then the cell is hidden and out of the layout.
    cell->deleteLater();
  }
  _cells.clear();
  const auto& state = _devices->state();
  auto infos = state.cameraInfos();
  std::vector<std::string> ids;
  for (const auto& info : infos) ids.push_back(info->id());
  const auto sorted = _order.getSortedCameraDevicesPageCameras(ids);
  int at = 0;
  for (const auto& id : sorted) {
    auto it = std::find_if(infos.begin(), infos.end(), [&](const auto& info) { return info->id() == id; });
    // An id without a matching camera is skipped.
    if (it == infos.end()) continue;
    auto info = *it;
    // Stays empty while no presets are known for the camera, which the tile can tell apart from a
    // known but empty list.
    std::optional<std::vector<ResolutionPreset>> presets;
    if (auto p = state.supportedResolutionPresets.find(id); p != state.supportedResolutionPresets.end()) presets = p->second;
    // The callbacks may outlive the column. The cubit is kept alive by a shared pointer, while the
    // column is only watched.
    QPointer<CameraDevicesColumn> self(this);
    auto devices = _devices;
    const int index = info->index;
    CameraTileInputs inputs{info,
                            state.isLoading,
                            _pageActive,
                            presets,
                            [devices, index] { runDetached(devices->toggleSelectCamera(index)); },
                            [devices, index] { runDetached(devices->toggleSelectCamera(index)); },
                            [self, info] {
                              if (self) runDetached(self->editProperties(info));
                            }};
    auto* tile = new CameraTile(std::move(inputs), _devices, _settings, this);
    auto* cell = new CameraTileCell(id, tile, _order, this);
    cell->setFixedHeight(kCellHeight);
    // Fills row by row: the fourth cell, at = 3, lands in row 1, column 1. Since the counter moves
    // only for placed cells, a skipped id leaves no gap.
    _grid->addWidget(cell, at / 2, at % 2);
    cell->show();
    _cells.push_back(cell);
    ++at;
  }
}

QCoro::Task<> CameraDevicesColumn::editProperties(std::shared_ptr<CameraInfo> camera) {
  // The column can be destroyed at a co_await, so everything needed later is copied into locals,
  // and the column itself is reached through a guarded pointer.
  QPointer<CameraDevicesColumn> self(this);
  auto devices = _devices;
  auto* settings = &_settings;
  const auto cameraId = camera->id();
  const int index = camera->index;
  auto applied = co_await camera->applySavedPropertiesFrom(settings->getSettings(cameraId));
  if (!self) co_return;
  // The dialog does not open if the saved properties could not be applied; the reason is shown in
  // a snack bar when a messenger is found.
  if (applied.isFailure()) {
    if (auto* messenger = SnackBarMessenger::of(self)) messenger->showSnackBar(QString::fromStdString(*applied.failure()));
    co_return;
  }
  auto wrapper = std::dynamic_pointer_cast<WrapperCameraController>(camera->camera());
  const bool isUeye = oculane::Vistrel::isDevice(cameraId);
  // Runs when the user toggles the wide box, perhaps long after this point, so it captures no
  // column. The current controller is looked up then, and without one the change is refused.
  // Settings are written only after the preview has restarted, together with the resolution that
  // it was restarted with.
  CameraCaptureSettings::WideChanged onWideChanged = [devices, settings, wrapper, index, cameraId](bool wide) -> QCoro::Task<bool> {
    auto controller = wrapper ? std::dynamic_pointer_cast<oculane::CameraControllerWindows>(wrapper->controller()) : nullptr;
    if (!controller) co_return false;
    const bool restarted = co_await devices->restartCameraPreview(index, controller->resolutionPreset, wide);
    if (restarted) settings->updateCaptureSettings(cameraId, wide, std::nullopt, controller->resolutionPreset);
    co_return restarted;
  };
  // A uEye camera gets no wide choice, so the section leaves out that row. The column is passed as
  // parent because the constructor looks up its texts through it; the next statement detaches the
  // section again.
  auto* capture = new CameraCaptureSettings(cameraId, *settings, isUeye ? std::nullopt : std::optional<bool>(devices->wideModeFor(cameraId)),
                                            devices->canChooseWide(cameraId), wrapper && wrapper->isRecording(), std::move(onWideChanged),
                                            self);
  capture->setParent(nullptr);
  // Lives in the coroutine frame, so its address stays valid until the awaited dialog is finished.
  CameraPropertiesContext context(self, capture);
  co_await camera->showPropertiesDialog(
      &context, [settings, cameraId](const std::string& p, std::int64_t v, std::int64_t f) { settings->setCameraControl(cameraId, p, v, f); },
      [settings, cameraId](const std::string& p, std::int64_t v, std::int64_t f) { settings->setVideoProcAmp(cameraId, p, v, f); });
}

// ---------------------------------------------------------------------------------------------

CameraDevicesMediator::CameraDevicesMediator(std::shared_ptr<CameraDevicesCubit> devices, CameraSettingsCubit& settings,
                                             std::shared_ptr<CameraRepository> repository)
    : _devices(std::move(devices)), _settings(settings), _repository(std::move(repository)) {}

// The lookup holds a raw pointer to the settings, so it must not stay in the repository. A
// mediator that never started leaves the repository alone.
CameraDevicesMediator::~CameraDevicesMediator() {
  if (_started) _repository->setSettingsLookup({});
}

void CameraDevicesMediator::start() {
  if (_started) return;
  _started = true;
  auto* settings = &_settings;
  // Set before initialize, so cameras opened from there on can already find their settings.
  _repository->setSettingsLookup([settings](const std::string& id) { return settings->getSettings(id); });
  runDetached(_devices->initialize(_settings.getActiveCameraIds(), _settings.getResolutionPresets(), _settings.getWideModes()));
  auto devices = _devices;
  // Settings flow to the devices here, and the selection flows back below. The two streams feed
  // each other, so an extra write in either handler can return through the other.
  _settingsStates = _settings.stream().listen([devices, settings](const CameraSettingsState& state) {
    devices->applySettings(state.activeCameraIds, settings->getResolutionPresets(), settings->getWideModes());
  });
  _cameraStates = _devices->stream().listen([settings](const CameraState& state) {
    const auto ids = state.selectedCameraIds();
    settings->setActiveCameraIds(std::vector<std::string>(ids.begin(), ids.end()));
  });
}

// ---------------------------------------------------------------------------------------------

HideCameraFeature::HideCameraFeature(QWidget* child, std::shared_ptr<CameraDevicesCubit> devices, QWidget* parent)
    : QWidget(parent), _child(child), _devices(std::move(devices)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  child->setParent(this);
  layout->addWidget(child);
  _states = _devices->stream().listen([this](const CameraState&) { render(); });
  render();
}

// On Windows and macOS the content is always visible, even without cameras. On other platforms it
// appears with the first camera and vanishes with the last.
void HideCameraFeature::render() {
  const auto platform = QuantoriumPlatformCapabilities::fromContext(this).platform;
  const bool shown = platform == TargetPlatform::windows || platform == TargetPlatform::macOS || !_devices->state().cameras.empty();
  _child->setVisible(shown);
  // Hidden, it is an empty box of no size.
  setMinimumSize(0, 0);
  // QWIDGETSIZE_MAX is Qt's value for no limit, so showing the content again lifts the zero size
  // set while it was hidden.
  setMaximumSize(shown ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) : QSize(0, 0));
}

}  // namespace quantorium
