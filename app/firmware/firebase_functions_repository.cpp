#include "firmware/firebase_functions_repository.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/file_kinds.h"
#include "core/network_errors.h"
#include "foundation/completer.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

constexpr const char* kRepositoryLogPrefix = "FirmwareUpdateCubit -";
// The listing names a few hundred paths; a body beyond this is no listing.
constexpr qint64 kMaxListingBytes = 16LL * 1024 * 1024;

struct HttpAnswer {
  int status = 0;
  QByteArray body;
};

struct HttpTrouble {
  enum class Kind { timedOut, socket, other };
  Kind kind = Kind::other;
  std::string message;
};

struct FetchLimits {
  std::optional<Duration> whole;  // the whole exchange
  std::optional<Duration> stall;  // between two pieces of the answer
  qint64 maxBytes = kMaxListingBytes;
};


// One GET with its limits: the answer's status and body, or why there is none. A limit that
// passes aborts the reply, so nothing waits on a stalled host.
QCoro::Task<Result<HttpTrouble, HttpAnswer>> fetch(QNetworkAccessManager& network, QNetworkRequest request,
                                                  Clock& clock, FetchLimits limits) {
  using Outcome = Result<HttpTrouble, HttpAnswer>;
  QPointer<QNetworkReply> reply(network.get(request));
  Completer<Outcome> done;
  auto body = std::make_shared<QByteArray>();
  auto stallTimer = std::make_shared<Timer>();
  auto giveUp = [done, reply](HttpTrouble trouble) mutable {
    done.complete(Failure(std::move(trouble)));
    if (reply) reply->abort();
  };
  auto armStall = [&clock, stallTimer, giveUp, limits]() {
    if (!limits.stall) return;
    *stallTimer = clock.singleShot(*limits.stall, [giveUp]() mutable {
      giveUp(HttpTrouble{HttpTrouble::Kind::timedOut, "nothing arrived for the time limit"});
    });
  };
  Timer wholeTimer;
  if (limits.whole) {
    wholeTimer = clock.singleShot(*limits.whole, [giveUp]() mutable {
      giveUp(HttpTrouble{HttpTrouble::Kind::timedOut, "the request took longer than its time limit"});
    });
  }
  armStall();
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, armStall, giveUp, limits]() mutable {
    body->append(reply->readAll());
    if (body->size() > limits.maxBytes) {
      giveUp(HttpTrouble{HttpTrouble::Kind::other, "the answer is larger than " + std::to_string(limits.maxBytes) + " bytes"});
      return;
    }
    armStall();
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, done]() mutable {
    body->append(reply->readAll());
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    // Codes from ContentAccessDenied on are HTTP answers (404, 500, ...); below them the transfer
    // broke off, also after a status line.
    if (status.isValid() && (error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied)) {
      done.complete(Success(HttpAnswer{status.toInt(), *body}));
      return;
    }
    done.complete(Failure(HttpTrouble{isConnectionError(error) ? HttpTrouble::Kind::socket : HttpTrouble::Kind::other,
                                      reply->errorString().toStdString()}));
  });
  auto waiting = done.future();
  auto outcome = co_await std::move(waiting);
  wholeTimer.cancel();
  stallTimer->cancel();
  if (reply) {
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    reply->abort();
    reply->deleteLater();
  }
  co_return outcome;
}

QNetworkRequest requestTo(const QUrl& url) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  return request;
}

void setBearer(QNetworkRequest& request, const std::string& idToken) {
  request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(idToken));
}

