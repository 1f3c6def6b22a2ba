/*
 * Runs two commands of the platform's Wi-Fi tool one after the other, tallies the channels they
 * print and turns the tally into one line of text for the settings card. The first command yields
 * the connection's own channel, the second the channels of the access points in range; both feed
 * the same ordered tally, which the summary then sorts by count. The state holder publishes
 * loading, then loaded or error, and the card shows whichever state arrives. A command that fails
 * does not stop a check: it only leaves its part out of the tally and a line in the diagnostics.
 */
#include "network_check/wifi_channel_quality.h"
#include "network_check/wifi_listings.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// Compiled once and shared by both netsh readers. The capture holds the digits alone, so "Channel
// : 36" gives "36".
const QRegularExpression& channelLine() {
  static const QRegularExpression expression(R"(Channel\s*:\s*(\d+))");
  return expression;
}

// Passes on each line without its newline. A final newline adds no extra empty line, so "a\nb\n"
// gives "a" and "b", while empty lines in between are passed on.
template <class Each>
void forEachLine(const std::string& text, Each each) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    each(text.substr(start, end - start));
    start = end + 1;
  }
}

// Accepts one to four ASCII digits. This keeps empty or non-numeric channel fields out of the
// tally, where they would otherwise show up as channels of their own.
bool isChannelNumber(const std::string& text) {
  return !text.empty() && text.size() <= 4 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string textOf(const ChannelCounts& counts) {
  std::string out = "{";
  for (std::size_t i = 0; i < counts.size(); ++i) {
    out += (i ? ", " : "") + counts[i].first + ": " + std::to_string(counts[i].second);
  }
  return out + "}";
}

}  // namespace

// A linear search that keeps first-seen order. That order matters later, because it decides which
// of several equally busy channels the summary names.
void countChannel(ChannelCounts& counts, const std::string& channel) {
  for (auto& [name, count] : counts) {
    if (name == channel) {
      ++count;
      return;
    }
  }
  counts.emplace_back(channel, 1);
}

std::optional<std::string> parseNetshCurrentChannel(const std::string& output) {
  const auto match = channelLine().match(QString::fromStdString(output));
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toStdString();
}

// Duplicates are kept on purpose: each match stands for one access point, and countChannel turns
// the repeats into a count.
std::vector<std::string> parseNetshScannedChannels(const std::string& output) {
  std::vector<std::string> channels;
  auto matches = channelLine().globalMatch(QString::fromStdString(output));
  while (matches.hasNext()) channels.push_back(matches.next().captured(1).toStdString());
  return channels;
}

std::optional<std::string> parseNmcliCurrentChannel(const std::string& output) {
  std::optional<std::string> current;
  forEachLine(output, [&](const std::string& line) {
    const auto fields = splitNmcliTerse(line);
    // The first active line with a usable channel wins. Later ones are still split but ignored,
    // since forEachLine cannot stop early.
    if (!current && fields.size() >= 2 && fields[0] == "yes" && isChannelNumber(fields[1])) current = fields[1];
  });
  return current;
}

std::vector<std::string> parseNmcliScannedChannels(const std::string& output) {
  std::vector<std::string> channels;
  forEachLine(output, [&](const std::string& line) {
    // The colons inside a BSSID arrive escaped in terse output, so the splitter keeps the address
    // as one field and the channel is at index 1 here too.
    const auto fields = splitNmcliTerse(line);
    if (fields.size() >= 2 && isChannelNumber(fields[1])) channels.push_back(fields[1]);
  });
  return channels;
}

std::string buildChannelSummary(const std::optional<std::string>& currentChannel, const ChannelCounts& counts) {
  // Without a current channel but with scan results the summary still goes on, starting with
  // "Current: unknown (N/A APs on this channel)".
  if (!currentChannel && counts.empty()) return "Could not determine Wi-Fi channel information.";
  std::string summary = "Current: " + currentChannel.value_or("unknown") + " (";
  std::optional<int> currentCount;
  for (const auto& [channel, count] : counts) {
    if (currentChannel && channel == *currentChannel) currentCount = count;
  }
  summary += (currentCount ? std::to_string(*currentCount) : std::string("N/A")) + " APs on this channel)";
  if (counts.empty()) return summary;
  // Sorts a copy, as the caller's tally stays in first-counted order.
  auto sorted = counts;
  // The stable sort settles ties by that order: best is the first counted of the quietest
  // channels, worst the last counted of the busiest. For {6: 3, 1: 1, 11: 1} the result is 1, 11,
  // 6, so best is Ch 1 with 1 and worst is Ch 6 with 3.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  summary += " | Best Available: Ch " + sorted.front().first + " (" + std::to_string(sorted.front().second) + " APs)";
  summary += " | Worst Available: Ch " + sorted.back().first + " (" + std::to_string(sorted.back().second) + " APs)";
  return summary;
}

// The kind is printed as its enum position: 0 loading, 1 loaded, 2 error.
std::string textOf(const WifiChannelQualityState& state) {
  return "WifiChannelQualityState(" + std::to_string(static_cast<int>(state.kind)) + ", " + state.summary + ")";
}

