#pragma once
// Who is about to store a file's cumulative results. A writer holds a claim from the moment it may
// compute them until its rewrite has ended, whichever way; someone who needs the results stored
// waits for the claims to end instead of computing them a second time, and is told at once.
//
//   auto claim = claims->claim(file);            // the chart computes, then writes
//   ...                                          // the claim ends with its last copy
//   co_await claims->ended(file, clock, 30s);    // elsewhere: true at once when none is held
//   if (auto writing = claims->startWriting(file)) { ... }  // one write of the results at a time
//
// Paths name the same file when their absolute, lexically normal forms are equal.
//
// Thread contract: one thread, the owner's event loop. A claim may outlive its claims object.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/completer.h"

namespace quantorium {

class CumulativeResultsClaims : public std::enable_shared_from_this<CumulativeResultsClaims> {
 public:
  // Held while the writer may still store the results; ends when its last copy goes.
  using Claim = std::shared_ptr<const void>;

  static std::shared_ptr<CumulativeResultsClaims> create();

  Claim claim(const std::filesystem::path& file);
  bool claimed(const std::filesystem::path& file) const;
  // True once no claim on the file is held (at once when none is), false when the timeout comes
  // first.
  QCoro::Task<bool> ended(std::filesystem::path file, Clock& clock, Duration timeout);

  // Held while the file's results are being written; none while another write of the file holds
  // one, which stores the same results, so the second is skipped.
  std::optional<Claim> startWriting(const std::filesystem::path& file);

 private:
  CumulativeResultsClaims() = default;
  void release(const std::string& key);

  std::map<std::string, int> _held;
  std::map<std::string, std::vector<Completer<bool>>> _waiting;
  std::set<std::string> _writing;
};

}  // namespace quantorium
