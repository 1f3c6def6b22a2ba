#include "usb_hub/dump_to_load_file.h"

#include <exception>

#include "foundation/named_loggers.h"
#include "usb_force/libft4222/memory_dump.h"

namespace quantorium {

Result<std::string, std::vector<std::filesystem::path>> convertDumpsToLoadFiles(
    const std::vector<std::filesystem::path>& dumps, const FileStorageRepository& storage, LoadFileGroupWriter& writer,
    const std::function<void(const DumpToLoadfileProgressState&)>& report) {
  const auto failed = [&report](const std::string& reason) -> Result<std::string, std::vector<std::filesystem::path>> {
    zelvoLog()->warning("Failed to convert dumps: " + reason);
    report({.step = DumpToLoadfileStep::error});
    return Failure(reason);
  };
  try {
    report({.step = DumpToLoadfileStep::startGetMeasurementInfo});
    LibFtDevices devices;
    for (const auto& dump : dumps) {
      auto device = deviceFromDump(dump);
      if (device.isFailure()) return failed(dump.string() + ": " + device.failure().value_or("unreadable"));
      devices.push_back(device.value());
    }
    int recordingsRead = 0;
    DevicesToLoadFilesCallbacks callbacks;
    callbacks.numberOfMeasurements = [&report](int count) {
      report({.step = DumpToLoadfileStep::stopGetMeasurementInfo, .count = count});
    };
    callbacks.onProgress = [&report, &recordingsRead](const DownloadUsbProgressState&) {
      report({.step = DumpToLoadfileStep::startWriteLoadfile, .count = ++recordingsRead});
    };
    callbacks.onFile = [&report](const std::filesystem::path& file, int index) {
      report({.step = DumpToLoadfileStep::fileDone, .file = file, .index = index});
    };
    auto results = devicesToLoadFiles(devices, storage, writer, callbacks);
    if (results.isFailure()) return failed(results.failure().value_or("the conversion failed"));
    report({.step = DumpToLoadfileStep::allFilesDone});
    std::vector<std::filesystem::path> written;
    std::vector<std::string> failures;
    for (const auto& result : results.value()) {
      if (result.isSuccess()) {
        written.push_back(result.value());
      } else if (result.failure()) {
        failures.push_back(result.failure()->toString());
      }
    }
    if (!failures.empty()) {
      zelvoLog()->warning("Dump to load completed with " + std::to_string(failures.size()) + " failure(s):");
      for (const auto& failure : failures) zelvoLog()->warning(failure);
    }
    std::string names;
    for (const auto& file : written) names += (names.empty() ? "" : ", ") + file.string();
    zelvoLog()->trace("Dump to load success: [" + names + "]");
    return Success(std::move(written));
  } catch (const std::exception& error) {
    return failed(error.what());
  }
}

void DumpProgressText::follow(const DumpToLoadfileProgressState& state) {
  switch (state.step) {
    case DumpToLoadfileStep::error: status.clear(); break;
    case DumpToLoadfileStep::startWriteLoadfile:
      status = "Writing load file. Chunks written: " + std::to_string(state.count);
      break;
    case DumpToLoadfileStep::allFilesDone:
      status = "All files done";
      measurements = 0;
      index = 0;
      break;
    case DumpToLoadfileStep::fileDone:
      index = state.index;
      status = "File " + state.file.filename().string() + " done";
      break;
    case DumpToLoadfileStep::stopGetMeasurementInfo:
      measurements = state.count;
      status = "Downloading + Syncing";
      break;
    case DumpToLoadfileStep::startGetMeasurementInfo: status = "Getting measurement info"; break;
  }
}

std::string DumpProgressText::counter() const {
  if (measurements <= 0) return {};
  return "Measurement " + std::to_string(index + 1) + " / " + std::to_string(measurements);
}

}  // namespace quantorium
