#pragma once
// The application's side of the bridge channel "zelvo_quantorium/dde": a poll that takes the
// runner's next event every 100 ms and acts on it (open a file in the archive, take the
// identification of the database's open visit; the other events are only logged). The calls the
// rooms make to the database are in shell_interface/database_connection.h. Without a partner on the
// channel every poll fails quietly.
//
//   DdeEventPoll poll(navigator);     // started once at start-up
//
// Thread contract: the UI event loop; ticks, replies and retries all run there, on the links' clock.

#include <QCoro/QCoroTask>
#include <QObject>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/method_channel.h"
#include "shell_interface/database_connection.h"
#include "foundation/clock.h"

namespace quantorium {

class GlobalDependencyInjection;

// What the event handlers reach of the running application.
struct DdeEventLinks {
  // The root object tree once the main page's navigator exists; null before.
  std::function<GlobalDependencyInjection*()> root;
  // Shows the main window and gives it the focus.
  std::function<void()> showWindow;
  // Where the runner's bridge answers; never null.
  MethodChannelRegistry* registry = nullptr;
  // The ticks and the retries of an open.
  Clock* clock = &Clock::system();
};

class DdeEventPoll final : public QObject {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};
  static constexpr std::chrono::milliseconds kOpenRetryDelay{200};
  static constexpr int kOpenRetries = 25;

  // Starts polling at once; the poll lives as long as the object.
  explicit DdeEventPoll(DdeEventLinks links, QObject* parent = nullptr);

  // One poll: takes at most one event and handles it. Never throws.
  QCoro::Task<> pollOnce();
  // Acts on one event as the poll does.
  void handle(const EncodableMap& event);

 private:
  void openFile(const std::string& path);
  QCoro::Task<> openInArchive(std::string path);
  QCoro::Task<> calculate();

  DdeEventLinks _links;
  Timer _ticks;
};

}  // namespace quantorium
