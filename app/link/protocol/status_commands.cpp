/*
 * Decodes the payloads of status replies into domain records, and encodes the two settings
 * commands that change measurement settings and Wi-Fi power. Each parser reads fields at fixed
 * byte offsets and is handed to its Get command's constructor, which ties it to the command code.
 * The Set commands build and check their payload while their base class is being constructed, so
 * an invalid argument leaves no command behind. The accessors at the end give out shared, constant
 * groups of these commands.
 */
#include "link/protocol/status_commands.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

constexpr std::uint16_t kDataNotReady = 0xFFFA;
constexpr std::uint16_t kNotSupported = 0xFFFF;
// This value and kChargingError are both 0xFFFE. The field it arrives in decides the meaning: in
// the level it is a low voltage, in the charging state an error.
constexpr std::uint16_t kVoltageTooLow = 0xFFFE;
constexpr std::uint16_t kChargingError = 0xFFFE;

// Joins the errors in the set's own sort order as "{a, b}"; an empty set gives "{}".
std::string setText(const std::set<ChargerError>& errors) {
  std::string text = "{";
  for (auto it = errors.begin(); it != errors.end(); ++it) text += (it == errors.begin() ? "" : ", ") + toString(*it);
  return text + "}";
}

// Writes the lowest bit first, the reverse of usual binary notation: 0x0001 becomes a 1 followed
// by fifteen zeros. The character index thus equals the bit number tested in systemStatusParser.
std::string bitsText(std::uint16_t bits) {
  std::string text;
  for (int bit = 0; bit < 16; ++bit) text += ((bits >> bit) & 1) ? '1' : '0';
  return text;
}

}  // namespace

Battery batteryStatusParser(ByteView payload) {
  const ByteReader r(payload);
  const std::uint16_t level = r.u16(0);
  const std::uint16_t charging = r.u16(2);
  // The charger error mask is optional. A payload shorter than six bytes counts as having no
  // charger errors, instead of being read past its end.
  const std::uint16_t mask = payload.size() >= 6 ? r.u16(4) : 0;

  Battery battery;
  if (level <= 100) {
    battery.levelState = BatteryLevelState::available;
    // Rounds to the nearest ten, halves upward: 44 gives 40, while 45 becomes 4.5, then 5, then
    // 50. Dividing by 10.0 matters, because an integer division would cut 45 to 4 before the
    // rounding.
    battery.levelPercent = static_cast<int>(roundHalfAwayFromZero(level / 10.0)) * 10;
  } else if (level == kDataNotReady) {
    battery.levelState = BatteryLevelState::dataNotReady;
  } else if (level == kNotSupported) {
    battery.levelState = BatteryLevelState::notSupported;
  } else if (level == kVoltageTooLow) {
    battery.levelState = BatteryLevelState::voltageTooLow;
  } else {
    // Takes in the values from 101 upward that are not one of the three reserved ones. As in the
    // other branches without a level, no percentage is assigned here.
    battery.levelState = BatteryLevelState::unknown;
  }
  switch (charging) {
    case 0: battery.chargingState = BatteryChargingState::notCharging; break;
    case 1: battery.chargingState = BatteryChargingState::charging; break;
    case 100: battery.chargingState = BatteryChargingState::fullyCharged; break;
    case kDataNotReady: battery.chargingState = BatteryChargingState::dataNotReady; break;
    case kChargingError: battery.chargingState = BatteryChargingState::chargingError; break;
    default: battery.chargingState = BatteryChargingState::unknown;
  }
  battery.chargerErrors = chargerErrorsFromMask(mask);
  battery.rawChargerErrorMask = mask;
  // A 16-bit mask needs at most four hex digits and the terminator, so eight characters are
  // enough.
  char hex[8];
  std::snprintf(hex, sizeof hex, "%x", mask);
  firmwareLogger()->debug("Charger error mask: 0x" + std::string(hex) + ", errors: " + setText(battery.chargerErrors));
  return battery;
}

