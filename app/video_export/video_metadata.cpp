/*
 * Checks that the file exists, runs ffprobe as a child process, reads the rotation through
 * libavformat on a worker, and folds both answers into one VideoMetadata. The rotation has to be
 * known before the JSON is parsed, because it decides whether width and height change places. A
 * missing file, an unusable ffprobe answer or a missing library ends the probe with a failure,
 * while a rotation read that times out or throws leaves the rotation at 0. Inside the parser,
 * malformed members are thrown as exceptions and caught in one place, where they are logged and
 * become an empty answer.
 */
#include "video_export/video_metadata.h"

#include <QProcess>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "foundation/async.h"
#include "foundation/completer.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"
#include "media_libraries/ffmpeg_libraries.h"

namespace quantorium {

namespace {

using namespace std::chrono_literals;

// Past this limit the probe goes on with rotation 0 instead of failing.
constexpr auto kRotationTimeLimit = 3s;

// An absent member and a JSON null both count as nothing, so the caller can choose a fallback. A
// member of another type throws, which makes the whole output unusable.
std::optional<std::string> textMember(const nlohmann::json& stream, const char* key) {
  const auto found = stream.find(key);
  if (found == stream.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw std::runtime_error(std::string("member ") + key + " is not a text");
  return found->get<std::string>();
}

std::optional<int> intMember(const nlohmann::json& stream, const char* key) {
  const auto found = stream.find(key);
  if (found == stream.end() || found->is_null()) return std::nullopt;
  if (!found->is_number_integer()) throw std::runtime_error(std::string("member ") + key + " is not an integer");
  const auto value = found->get<std::int64_t>();
  // Checked while the value is still 64 bits wide, so the cast to int below cannot cut it off.
  if (value < 0 || value > 1'000'000) throw std::runtime_error(std::string("member ") + key + " is out of range");
  return static_cast<int>(value);
}

// The whole text must be a number: "12.5" is read, "12.5s" is not, because the scan stops before
// the end. from_chars ignores the locale but accepts "inf" and "nan", so callers check for a
// finite value themselves.
std::optional<double> parseDecimal(std::string_view text) {
  double value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

// Stricter than parseDecimal: "1.5" gives nothing because the scan stops at the point, and a
// number too large for 64 bits gives nothing through the error code.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

std::string boolText(bool value) { return value ? "true" : "false"; }

// Runs a program to its end on this thread's event loop and answers its standard output, or
// nothing when it could not start, crashed or failed (ffprobe writes an empty object then).
QCoro::Task<std::optional<QByteArray>> processOutput(QString program, QStringList arguments) {
  // findExecutable answers an empty string for a program it cannot find.
  if (program.isEmpty()) co_return std::nullopt;
  auto process = std::make_unique<QProcess>();
  // The child sees the end of its input at once and cannot wait for any.
  process->setStandardInputFile(QProcess::nullDevice());
  Completer<bool> finished;
  // Both signals are connected before the start, so an early failure is not missed.
  QObject::connect(process.get(), &QProcess::finished, [finished](int code, QProcess::ExitStatus status) mutable {
    finished.complete(status == QProcess::NormalExit && code == 0);
  });
  QObject::connect(process.get(), &QProcess::errorOccurred, [finished](QProcess::ProcessError error) mutable {
    // A program that never starts emits no finished signal, so without this the await below would
    // not end. A crash emits both signals and is left to the handler above.
    if (error == QProcess::FailedToStart) finished.complete(false);
  });
  process->start(program, arguments);
  const bool normal = co_await finished.future();
  if (!normal) co_return std::nullopt;
  co_return process->readAllStandardOutput();
}

// The rotation, or the library that could not be loaded to read it.
struct RotationRead {
  std::optional<SharedLibraryFailure> missing;
  // Empty together with `missing` when the file cannot be opened or has no video stream; the
  // caller then takes 0.
  std::optional<int> rotation;
};

}  // namespace

std::string VideoMetadata::toString() const {
  return "VideoMetadata{path: " + path + ", aspectRatio: " + formatDouble(aspectRatio) +
         ", duration: " + formatDuration(duration) + ", frameRate: " + formatDouble(frameRate) +
         ", frameRateExpression: " + frameRateExpression + ", amountOfFrames: " + std::to_string(amountOfFrames) +
         ", width: " + std::to_string(width) + ", height: " + std::to_string(height) +
         ", Orientation: " + (orientation == VideoMetadataOrientation::landscape ? "landscape" : "portrait") +
         ", hasAudio: " + boolText(hasAudio) + "}";
}

QStringList videoProbeArguments(const std::filesystem::path& path) {
  // The absolute path keeps a file name that begins with a dash from being read as an option.
  return {"-v",   "error", "-show_entries",
          "stream=codec_type,r_frame_rate,avg_frame_rate,width,height,duration,display_aspect_ratio,nb_frames",
          "-of",  "json",  QString::fromStdString(std::filesystem::absolute(path).lexically_normal().string())};
}

bool isQuarterTurnRotation(int rotationDegrees) {
  // The % operator keeps the sign, so a negative angle is lifted first: -90 becomes 270, and 450
  // becomes 90.
  const int reduced = ((rotationDegrees % 360) + 360) % 360;
  return reduced == 90 || reduced == 270;
}

// Expects a positive size. 1920 x 1080 gives 1.78 unrotated and 0.5625 after a quarter turn.
double inferAspectRatio(int width, int height, int rotationDegrees) {
  const double w = width, h = height;
  return isQuarterTurnRotation(rotationDegrees) ? h / w : w / h;
}

// "30000/1001" gives about 29.97 together with the unchanged text, so the exact fraction is not
// lost to rounding. A plain "30" has no slash and gives nothing.
std::optional<std::pair<double, std::string>> parseFrameRate(const std::optional<std::string>& text) {
  if (!text || *text == "0/0") return std::nullopt;
  const auto slash = text->find('/');
  if (slash == std::string::npos || text->find('/', slash + 1) != std::string::npos) return std::nullopt;
  const auto numerator = parseDecimal(std::string_view(*text).substr(0, slash));
  const auto denominator = parseDecimal(std::string_view(*text).substr(slash + 1));
  if (!numerator || !denominator || *denominator == 0) return std::nullopt;
  const double rate = *numerator / *denominator;
  // Also catches "inf" and "nan", which parseDecimal lets through.
  if (!std::isfinite(rate) || rate <= 0) return std::nullopt;
  return std::pair{rate, *text};
}

std::pair<double, std::string> inferFps(const std::optional<std::string>& averageFrameRate,
                                        const std::optional<std::string>& rawFrameRate) {
  if (auto average = parseFrameRate(averageFrameRate)) return *average;
  if (auto raw = parseFrameRate(rawFrameRate)) return *raw;
  return {30.0, "30"};
}

std::optional<VideoMetadata> parseVideoMetadataJsonOutput(const std::string& output, const std::string& path,
                                                          int rotationDegrees) {
  const auto& log = vizLog();
  try {
    const auto document = nlohmann::json::parse(output);
    if (!document.is_object()) throw std::runtime_error("the output is not an object");
    const auto streams = document.find("streams");
    if (streams == document.end() || !streams->is_array() || streams->empty()) {
      log->warning("No streams found in JSON output");
      return std::nullopt;
    }
    bool hasAudio = false;
    // Points into `document`, which must stay alive and unchanged while the fields are read.
    const nlohmann::json* video = nullptr;
    for (const auto& stream : *streams) {
      if (!stream.is_object()) continue;
      const auto type = textMember(stream, "codec_type");
      if (type == "audio") hasAudio = true;
      // The first video stream wins, but the loop goes on, since an audio stream may follow it.
      if (type == "video" && !video) video = &stream;
    }
    if (!video) {
      log->warning("No video stream found in JSON output");
      return std::nullopt;
    }
    const auto width = intMember(*video, "width");
    const auto height = intMember(*video, "height");
    const auto rawRate = textMember(*video, "r_frame_rate");
    const auto averageRate = textMember(*video, "avg_frame_rate");
    const auto durationText = textMember(*video, "duration");
    const auto frameCountText = textMember(*video, "nb_frames");
    const auto aspectText = textMember(*video, "display_aspect_ratio");
    // The average rate, frame count and aspect ratio may be absent because each has a fallback
    // below. The raw rate must be present, yet may still be unusable, such as "0/0".
    if (!width || !height || !rawRate || !durationText) {
      log->warning("Missing required fields in JSON stream data");
      return std::nullopt;
    }
    // intMember has already refused negative sizes, so this stops zero, which would spoil the
    // division in inferAspectRatio.
    if (*width <= 0 || *height <= 0) throw std::runtime_error("the video stream has no picture size");
    const auto seconds = parseDecimal(*durationText);
    // The upper bound keeps the microseconds at 1e15 or less, well inside 64 bits.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > 1e9) {
      throw std::runtime_error("malformed duration " + *durationText);
    }
    const std::chrono::microseconds duration{static_cast<std::int64_t>(roundHalfAwayFromZero(*seconds * 1e6))};
    const auto [frameRate, expression] = inferFps(averageRate, rawRate);

    std::int64_t frames = 0;
    // A count of 0 is taken as given; only an absent, negative or unreadable count leads to the
    // estimate.
    if (auto counted = frameCountText ? parseInteger(*frameCountText) : std::nullopt; counted && *counted >= 0) {
      frames = *counted;
    } else {
      // The integer division drops the part below a millisecond. 10.0105 s at 30 fps is 10010 ms /
      // 33.33 ms = 300.3, so 300 frames.
      const double estimate = roundHalfAwayFromZero(static_cast<double>(duration.count() / 1000) / (1000.0 / frameRate));
      // An extreme rate such as "1e300/1" passes parseFrameRate but gives a count that no 64-bit
      // integer holds, and casting it would be undefined.
      if (!std::isfinite(estimate) || estimate > 1e15) throw std::runtime_error("the frame count is not finite");
      frames = static_cast<std::int64_t>(estimate);
    }

    const bool quarterTurn = isQuarterTurnRotation(rotationDegrees);
    // Stays 0 when the text is absent or malformed, which sends the choice below to
    // inferAspectRatio.
    double aspect = 0;
    if (aspectText) {
      const auto colon = aspectText->find(':');
      if (colon != std::string::npos && aspectText->find(':', colon + 1) == std::string::npos) {
        const auto a = parseInteger(std::string_view(*aspectText).substr(0, colon));
        const auto b = parseInteger(std::string_view(*aspectText).substr(colon + 1));
        // Dividing as doubles lets a zero denominator give infinity or NaN, where an integer
        // division would be undefined.
        if (a && b) aspect = static_cast<double>(*a) / static_cast<double>(*b);
      }
    }
    // 0:0 divides to NaN and 1:0 to infinity: only a positive, finite ratio is taken as given.
    if (std::isfinite(aspect) && aspect > 0) {
      // The given ratio describes the picture before rotation: 16:9 turned by 90 degrees becomes
      // 0.5625. It is preferred to width / height because pixels need not be square.
      if (quarterTurn) aspect = 1 / aspect;
    } else {
      aspect = inferAspectRatio(*width, *height, rotationDegrees);
    }

    VideoMetadata metadata;
    metadata.path = path;
    metadata.aspectRatio = aspect;
    metadata.duration = duration;
    metadata.frameRate = frameRate;
    metadata.frameRateExpression = expression;
    metadata.amountOfFrames = frames;
    // A 1920 x 1080 stream with a quarter turn is reported as 1080 x 1920.
    metadata.width = quarterTurn ? *height : *width;
    metadata.height = quarterTurn ? *width : *height;
    // A square picture has ratio 1 and so counts as portrait.
    metadata.orientation = aspect > 1 ? VideoMetadataOrientation::landscape : VideoMetadataOrientation::portrait;
    metadata.hasAudio = hasAudio;
    // Logs the encoded size, before any swap, next to the displayed aspect ratio.
    log->debug("Parsed video metadata: width=" + std::to_string(*width) + ", height=" + std::to_string(*height) +
               ", fps=" + formatDouble(frameRate) + ", duration=" + formatDuration(duration) +
               ", frameCount=" + std::to_string(frames) + ", aspectRatio=" + formatDouble(aspect) +
               ", rotation=" + std::to_string(rotationDegrees) + ", hasAudio=" + boolText(hasAudio));
    return metadata;
  } catch (const std::exception& error) {
    log->error("Error parsing JSON output (" + output + "): " + error.what(),
               {.error = error.what(), .stackTrace = StackTrace::current()});
    return std::nullopt;
  }
}

// The first video stream decides. Without a usable display matrix it answers 0, so an empty answer
// is left for a file that cannot be opened or has no video stream.
std::optional<int> readVideoRotation(const FfmpegFunctions& av, const std::filesystem::path& path) {
  AVDictionary* options = nullptr;
  // Only a local file is opened, whatever its name looks like.
  av.av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* raw = nullptr;
  const auto name = std::filesystem::absolute(path).lexically_normal().string();
  const int opened = av.avformat_open_input(&raw, name.c_str(), nullptr, &options);
  // Opening leaves the entries it did not use in the dictionary, so it is freed on success and
  // failure alike.
  av.av_dict_free(&options);
  // A failed open leaves no context behind, so there is nothing to close.
  if (opened < 0) return std::nullopt;
  const auto close = [&av](AVFormatContext* context) { av.avformat_close_input(&context); };
  // Closes the input on every return below, including those from inside the loop.
  std::unique_ptr<AVFormatContext, decltype(close)> context(raw, close);
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    std::size_t size = 0;
    const auto* matrix = av.av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The matrix is nine 32-bit integers, so anything under 36 bytes is not read.
    if (!matrix || size < 9 * sizeof(std::int32_t)) return 0;
    const double counterClockwise = av.av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    // A matrix that cannot be inverted gives NaN, which lround could not turn into a meaningful
    // number.
    if (!std::isfinite(counterClockwise)) return 0;
    // FFmpeg's angle runs counterclockwise, so the sign is flipped: -90 becomes 90 clockwise.
    return static_cast<int>(std::lround(-counterClockwise));
  }
  return std::nullopt;
}

QCoro::Task<Result<VideoExportFailure, VideoMetadata>> gatherVideoMetadata(std::filesystem::path path) {
  const auto exists = co_await runInWorker("video-probe", [path](const CancellationToken&) {
    std::error_code error;
    // With an error code the check answers false instead of throwing. A directory counts as
    // missing too.
    return std::filesystem::is_regular_file(path, error);
  });
  if (!exists) co_return Failure(videoExportFailure("Video file does not exist"));

  // Without ffprobe the path is empty, processOutput gives nothing, and the failure below is the
  // same as for a failed run.
  const auto output = co_await processOutput(QStandardPaths::findExecutable("ffprobe"), videoProbeArguments(path));
  if (!output || output->isEmpty()) co_return Failure(videoExportFailure("Could not gather metadata"));

  const auto& log = vizLog();
  int rotation = 0;
  try {
    // This probe's own; once loaded, the libraries stay for the process and a later probe's load is a look-up.
    auto libraries = std::make_shared<FfmpegLibraries>();
    // The worker's function shares ownership of the libraries, so they outlive its use of the
    // function table even when the wait below has timed out.
    auto read = runInWorker("video-rotation", [path, libraries](const CancellationToken&) {
      const auto av = libraries->functions();
      if (av.isFailure()) return RotationRead{av.failure(), std::nullopt};
      return RotationRead{std::nullopt, readVideoRotation(*av.value(), path)};
    });
    const auto answer = co_await withTimeout(Clock::system(), kRotationTimeLimit, std::move(read));
    // No answer means the time ran out; `rotation` keeps its 0.
    if (!answer) {
      log->warning("Timed out reading video rotation for " + path.string() + "; using the encoded dimensions");
    } else if (answer->missing) {
      // Unlike a timeout, a missing library ends the probe, and the failure carries it so the
      // caller can tell which one.
      log->error("Cannot read video rotation for " + path.string() + ": " + answer->missing->toString());
      auto failure = videoExportFailure("FFmpeg libraries unavailable: " + answer->missing->library);
      failure.missingLibrary = answer->missing;
      co_return Failure(std::move(failure));
    } else {
      rotation = answer->rotation.value_or(0);
    }
  } catch (const std::exception& error) {
    log->warning("Could not read video rotation for " + path.string() + ": " + error.what() +
                 "; using the encoded dimensions");
  }

  auto metadata = parseVideoMetadataJsonOutput(output->toStdString(), path.string(), rotation);
  log->debug("Video rotation used for " + path.string() + ": " + std::to_string(rotation));
  // The parser has already logged the reason, so the failure holds just a general message.
  if (!metadata) co_return Failure(videoExportFailure("Could not parse metadata"));
  log->debug("Gathered video metadata: " + metadata->toString());
  co_return Success(std::move(*metadata));
}

}  // namespace quantorium
