#include "link/protocol/measurement_datagram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/named_loggers.h"
#include "link/transport/measurement_data_receiver.h"
#include "link/protocol/status_commands.h"
#include "link_test_support.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using testing::LogCapture;

// Builds the 22 header bytes and cellBytes bytes of cells. Fields are little-endian: 07 00 01 00
// is frame 0x00010007 = 65543. Even positions hold their own index and odd ones 0, so for short
// datagrams cell k reads 2k. The length field stays 40 whatever cellBytes is.
Bytes datagram(std::size_t cellBytes) {
  Bytes d = {0xFA, 0xFF, 0x28, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x80, 0xC6,
             0xA4, 0x7E, 0x8D, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00};
  for (std::size_t i = 0; i < cellBytes; ++i) d.push_back(static_cast<std::uint8_t>(i % 2 ? 0x00 : i));
  return d;
}

TEST(MeasurementDatagramTest, ReadsTheHeader) {
  // 22 header bytes and 22 cell bytes make 44, the shortest datagram that these tests expect to be
  // accepted.
  const Bytes bytes = datagram(22);
  auto header = packetHeaderParser(bytes);
  ASSERT_TRUE(header.isSome());
  EXPECT_EQ(header.value().syncWord, PacketHeader::kValidSyncWord);
  EXPECT_EQ(header.value().dataLength, 40);
  EXPECT_EQ(header.value().frameNumber, 65543u);
  EXPECT_EQ(header.value().dateTime, DateTime::local(1'000'000'000'000'000));
  EXPECT_EQ(header.value().auxWord1, 1);
  EXPECT_EQ(header.value().auxWord2, 2);
  EXPECT_EQ(header.value().auxWord3, 3);
}

TEST(MeasurementDatagramTest, RejectsShortAndOutOfSyncDatagrams) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* warning;
  };
  Bytes outOfSync = datagram(24);
  outOfSync[0] = 0xFF;
  outOfSync[1] = 0xFA;
  outOfSync[2] = 0xFF;
  // The first sync byte stays right here, so a check of that byte alone would let this datagram
  // through.
  Bytes secondSyncWrong = datagram(24);
  secondSyncWrong[1] = 0xFE;
  const std::vector<Case> cases = {
      {"empty", {}, "Received measurement packet is empty"},
      {"second sync byte wrong", secondSyncWrong, "Received packet is out of sync, [250, 254"},
      {"43 bytes", datagram(21), "Not enough data to parse packet header, [250, 255, 40"},
      {"out of sync", outOfSync, "Received packet is out of sync, [255, 250"},
  };
  for (const auto& c : cases) {
    // A capture for each case keeps a warning of an earlier case from satisfying this one.
    LogCapture log(firmwareLogger());
    // The header parser and the three functions built around whole datagrams must agree on what
    // they reject, each in its own way: none, null or a failure.
    EXPECT_TRUE(packetHeaderParser(c.bytes).isNone()) << c.name;
    EXPECT_FALSE(dataPacketFromBytes(c.bytes)) << c.name;
    EXPECT_EQ(parseTesmarFrameFromBytes(c.bytes), Failure(TesmarFrameParseFailure{})) << c.name;
    EXPECT_FALSE(tesmarFrameFromDatagram(c.bytes)) << c.name;
    EXPECT_TRUE(log.contains(c.warning)) << c.name;
  }
}

