#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "standin_support.h"
#include "usb_force/libft4222/usb_interfaces.h"

namespace quantorium {
namespace {

using testing::LogCapture;
using testing::Standin;
using nlohmann::json;

TEST(SpiNandCommandTest, EachCommandSendsItsOpcodeAndArgumentBytes) {
  struct Case {
    Command command;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  const std::vector<std::uint8_t> data{1, 2, 3};
  // Arguments do not always travel in parameter order: blockErase(64, 1) takes the lower byte
  // first but sends 0, 1, 64, and writeStatusRegister(0x18, 0xB0) sends the register before the
  // value. The text form prints decimal numbers, so 0xB0 shows as 176.
  const std::vector<Case> cases = {
      {Command::readStatusRegister(0xC0), {0x0F, 0xC0, 0}, "{ReadStatusRegister: opCode: CommandsOperationCode.readStatusRegister, statusRegisterAddress: 192, byteAddress: 0}"},
      {Command::writeStatusRegister(0x18, 0xB0), {0x1F, 0xB0, 0x18}, "{WriteStatusRegister: opCode: CommandsOperationCode.writeStatusRegister, statusRegisterAddress: 176, byteAddress: 24}"},
      {Command::pageReadData(255, 255), {0x13, 0, 255, 255}, "{PageReadData: opCode: CommandsOperationCode.pageReadData, pageAddressUpper8Bit: 255, pageAddressLower8Bit: 255}"},
      {Command::blockErase(64, 1), {0xD8, 0, 1, 64}, "{BlockErase: opCode: CommandsOperationCode.blockErase, pageAddressUpper8Bit: 1, pageAddressLower8Bit: 64}"},
      {Command::programExecute(2, 0), {0x10, 0, 0, 2}, "{ProgramExecute: opCode: CommandsOperationCode.programExecute, pageAddressUpper8Bit: 0, pageAddressLower8Bit: 2}"},
      {Command::programDataLoad(data), {0x02, 0, 0, 1, 2, 3}, "{ProgramDataLoad: opCode: CommandsOperationCode.programDataLoad, dataLength: 3}"},
      {Command::read(), {0x03, 0, 0, 0}, "{Read: opCode: CommandsOperationCode.read, pageAddress: 0, byteAddress: 0}"},
      {Command::writeEnabled(), {0x06}, "{WriteEnabled: opCode: CommandsOperationCode.writeEnabled}"},
      {Command::deviceReset(), {0xFF}, "{DeviceReset: opCode: CommandsOperationCode.deviceReset}"},
      {Command::softwareDieSelect(1), {0xC2, 1}, "{SoftwareDieSelect: opCode: CommandsOperationCode.softwareDieSelect, dieAdress: 1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.command.bytes(), c.bytes) << c.text;
    EXPECT_EQ(c.command.writeBufferSize(), c.bytes.size());
    EXPECT_EQ(c.command.toString(), c.text);
  }
}

TEST(SpiNandRegisterTest, RegisterValuesAndTextForms) {
  // Buffered mode alone gives 0x08 and ECC adds 0x10, which makes 0x18.
  EXPECT_EQ((ConfigurationRegister{ReadMode::buffered, false}).value(), 0x08);
  EXPECT_EQ((ConfigurationRegister{ReadMode::buffered, true}).value(), 0x18);
  EXPECT_EQ((ConfigurationRegister{ReadMode::buffered, true}).toString(),
            "ConfigurationRegister(value: 0b00011000, isEccEnabled: true)");
  EXPECT_EQ(ProtectionRegister{}.toString(), "ProtectionRegister(value: 0b00000000)");
  EXPECT_EQ(toString(Register::protection), "Register(protection: (0xa0))");
  // Only the lowest bit decides: 0x01 is busy, while 0xFE has all the other bits set and is not.
  EXPECT_TRUE(StatusRegister::fromValue(0x01).busy);
  EXPECT_FALSE(StatusRegister::fromValue(0xFE).busy);
}

class SpiNandDeviceTest : public ::testing::Test {
 protected:
  // The faults go into the one scripted device, and limit is how long the library waits for a busy
  // flash before it gives up. A second call swaps in a new library, entry list and device.
  void load(json faults = json::object(), std::chrono::microseconds limit = std::chrono::seconds(2)) {
    standin.load({{"devices", {{{"serial", "S1"}, {"name", "INS001"}, {"faults", faults}}}}});
    lib = std::make_unique<LibFT4222>(standin.lib(limit));
    entries = ~lib->getListOfDeviceListInfoNode();
    device = std::make_unique<UsbADevice>(*lib, entries[0]);
  }
  // The lower-case s keeps this apart from gtest's SetUp hook: it does not run by itself, so a
  // test calls it once load() has made the device.
  void setUp() {
    ASSERT_TRUE(device->setup(SpiMode::single).isSuccess());
    standin.clearCalls();
  }

  Standin standin;
  std::unique_ptr<LibFT4222> lib;
  std::vector<DeviceListEntry> entries;
  std::unique_ptr<UsbADevice> device;
};

TEST_F(SpiNandDeviceTest, SetupPreparesBothDiesAndRepeatingItDoesNothing) {
  load();
  ASSERT_TRUE(device->setup(SpiMode::single).isSuccess());
  EXPECT_EQ(standin.clock->slept(), std::chrono::milliseconds(60));
  // Per die: select, protection 0 then read back, configuration 0 then read back; each followed by
  // one status poll.
  const std::vector<std::string> expected = {"c200", "0fc00000", "1fa000", "0fc00000", "0fa00000", "0fc00000",
                                             "1fb000", "0fc00000", "0fb00000", "0fc00000", "c201", "0fc00000",
                                             "1fa000", "0fc00000", "0fa00000", "0fc00000", "1fb000", "0fc00000",
                                             "0fb00000", "0fc00000"};
  EXPECT_EQ(standin.spiWrites(), expected);
  standin.clearCalls();
  LogCapture log(libftLog());
  ASSERT_TRUE(device->setup(SpiMode::single).isSuccess());
  // The second setup must not reach the library at all, not even for a status poll.
  EXPECT_TRUE(standin.calls().empty());
  EXPECT_TRUE(log.contains("already connected"));
}

TEST_F(SpiNandDeviceTest, PageAddressesTravelAsUpperAndLowerByte) {
  load();
  setUp();
  ASSERT_TRUE(device->setPageForReading(1023, 63).isSuccess());
  ASSERT_TRUE(device->setBlockForReadingStart(5).isSuccess());
  ASSERT_TRUE(device->setBlockForReadingEnd(5).isSuccess());
  ASSERT_TRUE(device->erase(5).isSuccess());
  // A status poll follows each command, so the commands themselves sit at the even positions.
  // Block and page combine to block × 64 + page, as in 1023 × 64 + 63 = 65535.
  const auto writes = standin.spiWrites();
  EXPECT_EQ(writes[0], "1300ffff");  // page 65535 → 0, 255, 255
  EXPECT_EQ(writes[2], "13000140");  // block 5 → page 320: upper 1, lower 64
  EXPECT_EQ(writes[4], "1300017f");  // its last page, 383
  EXPECT_EQ(writes[6], "d8000140");
}

TEST_F(SpiNandDeviceTest, ReadsReturnTheBytesAfterTheCommandAndAnEmptyReadSendsFourBytes) {
  load();
  setUp();
  ASSERT_TRUE(device->setDie(Die::die0).isSuccess());
  ASSERT_TRUE(device->setBlockForReadingStart(2).isSuccess());
  auto name = device->readData(6);
  ASSERT_TRUE(name.isSuccess());
  EXPECT_EQ(std::string(name.value().begin(), name.value().end()), "INS001");
  standin.clearCalls();
  auto empty = device->readData(0);
  ASSERT_TRUE(empty.isSuccess());
  EXPECT_TRUE(empty.value().empty());
  const auto transfers = standin.callsOf("FT4222_SPIMaster_SingleReadWrite");
  // With nothing to read, the transfer is the bare command: the opcode 0x03 and three zero bytes.
  EXPECT_EQ(transfers.at(0)["size"], 4);
  EXPECT_EQ(transfers.at(0)["write"], "03000000");
  EXPECT_EQ(transfers.at(0)["end"], 1);
}

TEST_F(SpiNandDeviceTest, BusyIsPolledEveryMillisecondUntilTheFlashIsReady) {
  load({{"busyPolls", 3}});
  setUp();
  const auto before = standin.clock->slept();
  LogCapture log(libftLog());
  ASSERT_TRUE(device->setPageForReading(7, 1).isSuccess());
  const auto writes = standin.spiWrites();
  // Three polls answer busy and the fourth ready, which gives four status reads but only three
  // sleeps of 1 ms. The sleep during setup is subtracted through the earlier reading.
  EXPECT_EQ(std::count(writes.begin(), writes.end(), "0fc00000"), 4);
  EXPECT_EQ(standin.clock->slept() - before, std::chrono::milliseconds(3));
  EXPECT_EQ(log.count("is busy: true"), 3);
}

TEST_F(SpiNandDeviceTest, AFlashThatStaysBusyFailsTheCommandAtTheLimit) {
  load(json::object(), std::chrono::milliseconds(50));
  setUp();
  standin.load({{"devices", {{{"serial", "S1"}, {"faults", {{"stuckBusy", true}}}}}}});
  // The reloaded stand-in has fresh interfaces: open again.
  entries = ~lib->getListOfDeviceListInfoNode();
  device = std::make_unique<UsbADevice>(*lib, entries[0]);
  LogCapture log(libftLog());
  auto setup = device->setup(SpiMode::single);
  ASSERT_TRUE(setup.isFailure());
  // 0xC2 is the die select, the first command of a setup, so the wait already ran out there.
  EXPECT_EQ(setup.failure(), (LibFTFailure{FailureType::cantReadWriteSingle, 0xC2}));
  EXPECT_TRUE(log.contains("flash still busy after 50 ms"));
  // The total includes the first, healthy setup and still stays under a second, so the default
  // limit of 2 s cannot have applied.
  EXPECT_LT(standin.clock->slept(), std::chrono::seconds(1));
}

TEST_F(SpiNandDeviceTest, ARegisterThatReadsBackDifferentlyFailsEvenWhenTheWriteWorked) {
  load({{"readBackMismatch", "configuration"}});
  LogCapture log(libftLog());
  auto setup = device->setup(SpiMode::single);
  // The transfers themselves succeed, so the failure carries no opcode. Register 176 in the log is
  // 0xB0, the configuration register.
  EXPECT_EQ(setup.failure(), (LibFTFailure{FailureType::cantReadStatusRegister, {}}));
  EXPECT_TRUE(log.contains("cant set register 176 to 0"));
}

TEST_F(SpiNandDeviceTest, TheKthTransferFailingFailsTheCommandItCarried) {
  load({{"failTransfer", 11}});  // the second die's select, after the first die's ten transfers
  LogCapture log(libftLog());
  EXPECT_EQ(device->setup(SpiMode::single).failure(), (LibFTFailure{FailureType::cantReadWriteSingle, 0xC2}));
  EXPECT_TRUE(log.contains("cant read/write, status: 1011, command: {SoftwareDieSelect: opCode: "
                           "CommandsOperationCode.softwareDieSelect, dieAdress: 1}"));
  // Both fragments must stand in the same line, which two separate contains() checks would not
  // prove.
  EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [](const std::string& line) {
    return line.find("setDie DeviceListEntry(index: 0") != std::string::npos && line.find(" failed") != std::string::npos;
  })) << "the device names the failed select";
}

TEST_F(SpiNandDeviceTest, DieSelectSendsTheDieNumber) {
  load();
  setUp();
  ASSERT_TRUE(device->setDie(Die::die1).isSuccess());
  EXPECT_EQ(standin.spiWrites().at(0), "c201");
}

TEST_F(SpiNandDeviceTest, AFailingReadIsRetriedUpTo100Times) {
  // Opcode 3 is the read command, which setup does not send, so all hundred failures are left for
  // readData.
  load({{"failOpcode", 3}, {"failOpcodeCount", 100}});
  setUp();
  ASSERT_TRUE(device->setBlockForReadingStart(2).isSuccess());
  auto read = device->readData(6);
  ASSERT_TRUE(read.isSuccess()) << "the 101st attempt succeeds";
  const auto writes = standin.spiWrites();
  // The first attempt plus 100 retries make 101 reads; rfind at position 0 matches only a prefix.
  EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const auto& w) { return w.rfind("03000000", 0) == 0; }), 101);

  // One failure more uses up the last retry, and the error then reaches the caller.
  load({{"failOpcode", 3}, {"failOpcodeCount", 101}});
  setUp();
  LogCapture log(libftLog());
  auto failed = device->readData(6);
  EXPECT_EQ(failed.failure(), (LibFTFailure{FailureType::cantReadWriteSingle, 3}));
  EXPECT_EQ(log.count("cant read/write, status: 1011, command: {Read:"), 101);
}

