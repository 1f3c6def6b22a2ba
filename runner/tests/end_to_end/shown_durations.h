#pragma once
// How long a recording reads where a user meets its length: the archive row's seconds, the total
// time under the replay's slider (the recording opened in the running program) and the ASCII
// export's "total time [secs]".

#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "archive_browser/archive_open.h"
#include "archive_catalog/archive_metadata.h"
#include "chart_views/bottom_slider.h"
#include "end_to_end_support.h"
#include "legacy_export/entry/ascii_export.h"
#include "shell/global_dependency_injection.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium::testing::e2e {

struct ShownDurations {
  double archiveSeconds = -1;
  double replaySeconds = -1;
  double asciiSeconds = -1;
  std::string replayText;
  std::string asciiLine;
};

// "0:00:12.210000" as seconds; none for any other text.
inline std::optional<double> secondsOfDurationText(const QString& text) {
  static const QRegularExpression form("^(\\d+):(\\d\\d):(\\d\\d(?:\\.\\d+)?)$");
  const auto match = form.match(text.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 + match.captured(3).toDouble();
}

// Call under ASSERT_NO_FATAL_FAILURE with the program running; the replay stays open.
inline void readShownDurations(GlobalDependencyInjection& root, MainPage& page, const std::filesystem::path& file,
                               ShownDurations& out) {
  const auto info = testing::runTask(TesmarIoMagician::createNoCache()->rawInfo(file));
  ASSERT_TRUE(info.isSuccess()) << info.toString();
  out.archiveSeconds = tesmarArchiveCardSummary(info.value()).durationSeconds;

  const auto text = testing::runTask(exportMeasurementAsAsciiFile(nullptr, file));
  ASSERT_TRUE(text.has_value()) << "no ASCII export of " << file;
  std::ifstream in(*text);
  std::stringstream whole;
  whole << in.rdbuf();
  const auto found =
      QRegularExpression("total time \\[secs\\]: ([0-9.]+)[^\r\n]*").match(QString::fromStdString(whole.str()));
  ASSERT_TRUE(found.hasMatch()) << *text;
  out.asciiLine = found.captured(0).toStdString();
  out.asciiSeconds = found.captured(1).toDouble();

  click(page.navigation()->entry(LeftNavigationMenuState::archive));
  root.read<PendingArchiveOpenCubit>()->open(file.string());
  QLabel* total = nullptr;
  ASSERT_TRUE(pump([&] {
    auto* slider = shown<BottomSlider>(page.window());
    total = slider ? slider->findChild<QLabel*>("totalTime") : nullptr;
    return total && total->isVisible() && secondsOfDurationText(total->text()).has_value();
  }, 120s)) << "the replay shows no total time";
  out.replayText = total->text().toStdString();
  out.replaySeconds = *secondsOfDurationText(total->text());
}

}  // namespace quantorium::testing::e2e
