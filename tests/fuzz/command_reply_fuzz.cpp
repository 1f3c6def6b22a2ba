// Device replies: the first byte picks a command of the catalogue, the rest is the reply frame
// as it arrives from the device (frame checks, then the command's own decoder).

#include <cstdint>
#include <stdexcept>

#include "fuzz_support.h"
#include "link/protocol/status_commands.h"

using namespace quantorium;

namespace {

// Runs one reply through the frame checks and the command's decoder and drops the value. The two
// caught types are the accepted ways to refuse a reply; any other exception leaves the function
// and ends the run as a finding.
template <class T>
void decode(const Command<T>& command, ByteView reply) {
  try {
    (void)commandResponseParser(command.response(), reply);
  } catch (const ReplyDecodeError&) {
  } catch (const std::invalid_argument&) {  // a result code outside the table
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  // An empty input has no selector byte, and size - 1 below would wrap to a huge length.
  if (size == 0) return 0;
  const ByteView reply(data + 1, size - 1);
  const auto& status = Commands::systemStatusCommands();
  const auto& wifi = Commands::wifiCommunicationCommands();
  const auto& info = Commands::deviceInfoCommands();
  const auto& sd = Commands::sdCardOperationCommands();
  const auto& settings = Commands::settingsCommands();
  const auto& actions = Commands::actionCommands();
  // Values 0 to 22 pick a command and 23 falls to default: a first byte of 47 gives 47 % 24 = 23.
  // Changing the modulus or the case numbers changes which decoder a saved input reaches.
  switch (data[0] % 24) {
    case 0: decode(status.getBatteryStatus, reply); break;
    case 1: decode(status.getSystemStatus, reply); break;
    case 2: decode(status.getDateTime, reply); break;
    case 3: decode(wifi.getMacAddress, reply); break;
    case 4: decode(wifi.getPortNumbers, reply); break;
    case 5: decode(wifi.getWifiTxPower, reply); break;
    case 6: decode(info.getDeviceId, reply); break;
    case 7: decode(info.getPlugId, reply); break;
    case 8: decode(info.getDeviceName, reply); break;
    case 9: decode(info.getDeviceFirmwareVersion(), reply); break;
    case 10: decode(info.getDeviceHardwareVersion(), reply); break;
    case 11: decode(sd.getCardInfo(), reply); break;
    // The argument only serves to build the command; decode uses nothing of it but response().
    case 12: decode(sd.getListFolders("/"), reply); break;
    case 13: decode(settings.getReceiverSignalAmplification, reply); break;
    case 14: decode(settings.getMeasurementSettings, reply); break;
    case 15: decode(settings.getMatrixMask, reply); break;
    case 16: decode(settings.getAveragingSampling, reply); break;
    case 17: decode(settings.getSamplingRateInfo, reply); break;
    case 18: decode(settings.getSamplingRate, reply); break;
    case 19: decode(settings.getConfigFileName, reply); break;
    case 20: decode(actions.stop, reply); break;
    case 21: decode(actions.setZero(), reply); break;
    case 22: decode(info.setDeviceName("name"), reply); break;
    // Called outside decode, so nothing is caught here: the header parser must turn down a bad
    // reply without throwing.
    default: (void)commandResponseHeaderParser(reply); break;
  }
  return 0;
}
