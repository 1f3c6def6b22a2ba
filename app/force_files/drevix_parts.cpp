/*
 * Encodes a drevix as an encrypted part and decodes a stream of such parts into one drevix.
 * Writing serializes, compresses and encrypts; reading cuts the stream at its separators and
 * undoes these steps in reverse for each part. joinedDrevix then folds the parts in stream order:
 * bodies, phone samples and notes grow, while the headers and the testing table come from the
 * first part. Helpers inside the decoder throw, and drevixObjectBuilderFromUint8List turns
 * whatever is thrown into a DrevixReadFailure. Buffer views are read-only, so the functions ending
 * in ObjectBuilderOf copy them into builders that can be changed and written again.
 */
#include "force_files/drevix_parts.h"

#include <algorithm>
#include <zlib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/failure_reason.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "schemas/util.h"

namespace quantorium {

namespace zb = zelvo_buffers;
using Bytes = std::vector<std::uint8_t>;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a step cannot distort the logged
// duration.
std::string tookSince(SteadyClock::time_point start) {
  return formatDuration(std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start));
}

// Inside the stream decoder every fault becomes the one DrevixReadFailure; a thrown reason is enough.
template <class T>
T orThrow(Result<std::string, T> result) {
  if (result.isFailure()) throw std::runtime_error(failureReason(result, "a value could not be read"));
  return std::move(result).value();
}

// An absent vector stays absent and does not become an empty one: sensorHeadersFromDrevix refuses
// a sensor without an area list but accepts an empty list. The first item that fails ends the
// whole conversion.
template <class T>
Result<std::string, std::optional<std::vector<T>>> tablesOf(const auto& vector, auto convert) {
  if (!vector) return Success(std::optional<std::vector<T>>());
  std::vector<T> out;
  out.reserve(vector->size());
  for (const auto item : *vector) {
    auto converted = convert(item);
    if (converted.isFailure()) return Failure(failureReason(converted, "an item could not be converted"));
    out.push_back(std::move(converted).value());
  }
  return Success(std::optional<std::vector<T>>(std::move(out)));
}

// One template covers acceleration and gyroscope samples, because both builders have the same four
// fields.
template <class Builder>
Builder sampleBuilderOf(const auto& view) {
  return Builder{.relativeTimestampMs = view.relativeTimestampMs(), .x = view.x(), .y = view.y(), .z = view.z()};
}

// Keeps absent apart from empty, since joinedList treats the two differently.
template <class Builder>
std::optional<std::vector<Builder>> samplesOf(const auto& vector) {
  if (!vector) return std::nullopt;
  std::vector<Builder> out;
  out.reserve(vector->size());
  for (const auto sample : *vector) out.push_back(sampleBuilderOf<Builder>(sample));
  return out;
}