TEST_F(SpiNandDeviceTest, ProgrammingTooMuchFailsAfterTheResetProtectionAndWriteEnable) {
  load();
  setUp();
  // This is one byte more than the longest load accepted below. The size is refused only after the
  // preparing commands went out, so the test finds 06 among the transfers but none that begins
  // with 02.
  const std::vector<std::uint8_t> tooLong(4098, 0);
  EXPECT_EQ(device->programPage(tooLong, 3).failure(), (LibFTFailure{FailureType::programPageTooLarge, {}}));
  auto writes = standin.spiWrites();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front(), "ff");
  EXPECT_EQ(writes.back(), "0fc00000");
  EXPECT_TRUE(std::find(writes.begin(), writes.end(), "06") != writes.end());
  EXPECT_TRUE(std::none_of(writes.begin(), writes.end(), [](const auto& w) { return w.rfind("02", 0) == 0; }));

  // The stored page is looked up on die 0 at the end, so it must be programmed there and not on
  // the die that setup left selected.
  ASSERT_TRUE(device->setDie(Die::die0).isSuccess());
  standin.clearCalls();
  const std::vector<std::uint8_t> longest(4097, 0xA5);
  ASSERT_TRUE(device->programPage(longest, 3).isSuccess());
  auto load = standin.callsOf("FT4222_SPIMaster_SingleReadWrite");
  const auto dataLoad = std::find_if(load.begin(), load.end(), [](const auto& c) { return c["write"].template get<std::string>().rfind("020000", 0) == 0; });
  ASSERT_NE(dataLoad, load.end());
  // 4097 data bytes plus the opcode and two address bytes make 4100.
  EXPECT_EQ((*dataLoad)["size"], 4100);
  EXPECT_EQ(standin.pageHex(0, 0, 3).substr(0, 8), "a5a5a5a5");
}

}  // namespace
}  // namespace quantorium
