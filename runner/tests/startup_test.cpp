#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "application_start.h"
#include "ai_account/account_page.h"
#include "ai_account/ai_page.h"
#include "manufacturer/presentation/define_geometry.h"
#include "measuring/live_recording_serializer_bloc.h"
#include "shell_interface/ascii_converter_holders.h"
#include "shell_interface/usb_download_cubit.h"
#include "core/app_config.h"
#include "core/sample_data.h"
#include "foundation/persisted_state_store.h"
#include "hub/simulated_debug_settings.h"
#include "log_capture.h"
#include "foundation/named_loggers.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "pressure_control/external_pressure_control_settings_cubit.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "refusing_tesmar_device.h"
#include "pressure_responder_process.h"
#include "shell/app_element.h"
#include "shell/main_page.h"
#include "shell/tests/shell_test_support.h"
#include "temp_dir.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "texts/localization_cubit.h"
#include "usb_force/libft4222/ft4222_natives.h"
#include "widgets/after_paint_scheduler.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;

// A secure store that cannot be reached.
class UnreachableKeyStorage final : public SecureKeyStorage {
 public:
  // The success type is optional and so has room for "no key stored". This store fails instead,
  // which puts the start in the position of not knowing whether a key exists.
  Result<std::string, std::optional<std::string>> read(const std::string&) override {
    return Failure<std::string>("the secure store is locked");
  }
  Result<std::string> write(const std::string&, const std::string&) override {
    return Failure<std::string>("the secure store is locked");
  }
  std::string description() const override { return "a locked store"; }
};

// Reads in binary so that encrypted bytes come through unchanged. A file that cannot be opened
// gives an empty text, not an error.
std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A support folder with a configuration whose storage root lies in the temporary folder, a key
// file of its own, and the root tree on loopback devices with a scanner that finds nothing.
class StartupTest : public ::testing::Test {
 protected:
  // Opening the file truncates it, so each call starts a new configuration. Tests that need a
  // valve section append it afterwards; calling this later would wipe that section. The root is
  // written between quotes without escaping.
  void writeConfig(const std::string& root) {
    fs::create_directories(support);
    std::ofstream(support / kAppConfigFileName) << "[storage.root_dir]\nuse_default = false\ncustom_path = \"" << root
                                                 << "\"\n";
  }

  // The lambda captures `this` and hands out pointers into `fixture`, so an environment must not
  // outlive its test. `afterPaint` may be null; a test that passes its own scheduler keeps
  // ownership and has to keep it alive until the run is over.
  StartupEnvironment environment(std::shared_ptr<SecureKeyStorage> keys, AfterPaintScheduler* afterPaint = nullptr) {
    return {support, std::move(keys),
            [this](RootObjectInputs& inputs) {
              inputs.hub = TesmarConnectionHubLinks{fixture.connections.get(), nullptr, nullptr, fixture.scan};
              inputs.simulated = SimulatedTesmarRepositoryLinks{.registry = &fixture.registry};
            },
            afterPaint};
  }

  // Starts, waits for the start to end, and hands the result to `look` before shutting down.
  void run(std::shared_ptr<SecureKeyStorage> keys, const std::function<void(RunningApplication&, QMainWindow&)>& look) {
    run(std::move(keys), nullptr, look);
  }
  // The window is declared before the application and therefore outlives it. A failing ASSERT
  // inside `look` leaves just that callback, so the shutdown still runs and the next run begins
  // from a finished one. The shutdown also runs after a start that failed. The final drain handles
  // events the shutdown posted while the window still exists.
  void run(std::shared_ptr<SecureKeyStorage> keys, AfterPaintScheduler* afterPaint,
           const std::function<void(RunningApplication&, QMainWindow&)>& look) {
    QMainWindow window;
    MethodChannelRegistry channels;
    RunningApplication application(channels);
    testing::runTask(application.start(&window, {}, environment(std::move(keys), afterPaint)));
    look(application, window);
    application.shutDown();
    testing::drainEvents();
  }