// The view does not own its characters, so the text is copied for a builder that may outlive the
// buffer it was read from.
std::optional<std::string> textOf(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// One decoded part as the fold sees it.
struct PartRecord {
  // Bodies are matched across parts by their position in this list, not by sensor name, so their
  // order must be kept.
  std::vector<zb::BodyObjectBuilder> bodies;
  std::vector<zb::AccelerationDataBodyObjectBuilder> accelerations;
  std::vector<zb::GyroDataBodyObjectBuilder> gyroscopes;
  std::vector<zb::TimeStampNoteObjectBuilder> notes;
};

// Takes the second list by value so that callers can move it in; its elements are then moved
// rather than copied.
template <class T>
void append(std::vector<T>& to, std::vector<T> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The earlier part decides whether the list exists. If it has none, the result has none, whatever
// the later part holds. If it has one and the later part does not, the whole stream is refused.
// Otherwise the later items follow the earlier ones: two samples and three samples give five, in
// stream order.
template <class T>
std::optional<std::vector<T>> joinedList(std::optional<std::vector<T>> earlier, std::optional<std::vector<T>> later) {
  if (!earlier) return std::nullopt;
  if (!later) throw std::runtime_error("a later body lacks a list of the earlier body");
  append(*earlier, std::move(*later));
  return earlier;
}

// Only the three sample lists grow; the name, the area order and everything else stay as in the
// earlier body.
zb::BodyObjectBuilder joinBodies(zb::BodyObjectBuilder earlier, zb::BodyObjectBuilder later) {
  earlier.forceDataBody = joinedList(std::move(earlier.forceDataBody), std::move(later.forceDataBody));
  earlier.accelerationDataBody =
      joinedList(std::move(earlier.accelerationDataBody), std::move(later.accelerationDataBody));
  earlier.gyroDataBody = joinedList(std::move(earlier.gyroDataBody), std::move(later.gyroDataBody));
  return earlier;
}

// Throws on anything that does not decode: the stream's decoder turns it into its one failure.
zb::Drevix drevixOfPart(std::span<const std::uint8_t> ciphertext, const zb::BufferEncryptionSettings& settings) {
  const auto log = measurementIoLog();
  log->trace("Decrypting part with AES..");
  auto start = SteadyClock::now();
  // Mirrors drevixToUint8List, which compresses first and encrypts last, so decryption has to come
  // before inflating. Bytes left behind the end of the zlib stream, such as padding, do not
  // matter, because zlibInflate stops at the stream's end.
  auto padded = zb::decryptBuffer(ciphertext, settings);
  if (padded.isFailure()) throw std::runtime_error(padded.failure().value_or("decryption failed"));
  log->trace("Done, decryption of part took " + tookSince(start) + ".");
  log->trace("Decompressing part with zlib..");
  start = SteadyClock::now();
  auto plain = zlibInflate(padded.value());
  if (plain.isFailure()) throw std::runtime_error(plain.failure().value_or("inflate failed"));
  log->trace("Done, decompression of part took " + tookSince(start) + ".");
  auto drevix = zb::Drevix::fromBytes(std::move(plain).value());
  if (drevix.isFailure()) throw std::runtime_error(drevix.failure().value_or("bad buffer"));
  return std::move(drevix).value();
}

// Copies out only what is joined across parts. Missing phone lists become empty ones here, so a
// part without phone samples simply adds nothing, whereas body lists keep their absence for
// joinedList to check.
PartRecord recordOf(const zb::Drevix& part) {
  PartRecord record;
  if (const auto bodies = part.body()) {
    for (const auto body : *bodies) record.bodies.push_back(orThrow(bodyObjectBuilderOf(body)));
  }
  if (const auto phone = part.smartphoneData()) {
    record.accelerations =
        samplesOf<zb::AccelerationDataBodyObjectBuilder>(phone->accelerationDataBody()).value_or(std::vector<zb::AccelerationDataBodyObjectBuilder>{});
    record.gyroscopes = samplesOf<zb::GyroDataBodyObjectBuilder>(phone->gyroDataBody()).value_or(std::vector<zb::GyroDataBodyObjectBuilder>{});
  }
  if (const auto notes = part.timestampNotes()) {
    for (const auto note : *notes) {
      record.notes.push_back({.relativeTimestampMs = note.relativeTimestampMs(), .note = textOf(note.note())});
    }
  }
  return record;
}

// Must run after the fold. Filling in the lists earlier would hide from joinedList that a part
// lacks one.
template <class T>
void presentOrEmpty(std::optional<std::vector<T>>& list) {
  if (!list) list.emplace();
}

// Throws on any fault and so never yields a drevix joined from only some of its parts.
zb::DrevixObjectBuilder joinedDrevix(std::span<const std::uint8_t> stream, const zb::BufferEncryptionSettings& settings) {
  const auto log = measurementIoLog();
  log->trace("Decrypting and decompressing drevix..");
  const auto start = SteadyClock::now();
  const auto parts = separateDrevixParts(stream);
  // Without this check the call to decoded.front() below would read from an empty list.
  if (parts.empty()) throw std::runtime_error("no part");
  // All parts are decoded before the first join, and they stay alive to the end, because the
  // headers are still read from the first one after the fold.
  std::vector<zb::Drevix> decoded;
  decoded.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    log->trace("\nPart " + std::to_string(i + 1) + " of " + std::to_string(parts.size()));
    decoded.push_back(drevixOfPart(parts[i], settings));
  }
  auto folded = recordOf(decoded.front());
  for (std::size_t i = 1; i < decoded.size(); ++i) {
    auto later = recordOf(decoded[i]);
    // Each body of the later part needs a partner at the same position. With 2 earlier and 3 later
    // bodies the loop below would read folded.bodies[2], past the end.
    if (folded.bodies.size() < later.bodies.size()) throw std::runtime_error("an earlier part has fewer bodies");
    std::vector<zb::BodyObjectBuilder> bodies;
    bodies.reserve(later.bodies.size());
    for (std::size_t b = 0; b < later.bodies.size(); ++b) {
      bodies.push_back(joinBodies(std::move(folded.bodies[b]), std::move(later.bodies[b])));
    }
    folded.bodies = std::move(bodies);
    // Phone samples and notes are not tied to a body, so they are appended whole. Their order is
    // the order of the parts; nothing is sorted here.
    append(folded.accelerations, std::move(later.accelerations));
    append(folded.gyroscopes, std::move(later.gyroscopes));
    append(folded.notes, std::move(later.notes));
  }
  for (auto& body : folded.bodies) {
    presentOrEmpty(body.forceDataBody);
    presentOrEmpty(body.accelerationDataBody);
    presentOrEmpty(body.gyroDataBody);
  }

  const auto& first = decoded.front();
  zb::DrevixObjectBuilder result;
  // A missing main header stays missing and is no decoding fault; mainHeaderFromDrevix refuses it
  // later with its own reason.
  if (const auto header = first.mainHeader()) result.mainHeader = orThrow(mainHeaderObjectBuilderOf(*header));
  if (const auto headers = first.sensorHeader()) {
    result.sensorHeader.emplace();
    for (const auto header : *headers) result.sensorHeader->push_back(orThrow(sensorHeaderObjectBuilderOf(header)));
  }
  result.body = std::move(folded.bodies);
  result.smartphoneData = zb::SmartphoneDataObjectBuilder{.accelerationDataBody = std::move(folded.accelerations),
                                                          .gyroDataBody = std::move(folded.gyroscopes)};
  result.timestampNotes = std::move(folded.notes);
  // The testing table is written even if the first part has none, with 0 for the header, the same
  // default that ombrilexMeasurementFromDrevix uses.
  result.testing = zb::OnlyRelevantForTestingObjectBuilder{
      .synchronizationHeader = first.testing() ? first.testing()->synchronizationHeader() : 0u};
  log->trace("Done decrypting and decompressing drevix, took " + tookSince(start) + " in total.\n");
  return result;
}

}  // namespace