bool hasControlCharacters(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// How one image's download ended when it did not give a file.
struct ImageTrouble {
  enum class Kind { failed, timedOut, socket, format, other };
  Kind kind = Kind::other;
  FirmwareUpdateFailure failure = FirmwareUpdateFailure::fileDownloadFailed;  // for failed
  std::string message;
};

ImageTrouble troubleOf(const HttpTrouble& trouble) {
  switch (trouble.kind) {
    case HttpTrouble::Kind::timedOut: return {ImageTrouble::Kind::timedOut, {}, trouble.message};
    case HttpTrouble::Kind::socket: return {ImageTrouble::Kind::socket, {}, trouble.message};
    case HttpTrouble::Kind::other: break;
  }
  return {ImageTrouble::Kind::other, {}, trouble.message};
}

std::string firmwareFailureText(FirmwareUpdateFailure failure) { return toString(failure); }

// One image: its address from the download-URL function, its bytes, encrypted into the target.
QCoro::Task<Result<ImageTrouble, std::filesystem::path>> downloadImage(QNetworkAccessManager& network, Clock& clock,
                                                                      const FileEncryptionRepository& encryption,
                                                                      QUrl function, FirmwareUpdateFile file,
                                                                      std::string idToken, std::filesystem::path target) {
  const std::string prefix = std::string(kRepositoryLogPrefix) + " _downloadFile:";
  auto failed = [](FirmwareUpdateFailure failure, std::string message = {}) {
    return Failure(ImageTrouble{ImageTrouble::Kind::failed, failure, std::move(message)});
  };
  // A header value is sent as it is: a line break in a listed path would add headers.
  if (hasControlCharacters(file.pathInBucket())) co_return failed(FirmwareUpdateFailure::fileDownloadFailed);
  auto request = requestTo(function);
  request.setRawHeader("path", QByteArray::fromStdString(file.pathInBucket()));
  setBearer(request, idToken);
  auto answer = co_await fetch(network, request, clock,
                               {FirebaseFunctionsRepository::kDownloadUrlTimeLimit, std::nullopt, kMaxListingBytes});
  if (answer.isFailure()) co_return Failure(troubleOf(answer.failure().value()));
  const int status = answer.value().status;
  zelvoLog()->debug(prefix + " getDownloadFileUrl response: " + std::to_string(status));
  if (status < 200 || status > 299) {
    zelvoLog()->error(prefix + " " + std::to_string(status) + ": Failed to get download URL");
    co_return failed(FirmwareUpdateFailure::fileDownloadFailed);
  }
  const auto& body = answer.value().body;
  const auto json = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (json.is_discarded())
    co_return Failure(ImageTrouble{ImageTrouble::Kind::format, {}, "the download-URL answer is no JSON"});
  if (!json.is_object())
    co_return Failure(ImageTrouble{ImageTrouble::Kind::other, {}, "the download-URL answer is no JSON object"});
  const auto address = json.find("downloadUrl");
  if (address == json.end() || address->is_null() || (address->is_string() && address->get<std::string>().empty())) {
    zelvoLog()->error(prefix + " Invalid download URL: " + (address == json.end() ? std::string("null") : address->dump()));
    co_return failed(FirmwareUpdateFailure::invalidResponse);
  }
  if (!address->is_string()) co_return Failure(ImageTrouble{ImageTrouble::Kind::other, {}, "downloadUrl is no string"});
  const QUrl imageAddress(QString::fromStdString(address->get<std::string>()), QUrl::StrictMode);
  if (!isAcceptedImageAddress(imageAddress)) {
    zelvoLog()->error(prefix + " Invalid download URL: " + imageAddress.toDisplayString(QUrl::RemoveQuery).toStdString());
    co_return failed(FirmwareUpdateFailure::invalidResponse);
  }
  auto image = co_await fetch(network, requestTo(imageAddress), clock,
                              {std::nullopt, FirebaseFunctionsRepository::kImageStallLimit,
                               FirebaseFunctionsRepository::kMaxImageBytes});
  if (image.isFailure()) {
    auto trouble = image.failure().value();
    // Only a stall counts as a lost connection; a broken transfer is a failed download.
    if (trouble.kind == HttpTrouble::Kind::socket) trouble.kind = HttpTrouble::Kind::other;
    co_return Failure(troubleOf(trouble));
  }
  if (image.value().status < 200 || image.value().status > 299)
    co_return Failure(ImageTrouble{ImageTrouble::Kind::other, {},
                                   "the image host answered " + std::to_string(image.value().status)});
  if (image.value().body.isEmpty()) {
    zelvoLog()->error(prefix + " Failed to download file");
    co_return failed(FirmwareUpdateFailure::fileDownloadFailed);
  }
  auto written = co_await encryption.encryptBytesToFileInBackground(image.value().body.toStdString(), target);
  if (written.isFailure())
    co_return failed(FirmwareUpdateFailure::fileDownloadFailed, toString(written.failure().value_or(FileEncryptionFailure::encryptionFailed)));
  co_return Success(written.value());
}

}  // namespace

