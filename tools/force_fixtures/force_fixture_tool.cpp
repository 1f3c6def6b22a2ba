// force_fixture_tool demo <image> [<name> <partner> left|right]: a flash image with a named device
//   (INS001, paired with INS002, left) and two paired insole recordings (format 2 with accelerometer
//   and gyroscope, format 1 without IMU); the two sides of a pair record at the same times.
// force_fixture_tool raw <image> <last block> <out>: the image's blocks 0 .. last as raw bytes.

#include <cstdio>
#include <fstream>
#include <string>

#include "force_fixtures/force_fixtures.h"

using namespace forcefixtures;

namespace {

FlashImage demoImage(const std::string& name, const std::string& partner, int location) {
  FlashImage image;
  image.setName(name);
  HeaderFixture withImu;
  withImu.imuCode = 6;
  withImu.packetSize = 3 + 30 + 12 * 10;
  withImu.pairedSensors = partner + ";";
  withImu.properties.sensorLocation = location;
  std::vector<Bytes> pages;
  for (int p = 0; p < 3; ++p) {
    std::vector<PacketFixture> packets;
    for (int k = 0; k < 2000 / withImu.packetSize; ++k) {
      PacketFixture packet;
      // A force is byte / 250 × scale × resolution (1 N here): up to 250 N per area, visible on the chart.
      packet.forceScale = 250;
      for (int i = 0; i < 30; ++i) packet.forces.push_back((p * 31 + k * 7 + i) % 250);
      for (int f = 0; f < 10; ++f) {
        packet.gyroscope.push_back({f, -f, 100 + k});
        packet.acceleration.push_back({2048, -f, p});
      }
      packets.push_back(packet);
    }
    pages.push_back(dataPage(packets, withImu.packetSize));
  }
  image.addRecording(0, 5, withImu, pages);
  HeaderFixture plain;
  plain.format = 1;
  plain.measurementNumber = 2;
  plain.start.hour = 11;
  plain.stopReason = 1;
  plain.pairedSensors = partner + ";";
  plain.properties.sensorLocation = location;
  std::vector<PacketFixture> packets(10);
  for (auto& packet : packets) {
    packet.forceScale = 200;
    packet.forces.assign(30, 125);
  }
  image.addRecording(0, 6, plain, {dataPage(packets, plain.packetSize)});
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "demo" && argc == 3) {
      demoImage("INS001", "INS002", 1).writeTo(argv[2]);
      return 0;
    }
    if (command == "demo" && argc == 6) {
      const std::string side = argv[5];
      if (side == "left" || side == "right") {
        demoImage(argv[3], argv[4], side == "left" ? 1 : 2).writeTo(argv[2]);
        return 0;
      }
    }
    if (command == "raw" && argc == 5) {
      // Reads the image back page by page.
      std::ifstream in(argv[2], std::ios::binary);
      char magic[8];
      in.read(magic, 8);
      FlashImage image;
      for (;;) {
        unsigned char head[3];
        if (!in.read(reinterpret_cast<char*>(head), 3)) break;
        Bytes page(kPageBytes);
        in.read(reinterpret_cast<char*>(page.data()), kPageBytes);
        const int address = head[1] | head[2] << 8;
        image.setPage(head[0], address / kPagesPerBlock, address % kPagesPerBlock, page);
      }
      const auto raw = image.rawBlocks(std::stoi(argv[3]));
      std::ofstream out(argv[4], std::ios::binary);
      out.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
      return out ? 0 : 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "force_fixture_tool: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "usage: force_fixture_tool demo <image> [<name> <partner> left|right] | raw <image> <last block> <out>\n");
  return 2;
}
