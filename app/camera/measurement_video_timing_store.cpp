/*
 * Keeps the video timing record of a measurement as JSON text in a file and reads it back. encode
 * and decode work on text alone; write encodes first and hands the finished text to a worker,
 * while read does both the file access and the decoding in its worker. A file that does not exist
 * is a success holding nothing, whereas one that cannot be read or accepted is a Failure.
 */
#include "camera/measurement_video_timing_store.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/atomic_file.h"
#include "core/file_kinds.h"
#include "foundation/worker.h"

namespace quantorium {

namespace {

using Json = nlohmann::ordered_json;

// Reads the whole file; nothing when it does not exist.
Result<std::string, std::optional<std::string>> readText(const std::filesystem::path& path) {
  std::error_code error;
  // With an error code, exists does not throw: false with the code set means the lookup failed,
  // false without it means there is no file.
  if (!std::filesystem::exists(path, error)) {
    if (error) return Failure("Cannot read " + path.string() + ": " + error.message());
    return Success(std::optional<std::string>());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure("Cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets the fail bit of text, not the bad bit of in, so it passes as an empty
  // string, which decode refuses as not JSON.
  if (in.bad()) return Failure("Cannot read " + path.string());
  return Success(std::optional<std::string>(text.str()));
}

}  // namespace

std::filesystem::path MeasurementVideoTimingStore::pathOf(const std::string& measurementId) const {
  return MeasurementVideoTimingKind(measurementId).path(_storage);
}

std::string MeasurementVideoTimingStore::encode(const std::string& measurementId, const MeasurementVideoTiming& timing) {
  Json json{{"version", 1}, {"measurementId", measurementId}};
  const Json record = timing.toJson();
  for (const auto& [key, value] : record.items()) json[key] = value;
  return json.dump();
}

Result<std::string, MeasurementVideoTiming> MeasurementVideoTimingStore::decode(const std::string& measurementId,
                                                                               const std::string& text) {
  // With exceptions switched off by the last argument, bad text comes back as a discarded value.
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return Failure(std::string("Video timing file is not JSON"));
  if (!json.is_object()) return Failure(std::string("Video timing file is not a JSON object"));
  const auto id = json.find("measurementId");
  const auto version = json.find("version");
  // The kind is tested before get<std::string>(), which throws on anything but a string. The
  // version is compared as a number, so 1.0 passes like 1.
  if (id == json.end() || !id->is_string() || id->get<std::string>() != measurementId || version == json.end() ||
      !version->is_number() || *version != 1) {
    return Failure(std::string(kInvalidSession));
  }
  return MeasurementVideoTiming::fromJson(json);
}

QCoro::Task<Result<std::string>> MeasurementVideoTimingStore::write(std::string measurementId, MeasurementVideoTiming timing) const {
  auto path = pathOf(measurementId);
  auto text = encode(measurementId, timing);
  co_return co_await runInWorker("video timing write", [path, text](const CancellationToken&) {
    return writeFileAtomically(path, text, AtomicWriteOptions{.createParents = true});
  });
}

QCoro::Task<Result<std::string, std::optional<MeasurementVideoTiming>>> MeasurementVideoTimingStore::read(
    std::string measurementId) const {
  using Out = Result<std::string, std::optional<MeasurementVideoTiming>>;
  auto path = pathOf(measurementId);
  co_return co_await runInWorker("video timing read", [path, measurementId](const CancellationToken&) -> Out {
    auto text = readText(path);
    if (text.isFailure()) return Failure(*text.failure());
    if (!text.value()) return Success(std::optional<MeasurementVideoTiming>());
    auto timing = decode(measurementId, *text.value());
    if (timing.isFailure()) return Failure(*timing.failure());
    return Success(std::optional<MeasurementVideoTiming>(std::move(timing).value()));
  });
}

}  // namespace quantorium
