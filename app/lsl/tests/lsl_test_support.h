#pragma once
// The LSL tests' hold on the stand-in and on the real library live with the shared test helpers,
// so the rooms above this one test against the same ones. A test of what both must do alike runs
// on each (LslLibraryUnderTest); what only the stand-in can be made to do (faults, holds, counts)
// runs on the stand-in alone, in this one process.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lsl_library_support.h"
#include "lsl_standin_support.h"

namespace quantorium::lsl::testing {

enum class LslLibraryKind { standIn, real };

class LslLibraryUnderTest {
 public:
  explicit LslLibraryUnderTest(LslLibraryKind kind) {
    if (kind == LslLibraryKind::standIn) {
      _standin = std::make_unique<Standin>();
      natives = _standin->natives;
    } else {
      natives = RealLsl().natives;
    }
  }
  // Null on the real library.
  const Standin* standin() const { return _standin.get(); }

  std::shared_ptr<LslNatives> natives;

 private:
  std::unique_ptr<Standin> _standin;
};

inline std::string lslLibraryName(const ::testing::TestParamInfo<LslLibraryKind>& info) {
  return info.param == LslLibraryKind::real ? "RealLibrary" : "StandIn";
}

}  // namespace quantorium::lsl::testing
