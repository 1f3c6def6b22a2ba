// A second LSL process for the tests, on the LSL library itself (loaded at run time; no code
// shared with the program's binding), so what it reads or sends is what any LSL program would.
//
//   lsl_receive <name> [--count N] [--timeout SECONDS] [--info 1] [--arrival 1]
//     Resolves the stream by name and prints its samples, one line each: the source's timestamp,
//     then the values, and with --arrival "@" and this process's library clock when the sample was
//     pulled. With --info it first prints the stream's full description: "info <channel
//     count> <format> <nominal rate>", then "channel <label>|<unit>|<type>" per channel and
//     "meta <key>=<value>" per metadata entry. Prints "connected <uid>" once the feed is open and
//     "correction <seconds>" (the clock offset to the source) after it; exits 0 after N samples,
//     1 on a failure, 2 when the time ran out first.
//
//   lsl_receive --publish <name> [--channels K] [--rate HZ] [--format double64|string]
//               [--samples N] [--timeout SECONDS]
//     Publishes a stream of type "EEG" with source id "<name>-source" and channels "ch<j>" in
//     "uV" of type "EEG". Sample i holds i * 1000 + j in channel j (the text of it for strings)
//     and is stamped start + i / rate on the library's clock, pushed when that time comes. Prints
//     "published <uid> <start>" once the outlet exists, "done" after N samples (0: never), then
//     keeps the outlet until the time ran out or it is ended.
//
// The library: QUANTORIUM_LSL_LIBRARY_DIR/liblsl.so when that is set, else liblsl.so.2 on the
// loader's path. LSLAPICFG, when set, is the library's own configuration (the tests keep every
// packet on 127.0.0.1 with it).

#include <dlfcn.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int fail(const std::string& what) {
  std::fprintf(stderr, "lsl_receive: %s\n", what.c_str());
  return 1;
}

// The C functions used, looked up once.
struct Library {
  void* handle = nullptr;
  std::int32_t (*resolveByProp)(void**, std::uint32_t, const char*, const char*, std::int32_t, double) = nullptr;
  void* (*createInlet)(void*, std::int32_t, std::int32_t, std::int32_t) = nullptr;
  void (*openStream)(void*, double, std::int32_t*) = nullptr;
  void* (*getFullInfo)(void*, double, std::int32_t*) = nullptr;
  char* (*getXml)(void*) = nullptr;
  const char* (*getUid)(void*) = nullptr;
  std::int32_t (*channelCount)(void*) = nullptr;
  std::int32_t (*channelFormat)(void*) = nullptr;
  double (*pullSampleD)(void*, double*, std::int32_t, double, std::int32_t*) = nullptr;
  double (*pullSampleL)(void*, std::int64_t*, std::int32_t, double, std::int32_t*) = nullptr;
  double (*pullSampleStr)(void*, char**, std::int32_t, double, std::int32_t*) = nullptr;
  double (*timeCorrection)(void*, double, std::int32_t*) = nullptr;
  void (*destroyString)(char*) = nullptr;
  void* (*createInfo)(const char*, const char*, std::int32_t, double, std::int32_t, const char*) = nullptr;
  void* (*getDesc)(void*) = nullptr;
  void* (*appendChild)(void*, const char*) = nullptr;
  void* (*appendChildValue)(void*, const char*, const char*) = nullptr;
  void* (*createOutlet)(void*, std::int32_t, std::int32_t) = nullptr;
  void* (*getInfo)(void*) = nullptr;
  std::int32_t (*pushSampleDt)(void*, const double*, double) = nullptr;
  std::int32_t (*pushSampleStrt)(void*, const char**, double) = nullptr;
  double (*localClock)() = nullptr;

  template <class F>
  bool bind(F& slot, const char* name) {
    slot = reinterpret_cast<F>(::dlsym(handle, name));
    if (!slot) std::fprintf(stderr, "lsl_receive: the library lacks %s\n", name);
    return slot != nullptr;
  }

  bool load() {
    const char* folder = std::getenv("QUANTORIUM_LSL_LIBRARY_DIR");
    const std::string path = folder && *folder ? std::string(folder) + "/liblsl.so" : "liblsl.so.2";
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::fprintf(stderr, "lsl_receive: %s\n", ::dlerror());
      return false;
    }
    return bind(resolveByProp, "lsl_resolve_byprop") && bind(createInlet, "lsl_create_inlet") &&
           bind(openStream, "lsl_open_stream") && bind(getFullInfo, "lsl_get_fullinfo") &&
           bind(getXml, "lsl_get_xml") && bind(getUid, "lsl_get_uid") && bind(channelCount, "lsl_get_channel_count") &&
           bind(channelFormat, "lsl_get_channel_format") && bind(pullSampleD, "lsl_pull_sample_d") &&
           bind(pullSampleL, "lsl_pull_sample_l") && bind(pullSampleStr, "lsl_pull_sample_str") &&
           bind(timeCorrection, "lsl_time_correction") && bind(destroyString, "lsl_destroy_string") &&
           bind(createInfo, "lsl_create_streaminfo") && bind(getDesc, "lsl_get_desc") &&
           bind(appendChild, "lsl_append_child") && bind(appendChildValue, "lsl_append_child_value") &&
           bind(createOutlet, "lsl_create_outlet") && bind(getInfo, "lsl_get_info") &&
           bind(pushSampleDt, "lsl_push_sample_dt") && bind(pushSampleStrt, "lsl_push_sample_strt") &&
           bind(localClock, "lsl_local_clock");
  }
};

