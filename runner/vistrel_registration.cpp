/*
 * Connects the camera plug-in's textures to the preview tiles. The plug-in registers a copy
 * function per texture and marks new frames; each accepted mark queues a pull on the UI thread,
 * which calls the function and publishes the picture. A mutex guards the texture table, and it is
 * released before any callback runs. One registration object owns both the textures and the
 * plug-in and fixes the order in which they go.
 */
#include "vistrel_registration.h"

#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QObject>

#include <map>
#include <mutex>

#include "camera/ui/camera_tile.h"
#include "camera/vistrel/vistrel_plugin.h"

namespace quantorium {

namespace {

// Texture ids of uEye previews, clear of the operating-system cameras' numbers.
constexpr std::int64_t kFirstTextureId = 1'000'000;

// Publishes each texture's frame into the tiles' frames on the UI thread, pulling at most one
// copy per frame the engine has not drawn yet.
class CameraFramesTextures final : public vistrel::TextureRegistrar {
 public:
  // The context object belongs to the thread that constructs it, and the queued calls run there,
  // so this must be constructed on the UI thread.
  explicit CameraFramesTextures(CameraFrames& frames) : _frames(frames), _context(std::make_unique<QObject>()) {}

  std::int64_t registerTexture(std::function<std::optional<vistrel::PixelBuffer>()> copyPixels) override {
    std::lock_guard lock(_mutex);
    const auto id = _next++;
    _textures[id] = Texture{std::move(copyPixels), false};
    return id;
  }

  void markFrameAvailable(std::int64_t textureId) override {
    {
      std::lock_guard lock(_mutex);
      auto found = _textures.find(textureId);
      // Marks that arrive while a pull is waiting are dropped: three marks in a row cause one
      // pull. An unknown id is ignored.
      if (found == _textures.end() || found->second.pending) return;
      found->second.pending = true;
    }
    QMetaObject::invokeMethod(_context.get(), [this, textureId] { pull(textureId); }, Qt::QueuedConnection);
  }

  // Returns before the texture is gone: the removal queues behind pulls already posted, so what
  // the copy function uses must stay valid until `done` runs. A pull that comes later finds no
  // entry and does nothing.
  void unregisterTexture(std::int64_t textureId, std::function<void()> done) override {
    QMetaObject::invokeMethod(
        _context.get(),
        [this, textureId, done = std::move(done)] {
          {
            std::lock_guard lock(_mutex);
            _textures.erase(textureId);
          }
          _frames.forget(textureId);
          done();
        },
        Qt::QueuedConnection);
  }

 private:
  struct Texture {
    std::function<std::optional<vistrel::PixelBuffer>()> copy;
    bool pending = false;
  };

  void pull(std::int64_t textureId) {
    std::function<std::optional<vistrel::PixelBuffer>()> copy;
    {
      std::lock_guard lock(_mutex);
      auto found = _textures.find(textureId);
      if (found == _textures.end()) return;
      // Cleared before copying, so a frame marked during the copy queues another pull and is not
      // lost.
      found->second.pending = false;
      copy = found->second.copy;
    }
    auto buffer = copy();
    if (!buffer || buffer->width <= 0 || buffer->height <= 0) return;
    // The image only borrows the buffer's memory, at width * 4 bytes a row (640 pixels take 2560),
    // so rgba must hold height such rows. The deep copy below is needed because the buffer ends
    // with this call.
    const QImage view(buffer->rgba.data(), buffer->width, buffer->height, buffer->width * 4, QImage::Format_RGBA8888);
    _frames.publish(textureId, view.copy());
  }

  CameraFrames& _frames;
  std::mutex _mutex;  // guards _textures and _next
  std::map<std::int64_t, Texture> _textures;
  std::int64_t _next = kFirstTextureId;
  // Declared last and so destroyed first, while the table and the mutex that queued calls use
  // still exist.
  std::unique_ptr<QObject> _context;  // on the UI thread; queued pulls die with it
};

struct VistrelRegistration {
  std::shared_ptr<CameraFramesTextures> textures;
  std::unique_ptr<vistrel::Plugin> plugin;  // destroyed first: it still releases textures
};

}  // namespace

// The untyped pointer still remembers how to delete a VistrelRegistration, so releasing the last
// holder shuts down the plug-in and then its textures.
std::shared_ptr<void> registerVistrelPluginFrom(MethodChannelRegistry& registry, CameraFrames& frames,
                                                const std::filesystem::path& runtimeFolder) {
  auto registration = std::make_shared<VistrelRegistration>();
  registration->textures = std::make_shared<CameraFramesTextures>(frames);
  registration->plugin = std::make_unique<vistrel::Plugin>(registry, registration->textures, runtimeFolder);
  return registration;
}

std::shared_ptr<void> registerVistrelPlugin(MethodChannelRegistry& registry, CameraFrames& frames) {
  // applicationDirPath() needs the application object to exist already.
  return registerVistrelPluginFrom(registry, frames, QCoreApplication::applicationDirPath().toStdString());
}

}  // namespace quantorium