  // Every file below the support folder whose name is not a bootstrap log.
  std::vector<fs::path> stateFiles() const {
    std::vector<fs::path> files;
    // The iterator below throws on a missing folder, and after a failed start that folder may not
    // exist. No folder counts as no files.
    if (!fs::exists(support / kPersistedStateFolderName)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(support / kPersistedStateFolderName)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
  }

  // `support` and `keyFile` are built from `folder`, so it must stay declared first. The key file
  // lies beside the support folder, not in it: clearing the support folder does not lose the key.
  testing::TempDir folder{"quantorium-startup-"};
  fs::path support = folder.path() / "support";
  fs::path keyFile = folder.path() / "keys.json";
  testing::RootFixture fixture;

 private:
};

// Three different causes must end the same way: an error text in the application, the same text on
// the error screen, no object tree, and nothing written that a later start would read.
TEST_F(StartupTest, AProblemBeforeTheUiShowsTheErrorScreenAndWritesNoStateOrWindow) {
  // A regular file cannot have children, so a storage root below it fails on any account, whatever
  // rights the test runs with.
  const fs::path blocker = folder.path() / "a file";
  std::ofstream(blocker) << "x";
  struct Case {
    const char* name;
    std::string config;  // empty: a storage root in the temporary folder
    bool keyAvailable;
    std::string expected;
  };
  const Case cases[] = {
      {"storage root below a file", (blocker / "data").string(), true, "cannot be created"},
      {"configuration that does not parse", "[[[", true, ""},
      {"no key for the encrypted state", "", false, kUnencryptedStateRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case left, so that the checks for missing files speak about this
    // case.
    fs::remove_all(support);
    if (c.config == "[[[") {
      fs::create_directories(support);
      std::ofstream(support / kAppConfigFileName) << "[[[";
    } else {
      writeConfig(c.config.empty() ? (folder.path() / "data").string() : c.config);
    }
    // The first branch is cast to the base pointer because shared pointers to two different
    // derived classes have no common type for the conditional operator.
    std::shared_ptr<SecureKeyStorage> keys = c.keyAvailable ? std::shared_ptr<SecureKeyStorage>(std::make_shared<FileSecureKeyStorage>(keyFile))
                                                            : std::make_shared<UnreachableKeyStorage>();
    run(keys, [&](RunningApplication& application, QMainWindow& window) {
      ASSERT_TRUE(application.error().has_value());
      EXPECT_NE(application.error()->find(c.expected), std::string::npos) << *application.error();
      // The error screen replaces the window's central widget, so the user sees the message in the
      // main window itself.
      auto* screen = dynamic_cast<BootstrapErrorScreen*>(window.centralWidget());
      ASSERT_NE(screen, nullptr);
      EXPECT_EQ(screen->message().toStdString(), *application.error());
      EXPECT_EQ(application.root(), nullptr);
    });
    // Checked after run() has returned, so the shutdown is covered as well: it must not save
    // window geometry or state for a start that never succeeded.
    EXPECT_FALSE(fs::exists(support / kWindowStateFileName));
    EXPECT_TRUE(stateFiles().empty());
  }
}

// Two runs share the support folder and the key storage. The first changes the language, the files
// are searched for readable traces, and the second has to find the change again.
TEST_F(StartupTest, ThePersistedStateIsBackAfterARestartAndIsNeverStoredInTheClear) {
  writeConfig((folder.path() / "data").string());
  auto keys = std::make_shared<FileSecureKeyStorage>(keyFile);
  run(keys, [&](RunningApplication& application, QMainWindow& window) {
    ASSERT_FALSE(application.error().has_value()) << *application.error();
    ASSERT_NE(application.root(), nullptr);
    EXPECT_TRUE(window.windowTitle().startsWith("zelvo quantorium (v"));
    EXPECT_NE(dynamic_cast<MainPage*>(window.findChild<QWidget*>("mainPage")), nullptr);
    // The tree holds the very object the test passed in, so later users of the key go to the same
    // store as the start did.
    EXPECT_EQ(application.root()->keyStorage(), keys);
    // The change is made in the first run and the files are read after that run's shutdown, so a
    // write that is delayed until the end is still seen.
    application.root()->read<LocalizationCubit>()->setLocale("zh-Hant");
  });
  const auto files = stateFiles();
  // With no files the search below would succeed without having looked at anything.
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const auto text = contentOf(file);
    // Both the value and the name of the entry are searched for, since a readable key name would
    // show that just the values were encrypted.
    EXPECT_EQ(text.find("zh-Hant"), std::string::npos) << file;
    EXPECT_EQ(text.find("localization"), std::string::npos) << file;
  }
  // The counterpart to the failed starts, where this file must be missing.
  EXPECT_TRUE(fs::exists(support / kWindowStateFileName));

  // The window, the application and its tree are new objects here, so the language can come back
  // from the disk alone.
  run(keys, [&](RunningApplication& application, QMainWindow&) {
    ASSERT_NE(application.root(), nullptr);
    EXPECT_EQ(application.root()->read<LocalizationCubit>()->state(), "zh-Hant");
  });
}

// The first screen waits for nothing it does not show: the samples are decompressed and written
// only once it has been painted, and then every one of them.
TEST_F(StartupTest, TheSamplesArePutInPlaceOnlyAfterTheFirstScreenIsPainted) {
  const auto data = folder.path() / "data";
  writeConfig(data.string());
  const auto groups = sampleAssetGroups(QtResourceAssets().manifest());
  // The expected number comes from the manifest, so adding or removing a sample needs no change
  // here. The assertion below keeps an empty manifest from passing as "all placed".
  const std::size_t shipped = groups.force.size() + groups.pressure.size() + groups.videos.size();
  ASSERT_GT(shipped, 0u);
  // Counts regular files that lie directly in a sample data or sample video folder. Names
  // beginning with a dot are left out, and a storage root that does not exist yet counts as zero.
  const auto placed = [&] {
    std::size_t count = 0;
    if (!fs::exists(data)) return count;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      const auto name = entry.path().filename().string();
      const auto in = entry.path().parent_path().filename();
      if (entry.is_regular_file() && !name.starts_with(".") && (in == kSampleDataFolderName || in == kSampleVideosFolderName)) {
        ++count;
      }
    }
    return count;
  };
  // Stands for the moment of painting: work handed to it waits until pump() is called. It is
  // declared outside the run because the application holds a plain pointer to it.
  ManualAfterPaintScheduler paints;
  run(std::make_shared<FileSecureKeyStorage>(keyFile), &paints, [&](RunningApplication& application, QMainWindow&) {
    ASSERT_NE(application.root(), nullptr);
    // Gives work that was wrongly started early a chance to run, so the zero below means "not
    // scheduled" and not "not yet reached".
    testing::drainEvents();
    EXPECT_EQ(placed(), 0u);
    paints.pump();
    // Placing continues while the event loop runs, hence the wait. The test asks for equality, so
    // a surplus file fails it just as a missing one does.
    EXPECT_TRUE(testing::pumpUntil([&] { return placed() == shipped; }, std::chrono::seconds(60)))
        << placed() << " of " << shipped;
  });
}

