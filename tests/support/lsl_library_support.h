#pragma once
// The LSL tests' hold on the real LSL library, built by scripts/liblsl into the build folder
// (LSL_LIBRARY_BUILD_DIR): a binding pointed at it, and the library's configuration for this test
// process, which keeps every packet on 127.0.0.1 and gives the process a block of ports of its own
// (discovery and stream ports), so parallel tests never see each other's streams. The block is
// held by a socket on its last port for the rest of the process. Second processes the test starts
// inherit LSLAPICFG and QUANTORIUM_LSL_LIBRARY_DIR, so they share the block.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "lsl/lsl_natives.h"

namespace quantorium::lsl::testing {

inline std::filesystem::path realLslBuildFolder() { return LSL_LIBRARY_BUILD_DIR; }
inline std::filesystem::path realLslLibraryFolder() { return realLslBuildFolder() / "lib"; }

namespace detail {

constexpr int kFirstBlockPort = 20000;  // below the kernel's ephemeral ports
constexpr int kBlockWidth = 40;         // discovery port, 32 stream ports, the holding port
constexpr int kBlocks = 300;

// Binds the last port of a free block and keeps it bound; returns the block's first port.
inline int holdPortBlock() {
  const int first = static_cast<int>(::getpid()) % kBlocks;
  for (int step = 0; step < kBlocks; ++step) {
    const int base = kFirstBlockPort + ((first + step) % kBlocks) * kBlockWidth;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<std::uint16_t>(base + kBlockWidth - 1));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) return base;  // fd stays open
    ::close(fd);
  }
  throw std::runtime_error("no free block of LSL ports");
}

}  // namespace detail

// Points LSLAPICFG at this process's configuration (written once) and QUANTORIUM_LSL_LIBRARY_DIR at
// the library; fails when scripts/liblsl has not built the library.
inline void useRealLslLibrary() {
  if (!std::filesystem::exists(realLslLibraryFolder() / "liblsl.so.2")) {
    throw std::runtime_error("the LSL library is not built: run scripts/liblsl (scripts/test does)");
  }
  const auto run = realLslBuildFolder() / "run";
  // A process started by a test keeps the configuration (and the ports) of the test.
  if (const char* set = std::getenv("LSLAPICFG");
      set && std::filesystem::path(set).parent_path() == run && std::filesystem::exists(set)) {
    ::setenv("QUANTORIUM_LSL_LIBRARY_DIR", realLslLibraryFolder().c_str(), 1);
    return;
  }
  const auto config = run / ("lsl_api-" + std::to_string(::getpid()) + ".cfg");
  const int base = detail::holdPortBlock();
  std::filesystem::create_directories(run);
  {
    std::ofstream out(config, std::ios::trunc);
    out << "[ports]\nIPv6 = disable\nMulticastPort = " << base << "\nBasePort = " << base + 1
        << "\nPortRange = 32\n"
        << "[multicast]\nResolveScope = machine\nMachineAddresses = {127.0.0.1}\nLinkAddresses = {}\n"
           "SiteAddresses = {}\nOrganizationAddresses = {}\nGlobalAddresses = {}\n"
           "[lab]\nKnownPeers = {127.0.0.1}\n"
           "[tuning]\nMulticastMinRTT = 0.1\nUnicastMinRTT = 0.1\n"
           "[log]\nlevel = -2\n";
    if (!out) throw std::runtime_error("cannot write " + config.string());
  }
  ::setenv("LSLAPICFG", config.c_str(), 1);
  ::setenv("QUANTORIUM_LSL_LIBRARY_DIR", realLslLibraryFolder().c_str(), 1);
}

// A binding on the real library, its configuration in place.
class RealLsl {
 public:
  RealLsl() {
    useRealLslLibrary();
    natives = std::make_shared<LslNatives>(LslLibrarySettings{{realLslLibraryFolder() / "liblsl.so.2"}});
  }
  std::shared_ptr<LslNatives> natives;
};

}  // namespace quantorium::lsl::testing
