/*
 * Follows Wi-Fi channel listings from tool output to the one-line summary, first through the
 * parsers and the counting alone, then through the cubit and the card. Two helpers build netsh and
 * nmcli listings from plain channel numbers, so both tools can be fed the same scan. A fake
 * command runner supplies the output, which keeps the results independent of the machine's own
 * network.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "fake_command_runner.h"
#include "network_check/wifi_channel_quality.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::FakeCommandRunner;
using testing::runTask;

// Repeating a number in `channels` stands for several access points on that channel. The blocks
// share one address, so the expected counts hold only if listings are counted per block and not
// per distinct address.
std::string netshBssids(const std::vector<int>& channels) {
  std::string out = "SSID 1 : Office\r\n";
  for (const int channel : channels) {
    out += "    BSSID 1                 : aa:bb:cc:dd:ee:ff\r\n         Signal             : 80%\r\n"
           "         Channel            : " + std::to_string(channel) + "\r\n";
  }
  return out;
}

std::string nmcliBssids(const std::vector<int>& channels) {
  std::string out;
  // Colons within the address carry a backslash, as in nmcli's terse output, so the only plain
  // colon is the one before the channel.
  for (const int channel : channels) out += "AA\\:BB\\:CC\\:DD\\:EE\\:FF:" + std::to_string(channel) + "\n";
  return out;
}

TEST(WifiChannelSummaryTest, CountsAndSummary) {
  struct Case {
    const char* what;
    std::optional<std::string> current;
    std::vector<int> scanned;
    std::string summary;
  };
  // Best is the channel with the fewest access points and worst the one with the most. In the
  // first case the scan shows channel 6 three times and the current connection adds one, giving 4,
  // against 2 on channel 11 and 5 on channel 1.
  const std::vector<Case> cases = {
      {"current counted once more than the scan shows it", "6", {6, 6, 6, 11, 11, 1, 1, 1, 1, 1},
       "Current: 6 (4 APs on this channel) | Best Available: Ch 11 (2 APs) | Worst Available: Ch 1 (5 APs)"},
      {"unknown current channel", std::nullopt, {1, 1, 36},
       "Current: unknown (N/A APs on this channel) | Best Available: Ch 36 (1 APs) | Worst Available: Ch 1 (2 APs)"},
      {"ties keep the order first counted", "1", {6, 1},
       "Current: 1 (2 APs on this channel) | Best Available: Ch 6 (1 APs) | Worst Available: Ch 1 (2 APs)"},
      {"nothing at all", std::nullopt, {}, "Could not determine Wi-Fi channel information."},
  };
  for (const auto& c : cases) {
    ChannelCounts counts;
    // The current channel is counted before the scanned ones, which also makes it the first entry
    // when counts are equal.
    if (c.current) countChannel(counts, *c.current);
    for (const int channel : c.scanned) countChannel(counts, std::to_string(channel));
    EXPECT_EQ(buildChannelSummary(c.current, counts), c.summary) << c.what;
  }
}

TEST(WifiChannelParseTest, NetshAndNmcliListingsGiveTheSameChannels) {
  EXPECT_EQ(parseNetshScannedChannels(netshBssids({6, 11, 1})), (std::vector<std::string>{"6", "11", "1"}));
  EXPECT_EQ(parseNmcliScannedChannels(nmcliBssids({6, 11, 1})), (std::vector<std::string>{"6", "11", "1"}));
  EXPECT_EQ(parseNetshCurrentChannel("    Radio type : 802.11ax\r\n    Channel                : 36\r\n"), "36");
  // Rows marked "no" are skipped and the first "yes" row wins, so 149 is taken and the later 6
  // ignored.
  EXPECT_EQ(parseNmcliCurrentChannel("no:1\nyes:149\nyes:6\n"), "149");
  EXPECT_FALSE(parseNetshCurrentChannel("    Kanal                  : 36\r\n")) << "another language prints no Channel";
  // Rows without a numeric channel are dropped one by one instead of failing the listing.
  EXPECT_TRUE(parseNmcliScannedChannels("garbage\n:\n::\nyes:abc\n").empty());
}

TEST(WifiChannelQualityCubitTest, ReadsCurrentAndScannedChannels) {
  struct Case {
    const char* what;
    WifiTool tool;
    std::function<void(FakeCommandRunner&)> answers;
    std::string summary;
  };
  // The tool is asked twice, once for the current channel and once for the scan, so the successful
  // cases give each command its own output.
  const std::vector<Case> cases = {
      {"netsh", WifiTool::netsh,
       [](FakeCommandRunner& r) {
         r.answerFor("netsh", "interfaces", 0, "    Channel                : 6\r\n");
         r.answerFor("netsh", "mode=Bssid", 0, netshBssids({6, 6, 6, 11, 11, 1, 1, 1, 1, 1}));
       },
       "Current: 6 (4 APs on this channel) | Best Available: Ch 11 (2 APs) | Worst Available: Ch 1 (5 APs)"},
      {"nmcli", WifiTool::nmcli,
       [](FakeCommandRunner& r) {
         r.answerFor("nmcli", "no", 0, "yes:6\nno:11\n");
         r.answerFor("nmcli", "list", 0, nmcliBssids({6, 11}));
       },
       "Current: 6 (2 APs on this channel) | Best Available: Ch 11 (1 APs) | Worst Available: Ch 6 (2 APs)"},
      {"no wireless interface: both commands fail", WifiTool::netsh,
       [](FakeCommandRunner& r) { r.answer("netsh", 1, "", "There is no wireless interface on the system."); },
       "Could not determine Wi-Fi channel information."},
      {"no Wi-Fi tool at all", WifiTool::nmcli, [](FakeCommandRunner& r) { r.refuse("nmcli"); },
       "Could not determine Wi-Fi channel information."},
  };
  for (const auto& c : cases) {
    auto runner = std::make_shared<FakeCommandRunner>();
    c.answers(*runner);
    auto cubit = std::make_shared<WifiChannelQualityCubit>(runner, c.tool);
    runTask(cubit->checkWifiQuality());
    // Failed commands also end in the loaded kind; only the summary text tells that nothing was
    // found.
    EXPECT_EQ(cubit->state().kind, WifiChannelQualityKind::loaded) << c.what;
    EXPECT_EQ(cubit->state().summary, c.summary) << c.what;
    cubit->close();
  }
}

TEST(WifiChannelQualityCardTest, ShowsCheckingThenTheSummary) {
  auto runner = std::make_shared<FakeCommandRunner>();
  runner->answerFor("nmcli", "no", 0, "yes:6\n");
  runner->answerFor("nmcli", "list", 0, nmcliBssids({6, 1, 1}));
  QWidget place;
  place.resize(700, 100);
  // The test never asks for a check, so the card has to start one by itself; draining the events
  // lets it run to its end.
  auto* card = new WifiChannelQualityCard(runner, &place, WifiTool::nmcli);
  card->resize(700, 80);
  testing::drainEvents();
  // Both channels count 2: channel 6 once as current and once in the scan, channel 1 twice in the
  // scan. With equal counts the channel counted first is shown as best and the last one as worst.
  EXPECT_EQ(card->subtitle()->text(),
            "Current: 6 (2 APs on this channel) | Best Available: Ch 6 (2 APs) | Worst Available: Ch 1 (2 APs)");
  place.show();
  testing::saveScreenshot(&place, "wifi_channel_quality_card");
}

}  // namespace
}  // namespace quantorium
