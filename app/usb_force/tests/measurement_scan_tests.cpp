/*
 * Checks how recordings on flash are found, grouped by start time, downloaded and dumped to text,
 * and how that text is read back as a device. The fixture writes one flash image for each
 * described device, loads them into the Standin object and hands the connected devices to the scan
 * or the dump. The Standin then answers for the hardware, injects faults and reports how many
 * interfaces remain open. The plain grouping and memory dump tests need no Standin: they work on
 * values built in place or on text files in a temporary folder. Every test that touches files
 * makes its own folder, so tests don't depend on each other's output.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/file_storage_repository.h"
#include "force_fixtures/force_fixtures.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "standin_support.h"
#include "temp_dir.h"
#include "usb_force/libft4222/measurement_scan.h"
#include "usb_force/libft4222/memory_dump.h"

namespace quantorium {
namespace {

using forcefixtures::FlashImage;
using forcefixtures::HeaderFixture;
using testing::LogCapture;
using testing::Standin;
using nlohmann::json;

// Fills in just the device name, start time and paired names that the grouping cases vary; the
// other fields keep their defaults.
MeasurementInfo infoAt(const std::string& device, std::int64_t startUs, std::vector<std::string> paired) {
  MeasurementInfo info;
  info.deviceName = device;
  info.headerInfo.startDateTime = DateTime::local(startUs);
  info.headerInfo.pairedSensorsData = std::move(paired);
  return info;
}

TEST(MeasurementGroupingTest, PairedRecordingsWithinASecondFormOneGroup) {
  struct Case {
    std::string name;
    std::vector<MeasurementInfo> infos;
    std::vector<std::size_t> groupSizes;
  };
  const std::int64_t t = 1'800'000'000'000'000;
  // Times are in microseconds, so 800'000 is 0.8 s. The limit is inclusive and works in both
  // directions: a recording exactly 1'000'000 earlier still joins, while 1'200'000 later starts
  // its own group. Closeness alone isn't enough, as the fourth row shows: both start at t, but R1
  // names L2 and not L1, so two groups of one result.
  const std::vector<Case> cases = {
      {"0.8 s apart, naming each other", {infoAt("L1", t, {"R1"}), infoAt("R1", t + 800'000, {"L1"})}, {2}},
      {"exactly 1 s apart", {infoAt("L1", t, {"R1"}), infoAt("R1", t - 1'000'000, {"L1"})}, {2}},
      {"1.2 s apart", {infoAt("L1", t, {"R1"}), infoAt("R1", t + 1'200'000, {"L1"})}, {1, 1}},
      {"other paired sensors at the same time", {infoAt("L1", t, {"R1"}), infoAt("R1", t, {"L2"})}, {1, 1}},
      {"one device at two times", {infoAt("L1", t, {}), infoAt("L1", t + 60'000'000, {})}, {1, 1}},
      {"the first key that fits takes it",
       {infoAt("L1", t, {"R1"}), infoAt("L2", t + 100, {"R2"}), infoAt("R1", t + 200, {"L1"}), infoAt("R2", t, {"L2"})},
       {2, 2}},
  };
  for (const auto& c : cases) {
    auto groups = UniqueObmHeader::clusterByStartTime(c.infos);
    std::vector<std::size_t> sizes;
    for (const auto& [key, list] : groups) sizes.push_back(list.size());
    EXPECT_EQ(sizes, c.groupSizes) << c.name;
  }
  // Index 5 is the interleaved L1, L2, R1, R2 row, so a row inserted before it shifts what is
  // checked here. Sizes {2, 2} would also fit a wrong pairing such as L1 with L2, hence the look
  // at the names: R1 must have joined L1, whose key came first.
  auto groups = UniqueObmHeader::clusterByStartTime(cases[5].infos);
  EXPECT_EQ(groups[0].first.deviceName, "L1");
  EXPECT_EQ(groups[0].second[1].deviceName, "R1");
}

class MeasurementScanTest : public ::testing::Test {
 protected:
  // Each device: a name and recordings at (block, header).
  LibFtDevices load(const std::vector<std::pair<std::string, std::vector<std::pair<int, HeaderFixture>>>>& devices,
                    json faults = json::object()) {
    json list = json::array();
    for (std::size_t d = 0; d < devices.size(); ++d) {
      FlashImage image;
      image.setName(devices[d].first);
      for (const auto& [block, header] : devices[d].second) {
        std::vector<forcefixtures::PacketFixture> packets(3);
        // Each device's forces are all d + 1, so device 0 holds ones and device 1 twos. Data read
        // from the wrong flash therefore shows up as a wrong value.
        for (auto& p : packets) p.forces.assign(30, static_cast<int>(d) + 1);
        image.addRecording(0, block, header, {forcefixtures::dataPage(packets, header.packetSize)});
      }
      const auto path = dir.path() / ("device" + std::to_string(d) + ".img");
      image.writeTo(path);
      list.push_back({{"serial", "S" + std::to_string(d)}, {"image", path.string()},
                      {"faults", d == 0 ? faults : json::object()}});
    }
    standin.load({{"devices", list}});
    // The member call binds tighter than the unary operator, so ~ applies to what
    // getConnectedDevices() returns and not to the factory.
    return ~UsbDeviceFactory(standin.lib()).getConnectedDevices();
  }

  // Recordings made here differ in number and start second only, so the gap between two seconds
  // decides whether they can be grouped: 0 and 0 can, 0 and 40 can't.
  static HeaderFixture header(int number, int second, std::string paired = "") {
    HeaderFixture h;
    h.measurementNumber = number;
    h.start.second = second;
    h.pairedSensors = std::move(paired);
    return h;
  }

  // Members are destroyed in reverse order, so the folder with the image files outlives the
  // Standin that was given their paths.
  testing::TempDir dir;
  Standin standin;
};

// An empty device list must return before any library call, which the empty call record proves.
TEST_F(MeasurementScanTest, NoDevicesFindNothingAndTouchNothing) {
  standin.load({{"devices", json::array()}});
  auto found = readMeasurementInfosFor({});
  EXPECT_TRUE(found.infos.empty());
  EXPECT_TRUE(standin.calls().empty());
}

// The header in block 6 has a format the decoder rejects. The recordings around it keep the
// indices 1 and 3 instead of closing up to 1 and 2, and the logged total still counts all three.
TEST_F(MeasurementScanTest, ABadHeaderIsSkippedAndKeepsItsPlaceInTheCount) {
  auto bad = header(2, 10);
  bad.format = 3;
  auto devices = load({{"INS001", {{5, header(1, 0)}, {6, bad}, {7, header(3, 20)}}}});
  // The capture has to exist before the scan runs, or the messages checked below would be missed.
  LogCapture log(libftLog());
  auto found = readMeasurementInfosFor(devices);
  ASSERT_EQ(found.infos.size(), 2u);
  EXPECT_EQ(found.infos[0].measurementIndex, 1);
  EXPECT_EQ(found.infos[1].measurementIndex, 3);
  EXPECT_EQ(found.infos[1].deviceName, "INS001");
  EXPECT_EQ(found.infos[1].startBlockIndex, 7);
  EXPECT_TRUE(log.contains("Error parsing measurement info: Unknown data format: 3"));
  EXPECT_TRUE(log.contains("Found 3 measurements for INS001"));
  EXPECT_EQ(standin.control({{"command", "registers"}})["openInterfaces"], 0) << "disconnected when done";
}

// Opening device 0 fails with status 3. The scan records that as a failure and goes on, and the
// recordings of the second device keep index 1, its place in the list that was passed in, not its
// place among the devices that worked.
TEST_F(MeasurementScanTest, ADeviceThatFailsLeavesTheOthersRecordings) {
  auto devices = load({{"BAD001", {{5, header(1, 0)}}}, {"INS002", {{5, header(1, 0)}, {6, header(2, 30)}}}},
                      {{"statuses", {{"FT_Open", 3}}}});
  auto found = readMeasurementInfosFor(devices);
  ASSERT_EQ(found.infos.size(), 2u);
  EXPECT_EQ(found.infos[0].deviceName, "INS002");
  EXPECT_EQ(found.infos[0].deviceIndex, 1);
  ASSERT_EQ(found.failures.size(), 1u);
  EXPECT_EQ(found.failures[0].deviceIndex, 0);
  EXPECT_NE(found.failures[0].reason.find("cantOpenDevice"), std::string::npos);
}

TEST_F(MeasurementScanTest, GroupsDownloadOneAfterAnotherAndAFailedGroupNeverPassesAsShorter) {
  // The recordings starting at second 0 name each other and form the first group. L00001's second
  // one, 40 s later with no paired name, makes a group of its own, hence the two groups expected.
  auto devices = load({{"L00001", {{5, header(1, 0, "R00001")}, {6, header(2, 40)}}},
                       {"R00001", {{5, header(1, 0, "L00001")}}}});
  // Starts at -1 so that a callback that was never called can't be mistaken for a count. The check
  // comes before the first next(), so the count must be reported before any group is asked for.
  int groups = -1;
  std::vector<DownloadUsbProgressState> progress;
  auto toRead = readMeasurementsFor(devices, [&](int n) { groups = n; },
                                    [&](const DownloadUsbProgressState& p) { progress.push_back(p); });
  EXPECT_EQ(groups, 2);
  auto first = toRead.groups.next();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->isSuccess()) << first->toString();
  ASSERT_EQ(first->value().size(), 2u);
  EXPECT_EQ(first->value()[0].info.deviceName, "L00001");
  EXPECT_EQ(first->value()[1].info.deviceName, "R00001");
  EXPECT_EQ(first->value()[1].blocks->waitForEnd().value(), 1u);
  // Pages are 2048 bytes, so this is byte 3 of the block's second page. load() fills the forces of
  // device index 1 with 1 + 1 = 2, whereas the L device's flash would give 1.
  EXPECT_EQ((*first->value()[1].blocks->wait(0).value())[2048 + 3], 2) << "the R device's own flash";
  EXPECT_EQ(progress, (std::vector<DownloadUsbProgressState>{{"L00001", 1}, {"R00001", 1}}));
  // Each recording decodes with its own header: 3 packets of 10 frames, the device's own values.
  auto pages = readOmbrilexPackets(first->value());
  ASSERT_EQ(pages.size(), 2u);
  for (std::size_t d = 0; d < 2; ++d) {
    auto packets = pages[d].next();
    ASSERT_TRUE(packets.isSuccess()) << packets.toString();
    ASSERT_EQ(packets.value()->size(), 3u);
    EXPECT_EQ(packets.value()->back().frames.back().frameNumber(), 29);
    // A raw force unit is 1/250 N: device 0's ones decode to 0.004 N and device 1's twos to 0.008
    // N.
    EXPECT_DOUBLE_EQ(packets.value()->front().frames[0].forces()[0].second.newton, (d + 1) / 250.0);
    // The end of the packets is a successful result holding an empty optional, so a caller can
    // tell it from a read failure.
    EXPECT_FALSE(pages[d].next().value().has_value());
  }

  // The L device's reads now fail for good: the group fails, and the reader still ends cleanly.
  standin.control({{"command", "failNextTransfers"}, {"device", 0}, {"count", 100000}});
  LogCapture log(libftLog());
  // The fault was set after the first group had been handed out, so this failure also requires
  // that the second group's download wasn't already complete by then. The failure arrives as an
  // item of its own, and only the next() after it reports the end.
  auto second = toRead.groups.next();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->isFailure());
  EXPECT_TRUE(log.contains("Error reading measurement: "));
  EXPECT_FALSE(toRead.groups.next().has_value());
}

TEST_F(MeasurementScanTest, ADumpHoldsTheUsedFlashByteForByteAndReadsBackAsADevice) {
  auto devices = load({{"INS001", {{5, header(1, 0)}, {8, header(2, 40)}}}});
  FileStorageRepository storage(StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "root").string(), false}),
                                dir.path());
  // A fixed time makes the folder and file names predictable; both carry the date 2026-12-18.
  const auto now = localDateTime(2026, 12, 18, 9, 0, 0);
  auto dumps = createMeasurementDumpsFrom(storage, UsbDeviceFactory(standin.lib()), now);
  ASSERT_TRUE(dumps.isSuccess());
  ASSERT_EQ(dumps.value().paths.size(), 1u);
  const auto path = dumps.value().paths[0];
  EXPECT_EQ(path, std::filesystem::absolute(dir.path() / "root" / "load_raw" / "2026-12-18" / "INS001-2026-12-18.load_raw"));

  // Python turns the page lines back into bytes; cmp compares them with the flash image's blocks.
  FlashImage image;
  // This rebuilds the image that load() wrote, so both must stay in step: device 0's forces are 1,
  // and 36 has to match the packetSize of the header fixture that load() uses.
  image.setName("INS001");
  std::vector<forcefixtures::PacketFixture> packets(3);
  for (auto& p : packets) p.forces.assign(30, 1);
  image.addRecording(0, 5, header(1, 0), {forcefixtures::dataPage(packets, 36)});
  image.addRecording(0, 8, header(2, 40), {forcefixtures::dataPage(packets, 36)});
  // The last recording starts in block 8, so blocks 0 to 8 are expected, including the unused ones
  // between. cmp also fails on a difference in length, so a dump that stops early or runs on is
  // caught.
  const auto expected = image.rawBlocks(8);
  {
    // The inner scope closes the stream, which flushes the bytes before cmp opens the file.
    std::ofstream out(dir.path() / "expected.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(expected.data()), static_cast<std::streamsize>(expected.size()));
  }
  const auto script = dir.path() / "hex_to_bytes.py";
  {
    std::ofstream out(script);
    out << "import sys\n"
           "with open(sys.argv[1], encoding='utf-8') as src, open(sys.argv[2], 'wb') as dst:\n"
           "    for line in src:\n"
           "        line = line.rstrip('\\n')\n"
           "        if line.startswith('Die') or line.startswith('Block') or not line:\n"
           "            continue\n"
           "        dst.write(bytes(int(part, 16) for part in line.split(', ')))\n";
  }
  // The single quotes keep a path with spaces in one piece. Because of &&, the exit status is 0
  // only if the conversion succeeded and the bytes are equal; the test needs python3 and cmp on
  // the machine.
  const auto command = "python3 '" + script.string() + "' '" + path.string() + "' '" + (dir.path() / "dumped.bin").string() +
                       "' && cmp '" + (dir.path() / "dumped.bin").string() + "' '" + (dir.path() / "expected.bin").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream text(path);
  std::string firstLine, secondLine;
  std::getline(text, firstLine);
  std::getline(text, secondLine);
  EXPECT_EQ(firstLine, "Die 0");
  EXPECT_EQ(secondLine, "Block 0");

  auto dumped = deviceFromDump(path);
  ASSERT_TRUE(dumped.isSuccess()) << dumped.toString();
  EXPECT_EQ(dumped.value()->memoryLayout().dieCount, 1);
  // Blocks 0 to 8 make nine, so a device read from a dump has the size of the dump and not that of
  // the chip it came from.
  EXPECT_EQ(dumped.value()->memoryLayout().blocksPerDie, 9);
  EXPECT_EQ(dumped.value()->memoryLayout().pagesPerBlock, 64);
  auto found = readMeasurementInfosFor({dumped.value()});
  ASSERT_EQ(found.infos.size(), 2u);
  EXPECT_EQ(found.infos[0].deviceName, "INS001");
  EXPECT_EQ(found.infos[1].startBlockIndex, 8);
  EXPECT_EQ(found.infos[1].headerInfo.measurementNumber, 2);

  // A second dump the same day keeps the first.
  auto again = createMeasurementDumpsFrom(storage, UsbDeviceFactory(standin.lib()), now);
  ASSERT_EQ(again.value().paths.size(), 1u);
  EXPECT_EQ(again.value().paths[0].filename(), "INS001-2026-12-18 (2).load_raw");
  EXPECT_TRUE(std::filesystem::exists(path));
}

// Each dot and slash of the name becomes an underscore: "../x/y" turns into "___x_y". The dump
// thus stays directly in the day's folder instead of climbing out of it.
TEST_F(MeasurementScanTest, ADeviceWithoutRecordingsDumpsBlocks0To4AndItsNameCannotLeaveTheFolder) {
  // The returned devices aren't needed; the call is made for the image it loads, and the dump
  // finds the device through its own factory.
  load({{"../x/y", {}}});
  FileStorageRepository storage(StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "root").string(), false}),
                                dir.path());
  auto dumps = createMeasurementDumpsFrom(storage, UsbDeviceFactory(standin.lib()), localDateTime(2026, 1, 2));
  ASSERT_EQ(dumps.value().paths.size(), 1u);
  const auto path = dumps.value().paths[0];
  EXPECT_EQ(path.parent_path(), std::filesystem::absolute(dir.path() / "root" / "load_raw" / "2026-01-02"));
  EXPECT_EQ(path.filename(), "___x_y-2026-01-02.load_raw");
  std::ifstream text(path);
  std::vector<std::string> lines;
  // Page lines are thousands of characters long, so only the start that identifies a line is kept.
  for (std::string line; std::getline(text, line);) lines.push_back(line.substr(0, 12));
  // One die line, then five blocks of 1 + 64 lines each, gives 326. Block 4's own line follows the
  // die line and four whole blocks, at index 1 + 4 × 65 = 261.
  ASSERT_EQ(lines.size(), 1u + 5u * 65u);
  EXPECT_EQ(lines[1 + 4 * 65], "Block 4");
}

// A die has 1024 blocks, so overall index 1024 is block 0 of die 1. Its 66 lines are the die line,
// the block line and 64 pages. Index 1025 begins straight with its block line, as the die line
// appears only before a die's first block.
TEST(MemoryDumpTest, TheSecondDiesFirstBlockStartsWithItsDieLine) {
  const std::vector<std::uint8_t> block(131072, 0xA0);
  auto lines = writeMemoryDump(1024, block);
  ASSERT_EQ(lines.size(), 66u);
  EXPECT_EQ(lines[0], "Die 1");
  EXPECT_EQ(lines[1], "Block 0");
  EXPECT_EQ(lines[2].substr(0, 10), "a0, a0, a0");
  // Each byte takes two digits plus a comma and a space, except that the last has no separator:
  // 2048 × 4 - 2 = 8190 characters.
  EXPECT_EQ(lines[2].size(), 2048u * 4 - 2);
  EXPECT_EQ(writeMemoryDump(1025, block)[0], "Block 1");
  EXPECT_THROW(writeMemoryDump(3, {}), std::out_of_range) << "the download's error marker cannot be dumped";
}

TEST(MemoryDumpTest, BrokenDumpsFailWithTheLineAndAPartialLastBlockIsDropped) {
  testing::TempDir dir;
  const std::string page = [] {
    std::string line;
    for (int i = 0; i < 2048; ++i) line += (i ? ", " : "") + std::string("0f");
    return line;
  }();
  // The pages come after the die and block lines, and the extra text after the pages, so a bad
  // extra line is met only once valid data has been read.
  auto dumpOf = [&](int pages, const std::string& extra) {
    std::string text = "Die 0\nBlock 0\n";
    for (int p = 0; p < pages; ++p) text += page + "\n";
    return text + extra;
  };
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> failure;  // else the block count
    std::size_t blocks = 0;
  };
  // A block needs 64 × 2048 = 131072 bytes. With 63 pages, a line of 2048 + 1 bytes brings it to
  // 131073, one too many, and fails. Too few bytes at the end of the file are no error: the
  // unfinished block is left out and the whole one before it is kept.
  const std::vector<Case> cases = {
      {"one whole block", dumpOf(64, ""), std::nullopt, 1},
      {"a partial last block", dumpOf(64, "Block 1\n" + page + "\n"), std::nullopt, 1},
      {"blank lines and CR line ends", dumpOf(64, "\n\r\n"), std::nullopt, 1},
      {"not hexadecimal", dumpOf(2, "0f, zz\n"), "\"zz\" is not a hexadecimal byte"},
      {"a value above a byte", dumpOf(2, "100\n"), "is not a hexadecimal byte"},
      {"an empty part", dumpOf(2, "0f,,0f\n"), "is not a hexadecimal byte"},
      {"malformed UTF-8", dumpOf(1, "Block \xff\n"), "malformed UTF-8"},
      {"a line past the block", dumpOf(63, page + ", 01\n"), "runs past the end of the block"},
      {"an endless line", std::string(70000, '0'), "longer than"},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / "dump.load_raw";
    // The temporary stream is destroyed at the end of this statement, so the text is on file
    // before the reader opens it. Truncating removes what the previous case left.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    auto blocks = readMemoryDump(path);
    if (c.failure) {
      ASSERT_TRUE(blocks.isFailure()) << c.name;
      EXPECT_NE(blocks.failure()->find(*c.failure), std::string::npos) << c.name << ": " << *blocks.failure();
    } else {
      ASSERT_TRUE(blocks.isSuccess()) << c.name << ": " << blocks.toString().substr(0, 200);
      EXPECT_EQ(blocks.value().size(), c.blocks) << c.name;
    }
  }
  EXPECT_TRUE(deviceFromDump(dir.path() / "missing.load_raw").isFailure());
}

TEST(MemoryDumpTest, APageLineInAnyFormReadsAsTheWriterWroteItAndANearMissFails) {
  testing::TempDir dir;
  // One block whose first page line varies; the other 63 pages are 0x0f in the writer's form.
  std::vector<std::uint8_t> expected(kDumpBlockBytes, 0x0f);
  const std::string tail = [] {
    std::string line;
    for (int i = 0; i < 2045; ++i) line += ", 0f";
    return line;
  }();
  // Three bytes and the tail's 2045 make the 2048 of a full page. The varied line must have the
  // same count, or the block would never be complete.
  const std::string page = "0f" + std::string(", 0f") + ", 0f" + tail;
  auto dumpWith = [&](const std::string& firstThree) {
    std::string text = "Die 0\nBlock 0\n" + firstThree + tail + "\n";
    for (int p = 1; p < 64; ++p) text += page + "\n";
    return text;
  };
  expected[0] = 0xa0;
  expected[1] = 0x05;
  expected[2] = 0xff;
  struct Case {
    std::string name;
    std::string firstThree;
    std::optional<std::string> failure;
  };
  // The failing rows have the ten characters of "a0, 05, ff", so the reader can't accept a line as
  // the writer's form by its length alone. The error quotes the text between two commas: with a
  // semicolon, "a0; 05" stays one part. "005" fails for its digit count although its value would
  // fit in a byte.
  const std::vector<Case> cases = {
      {"as written", "a0, 05, ff", std::nullopt},
      {"upper case", "A0, 05, FF", std::nullopt},
      {"one digit", "a0, 5, ff", std::nullopt},
      {"no space", "a0,05,ff", std::nullopt},
      {"spaces and tabs around", " a0 ,\t05 , ff", std::nullopt},
      {"a bad digit where the written form has one", "a0, 0g, ff", "\"0g\" is not a hexadecimal byte"},
      {"another separator", "a0; 05, ff", "\"a0; 05\" is not a hexadecimal byte"},
      {"three digits", "a0, 005, f", "\"005\" is not a hexadecimal byte"},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / "dump.load_raw";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << dumpWith(c.firstThree);
    auto blocks = readMemoryDump(path);
    if (c.failure) {
      ASSERT_TRUE(blocks.isFailure()) << c.name;
      EXPECT_NE(blocks.failure()->find("line 3: " + *c.failure), std::string::npos) << c.name << ": " << *blocks.failure();
    } else {
      ASSERT_TRUE(blocks.isSuccess()) << c.name << ": " << blocks.toString().substr(0, 200);
      ASSERT_EQ(blocks.value().size(), 1u) << c.name;
      EXPECT_EQ(blocks.value()[0], expected) << c.name;
    }
  }
}

// The temporary folder the process uses, pointed at a test's own for the test's time.
class TemporaryFolderOverride {
 public:
  // Copies the old value into a string first, because setenv may invalidate the pointer that
  // getenv returned. The variable belongs to the whole process, so it mustn't be changed while
  // another thread reads the environment.
  explicit TemporaryFolderOverride(const std::filesystem::path& folder) {
    if (const char* was = std::getenv("TMPDIR")) _was = was;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  // Puts back the exact earlier state: a variable that wasn't set before is removed, not left
  // empty.
  ~TemporaryFolderOverride() {
    if (_was) ::setenv("TMPDIR", _was->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  // Empty means that TMPDIR was not set, which differs from being set to an empty string.
  std::optional<std::string> _was;
};

TEST(MemoryDumpTest, ADumpDeviceReadsItsBlocksAfterTheTextIsGoneAndLeavesNoFileBehind) {
  testing::TempDir dir;
  // A folder apart from the dump file, so that anything found in it must come from the device
  // under test.
  const auto temporary = dir.path() / "tmp";
  std::filesystem::create_directories(temporary);
  const TemporaryFolderOverride override(temporary);
  std::vector<std::vector<std::uint8_t>> blocks;
  for (int b = 0; b < 3; ++b) {
    std::vector<std::uint8_t> block(kDumpBlockBytes);
    // The pattern makes misplaced data visible: blocks 0, 1 and 2 start with 0, 31 and 62, and in
    // block 0 the second page starts with 14336 % 251 = 29 instead of 0.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(b) * 31) % 251);
    blocks.push_back(std::move(block));
  }
  const auto path = dir.path() / "dump.load_raw";
  {
    std::ofstream out(path, std::ios::binary);
    MemoryDumpWriter writer(out);
    for (const auto& block : blocks) ASSERT_TRUE(writer.add(block).isSuccess());
  }
  {
  auto device = deviceFromDump(path);
  ASSERT_TRUE(device.isSuccess()) << device.toString();
  // Checked while the device is alive, so its copy of the blocks must already be without a
  // directory entry and can't be left behind if the process dies.
  EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "the blocks' copy has no name";
  std::filesystem::remove(path);
  {
    std::ofstream(path) << "Die 0\nBlock 0\nzz\n";  // a different text under the same name changes nothing
  }
  // The last block comes first in the arguments and is included: blocks 0 to 2 arrive as three
  // items in rising order.
  auto download = device.value()->downloadBlocks(2, Die::die0, 0, Die::die0);
  ASSERT_TRUE(download.isSuccess());
  auto items = std::move(download).value();
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    auto item = items.next();
    ASSERT_TRUE(item.has_value()) << b;
    ASSERT_FALSE(item->isError()) << b;
    EXPECT_EQ(item->data, blocks[b]) << "block " << b;
  }
  EXPECT_FALSE(items.next().has_value());
  auto& memory = device.value()->deviceA();
  ASSERT_TRUE(memory.setPageForReading(2, 63).isSuccess());
  // Page 63 is the last of block 2, so it starts 2048 bytes before the block's end; the first two
  // bytes from there are expected.
  EXPECT_EQ(memory.readData(2).value(), (std::vector<std::uint8_t>(blocks[2].end() - 2048, blocks[2].end() - 2046)));
  EXPECT_THROW((void)memory.readData(2049), std::out_of_range);
  // Selecting block 3 of a three-block dump succeeds; the range is checked only when data is read.
  ASSERT_TRUE(memory.setPageForReading(3, 0).isSuccess());
  EXPECT_THROW((void)memory.readData(1), std::out_of_range);
  }
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

}  // namespace
}  // namespace quantorium
