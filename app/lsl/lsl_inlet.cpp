/*
 * Runs the receiving side: resolves the visible streams, opens an inlet on one of them and pulls
 * chunks from it without blocking. The free createInlet checks the info and calls
 * LSLInlet::createInlet, which must succeed before the other native calls, as they need its
 * handle. Opening, full info and time corrections share the error cell of LSLReusableBuffer,
 * zeroed before each call, while pulls use a separate LSLChunkBuffer made at the first pull. Pull
 * errors are returned in the chunk; the other operations throw. The resolver owns only its array
 * of slots, and the handles found there pass to the infos it returns.
 */
#include "lsl/lsl_inlet.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace quantorium::lsl {

// Default stream formatting keeps six significant digits, so a remoteTime of 12345.678 is shown as
// 12345.7.
std::string LSLTimeCorrection::toString() const {
  std::ostringstream out;
  out << "LSLTimeCorrection{offset: " << offset << ", remoteTime: " << remoteTime << ", uncertainty: " << uncertainty
      << "}";
  return out.str();
}

// The block holds one sample, one element per channel. A null block is an error except for
// `undefined`, which has no element size.
LSLReusableBuffer::LSLReusableBuffer(LslBinding& binding, const LSLSampleMember& member, int channelCount)
    : _binding(binding), _member(member), _channelCount(channelCount) {
  _data = member.allocBuffer(binding.memory(), static_cast<std::size_t>(channelCount));
  if (!_data && member.format != LSLChannelFormat::undefined) {
    throw LslArgumentError("Error allocating buffer of type " + toString(member.format));
  }
  _errorCell = static_cast<std::int32_t*>(binding.memory().allocateZeroed(sizeof(std::int32_t)));
}

LSLReusableBuffer::~LSLReusableBuffer() { free(); }

// The flag lets an explicit call be followed by the destructor's. Text copies go before the block
// that holds their pointers.
void LSLReusableBuffer::free() {
  if (_freed) return;
  _freed = true;
  if (_data) {
    _member.cleanupBuffer(_binding, _data, static_cast<std::size_t>(_channelCount));
    _binding.memory().release(_data);
    _data = nullptr;
  }
  _binding.memory().release(_errorCell);
  _errorCell = nullptr;
}

// Channel count and format are copied because createInlet drops the pointer to the info, while
// later pulls still need both.
LSLInlet::LSLInlet(LslBinding& binding, LslValueType valueType, const LSLStreamInfo& streamInfo, bool recover,
                   std::set<LSLTransportOptions> options)
    : LSLObj(binding),
      _valueType(valueType),
      _streamInfo(&streamInfo),
      _channelCount(streamInfo.channelCount()),
      _format(streamInfo.channelFormat()),
      _recover(recover),
      _options(std::move(options)) {}

LSLInlet::~LSLInlet() { LSLInlet::destroy(); }

void LSLInlet::releaseBuffers() {
  _reusable.reset();
  binding().memory().release(_scratch);
  _scratch = nullptr;
  _chunkBuffer.reset();
}

LSLInlet& LSLInlet::createInlet() {
  // Pulls divide by the channel count and size their buffers by it.
  if (_channelCount < 1) throw LSLException("Invalid channel count: " + std::to_string(_channelCount));
  // Runs before create() and the allocations, so options refused here leave no native resource
  // behind.
  validateTransportOptions(*_streamInfo, _options);
  LSLObj::create();
  _reusable = std::make_unique<LSLReusableBuffer>(binding(), binding().mapper().streamPull(_format), _channelCount);
  // Two cells that getTimeCorrectionEx passes to the library: the remote time, then the
  // uncertainty.
  _scratch = static_cast<double*>(binding().memory().allocateZeroed(2 * sizeof(double)));
  LslInfoHandle info = _streamInfo->streamInfo();
  // The caller may release the info once the inlet exists; the library keeps its own copy.
  _streamInfo = nullptr;
  const std::int32_t recover = _recover ? 1 : 0;
  _handle = _options.empty()
                ? natives().lsl_create_inlet(info, kMaxBuffer, kMaxChunkLength, recover)
                : natives().lslCreateInletFlags(info, kMaxBuffer, kMaxChunkLength, recover, nativeFlags(_options));
  if (!_handle) throw LSLException("Failed to create inlet");
  *_reusable->errorCell() = 0;
  natives().lsl_open_stream(_handle, kOpenTimeout, _reusable->errorCell());
  if (const std::int32_t code = *_reusable->errorCell(); code != 0) {
    auto error = lslError(binding(), "Error opening inlet", code);
    // Taking the handle out of the field first keeps a later destroy() from closing and destroying
    // it a second time.
    LslInletHandle handle = std::exchange(_handle, nullptr);
    natives().lsl_destroy_inlet(handle);
    releaseBuffers();
    // Throwing the base object would slice a timeout down to LSLException, so the concrete type is
    // tested and thrown as itself. Callers can then catch LSLTimeout separately.
    if (auto* timeout = dynamic_cast<LSLTimeout*>(error.get())) throw LSLTimeout(*timeout);
    throw LSLException(*error);
  }
  return *this;
}

