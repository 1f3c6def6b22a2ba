// Reading every cell value of a chunk through the read views, against memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "schemas/tables/tesmar_measurement_chunk.h"
#include "schemas/util.h"

namespace {

using namespace quantorium::zelvo_buffers;

constexpr std::uint32_t kFrames = 2000;
constexpr std::uint32_t kCells = 4096;
constexpr std::int64_t kValueBytes = std::int64_t{kFrames} * kCells * sizeof(std::uint16_t);

const std::vector<std::uint8_t>& chunkBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<TesmarFrameObjectBuilder> frames;
    frames.reserve(kFrames);
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      std::vector<std::uint16_t> data(kCells);
      for (std::uint32_t c = 0; c < kCells; ++c) data[c] = static_cast<std::uint16_t>(f * 31 + c);
      frames.push_back({.timestamp = 1'700'000'000'000'000 + f * 10'000, .number = f, .data = std::move(data)});
    }
    return TesmarMeasurementChunkObjectBuilder{.frames = std::move(frames)}.toBytes();
  }();
  return bytes;
}

std::uint64_t sumOfCells(const TesmarMeasurementChunk& chunk) {
  std::uint64_t sum = 0;
  const auto frames = *chunk.frames();
  for (std::uint32_t f = 0; f < frames.size(); ++f) {
    const auto data = *frames[f].data();
    for (std::uint32_t c = 0; c < data.size(); ++c) sum += data[c];
  }
  return sum;
}

// Opening (with the verifier) and reading every value, as a reader of a file does.
void BM_OpenAndReadEveryCell(benchmark::State& state) {
  const auto& bytes = chunkBytes();
  for (auto _ : state) {
    const auto chunk = TesmarMeasurementChunk::fromBytes(std::span(bytes)).value();
    benchmark::DoNotOptimize(sumOfCells(chunk));
  }
  state.SetBytesProcessed(state.iterations() * kValueBytes);
}
BENCHMARK(BM_OpenAndReadEveryCell)->Unit(benchmark::kMillisecond);

// Reading every value of an opened chunk.
void BM_ReadEveryCell(benchmark::State& state) {
  const auto chunk = TesmarMeasurementChunk::fromBytes(std::span(chunkBytes())).value();
  for (auto _ : state) benchmark::DoNotOptimize(sumOfCells(chunk));
  state.SetBytesProcessed(state.iterations() * kValueBytes);
}
BENCHMARK(BM_ReadEveryCell)->Unit(benchmark::kMillisecond);

// Turning every frame's values into the signed values of a frame in memory, as the measurement reader does.
void BM_CopyEveryFrameOut(benchmark::State& state) {
  const auto chunk = TesmarMeasurementChunk::fromBytes(std::span(chunkBytes())).value();
  std::vector<std::int16_t> values(std::size_t{kFrames} * kCells);
  for (auto _ : state) {
    const auto frames = *chunk.frames();
    for (std::uint32_t f = 0; f < frames.size(); ++f) {
      frames[f].data()->copyTo(reinterpret_cast<std::uint16_t*>(values.data()) + std::size_t{f} * kCells);
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kValueBytes);
}
BENCHMARK(BM_CopyEveryFrameOut)->Unit(benchmark::kMillisecond);

// The same sum as BM_ReadEveryCell over a plain array: what the element loop costs without the views.
void BM_SumOfAPlainArray(benchmark::State& state) {
  std::vector<std::uint16_t> plain(std::size_t{kFrames} * kCells);
  std::memcpy(plain.data(), chunkBytes().data(), kValueBytes);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) sum += plain[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kValueBytes);
}
BENCHMARK(BM_SumOfAPlainArray)->Unit(benchmark::kMillisecond);

// Copying the same number of bytes.
void BM_MemcpyOfTheValues(benchmark::State& state) {
  const auto& bytes = chunkBytes();
  std::vector<std::uint8_t> target(kValueBytes);
  for (auto _ : state) {
    std::memcpy(target.data(), bytes.data(), kValueBytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kValueBytes);
}
BENCHMARK(BM_MemcpyOfTheValues)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The separator search over a whole chunk with no separator in it (what the writer checks before
// a chunk is written and a reader scans), against memchr over the same bytes for a byte that is
// not in them: the least a search has to read.
void BM_SeparatorSearchOverAChunk(benchmark::State& state) {
  const auto& bytes = chunkBytes();
  for (auto _ : state) benchmark::DoNotOptimize(findBufferSeparator(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_SeparatorSearchOverAChunk)->Unit(benchmark::kMillisecond);

void BM_MemchrOverAChunk(benchmark::State& state) {
  auto bytes = chunkBytes();
  std::replace(bytes.begin(), bytes.end(), std::uint8_t{0xA5}, std::uint8_t{0xA4});
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(bytes.data(), 0xA5, bytes.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_MemchrOverAChunk)->Unit(benchmark::kMillisecond);

}  // namespace
