/*
 * Builds a firmware cubit whose network side is a cloud fake on the loopback address. A test first
 * fills the fake with publishReleases and then gets a cubit from firmwareCubit, which joins the
 * repository, the sign-in, the key file and the state store. The listing address is passed apart
 * from the functions root, so a test can point the listing at a dead port while the rest still
 * reaches the fake.
 */
#pragma once
// The firmware state holder of the device pages' tests, over the loopback cloud fake.

#include <QUrl>

#include <memory>
#include <string>

#include "core/file_encryption_repository.h"
#include "core/secure_key_storage.h"
#include "firmware/firebase_functions_repository.h"
#include "firmware/firmware_update_cubit.h"
#include "firmware_cloud_fake.h"
#include "foundation/persisted_state_store.h"

namespace quantorium::device_pages_testing {

// Hands out the token the fake itself defines, so the cubit's requests need no real sign-in.
class FixedSignIn final : public CloudSignInClient {
 public:
  QCoro::Task<Result<std::string, std::string>> idToken() override {
    co_return Success(std::string(testing::FirmwareCloudFake::kToken));
  }
};

// A release 2.1.0 with its four images and a beta 3.2.0.1.
inline void publishReleases(testing::FirmwareCloudFake& cloud) {
  for (const auto* path : {"tesmar_firmware/2.1.0/zelvo_esp32.bin", "tesmar_firmware/2.1.0/zelvo_stm_CM4.bin",
                           "tesmar_firmware/2.1.0/zelvo_stm_CM7.bin", "tesmar_firmware/2.1.0/zelvo_fpga_max10.bin",
                           "tesmar_firmware/beta/3.2.0.1/zelvo_esp32.bin"}) {
    // The content includes the path, so no two objects hold the same bytes.
    cloud.putObject(path, std::string("image ") + path);
  }
}

inline std::shared_ptr<FirmwareUpdateCubit> firmwareCubit(const testing::FirmwareCloudFake& cloud, const QUrl& listing,
                                                          std::shared_ptr<FileStorageRepository> files,
                                                          const std::filesystem::path& keys) {
  FirmwareCloudSettings settings;
  settings.listingUrl = listing;
  settings.functionsRoot = QUrl(QString::fromStdString(cloud.baseUrl()));
  auto encryption = std::make_shared<FileEncryptionRepository>(std::make_shared<FileSecureKeyStorage>(keys));
  auto repository = std::make_shared<FirebaseFunctionsRepository>(
      FirebaseFunctionsRepository::Links{std::make_shared<FixedSignIn>(), std::move(files), encryption, settings, &Clock::system()});
  // The state store lives in memory, so nothing remembered by one cubit reaches the next.
  return std::make_shared<FirmwareUpdateCubit>(repository, std::make_shared<InMemoryPersistedStateStore>());
}

}  // namespace quantorium::device_pages_testing
