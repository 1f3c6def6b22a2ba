/*
 * Each call answers at once with a fixed value and touches no hardware: the camera is never
 * initialized, has no preview size and drops the texture callback uncalled. Only the name and the
 * id built from it differ between two instances.
 */
#pragma once
// A camera with a name and nothing behind it, for views that lay camera tiles out.

#include <string>

#include "camera/camera.h"

namespace quantorium::testing {

class NamedTestCamera final : public Camera {
 public:
  // The id is built from the member, since the parameter has already been moved from: "left" gives
  // "test:left". This needs _name to stay declared before _id, because members are initialized in
  // declaration order.
  explicit NamedTestCamera(std::string name) : _name(std::move(name)), _id("test:" + _name) {}
  const std::string& name() const override { return _name; }
  const std::string& id() const override { return _id; }
  void setOnTextureId(std::function<void(std::int64_t)>) override {}
  bool isInitialized() const override { return false; }
  std::optional<PreviewSize> previewSize() const override { return std::nullopt; }
  CameraPreview preview() override { return {}; }
  QCoro::Task<Result<std::string>> startRecording(std::string) override { co_return Success<>::empty(); }
  // Fails even after startRecording has succeeded, as no recording state is kept.
  QCoro::Task<Result<std::string, std::string>> stopRecording() override { co_return Failure(std::string("not recording")); }
  QCoro::Task<Result<std::string>> dispose() override { co_return Success<>::empty(); }
  QCoro::Task<Result<std::string, std::optional<RecordedVideoTimeline>>> recordingTimeline() override {
    co_return Success(std::optional<RecordedVideoTimeline>());
  }
  QCoro::Task<Result<std::string>> applySavedPropertiesFrom(std::optional<CameraSettingsData>) override {
    co_return Success<>::empty();
  }
  QCoro::Task<> showPropertiesDialog(QObject*, CameraPropertyChange, CameraPropertyChange) override { co_return; }
  QCoro::Task<std::optional<CameraStreamStatus>> getCurrentStreamStatus() override { co_return std::nullopt; }

 private:
  std::string _name;
  std::string _id;
};

}  // namespace quantorium::testing
