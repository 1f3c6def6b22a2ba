#pragma once
// Outlets: one published stream each, fed chunks of samples with one timestamp per sample through
// a native chunk buffer that grows by doubling from 16 samples and is reused for every push.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lsl/lsl_binding.h"
#include "lsl/lsl_families.h"

namespace quantorium::lsl {

enum class LSLTransportOptions { bufsizeInSamples, bufsizeInThousandths, syncBlocking };
std::int32_t nativeFlags(const std::set<LSLTransportOptions>& options);
std::string toString(LSLTransportOptions option);
// Raises LslArgumentError for syncBlocking on a string stream and for both buffer interpretations.
void validateTransportOptions(const LSLStreamInfo& info, const std::set<LSLTransportOptions>& options);

class LSLChunkBuffer {
 public:
  LSLChunkBuffer(LslBinding& binding, int channelCount, const LSLChunkMember& member);
  ~LSLChunkBuffer();
  LSLChunkBuffer(const LSLChunkBuffer&) = delete;
  LSLChunkBuffer& operator=(const LSLChunkBuffer&) = delete;

  // Grows to at least `samples`: from 16, doubling; contents are not kept. LslStateError once freed.
  void ensureCapacity(std::size_t samples);
  void free();

  std::size_t capacity() const { return _capacity; }
  bool freed() const { return _freed; }
  void* data() const { return _data; }
  double* timestamps() const { return _timestamps; }
  std::int32_t* errorCell() const { return _errorCell; }
  int channelCount() const { return _channelCount; }

 private:
  LslBinding& _binding;
  int _channelCount;
  const LSLChunkMember& _member;
  void* _data = nullptr;
  double* _timestamps = nullptr;
  std::int32_t* _errorCell = nullptr;
  std::size_t _capacity = 0;
  bool _freed = false;
};

class LSLOutlet : public LSLObj {
 public:
  static constexpr std::int32_t kChunkSize = 0;
  static constexpr std::int32_t kMaxBuffer = 2;

  // The info stays the caller's; the library keeps its own copy once the outlet exists.
  LSLOutlet(LslBinding& binding, const LSLStreamInfoWithMetadata& streamInfo,
            std::set<LSLTransportOptions> options = {});
  ~LSLOutlet() override;

  LSLOutlet& createOutlet();
  void destroy() override;
  // A new info owned by the caller.
  std::unique_ptr<LSLStreamInfoWithMetadata> getInfo() const;
  // Pushes samples (each of channel-count values) with one timestamp per sample when given;
  // the library's code, 0 on success.
  std::int32_t pushChunk(const std::vector<LslSample>& samples,
                         const std::optional<std::vector<double>>& timestamps = std::nullopt);

  bool hasHandle() const { return _handle != nullptr; }
  // Whether an inlet of any program is connected: a sample pushed now reaches it.
  bool hasConsumers() const;
  const LSLChunkBuffer* chunkBuffer() const { return _chunkBuffer.get(); }

 private:
  // How long a close waits for the threads serving inlets to end, how often it shuts their
  // connections and wakes them again meanwhile (an inlet may connect anew), and how long it
  // leaves them after the last one ended.
  static constexpr std::chrono::milliseconds kServingEndWait{2000};
  static constexpr std::chrono::milliseconds kServingWakeRetry{100};
  static constexpr std::chrono::milliseconds kServingEndMargin{50};

  void endServing();
  void pushWakeSample();

  const LSLStreamInfoWithMetadata* _streamInfo;  // only until created
  int _channelCount;
  LSLChannelFormat _format;
  std::set<LSLTransportOptions> _options;
  const LSLSampleMember* _sampleMember = nullptr;
  void* _sampleBuffer = nullptr;
  const LSLChunkMember* _chunkMember = nullptr;
  std::unique_ptr<LSLChunkBuffer> _chunkBuffer;
  LslOutletHandle _handle = nullptr;
  std::set<int> _servedPorts;  // the ports the library serves the outlet's inlets on
};

// LSL.createOutlet: chunk size 0, maximum buffer 2, no transport options; the caller owns it.
std::unique_ptr<LSLOutlet> createOutlet(LslBinding& binding, const LSLStreamInfoWithMetadata& info);

}  // namespace quantorium::lsl