QCoro::Task<> WifiChannelQualityCubit::checkWifiQuality() {
  if (isClosed()) co_return;
  // Keeps this object alive across the awaits below, since the card may drop its own reference
  // while a command is still running.
  auto self = shared_from_this();
  emit({WifiChannelQualityKind::loading, {}});
  try {
    const bool netsh = _tool == WifiTool::netsh;
    std::string log = netsh ? "Platform: Windows\n" : "Platform: Linux\n";
    const std::string tool = netsh ? "netsh" : "nmcli";
    ChannelCounts counts;
    std::optional<std::string> current;
    // With "--rescan no" nmcli answers from the list it already has. The scan further down leaves
    // that option out, so it may look for networks afresh.
    auto interfaces = netsh ? co_await _runner->run("netsh", {"wlan", "show", "interfaces"})
                            : co_await _runner->run("nmcli", {"-t", "-f", "ACTIVE,CHAN", "device", "wifi", "list", "--rescan", "no"});
    // The failure case has to be ruled out before value() is read. A tool that ran but returned a
    // non-zero exit code is a separate case, logged with its error output.
    if (interfaces.isFailure()) {
      log += "Error getting current channel: " + interfaces.failure()->describe() + "\n";
    } else if (interfaces.value().exitCode != 0) {
      log += tool + " interfaces listing failed. Code: " + std::to_string(interfaces.value().exitCode) +
             ", Stderr: " + interfaces.value().standardError + "\n";
    } else {
      const auto& out = interfaces.value().standardOutput;
      current = netsh ? parseNetshCurrentChannel(out) : parseNmcliCurrentChannel(out);
      if (!current) {
        log += "Could not parse current channel from " + tool + " interfaces.\n";
      } else {
        log += "Current Channel: " + *current + "\n";
        // Counted before the scan, so the current channel comes first in the tally and wins a tie
        // for best. With current 6 and a scan of 6, 6, 1 the tally is {6: 3, 1: 1}; if the scan
        // fails it is {6: 1}, and channel 6 is both best and worst.
        countChannel(counts, *current);
        log += "Added current channel " + *current + " to channelCount.\n";
      }
    }
    auto scan = netsh ? co_await _runner->run("netsh", {"wlan", "show", "networks", "mode=Bssid"})
                      : co_await _runner->run("nmcli", {"-t", "-f", "BSSID,CHAN", "device", "wifi", "list"});
    if (scan.isFailure()) {
      log += "Error scanning networks: " + scan.failure()->describe() + "\n";
    } else if (scan.value().exitCode != 0) {
      log += tool + " network scan failed. Code: " + std::to_string(scan.value().exitCode) +
             ", Stderr: " + scan.value().standardError + "\n";
    } else {
      const auto& out = scan.value().standardOutput;
      // BSSID,CHAN: the channel is the second field as in the active listing.
      for (const auto& channel : netsh ? parseNetshScannedChannels(out) : parseNmcliScannedChannels(out)) {
        countChannel(counts, channel);
      }
      log += "Scanned Channels: " + textOf(counts) + "\n";
    }
    // Stored before the closed check, so the diagnostics of a finished run are kept even if the
    // card has gone meanwhile.
    self->_diagnostics = log;
    zelvoLog()->debug("--- WifiChannelQualityCubit Logs ---\n" + log + "--- End WifiChannelQualityCubit Logs ---");
    // If both commands failed, this gives the "Could not determine" text and the state is still
    // loaded; the error state is reserved for exceptions.
    const auto summary = buildChannelSummary(current, counts);
    // The card may have closed this object while a command was awaited, and then the result has no
    // one left to show it.
    if (self->isClosed()) co_return;
    emit({WifiChannelQualityKind::loaded, summary});
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("Error in WifiChannelQualityCubit: ") + error.what());
    emit({WifiChannelQualityKind::error, {}});
  }
}

WifiChannelQualityCard::WifiChannelQualityCard(std::shared_ptr<CommandRunner> runner, QWidget* parent, WifiTool tool)
    : QFrame(parent), _cubit(std::make_shared<WifiChannelQualityCubit>(std::move(runner), tool)) {
  setObjectName("wifiChannelQualityCard");
  setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon::fromTheme("network-wireless-hotspot", QIcon::fromTheme("network-wireless")).pixmap(24, 24));
  row->addWidget(icon);
  auto* texts = new QVBoxLayout();
  auto* title = new QLabel("Wi-Fi Channel Info (Number of Access Points)", this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  _subtitle = new QLabel(this);
  _subtitle->setObjectName("channelSummary");
  _subtitle->setWordWrap(true);
  texts->addWidget(title);
  texts->addWidget(_subtitle);
  row->addLayout(texts, 1);
  auto* refresh = new QToolButton(this);
  refresh->setObjectName("refreshChannels");
  refresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  row->addWidget(refresh);
  connect(refresh, &QToolButton::clicked, this, [this] { runDetached(_cubit->checkWifiQuality()); });
  // Subscribed before the first check starts, because a QCoro task runs at once up to its first
  // suspension and may publish on the way.
  _states = _cubit->stream().listen([this](const WifiChannelQualityState& state) { show(state); });
  show(_cubit->state());
  runDetached(_cubit->checkWifiQuality());
}

WifiChannelQualityCard::~WifiChannelQualityCard() {
  // Cancelled first, since the listener captures a bare pointer to this card. Closing then lets a
  // check still in flight end without publishing its summary.
  _states.cancel();
  _cubit->close();
}

void WifiChannelQualityCard::show(const WifiChannelQualityState& state) {
  switch (state.kind) {
    case WifiChannelQualityKind::loading:
      _subtitle->setText("Checking...");
      // Clears the red that an earlier failed check may have left on the label.
      _subtitle->setStyleSheet({});
      break;
    case WifiChannelQualityKind::error:
      _subtitle->setText("Failed to get Wi-Fi info.");
      _subtitle->setStyleSheet("color: palette(bright-text); color: #c62828;");
      break;
    case WifiChannelQualityKind::loaded:
      _subtitle->setText(QString::fromStdString(state.summary));
      _subtitle->setStyleSheet({});
      break;
  }
}

}  // namespace quantorium