// The shutdown releases the bench whenever the valve was driven: zero, then stop, before the tree
// that drives it goes; a program that never made the valve's repository leaves it alone.
TEST_F(StartupTest, TheShutdownReleasesAValveTheProgramDrove) {
  // Both rounds build the same configuration and differ in one point: whether the repository that
  // drives the valve is ever read from the tree.
  for (const bool driven : {true, false}) {
    SCOPED_TRACE(driven ? "driven" : "never made");
    writeConfig((folder.path() / "data").string());
    // Opened for appending, because writeConfig has just written the storage section into the same
    // file.
    std::ofstream(support / kAppConfigFileName, std::ios::app)
        << "[external_pressure_control]\nenabled = true\nvalve_serial_port = \""
        << SimulatedPressureHardwareRegistry::kValvePort << "\"\nvalve_max_pressure_bar = 3.0\nmanometer_serial_port = \""
        << SimulatedPressureHardwareRegistry::kManometerPort << "\"\n";
    // The simulated valve and manometer answer only while simulated devices are shown.
    ::setenv("QUANTORIUM_SIMULATED_DEVICES", "1", 1);
    // Heard from the logger the start installs.
    std::optional<testing::LogCapture> log;
    // Declared outside the run, like the log, so that both can still be examined after the
    // shutdown has taken the tree apart.
    std::shared_ptr<SimulatedPressureHardwarePair> pair;
    run(std::make_shared<FileSecureKeyStorage>(keyFile), [&](RunningApplication& application, QMainWindow&) {
      log.emplace(zelvoLog());
      auto* root = application.root();
      ASSERT_NE(root, nullptr);
      // Taken from the hardware registry and not through the repository. Reading the repository
      // would create it and spoil the "never made" round.
      pair = root->pressureHardware().pairForValvePort(SimulatedPressureHardwareRegistry::kValvePort);
      ASSERT_TRUE(pair);
      if (!driven) return;
      // The target rises to 50 kPa here, so the 0 read after the shutdown must come from the
      // release.
      const auto set = testing::runTask(root->read<ExternalPressureControlRepository>()->setPressureForLevelKpa(50));
      ASSERT_EQ(set.phase, ExternalPressureControlPhase::pressureSet) << (set.message ? englishPressureText(*set.message) : "");
      EXPECT_DOUBLE_EQ(pair->targetPressureKpa(), 50);
    });
    ::unsetenv("QUANTORIUM_SIMULATED_DEVICES");
    ASSERT_TRUE(pair);
    // The target is 0 in both rounds and cannot tell them apart. The log line does: it has to
    // appear after a driven valve and be absent when the repository was never made.
    EXPECT_EQ(pair->targetPressureKpa(), 0);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->contains("Pressure released for shutdown"), driven);
    // The shutdown must also let go of the valve connection, not just set it to zero.
    EXPECT_EQ(pair->attachedValveCount(), 0);
  }
}

// A recording running when the program is told to end takes no frame from then on: its device
// streams are let go of before the slower steps of the shutdown begin (the bench's release, a
// settings write), while the tree still stands.
TEST_F(StartupTest, TheShutdownEndsTheRecordingsFrameIntakeBeforeItsSlowerSteps) {
  writeConfig((folder.path() / "data").string());
  // The stream belongs to the test and outlives the application, so its listener state stays
  // readable during and after the shutdown.
  StreamController<AdjustedTesmarFrame> frames;
  // Three states matter: empty means the probe never ran while the tree stood, true means the
  // recording was still listening, false is the wanted result.
  std::optional<bool> listenedDuringShutdown;
  run(std::make_shared<FileSecureKeyStorage>(keyFile), [&](RunningApplication& application, QMainWindow&) {
    auto* root = application.root();
    ASSERT_NE(root, nullptr);
    // A settings change not yet written: the shutdown writes it on a worker and runs the event
    // loop meanwhile.
    root->read<ExternalPressureControlSettingsCubit>()->setValveSerialPort("/dev/quantorium-test-valve");
    ConnectedDeviceProperties properties;
    properties.name = "Mat";
    properties.uniqueId = "MAT-1";
    properties.sampleRateInHz = 100;
    // The device refuses commands by its type, but the recording needs nothing from it here:
    // frames would come from the test's own stream, passed along in the event below.
    auto mat = std::make_shared<ConnectedTesmarDevice>(
        std::make_shared<testing::RefusingTesmarDevice>("MAT-1", TesmarState::connected), properties);
    auto serializer = root->read<TesmarSerializerBloc>();
    serializer->add(TesmarSerializerEventStartSerializing{
        {{mat, testing::calibratedGridConfiguration("MAT-1", 4, 4), frames.stream()}}, nullptr, std::string("m-shutdown")});
    // Waits for the state and the subscription together. Without a listener before the shutdown,
    // finding none during it would prove nothing.
    ASSERT_TRUE(testing::pumpUntil(
        [&] { return std::holds_alternative<TesmarSerializerStateSerializing>(serializer->state()) && frames.hasListener(); }));
    // Comes in the first turn of the event loop the shutdown runs.
    QTimer::singleShot(0, [&] {
      // Records a value while the tree exists and leaves the optional empty otherwise, so a probe
      // that comes too late is reported as such and not taken for success.
      if (application.root()) listenedDuringShutdown = frames.hasListener();
    });
  });
  ASSERT_TRUE(listenedDuringShutdown.has_value()) << "the shutdown ran no event loop before the tree went";
  EXPECT_FALSE(*listenedDuringShutdown);
}

