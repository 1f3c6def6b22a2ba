#pragma once
// The tests' hold on the FT4222 stand-in: its folder beside the test executable, its control
// function (scenarios in, recorded calls out) and a binding pointed at it on a manual clock.

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_tools.h"
#include "usb_force/libft4222/lib_ft4222.h"

namespace quantorium::testing {

inline std::filesystem::path standinFolder() { return testToolPath(FT4222_STANDIN_DIR).toStdString(); }

class Standin {
 public:
  Standin() {
    // RTLD_NOW makes an unresolved function fail here rather than at a later call, and RTLD_LOCAL
    // keeps the library's symbols out of other libraries' lookups.
    _library = ::dlopen((standinFolder() / "libftd2xx.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!_library) throw std::runtime_error(std::string("stand-in not found: ") + ::dlerror());
    _control = reinterpret_cast<ControlFn>(::dlsym(_library, "FtStandin_Control"));
    if (!_control) throw std::runtime_error("stand-in has no control function");
    Ft4222LibrarySettings settings;
    settings.folder = standinFolder();
    natives = std::make_shared<Ft4222Natives>(settings);
  }
  ~Standin() { ::dlclose(_library); }
  // A copy would close the same library handle a second time.
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  nlohmann::json control(const nlohmann::json& request) const {
    std::vector<char> reply(1 << 16);
    int length = _control(request.dump().c_str(), reply.data(), static_cast<unsigned>(reply.size()));
    // A reply of 70000 characters does not fit the first 65536 bytes, so the buffer grows to
    // 70001, one more for the terminating zero, and the request is sent again. A request with a
    // long reply must therefore bear being run twice.
    if (length >= static_cast<int>(reply.size())) {
      reply.resize(static_cast<std::size_t>(length) + 1);
      length = _control(request.dump().c_str(), reply.data(), static_cast<unsigned>(reply.size()));
    }
    // On refusal the length is negative and the buffer holds the reason as text.
    if (length < 0) throw std::runtime_error(std::string("stand-in refused: ") + reply.data());
    return nlohmann::json::parse(reply.data());
  }
  void load(const nlohmann::json& scenario) const { control({{"command", "load"}, {"scenario", scenario}}); }
  nlohmann::json calls() const { return control({{"command", "calls"}}); }
  void clearCalls() const { control({{"command", "clearCalls"}}); }
  // The recorded calls of one function.
  std::vector<nlohmann::json> callsOf(const std::string& function) const {
    std::vector<nlohmann::json> out;
    for (const auto& call : calls()) {
      if (call["fn"] == function) out.push_back(call);
    }
    return out;
  }
  // The hex of every SPI transfer's first bytes, in order.
  std::vector<std::string> spiWrites() const {
    std::vector<std::string> out;
    for (const auto& call : callsOf("FT4222_SPIMaster_SingleReadWrite")) out.push_back(call["write"].get<std::string>());
    return out;
  }
  std::string pageHex(int device, int die, int pageAddress) const {
    return control({{"command", "page"}, {"device", device}, {"die", die}, {"page", pageAddress}})["hex"].get<std::string>();
  }

  LibFT4222 lib(std::chrono::microseconds busyWaitLimit = std::chrono::seconds(2)) const {
    return LibFT4222(LibFt4222Options{natives, clock, busyWaitLimit});
  }

  std::shared_ptr<Ft4222Natives> natives;
  // Loading a scenario does not replace the clock, so slept() adds up over the whole life of this
  // object.
  std::shared_ptr<ManualBlockingClock> clock = std::make_shared<ManualBlockingClock>();

 private:
  using ControlFn = int (*)(const char*, char*, unsigned);
  void* _library = nullptr;
  ControlFn _control = nullptr;
};

}  // namespace quantorium::testing
