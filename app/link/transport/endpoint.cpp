/*
 * Converts an endpoint to and from JSON; fromJson stops at the first check that fails and returns
 * its reason as text.
 */
#include "link/transport/endpoint.h"

#include <QHostAddress>

#include <nlohmann/json.hpp>

namespace quantorium {

nlohmann::json Endpoint::toJson() const { return {{"ip", ip}, {"port", port}}; }

Result<std::string, Endpoint> Endpoint::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return Failure(std::string("Endpoint is not a JSON object"));
  const auto ip = json.find("ip");
  const auto port = json.find("port");
  if (ip == json.end() || !ip->is_string()) return Failure(std::string("Endpoint lacks the text \"ip\""));
  if (port == json.end() || !port->is_number()) return Failure(std::string("Endpoint lacks the number \"port\""));
  const auto text = ip->get<std::string>();
  QHostAddress address;
  if (!address.setAddress(QString::fromStdString(text))) return Failure("Endpoint address is not an IP address: " + text);
  const auto value = port->get<double>();
  // Checked as a double before the cast, so a number too large for int, such as 1e12, is refused
  // here and never converted. NaN fails the comparison too.
  if (!(value >= 1 && value <= 65535)) return Failure("Endpoint port out of range: " + port->dump());
  return Success(Endpoint{text, static_cast<int>(value)});
}

}  // namespace quantorium