// Does nothing before creation or on a second call. Failures of the two native calls are swallowed
// because the destructor also comes through here, and an exception leaving it would end the
// process. Each call has its own try, so a failed close does not prevent the destroy.
void LSLInlet::destroy() {
  if (destroyed() || !created()) return;
  LSLObj::destroy();
  if (_handle) {
    try {
      natives().lsl_close_stream(_handle);
    } catch (...) {
    }
    try {
      natives().lsl_destroy_inlet(_handle);
    } catch (...) {
    }
  }
  _handle = nullptr;
  releaseBuffers();
}

void LSLInlet::setPostProcessing(std::uint32_t flags) {
  if (!_handle) throw LSLException("Inlet not initialized");
  if (const std::int32_t result = natives().lsl_set_postprocessing(_handle, flags); result != 0) {
    raiseLslError(binding(), "Error setting post-processing", result);
  }
}

std::unique_ptr<LSLStreamInfoWithMetadata> LSLInlet::getFullInfo() {
  if (!_handle) throw LSLException("Inlet not initialized");
  *_reusable->errorCell() = 0;
  LslInfoHandle info = natives().lsl_get_fullinfo(_handle, kFullInfoTimeout, _reusable->errorCell());
  const std::int32_t code = *_reusable->errorCell();
  // Either sign of failure is enough: a code with a handle still needs the handle destroyed, and a
  // null handle with code 0 is reported as "Error getting full info: 0".
  if (code != 0 || !info) {
    if (info) natives().lsl_destroy_streaminfo(info);
    throw LSLException("Error getting full info: " + std::to_string(code));
  }
  try {
    auto full = LSLStreamInfoWithMetadata::fromStreamInfo(binding(), info);
    _streamInfo = full.get();
    return full;
  } catch (...) {
    natives().lsl_destroy_streaminfo(info);
    throw;
  }
}

// The offset is the call's return value, while the other two figures arrive through the scratch
// cells. They are read only after the error cell has been found to be 0.
LSLTimeCorrection LSLInlet::getTimeCorrectionEx(double timeout) {
  if (!_handle) throw LSLException("Inlet not initialized");
  if (!_scratch) throw LSLException("Inlet buffer not initialized");
  *_reusable->errorCell() = 0;
  const double offset =
      natives().lsl_time_correction_ex(_handle, &_scratch[0], &_scratch[1], timeout, _reusable->errorCell());
  if (const std::int32_t code = *_reusable->errorCell(); code != 0) {
    raiseLslError(binding(), "Error getting time correction", code);
  }
  return LSLTimeCorrection{offset, _scratch[0], _scratch[1]};
}

