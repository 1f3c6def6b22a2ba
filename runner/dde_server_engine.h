#pragma once
// What the DDE server does with a database program's transactions, apart from how they travel:
// the connect filter (service and topic), the pokes (patient fields, "visitid", "open"), the three
// execute commands, and the count of server conversations, whose first disables the main window
// and whose last, ending, enables it and brings it forward.
//
// Thread contract: the UI thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/standard_message_codec.h"

namespace quantorium {

class DdeServer;
class DatabaseConnectionState;

inline constexpr const char* kDdeServiceName = "zelvo-quantorium-starter";
inline constexpr std::uint32_t kDdeAcknowledged = 0x8000;

inline constexpr std::array<const char*, 37> kPatientFieldTable = {
    "patientid",          "patientname",       "patientfirstname", "centrename",         "dateofvisit",
    "dateofbirth",        "height",            "weight",           "l_abi",              "r_abi",
    "diabetes",           "diabetestype",      "diabetesyear",     "perneuropathy",      "perneuropathyyear",
    "pervascdisease",     "pervascdiseaseyear", "l_losstemp",      "r_losstemp",         "l_vibthreshold",
    "r_vibthreshold",     "history",           "diagnosis",        "comments",           "l_lossprot",
    "r_lossprot",         "l_footdeformity",   "r_footdeformity",  "l_charcotdeformity", "r_charcotdeformity",
    "l_currulceration",   "r_currulceration",  "visits query",     "files query",        "query comment",
    "l_amputation",       "r_amputation",
};

// A poked visit id: decimal as strtoul reads it (leading blanks and a sign, a negative value
// wrapping, an overflow giving the largest value), counted only when at least one digit was read,
// the value is not 0 and, unless `trailingAllowed`, the whole text was read.
std::optional<std::uint32_t> parseVisitId(std::string_view text, bool trailingAllowed = false);

struct DdeEngineLinks {
  std::function<void(bool enabled)> enableWindow;
  std::function<void()> bringToFront;
  std::function<void(const std::string& name, EncodableMap fields)> queueEvent;
};

class DdeServerEngine {
 public:
  DdeServerEngine(DdeServer& texts, DatabaseConnectionState& connection, DdeEngineLinks links);

  // Whether a conversation on the topic is accepted.
  bool connect(const std::string& service, const std::string& topic) const;
  // An accepted conversation began; the first takes the window's input away.
  void conversationStarted();
  // A server conversation ended, however it ended; the last gives the window back.
  void conversationEnded();
  int conversations() const { return _conversations; }

  // DDE_FACK or 0.
  std::uint32_t execute(const std::string& topic, const std::string& command);
  // Always DDE_FACK.
  std::uint32_t poke(const std::string& item, const std::string& data);

 private:
  DdeServer& _texts;
  DatabaseConnectionState& _connection;
  DdeEngineLinks _links;
  int _conversations = 0;
};

}  // namespace quantorium
