// Memory dumps converted to .load files as the conversion page runs them: the input is one dump,
// or two split at a line "====" (their measurements are grouped by start time across both). What
// the conversion tells must add up, and every file it names must be there.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "fuzz_support.h"
#include "usb_hub/dump_to_load_file.h"
#include "usb_hub/ombrilex_load_file_group_writer.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto split = text.find("\n====\n");
  std::vector<std::filesystem::path> dumps;
  if (split == std::string::npos) {
    dumps.push_back(fuzz::inputFile(data, size, "first.load_raw"));
  } else {
    dumps.push_back(fuzz::inputFile(data, split + 1, "first.load_raw"));
    dumps.push_back(fuzz::inputFile(data + split + 6, size - split - 6, "second.load_raw"));
  }
  const auto root = dumps.front().parent_path() / "storage";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  const FileStorageRepository storage(StorageAppConfig().withRoot(DirEntry{"/unused", root.string(), false}),
                                      dumps.front().parent_path());
  std::int64_t measurements = 0;
  std::int64_t filesDone = 0;
  std::optional<std::int64_t> failed;
  DumpToLoadfile converter([&](const DumpToLoadfileProgressState& state) {
    if (state.kind == DumpToLoadfileProgressState::Kind::stopGetMeasurementInfo) measurements = state.number;
    if (state.kind == DumpToLoadfileProgressState::Kind::fileDone) {
      ++filesDone;
      if (!std::filesystem::is_regular_file(state.file)) __builtin_trap();
    }
    if (state.kind == DumpToLoadfileProgressState::Kind::allFilesDone) failed = state.number;
  });
  OmbrilexLoadFileGroupWriter writer;
  const auto done = converter.tryConvertDumps(dumps, storage, writer);
  if (done.isSuccess()) {
    if (!failed) __builtin_trap();
    const auto written = static_cast<std::int64_t>(done.value().files.size());
    // Every measurement is written or counted as failed.
    if (written != filesDone || *failed < static_cast<std::int64_t>(done.value().failures.size()) ||
        written + *failed < measurements) {
      __builtin_trap();
    }
  }
  std::filesystem::remove_all(root);
  return 0;
}
