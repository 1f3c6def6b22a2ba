/*
 * Runs the network diagnostics as a chain of coroutines and publishes a new state after each step.
 * Every step returns one report; the run stores it, marks the next step as busy and emits. On
 * Windows several steps run commands or PowerShell scripts and read the text they print, so script
 * wording and parser belong together. The command runner, the interface lists and the mDNS browse
 * come in through the dependencies, while TCP and UDP sockets are opened here. Each coroutine
 * holds a shared pointer to the cubit, which therefore lives until its work ends.
 */
#include "network_check/network_checker.h"

#include <QCoro/QCoroAbstractSocket>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/async.h"
#include "foundation/completer.h"
#include "foundation/named_loggers.h"
#include "link/discovery/mdns_client.h"
#include "link/discovery/mdns_scan.h"

namespace quantorium {

namespace {

constexpr const char* kNotHere = " cannot be checked on this computer: it is a Windows setting.";

std::string lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
  // above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Also takes off the carriage return that a Windows line keeps after a split at the line feed.
// Text made of blanks alone gives an empty string.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Keeps empty parts: "a::b" at ':' gives "a", "" and "b". Empty text gives one empty part, so the
// result has at least one element.
std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(at, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Takes the whole text or nothing: "12" gives 12, "12ms" gives 0 because two of four characters
// were used. Empty text, words and numbers too large for an int, such as 4294967295, end in the
// catch and give 0 as well.
int integerOr0(const std::string& text) {
  try {
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    return used == text.size() ? value : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// Treats a list of pairs as a map that remembers order: a known step is replaced where it stands,
// a new one goes to the end. currentStep() relies on this, because it takes the last entry as the
// current step.
template <class Map, class Value>
void put(Map& map, NetworkCheckerStep step, Value value) {
  for (auto& [key, held] : map) {
    if (key == step) {
      held = std::move(value);
      return;
    }
  }
  map.emplace_back(step, std::move(value));
}

NetworkCheckerReport report(NetworkCheckerStep step, std::string message, NetworkCheckerResult result,
                            std::vector<std::string> details = {}) {
  return {step, std::move(message), std::move(details), result};
}

}  // namespace

// The names are looked up by the enumerator's number, so a step that is added or moved needs the
// same change in this array; an index past its end would read outside it.
std::string textOf(NetworkCheckerStep step) {
  static constexpr const char* names[] = {"generalConnectivity", "adapters", "mdns",     "mdnsRegistry",  "tcp",
                                "udp",                 "private",  "firewall", "internetAccess", "done"};
  return std::string("NetworkCheckerStep.") + names[static_cast<int>(step)];
}

std::string textOf(NetworkCheckerResult result) {
  static constexpr const char* names[] = {"success", "warning", "failure"};
  return std::string("NetworkCheckerResult.") + names[static_cast<int>(result)];
}

std::string textOf(const NetworkCheckerState& state) {
  return "NetworkCheckerState(reports: " + std::to_string(state.reports.size()) +
         ", registry reports: " + std::to_string(state.mdnsOnlyReports.size()) + ")";
}

std::string textOf(const StdOutNetworkAdapter& adapter) {
  return "StdOutNetworkAdapter{idx: " + std::to_string(adapter.idx) + ", name: " + adapter.name + "}";
}

// Reads the last entry and not its flag. With adapters at false followed by mdns at true the
// answer is mdns; after a run it is done. An empty list means that no run has started.
std::optional<NetworkCheckerStep> currentStep(const StepFlags& busy) {
  if (busy.empty()) return std::nullopt;
  return busy.back().first;
}

// Decided when the program is built. Whatever is not Windows counts as linux here.
NetworkCheckerPlatform currentNetworkCheckerPlatform() {
#ifdef Q_OS_WIN
  return NetworkCheckerPlatform::windows;
#else
  return NetworkCheckerPlatform::linux;
#endif
}

// Picks the connected row with the highest index, leaving out names that contain "Loopback". The
// comparison with "connected" is exact, so other sources of rows must write the state in that
// form. When no row qualifies, none is marked.
void markPrimaryAdapter(std::vector<StdOutNetworkAdapter>& rows) {
  auto& log = *zelvoLog();
  log.debug("trying to find the primarily used adapter while skipping disconnected and Loopback Adapters. Finding the "
            "adapter with the highest index of the bunch..");
  StdOutNetworkAdapter* best = nullptr;
  for (auto& row : rows) {
    if (row.state != "connected" || row.name.find("Loopback") != std::string::npos) continue;
    // With equal indexes the earlier row stays: of 5, 12 and 12 the first 12 wins.
    if (best && best->idx >= row.idx) {
      log.debug("Propbably not the primarily used adapter: " + textOf(row));
      continue;
    }
    if (best) log.debug("Propbably not the primarily used adapter: " + textOf(*best));
    best = &row;
  }
  if (!best) return;
  best->isPrimary = true;
  log.debug("Found the (probably) primarily used adapter: " + textOf(*best));
}

// Reads the table that netsh prints, skipping the three lines before its rows. It gives no value,
// rather than an empty list, when no row can be read, and checkAdapters() turns that into its
// warning.
std::optional<std::vector<StdOutNetworkAdapter>> parseNetshInterfaces(const std::string& output) {
  auto& log = *zelvoLog();
  log.debug("Attempting to parse netsh output...");
  const auto lines = split(output, '\n');
  if (lines.size() < 3) {
    log.debug("Not enough lines in output to parse adapters.");
    return std::nullopt;
  }
  std::vector<std::string> kept;
  for (std::size_t i = 3; i < lines.size(); ++i) {
    // Drops empty lines and those that hold nothing but a carriage return.
    if (lines[i].size() > 1) kept.push_back(lines[i]);
  }
  log.debug("found " + std::to_string(kept.size()) + " interesting lines in output.");
  std::vector<StdOutNetworkAdapter> rows;
  for (const auto& line : kept) {
    log.debug("Parsing line: " + line);
    // Parts at runs of white space; a leading blank gives an empty first part, a row that begins
    // with its index (three digits) gets one in its place so the columns stay where they are.
    std::vector<std::string> parts{""};
    std::istringstream words(line);
    std::string word;
    while (words >> word) parts.push_back(word);
    // Five parts are the empty first one plus index, metric, MTU and state; the name may be
    // missing.
    if (parts.size() < 5) {
      log.debug("Not enough parts in line to parse adapter: " + line);
      continue;
    }
    StdOutNetworkAdapter row;
    // A line "12  25  1500  connected  Ethernet 2" gives index 12, metric 25, MTU 1500, state
    // connected and the name "Ethernet 2".
    row.idx = integerOr0(parts[1]);
    row.metric = integerOr0(parts[2]);
    row.mtu = integerOr0(parts[3]);
    row.state = parts[4];
    std::string name;
    // The name may contain blanks, so the remaining words are joined again; a run of blanks inside
    // it becomes one.
    for (std::size_t i = 5; i < parts.size(); ++i) name += (i > 5 ? " " : "") + parts[i];
    row.name = trim(name);
    log.debug("Parsed adapter: idx: " + std::to_string(row.idx) + ", metric: " + std::to_string(row.metric) +
              ", mtu: " + std::to_string(row.mtu) + ", state: " + row.state + ", name: " + row.name);
    rows.push_back(std::move(row));
  }
  if (rows.empty()) {
    log.debug("No adapters found in output.");
    return std::nullopt;
  }
  markPrimaryAdapter(rows);
  return rows;
}

// Sorts a copy with the primary adapter first and the others by index. The order carries the
// headings: the primary row writes "Not used:" after itself, so the rest must follow it. Without a
// primary adapter there are no headings, just one line per adapter.
std::vector<std::string> adapterDetailLines(const std::vector<StdOutNetworkAdapter>& rows) {
  auto sorted = rows;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    if (a.isPrimary != b.isPrimary) return a.isPrimary;
    return a.idx < b.idx;
  });
  std::vector<std::string> lines;
  for (const auto& row : sorted) {
    if (row.isPrimary) {
      lines.push_back("Primarily used adapter in Zelvo Quantorium:");
      lines.push_back(row.name + " - " + row.state);
      lines.push_back("");
      lines.push_back("Not used:");
    } else {
      lines.push_back(row.name + " - " + row.state);
    }
  }
  return lines;
}

// Looks for a line with the action "allow" directly followed by a line whose value is "outbound",
// and returns success at the first such pair. Without one, the last line that says something about
// the rule or the access decides; output that mentions neither leaves the "not found" failure.
NetworkCheckerReport parseFirewallResult(const std::string& output) {
  auto current = report(NetworkCheckerStep::firewall, "Windows Firewall rule for Zelvo Quantorium not found",
                        NetworkCheckerResult::failure);
  const auto lines = split(output, '\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (line.find("Action") != std::string::npos) {
      const auto parts = split(line, ':');
      // "Action : Allow" splits into two parts, and trimming and lowering make case and line ends
      // irrelevant. The test on i + 1 keeps an action in the last line from reading past the end.
      if (parts.size() == 2 && lower(trim(parts[1])) == "allow" && i + 1 < lines.size()) {
        const auto next = split(lines[i + 1], ':');
        if (next.size() >= 2 && lower(trim(next[1])) == "outbound") {
          return report(NetworkCheckerStep::firewall, "Outbound Windows Firewall rule for Zelvo Quantorium found!",
                        NetworkCheckerResult::success);
        }
      }
      // The search goes on after this, because the output lists several rules when several match
      // and a later one may still be the pair looked for.
      current = report(NetworkCheckerStep::firewall,
                       "Windows Firewall rule for Zelvo Quantorium found but couldnt determine if enabled or disabled",
                       NetworkCheckerResult::warning,
                       {"Please check your firewall settings and make sure the app has an outbound rule set to enabled."});
    }
    if (line.find("Access denied") != std::string::npos) {
      current = report(NetworkCheckerStep::firewall,
                       "Access denied, couldnt check Windows firewall rule. Try running as administrator.",
                       NetworkCheckerResult::failure);
    }
  }
  return current;
}

// Ends with exit code 0 for both answers and tells them apart by its sentence.
// checkRegistryWindows() searches for "The registry key exists.", so that wording must stay the
// same in both places.
const PowerShellScript kCheckRegistryScript{
    "check_registry.ps1",
    "$path = 'HKLM:\\Software\\Policies\\Microsoft\\Windows NT\\DNSClient'\r\n"
    "$value = Get-ItemProperty -Path $path -Name 'EnableMulticast' -ErrorAction SilentlyContinue\r\n"
    "if ($null -ne $value -and $value.EnableMulticast -eq 0) {\r\n"
    "  Write-Output 'The registry key exists.'\r\n"
    "} else {\r\n"
    "  Write-Output 'The registry key does not exist.'\r\n"
    "}\r\n"
    "exit 0\r\n"};

// Prints the action and, right after it, the direction, because parseFirewallResult() looks at the
// line that follows the action. "Access denied" is also matched word for word there. A query that
// finds no rule prints nothing and is thus reported as not found.
const PowerShellScript kCheckFirewallScript{
    "check_firewall.ps1",
    "try {\r\n"
    "  $rules = Get-NetFirewallRule -DisplayName '*Zelvo Quantorium*' -ErrorAction Stop\r\n"
    "  foreach ($rule in $rules) {\r\n"
    "    Write-Output ('Enabled : ' + $rule.Enabled)\r\n"
    "    Write-Output ('Action : ' + $rule.Action)\r\n"
    "    Write-Output ('Direction : ' + $rule.Direction)\r\n"
    "  }\r\n"
    "} catch [Microsoft.Management.Infrastructure.CimException] {\r\n"
    "  if ($_.Exception.Message -match 'denied') { Write-Output 'Access denied' }\r\n"
    "} catch {\r\n"
    "}\r\n"
    "exit 0\r\n"};

// Creates the key first where it is missing, since a value needs a key to stand in; -Force
// replaces a value that already exists. addKey() depends on two texts from here: "EnableMulticast
// : 0" from the formatted list for success, and "access is not allowed" on standard error for
// missing rights.
const PowerShellScript kAddRegistryKeyScript{
    "add_reg_key.ps1",
    "$path = 'HKLM:\\Software\\Policies\\Microsoft\\Windows NT\\DNSClient'\r\n"
    "try {\r\n"
    "  if (-not (Test-Path $path)) { New-Item -Path $path -Force -ErrorAction Stop | Out-Null }\r\n"
    "  New-ItemProperty -Path $path -Name 'EnableMulticast' -PropertyType DWORD -Value 0 -Force -ErrorAction Stop |\r\n"
    "    Format-List EnableMulticast\r\n"
    "} catch [System.UnauthorizedAccessException], [System.Security.SecurityException] {\r\n"
    "  [Console]::Error.WriteLine('access is not allowed')\r\n"
    "  exit 1\r\n"
    "}\r\n"
    "exit 0\r\n"};

// Gives the parts that reach the real system; fields not set here keep their defaults.
NetworkCheckerDependencies NetworkCheckerDependencies::system(std::filesystem::path storageRoot) {
  NetworkCheckerDependencies d;
  d.runner = std::make_shared<ProcessCommandRunner>();
  d.storageRoot = std::move(storageRoot);
  d.localInterfaces = [] { return systemIpv4Interfaces(); };
  d.platformAdapters = [] {
    std::vector<StdOutNetworkAdapter> rows;
    for (const auto& interface : QNetworkInterface::allInterfaces()) {
      const auto flags = interface.flags();
      StdOutNetworkAdapter row;
      row.idx = interface.index();
      row.mtu = interface.maximumTransmissionUnit();
      row.name = interface.humanReadableName().toStdString();
      if (flags.testFlag(QNetworkInterface::IsLoopBack)) {
        // This state differs from "connected", so markPrimaryAdapter() passes over a loopback
        // interface whatever its name is.
        row.state = "loopback";
      } else {
        // An interface can be switched on without being in operation, for example with no cable;
        // it takes both flags to count as connected.
        const bool up = flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning);
        row.state = up ? "connected" : "disconnected";
      }
      rows.push_back(std::move(row));
    }
    return rows;
  };
  d.mdnsBrowse = []() -> QCoro::Task<std::optional<std::string>> {
    const auto interfaces = systemIpv4Interfaces();
    // The exception is caught in checkMdns(), which logs it and reports its usual warning.
    if (interfaces.isFailure() || interfaces.value().empty()) throw std::runtime_error("no IPv4 interface to browse on");
    MdnsClientSettings settings;
    // The browse runs on the first listed interface alone; a service that is reachable over
    // another one is not seen.
    settings.interfaceAddress = interfaces.value().front().address;
    auto client = MdnsClient::start(settings, MdnsScan::bindMdnsSocket, Clock::system());
    // This name is the DNS-SD query for service types in general, so any device that announces a
    // service can answer it. The wait ends after five seconds.
    const auto found = co_await client->first("_services._dns-sd._udp.local", DnsRecordType::ptr, std::chrono::seconds(5));
    client->stop();
    // The answer arrives inside the client's socket handler: free the client only after it.
    co_await yieldToEventLoop();
    if (!found) co_return std::nullopt;
    co_return found->data;
  };
  return d;
}