// A valve that does not answer the shutdown's release (its responder ended after it took 50 kPa):
// the log says so, not that the pressure was released, and the bench stays on record with that
// failed release. The next start, with a valve that answers, finds the record, releases the valve
// and tells the user that the release at the end failed.
TEST_F(StartupTest, AShutdownWhoseReleaseIsNotAnsweredIsToldAndTheNextStartReleasesTheBench) {
  // Shared by all port pairs of the test. The pairs use different names in it, so those of the
  // second run do not collide with the first.
  auto ports = std::make_shared<testing::TempDir>("quantorium-startup-pty-");
  // Rewrites the whole configuration for each run: first the storage section, which truncates the
  // file, then the valve section appended to it.
  const auto configure = [&](const std::string& valvePort, const std::string& manometerPort) {
    writeConfig((folder.path() / "data").string());
    std::ofstream(support / kAppConfigFileName, std::ios::app)
        << "[external_pressure_control]\nenabled = true\nvalve_serial_port = \"" << valvePort
        << "\"\nvalve_max_pressure_bar = 3.0\nmanometer_serial_port = \"" << manometerPort << "\"\n";
  };
  auto keys = std::make_shared<FileSecureKeyStorage>(keyFile);
  // Filled inside the run, once the start has installed its logger, and kept outside it so that
  // the messages of the shutdown are caught too.
  std::optional<testing::LogCapture> log;
  {
    // Each pair links two ports: the application opens `near`, the responder sits at `far`. This
    // block ends the first pair and its responder before the second run sets up its own.
    testing::SocatPair valve(ports, "valve-1"), manometer(ports, "manometer-1");
    ASSERT_TRUE(valve.ready && manometer.ready);
    testing::PressureResponderProcess valveEnd(valve.far, "valve");
    ASSERT_TRUE(valveEnd.ready);
    configure(valve.near, manometer.near);
    run(keys, [&](RunningApplication& application, QMainWindow&) {
      log.emplace(zelvoLog());
      ASSERT_NE(application.root(), nullptr);
      // The valve must confirm the 50 kPa before its responder goes. The confirmed value is what
      // the log message below and the notice of the next start quote.
      const auto set = testing::runTask(application.root()->read<ExternalPressureControlRepository>()->setPressureForLevelKpa(50));
      ASSERT_EQ(set.phase, ExternalPressureControlPhase::pressureSet);
      // Ended within `look`, which comes before the shutdown, so the release at the end meets a
      // port where nobody answers.
      ASSERT_TRUE(valveEnd.terminate());
    });
  }
  ASSERT_TRUE(log);
  // The absence of the success message matters as much as the presence of the warning: a release
  // without an answer must not be reported as done.
  EXPECT_FALSE(log->contains("Pressure released for shutdown"));
  EXPECT_TRUE(log->contains("The pressure valve did not answer the release for shutdown; the chamber may still be under "
                            "pressure (last set the valve confirmed 50.0 kPa; manometer not read)"));

  // The second run uses other port names than the first. The record left on disk is therefore
  // acted on through the valve configured now, not through the port of the earlier run.
  testing::SocatPair valve(ports, "valve-2"), manometer(ports, "manometer-2");
  ASSERT_TRUE(valve.ready && manometer.ready);
  testing::PressureResponderProcess valveEnd(valve.far, "valve");
  ASSERT_TRUE(valveEnd.ready);
  configure(valve.near, manometer.near);
  run(keys, [&](RunningApplication& application, QMainWindow& window) {
    ASSERT_NE(application.root(), nullptr);
    QMessageBox* notice = nullptr;
    // The notice opens some time after the start, since the release has to be sent and answered
    // first. The condition also stores the dialog, which the checks below use.
    ASSERT_TRUE(testing::pumpUntil([&] {
      return (notice = window.findChild<QMessageBox*>("benchLeftUnderPressureDialog")) && notice->isVisible();
    }, std::chrono::seconds(30)));
    // It says what happened at the end of the last run: its release failed.
    EXPECT_TRUE(notice->text().startsWith("When the program last ended, the pressure valve did not answer its release: 50 kPa was "
                                          "last set at "))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->text().endsWith("The pressure valve answered now, and the pressure is released."));
    // Two telegrams and nothing else: the start releases the pressure and does not set the old 50
    // kPa again.
    EXPECT_EQ(valveEnd.received(), (std::vector<std::string>{"02 25 00 25", "02 26 00 26"}));
  });
  // The list is unchanged after the shutdown. A start that released an earlier bench has not
  // driven the valve itself, so there is nothing more to release at the end.
  EXPECT_EQ(valveEnd.received(), (std::vector<std::string>{"02 25 00 25", "02 26 00 26"})) << "the shutdown sent nothing more";
}

