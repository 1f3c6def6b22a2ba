#pragma once
// How much memory the machine can still give, for the memory budgets of the chart loads. Callers
// ask right before they decide; nothing is cached. An answer of none means "unknown": range reads
// then skip their memory check and the preparation budget falls back to 64 MiB.
//
//   auto probe = systemMemoryProbe();
//   const auto budget = chartPreparationBudgetBytes(configured, probe->availableBytes());
//
// Thread contract: a probe holds no state of its own and may be used from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace quantorium {

inline constexpr std::int64_t kMebibyte = 1024 * 1024;
// What a load leaves to the rest of the machine.
inline constexpr std::int64_t kChartMemoryReserveBytes = 256 * kMebibyte;
// The preparation budget when the available memory cannot be read.
inline constexpr std::int64_t kUnknownMemoryBudgetBytes = 64 * kMebibyte;

class AvailableMemoryProbe {
 public:
  virtual ~AvailableMemoryProbe() = default;
  // Bytes the machine can still give, or none when that cannot be read.
  virtual std::optional<std::int64_t> availableBytes() const = 0;
};

// Whether the kernel refuses an allocation past its commit limit. Only its strict mode
// (vm.overcommit_memory = 2) does; in the others Committed_AS routinely passes CommitLimit while
// gigabytes are free, so the commit room says nothing there.
enum class CommitAccounting { heuristic, strict };

// The mode of the text of /proc/sys/vm/overcommit_memory; what cannot be read counts as strict.
CommitAccounting commitAccountingOf(std::optional<std::string_view> overcommitSetting);

// Reads the kernel's memory summary (/proc/meminfo) and its overcommit mode on every call.
class MeminfoMemoryProbe final : public AvailableMemoryProbe {
 public:
  explicit MeminfoMemoryProbe(std::filesystem::path meminfo = "/proc/meminfo",
                              std::filesystem::path overcommit = "/proc/sys/vm/overcommit_memory");
  std::optional<std::int64_t> availableBytes() const override;

 private:
  std::filesystem::path _meminfo;
  std::filesystem::path _overcommit;
};

// Always the same answer; for tests and for callers that measured elsewhere.
class FixedMemoryProbe final : public AvailableMemoryProbe {
 public:
  explicit FixedMemoryProbe(std::optional<std::int64_t> bytes) : _bytes(bytes) {}
  std::optional<std::int64_t> availableBytes() const override { return _bytes; }

 private:
  std::optional<std::int64_t> _bytes;
};

// The probe of this machine.
std::shared_ptr<const AvailableMemoryProbe> systemMemoryProbe();

// From the text of a meminfo file: MemAvailable and, under strict commit accounting, no more than
// CommitLimit − Committed_AS (the commit room still free), in bytes and never below 0. Without
// MemAvailable the answer is none; without both commit lines MemAvailable alone counts.
std::optional<std::int64_t> availableMemoryFromMeminfo(std::string_view meminfo,
                                                       CommitAccounting accounting = CommitAccounting::strict);

// The most memory a whole-measurement preparation may take: min(configured, (available − 256 MiB)
// ÷ 4), or min(configured, 64 MiB) when the available memory is unknown. No configured budget
// means 0: no preparation.
std::int64_t chartPreparationBudgetBytes(std::optional<std::int64_t> configuredBytes,
                                         std::optional<std::int64_t> availableBytes);

// Whether `neededBytes` fits into the available memory less the 256 MiB reserve. Unknown memory
// always fits.
bool fitsAvailableMemory(std::int64_t neededBytes, std::optional<std::int64_t> availableBytes);

}  // namespace quantorium
