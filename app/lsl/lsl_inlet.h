#pragma once
// Inlets (non-blocking chunk pulls of at most 256 samples, time correction), and the resolver of
// the streams visible on the network (at most 32 per resolution, waiting 0.5 s).

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lsl/lsl_binding.h"
#include "lsl/lsl_families.h"
#include "lsl/lsl_outlet.h"

namespace quantorium::lsl {

struct LSLChunk {
  std::vector<LslSample> samples;
  std::vector<double> timestamps;
  std::int32_t errorCode = 0;
};

struct LSLTimeCorrection {
  double offset = 0;
  double remoteTime = 0;
  double uncertainty = 0;
  // NaN in any field makes two corrections unequal.
  bool operator==(const LSLTimeCorrection& other) const {
    return offset == other.offset && remoteTime == other.remoteTime && uncertainty == other.uncertainty;
  }
  std::string toString() const;
};

// One sample's data block and the error cell of opening, full-info reads and time corrections.
class LSLReusableBuffer {
 public:
  LSLReusableBuffer(LslBinding& binding, const LSLSampleMember& member, int channelCount);
  ~LSLReusableBuffer();
  LSLReusableBuffer(const LSLReusableBuffer&) = delete;
  LSLReusableBuffer& operator=(const LSLReusableBuffer&) = delete;
  void free();
  std::int32_t* errorCell() const { return _errorCell; }

 private:
  LslBinding& _binding;
  const LSLSampleMember& _member;
  int _channelCount;
  void* _data = nullptr;
  std::int32_t* _errorCell = nullptr;
  bool _freed = false;
};

class LSLInlet : public LSLObj {
 public:
  static constexpr std::int32_t kMaxBuffer = 2;
  static constexpr std::int32_t kMaxChunkLength = kPullChunkSamples;
  static constexpr double kOpenTimeout = 0.5;
  static constexpr double kFullInfoTimeout = 0.5;

  // The inlet never destroys the info; it must live while the inlet is created.
  LSLInlet(LslBinding& binding, LslValueType valueType, const LSLStreamInfo& streamInfo, bool recover,
           std::set<LSLTransportOptions> options = {});
  ~LSLInlet() override;

  // Opens the stream waiting at most 0.5 s; on a failure everything native is released first.
  LSLInlet& createInlet();
  void destroy() override;
  void setPostProcessing(std::uint32_t flags);
  // The full info with its description; the caller owns it.
  std::unique_ptr<LSLStreamInfoWithMetadata> getFullInfo();
  LSLTimeCorrection getTimeCorrectionEx(double timeout);
  // Never blocks; a library error comes back in errorCode.
  LSLChunk pullChunk();
  bool wasClockReset();

  LslValueType valueType() const { return _valueType; }
  bool recover() const { return _recover; }
  bool hasHandle() const { return _handle != nullptr; }
  bool hasBuffers() const { return _reusable != nullptr || _scratch != nullptr; }
  const LSLChunkBuffer* chunkBuffer() const { return _chunkBuffer.get(); }

 private:
  void releaseBuffers();

  LslValueType _valueType;
  const LSLStreamInfo* _streamInfo;
  int _channelCount;
  LSLChannelFormat _format;
  bool _recover;
  std::set<LSLTransportOptions> _options;
  std::unique_ptr<LSLReusableBuffer> _reusable;
  double* _scratch = nullptr;
  const LSLChunkMember* _chunkMember = nullptr;
  std::unique_ptr<LSLChunkBuffer> _chunkBuffer;
  LslInletHandle _handle = nullptr;
};

// LSL.createInlet: checks the info and the expected value type, then creates and opens.
std::unique_ptr<LSLInlet> createInlet(LslBinding& binding, const LSLStreamInfo& info, bool recover,
                                      std::optional<LslValueType> expected = std::nullopt);

class LSLStreamResolver : public LSLObj {
 public:
  static constexpr std::uint32_t kMaxStreams = 32;
  static constexpr double kWaitTime = 0.5;

  explicit LSLStreamResolver(LslBinding& binding) : LSLObj(binding) {}
  ~LSLStreamResolver() override;
  LSLStreamResolver& createResolver();
  // Blocks for the wait time; each info is owned by the caller.
  std::vector<std::unique_ptr<LSLStreamInfo>> resolve();
  void destroy() override;

 private:
  void** _handles = nullptr;
};

// LSL.resolveStreams: one resolver for one resolution.
std::vector<std::unique_ptr<LSLStreamInfo>> resolveStreams(LslBinding& binding);

}  // namespace quantorium::lsl
