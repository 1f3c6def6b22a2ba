/*
 * Runs an HTTP server on a background thread and answers sign-in and Drive requests from state
 * held in the server object. Setters change that state and getters copy it out under the same
 * mutex the handlers take, so a test can steer and inspect the server while it runs. Each handler
 * records its request, then lets a queued fault answer, and then does its own work. A sign-in
 * leaves a challenge under a new code, which the token endpoint checks against the verifier. An
 * upload is split by the multipart reader without holding the mutex, then joins the list of files
 * that listings and downloads read.
 */
#include "google_fake_server.h"

// Bodies are read 4 KiB per receive call by default, which made the fake, not the client, the
// limit of uploads of hundreds of MB. Only this file includes the library in its executables.
#define CPPHTTPLIB_RECV_BUFSIZ size_t(256u * 1024u)
#include <httplib.h>
#include <openssl/sha.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace quantorium::testing {

namespace {

// Serves both directions: the amount of media the reader gathers before handing it on, and the
// most a download writes per provider call.
constexpr std::size_t kMediaBlock = 256 * 1024;

// Reads a two-part multipart/related body (JSON metadata, then the media) as it arrives: the
// head up to the media is gathered (at most 1 MiB), the media handed on as it comes, less a window
// that may hold the closing boundary.
class MultipartReader {
 public:
  using MediaSink = std::function<void(std::string_view)>;
  // The CRLF before a later boundary belongs to the delimiter, not to the part, so it is included
  // here and never reaches the media. The first boundary opens the body and has none. For boundary
  // b the three are --b CRLF, CRLF --b CRLF, and CRLF --b--.
  explicit MultipartReader(const std::string& boundary)
      : _open("--" + boundary + "\r\n"), _middle("\r\n--" + boundary + "\r\n"), _close("\r\n--" + boundary + "--") {}

  // Chunks may split the body anywhere, even inside a boundary. Once the reader is broken it
  // ignores further input, and finish() reports false.
  void feed(std::string_view data, const MediaSink& media) {
    if (_broken) return;
    if (!_inMedia) {
      _head.append(data);
      // The check runs before the parse and counts the whole chunk, including media that arrived
      // together with the end of the head.
      if (_head.size() > (std::size_t{1} << 20)) {
        _broken = true;
        return;
      }
      if (!parseHead()) return;
      // From here `data` points into _head, at the media bytes that came along with the head.
      data = std::string_view(_head).substr(_mediaStart);
      _tail.clear();
    }
    _tail.append(data);
    // Room for the closing boundary plus its optional CRLF. These last bytes stay in _tail because
    // they may turn out not to be media. For boundary b that is 7 + 2 = 9 bytes.
    const std::size_t keep = _close.size() + 2;
    // Waiting for a full block spares the sink small writes and leaves just `keep` bytes to move
    // on each erase. With keep 9, a tail of 300,000 bytes passes the limit of 262,153, hands on
    // 299,991 and retains 9.
    if (_tail.size() > keep + kMediaBlock) {
      const std::size_t emit = _tail.size() - keep;
      // The view points into _tail and is valid only during the call, so a sink must copy or write
      // the bytes before it returns.
      media(std::string_view(_tail).substr(0, emit));
      _emitted += emit;
      _tail.erase(0, emit);
    }
    // Must follow the append above, because `data` may have pointed into _head until then.
    if (!_head.empty() && _inMedia) _head.clear();
  }

  // True when both parts and the closing boundary (then at most CRLF) came; hands on the rest.
  bool finish(const MediaSink& media) {
    if (_broken || !_inMedia) return false;
    // The search runs from the end, since the media itself may contain the same bytes. Ten bytes
    // of media with boundary b leave a tail of 19: the boundary is found at 10 and the rest is the
    // CRLF.
    const auto at = _tail.rfind(_close);
    if (at == std::string::npos) return false;
    const auto rest = std::string_view(_tail).substr(at + _close.size());
    if (!rest.empty() && rest != "\r\n") return false;
    // Media smaller than a block arrives here in one piece. The sink is called even when nothing
    // is left, with an empty view.
    media(std::string_view(_tail).substr(0, at));
    _emitted += at;
    return true;
  }

