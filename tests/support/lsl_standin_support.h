#pragma once
// The LSL tests' hold on the stand-in: its folder beside the test executable, its control
// function (faults in, counters out), a binding pointed at it, and a discovery port of this test
// process's own, so parallel tests never see each other's streams.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lsl/lsl_binding.h"
#include "test_tools.h"

namespace quantorium::lsl::testing {

inline std::filesystem::path standinFolder() {
  return quantorium::testing::testToolPath(LSL_STANDIN_DIR).toStdString();
}

class Standin {
 public:
  Standin() {
    _library = ::dlopen((standinFolder() / "liblsl.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!_library) throw std::runtime_error(std::string("stand-in not found: ") + ::dlerror());
    _control = reinterpret_cast<ControlFn>(::dlsym(_library, "lsl_standin_control"));
    if (!_control) throw std::runtime_error("stand-in has no control function");
    control({{"command", "reset"}});
    // The stand-in binds a port the system chose and tells it back.
    discoveryPort = control({{"command", "discoveryPort"}, {"port", 0}}).at("port").get<int>();
    natives = std::make_shared<LslNatives>(LslLibrarySettings::inFolder(standinFolder()));
  }
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  nlohmann::json control(const nlohmann::json& request) const {
    std::vector<char> reply(1 << 16);
    int length = _control(request.dump().c_str(), reply.data(), static_cast<unsigned>(reply.size()));
    if (length < 0) throw std::runtime_error(std::string("stand-in refused: ") + reply.data());
    return nlohmann::json::parse(reply.data());
  }
  void fault(const std::string& function, int code, int times = 1) const {
    control({{"command", "fault"}, {"function", function}, {"code", code}, {"times", times}});
  }
  nlohmann::json counts() const { return control({{"command", "counts"}}); }
  // Calls of `function` wait inside the stand-in from hold() until release() (at most 30 s).
  void hold(const std::string& function) const { control({{"command", "hold"}, {"function", function}}); }
  void release(const std::string& function) const { control({{"command", "release"}, {"function", function}}); }
  bool held(const std::string& function) const {
    return control({{"command", "held"}, {"function", function}}).at("held").get<bool>();
  }
  // Every native object made was destroyed exactly once, and no library text is left.
  void expectAllDestroyed() const {
    const auto now = counts();
    for (const char* kind : {"info", "outlet", "inlet"}) {
      EXPECT_EQ(now[std::string(kind) + "Created"], now[std::string(kind) + "Destroyed"]) << kind;
    }
    EXPECT_EQ(now["live"], 0);
    EXPECT_EQ(now["badDestroys"], 0);
    EXPECT_EQ(now["strings"], 0);
  }

  std::shared_ptr<LslNatives> natives;
  int discoveryPort = 0;

 private:
  using ControlFn = int (*)(const char*, char*, unsigned);
  void* _library = nullptr;  // never closed: the stand-in's threads may still run
  ControlFn _control = nullptr;
};

}  // namespace quantorium::lsl::testing