TEST(MeasurementDatagramTest, CellsBecomeSignedFrameValues) {
  Bytes bytes = datagram(22);
  // The cells start right after the 22-byte header. The bytes 18 FC read as 0xFC18 = 64536, and as
  // a signed 16-bit value that is 64536 - 65536 = -1000.
  bytes[22] = 0x18;  // 64536 as read, -1000 in the frame
  bytes[23] = 0xFC;
  bytes[24] = 0xE8;  // 1000
  bytes[25] = 0x03;
  auto packet = dataPacketFromBytes(bytes);
  ASSERT_TRUE(packet);
  ASSERT_EQ(packet->cellFrames().size(), 1u);
  ASSERT_EQ(packet->cellFrames()[0].values.size(), 11u);
  // The packet keeps the unsigned reading; only the frame below has the signed one.
  EXPECT_EQ(packet->cellFrames()[0].values[0], 64536);
  EXPECT_EQ(packet->cellFrames()[0].values[1], 1000);

  auto frames = parseTesmarFrameFromBytes(bytes);
  ASSERT_TRUE(frames.isSuccess());
  ASSERT_EQ(frames.value().size(), 1u);
  const TesmarFrame& frame = frames.value()[0];
  EXPECT_EQ(frame.frameNumber(), 65543);
  EXPECT_EQ(frame.dateTime(), DateTime::local(1'000'000'000'000'000));
  EXPECT_EQ(frame.rawData()[0], -1000);
  EXPECT_EQ(frame.rawData()[1], 1000);
  // The live path gives the same frame.
  EXPECT_EQ(tesmarFrameFromDatagram(bytes), frame);
  // Equal bytes, equal values.
  EXPECT_EQ(*dataPacketFromBytes(bytes), *packet);

  // A dangling odd byte is ignored.
  Bytes odd = datagram(23);
  // 23 cell bytes hold 11 whole cells and one byte over.
  EXPECT_EQ(tesmarFrameFromDatagram(odd)->rawData().size(), 11u);
}

TEST(MeasurementDatagramTest, StreamedDatagramsBecomeFramesFromTheDeviceOnly) {
  MeasurementReceiving receiving;
  // Four rows and four columns give the 16 cells per frame that are checked below.
  testing::EmulatorProcess emulator({"--rows", "4", "--cols", "4", "--rate", "200", "--frames", "40", "--stray-data"});
  ASSERT_TRUE(emulator.ready);
  auto dispatcher = testing::dispatcherFor(emulator);
  ASSERT_TRUE(dispatcher);
  auto socket = testing::boundUdpSocket();
  ASSERT_TRUE(socket);
  MeasurementDataReceiver receiver(receiving, std::move(socket), "127.0.0.1");
  std::vector<TesmarFrame> frames;
  Subscription listening = receiver.frames().listen([&](const TesmarFrame& frame) { frames.push_back(frame); });

  // The receiver's port was picked by the system, so the device must be told it before the start
  // command sets the stream going.
  EXPECT_TRUE(testing::await(dispatcher->sendCommand(
                                 SetPortNumbersCommand({emulator.udpPort, receiver.localPort(), receiver.localPort()})))
                  .isSuccess());
  EXPECT_TRUE(testing::await(dispatcher->sendCommand(StartCommand())).isSuccess());
  ASSERT_TRUE(testing::pumpUntil([&] { return frames.size() >= 40; }));
  // Frames beyond the 40th, or late duplicates, would arrive in this time and break the exact
  // counts below.
  testing::pumpFor(std::chrono::milliseconds(50));

  ASSERT_EQ(frames.size(), 40u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].frameNumber(), static_cast<std::int64_t>(i));
    ASSERT_EQ(frames[i].rawData().size(), 16u);
    // The emulator's ramp: (frame + cell) % 4096 - 1000.
    EXPECT_EQ(frames[i].rawData()[3], static_cast<std::int16_t>((i + 3) % 4096) - 1000);
  }
  EXPECT_GT(frames.back().dateTime().microsecondsSinceEpoch(), frames.front().dateTime().microsecondsSinceEpoch());
  // Every datagram was sent twice, once from a foreign address.
  EXPECT_EQ(receiver.foreignDatagrams(), 40u);
  EXPECT_EQ(receiver.malformedDatagrams(), 0u);
}

TEST(MeasurementDatagramTest, ReceiverDropsForeignAndMalformedDatagrams) {
  MeasurementReceiving receiving;
  auto socket = testing::boundUdpSocket();
  ASSERT_TRUE(socket);
  MeasurementDataReceiver receiver(receiving, std::move(socket), "127.0.0.1");
  int frames = 0;
  Subscription listening = receiver.frames().listen([&](const TesmarFrame&) { ++frames; });
  LogCapture log(tesmarCommunicationLog());

  QUdpSocket device;
  ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
  QUdpSocket stranger;
  // Linux accepts any 127.x.x.x address on the loopback interface, which gives a second sender
  // address without a second machine.
  ASSERT_TRUE(stranger.bind(QHostAddress("127.0.0.2"), 0));
  const Bytes good = datagram(22);
  const Bytes shortOne = datagram(10);
  auto send = [&](QUdpSocket& from, const Bytes& bytes) {
    from.writeDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                       QHostAddress::LocalHost, receiver.localPort());
  };
  send(stranger, good);
  send(device, shortOne);
  send(device, good);
  // The short datagram was sent before the good one from the same socket, so its count is settled
  // once the good frame is in. The stranger's is waited for by its own counter.
  ASSERT_TRUE(testing::pumpUntil([&] { return frames == 1 && receiver.foreignDatagrams() == 1; }));
  EXPECT_EQ(receiver.malformedDatagrams(), 1u);
  EXPECT_TRUE(log.contains("Ignoring data datagrams from 127.0.0.2, expected the device at 127.0.0.1"));
  EXPECT_TRUE(log.contains("Failed to parse packet. Datagram data is: [250, 255, 40"));
}

