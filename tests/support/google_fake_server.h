#pragma once
// A loopback stand-in for Google's OAuth and Drive v3 endpoints, for tests of the sign-in, the
// Drive store and the Drive browser. It speaks the requests the program sends (authorize, token,
// user info, files list with q and pageToken, folder create, multipart upload, files get with
// fields=size and alt=media), records every request, and can be told to answer a status, to leave
// out a size or to cut a body short. Upload bodies are read as they arrive (the multipart parts are
// checked on the way), so a large upload holds no more than a small window in memory when media
// is kept on disk (storeMediaIn).
//
//   GoogleFakeServer google;                        // listens on 127.0.0.1, a port of its own
//   settings.accountsRoot = google.baseUrl();       // every endpoint lives under the one root
//   google.failNext("/oauth2/v1/userinfo", 401);
//
// Thread contract: the server answers on its own thread; every member is safe from any thread
// (one mutex guards the recorded requests, the files and the faults).
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quantorium::testing {

class GoogleFakeServer {
 public:
  struct Recorded {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    std::string authorization;
    std::string contentType;
    std::size_t bodySize = 0;
  };
  struct DriveFile {
    std::string id;
    std::string name;
    std::string mimeType;
    std::vector<std::string> parents;
    std::optional<std::string> description;
    bool trashed = false;
    std::string content;
    // Set instead of content when media is kept on disk.
    std::optional<std::filesystem::path> contentFile;
    std::size_t size() const;
  };
  struct Upload {
    std::string metadata;  // the JSON part as sent
    std::string metadataContentType;
    std::string mediaContentType;
    std::size_t mediaSize = 0;
    bool wellFormed = false;  // JSON part first, then the bytes, closing boundary last
  };

  static constexpr const char* kClientId = "fake-client.apps.example";
  static constexpr const char* kClientSecret = "GOCSPX-fakefakefakefakefakefakefake";

  GoogleFakeServer();
  ~GoogleFakeServer();
  GoogleFakeServer(const GoogleFakeServer&) = delete;
  GoogleFakeServer& operator=(const GoogleFakeServer&) = delete;

  int port() const { return _port; }
  // "http://127.0.0.1:<port>/", the root of every endpoint.
  std::string baseUrl() const;

  // The consent answer: true redirects with a code, false with error=access_denied.
  void setConsentGranted(bool granted);
  // When set, the authorize endpoint redirects with this state instead of the one it got.
  void setRedirectState(std::optional<std::string> state);
  // The refresh token no longer works (the token endpoint answers 400 invalid_grant).
  void revokeRefreshTokens();
  // Access tokens live this long (seconds) in the token answers.
  void setAccessTokenLifetime(int seconds);
  // The next `count` requests whose path starts with `pathPrefix` get `status` and no content.
  void failNext(const std::string& pathPrefix, int status, int count = 1);
  // Listing pages hold at most this many files.
  void setPageSize(std::size_t files);
  // Media downloads announce their length but end after this many bytes.
  void cutMediaAfter(std::optional<std::size_t> bytes);
  // files.get with fields=size leaves the size out.
  void omitSizes(bool omit);
  // files.get with fields=size gives this many bytes more than the media holds.
  void overstateSizesBy(std::size_t bytes);
  // The last listing page carries an empty "nextPageToken" instead of none.
  void endListingsWithAnEmptyToken(bool empty);
  // The next media download answers `status` with an error page of `bytes` bytes.
  void failNextMedia(int status, std::size_t bytes);
  // Each folder create waits this long before it answers, so concurrent lookups overlap.
  void setCreateDelayMs(int ms);
  // Uploaded media goes into files in this folder instead of memory (for transfers of hundreds of MB).
  void storeMediaIn(std::filesystem::path folder);
  // Uploaded media is checked and counted but not kept (throughput measurements: no disk, no memory).
  void discardMedia(bool discard);

  std::string addFile(DriveFile file);  // returns the id
  std::vector<DriveFile> files() const;
  std::vector<DriveFile> folders() const;
  std::vector<Recorded> requests() const;
  std::vector<Recorded> requestsTo(const std::string& pathPrefix) const;
  std::vector<Upload> uploads() const;
  int folderCreates() const;
  // The challenge and method the last authorize request carried, and the verifier the last code
  // exchange sent.
  std::string lastChallenge() const;
  std::string lastVerifier() const;
  // The refresh grants the token endpoint served.
  int refreshGrants() const;

 private:
  void route();
  bool takeFault(const std::string& path, httplib::Response& response);
  void record(const httplib::Request& request, std::optional<std::size_t> bodySize = std::nullopt);

  mutable std::mutex _mutex;  // guards everything below _port
  std::unique_ptr<httplib::Server> _server;
  std::thread _thread;
  int _port = 0;

  bool _consentGranted = true;
  std::optional<std::string> _redirectState;
  bool _refreshRevoked = false;
  int _accessLifetimeSeconds = 3600;
  std::vector<std::pair<std::string, int>> _faults;
  std::size_t _pageSize = 100;
  std::optional<std::size_t> _cutMediaAfter;
  bool _omitSizes = false;
  std::size_t _overstatedBy = 0;
  bool _emptyLastToken = false;
  std::optional<std::pair<int, std::size_t>> _mediaFault;
  int _createDelayMs = 0;
  std::optional<std::filesystem::path> _mediaFolder;
  bool _discardMedia = false;
  std::vector<DriveFile> _files;
  std::vector<Recorded> _requests;
  std::vector<Upload> _uploads;
  int _folderCreates = 0;
  int _nextId = 1;
  std::map<std::string, std::string> _codeChallenges;  // code -> challenge
  std::string _lastChallenge;
  std::string _lastVerifier;
  int _refreshGrants = 0;
  int _tokenSerial = 0;
};

// The S256 challenge of a verifier: base64url of its SHA-256, without padding.
std::string s256ChallengeOf(const std::string& verifier);

}  // namespace quantorium::testing
