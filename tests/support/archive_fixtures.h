#pragma once
// Archive fixtures shared by the rooms that list the archive: real containers written by the
// measurement writer, drevix streams as the force devices write them, a storage layout in a
// temporary folder and the default configuration the workers carry.
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/file_storage_repository.h"
#include "schemas/encryption.h"
#include "schemas/tables/drevix.h"
#include "schemas/util.h"
#include "tesmar_container_fixture.h"

namespace quantorium::testing {


// The drevix key pair of the tests' deployment.
inline void installTestDrevixKey() {
  ::setenv(zelvo_buffers::kBufferKeySetting, "000102030405060708090a0b0c0d0e0f", 1);
  ::setenv(zelvo_buffers::kBufferInitializationVectorSetting, "f0e0d0c0b0a090807060504030201000", 1);
}

// One drevix part: the table compressed, encrypted and followed by the separator.
inline Bytes drevixPart(const zelvo_buffers::DrevixObjectBuilder& table) {
  const auto plain = table.toBytes();
  uLongf length = compressBound(static_cast<uLong>(plain.size()));
  Bytes compressed(length);
  EXPECT_EQ(compress2(compressed.data(), &length, plain.data(), static_cast<uLong>(plain.size()), 6), Z_OK);
  compressed.resize(length);
  const auto settings = zelvo_buffers::deploymentBufferEncryptionSettings();
  EXPECT_TRUE(settings.isSuccess());
  auto part = zelvo_buffers::encryptBuffer(compressed, settings.value()).value();
  const auto& separator = zelvo_buffers::zelvoBufferSeparator();
  part.insert(part.end(), separator.begin(), separator.end());
  return part;
}

inline zelvo_buffers::DrevixObjectBuilder drevixWithComment(std::optional<std::string> comment) {
  zelvo_buffers::DrevixObjectBuilder table;
  table.mainHeader = zelvo_buffers::MainHeaderObjectBuilder{.comment = std::move(comment)};
  return table;
}

// A small real container: one device, a few frames, the given comment and identification.
inline void writeSmallRecording(const std::filesystem::path& target, std::string comment = "a comment",
                                std::optional<MeasurementIdentification> identification = std::nullopt,
                                std::string tesmarId = "TESMAR-0042") {
  Recording recording;
  ContainerDevice device{sampleConfiguration(tesmarId), std::chrono::microseconds(1'000'000), 3, 0, 3,
                        CumulativeResult({100.0, 345.2, 12.0}, {0, 0, 0}, {0, 0, 0}, 3, 10, 10, 511.7, 345.2, 10, 1, 1, 1)};
  recording.devices.push_back(device);
  recording.mainHeader = TesmarMeasurementMainHeader(DateTime::local(1'703'412'000'000'000),
                                                     DateTime::local(1'703'412'012'000'000), 12'000, comment, {});
  recording.metadata = TesmarMetadata({}, std::move(identification), nullptr);
  writeRecording(target, recording);
}

inline FileStorageRepository testStorage(const std::filesystem::path& root) {
  return FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", root.string(), false}), root);
}


}  // namespace quantorium::testing
