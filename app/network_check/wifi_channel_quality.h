#pragma once
// How crowded the Wi-Fi channel of the connection is: the access points seen per channel, the
// current one counted once more, summed up as current, best and worst channel.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QFrame>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/state_holder.h"
#include "network_check/command_runner.h"
#include "network_check/wifi_listings.h"
#include "network_check/wifi_status.h"

class QLabel;

namespace quantorium {

enum class WifiChannelQualityKind { loading, loaded, error };
struct WifiChannelQualityState {
  WifiChannelQualityKind kind = WifiChannelQualityKind::loading;
  std::string summary;
  bool operator==(const WifiChannelQualityState&) const = default;
};
std::string textOf(const WifiChannelQualityState& state);

class WifiChannelQualityCubit final : public Cubit<WifiChannelQualityState>,
                                      public std::enable_shared_from_this<WifiChannelQualityCubit> {
 public:
  WifiChannelQualityCubit(std::shared_ptr<CommandRunner> runner, WifiTool tool = platformWifiTool())
      : Cubit(WifiChannelQualityState{}), _runner(std::move(runner)), _tool(tool) {}
  QCoro::Task<> checkWifiQuality();
  // The diagnostic text of the last run.
  const std::string& diagnostics() const { return _diagnostics; }

 private:
  std::shared_ptr<CommandRunner> _runner;
  WifiTool _tool;
  std::string _diagnostics;
};

// The settings card: title, the summary (or what the check does) and a refresh button. It owns its
// state holder and starts a check when made.
class WifiChannelQualityCard final : public QFrame {
 public:
  WifiChannelQualityCard(std::shared_ptr<CommandRunner> runner, QWidget* parent = nullptr,
                         WifiTool tool = platformWifiTool());
  ~WifiChannelQualityCard() override;
  QLabel* subtitle() const { return _subtitle; }
  const std::shared_ptr<WifiChannelQualityCubit>& cubit() const { return _cubit; }

 private:
  void show(const WifiChannelQualityState& state);
  std::shared_ptr<WifiChannelQualityCubit> _cubit;
  QLabel* _subtitle;
  Subscription _states;
};

}  // namespace quantorium