FirmwareCloudSettings FirmwareCloudSettings::fromEnvironment() {
  FirmwareCloudSettings settings;
  if (const auto listing = qEnvironmentVariable("QUANTORIUM_FIRMWARE_LISTING_URL"); !listing.isEmpty())
    settings.listingUrl = QUrl(listing);
  if (const auto functions = qEnvironmentVariable("QUANTORIUM_FIRMWARE_FUNCTIONS_URL"); !functions.isEmpty())
    settings.functionsRoot = QUrl(functions);
  return settings;
}

QUrl FirmwareCloudSettings::downloadUriFunction() const {
  QUrl url = functionsRoot;
  QString path = url.path();
  while (path.endsWith('/')) path.chop(1);
  url.setPath(path + QString::fromLatin1(kFirebaseGetDownloadUriPath));
  return url;
}

bool isAcceptedImageAddress(const QUrl& address) {
  if (!address.isValid() || address.host().isEmpty()) return false;
  const QString scheme = address.scheme().toLower();
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  const QString host = address.host();
  if (host.compare("localhost", Qt::CaseInsensitive) == 0) return true;
  const QHostAddress ip(host);
  return !ip.isNull() && ip.isLoopback();
}

void discardFirmwareDownloads(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) continue;
    if (!std::filesystem::remove(file, error) && error) {
      zelvoLog()->warning("Could not remove firmware download " + file.string() + ": " + error.message());
    }
  }
}

FirebaseFunctionsRepository::FirebaseFunctionsRepository(Links links)
    : _links(std::move(links)), _network(std::make_unique<QNetworkAccessManager>()) {
  if (!_links.clock) _links.clock = &Clock::system();
}

FirebaseFunctionsRepository::~FirebaseFunctionsRepository() = default;

QCoro::Task<Result<FirmwareUpdateFailure, nlohmann::json>> FirebaseFunctionsRepository::listBucketContents() {
  auto self = shared_from_this();
  const std::string prefix = kRepositoryLogPrefix;
  auto token = co_await _links.signIn->idToken();
  if (token.isFailure()) {
    zelvoLog()->error(prefix + " listBucketContents failed with error: " + token.failure().value_or("no ID token"));
    co_return Failure(FirmwareUpdateFailure::unknownError);
  }
  auto request = requestTo(_links.settings.listingUrl);
  setBearer(request, token.value());
  auto answer = co_await fetch(*_network, request, *_links.clock, {kListingTimeLimit, std::nullopt, kMaxListingBytes});
  if (answer.isFailure()) {
    const auto trouble = answer.failure().value();
    switch (trouble.kind) {
      case HttpTrouble::Kind::timedOut:
        zelvoLog()->error(prefix + " listBucketContents timed out with error: " + trouble.message);
        co_return Failure(FirmwareUpdateFailure::noInternetConnection);
      case HttpTrouble::Kind::socket:
        zelvoLog()->error(prefix + " listBucketContents failed with SocketException: " + trouble.message);
        co_return Failure(FirmwareUpdateFailure::noInternetConnection);
      case HttpTrouble::Kind::other: break;
    }
    zelvoLog()->error(prefix + " listBucketContents failed with error: " + trouble.message);
    co_return Failure(FirmwareUpdateFailure::unknownError);
  }
  const auto& reply = answer.value();
  zelvoLog()->debug(prefix + " _firebaseFunctionListBucketContents response: " + std::to_string(reply.status));
  if (reply.status != 200) co_return Failure(FirmwareUpdateFailure::noPermission);
  auto listing = nlohmann::json::parse(reply.body.constData(), reply.body.constData() + reply.body.size(), nullptr, false);
  if (listing.is_discarded()) {
    zelvoLog()->error(prefix + " listBucketContents failed with FormatException: the answer is no JSON");
    co_return Failure(FirmwareUpdateFailure::invalidResponse);
  }
  if (!listing.is_object()) {
    zelvoLog()->error(prefix + " listBucketContents failed with error: the answer is a JSON " + listing.type_name() +
                      ", not an object");
    co_return Failure(FirmwareUpdateFailure::unknownError);
  }
  co_return Success(std::move(listing));
}

