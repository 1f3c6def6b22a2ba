#pragma once
// What the plug-in needs of the engine's textures: register a pixel-buffer texture whose pixels
// the engine pulls through a copy callback, mark a new frame available, unregister it. The runner
// binds this to the preview tiles' frames.
//
// Thread contract: every operation may be called from any thread; copy callbacks run on the
// thread the engine draws on.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quantorium::vistrel {

struct PixelBuffer {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

class TextureRegistrar {
 public:
  virtual ~TextureRegistrar() = default;
  // A negative id when the texture cannot be registered.
  virtual std::int64_t registerTexture(std::function<std::optional<PixelBuffer>()> copyPixels) = 0;
  virtual void markFrameAvailable(std::int64_t textureId) = 0;
  // done runs once the engine no longer uses the texture.
  virtual void unregisterTexture(std::int64_t textureId, std::function<void()> done) = 0;
};

}  // namespace quantorium::vistrel
