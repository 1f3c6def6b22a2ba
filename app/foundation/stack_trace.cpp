#include "foundation/stack_trace.h"

#include "foundation/loaded_symbols.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace quantorium {

namespace {

constexpr int kMaxCapturedFrames = 64;

// backtrace_symbols gives "module(mangled+0x1f) [0xaddr]"; show the demangled function and module.
std::string describeFrame(const char* symbol) {
  std::string text(symbol);
  const auto open = text.find('(');
  const auto plus = text.find('+', open == std::string::npos ? 0 : open);
  const auto close = text.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return text;
  std::string module = text.substr(0, open);
  if (auto slash = module.rfind('/'); slash != std::string::npos) module.erase(0, slash + 1);
  std::string mangled = text.substr(open + 1, (plus != std::string::npos && plus < close ? plus : close) - open - 1);
  if (mangled.empty()) return "<unknown> (" + module + ")";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                    std::free);
  return (status == 0 && demangled ? std::string(demangled.get()) : mangled) + " (" + module + ")";
}

// Every warning takes a trace; a warning repeated for each of many files meets the same return
// addresses again, so each address is described once (and looked up in a table made once per
// module, not by the C library's walk over the module's symbols for every frame). Bounded, since
// a module unloaded and another loaded may reuse addresses.
class FrameDescriptions {
 public:
  static constexpr std::size_t kMaxEntries = 1 << 16;

  // The descriptions of addresses[first..count), or none when the symbols cannot be read.
  std::optional<std::vector<std::string>> describe(void* const* addresses, int first, int count) {
    std::lock_guard lock(_mutex);
    std::vector<void*> missing;
    for (int i = first; i < count; ++i) {
      if (!_known.contains(addresses[i])) missing.push_back(addresses[i]);
    }
    if (!missing.empty()) {
      std::vector<std::string> texts(missing.size());
      // Those in modules the table cannot read: the C library describes them.
      std::vector<void*> unread;
      std::vector<std::size_t> unreadAt;
      for (std::size_t i = 0; i < missing.size(); ++i) {
        if (auto text = _symbols.symbolText(missing[i])) {
          texts[i] = std::move(*text);
        } else {
          unread.push_back(missing[i]);
          unreadAt.push_back(i);
        }
      }
      if (!unread.empty()) {
        std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(unread.data(), static_cast<int>(unread.size())),
                                                        std::free);
        if (!symbols) return std::nullopt;
        for (std::size_t i = 0; i < unread.size(); ++i) texts[unreadAt[i]] = symbols.get()[i];
      }
      if (_known.size() + missing.size() > kMaxEntries) _known.clear();
      for (std::size_t i = 0; i < missing.size(); ++i) _known.emplace(missing[i], describeFrame(texts[i].c_str()));
    }
    std::vector<std::string> frames;
    for (int i = first; i < count; ++i) frames.push_back(_known.at(addresses[i]));
    return frames;
  }

 private:
  std::mutex _mutex;
  std::unordered_map<void*, std::string> _known;
  LoadedSymbols _symbols;
};

FrameDescriptions& frameDescriptions() {
  static FrameDescriptions* descriptions = new FrameDescriptions();  // never destroyed: logs may come late
  return *descriptions;
}

}  // namespace

// Never inlined: the innermost frame it drops must be its own, or the caller's would go instead.
[[gnu::noinline]] StackTrace StackTrace::current(int skip) {
  void* addresses[kMaxCapturedFrames];
  const int count = backtrace(addresses, kMaxCapturedFrames);
  auto frames = frameDescriptions().describe(addresses, std::min(1 + skip, count), count);
  if (!frames) return StackTrace();
  return StackTrace(std::move(*frames));
}

StackTrace StackTrace::ofAddresses(void* const* addresses, int count) {
  if (count <= 0) return StackTrace();
  auto frames = frameDescriptions().describe(addresses, 0, count);
  if (!frames) return StackTrace();
  return StackTrace(std::move(*frames));
}

std::string StackTrace::toString(int maxFrames) const {
  std::string text;
  const std::size_t limit =
      maxFrames < 0 ? _frames.size() : std::min(_frames.size(), static_cast<std::size_t>(maxFrames));
  for (std::size_t i = 0; i < limit; ++i) {
    if (i > 0) text += '\n';
    std::string number = "#" + std::to_string(i);
    number.resize(std::max<std::size_t>(number.size() + 1, 8), ' ');
    text += number + _frames[i];
  }
  return text;
}

}  // namespace quantorium
