/*
 * Wraps the native LSL calls in C++ objects that own their handles and turn failed calls into
 * exceptions. One LslBinding hands the natives, the counted memory and the content-type registry
 * to the stream infos and XML nodes. A stream info starts either from plain fields, which
 * createInfo passes to the library, or from an existing handle, whose fields readFields copies out
 * and checks. Either way destroy gives the handle back first and frees the argument copies after
 * it. XML nodes own nothing and are usable just as long as the info whose description they point
 * into.
 */
#include "lsl/lsl_binding.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "lsl/lsl_outlet.h"

namespace quantorium::lsl {

// malloc(0) may return null, which would look like a failure, so an empty request takes one byte.
// A failed allocation is not counted, which keeps the live count equal to the blocks that still
// need a release.
void* NativeMemory::allocate(std::size_t bytes) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block) ++_live;
  return block;
}

void* NativeMemory::allocateZeroed(std::size_t bytes) {
  void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block) ++_live;
  return block;
}

void NativeMemory::release(void* block) {
  // A failed allocation was not counted, so releasing its null must not lower the count either.
  if (!block) return;
  std::free(block);
  --_live;
}

std::string LslContentType::toString() const {
  return "LSLContentType(value: " + _value + ", isCustom: " + (_isCustom ? "true" : "false") + ")";
}

LslContentTypes::LslContentTypes() {
  for (const char* value : {"EEG", "MoCap", "NIRS", "Gaze", "VideoRaw", "VideoCompressed", "Audio", "Markers"}) {
    _entries.emplace_back(value, false);
  }
}

// A second custom("Foo") finds the first entry and returns it, so repeated use adds no duplicate.
// The result is a copy because a later emplace_back may move the vector's storage.
LslContentType LslContentTypes::custom(const std::string& value) {
  for (const auto& entry : _entries) {
    if (entry.value() != value) continue;
    if (!entry.isCustom()) {
      throw LslArgumentError("Custom content type \"" + value + "\" conflicts with existing LSL content types.");
    }
    return entry;
  }
  _entries.emplace_back(value, true);
  return _entries.back();
}

std::optional<LslContentType> LslContentTypes::find(const std::string& value) const {
  for (const auto& entry : _entries) {
    if (entry.value() == value) return entry;
  }
  return std::nullopt;
}

// Maps by name because the two enums number their formats differently: 0 is float32 here but
// cft_undefined in the library. A plain cast would announce the wrong sample type.
lsl_channel_format_t libraryFormat(LSLChannelFormat format) {
  switch (format) {
    case LSLChannelFormat::float32: return lsl_channel_format_t::cft_float32;
    case LSLChannelFormat::double64: return lsl_channel_format_t::cft_double64;
    case LSLChannelFormat::int8: return lsl_channel_format_t::cft_int8;
    case LSLChannelFormat::int16: return lsl_channel_format_t::cft_int16;
    case LSLChannelFormat::int32: return lsl_channel_format_t::cft_int32;
    case LSLChannelFormat::int64: return lsl_channel_format_t::cft_int64;
    case LSLChannelFormat::string: return lsl_channel_format_t::cft_string;
    case LSLChannelFormat::undefined: return lsl_channel_format_t::cft_undefined;
  }
  return lsl_channel_format_t::cft_undefined;
}

std::string toString(LSLChannelFormat format) {
  // Indexed by the enum's number, so the names must stay in the order of LSLChannelFormat: int8 is
  // 2 and picks the third name. A format added to the enum needs its name here, or the index runs
  // past the array.
  static constexpr const char* kNames[] = {"float32", "double64", "int8",   "int16",
                                           "int32",   "int64",    "string", "undefined"};
  return std::string("LSLChannelFormat.") + kNames[static_cast<int>(format)];
}

LslValueType valueTypeOf(LSLChannelFormat format) {
  switch (format) {
    case LSLChannelFormat::float32:
    case LSLChannelFormat::double64: return LslValueType::real;
    case LSLChannelFormat::int8:
    case LSLChannelFormat::int16:
    case LSLChannelFormat::int32:
    case LSLChannelFormat::int64: return LslValueType::integer;
    case LSLChannelFormat::string: return LslValueType::text;
    case LSLChannelFormat::undefined: return LslValueType::none;
  }
  return LslValueType::none;
}

std::string toString(LslValueType type) {
  switch (type) {
    case LslValueType::real: return "double";
    case LslValueType::integer: return "int";
    case LslValueType::text: return "String";
    case LslValueType::none: return "void";
  }
  return "void";
}