// Microseconds become whole milliseconds and the fraction is dropped: 12999 gives 12. The axes are
// stored as float. Samples less than 1 ms apart can therefore end up with the same time.
zb::AccelerationDataBodyObjectBuilder accelObjectBuilder(const InertialDataPoint& sample) {
  return {.relativeTimestampMs = static_cast<std::uint32_t>(sample.time().count() / 1000),
          .x = static_cast<float>(sample.x()),
          .y = static_cast<float>(sample.y()),
          .z = static_cast<float>(sample.z())};
}

// The same conversion as for acceleration, kept apart because the two builders are different
// types.
zb::GyroDataBodyObjectBuilder gyroObjectBuilder(const InertialDataPoint& sample) {
  return {.relativeTimestampMs = static_cast<std::uint32_t>(sample.time().count() / 1000),
          .x = static_cast<float>(sample.x()),
          .y = static_cast<float>(sample.y()),
          .z = static_cast<float>(sample.z())};
}

// Fills only the bodies and the phone data; the headers, notes and testing table are left for the
// caller. Both phone lists are present even without samples, so the phone table that
// smartphoneSensorDataFromDrevix asks for exists.
zb::DrevixObjectBuilder drevixFrom(std::vector<zb::BodyObjectBuilder> bodies,
                                   const std::vector<InertialDataPoint>& accelerations,
                                   const std::vector<InertialDataPoint>& gyroscopes) {
  zb::SmartphoneDataObjectBuilder phone{.accelerationDataBody = std::vector<zb::AccelerationDataBodyObjectBuilder>{},
                                        .gyroDataBody = std::vector<zb::GyroDataBodyObjectBuilder>{}};
  for (const auto& sample : accelerations) phone.accelerationDataBody->push_back(accelObjectBuilder(sample));
  for (const auto& sample : gyroscopes) phone.gyroDataBody->push_back(gyroObjectBuilder(sample));
  return {.body = std::move(bodies), .smartphoneData = std::move(phone)};
}