// The start finds a bench left under pressure whose valve does not answer, and recordings a
// calibration left: the pressure alarm opens first and alone; the offer of the recordings follows
// once the alarm is acknowledged.
TEST_F(StartupTest, TheStartsPressureAlarmComesBeforeTheOfferOfTheRecordingsACalibrationLeft) {
  // The first run creates the record of a bench under pressure, a file planted between the runs
  // plays the calibration's leftover, and the second run must bring up both dialogs in the right
  // order.
  auto ports = std::make_shared<testing::TempDir>("quantorium-startup-pty-");
  const fs::path data = folder.path() / "data";
  const auto configure = [&](const std::string& valvePort, const std::string& manometerPort) {
    writeConfig(data.string());
    std::ofstream(support / kAppConfigFileName, std::ios::app)
        << "[external_pressure_control]\nenabled = true\nvalve_serial_port = \"" << valvePort
        << "\"\nvalve_max_pressure_bar = 3.0\nmanometer_serial_port = \"" << manometerPort << "\"\n";
  };
  auto keys = std::make_shared<FileSecureKeyStorage>(keyFile);
  {
    testing::SocatPair valve(ports, "valve-1"), manometer(ports, "manometer-1");
    ASSERT_TRUE(valve.ready && manometer.ready);
    testing::PressureResponderProcess valveEnd(valve.far, "valve");
    ASSERT_TRUE(valveEnd.ready);
    configure(valve.near, manometer.near);
    run(keys, [&](RunningApplication& application, QMainWindow&) {
      ASSERT_NE(application.root(), nullptr);
      const auto set = testing::runTask(application.root()->read<ExternalPressureControlRepository>()->setPressureForLevelKpa(50));
      ASSERT_EQ(set.phase, ExternalPressureControlPhase::pressureSet);
      // Ending the responder makes the release at shutdown fail, which is what leaves the bench on
      // record for the next start.
      ASSERT_TRUE(valveEnd.terminate());
    });
  }
  // Planted while no application is running, so the second start is the first to see it. The
  // storage root is the same in both runs.
  fs::create_directories(data / "temp");
  // The file's content is no valid measurement. The offer appears all the same, so it depends on
  // finding the file and not on reading it.
  std::ofstream(data / "temp" / "0f0e4c1a-1b2c-4d5e-8f90-a1b2c3d4e5f6_calibration_capture.tesmar") << "frames";

  testing::SocatPair valve(ports, "valve-2"), manometer(ports, "manometer-2");
  ASSERT_TRUE(valve.ready && manometer.ready);
  testing::PressureResponderProcess silent(valve.far, "valve");
  ASSERT_TRUE(silent.ready);
  // Unlike a terminated responder, this one keeps running and holds its end of the port, but gives
  // no replies. The start can open the valve's port and then waits for an answer that does not
  // come.
  silent.stopAnswering();
  configure(valve.near, manometer.near);
  run(keys, [&](RunningApplication& application, QMainWindow& window) {
    ASSERT_NE(application.root(), nullptr);
    // Goes through all dialogs of that name and returns the visible one, because a closed dialog
    // can remain as a hidden child of the window. Null means none is showing.
    const auto visible = [&](const char* name) -> QDialog* {
      for (auto* dialog : window.findChildren<QDialog*>(name)) {
        if (dialog->isVisible()) return dialog;
      }
      return nullptr;
    };
    // Kept across the turns of the event loop. An offer that opened early and vanished before the
    // alarm came would otherwise go unnoticed.
    bool offerFirst = false;
    ASSERT_TRUE(testing::pumpUntil([&] {
      offerFirst = offerFirst || (visible("calibrationLeftoversDialog") && !visible("pressureValveAlarm"));
      return visible("pressureValveAlarm") != nullptr;
    }, std::chrono::seconds(60)));
    EXPECT_FALSE(offerFirst) << "the offer opened before the alarm";
    // Longer than the offer's look into the temporary folder takes.
    QElapsedTimer waited;
    // Keeps the event loop running for 1.5 seconds, so the offer has a real chance to open
    // wrongly. The five seconds are just an upper limit for the wait.
    waited.start();
    testing::pumpUntil([&] { return waited.elapsed() > 1500; }, std::chrono::seconds(5));
    EXPECT_EQ(visible("calibrationLeftoversDialog"), nullptr) << "nothing opens over the alarm";
    // Acknowledging is what lets the offer through: it opens afterwards, and by then the alarm
    // must be gone.
    visible("pressureValveAlarm")->findChild<QPushButton*>("acknowledge")->click();
    ASSERT_TRUE(testing::pumpUntil([&] { return visible("calibrationLeftoversDialog") != nullptr; }, std::chrono::seconds(10)));
    EXPECT_EQ(visible("pressureValveAlarm"), nullptr);
  });
}

