// The program: one instance per user. A later start hands its measurement files to the running
// one and ends; the first opens the bridge channel, shows the main window and runs the
// application in it until the window closes or a termination signal arrives.

#include <QApplication>
#include <QStyleFactory>

#include <cstdlib>
#include <memory>

#include "application_start.h"
#include "core/atomic_file.h"
#include "core/logging_archive.h"
#include "copy_data.h"
#include "dde_bridge.h"
#include "file_associations.h"
#include "first_paint_probe.h"
#include "local_dde.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/stranded_workers.h"
#include "foundation/thread_named_loggers.h"
#include "foundation/ui_stall_probe.h"
#include "shell/app_element.h"
#include "shared_memory_hand_over.h"
#include "single_instance.h"
#include "termination_signals.h"
#include "velgar_window.h"
#include "widgets/after_paint_scheduler.h"

extern "C" const char* quantoriumAppVersion();

namespace {

QCoro::Task<> registerAssociations() {
  using namespace quantorium;
  const auto registered = co_await registerFileAssociations(QCoreApplication::applicationFilePath().toStdString(),
                                                            userAssociationFolders());
  if (registered.isFailure()) zelvoLog()->info("The file associations were not registered: " + *registered.failure());
}

}  // namespace

int main(int argc, char** argv) {
  // Made first, ended last: what a worker leaves running ends before the exit handlers run.
  quantorium::StrandedWorkers stranded;
  // The UI thread's named loggers and log archive, for the program's whole run: whatever logs on
  // this thread, up to the last destructor below, reaches them.
  quantorium::NamedLoggers loggers;
  quantorium::NamedLoggersScope loggersInstalled(loggers);
  quantorium::LoggingArchive logArchive;
  quantorium::LoggingArchiveScope logArchiveInstalled(logArchive);
  QApplication app(argc, argv);
  QApplication::setApplicationName("zelvo_quantorium");
  QApplication::setOrganizationName("zelvo");
  QApplication::setApplicationVersion(quantoriumAppVersion());
  using namespace quantorium;
  const std::vector<std::string> arguments(argv + 1, argv + argc);

  SingleInstanceLock instance;
  if (instance.outcome() == SingleInstanceLock::Outcome::second) {
    SharedMemoryFileHandOver sender(HandOverObjects::inFolder(userRuntimeFolder()));
    if (handOverToRunningInstance(arguments, sender)) {
      zelvoLog()->info("Another instance is running; handed over to it");
      return 0;
    }
    const auto files = handOverCandidates(arguments);
    zelvoLog()->error(files.empty() ? std::string("Another instance is running, but it could not be reached")
                                    : "Another instance is running, but it could not take " + files.front() +
                                          "; the file was not opened");
    return 1;
  }
  if (!std::getenv("QUANTORIUM_CAMERA_CAPTURE_CPU")) ::setenv("QUANTORIUM_CAMERA_CAPTURE_CPU", "1", 0);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  applyDarkTheme(app);
  // The program's channels: its bridge, the plug-ins and the application all meet here.
  MethodChannelRegistry channels;
  DdeBridge bridge(channels);
  VelgarWindow window;
  const auto runtimeFolder = userRuntimeFolder();
  // The database program converses while the window waits: it takes no input until the last
  // conversation ends. A server that cannot listen leaves the registrations "not initialized".
  std::unique_ptr<LocalDdeServer> server;
  if (runtimeFolder) {
    server = std::make_unique<LocalDdeServer>(
        *runtimeFolder, bridge.connection(),
        DdeEngineLinks{
            .enableWindow = [&window](bool enabled) { window.setEnabled(enabled); },
            .bringToFront = [&window] { bringWindowToForeground(&window); },
            .queueEvent = [&bridge](const std::string& name, EncodableMap fields) {
              bridge.sendEvent(name, std::move(fields));
            },
        });
    if (!server->start()) server.reset();
  }
  // A close asked for while a conversation holds the window ends the conversations first.
  if (server) server->endConversationsOnClose(window);
  if (!window.create(bridge, server.get(), channels)) {
    instance.release();
    return 1;
  }
  QApplication::setQuitOnLastWindowClosed(true);
  // The database program's other way in: the window published for its messages.
  std::unique_ptr<CopyDataReceiver> copyData;
  if (runtimeFolder) {
    copyData = std::make_unique<CopyDataReceiver>(
        *runtimeFolder, CopyDataLinks{
                            .server = server.get(),
                            .connection = &bridge.connection(),
                            .bringToFront = [&window] { bringWindowToForeground(&window); },
                            .queueEvent = [&bridge](const std::string& name, EncodableMap fields) {
                              bridge.sendEvent(name, std::move(fields));
                            },
                        });
    if (!copyData->initialize(static_cast<std::uint64_t>(window.winId()))) copyData.reset();
  }
  // A later start's file arrives as an "open_file" event and brings the window forward; without a
  // private runtime folder there is no hand-over, and later starts say so.
  std::unique_ptr<SharedMemoryReceiver> receiver;
  if (auto objects = HandOverObjects::inFolder(runtimeFolder)) {
    receiver = std::make_unique<SharedMemoryReceiver>(
        std::move(*objects), HandOverReceiverLinks{
                                 .openFile = [&bridge](const std::string& path) {
                                   bridge.sendEvent("open_file", {{"fileName", path}});
                                 },
                                 .bringToFront = [&window] { bringWindowToForeground(&window); },
                             });
    if (!receiver->initialize()) {
      zelvoLog()->error("The hand-over receiver could not start: files opened while the program runs will not reach it");
      receiver.reset();
    }
  } else {
    zelvoLog()->error("No private runtime folder: files opened while the program runs will not reach it");
  }

  // QUANTORIUM_UI_PROBE=<file>: how late the UI thread answered, and which handlers held it, written at the end.
  std::unique_ptr<UiStallProbe> probe;
  const char* probeReport = std::getenv("QUANTORIUM_UI_PROBE");
  if (probeReport && *probeReport) {
    probe = std::make_unique<UiStallProbe>();
    probe->start();
  }

  RunningApplication application(channels);
  // A termination signal ends the loop; the shutdown below then releases the bench and closes the
  // state. exit, not quit: quit first asks the windows to close, and the main window's close asks
  // the user, which a signal must not wait for.
  TerminationSignals terminations([](int) { QApplication::exit(0); });
  // The start-up benchmark's probe: the first screen painted, the program ends.
  std::unique_ptr<FirstPaintProbe> firstPaint;
  if (firstPaintProbeRequested()) firstPaint = std::make_unique<FirstPaintProbe>([] { QApplication::exit(0); });
  // What the start leaves until the first screen is painted. Not the window's own scheduler: that
  // one gives up waiting after 100 ms, and a start on busy cores paints later than that.
  EventLoopAfterPaintScheduler afterFirstPaint(kFirstPaintWaitMs);
  runDetached([](RunningApplication& application, VelgarWindow& window, std::vector<std::string> arguments,
                 FirstPaintProbe* firstPaint, AfterPaintScheduler& afterFirstPaint) -> QCoro::Task<> {
    co_await application.start(&window, std::move(arguments), {.afterPaint = &afterFirstPaint});
    // Measurement files open with this program from the desktop; a failure leaves the program
    // running without. The desktop's databases are written once the first screen is painted.
    afterFirstPaint.schedule(&window, [] { runDetached(registerAssociations()); });
    if (firstPaint) firstPaint->watch(window);
  }(application, window, arguments, firstPaint.get(), afterFirstPaint));
  const int code = QApplication::exec();
  if (probe) {
    probe->stop();
    if (auto written = writeFileAtomically(probeReport, uiProbeReportJson(probe->report())); written.isFailure()) {
      zelvoLog()->warning("The UI probe's report could not be written: " + *written.failure());
    }
  }
  if (receiver) receiver->cleanup();
  if (copyData) copyData->uninitialize();
  application.shutDown();
  // A database still finishing its writes uses libraries that the exit handlers take down.
  waitForStrandedWorkers(stranded, std::chrono::seconds(10));
  instance.release();
  return code;
}
