/*
 * Moves samples between LslValue lists and the flat native blocks that the library reads and
 * writes, one element per channel value, sample after sample. Element<T> fixes which kind of value
 * a format accepts; NumericMember<T> builds on it for numbers, while StringMember handles slots
 * that hold pointers to texts. A push fills a block with flatListToBuffer, hands it over and then
 * calls cleanupBuffer; a pull runs pullInto and then bufferToLists on the same block. LSLMapper
 * builds the members once and hands out references by format index. Members keep no state between
 * calls, so one member can serve many streams.
 */
#include "lsl/lsl_families.h"

#include <algorithm>
#include <cstring>

namespace quantorium::lsl {

namespace {

// How each format's element is written and read.
template <class T>
struct Element;

// The value must already be a double in the variant: an integer 1 is refused, not converted.
// Narrowing loses digits, so 0.1 comes back from fromNative as about 0.10000000149.
template <>
struct Element<float> {
  using Native = float;
  static constexpr LSLChannelFormat format = LSLChannelFormat::float32;
  static float toNative(const LslValue& value) {
    if (!std::holds_alternative<double>(value)) throw LslArgumentError("Expected a real number for float32");
    return static_cast<float>(std::get<double>(value));
  }
  static LslValue fromNative(float value) { return static_cast<double>(value); }
};
template <>
struct Element<double> {
  using Native = double;
  static constexpr LSLChannelFormat format = LSLChannelFormat::double64;
  static double toNative(const LslValue& value) {
    if (!std::holds_alternative<double>(value)) throw LslArgumentError("Expected a real number for double64");
    return std::get<double>(value);
  }
  static LslValue fromNative(double value) { return value; }
};
template <class Int, LSLChannelFormat Format>
struct IntegerElement {
  using Native = Int;
  static constexpr LSLChannelFormat format = Format;
  static Int toNative(const LslValue& value) {
    if (!std::holds_alternative<std::int64_t>(value)) throw LslArgumentError("Expected an integer for " + toString(Format));
    // The low bits, as the format's width keeps them.
    using Unsigned = std::make_unsigned_t<Int>;
    // Going through unsigned types makes the cut a plain modulo. For int8, 300 (0x12C) becomes
    // 0x2C, which is 44, and 200 (0xC8) becomes -56, so an integer out of range wraps and raises
    // nothing.
    return static_cast<Int>(static_cast<Unsigned>(static_cast<std::uint64_t>(std::get<std::int64_t>(value))));
  }
  static LslValue fromNative(Int value) { return static_cast<std::int64_t>(value); }
};
// The 8-bit functions take char, whose sign depends on the platform. Values pass through signed
// char instead, so the byte 0xFF reads as -1 everywhere.
template <>
struct Element<char> : IntegerElement<signed char, LSLChannelFormat::int8> {};
template <>
struct Element<std::int16_t> : IntegerElement<std::int16_t, LSLChannelFormat::int16> {};
template <>
struct Element<std::int32_t> : IntegerElement<std::int32_t, LSLChannelFormat::int32> {};
template <>
struct Element<std::int64_t> : IntegerElement<std::int64_t, LSLChannelFormat::int64> {};

// T is the element type in the library's signatures, and the three method pointers select the
// functions for it. Their types depend on T, so the compiler refuses a float member built with the
// double functions.
template <class T>
class NumericMember final : public LSLChunkMember {
 public:
  using PushNow = std::int32_t (LslNatives::*)(void*, const T*, unsigned long);
  using PushStamped = std::int32_t (LslNatives::*)(void*, const T*, unsigned long, const double*);
  using Pull = unsigned long (LslNatives::*)(void*, T*, double*, unsigned long, unsigned long, double, std::int32_t*);

  NumericMember(PushNow now, PushStamped stamped, Pull pull) : _now(now), _stamped(stamped), _pull(pull) {}

