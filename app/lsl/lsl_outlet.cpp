/*
 * Publishes one stream through the native library and feeds it chunks. createOutlet checks the
 * options, allocates a sample buffer and creates the native outlet while noting which ports begin
 * to listen. pushChunk checks the shape of the samples, flattens them into a reusable
 * LSLChunkBuffer and hands that to the native push for the channel format. destroy first tries to
 * end the serving threads through the noted ports, then destroys the native outlet, and releases
 * the buffers last, since the wake-up pushes still go through the chunk buffer.
 */
#include "lsl/lsl_outlet.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "lsl/lsl_served_connections.h"

namespace quantorium::lsl {

// Options are combined by OR, so their order does not matter. An empty set gives 0, though
// createOutlet then takes the native call without flags.
std::int32_t nativeFlags(const std::set<LSLTransportOptions>& options) {
  std::int32_t flags = 0;
  for (auto option : options) {
    switch (option) {
      case LSLTransportOptions::bufsizeInSamples: flags |= transp_bufsize_samples; break;
      case LSLTransportOptions::bufsizeInThousandths: flags |= transp_bufsize_thousandths; break;
      case LSLTransportOptions::syncBlocking: flags |= transp_sync_blocking; break;
    }
  }
  return flags;
}

std::string toString(LSLTransportOptions option) {
  switch (option) {
    case LSLTransportOptions::bufsizeInSamples: return "LSLTransportOptions.bufsizeInSamples";
    case LSLTransportOptions::bufsizeInThousandths: return "LSLTransportOptions.bufsizeInThousandths";
    case LSLTransportOptions::syncBlocking: return "LSLTransportOptions.syncBlocking";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "LSLTransportOptions";
}

void validateTransportOptions(const LSLStreamInfo& info, const std::set<LSLTransportOptions>& options) {
  if (options.contains(LSLTransportOptions::syncBlocking) && info.channelFormat() == LSLChannelFormat::string) {
    throw LslArgumentError(
        "LSLTransportOptions.syncBlocking is incompatible with string/variable-length channel formats");
  }
  if (options.contains(LSLTransportOptions::bufsizeInSamples) &&
      options.contains(LSLTransportOptions::bufsizeInThousandths)) {
    throw LslArgumentError("bufsizeInSamples and bufsizeInThousandths are mutually exclusive interpretations of maxBuffer");
  }
}

LSLChunkBuffer::LSLChunkBuffer(LslBinding& binding, int channelCount, const LSLChunkMember& member)
    : _binding(binding), _channelCount(channelCount), _member(member) {
  // Nothing else is allocated yet, so when this fails and the constructor throws, the destructor
  // that will not run has nothing to release.
  _errorCell = static_cast<std::int32_t*>(binding.memory().allocateZeroed(sizeof(std::int32_t)));
  if (!_errorCell) throw std::bad_alloc();
}

LSLChunkBuffer::~LSLChunkBuffer() { free(); }

void LSLChunkBuffer::ensureCapacity(std::size_t samples) {
  if (_freed) throw LslStateError("LSLChunkBuffer already freed");
  if (samples <= _capacity) return;
  // For 100 samples an empty buffer goes 16, 32, 64, 128; with 8 channels that is 1024 data
  // elements and 128 timestamps. A later chunk of up to 128 samples returns above without
  // allocating.
  std::size_t grown = _capacity < 16 ? 16 : _capacity;
  while (grown < samples) grown *= 2;
  if (_data) {
    // The cleanup counts elements, not samples, and needs the old capacity, so it runs before
    // _capacity changes.
    _member.cleanupBuffer(_binding, _data, _capacity * static_cast<std::size_t>(_channelCount));
    _binding.memory().release(_data);
  }
  _binding.memory().release(_timestamps);
  _data = _member.allocBuffer(_binding.memory(), grown * static_cast<std::size_t>(_channelCount));
  _timestamps = static_cast<double*>(_binding.memory().allocate(grown * sizeof(double)));
  // One failed allocation drops both buffers and sets the capacity to 0, so a later call allocates
  // afresh instead of taking the early return with null pointers.
  if (!_data || !_timestamps) {
    _binding.memory().release(_data);
    _binding.memory().release(_timestamps);
    _data = nullptr;
    _timestamps = nullptr;
    _capacity = 0;
    throw LslStateError("Failed to allocate chunk buffer");
  }
  _capacity = grown;
}

void LSLChunkBuffer::free() {
  if (_freed) return;
  // A second call, such as the destructor's after an explicit free, returns at once, and
  // ensureCapacity refuses from here on.
  _freed = true;
  if (_data) {
    _member.cleanupBuffer(_binding, _data, _capacity * static_cast<std::size_t>(_channelCount));
    _binding.memory().release(_data);
  }
  _binding.memory().release(_timestamps);
  _data = nullptr;
  _timestamps = nullptr;
  _binding.memory().release(_errorCell);
  _errorCell = nullptr;
  _capacity = 0;
}

LSLOutlet::LSLOutlet(LslBinding& binding, const LSLStreamInfoWithMetadata& streamInfo,
                     std::set<LSLTransportOptions> options)
    : LSLObj(binding),
      _streamInfo(&streamInfo),
      _channelCount(streamInfo.channelCount()),
      _format(streamInfo.channelFormat()),
      _options(std::move(options)) {}

LSLOutlet::~LSLOutlet() { LSLOutlet::destroy(); }

LSLOutlet& LSLOutlet::createOutlet() {
  // Comes first so that a bad combination of options throws before anything is allocated or
  // created.
  validateTransportOptions(*_streamInfo, _options);
  LSLObj::create();
  _sampleMember = &binding().mapper().streamPush(_format);
  _sampleBuffer = _sampleMember->allocBuffer(binding().memory(), static_cast<std::size_t>(_channelCount));
  // An undefined format may have no buffer; for the others null means the allocation failed.
  if (!_sampleBuffer && _format != LSLChannelFormat::undefined) {
    throw LSLException("Failed to allocate memory for buffer");
  }
  LslInfoHandle info = _streamInfo->streamInfo();
  _streamInfo = nullptr;
  // Both native variants run inside the callback, so the ports are found whichever is used. With
  // no ports noted, endServing returns at once.
  _servedPorts = portsOpenedBy([&] {
    _handle = _options.empty() ? natives().lsl_create_outlet(info, kChunkSize, kMaxBuffer)
                               : natives().lslCreateOutletFlags(info, kChunkSize, kMaxBuffer, nativeFlags(_options));
  });
  if (!_handle) throw LSLException("Failed to create outlet");
  return *this;
}

bool LSLOutlet::hasConsumers() const {
  // The handle is null before createOutlet and again after destroy, so both cases end here.
  if (!_handle) throw LslStateError("Outlet not created");
  return natives().lsl_have_consumers(_handle) != 0;
}

// The library destroys an outlet's sample pool with the outlet, while a thread serving one of its
// inlets may still hold a sample of it and hand it back later (a crash of the whole program some
// time after the close). Those threads end when their connection fails: the connections are shut
// and the threads woken by one sample that no inlet receives, until none is left.
void LSLOutlet::endServing() {
  if (_servedPorts.empty() || natives().lsl_have_consumers(_handle) == 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kServingEndWait;
  // Starting at the present moment makes the first pass shut and wake at once. Later passes repeat
  // that every 100 ms, polling each 2 ms between, so the 2000 ms allow about 20 rounds.
  auto nextWake = std::chrono::steady_clock::now();
  while (natives().lsl_have_consumers(_handle) != 0) {
    const auto now = std::chrono::steady_clock::now();
    // The wait is bounded so that a close cannot hang on a thread that does not end; destroy then
    // goes on.
    if (now >= deadline) return;
    if (now >= nextWake) {
      // The order matters: the connections are shut first so that the sample wakes the threads
      // without reaching an inlet.
      shutDownConnections(_servedPorts);
      pushWakeSample();
      nextWake = now + kServingWakeRetry;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A thread gives up its place before the samples it still queues; those go back right after.
  std::this_thread::sleep_for(kServingEndMargin);
}

void LSLOutlet::pushWakeSample() {
  // pushChunk rejects a sample whose size differs from the channel count, so this builds one
  // filler value per channel in the format's value type: a 4-channel real stream gets four times
  // 0.0.
  LslSample sample;
  switch (valueTypeOf(_format)) {
    case LslValueType::text: sample.assign(static_cast<std::size_t>(_channelCount), std::string()); break;
    case LslValueType::integer: sample.assign(static_cast<std::size_t>(_channelCount), std::int64_t{0}); break;
    case LslValueType::real: sample.assign(static_cast<std::size_t>(_channelCount), 0.0); break;
    case LslValueType::none: return;
  }
  try {
    // A failed wake is dropped, since endServing tries again until its deadline.
    pushChunk({sample});
  } catch (...) {
  }
}

void LSLOutlet::destroy() {
  if (destroyed() || !created()) return;
  LSLObj::destroy();
  if (_handle) {
    try {
      // _handle must still be set here: endServing queries consumers with it and pushWakeSample
      // pushes through it. Exceptions stop here because destroy also runs from the destructor,
      // which must not throw.
      endServing();
    } catch (...) {
    }
    try {
      natives().lsl_destroy_outlet(_handle);
    } catch (...) {
    }
    _handle = nullptr;
  }
  if (_sampleBuffer) {
    _sampleMember->cleanupBuffer(binding(), _sampleBuffer, static_cast<std::size_t>(_channelCount));
    binding().memory().release(_sampleBuffer);
    _sampleBuffer = nullptr;
  }
  // Freed after endServing, whose wake-up push uses this buffer and may even create it if nothing
  // was pushed before.
  if (_chunkBuffer && !_chunkBuffer->freed()) _chunkBuffer->free();
  _chunkBuffer.reset();
}

std::unique_ptr<LSLStreamInfoWithMetadata> LSLOutlet::getInfo() const {
  if (!_handle) throw LSLException("Outlet not initialized");
  LslInfoHandle info = natives().lsl_get_info(_handle);
  if (!info) throw LSLException("Failed to get outlet info");
  try {
    return LSLStreamInfoWithMetadata::fromStreamInfo(binding(), info);
  } catch (...) {
    // No object took over the native info when the wrapping failed, so it is released here.
    natives().lsl_destroy_streaminfo(info);
    throw;
  }
}

std::int32_t LSLOutlet::pushChunk(const std::vector<LslSample>& samples,
                                  const std::optional<std::vector<double>>& timestamps) {
  if (samples.empty()) throw LslArgumentError("Chunk must contain at least one sample");
  for (const auto& sample : samples) {
    if (static_cast<int>(sample.size()) != _channelCount) {
      throw LslArgumentError("Each sample must have " + std::to_string(_channelCount) + " values (got " +
                             std::to_string(sample.size()) + ")");
    }
  }
  // This equality also bounds the memcpy below, as ensureCapacity makes room for one timestamp per
  // sample.
  if (timestamps && timestamps->size() != samples.size()) {
    throw LslArgumentError("timestamps length (" + std::to_string(timestamps->size()) +
                           ") must equal sample count (" + std::to_string(samples.size()) + ")");
  }
  // Member and buffer are set up at the first push and kept for later ones.
  if (!_chunkMember) _chunkMember = &binding().mapper().streamPushChunk(_format);
  if (!_chunkBuffer) _chunkBuffer = std::make_unique<LSLChunkBuffer>(binding(), _channelCount, *_chunkMember);
  _chunkBuffer->ensureCapacity(samples.size());
  _chunkMember->flatListToBuffer(binding(), _chunkBuffer->data(), samples);
  // The native push counts values, not samples: 3 samples of 8 channels give 24.
  const auto elements = samples.size() * static_cast<std::size_t>(_channelCount);
  std::int32_t code = 0;
  try {
    if (!_handle) throw LSLException("Outlet not initialized");
    if (timestamps) {
      std::memcpy(_chunkBuffer->timestamps(), timestamps->data(), timestamps->size() * sizeof(double));
      code = _chunkMember->pushWithTimestamps(natives(), _handle, _chunkBuffer->data(), elements,
                                              _chunkBuffer->timestamps());
    } else {
      code = _chunkMember->pushNow(natives(), _handle, _chunkBuffer->data(), elements);
    }
  } catch (...) {
    // The buffer is reused by the next push, so the elements just filled are cleaned up on failure
    // too.
    _chunkMember->cleanupBuffer(binding(), _chunkBuffer->data(), elements);
    throw;
  }
  _chunkMember->cleanupBuffer(binding(), _chunkBuffer->data(), elements);
  // Checked after the cleanup, so an error code does not skip it.
  if (error(code)) throw LSLException("Error pushing chunk: " + std::to_string(code));
  return code;
}

std::unique_ptr<LSLOutlet> createOutlet(LslBinding& binding, const LSLStreamInfoWithMetadata& info) {
  auto outlet = std::make_unique<LSLOutlet>(binding, info);
  outlet->createOutlet();
  return outlet;
}

}  // namespace quantorium::lsl