LslBinding::LslBinding(std::shared_ptr<LslNatives> natives) : _natives(std::move(natives)) {}
// Defined here rather than in the header because deleting the unique_ptr's LSLMapper needs the
// full type, which the header only forward-declares.
LslBinding::~LslBinding() = default;

// Built at the first request; later calls return the same object, which lives as long as the
// binding.
LSLMapper& LslBinding::mapper() {
  if (!_mapper) _mapper = std::make_unique<LSLMapper>();
  return *_mapper;
}

// The caller must pass the block to memory().release, as withUtf8 does at scope end, or hand it to
// an LSLObj through addAllocList. "EEG" takes four bytes, the last one for the terminator.
char* LslBinding::toNative(const std::string& text) {
  auto* copy = static_cast<char*>(_memory.allocate(text.size() + 1));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

std::optional<std::string> fromNative(const char* text) {
  if (!text) return std::nullopt;
  return std::string(text);
}

// Decodes each sequence to its code point and checks that too, since well-formed bytes can still
// spell a forbidden value. Bytes C3 A9 give 3, then (3 << 6) | 0x29 = 0xE9, which passes. Empty
// text is valid.
bool isValidUtf8(const std::string& text) {
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    std::uint32_t code = 0;
    // The lead byte's high bits tell how many continuation bytes follow, and its low bits start
    // the code point. A stray continuation byte such as 0x80 matches no pattern and is refused.
    if ((byte >> 5) == 0x6) {
      extra = 1;
      code = byte & 0x1F;
    } else if ((byte >> 4) == 0xE) {
      extra = 2;
      code = byte & 0x0F;
    } else if ((byte >> 3) == 0x1E) {
      extra = 3;
      code = byte & 0x07;
    } else {
      return false;
    }
    // Needs the lead byte plus `extra` more: with two bytes left and extra = 2 the sequence is cut
    // short. Testing this first keeps text[i + k] inside the string.
    if (size - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), values past
    // the Unicode range (F4 90 80 80 gives 0x110000) and surrogates (ED A0 80 gives 0xD800).
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Builds the exception without throwing it. With context "open", code -2 and no text from the
// library, the message is "open: lost error (-2)"; a non-empty last error is added after a colon.
std::unique_ptr<LSLException> lslError(LslBinding& binding, const std::string& context, std::int32_t code) {
  const char* kind = code == -1 ? "timeout" : code == -2 ? "lost" : code == -3 ? "argument" : code == -4 ? "internal" : "unknown";
  std::string detail;
  if (auto last = fromNative(binding.natives().lsl_last_error()); last && !last->empty()) detail = ": " + *last;
  std::string message = context + ": " + kind + " error (" + std::to_string(code) + ")" + detail;
  if (code == -1) return std::make_unique<LSLTimeout>(message);
  return std::make_unique<LSLException>(message);
}

void raiseLslError(LslBinding& binding, const std::string& context, std::int32_t code) {
  auto error = lslError(binding, context, code);
  // Throwing *error directly would copy only its static type, LSLException, and handlers for
  // LSLTimeout would miss it. The cast restores the real type first.
  if (auto* timeout = dynamic_cast<LSLTimeout*>(error.get())) throw LSLTimeout(*timeout);
  throw LSLException(*error);
}

// Frees the blocks of an object that was not destroyed explicitly. After destroy the list is
// already empty, so no block is released twice.
LSLObj::~LSLObj() { freeArgs(); }

// Both flags go one way: destroy leaves _created set, so an object cannot be created a second
// time.
LSLObj& LSLObj::create() {
  if (_created) throw LSLException("Object already created");
  if (_destroyed) throw LSLException("Object already destroyed");
  _created = true;
  return *this;
}

void LSLObj::destroy() {
  _destroyed = true;
  freeArgs();
}

// Takes ownership: the blocks must come from this binding's memory(), and the caller must not
// release them itself.
void LSLObj::addAllocList(const std::vector<void*>& blocks) {
  _allocations.insert(_allocations.end(), blocks.begin(), blocks.end());
}

void LSLObj::freeArgs() {
  for (void* block : _allocations) _binding.memory().release(block);
  _allocations.clear();
}

bool LSLObj::error(std::int64_t result) { return errorCodeFromValue(result) != lsl_error_code_t::lsl_no_error; }

// --- XML nodes

LSLXmlNode LSLXmlNode::fromXmlPtr(LslBinding& binding, LslXmlHandle element) {
  if (!element) throw LSLException("Invalid XML pointer");
  // The name is copied into the node once, so name() needs no further library call.
  const char* name = binding.natives().lsl_name(element);
  if (!name) throw LSLException("Failed to get XML name");
  return LSLXmlNode(binding, element, name);
}

std::optional<LSLXmlNode> LSLXmlNode::nodeOrNone(LslXmlHandle element) const {
  if (!element) return std::nullopt;
  return fromXmlPtr(*_binding, element);
}

// For an element without children the library's empty element is wrapped as a node, so callers
// must also test isEmpty(), as children() does.
std::optional<LSLXmlNode> LSLXmlNode::firstChild() const { return nodeOrNone(_binding->natives().lsl_first_child(_element)); }
std::optional<LSLXmlNode> LSLXmlNode::lastChild() const { return nodeOrNone(_binding->natives().lsl_last_child(_element)); }
bool LSLXmlNode::isEmpty() const { return _binding->natives().lsl_empty(_element) != 0; }

std::string LSLXmlNode::value() const {
  // The fallback to the element's own value depends on null, not on emptiness: an empty child text
  // is returned as it is.
  if (const char* child = _binding->natives().lsl_child_value(_element)) return child;
  if (const char* own = _binding->natives().lsl_value(_element)) return own;
  throw LSLException("Failed to get XML value");
}

std::vector<LSLXmlNode> LSLXmlNode::children(std::size_t limit) const {
  std::vector<LSLXmlNode> out;
  if (limit == 0) return out;
  auto current = firstChild();
  // The library answers a missing child or sibling with an empty element, not null: the emptiness
  // test and the comparison with the last child end the walk.
  if (!current || current->isEmpty()) return out;
  auto last = lastChild();
  while (true) {
    out.push_back(*current);
    // The limit is tested after each push and before the next sibling is fetched. With three
    // children and limit 2, the second push makes the size 2 and the walk ends there.
    if (out.size() == limit || (last && current->element() == last->element())) break;
    LslXmlHandle next = _binding->natives().lsl_next_sibling(current->element());
    if (!next) break;
    current = fromXmlPtr(*_binding, next);
  }
  return out;
}

std::string LSLXmlNode::childValueNamed(const std::string& name) const {
  const char* text = _binding->withUtf8(name, [&](const char* native) {
    return _binding->natives().lsl_child_value_n(_element, native);
  });
  // Null becomes empty text, so a caller cannot tell an absent child from an empty one.
  return text ? text : "";
}

LSLXmlNode LSLXmlNode::addChildElement(const std::string& name) const {
  if (name.empty()) throw LSLException("Child name cannot be empty");
  LslXmlHandle child = _binding->withUtf8(name, [&](const char* native) {
    return _binding->natives().lsl_append_child(_element, native);
  });
  if (!child) throw LSLException("Failed to add child element: " + name);
  return fromXmlPtr(*_binding, child);
}

LSLXmlNode LSLXmlNode::addChildValue(const std::string& name, const std::string& value) const {
  if (name.empty()) throw LSLException("Child name cannot be empty");
  // The nesting keeps both native copies alive until the append call returns; each is then freed,
  // even if something throws.
  _binding->withUtf8(name, [&](const char* nativeName) {
    return _binding->withUtf8(value, [&](const char* nativeValue) {
      return _binding->natives().lsl_append_child_value(_element, nativeName, nativeValue);
    });
  });
  // Appending puts the child at the end, so it is fetched as the last child instead of from the
  // append call's result.
  LslXmlHandle child = _binding->natives().lsl_last_child(_element);
  if (!child) throw LSLException("Failed to add child value: " + name);
  return fromXmlPtr(*_binding, child);
}

std::string LSLXmlNode::toString() const {
  std::string text = value();
  if (!text.empty()) return "LSLXmlNode[" + _name + "]: " + text;
  // Elements that hold other elements usually have no text of their own, so their direct children
  // are counted instead.
  return "LSLXmlNode[" + _name + "]: " + std::to_string(children().size()) + " children";
}

// --- stream infos

LSLStreamInfo::LSLStreamInfo(LslBinding& binding, std::string streamName, LslContentType streamType, int channelCount,
                             double sampleRate, LSLChannelFormat channelFormat, std::string sourceId,
                             LslInfoHandle handle)
    : LSLObj(binding),
      _streamName(std::move(streamName)),
      _streamType(std::move(streamType)),
      _channelCount(channelCount),
      _sampleRate(sampleRate),
      _channelFormat(channelFormat),
      _sourceId(std::move(sourceId)),
      _handle(handle) {
  // An adopted handle counts as created, which makes LSLStreamInfo::createInfo refuse to replace
  // it. From here on destroy releases it.
  if (handle) markCreated();
}

// Must run before the base destructor, which frees the argument blocks. It does nothing after an
// explicit destroy.
LSLStreamInfo::~LSLStreamInfo() { LSLStreamInfo::destroy(); }

namespace {

// The six fields of an info, read through the library.
struct InfoFields {
  std::string name;
  LslContentType type{"", false};
  int channels = 0;
  double rate = 0;
  LSLChannelFormat format = LSLChannelFormat::float32;
  std::string sourceId;
};

// Throws before any object owns the handle, so on failure the handle stays with the caller. All
// three texts are checked before the registry is touched, so a bad stream adds no content type.
InfoFields readFields(LslBinding& binding, LslInfoHandle handle) {
  auto& natives = binding.natives();
  auto text = [](const char* value, const char* what) {
    if (!value) throw LSLException(std::string("Failed to read stream ") + what);
    std::string copy(value);
    if (!isValidUtf8(copy)) throw LslArgumentError(std::string("Invalid UTF-8 in stream ") + what);
    return copy;
  };
  InfoFields fields;
  fields.name = text(natives.lsl_get_name(handle), "name");
  const std::string typeText = text(natives.lsl_get_type(handle), "type");
  fields.channels = natives.lsl_get_channel_count(handle);
  fields.rate = natives.lsl_get_nominal_srate(handle);
  const lsl_channel_format_t library = channelFormatFromValue(natives.lsl_get_channel_format(handle));
  fields.sourceId = text(natives.lsl_get_source_id(handle), "source id");
  // The lookup comes first because custom() raises for a predefined value such as "EEG". An
  // unknown type is registered as custom, and the next stream with it finds that entry.
  auto known = binding.contentTypes().find(typeText);
  fields.type = known ? *known : binding.contentTypes().custom(typeText);
  // Runs libraryFormat backwards by trying each local format until one maps to the library's
  // value.
  for (LSLChannelFormat candidate : kChannelFormats) {
    if (libraryFormat(candidate) == library) {
      fields.format = candidate;
      break;
    }
  }
  return fields;
}

template <class Info>
std::unique_ptr<Info> wrapHandle(LslBinding& binding, LslInfoHandle handle) {
  InfoFields f = readFields(binding, handle);
  return std::make_unique<Info>(binding, std::move(f.name), std::move(f.type), f.channels, f.rate, f.format,
                                std::move(f.sourceId), handle);
}

}  // namespace

std::unique_ptr<LSLStreamInfo> LSLStreamInfo::fromStreamInfo(LslBinding& binding, LslInfoHandle handle) {
  return wrapHandle<LSLStreamInfo>(binding, handle);
}

LSLStreamInfo& LSLStreamInfo::createInfo() {
  if (created()) throw LSLException("StreamInfo already created");
  char* name = binding().toNative(_streamName);
  char* source = binding().toNative(_sourceId);
  char* type = binding().toNative(_streamType.value());
  // Registered before the library call, so the blocks are freed with this object even if the info
  // is refused.
  addAllocList({name, source, type});
  _handle = natives().lsl_create_streaminfo(name, type, _channelCount, _sampleRate,
                                            static_cast<std::int32_t>(libraryFormat(_channelFormat)), source);
  // A refused info (a negative channel count, say) holds no usable handle: refuse it here rather
  // than pass null to every later call.
  if (!_handle) throw LSLException("Failed to create stream info");
  // A release without lsl_reset_uid gives the info its uid when an outlet is made from it.
  if (!uid() && natives().provides("lsl_reset_uid")) resetUid();
  // Marked last, so created() stays false when an earlier step throws.
  LSLObj::create();
  return *this;
}

void LSLStreamInfo::destroy() {
  // Makes a repeated call, such as the destructor's after an explicit destroy, harmless to the
  // library handle.
  if (destroyed()) return;
  if (_handle) {
    natives().lsl_destroy_streaminfo(_handle);
    _handle = nullptr;
  }
  LSLObj::destroy();
}

std::optional<std::string> LSLStreamInfo::uid() const {
  if (!_handle) return std::nullopt;
  auto text = fromNative(natives().lsl_get_uid(_handle));
  // Missing, empty and malformed uids all count as none, whereas hostname() lets an empty name
  // through.
  if (!text || text->empty() || !isValidUtf8(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> LSLStreamInfo::hostname() const {
  if (!_handle) return std::nullopt;
  auto text = fromNative(natives().lsl_get_hostname(_handle));
  if (!text || !isValidUtf8(*text)) return std::nullopt;
  return text;
}

LslInfoHandle LSLStreamInfo::streamInfo() const {
  if (!_handle) throw LSLException("StreamInfo not created or destroyed");
  return _handle;
}

std::string LSLStreamInfo::resetUid() {
  LslInfoHandle handle = streamInfo();
  const char* fresh = natives().lsl_reset_uid(handle);
  if (!fresh) throw LSLException("Failed to reset UID");
  return fresh;
}

std::unique_ptr<LSLStreamInfoWithMetadata> LSLStreamInfo::copy() const {
  LslInfoHandle copied = natives().lsl_copy_streaminfo(streamInfo());
  if (!copied) throw LSLException("Failed to copy stream info");
  try {
    return LSLStreamInfoWithMetadata::fromStreamInfo(binding(), copied);
  } catch (...) {
    // Reached only when reading the fields failed, before an info took the handle, so it is
    // destroyed once.
    natives().lsl_destroy_streaminfo(copied);
    throw;
  }
}

// Starts inside a bracket that the callers' prefix opens: "LSLStreamInfo[" plus this text gives
// "LSLStreamInfo[uid]{streamName: ...}".
std::string LSLStreamInfo::fieldsText() const {
  std::ostringstream out;
  out << uid().value_or("null") << "]{streamName: " << _streamName << ", streamType: " << _streamType.toString()
      << ", channelCount: " << _channelCount << ", sampleRate: " << _sampleRate
      << ", channelFormat: " << lsl::toString(_channelFormat) << ", sourceId: " << _sourceId
      << ", host: " << hostname().value_or("null") << "}";
  return out.str();
}

std::string LSLStreamInfo::toString() const { return "LSLStreamInfo[" + fieldsText(); }

// Two infos created from the same fields differ, because each has its own handle.
bool LSLStreamInfo::equals(const LSLStreamInfo& other) const {
  return _handle == other._handle && _streamName == other._streamName && _streamType == other._streamType &&
         _channelCount == other._channelCount && _sampleRate == other._sampleRate &&
         _channelFormat == other._channelFormat && _sourceId == other._sourceId && uid() == other.uid();
}

// Mixes the values equals compares, leaving out isCustom, so equal infos hash alike. The hash
// changes when createInfo, destroy or resetUid changes the handle or uid; an info used as a key in
// a hashed container must not go through them.
std::size_t LSLStreamInfo::hash() const {
  std::size_t seed = std::hash<const void*>()(_handle);
  auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(std::hash<std::string>()(_streamName));
  mix(std::hash<std::string>()(_streamType.value()));
  mix(std::hash<int>()(_channelCount));
  mix(std::hash<double>()(_sampleRate));
  mix(std::hash<int>()(static_cast<int>(_channelFormat)));
  mix(std::hash<std::string>()(_sourceId));
  mix(std::hash<std::string>()(uid().value_or("")));
  return seed;
}

std::unique_ptr<LSLStreamInfoWithMetadata> LSLStreamInfoWithMetadata::fromStreamInfo(LslBinding& binding,
                                                                                     LslInfoHandle handle) {
  return wrapHandle<LSLStreamInfoWithMetadata>(binding, handle);
}

LSLStreamInfo& LSLStreamInfoWithMetadata::createInfo() {
  // Repeating the call is allowed here, while the base class raises.
  if (created()) return *this;
  return LSLStreamInfo::createInfo();
}

// The root and its node belong to this info's handle and must not be used after destroy.
LSLDescription LSLStreamInfoWithMetadata::description() const {
  LslInfoHandle handle = streamInfo();
  LslXmlHandle root = natives().lsl_get_desc(handle);
  if (!root) throw LSLException("Failed to get description pointer");
  return LSLDescription{root, LSLXmlNode::fromXmlPtr(binding(), root)};
}

std::string LSLStreamInfoWithMetadata::toString() const { return "LSLStreamInfoWithMetadata[" + fieldsText(); }

bool LSLStreamInfoWithMetadata::equals(const LSLStreamInfo& other) const {
  return dynamic_cast<const LSLStreamInfoWithMetadata*>(&other) != nullptr && LSLStreamInfo::equals(other);
}

std::unique_ptr<LSLStreamInfoWithMetadata> createStreamInfo(LslBinding& binding, const std::string& streamName,
                                                            const LslContentType& streamType, int channelCount,
                                                            double sampleRate, LSLChannelFormat channelFormat,
                                                            const std::string& sourceId) {
  auto info = std::make_unique<LSLStreamInfoWithMetadata>(binding, streamName, streamType, channelCount, sampleRate,
                                                          channelFormat, sourceId);
  info->createInfo();
  return info;
}

}  // namespace quantorium::lsl