// The library's channel formats.
// (4, 5 and 6, the narrower integers, are pulled as doubles.)
constexpr std::int32_t kFloat32 = 1, kDouble64 = 2, kString = 3, kInt64 = 7;

double secondsLeft(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

bool printFullInfo(Library& lsl, void* inlet, double timeout) {
  std::int32_t error = 0;
  void* full = lsl.getFullInfo(inlet, timeout, &error);
  if (!full || error != 0) return false;
  char* xml = lsl.getXml(full);
  if (!xml) return false;
  pugi::xml_document doc;
  const bool parsed = static_cast<bool>(doc.load_string(xml));
  lsl.destroyString(xml);
  if (!parsed) return false;
  auto info = doc.child("info");
  std::printf("info %s %s %s\n", info.child_value("channel_count"), info.child_value("channel_format"),
              info.child_value("nominal_srate"));
  for (auto child : info.child("desc").children()) {
    if (std::string(child.name()) == "channels") {
      for (auto channel : child.children("channel")) {
        std::printf("channel %s|%s|%s\n", channel.child_value("label"), channel.child_value("unit"),
                    channel.child_value("type"));
      }
    } else {
      std::printf("meta %s=%s\n", child.name(), child.child_value());
    }
  }
  std::fflush(stdout);
  return true;
}

int receive(Library& lsl, const std::string& name, long count, double timeout, bool info, bool arrival) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(timeout * 1000));
  std::vector<void*> found(8);
  std::int32_t n = 0;
  while (n <= 0 && secondsLeft(deadline) > 0) {
    n = lsl.resolveByProp(found.data(), static_cast<std::uint32_t>(found.size()), "name", name.c_str(), 1,
                          std::min(2.0, std::max(0.1, secondsLeft(deadline))));
  }
  if (n <= 0) return secondsLeft(deadline) > 0 ? fail("stream not found") : 2;
  void* stream = found[0];
  const std::int32_t channels = lsl.channelCount(stream);
  const std::int32_t format = lsl.channelFormat(stream);
  if (channels < 1 || channels > 65536) return fail("bad channel count");
  if (format < kFloat32 || format > kInt64) return fail("unsupported channel format");
  const std::string uid = lsl.getUid(stream) ? lsl.getUid(stream) : "";
  void* inlet = lsl.createInlet(stream, 360, 0, 1);
  if (!inlet) return fail("cannot create an inlet");
  if (info && !printFullInfo(lsl, inlet, std::max(0.5, secondsLeft(deadline)))) return fail("no full description");
  std::int32_t error = 0;
  lsl.openStream(inlet, std::max(0.5, secondsLeft(deadline)), &error);
  if (error != 0) return fail("cannot open the stream (" + std::to_string(error) + ")");
  std::printf("connected %s\n", uid.c_str());
  std::fflush(stdout);
  const double correction = lsl.timeCorrection(inlet, std::max(0.5, secondsLeft(deadline)), &error);
  if (error == 0) std::printf("correction %.9f\n", correction);
  std::fflush(stdout);

  std::vector<double> reals(static_cast<std::size_t>(channels));
  std::vector<std::int64_t> integers(static_cast<std::size_t>(channels));
  std::vector<char*> texts(static_cast<std::size_t>(channels), nullptr);
  for (long printed = 0; printed < count;) {
    const double left = secondsLeft(deadline);
    if (left <= 0) return 2;
    double timestamp = 0;
    std::string line;
    if (format == kString) {
      timestamp = lsl.pullSampleStr(inlet, texts.data(), channels, std::min(left, 0.5), &error);
    } else if (format == kInt64) {
      timestamp = lsl.pullSampleL(inlet, integers.data(), channels, std::min(left, 0.5), &error);
    } else {
      timestamp = lsl.pullSampleD(inlet, reals.data(), channels, std::min(left, 0.5), &error);
    }
    if (error != 0) return fail("the feed broke off (" + std::to_string(error) + ")");
    if (timestamp == 0) continue;  // nothing within the wait
    const double arrivedAt = lsl.localClock();
    char text[64];
    std::snprintf(text, sizeof text, "%.9f", timestamp);
    line += text;
    for (std::int32_t k = 0; k < channels; ++k) {
      const auto j = static_cast<std::size_t>(k);
      if (format == kString) {
        line += ' ';
        line += texts[j] ? texts[j] : "";
        if (texts[j]) lsl.destroyString(texts[j]);
        texts[j] = nullptr;
        continue;
      }
      if (format == kInt64) {
        std::snprintf(text, sizeof text, " %lld", static_cast<long long>(integers[j]));
      } else if (format == kFloat32 || format == kDouble64) {
        std::snprintf(text, sizeof text, format == kFloat32 ? " %.9g" : " %.17g", reals[j]);
      } else {
        std::snprintf(text, sizeof text, " %lld", static_cast<long long>(reals[j]));
      }
      line += text;
    }
    if (arrival) {
      std::snprintf(text, sizeof text, " @%.9f", arrivedAt);
      line += text;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    ++printed;
  }
  return 0;
}