  LSLChannelFormat format() const override { return Element<T>::format; }
  void* allocBuffer(NativeMemory& memory, std::size_t elements) const override {
    return memory.allocate(elements * sizeof(T));
  }
  // The channel count is not known here: values are simply written one after another. The block
  // must have room for all of them, and each sample must have the stream's channel count, since a
  // shorter one would shift every value after it.
  void flatListToBuffer(LslBinding&, void* block, const std::vector<LslSample>& samples) const override {
    auto* out = static_cast<T*>(block);
    std::size_t index = 0;
    for (const auto& sample : samples) {
      for (const auto& value : sample) out[index++] = static_cast<T>(Element<T>::toNative(value));
    }
  }
  // Numbers own nothing outside the block, so there is nothing to free before the block itself
  // goes.
  void cleanupBuffer(LslBinding&, void*, std::size_t) const override {}
  std::int32_t pushNow(LslNatives& natives, LslOutletHandle outlet, void* block, unsigned long elements) const override {
    return (natives.*_now)(outlet, static_cast<const T*>(block), elements);
  }
  std::int32_t pushWithTimestamps(LslNatives& natives, LslOutletHandle outlet, void* block, unsigned long elements,
                                  const double* timestamps) const override {
    return (natives.*_stamped)(outlet, static_cast<const T*>(block), elements, timestamps);
  }
  unsigned long pullInto(LslNatives& natives, LslInletHandle inlet, void* block, double* timestamps, int channels,
                         std::int32_t* errorCell) const override {
    // Room is given in elements for the data and in samples for the timestamps: with 8 channels,
    // 2048 and 256. The 0.0 is the timeout, which makes the call return at once with what has
    // already arrived.
    return (natives.*_pull)(inlet, static_cast<T*>(block), timestamps,
                            static_cast<unsigned long>(kPullChunkSamples) * static_cast<unsigned long>(channels),
                            kPullChunkSamples, 0.0, errorCell);
  }
  std::vector<LslSample> bufferToLists(LslBinding&, void* block, std::size_t samples, int channels) const override {
    const auto* in = static_cast<const T*>(block);
    std::vector<LslSample> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
      out[i].reserve(static_cast<std::size_t>(channels));
      for (int j = 0; j < channels; ++j) {
        // Channel j of sample i sits at i * channels + j: with 4 channels, channel 1 of sample 2
        // is element 9.
        out[i].push_back(Element<T>::fromNative(static_cast<typename Element<T>::Native>(
            in[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(j)])));
      }
    }
    return out;
  }

