/*
 * Checks the device command set in both directions without a device: commands are built and
 * compared byte for byte with expected frames, and hand-laid reply frames are run through the
 * reply parser and compared with typed values. The encoding tests go through frameOf(), while most
 * decoding tests go through replyFrame() and decoded(), so a header mistake in the parser would
 * show up across many tests at once. The last test calls the payload decoders directly and
 * bypasses the frame layer. Tests that look at log output install a capture on the firmware logger
 * before the call that should write. No state is carried from one test to the next in this code.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "foundation/named_loggers.h"
#include "link/protocol/status_commands.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// Gives the bytes as they would go on the wire, header included, so the expected values in the
// encoding table cover length and code as well as arguments.
template <class T>
Bytes frameOf(const Command<T>& command) {
  return commandPacketBytesFrom(command.request());
}

// A reply frame laid out by hand: FA FF, u16 length, u16 code, payload.
Bytes replyFrame(int code, const Bytes& payload) {
  // Built without the production encoder, so a mistake shared by encoder and parser cannot cancel
  // itself out in the reply tests.
  Bytes frame;
  frame.reserve(payload.size() + 6);
  // The length counts the two code bytes plus the payload, but not the marker or itself. For code
  // 2104 with six payload bytes the header is FA FF 08 00 38 08.
  for (unsigned value : {0xFAu, 0xFFu, static_cast<unsigned>(payload.size() + 2), static_cast<unsigned>(code)}) {
    // The current size tells the marker from the numbers: at sizes 0 and 1 a single byte is added,
    // and from size 2 on each value takes two bytes. Without this split, FA would go out as FA 00.
    if (frame.size() < 2) {
      frame.push_back(static_cast<std::uint8_t>(value));
    } else {
      // Low byte first: 2104 is 0x0838 and becomes 38 08. Only 16 bits are kept, so a payload
      // above 65533 bytes would wrap the length.
      frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
      frame.push_back(static_cast<std::uint8_t>(value >> 8));
    }
  }
  for (std::uint8_t b : payload) frame.push_back(b);
  return frame;
}

// Runs a payload through the same parser entry the program's replies use, with the command's own
// code in the frame, and returns the typed value.
template <class T>
T decoded(const Command<T>& command, const Bytes& payload) {
  auto result = commandResponseParser(command.response(), replyFrame(command.commandCode(), payload));
  // A refusal returned as a failure becomes a plain runtime_error, which fails the calling test
  // with the command's name. A ReplyDecodeError thrown by a payload decoder passes through
  // unchanged, and the tests that expect that type depend on it.
  if (!result.isSuccess()) throw std::runtime_error(command.toString() + " reply refused: " + result.toString());
  return result.value();
}

TEST(CommandCatalogueTest, EveryCommandEncodesByteExact) {
  // As microseconds this is 0x00038D7EA4C68000, whose uneven bytes show up a swapped or shortened
  // 64-bit field. The date reply test decodes the same eight bytes back.
  const SystemTime instant = fromMicrosecondsSinceEpoch(1'000'000'000'000'000);
  // Sixteen flags make two mask bytes, the first flag in the highest bit: true, six times false,
  // true gives 0x81, and eight times true gives 0xFF.
  const std::vector<bool> mask = {true, false, false, false, false, false, false, true,
                                  true, true,  true,  true,  true,  true,  true,  true};
  struct Case {
    // Used only to label a failed row. The code that is really checked is in bytes five and six of
    // the expected frame.
    int code;
    Bytes frame;
    Bytes expected;
  };
  const auto& groups = Commands::systemStatusCommands();
  const auto& wifi = Commands::wifiCommunicationCommands();
  const auto& info = Commands::deviceInfoCommands();
  const auto& sd = Commands::sdCardOperationCommands();
  const auto& settings = Commands::settingsCommands();
  const auto& actions = Commands::actionCommands();
  // Numbers are little-endian: port 5000 is 0x1388 and goes out as 88 13. Some arguments change on
  // the way: the sampling rate 100 is sent as 100000 (A0 86 01 00), and of the three Wi-Fi power
  // values only the last two are sent, 60 and 80 as 3C 50. Names are sent without a closing zero,
  // and the configuration file name has a flag byte in front.
  const std::vector<Case> cases = {
      {1, frameOf(actions.setZero()), {0xFA, 0xFF, 0x04, 0x00, 0x01, 0x00, 0x64, 0x00}},
      {11, frameOf(actions.setStartMeasurement()), {0xFA, 0xFF, 0x02, 0x00, 0x0B, 0x00}},
      {21, frameOf(actions.stop), {0xFA, 0xFF, 0x02, 0x00, 0x15, 0x00}},
      {93, frameOf(wifi.setRestart), {0xFA, 0xFF, 0x02, 0x00, 0x5D, 0x00}},
      {94, frameOf(wifi.powerOff), {0xFA, 0xFF, 0x02, 0x00, 0x5E, 0x00}},
      {95, frameOf(wifi.setBootMode), {0xFA, 0xFF, 0x02, 0x00, 0x5F, 0x00}},
      {105, frameOf(wifi.setPortNumbers({5000, 3000, 3001})),
       {0xFA, 0xFF, 0x08, 0x00, 0x69, 0x00, 0x88, 0x13, 0xB8, 0x0B, 0xB9, 0x0B}},
      {112, frameOf(wifi.setDisconnect), {0xFA, 0xFF, 0x02, 0x00, 0x70, 0x00}},
      {113, frameOf(wifi.setWifiTxPower({0, 60, 80})), {0xFA, 0xFF, 0x04, 0x00, 0x71, 0x00, 0x3C, 0x50}},
      {203, frameOf(info.setDeviceName("ab")), {0xFA, 0xFF, 0x04, 0x00, 0xCB, 0x00, 0x61, 0x62}},
      {321, frameOf(groups.setDateTime(instant)),
       {0xFA, 0xFF, 0x0A, 0x00, 0x41, 0x01, 0x00, 0x80, 0xC6, 0xA4, 0x7E, 0x8D, 0x03, 0x00}},
      {401, frameOf(SetReceiverSignalAmplificationCommand(3)), {0xFA, 0xFF, 0x04, 0x00, 0x91, 0x01, 0x03, 0x00}},
      {410, frameOf(SetGainAndOffsetCommand(1.0, -0.5)),
       {0xFA, 0xFF, 0x0A, 0x00, 0x9A, 0x01, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xBF}},
      {441, frameOf(SetMeasurementSettingsCommand(TesmarMeasurementSettings(DataCollectionMode::hybrid, 60s, 100))),
       {0xFA, 0xFF, 0x0A, 0x00, 0xB9, 0x01, 0x01, 0x00, 0x64, 0x00, 0x3C, 0x00, 0x00, 0x00}},
      {452, frameOf(SetMatrixMaskCommand(mask)), {0xFA, 0xFF, 0x04, 0x00, 0xC4, 0x01, 0x81, 0xFF}},
      {471, frameOf(SetAveragingSamplingCommand(4)), {0xFA, 0xFF, 0x04, 0x00, 0xD7, 0x01, 0x04, 0x00}},
      {473, frameOf(SetSamplingRateCommand(100)), {0xFA, 0xFF, 0x06, 0x00, 0xD9, 0x01, 0xA0, 0x86, 0x01, 0x00}},
      {481, frameOf(SetConfigFileNameCommand("a.cfg")),
       {0xFA, 0xFF, 0x08, 0x00, 0xE1, 0x01, 0x01, 0x61, 0x2E, 0x63, 0x66, 0x67}},
      {602, frameOf(sd.setNewFolder("d")), {0xFA, 0xFF, 0x03, 0x00, 0x5A, 0x02, 0x64}},
      {623, frameOf(sd.setDeleteFile("f")), {0xFA, 0xFF, 0x03, 0x00, 0x6F, 0x02, 0x66}},
      {631, frameOf(sd.interruptTransfer()), {0xFA, 0xFF, 0x02, 0x00, 0x77, 0x02}},
      {642, frameOf(sd.setSaveSettingsToSdCards()), {0xFA, 0xFF, 0x02, 0x00, 0x82, 0x02}},
      {2104, frameOf(wifi.getMacAddress), {0xFA, 0xFF, 0x02, 0x00, 0x38, 0x08}},
      {2105, frameOf(wifi.getPortNumbers), {0xFA, 0xFF, 0x02, 0x00, 0x39, 0x08}},
      {2113, frameOf(wifi.getWifiTxPower), {0xFA, 0xFF, 0x02, 0x00, 0x41, 0x08}},
      {2201, frameOf(info.getDeviceId), {0xFA, 0xFF, 0x02, 0x00, 0x99, 0x08}},
      {2202, frameOf(info.getPlugId), {0xFA, 0xFF, 0x02, 0x00, 0x9A, 0x08}},
      {2203, frameOf(info.getDeviceName), {0xFA, 0xFF, 0x02, 0x00, 0x9B, 0x08}},
      {2205, frameOf(info.getDeviceFirmwareVersion()), {0xFA, 0xFF, 0x02, 0x00, 0x9D, 0x08}},
      {2207, frameOf(info.getDeviceHardwareVersion()), {0xFA, 0xFF, 0x02, 0x00, 0x9F, 0x08}},
      {2231, frameOf(sd.getCardInfo()), {0xFA, 0xFF, 0x02, 0x00, 0xB7, 0x08}},
      {2301, frameOf(groups.getBatteryStatus), {0xFA, 0xFF, 0x02, 0x00, 0xFD, 0x08}},
      {2302, frameOf(groups.getSystemStatus), {0xFA, 0xFF, 0x02, 0x00, 0xFE, 0x08}},
      {2321, frameOf(groups.getDateTime), {0xFA, 0xFF, 0x02, 0x00, 0x11, 0x09}},
      {2401, frameOf(settings.getReceiverSignalAmplification), {0xFA, 0xFF, 0x02, 0x00, 0x61, 0x09}},
      {2441, frameOf(settings.getMeasurementSettings), {0xFA, 0xFF, 0x02, 0x00, 0x89, 0x09}},
      {2452, frameOf(settings.getMatrixMask), {0xFA, 0xFF, 0x02, 0x00, 0x94, 0x09}},
      {2461, frameOf(settings.getSamplingRateInfo), {0xFA, 0xFF, 0x02, 0x00, 0x9D, 0x09}},
      {2471, frameOf(settings.getAveragingSampling), {0xFA, 0xFF, 0x02, 0x00, 0xA7, 0x09}},
      {2473, frameOf(settings.getSamplingRate), {0xFA, 0xFF, 0x02, 0x00, 0xA9, 0x09}},
      {2481, frameOf(settings.getConfigFileName), {0xFA, 0xFF, 0x02, 0x00, 0xB1, 0x09}},
      {2601, frameOf(sd.getListFolders("/")), {0xFA, 0xFF, 0x03, 0x00, 0x29, 0x0A, 0x2F}},
  };
  // Catches a row lost in an edit. Adding a row means raising this number too; a new command
  // without a row is not noticed here.
  EXPECT_EQ(cases.size(), 42u);
  for (const auto& c : cases) EXPECT_EQ(c.frame, c.expected) << "command " << c.code;
}

// The constructors throw, so a bad argument never gets as far as a frame. The power limits are
// probed on both sides: 7 and 85 are refused while 8 and 84 pass. The leading 0 in the accepted
// set shows that the first value is not held to those limits.
TEST(CommandCatalogueTest, RefusesArgumentsOutsideTheirRange) {
  EXPECT_THROW(SetMatrixMaskCommand(std::vector<bool>(7, true)), std::invalid_argument);
  EXPECT_THROW(SetWifiTxPowerCommand({0, 7, 40}), std::invalid_argument);
  EXPECT_THROW(SetWifiTxPowerCommand({0, 40, 85}), std::invalid_argument);
  EXPECT_NO_THROW(SetWifiTxPowerCommand({0, 8, 84}));
}

// The texts are compared whole, so spacing, the "null" for an absent file name and the name
// printed for each command are all fixed here; changing a toString() means changing its line.
TEST(CommandCatalogueTest, LogPrints) {
  EXPECT_EQ(Commands::actionCommands().setZero().toString(), "SetZeroCommand(commandCode: 1 amountOfAveraging: 50 )");
  EXPECT_EQ(Commands::actionCommands().setStartMeasurement().toString(), "StartCommand(commandCode: 11, obmFileName: null)");
  EXPECT_EQ(Commands::wifiCommunicationCommands().setRestart.toString(), "RestartCommand(commandCode: 93)");
  EXPECT_EQ(Commands::wifiCommunicationCommands().setPortNumbers({5000, 3000, 3001}).toString(),
            "SetPortNumbersCommand(commandCode: 105, portNumbers: PortNumbers(interfacePort: 5000, dataPort: 3000, "
            "logPort: 3001))");
  EXPECT_EQ(SetConfigFileNameCommand("a.cfg").toString(),
            "SetConfigFileNameCommand(commandCode: 481, isPersistent: true, name: a.cfg)");
  EXPECT_EQ(Commands::sdCardOperationCommands().setDeleteFile("x").toString(), "DeleteFile(fileName: x)");
  EXPECT_EQ(Commands::sdCardOperationCommands().setSaveSettingsToSdCards().toString(),
            "SetSaveSettingsToSdCards(settingsFileName: null)");
  EXPECT_EQ(Commands::sdCardOperationCommands().interruptTransfer().toString(), "InterruptTransfer()");
  EXPECT_EQ(Commands::sdCardOperationCommands().setNewFolder("d").toString(), "NewFolder(folderName: d)");
  EXPECT_EQ(Commands::settingsCommands().getSamplingRateInfo.toString(), "GetSamplingRateInfo(commandCode: 2461)");
  EXPECT_EQ(Commands::systemStatusCommands().getBatteryStatus.toString(), "GetBatteryStatusCommand(commandCode: 2301)");
  // The text shows the argument as it was given, 100, not the 100000 that the frame carries.
  EXPECT_EQ(SetSamplingRateCommand(100).toString(), "SetSamplingRateCommand(commandCode: 473, targetFrameRateMilliHz: 100)");
  EXPECT_EQ(SetAveragingSamplingCommand(4).toString(), "SetAveragingSamplingCommand(commandCode: 471, averagingSamplingRate: 4)");
  EXPECT_EQ(SetReceiverSignalAmplificationCommand(3).toString(),
            "SetReceiverSignalAmplificationCommand(commandCode: 401, amplificationLevel: 3)");
  EXPECT_EQ(SetDeviceNameCommand("n").toString(), "SetDeviceNameCommand(commandCode: 203, deviceName: n)");
  // A whole number still prints with a decimal: -2 appears as -2.0.
  EXPECT_EQ(SetGainAndOffsetCommand(1.5, -2).toString(), "SetGainAndOffsetCommand(commandCode: 410, gain: 1.5, offset: -2.0)");
}

// The payload is a 16-bit level, a 16-bit charging state and, in longer replies, a 16-bit error
// mask.
TEST(CommandCatalogueTest, BatteryReplies) {
  struct Case {
    Bytes payload;
    std::optional<int> level;
    BatteryLevelState levelState;
    BatteryChargingState charging;
    std::int64_t mask;
  };
  using L = BatteryLevelState;
  using C = BatteryChargingState;
  // Levels come out in steps of ten: 45 (0x2D) gives 50 and 44 (0x2C) gives 40. Values from 0xFFFA
  // up are states rather than percentages, and the same number can mean different things in the
  // two fields: 0xFFFE is voltageTooLow as a level and chargingError as a charging state. A level
  // of 101 is unknown and carries no percentage. Without the third field the mask is 0.
  const std::vector<Case> cases = {
      {{0x2D, 0x00, 0x01, 0x00}, 50, L::available, C::charging, 0},
      {{0x2C, 0x00, 0x00, 0x00}, 40, L::available, C::notCharging, 0},
      {{0x64, 0x00, 0x64, 0x00}, 100, L::available, C::fullyCharged, 0},
      {{0xFA, 0xFF, 0x00, 0x00}, std::nullopt, L::dataNotReady, C::notCharging, 0},
      {{0xFF, 0xFF, 0xFA, 0xFF}, std::nullopt, L::notSupported, C::dataNotReady, 0},
      {{0xFE, 0xFF, 0xFE, 0xFF}, std::nullopt, L::voltageTooLow, C::chargingError, 0},
      {{0x65, 0x00, 0x02, 0x00}, std::nullopt, L::unknown, C::unknown, 0},
      {{0x50, 0x00, 0x01, 0x00, 0x09, 0x01}, 80, L::available, C::charging, 0x109},
  };
  for (const auto& c : cases) {
    const Battery battery = decoded(GetBatteryStatusCommand(), c.payload);
    EXPECT_EQ(battery.levelPercent, c.level) << bytesToText(c.payload);
    EXPECT_EQ(battery.levelState, c.levelState) << bytesToText(c.payload);
    EXPECT_EQ(battery.chargingState, c.charging) << bytesToText(c.payload);
    EXPECT_EQ(battery.rawChargerErrorMask, c.mask);
  }
  // Installed after the loop, whose last row decodes the same mask, so the line looked for below
  // must come from the single reply decoded next.
  testing::LogCapture log(firmwareLogger());
  const Battery withErrors = decoded(GetBatteryStatusCommand(), {0x50, 0x00, 0x01, 0x00, 0x09, 0x01});
  // 0x0109 has three bits set, and each yields one error. The set's order also fixes the order of
  // the names in the log line.
  EXPECT_EQ(withErrors.chargerErrors,
            (std::set<ChargerError>{ChargerError::general, ChargerError::thermalShutdown, ChargerError::batteryTempHot}));
  EXPECT_TRUE(log.contains("Charger error mask: 0x109, errors: {ChargerError.general, ChargerError.thermalShutdown, "
                           "ChargerError.batteryTempHot}"));
}

TEST(CommandCatalogueTest, StatusReplies) {
  // One status byte can carry several facts: 0x11 gives both a running measurement and the fast
  // interface. The error code sits in the second 16-bit field.
  const auto status = decoded(GetSystemStatusCommand(), {0x11, 0x00, 0x04, 0x00});
  EXPECT_EQ(status, (TesmarSystemStatus{TesmarMeasurementStatus::inProgress, true, TesmarSystemStatusError::sdIoError}));
  struct StatusCase {
    std::uint8_t bits;
    std::uint8_t errors;
    TesmarMeasurementStatus status;
    std::optional<TesmarSystemStatusError> error;
  };
  // Error code 8 stands for no known error here and decodes to an empty error, the same as 0,
  // instead of refusing the reply.
  for (const auto& c : std::vector<StatusCase>{
           {0x00, 0x00, TesmarMeasurementStatus::ready, std::nullopt},
           {0x06, 0x03, TesmarMeasurementStatus::zeroInProgress, TesmarSystemStatusError::initializationError},
           {0x0C, 0x02, TesmarMeasurementStatus::obmInProgress, TesmarSystemStatusError::sdMountingError},
           {0x08, 0x08, TesmarMeasurementStatus::warmingUp, std::nullopt}}) {
    const auto s = decoded(GetSystemStatusCommand(), {c.bits, 0x00, c.errors, 0x00});
    EXPECT_EQ(s.measurementStatus, c.status);
    EXPECT_EQ(s.error, c.error);
    EXPECT_FALSE(s.usingFastInterface);
  }

  // Each power is one unsigned byte; read as signed, 200 would turn into -56. The decoder also
  // accepts 200 although the set command refuses anything above 84, so a device's reply is not
  // held to the setter's limits.
  const auto power = decoded(GetWifiTxPowerCommand(), {40, 60, 200});
  EXPECT_EQ(power.currentPowerInQdbm, 40);
  EXPECT_EQ(power.normalPowerInQdbm, 60);
  EXPECT_EQ(power.measurementPowerInQdbm, 200);

  // Three little-endian 32-bit floats: 00 00 7A 44 is 0x447A0000, which is 1000.0, and 00 80 7A 43
  // is 250.5. The values are exact in binary, so comparing for equality is sound.
  EXPECT_EQ(decoded(GetSamplingRateInfoCommand(), {0x00, 0x00, 0x7a, 0x44, 0x00, 0x00, 0xc8, 0x42, 0x00, 0x80, 0x7a, 0x43}),
            (SamplingRateInfo{1000.0, 100.0, 250.5}));
}

TEST(CommandCatalogueTest, MeasurementSettingsModeIsItsPositionBothWays) {
  // The layout is a 16-bit mode, a 16-bit interval and a 32-bit duration in seconds: 64 00 is 100
  // and 3C 00 00 00 is 60.
  EXPECT_EQ(decoded(GetMeasurementSettingsCommand(), {0x01, 0x00, 0x64, 0x00, 0x3C, 0x00, 0x00, 0x00}),
            TesmarMeasurementSettings(DataCollectionMode::hybrid, 60s, 100));
  testing::LogCapture firmware(firmwareLogger());
  // A missing duration is still written as four zero bytes, so the payload keeps its eight bytes,
  // and a log line reports the default. The command is a temporary, hence the copy into a local.
  const Bytes noDuration =
      *SetMeasurementSettingsCommand(TesmarMeasurementSettings(DataCollectionMode::hybrid, std::nullopt, 30))
           .request()
           .arguments();
  EXPECT_EQ(noDuration, (Bytes{0x01, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(firmware.contains("Measurement duration not specified, defaulting to 0 seconds."));

  // The wire numbers are spelled out instead of being cast from the enum, so reordering the enum
  // fails here and does not quietly change what is sent.
  const struct {
    std::uint8_t wire;
    DataCollectionMode mode;
  } modes[] = {{0, DataCollectionMode::online}, {1, DataCollectionMode::hybrid}, {2, DataCollectionMode::localStorage}};
  for (const auto& [wire, mode] : modes) {
    const TesmarMeasurementSettings settings(mode, 3600s, 50);
    const Bytes written = *SetMeasurementSettingsCommand(settings).request().arguments();
    EXPECT_EQ(written.at(0), wire) << toString(mode);
    // Feeds the written bytes straight back to the reply decoder, which ties the two layouts
    // together. 3600 seconds is 0x0E10, so the duration needs more than its lowest byte.
    EXPECT_EQ(decoded(GetMeasurementSettingsCommand(), written), settings) << toString(mode);
  }
  // 3 is the first number past the last mode and 0xFF the largest byte. An unknown mode must
  // throw, not become an enum value that has no name.
  for (std::uint8_t mode : {3, 4, 0xFF}) {
    EXPECT_THROW(decoded(GetMeasurementSettingsCommand(), {mode, 0x00, 0x64, 0x00, 0x3C, 0x00, 0x00, 0x00}),
                 ReplyDecodeError)
        << int(mode);
  }
}

TEST(CommandCatalogueTest, OtherReplies) {
  EXPECT_EQ(decoded(GetMacAddressCommand(), {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}), "0a:1b:2c:3d:4e:5f");
  // Seven bytes fail the fixed length even though the first six are a MAC.
  EXPECT_TRUE(commandResponseParser(GetMacAddressCommand().response(),
                                    replyFrame(2104, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60}))
                  .isFailure());
  // Two bytes follow the three ports and are ignored, so this reply, unlike the MAC address, may
  // be longer than what is read from it.
  EXPECT_EQ(decoded(GetPortNumbersCommand(), {0x88, 0x13, 0xB8, 0x0B, 0xB9, 0x0B, 0x01, 0x00}),
            (PortNumbers{5000, 3000, 3001}));
  // Texts end at their zero byte, which is not part of the value; a lone zero is a valid empty
  // name.
  EXPECT_EQ(decoded(GetDeviceIdCommand(), {'I', 'D', '7', 0}), "ID7");
  EXPECT_EQ(decoded(GetPlugIdCommand(), {'P', 0}), "P");
  EXPECT_EQ(decoded(GetDeviceNameCommand(), {0}), "");
  EXPECT_EQ(decoded(SetDeviceNameCommand("x"), {'x', 0}), "x");
  // Missing version parts count as zero, and the hardware version may start with a V that is
  // dropped.
  EXPECT_EQ(decoded(GetDeviceFirmwareVersionCommand(), {'1', '.', '0', '.', '4', 0}), VersionNumber(1, 0, 4, 0));
  EXPECT_EQ(decoded(GetDeviceHardwareVersionCommand(), {'V', '2', '.', '1', 0}), VersionNumber(2, 1, 0, 0));
  // The reply holds total and free bytes, but the second number of the result is the used space:
  // 4096 - 1024 = 3072.
  EXPECT_EQ(decoded(GetSdCardInfoCommand(), {0x00, 0x10, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0, 0, 0, 0, 0, 0}).toSpace(),
            (SdCardSpace{4096, 3072}));
  EXPECT_EQ(toMicrosecondsSinceEpoch(decoded(GetDateTimeCommand(), {0x00, 0x80, 0xC6, 0xA4, 0x7E, 0x8D, 0x03, 0x00})),
            1'000'000'000'000'000);
  EXPECT_EQ(decoded(GetReceiverSignalAmplificationCommand(), {0x03, 0x00}), 3);
  EXPECT_EQ(decoded(GetAveragingSamplingCommand(), {0x10, 0x00}), 16);
  // The reply keeps the wire's unit: these are the same bytes the set command writes for an
  // argument of 100, yet they decode to 100000. Code that reads a rate and sets it again has to
  // convert.
  EXPECT_EQ(decoded(GetSamplingRateCommand(), {0xA0, 0x86, 0x01, 0x00}), 100000u);
  EXPECT_EQ(decoded(GetMatrixMaskCommand(), {0x81}),
            (std::vector<bool>{true, false, false, false, false, false, false, true}));
  // The leading byte 0 goes with true here and 1 with false, whereas the set command writes 1 for
  // a persistent name. The two flag bytes must not be treated as the same field.
  EXPECT_EQ(decoded(GetConfigFileNameCommand(), {0x00, 'a', '.', 'c', 'f', 'g', 0}),
            (ConfigFileNameResponse{true, "a.cfg"}));
  EXPECT_EQ(decoded(GetConfigFileNameCommand(), {0x01, 'N', 'o', 'C', 'o', 'n', 'f', 'i', 'g', 'F', 'i', 'l', 'e', 0}),
            (ConfigFileNameResponse{false, "NoConfigFile"}));
  // The listing packs several edge cases: text before the [DIRs] marker is skipped, an empty entry
  // between a and b is dropped, and the final name counts although no zero byte closes it.
  const Bytes listing = {'x', 0, '[', 'D', 'I', 'R', 's', ']', 0, 'a', 0, 0, 'b', 0, '[', 'F', 'I', 'L', 'E', 's', ']', 0,
                         'c', '.', 'b', 'i', 'n', 0, 'l', 'a', 's', 't'};
  EXPECT_EQ(decoded(GetListFoldersCommand("/"), listing), (TesmarDirectory{{"a", "b"}, {"c.bin", "last"}}));
  EXPECT_EQ(decoded(SetZeroCommand(), {0x00, 0x00}), SetCommandResponses::success);
}

// Values a device may send that the program cannot hold (found by fuzzing) are refused where
// they come in, so they never reach the cached properties or the remembered-device file.
TEST(CommandCatalogueTest, RepliesOutsideTheRangesTheProgramHoldsAreRefused) {
  // Copies the float's bits into an integer and shifts them out low byte first, so the result does
  // not depend on the host's byte order. 1000 is 0x447A0000 and gives 00 00 7A 44.
  const auto f32 = [](float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return Bytes{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                 static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
  };
  const auto rates = [&](float a, float b, float c) {
    Bytes out;
    for (float v : {a, b, c}) {
      const Bytes one = f32(v);
      out.insert(out.end(), one.begin(), one.end());
    }
    return out;
  };
  // The cast to unsigned makes the shift work on the plain bit pattern of a negative value: -2
  // gives FE followed by seven FF.
  const auto le64 = [](std::int64_t value) {
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    return out;
  };
  // For the SD card reply the first number is the total and the second the free space.
  const auto pair64 = [&](std::int64_t a, std::int64_t b) {
    Bytes out = le64(a);
    const Bytes second = le64(b);
    out.insert(out.end(), second.begin(), second.end());
    return out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // Each call is wrapped in a function so that it runs inside the expectation and not while the
  // table is built. The SD card rows turn on total minus free fitting 64 signed bits: max - (-1)
  // is one too high and -2 - max one too low, while max - 0 and 10 - 20 = -10 both fit. The time
  // rows sit around the range of a 64-bit nanosecond count, about 9.22e18, so 9.2e18 passes.
  const struct {
    const char* name;
    std::function<void()> decode;
    bool refused;
  } cases[] = {
      {"sampling rate NaN", [&] { decoded(GetSamplingRateInfoCommand(), rates(1000, nan, 250)); }, true},
      {"sampling rate infinite", [&] { decoded(GetSamplingRateInfoCommand(), rates(1000, 100, -inf)); }, true},
      {"sampling rates finite", [&] { decoded(GetSamplingRateInfoCommand(), rates(0, -1, 3.4e38f)); }, false},
      {"sd card total minus free overflows", [&] { decoded(GetSdCardInfoCommand(), pair64(max, -1)); }, true},
      {"sd card free beyond the lowest", [&] { decoded(GetSdCardInfoCommand(), pair64(-2, max)); }, true},
      {"sd card at the edge", [&] { decoded(GetSdCardInfoCommand(), pair64(max, 0)); }, false},
      {"sd card free above total", [&] { decoded(GetSdCardInfoCommand(), pair64(10, 20)); }, false},
      {"device time after 2262", [&] { decoded(GetDateTimeCommand(), le64(max)); }, true},
      {"device time before 1678", [&] { decoded(GetDateTimeCommand(), le64(min)); }, true},
      {"device time in 2261", [&] { decoded(GetDateTimeCommand(), le64(9'200'000'000'000'000'000 / 1000)); }, false},
  };
  for (const auto& c : cases) {
    if (c.refused) {
      EXPECT_THROW(c.decode(), ReplyDecodeError) << c.name;
    } else {
      EXPECT_NO_THROW(c.decode()) << c.name;
    }
  }
}

// Bytes that read differently when their bits are taken in the wrong order.
TEST(CommandCatalogueTest, MatrixMaskBitsRunFromBitSevenToBitZeroBothWays) {
  // The masks used elsewhere, 0x81 and 0xFF, read the same from either end and cannot show a
  // reversed order. Here flags 0 and 1 set bits 7 and 6 (0xC0), and flags 13 and 15 set bits 2 and
  // 0 of the second byte (0x05); reversed, the bytes would be 0x03 and 0xA0.
  const std::vector<bool> flags = {true, true, false, false, false, false, false, false,
                                   false, false, false, false, false, true, false, true};
  const Bytes bytes = {0xC0, 0x05};
  EXPECT_EQ(*SetMatrixMaskCommand(flags).request().arguments(), bytes);
  EXPECT_EQ(decoded(GetMatrixMaskCommand(), bytes), flags);
}

TEST(CommandCatalogueTest, ShortPayloadsNeverReadPastTheReply) {
  // Every decoder with a fixed layout, given each shorter payload, refuses it with a decode error.
  struct Case {
    const char* name;
    // The fewest bytes the decoder needs, not the usual reply length: battery takes 4 although a
    // reply with an error mask has 6, and a configuration name needs just its flag byte.
    std::size_t needed;
    std::function<void(ByteView)> decode;
  };
  // The decoders are called directly, so a length check in the frame parser cannot refuse the
  // payload first and hide a missing check in the decoder.
  const std::vector<Case> cases = {
      {"battery", 4, [](ByteView p) { batteryStatusParser(p); }},
      {"system status", 4, [](ByteView p) { systemStatusParser(p); }},
      {"wifi power", 3, [](ByteView p) { wifiTxPowerParser(p); }},
      {"sampling info", 12, [](ByteView p) { samplingRateInfoParser(p); }},
      {"settings", 8, [](ByteView p) { measurementSettingsParser(p); }},
      {"ports", 6, [](ByteView p) { portNumbersParser(p); }},
      {"mac", 6, [](ByteView p) { macAddressParser(p); }},
      {"sd card", 16, [](ByteView p) { sdCardInfoParser(p); }},
      {"config name", 1, [](ByteView p) { configFileNameParser(p); }},
      {"date time", 8, [](ByteView p) { dateTimeResultParser(p); }},
      {"u32", 4, [](ByteView p) { uint32ResultParser(p); }},
      {"u16", 2, [](ByteView p) { uint16ResultParser(p); }},
      {"result code", 2, [](ByteView p) { setCommandResultParser(p); }},
  };
  // As long as the largest need in the table, so each view stays inside the buffer; a row with a
  // bigger need calls for a bigger buffer. A decoder that reads beyond its view would find these
  // filler bytes and return a value, and the missing exception then fails the test.
  const Bytes full(16, 0x01);
  for (const auto& c : cases) {
    // Starts with an empty payload and stops one byte short of the need, so the full length itself
    // is not tried here.
    for (std::size_t n = 0; n < c.needed; ++n) {
      EXPECT_THROW(c.decode(ByteView(full.data(), n)), ReplyDecodeError) << c.name << " with " << n << " bytes";
    }
  }
}

}  // namespace
}  // namespace quantorium