// The result is a complete zlib stream: two header bytes, the raw deflate data and a four-byte
// checksum. zlibInflate expects exactly this framing.
Bytes zlibCompress(std::span<const std::uint8_t> plain, int level) {
  z_stream stream{};
  // Raw deflate: the zlib header is written by hand, since deflateInit would write 0x78 0x9C.
  if (deflateInit2(&stream, std::clamp(level, 0, 9), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  // deflateBound is the largest size the data can take, so one deflate call with Z_FINISH is
  // enough. The other 6 bytes are the header's 2 and the checksum's 4.
  Bytes out(2 + deflateBound(&stream, static_cast<uLong>(plain.size())) + 4);
  // 0x78 states deflate with a 32 KiB window and has to agree with the window setting above. The
  // second byte makes the pair, read as one 16-bit number, a multiple of 31 (30721 = 31 * 991),
  // which inflate checks.
  out[0] = 0x78;
  out[1] = 0x01;
  stream.next_in = const_cast<Bytef*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = out.data() + 2;
  // Leaves out the 2 header bytes already written and the 4 kept for the checksum.
  stream.avail_out = static_cast<uInt>(out.size() - 6);
  const int status = deflate(&stream, Z_FINISH);
  const auto written = stream.total_out;
  deflateEnd(&stream);
  // Tested only after deflateEnd, so that the throw does not leak zlib's state.
  if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  out.resize(2 + written);
  // The checksum covers the uncompressed bytes. The inner call returns Adler-32's start value, 1,
  // so empty input ends in 00 00 00 01.
  const auto adler = adler32(adler32(0, nullptr, 0), plain.data(), static_cast<uInt>(plain.size()));
  // Highest byte first, as the zlib format demands: 0x11E60398 is appended as 11 E6 03 98.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

// Inflates block by block, since the compressed data does not say how large the result will be.
// The limit counts inflated bytes, and a result of exactly that size still passes.
Result<std::string, Bytes> zlibInflate(std::span<const std::uint8_t> compressed, std::size_t limit) {
  z_stream stream{};
  // The positive 15 makes inflate expect the zlib header and check the trailing checksum, so
  // altered data fails instead of being returned.
  if (inflateInit2(&stream, 15) != Z_OK) return Failure(std::string("inflate could not start"));
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  Bytes out;
  std::array<std::uint8_t, 64 * 1024> block{};
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    stream.next_out = block.data();
    stream.avail_out = static_cast<uInt>(block.size());
    status = inflate(&stream, Z_NO_FLUSH);
    // Errors only leave the loop; the status test after it turns them into the failure, once
    // inflateEnd has released the state.
    if (status != Z_OK && status != Z_STREAM_END) break;
    const std::size_t produced = block.size() - stream.avail_out;
    // Checked before the block is added, so the output never grows past the limit even if a small
    // input expands enormously.
    if (out.size() + produced > limit) {
      inflateEnd(&stream);
      return Failure("the inflated part exceeds " + std::to_string(limit) + " bytes");
    }
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(produced));
    if (status == Z_OK && produced == 0 && stream.avail_in == 0) break;  // truncated stream
  }
  inflateEnd(&stream);
  // Only a stream that reached its end counts. Bytes inflated before a fault are discarded with
  // the local buffer.
  if (status != Z_STREAM_END) return Failure(std::string("the zlib stream is damaged or cut off"));
  return Success(std::move(out));
}

// Compression has to come first, because encrypted bytes hardly compress. Unlike the reading side
// this throws when encryption fails. No separator is appended here, yet separateDrevixParts
// recognizes a part only by the separator behind it.
Bytes drevixToUint8List(const zb::DrevixObjectBuilder& drevix, const zb::BufferEncryptionSettings& settings,
                        int compressionLevel) {
  const auto log = measurementIoLog();
  const auto plain = drevix.toBytes();
  log->trace("Compressing drevix with zlib..");
  auto start = SteadyClock::now();
  const auto compressed = zlibCompress(plain, compressionLevel);
  log->trace("Done, compressing took " + tookSince(start) + ".");
  log->trace("Encrypting drevix with AES..");
  start = SteadyClock::now();
  auto encrypted = zb::encryptBuffer(compressed, settings);
  if (encrypted.isFailure()) throw std::runtime_error(encrypted.failure().value_or("encryption failed"));
  log->trace("Done, encrypting took " + tookSince(start) + ".");
  return std::move(encrypted).value();
}

// A part counts only once its separator has been found. With parts A and B each followed by a
// separator and then loose bytes C, the result is A and B, so a part cut off at the end of the
// stream is left out. A stream without any separator gives an empty list, which joinedDrevix
// refuses.
std::vector<Bytes> separateDrevixParts(std::span<const std::uint8_t> stream) {
  std::vector<Bytes> parts;
  std::size_t from = 0;
  while (const auto at = zb::findBufferSeparator(stream, from)) {
    parts.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(from),
                       stream.begin() + static_cast<std::ptrdiff_t>(*at));
    // Continues behind the separator, so its bytes belong to neither part.
    from = *at + zb::kZelvoBufferSeparatorLength;
  }
  return parts;
}