// The cubit has to be owned by a shared pointer from the start, because its coroutines call
// shared_from_this(), which throws for an object that no shared pointer owns.
std::shared_ptr<NetworkCheckerCubit> NetworkCheckerCubit::create(std::optional<std::vector<Endpoint>> specificDevices,
                                                                 NetworkCheckerDependencies dependencies) {
  return std::shared_ptr<NetworkCheckerCubit>(new NetworkCheckerCubit(std::move(specificDevices), std::move(dependencies)));
}

// Removes the folder with the scripts, if one was made. The error code overload is used so that a
// failed removal does not throw out of the destructor. Running coroutines own the cubit, so the
// folder is not taken away under a script they wait for.
NetworkCheckerCubit::~NetworkCheckerCubit() {
  if (_scriptFolder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(_scriptFolder, ignored);
}

// Runs the steps strictly one after another. After the first, the state holds the adapter report
// and the steps adapters (false) and mdns (true); at the end "done" stays marked as true. The
// reports of the registry row and the helper flag are left as they are.
QCoro::Task<> NetworkCheckerCubit::checkNetworkConnection(bool includeFirewall, int udpPort) {
  auto self = shared_from_this();
  auto first = state();
  first.reports.clear();
  first.isBusy = {{NetworkCheckerStep::adapters, true}};
  emit(first);
  // A copy, so that a change of the specific devices during the run takes effect with the next
  // one.
  const auto devices = _specificDevices;
  auto record = [this](const NetworkCheckerReport& done, NetworkCheckerStep step, NetworkCheckerStep next) {
    // The state is read anew for each record: an add may have emitted its own changes while this
    // run was waiting, and an older copy would undo them.
    auto s = state();
    put(s.reports, step, done);
    put(s.isBusy, step, false);
    put(s.isBusy, next, true);
    emit(std::move(s));
  };
  using S = NetworkCheckerStep;
  record(co_await checkAdapters(), S::adapters, S::mdns);
  record(co_await checkMdns(), S::mdns, S::mdnsRegistry);
  record(co_await checkRegistry(), S::mdnsRegistry, S::tcp);
  record(co_await checkTcp(devices), S::tcp, S::udp);
  record(co_await checkUdp(udpPort), S::udp, S::privateNetwork);
  // Without the firewall step the run goes straight to "done", so the progress line does not name
  // a step that is not coming.
  record(co_await checkPrivateNetwork(), S::privateNetwork, includeFirewall ? S::firewall : S::done);
  if (includeFirewall) record(co_await checkFirewall(), S::firewall, S::done);
}

// Reads the registry, publishes what it found, and then tries to add the key whatever the first
// answer was. Both results are stored under the mdnsRegistry step, so the second replaces the
// first. It works on the mdnsOnly fields and leaves the reports of a full run alone.
QCoro::Task<> NetworkCheckerCubit::addMDNSRegistryKey() {
  auto self = shared_from_this();
  using S = NetworkCheckerStep;
  auto first = state();
  first.mdnsOnlyReports.clear();
  first.mdnsOnlyIsBusy = {{S::mdns, true}};
  emit(first);
  const auto checked = co_await checkRegistry();
  auto second = state();
  put(second.mdnsOnlyIsBusy, S::mdns, false);
  put(second.mdnsOnlyIsBusy, S::mdnsRegistry, true);
  put(second.mdnsOnlyReports, S::mdnsRegistry, checked);
  emit(second);
  const auto outcome = co_await addKey();
  auto last = state();
  put(last.mdnsOnlyIsBusy, S::mdnsRegistry, false);
  put(last.mdnsOnlyIsBusy, S::done, true);
  put(last.mdnsOnlyReports, S::mdnsRegistry, outcome.first);
  // True makes the page show its Help button in place of Add, for the case where the user has to
  // set the key with other rights.
  last.shouldShowHelperDialog = outcome.second;
  emit(last);
}

// Takes the adapters from netsh on Windows and from the injected list elsewhere. A platform
// without such a list, an empty list and a table that cannot be read all leave the rows unset and
// end in the same warning.
QCoro::Task<NetworkCheckerReport> NetworkCheckerCubit::checkAdapters() {
  auto self = shared_from_this();
  auto& log = *zelvoLog();
  log.debug("Checking network adapters...");
  std::optional<std::vector<StdOutNetworkAdapter>> rows;
  if (_d.platform == NetworkCheckerPlatform::windows) {
    log.debug("cmd /c netsh interface ipv4 show interfaces");
    const auto outcome = co_await _d.runner->run("cmd", {"/c", "netsh interface ipv4 show interfaces"});
    if (outcome.isFailure()) {
      co_return report(NetworkCheckerStep::adapters, "Adapters check failed: " + outcome.failure()->describe(),
                       NetworkCheckerResult::failure);
    }
    log.debug("STDOUT of command ran by command line:\n" + outcome.value().standardOutput);
    rows = parseNetshInterfaces(outcome.value().standardOutput);
  } else if (_d.platformAdapters) {
    auto listed = _d.platformAdapters();
    if (!listed.empty()) {
      // parseNetshInterfaces() marks the primary adapter itself; the injected list arrives
      // unmarked, so it is done here.
      markPrimaryAdapter(listed);
      rows = std::move(listed);
    }
  }
  if (!rows) co_return report(NetworkCheckerStep::adapters, "Adapters check not supported on this platform", NetworkCheckerResult::warning);
  co_return report(NetworkCheckerStep::adapters, "Found " + std::to_string(rows->size()) + " adapters ",
                   NetworkCheckerResult::success, adapterDetailLines(*rows));
}

// Anything but an answer is a warning and not a failure, since a quiet network does not prove that
// mDNS is broken. That covers a missing browse function, no service found and an exception.
QCoro::Task<NetworkCheckerReport> NetworkCheckerCubit::checkMdns() {
  auto self = shared_from_this();
  const auto fallback = report(NetworkCheckerStep::mdns, "mDNS service not found, couldnt infer if mDNS is set up properly",
                               NetworkCheckerResult::warning);
  if (!_d.mdnsBrowse) co_return fallback;
  try {
    const auto found = co_await _d.mdnsBrowse();
    if (!found) co_return fallback;
    zelvoLog()->debug("mDNS event: service found, " + *found);
    co_return report(NetworkCheckerStep::mdns, "mDNS service found, random lookup successful: " + *found,
                     NetworkCheckerResult::success);
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("mDNS browse failed: ") + error.what());
  }
  co_return fallback;
}

