#pragma once
// How the rest of the system sees an LSL stream, without the binding: the immutable description
// (name, source id, channels, rate, format, uid, host, whether it is one of ours, metadata) and
// the frame clock that turns device frame numbers into LSL timestamps. Also how a description is
// written into a stream info's XML and read back from what another program published.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quantorium::lsl {

class LslBinding;
class LSLStreamInfo;
class LSLStreamInfoWithMetadata;

enum class LslValueFormat { numeric, marker };

struct LslChannel {
  std::string label;
  std::string unit;
  std::string type;
  bool operator==(const LslChannel&) const = default;
};

// Insertion-ordered; a later entry with the same key replaces the value in place.
using LslMetadata = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kMaxLslChannels = 8192;
// Bounds on what is read from another program's description before memory is taken for it.
inline constexpr std::size_t kMaxLslMetadataEntries = 256;
inline constexpr std::size_t kMaxLslDescriptionText = 4096;

class LslStreamDescription {
 public:
  struct Options {
    LslValueFormat format = LslValueFormat::numeric;
    std::string uid;
    std::string hostname;
    bool isLocal = false;
  };
  // LslArgumentError "Invalid LSL stream description" for an empty name or source id, 0 or more
  // than 8192 channels, or a rate that is negative or not finite.
  static LslStreamDescription create(std::vector<LslChannel> channels, LslMetadata metadata, std::string name,
                                     std::string sourceId, double nominalRate, Options options);
  static LslStreamDescription create(std::vector<LslChannel> channels, LslMetadata metadata, std::string name,
                                     std::string sourceId, double nominalRate) {
    return create(std::move(channels), std::move(metadata), std::move(name), std::move(sourceId), nominalRate, {});
  }

  const std::string& name() const { return _name; }
  const std::string& sourceId() const { return _sourceId; }
  const std::vector<LslChannel>& channels() const { return _channels; }
  double nominalRate() const { return _nominalRate; }
  LslValueFormat format() const { return _format; }
  const std::string& uid() const { return _uid; }
  const std::string& hostname() const { return _hostname; }
  bool isLocal() const { return _isLocal; }
  const LslMetadata& metadata() const { return _metadata; }
  std::optional<std::string> metadataValue(const std::string& key) const;
  bool operator==(const LslStreamDescription&) const = default;

 private:
  LslStreamDescription() = default;
  std::string _name;
  std::string _sourceId;
  std::vector<LslChannel> _channels;
  double _nominalRate = 0;
  LslValueFormat _format = LslValueFormat::numeric;
  std::string _uid;
  std::string _hostname;
  bool _isLocal = false;
  LslMetadata _metadata;
};

// ^[a-zA-Z_][a-zA-Z0-9_]*$ and not "channels".
bool isValidMetadataKey(const std::string& key);

class LslFrameClock {
 public:
  // LslArgumentError "Invalid acquisition clock anchor" unless rate and anchor time are finite and > 0.
  LslFrameClock(std::int64_t anchorFrame, double anchorTime, double frameRate);
  // LslStateError "Frame counter reset; establish a new acquisition epoch" below the anchor.
  double timestampFor(std::int64_t frame) const;
  std::int64_t anchorFrame() const { return _anchorFrame; }
  double anchorTime() const { return _anchorTime; }
  double frameRate() const { return _frameRate; }

 private:
  std::int64_t _anchorFrame;
  double _anchorTime;
  double _frameRate;
};

// A new created stream info carrying the description (channels element, then metadata); the
// caller owns it. An invalid metadata key raises LslArgumentError "Invalid metadata key" and
// leaves nothing behind.
std::unique_ptr<LSLStreamInfoWithMetadata> writeStreamInfo(LslBinding& binding, const LslStreamDescription& description);

// The description of a stream another program published. `withXml` for infos that carry their
// description (full infos), not for the short infos of a resolution.
LslStreamDescription readStreamDescription(const LSLStreamInfo& info, bool withXml,
                                           bool isLocal);

}  // namespace quantorium::lsl