Result<DrevixReadFailure, zb::DrevixObjectBuilder> drevixObjectBuilderFromUint8List(
    std::span<const std::uint8_t> stream, const zb::BufferEncryptionSettings& settings) {
  // The border between the throwing helpers and the callers, who get a result value. The text of
  // the thrown reason is not passed on.
  try {
    return Success(joinedDrevix(stream, settings));
  } catch (...) {
    // Every way a part can be bad is the same failure, with no partial result.
    return Failure(DrevixReadFailure{});
  }
}

Result<DrevixReadFailure, zb::Drevix> drevixFromUint8List(std::span<const std::uint8_t> stream,
                                                         const zb::BufferEncryptionSettings& settings) {
  auto builder = drevixObjectBuilderFromUint8List(stream, settings);
  if (builder.isFailure()) return Failure(DrevixReadFailure{});
  // The fold yields a builder, but the conversion reads table views, so the joined drevix is
  // written to plain bytes once more and opened from there.
  auto drevix = zb::Drevix::fromBytes(builder.value().toBytes());
  if (drevix.isFailure()) return Failure(DrevixReadFailure{});
  return Success(std::move(drevix).value());
}

// Has no failing path; it returns a Result so that it fits orThrow like its siblings. Decoded
// files pass through this copy, so a field added to the table must be copied here too or it is
// lost on reading.
Result<std::string, zb::MainHeaderObjectBuilder> mainHeaderObjectBuilderOf(const zb::MainHeader& header) {
  return Success(zb::MainHeaderObjectBuilder{
      .subjectName = textOf(header.subjectName()),
      .comment = textOf(header.comment()),
      .measurementStartTimeMsSinceEpoch = header.measurementStartTimeMsSinceEpoch(),
      .measurementEndTimeMsSinceEpoch = header.measurementEndTimeMsSinceEpoch(),
      .hasPressure = header.hasPressure(),
      .thresholdStepRecognitionN = header.thresholdStepRecognitionN(),
      .minCycleStepRecognitionMs = header.minCycleStepRecognitionMs(),
      .maxCycleStepRecognitionMs = header.maxCycleStepRecognitionMs(),
      .cadenceStepsPerMin = header.cadenceStepsPerMin(),
      .bodyWeightNewton = header.bodyWeightNewton(),
      .bodyWeightLowerLimitNewton = header.bodyWeightLowerLimitNewton(),
      .bodyWeightUpperLimitNewton = header.bodyWeightUpperLimitNewton(),
      .measurementLengthMs = header.measurementLengthMs(),
  });
}