// The receivers of one thread share its wake-ups; a listener may close its own receiver or destroy
// another one while frames are delivered, and the rest keep receiving their own frames.
TEST(MeasurementDatagramTest, ReceiversOfOneThreadSurviveEachOtherWhileDelivering) {
  // Declared before the receivers, so it is destroyed after them.
  MeasurementReceiving receiving;
  const auto receiver = [&receiving] {
    return std::make_unique<MeasurementDataReceiver>(receiving, testing::boundUdpSocket(), "127.0.0.1");
  };
  auto a = receiver(), b = receiver(), c = receiver();
  ASSERT_TRUE(a->isOpen() && b->isOpen() && c->isOpen());
  const quint16 portOfB = b->localPort();
  int toA = 0, toB = 0, toC = 0;
  Subscription listeningToB = b->frames().listen([&](const TesmarFrame&) { ++toB; });
  Subscription listeningToA = a->frames().listen([&](const TesmarFrame&) {
    // Only the first frame closes and destroys. A second delivery to a would raise toA to 2 and
    // fail the test, since a closed receiver must drop what is still queued for it.
    if (++toA > 1) return;
    // Destroys b while the same thread may still have frames for it. Its subscription,
    // listeningToB, lives on and must cope with that.
    b.reset();
    a->close();
  });
  Subscription listeningToC = c->frames().listen([&](const TesmarFrame&) { ++toC; });

  QUdpSocket device;
  ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
  const Bytes good = datagram(22);
  const auto send = [&](quint16 port, int times) {
    for (int i = 0; i < times; ++i)
      device.writeDatagram(reinterpret_cast<const char*>(good.data()), static_cast<qint64>(good.size()),
                           QHostAddress::LocalHost, port);
  };
  // All seven datagrams are sent before any event is processed, so several receivers can have
  // frames waiting when a's listener runs.
  send(portOfB, 3);
  send(a->localPort(), 2);
  send(c->localPort(), 2);
  ASSERT_TRUE(testing::pumpUntil([&] { return toA == 1 && toC == 2; }));
  EXPECT_FALSE(b);
  EXPECT_FALSE(a->isOpen());
  // How many of b's three frames come before a's first one is not fixed, so any count from 0 to 3
  // is right.
  EXPECT_LE(toB, 3);

  // c must still be woken after the other two have gone, not merely finish what was already
  // queued.
  send(c->localPort(), 1);
  ASSERT_TRUE(testing::pumpUntil([&] { return toC == 3; }));
  testing::pumpFor(std::chrono::milliseconds(30));
  EXPECT_EQ(toA, 1) << "closed in its own listener";
  EXPECT_EQ(toC, 3) << "only its own datagrams";

  // With every receiver of the thread gone, a new one is woken afresh.
  a.reset();
  c.reset();
  testing::pumpFor(std::chrono::milliseconds(10));
  auto d = receiver();
  int toD = 0;
  Subscription listeningToD = d->frames().listen([&](const TesmarFrame&) { ++toD; });
  // d is a new receiver on its own port; its two frames show that delivery starts again after the
  // thread had no receiver left.
  send(d->localPort(), 2);
  EXPECT_TRUE(testing::pumpUntil([&] { return toD == 2; }));
}

// The threads of this process named as the receive thread names itself.
int receiveThreads() {
  int count = 0;
  // Linux lists each thread of the process as a directory here and gives its name in the comm
  // file. A thread that ends between listing and reading makes getline fail and is not counted.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "data receive") ++count;
  }
  return count;
}

