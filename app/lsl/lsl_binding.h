#pragma once
// The thin binding of the LSL library: the objects that own native resources (LSLObj and its
// subclasses), the channel formats and content types, stream infos and the XML nodes of their
// descriptions. Everything here lives in the LSL worker and is used from its one thread.
//
// LslBinding is the binding's context: the natives, the native memory it hands out (counted, so a
// leak or a double free shows), the content-type registry and the push/pull mapper. The worker owns
// one; every binding object keeps a reference to it and must not outlive it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lsl/lsl_errors.h"
#include "lsl/lsl_natives.h"
#include "lsl/lsl_value.h"

namespace quantorium::lsl {

class LSLMapper;


// Blocks from the process allocator, each freed with the matching free.
class NativeMemory {
 public:
  void* allocate(std::size_t bytes);
  void* allocateZeroed(std::size_t bytes);
  void release(void* block);
  // Blocks handed out and not yet released.
  std::int64_t liveBlocks() const { return _live; }

 private:
  std::int64_t _live = 0;
};

class LslContentType {
 public:
  LslContentType(std::string value, bool isCustom) : _value(std::move(value)), _isCustom(isCustom) {}
  const std::string& value() const { return _value; }
  bool isCustom() const { return _isCustom; }
  bool operator==(const LslContentType&) const = default;
  std::string toString() const;

 private:
  std::string _value;
  bool _isCustom;
};

// The registry of content types: the predefined ones, then the custom ones in order of creation.
class LslContentTypes {
 public:
  LslContentTypes();
  // The entry of a custom type, registered at its first use; a predefined value raises
  // LslArgumentError.
  LslContentType custom(const std::string& value);
  // The first entry with that value, if any.
  std::optional<LslContentType> find(const std::string& value) const;
  LslContentType markers() const { return *find("Markers"); }
  const std::vector<LslContentType>& entries() const { return _entries; }

 private:
  std::vector<LslContentType> _entries;
};

enum class LSLChannelFormat { float32, double64, int8, int16, int32, int64, string, undefined };
inline constexpr LSLChannelFormat kChannelFormats[] = {
    LSLChannelFormat::float32, LSLChannelFormat::double64, LSLChannelFormat::int8,   LSLChannelFormat::int16,
    LSLChannelFormat::int32,   LSLChannelFormat::int64,    LSLChannelFormat::string, LSLChannelFormat::undefined};
lsl_channel_format_t libraryFormat(LSLChannelFormat format);
std::string toString(LSLChannelFormat format);

// What an inlet's values are, by its format.
enum class LslValueType { real, integer, text, none };
LslValueType valueTypeOf(LSLChannelFormat format);
std::string toString(LslValueType type);

class LslBinding {
 public:
  explicit LslBinding(std::shared_ptr<LslNatives> natives);
  ~LslBinding();
  LslBinding(const LslBinding&) = delete;
  LslBinding& operator=(const LslBinding&) = delete;

  LslNatives& natives() { return *_natives; }
  NativeMemory& memory() { return _memory; }
  LslContentTypes& contentTypes() { return _contentTypes; }
  LSLMapper& mapper();

  // A temporary NUL-terminated copy of `text` for one call, freed in every case.
  template <class Action>
  auto withUtf8(const std::string& text, Action action) {
    char* copy = toNative(text);
    struct Free {
      LslBinding& binding;
      char* copy;
      ~Free() { binding.memory().release(copy); }
    } guard{*this, copy};
    return action(static_cast<const char*>(copy));
  }
  // A copy of `text` in native memory, owned by the caller.
  char* toNative(const std::string& text);

 private:
  std::shared_ptr<LslNatives> _natives;
  NativeMemory _memory;
  LslContentTypes _contentTypes;
  std::unique_ptr<LSLMapper> _mapper;
};

// The text of a library text, or nothing for null.
std::optional<std::string> fromNative(const char* text);
bool isValidUtf8(const std::string& text);

// The exception for a failed library call: LSLTimeout for code -1, LSLException otherwise.
std::unique_ptr<LSLException> lslError(LslBinding& binding, const std::string& context, std::int32_t code);
[[noreturn]] void raiseLslError(LslBinding& binding, const std::string& context, std::int32_t code);

// The base of every object that owns native resources.
class LSLObj {
 public:
  explicit LSLObj(LslBinding& binding) : _binding(binding) {}
  virtual ~LSLObj();
  LSLObj(const LSLObj&) = delete;
  LSLObj& operator=(const LSLObj&) = delete;