  const std::string& metadata() const { return _metadata; }
  const std::string& metadataContentType() const { return _metadataType; }
  const std::string& mediaContentType() const { return _mediaType; }
  // Counts bytes already handed on. The total is complete only after finish() returned true, as
  // the held-back window is added there.
  std::size_t mediaSize() const { return _emitted; }

 private:
  // The content type of the part headers from `from`; the offset after their blank line.
  std::size_t headerEnd(std::size_t from, std::string& contentType) const {
    const auto end = _head.find("\r\n\r\n", from);
    if (end == std::string::npos) return std::string::npos;
    const auto headers = _head.substr(from, end - from);
    // The match is exact, including case and the single space; 14 is the length of the searched
    // text. Without a match the content type keeps its earlier value.
    const auto at = headers.find("Content-Type: ");
    // The last header has no CRLF behind it within `headers`, so find gives npos. The count is
    // then huge and substr stops at the end of the text, which yields the whole value.
    if (at != std::string::npos) contentType = headers.substr(at + 14, headers.find("\r\n", at) - at - 14);
    return end + 4;
  }

  // False means either that more bytes are needed or that the body is malformed; _broken tells
  // which. Each new chunk parses the gathered head again from its start until this succeeds.
  bool parseHead() {
    // Fewer bytes than the opening boundary prove nothing yet, so a short first chunk is not
    // rejected.
    if (_head.size() >= _open.size() && _head.compare(0, _open.size(), _open) != 0) {
      _broken = true;
      return false;
    }
    const auto second = _head.find(_middle);
    if (second == std::string::npos) return false;
    const auto mediaStart = headerEnd(second + _middle.size(), _mediaType);
    if (mediaStart == std::string::npos) return false;
    const auto jsonStart = headerEnd(_open.size(), _metadataType);
    // A blank line found behind the second boundary belongs to the media part, which means the
    // JSON part had no end of headers of its own.
    if (jsonStart == std::string::npos || jsonStart > second) {
      _broken = true;
      return false;
    }
    _metadata = _head.substr(jsonStart, second - jsonStart);
    _mediaStart = mediaStart;
    _inMedia = true;
    return true;
  }

