#include "camera/ui/connected_camera_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "camera/ui/camera_tile.h"
#include "foundation/detached_task.h"
#include "widgets/ui_texts.h"

namespace quantorium {

ConnectedCameraCard::ConnectedCameraCard(std::shared_ptr<CameraInfo> camera, std::shared_ptr<CameraDevicesCubit> cameras,
                                         QWidget* parent)
    : QFrame(parent), _camera(std::move(camera)), _cameras(std::move(cameras)) {
  setObjectName("connectedCameraCard");
  setProperty("cameraId", QString::fromStdString(_camera->id()));
  setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(this);
  auto* header = new QHBoxLayout;
  auto* sign = new QLabel(this);
  sign->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(20, 20));
  header->addWidget(sign);
  _name = new QLabel(QString::fromStdString(_camera->name()), this);
  _name->setObjectName("connectedCameraName");
  _name->setToolTip(_name->text());
  header->addWidget(_name, 1);
  column->addLayout(header);
  _preview = new InitializedPreview(_camera->preview().camera, this);
  _preview->setMinimumHeight(120);
  column->addWidget(_preview, 1);
  _deactivate = new QPushButton(uiTexts(parent).deactivate(), this);
  _deactivate->setObjectName("deactivateCamera");
  _deactivate->setFlat(true);
  connect(_deactivate, &QPushButton::clicked, this, [cameras = _cameras, index = _camera->index] {
    runDetached(cameras->toggleSelectCamera(index));
  });
  column->addWidget(_deactivate, 0, Qt::AlignLeft);
}

}  // namespace quantorium