Result<std::string, zb::SensorHeaderObjectBuilder> sensorHeaderObjectBuilderOf(const zb::SensorHeader& header) {
  // The location is stored as a number that may match no known value, so reading it can fail; the
  // area ids below are handled the same way.
  auto location = header.sensorLocation();
  if (location.isFailure()) return Failure(failureReason(location, "the sensor location could not be read"));
  auto areas = tablesOf<zb::AreaHeaderObjectBuilder>(
      header.areaHeader(), [](const zb::AreaHeader& area) -> Result<std::string, zb::AreaHeaderObjectBuilder> {
        auto id = area.area();
        if (id.isFailure()) return Failure(failureReason(id, "an area could not be read"));
        return Success(zb::AreaHeaderObjectBuilder{.area = id.value(),
                                                   .areaColor = textOf(area.areaColor()),
                                                   .areaSizeMm2 = area.areaSizeMm2(),
                                                   .name = textOf(area.name())});
      });
  if (areas.isFailure()) return Failure(failureReason(areas, "the area headers could not be read"));
  zb::SensorHeaderObjectBuilder out{.sensorName = textOf(header.sensorName()),
                                    .areaHeader = std::move(areas).value(),
                                    .timePerFrameMs = header.timePerFrameMs(),
                                    .sensorLocation = location.value(),
                                    .sensorColor = textOf(header.sensorColor()),
                                    .frameCount = header.frameCount()};
  // An absent dropped frame count stays absent, which is not the same as a count of 0.
  if (const auto dropped = header.droppedFrameCount()) {
    out.droppedFrameCount = zb::NullableInt32ObjectBuilder{.value = dropped->value()};
  }
  return Success(std::move(out));
}

Result<std::string, zb::BodyObjectBuilder> bodyObjectBuilderOf(const zb::Body& body) {
  zb::BodyObjectBuilder out{.sensorName = textOf(body.sensorName())};
  if (const auto order = body.areaOrder()) {
    out.areaOrder.emplace();
    for (const auto area : *order) {
      // One unreadable area refuses the whole body; skipping it would shift the areas after it to
      // other positions.
      if (area.isFailure()) return Failure(failureReason(area, "the area order could not be read"));
      out.areaOrder->push_back(area.value());
    }
  }
  if (const auto forces = body.forceDataBody()) {
    out.forceDataBody.emplace();
    out.forceDataBody->reserve(forces->size());
    for (const auto frame : *forces) {
      // A frame without force values keeps its place and its time but has no list.
      // framesFromDrevix later refuses it as a null value, while an empty list is judged there by
      // the number of areas.
      std::optional<std::vector<float>> values;
      if (const auto force = frame.force()) values = force->toVector();
      out.forceDataBody->push_back({.relativeTimestampMs = frame.relativeTimestampMs(), .force = std::move(values)});
    }
  }
  // Absent lists stay absent here, so that joinedList can still tell whether a later part lacks
  // one.
  out.accelerationDataBody = samplesOf<zb::AccelerationDataBodyObjectBuilder>(body.accelerationDataBody());
  out.gyroDataBody = samplesOf<zb::GyroDataBodyObjectBuilder>(body.gyroDataBody());
  return Success(std::move(out));
}

}  // namespace quantorium
