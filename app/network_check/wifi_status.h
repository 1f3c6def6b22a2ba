#pragma once
// The Wi-Fi network the computer is connected to, for the bottom bar: the operating system is
// asked through its Wi-Fi tool (netsh where it exists, NetworkManager's nmcli here), every 15 s and
// on every resume; readings never overlap, and calls during one fold into one more.
//
//   auto wifi = WifiStatusCubit::create(std::make_shared<DesktopWifiStatusReader>(runner), clock);
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/completer.h"
#include "foundation/state_holder.h"
#include "network_check/command_runner.h"
#include "network_check/wifi_listings.h"

class QLabel;

namespace quantorium {

class WifiStatusReader {
 public:
  virtual ~WifiStatusReader() = default;
  virtual QCoro::Task<WifiStatus> read() = 0;
  virtual void openLocationSettings() {}
};

enum class WifiTool { netsh, nmcli };
WifiTool platformWifiTool();

class DesktopWifiStatusReader final : public WifiStatusReader {
 public:
  explicit DesktopWifiStatusReader(std::shared_ptr<CommandRunner> runner, WifiTool tool = platformWifiTool())
      : _runner(std::move(runner)), _tool(tool) {}
  QCoro::Task<WifiStatus> read() override;

 private:
  std::shared_ptr<CommandRunner> _runner;
  WifiTool _tool;
  bool _reportedMissingTool = false;
};

class WifiStatusCubit final : public Cubit<WifiStatus>, public std::enable_shared_from_this<WifiStatusCubit> {
 public:
  static constexpr Duration kPeriod = std::chrono::seconds(15);
  // Publishes loading, starts the 15 s timer and the first reading.
  static std::shared_ptr<WifiStatusCubit> create(std::shared_ptr<WifiStatusReader> reader, Clock& clock);

  // Ends when the reading it joined or started has ended.
  QCoro::Task<> refresh();
  void openLocationSettings();
  void close() override;

  int readingsStarted() const { return _readings; }

 private:
  WifiStatusCubit(std::shared_ptr<WifiStatusReader> reader) : Cubit(WifiStatus{}), _reader(std::move(reader)) {}
  QCoro::Task<> readStatus();

  std::shared_ptr<WifiStatusReader> _reader;
  Timer _timer;
  bool _reading = false;
  bool _refreshRequested = false;
  std::vector<Completer<bool>> _waiting;
  int _readings = 0;
};

// The bottom bar's element: the name (or why there is none) with a Wi-Fi icon; nothing while
// loading. It owns its state holder and reads again whenever the application becomes active.
class WifiNameDisplay final : public QWidget {
 public:
  WifiNameDisplay(std::shared_ptr<WifiStatusReader> reader, Clock& clock, QWidget* parent = nullptr);
  ~WifiNameDisplay() override;

  QLabel* label() const { return _label; }
  const std::shared_ptr<WifiStatusCubit>& cubit() const { return _cubit; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void show(const WifiStatus& status);

  std::shared_ptr<WifiStatusCubit> _cubit;
  QLabel* _icon;
  QLabel* _label;
  bool _clickable = false;
  Subscription _states;
};

}  // namespace quantorium
