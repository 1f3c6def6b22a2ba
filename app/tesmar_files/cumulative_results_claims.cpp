#include "tesmar_files/cumulative_results_claims.h"

#include "foundation/async.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium {

std::shared_ptr<CumulativeResultsClaims> CumulativeResultsClaims::create() {
  return std::shared_ptr<CumulativeResultsClaims>(new CumulativeResultsClaims());
}

CumulativeResultsClaims::Claim CumulativeResultsClaims::claim(const std::filesystem::path& file) {
  auto key = file_turns::keyOf(file);
  ++_held[key];
  // Nothing is pointed at: the claim is its deleter, which runs when the last copy goes.
  return Claim(nullptr, [owner = weak_from_this(), key = std::move(key)](const void*) {
    if (const auto claims = owner.lock()) claims->release(key);
  });
}

bool CumulativeResultsClaims::claimed(const std::filesystem::path& file) const {
  return _held.contains(file_turns::keyOf(file));
}

std::optional<CumulativeResultsClaims::Claim> CumulativeResultsClaims::startWriting(const std::filesystem::path& file) {
  auto key = file_turns::keyOf(file);
  if (!_writing.insert(key).second) return std::nullopt;
  return Claim(nullptr, [owner = weak_from_this(), key = std::move(key)](const void*) {
    if (const auto claims = owner.lock()) claims->_writing.erase(key);
  });
}

void CumulativeResultsClaims::release(const std::string& key) {
  const auto held = _held.find(key);
  if (held == _held.end() || --held->second > 0) return;
  _held.erase(held);
  const auto waiting = _waiting.find(key);
  if (waiting == _waiting.end()) return;
  auto woken = std::move(waiting->second);
  _waiting.erase(waiting);
  for (auto& waiter : woken) waiter.complete(true);
}

QCoro::Task<bool> CumulativeResultsClaims::ended(std::filesystem::path file, Clock& clock, Duration timeout) {
  const auto self = shared_from_this();
  const auto key = file_turns::keyOf(file);
  if (!_held.contains(key)) co_return true;
  Completer<bool> released;
  auto& waiting = _waiting[key];
  std::erase_if(waiting, [](const Completer<bool>& waiter) { return waiter.isDone(); });  // timed out before
  waiting.push_back(released);
  const auto outcome = co_await withTimeout(clock, timeout, released);
  co_return outcome.has_value();
}

}  // namespace quantorium
