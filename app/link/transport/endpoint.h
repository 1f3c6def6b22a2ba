#pragma once
// One configured device address: an IP address (IPv4 or IPv6 text) and the device's TCP command
// port. JSON keys "ip" and "port".

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "foundation/result.h"

namespace quantorium {

struct Endpoint {
  std::string ip;
  int port = 0;

  bool operator==(const Endpoint&) const = default;
  // "{ip}:{port}"
  std::string toString() const { return ip + ":" + std::to_string(port); }
  nlohmann::json toJson() const;
  // The address must parse as IPv4 or IPv6 and the port lie in 1..65535.
  static Result<std::string, Endpoint> fromJson(const nlohmann::json& json);
};

}  // namespace quantorium
