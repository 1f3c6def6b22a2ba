// The LSL stand-in's network decoding: discovery queries and answers, feed requests and answers,
// samples of every format and time probes, all as another process on this machine sends them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "wire.h"

using namespace lsl_standin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quantorium::fuzz::quietConsole();
  if (size < 3) return 0;
  const int selector = data[0] % 8;
  const int format = 1 + data[1] % 7;
  const int channels = 1 + data[2] % 16;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  try {
    switch (selector) {
      case 0: (void)decodeQuery(bytes); break;
      case 1: (void)decodeAnswer(bytes, "7"); break;
      case 2: (void)decodeFeedRequest(bytes); break;
      case 3: (void)decodeFeedAnswer(bytes); break;
      case 4: {
        double last = 0;
        std::vector<WireSample> samples;
        const std::size_t used = decodeSamples(bytes, format, channels, data[1] % 2 ? 100.0 : 0.0, last, samples, 64);
        if (used > bytes.size()) __builtin_trap();
        break;
      }
      case 5: (void)decodeTimeProbe(bytes); break;
      case 6: (void)decodeTimeAnswer(bytes); break;
      case 7: {
        const WireInfo info = infoFromXml(bytes);
        (void)queryMatches("name='a' and type='b'", info);
        (void)infoToXml(info, true);
        break;
      }
    }
  } catch (const WireError&) {
  }
  return 0;
}
