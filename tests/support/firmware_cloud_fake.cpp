#include "firmware_cloud_fake.h"

#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quantorium::testing {

FirmwareCloudFake::FirmwareCloudFake() : _server(std::make_unique<httplib::Server>()) {
  route();
  _port = _server->bind_to_any_port("127.0.0.1");
  if (_port <= 0) throw std::runtime_error("the firmware cloud fake could not bind a loopback port");
  _thread = std::thread([this] { _server->listen_after_bind(); });
  while (!_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FirmwareCloudFake::~FirmwareCloudFake() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _stopped.notify_all();
  _server->stop();
  if (_thread.joinable()) _thread.join();
}

std::string FirmwareCloudFake::baseUrl() const { return "http://127.0.0.1:" + std::to_string(_port) + "/"; }
std::string FirmwareCloudFake::listingUrl() const { return baseUrl(); }

void FirmwareCloudFake::putObject(const std::string& path, std::string bytes) {
  std::lock_guard lock(_mutex);
  _objects[path] = std::move(bytes);
}

void FirmwareCloudFake::setListedPaths(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(_mutex);
  _listed = std::move(paths);
}

void FirmwareCloudFake::setDownloadUrlOverride(std::optional<std::string> url) {
  std::lock_guard lock(_mutex);
  _downloadUrlOverride = std::move(url);
}

void FirmwareCloudFake::script(Endpoint endpoint, Answer answer) {
  std::lock_guard lock(_mutex);
  _answers[endpoint] = std::move(answer);
}

std::vector<FirmwareCloudFake::Recorded> FirmwareCloudFake::requests() const {
  std::lock_guard lock(_mutex);
  return _requests;
}

std::vector<FirmwareCloudFake::Recorded> FirmwareCloudFake::requestsTo(Endpoint endpoint) const {
  std::lock_guard lock(_mutex);
  std::vector<Recorded> matching;
  for (const auto& request : _requests)
    if (request.endpoint == endpoint) matching.push_back(request);
  return matching;
}

void FirmwareCloudFake::stallUntilStopped(std::unique_lock<std::mutex>& lock) {
  _stopped.wait(lock, [this] { return _stopping; });
}

// True when a scripted answer was given (the caller then answers nothing more).
bool FirmwareCloudFake::scripted(Endpoint endpoint, httplib::Response& response, std::unique_lock<std::mutex>& lock) {
  auto it = _answers.find(endpoint);
  if (it == _answers.end() || it->second.times == 0) return false;
  if (it->second.after > 0) {
    --it->second.after;
    return false;
  }
  Answer answer = it->second;
  if (it->second.times > 0) --it->second.times;
  if (answer.stall) {
    stallUntilStopped(lock);
    response.status = 503;
    return true;
  }
  if (!answer.status && !answer.body) return false;
  response.status = answer.status.value_or(200);
  if (answer.body) response.set_content(*answer.body, "application/json");
  return true;
}

void FirmwareCloudFake::route() {
  _server->Get("/", [this](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(_mutex);
    _requests.push_back({Endpoint::listing, request.path, request.get_header_value("Authorization"), ""});
    if (scripted(Endpoint::listing, response, lock)) return;
    if (request.get_header_value("Authorization") != std::string("Bearer ") + kToken) {
      response.status = 401;
      return;
    }
    nlohmann::json files = nlohmann::json::array();
    if (_listed) {
      for (const auto& path : *_listed) files.push_back(path);
    } else {
      for (const auto& [path, bytes] : _objects) files.push_back(path);
    }
    response.set_content(nlohmann::json{{"files", files}, {"bucket", "fake"}}.dump(), "application/json");
  });
  _server->Get("/getDownloadFileUrlFromGCSWithPath", [this](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(_mutex);
    const auto path = request.get_header_value("path");
    _requests.push_back({Endpoint::downloadUrl, request.path, request.get_header_value("Authorization"), path});
    if (scripted(Endpoint::downloadUrl, response, lock)) return;
    if (request.get_header_value("Authorization") != std::string("Bearer ") + kToken) {
      response.status = 403;
      return;
    }
    if (!_objects.count(path)) {
      response.status = 404;
      return;
    }
    const std::string url = _downloadUrlOverride ? *_downloadUrlOverride : baseUrl() + "images/" + path;
    response.set_content(nlohmann::json{{"downloadUrl", url}}.dump(), "application/json");
  });
  _server->Get(R"(/images/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(_mutex);
    const std::string path = request.matches[1];
    _requests.push_back({Endpoint::image, request.path, request.get_header_value("Authorization"), ""});
    const auto answer = _answers.count(Endpoint::image) ? std::optional(_answers[Endpoint::image]) : std::nullopt;
    if (answer && answer->stallAfterBytes && answer->times != 0 && answer->after == 0) {
      if (_answers[Endpoint::image].times > 0) --_answers[Endpoint::image].times;
      const std::string bytes = _objects.count(path) ? _objects[path] : std::string();
      const std::size_t sendFirst = std::min(*answer->stallAfterBytes, bytes.size());
      response.set_content_provider(
          bytes.size(), "application/octet-stream",
          [this, bytes, sendFirst](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset < sendFirst) return sink.write(bytes.data() + offset, sendFirst - offset);
            std::unique_lock wait(_mutex);
            stallUntilStopped(wait);
            return false;
          });
      return;
    }
    if (scripted(Endpoint::image, response, lock)) return;
    if (!_objects.count(path)) {
      response.status = 404;
      return;
    }
    response.set_content(_objects[path], "application/octet-stream");
  });
}

}  // namespace quantorium::testing
