/*
 * Loads the mask library in two stages: a worker lists the folder and turns each matching file
 * into a mask or a failure text, then the awaiting coroutine sorts, logs and installs the list.
 * Failures travel as data in ReadMaskFile, so one unreadable file does not stop the others.
 */
#include "mask_model/tesmar_mask_repository.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "tesmar_files/mask_file.h"

namespace quantorium {

namespace {

constexpr std::string_view kMaskFileExtension = ".tesmarmask";

struct ReadMaskFile {
  std::filesystem::path path;
  std::filesystem::file_time_type modified;
  std::optional<TesmarMask> mask;
  std::string failure;
};

std::vector<ReadMaskFile> readMaskFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::vector<ReadMaskFile> files;
  const TesmarMaskDeserializer deserializer;
  // The error_code forms do not throw for file system errors; a failed listing ends the loop with
  // the files gathered so far.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto& path = it->path();
    const std::string name = path.filename().string();
    if (name.size() < kMaskFileExtension.size() || !name.ends_with(kMaskFileExtension)) continue;
    std::error_code fileError;
    if (!it->is_regular_file(fileError)) continue;
    // On failure last_write_time returns the smallest time, which puts the file at the end of the
    // newest-first order.
    ReadMaskFile file{path, std::filesystem::last_write_time(path, fileError), std::nullopt, {}};
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that did not open has the fail bit set without end-of-file.
    if (!in.good() && !in.eof()) {
      file.failure = "file could not be read";
    } else {
      auto mask = deserializer.deserializeTesmarMaskFileBytes(bytes);
      if (mask.isSuccess()) {
        file.mask.emplace(std::move(mask).value());
      } else {
        file.failure = mask.failure() ? textOf(*mask.failure()) : "unknown failure";
      }
    }
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace

TesmarMaskRepository::TesmarMaskRepository(std::filesystem::path maskFolder) : _maskFolder(std::move(maskFolder)) {}

QCoro::Task<> TesmarMaskRepository::initialize() {
  // Cleared before the wait, so the list is empty while the folder is being read.
  _masks.clear();
  // The folder is captured by copy, so the worker does not touch this object.
  auto files = co_await runInWorker("mask-library",
                                    [folder = _maskFolder](const CancellationToken&) { return readMaskFolder(folder); });
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.modified > b.modified; });
  std::vector<StoredTesmarMaskRef> masks;
  for (auto& file : files) {
    if (!file.mask) {
      zelvoLog()->warning("Failed to deserialize TESMAR mask from " + file.path.string());
      zelvoLog()->debug(file.path.string() + ": " + file.failure);
      continue;
    }
    zelvoLog()->debug("Successfully deserialized TESMAR mask from " + file.path.string());
    masks.push_back(std::make_shared<const StoredTesmarMask>(
        StoredTesmarMask{file.path, std::make_shared<const TesmarMask>(std::move(*file.mask))}));
  }
  _masks = std::move(masks);
}

}  // namespace quantorium