  std::string _open, _middle, _close;
  std::string _head, _tail;
  std::string _metadata, _metadataType, _mediaType;
  std::size_t _mediaStart = 0;
  std::size_t _emitted = 0;
  bool _inMedia = false;
  bool _broken = false;
};

// Each 3 bytes become 4 characters of 6 bits: the bytes of "Man" give "TWFu". A remainder of 1 or
// 2 bytes gives 2 or 3 characters, with no padding.
std::string base64Url(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than 2 bytes.
  for (; i + 2 < size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // The missing low bits count as zero: the single byte 0xFF gives the indexes 63 and 48, so "_w".
  if (size - i == 1) {
    const unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// The quoted text after `key = '` with Drive's escapes (\' and \\) undone; none when absent.
std::optional<std::string> quotedAfter(const std::string& query, const std::string& key) {
  // The spacing must match exactly; the 4 added below skips the space, the equals sign, the space
  // and the quote.
  const auto start = query.find(key + " = '");
  if (start == std::string::npos) return std::nullopt;
  std::string value;
  for (auto i = start + key.size() + 4; i < query.size(); ++i) {
    // Whatever follows a backslash is taken literally, so an escaped quote does not end the value:
    // 'Ada\'s' reads as Ada's.
    if (query[i] == '\\' && i + 1 < query.size()) {
      value += query[++i];
    } else if (query[i] == '\'') {
      return value;
    } else {
      value += query[i];
    }
  }
  // A quote that is never closed counts as absent too.
  return std::nullopt;
}

// Description and parents are left out when unset rather than sent empty.
nlohmann::json fileJson(const GoogleFakeServer::DriveFile& file) {
  nlohmann::json json{{"id", file.id}, {"name", file.name}, {"mimeType", file.mimeType}, {"trashed", file.trashed}};
  if (file.description) json["description"] = *file.description;
  if (!file.parents.empty()) json["parents"] = file.parents;
  return json;
}

constexpr const char* kFolderType = "application/vnd.google-apps.folder";

}  // namespace

// Hashes the characters of the verifier as they stand. The 32-byte digest becomes 43 characters:
// 10 full groups give 40, the last 2 bytes give 3.
std::string s256ChallengeOf(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64Url(digest, sizeof digest);
}

GoogleFakeServer::GoogleFakeServer() : _server(std::make_unique<httplib::Server>()) {
  // An answer's head and body go out as two writes; without this the body waits for the
  // client's delayed acknowledgement (40 ms a request).
  _server->set_tcp_nodelay(true);
  // The routes are in place before the thread starts, so no request can meet a half-filled table.
  route();
  _port = _server->bind_to_any_port("127.0.0.1");
  if (_port <= 0) throw std::runtime_error("the Google fake could not bind a loopback port");
  // Binding came first, so the port is known before the thread runs. The wait below lets the
  // constructor return only when the server is running, so a test can send its first request at
  // once.
  _thread = std::thread([this] { _server->listen_after_bind(); });
  while (!_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop() makes the listening call return, which lets the join end. The thread must be gone before
// the members are destroyed, because the handlers use them through `this`.
GoogleFakeServer::~GoogleFakeServer() {
  _server->stop();
  if (_thread.joinable()) _thread.join();
}

// Needs no lock, since the port is set before the constructor returns and does not change
// afterwards.
std::string GoogleFakeServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(_port) + "/"; }

void GoogleFakeServer::setConsentGranted(bool granted) {
  std::lock_guard lock(_mutex);
  _consentGranted = granted;
}
// Passing nullopt goes back to echoing the state of the request.
void GoogleFakeServer::setRedirectState(std::optional<std::string> state) {
  std::lock_guard lock(_mutex);
  _redirectState = std::move(state);
}
void GoogleFakeServer::revokeRefreshTokens() {
  std::lock_guard lock(_mutex);
  _refreshRevoked = true;
}
void GoogleFakeServer::setAccessTokenLifetime(int seconds) {
  std::lock_guard lock(_mutex);
  _accessLifetimeSeconds = seconds;
}
// Queues one entry per request to fail. The prefix "/drive/v3/files" also catches requests for a
// single file below it, but not uploads, whose path starts with "/upload".
void GoogleFakeServer::failNext(const std::string& pathPrefix, int status, int count) {
  std::lock_guard lock(_mutex);
  for (int i = 0; i < count; ++i) _faults.emplace_back(pathPrefix, status);
}
// Must be above zero: with 0, a listing that has matches returns an empty page whose token points
// at the same offset again.
void GoogleFakeServer::setPageSize(std::size_t files) {
  std::lock_guard lock(_mutex);
  _pageSize = files;
}
void GoogleFakeServer::cutMediaAfter(std::optional<std::size_t> bytes) {
  std::lock_guard lock(_mutex);
  _cutMediaAfter = bytes;
}
void GoogleFakeServer::omitSizes(bool omit) {
  std::lock_guard lock(_mutex);
  _omitSizes = omit;
}
// Changes just the reported size; a media download still announces the true length.
void GoogleFakeServer::overstateSizesBy(std::size_t bytes) {
  std::lock_guard lock(_mutex);
  _overstatedBy = bytes;
}
void GoogleFakeServer::endListingsWithAnEmptyToken(bool empty) {
  std::lock_guard lock(_mutex);
  _emptyLastToken = empty;
}
// Holds a single fault, so a second call before the next download replaces the first instead of
// queuing behind it.
void GoogleFakeServer::failNextMedia(int status, std::size_t bytes) {
  std::lock_guard lock(_mutex);
  _mediaFault = std::pair{status, bytes};
}
// Media on disk is measured at the time of the call; a file that cannot be measured counts as 0
// bytes.
std::size_t GoogleFakeServer::DriveFile::size() const {
  if (!contentFile) return content.size();
  std::error_code error;
  const auto bytes = std::filesystem::file_size(*contentFile, error);
  return error ? 0 : std::size_t(bytes);
}

// The folder must already exist, because opening an output file does not create directories.
void GoogleFakeServer::storeMediaIn(std::filesystem::path folder) {
  std::lock_guard lock(_mutex);
  _mediaFolder = std::move(folder);
}
// Takes precedence over a media folder. The stored file then has empty content and reports size 0,
// while the upload record keeps the counted size.
void GoogleFakeServer::discardMedia(bool discard) {
  std::lock_guard lock(_mutex);
  _discardMedia = discard;
}

void GoogleFakeServer::setCreateDelayMs(int ms) {
  std::lock_guard lock(_mutex);
  _createDelayMs = ms;
}

// A given id is kept without a check for duplicates; a later lookup finds the file added last.
// Generated numbers come from the counter that codes, folders and uploads share, so they may skip.
std::string GoogleFakeServer::addFile(DriveFile file) {
  std::lock_guard lock(_mutex);
  if (file.id.empty()) file.id = "file-" + std::to_string(_nextId++);
  if (file.mimeType.empty()) file.mimeType = "application/octet-stream";
  _files.push_back(file);
  return file.id;
}

std::vector<GoogleFakeServer::DriveFile> GoogleFakeServer::files() const {
  std::lock_guard lock(_mutex);
  std::vector<DriveFile> out;
  for (const auto& file : _files)
    if (file.mimeType != kFolderType) out.push_back(file);
  return out;
}
std::vector<GoogleFakeServer::DriveFile> GoogleFakeServer::folders() const {
  std::lock_guard lock(_mutex);
  std::vector<DriveFile> out;
  for (const auto& file : _files)
    if (file.mimeType == kFolderType) out.push_back(file);
  return out;
}
std::vector<GoogleFakeServer::Recorded> GoogleFakeServer::requests() const {
  std::lock_guard lock(_mutex);
  return _requests;
}
// rfind with position 0 tests for a prefix alone; an empty prefix returns everything.
std::vector<GoogleFakeServer::Recorded> GoogleFakeServer::requestsTo(const std::string& pathPrefix) const {
  std::lock_guard lock(_mutex);
  std::vector<Recorded> out;
  for (const auto& request : _requests)
    if (request.path.rfind(pathPrefix, 0) == 0) out.push_back(request);
  return out;
}
// Includes uploads refused as malformed, with wellFormed false, but not those answered by a queued
// fault.
std::vector<GoogleFakeServer::Upload> GoogleFakeServer::uploads() const {
  std::lock_guard lock(_mutex);
  return _uploads;
}
int GoogleFakeServer::folderCreates() const {
  std::lock_guard lock(_mutex);
  return _folderCreates;
}
std::string GoogleFakeServer::lastChallenge() const {
  std::lock_guard lock(_mutex);
  return _lastChallenge;
}
std::string GoogleFakeServer::lastVerifier() const {
  std::lock_guard lock(_mutex);
  return _lastVerifier;
}
int GoogleFakeServer::refreshGrants() const {
  std::lock_guard lock(_mutex);
  return _refreshGrants;
}

// The caller must hold _mutex. Routes that stream their body pass its size, as request.body stays
// empty there. When a parameter is repeated, the last value stays.
void GoogleFakeServer::record(const httplib::Request& request, std::optional<std::size_t> bodySize) {
  Recorded recorded{request.method, request.path, {}, request.get_header_value("Authorization"),
                    request.get_header_value("Content-Type"), bodySize.value_or(request.body.size())};
  for (const auto& [key, value] : request.params) recorded.query[key] = value;
  _requests.push_back(std::move(recorded));
}

// The caller must hold _mutex. The oldest entry with a matching prefix is used up; entries for
// other paths keep waiting.
bool GoogleFakeServer::takeFault(const std::string& path, httplib::Response& response) {
  for (auto it = _faults.begin(); it != _faults.end(); ++it) {
    if (path.rfind(it->first, 0) == 0) {
      response.status = it->second;
      response.set_content("{\"error\":\"fault\"}", "application/json");
      // Erasing invalidates the iterator, so the loop must be left right after it.
      _faults.erase(it);
      return true;
    }
  }
  return false;
}

void GoogleFakeServer::route() {
  using httplib::Request;
  using httplib::Response;
  auto& server = *_server;

  server.Get("/o/oauth2/v2/auth", [this](const Request& request, Response& response) {
    std::lock_guard lock(_mutex);
    // Recorded before the fault check, so tests also see the requests that were made to fail.
    record(request);
    if (takeFault(request.path, response)) return;
    const auto redirect = request.get_param_value("redirect_uri");
    const auto state = _redirectState.value_or(request.get_param_value("state"));
    if (!_consentGranted) {
      // The path "/?" is appended here, so the redirect address is expected without a trailing
      // slash.
      response.set_redirect(redirect + "/?error=access_denied&state=" + state);
      return;
    }
    const auto code = "code-" + std::to_string(_nextId++);
    // Challenges are kept per code, so overlapping sign-ins do not disturb each other.
    _codeChallenges[code] = request.get_param_value("code_challenge");
    _lastChallenge = request.get_param_value("code_challenge");
    response.set_redirect(redirect + "/?state=" + state + "&code=" + code);
  });

  server.Post("/token", [this](const Request& request, Response& response) {
    std::lock_guard lock(_mutex);
    record(request);
    if (takeFault(request.path, response)) return;
    const auto refuse = [&](const std::string& why) {
      response.status = 400;
      response.set_content(nlohmann::json{{"error", why}}.dump(), "application/json");
    };
    if (request.get_param_value("client_id") != kClientId || request.get_param_value("client_secret") != kClientSecret)
      return refuse("invalid_client");
    const auto grant = request.get_param_value("grant_type");
    // The number is taken before the grant is checked, so a refused grant uses one up: after one
    // refusal the first token issued is access-2. A wrong client id or secret returns earlier and
    // uses none.
    nlohmann::json answer{{"access_token", "access-" + std::to_string(++_tokenSerial)},
                          {"expires_in", _accessLifetimeSeconds},
                          {"token_type", "Bearer"}};
    if (grant == "authorization_code") {
      const auto code = request.get_param_value("code");
      const auto found = _codeChallenges.find(code);
      // Stored before the check, so a test can read the verifier of a refused exchange too.
      _lastVerifier = request.get_param_value("code_verifier");
      if (found == _codeChallenges.end() || s256ChallengeOf(_lastVerifier) != found->second)
        return refuse("invalid_grant");
      // A code works once. After a wrong verifier it remains and can still be exchanged.
      _codeChallenges.erase(found);
      answer["refresh_token"] = "refresh-1";
      answer["id_token"] = "id-token";
      answer["scope"] =
          "https://www.googleapis.com/auth/drive.file https://www.googleapis.com/auth/userinfo.profile "
          "https://www.googleapis.com/auth/userinfo.email";
    } else if (grant == "refresh_token") {
      // Revocation is permanent for this server: a new sign-in still receives refresh-1, but
      // refreshing with it stays refused.
      if (_refreshRevoked || request.get_param_value("refresh_token") != "refresh-1") return refuse("invalid_grant");
      ++_refreshGrants;
    } else {
      return refuse("unsupported_grant_type");
    }
    response.set_content(answer.dump(), "application/json");
  });

  server.Get("/oauth2/v1/userinfo", [this](const Request& request, Response& response) {
    std::lock_guard lock(_mutex);
    record(request);
    if (takeFault(request.path, response)) return;
    if (request.get_header_value("Authorization").rfind("Bearer access-", 0) != 0) {
      response.status = 401;
      return;
    }
    response.set_content(R"({"email":"ada@example.org","name":"Ada Lovelace"})", "application/json");
  });

  server.Get("/drive/v3/files", [this](const Request& request, Response& response) {
    std::lock_guard lock(_mutex);
    record(request);
    if (takeFault(request.path, response)) return;
    const auto query = request.get_param_value("q");
    std::vector<DriveFile> matches;
    // The kind of listing is chosen by whether q mentions the folder type. Any other query gets
    // the fixed filter below and is not parsed.
    if (query.find(kFolderType) != std::string::npos) {
      const auto name = quotedAfter(query, "name");
      std::smatch parent;
      const bool hasParent = std::regex_search(query, parent, std::regex("'([^']*)' in parents"));
      for (const auto& file : _files) {
        if (file.mimeType != kFolderType || file.trashed || (name && file.name != *name)) continue;
        // Just the first parent is compared.
        if (hasParent && (file.parents.empty() || file.parents.front() != parent[1].str())) continue;
        matches.push_back(file);
      }
    } else {
      // Drive binds "and" before "or": a trashed octet-stream file still comes back.
      for (const auto& file : _files)
        if (file.mimeType == "application/octet-stream" || (file.mimeType == "text/plain" && !file.trashed))
          matches.push_back(file);
    }
    std::size_t offset = 0;
    // The token is simply the offset of the next page. With 5 matches and a page size of 2 the
    // tokens are "2" and "4", and the third page is the last. An empty token sent back makes
    // std::stoul throw instead of starting over.
    if (request.has_param("pageToken")) offset = std::stoul(request.get_param_value("pageToken"));
    nlohmann::json page{{"files", nlohmann::json::array()}};
    for (auto i = offset; i < matches.size() && i < offset + _pageSize; ++i) page["files"].push_back(fileJson(matches[i]));
    if (offset + _pageSize < matches.size()) {
      page["nextPageToken"] = std::to_string(offset + _pageSize);
    } else if (_emptyLastToken) {
      page["nextPageToken"] = "";
    }
    response.set_content(page.dump(), "application/json");
  });

  server.Post("/drive/v3/files", [this](const Request& request, Response& response) {
    // The delay is copied under the lock and slept without it; otherwise creates would wait for
    // each other and never overlap. The request is recorded after the sleep.
    int delay = 0;
    {
      std::lock_guard lock(_mutex);
      delay = _createDelayMs;
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard lock(_mutex);
    record(request);
    if (takeFault(request.path, response)) return;
    // With exceptions turned off, invalid JSON yields a discarded value, which is not an object
    // and so gets the 400 below.
    const auto metadata = nlohmann::json::parse(request.body, nullptr, false);
    if (!metadata.is_object() || metadata.value("mimeType", "") != kFolderType) {
      response.status = 400;
      return;
    }
    // An existing folder of the same name is not looked for, so two creates give two folders, as
    // in Drive.
    DriveFile folder{"folder-" + std::to_string(_nextId++), metadata.value("name", ""), kFolderType, {}, {}, false, {}};
    if (metadata.contains("parents")) folder.parents = metadata["parents"].get<std::vector<std::string>>();
    _files.push_back(folder);
    ++_folderCreates;
    response.set_content(fileJson(folder).dump(), "application/json");
  });

  server.Post("/upload/drive/v3/files", [this](const Request& request, Response& response,
                                               const httplib::ContentReader& content) {
    std::optional<std::filesystem::path> mediaFolder;
    int serial = 0;
    bool discard = false;
    {
      // The settings are copied once, so a change during the transfer does not affect this upload,
      // and the body can be read without blocking other requests. The serial names both results: 7
      // gives upload-7.bin and file-7.
      std::lock_guard lock(_mutex);
      mediaFolder = _mediaFolder;
      discard = _discardMedia;
      serial = _nextId++;
    }
    const auto type = request.get_header_value("Content-Type");
    const auto boundaryAt = type.find("boundary=");
    const bool multipart = request.get_param_value("uploadType") == "multipart" &&
                           type.rfind("multipart/related", 0) == 0 && boundaryAt != std::string::npos;
    // Everything after "boundary=" is taken, so it has to be the last parameter of the header.
    // Surrounding quotes are stripped.
    std::string boundary = multipart ? type.substr(boundaryAt + 9) : std::string();
    if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
    MultipartReader parts(boundary);
    std::optional<std::filesystem::path> mediaFile;
    std::ofstream mediaOut;
    std::string mediaInMemory;
    if (mediaFolder && !discard) {
      mediaFile = *mediaFolder / ("upload-" + std::to_string(serial) + ".bin");
      mediaOut.open(*mediaFile, std::ios::binary | std::ios::trunc);
    }
    std::size_t received = 0;
    // A body that is not multipart is still read to its end and counted, then refused below.
    content([&](const char* data, std::size_t length) {
      received += length;
      if (multipart) {
        parts.feed(std::string_view(data, length), [&](std::string_view media) {
          if (discard) return;
          if (mediaFile) {
            mediaOut.write(media.data(), std::streamsize(media.size()));
          } else {
            mediaInMemory.append(media);
          }
        });
      }
      return true;
    });
    // Flushes the buffered bytes before the last piece is appended through a second stream, which
    // keeps the file in order. Closing a stream that was never opened does no harm.
    mediaOut.close();
    const bool complete = multipart && parts.finish([&](std::string_view media) {
      if (discard) return;
      if (mediaFile) {
        std::ofstream(*mediaFile, std::ios::binary | std::ios::app).write(media.data(), std::streamsize(media.size()));
      } else {
        mediaInMemory.append(media);
      }
    });

    std::lock_guard lock(_mutex);
    record(request, received);
    // Keeps whatever was parsed for the tests to inspect, and deletes the media file so that
    // refused uploads leave nothing on disk.
    const auto refuse = [&](Upload upload) {
      if (mediaFile) std::filesystem::remove(*mediaFile);
      _uploads.push_back(std::move(upload));
      if (response.status < 400) response.status = 400;
    };
    // Faults are applied after the whole body was read, so the client gets its status only once it
    // has sent everything.
    if (takeFault(request.path, response)) {
      if (mediaFile) std::filesystem::remove(*mediaFile);
      return;
    }
    Upload upload;
    upload.metadata = parts.metadata();
    upload.metadataContentType = parts.metadataContentType();
    upload.mediaContentType = parts.mediaContentType();
    upload.mediaSize = parts.mediaSize();
    if (!complete) return refuse(std::move(upload));
    const auto metadata = nlohmann::json::parse(upload.metadata, nullptr, false);
    upload.wellFormed = metadata.is_object() && upload.metadataContentType.rfind("application/json", 0) == 0;
    if (!upload.wellFormed) return refuse(std::move(upload));
    // When media went to disk or was discarded, the moved string is empty; mediaFile is set only
    // in the disk case.
    DriveFile file{"file-" + std::to_string(serial), metadata.value("name", ""),
                   metadata.value("mimeType", "application/octet-stream"), {}, {}, false, std::move(mediaInMemory),
                   mediaFile};
    if (metadata.contains("parents")) file.parents = metadata["parents"].get<std::vector<std::string>>();
    if (metadata.contains("description") && metadata["description"].is_string())
      file.description = metadata["description"].get<std::string>();
    _files.push_back(file);
    _uploads.push_back(upload);
    response.set_content(fileJson(file).dump(), "application/json");
  });

  server.Get(R"(/drive/v3/files/([^/]+))", [this](const Request& request, Response& response) {
    std::lock_guard lock(_mutex);
    record(request);
    if (takeFault(request.path, response)) return;
    const auto id = request.matches[1].str();
    // Points into _files and is valid only while the lock is held. The content providers below run
    // after this handler has returned, so they capture shared copies instead.
    const DriveFile* found = nullptr;
    for (const auto& file : _files)
      if (file.id == id) found = &file;
    if (!found) {
      response.status = 404;
      return;
    }
    if (request.get_param_value("alt") == "media") {
      // Taken and cleared in one step. Size requests and unknown ids do not use it up.
      if (const auto fault = std::exchange(_mediaFault, std::nullopt)) {
        response.status = fault->first;
        response.set_content(std::string(fault->second, 'e'), "text/html");
        return;
      }
      const auto cut = _cutMediaAfter;
      if (found->contentFile) {
        auto in = std::make_shared<std::ifstream>(*found->contentFile, std::ios::binary);
        auto buffer = std::make_shared<std::vector<char>>(kMediaBlock);
        // The full size is announced even when a cut is set, so the client sees a body that ends
        // too early.
        response.set_content_provider(found->size(), "application/octet-stream",
                                      [in, buffer, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                        // Returning false aborts the transfer. With 1,000 bytes
                                        // and a cut at 300, the first call sends 300 and the next,
                                        // at offset 300, stops. This check also keeps the
                                        // subtraction below from wrapping.
                                        if (cut && offset >= *cut) return false;
                                        auto count = std::min(length, buffer->size());
                                        if (cut) count = std::min(count, *cut - offset);
                                        in->seekg(std::streamoff(offset));
                                        in->read(buffer->data(), std::streamsize(count));
                                        // Stops as well when the file on disk has become shorter
                                        // than the announced length.
                                        if (in->gcount() <= 0) return false;
                                        sink.write(buffer->data(), std::size_t(in->gcount()));
                                        return true;
                                      });
        return;
      }
      auto content = std::make_shared<std::string>(found->content);
      response.set_content_provider(content->size(), "application/octet-stream",
                                    [content, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      if (cut && offset >= *cut) return false;
                                      auto count = std::min<std::size_t>(length, kMediaBlock);
                                      if (cut) count = std::min(count, *cut - offset);
                                      sink.write(content->data() + offset, count);
                                      return true;
                                    });
      return;
    }
    nlohmann::json answer{{"id", found->id}};
    // The size is sent as a string, as Drive does: 1,000 bytes overstated by 24 give "1024".
    if (!_omitSizes) answer["size"] = std::to_string(found->size() + _overstatedBy);
    response.set_content(answer.dump(), "application/json");
  });
}

}  // namespace quantorium::testing
