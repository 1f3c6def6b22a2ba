#pragma once
// Which serial ports a worker of this process holds open. A worker that was given up on cannot be
// interrupted in its serial call, but every call is bounded; its successor waits here until the
// predecessor has closed the port, so no two workers ever read the same port. The root tree holds
// one for all the workers of the program, as the ports themselves are the computer's.
//
// Thread contract: any thread; the mutex guards the held names.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace quantorium {

class SerialPortClaims {
 public:
  class Claim {
   public:
    Claim() = default;
    Claim(SerialPortClaims* owner, std::string key) : _owner(owner), _key(std::move(key)) {}
    Claim(Claim&& other) noexcept : _owner(std::exchange(other._owner, nullptr)), _key(std::move(other._key)) {}
    Claim& operator=(Claim&& other) noexcept {
      if (this != &other) {
        release();
        _owner = std::exchange(other._owner, nullptr);
        _key = std::move(other._key);
      }
      return *this;
    }
    ~Claim() { release(); }
    void release() {
      if (auto* owner = std::exchange(_owner, nullptr)) owner->release(_key);
    }

   private:
    SerialPortClaims* _owner = nullptr;
    std::string _key;
  };

  // Nothing when the port is still held after the wait.
  std::optional<Claim> claim(const std::string& portName, std::chrono::milliseconds wait);
  bool isHeld(const std::string& portName) const;

 private:
  void release(const std::string& key);
  static std::string keyOf(const std::string& portName);

  mutable std::mutex _mutex;  // guards _held
  std::condition_variable _released;
  std::set<std::string> _held;
};

}  // namespace quantorium
