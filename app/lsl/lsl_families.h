#pragma once
// The per-format members that move samples between value lists and native buffers, and the
// mapper that picks them. A chunk member pushes or pulls whole chunks of its format; a sample
// member only sizes and releases the one-sample buffers of outlets and inlets.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lsl/lsl_binding.h"

namespace quantorium::lsl {

// Samples are pulled in chunks of at most this many.
inline constexpr int kPullChunkSamples = 256;
// A text pulled from another program is cut to this many bytes (on a character boundary) before
// it is copied.
inline constexpr std::size_t kMaxPulledTextBytes = 4096;

class LSLChunkMember {
 public:
  virtual ~LSLChunkMember() = default;
  virtual LSLChannelFormat format() const = 0;
  // A block of `elements` elements; text pointers all null.
  virtual void* allocBuffer(NativeMemory& memory, std::size_t elements) const = 0;
  // Writes the samples in order, converting each value; a value of the wrong kind raises
  // LslArgumentError, and for texts the copies made so far are freed first.
  virtual void flatListToBuffer(LslBinding& binding, void* block, const std::vector<LslSample>& samples) const = 0;
  // Frees the text copies among the first `elements` slots.
  virtual void cleanupBuffer(LslBinding& binding, void* block, std::size_t elements) const = 0;
  virtual std::int32_t pushNow(LslNatives& natives, LslOutletHandle outlet, void* block, unsigned long elements) const = 0;
  virtual std::int32_t pushWithTimestamps(LslNatives& natives, LslOutletHandle outlet, void* block,
                                          unsigned long elements, const double* timestamps) const = 0;
  // A non-blocking pull of at most kPullChunkSamples samples; the number of elements written.
  virtual unsigned long pullInto(LslNatives& natives, LslInletHandle inlet, void* block, double* timestamps,
                                 int channels, std::int32_t* errorCell) const = 0;
  // n samples of k values; texts are copied, freed through the library and their slots nulled.
  virtual std::vector<LslSample> bufferToLists(LslBinding& binding, void* block, std::size_t samples,
                                               int channels) const = 0;
};

// Sizes the one-sample buffer of its format; `undefined` has none.
struct LSLSampleMember {
  LSLChannelFormat format;
  std::size_t elementSize;  // 0 for undefined
  bool texts;
  void* allocBuffer(NativeMemory& memory, std::size_t elements) const;
  void cleanupBuffer(LslBinding& binding, void* block, std::size_t elements) const;
};

class LSLMapper {
 public:
  LSLMapper();
  ~LSLMapper();
  // All eight formats; raises "Unsupported channel format: ..." otherwise.
  const LSLSampleMember& streamPush(LSLChannelFormat format) const;
  const LSLSampleMember& streamPull(LSLChannelFormat format) const;
  // Seven formats; `undefined` raises the message of its direction.
  const LSLChunkMember& streamPushChunk(LSLChannelFormat format) const;
  const LSLChunkMember& streamPullChunk(LSLChannelFormat format) const;

 private:
  std::vector<std::unique_ptr<LSLChunkMember>> _chunks;  // by format index
  std::vector<LSLSampleMember> _samples;                  // by format index
};

}  // namespace quantorium::lsl