// The payload is two 16-bit words, states first and errors second. Both go to the log as raw bits
// before decoding, which keeps visible those bits that the chains below pass over.
TesmarSystemStatus systemStatusParser(ByteView payload) {
  const ByteReader r(payload);
  const std::uint16_t status = r.u16(0);
  const std::uint16_t errors = r.u16(2);
  firmwareLogger()->debug("bits: " + bitsText(status) + ", " + bitsText(errors));
  TesmarSystemStatus result;
  // The states exclude one another in the result, so the lowest set bit wins: 0x05 reports
  // inProgress although the obm bit is set too. Ready means that none of the four low bits is set.
  if (status & 0x01) {
    result.measurementStatus = TesmarMeasurementStatus::inProgress;
  } else if (status & 0x02) {
    result.measurementStatus = TesmarMeasurementStatus::zeroInProgress;
  } else if (status & 0x04) {
    result.measurementStatus = TesmarMeasurementStatus::obmInProgress;
  } else if (status & 0x08) {
    result.measurementStatus = TesmarMeasurementStatus::warmingUp;
  } else {
    result.measurementStatus = TesmarMeasurementStatus::ready;
  }
  // This bit is independent of the state above: 0x12 gives zeroInProgress together with the fast
  // interface.
  result.usingFastInterface = (status & 0x10) != 0;
  // Again the lowest set bit wins, so one error is reported even if several are flagged. With none
  // of these three bits set, the error member keeps the value it was constructed with.
  if (errors & 0x01) {
    result.error = TesmarSystemStatusError::initializationError;
  } else if (errors & 0x02) {
    result.error = TesmarSystemStatusError::sdMountingError;
  } else if (errors & 0x04) {
    result.error = TesmarSystemStatusError::sdIoError;
  }
  return result;
}

// The three bytes fill the record by position, so their order here must match the order in which
// TesmarWifiPower takes them.
TesmarWifiPower wifiTxPowerParser(ByteView payload) {
  const ByteReader r(payload);
  return TesmarWifiPower{r.u8(0), r.u8(1), r.u8(2)};
}

SamplingRateInfo samplingRateInfoParser(ByteView payload) {
  const ByteReader r(payload);
  const SamplingRateInfo info{r.f32(0), r.f32(4), r.f32(8)};
  // A rate that is not a number cannot be remembered: JSON has no NaN and stores it as null.
  for (const double rate : {info.nativeSamplingRate, info.nativeFrameRate, info.effectiveSamplingRate}) {
    // The test refuses infinities as well as NaN, and one bad rate rejects the entire reply.
    if (!std::isfinite(rate)) throw ReplyDecodeError("Sampling rate info holds a rate that is not a number: " + bytesToText(payload));
  }
  return info;
}

// The mode travels as its position in the list online, hybrid, localStorage, both ways.
int wireValueOf(DataCollectionMode mode) { return static_cast<int>(mode); }

// The offsets mirror the payload SetMeasurementSettingsCommand writes: mode, rate, then seconds as
// 32 bits. The record's constructor takes the duration before the rate, unlike the wire.
TesmarMeasurementSettings measurementSettingsParser(ByteView payload) {
  const ByteReader r(payload);
  const std::uint16_t mode = r.u16(0);
  const std::uint16_t rate = r.u16(2);
  const std::uint32_t seconds = r.u32(4);
  const auto decoded = enumFromIndex<DataCollectionMode>(static_cast<std::int64_t>(mode));
  // Checked before the record is built, because a 16-bit number can lie outside the known modes.
  if (!decoded) throw ReplyDecodeError("Unknown data collection mode " + std::to_string(mode) + " in measurement settings");
  return TesmarMeasurementSettings(*decoded, std::chrono::seconds(seconds), rate);
}

// As in the Get commands below, kCode is passed to both the request and the reply decoder, so the
// two cannot drift apart.
GetBatteryStatusCommand::GetBatteryStatusCommand()
    : GetCommand("GetBatteryStatusCommand", GetCommandRequest(kCode), replyOf<Battery>(kCode, batteryStatusParser)) {}
GetSystemStatusCommand::GetSystemStatusCommand()
    : GetCommand("GetSystemStatusCommand", GetCommandRequest(kCode),
                 replyOf<TesmarSystemStatus>(kCode, systemStatusParser)) {}
GetWifiTxPowerCommand::GetWifiTxPowerCommand()
    : GetCommand("GetWifiTxPowerCommand", GetCommandRequest(kCode), replyOf<TesmarWifiPower>(kCode, wifiTxPowerParser)) {}
