#pragma once
// The network checker: one run lists the adapters, browses for multicast DNS, checks the mDNS
// policy, tries TCP, sends UDP datagrams to this computer, reads the network category and, on
// request, the firewall rule; each step's report is published as it ends and no step stops the
// run. Commands go through a CommandRunner with argument lists. On Linux the adapters come from
// the interface list and the Windows-only checks report that they cannot run here.
//
//   auto checker = NetworkCheckerCubit::create(std::nullopt, NetworkCheckerDependencies::system(root));
//   co_await checker->checkNetworkConnection(false, 5000);
//
// Thread contract: the UI thread; a run and the registry-key action may overlap.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/state_holder.h"
#include "link/transport/endpoint.h"
#include "network_check/command_runner.h"
#include "network_check/ipv4_interfaces.h"

namespace quantorium {

enum class NetworkCheckerStep {
  generalConnectivity,
  adapters,
  mdns,
  mdnsRegistry,
  tcp,
  udp,
  privateNetwork,
  firewall,
  internetAccess,
  done,
};
enum class NetworkCheckerResult { success, warning, failure };

std::string textOf(NetworkCheckerStep step);
std::string textOf(NetworkCheckerResult result);

struct NetworkCheckerReport {
  NetworkCheckerStep step = NetworkCheckerStep::adapters;
  std::string message;
  std::vector<std::string> details;
  NetworkCheckerResult result = NetworkCheckerResult::success;
  bool operator==(const NetworkCheckerReport&) const = default;
};

// Maps kept in insertion order: the last key of a busy map is the step in progress.
using StepReports = std::vector<std::pair<NetworkCheckerStep, NetworkCheckerReport>>;
using StepFlags = std::vector<std::pair<NetworkCheckerStep, bool>>;

struct NetworkCheckerState {
  StepReports reports;
  StepFlags isBusy;
  StepFlags mdnsOnlyIsBusy;
  StepReports mdnsOnlyReports;
  bool shouldShowHelperDialog = false;
  bool operator==(const NetworkCheckerState&) const = default;
};
std::string textOf(const NetworkCheckerState& state);
std::optional<NetworkCheckerStep> currentStep(const StepFlags& busy);

struct StdOutNetworkAdapter {
  int idx = 0;
  int metric = 0;
  int mtu = 0;
  std::string state;
  std::string name;
  bool isPrimary = false;
  bool operator==(const StdOutNetworkAdapter&) const = default;
};
std::string textOf(const StdOutNetworkAdapter& adapter);

// "netsh interface ipv4 show interfaces": the rows, the most likely used one marked; none when
// the text holds no table.
std::optional<std::vector<StdOutNetworkAdapter>> parseNetshInterfaces(const std::string& output);
// Marks the connected, non-loopback row with the highest index as primary.
void markPrimaryAdapter(std::vector<StdOutNetworkAdapter>& rows);
std::vector<std::string> adapterDetailLines(const std::vector<StdOutNetworkAdapter>& rows);
NetworkCheckerReport parseFirewallResult(const std::string& output);

enum class NetworkCheckerPlatform { windows, linux };
NetworkCheckerPlatform currentNetworkCheckerPlatform();

// The browse for any DNS-SD service: the name of the first one found, none when nothing answered
// within its bound; throws when the browse cannot start.
using MdnsServiceBrowse = std::function<QCoro::Task<std::optional<std::string>>()>;

struct NetworkCheckerDependencies {
  NetworkCheckerPlatform platform = currentNetworkCheckerPlatform();
  std::shared_ptr<CommandRunner> runner;
  // The storage root; the scripts go into a private folder below its "temp".
  std::filesystem::path storageRoot;
  // The local IPv4 entries without loopback (router guess and UDP address).
  std::function<Ipv4InterfaceList()> localInterfaces;
  // The adapter rows where no netsh exists.
  std::function<std::vector<StdOutNetworkAdapter>()> platformAdapters;
  MdnsServiceBrowse mdnsBrowse;
  std::vector<std::uint16_t> routerPorts = {80, 81, 82, 83, 84, 85, 86, 87, 88, 89};
  std::uint16_t deviceTcpPort = 5000;  // tried for a listed device without a port
  std::chrono::milliseconds tcpTimeout{2000};
  std::chrono::milliseconds udpTimeout{5000};
  std::chrono::milliseconds udpInterval{1000};
  std::chrono::milliseconds registryTimeout{5000};

  static NetworkCheckerDependencies system(std::filesystem::path storageRoot);
};

// The three PowerShell scripts, as the application carries them.
struct PowerShellScript {
  const char* fileName;
  const char* text;
};
extern const PowerShellScript kCheckRegistryScript;
extern const PowerShellScript kCheckFirewallScript;
extern const PowerShellScript kAddRegistryKeyScript;

class NetworkCheckerCubit final : public Cubit<NetworkCheckerState>,
                                  public std::enable_shared_from_this<NetworkCheckerCubit> {
 public:
  static std::shared_ptr<NetworkCheckerCubit> create(std::optional<std::vector<Endpoint>> specificDevices,
                                                     NetworkCheckerDependencies dependencies);
  ~NetworkCheckerCubit() override;

  NetworkCheckerPlatform platform() const { return _d.platform; }
  // The devices the next run's TCP step probes, each at its own port (none: the router).
  void setSpecificDevices(std::optional<std::vector<Endpoint>> devices) { _specificDevices = std::move(devices); }

  QCoro::Task<> checkNetworkConnection(bool includeFirewall, int udpPort);
  QCoro::Task<> addMDNSRegistryKey();

  // The steps, each ending in a report.
  QCoro::Task<NetworkCheckerReport> checkAdapters();
  QCoro::Task<NetworkCheckerReport> checkMdns();
  QCoro::Task<NetworkCheckerReport> checkRegistry();
  QCoro::Task<NetworkCheckerReport> checkTcp(std::optional<std::vector<Endpoint>> devices);
  QCoro::Task<NetworkCheckerReport> checkUdp(int port);
  QCoro::Task<NetworkCheckerReport> checkPrivateNetwork();
  QCoro::Task<NetworkCheckerReport> checkFirewall();
  // The add report and whether the helper dialog should be offered.
  QCoro::Task<std::pair<NetworkCheckerReport, bool>> addKey();

  // The first port of `ports` that accepts a TCP connection.
  QCoro::Task<std::optional<std::uint16_t>> attemptOpenSocket(std::string address, std::vector<std::uint16_t> ports);

  // Where the scripts are written (empty before the first).
  const std::filesystem::path& scriptFolder() const { return _scriptFolder; }

 private:
  NetworkCheckerCubit(std::optional<std::vector<Endpoint>> specificDevices, NetworkCheckerDependencies dependencies)
      : Cubit(NetworkCheckerState{}), _specificDevices(std::move(specificDevices)), _d(std::move(dependencies)) {}
  // Writes the script into the private folder and reads it back; the path, or why not.
  Result<std::string, std::filesystem::path> writeScript(const PowerShellScript& script);
  QCoro::Task<CommandOutcome> runScript(const PowerShellScript& script, std::chrono::milliseconds limit);
  QCoro::Task<NetworkCheckerReport> checkRegistryWindows();
  QCoro::Task<NetworkCheckerReport> checkSpecificDevice(Endpoint device);
  QCoro::Task<NetworkCheckerReport> checkRouter();

  std::optional<std::vector<Endpoint>> _specificDevices;
  NetworkCheckerDependencies _d;
  std::filesystem::path _scriptFolder;
};

}  // namespace quantorium
