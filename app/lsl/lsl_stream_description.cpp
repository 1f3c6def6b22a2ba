/*
 * Validates stream descriptions, converts device frame numbers to timestamps, and carries
 * descriptions into and out of a native stream info. Both a description built by a caller and one
 * read from the network pass through create(), so its limits and its one-entry-per-key rule hold
 * for either. Writing puts a channels element and then one element per metadata entry under the
 * same XML root. Reading reverses that, but bounds what it takes and falls back to generated
 * channels when the XML doesn't fit the native channel count.
 */
#include "lsl/lsl_stream_description.h"

#include <cmath>

#include "lsl/lsl_binding.h"

namespace quantorium::lsl {

namespace {
// A text from another program cut to a bound, on a character boundary.
std::string bounded(std::string text) {
  // The byte at the cut is the first one dropped. If it is a UTF-8 continuation byte (10xxxxxx), a
  // character straddles the cut, so the cut moves back to that character's lead byte. A three-byte
  // character starting at 4095 leaves 4095 bytes, not 4096 with a broken tail.
  if (text.size() <= kMaxLslDescriptionText) return text;
  std::size_t cut = kMaxLslDescriptionText;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}
}  // namespace

LslStreamDescription LslStreamDescription::create(std::vector<LslChannel> channels, LslMetadata metadata,
                                                  std::string name, std::string sourceId, double nominalRate,
                                                  Options options) {
  // The finite test is needed beside the sign test, because NaN < 0 is false. A rate of 0 passes:
  // it marks an irregular stream.
  if (name.empty() || sourceId.empty() || channels.empty() || channels.size() > kMaxLslChannels ||
      !std::isfinite(nominalRate) || nominalRate < 0) {
    throw LslArgumentError("Invalid LSL stream description");
  }
  LslStreamDescription description;
  description._name = std::move(name);
  description._sourceId = std::move(sourceId);
  description._channels = std::move(channels);
  description._nominalRate = nominalRate;
  description._format = options.format;
  description._uid = std::move(options.uid);
  description._hostname = std::move(options.hostname);
  description._isLocal = options.isLocal;
  // Duplicate keys collapse here: a=1, b=2, a=3 is stored as a=3, b=2. The key keeps its first
  // position and takes its last value.
  for (auto& [key, value] : metadata) {
    bool replaced = false;
    for (auto& entry : description._metadata) {
      if (entry.first == key) {
        entry.second = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) description._metadata.emplace_back(std::move(key), std::move(value));
  }
  return description;
}

// The first match is the only one, since create() leaves no duplicate keys. A missing key gives
// nullopt, which stays distinct from a key stored with an empty value.
std::optional<std::string> LslStreamDescription::metadataValue(const std::string& key) const {
  for (const auto& [entryKey, value] : _metadata) {
    if (entryKey == key) return value;
  }
  return std::nullopt;
}

bool isValidMetadataKey(const std::string& key) {
  // Metadata entries become siblings of the channels element, so an entry of that name would be
  // taken for the channel list when read back.
  if (key.empty() || key == "channels") return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(key.front())) return false;
  for (char c : key) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

LslFrameClock::LslFrameClock(std::int64_t anchorFrame, double anchorTime, double frameRate)
    : _anchorFrame(anchorFrame), _anchorTime(anchorTime), _frameRate(frameRate) {
  // timestampFor() divides by the rate, so zero has to be refused here.
  if (!std::isfinite(frameRate) || frameRate <= 0 || !std::isfinite(anchorTime) || anchorTime <= 0) {
    throw LslArgumentError("Invalid acquisition clock anchor");
  }
}

// Works from the anchor every time, so rounding errors don't add up over a long recording. With
// anchor frame 1000 at 50.0 s and 250 frames per second, frame 1500 gives 50.0 + 500 / 250 = 52.0.
// The subtraction is done in integers, before the conversion to double.
double LslFrameClock::timestampFor(std::int64_t frame) const {
  if (frame < _anchorFrame) throw LslStateError("Frame counter reset; establish a new acquisition epoch");
  return _anchorTime + static_cast<double>(frame - _anchorFrame) / _frameRate;
}

std::unique_ptr<LSLStreamInfoWithMetadata> writeStreamInfo(LslBinding& binding, const LslStreamDescription& description) {
  // Checked before anything native exists, so a refused key leaves nothing to release.
  for (const auto& [key, value] : description.metadata()) {
    if (!isValidMetadataKey(key)) throw LslArgumentError("Invalid metadata key");
  }
  const bool marker = description.format() == LslValueFormat::marker;
  // Format and content type go together: markers are string channels, anything else is sent as
  // double64 under the custom type.
  LslContentType type = marker ? binding.contentTypes().markers() : binding.contentTypes().custom("ZelvoMeasurement");
  auto info = createStreamInfo(binding, description.name(), type, static_cast<int>(description.channels().size()),
                               description.nominalRate(), marker ? LSLChannelFormat::string : LSLChannelFormat::double64,
                               description.sourceId());
  LSLXmlNode root = info->description().value;
  LSLXmlNode channels = root.addChildElement("channels");
  for (const auto& channel : description.channels()) {
    LSLXmlNode element = channels.addChildElement("channel");
    element.addChildValue("label", channel.label);
    element.addChildValue("unit", channel.unit);
    element.addChildValue("type", channel.type);
  }
  // The root and channels elements share one parent, which is why the keys were checked above.
  for (const auto& [key, value] : description.metadata()) root.addChildValue(key, value);
  return info;
}

LslStreamDescription readStreamDescription(const LSLStreamInfo& info, bool withXml,
                                           bool isLocal) {
  // The count comes from another program and sizes the allocations below, so it is checked before
  // the first reserve.
  const int count = info.channelCount();
  if (count < 1 || static_cast<std::size_t>(count) > kMaxLslChannels) {
    throw LslArgumentError("Invalid LSL stream description");
  }
  std::vector<LslChannel> channels;
  channels.reserve(static_cast<std::size_t>(count));
  // Fallback channels CH1, CH2 and so on, with no unit and the stream's own type. They stay in
  // place unless the XML describes exactly `count` channels.
  for (int n = 1; n <= count; ++n) channels.push_back({"CH" + std::to_string(n), "", info.streamType().value()});
  LslMetadata metadata;
  if (withXml) {
    const auto* full = dynamic_cast<const LSLStreamInfoWithMetadata*>(&info);
    if (full) {
      LSLXmlNode root = full->description().value;
      bool channelsSeen = false;
      // The channels element and the metadata entries; what lies beyond is never read.
      for (const auto& child : root.children(kMaxLslMetadataEntries + 1)) {
        // The first channels element wins, even if its content turns out not to match. Later ones
        // are skipped and don't become metadata.
        if (child.name() == "channels") {
          if (channelsSeen) continue;
          channelsSeen = true;
          std::vector<LslChannel> described;
          // Leaves room for foreign elements between the channels without reading an endless list:
          // 8 channels allow 32 children.
          for (const auto& element : child.children(2 * static_cast<std::size_t>(count) + 16)) {
            if (element.name() != "channel") continue;
            // More elements than channels can never match: stop before taking memory for them.
            if (described.size() == static_cast<std::size_t>(count)) {
              // Since count is at least 1, an emptied list can't equal it below, and the fallback
              // channels remain.
              described.clear();
              break;
            }
            described.push_back({bounded(element.childValueNamed("label")), bounded(element.childValueNamed("unit")),
                                 bounded(element.childValueNamed("type"))});
          }
          // All or nothing: a list that is too short is dropped whole, so labels never shift onto
          // the wrong channel.
          if (described.size() == static_cast<std::size_t>(count)) channels = std::move(described);
          continue;
        }
        std::string value = bounded(child.value());
        bool replaced = false;
        for (auto& entry : metadata) {
          if (entry.first == child.name()) {
            entry.second = value;
            replaced = true;
          }
        }
        // The limit stops new keys only; a repeated key still updates its entry when the list is
        // full.
        if (!replaced && metadata.size() < kMaxLslMetadataEntries) metadata.emplace_back(child.name(), value);
      }
    }
  }
  std::string sourceId = info.sourceId();
  const std::string uid = info.uid().value_or("");
  // create() refuses an empty source id, yet a stream may be published without one. A uid of abc
  // gives anonymous:abc.
  if (sourceId.empty()) sourceId = "anonymous:" + uid;
  LslStreamDescription::Options options;
  // Integer and float formats alike count as numeric; only string channels make a marker stream.
  options.format = info.channelFormat() == LSLChannelFormat::string ? LslValueFormat::marker : LslValueFormat::numeric;
  options.uid = uid;
  options.hostname = info.hostname().value_or("");
  options.isLocal = isLocal;
  return LslStreamDescription::create(std::move(channels), std::move(metadata), info.streamName(), sourceId,
                                      info.sampleRate(), std::move(options));
}

}  // namespace quantorium::lsl