// A valve that ended while it held 50 kPa: the flow's release on leaving finds no answer and the
// window shows the pressure alarm with what was last set; closing the window releases again, and
// the window waits for the user to acknowledge the alarm before it closes.
TEST_F(StartupTest, AWayOutThatCannotReleaseTheValveAlarmsOverTheWindow) {
  // Covers two ways out in a row within one run. Each release fails for want of an answer, each
  // must raise the alarm again, and the second must hold up the closing of the window.
  auto ports = std::make_shared<testing::TempDir>("quantorium-startup-pty-");
  testing::SocatPair valve(ports, "valve"), manometer(ports, "manometer");
  ASSERT_TRUE(valve.ready && manometer.ready);
  testing::PressureResponderProcess valveEnd(valve.far, "valve");
  ASSERT_TRUE(valveEnd.ready);
  // Has to come before the append below, since it starts the configuration file anew.
  writeConfig((folder.path() / "data").string());
  std::ofstream(support / kAppConfigFileName, std::ios::app)
      << "[external_pressure_control]\nenabled = true\nvalve_serial_port = \"" << valve.near
      << "\"\nvalve_max_pressure_bar = 3.0\nmanometer_serial_port = \"" << manometer.near << "\"\n";
  run(std::make_shared<FileSecureKeyStorage>(keyFile), [&](RunningApplication& application, QMainWindow& window) {
    auto* root = application.root();
    ASSERT_NE(root, nullptr);
    auto pressure = root->read<ExternalPressureControlRepository>();
    // The valve first has to accept 50 kPa; this is the value the alarm names as last set.
    ASSERT_EQ(testing::runTask(pressure->setPressureForLevelKpa(50)).phase, ExternalPressureControlPhase::pressureSet);
    ASSERT_TRUE(valveEnd.terminate());
    // Looks the dialog up anew on each call and accepts a visible one only, so a dialog that was
    // acknowledged but not yet deleted does not count as a second alarm.
    const auto alarm = [&]() -> QDialog* {
      for (auto* dialog : window.findChildren<QDialog*>("pressureValveAlarm")) {
        if (dialog->isVisible()) return dialog;
      }
      return nullptr;
    };
    // Presses the real button, so the path from the click to the closing of the dialog is covered
    // too.
    const auto acknowledge = [&](QDialog* dialog) {
      auto* button = dialog->findChild<QPushButton*>("acknowledge");
      ASSERT_NE(button, nullptr);
      button->click();
    };

    // The release runs to its end although nobody answers. The alarm is shown by the window while
    // the event loop runs, hence the wait after it.
    testing::runTask(pressure->emergencyRelease("adjustment flow closed"));
    ASSERT_TRUE(testing::pumpUntil([&] { return alarm() != nullptr; }, std::chrono::seconds(10)));
    auto* body = alarm()->findChild<QLabel*>("body");
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->text().startsWith("The pressure valve stopped answering; the chamber may still be under pressure (last set 50 kPa"))
        << body->text().toStdString();
    acknowledge(alarm());
    // The first alarm must be gone before the second release begins; otherwise the next wait could
    // be met by the old dialog.
    ASSERT_TRUE(testing::pumpUntil([&] { return alarm() == nullptr; }, std::chrono::seconds(5)));

    // Takes the release from the page entries of the window, the route that closing the window
    // uses, and not from the repository as above.
    const auto& release = pagesAbove(&window, *root).emergencyRelease;
    ASSERT_TRUE(release);
    // Wraps a task without a result in one that yields true, so that Pending has a value to wait
    // for. The lambda captures nothing and takes its arguments by value: parameters are kept in
    // the coroutine's own frame, while captures would be gone once the lambda is destroyed.
    const auto closing = [](std::function<QCoro::Task<>(QWidget*, std::string)> run, QWidget* place) -> QCoro::Task<bool> {
      co_await run(place, "application window closing");
      co_return true;
    };
    testing::Pending<bool> closed(closing(release, &window));
    ASSERT_TRUE(testing::pumpUntil([&] { return alarm() != nullptr; }, std::chrono::seconds(10)));
    // Another 200 ms of event handling give the task time to finish too early. Checking right
    // after the alarm appears could miss that.
    testing::pumpFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(closed.done()) << "the window waits for the acknowledgement";
    acknowledge(alarm());
    // After the acknowledgement the task has to finish by itself, without any answer from the
    // valve.
    EXPECT_TRUE(closed.waitDone(std::chrono::seconds(5)));
  });
}

