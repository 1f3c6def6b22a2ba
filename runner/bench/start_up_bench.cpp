// Start-up to the first painted window: the program started as a user starts it (its home folder
// empty or used once, the shipped deployment settings) and a plain Qt window started the same way,
// in turns, each a process of its own ended by its first paint. The time runs from the fork to the
// line the probe prints; the peak is the process's resident maximum. Each start gets a network
// namespace of its own with only loopback in it, so nothing a start sends leaves this machine.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kNoNamespace = 97;
constexpr int kNoExec = 98;
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr int kPairs = 5;

// Runs in the forked child before exec: only system calls.
bool writeWhole(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  const auto length = static_cast<ssize_t>(std::strlen(text));
  const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
  ::close(fd);
  return written;
}

bool ownLoopbackOnly(const char* uidMap, const char* gidMap) {
  if (::unshare(CLONE_NEWNET) != 0) {
    // Not privileged: a user namespace of its own allows the network one.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    if (!writeWhole("/proc/self/setgroups", "deny") || !writeWhole("/proc/self/uid_map", uidMap) ||
        !writeWhole("/proc/self/gid_map", gidMap)) {
      return false;
    }
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return up;
}

struct Start {
  double ms = 0;
  double peakMiB = 0;
};

struct Failed {
  std::string reason;
};

// The shipped deployment settings, as scripts/run exports them: each value byte for byte.
std::vector<std::string> deploymentSettings() {
  std::vector<std::string> settings;
  std::ifstream file(QUANTORIUM_DEPLOYMENT_SETTINGS);
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line.front() == '#' || line.find('=') == std::string::npos) continue;
    settings.push_back(line);
  }
  return settings;
}

std::optional<Failed> startOnce(const char* executable, std::vector<std::string> environment, Start& start) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Failed{"no pipe"};
  environment.push_back("QUANTORIUM_EXIT_AFTER_FIRST_PAINT=1");
  for (const char* passed : {"PATH", "QT_QPA_PLATFORM", "DISPLAY", "XAUTHORITY", "LD_LIBRARY_PATH"}) {
    if (const char* value = std::getenv(passed)) environment.push_back(std::string(passed) + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = executable;
  char* argv[] = {program.data(), nullptr};
  const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1";
  const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1";

  const auto began = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) return Failed{"no fork"};
  if (child == 0) {
    if (!ownLoopbackOnly(uidMap.c_str(), gidMap.c_str())) ::_exit(kNoNamespace);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(out[1], STDOUT_FILENO);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    ::execve(argv[0], argv, envp.data());
    ::_exit(kNoExec);
  }
  ::close(out[1]);
  std::string seen;
  std::optional<std::chrono::steady_clock::time_point> painted;
  char buffer[4096];
  for (;;) {
    const auto left = kStartLimit - (std::chrono::steady_clock::now() - began);
    pollfd readable{out[0], POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(std::max<long>(
                                               0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count())));
    if (ready <= 0) {
      ::kill(child, SIGKILL);
      break;
    }
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    if (!painted) {
      seen.append(buffer, static_cast<std::size_t>(got));
      if (seen.find("first paint\n") != std::string::npos) painted = std::chrono::steady_clock::now();
    }
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) {
    return Failed{"a start needs a network namespace of its own (root or user namespaces)"};
  }
  if (!painted) return Failed{std::string(executable) + " ended or hung without its first paint"};
  start.ms = std::chrono::duration<double, std::milli>(*painted - began).count();
  start.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return std::nullopt;
}

// A folder of its own for one start: the home and the runtime folder the single instance uses.
struct Place {
  fs::path root;
  explicit Place(const std::string& name) {
    root = fs::temp_directory_path() / ("start_up_bench-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root);
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    ::chmod((root / "run").c_str(), 0700);
  }
  ~Place() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::vector<std::string> environment() const {
    return {"HOME=" + (root / "home").string(), "XDG_RUNTIME_DIR=" + (root / "run").string(), "LANG=C.UTF-8"};
  }
};

// QUANTORIUM_START_UP_PROGRAM: another build of the program (an earlier one, to compare; its
// library's folder in LD_LIBRARY_PATH).
const char* programUnderTest() {
  const char* other = std::getenv("QUANTORIUM_START_UP_PROGRAM");
  return other && *other ? other : ZELVO_QUANTORIUM;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void StartUpToFirstPaint(benchmark::State& state) {
  const bool simulated = state.range(0) != 0;
  const bool firstStart = state.range(1) != 0;
  std::vector<double> program, hello, programPeak, helloPeak;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      const std::string name = std::to_string(pair);
      Start start;
      {
        Place place("hello-" + name);
        if (auto failed = startOnce(HELLO_WINDOW, place.environment(), start)) {
          state.SkipWithError(failed->reason.c_str());
          return;
        }
      }
      hello.push_back(start.ms);
      helloPeak.push_back(start.peakMiB);

      Place place("program-" + name);
      auto environment = place.environment();
      for (const auto& setting : deploymentSettings()) environment.push_back(setting);
      if (simulated) environment.push_back("QUANTORIUM_SIMULATED_DEVICES=1");
      // A later start: the home as the first start left it.
      if (!firstStart) {
        if (auto failed = startOnce(programUnderTest(), environment, start)) {
          state.SkipWithError(failed->reason.c_str());
          return;
        }
      }
      if (auto failed = startOnce(programUnderTest(), environment, start)) {
        state.SkipWithError(failed->reason.c_str());
        return;
      }
      program.push_back(start.ms);
      programPeak.push_back(start.peakMiB);
    }
  }
  state.counters["first_paint_ms"] = median(program);
  state.counters["hello_ms"] = median(hello);
  state.counters["ratio"] = median(program) / median(hello);
  state.counters["first_paint_min_ms"] = *std::min_element(program.begin(), program.end());
  state.counters["first_paint_max_ms"] = *std::max_element(program.begin(), program.end());
  state.counters["peak_rss_MiB"] = median(programPeak);
  state.counters["hello_peak_rss_MiB"] = median(helloPeak);
}

BENCHMARK(StartUpToFirstPaint)
    ->ArgNames({"simulated", "first_start"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