// One receive thread reads for every receiver made with one MeasurementReceiving; it starts with
// the first of them and ends with the last, and the receivers need not let the owner outlive them.
TEST(MeasurementDatagramTest, TheReceiversOfOneOwnerShareOneReceiveThread) {
  // The later counts are relative to this one and do not assume that the process starts with no
  // such thread.
  const int before = receiveThreads();
  const auto made = [](MeasurementReceiving& receiving) {
    return std::make_unique<MeasurementDataReceiver>(receiving, testing::boundUdpSocket(), "127.0.0.1");
  };
  auto receiving = std::make_unique<MeasurementReceiving>();
  MeasurementReceiving other;
  EXPECT_EQ(receiveThreads(), before) << "no thread before a receiver";
  auto a = made(*receiving), b = made(*receiving);
  ASSERT_TRUE(a->isOpen() && b->isOpen());
  EXPECT_EQ(receiveThreads(), before + 1);
  auto c = made(other);
  // A second owner brings a thread of its own, while a and b share the first one.
  EXPECT_EQ(receiveThreads(), before + 2);

  // The owner goes while a and b are open, so what they need of it must live as long as they do.
  receiving.reset();
  int toB = 0;
  Subscription listening = b->frames().listen([&](const TesmarFrame&) { ++toB; });
  QUdpSocket device;
  ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
  const Bytes good = datagram(22);
  device.writeDatagram(reinterpret_cast<const char*>(good.data()), static_cast<qint64>(good.size()),
                       QHostAddress::LocalHost, b->localPort());
  EXPECT_TRUE(testing::pumpUntil([&] { return toB == 1; })) << "received after its owner went";

  a.reset();
  b.reset();
  // The thread's end is waited for, as it need not have left the list when reset() returns. The
  // thread of c is the one still counted.
  EXPECT_TRUE(testing::pumpUntil([&] { return receiveThreads() == before + 1; }));
  c.reset();
  EXPECT_TRUE(testing::pumpUntil([&] { return receiveThreads() == before; }));
}

TEST(MeasurementDatagramTest, PooledValueListsAreReusedAndOutliveTheirPool) {
  // The pool keeps at most two unused lists.
  auto pool = RawValuePool::create(2);
  const Bytes bytes = datagram(22);
  // A pooled frame is the frame of the plain path.
  EXPECT_EQ(frameOfMeasurementDatagram(bytes, pool.get()), *tesmarFrameFromDatagram(bytes));

  auto first = pool->take(11), second = pool->take(11), third = pool->take(11);
  // Kept only to compare addresses; the list it points to has been given back when it is used, so
  // it must not be read.
  const std::int16_t* kept = second.get();
  first.reset();
  second.reset();
  // first and second already fill the pool's two places, so the third list is dropped.
  third.reset();
  EXPECT_EQ(pool->unused(), 2u) << "no more than it keeps";
  auto again = pool->take(11);
  // Lists come back last in, first out: second was the last one kept, so its address returns and
  // first stays in the pool.
  EXPECT_EQ(again.get(), kept) << "the last list kept comes first";
  EXPECT_EQ(pool->unused(), 1u);
  // Another size (another mat) drops the lists of the old one.
  auto wider = pool->take(12);
  EXPECT_EQ(pool->unused(), 0u);
  again.reset();
  EXPECT_EQ(pool->unused(), 0u) << "a list of the old size is not kept";

  // A list keeps its pool alive.
  std::weak_ptr<RawValuePool> weak = pool;
  // The list in wider now holds the only strong reference to the pool. Its last element is still
  // writable, and giving the list back lets the pool go.
  pool.reset();
  EXPECT_FALSE(weak.expired());
  wider[11] = 5;
  wider.reset();
  EXPECT_TRUE(weak.expired());
}