  bool created() const { return _created; }
  bool destroyed() const { return _destroyed; }
  LSLObj& create();
  virtual void destroy();
  void addAllocList(const std::vector<void*>& blocks);
  std::size_t allocationCount() const { return _allocations.size(); }
  // True unless the result is lsl_no_error; a number without a mirror raises LslArgumentError.
  static bool error(std::int64_t result);

 protected:
  void markCreated() { _created = true; }
  void freeArgs();
  LslBinding& binding() const { return _binding; }
  LslNatives& natives() const { return _binding.natives(); }

 private:
  LslBinding& _binding;
  std::vector<void*> _allocations;
  bool _created = false;
  bool _destroyed = false;
};

class LSLXmlNode {
 public:
  // Raises "Invalid XML pointer" for null, "Failed to get XML name" when the name is null.
  static LSLXmlNode fromXmlPtr(LslBinding& binding, LslXmlHandle element);

  LslXmlHandle element() const { return _element; }
  const std::string& name() const { return _name; }
  std::optional<LSLXmlNode> firstChild() const;
  std::optional<LSLXmlNode> lastChild() const;
  bool isEmpty() const;
  std::string value() const;
  // In document order; at most `limit` of them, for descriptions from another program.
  std::vector<LSLXmlNode> children(std::size_t limit = SIZE_MAX) const;
  std::string childValueNamed(const std::string& name) const;
  LSLXmlNode addChildElement(const std::string& name) const;
  LSLXmlNode addChildValue(const std::string& name, const std::string& value) const;
  std::string toString() const;
  bool operator==(const LSLXmlNode& other) const { return _element == other._element; }

 private:
  LSLXmlNode(LslBinding& binding, LslXmlHandle element, std::string name)
      : _binding(&binding), _element(element), _name(std::move(name)) {}
  std::optional<LSLXmlNode> nodeOrNone(LslXmlHandle element) const;

  LslBinding* _binding;
  LslXmlHandle _element;
  std::string _name;
};

struct LSLDescription {
  LslXmlHandle root;
  LSLXmlNode value;
};

class LSLStreamInfoWithMetadata;

class LSLStreamInfo : public LSLObj {
 public:
  LSLStreamInfo(LslBinding& binding, std::string streamName, LslContentType streamType, int channelCount,
                double sampleRate, LSLChannelFormat channelFormat, std::string sourceId,
                LslInfoHandle handle = nullptr);
  ~LSLStreamInfo() override;

  // Wraps a handle the caller owns; reads the fields through the library.
  static std::unique_ptr<LSLStreamInfo> fromStreamInfo(LslBinding& binding, LslInfoHandle handle);

  virtual LSLStreamInfo& createInfo();
  void destroy() override;

  const std::string& streamName() const { return _streamName; }
  const LslContentType& streamType() const { return _streamType; }
  int channelCount() const { return _channelCount; }
  double sampleRate() const { return _sampleRate; }
  LSLChannelFormat channelFormat() const { return _channelFormat; }
  const std::string& sourceId() const { return _sourceId; }
  bool hasHandle() const { return _handle != nullptr; }

  std::optional<std::string> uid() const;
  std::optional<std::string> hostname() const;
  // The handle; raises "StreamInfo not created or destroyed" without one.
  LslInfoHandle streamInfo() const;
  std::string resetUid();
  std::unique_ptr<LSLStreamInfoWithMetadata> copy() const;
  virtual std::string toString() const;
  // Same handle (or none), fields and uid; an info with metadata equals only another one.
  virtual bool equals(const LSLStreamInfo& other) const;
  bool operator==(const LSLStreamInfo& other) const { return equals(other); }
  std::size_t hash() const;

 protected:
  std::string fieldsText() const;

 private:
  std::string _streamName;
  LslContentType _streamType;
  int _channelCount;
  double _sampleRate;
  LSLChannelFormat _channelFormat;
  std::string _sourceId;
  LslInfoHandle _handle;
};

class LSLStreamInfoWithMetadata : public LSLStreamInfo {
 public:
  using LSLStreamInfo::LSLStreamInfo;
  static std::unique_ptr<LSLStreamInfoWithMetadata> fromStreamInfo(LslBinding& binding, LslInfoHandle handle);
  LSLStreamInfo& createInfo() override;
  LSLDescription description() const;
  std::string toString() const override;
  bool equals(const LSLStreamInfo& other) const override;
};

// LSL.createStreamInfo: a created info the caller owns and must destroy.
std::unique_ptr<LSLStreamInfoWithMetadata> createStreamInfo(LslBinding& binding, const std::string& streamName,
                                                            const LslContentType& streamType, int channelCount,
                                                            double sampleRate, LSLChannelFormat channelFormat,
                                                            const std::string& sourceId);

}  // namespace quantorium::lsl
