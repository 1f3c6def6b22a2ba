#pragma once
// The card of a selected camera on the measure page's device strip: a camera sign with the
// camera's name, its live preview, and "Deactivate", which takes the camera out of the selection.
//
// Thread contract: the UI thread; the camera holder outlives the card.

#include <QFrame>

#include <memory>

#include "camera/camera_devices_cubit.h"

class QLabel;
class QPushButton;

namespace quantorium {

class InitializedPreview;

class ConnectedCameraCard : public QFrame {
 public:
  ConnectedCameraCard(std::shared_ptr<CameraInfo> camera, std::shared_ptr<CameraDevicesCubit> cameras,
                      QWidget* parent = nullptr);

  QLabel* nameLabel() const { return _name; }
  QPushButton* deactivateButton() const { return _deactivate; }
  InitializedPreview* preview() const { return _preview; }

 private:
  std::shared_ptr<CameraInfo> _camera;
  std::shared_ptr<CameraDevicesCubit> _cameras;
  QLabel* _name;
  InitializedPreview* _preview;
  QPushButton* _deactivate;
};

}  // namespace quantorium
