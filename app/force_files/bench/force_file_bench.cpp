// A 1 h, 3-device, 100 Hz .load file written and read back (structure walk and every chunk
// decoded), and one minute's chunk encoded and decoded through the drevix path beside a plain
// OpenSSL EVP + zlib loop over the same table bytes, in the same run; the ratio is the figure.
// Build with -DQUANTORIUM_BUILD_BENCHMARKS=ON.

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "force_files/drevix_parts.h"
#include "force_files/load_file_structure.h"
#include "force_files/load_file_writer.h"
#include "schemas/util.h"

namespace quantorium {
namespace {

namespace zb = zelvo_buffers;
using Bytes = std::vector<std::uint8_t>;

// The function-local static is filled on the first call and then handed out by reference, so the
// hex strings are parsed once, not on each call inside a timed loop.
const zb::BufferEncryptionSettings& key() {
  static const auto settings =
      zb::BufferEncryptionSettings::fromHex("2b7e151628aed2a6abf7158809cf4f3c", "f0fbc4e6cc98292e97520c3d294b5ac9").value();
  return settings;
}

// The generator is seeded per call, so the same count and seed give the same forces on each run.
// Frame numbers run from 0 to count - 1, and each frame takes three draws, one per area.
std::vector<OmbrilexFrame> framesOf(std::int64_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> force(0, 800);
  std::vector<OmbrilexFrame> frames;
  frames.reserve(static_cast<std::size_t>(count));
  for (std::int64_t n = 0; n < count; ++n) {
    frames.emplace_back(OmbrilexFrame::Forces{{OmbrilexSensorArea::heel, {force(random)}},
                                              {OmbrilexSensorArea::mid, {force(random)}},
                                              {OmbrilexSensorArea::front, {force(random)}}},
                        None<>(), None<>(), n);
  }
  return frames;
}

// The input is built before the loop, so neither clock covers it. Each round then times the write,
// and separately the read: structure walk, chunk reads, decoding and the frame count.
void BM_WriteAndReadOneHourThreeDevices(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() / ("quantorium-force-bench-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(folder);
  LoadWriteInput input;
  input.mainHeader.startTimeMsSinceEpoch = 1'700'000'000'000;
  // One generator with a fixed seed serves all three devices in turn, so their chunk sizes differ
  // in draw but repeat from run to run. Reordering the devices changes which sizes each gets.
  std::mt19937_64 random(1);
  for (int d = 0; d < 3; ++d) {
    OmbrilexMeasurementSensorHeader header;
    header.timePerFrameMs = 10;
    header.sensorName = "device " + std::to_string(d);
    header.areaHeaders = {{2, "heel", -1, {}}, {1, "mid", -1, {}}, {0, "front", -1, {}}};
    std::vector<OmbrilexPacket> packets;
    // 360'000 is 3600 s at 100 frames a second. The device index is the seed, so the devices don't
    // carry identical forces.
    auto frames = framesOf(360'000, static_cast<std::uint32_t>(d));
    // Packets hold ten frames and start at their first frame's number: 0, 10, 20 and so on. The
    // frame count must stay a multiple of 10, or the last begin + at + 10 would pass the end.
    for (std::size_t at = 0; at < frames.size(); at += 10) {
      packets.push_back({static_cast<std::int64_t>(at), std::vector<OmbrilexFrame>(frames.begin() + at, frames.begin() + at + 10)});
    }
    // The 10 ms given to framesPerChunk has to agree with the header's timePerFrameMs above.
    input.devices.push_back({PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(header, 0).value(), std::move(packets),
                             framesPerChunk(3, random, std::chrono::milliseconds(10)).value()});
  }
  double writeSeconds = 0, readSeconds = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const auto target = folder / "hour.load";
    auto start = std::chrono::steady_clock::now();
    if (writeLoadFile(target, input, {.encryption = key()}).isFailure()) throw std::runtime_error("write failed");
    writeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    std::ifstream in(target, std::ios::binary);
    auto structure = readLoadFileStructure(in, target.string());
    if (structure.isFailure()) throw std::runtime_error("walk failed");
    std::int64_t frames = 0;
    for (const auto& device : structure.value().devices) {
      for (const auto& range : device.chunkRanges) {
        // The decoder is given 22 bytes more than the range spans: a range from 1000 to 5000 reads
        // 4022 bytes.
        Bytes chunk(static_cast<std::size_t>(range.end - range.start + 22));
        in.seekg(range.start);
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        auto decoded = drevixObjectBuilderFromUint8List(chunk, key());
        if (decoded.isFailure()) throw std::runtime_error("chunk failed");
        frames += static_cast<std::int64_t>(decoded.value().body->front().forceDataBody->size());
      }
    }
    // Guards the figure: a walk that missed a device or chunk would otherwise just look fast. The
    // count starts at 0 each round, so it holds for any number of iterations.
    if (frames != 3 * 360'000) throw std::runtime_error("frames missing");
    readSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bytes = static_cast<std::int64_t>(std::filesystem::file_size(target));
  }
  state.counters["write_s"] = writeSeconds / static_cast<double>(state.iterations());
  state.counters["read_s"] = readSeconds / static_cast<double>(state.iterations());
  state.counters["file_MiB"] = static_cast<double>(bytes) / (1 << 20);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteAndReadOneHourThreeDevices)->Unit(benchmark::kSecond)->Iterations(1);

// The same stages by hand: raw deflate 6 with the header and Adler-32, PKCS #7, AES-128-CTR; back.
Bytes plainEncode(const Bytes& table) {
  // Zeroed allocator fields make zlib use its own allocation functions; deflateInit2 reads them.
  z_stream z{};
  // The negative window bits leave out zlib's header and checksum, which is why both are written
  // by hand here.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Room for the 2 header bytes, the worst-case deflate output, 4 checksum bytes and up to 16
  // more. With that bound, a single deflate call with Z_FINISH can complete.
  Bytes zlib(2 + deflateBound(&z, static_cast<uLong>(table.size())) + 4 + 16);
  zlib[0] = 0x78;
  zlib[1] = 0x01;
  z.next_in = const_cast<Bytef*>(table.data());
  z.avail_in = static_cast<uInt>(table.size());
  z.next_out = zlib.data() + 2;
  z.avail_out = static_cast<uInt>(zlib.size() - 2);
  deflate(&z, Z_FINISH);
  // total_out counts only deflate's own output, so the header's 2 bytes are added.
  std::size_t length = 2 + z.total_out;
  deflateEnd(&z);
  // The checksum covers the uncompressed table; the inner call returns Adler-32's start value.
  const auto adler = adler32(adler32(0, nullptr, 0), table.data(), static_cast<uInt>(table.size()));
  // Highest byte first, as the zlib format wants: 0x11E60398 is stored as 11, E6, 03, 98.
  for (int shift = 24; shift >= 0; shift -= 8) zlib[length++] = static_cast<std::uint8_t>(adler >> shift);
  // Between 1 and 16, never 0: a length of 100 gives 12, and 96 gives a whole extra 16, both
  // ending at 112.
  const auto pad = 16 - length % 16;
  zlib.resize(length + pad, static_cast<std::uint8_t>(pad));
  Bytes out(zlib.size());
  auto* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key().key.data(), key().initializationVector.data());
  int written = 0;
  // CTR works as a stream cipher: output is as long as input and nothing is held back, so no final
  // call has to follow.
  EVP_EncryptUpdate(ctx, out.data(), &written, zlib.data(), static_cast<int>(zlib.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Undoes plainEncode in reverse order, decrypting and then inflating. The table's size isn't
// stored in the bytes, so the caller has to pass it.
Bytes plainDecode(const Bytes& cipher, std::size_t plainSize) {
  Bytes padded(cipher.size());
  auto* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key().key.data(), key().initializationVector.data());
  int written = 0;
  EVP_DecryptUpdate(ctx, padded.data(), &written, cipher.data(), static_cast<int>(cipher.size()));
  EVP_CIPHER_CTX_free(ctx);
  Bytes plain(plainSize);
  // Goes in as the room available in plain and is overwritten with the number of bytes inflated.
  uLongf length = static_cast<uLongf>(plain.size());
  uncompress(plain.data(), &length, padded.data(), static_cast<uLong>(padded.size() - padded.back()));
  return plain;
}

void BM_ChunkEncodeDecodeAgainstPlainLoop(benchmark::State& state) {
  // One minute of one device at 100 Hz, the chunk size the writer draws.
  auto body = bodyFromFrames(framesOf(6000, 9), 10, "device").value();
  const auto drevix = drevixFrom({body}, {}, {});
  // Made before the loop, so the plain side is timed from finished table bytes and back to bytes,
  // with no objects built.
  const auto table = drevix.toBytes();
  double ours = 0, plain = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto part = drevixToUint8List(drevix, key());
    const auto& sep = zb::zelvoBufferSeparator();
    // The decoder gets the part with the separator behind it; appending it counts towards our
    // time.
    part.insert(part.end(), sep.begin(), sep.end());
    auto decoded = drevixObjectBuilderFromUint8List(part, key());
    benchmark::DoNotOptimize(decoded);
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    start = std::chrono::steady_clock::now();
    auto cipher = plainEncode(table);
    auto back = plainDecode(cipher, table.size());
    benchmark::DoNotOptimize(back);
    plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ours_ms"] = 1000 * ours / static_cast<double>(state.iterations());
  state.counters["plain_ms"] = 1000 * plain / static_cast<double>(state.iterations());
  // Taken from the summed times, so the iteration count cancels out: 0.30 s against 0.20 s over 50
  // rounds shows 6 ms, 4 ms and 1.5. Above 1 the drevix path is the slower one.
  state.counters["ratio"] = ours / plain;
}
BENCHMARK(BM_ChunkEncodeDecodeAgainstPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace quantorium
