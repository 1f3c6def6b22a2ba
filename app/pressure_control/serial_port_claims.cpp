/*
 * Grants each port to one holder at a time: claim() waits for its key to be free, and the returned
 * Claim gives it back through release().
 */
#include "pressure_control/serial_port_claims.h"

#include <filesystem>

namespace quantorium {

// A symbolic link and its target give one key; a name that does not resolve stands for itself.
std::string SerialPortClaims::keyOf(const std::string& portName) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(portName, error);
  return error ? portName : resolved.string();
}

std::optional<SerialPortClaims::Claim> SerialPortClaims::claim(const std::string& portName,
                                                               std::chrono::milliseconds wait) {
  auto key = keyOf(portName);
  std::unique_lock lock(_mutex);
  if (!_released.wait_for(lock, wait, [&] { return !_held.contains(key); })) return std::nullopt;
  _held.insert(key);
  return Claim(this, std::move(key));
}

bool SerialPortClaims::isHeld(const std::string& portName) const {
  std::lock_guard lock(_mutex);
  return _held.contains(keyOf(portName));
}

void SerialPortClaims::release(const std::string& key) {
  {
    std::lock_guard lock(_mutex);
    _held.erase(key);
  }
  // Waiters may want different ports, so waking just one could miss the one that can go on.
  _released.notify_all();
}

}  // namespace quantorium