// Writes a script into a folder of this cubit and gives its path, or the reason why that failed.
// The folder is made at the first script and used again for later ones; the file is overwritten
// each time.
Result<std::string, std::filesystem::path> NetworkCheckerCubit::writeScript(const PowerShellScript& script) {
  namespace fs = std::filesystem;
  if (_scriptFolder.empty()) {
    std::error_code error;
    const auto temp = _d.storageRoot / "temp";
    fs::create_directories(temp, error);
    if (error) return Failure("cannot create " + temp.string() + ": " + error.message());
    // Our own folder, closed to other users, so nobody swaps a script between writing and running.
    std::string pattern = (temp / "network_check-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in the string, so from here on the
    // pattern is the real path.
    if (!mkdtemp(pattern.data())) return Failure("cannot create a private script folder: " + std::string(std::strerror(errno)));
    chmod(pattern.c_str(), 0700);
    // Remembered after the folder exists, so a failed attempt is tried again at the next script.
    _scriptFolder = pattern;
  }
  const auto path = _scriptFolder / script.fileName;
  {
    // Binary mode keeps the text byte for byte; its lines already end in carriage return and line
    // feed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << script.text;
    // Buffered bytes are pushed out first, so that a full disk shows in the stream's state at the
    // test below.
    out.flush();
    if (!out) return Failure("cannot write " + path.string());
  }
  // The file is read back before it is used, so a script that differs from its text ends as a
  // failure instead of being run.
  std::ifstream in(path, std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (back != script.text) return Failure(path.string() + " does not hold the script it was given");
  return Success(path);
}

// Folds a script that cannot be written into the same failure type as a program that cannot start,
// so callers handle one kind of error. A script that ends with a code other than 0 still counts as
// a successful outcome here; callers test the exit code. The script comes in by reference, so it
// must outlive the call, as the constants above do.
QCoro::Task<CommandOutcome> NetworkCheckerCubit::runScript(const PowerShellScript& script, std::chrono::milliseconds limit) {
  auto self = shared_from_this();
  const auto path = writeScript(script);
  if (path.isFailure()) {
    co_return Failure(CommandFailure{CommandFailureKind::notStarted, "powershell", *path.failure()});
  }
  zelvoLog()->debug(std::string("Script content: ") + script.text);
  auto outcome = co_await _d.runner->run("powershell", {"-File", path.value().string()}, limit);
  if (outcome.isSuccess()) {
    zelvoLog()->debug("stdout: " + outcome.value().standardOutput);
    zelvoLog()->debug("stderr: " + outcome.value().standardError);
  }
  co_return outcome;
}

QCoro::Task<NetworkCheckerReport> NetworkCheckerCubit::checkRegistry() {
  auto self = shared_from_this();
  if (_d.platform != NetworkCheckerPlatform::windows) {
    co_return report(NetworkCheckerStep::mdnsRegistry, std::string("The mDNS registry policy") + kNotHere,
                     NetworkCheckerResult::warning);
  }
  co_return co_await checkRegistryWindows();
}

// Keeps three cases apart: a script that did not run gives a failure with the reason as detail, an
// exit code other than 0 gives the plain failure, and otherwise the printed sentence decides.
QCoro::Task<NetworkCheckerReport> NetworkCheckerCubit::checkRegistryWindows() {
  auto self = shared_from_this();
  const auto failed = report(NetworkCheckerStep::mdnsRegistry, "Failed to check registry for mDNS service key.",
                             NetworkCheckerResult::failure);
  zelvoLog()->debug("Checking registry key for mDNS service");
  const auto outcome = co_await runScript(kCheckRegistryScript, _d.registryTimeout);
  if (outcome.isFailure()) {
    zelvoLog()->warning("Failed to check registry key: " + outcome.failure()->describe());
    auto shown = failed;
    shown.details = {outcome.failure()->describe()};
    co_return shown;
  }
  const auto& output = outcome.value();
  zelvoLog()->debug("Process exited with code: " + std::to_string(output.exitCode));
  if (output.exitCode != 0) {
    zelvoLog()->error("Process failed with stderr: " + output.standardError);
    co_return failed;
  }
  // The script's other sentence, "The registry key does not exist.", does not contain this one, so
  // a simple search is enough.
  if (output.standardOutput.find("The registry key exists.") != std::string::npos) {
    co_return report(NetworkCheckerStep::mdnsRegistry, "Registry key enabling mDNS on your system found!",
                     NetworkCheckerResult::success);
  }
  co_return report(NetworkCheckerStep::mdnsRegistry, "Registry key enabling mDNS on your system has not been found",
                   NetworkCheckerResult::failure);
}

// Tries the ports in the given order and returns the first that accepts a connection, or nothing.
// Each attempt has its own socket and its own time limit, so three silent ports can take three
// times the limit.
QCoro::Task<std::optional<std::uint16_t>> NetworkCheckerCubit::attemptOpenSocket(std::string address,
                                                                                std::vector<std::uint16_t> ports) {
  auto self = shared_from_this();
  const QHostAddress host(QString::fromStdString(address));
  // Names are not resolved: the address has to be written as IPv4 numbers.
  if (host.isNull() || host.protocol() != QAbstractSocket::IPv4Protocol) {
    zelvoLog()->warning("Not an IPv4 address: " + address);
    co_return std::nullopt;
  }
  for (const auto port : ports) {
    QTcpSocket socket;
    const bool connected = co_await qCoro(socket).connectToHost(host, port, QIODevice::ReadWrite, _d.tcpTimeout);
    if (connected) {
      // Drops the connection at once, without the orderly close; the check needs no more than the
      // proof that it opened.
      socket.abort();
      co_return port;
    }
    zelvoLog()->warning("TCP connection to " + address + ":" + std::to_string(port) +
                        " failed: " + socket.errorString().toStdString());
  }
  co_return std::nullopt;
}

QCoro::Task<NetworkCheckerReport> NetworkCheckerCubit::checkSpecificDevice(Endpoint device) {
  auto self = shared_from_this();
  // The device's own command port: a device listens there and nowhere else.
  const auto tried = device.port > 0 && device.port <= 65535 ? static_cast<std::uint16_t>(device.port) : _d.deviceTcpPort;
  const auto where = device.ip + ":" + std::to_string(tried);
  const auto port = co_await attemptOpenSocket(device.ip, {tried});
  if (port) {
    co_return report(NetworkCheckerStep::tcp, "Example TCP connection to " + where + " succesfull",
                     NetworkCheckerResult::success);
  }
  co_return report(NetworkCheckerStep::tcp, "Example TCP connection to " + where + " failed.", NetworkCheckerResult::failure);
}

QCoro::Task<NetworkCheckerReport> NetworkCheckerCubit::checkRouter() {
  auto self = shared_from_this();
  const auto warning = report(NetworkCheckerStep::tcp,
                              "Couldnt read router ip, failed to check if tcp connection is possible",
                              NetworkCheckerResult::warning);
  const auto listed = _d.localInterfaces ? _d.localInterfaces() : Ipv4InterfaceList(Success(std::vector<Ipv4InterfaceEntry>{}));
  std::optional<std::string> router;
  if (listed.isSuccess()) {
    for (const auto& entry : listed.value()) {
      const auto parts = split(entry.address, '.');
      // Addresses in 169.254 are link-local, which a computer gives itself when it is assigned
      // none, so they lead to no router.
      if (parts.size() == 4 && entry.address.rfind("169.254.", 0) != 0) {
        router = parts[0] + "." + parts[1] + "." + parts[2] + ".1";
        break;
      }
    }
  }
  if (!router) {
    zelvoLog()->warning(listed.isFailure() ? "Couldnt read router ip: " + listed.failure()->message
                                           : std::string("Couldnt read router ip: no IPv4 address"));
    co_return warning;
  }
  const auto port = co_await attemptOpenSocket(*router, _d.routerPorts);
  if (port) {
    co_return report(NetworkCheckerStep::tcp,
                     "Example TCP connection to router (" + *router + ":" + std::to_string(*port) + ") succesfull",
                     NetworkCheckerResult::success);
  }
  co_return report(NetworkCheckerStep::tcp, "Example TCP connection to " + *router + " failed.", NetworkCheckerResult::failure);
}

// An unset list and an empty one both go to the router, so an active switch without any address
// still tests a connection. Devices are tried one at a time.
QCoro::Task<NetworkCheckerReport> NetworkCheckerCubit::checkTcp(std::optional<std::vector<Endpoint>> devices) {
  auto self = shared_from_this();
  if (devices && !devices->empty()) {
    NetworkCheckerReport last;
    for (const auto& device : *devices) last = co_await checkSpecificDevice(device);
    co_return last;
  }
  co_return co_await checkRouter();
}

// Sends a datagram from a bound socket to that same address and port and waits for it to come
// back. Two timers drive it: one sends up to three times, the other ends the wait. Whichever comes
// first, the matching datagram or the time limit, completes the outcome that this coroutine
// awaits.
QCoro::Task<NetworkCheckerReport> NetworkCheckerCubit::checkUdp(int port) {
  auto self = shared_from_this();
  auto& log = *zelvoLog();
  const auto listed = _d.localInterfaces ? _d.localInterfaces() : Ipv4InterfaceList(Success(std::vector<Ipv4InterfaceEntry>{}));
  if (listed.isFailure()) {
    co_return report(NetworkCheckerStep::udp, "UDP check failed: " + listed.failure()->message, NetworkCheckerResult::failure);
  }
  std::string names;
  for (const auto& entry : listed.value()) names += (names.empty() ? "" : ", ") + entry.name;
  log.debug("Checking UDP connectivity by first getting the local ip adress of the system. Found interfaces: " + names);
  std::optional<Ipv4InterfaceEntry> local;
  for (const auto& entry : listed.value()) {
    if (entry.address.find('.') != std::string::npos && entry.address.rfind("169.254.", 0) != 0) {
      local = entry;
      break;
    }
  }
  if (!local) {
    log.debug("No local IP address found.");
    co_return report(NetworkCheckerStep::udp, "No local IP address of your system found to perform the udp check with.",
                     NetworkCheckerResult::warning);
  }
  log.debug("Found local ip address " + local->address + " on interface " + local->name);
  // Checked before the cast to 16 bits below, where 70000 would silently become 4464.
  if (port < 1 || port > 65535) {
    co_return report(NetworkCheckerStep::udp, "UDP check failed: port " + std::to_string(port) + " is out of range",
                     NetworkCheckerResult::failure);
  }
  const QHostAddress address(QString::fromStdString(local->address));
  auto socket = std::make_shared<QUdpSocket>();
  // The flags allow the port to be shared with a program that permits it too. Datagrams meant for
  // others can therefore arrive here, which the reader below has to sort out.
  if (!socket->bind(address, static_cast<quint16>(port), QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
    co_return report(NetworkCheckerStep::udp, "UDP check failed: " + socket->errorString().toStdString(),
                     NetworkCheckerResult::failure);
  }
  // Only our own datagrams count: from this socket, carrying this run's token.
  const auto token = "Test:" + QString::number(QRandomGenerator::system()->generate64(), 16).toStdString();
  const QByteArray payload = QByteArray::fromStdString(token);
  const auto boundPort = socket->localPort();
  Completer<NetworkCheckerReport> outcome;
  auto timeout = std::make_shared<QTimer>();
  timeout->setSingleShot(true);
  QObject::connect(timeout.get(), &QTimer::timeout, [outcome]() mutable {
    outcome.complete(report(NetworkCheckerStep::udp, "UDP check timed out.", NetworkCheckerResult::failure));
  });
  // The handler holds the plain pointer: a shared one, stored in the socket's own connection,
  // would keep the socket alive for good. The send timer below captures itself in the same way.
  QObject::connect(socket.get(), &QUdpSocket::readyRead, [socket = socket.get(), outcome, payload, address, boundPort]() mutable {
    while (socket->hasPendingDatagrams()) {
      QHostAddress from;
      quint16 fromPort = 0;
      // pendingDatagramSize() gives -1 when nothing is waiting, which must not become the size of
      // the array.
      QByteArray datagram(static_cast<int>(std::max<qint64>(socket->pendingDatagramSize(), 0)), '\0');
      socket->readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
      // Token, port and address must all match. The tolerant comparison accepts the IPv4 address
      // in its IPv6-mapped form too, as a socket may report it.
      if (datagram != payload || fromPort != boundPort || !from.isEqual(address, QHostAddress::TolerantConversion)) {
        zelvoLog()->debug("Ignored a datagram that is not this check's from " + from.toString().toStdString() + ":" +
                          std::to_string(fromPort));
        continue;
      }
      zelvoLog()->debug("Received the test datagram from " + from.toString().toStdString());
      outcome.complete(report(NetworkCheckerStep::udp,
                              "UDP packet sent and received from " + from.toString().toStdString() + ":" +
                                  std::to_string(fromPort),
                              NetworkCheckerResult::success));
      return;  // the check may have closed the socket meanwhile
    }
  });
  auto sends = std::make_shared<QTimer>();
  auto attempt = std::make_shared<int>(0);
  QObject::connect(sends.get(), &QTimer::timeout, [socket = socket.get(), sends = sends.get(), attempt, payload, address, boundPort] {
    ++*attempt;
    zelvoLog()->debug("Sending test UDP packet to " + address.toString().toStdString() + ":" + std::to_string(boundPort) +
                      ". Attempt " + std::to_string(*attempt) + " of 3");
    // A failed send is logged and not reported; the next attempt may work, and if none does the
    // time limit gives the failure.
    if (socket->writeDatagram(payload, address, boundPort) != payload.size()) {
      zelvoLog()->warning("Error sending UDP packet: " + socket->errorString().toStdString());
    }
    // Sending ends after the third attempt while the other timer goes on, so a late answer still
    // counts.
    if (*attempt >= 3) sends->stop();
  });
  timeout->start(_d.udpTimeout);
  // The first datagram goes out after one interval, not at once, so the time limit must be longer
  // than the interval for anything to be sent.
  sends->start(_d.udpInterval);
  auto result = co_await outcome.future();
  // Both timers and the socket are stopped before the yield below, so that none of them starts new
  // work while the event loop runs.
  timeout->stop();
  sends->stop();
  socket->close();
  // We were resumed inside the socket's or the timer's own handler: let it return before this
  // frame frees them.
  co_await yieldToEventLoop();
  co_return result;
}

// Tells the category without judging it: whatever PowerShell names, Public as well as Private, is
// reported as a success. Failure means that the question itself could not be answered.
QCoro::Task<NetworkCheckerReport> NetworkCheckerCubit::checkPrivateNetwork() {
  auto self = shared_from_this();
  if (_d.platform != NetworkCheckerPlatform::windows) {
    co_return report(NetworkCheckerStep::privateNetwork, std::string("The network category") + kNotHere,
                     NetworkCheckerResult::warning);
  }
  const auto outcome = co_await _d.runner->run("powershell.exe", {"-Command", "(Get-NetConnectionProfile).NetworkCategory"});
  if (outcome.isFailure()) {
    co_return report(NetworkCheckerStep::privateNetwork, "Failed to detect network type: " + outcome.failure()->describe(),
                     NetworkCheckerResult::failure);
  }
  if (outcome.value().exitCode != 0) {
    co_return report(NetworkCheckerStep::privateNetwork, "Failed to detect network type: " + outcome.value().standardError,
                     NetworkCheckerResult::failure);
  }
  auto category = outcome.value().standardOutput;
  // Several connections give one line each; without the line feeds the categories fit into a
  // single message.
  std::erase(category, '\n');
  co_return report(NetworkCheckerStep::privateNetwork, "Network category: " + category, NetworkCheckerResult::success);
}

// Runs the script and leaves the judgement to parseFirewallResult(). A script that did not run and
// one that ended with an error code are failures before any output is read.
QCoro::Task<NetworkCheckerReport> NetworkCheckerCubit::checkFirewall() {
  auto self = shared_from_this();
  if (_d.platform != NetworkCheckerPlatform::windows) {
    co_return report(NetworkCheckerStep::firewall, std::string("The Windows firewall rule") + kNotHere,
                     NetworkCheckerResult::warning);
  }
  zelvoLog()->debug("Checking Windows firewall rule for for Zelvo Quantorium");
  // The limit of an hour replaces the runner's default of one minute, so a slow query of the rules
  // is not cut off.
  const auto outcome = co_await runScript(kCheckFirewallScript, std::chrono::hours(1));
  if (outcome.isFailure()) {
    co_return report(NetworkCheckerStep::firewall, outcome.failure()->describe(), NetworkCheckerResult::failure);
  }
  if (outcome.value().exitCode != 0) {
    co_return report(NetworkCheckerStep::firewall,
                     "Failed to check firewall rule. Exit code: " + std::to_string(outcome.value().exitCode) +
                         ". Error: " + outcome.value().standardError,
                     NetworkCheckerResult::failure);
  }
  co_return parseFirewallResult(outcome.value().standardOutput);
}

// Returns the report together with the flag for the page's Help button. The flag is true in one
// case, when the script itself says on standard error that access is not allowed; each other
// ending gives false.
QCoro::Task<std::pair<NetworkCheckerReport, bool>> NetworkCheckerCubit::addKey() {
  auto self = shared_from_this();
  using S = NetworkCheckerStep;
  const auto failed = report(S::mdnsRegistry, "Failed to add registry key for mDNS service.", NetworkCheckerResult::failure);
  const auto denied = report(S::mdnsRegistry, "Failed to add registry key for mDNS service, access denied. Try running as admin.",
                             NetworkCheckerResult::failure);
  const auto added = report(S::mdnsRegistry, "Registry key for mDNS service added successfully", NetworkCheckerResult::success);
  if (_d.platform != NetworkCheckerPlatform::windows) {
    co_return std::pair{report(S::mdnsRegistry, std::string("The mDNS registry policy") + kNotHere, NetworkCheckerResult::warning),
                        false};
  }
  const auto outcome = co_await runScript(kAddRegistryKeyScript, CommandRunner::kDefaultLimit);
  if (outcome.isFailure()) {
    zelvoLog()->error("Failed to add registry key: " + outcome.failure()->describe());
    auto shown = failed;
    shown.details = {outcome.failure()->describe()};
    co_return std::pair{shown, false};
  }
  const auto& output = outcome.value();
  // Missing rights are told on standard error, whatever the exit code.
  if (output.standardError.find("access is not allowed") != std::string::npos) co_return std::pair{denied, true};
  if (output.exitCode != 0) {
    const auto error = "exit code " + std::to_string(output.exitCode) + ": " + output.standardError;
    zelvoLog()->error("Failed to add registry key: " + error);
    // Refused access can also show up in the system's own words together with an error code. The
    // message then says so, but the Add button stays.
    co_return std::pair{error.find("Access is denied") != std::string::npos ? denied : failed, false};
  }
  for (const auto& line : split(output.standardOutput, '\n')) {
    // The value printed back by the script is the proof that it was written.
    if (line.find("EnableMulticast : 0") != std::string::npos) co_return std::pair{added, false};
  }
  // An exit code of 0 without that line does not settle the matter, so the registry is read again
  // and its answer decides between added and failed.
  const auto checked = co_await checkRegistry();
  co_return std::pair{checked.result == NetworkCheckerResult::success ? added : failed, false};
}

}  // namespace quantorium