LSLChunk LSLInlet::pullChunk() {
  // The member is looked up once and kept; for `undefined` the lookup throws, so no buffer is
  // made.
  if (!_chunkMember) _chunkMember = &binding().mapper().streamPullChunk(_format);
  if (!_chunkBuffer) _chunkBuffer = std::make_unique<LSLChunkBuffer>(binding(), _channelCount, *_chunkMember);
  _chunkBuffer->ensureCapacity(kPullChunkSamples);
  if (!_handle) throw LSLException("Inlet not initialized");
  *_chunkBuffer->errorCell() = 0;
  const unsigned long written = _chunkMember->pullInto(natives(), _handle, _chunkBuffer->data(),
                                                       _chunkBuffer->timestamps(), _channelCount,
                                                       _chunkBuffer->errorCell());
  LSLChunk chunk;
  // Set before the early return below, so a failed pull with no samples still reports its code.
  chunk.errorCode = *_chunkBuffer->errorCell();
  // The library may not write more than it was given room for; a count beyond it is not trusted.
  std::size_t samples = written / static_cast<unsigned long>(_channelCount);
  // The division drops an incomplete last sample: 10 elements over 4 channels give 2 samples.
  // StringMember::pullInto rounds the same way, so the slots it has already released are not read
  // here.
  if (samples > static_cast<std::size_t>(kPullChunkSamples)) samples = kPullChunkSamples;
  if (samples == 0) return chunk;
  chunk.samples = _chunkMember->bufferToLists(binding(), _chunkBuffer->data(), samples, _channelCount);
  chunk.timestamps.assign(_chunkBuffer->timestamps(), _chunkBuffer->timestamps() + samples);
  return chunk;
}

bool LSLInlet::wasClockReset() {
  if (!_handle) throw LSLException("Inlet not initialized");
  return natives().lsl_was_clock_reset(_handle) != 0;
}

std::unique_ptr<LSLInlet> createInlet(LslBinding& binding, const LSLStreamInfo& info, bool recover,
                                      std::optional<LslValueType> expected) {
  if (!info.created()) throw LSLException("StreamInfo not created");
  const LslValueType type = valueTypeOf(info.channelFormat());
  if (type == LslValueType::none) throw LSLException("Invalid channel format");
  if (expected && *expected != type) {
    throw LSLException("Generic type " + toString(*expected) + " does not match expected data type " + toString(type) +
                       " for channel format " + toString(info.channelFormat()));
  }
  // No transport options are passed, so the set is empty and the plain lsl_create_inlet is used.
  // If opening throws, the unique_ptr destroys the inlet.
  auto inlet = std::make_unique<LSLInlet>(binding, type, info, recover);
  inlet->createInlet();
  return inlet;
}

LSLStreamResolver::~LSLStreamResolver() { LSLStreamResolver::destroy(); }

LSLStreamResolver& LSLStreamResolver::createResolver() {
  if (created()) throw LSLException("Resolver already created");
  _handles = static_cast<void**>(binding().memory().allocateZeroed(kMaxStreams * sizeof(void*)));
  LSLObj::create();
  return *this;
}

std::vector<std::unique_ptr<LSLStreamInfo>> LSLStreamResolver::resolve() {
  if (!created() || !_handles) throw LSLException("Resolver not created");
  // A negative result is an error code, otherwise it is the number of handles written. A result of
  // 40 would be cut to the 32 slots.
  const std::int32_t count = natives().lsl_resolve_all(_handles, kMaxStreams, kWaitTime);
  if (count < 0) throw LSLException("Error resolving streams: " + std::to_string(count));
  // The library fills at most the slots it was given.
  const auto found = std::min<std::uint32_t>(static_cast<std::uint32_t>(count), kMaxStreams);
  std::vector<std::unique_ptr<LSLStreamInfo>> infos;
  std::uint32_t next = 0;
  try {
    for (; next < found; ++next) {
      // `next` advances only after a handle is wrapped. If wrapping fails at index 3 of 5, infos 0
      // to 2 keep their handles, and the handler destroys 3 and 4.
      infos.push_back(LSLStreamInfo::fromStreamInfo(binding(), _handles[next]));
      _handles[next] = nullptr;
    }
  } catch (...) {
    // The handles not yet wrapped are still ours: release them before the failure goes on.
    for (std::uint32_t i = next; i < found; ++i) {
      if (_handles[i]) natives().lsl_destroy_streaminfo(_handles[i]);
      _handles[i] = nullptr;
    }
    throw;
  }
  return infos;
}

void LSLStreamResolver::destroy() {
  if (destroyed()) return;
  binding().memory().release(_handles);
  _handles = nullptr;
  LSLObj::destroy();
}

// If resolve() throws, the resolver's destructor frees the slot array instead.
std::vector<std::unique_ptr<LSLStreamInfo>> resolveStreams(LslBinding& binding) {
  LSLStreamResolver resolver(binding);
  resolver.createResolver();
  auto infos = resolver.resolve();
  resolver.destroy();
  return infos;
}

}  // namespace quantorium::lsl
