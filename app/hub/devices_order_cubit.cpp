/*
 * Keeps the user's drag order of sections, devices and cameras, and works out which body side a
 * label names. Each reorder method copies the state, rearranges one list and emits the copy; the
 * sorted getters lay the stored order over what is present now. The codec turns the four lists
 * into JSON and back for the persisted base class. The side functions keep no state: a label is
 * normalised, searched for a side, and the side is mapped to a rank for sorting.
 */
#include "hub/devices_order_cubit.h"

#include <nlohmann/json.hpp>

#include <set>

namespace quantorium {

namespace {

using Json = nlohmann::ordered_json;

// Plain ASCII test, so digits, punctuation, upper-case letters and bytes of non-ASCII characters
// all count as word boundaries. Callers therefore pass text that is already in lower case.
bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// The word stands on its own: no letter a-z right before or after it.
bool hasWord(const std::string& text, std::string_view word) {
  // Goes on after a rejected hit, because a later one may stand alone: in "leftover left" the
  // first hit fails on the "o" behind it and the second one counts.
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool before = at == 0 || !isLowerLetter(text[at - 1]);
    const auto end = at + word.size();
    const bool after = end == text.size() || !isLowerLetter(text[end]);
    if (before && after) return true;
  }
  return false;
}

// A single letter at the start: "l", "L-12", "r 3".
bool startsWithSideLetter(const std::string& text, char letter) {
  return !text.empty() && text[0] == letter && (text.size() == 1 || !isLowerLetter(text[1]));
}

// Trims white space and lowers A-Z only, independent of the locale; other bytes stay as they are.
// A blank label becomes empty, which matches no side.
std::string normalizedLabel(std::string_view label) {
  const auto first = label.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return "";
  const auto last = label.find_last_not_of(" \t\r\n\f\v");
  std::string text(label.substr(first, last - first + 1));
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// All or nothing: a missing key, a value that is no array or a single entry that is no string
// fails the whole list. An empty array is a valid, empty list.
Result<std::string, std::vector<std::string>> textList(const Json& json, const char* key) {
  const auto found = json.find(key);
  if (found == json.end() || !found->is_array()) return Failure(std::string("\"") + key + "\" is not a list");
  std::vector<std::string> texts;
  for (const auto& item : *found) {
    if (!item.is_string()) return Failure(std::string("\"") + key + "\" holds a value that is not a text");
    texts.push_back(item.get<std::string>());
  }
  return Success(std::move(texts));
}

// The linear search needs only == from T and keeps the order, at quadratic cost, which suits short
// lists.
template <class T>
std::vector<T> firstOccurrences(const std::vector<T>& list) {
  std::vector<T> kept;
  for (const auto& item : list)
    if (std::find(kept.begin(), kept.end(), item) == kept.end()) kept.push_back(item);
  return kept;
}

// Moves from onto to's place; nothing when they stand at the same place.
template <class T>
std::optional<std::vector<T>> moved(std::vector<T> list, const T& from, const T& to) {
  if (std::find(list.begin(), list.end(), from) == list.end()) list.push_back(from);
  if (std::find(list.begin(), list.end(), to) == list.end()) list.push_back(to);
  const auto i = std::find(list.begin(), list.end(), from) - list.begin();
  // Both places are taken before the erase, so the item ends up at the index the target had. In
  // [a, b, c], a onto c gives [b, c, a], and c onto a gives [c, a, b].
  const auto j = std::find(list.begin(), list.end(), to) - list.begin();
  if (i == j) return std::nullopt;
  const T item = list[static_cast<std::size_t>(i)];
  list.erase(list.begin() + i);
  // After the erase the size equals the highest possible j, so the insert position is at most the
  // end.
  list.insert(list.begin() + std::min<std::ptrdiff_t>(j, static_cast<std::ptrdiff_t>(list.size())), item);
  return list;
}

std::string joinedLabels(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return "[" + text + "]";
}

}  // namespace

std::string DevicesOrderState::toString() const {
  std::vector<std::string> sections;
  for (const auto section : manageDevicePageSectionOrder) sections.emplace_back(nameOf(section));
  return "DevicesOrderState(manageDevicePageSectionOrder: " + joinedLabels(sections) +
         ", manageDevicePageHulvaOrder: " + joinedLabels(manageDevicePageHulvaOrder) +
         ", cameraDevicesPageOrder: " + joinedLabels(cameraDevicesPageOrder) +
         ", measurementPageDeviceOrder: " + joinedLabels(measurementPageDeviceOrder) + ")";
}

// Repeats in either list are taken once. Present [a, b, c] with stored [c, x, a] gives [c, a, b]:
// x is skipped and b follows.
std::vector<std::string> sortedKeys(const std::vector<std::string>& present, const std::vector<std::string>& stored) {
  const std::set<std::string> presentSet(present.begin(), present.end());
  std::vector<std::string> result;
  std::set<std::string> taken;
  for (const auto& key : stored)
    if (presentSet.contains(key) && taken.insert(key).second) result.push_back(key);
  for (const auto& key : present)
    if (taken.insert(key).second) result.push_back(key);
  return result;
}

// The field names and section names are the stored format, so renaming one makes orders saved
// earlier unreadable. Sections are stored by name, not by number, which lets the enumerators
// change their order.
PersistedStateCodec<DevicesOrderState> DevicesOrderCubit::codec() {
  return {
      [](const DevicesOrderState& state) {
        Json json;
        Json sections = Json::array();
        for (const auto section : state.manageDevicePageSectionOrder) sections.push_back(std::string(nameOf(section)));
        json["manageDevicePageSectionOrder"] = std::move(sections);
        json["manageDevicePageHulvaOrder"] = state.manageDevicePageHulvaOrder;
        json["cameraDevicesPageOrder"] = state.cameraDevicesPageOrder;
        json["measurementPageDeviceOrder"] = state.measurementPageDeviceOrder;
        return json;
      },
      [](const Json& json) -> Result<std::string, DevicesOrderState> {
        if (!json.is_object()) return Failure(std::string("the stored device order is not a JSON object"));
        return bailOnFail([&]() -> Result<std::string, DevicesOrderState> {
          DevicesOrderState state;
          // A new state already holds the three default sections; without the clear, the stored
          // ones would be appended behind them.
          state.manageDevicePageSectionOrder.clear();
          for (const auto& text : ~textList(json, "manageDevicePageSectionOrder")) {
            const auto section = enumFromName<DeviceSection>(text);
            if (!section) return Failure("unknown device section \"" + text + "\"");
            state.manageDevicePageSectionOrder.push_back(*section);
          }
          state.manageDevicePageHulvaOrder = ~textList(json, "manageDevicePageHulvaOrder");
          state.cameraDevicesPageOrder = ~textList(json, "cameraDevicesPageOrder");
          state.measurementPageDeviceOrder = ~textList(json, "measurementPageDeviceOrder");
          return Success(std::move(state));
        });
      },
  };
}

DevicesOrderCubit::DevicesOrderCubit(DevicesOrderState initial, std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(std::move(initial), std::string(kDevicesOrderStorageKey), codec(), std::move(store)) {}

// State and view type are left out of the key, so a device keeps its place when either changes.
std::string DevicesOrderCubit::extractDeviceKeyFromWidget(const ViewKey& key) {
  if (const auto* device = std::get_if<DeviceViewKey>(&key)) return device->deviceId;
  if (const auto* text = std::get_if<std::string>(&key)) return *text;
  return "";
}

// Drops repeated sections and adds those the stored list lacks: a stored [camera] gives camera,
// hulva, trevanis. A new section must be added to the fixed list here, or it stays hidden until it
// is stored.
std::vector<DeviceSection> DevicesOrderCubit::getSortedManageDevicePageSectionKeys() const {
  std::vector<DeviceSection> sorted;
  for (const auto section : state().manageDevicePageSectionOrder)
    if (std::find(sorted.begin(), sorted.end(), section) == sorted.end()) sorted.push_back(section);
  for (const auto section : {DeviceSection::hulva, DeviceSection::trevanis, DeviceSection::camera})
    if (std::find(sorted.begin(), sorted.end(), section) == sorted.end()) sorted.push_back(section);
  return sorted;
}

std::vector<std::string> DevicesOrderCubit::getSortedCameraDevicesPageCameras(
    const std::vector<std::string>& cameraIds) const {
  return sortedByStoredOrder(cameraIds, [](const std::string& id) { return extractCameraId(id); },
                             state().cameraDevicesPageOrder);
}

std::vector<std::string> DevicesOrderCubit::reorderedList(std::vector<std::string> list, const std::string& from,
                                                          const std::string& to) {
  // Appended here as well as in moved, which works on its own copy: when it returns nothing, the
  // list given back must still hold the added key.
  if (std::find(list.begin(), list.end(), from) == list.end()) list.push_back(from);
  if (std::find(list.begin(), list.end(), to) == list.end()) list.push_back(to);
  auto result = moved(list, from, to);
  // A move can bring repeats together: with [a, b, a], a onto b gives [b, a, a], which is cut to
  // [b, a].
  return result ? firstOccurrences(*result) : list;
}

// Dropping a section on itself emits nothing.
void DevicesOrderCubit::reorderSection(DeviceSection from, DeviceSection to) {
  auto result = moved(state().manageDevicePageSectionOrder, from, to);
  if (!result) return;
  auto next = state();
  next.manageDevicePageSectionOrder = std::move(*result);
  emit(std::move(next));
}

// Works on the whole stored list, so keys of devices that are absent now stay in it and keep their
// order for when they return.
void DevicesOrderCubit::reorderHulva(const std::string& from, const std::string& to) {
  auto next = state();
  next.manageDevicePageHulvaOrder = reorderedList(next.manageDevicePageHulvaOrder, from, to);
  emit(std::move(next));
}

void DevicesOrderCubit::reorderCamera(const std::string& from, const std::string& to) {
  auto next = state();
  next.cameraDevicesPageOrder = reorderedList(next.cameraDevicesPageOrder, from, to);
  emit(std::move(next));
}

void DevicesOrderCubit::reorderMeasure(const std::string& from, const std::string& to) {
  auto next = state();
  next.measurementPageDeviceOrder = reorderedList(next.measurementPageDeviceOrder, from, to);
  emit(std::move(next));
}

// ---- Body-side order -------------------------------------------------------------------------

Chirality chiralityFromLabel(std::string_view label) {
  const auto text = normalizedLabel(label);
  // Left is tested first, so a label naming both sides counts as left.
  if (hasWord(text, "left") || startsWithSideLetter(text, 'l')) return Chirality::left;
  if (hasWord(text, "right") || startsWithSideLetter(text, 'r')) return Chirality::right;
  return Chirality::none;
}

// No configuration counts as no side, which ranks in the middle.
Chirality chiralityFromConfiguration(const std::optional<TesmarConfiguration>& configuration) {
  return chiralityFromLabel(configuration ? configuration->sensorGeometry().sensorChirality() : std::string());
}

// The host name also decides when a selected name exists but tells no side, such as "Insole 3".
Chirality chiralityFromDeviceName(const std::optional<std::string>& selectedName, const TesmarDevice& device) {
  const auto side = chiralityFromLabel(selectedName.value_or(""));
  if (side != Chirality::none) return side;
  return chiralityFromLabel(device.hostname().value_or(""));
}

// Only the order of the numbers matters to the sort: no side must stay between left and right.
int bodySideRank(Chirality chirality) {
  switch (chirality) {
    case Chirality::left: return 0;
    case Chirality::right: return 4;
    case Chirality::none: return 2;
  }
  return 2;
}

}  // namespace quantorium
