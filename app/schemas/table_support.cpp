/*
 * Opens serialized FlatBuffers roots for the read views and produces finished buffers for the
 * object builders. On the way in, a buffer is checked for size, aligned if needed, verified, and
 * only then searched for invalid text. On the way out, texts are repaired before they are stored,
 * so they pass the same UTF-8 test that reading applies. Both directions share one sequence
 * decoder, which keeps their idea of valid text identical.
 */
#include "schemas/table_support.h"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>

#include "schemas/util.h"

namespace quantorium::zelvo_buffers {

std::string invalidEnumValueText(std::int64_t value, std::string_view ending) {
  return "Invalid value " + std::to_string(value) + std::string(ending);
}

namespace detail {

namespace {

constexpr std::size_t kAlignment = 8;

const flatbuffers::Table* asTable(const std::uint8_t* table) {
  return reinterpret_cast<const flatbuffers::Table*>(table);
}

}  // namespace

// The order matters: the text check follows offsets without bounds checks of its own, so it may
// run only after `verify` has accepted the buffer. A null `textsAreValid` skips that step.
Result<std::string, OpenedRoot> openRoot(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner,
                                         std::string_view tableName,
                                         VerifyFunction verify, TextCheckFunction textsAreValid) {
  const std::string what = "Invalid " + std::string(tableName) + " buffer of " + std::to_string(bytes.size()) + " bytes: ";
  if (bytes.size() < sizeof(flatbuffers::uoffset_t)) return Failure(what + "too short for a root offset");
  if (bytes.size() >= FLATBUFFERS_MAX_BUFFER_SIZE) return Failure(what + "too long");

  BufferRef buffer{bytes.data(), std::move(owner)};
  // A vector of 64-bit words gives the copy 8-byte alignment. The word count rounds up, so 21
  // bytes take (21 + 7) / 8 = 3 words; verification still uses the original length, leaving the
  // spare bytes out.
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % kAlignment != 0) {
    // The tables are laid out for aligned reads; a buffer cut out of a file at any position is copied once.
    auto copy = std::make_shared<std::vector<std::uint64_t>>((bytes.size() + kAlignment - 1) / kAlignment);
    std::memcpy(copy->data(), bytes.data(), bytes.size());
    buffer.data = reinterpret_cast<const std::uint8_t*>(copy->data());
    // Replaces the caller's owner, since the views now read the copy. Moving the shared pointer
    // leaves the words where they are, so `data` stays valid.
    buffer.owner = std::move(copy);
  }
  if (!verify(buffer.data, bytes.size())) return Failure(what + "its tables are malformed or lie outside it");
  const auto root = loadScalar<std::uint32_t>(buffer.data);
  if (textsAreValid != nullptr && !textsAreValid(buffer.data + root)) return Failure(what + "a text is not valid UTF-8");
  return Success(OpenedRoot{std::move(buffer), root});
}

namespace {

// Length of the valid UTF-8 sequence that starts at `at`, or 0 when none does.
std::size_t utf8SequenceLength(const unsigned char* bytes, std::size_t size, std::size_t at) {
  // The lead byte's high bits give the length and its low bits start the code point. C3 A9 has
  // length 2 and gives (0x03 << 6) | 0x29 = 0xE9.
  const unsigned char lead = bytes[at];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t codePoint = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and the check keeps the loop below
  // within the bytes.
  if (at + length > size) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((bytes[at + k] & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (bytes[at + k] & 0x3F);
  }
  // Indexed by length; the first two entries are placeholders. The minimum rejects overlong forms:
  // C0 80 decodes to 0, below 0x80. Surrogates and values above 0x10FFFF are refused as well.
  constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kSmallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

// The text with every byte that starts no valid sequence replaced by U+FFFD, so that no writer
// stores a text that readers reject.
std::string validUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceLength(bytes, text.size(), i);
    if (length == 0) {
      // Only one byte is skipped, so decoding resumes at the very next one: a cut-off E2 82
      // becomes two replacement characters. Each takes three bytes, so the result can outgrow the
      // reserved size.
      result += "\xEF\xBF\xBD";
      ++i;
    } else {
      result.append(text.substr(i, length));
      i += length;
    }
  }
  return result;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceLength(bytes, text.size(), i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// GetPointer gives null for an absent field, which counts as valid here and in the three checks
// below.
bool stringIsValidUtf8(const std::uint8_t* table, std::uint16_t fieldOffset) {
  const auto* text = asTable(table)->GetPointer<const flatbuffers::String*>(fieldOffset);
  return text == nullptr || isValidUtf8(text->string_view());
}

bool stringVectorIsValidUtf8(const std::uint8_t* table, std::uint16_t fieldOffset) {
  const auto* texts =
      asTable(table)->GetPointer<const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>*>(fieldOffset);
  if (texts == nullptr) return true;
  return std::all_of(texts->begin(), texts->end(), [](const flatbuffers::String* text) { return isValidUtf8(text->string_view()); });
}

// `check` receives the child table's own position, so checks can be nested to follow the tables
// downwards.
bool tableFieldTextsAreValid(const std::uint8_t* table, std::uint16_t fieldOffset, TextCheckFunction check) {
  const auto* child = asTable(table)->GetPointer<const std::uint8_t*>(fieldOffset);
  return child == nullptr || check(child);
}

bool tableVectorTextsAreValid(const std::uint8_t* table, std::uint16_t fieldOffset, TextCheckFunction check) {
  const auto* tables =
      asTable(table)->GetPointer<const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::Table>>*>(fieldOffset);
  if (tables == nullptr) return true;
  for (flatbuffers::uoffset_t i = 0; i < tables->size(); ++i) {
    if (!check(reinterpret_cast<const std::uint8_t*>(tables->Get(i)))) return false;
  }
  return true;
}

// Repair comes before the separator replacement, so the replacement works on the text that will
// actually be stored. The raw offset is returned because the header only forward-declares the
// builder.
std::uint32_t writeText(flatbuffers::FlatBufferBuilder& builder, std::string_view text) {
  const std::string stored = isValidUtf8(text) ? textWithoutBufferSeparator(text) : textWithoutBufferSeparator(validUtf8(text));
  return builder.CreateString(stored).o;
}

std::uint32_t writeTextVector(flatbuffers::FlatBufferBuilder& builder, const std::vector<std::string>& texts) {
  std::vector<flatbuffers::Offset<flatbuffers::String>> offsets;
  offsets.reserve(texts.size());
  // Each string is finished before the vector is started, as FlatBuffers does not allow one to be
  // built inside the other.
  for (const auto& text : texts) offsets.emplace_back(writeText(builder, text));
  return builder.CreateVector(offsets).o;
}

// `finish` must write everything the root refers to and return the root table's offset. The
// capacity is only a starting size; the builder grows as needed.
std::vector<std::uint8_t> finishedBytes(const void* objectBuilder, FinishFunction finish) {
  constexpr std::size_t kInitialCapacity = 1024;
  flatbuffers::FlatBufferBuilder builder(kInitialCapacity);
  const auto root = finish(objectBuilder, builder);
  builder.Finish(flatbuffers::Offset<flatbuffers::Table>(root));
  // Copies the bytes out, because the builder frees its memory on return.
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

}  // namespace detail

}  // namespace quantorium::zelvo_buffers