// After the start nothing stands in for a part the program has: every slot of the tree holds its
// holder, the outside-world holders are the real ones, every page entry of the rooms is filled and
// every tab shows the page its room builds.
TEST_F(StartupTest, TheStartedProgramHasNoStandIn) {
  // Guards the wiring. A part left unconnected would not fail the build or the start, but leave an
  // empty slot, a do-nothing holder or an empty page entry, and these are what the checks look
  // for.
  writeConfig((folder.path() / "data").string());
  run(std::make_shared<FileSecureKeyStorage>(keyFile), [&](RunningApplication& application, QMainWindow& window) {
    auto* root = application.root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->providers().emptySlots(), std::vector<std::string>{});
    // A null result of the cast means that the holder is not of the do-nothing type. The same
    // check follows for the USB download and the ASCII converter.
    EXPECT_EQ(dynamic_cast<NoUsbConnectionHub*>(root->read<UsbConnectionHub>().get()), nullptr);
    EXPECT_EQ(dynamic_cast<NoUsbDownloadCubit*>(root->read<UsbDownloadCubit>().get()), nullptr);
    EXPECT_EQ(dynamic_cast<NoOmbrilexAsciiConverterCubit*>(root->read<OmbrilexAsciiConverterCubit>().get()), nullptr);
    // These holders are looked up by name, so renaming one in the tree has to be followed here.
    for (const char* name : {"DeviceManagerBloc", "DeviceManagerPageCubit", "AccountPageCubit", "NetworkOverlapCubit",
                             "LslCubit", "DriveUploadCubit", "BasicGaitAnalysisCubit"}) {
      const auto names = root->providers().names();
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }

    const ShellPages& pages = pagesAbove(&window, *root);
    // The entries are callables that may be empty, and calling an empty one throws. Turning each
    // into a bool beside its name lets a failure say which entry is missing.
    const std::pair<const char*, bool> entries[] = {
        {"adjustmentFlowPage", bool(pages.adjustmentFlowPage)},
        {"startDownloadAll", bool(pages.startDownloadAll)},
        {"downloadAllMeasurementsPage", bool(pages.downloadAllMeasurementsPage)},
        {"deviceInformation", bool(pages.deviceInformation)},
        {"stopManufacturerMeasurements", bool(pages.stopManufacturerMeasurements)},
        {"emergencyRelease", bool(pages.emergencyRelease)},
        {"wifiNameDisplay", bool(pages.wifiNameDisplay)},
        {"tesmarConnectedDevices", bool(pages.tesmarConnectedDevices)},
        {"usbConnectedDevices", bool(pages.usbConnectedDevices)},
        {"networkCheckCards", bool(pages.networkCheckCards)},
        {"lslSettingsTile", bool(pages.lslSettingsTile)},
        {"forceMeasurementPage", bool(pages.forceMeasurementPage)},
        {"openGaitAnalysis", bool(pages.openGaitAnalysis)},
        {"gaitDevicesToAnalyze", bool(pages.gaitDevicesToAnalyze)},
        {"exportMeasurementAs", bool(pages.exportMeasurementAs)},
        {"exportMeasurementAsAscii", bool(pages.exportMeasurementAsAscii)},
        {"deviceDetailsPage", bool(pages.deviceDetailsPage)},
        {"openFirmwarePage", bool(pages.openFirmwarePage)},
        {"firmwareCatalogCard", bool(pages.firmwareCatalogCard)},
    };
    for (const auto& [name, filled] : entries) EXPECT_TRUE(filled) << name;
    const auto& usb = root->usbScreens();
    EXPECT_TRUE(usb.devicesSection && usb.connectedDevices && usb.memoryCloneCard);

    // The tabs of the rooms above the shell hold those rooms' pages, not only an app bar.
    auto* host = new QWidget(&window);
    // Builds the page of a tab under `host`, which then owns it. Nothing here is shown; the checks
    // work on the widget tree alone.
    const auto tabOf = [&](LeftNavigationMenuState tab) { return pages.tabContent(tab, host); };
    // The AI page sits inside the returned widget and has to be searched for, while the
    // manufacturer and account tabs return their page directly.
    EXPECT_NE(tabOf(LeftNavigationMenuState::ai)->findChild<AiPage*>(), nullptr);
    EXPECT_NE(dynamic_cast<DefineGeometry*>(tabOf(LeftNavigationMenuState::manufacturer)), nullptr);
    EXPECT_NE(dynamic_cast<AccountPage*>(tabOf(LeftNavigationMenuState::account)), nullptr);
    // The archive's conversion of memory clones is a real action.
    auto* sync = tabOf(LeftNavigationMenuState::archive)->findChild<QPushButton*>("archive-sync-trevanis-button");
    ASSERT_NE(sync, nullptr);
    // An enabled button shows that the action behind it is wired; merely finding the button would
    // not.
    EXPECT_TRUE(sync->isEnabled());
    // The pages are deleted while the application's tree still stands, before the shutdown that
    // follows this callback. The drain then handles deletions and events they posted.
    delete host;
    testing::drainEvents();
  });
}

