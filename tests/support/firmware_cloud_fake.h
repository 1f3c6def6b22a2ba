#pragma once
// A loopback stand-in for the maker's cloud functions of firmware: the bucket listing ("/", with
// its bearer token), the download-URL function (the "path" header names the object) and an image
// host ("/images/<path>") that serves the bytes put into the bucket. Each endpoint can be told to
// answer a status, a body of its own, or to stall until the fake goes away.
//
//   FirmwareCloudFake cloud;                            // 127.0.0.1, a port of its own
//   cloud.putObject("tesmar_firmware/1.2.3/zelvo_esp32.bin", bytes);
//   settings.listingUrl = cloud.listingUrl();
//   cloud.script(FirmwareCloudFake::Endpoint::listing, {.status = 401});
//
// Thread contract: the server answers on its own threads; every member is safe from any thread.
#include <condition_variable>
#include <cstddef>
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

class FirmwareCloudFake {
 public:
  enum class Endpoint { listing, downloadUrl, image };
  // What an endpoint answers instead of its usual answer; unset parts keep the usual ones.
  struct Answer {
    std::optional<int> status;
    std::optional<std::string> body;
    bool stall = false;  // sends nothing until the fake is destroyed
    // The image host sends this many bytes of the body and then stalls.
    std::optional<std::size_t> stallAfterBytes;
    int times = -1;  // how many requests it applies to; -1: all
    int after = 0;   // the first `after` requests get the usual answer
  };
  struct Recorded {
    Endpoint endpoint;
    std::string path;
    std::string authorization;
    std::string pathHeader;
  };

  static constexpr const char* kToken = "fake-id-token-4f1e";

  FirmwareCloudFake();
  ~FirmwareCloudFake();
  FirmwareCloudFake(const FirmwareCloudFake&) = delete;
  FirmwareCloudFake& operator=(const FirmwareCloudFake&) = delete;

  std::string baseUrl() const;     // "http://127.0.0.1:<port>/"
  std::string listingUrl() const;  // baseUrl(): the listing is the function's root
  void putObject(const std::string& path, std::string bytes);
  // The listing names these paths (default: every object put).
  void setListedPaths(std::optional<std::vector<std::string>> paths);
  // The download-URL function answers this address for every object instead of the image host's.
  void setDownloadUrlOverride(std::optional<std::string> url);
  void script(Endpoint endpoint, Answer answer);
  std::vector<Recorded> requests() const;
  std::vector<Recorded> requestsTo(Endpoint endpoint) const;

 private:
  void route();
  bool scripted(Endpoint endpoint, httplib::Response& response, std::unique_lock<std::mutex>& lock);
  void stallUntilStopped(std::unique_lock<std::mutex>& lock);

  mutable std::mutex _mutex;  // guards everything below _port
  std::condition_variable _stopped;
  std::unique_ptr<httplib::Server> _server;
  std::thread _thread;
  int _port = 0;

  bool _stopping = false;
  std::map<std::string, std::string> _objects;
  std::optional<std::vector<std::string>> _listed;
  std::optional<std::string> _downloadUrlOverride;
  std::map<Endpoint, Answer> _answers;
  std::vector<Recorded> _requests;
};

}  // namespace quantorium::testing