// Overwrites the frame number at bytes 4 to 7, lowest byte first: 5 becomes 05 00 00 00.
Bytes numberedDatagram(std::uint32_t frameNumber) {
  Bytes d = datagram(22);
  for (int i = 0; i < 4; ++i) d[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(frameNumber >> (8 * i));
  return d;
}

// A datagram of `cells` values that differ from cell to cell and from frame to frame, negative
// ones among them, and `extra` bytes past the last whole cell.
Bytes mixedDatagram(std::uint32_t frameNumber, std::size_t cells, std::size_t extra = 0) {
  Bytes d = numberedDatagram(frameNumber);
  // Cuts off the filler cells and leaves the header, with its frame number, for the cells added
  // next.
  d.resize(kPacketHeaderLength);
  for (std::size_t c = 0; c < cells; ++c) {
    // The sum wraps at 65536. Frame 1, cell 1 gives 7919 + 40503 = 48422, sent as 26 BD and read
    // as -17114 in the frame.
    const auto value = static_cast<std::uint16_t>(frameNumber * 7919 + c * 40'503);
    d.push_back(static_cast<std::uint8_t>(value & 0xFF));
    d.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  for (std::size_t i = 0; i < extra; ++i) d.push_back(0xEE);
  return d;
}

// The receiver reads the cells of a datagram of the size it saw last straight into a value list;
// datagrams of other sizes, short or malformed ones among them, must come out as if parsed whole.
TEST(MeasurementDatagramTest, ReceiverGivesTheFramesOfDatagramsOfChangingSizes) {
  MeasurementReceiving receiving;
  struct Case {
    const char* name;
    std::vector<Bytes> sent;
  };
  Bytes outOfSync = mixedDatagram(3, 16);
  outOfSync[1] = 0xFE;
  // The order within a case matters, since each datagram meets the size left by the one before.
  // Sizes grow, shrink, gain one odd byte and return. mixedDatagram(1, 10) has 42 bytes, two below
  // the 44 that are accepted; the three-byte one and the one with a wrong sync byte fail as well,
  // and good frames must follow them unharmed.
  const Case cases[] = {
      {"one size", {mixedDatagram(0, 11), mixedDatagram(1, 11), mixedDatagram(2, 11)}},
      {"a larger mat", {mixedDatagram(0, 11), mixedDatagram(1, 11), mixedDatagram(2, 16), mixedDatagram(3, 4096),
                        mixedDatagram(4, 4096)}},
      {"a smaller mat", {mixedDatagram(0, 4096), mixedDatagram(1, 4096), mixedDatagram(2, 16), mixedDatagram(3, 11)}},
      {"a dangling odd byte", {mixedDatagram(0, 16), mixedDatagram(1, 16, 1), mixedDatagram(2, 16)}},
      {"malformed amid frames", {mixedDatagram(0, 16), mixedDatagram(1, 10), mixedDatagram(2, 16), Bytes{0xFA, 0xFF, 1},
                                 outOfSync, mixedDatagram(4, 16)}},
  };
  for (const auto& c : cases) {
    auto socket = testing::boundUdpSocket();
    ASSERT_TRUE(socket);
    LogCapture log(tesmarCommunicationLog());
    // A new receiver for each case, so no size is carried over from the previous case.
    MeasurementDataReceiver receiver(receiving, std::move(socket), "127.0.0.1");
    std::vector<TesmarFrame> received;
    Subscription listening = receiver.frames().listen([&](const TesmarFrame& f) { received.push_back(f); });
    std::vector<TesmarFrame> expected;
    std::vector<Bytes> malformed;
    for (const auto& bytes : c.sent) {
      // The expected frames come from the function that parses a whole datagram, which makes it
      // the measure for the receiver's faster path. What it refuses must be counted as malformed.
      if (auto frame = tesmarFrameFromDatagram(bytes)) {
        expected.push_back(*frame);
      } else {
        malformed.push_back(bytes);
      }
    }
    QUdpSocket device;
    ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    for (const auto& bytes : c.sent) {
      device.writeDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                           QHostAddress::LocalHost, receiver.localPort());
    }
    // Both counts are awaited, since a malformed datagram gives no frame to wait for.
    ASSERT_TRUE(testing::pumpUntil([&] {
      return received.size() == expected.size() && receiver.malformedDatagrams() == malformed.size();
    })) << c.name;
    EXPECT_EQ(received, expected) << c.name;
    for (const auto& bytes : malformed) {
      EXPECT_TRUE(log.contains("Failed to parse packet. Datagram data is: " + bytesToText(bytes))) << c.name;
    }
  }
}

TEST(MeasurementDatagramTest, ReceiverCountsAndLogsEveryGapInTheFrameNumbers) {
  MeasurementReceiving receiving;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> sent;
    std::uint64_t lost;
    std::uint64_t gaps;
    const char* logged;  // nullptr: no loss line
  };
  // In 0, 1, 2, 5, 6 the frames 3 and 4 are missing: two lost, one gap. In 0, 2, 1, 3 the arrival
  // of 2 counts frame 1 as lost and logs it; when 1 comes late the loss goes back to 0, but the
  // gap and its log line remain. A return to 0 starts a new count and is no loss.
  const Case cases[] = {
      {"in order", {0, 1, 2, 3}, 0, 0, nullptr},
      {"the first frame starts anywhere", {500, 501}, 0, 0, nullptr},
      {"one gap", {0, 1, 2, 5, 6}, 2, 1, "Lost 2 frames in 1 gap, the last frames 3 to 4; 2 lost since receiving started"},
      {"one frame missing", {7, 9}, 1, 1, "Lost 1 frame in 1 gap, the last frame 8; 1 lost since receiving started"},
      {"a new measurement numbers from 0 again", {0, 1, 2, 0, 1}, 0, 0, nullptr},
      {"a late frame is found after all", {0, 2, 1, 3}, 0, 1, "Lost 1 frame in 1 gap, the last frame 1"},
  };
  for (const auto& c : cases) {
    auto socket = testing::boundUdpSocket();
    ASSERT_TRUE(socket);
    // This clock is not advanced, so only a loss reported at once can appear in the log.
    VirtualClock clock;
    LogCapture log(tesmarCommunicationLog());
    MeasurementDataReceiver receiver(receiving, std::move(socket), "127.0.0.1", nullptr, clock);
    std::vector<std::int64_t> numbers;
    Subscription listening = receiver.frames().listen([&](const TesmarFrame& f) { numbers.push_back(f.frameNumber()); });
    QUdpSocket device;
    ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    for (const auto number : c.sent) {
      const Bytes bytes = numberedDatagram(number);
      device.writeDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                           QHostAddress::LocalHost, receiver.localPort());
    }
    ASSERT_TRUE(testing::pumpUntil([&] { return numbers.size() == c.sent.size(); })) << c.name;
    // Frames are passed on in the order of arrival; a late one is neither sorted in nor dropped.
    EXPECT_EQ(numbers, std::vector<std::int64_t>(c.sent.begin(), c.sent.end())) << c.name;
    EXPECT_EQ(receiver.lostFrames(), c.lost) << c.name;
    EXPECT_EQ(receiver.frameGaps(), c.gaps) << c.name;
    if (c.logged) {
      // The log line names the receiver by its port, which differs from run to run and is
      // therefore put in here.
      EXPECT_TRUE(log.contains("Udp data socket(127.0.0.1:" + std::to_string(receiver.localPort()) + "): " + c.logged))
          << c.name;
    } else {
      EXPECT_FALSE(log.contains("Lost ")) << c.name;
    }
  }
}