// Just the text "1" counts as a request, so "0" and "yes" change nothing. With "1" and a stored
// false the result stays false: the request fills a gap and does not overrule the user.
TEST(SimulatedDevicesDefaultTest, OnlyTheRequestTurnsThemOnAndAStoredChoiceWins) {
  const std::string key(SimulatedDebugSettings::kSimulatedDevicesEnabledKey);
  // `requested` is null for an unset variable. An empty `expected` means that the store must still
  // have no entry afterwards, which is different from a stored false.
  struct Case {
    const char* requested;
    std::optional<bool> stored;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {nullptr, std::nullopt, std::nullopt}, {"0", std::nullopt, std::nullopt}, {"yes", std::nullopt, std::nullopt},
      {"1", std::nullopt, true},             {"1", false, false},               {"1", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.requested ? c.requested : "unset"));
    InMemoryPersistedStateStore store;
    if (c.stored) store.write(key, *c.stored);
    // Works on the store before any settings object exists, so the settings created below find the
    // default as if it had been saved earlier.
    applySimulatedDevicesDefault(store, c.requested);
    const auto read = store.read(key);
    EXPECT_EQ(read ? std::optional<bool>(read->get<bool>()) : std::nullopt, c.expected);
    // A second look through the class that reads the entry. It gets its own copy of the store, and
    // a missing entry reads as switched off.
    EXPECT_EQ(SimulatedDebugSettings(std::make_shared<InMemoryPersistedStateStore>(store)).simulatedDevicesEnabled(),
              c.expected.value_or(false));
  }
}

// Each row after the first two changes one condition of the working case, so a failure points to
// the rule that broke.
TEST(SimulatedUsbForceStandInTest, OnlySimulatedDevicesWithoutAConfiguredOrInstalledLibraryUseTheStandIn) {
  testing::TempDir tree{"quantorium-standin-"};
  // Copies the layout the search expects: the program's folder and the tools folder are neighbours
  // under one parent.
  const auto program = tree.path() / "runner";
  const auto standIn = tree.path() / "tools" / "ft4222_standin";
  fs::create_directories(program);
  fs::create_directories(standIn / "demo");
  std::ofstream(standIn / "libft4222.so") << "x";
  std::ofstream(standIn / "demo" / "scenario.json") << "{}";
  // `vendorLoads` is the answer the probe for an installed library will give, and `configured` is
  // null when no folder was set.
  struct Case {
    const char* name;
    bool simulated;
    const char* configured;
    fs::path executableFolder;
    bool vendorLoads;
    bool expected;
  };
  const Case cases[] = {
      {"simulated, nothing configured", true, nullptr, program, false, true},
      {"an empty folder counts as unset", true, "", program, false, true},
      {"simulated devices off", false, nullptr, program, false, false},
      {"a configured folder wins", true, "/opt/ftdi", program, false, false},
      {"an installed vendor library wins", true, nullptr, program, true, false},
      {"no stand-in beside the program", true, nullptr, tree.path() / "elsewhere" / "bin", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The probe for the vendor library is passed as a function, so the test can decide the answer
    // without a library being installed on the machine.
    const auto found = simulatedUsbForceStandIn(c.simulated, c.configured, c.executableFolder, [&] { return c.vendorLoads; });
    // A fatal check, because the block below relies on `found` having the expected state.
    ASSERT_EQ(found.has_value(), c.expected);
    if (found) {
      // Compares the files themselves and not their spelling, so a path that reaches the folder by
      // way of ".." also passes.
      EXPECT_TRUE(fs::equivalent(found->libraryFolder, standIn));
      EXPECT_TRUE(fs::equivalent(found->scenario, standIn / "demo" / "scenario.json"));
    }
  }
  // The library file is still in place here. Library and scenario are needed together, so removing
  // the scenario alone makes the search come back empty.
  fs::remove(standIn / "demo" / "scenario.json");
  EXPECT_FALSE(simulatedUsbForceStandIn(true, nullptr, program, [] { return false; })) << "a stand-in without its demo";
}

// The build puts the stand-in and its demo pair beside the program (runner_tests lies beside it),
// and the stand-in loads the scenario's images from the scenario's folder.
TEST(SimulatedUsbForceStandInTest, TheBuiltDemoListsTheTwoInsoles) {
  const auto found = simulatedUsbForceStandIn(true, nullptr, QCoreApplication::applicationDirPath().toStdString(),
                                              [] { return false; });
  ASSERT_TRUE(found);
  ::setenv("FT4222_STANDIN_SCENARIO", found->scenario.c_str(), 1);
  Ft4222LibrarySettings settings;
  settings.folder = found->libraryFolder;
  Ft4222Natives natives(settings);
  std::uint32_t count = 0;
  // A return value of 0 means success, here and in the next call. The first call gives the number
  // of nodes, from which the buffer for the second is sized.
  ASSERT_EQ(natives.createDeviceInfoList(&count), 0u);
  ASSERT_EQ(count, 4u) << "two devices, each with its A and B interface";
  std::vector<std::uint8_t> nodes(count * kDeviceListNodeSize);
  ASSERT_EQ(natives.getDeviceInfoList(nodes.data(), &count), 0u);
  std::set<std::string> serials;
  // The serial number starts 16 bytes into each node and is read up to its terminating zero. Both
  // interfaces of a device report the same serial, so the set shrinks the four nodes to two
  // entries.
  for (std::uint32_t i = 0; i < count; ++i) serials.insert(reinterpret_cast<const char*>(nodes.data() + i * kDeviceListNodeSize + 16));
  EXPECT_EQ(serials, (std::set<std::string>{"INS001", "INS002"}));
  ::unsetenv("FT4222_STANDIN_SCENARIO");
}

}  // namespace
}  // namespace quantorium