int publish(Library& lsl, const std::string& name, int channels, double rate, const std::string& formatName,
            long samples, double timeout) {
  const bool strings = formatName == "string";
  if (!strings && formatName != "double64") return fail("--format is double64 or string");
  if (channels < 1 || !(rate > 0)) return fail("--channels and --rate must be positive");
  const std::string source = name + "-source";
  void* info = lsl.createInfo(name.c_str(), "EEG", channels, rate, strings ? kString : kDouble64, source.c_str());
  if (!info) return fail("cannot create the stream info");
  void* list = lsl.appendChild(lsl.getDesc(info), "channels");
  for (int j = 0; j < channels; ++j) {
    void* channel = lsl.appendChild(list, "channel");
    lsl.appendChildValue(channel, "label", ("ch" + std::to_string(j)).c_str());
    lsl.appendChildValue(channel, "unit", "uV");
    lsl.appendChildValue(channel, "type", "EEG");
  }
  void* outlet = lsl.createOutlet(info, 0, 360);
  if (!outlet) return fail("cannot create the outlet");
  const char* uid = lsl.getUid(lsl.getInfo(outlet));
  const double start = lsl.localClock();
  std::printf("published %s %.9f\n", uid ? uid : "", start);
  std::fflush(stdout);
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(timeout * 1000));
  std::vector<double> values(static_cast<std::size_t>(channels));
  std::vector<std::string> texts(static_cast<std::size_t>(channels));
  std::vector<const char*> pointers(static_cast<std::size_t>(channels));
  for (long i = 0; samples == 0 || i < samples; ++i) {
    const double stamp = start + static_cast<double>(i) / rate;
    while (lsl.localClock() < stamp) {
      if (secondsLeft(deadline) <= 0) return 0;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    for (int j = 0; j < channels; ++j) {
      const auto k = static_cast<std::size_t>(j);
      values[k] = static_cast<double>(i * 1000 + j);
      texts[k] = std::to_string(i * 1000 + j);
      pointers[k] = texts[k].c_str();
    }
    if (strings) {
      lsl.pushSampleStrt(outlet, pointers.data(), stamp);
    } else {
      lsl.pushSampleDt(outlet, values.data(), stamp);
    }
  }
  std::printf("done\n");
  std::fflush(stdout);
  while (secondsLeft(deadline) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: lsl_receive <name> [--count N] [--timeout SECONDS] [--info 1] [--arrival 1]\n"
      "       lsl_receive --publish <name> [--channels K] [--rate HZ] [--format double64|string] [--samples N]";
  if (argc < 2) return fail(usage);
  const bool publishing = std::string(argv[1]) == "--publish";
  if (publishing && argc < 3) return fail(usage);
  const std::string name = argv[publishing ? 2 : 1];
  long count = 1;
  long samples = 0;
  int channels = 1;
  double rate = 100;
  double timeout = publishing ? 60 : 10;
  std::string format = "double64";
  bool info = false;
  bool arrival = false;
  for (int i = publishing ? 3 : 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--count") count = std::atol(value);
    else if (option == "--timeout") timeout = std::atof(value);
    else if (option == "--info") info = std::string(value) == "1";
    else if (option == "--arrival") arrival = std::string(value) == "1";
    else if (option == "--channels") channels = std::atoi(value);
    else if (option == "--rate") rate = std::atof(value);
    else if (option == "--format") format = value;
    else if (option == "--samples") samples = std::atol(value);
    else return fail("unknown option " + option);
  }
  Library lsl;
  if (!lsl.load()) return 1;
  return publishing ? publish(lsl, name, channels, rate, format, samples, timeout)
                    : receive(lsl, name, count, timeout, info, arrival);
}