 private:
  PushNow _now;
  PushStamped _stamped;
  Pull _pull;
};

// Two kinds of ownership must stay apart here. Copies made for a push come from the binding's
// memory and are freed by cleanupBuffer; texts received by a pull are the library's allocations
// and go back through lsl_destroy_string. In both cases a slot is nulled once released, so a later
// pass skips it.
class StringMember final : public LSLChunkMember {
 public:
  LSLChannelFormat format() const override { return LSLChannelFormat::string; }
  // Zeroed so that a slot not yet filled reads as null and cleanup passes over it.
  void* allocBuffer(NativeMemory& memory, std::size_t elements) const override {
    return memory.allocateZeroed(elements * sizeof(char*));
  }
  void flatListToBuffer(LslBinding& binding, void* block, const std::vector<LslSample>& samples) const override {
    auto** out = static_cast<char**>(block);
    std::size_t index = 0;
    try {
      for (const auto& sample : samples) {
        for (const auto& value : sample) {
          if (!std::holds_alternative<std::string>(value)) throw LslArgumentError("Expected a text for string");
          out[index] = binding.toNative(std::get<std::string>(value));
          // The index moves on only after a copy is stored, so in the handler it equals the number
          // of copies made. If the third value is a number, index is 2, and slots 0 and 1 are
          // freed and nulled before the error goes on.
          ++index;
        }
      }
    } catch (...) {
      cleanupBuffer(binding, block, index);
      throw;
    }
  }
  void cleanupBuffer(LslBinding& binding, void* block, std::size_t elements) const override {
    auto** slots = static_cast<char**>(block);
    for (std::size_t i = 0; i < elements; ++i) {
      if (slots[i]) {
        binding.memory().release(slots[i]);
        slots[i] = nullptr;
      }
    }
  }
  std::int32_t pushNow(LslNatives& natives, LslOutletHandle outlet, void* block, unsigned long elements) const override {
    return natives.lsl_push_chunk_str(outlet, const_cast<const char**>(static_cast<char**>(block)), elements);
  }
  std::int32_t pushWithTimestamps(LslNatives& natives, LslOutletHandle outlet, void* block, unsigned long elements,
                                  const double* timestamps) const override {
    return natives.lsl_push_chunk_strtn(outlet, const_cast<const char**>(static_cast<char**>(block)), elements,
                                        timestamps);
  }
  unsigned long pullInto(LslNatives& natives, LslInletHandle inlet, void* block, double* timestamps, int channels,
                         std::int32_t* errorCell) const override {
    auto** slots = static_cast<char**>(block);
    const auto capacity = static_cast<unsigned long>(kPullChunkSamples) * static_cast<unsigned long>(channels);
    // The count is in elements, not samples, and is returned as the library gave it;
    // LSLInlet::pullChunk sets its own bound on it.
    const unsigned long written =
        natives.lsl_pull_chunk_str(inlet, slots, timestamps, capacity, kPullChunkSamples, 0.0, errorCell);
    // The library fills every slot it was given, not only those of the samples it returns: the
    // slots past the whole samples read are released here, the others after they are copied.
    const auto kept = std::min(written, capacity) / static_cast<unsigned long>(channels) *
                      static_cast<unsigned long>(channels);
    // With 3 channels the capacity is 768. If the library reports 7, kept is 7 / 3 * 3 = 6, so
    // slots 6 to 767 are cleared here and bufferToLists takes two whole samples from slots 0 to 5.
    // The min above keeps this bound inside the block when the reported count is larger.
    for (unsigned long i = kept; i < capacity; ++i) {
      if (slots[i]) {
        natives.lsl_destroy_string(slots[i]);
        slots[i] = nullptr;
      }
    }
    return written;
  }
  // Reading consumes the block: each text is destroyed and its slot nulled, so a second call
  // without a new pull would give only empty texts.
  std::vector<LslSample> bufferToLists(LslBinding& binding, void* block, std::size_t samples,
                                       int channels) const override {
    auto** slots = static_cast<char**>(block);
    std::vector<LslSample> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
      out[i].reserve(static_cast<std::size_t>(channels));
      for (int j = 0; j < channels; ++j) {
        char*& slot = slots[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(j)];
        // A null slot still adds an empty text, so each sample keeps one value per channel.
        if (!slot) {
          out[i].emplace_back(std::string());
          continue;
        }
        // Looking one byte past the limit tells a text of exactly 4096 bytes, kept whole, from a
        // longer one, without scanning the rest of a long text.
        std::size_t length = ::strnlen(slot, kMaxPulledTextBytes + 1);
        if (length > kMaxPulledTextBytes) {
          // The byte at the cut decides: a UTF-8 continuation byte there means a character would
          // be split. If a two-byte character starts at byte 4095, byte 4096 is its continuation,
          // so length drops to 4095 and the whole character is left out.
          length = kMaxPulledTextBytes;
          while (length > 0 && (static_cast<unsigned char>(slot[length]) & 0xC0) == 0x80) --length;
        }
        out[i].emplace_back(std::string(slot, length));
        binding.natives().lsl_destroy_string(slot);
        slot = nullptr;
      }
    }
    return out;
  }
};

std::size_t indexOf(LSLChannelFormat format) { return static_cast<std::size_t>(format); }

}  // namespace

// Null is the expected answer for `undefined`, whose element size is 0; LSLReusableBuffer accepts
// a null block for that format alone. Text slots start zeroed because cleanupBuffer tells used
// slots by their being non-null.
void* LSLSampleMember::allocBuffer(NativeMemory& memory, std::size_t elements) const {
  if (elementSize == 0) return nullptr;
  return texts ? memory.allocateZeroed(elements * elementSize) : memory.allocate(elements * elementSize);
}

