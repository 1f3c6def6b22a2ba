// The done overview's SD download: its button, the action row and messages by the download's
// phase, the per-device progress, and the registration of the downloaded file.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "measuring/live/measurement_done_overview.h"
#include "measuring/ui/measurement_identification_slots.h"
#include "measuring_live_test_support.h"
#include "tesmar_measurement_fixtures.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;
using P = MeasurementSdDownload::Phase;

class FakeSdDownloadHolder final : public MeasurementSdDownload {
 public:
  Status status() const override { return current; }
  Subscription listen(std::function<void(const Status&)> changed) override {
    return states.stream().listen(std::move(changed));
  }
  QCoro::Task<> download(std::string, std::vector<std::pair<ConnectedDevicePtr, TesmarConfiguration>> devices,
                         std::optional<MeasurementIdentification> identification, std::shared_ptr<const TesmarMask>,
                         std::string measurementId) override {
    for (const auto& [device, configuration] : devices) asked.push_back(device->id());
    askedIdentification = identification;
    askedId = measurementId;
    set({P::downloading, {}, {}, {{"Mat A", 1024, 4096}, {"Mat B", 0, 0}}});
    co_return;
  }
  void cancel() override { ++cancels; }
  void set(Status status) {
    current = std::move(status);
    states.add(current);
  }

  Status current;
  StreamController<Status> states;
  std::vector<std::string> asked;
  std::optional<MeasurementIdentification> askedIdentification;
  std::string askedId;
  int cancels = 0;
};

class DownloadRecordingDatabase final : public ClinicalDatabaseBridge {
 public:
  QCoro::Task<nlohmann::json> getDatabaseConnectionState() override { co_return nlohmann::json{{"connected", false}}; }
  QCoro::Task<> sendFileToDatabaseIfConnected(std::filesystem::path file, std::optional<std::int64_t> visit) override {
    sent.emplace_back(std::move(file), visit);
    co_return;
  }
  std::vector<std::pair<std::filesystem::path, std::optional<std::int64_t>>> sent;
};

QStringList downloadLines(QWidget* overview) {
  QStringList texts;
  for (auto* l : overview->findChildren<QLabel*>("downloadDeviceLine")) {
    if (l->isVisibleTo(overview)) texts << l->text();
  }
  return texts;
}

TEST(DoneOverviewDownloadTest, DownloadsTheMeasurementsDevicesAndRegistersTheFileWithItsVisit) {
  testing::LiveFixture f;
  const auto a = f.device("mat-a");
  const auto other = f.device("mat-other");
  f.states->set({a, other});
  auto download = std::make_shared<FakeSdDownloadHolder>();
  auto database = std::make_shared<DownloadRecordingDatabase>();
  f.views.sdDownload = download;
  f.views.views.database = database;
  MeasurementDoneInputs inputs;
  inputs.measurementId = "m-7";
  inputs.identification = copyAtIndex(std::nullopt, 3, "77", "Visit ID");
  inputs.deviceToConfig = DeviceToConfig{{a, testing::calibratedGridConfiguration("mat-a", 2, 2)}};
  MeasurementDoneOverview overview(f.views, inputs);
  overview.resize(900, 600);
  overview.show();
  ASSERT_TRUE(overview.downloadButton()->isVisibleTo(&overview));
  ASSERT_TRUE(overview.downloadButton()->isEnabled());
  EXPECT_FALSE(overview.cancelDownloadButton()->isVisibleTo(&overview));
  QTest::mouseClick(overview.downloadButton(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return !download->asked.empty(); }, 10s));
  // Only the measurement's own device, with the measurement's identification and id.
  EXPECT_EQ(download->asked, std::vector<std::string>{"mat-a"});
  EXPECT_EQ(download->askedId, "m-7");
  EXPECT_EQ(download->askedIdentification, inputs.identification);
  // Running: the progress per device, the cancel button, no other action.
  EXPECT_EQ(downloadLines(&overview), (QStringList{"Mat A | 1.00 KB / 4.00 KB", "Mat B | 0.00 B / N/A"}));
  EXPECT_TRUE(overview.cancelDownloadButton()->isVisibleTo(&overview));
  EXPECT_TRUE(overview.progress()->isVisibleTo(&overview));
  EXPECT_FALSE(overview.discardButton()->isVisibleTo(&overview));
  EXPECT_FALSE(overview.downloadButton()->isVisibleTo(&overview));
  testing::saveScreenshot(&overview, "done_overview_sd_downloading");
  QTest::mouseClick(overview.cancelDownloadButton(), Qt::LeftButton);
  EXPECT_EQ(download->cancels, 1);

  // Failed: the message, then save from stream (when there is a file), try again, or cancel.
  download->set({P::failed, {}, "No recordings", {}});
  EXPECT_EQ(overview.downloadMessage()->text(), "Failed to download measurement from device.");
  EXPECT_TRUE(overview.downloadButton()->isVisibleTo(&overview));
  EXPECT_TRUE(overview.cancelButton()->isVisibleTo(&overview));
  EXPECT_FALSE(overview.progress()->isVisibleTo(&overview));
  EXPECT_TRUE(downloadLines(&overview).isEmpty());
  testing::saveScreenshot(&overview, "done_overview_sd_failed");
  download->set({P::cancelled, {}, {}, {}});
  EXPECT_EQ(overview.downloadMessage()->text(), "Measurement download cancelled.");

  // Written: shown, handed on and registered once, with the visit of the measurement.
  const std::filesystem::path file = f.dir.path() / "tesmar_data" / "hulva_x.tesmar";
  download->set({P::succeeded, file, {}, {}});
  download->set({P::succeeded, file, {}, {}});
  ASSERT_TRUE(pumpUntil([&] { return !database->sent.empty(); }, 10s));
  testing::drainEvents();
  ASSERT_EQ(database->sent.size(), 1u);
  EXPECT_EQ(database->sent[0].first, file);
  EXPECT_EQ(database->sent[0].second, std::optional<std::int64_t>(77));
  EXPECT_EQ(f.saved, std::vector<std::filesystem::path>{file});
  EXPECT_TRUE(overview.newMeasurementButton()->isVisibleTo(&overview));
  EXPECT_EQ(overview.savedLabel()->text().toStdString(), file.string());
  testing::saveScreenshot(&overview, "done_overview_sd_downloaded");
}

TEST(DoneOverviewDownloadTest, WithoutADownloadHolderTheButtonIsOff) {
  testing::LiveFixture f;
  MeasurementDoneOverview overview(f.views, MeasurementDoneInputs{});
  EXPECT_FALSE(overview.downloadButton()->isEnabled());
}

}  // namespace
}  // namespace quantorium