GetSamplingRateInfoCommand::GetSamplingRateInfoCommand()
    : GetCommand("GetSamplingRateInfoCommand", GetCommandRequest(kCode),
                 replyOf<SamplingRateInfo>(kCode, samplingRateInfoParser)) {}
GetMeasurementSettingsCommand::GetMeasurementSettingsCommand()
    : GetCommand("GetMeasurementSettingsCommand", GetCommandRequest(kCode),
                 replyOf<TesmarMeasurementSettings>(kCode, measurementSettingsParser)) {}

SetMeasurementSettingsCommand::SetMeasurementSettingsCommand(const TesmarMeasurementSettings& settings)
    : SettingsConfirmationCommand("SetMeasurementSettingsCommand", SetCommandRequest(kCode, [&] {
                                    // This lambda runs at once, inside the base class initialiser.
                                    // Members are initialised after the base, so it may use the
                                    // settings parameter but not _settingsText.
                                    Bytes out;
                                    appendU16(out, static_cast<std::uint16_t>(wireValueOf(settings.dataCollectionMode())));
                                    appendU16(out, static_cast<std::uint16_t>(settings.streamingRateInHz()));
                                    // Zero is what goes out when no duration is given. A fraction
                                    // of a second is cut off, not rounded: 2.9 s is sent as 2.
                                    std::int64_t seconds = 0;
                                    if (settings.measurementDuration()) {
                                      seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                                    *settings.measurementDuration())
                                                    .count();
                                    } else {
                                      firmwareLogger()->debug("Measurement duration not specified, defaulting to 0 seconds.");
                                    }
                                    appendU32(out, static_cast<std::uint32_t>(seconds));
                                    return out;
                                  }())),
      _settingsText(settings.toString()) {}

std::string SetMeasurementSettingsCommand::toString() const {
  return "SetMeasurementSettingsCommand(commandCode: " + std::to_string(kCode) + ", " + _settingsText + ")";
}

SetWifiTxPowerCommand::SetWifiTxPowerCommand(const SetTesmarWifiPower& power)
    : SettingsConfirmationCommand("SetWifiTxPowerCommand", SetCommandRequest(kCode, [&] {
                                    // The range check has to come before the narrowing to a byte,
                                    // where 260 would turn into 4. Both limits are accepted, so 8
                                    // and 84 pass while 7 and 85 throw.
                                    for (int value : {power.normalPowerInQdbm, power.measurementPowerInQdbm}) {
                                      if (value < kMinPowerQdbm || value > kMaxPowerQdbm) {
                                        throw std::invalid_argument(
                                            "Invalid argument (powerQdbm): Value must be between 8 and 84");
                                      }
                                    }
                                    return Bytes{static_cast<std::uint8_t>(power.normalPowerInQdbm),
                                                 static_cast<std::uint8_t>(power.measurementPowerInQdbm)};
                                  }())),
      _normal(power.normalPowerInQdbm),
      _measurement(power.measurementPowerInQdbm) {}

std::string SetWifiTxPowerCommand::toString() const {
  return "SetWifiTxPowerCommand(commandCode: " + std::to_string(kCode) + ", powerQdbm: [" + std::to_string(_normal) +
         ", " + std::to_string(_measurement) + "])";
}

// Like the five accessors below, this builds its group on the first call, once even if several
// threads arrive together. Callers share the constant object and may keep the reference.
const SystemStatusCommands& Commands::systemStatusCommands() {
  static const SystemStatusCommands group;
  return group;
}
const WifiCommunicationCommands& Commands::wifiCommunicationCommands() {
  static const WifiCommunicationCommands group;
  return group;
}
const DeviceInfoCommands& Commands::deviceInfoCommands() {
  static const DeviceInfoCommands group;
  return group;
}
const SdCardOperationCommands& Commands::sdCardOperationCommands() {
  static const SdCardOperationCommands group;
  return group;
}
const SettingsCommands& Commands::settingsCommands() {
  static const SettingsCommands group;
  return group;
}
const ActionCommands& Commands::actionCommands() {
  static const ActionCommands group;
  return group;
}

}  // namespace quantorium
