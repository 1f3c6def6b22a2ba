#include "usb_hub/device_to_load_file.h"

#include <exception>

#include "foundation/named_loggers.h"

namespace quantorium {

Result<std::string, std::vector<DeviceToLoadFileResult>> devicesToLoadFiles(const LibFtDevices& devices,
                                                                            const FileStorageRepository& storage,
                                                                            LoadFileGroupWriter& writer,
                                                                            const DevicesToLoadFilesCallbacks& callbacks) {
  try {
    auto toRead = readMeasurementsFor(devices, callbacks.numberOfMeasurements, callbacks.onProgress);
    for (const auto& failure : toRead.failures) {
      zelvoLog()->warning("Reading the measurements of device " + std::to_string(failure.deviceIndex) +
                          " failed: " + failure.reason);
    }
    std::vector<std::filesystem::path> files;
    std::vector<DeviceToLoadFileFailure> failures;
    int position = 0;
    while (auto group = toRead.groups.next()) {
      const int at = position++;
      if (group->isFailure()) {
        libftLog()->warning("A measurement group could not be read: " + *group->failure());
        continue;
      }
      const auto& recordings = group->value();
      if (recordings.empty()) continue;
      const auto& first = recordings.front().info;
      DeviceToLoadFileFailure failed{first.deviceName, first.measurementIndex, ""};
      try {
        auto written = writer.write(recordings, storage);
        if (written.isSuccess()) {
          if (callbacks.onFile) callbacks.onFile(written.value(), at);
          files.push_back(written.value());
          continue;
        }
        zelvoLog()->error("Writing the load file failed: " + *written.failure());
        failed.error = "Failed to write load file";
      } catch (const std::exception& error) {
        zelvoLog()->error(std::string("Error writing measurement file: ") + error.what());
        failed.error = error.what();
      }
      zelvoLog()->warning("Failed to save measurement " + std::to_string(failed.measurementIndex) + " from device " +
                          failed.deviceName + ": " + failed.error);
      failures.push_back(std::move(failed));
    }
    std::vector<DeviceToLoadFileResult> results;
    for (auto& file : files) results.push_back(Success(std::move(file)));
    for (auto& failure : failures) results.push_back(Failure(std::move(failure)));
    return Success(std::move(results));
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("Failed to convert devices to load files ") + error.what());
    return Failure(std::string(error.what()));
  }
}

}  // namespace quantorium
