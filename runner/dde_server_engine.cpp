/*
 * Gives decoded DDE transactions their effect on the program: a filter decides on a conversation,
 * a count of running ones drives the main window, and pokes go to the text store, the connection
 * state or the event queue. Accepting a connection leaves the count alone; the caller reports
 * start and end separately, and the two must pair up for the window to come back. The window and
 * event links may be empty, so each is tested before its call.
 */
#include "dde_server_engine.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "dde_bridge.h"
#include "hand_over_record.h"

namespace quantorium {

namespace {

// Wider than what execute() serves: a conversation on "prepare" is accepted here, yet its execute
// commands get 0, since execute() answers on the topic "connect" alone.
constexpr std::array<const char*, 7> kAcceptedTopics = {"connect",         "close all", "prepare",      "calculate",
                                                        "end of transfer", "appclose",  "countappclose"};

bool acceptedTopic(const std::string& topic) {
  return std::any_of(kAcceptedTopics.begin(), kAcceptedTopics.end(), [&](const char* name) { return topic == name; });
}

}  // namespace

std::optional<std::uint32_t> parseVisitId(std::string_view text, bool trailingAllowed) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t digits = at;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    // Clamping at each digit keeps the 64-bit value from wrapping however long the number is:
    // "4294967296" is held at 4294967295, and a further digit starts from there again.
    if (value > std::numeric_limits<std::uint32_t>::max()) overflow = true, value = std::numeric_limits<std::uint32_t>::max();
  }
  // With trailingAllowed false even a blank after the number refuses it: "12 " gives nothing,
  // while " 12" gives 12.
  if (at == digits || (!trailingAllowed && at != text.size())) return std::nullopt;
  std::uint32_t result = overflow ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(value);
  // "-5" wraps to 4294967291; an overflowed number keeps the largest value whatever its sign.
  if (negative && !overflow) result = static_cast<std::uint32_t>(0u - result);
  if (result == 0) return std::nullopt;
  return result;
}

DdeServerEngine::DdeServerEngine(DdeServer& texts, DatabaseConnectionState& connection, DdeEngineLinks links)
    : _texts(texts), _connection(connection), _links(std::move(links)) {}

bool DdeServerEngine::connect(const std::string& service, const std::string& topic) const {
  runnerDiagnostic("myDdeCallBack: XTYP_CONNECT received");
  runnerDiagnostic("myDdeCallBack: XTYP_CONNECT - topic='" + topic + "', item='" + service + "'");
  if (service != kDdeServiceName) {
    runnerDiagnostic(std::string("myDdeCallBack: XTYP_CONNECT rejected - service name mismatch (expected='") +
                     kDdeServiceName + "', got='" + service + "')");
    return false;
  }
  runnerDiagnostic("myDdeCallBack: XTYP_CONNECT - service name matches");
  if (!acceptedTopic(topic)) {
    runnerDiagnostic("myDdeCallBack: XTYP_CONNECT rejected - topic '" + topic + "' not recognized");
    return false;
  }
  runnerDiagnostic("myDdeCallBack: XTYP_CONNECT accepted (topic='" + topic + "' matches)");
  return true;
}

void DdeServerEngine::conversationStarted() {
  runnerDiagnostic("myDdeCallBack: XTYP_CONNECT_CONFIRM - connection established, count=" +
                   std::to_string(_conversations + 1));
  // Tested before the increment, so a second conversation does not disable the window again.
  if (_conversations == 0 && _links.enableWindow) _links.enableWindow(false);
  ++_conversations;
}

void DdeServerEngine::conversationEnded() {
  // Only conversations this server confirmed are counted, so the count never goes below 0.
  if (_conversations == 0) return;
  runnerDiagnostic("myDdeCallBack: XTYP_DISCONNECT - connection closed, count=" + std::to_string(_conversations - 1));
  // Going from 2 to 1 stops here; the step from 1 to 0 releases the window.
  if (--_conversations > 0) return;
  if (_links.enableWindow) _links.enableWindow(true);
  if (_links.bringToFront) _links.bringToFront();
  runnerDiagnostic("myDdeCallBack: Window re-enabled and activated");
}

std::uint32_t DdeServerEngine::execute(const std::string& topic, const std::string& command) {
  runnerDiagnostic("myDdeCallBack: XTYP_EXECUTE received");
  if (topic != "connect") return 0;
  // A terminating NUL sent with the command would make the comparisons below fail, so the text is
  // cut there; without one, find() gives npos and the whole command stays.
  const std::string text = command.substr(0, command.find('\0'));
  if (text == "close all" || text == "prepare") return kDdeAcknowledged;
  if (text == "end of transfer") {
    if (_links.bringToFront) _links.bringToFront();
    runnerDiagnostic("myDdeCallBack: end of transfer - window brought to foreground");
    return kDdeAcknowledged;
  }
  return 0;
}

// The acknowledgement says the poke arrived, not that it was used: an unknown item or an
// unreadable visit id is acknowledged too and changes nothing.
std::uint32_t DdeServerEngine::poke(const std::string& item, const std::string& data) {
  runnerDiagnostic("myDdeCallBack: XTYP_POKE received");
  if (data.empty()) {
    runnerDiagnostic("myDdeCallBack: XTYP_POKE - no data in hData");
    return kDdeAcknowledged;
  }
  const std::string text = data.substr(0, data.find('\0'));
  if (item == "open") {
    runnerDiagnostic("myDdeCallBack: XTYP_POKE - file open request detected");
    // Reads the raw data, not `text`: in UTF-16 an "a" is the bytes 61 00, so the cut at the first
    // zero byte would leave one letter. A name with a lone surrogate comes back empty; no event is
    // queued then, but the window still comes forward.
    const auto name = handOverUtf8(utf16FromLittleEndian(data));
    runnerDiagnostic("myDdeCallBack: XTYP_POKE - file name: " + name);
    if (!name.empty() && _links.queueEvent) _links.queueEvent("open_file", EncodableMap{{"fileName", name}});
    if (_links.bringToFront) _links.bringToFront();
    return kDdeAcknowledged;
  }
  if (std::any_of(kPatientFieldTable.begin(), kPatientFieldTable.end(), [&](const char* name) { return item == name; })) {
    _texts.setPatientText(item, text);
    runnerDiagnostic("Field " + item + " set to: " + text);
    return kDdeAcknowledged;
  }
  if (item == "visitid") {
    if (const auto visit = parseVisitId(text)) {
      _connection.setVisit(*visit);
      runnerDiagnostic("Database visit_id received (visitid field): " + std::to_string(*visit));
    }
  }
  return kDdeAcknowledged;
}

}  // namespace quantorium
