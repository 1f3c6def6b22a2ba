/*
 * Gives readers a .load path for a .pdo file, converting it into a temporary folder when needed.
 * resolve() probes the file in a worker, compares its size and modification time with the current
 * conversion, and then returns the kept result, waits for the running conversion or starts a new
 * one. The conversion reads the headers, makes a folder and streams frames and motion samples into
 * the writer. The workers get copies of the paths, while the conversion state and the folder list
 * are touched on the owner's thread alone.
 */
#include "force_files/pdo_load_file.h"

#include <QThreadPool>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "force_files/load_file_writer.h"
#include "force_files/pdo_reader.h"
#include "foundation/named_loggers.h"
#include "schemas/encryption.h"

namespace quantorium {

namespace {

// As large as the reader's own block of records, so each step fetches its frames in one block
// read.
constexpr std::int64_t kPacketFrames = 4096;

// count × part ÷ whole, truncated, without the product leaving 64 bits.
std::int64_t shareOf(std::int64_t count, std::int64_t part, std::int64_t whole) {
  // Splitting `count` into whole multiples and a remainder keeps the products small: 25000 × 4096
  // ÷ 10000 is 2 × 4096 + 5000 × 4096 ÷ 10000 = 10240. With `part` equal to `whole` the result is
  // exactly `count`. `whole` must not be zero.
  return count / whole * part + count % whole * part / whole;
}

struct Converted {
  Result<MeasurementIoMagicianFailure, std::filesystem::path> target = Failure();
  std::optional<std::filesystem::path> folder;  // kept only when the conversion succeeded
};

// The folder name carries the process id, so a later start can tell a crashed run's folder from
// one that a running instance still reads.
Result<std::string, std::filesystem::path> makePrivateFolder(const std::filesystem::path& root) {
  // mkdtemp replaces the six X in place and creates the directory for this user alone, so
  // `pattern` must be writable and holds the real path afterwards.
  std::string pattern = (root / (std::string(kPdoFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return Failure(std::string("cannot create ") + pattern);
  return Success(std::filesystem::path(pattern));
}

// The measurement through the streaming writer, one step of at most 4096 frames per device at a
// time, so no device is held whole; the phone's samples go with the first device's steps.
Result<MeasurementIoMagicianFailure, std::filesystem::path> writeConverted(const std::filesystem::path& source,
                                                                          const OmbrilexMeasurement& headers,
                                                                          const std::filesystem::path& target) {
  const auto encryption = zelvo_buffers::deploymentBufferEncryptionSettings();
  if (encryption.isFailure()) {
    measurementIoLog()->warning("PDO conversion: " + encryption.failure().value_or(""));
    return Failure(MeasurementIoMagicianFailure::unknownFailure);
  }
  std::mt19937_64 random(std::random_device{}());
  std::vector<LoadDeviceInput> devices;
  std::vector<std::int64_t> frameCounts;
  const auto count = static_cast<std::int64_t>(headers.sensorHeaders().size());
  for (const auto& [properties, sensor] : headers.sensorHeaders()) {
    auto partial = PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(sensor, 0);
    auto chunk = framesPerChunk(count, random, std::chrono::milliseconds(sensor.timePerFrameMs));
    if (partial.isFailure() || chunk.isFailure()) {
      // Either call may have failed; the sensor header's message is taken first, then the chunk
      // size's.
      measurementIoLog()->warning("PDO conversion: " + partial.failure().value_or(chunk.failure().value_or("")));
      return Failure(MeasurementIoMagicianFailure::headerIsBroken);
    }
    devices.push_back({std::move(partial).value(), {}, chunk.value()});
    frameCounts.push_back(sensor.totalFramesCount);
  }
  // The view is private and made again when lost, so it is not flushed to disk before it is used.
  auto writer = LoadFileStreamWriter::open(target, std::move(devices), {.encryption = encryption.value(), .progress = {}, .compressionLevel = 0, .flushToDisk = false});
  if (writer.isFailure()) {
    measurementIoLog()->warning("PDO conversion: " + writer.failure().value_or(""));
    return Failure(MeasurementIoMagicianFailure::unknownFailure);
  }
  const std::int64_t motion = headers.accelerationGyroHeader().totalFramesCount;
  for (std::size_t k = 0; k < frameCounts.size(); ++k) {
    const std::int64_t frames = frameCounts[k];
    // A device of 10000 frames takes the steps 0–4096, 4096–8192 and 8192–10000. With no frames
    // the body does not run, so `shareOf` is not called with a zero `whole`.
    for (std::int64_t i = 0; i < frames; i += kPacketFrames) {
      const std::int64_t stepEnd = std::min(i + kPacketFrames, frames);
      // Each step opens the file and checks its headers anew. `onlyDevice` leaves the other
      // devices' frame lists empty. The motion range ends at the same share at which the next step
      // starts, so no sample between steps is lost or written twice.
      auto step = readPdoFile(source, i + kPacketFrames,
                              {.startFrame = i, .includeMotion = k == 0, .startMotionFrame = shareOf(motion, i, frames),
                               .endMotionFrame = shareOf(motion, stepEnd, frames), .onlyDevice = k});
      if (step.isFailure()) return Failure(*step.failure());
      auto measurement = std::move(step).value();
      if (k == 0 && measurement.imuData().isSome()) {
        std::vector<InertialDataPoint> samples;
        for (const auto& group : measurement.imuData().value()) samples.insert(samples.end(), group.begin(), group.end());
        writer.value()->addInertialData(std::move(samples));
      }
      auto data = measurement.takeData();
      // The reader returns one entry per device in file order, even for devices it skipped, so `k`
      // indexes the same device here and in the writer.
      if (k < data.size() && !data[k].second.empty()) {
        if (auto added = writer.value()->addFrames(k, std::move(data[k].second)); added.isFailure()) {
          measurementIoLog()->warning("PDO conversion: " + added.failure().value_or(""));
          return Failure(MeasurementIoMagicianFailure::unknownFailure);
        }
      }
    }
  }
  auto finished = writer.value()->finish({.mainHeader = headers.mainHeader(), .notes = {}, .measurementIdentification = {},
                                          .procedureMetadata = {}});
  if (finished.isFailure()) {
    measurementIoLog()->warning("PDO conversion: " + finished.failure().value_or(""));
    return Failure(MeasurementIoMagicianFailure::unknownFailure);
  }
  return Success(finished.value());
}

Converted convertInWorker(const std::filesystem::path& source, const std::filesystem::path& root) {
  // An end frame of 0 loads no device frames but still checks the layout, so a broken file is
  // refused before a folder exists.
  auto headers = readPdoFile(source, 0);
  if (headers.isFailure()) return {Failure(*headers.failure()), std::nullopt};
  auto folder = makePrivateFolder(root);
  if (folder.isFailure()) {
    measurementIoLog()->warning("PDO conversion: " + folder.failure().value_or(""));
    return {Failure(MeasurementIoMagicianFailure::fileOpenFailure), std::nullopt};
  }
  auto written = writeConverted(source, headers.value(), folder.value() / "measurement.load");
  if (written.isFailure()) {
    // The folder of a failed conversion is not handed back, so the destructor would not know of
    // it; it has to go here.
    std::error_code ignored;
    std::filesystem::remove_all(folder.value(), ignored);
    return {std::move(written), std::nullopt};
  }
  return {std::move(written), folder.value()};
}

}  // namespace

void removeStalePdoFolders(const std::filesystem::path& temporaryRoot) {
  std::error_code error;
  // A root that cannot be listed ends the loop at once, and an error on the way ends the scan;
  // neither is reported.
  for (std::filesystem::directory_iterator it(temporaryRoot, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (!name.starts_with(kPdoFolderPrefix)) continue;
    const auto rest = name.substr(std::string_view(kPdoFolderPrefix).size());
    // The rest must read as a process id, a dash and a random part: "4312-aB3xYz" has its dash at
    // 4, and the number parsed must end exactly there. Names of another shape are left alone.
    const auto dash = rest.find('-');
    if (dash == std::string::npos || dash == 0) continue;
    char* parsedEnd = nullptr;
    const long pid = std::strtol(rest.c_str(), &parsedEnd, 10);
    if (parsedEnd != rest.c_str() + dash || pid <= 0) continue;
    // Folders of the running process may be in use by its own live objects.
    if (pid == ::getpid()) continue;
    // Signal 0 delivers nothing and just asks whether the process exists. ESRCH alone proves that
    // it is gone; a refusal for lack of permission means that it exists.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to judge
    // The folder is shared: only a real directory of this user is one of ours, never a link or
    // what another user put there under our name.
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

std::shared_ptr<PdoLoadFile> PdoLoadFile::create(std::filesystem::path file, std::optional<std::filesystem::path> temporaryRoot) {
  std::filesystem::path root = temporaryRoot ? *temporaryRoot : std::filesystem::temp_directory_path();
  return std::shared_ptr<PdoLoadFile>(new PdoLoadFile(std::move(file), std::move(root)));
}

PdoLoadFile::PdoLoadFile(std::filesystem::path file, std::filesystem::path temporaryRoot)
    : _file(std::move(file)), _temporaryRoot(std::move(temporaryRoot)) {}

PdoLoadFile::~PdoLoadFile() {
  if (_folders.empty()) return;
  // Deleting may take a while, so the pool does it. The task owns the moved list and does not
  // touch the object, which is gone by then.
  QThreadPool::globalInstance()->start([folders = std::move(_folders)] {
    for (const auto& folder : folders) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  });
}

QCoro::Task<PdoLoadFile::FileResult> PdoLoadFile::resolve() {
  // Keeps the object alive while the coroutine is suspended, even if the caller drops its last
  // reference.
  auto self = shared_from_this();
  if (!isPdoPath(_file)) co_return Success(_file);
  struct Probe {
    std::optional<MeasurementIoMagicianFailure> failure;
    bool isCount = false;
    Signature signature;
  };
  // Started on the first call for a .pdo name and reused by later probes.
  if (!_probe) _probe = std::make_unique<WorkerThread>("pdo probe");
  const auto probe = co_await runOnWorker(*_probe, [file = _file] {
    Probe found;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      found.failure = MeasurementIoMagicianFailure::fileOpenFailure;
      return found;
    }
    // The first word is little-endian: 02 00 00 00 is a count of 2. A count of 0 also passes here
    // and is refused by the conversion, so the caller gets a failure and not the unconverted file.
    std::array<unsigned char, 4> head{};
    in.read(reinterpret_cast<char*>(head.data()), 4);
    // A short file is left to the conversion, which names what is wrong with it.
    found.isCount = in.gcount() < 4 || (head[0] <= 6 && head[1] == 0 && head[2] == 0 && head[3] == 0);
    std::error_code error;
    found.signature.size = std::filesystem::file_size(file, error);
    if (!error) found.signature.modified = std::filesystem::last_write_time(file, error);
    if (error) found.failure = MeasurementIoMagicianFailure::fileOpenFailure;
    return found;
  });
  if (probe.failure) co_return Failure(*probe.failure);
  if (!probe.isCount) co_return Success(_file);

  // Size and modification time stand for the file version. A difference in either starts a new
  // conversion, and the old one still answers those who wait on it.
  if (_conversion && _conversion->signature == probe.signature) {
    auto conversion = _conversion;
    if (conversion->result) {
      FileResult kept = *conversion->result;  // returned by copy: the stored result serves every later call
      co_return kept;
    }
    Completer<FileResult> waiter;
    conversion->waiters.push_back(waiter);
    co_return co_await waiter.future();
  }
  auto conversion = std::make_shared<Conversion>();
  conversion->signature = probe.signature;
  // Nothing suspends between the probe's end and this assignment, so a second call resuming after
  // it finds the running conversion and joins it.
  _conversion = conversion;
  co_return co_await convert(std::move(conversion));
}

QCoro::Task<PdoLoadFile::FileResult> PdoLoadFile::convert(std::shared_ptr<Conversion> conversion) {
  auto self = shared_from_this();
  measurementIoLog()->debug("Converting " + _file.string());
  auto converted = co_await runInWorker("pdo conversion", [file = _file, root = _temporaryRoot](const CancellationToken&) {
    return convertInWorker(file, root);
  });
  // Folders of earlier file versions stay in the list too, as a reader may still have their files
  // open.
  if (converted.folder) _folders.push_back(*converted.folder);
  // A failure is not kept: the next call converts again.
  if (converted.target.isFailure() && _conversion == conversion) _conversion.reset();
  // Stored before the waiters are completed, so a call that still holds or finds this conversion
  // gets the result instead of joining a list that is about to be cleared.
  conversion->result = converted.target;
  for (auto& waiter : conversion->waiters) waiter.complete(converted.target);
  conversion->waiters.clear();
  FileResult result = converted.target;
  co_return result;
}

}  // namespace quantorium
