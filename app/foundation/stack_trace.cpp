#include "foundation/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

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

}  // namespace

StackTrace StackTrace::current(int skip) {
  void* addresses[kMaxCapturedFrames];
  const int count = backtrace(addresses, kMaxCapturedFrames);
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(addresses, count), std::free);
  std::vector<std::string> frames;
  if (!symbols) return StackTrace();
  for (int i = 1 + skip; i < count; ++i) frames.push_back(describeFrame(symbols.get()[i]));
  return StackTrace(std::move(frames));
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