QCoro::Task<Result<FirmwareUpdateFailure, FirmwareUpdateBundle>> FirebaseFunctionsRepository::downloadFiles(
    FirmwareUpdateBundle bundle) {
  auto self = shared_from_this();
  const std::string prefix = std::string(kRepositoryLogPrefix) + " downloadFile:";
  auto token = co_await _links.signIn->idToken();
  if (token.isFailure()) {
    zelvoLog()->error(prefix + " Failed to get ID token: " + token.failure().value_or("no ID token"));
    co_return Failure(FirmwareUpdateFailure::noPermission);
  }
  const auto files = bundle.files();
  if (files.empty()) {
    zelvoLog()->warning(prefix + " No files to download for bundle: " + bundle.toString());
    co_return Failure(FirmwareUpdateFailure::fileNotFound);
  }
  const std::string batch = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  std::map<FirmwareUpdateFileType, std::filesystem::path> downloaded;
  auto discardBatch = [&downloaded] {
    std::vector<std::filesystem::path> paths;
    for (const auto& [type, path] : downloaded) paths.push_back(path);
    discardFirmwareDownloads(paths);
  };
  for (const auto& file : files) {
    const auto target = FirmwareUpdateKind(batch, file.fileName()).path(*_links.storage);
    // Entered before anything is fetched, so a failure further on removes it too.
    downloaded[file.type()] = target;
    auto written = co_await downloadImage(*_network, *_links.clock, *_links.encryption,
                                          _links.settings.downloadUriFunction(), file, token.value(), target);
    if (written.isSuccess()) {
      zelvoLog()->debug(prefix + " Downloaded file: " + written.value().string());
      downloaded[file.type()] = written.value();
      continue;
    }
    const auto trouble = written.failure().value();
    FirmwareUpdateFailure failure = FirmwareUpdateFailure::fileDownloadFailed;
    switch (trouble.kind) {
      case ImageTrouble::Kind::failed:
        failure = trouble.failure;
        zelvoLog()->error(prefix + " Failed to download file: " + firmwareFailureText(failure) +
                          (trouble.message.empty() ? "" : " (" + trouble.message + ")"));
        break;
      case ImageTrouble::Kind::timedOut:
        failure = FirmwareUpdateFailure::noInternetConnection;
        zelvoLog()->error(prefix + " timed out with error: " + trouble.message);
        break;
      case ImageTrouble::Kind::socket:
        failure = FirmwareUpdateFailure::noInternetConnection;
        zelvoLog()->error(prefix + " failed with SocketException: " + trouble.message);
        break;
      case ImageTrouble::Kind::format:
        failure = FirmwareUpdateFailure::invalidResponse;
        zelvoLog()->error(prefix + " failed with FormatException: " + trouble.message);
        break;
      case ImageTrouble::Kind::other:
        zelvoLog()->error(prefix + " failed with error: " + trouble.message);
        break;
    }
    discardBatch();
    co_return Failure(failure);
  }
  auto attached = bundle.attachDownloadedFiles(downloaded);
  if (attached.hasCompleteDownload()) co_return Success(std::move(attached));
  discardBatch();
  co_return Failure(FirmwareUpdateFailure::fileDownloadFailed);
}

}  // namespace quantorium
