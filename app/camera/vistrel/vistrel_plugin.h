#pragma once
// The uEye camera plug-in behind the method channel "vistrel": lists, opens and closes cameras,
// previews them on textures, changes their properties and records MP4 files. Every call is
// handed to one worker thread and served there one at a time in arrival order; its reply (or the
// error "vistrel" with the failure's message) goes back on the thread that made the call. Without
// the vendor runtime the plug-in still registers: "devices" answers an empty list and every camera
// call fails with the missing-runtime message.
//
// Thread contract: made and destroyed on the platform (UI) thread, which must run an event loop.

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "camera/vistrel/ueye_runtime.h"
#include "camera/vistrel/vistrel_session.h"
#include "camera/vistrel/h264_hardware_encoder.h"
#include "camera/vistrel/vistrel_textures.h"
#include "core/method_channel.h"
#include "foundation/completer.h"

namespace quantorium::vistrel {

class Plugin {
 public:
  static constexpr const char* kChannel = "vistrel";

  // The runtime is looked for on the loader's path, then in applicationFolder.
  // `hardwareEncoders`: null for this platform's (none).
  Plugin(MethodChannelRegistry& registry, std::shared_ptr<TextureRegistrar> textures, std::filesystem::path applicationFolder,
         std::string libraryName = UeyeRuntime::kLibraryName, std::shared_ptr<EncoderCatalogue> hardwareEncoders = nullptr);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  bool hasRuntime() const { return _runtime->isLoaded(); }

 private:
  struct Job {
    std::string method;
    EncodableMap arguments;
    Completer<MethodResponse> reply;
  };
  void enqueue(Job job);
  void workerLoop();
  void runJob(Job& job);
  EncodableValue dispatch(const std::string& method, const EncodableMap& arguments);
  void closeSession(const std::string& id);
  std::shared_ptr<Session> sessionWithTexture(std::int64_t textureId) const;

  std::unique_ptr<UeyeRuntime> _runtime;
  QuickSyncProbe _quickSync;  // asked on the worker when the first session opens
  std::shared_ptr<TextureRegistrar> _textures;
  std::unique_ptr<QObject> _replies;  // lives on the platform thread; replies are posted to it
  std::map<std::string, std::uint32_t> _devices;
  std::map<std::string, std::shared_ptr<Session>> _sessions;
  std::mutex _queueLock;
  std::condition_variable _queueSignal;
  bool _stopping = false;
  std::deque<Job> _jobs;
  std::thread _worker;
  ChannelRegistration _registration;
};

}  // namespace quantorium::vistrel