// Frees only the text copies, not the block, which the caller releases afterwards. The order
// matters, because the pointers to the copies are stored in the block.
void LSLSampleMember::cleanupBuffer(LslBinding& binding, void* block, std::size_t elements) const {
  if (!texts || !block) return;
  auto** slots = static_cast<char**>(block);
  for (std::size_t i = 0; i < elements; ++i) {
    if (slots[i]) {
      binding.memory().release(slots[i]);
      slots[i] = nullptr;
    }
  }
}

// Seven of the eight slots are filled. The one for `undefined` stays null, and that null is what
// streamPushChunk and streamPullChunk turn into their errors.
LSLMapper::LSLMapper() {
  _chunks.resize(8);
  _chunks[indexOf(LSLChannelFormat::float32)] = std::make_unique<NumericMember<float>>(
      &LslNatives::lsl_push_chunk_f, &LslNatives::lsl_push_chunk_ftn, &LslNatives::lsl_pull_chunk_f);
  _chunks[indexOf(LSLChannelFormat::double64)] = std::make_unique<NumericMember<double>>(
      &LslNatives::lsl_push_chunk_d, &LslNatives::lsl_push_chunk_dtn, &LslNatives::lsl_pull_chunk_d);
  _chunks[indexOf(LSLChannelFormat::int8)] = std::make_unique<NumericMember<char>>(
      &LslNatives::lsl_push_chunk_c, &LslNatives::lsl_push_chunk_ctn, &LslNatives::lsl_pull_chunk_c);
  _chunks[indexOf(LSLChannelFormat::int16)] = std::make_unique<NumericMember<std::int16_t>>(
      &LslNatives::lsl_push_chunk_s, &LslNatives::lsl_push_chunk_stn, &LslNatives::lsl_pull_chunk_s);
  _chunks[indexOf(LSLChannelFormat::int32)] = std::make_unique<NumericMember<std::int32_t>>(
      &LslNatives::lsl_push_chunk_i, &LslNatives::lsl_push_chunk_itn, &LslNatives::lsl_pull_chunk_i);
  _chunks[indexOf(LSLChannelFormat::int64)] = std::make_unique<NumericMember<std::int64_t>>(
      &LslNatives::lsl_push_chunk_l, &LslNatives::lsl_push_chunk_ltn, &LslNatives::lsl_pull_chunk_l);
  _chunks[indexOf(LSLChannelFormat::string)] = std::make_unique<StringMember>();
  // Looked up by position, so the rows must follow the numeric order of LSLChannelFormat. That
  // order is not the library's own: string is row 6 here, while cft_string is 3, so a native
  // number must be converted before it is used as an index.
  _samples = {
      {LSLChannelFormat::float32, sizeof(float), false},         {LSLChannelFormat::double64, sizeof(double), false},
      {LSLChannelFormat::int8, sizeof(char), false},             {LSLChannelFormat::int16, sizeof(std::int16_t), false},
      {LSLChannelFormat::int32, sizeof(std::int32_t), false},    {LSLChannelFormat::int64, sizeof(std::int64_t), false},
      {LSLChannelFormat::string, sizeof(char*), true},           {LSLChannelFormat::undefined, 0, false},
  };
}

LSLMapper::~LSLMapper() = default;

// The reference stays valid as long as the mapper lives, since neither table changes after
// construction. LSLReusableBuffer relies on this by keeping the reference.
const LSLSampleMember& LSLMapper::streamPush(LSLChannelFormat format) const {
  if (indexOf(format) >= _samples.size()) throw LSLException("Unsupported channel format: " + toString(format));
  return _samples[indexOf(format)];
}

const LSLSampleMember& LSLMapper::streamPull(LSLChannelFormat format) const { return streamPush(format); }

const LSLChunkMember& LSLMapper::streamPushChunk(LSLChannelFormat format) const {
  const auto& member = _chunks[indexOf(format)];
  if (!member) {
    throw LSLException("pushChunk is not supported for " + toString(format) + " streams; use pushSample instead");
  }
  return *member;
}

const LSLChunkMember& LSLMapper::streamPullChunk(LSLChannelFormat format) const {
  const auto& member = _chunks[indexOf(format)];
  if (!member) throw LSLException("pullChunk is not supported for " + toString(format) + " streams");
  return *member;
}

}  // namespace quantorium::lsl
