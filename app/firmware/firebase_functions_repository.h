#pragma once
// The client of the maker's cloud functions for firmware: the bucket listing and the download of
// a release's images, each kept on disk only encrypted (AES-128-GCM under the firmware file key of
// the secure store) in the storage's temp folder as <batch uuid>_<image>_encrypted.bin.
//
//   auto repository = std::make_shared<FirebaseFunctionsRepository>(links);
//   auto listing = co_await repository->listBucketContents();        // at most 5 s
//   auto release = co_await repository->downloadFiles(bundle);         // files attached, or a failure
//
// Time limits: the listing 5 s, the download-URL call 30 s, the image itself fails when no byte
// arrives for 30 s. Image addresses must be https (plain http only to a loopback host). The bearer
// token never reaches a log.
//
// Thread contract: the UI event loop; encryption runs on a worker.

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/file_encryption_repository.h"
#include "core/file_storage_repository.h"
#include "firmware/cloud_sign_in.h"
#include "firmware/firmware_release.h"
#include "foundation/clock.h"
#include "foundation/result.h"

class QNetworkAccessManager;

namespace quantorium {

// Where the maker's cloud functions live (D15): deployment settings QUANTORIUM_FIRMWARE_LISTING_URL
// (the listing function's root) and QUANTORIUM_FIRMWARE_FUNCTIONS_URL (the root the download-URL
// function's path is added to).
struct FirmwareCloudSettings {
  QUrl listingUrl = QUrl(QStringLiteral("https://listbucketcontents.functions.zelvo.example/"));
  QUrl functionsRoot = QUrl(QStringLiteral("https://functions.zelvo.example/"));

  static FirmwareCloudSettings fromEnvironment();
  // functionsRoot + "getDownloadFileUrlFromGCSWithPath"
  QUrl downloadUriFunction() const;
};

inline constexpr const char* kFirebaseGetDownloadUriPath = "/getDownloadFileUrlFromGCSWithPath";

// Deletes each file that exists; one that cannot be deleted is warned about and the rest go on.
void discardFirmwareDownloads(const std::vector<std::filesystem::path>& files);

// An address the image may be fetched from: https, or http to a loopback host.
bool isAcceptedImageAddress(const QUrl& address);

class FirebaseFunctionsRepository : public std::enable_shared_from_this<FirebaseFunctionsRepository> {
 public:
  static constexpr std::chrono::seconds kListingTimeLimit{5};
  static constexpr std::chrono::seconds kDownloadUrlTimeLimit{30};
  static constexpr std::chrono::seconds kImageStallLimit{30};
  // Firmware images are a few megabytes; a body beyond this is not an image.
  static constexpr std::int64_t kMaxImageBytes = 64LL * 1024 * 1024;

  struct Links {
    std::shared_ptr<CloudSignInClient> signIn;
    std::shared_ptr<const FileStorageRepository> storage;
    std::shared_ptr<const FileEncryptionRepository> encryption;
    FirmwareCloudSettings settings;
    Clock* clock = &Clock::system();
  };

  explicit FirebaseFunctionsRepository(Links links);
  virtual ~FirebaseFunctionsRepository();

  const FileEncryptionRepository& encryption() const { return *_links.encryption; }
  const FileStorageRepository& storage() const { return *_links.storage; }

  // The decoded listing object, or why there is none.
  QCoro::Task<Result<FirmwareUpdateFailure, nlohmann::json>> listBucketContents();
  // Every image of the release into files of one new batch; on any failure none of them remains.
  // Virtual so that a test can hand the state holder a download of another release.
  virtual QCoro::Task<Result<FirmwareUpdateFailure, FirmwareUpdateBundle>> downloadFiles(FirmwareUpdateBundle bundle);

 private:
  Links _links;
  std::unique_ptr<QNetworkAccessManager> _network;
};

}  // namespace quantorium