TEST(MeasurementDatagramTest, ReceiverReportsFurtherLossesAtMostOnceASecond) {
  MeasurementReceiving receiving;
  auto socket = testing::boundUdpSocket();
  ASSERT_TRUE(socket);
  VirtualClock clock;
  LogCapture log(tesmarCommunicationLog());
  MeasurementDataReceiver receiver(receiving, std::move(socket), "127.0.0.1", nullptr, clock);
  int frames = 0;
  Subscription listening = receiver.frames().listen([&](const TesmarFrame&) { ++frames; });
  QUdpSocket device;
  ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
  // Frame 1, frame 3 and frames 5 to 7 are missing: 1 + 1 + 3 = 5 lost in 3 gaps.
  for (const std::uint32_t number : {0u, 2u, 4u, 8u}) {
    const Bytes bytes = numberedDatagram(number);
    device.writeDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                         QHostAddress::LocalHost, receiver.localPort());
  }
  // All four frames must be in before the clock moves, or the later gaps would miss the report
  // that is due after one second.
  ASSERT_TRUE(testing::pumpUntil([&] { return frames == 4; }));
  // The first gap is logged at once; the two that follow within the same second are held back.
  EXPECT_EQ(log.count("Lost "), 1);
  EXPECT_TRUE(log.contains("Lost 1 frame in 1 gap, the last frame 1; 1 lost since receiving started"));
  clock.advance(std::chrono::seconds(1));
  // No event is processed in between, so the report is made within advance(). It covers only what
  // came since the first line, 1 + 3 = 4 frames in 2 gaps, while the total at its end is 5.
  EXPECT_EQ(log.count("Lost "), 2);
  EXPECT_TRUE(log.contains("Lost 4 frames in 2 gaps, the last frames 5 to 7; 5 lost since receiving started"));
  EXPECT_EQ(receiver.lostFrames(), 5u);
  EXPECT_EQ(receiver.frameGaps(), 3u);
  // The socket's receive buffer was sized for the rate.
  EXPECT_EQ(receiver.receiveBuffer().requestedBytes, kDataReceiveBufferBytes);
  // The system may grant a different size from the one asked for, so only a positive value is
  // required.
  EXPECT_GT(receiver.receiveBuffer().grantedBytes, 0);
}

}  // namespace
}  // namespace quantorium
